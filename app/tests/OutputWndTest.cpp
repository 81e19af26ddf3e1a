// The output window on its own, in a temporary home folder: the 500-row rule of its lists, a burst
// of posted frames taken as one insertion per event-loop turn, the trace texts and the error a
// disconnection reports, the row colours, and the toolbar commands with the dialogs answered.

#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <thread>

#include "app/CDataParserDlg.h"
#include "app/COutputWnd.h"
#include "app/CTrafficListModel.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CReportListView.h"
#include "link/CClientContext.h"
#include "platform/DateTime.h"
#include "rule/CTrafficLog.h"

namespace {

const char* const kLoginFrame = "68 12 00 12 00 68 C9 00 01 44 01 00 00 00 02 70 00 00 00 10 00 E0 13 20 A4 16";
const char* const kHeartbeatFrame = "68 10 00 10 00 68 C9 00 01 44 01 00 00 00 02 71 00 00 01 10 00 E0 73 16";

const QRgb kRecvColours[3] = {qRgb(173, 224, 181), qRgb(218, 238, 182), qRgb(188, 231, 226)};
const QRgb kSendColours[3] = {qRgb(255, 206, 255), qRgb(255, 180, 255), qRgb(255, 140, 255)};

using GuiTest::CellColour;
using GuiTest::CellText;

QString Today(CTrafficLog::Kind kind) {
    return GuiTest::CTempHome::TodaysLog(kind);
}

// One row into the list of `tab`, by that list's own insert operation.
void AddRow(COutputWnd& output, int tab, int n) {
    const QString text = QStringLiteral("row %1").arg(n);
    const bstring frame = GuiTest::HexBytes(kHeartbeatFrame);
    if (tab == COutputWnd::TabFrames)
        output.AddFrameRow(text, QStringLiteral("心跳帧"), frame, QString(), QString(), true, QString(), true);
    else if (tab == COutputWnd::TabRaw)
        output.AddRawRow(text, frame, QString(), true);
    else
        output.AddTraceRow(text, QStringLiteral("message"), QString());
}

}  // namespace

class OutputWndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void TheFiveHundredAndFirstRowEmptiesEachList() {
        GuiTest::CTempHome home;
        COutputWnd output;
        for (int tab = 0; tab < COutputWnd::TabCount; ++tab) {
            CTrafficListModel* model = output.GetListModel(tab);
            for (int n = 1; n <= 500; ++n) AddRow(output, tab, n);
            QCOMPARE(model->rowCount(), 500);
            QCOMPARE(CellText(model, 0, 1), QStringLiteral("row 500"));  // newest on top
            QCOMPARE(CellText(model, 499, 1), QStringLiteral("row 1"));
            AddRow(output, tab, 501);
            QCOMPARE(model->rowCount(), 0);  // emptied, not trimmed to 500
            AddRow(output, tab, 502);
            QCOMPARE(model->rowCount(), 1);
            QCOMPARE(CellText(model, 0, 1), QStringLiteral("row 502"));
        }
        // Every row has its record, the emptied ones too.
        QCOMPARE(home.ReadFile(Today(CTrafficLog::Trace)).count(QStringLiteral(" message\r\n")), 502);
        QCOMPARE(home.ReadFile(Today(CTrafficLog::Stream)).count(QStringLiteral("心跳帧[收]")), 502);
        QCOMPARE(home.ReadFile(Today(CTrafficLog::Raw)).count(QStringLiteral("[收]\t")), 502);
    }

    // A burst posted from a network thread while the UI thread is busy reaches each list as one
    // batch: one reset of the view however many rows, the 500-row rule applied row by row, and
    // every frame in the logs.
    void ABurstArrivesAsOneInsertionPerTurn() {
        GuiTest::CTempHome home;
        COutputWnd output;
        CTrafficListModel* frames = output.GetListModel(COutputWnd::TabFrames);
        QSignalSpy resets(frames, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(frames, &QAbstractItemModel::rowsInserted);

        CClientContext link(7, tstring());
        link.clientIp = L"10.0.0.5";
        link.clientPort = 4001;
        const int burst = 1200;
        std::thread poster([&] {
            for (int i = 0; i < burst; ++i) {
                link.AddFrameToOutputRecvList(GuiTest::HexBytes(i % 2 == 0 ? kHeartbeatFrame : kLoginFrame));
                output.MessageTarget()->PostMessage(WM_CLIENT_RECV, reinterpret_cast<WPARAM>(&link), 0);
            }
        });
        poster.join();
        QTRY_COMPARE(resets.count() + inserts.count(), 1);
        QCOMPARE(resets.count(), 1);
        // 1200 rows one by one: emptied at the 501st and the 1002nd, 198 left.
        QCOMPARE(frames->rowCount(), burst - 2 * 501);
        QCOMPARE(CellText(frames, 0, 2), QStringLiteral("登录帧"));  // the last frame posted
        QCOMPARE(CellText(frames, 1, 2), QStringLiteral("心跳帧"));
        QCOMPARE(CellText(frames, 0, 1), QStringLiteral("440100000001"));  // no identity yet: the frame's address
        const QString stream = home.ReadFile(Today(CTrafficLog::Stream));
        QCOMPARE(stream.count(QStringLiteral("心跳帧[收]")), burst / 2);
        QCOMPARE(stream.count(QStringLiteral("登录帧[收]")), burst / 2);
        QCOMPARE(
            home.ReadFile(Today(CTrafficLog::Parse)).count(QString::fromLatin1(kLoginFrame) + QStringLiteral("</h3>")),
            burst / 2);
    }

    void TraceTextsAndTheErrorALinkEndedWith() {
        GuiTest::CTempHome home;
        COutputWnd output;
        CTrafficListModel* trace = output.GetListModel(COutputWnd::TabTrace);
        const QString key = QStringLiteral("10.0.0.5:4001");
        const int link = 0;
        auto event = [&](UINT message, const void* l, const QString& name, LPARAM param = 0) {
            return GuiTest::LinkEvent(EWindowRole::Output, message, l, key, name, param);
        };
        SLinkEvent connect = event(WM_CLIENT_CONNECT, &link, key);
        connect.strText = L"终端已经连接，但未登录";
        SLinkEvent lost = event(WM_CLIENT_DISCONNECT, &link, QStringLiteral("440100000001"), -1);
        lost.iLastError = 104;
        lost.iSystemError = 104;
        SLinkEvent stopped = event(WM_CLIENT_DISCONNECT, &link, QStringLiteral("440100000001"), 0);
        stopped.iSystemError = 0x2746;
        const struct {
            SLinkEvent e;
            const char16_t* terminal;  // null: no row
            QString text;
        } rows[] = {
            {connect, u"10.0.0.5:4001", QStringLiteral("终端已经连接，但未登录")},
            {event(WM_CLIENT_LOGIN, &link, QStringLiteral("440100000001")), u"440100000001",
             QStringLiteral("10.0.0.5:4001:终端已经成功登录")},
            {event(WM_CLIENT_HEARDBEAT, &link, QStringLiteral("440100000001")), u"440100000001",
             QStringLiteral("10.0.0.5:4001:终端心跳")},
            {lost, u"440100000001", QStringLiteral("终端已经掉线(104 00000068)")},
            {stopped, u"440100000001", QStringLiteral("连接故障掉线(0 00002746)")},
            {event(WM_CLIENT_DISCONNECT_ALL, nullptr, QString()), u"所有终端", QStringLiteral("终端已经退出")},
            {event(WM_CLIENT_CONNECT, nullptr, QString()), nullptr, QString()},  // no link: ignored
        };
        // This thread's own last error must not leak into the texts.
        SetLastSocketError(0x3F3);
        for (const auto& row : rows) {
            const int before = trace->rowCount();
            std::vector<SLinkEvent> batch{row.e};
            output.HandleMessages(batch);
            if (row.terminal == nullptr) {
                QCOMPARE(trace->rowCount(), before);
                continue;
            }
            QCOMPARE(trace->rowCount(), before + 1);
            QCOMPARE(CellText(trace, 0, 1), QString::fromUtf16(row.terminal));
            QCOMPARE(CellText(trace, 0, 2), row.text);
            QCOMPARE(CellText(trace, 0, 1, Qt::ToolTipRole), row.e.bHaveLink ? key : QString());
        }
        // Trace rows take the received colours by the row count after their insertion.
        for (int row = 0; row < trace->rowCount(); ++row)
            QCOMPARE(CellColour(trace, row), kRecvColours[(trace->rowCount() - row) % 3]);

        // Through the real target: the error is the one of the thread that saw the link end.
        CClientContext context(9, L"440100000002");
        context.clientIp = L"10.0.0.6";
        context.clientPort = 4002;
        context.lastError = 111;
        std::thread network([&] {
            SetLastSocketError(111);
            output.MessageTarget()->PostMessage(WM_CLIENT_DISCONNECT, reinterpret_cast<WPARAM>(&context), -1);
        });
        network.join();
        QTRY_COMPARE(CellText(trace, 0, 2), QStringLiteral("终端已经掉线(111 0000006F)"));
        QCOMPARE(CellText(trace, 0, 1), QStringLiteral("440100000002"));

        // The trace entry of the other windows falls back to the trace log without a main frame.
        COutputWnd::TraceLog("OnReadParam", 42, QStringLiteral("no frame"));
        QVERIFY(
            home.ReadFile(QStringLiteral("Logs/runlog.log")).contains(QStringLiteral("OnReadParam(42) pMain Is Null")));
    }

    void FrameAndRawRowsCycleTheirColoursByDirection() {
        GuiTest::CTempHome home;
        COutputWnd output;
        const bstring frame = GuiTest::HexBytes(kHeartbeatFrame);
        const bool directions[] = {true, false, true, true, false, true, false, false};
        for (bool received : directions) {
            output.AddFrameRow(QStringLiteral("T"), QStringLiteral("心跳帧"), frame, QString(), QString(), true,
                               QString(), received);
            output.AddRawRow(QStringLiteral("T"), frame, QString(), received);
        }
        for (int tab : {int(COutputWnd::TabFrames), int(COutputWnd::TabRaw)}) {
            CTrafficListModel* model = output.GetListModel(tab);
            const int tipColumn = tab == COutputWnd::TabFrames ? 2 : 1;
            int recv = 0;
            int sent = 0;
            const int n = int(std::size(directions));
            for (int i = 0; i < n; ++i) {
                const int row = n - 1 - i;
                const bool received = directions[i];
                QCOMPARE(CellColour(model, row), received ? kRecvColours[recv++ % 3] : kSendColours[sent++ % 3]);
                QCOMPARE(CellText(model, row, tipColumn, Qt::ToolTipRole),
                         received ? QStringLiteral("从终端接收的数据") : QStringLiteral("发送到终端的数据"));
            }
        }
    }

    void ToolbarCommandsOpenTodaysLogsOrOfferADialog() {
        GuiTest::CTempHome home;
        GuiTest::CDesktopCapture desktop;
        COutputWnd output;
        QTabWidget* tabs = output.GetTabs();
        QCOMPARE(tabs->count(), 3);
        const QString captions[] = {QStringLiteral("报文输出"), QStringLiteral("日志输出"), QStringLiteral("原始报文")};
        for (int tab = 0; tab < 3; ++tab) {
            QCOMPARE(tabs->tabText(tab), captions[tab]);
            QCOMPARE(output.GetListView(tab)->accessibleName(), captions[tab]);
        }

        // "浏览日志" on a day without traffic: the dialog starts at today's file; cancelled, nothing opens.
        tabs->setCurrentIndex(COutputWnd::TabFrames);
        output.OnCommand(COutputWnd::IdBrowseLog);
        QCOMPARE(desktop.Dialogs().size(), std::size_t{1});
        QCOMPARE(desktop.Dialogs()[0].strFilter, QStringLiteral("日志数据(*.txt)"));
        QCOMPARE(desktop.Dialogs()[0].strStartPath, home.Path() + Today(CTrafficLog::Stream));
        QVERIFY(desktop.Opened().isEmpty());
        desktop.AnswerDialog(QStringLiteral("/tmp/chosen.txt"));
        output.OnCommand(COutputWnd::IdBrowseLog);
        QCOMPARE(desktop.Opened(), QStringList{QStringLiteral("/tmp/chosen.txt")});

        // With today's trace log present the trace tab opens it at once.
        desktop.Clear();
        output.AddTraceRow(QStringLiteral("Trace"), QStringLiteral("hello"), QString());
        tabs->setCurrentIndex(COutputWnd::TabTrace);
        output.OnCommand(COutputWnd::IdBrowseLog);
        QVERIFY(desktop.Dialogs().empty());
        QCOMPARE(desktop.Opened(), QStringList{home.Path() + Today(CTrafficLog::Trace)});

        // "查看解析": the dialog with the page filter while there is no description log, then the log.
        desktop.Clear();
        output.OnCommand(COutputWnd::IdViewParse);
        QCOMPARE(desktop.Dialogs().size(), std::size_t{1});
        QCOMPARE(desktop.Dialogs()[0].strFilter, QStringLiteral("报文解释(*.html)"));
        QVERIFY(!output.GetParserDialog()->isVisible());
        output.AddFrameRow(QStringLiteral("T"), QStringLiteral("心跳帧"), GuiTest::HexBytes(kHeartbeatFrame), QString(),
                           QStringLiteral("<h3>d</h3>"), true, QString(), true);
        output.OnCommand(COutputWnd::IdViewParse);
        QCOMPARE(desktop.Dialogs().size(), std::size_t{1});
        QVERIFY(output.GetParserDialog()->isVisible());
        output.GetParserDialog()->hide();

        // "清空日志" empties the active list only; the files stay.
        const QString traceLog = home.ReadFile(Today(CTrafficLog::Trace));
        output.OnCommand(COutputWnd::IdClearLog);
        QCOMPARE(output.GetListModel(COutputWnd::TabTrace)->rowCount(), 0);
        QCOMPARE(output.GetListModel(COutputWnd::TabFrames)->rowCount(), 1);
        QCOMPARE(home.ReadFile(Today(CTrafficLog::Trace)), traceLog);
    }

    void TheRowButtonShowsTheFrameInTheParserDialog() {
        GuiTest::CTempHome home;
        COutputWnd output;
        output.resize(1200, 300);
        output.show();
        QVERIFY(QTest::qWaitForWindowExposed(&output));
        const QString description = QStringLiteral("<h3>报文解析详情</h3>100%s<br>");
        output.AddFrameRow(QStringLiteral("440100000001"), QStringLiteral("心跳帧"), GuiTest::HexBytes(kHeartbeatFrame),
                           QStringLiteral("440100000001"), description, true, QStringLiteral("10.0.0.5:4001"), true);
        CReportListView* list = output.GetListView(COutputWnd::TabFrames);
        QCOMPARE(list->model()->data(list->model()->index(0, 4), CTrafficListModel::kButtonRole).toBool(), true);
        const QPoint centre = list->ButtonRect(list->model()->index(0, 4)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QVERIFY(output.GetParserDialog()->isVisible());
        const QString page = home.ReadFile(QStringLiteral("Logs/ParserTemp.html"));
        QVERIFY2(page.contains(QStringLiteral("<br><h3>") + QString::fromLatin1(kHeartbeatFrame) +
                               QStringLiteral("</h3>") + description),
                 qPrintable(page));
        output.GetParserDialog()->hide();
    }
};

VARDEKO_GUI_TEST_MAIN(OutputWndTest)
#include "OutputWndTest.moc"
