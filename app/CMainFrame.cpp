#include "app/CMainFrame.h"

#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QTimerEvent>

#include "app/AppUtil.h"
#include "app/CAlarmDataView.h"
#include "app/CMenuView.h"
#include "app/COutputWnd.h"
#include "app/CPropertiesWnd.h"
#include "app/CTaskDataView.h"
#include "app/CTerminalView.h"
#include "app/CVardekoDoc.h"
#include "app/CVardekoView.h"
#include "rule/CTaskList.h"
#include "rule/CZelRule.h"

namespace {

const char* const kTitle = "Zel计量自动化上行规约2013版调试软件";
const char* const kVersion = "V1.16-20160729";

QDockWidget* MakeDock(QMainWindow* frame, const QString& caption, const QString& objectName, QWidget* content) {
    auto* dock = new QDockWidget(caption, frame);
    dock->setObjectName(objectName);
    dock->setWidget(content);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    return dock;
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_pRule(new CZelRule()), m_pDoc(new CVardekoDoc()) {
    const QString linkType = App::ReadSettingString(QStringLiteral("LinkType"), QStringLiteral("TCP")).toUpper();
    m_iLinkType = linkType == QLatin1String("TCP") ? LinkTcp : (linkType == QLatin1String("UDP") ? LinkUdp : LinkOther);
    setWindowTitle(QString::fromUtf8(kTitle) + QString::fromUtf8(kVersion));
}

CMainFrame::~CMainFrame() {
    ShutDown();
    delete m_pRule;
    delete m_pDoc;
}

bool CMainFrame::Create() {
    QDir().mkpath(App::GetAppDirectory() + QStringLiteral("config"));
    if (!CreatePanes()) return false;
    QDir().mkpath(App::GetAppDirectory() + QStringLiteral("Logs"));
    m_timerMaximize.start(1500, this);
    m_timerClock.start(1000, this);
    m_pRule->InitRule(m_pTerminalView->MessageTarget(), m_pOutputWnd->MessageTarget(), m_pAlarmView->MessageTarget(),
                      m_pTaskView->MessageTarget(), 1);
    m_server.SetRule(m_pRule);
    OnStartServer();
    return true;
}

bool CMainFrame::CreatePanes() {
    m_pView = new CVardekoView(this);
    setCentralWidget(m_pView);
    m_pOutputWnd = new COutputWnd(this);
    m_pMenuView = new CMenuView(this);
    m_pPropertiesWnd = new CPropertiesWnd(this);
    m_pTerminalView = new CTerminalView(this);
    m_pAlarmView = new CAlarmDataView(this);
    m_pTaskView = new CTaskDataView(this);

    QDockWidget* output = MakeDock(this, QStringLiteral("信息"), QStringLiteral("pane550"), m_pOutputWnd);
    QDockWidget* menu = MakeDock(this, QStringLiteral("数据项"), QStringLiteral("pane552"), m_pMenuView);
    QDockWidget* properties = MakeDock(this, QStringLiteral("参数属性"), QStringLiteral("pane555"), m_pPropertiesWnd);
    QDockWidget* terminals = MakeDock(this, QStringLiteral("终端"), QStringLiteral("pane551"), m_pTerminalView);
    QDockWidget* alarms = MakeDock(this, QStringLiteral("告警上报"), QStringLiteral("pane554"), m_pAlarmView);
    QDockWidget* tasks = MakeDock(this, QStringLiteral("任务上报"), QStringLiteral("pane553"), m_pTaskView);

    addDockWidget(Qt::BottomDockWidgetArea, output);
    addDockWidget(Qt::LeftDockWidgetArea, menu);
    tabifyDockWidget(menu, properties);
    addDockWidget(Qt::LeftDockWidgetArea, terminals);
    splitDockWidget(menu, terminals, Qt::Vertical);
    addDockWidget(Qt::RightDockWidgetArea, tasks);
    tabifyDockWidget(tasks, alarms);
    menu->raise();
    tasks->raise();
    return true;
}

void CMainFrame::OnStartServer() {
    if (m_server.ServerIsRunning()) {
        m_server.StopServer();
        return;
    }
    const int first =
        App::ReadSettingString(QStringLiteral("StartPort"), QStringLiteral("5111")).remove(QLatin1Char(',')).toDouble();
    const int last =
        App::ReadSettingString(QStringLiteral("EndPort"), QStringLiteral("5111")).remove(QLatin1Char(',')).toDouble();
    if (last < first) {
        App::MessageBox(this, QStringLiteral("监听端口设置有误"));
        return;
    }
    if (m_server.StartServers(first, last, TcpFlag()) == 0) App::MessageBox(this, QStringLiteral("启动服务器失败！"));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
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
        m_timerMaximize.stop();
        showMaximized();
    } else if (event->timerId() == m_timerClock.timerId()) {
        CTaskList::m_tSoftTimer += 1;
    } else {
        QMainWindow::timerEvent(event);
    }
}

void CMainFrame::ShutDown() {
    if (m_bShutDown) return;
    m_bShutDown = true;
    m_timerClock.stop();
    m_timerMaximize.stop();
    if (m_server.ServerIsRunning()) m_server.StopServer();
    m_server.SetRule(nullptr);
}
