#pragma once
// The main window of the workbench. It owns, for the whole life of the process, the link server and
// the rule engine (handed to the server), the ribbon, the status bar and the six docking panes, and
// it runs the connection commands (listen server, outgoing link, serial line). It advances the soft
// clock of the task scheduler once a second.

#include <QBasicTimer>
#include <QHash>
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
class CRibbonBar;
class CRibbonCmdUI;
class QDockWidget;
class QLabel;
struct SHomeFill;

/// The command ids of the ribbon, the pane commands and the visual styles.
namespace Cmd {
constexpr int kStartPort = 511;
constexpr int kEndPort = 512;
constexpr int kStartServer = 522;
constexpr int kComPort = 523;
constexpr int kBaud = 516;
constexpr int kDataBits = 517;
constexpr int kParity = 518;
constexpr int kStopBits = 519;
constexpr int kFlowControl = 520;
constexpr int kOpenCom = 521;
constexpr int kTerminalIp = 530;
constexpr int kTerminalPort = 531;
constexpr int kConnect = 532;
constexpr int kDataReadWrite = 513;
constexpr int kFileTransfer = 524;
constexpr int kParser = 514;
constexpr int kPacket = 515;
constexpr int kStatusBar = 59393;
constexpr int kTerminalPane = 400;
constexpr int kMenuPane = 401;
constexpr int kOutputPane = 402;
constexpr int kTaskPane = 403;
constexpr int kAlarmPane = 404;
constexpr int kPropertiesPane = 405;
constexpr int kLookWindows2000 = 210;
constexpr int kLookOfficeXp = 211;
constexpr int kLookWindowsXp = 212;
constexpr int kLookOffice2003 = 213;
constexpr int kLookVs2005 = 214;
constexpr int kLookOffice2007Blue = 215;
constexpr int kLookOffice2007Black = 216;
constexpr int kLookOffice2007Silver = 217;
constexpr int kLookOffice2007Aqua = 218;
constexpr int kAbout = 57664;
constexpr int kExit = 57665;
}  // namespace Cmd

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    /// Link types of the setting LinkType: "TCP" 0, "UDP" 1, anything else 2 (not TCP either).
    enum LinkType { LinkTcp = 0, LinkUdp = 1, LinkOther = 2 };

    /// Pane ids (object names "pane<id>" of the docks). The settings pane has an id of its own.
    static constexpr int kOutputPaneId = 550;
    static constexpr int kTerminalPaneId = 551;
    static constexpr int kMenuPaneId = 552;
    static constexpr int kTaskPaneId = 553;
    static constexpr int kAlarmPaneId = 554;
    static constexpr int kPropertiesPaneId = 555;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    /// Creates the window's content: folders, visual style, ribbon, status bar, panes, timers, the
    /// rule engine's windows, and starts the listen server with the stored ports (a failure there
    /// is shown and the window stays). False when a pane fails.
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
    CRibbonBar* GetRibbonBar() { return m_pRibbon; }
    /// The dock of a pane by its pane id, or null.
    QDockWidget* GetPane(int paneId) const { return m_mapPanes.value(paneId); }
    /// The status bar pane 750, 120 or 121, or null.
    QLabel* GetStatusPane(int id) const { return m_mapStatusPanes.value(id); }
    /// Says in the trace and the status bar which catalogue and tree files the home folder was given
    /// from the shipped defaults at the start (and which it lacks still); nothing when none.
    void ReportHomeFill(const SHomeFill& fill);

    /// Gives the side columns and the output row their first sizes again.
    void ResetPaneSizes();

    /// The current visual style (210..218).
    int GetApplicationLook() const { return m_iAppLook; }

    /// Runs a command as the ribbon does (the ribbon calls this for every element).
    void OnCommand(int id);

    /// Start or stop the listen server (522): the ports of 511 and 512, messages on failure.
    void OnStartServer();
    /// Connect to or disconnect from the terminal of 530 and 531 (532).
    void OnConnectTerminal();
    /// Open or close the serial line of 523 with the settings of 516..520 (521).
    void OnOpenCom();
    /// Applies visual style `id` (210..218) at once and stores it in the per-user profile.
    void OnApplicationLook(int id);

    /// The key of the outgoing link of 530 and 531: address, colon, the port as the connect command
    /// converts it (commas removed, the leading number truncated: "5,111" and "5111.7" give 5111).
    QString TerminalKey() const;
    /// The key of the serial line of 523 and 516: port name, colon, baud text.
    QString SerialKey() const;
    /// Serial devices present on this machine (/dev/ttyS* with a UART behind it, /dev/ttyUSB*,
    /// /dev/ttyACM*), sorted.
    static QStringList SerialDevices();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void CreateRibbon();
    void FillRibbonValues();
    void CreateStatusBar();
    bool CreatePanes();
    void SetUpCommandStates();
    void TogglePane(int command);
    void ShowParserDialog();
    /// What the link commands do first: with the button showing `closeLabel` the link of `key` is
    /// closed; otherwise the server must be running. True when the command goes on to open.
    bool ReadyToOpenLink(int command, const QString& closeLabel, const QString& key);
    /// Stops the timers and the server and detaches the rule engine, so that nothing is posted to
    /// a window that is going away. Safe to call twice.
    void ShutDown();

    CIocpServer m_server;
    CZelRule* m_pRule = nullptr;
    int m_iLinkType = LinkTcp;
    int m_iAppLook = Cmd::kLookOffice2007Blue;
    bool m_bShutDown = false;
    bool m_bPanesSized = false;

    CVardekoDoc* m_pDoc = nullptr;
    CRibbonBar* m_pRibbon = nullptr;
    CVardekoView* m_pView = nullptr;
    COutputWnd* m_pOutputWnd = nullptr;
    CMenuView* m_pMenuView = nullptr;
    CPropertiesWnd* m_pPropertiesWnd = nullptr;
    CTerminalView* m_pTerminalView = nullptr;
    CAlarmDataView* m_pAlarmView = nullptr;
    CTaskDataView* m_pTaskView = nullptr;
    QHash<int, QDockWidget*> m_mapPanes;  // by pane id
    QHash<int, QLabel*> m_mapStatusPanes;

    QBasicTimer m_timerMaximize;  // timer 1: once, 1500 ms after creation
    QBasicTimer m_timerClock;     // timer 2: the soft clock, every 1000 ms
};
