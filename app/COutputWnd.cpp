/*
 * Shows link traffic in three lists (frames, trace messages and raw bytes) under a small toolbar,
 * and writes the same rows to the day's log files. Rows come in two ways: batches of link events
 * from the window target, which are decoded by HandleMessage and shown at most every kCommitGapMs,
 * and the direct Add...Row calls, which are shown at once. Each Queue...Row call fills a pending
 * vector per tab and writes its log. CommitRows then moves all pending rows into the list models
 * together. The frame list's parse button and the toolbar open a parser page or a log file.
 */
#include "app/COutputWnd.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/AppDesktop.h"
#include "app/AppUtil.h"
#include "app/CDataParserDlg.h"
#include "app/CMainFrame.h"
#include "app/widgets/CReportListView.h"
#include "catalog/CDataSetManager.h"
#include "platform/TraceLog.h"
#include "rule/CFrameParser.h"

namespace {

// Row colours: frames and raw bytes from a terminal, and from the workbench, each cycling.
const QRgb kRecvColours[3] = {qRgb(173, 224, 181), qRgb(218, 238, 182), qRgb(188, 231, 226)};
// Each direction cycles through its own three colours. Frame and raw rows keep separate counters,
// so both lists alternate independently.
const QRgb kSendColours[3] = {qRgb(255, 206, 255), qRgb(255, 180, 255), qRgb(255, 140, 255)};

// The shortest time between two updates of the lists while traffic flows: a person cannot read
// faster, and each update repaints the visible rows.
constexpr qint64 kCommitGapMs = 50;

// The tooltip that marks a row as received from or sent to the terminal.
const wchar_t* DirectionTip(bool received) {
    return received ? L"从终端接收的数据" : L"发送到终端的数据";
}

// Post-increments the counter of the row's direction, so successive calls cycle. Three received
// rows take colours 0, 1 and 2, and the fourth takes 0 again; sent rows do not move the received
// counter.
QRgb NextColour(bool received, unsigned& recvCounter, unsigned& sendCounter) {
    return received ? kRecvColours[recvCounter++ % 3] : kSendColours[sendCounter++ % 3];
}

// One per tab: its caption, column headers and starting column widths, with one width per header.
struct SListSpec {
    const char16_t* tab;
    QStringList headers;
    QList<int> widths;
};

}  // namespace

COutputWnd::COutputWnd(QWidget* parent)
    : QWidget(parent), m_target(this, EWindowRole::Output, [this](std::vector<SLinkEvent>& batch) {
          TakeMessages(batch);
          ScheduleCommit();
      }) {
    setObjectName(QStringLiteral("COutputWnd"));
    m_pParserDlg = new CDataParserDlg(this);

    m_pToolBar = new QToolBar(this);
    m_pToolBar->setObjectName(QStringLiteral("OutputToolBar"));
    m_pToolBar->setAccessibleName(QStringLiteral("信息工具栏"));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const struct {
        int id;
        const char16_t* text;
    } commands[] = {{IdBrowseLog, u"浏览日志"}, {IdViewParse, u"查看解析"}, {IdClearLog, u"清空日志"}};
    for (const auto& command : commands) {
        QAction* action = m_pToolBar->addAction(QString::fromUtf16(command.text));
        // The id is stored in the action's data and also captured by the lambda, which passes it
        // to OnCommand.
        action->setData(command.id);
        const int id = command.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }

    const QString terminalColumn = QStringLiteral("终端(绿)/主站(红)");
    // The array is indexed by tab number, so its order must match the tab indices used by the
    // loop, the TabFrames/TabTrace checks and the kinds table in OnBrowseLog.
    const SListSpec lists[TabCount] = {
        {u"报文输出",
         {QStringLiteral("时间"), terminalColumn, QStringLiteral("帧类型"), QStringLiteral("数据"),
          QStringLiteral("解析报文")},
         {130, 120, 80, 600, 60}},
        {u"日志输出", {QStringLiteral("时间"), QStringLiteral("终端"), QStringLiteral("日志")}, {130, 140, 700}},
        {u"原始报文", {QStringLiteral("时间"), terminalColumn, QStringLiteral("数据")}, {130, 140, 700}},
    };
    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QStringLiteral("OutputTabs"));
    for (int tab = 0; tab < TabCount; ++tab) {
        const QString caption = QString::fromUtf16(lists[tab].tab);
        // Trace rows take the received colours by the row count.
        const QVector<QRgb> countColours =
            tab == TabTrace ? QVector<QRgb>{kRecvColours[0], kRecvColours[1], kRecvColours[2]} : QVector<QRgb>{};
        // Only the frames model gets the column arguments 4 and 3; the other tabs pass -1.
        m_pModels[tab] = new CTrafficListModel(lists[tab].headers, tab == TabFrames ? 4 : -1, tab == TabFrames ? 3 : -1,
                                               countColours, this);
        m_pLists[tab] = new CReportListView(m_pTabs);
        m_pLists[tab]->setObjectName(QStringLiteral("OutputList%1").arg(tab));
        m_pLists[tab]->setAccessibleName(caption);
        m_pLists[tab]->setModel(m_pModels[tab]);
        m_pLists[tab]->SetColumnWidths(lists[tab].widths);
        // The widths were chosen for a smaller font than the desktop's usual one: the time column
        // is widened where its text would be cut.
        const int timeWidth =
            m_pLists[tab]->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16;
        if (m_pLists[tab]->columnWidth(0) < timeWidth) m_pLists[tab]->setColumnWidth(0, timeWidth);
        m_pLists[tab]->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_pTabs->addTab(m_pLists[tab], caption);
    }
    // Column 4 of the frame list draws a button, and clicking it raises ButtonClicked with the
    // row, which OnParseButton decodes.
    m_pLists[TabFrames]->SetButtonColumn(4, QStringLiteral("解析"), CTrafficListModel::kButtonRole);
    connect(m_pLists[TabFrames], &CReportListView::ButtonClicked, this, &COutputWnd::OnParseButton);

    m_pCommitTimer = new QTimer(this);
    // A single-shot timer that CommitRows stops, so at most one delayed commit is ever pending.
    m_pCommitTimer->setSingleShot(true);
    connect(m_pCommitTimer, &QTimer::timeout, this, &COutputWnd::CommitRows);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pToolBar);
    layout->addWidget(m_pTabs);
}

COutputWnd::~COutputWnd() = default;

void COutputWnd::TraceLog(const char* operation, int line, const QString& message) {
    // Calls from another thread are re-posted to the application's thread. The operation name is
    // copied into a QByteArray because the caller's pointer may not outlive the queued call.
    // Without an application object, the row is added on the current thread.
    if (qApp != nullptr && QThread::currentThread() != qApp->thread()) {
        const QByteArray name(operation != nullptr ? operation : "");
        QMetaObject::invokeMethod(
            qApp, [name, line, message] { TraceLog(name.constData(), line, message); }, Qt::QueuedConnection);
        return;
    }
    CMainFrame* frame = App::FindMainFrame();
    COutputWnd* output = frame != nullptr ? frame->GetOutputWnd() : nullptr;
    if (output == nullptr) {
        // Without a main frame or output window, the message goes only to the run log, with the
        // operation name and line.
        WriteRunLog(L"%s(%d) pMain Is Null", operation != nullptr ? operation : "", line);
        return;
    }
    output->AddTraceRow(QStringLiteral("Trace"), message, QString());
}

void COutputWnd::AddFrameRow(const QString& terminal, const QString& type, const bstring& frame, const QString& address,
                             const QString& description, bool button, const QString& linkKey, bool received) {
    QueueFrameRow(CDateTime::Now(), App::ToTString(terminal), App::ToTString(type), frame, App::ToTString(address),
                  App::ToTString(description), button, App::ToTString(linkKey), received);
    // Direct adds flush the log and commit at once, bypassing the throttle. Because CommitRows
    // stops the timer, any batch rows still pending are shown with this row.
    m_log.Flush();
    CommitRows();
}

void COutputWnd::AddRawRow(const QString& terminal, const bstring& bytes, const QString& linkKey, bool received) {
    QueueRawRow(CDateTime::Now(), App::ToTString(terminal), bytes, App::ToTString(linkKey), received);
    m_log.Flush();
    CommitRows();
}

void COutputWnd::AddTraceRow(const QString& terminal, const QString& message, const QString& linkKey) {
    QueueTraceRow(CDateTime::Now(), App::ToTString(terminal), App::ToTString(message), App::ToTString(linkKey));
    m_log.Flush();
    CommitRows();
}

void COutputWnd::HandleMessages(std::vector<SLinkEvent>& batch) {
    TakeMessages(batch);
    CommitRows();
}

void COutputWnd::TakeMessages(std::vector<SLinkEvent>& batch) {
    const CDateTime now = CDateTime::Now();
    // All events of one batch share one time stamp.
    for (const SLinkEvent& e : batch) HandleMessage(e, now);
    // Each batch reaches the files at once, whenever the lists show it.
    m_log.Flush();
}

void COutputWnd::ScheduleCommit() {
    // An active timer means a commit is already due, so a new batch simply waits for it.
    if (m_pCommitTimer->isActive()) return;
    // Before the first commit the clock is invalid, and the gap counts as fully elapsed. Example:
    // with the last commit 20 ms ago, the timer is started for 30 ms; with 60 ms elapsed, the
    // commit runs now.
    const qint64 since = m_lastCommit.isValid() ? m_lastCommit.elapsed() : kCommitGapMs;
    if (since >= kCommitGapMs)
        CommitRows();
    else
        m_pCommitTimer->start(int(kCommitGapMs - since));
}

void COutputWnd::HandleMessage(const SLinkEvent& e, const CDateTime& now) {
    // Disconnect-all is reported even without a link; every other event needs one.
    if (e.message == WM_CLIENT_DISCONNECT_ALL) {
        QueueTraceRow(now, TrafficText::AllTerminalsText(), TrafficText::DisconnectAllText(), tstring());
        return;
    }
    if (!e.bHaveLink) return;
    if (e.message == WM_CLIENT_CONNECT) {
        QueueTraceRow(now, e.strName, e.strText, e.strKey);
    } else if (e.message == WM_CLIENT_DISCONNECT) {
        // The second number is the error the link ended with, taken on the thread that saw it end:
        // this thread's own last error says nothing about the link.
        QueueTraceRow(now, e.strName,
                      TrafficText::DisconnectText(e.lParam, e.iLastError, static_cast<unsigned>(e.iSystemError)),
                      e.strKey);
    } else if (e.message == WM_CLIENT_LOGIN) {
        QueueTraceRow(now, e.strName, TrafficText::LoginText(e.strKey), e.strKey);
    } else if (e.message == WM_CLIENT_HEARDBEAT) {
        QueueTraceRow(now, e.strName, TrafficText::HeartbeatText(e.strKey), e.strKey);
    } else if ((e.message == WM_CLIENT_RECV || e.message == WM_CLIENT_SEND) && e.bHaveFrame) {
        const bool received = e.message == WM_CLIENT_RECV;
        // lParam carries the rule engine's catalogue, which lives as long as the main frame.
        const CFrameParser parser(e.frame, reinterpret_cast<CDataSetManager*>(e.lParam));
        const tstring terminal = received ? TrafficText::ReceivedTerminalText(e.strName, e.strKey, parser) : e.strName;
        const tstring type = received ? TrafficText::ReceivedFrameType(parser) : TrafficText::SentFrameType(parser);
        QueueFrameRow(now, terminal, type, e.frame, parser.m_addr.GetString(), parser.GetParseDetail(), true, e.strKey,
                      received);
    } else if ((e.message == WM_CLIENT_RECV_PART || e.message == WM_CLIENT_SEND_PART) && e.bHaveFrame) {
        QueueRawRow(now, e.strName, e.frame, e.strKey, e.message == WM_CLIENT_RECV_PART);
    }
}

void COutputWnd::QueueFrameRow(const CDateTime& now, const tstring& terminal, const tstring& type, const bstring& frame,
                               const tstring& address, const tstring& description, bool button, const tstring& linkKey,
                               bool received) {
    STrafficRow row;
    // Frame rows fill cells 0 to 3. Column 4 holds the parse button when bButton is set.
    row.strCells[0] = App::FromTString(TrafficText::TimeText(now));
    row.strCells[1] = App::FromTString(terminal);
    row.strCells[2] = App::FromTString(type);
    row.strCells[3] = App::FromTString(TrafficText::HexText(frame));
    // The tooltips on the first three columns hold the address, the link key and the direction.
    row.strTips[0] = App::FromTString(address);
    row.strTips[1] = App::FromTString(linkKey);
    row.strTips[2] = QString::fromWCharArray(DirectionTip(received));
    row.strDetail = description;
    row.bButton = button;
    row.colour = NextColour(received, m_uRecvColour[TabFrames], m_uSendColour[TabFrames]);
    m_vecPending[TabFrames].push_back(std::move(row));
    // Each frame is written to both the stream log and the parse log, with its description.
    m_log.WriteStream(now, terminal, type, received, frame);
    m_log.WriteParse(now, frame, description);
}

void COutputWnd::QueueRawRow(const CDateTime& now, const tstring& terminal, const bstring& bytes,
                             const tstring& linkKey, bool received) {
    (void)linkKey;  // the terminal cell's tooltip says the direction instead
    STrafficRow row;
    row.strCells[0] = App::FromTString(TrafficText::TimeText(now));
    row.strCells[1] = App::FromTString(terminal);
    row.strCells[2] = App::FromTString(TrafficText::HexText(bytes));
    // Raw rows put the direction tooltip on the terminal column.
    row.strTips[1] = QString::fromWCharArray(DirectionTip(received));
    row.colour = NextColour(received, m_uRecvColour[TabRaw], m_uSendColour[TabRaw]);
    m_vecPending[TabRaw].push_back(std::move(row));
    m_log.WriteRaw(now, terminal, received, bytes);
}

void COutputWnd::QueueTraceRow(const CDateTime& now, const tstring& terminal, const tstring& message,
                               const tstring& linkKey) {
    // No colour is set here: the trace model colours its rows from its own row count with the
    // received colours.
    STrafficRow row;
    row.strCells[0] = App::FromTString(TrafficText::TimeText(now));
    row.strCells[1] = App::FromTString(terminal);
    row.strCells[2] = App::FromTString(message);
    row.strTips[1] = App::FromTString(linkKey);
    m_vecPending[TabTrace].push_back(std::move(row));
    m_log.WriteTrace(now, terminal, message);
}

void COutputWnd::CommitRows() {
    // Committing cancels any scheduled commit and restarts the gap clock that ScheduleCommit
    // measures from.
    m_pCommitTimer->stop();
    m_lastCommit.start();
    // Every tab's pending rows go into its model in one pass, so all three lists update together.
    for (int tab = 0; tab < TabCount; ++tab) m_pModels[tab]->InsertRows(m_vecPending[tab]);
}

QString COutputWnd::TodaysLog(CTrafficLog::Kind kind) const {
    // The log of the given kind for today, under Logs/ in the application folder.
    return App::GetAppDirectory() + QStringLiteral("Logs/") +
           App::FromTString(CTrafficLog::FileName(kind, CDateTime::Now()));
}

void COutputWnd::OnCommand(int id) {
    switch (id) {
        case IdBrowseLog:
            OnBrowseLog();
            break;
        case IdViewParse:
            OnViewParse();
            break;
        case IdClearLog:
            // The tab index selects the model, which works because models and tabs were created in
            // the same order. Only the visible list is cleared, and the log files are left alone.
            m_pModels[m_pTabs->currentIndex()]->Clear();
            break;
        default:
            break;
    }
}

void COutputWnd::OnBrowseLog() {
    // The tab order maps frames to the stream log, trace to the trace log and raw to the raw log.
    static const CTrafficLog::Kind kinds[TabCount] = {CTrafficLog::Stream, CTrafficLog::Trace, CTrafficLog::Raw};
    QString path = TodaysLog(kinds[m_pTabs->currentIndex()]);
    // When today's file is missing, a file dialog starts at that path. Cancelling it returns
    // without opening anything.
    if (!QFileInfo::exists(path)) {
        path = App::GetOpenFileName(this, QStringLiteral("打开"), path, QStringLiteral("日志数据(*.txt)"));
        if (path.isEmpty()) return;
    }
    App::OpenWithDefaultProgram(path);
}

void COutputWnd::OnViewParse() {
    // The parse log is HTML and is shown in the parser dialog rather than an external program.
    QString path = TodaysLog(CTrafficLog::Parse);
    if (!QFileInfo::exists(path)) {
        path = App::GetOpenFileName(this, QStringLiteral("打开"), path, QStringLiteral("报文解释(*.html)"));
        if (path.isEmpty()) return;
    }
    m_pParserDlg->ShowPage(path);
}

void COutputWnd::OnParseButton(int row) {
    const STrafficRow* r = m_pModels[TabFrames]->RowAt(row);
    // A row number the model cannot resolve gives null and is ignored.
    if (r == nullptr) return;
    // Put together by hand: a description may hold '%' signs that a format would take for its own.
    const QString fragment =
        QStringLiteral("<br><h3>") + r->strCells[3] + QStringLiteral("</h3>") + App::FromTString(r->strDetail);
    // Writes the page and returns its path. An empty path means the file could not be written,
    // which is reported to the run log.
    const QString page = App::WriteParserPage(fragment);
    if (page.isEmpty()) {
        WriteRunLogText(L"ParserTemp.html cannot be written");
        return;
    }
    m_pParserDlg->ShowPage(page);
}
