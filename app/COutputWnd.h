#pragma once
// The pane "信息": every frame in both directions, trace messages and raw bytes in three lists on
// three tabs, the daily traffic logs (written through CTrafficLog, so the headless master station
// and the workbench write the same records), and the frame parser dialog it owns. Posted messages
// arrive in batches, one per event-loop turn, and are logged at once; the lists take what came as
// one insertion each, at most every 50 ms while traffic flows, so a thousand frames a second cost
// a few repaints, not a thousand.

#include <QElapsedTimer>
#include <QWidget>

#include <vector>

#include "app/CTrafficListModel.h"
#include "app/CUiMessageTarget.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "rule/CTrafficLog.h"

class CDataParserDlg;
class CReportListView;
class QTabWidget;
class QTimer;
class QToolBar;

class COutputWnd : public QWidget {
    Q_OBJECT
public:
    /// The tabs: interpreted frames, trace messages, raw bytes.
    enum ETab { TabFrames = 0, TabTrace = 1, TabRaw = 2, TabCount = 3 };
    /// The toolbar commands.
    enum ECommand { IdBrowseLog = 32771, IdViewParse = 32772, IdClearLog = 32773 };

    explicit COutputWnd(QWidget* parent = nullptr);
    ~COutputWnd() override;

    /// The trace entry of the other windows: a row in the trace list with the terminal text "Trace"
    /// and no link (and its TraceData record). Without a main frame or output window the text goes to
    /// the trace log as "<operation>(<line>) pMain Is Null". From another thread it is passed on to
    /// the UI thread.
    static void TraceLog(const char* operation, int line, const QString& message);

    /// The frame parser dialog this pane owns.
    CDataParserDlg* GetParserDialog() { return m_pParserDlg; }

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

    // The three insert operations: a row at the top of the list and its log record. `linkKey` is
    // the link's key (tooltip of the terminal cell), empty for none.
    void AddFrameRow(const QString& terminal, const QString& type, const bstring& frame, const QString& address,
                     const QString& description, bool button, const QString& linkKey, bool received);
    void AddRawRow(const QString& terminal, const bstring& bytes, const QString& linkKey, bool received);
    void AddTraceRow(const QString& terminal, const QString& message, const QString& linkKey);

    /// The toolbar commands "浏览日志", "查看解析", "清空日志" by id.
    void OnCommand(int id);
    /// The row button of the interpreted-frame list: the row's frame in the parser dialog.
    void OnParseButton(int row);

    CTrafficListModel* GetListModel(int tab) { return m_pModels[tab]; }
    CReportListView* GetListView(int tab) { return m_pLists[tab]; }
    QTabWidget* GetTabs() { return m_pTabs; }
    QToolBar* GetToolBar() { return m_pToolBar; }

    /// One batch of posted messages, in posting order, with its rows shown at once (tests feed
    /// records here; the message target's batches go through the same handling).
    void HandleMessages(std::vector<SLinkEvent>& batch);

private:
    /// Logs the batch and queues its rows.
    void TakeMessages(std::vector<SLinkEvent>& batch);
    /// Commits now when the last commit is 50 ms old, else once that time is up.
    void ScheduleCommit();
    void HandleMessage(const SLinkEvent& e, const CDateTime& now);
    // Each puts a row into the list's pending batch and writes its log record.
    void QueueFrameRow(const CDateTime& now, const tstring& terminal, const tstring& type, const bstring& frame,
                       const tstring& address, const tstring& description, bool button, const tstring& linkKey,
                       bool received);
    void QueueRawRow(const CDateTime& now, const tstring& terminal, const bstring& bytes, const tstring& linkKey,
                     bool received);
    void QueueTraceRow(const CDateTime& now, const tstring& terminal, const tstring& message, const tstring& linkKey);
    /// Hands the pending rows to the lists, one insertion each.
    void CommitRows();
    /// Today's log of the kind in the Logs folder.
    QString TodaysLog(CTrafficLog::Kind kind) const;
    void OnBrowseLog();
    void OnViewParse();

    CUiMessageTarget m_target;
    CDataParserDlg* m_pParserDlg = nullptr;
    QToolBar* m_pToolBar = nullptr;
    QTabWidget* m_pTabs = nullptr;
    CTrafficListModel* m_pModels[TabCount] = {};
    CReportListView* m_pLists[TabCount] = {};
    std::vector<STrafficRow> m_vecPending[TabCount];
    // Colour counters of the received and the sent rows, one each for the frame and the raw list.
    unsigned m_uRecvColour[TabCount] = {};
    unsigned m_uSendColour[TabCount] = {};
    CTrafficLog m_log;
    QTimer* m_pCommitTimer = nullptr;
    QElapsedTimer m_lastCommit;
};
