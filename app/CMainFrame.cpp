/*
 * Main window: builds the ribbon, the status bar and six docked panes, ties the rule engine to the
 * panes and the server, and sends ribbon commands to their handlers. Create must follow
 * construction. It makes the panes before InitRule and OnInitialUpdate take their targets, and it
 * invokes the start-server command last. Toggle labels carry state: update handlers set them from
 * the server, and handlers read them to choose between opening and closing. One timer maximizes
 * the window once, the other advances the rule clock every second. ShutDown runs its body once,
 * from close or from the destructor, stopping the server and detaching the rule before it is
 * deleted.
 */
#include "app/CMainFrame.h"

#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimerEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/AppUtil.h"
#include "app/CAlarmDataView.h"
#include "app/CDataParserDlg.h"
#include "app/CMenuView.h"
#include "app/COutputWnd.h"
#include "app/CPropertiesWnd.h"
#include "app/CTaskDataView.h"
#include "app/CTerminalView.h"
#include "app/CVardekoApp.h"
#include "app/CVardekoDoc.h"
#include "app/CVardekoView.h"
#include "app/CXmlTreeCtrl.h"
#include "app/widgets/CRibbonBar.h"
#include "platform/Home.h"
#include "rule/CTaskList.h"
#include "rule/CZelRule.h"

namespace {

const char* const kTitle = "Zel计量自动化上行规约2013版调试软件";
const char* const kVersion = "V1.16-20160729";
const char* const kDefaultServerIp = "192.168.1.100";  // any private address will do

// Handlers compare a button's current label with these texts to choose stop or start, so they must
// match what the update handlers set.
const QString kStopServer = QStringLiteral("停止服务");
const QString kStartServer = QStringLiteral("启动服务");
const QString kCloseCom = QStringLiteral("关闭串口");
const QString kOpenCom = QStringLiteral("打开串口");
const QString kDisconnect = QStringLiteral("断开连接");
const QString kConnect = QStringLiteral("连接终端");

// The pane commands and the panes they show or hide.
struct SPaneCommand {
    int iCommand;
    int iPaneId;
};
constexpr SPaneCommand kPaneCommands[] = {
    {Cmd::kTerminalPane, CMainFrame::kTerminalPaneId}, {Cmd::kMenuPane, CMainFrame::kMenuPaneId},
    {Cmd::kOutputPane, CMainFrame::kOutputPaneId},     {Cmd::kTaskPane, CMainFrame::kTaskPaneId},
    {Cmd::kAlarmPane, CMainFrame::kAlarmPaneId},       {Cmd::kPropertiesPane, CMainFrame::kPropertiesPaneId},
};

struct SLookItem {
    int iId;
    const char* szLabel;
};
// Entries of the theme menu button that CreateRibbon fills.
constexpr SLookItem kLookItems[] = {
    {Cmd::kLookOffice2007Blue, "Office 2007 (蓝色样式)(&B)"},
    {Cmd::kLookOffice2007Black, "Office 2007 (黑色样式)(&L)"},
    {Cmd::kLookOffice2007Silver, "Office 2007 (银色样式)(&S)"},
    {Cmd::kLookOffice2007Aqua, "Office 2007 (水绿色样式)(&A)"},
};

// Resource path of an SVG icon by base name, e.g. "server" gives :/icons/server.svg.
QIcon Icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

// A port or number text as the commands read it: the decimal number it starts with, commas
// removed, truncated; 0 when there is none, and held within int (a text like "1e20" is no
// undefined conversion but a port no listener takes).
int TextToInt(const QString& text) {
    // std::trunc drops the fraction toward zero before the clamp, so 5111.9 becomes 5111 and -3.7
    // becomes -3.
    const double value = std::trunc(CRibbonSpinEdit::LeadingNumber(text).value_or(0.0));
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// The object name carries the pane id; CreatePanes reads it back from character 4 on to key
// m_mapPanes.
QDockWidget* MakeDock(QMainWindow* frame, const QString& caption, int paneId, QWidget* content) {
    auto* dock = new QDockWidget(caption, frame);
    dock->setObjectName(QStringLiteral("pane%1").arg(paneId));
    dock->setAccessibleName(caption);
    dock->setWidget(content);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    return dock;
}

}  // namespace

// The LinkType setting is compared upper-cased, so "tcp" also picks LinkTcp; anything other than
// TCP or UDP gives LinkOther.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_pRule(new CZelRule()), m_pDoc(new CVardekoDoc()) {
    m_iAppLook = CVardekoApp::ReadApplicationLook();
    const QString linkType = App::ReadSettingString(QStringLiteral("LinkType"), QStringLiteral("TCP")).toUpper();
    m_iLinkType = linkType == QLatin1String("TCP") ? LinkTcp : (linkType == QLatin1String("UDP") ? LinkUdp : LinkOther);
    setWindowTitle(QString::fromUtf8(kTitle) + QString::fromUtf8(kVersion));
    setWindowIcon(CVardekoApp::AppIcon());
    setObjectName(QStringLiteral("CMainFrame"));
}

// ShutDown runs first, so the server stops and lets go of the rule engine before the engine is
// deleted.
CMainFrame::~CMainFrame() {
    ShutDown();
    delete m_pRule;
    delete m_pDoc;
}

// Returns false only when CreatePanes fails. The config and Logs directories are made under the
// application directory on every call.
bool CMainFrame::Create() {
    QDir().mkpath(App::GetAppDirectory() + QStringLiteral("config"));
    OnApplicationLook(m_iAppLook);
    CreateRibbon();
    CreateStatusBar();
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AllowNestedDocks);
    if (!CreatePanes()) return false;
    QDir().mkpath(App::GetAppDirectory() + QStringLiteral("Logs"));
    // The maximize timer fires once after 1.5 s, because its handler stops it; the clock ticks
    // every second.
    m_timerMaximize.start(1500, this);
    m_timerClock.start(1000, this);
    // InitRule takes the message targets of four panes, so it must follow CreatePanes.
    m_pRule->InitRule(m_pTerminalView->MessageTarget(), m_pOutputWnd->MessageTarget(), m_pAlarmView->MessageTarget(),
                      m_pTaskView->MessageTarget(), 1);
    m_server.SetRule(m_pRule);
    m_pView->OnInitialUpdate(m_server, *m_pRule, *m_pTerminalView, *m_pMenuView->GetTreeCtrl());
    SetUpCommandStates();
    // Invoked last, once the command states are installed, so the server starts listening on the
    // stored ports right away.
    m_pRibbon->Invoke(Cmd::kStartServer);
    return true;
}

// Added files and failed files each become one line. Each line goes to the output trace, and the
// lines are joined into one status-bar message. Nothing is shown when both lists are empty.
void CMainFrame::ReportHomeFill(const SHomeFill& fill) {
    const auto names = [](const std::vector<tstring>& files) {
        QStringList list;
        for (const tstring& name : files) list << App::FromTString(name);
        return list.join(QStringLiteral(", "));
    };
    QStringList lines;
    if (!fill.vecAdded.empty())
        lines << QStringLiteral("主目录%1缺少的文件已从默认文件补齐：%2")
                     .arg(App::GetAppDirectory(), names(fill.vecAdded));
    if (!fill.vecFailed.empty())
        lines << QStringLiteral("主目录%1缺少的文件无法从默认文件补齐：%2")
                     .arg(App::GetAppDirectory(), names(fill.vecFailed));
    if (lines.isEmpty()) return;
    for (const QString& line : lines) COutputWnd::TraceLog(__func__, __LINE__, line);
    statusBar()->showMessage(lines.join(QStringLiteral("；")));
}

void CMainFrame::CreateRibbon() {
    m_pRibbon = new CRibbonBar(this);
    setMenuWidget(m_pRibbon);
    m_pRibbon->SetApplicationButtonText(QStringLiteral("主页"));
    m_pRibbon->AddApplicationMenuItem(Cmd::kExit, QStringLiteral("退出(&X)"));

    CRibbonCategory* home = m_pRibbon->AddCategory(QStringLiteral("主页(&H)"));
    CRibbonPanel* server = home->AddPanel(QStringLiteral("服务器设置"));
    server->AddEdit(Cmd::kStartPort, QStringLiteral("起始端口"), 60, 200, 65535);
    server->AddEdit(Cmd::kEndPort, QStringLiteral("结束端口"), 60, 200, 65535);
    server->AddSeparator();
    server->AddLargeButton(Cmd::kStartServer, kStartServer, Icon("server"));

    CRibbonPanel* serial = home->AddPanel(QStringLiteral("串口设置"));
    // Device paths are longer than the names of other systems' ports: the port box is wider.
    serial->AddComboBox(Cmd::kComPort, QStringLiteral("串口号"), 96, SerialDevices(), true);
    serial->AddComboBox(Cmd::kBaud, QStringLiteral("波特率"), 45,
                        {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                         QStringLiteral("14400"), QStringLiteral("19200")},
                        true);
    serial->AddComboBox(Cmd::kDataBits, QStringLiteral("数据位"), 45, {QStringLiteral("7"), QStringLiteral("8")}, true);
    serial->AddComboBox(Cmd::kParity, QStringLiteral("校验位"), 45,
                        {QStringLiteral("偶校验"), QStringLiteral("奇校验"), QStringLiteral("无校验")}, false);
    serial->AddComboBox(Cmd::kStopBits, QStringLiteral("停止位"), 45,
                        {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, false);
    serial->AddComboBox(
        Cmd::kFlowControl, QStringLiteral("流控制"), 45,
        {QStringLiteral("无"), QStringLiteral("XON/XOFF"), QStringLiteral("DTR/DSR"), QStringLiteral("RTS/CTS")},
        false);
    serial->AddSeparator();
    serial->AddLargeButton(Cmd::kOpenCom, kOpenCom, Icon("serial"));

    CRibbonPanel* terminal = home->AddPanel(QStringLiteral("终端连接"));
    terminal->AddEdit(Cmd::kTerminalIp, QStringLiteral("终端地址"), 100);
    terminal->AddEdit(Cmd::kTerminalPort, QStringLiteral("终端端口"), 100, 200, 65535);
    terminal->AddSeparator();
    terminal->AddLargeButton(Cmd::kConnect, kConnect, Icon("connect"));

    CRibbonPanel* operations = home->AddPanel(QStringLiteral("操作设置"));
    operations->AddLargeButton(Cmd::kDataReadWrite, QStringLiteral("数据读写"), Icon("readwrite"));
    operations->AddLargeButton(Cmd::kFileTransfer, QStringLiteral("文件传输"), Icon("filetransfer"));
    operations->AddLargeButton(Cmd::kParser, QStringLiteral("报文解析"), Icon("parser"));
    operations->AddLargeButton(Cmd::kPacket, QStringLiteral("组包发送"), Icon("packet"));

    CRibbonCategory* view = m_pRibbon->AddCategory(QStringLiteral("视图(&V)"));
    CRibbonPanel* panes = view->AddPanel(QStringLiteral("视图窗口"));
    panes->AddCheckBox(Cmd::kStatusBar, QStringLiteral("状态栏"));
    panes->AddCheckBox(Cmd::kMenuPane, QStringLiteral("导航窗口"));
    panes->AddCheckBox(Cmd::kTerminalPane, QStringLiteral("终端窗口"));
    panes->AddCheckBox(Cmd::kOutputPane, QStringLiteral("输出窗口"));
    panes->AddCheckBox(Cmd::kTaskPane, QStringLiteral("任务上送窗口"));
    panes->AddCheckBox(Cmd::kAlarmPane, QStringLiteral("告警上送窗口"));
    panes->AddCheckBox(Cmd::kPropertiesPane, QStringLiteral("参数窗口"));

    QToolButton* looks =
        m_pRibbon->AddTabRowMenuButton(QStringLiteral("更换主题颜色"), QStringLiteral("更换皮肤和颜色"),
                                       QStringLiteral("选择皮肤主题"), Icon("theme"));
    for (const SLookItem& item : kLookItems) m_pRibbon->AddMenuItem(looks, item.iId, QString::fromUtf8(item.szLabel));
    m_pRibbon->AddTabRowButton(Cmd::kAbout, QStringLiteral("关于"), Icon("about"));

    FillRibbonValues();
    connect(m_pRibbon, &CRibbonBar::CommandInvoked, this, &CMainFrame::OnCommand);
}

void CMainFrame::FillRibbonValues() {
    m_pRibbon->SetEditText(Cmd::kStartPort,
                           App::ReadSettingString(QStringLiteral("StartPort"), QStringLiteral("5111")));
    m_pRibbon->SetEditText(Cmd::kEndPort, App::ReadSettingString(QStringLiteral("EndPort"), QStringLiteral("5111")));

    // The port name stays as stored even when no such device is present now (a pseudo-terminal,
    // an adapter plugged in later): names are typed by hand as often as picked.
    const QStringList devices = SerialDevices();
    // With no stored name the first device found is used, or Com1 when none is found.
    const QString com = App::ReadSettingString(QStringLiteral("Com"), devices.value(0, QStringLiteral("Com1")));
    m_pRibbon->SetEditText(Cmd::kComPort, com);

    // Baud rate and data bits: the stored text when it is an item, else the first item.
    for (const auto& [id, key, def] :
         {std::tuple{Cmd::kBaud, "Baund", "1200"}, std::tuple{Cmd::kDataBits, "DataBit", "8"}}) {
        auto* combo = qobject_cast<QComboBox*>(m_pRibbon->Element(id));
        // findText gives -1 for a stored text that is not an item; the max turns it into the first
        // item, e.g. a stored baud of 57600 shows 1200.
        const int index = combo->findText(App::ReadSettingString(QLatin1String(key), QLatin1String(def)));
        m_pRibbon->SetCurrentIndex(id, std::max(index, 0));
    }
    // Lists: the stored index when it is within the list, else no selection.
    for (const auto& [id, key, def] : {std::tuple{Cmd::kParity, "Parity", 2}, std::tuple{Cmd::kStopBits, "StopBit", 0},
                                       std::tuple{Cmd::kFlowControl, "fc", 0}})
        m_pRibbon->SetCurrentIndex(id, App::ReadSettingInt(QLatin1String(key), def));

    m_pRibbon->SetEditText(Cmd::kTerminalIp,
                           App::ReadSettingString(QStringLiteral("ServerIP"), QString::fromLatin1(kDefaultServerIp)));
    m_pRibbon->SetEditText(Cmd::kTerminalPort,
                           App::ReadSettingString(QStringLiteral("ServerPort"), QStringLiteral("5111")));
}

// Panes are keyed 750, 120 and 121 in m_mapStatusPanes. 750 stretches across the bar, and the
// other two are permanent widgets at the right end, each at least 80 wide.
void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    auto* info = new QLabel(QStringLiteral("信息窗口"), bar);
    info->setObjectName(QStringLiteral("pane750"));
    bar->addWidget(info, 1);
    m_mapStatusPanes.insert(750, info);
    for (int id : {120, 121}) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QStringLiteral("pane%1").arg(id));
        pane->setMinimumWidth(80);
        bar->addPermanentWidget(pane);
        m_mapStatusPanes.insert(id, pane);
    }
}

// Always returns true. The view becomes the central widget, and each of the six docks is keyed in
// m_mapPanes by the id in its object name.
bool CMainFrame::CreatePanes() {
    m_pView = new CVardekoView(this);
    setCentralWidget(m_pView);
    m_pOutputWnd = new COutputWnd(this);
    m_pMenuView = new CMenuView(this);
    m_pPropertiesWnd = new CPropertiesWnd(this);
    m_pTerminalView = new CTerminalView(this);
    m_pAlarmView = new CAlarmDataView(this);
    m_pTaskView = new CTaskDataView(this);

    QDockWidget* output = MakeDock(this, QStringLiteral("信息"), kOutputPaneId, m_pOutputWnd);
    QDockWidget* menu = MakeDock(this, QStringLiteral("数据项"), kMenuPaneId, m_pMenuView);
    QDockWidget* properties = MakeDock(this, QStringLiteral("参数属性"), kPropertiesPaneId, m_pPropertiesWnd);
    QDockWidget* terminals = MakeDock(this, QStringLiteral("终端"), kTerminalPaneId, m_pTerminalView);
    QDockWidget* alarms = MakeDock(this, QStringLiteral("告警上报"), kAlarmPaneId, m_pAlarmView);
    QDockWidget* tasks = MakeDock(this, QStringLiteral("任务上报"), kTaskPaneId, m_pTaskView);
    for (QDockWidget* dock : {output, menu, properties, terminals, alarms, tasks})
        m_mapPanes.insert(dock->objectName().mid(4).toInt(), dock);

    addDockWidget(Qt::BottomDockWidgetArea, output);
    addDockWidget(Qt::LeftDockWidgetArea, menu);
    addDockWidget(Qt::LeftDockWidgetArea, terminals);
    // Menu and terminal share the left column, one above the other. Properties becomes a tab
    // beside the menu, alarms a tab beside tasks on the right, and output runs along the bottom.
    splitDockWidget(menu, terminals, Qt::Vertical);
    tabifyDockWidget(menu, properties);
    addDockWidget(Qt::RightDockWidgetArea, tasks);
    tabifyDockWidget(tasks, alarms);
    // Raising picks the visible tab of each tabbed pair.
    menu->raise();
    tasks->raise();
    return true;
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show with panes present sizes them; the flag keeps later shows from undoing
    // the user's sizes.
    if (m_bPanesSized || m_mapPanes.isEmpty()) return;
    m_bPanesSized = true;
    // First sizes of the columns and of the output row, once the window has its size.
    QMetaObject::invokeMethod(this, &CMainFrame::ResetPaneSizes, Qt::QueuedConnection);
}

void CMainFrame::ResetPaneSizes() {
    if (m_mapPanes.isEmpty()) return;
    // Menu and task columns become 280 pixels wide. Menu and output then each take a third of the
    // window height, e.g. 300 of 900.
    resizeDocks({GetPane(kMenuPaneId), GetPane(kTaskPaneId)}, {280, 280}, Qt::Horizontal);
    resizeDocks({GetPane(kMenuPaneId), GetPane(kOutputPaneId)}, {height() / 3, height() / 3}, Qt::Vertical);
}

void CMainFrame::SetUpCommandStates() {
    CRibbonBar* ribbon = m_pRibbon;
    auto linkExists = [this](const QString& key) {
        // The client map's own lock only: the update never waits for the server lock that the
        // network threads hold while they work.
        return m_server.GetClientManager().GetClientMap().FindClientIPort(App::ToTString(key)) != nullptr;
    };
    // Port edits are disabled while the server runs.
    for (int id : {Cmd::kStartPort, Cmd::kEndPort})
        ribbon->SetUpdateHandler(id, [this](CRibbonCmdUI& ui) { ui.Enable(m_server.ServerIsRunning() == 0); });
    ribbon->SetUpdateHandler(Cmd::kStartServer, [this](CRibbonCmdUI& ui) {
        ui.SetText(m_server.ServerIsRunning() != 0 ? kStopServer : kStartServer);
    });
    // Serial settings are disabled while a link exists for the current port and baud. The key
    // comes from the ribbon texts, so editing the port text changes which link is looked up.
    for (int id : {Cmd::kBaud, Cmd::kDataBits, Cmd::kParity, Cmd::kStopBits, Cmd::kFlowControl})
        ribbon->SetUpdateHandler(id, [this, linkExists](CRibbonCmdUI& ui) { ui.Enable(!linkExists(SerialKey())); });
    ribbon->SetUpdateHandler(Cmd::kOpenCom, [this, linkExists](CRibbonCmdUI& ui) {
        ui.SetText(linkExists(SerialKey()) ? kCloseCom : kOpenCom);
    });
    ribbon->SetUpdateHandler(Cmd::kConnect, [this, linkExists](CRibbonCmdUI& ui) {
        ui.SetText(linkExists(TerminalKey()) ? kDisconnect : kConnect);
    });
    // Each pane's check follows its dock's visibility.
    for (const SPaneCommand& pane : kPaneCommands) {
        ribbon->SetUpdateHandler(pane.iCommand, [this, paneId = pane.iPaneId](CRibbonCmdUI& ui) {
            ui.SetCheck(!GetPane(paneId)->isHidden());
        });
    }
    ribbon->SetUpdateHandler(Cmd::kStatusBar, [this](CRibbonCmdUI& ui) { ui.SetCheck(!statusBar()->isHidden()); });
    // Each look id from kLookWindows2000 to kLookOffice2007Aqua is checked only when it is the
    // current look.
    for (int id = Cmd::kLookWindows2000; id <= Cmd::kLookOffice2007Aqua; ++id)
        ribbon->SetUpdateHandler(id, [this](CRibbonCmdUI& ui) { ui.SetCheck(ui.Id() == m_iAppLook); });
}

// The trimmed address and the port as TextToInt reads it, joined by a colon. OnConnectTerminal
// passes this key to ReadyToOpenLink, which stops a link by it.
QString CMainFrame::TerminalKey() const {
    return m_pRibbon->Text(Cmd::kTerminalIp).trimmed() + QLatin1Char(':') +
           QString::number(TextToInt(m_pRibbon->Text(Cmd::kTerminalPort)));
}

// Device path and baud text joined by a colon, e.g. /dev/ttyUSB0:9600. The update handlers and the
// close path look the link up by it.
QString CMainFrame::SerialKey() const {
    return m_pRibbon->Text(Cmd::kComPort) + QLatin1Char(':') + m_pRibbon->Text(Cmd::kBaud);
}

// Lists ttyS, ttyUSB and ttyACM nodes under /dev as full paths. The list is sorted with numeric
// collation, so ttyS2 comes before ttyS10.
QStringList CMainFrame::SerialDevices() {
    const QDir dev(QStringLiteral("/dev"));
    QStringList devices;
    const QStringList names =
        dev.entryList({QStringLiteral("ttyS*"), QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System);
    for (const QString& name : names) {
        if (name.startsWith(QLatin1String("ttyS"))) {
            // The kernel keeps a node for every possible UART; type 0 means none is there.
            QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
            // When the type file cannot be opened the node is kept.
            if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0") continue;
        }
        devices << dev.filePath(name);
    }
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(devices.begin(), devices.end(), collator);
    return devices;
}

void CMainFrame::OnCommand(int id) {
    switch (id) {
        case Cmd::kStartServer:
            OnStartServer();
            break;
        case Cmd::kConnect:
            OnConnectTerminal();
            break;
        case Cmd::kOpenCom:
            OnOpenCom();
            break;
        case Cmd::kDataReadWrite:
            m_pView->ShowToolbar(CVardekoView::EToolbar::DataReadWrite);
            break;
        case Cmd::kFileTransfer:
            m_pView->ShowToolbar(CVardekoView::EToolbar::FileTransfer);
            break;
        case Cmd::kPacket:
            m_pView->ShowToolbar(CVardekoView::EToolbar::Packet);
            break;
        case Cmd::kParser:
            ShowParserDialog();
            break;
        case Cmd::kStatusBar:
            statusBar()->setVisible(statusBar()->isHidden());
            break;
        case Cmd::kAbout:
            CVardekoApp::ShowAboutBox(this);
            break;
        case Cmd::kExit:
            close();
            break;
        default:
            // Ids in the look range switch the look. Any other id is tried as a pane command, and
            // TogglePane ignores ids that are not pane commands.
            if (id >= Cmd::kLookWindows2000 && id <= Cmd::kLookOffice2007Aqua)
                OnApplicationLook(id);
            else
                TogglePane(id);
            break;
    }
    // Labels and checks are refreshed after every command, so the next handler reads them current.
    if (m_pRibbon != nullptr) m_pRibbon->UpdateCommandStates();
}

void CMainFrame::TogglePane(int command) {
    for (const SPaneCommand& pane : kPaneCommands) {
        if (pane.iCommand != command) continue;
        QDockWidget* dock = GetPane(pane.iPaneId);
        // A hidden dock is shown and raised to the front of its tab group; a visible one is
        // hidden.
        if (dock->isHidden()) {
            dock->show();
            dock->raise();
        } else {
            dock->hide();
        }
    }
}

void CMainFrame::ShowParserDialog() {
    // The output pane owns the dialog. It is restored, centred on the main window, then raised and
    // activated.
    CDataParserDlg* dialog = m_pOutputWnd->GetParserDialog();
    if (dialog == nullptr) return;
    dialog->showNormal();
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(frameGeometry().center());
    dialog->move(frame.topLeft());
    dialog->raise();
    dialog->activateWindow();
}

void CMainFrame::OnApplicationLook(int id) {
    // The look is remembered and stored only when the application accepts it.
    if (!CVardekoApp::ApplyApplicationLook(id)) return;
    m_iAppLook = id;
    CVardekoApp::WriteApplicationLook(id);
}

void CMainFrame::OnStartServer() {
    m_pRibbon->UpdateCommandStates();  // the label tells the server's state as it is now
    // After the refresh, the stop label means the server is running, so this click stops it.
    if (m_pRibbon->Text(Cmd::kStartServer) == kStopServer) {
        m_server.StopServer();
        m_pRibbon->UpdateCommandStates();
        return;
    }
    QString first = m_pRibbon->Text(Cmd::kStartPort);
    QString last = m_pRibbon->Text(Cmd::kEndPort);
    // Commas are removed first, so a grouped number such as 5,111 reads as 5111.
    first.remove(QLatin1Char(','));
    last.remove(QLatin1Char(','));
    if (first.trimmed().isEmpty() || last.trimmed().isEmpty()) {
        App::MessageBox(this, QStringLiteral("请输入服务器监听端口"));
        return;
    }
    const int firstPort = TextToInt(first);
    const int lastPort = TextToInt(last);
    // A single port (first equal to last) is allowed. A reversed range is refused before anything
    // is stored.
    if (lastPort < firstPort) {
        App::MessageBox(this, QStringLiteral("监听端口设置有误"));
        return;
    }
    // The ports are stored before the start is tried, so they persist even when it fails.
    App::WriteSettingInt(QStringLiteral("StartPort"), firstPort);
    App::WriteSettingInt(QStringLiteral("EndPort"), lastPort);
    if (m_server.StartServers(firstPort, lastPort, TcpFlag()) == 0)
        App::MessageBox(this, QStringLiteral("启动服务器失败！"));
}

// Returns true only when no link for key exists and the server is running. When the label shows
// the close text, it stops that link and returns false, so one command both opens and closes.
bool CMainFrame::ReadyToOpenLink(int command, const QString& closeLabel, const QString& key) {
    m_pRibbon->UpdateCommandStates();  // the label tells whether the link exists now
    if (m_pRibbon->Text(command) == closeLabel) {
        m_server.StopClient(App::ToTString(key));
        return false;
    }
    if (m_server.ServerIsRunning() == 0) {
        App::MessageBox(this, QStringLiteral("请先启动服务器！"));
        return false;
    }
    return true;
}

void CMainFrame::OnConnectTerminal() {
    const QString address = m_pRibbon->Text(Cmd::kTerminalIp).trimmed();
    QString portText = m_pRibbon->Text(Cmd::kTerminalPort);
    portText.remove(QLatin1Char(','));
    if (address.isEmpty() || portText.trimmed().isEmpty()) {
        App::MessageBox(this, QStringLiteral("请输入终端IP地址和端口"));
        return;
    }
    const int port = TextToInt(portText);
    if (!ReadyToOpenLink(Cmd::kConnect, kDisconnect, TerminalKey())) return;
    const int connected = m_server.Connect(App::ToTString(address), port, TcpFlag());
    // The address and port are stored whether or not the connection succeeds.
    App::WriteSettingString(QStringLiteral("ServerIP"), address);
    App::WriteSettingInt(QStringLiteral("ServerPort"), port);
    if (connected == 0) App::MessageBox(this, QStringLiteral("连接终端失败！"));
}

void CMainFrame::OnOpenCom() {
    const QString name = m_pRibbon->Text(Cmd::kComPort);
    const QString baud = m_pRibbon->Text(Cmd::kBaud);
    const QString dataBits = m_pRibbon->Text(Cmd::kDataBits);
    if (!ReadyToOpenLink(Cmd::kOpenCom, kCloseCom, SerialKey())) return;
    // These list indices are cast to the server's enums below, so the order of the combo items
    // must match those enums.
    const int parity = m_pRibbon->CurrentIndex(Cmd::kParity);
    const int stopBits = m_pRibbon->CurrentIndex(Cmd::kStopBits);
    const int flow = m_pRibbon->CurrentIndex(Cmd::kFlowControl);
    // Settings are written before the port is opened, so they are kept even when the open fails.
    App::WriteSettingString(QStringLiteral("Com"), name);
    App::WriteSettingString(QStringLiteral("Baund"), baud);
    App::WriteSettingString(QStringLiteral("DataBit"), dataBits);
    App::WriteSettingInt(QStringLiteral("Parity"), parity);
    App::WriteSettingInt(QStringLiteral("StopBit"), stopBits);
    App::WriteSettingInt(QStringLiteral("fc"), flow);
    const int opened = m_server.ConnectCom(
        App::ToTString(name), TextToInt(baud), static_cast<CIocpServer::Parity>(parity), TextToInt(dataBits),
        static_cast<CIocpServer::StopBits>(stopBits), static_cast<CIocpServer::FlowControl>(flow));
    if (opened == 0) App::MessageBox(this, QStringLiteral("打开串口失败，请确认串口未被占用"));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Only a Yes answer closes. ShutDown then runs while every pane still exists, and its guard
    // makes the destructor's call do nothing.
    const auto answer =
        App::MessageBox(this, QStringLiteral("您选择了退出程序，确定要退出程序吗？"), QStringLiteral("退出程序确认"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Question);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    ShutDown();
    event->accept();
}

void CMainFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timerMaximize.timerId()) {
        // Stopped at once, so the window is maximized a single time.
        m_timerMaximize.stop();
        showMaximized();
    } else if (event->timerId() == m_timerClock.timerId()) {
        // The soft clock of the scheduled tasks and the link check, and settings edited by hand.
        m_pRule->GetClock().Advance();
        m_pRule->RefreshSettings();
    } else {
        QMainWindow::timerEvent(event);
    }
}

void CMainFrame::ShutDown() {
    // The flag makes the close event and the destructor run the body only once between them.
    if (m_bShutDown) return;
    m_bShutDown = true;
    m_timerClock.stop();
    m_timerMaximize.stop();
    // The stop posts the last notifications while every pane still exists; the rule engine is
    // detached before it is deleted, so nothing reaches it or a window afterwards.
    if (m_server.ServerIsRunning()) m_server.StopServer();
    m_server.SetRule(nullptr);
    m_pRule->SetIocpServer(nullptr);
}
