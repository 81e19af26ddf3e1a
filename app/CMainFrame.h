#pragma once
// The main window of the workbench. It owns, for the whole life of the process, the link server and
// the rule engine (handed to the server), the ribbon, the status bar and the six docking panes, and
// it runs the connection commands (listen server, outgoing link, serial line). It advances the soft
// clock of the task scheduler once a second.

#include <QBasicTimer>
#include <QMainWindow>

#include "link/CIocpServer.h"

class CZelRule;
class COutputWnd;
class CTerminalView;
class CAlarmDataView;
class CTaskDataView;
class CPropertiesWnd;
class CMenuView;
class CVardekoView;
class CVardekoDoc;
class QDockWidget;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    /// Link types of the setting LinkType: "TCP" 0, "UDP" 1, anything else 2 (not TCP either).
    enum LinkType { LinkTcp = 0, LinkUdp = 1, LinkOther = 2 };

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    /// Creates the window's content: folders, ribbon, status bar, panes, timers, the rule engine's
    /// windows, and starts the listen server with the stored ports. False when a pane fails.
    bool Create();

    CIocpServer& GetServer() { return m_server; }
    CZelRule* GetRule() { return m_pRule; }
    int GetLinkType() const { return m_iLinkType; }
    void SetLinkType(int type) { m_iLinkType = type; }
    /// 1 when the link type is TCP, else 0: the flag the server's start and connect take.
    int TcpFlag() const { return m_iLinkType == LinkTcp ? 1 : 0; }

    COutputWnd* GetOutputWnd() { return m_pOutputWnd; }
    CTerminalView* GetTerminalView() { return m_pTerminalView; }
    CAlarmDataView* GetAlarmDataView() { return m_pAlarmView; }
    CTaskDataView* GetTaskDataView() { return m_pTaskView; }
    CPropertiesWnd* GetPropertiesWnd() { return m_pPropertiesWnd; }
    CMenuView* GetMenuView() { return m_pMenuView; }
    CVardekoView* GetView() { return m_pView; }

    /// Start or stop the listen server (command 522): the stored ports, messages on failure.
    void OnStartServer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool CreatePanes();
    /// Stops the timers and the server and detaches the rule engine, so that nothing is posted to
    /// a window that is going away. Safe to call twice.
    void ShutDown();

    CIocpServer m_server;
    CZelRule* m_pRule = nullptr;
    int m_iLinkType = LinkTcp;
    bool m_bShutDown = false;

    CVardekoDoc* m_pDoc = nullptr;
    CVardekoView* m_pView = nullptr;
    COutputWnd* m_pOutputWnd = nullptr;
    CMenuView* m_pMenuView = nullptr;
    CPropertiesWnd* m_pPropertiesWnd = nullptr;
    CTerminalView* m_pTerminalView = nullptr;
    CAlarmDataView* m_pAlarmView = nullptr;
    CTaskDataView* m_pTaskView = nullptr;

    QBasicTimer m_timerMaximize;  // timer 1: once, 1500 ms after creation
    QBasicTimer m_timerClock;     // timer 2: the soft clock, every 1000 ms
};
