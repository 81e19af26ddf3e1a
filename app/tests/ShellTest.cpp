// The workbench shell end to end: the main window in a temporary home folder, its ribbon, panes and
// styles, the three connection commands against simulated terminals and a pseudo-terminal pair,
// the close confirmation and the shutdown, and the program's command line.

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <pty.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "app/CDataParserDlg.h"
#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/CTrafficListModel.h"
#include "app/CVardekoApp.h"
#include "app/CVardekoView.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CRibbonBar.h"
#include "link/CClientManager.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "rule/CZelRule.h"

namespace {

// A home folder listening on a free port, and a main window created in it.
struct SShell {
    // The message-box capture and the temporary home are declared before the window, so they are
    // destroyed after it. The destructor also resets the window explicitly before either of them
    // goes.
    GuiTest::CTempHome home;
    GuiTest::CMessageBoxCapture boxes;
    // The one free port is stored as both StartPort and EndPort, so a window created here listens
    // on exactly that port and no range.
    int iPort = 0;
    std::unique_ptr<CMainFrame> frame;

    // Caller settings are written after the two port keys, so a caller's StartPort or EndPort
    // replaces the free port; the busy-port test relies on that. The window is constructed only
    // after every setting is in the home folder.
    explicit SShell(const QList<QPair<QString, QString>>& settings = {}) {
        iPort = GuiTest::FreeTcpPort();
        home.SetSetting(QStringLiteral("StartPort"), QString::number(iPort));
        home.SetSetting(QStringLiteral("EndPort"), QString::number(iPort));
        for (const auto& [key, value] : settings) home.SetSetting(key, value);
        frame = std::make_unique<CMainFrame>();
    }
    // Yes is set as the answer before the window goes, so any confirmation raised during teardown
    // is accepted instead of taking an earlier No.
    ~SShell() {
        boxes.Answer(QMessageBox::Yes);
        frame.reset();
    }
    // Shows the window only when Create succeeds; callers wrap this in QVERIFY, so a failed
    // creation stops the test before any ribbon access.
    bool Create() {
        if (!frame->Create()) return false;
        frame->show();
        return true;
    }
    CRibbonBar& Ribbon() { return *frame->GetRibbonBar(); }
    // Runs a ribbon command by its numeric id through the ribbon's Invoke, the same entry the
    // tables below use with raw ids.
    void Press(int id) { Ribbon().Invoke(id); }
    CClientMap& Map() { return frame->GetServer().GetClientManager().GetClientMap(); }
    // Reads a stored string with "<missing>" as the default, so an absent key differs from an
    // empty stored value and shows up in a failed comparison.
    QString Setting(const char* key) { return App::ReadSettingString(QLatin1String(key), QStringLiteral("<missing>")); }
};

// Truncate drops any earlier content of the file. A QVERIFY failure here returns from this helper
// only, and the calling test carries on.
void WriteFile(const QString& path, const char* text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Whether the program `app` listens on `port` within 30 s.
bool WaitListening(QProcess& app, int port) {
    // Each round costs up to 500 ms for the connect plus 100 ms of waiting. The loop gives up
    // after 30 s, or at once when the program has stopped running, which returns false.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && app.state() == QProcess::Running) {
        // A fresh socket each round, so a refused attempt leaves no state behind for the next
        // probe.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(500)) return true;
        QTest::qWait(100);
    }
    return false;
}

// A pseudo-terminal pair: the workbench opens the slave by its path.
struct SPty {
    // Both descriptors stay -1 unless openpty succeeds, so the destructor closes only the ends
    // that were opened.
    int master = -1;
    int slave = -1;
    QString path;
    SPty() {
        // openpty writes the slave's device path into this zeroed buffer. On failure path stays
        // empty, which the serial test checks first.
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = QString::fromLocal8Bit(name);
    }
    ~SPty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Runs `check` on the modal dialog that `open` opens, then closes it.
void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& check) {
    // open() blocks inside the dialog's own event loop until the dialog closes. A 20 ms timer
    // therefore polls from within that nested loop for the active modal widget, runs check on it,
    // and accepts it so open() can return. If no modal ever appears, open() returns with seen
    // still false and the QVERIFY fails.
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The timer is stopped before check runs, so check sees the dialog only once even if
            // it spins the event loop itself.
            poll.stop();
            seen = true;
            check(modal);
            // Only a QDialog is accepted here. Any other modal widget would stay open after check.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
        }
    });
    poll.start();
    open();
    QVERIFY(seen);
}

}  // namespace

// QtTest runs each private slot as one test case, in declaration order. Each case builds its own
// window and temporary home.
class ShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void CjkFontIsInstalled() {
        // The message explains why the font matters, since most captions compared below are
        // Chinese.
        QVERIFY2(GuiTest::HaveCjkFont(), "no font for simplified Chinese: labels would be boxes");
    }

    void ListensOnTheStoredPortsAndKeepsLinksWhenCloseIsDeclined() {
        SShell shell;
        QVERIFY(shell.Create());
        QVERIFY(shell.frame->GetServer().ServerIsRunning());
        // No message box at start means the server opened the stored port without a failure
        // message.
        QVERIFY(shell.boxes.Texts().isEmpty());
        QCOMPARE(shell.frame->windowTitle(), QStringLiteral("Zel计量自动化上行规约2013版调试软件V1.16-20160729"));
        // While the server runs, the start/stop element carries the stop caption, and both port
        // fields are locked.
        QCOMPARE(shell.Ribbon().Text(Cmd::kStartServer), QStringLiteral("停止服务"));
        QVERIFY(!shell.Ribbon().IsEnabled(Cmd::kStartPort));
        QVERIFY(!shell.Ribbon().IsEnabled(Cmd::kEndPort));

        // One simulated terminal dials the window's port and sends a heartbeat every second, so
        // the link stays in the client map.
        GuiTest::CSimProcess sim({QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(shell.iPort),
                                  QStringLiteral("--heartbeat"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(shell.Map().Count(), std::size_t{1}, 20000);

        // With No as the answer, close() returns false after showing exactly one confirmation box.
        // The box's title and its Yes/No buttons are checked, and the server and its one link
        // remain.
        shell.boxes.Answer(QMessageBox::No);
        QVERIFY(!shell.frame->close());
        QCOMPARE(shell.boxes.Texts(), QStringList{QStringLiteral("您选择了退出程序，确定要退出程序吗？")});
        QCOMPARE(shell.boxes.Calls().front().strTitle, QStringLiteral("退出程序确认"));
        QCOMPARE(shell.boxes.Calls().front().buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(shell.frame->GetServer().ServerIsRunning());
        QCOMPARE(shell.Map().Count(), std::size_t{1});

        // Yes: the server stops and the rule engine is detached while every pane still exists.
        shell.boxes.Answer(QMessageBox::Yes);
        QVERIFY(shell.frame->close());
        QVERIFY(!shell.frame->GetServer().ServerIsRunning());
        // After an accepted close, the rule engine no longer points at the server.
        QCOMPARE(shell.frame->GetRule()->GetIocpServer(), nullptr);
    }

    void DestroyingTheWindowWithLiveLinksStopsTheServerFirst() {
        // No close event: the destruction alone stops the server, which ends every link and posts
        // the last notifications to panes that still exist, and detaches the rule engine before it
        // is deleted. The links are plain sockets of this process (a child process would inherit
        // the listener and keep the port open).
        SShell shell({{QStringLiteral("MarkIP"), QStringLiteral("0")}});
        // The connections below are plain sockets owned by this process, not a child process.
        QVERIFY(shell.Create());
        std::vector<std::unique_ptr<QTcpSocket>> links;
        for (int i = 0; i < 3; ++i) {
            links.push_back(std::make_unique<QTcpSocket>());
            links.back()->connectToHost(QHostAddress::LocalHost, shell.iPort);
            QVERIFY(links.back()->waitForConnected(10000));
        }
        // Waits up to 20 s until all three sockets appear as links in the client map.
        QTRY_COMPARE_WITH_TIMEOUT(shell.Map().Count(), std::size_t{3}, 20000);
        const int port = shell.iPort;
        // The window is destroyed with no close event. Posted events are then delivered and
        // processed, so notifications posted during teardown are handled after every pane is gone.
        shell.frame.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Each socket must be either already disconnected or see its disconnect within 10 s, which
        // shows the server ended every link.
        for (auto& link : links) {
            if (link->state() == QAbstractSocket::ConnectedState) QVERIFY(link->waitForDisconnected(10000));
        }
        // A failed connect to the saved port shows the listener itself was closed by the
        // destruction.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!probe.waitForConnected(2000));
    }

    void RibbonHoldsEveryElementWithTheStoredValues() {
        // Stored values chosen to exercise fallbacks: Baund 115200 is not a list item, Parity 7
        // and fc -1 are outside their lists, StopBit 2 is a valid index, and the port name names
        // no device.
        SShell shell({{QStringLiteral("Com"), QStringLiteral("/dev/pts/not-here")},
                      {QStringLiteral("Baund"), QStringLiteral("115200")},
                      {QStringLiteral("DataBit"), QStringLiteral("8")},
                      {QStringLiteral("Parity"), QStringLiteral("7")},
                      {QStringLiteral("StopBit"), QStringLiteral("2")},
                      {QStringLiteral("fc"), QStringLiteral("-1")},
                      {QStringLiteral("ServerIP"), QStringLiteral("10.1.2.3")},
                      {QStringLiteral("ServerPort"), QStringLiteral("6000")}});
        QVERIFY(shell.Create());
        CRibbonBar& ribbon = shell.Ribbon();
        QCOMPARE(ribbon.ApplicationButtonText(), QStringLiteral("主页"));
        QCOMPARE(ribbon.Category(0)->Name(), QStringLiteral("主页(&H)"));
        QCOMPARE(ribbon.Category(1)->Name(), QStringLiteral("视图(&V)"));
        QStringList captions;
        // Gathers panel captions over every category in the order findChildren returns them. The
        // expected five run from the server settings through the view windows.
        for (int i = 0; i < ribbon.CategoryCount(); ++i)
            for (CRibbonPanel* panel : ribbon.Category(i)->findChildren<CRibbonPanel*>()) captions << panel->Caption();
        QCOMPARE(captions,
                 (QStringList{QStringLiteral("服务器设置"), QStringLiteral("串口设置"), QStringLiteral("终端连接"),
                              QStringLiteral("操作设置"), QStringLiteral("视图窗口")}));

        // Each id must resolve to an element whose accessible name equals its label. A missing
        // element fails with the label as the message.
        const struct {
            int id;
            const char* label;
        } labels[] = {
            {511, "起始端口"}, {512, "结束端口"},     {522, "停止服务"},     {523, "串口号"},   {516, "波特率"},
            {517, "数据位"},   {518, "校验位"},       {519, "停止位"},       {520, "流控制"},   {521, "打开串口"},
            {530, "终端地址"}, {531, "终端端口"},     {532, "连接终端"},     {513, "数据读写"}, {524, "文件传输"},
            {514, "报文解析"}, {515, "组包发送"},     {59393, "状态栏"},     {401, "导航窗口"}, {400, "终端窗口"},
            {402, "输出窗口"}, {403, "任务上送窗口"}, {404, "告警上送窗口"}, {405, "参数窗口"}, {57664, "关于"},
        };
        for (const auto& row : labels) {
            QVERIFY2(ribbon.Element(row.id) != nullptr, row.label);
            QCOMPARE(ribbon.Element(row.id)->accessibleName(), QString::fromUtf8(row.label));
        }
        const QStringList looks{
            QStringLiteral("Office 2007 (蓝色样式)(&B)"), QStringLiteral("Office 2007 (黑色样式)(&L)"),
            QStringLiteral("Office 2007 (银色样式)(&S)"), QStringLiteral("Office 2007 (水绿色样式)(&A)")};
        // Ids 215 to 218 map onto looks[id - 215], so 217 must read looks[2].
        for (int id = 215; id <= 218; ++id) QCOMPARE(ribbon.MenuItem(id)->text(), looks[id - 215]);
        // The theme button passes only if its tooltip, its description and its four-item menu all
        // match. If several buttons share the accessible name, the last one found decides.
        bool themeButton = false;
        for (QToolButton* button : shell.frame->findChildren<QToolButton*>())
            if (button->accessibleName() == QStringLiteral("更换主题颜色")) {
                themeButton = button->toolTip().contains(QStringLiteral("更换皮肤和颜色")) &&
                              button->accessibleDescription() == QStringLiteral("选择皮肤主题") &&
                              button->menu()->actions().size() == 4;
            }
        QVERIFY(themeButton);

        // Spin ranges and the lists' items.
        for (int id : {511, 512, 531}) {
            // The two server port fields and the terminal port field accept 200 to 65535. The
            // terminal address field at 530 is a spin edit too, but it has no range.
            auto* edit = qobject_cast<CRibbonSpinEdit*>(ribbon.Element(id));
            QCOMPARE(edit->Minimum(), 200);
            QCOMPARE(edit->Maximum(), 65535);
        }
        QVERIFY(!qobject_cast<CRibbonSpinEdit*>(ribbon.Element(530))->HasRange());
        // Collects a combo box's item texts in order, for comparison with the expected lists.
        auto items = [&](int id) {
            QStringList texts;
            auto* combo = qobject_cast<QComboBox*>(ribbon.Element(id));
            for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
            return texts;
        };
        QCOMPARE(items(516), (QStringList{"1200", "2400", "4800", "9600", "14400", "19200"}));
        QCOMPARE(items(517), (QStringList{"7", "8"}));
        QCOMPARE(items(518), (QStringList{"偶校验", "奇校验", "无校验"}));
        QCOMPARE(items(519), (QStringList{"1", "1.5", "2"}));
        QCOMPARE(items(520), (QStringList{"无", "XON/XOFF", "DTR/DSR", "RTS/CTS"}));
        // The serial port list is exactly what SerialDevices reports, so it differs between
        // machines.
        QCOMPARE(items(523), CMainFrame::SerialDevices());
        // Port name, baud rate and data bits accept typed text. Parity, stop bits and flow control
        // only allow picking an item.
        for (int id : {523, 516, 517}) QVERIFY(qobject_cast<QComboBox*>(ribbon.Element(id))->isEditable());
        for (int id : {518, 519, 520}) QVERIFY(!qobject_cast<QComboBox*>(ribbon.Element(id))->isEditable());

        // Stored values: a baud rate that is no item selects the first; list indices outside
        // their lists select nothing; the port name stays as typed.
        QCOMPARE(ribbon.Text(511), QString::number(shell.iPort));
        // Worked through the stored values: the device name stays as typed; 115200 matches no
        // item, so the first, 1200, is shown; Parity 7 and fc -1 leave no selection (-1); StopBit
        // 2 selects index 2.
        QCOMPARE(ribbon.Text(523), QStringLiteral("/dev/pts/not-here"));
        QCOMPARE(ribbon.Text(516), QStringLiteral("1200"));
        QCOMPARE(ribbon.Text(517), QStringLiteral("8"));
        QCOMPARE(ribbon.CurrentIndex(518), -1);
        QCOMPARE(ribbon.CurrentIndex(519), 2);
        QCOMPARE(ribbon.CurrentIndex(520), -1);
        QCOMPARE(ribbon.Text(530), QStringLiteral("10.1.2.3"));
        QCOMPARE(ribbon.Text(531), QStringLiteral("6000"));

        // Status bar panes.
        QCOMPARE(shell.frame->GetStatusPane(750)->text(), QStringLiteral("信息窗口"));
        // Panes 120 and 121 start empty. Pane 750 carries its fixed caption.
        QCOMPARE(shell.frame->GetStatusPane(120)->text(), QString());
        QCOMPARE(shell.frame->GetStatusPane(121)->text(), QString());
    }

    // Builds the window directly in an empty home folder, with no stored settings at all, so every
    // ribbon field shows its built-in default.
    void DefaultsWithoutSettings() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        CMainFrame frame;
        QVERIFY(frame.Create());
        CRibbonBar& ribbon = *frame.GetRibbonBar();
        const struct {
            int id;
            const char* text;
        } rows[] = {{511, "5111"},   {512, "5111"}, {516, "1200"}, {517, "8"},
                    {518, "无校验"}, {519, "1"},    {520, "无"},   {531, "5111"}};
        for (const auto& row : rows) QCOMPARE(ribbon.Text(row.id), QString::fromUtf8(row.text));
        // The default terminal address must be a private IPv4 address: 10.x, 192.168.x, or 172.16
        // to 172.31.
        QVERIFY(QRegularExpression(QStringLiteral("^(10|192\\.168|172\\.(1[6-9]|2\\d|3[01]))\\."))
                    .match(ribbon.Text(530))
                    .hasMatch());
        const QStringList devices = CMainFrame::SerialDevices();
        // The serial port defaults to the first listed device, or to "Com1" when none is found.
        QCOMPARE(ribbon.Text(523), devices.isEmpty() ? QStringLiteral("Com1") : devices.front());
        frame.GetServer().StopServer();
    }

    void PanesHaveTheirCaptionsSidesAndOwnIds() {
        SShell shell;
        QVERIFY(shell.Create());
        CMainFrame& frame = *shell.frame;
        const struct {
            int paneId;
            const char* caption;
            Qt::DockWidgetArea area;
            int command;
        } panes[] = {
            {550, "信息", Qt::BottomDockWidgetArea, 402},    {552, "数据项", Qt::LeftDockWidgetArea, 401},
            {555, "参数属性", Qt::LeftDockWidgetArea, 405},  {551, "终端", Qt::LeftDockWidgetArea, 400},
            {554, "告警上报", Qt::RightDockWidgetArea, 404}, {553, "任务上报", Qt::RightDockWidgetArea, 403},
        };
        // Collecting object names in a set proves the six panes use six distinct ids.
        QSet<QString> names;
        for (const auto& pane : panes) {
            QDockWidget* dock = frame.GetPane(pane.paneId);
            QVERIFY2(dock != nullptr, pane.caption);
            QCOMPARE(dock->windowTitle(), QString::fromUtf8(pane.caption));
            QCOMPARE(dock->accessibleName(), QString::fromUtf8(pane.caption));
            QCOMPARE(frame.dockWidgetArea(dock), pane.area);
            names.insert(dock->objectName());
        }
        QCOMPARE(names.size(), 6);  // the settings pane does not share the data-item tree's id
        // The data-item tree is tabbed only with the settings pane, and the task pane only with
        // the alarm pane. The terminal and message panes stand alone.
        QCOMPARE(frame.tabifiedDockWidgets(frame.GetPane(552)), QList<QDockWidget*>{frame.GetPane(555)});
        QCOMPARE(frame.tabifiedDockWidgets(frame.GetPane(553)), QList<QDockWidget*>{frame.GetPane(554)});
        QVERIFY(frame.tabifiedDockWidgets(frame.GetPane(551)).isEmpty());
        QVERIFY(frame.tabifiedDockWidgets(frame.GetPane(550)).isEmpty());

        // Each view command hides a shown pane and shows a hidden one, with the check mark following.
        for (const auto& pane : panes) {
            // Each command starts checked. One press hides only its own pane, while every other
            // pane stays shown, and a second press restores both the pane and the check.
            QDockWidget* dock = frame.GetPane(pane.paneId);
            QVERIFY(shell.Ribbon().IsChecked(pane.command));
            shell.Press(pane.command);
            QVERIFY2(dock->isHidden(), pane.caption);
            QVERIFY(!shell.Ribbon().IsChecked(pane.command));
            for (const auto& other : panes)
                if (other.paneId != pane.paneId) QVERIFY(!frame.GetPane(other.paneId)->isHidden());
            shell.Press(pane.command);
            QVERIFY(!dock->isHidden());
            QVERIFY(shell.Ribbon().IsChecked(pane.command));
        }
        // Command 59393 toggles the status bar the same way.
        QVERIFY(shell.Ribbon().IsChecked(59393));
        shell.Press(59393);
        QVERIFY(frame.statusBar()->isHidden());
        QVERIFY(!shell.Ribbon().IsChecked(59393));
        shell.Press(59393);
        QVERIFY(!frame.statusBar()->isHidden());

        // The operation buttons switch the workbench's toolbar; the parser button shows the dialog.
        const struct {
            int command;
            CVardekoView::EToolbar toolbar;
        } toolbars[] = {{524, CVardekoView::EToolbar::FileTransfer},
                        {515, CVardekoView::EToolbar::Packet},
                        {513, CVardekoView::EToolbar::DataReadWrite}};
        // Each operation command switches the view's toolbar. The table ends on DataReadWrite, so
        // that toolbar is current afterwards.
        for (const auto& row : toolbars) {
            shell.Press(row.command);
            QCOMPARE(frame.GetView()->CurrentToolbar(), row.toolbar);
        }
        CDataParserDlg* parser = frame.GetOutputWnd()->GetParserDialog();
        // The parser dialog starts hidden; its command shows it, not minimized.
        QVERIFY(!parser->isVisible());
        shell.Press(514);
        QVERIFY(parser->isVisible());
        QVERIFY(!parser->isMinimized());
    }

    void StartServiceCommandReadsThePortFields() {
        // Listening on port 0 makes the system pick a free port, which this server then holds busy
        // for the whole test.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::AnyIPv4, 0));
        const int busy = blocker.serverPort();
        // Started on a port in use: the failure is shown and the window keeps running, stopped.
        SShell shell(
            {{QStringLiteral("StartPort"), QString::number(busy)}, {QStringLiteral("EndPort"), QString::number(busy)}});
        // Create still succeeds on the busy port. The failure is reported in one box, the server
        // stays stopped, the button offers to start, and the port field stays editable.
        QVERIFY(shell.Create());
        QCOMPARE(shell.boxes.Texts(), QStringList{QStringLiteral("启动服务器失败！")});
        QVERIFY(!shell.frame->GetServer().ServerIsRunning());
        QCOMPARE(shell.Ribbon().Text(522), QStringLiteral("启动服务"));
        QVERIFY(shell.Ribbon().IsEnabled(511));

        const int port = GuiTest::FreeTcpPort();
        // English grouping inserts commas, so the port must survive separators in the field text.
        const QString grouped = QLocale(QLocale::English).toString(port);  // "40,123"
        // stored is what both port settings must hold afterwards. Rows that fail validation leave
        // busy from the start, and the busy-port row writes busy again.
        const struct {
            const char* name;
            QString first, last;
            const char* message;  // null: listens on `port`
            int stored;
        } rows[] = {
            {"empty start", QString(), QString::number(port), "请输入服务器监听端口", busy},
            {"empty end", QString::number(port), QStringLiteral(","), "请输入服务器监听端口", busy},
            {"end below start", QString::number(port), QString::number(port - 1), "监听端口设置有误", busy},
            {"port in use", QString::number(busy), QString::number(busy), "启动服务器失败！", busy},
            {"thousands separators, equal ports", grouped, grouped, nullptr, port},
            {"fractions are truncated", QStringLiteral("%1.7").arg(port), QStringLiteral("%1.2").arg(port), nullptr,
             port},
        };
        for (const auto& row : rows) {
            // Boxes are cleared each round, so each row sees only its own message.
            shell.boxes.Clear();
            shell.Ribbon().SetEditText(511, row.first);
            shell.Ribbon().SetEditText(512, row.last);
            shell.Press(522);
            if (row.message != nullptr) {
                QCOMPARE(shell.boxes.Texts(), QStringList{QString::fromUtf8(row.message)});
                QVERIFY2(!shell.frame->GetServer().ServerIsRunning(), row.name);
            } else {
                QVERIFY2(shell.boxes.Texts().isEmpty(), row.name);
                QVERIFY(shell.frame->GetServer().ServerIsRunning());
                // Only listener 0 exists, on the converted port. Listener 1 reports 0.
                QCOMPARE(shell.frame->GetServer().GetListenPort(0), port);
                QCOMPARE(shell.frame->GetServer().GetListenPort(1), 0);  // one port, one listener
                QCOMPARE(shell.Ribbon().Text(522), QStringLiteral("停止服务"));
                // Stops again, so the next row starts from a stopped server.
                shell.Press(522);  // stop
                QVERIFY(!shell.frame->GetServer().ServerIsRunning());
                QCOMPARE(shell.Ribbon().Text(522), QStringLiteral("启动服务"));
            }
            QCOMPARE(shell.Setting("StartPort"), QString::number(row.stored));
            QCOMPARE(shell.Setting("EndPort"), QString::number(row.stored));
        }
    }

    void ConnectCommandLinksToATerminalAndRefusesWhatItCannotDo() {
        SShell shell;
        QVERIFY(shell.Create());
        // The simulator listens on a system-chosen port and prints it. The regex reads that port
        // from its output.
        GuiTest::CSimProcess terminal({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(terminal.WaitForOutput(QStringLiteral("listening tcp")));
        const QRegularExpressionMatch listening =
            QRegularExpression(QStringLiteral("listening tcp [0-9.]+:(\\d+)")).match(terminal.Output());
        QVERIFY(listening.hasMatch());
        const int port = listening.captured(1).toInt();
        const QString key = QStringLiteral("127.0.0.1:%1").arg(port);
        CIocpServer& server = shell.frame->GetServer();

        // The port as typed with separators or a fraction: the link is found by the converted port,
        // so the button turns to "断开连接" and disconnecting finds it.
        for (const QString& typed : {QLocale(QLocale::English).toString(port), QStringLiteral("%1.7").arg(port)}) {
            // Both "40,123" and "40123.7" must convert to 40123. The connect press opens a link
            // under that key and stores the plain port, and a second press finds the link and
            // drops it.
            shell.boxes.Clear();
            shell.Ribbon().SetEditText(530, QStringLiteral("127.0.0.1"));
            shell.Ribbon().SetEditText(531, typed);
            shell.Press(532);
            QVERIFY2(shell.boxes.Texts().isEmpty(), qPrintable(shell.boxes.Texts().join(';')));
            QVERIFY(server.IsClientExsit(App::ToTString(key)) != nullptr);
            QCOMPARE(shell.Ribbon().Text(532), QStringLiteral("断开连接"));
            QCOMPARE(shell.Setting("ServerIP"), QStringLiteral("127.0.0.1"));
            QCOMPARE(shell.Setting("ServerPort"), QString::number(port));
            shell.Press(532);
            QCOMPARE(server.IsClientExsit(App::ToTString(key)), nullptr);
            QCOMPARE(shell.Ribbon().Text(532), QStringLiteral("连接终端"));
        }

        // Refusals; a failed connection still stores the address and port.
        const int closed = GuiTest::FreeTcpPort();
        // The stop-server row comes last, because the server is not restarted afterwards.
        const struct {
            const char* name;
            QString address, port;
            bool stopServer;
            const char* message;
        } rows[] = {
            {"no address", QString(), QString::number(port), false, "请输入终端IP地址和端口"},
            {"no port", QStringLiteral("127.0.0.1"), QStringLiteral(",,"), false, "请输入终端IP地址和端口"},
            {"nobody listens", QStringLiteral("127.0.0.1"), QString::number(closed), false, "连接终端失败！"},
            {"server stopped", QStringLiteral("127.0.0.1"), QString::number(port), true, "请先启动服务器！"},
        };
        for (const auto& row : rows) {
            shell.boxes.Clear();
            // ServerPort is reset to "1" before each row. Only the refused connection to the
            // closed port overwrites it with that port; the other refusals leave "1".
            App::WriteSettingString(QStringLiteral("ServerPort"), QStringLiteral("1"));
            if (row.stopServer) server.StopServer();
            shell.Ribbon().SetEditText(530, row.address);
            shell.Ribbon().SetEditText(531, row.port);
            shell.Press(532);
            QCOMPARE(shell.boxes.Texts(), QStringList{QString::fromUtf8(row.message)});
            // No refusal leaves a link behind in the client map.
            QCOMPARE(server.GetClientManager().GetClientMap().Count(), std::size_t{0});
            QCOMPARE(shell.Setting("ServerPort"), QString::fromUtf8(row.message) == QStringLiteral("连接终端失败！")
                                                      ? QString::number(closed)
                                                      : QStringLiteral("1"));
        }
    }

    void SerialCommandOpensAPseudoTerminalAndLocksItsSettings() {
        SPty pty;
        QVERIFY2(!pty.path.isEmpty(), "no pseudo-terminal pair");
        SShell shell;
        QVERIFY(shell.Create());
        CRibbonBar& ribbon = shell.Ribbon();
        CIocpServer& server = shell.frame->GetServer();
        // Serial links are keyed "device:baud", for example "/dev/pts/3:9600".
        const QString key = pty.path + QStringLiteral(":9600");
        ribbon.SetEditText(523, pty.path);
        ribbon.SetEditText(516, QStringLiteral("9600"));
        ribbon.SetEditText(517, QStringLiteral("8"));
        // The list indices are what get stored: parity 2, stop bits 0 and flow control 0, as the
        // stored table checks.
        ribbon.SetCurrentIndex(518, 2);
        ribbon.SetCurrentIndex(519, 0);
        ribbon.SetCurrentIndex(520, 0);
        shell.Press(521);
        QVERIFY2(shell.boxes.Texts().isEmpty(), qPrintable(shell.boxes.Texts().join(';')));
        QVERIFY(server.IsClientExsit(App::ToTString(key)) != nullptr);
        QCOMPARE(ribbon.Text(521), QStringLiteral("关闭串口"));
        // While the port is open, its line settings are locked, but the port name stays editable.
        for (int id : {516, 517, 518, 519, 520}) QVERIFY(!ribbon.IsEnabled(id));
        QVERIFY(ribbon.IsEnabled(523));
        const struct {
            const char* key;
            const char* value;
        } stored[] = {{"Baund", "9600"}, {"DataBit", "8"}, {"Parity", "2"}, {"StopBit", "0"}, {"fc", "0"}};
        QCOMPARE(shell.Setting("Com"), pty.path);
        for (const auto& row : stored) QCOMPARE(shell.Setting(row.key), QString::fromUtf8(row.value));

        // Another port name is another key: the settings come back and the button would open.
        ribbon.SetEditText(523, QStringLiteral("/dev/ttyUSB99"));
        // A different name has no open link, so within 5 s the settings unlock and the button
        // offers to open again. Typing the pseudo-terminal's path back locks them again.
        QTRY_VERIFY_WITH_TIMEOUT(ribbon.IsEnabled(516), 5000);
        QCOMPARE(ribbon.Text(521), QStringLiteral("打开串口"));
        ribbon.SetEditText(523, pty.path);
        QTRY_VERIFY_WITH_TIMEOUT(!ribbon.IsEnabled(516), 5000);

        // Closing removes the link by the same key and unlocks all five settings.
        shell.Press(521);
        QCOMPARE(server.IsClientExsit(App::ToTString(key)), nullptr);
        QCOMPARE(ribbon.Text(521), QStringLiteral("打开串口"));
        for (int id : {516, 517, 518, 519, 520}) QVERIFY(ribbon.IsEnabled(id));

        // Lists without a selection pass -1 and store it; a missing device and a stopped server
        // are refused.
        ribbon.SetCurrentIndex(518, -1);
        // With parity and flow control unselected, the port still opens, and -1 is stored for
        // both.
        ribbon.SetCurrentIndex(520, -1);
        shell.Press(521);
        QVERIFY(server.IsClientExsit(App::ToTString(key)) != nullptr);
        QCOMPARE(shell.Setting("Parity"), QStringLiteral("-1"));
        QCOMPARE(shell.Setting("fc"), QStringLiteral("-1"));
        shell.Press(521);
        QCOMPARE(server.IsClientExsit(App::ToTString(key)), nullptr);

        // Opening a device that does not exist is refused with one box, yet the typed name is
        // still stored.
        ribbon.SetEditText(523, QStringLiteral("/dev/ttyUSB99"));
        shell.Press(521);
        QCOMPARE(shell.boxes.Texts(), QStringList{QStringLiteral("打开串口失败，请确认串口未被占用")});
        QCOMPARE(shell.Setting("Com"), QStringLiteral("/dev/ttyUSB99"));
        shell.boxes.Clear();
        // Once the server is stopped, even the working pseudo-terminal is refused.
        server.StopServer();
        ribbon.SetEditText(523, pty.path);
        shell.Press(521);
        QCOMPARE(shell.boxes.Texts(), QStringList{QStringLiteral("请先启动服务器！")});
    }

    void VisualStylesApplyAtOnceAndPersistInTheProfile() {
        // Removing the stored look makes the window start on 215, the default.
        QSettings().remove(QStringLiteral("ApplicationLook"));
        {
            SShell shell;
            QVERIFY(shell.Create());
            QCOMPARE(shell.frame->GetApplicationLook(), 215);
            QVERIFY(shell.Ribbon().IsChecked(215));
            // The window colour under look 215 is kept, to show that 216 changes the palette at
            // once.
            const QColor blue = QApplication::palette().color(QPalette::Window);
            shell.Ribbon().MenuItem(216)->trigger();
            QCOMPARE(shell.frame->GetApplicationLook(), 216);
            QCOMPARE(QSettings().value(QStringLiteral("ApplicationLook")).toInt(), 216);
            QVERIFY(QApplication::palette().color(QPalette::Window) != blue);
            // Exactly one of the four 2007 looks is checked: the current one.
            for (int id = 215; id <= 218; ++id) QCOMPARE(shell.Ribbon().IsChecked(id), id == 216);
            // Look 210 switches to the "windows" style, is stored, and unchecks all four 2007
            // looks. Look 217 then switches to "fusion".
            shell.frame->OnCommand(210);  // the older looks are commands too
            QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windows"));
            QCOMPARE(QSettings().value(QStringLiteral("ApplicationLook")).toInt(), 210);
            for (int id = 215; id <= 218; ++id) QVERIFY(!shell.Ribbon().IsChecked(id));
            shell.frame->OnCommand(217);
            QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        }
        {
            // A new window reads the stored 217 and checks it in the menu.
            SShell shell;  // the next start takes the stored look
            QVERIFY(shell.Create());
            QCOMPARE(shell.frame->GetApplicationLook(), 217);
            QVERIFY(shell.Ribbon().IsChecked(217));
        }
        // A stored value outside the known looks, here 999, reads back as the default 215.
        QSettings().setValue(QStringLiteral("ApplicationLook"), 999);
        QCOMPARE(CVardekoApp::ReadApplicationLook(), 215);
        // Removes the key so later cases start from the default look.
        QSettings().remove(QStringLiteral("ApplicationLook"));
    }

    void AboutBoxShowsTheProgramName() {
        SShell shell;
        QVERIFY(shell.Create());
        // The about command opens a modal box. WithModal inspects it while open() is blocked and
        // accepts it afterwards.
        WithModal([&] { shell.Press(57664); },
                  [](QWidget* box) {
                      QCOMPARE(box->windowTitle(), QStringLiteral("关于Zel计量自动化上行规约调试软件"));
                      QStringList texts;
                      for (QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
                      QVERIFY(texts.contains(QStringLiteral("Zel计量自动化上行规约调试软件")));
                      bool iconShown = false;
                      // At least one label in the box must carry a pixmap, the program icon.
                      for (QLabel* label : box->findChildren<QLabel*>()) iconShown |= !label->pixmap().isNull();
                      QVERIFY(iconShown);
                      const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
                      // The box offers a single button.
                      QCOMPARE(buttons.size(), 1);
                      QCOMPARE(buttons.front()->text(), QStringLiteral("确定"));
                  });
    }

    void PictureOfTheMainWindow() {
        SShell shell;
        QVERIFY(shell.Create());
        // A fixed window size before saving, so every run's picture has the same size.
        shell.frame->resize(1280, 800);
        QTest::qWait(50);
        QVERIFY(
            GuiTest::SaveWidgetPicture(shell.frame.get(), QStringLiteral(VARDEKO_TEST_OUTPUT_DIR "/shell-main.png")));
        // The second category in another style.
        shell.Ribbon().SetActiveCategory(1);
        // The look is stored and read by the next window, so it is set back to blue after the
        // second picture.
        shell.frame->OnCommand(Cmd::kLookOffice2007Black);
        QTest::qWait(50);
        QVERIFY(
            GuiTest::SaveWidgetPicture(shell.frame.get(), QStringLiteral(VARDEKO_TEST_OUTPUT_DIR "/shell-view.png")));
        shell.frame->OnCommand(Cmd::kLookOffice2007Blue);
    }

    // What the start-up gave the home folder, and what it could not, in the trace and the status bar.
    void HomeFillIsToldInTheTraceAndTheStatusBar() {
        SShell shell;
        QVERIFY(shell.Create());
        // An empty fill report leaves the status bar without a message.
        shell.frame->ReportHomeFill(SHomeFill{});
        QCOMPARE(shell.frame->statusBar()->currentMessage(), QString());
        // One list of added files and one of files that could not be filled in. The status bar
        // joins the two messages with "；" and the trace holds each as a separate row.
        shell.frame->ReportHomeFill(SHomeFill{{L"dataset.xml", L"menu.xml"}, {L"datalist.xml"}});
        const QString added =
            QStringLiteral("主目录%1缺少的文件已从默认文件补齐：dataset.xml, menu.xml").arg(shell.home.Path());
        const QString failed =
            QStringLiteral("主目录%1缺少的文件无法从默认文件补齐：datalist.xml").arg(shell.home.Path());
        QCOMPARE(shell.frame->statusBar()->currentMessage(), added + QStringLiteral("；") + failed);
        // Column 2 of the trace list holds the message text.
        CTrafficListModel* trace = shell.frame->GetOutputWnd()->GetListModel(COutputWnd::TabTrace);
        QStringList rows;
        for (int row = 0; row < trace->rowCount(); ++row)
            rows << trace->data(trace->index(row, 2), Qt::DisplayRole).toString();
        QVERIFY2(rows.contains(added) && rows.contains(failed), qPrintable(rows.join(QLatin1Char('\n'))));
    }

    void CommandLine() {
        const QString program = QStringLiteral(VARDEKO_APP_PATH);
        // Without any display: help, the version and usage errors never reach the window system
        // (which would abort the program for want of a platform plugin).
        QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
        // With every display variable removed, any attempt to open a window would abort the
        // program. Each row below must therefore finish without reaching the window system.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            headless.remove(QString::fromLatin1(name));
        // status is the exit code. out must start standard output and err must start standard
        // error, so only the first line of usage errors is checked in most rows.
        const struct {
            QStringList args;
            int status;
            QString out;  // start of standard output
            QString err;  // standard error
        } rows[] = {
            {{QStringLiteral("--help")}, 0, QStringLiteral("usage: vardeko"), QString()},
            {{QStringLiteral("-h")}, 0, QStringLiteral("usage: vardeko"), QString()},
            {{QStringLiteral("--version")}, 0, QStringLiteral("vardeko " VARDEKO_VERSION "\n"), QString()},
            {{QStringLiteral("--home"), QStringLiteral("/tmp"), QStringLiteral("--version")},
             0,
             QStringLiteral("vardeko "),
             QString()},
            {{QStringLiteral("--home")},
             2,
             QString(),
             QStringLiteral("vardeko: --home needs a folder\nRun 'vardeko --help' for more information.\n")},
            {{QStringLiteral("--frobnicate")},
             2,
             QString(),
             QStringLiteral("vardeko: unknown option '--frobnicate'\nRun 'vardeko --help' for more information.\n")},
            {{QStringLiteral("-x")}, 2, QString(), QStringLiteral("vardeko: unknown option '-x'\n")},
            {{QStringLiteral("stray")}, 2, QString(), QStringLiteral("vardeko: unexpected argument 'stray'\n")},
            {{QStringLiteral("-style")}, 2, QString(), QStringLiteral("vardeko: -style needs a value\n")},
            {{QStringLiteral("-reverse=1")}, 2, QString(), QStringLiteral("vardeko: unknown option '-reverse=1'\n")},
        };
        // Each row runs the program headless and waits up to 20 s for it to exit.
        for (const auto& row : rows) {
            QProcess run;
            run.setProcessEnvironment(headless);
            run.start(program, row.args);
            QVERIFY(run.waitForFinished(20000));
            const QString out = QString::fromUtf8(run.readAllStandardOutput());
            const QString err = QString::fromUtf8(run.readAllStandardError());
            const QString what = row.args.join(QLatin1Char(' ')) + QStringLiteral(": ") + err;
            // A normal exit with the expected code rules out a crash. Rows with status 0 must also
            // write nothing at all to standard error.
            QVERIFY2(run.exitStatus() == QProcess::NormalExit, qPrintable(what));
            QVERIFY2(run.exitCode() == row.status, qPrintable(what));
            QVERIFY2(out.startsWith(row.out), qPrintable(what + out));
            QVERIFY2(err.startsWith(row.err), qPrintable(what));
            if (row.status == 0) QVERIFY2(err.isEmpty(), qPrintable(what));
        }
        // A home folder of one's own is given the shipped catalogue and tree files it lacks, never
        // over a file it has; the trace says which.
        {
            GuiTest::CTempHome home;
            // The home helper picks a free port, and the program started in this folder must
            // listen on it.
            const int port = home.ListenOnFreePort();
            const QString folder = home.Path();
            // A menu.xml of the folder's own must come through unchanged; the three missing
            // catalogue files must be filled in.
            WriteFile(folder + QStringLiteral("menu.xml"), "<menu><group id=\"1\" name=\"mine\"/></menu>");
            QProcess app;
            app.start(program, {QStringLiteral("--home"), folder});
            QVERIFY(app.waitForStarted(20000));
            // Listening shows that start-up has finished. The trace message is then polled in
            // today's trace log for up to 20 s before the program is killed.
            QVERIFY(WaitListening(app, port));
            const QString log = GuiTest::CTempHome::TodaysLog(CTrafficLog::Trace);
            const QString told = QStringLiteral("缺少的文件已从默认文件补齐：dataset.xml, datalist.xml, datagroup.xml");
            QElapsedTimer waited;
            waited.start();
            while (!home.ReadFile(log).contains(told) && waited.elapsed() < 20000) QTest::qWait(100);
            const QString trace = home.ReadFile(log);
            app.kill();
            app.waitForFinished(10000);
            // The shipped files lie next to the program binary. Each copy in the home folder must
            // be byte-identical to its original.
            const QString shipped = QFileInfo(program).absolutePath() + QLatin1Char('/');
            for (const char* name : {"dataset.xml", "datalist.xml", "datagroup.xml"}) {
                QFile copy(folder + QLatin1String(name));
                QFile original(shipped + QLatin1String(name));
                QVERIFY2(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly), name);
                QVERIFY2(copy.readAll() == original.readAll(), name);
            }
            QCOMPARE(home.ReadFile(QStringLiteral("menu.xml")),
                     QStringLiteral("<menu><group id=\"1\" name=\"mine\"/></menu>"));
            QVERIFY2(trace.contains(told), qPrintable(trace));
        }
        // Both spellings of --home: the program listens on the port stored in that home folder.
        for (const bool joined : {false, true}) {
            // Each spelling gets a fresh home whose stored ports name one free port.
            GuiTest::CTempHome home;
            const int port = GuiTest::FreeTcpPort();
            home.SetSetting(QStringLiteral("StartPort"), QString::number(port));
            home.SetSetting(QStringLiteral("EndPort"), QString::number(port));
            const QString folder = home.Path();
            // The Logs folder is removed first, so its presence afterwards shows the program
            // created it in this home folder.
            QVERIFY(QDir(folder + QStringLiteral("Logs")).removeRecursively());
            QProcess app;
            // Both "--home=folder" and "--home folder" are tried.
            app.start(program, joined ? QStringList{QStringLiteral("--home=") + folder}
                                      : QStringList{QStringLiteral("--home"), folder});
            QVERIFY(app.waitForStarted(20000));
            bool listening = false;
            QElapsedTimer timer;
            timer.start();
            // Probes until the port accepts a connection, for at most 30 s, or until the program
            // stops running.
            while (!listening && timer.elapsed() < 30000 && app.state() == QProcess::Running) {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                listening = probe.waitForConnected(500);
                if (!listening) QTest::qWait(100);
            }
            app.kill();
            app.waitForFinished(10000);
            // On failure, the program's standard error is shown.
            QVERIFY2(listening, qPrintable(QString::fromUtf8(app.readAllStandardError())));
            QVERIFY(QDir(folder + QStringLiteral("Logs")).exists());
        }
    }
};

VARDEKO_GUI_TEST_MAIN(ShellTest)
#include "ShellTest.moc"
