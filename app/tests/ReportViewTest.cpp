// The panes "告警上报" and "任务上报": frames as terminals report them are fed to the panes as the
// rule engine's messages reach them, and the terminal groups, record groups, rows and log records
// are checked; at the end simulated terminals report alarms and task data through the main frame's
// server, which confirms them as the settings say.

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include "app/CAlarmDataView.h"
#include "app/CAnswerWalk.h"
#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/CTaskDataView.h"
#include "app/CTrafficListModel.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/DateTime.h"
#include "rule/CFrameParser.h"
#include "rule/CTrafficLog.h"
#include "rule/CZelRule.h"
#include "rule/FrameLayout.h"
#include "sim/CSimFrameBuilder.h"

namespace {

using GuiTest::At;
using GuiTest::Child;
using GuiTest::Names;
using GuiTest::Tree;
using SimFrame::Unit;
using ItemData = CPropertyGridProperty::ItemData;

const QString kKey = QStringLiteral("127.0.0.1:40001");
const QString kName = QStringLiteral("440100000001");
const QString kTerminal = QStringLiteral("440100000001(127.0.0.1)");

constexpr std::uint32_t kDiOutage = 0xE2000001u;    // alarm: time and phase
constexpr std::uint32_t kDiRefAlarm = 0xE2000010u;  // alarm: a data reference
constexpr std::uint32_t kDiParamChange = 0xE2010014u;
const char* const kMissingDefinition = "无效解析（第一次需先读任务参数，后续任务才可正确解析）";

bstring Bytes(const char* hex) {
    bstring out;
    HexToBytes(std::string(hex), out);
    return out;
}

bstring Year6(const CDateTime& t) {
    return CLTime(t, CLTime::TIME_CYMDHM, 1).GetData();
}

// A frame as terminal `term` of area 440100 reports it on its own (PRM 1, CON 1).
bstring Report(std::uint8_t afn, const bstring& units, std::uint32_t term = 1) {
    return CSimFrameBuilder(440100, term).Build(SimFrame::kCtrlReport, 0, afn, SimFrame::SeqByte(2, true), units);
}

void AddTestItems(CDataSetManager& m) {
    CDataSetMap& sets = m.m_mapDataSet;
    const auto di = [](std::uint32_t value) { return static_cast<int>(value); };
    sets.AddDataSetData(di(kDiOutage), L"停电事件", L"");
    sets.AddDataSetItemData(di(kDiOutage), L"发生时间", L"time6", 6, 0, 0, 1, 1, L"", -1, L"", L"", L"", L"");
    sets.AddDataSetItemData(di(kDiOutage), L"相别", L"dec", 1, 0, 0, 1, 1, L"", -1, L"0", L"", L"", L"");
    sets.AddDataSetData(di(kDiRefAlarm), L"参数告警", L"");
    sets.AddDataSetItemData(di(kDiRefAlarm), L"参数标识", L"bcd", 4, 0, 1, 1, 1, L"", -1, L"0", L"", L"", L"");
}

// A pane of each kind over the test catalogue, fed as the rule engine's messages reach them.
struct SPanes {
    SPanes() {
        manager.LoadDataListSet(0);
        AddTestItems(manager);
    }
    SLinkEvent Event(EWindowRole role, const bstring& frame, const void* link = &kLink, const QString& key = kKey,
                     const QString& name = kName) {
        SLinkEvent e = GuiTest::LinkEvent(role, WM_CLIENT_RECV, link, key, name, reinterpret_cast<LPARAM>(&manager));
        e.strIp = L"127.0.0.1";
        e.frame = frame;
        e.bHaveFrame = true;
        return e;
    }
    void Feed(CReportDataView& pane, std::vector<SLinkEvent> batch) { pane.HandleMessages(batch); }
    void Alarm(const bstring& frame) { Feed(alarms, {Event(EWindowRole::Alarm, frame)}); }
    void Task(const bstring& frame) { Feed(tasks, {Event(EWindowRole::Task, frame)}); }

    static const int kLink;
    CDataSetManager manager;
    CAlarmDataView alarms;
    CTaskDataView tasks;
};
const int SPanes::kLink = 0;

// The records of a report log: "<time> <terminal>[ 任务0x%08X]\n<hex>\n" each, followed by CR LF.
QStringList LogRecords(const QString& text) {
    QStringList records = text.split(QStringLiteral("\n\r\n"), Qt::SkipEmptyParts);
    for (QString& record : records) record += QLatin1Char('\n');
    return records;
}

}  // namespace

class ReportViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void CjkFontIsInstalled() { QVERIFY2(GuiTest::HaveCjkFont(), "no font for simplified Chinese"); }

    void AlarmsBecomeRecordGroupsAndLogRecords() {
        GuiTest::CTempHome home;
        SPanes p;
        const bstring outage = Bytes("00 30 10 01 05 26 02");  // time6, phase 2
        // A DI the catalogue does not know shows its bytes (all of the rest) as one row.
        const bstring frame =
            Report(ZelFrame::kAfnReadAlarm, Unit(0x0101, kDiOutage, outage) + Unit(0x0102, kDiOutage, outage) +
                                                Unit(0, 0xE2FFFFFFu, Bytes("01 02 03")));
        p.Alarm(frame);
        CDIPropertyGridProperty* terminal = At(*p.alarms.GetGrid(), {kTerminal});
        QVERIFY(terminal != nullptr);
        QCOMPARE(Names(terminal), (QStringList{"停电事件(E2000001)", "停电事件(E2000001)", "未配置数据项(E2FFFFFF)"}));
        for (int i = 0; i < terminal->GetSubItemsCount(); ++i)
            QCOMPARE(terminal->GetDISubItem(i)->GetData(), ItemData(i + 1));  // in arrival order
        QVERIFY(terminal->GetDISubItem(0)->GetDataSet() == p.manager.m_mapDataSet.FindDataSetData(int(kDiOutage)));
        const QString time = App::FromTString(CLTime(Bytes("00 30 10 01 05 26"), CLTime::TIME_YMDHMS, 1).GetString());
        QCOMPARE(Tree(terminal->GetDISubItem(1)),
                 QStringLiteral("测量点：2\n  事件数据【0】\n    发生时间=%1\n    相别=2\n").arg(time));
        QCOMPARE(Tree(terminal->GetDISubItem(2)), QStringLiteral("测量点：0=01 02 03\n"));
        QCOMPARE(terminal->GetDISubItem(2)->GetDISubItem(0)->GetDescription(),
                 QStringLiteral("未配置数据项：01 02 03"));

        // What the pane cannot read it names "无法解析" (the long task text is the task pane's alone).
        p.Alarm(Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiRefAlarm, Bytes("AB CD EF 12 01 02"))));
        QCOMPARE(terminal->GetDISubItem(3)->GetName(), QStringLiteral("参数告警(E2000010)"));
        QCOMPARE(Names(terminal->GetDISubItem(3)->GetDISubItem(0)->GetDISubItem(0)),
                 (QStringList{"参数标识", "无法解析"}));

        // A parameter change: the changed DIs, the last bytes too few for one.
        p.Alarm(Report(
            ZelFrame::kAfnReadAlarm,
            Unit(0, kDiParamChange, Year6(CDateTime(2026, 5, 1, 10, 0, 0)) + Bytes("00 01 00 E0 04 01 00 E0 07"))));
        QCOMPARE(Names(Child(terminal->GetDISubItem(4), QStringLiteral("测量点：0"))),
                 (QStringList{"数据时间", "变更参数1标识编码", "变更参数2标识编码"}));
        QCOMPARE(terminal->GetDISubItem(4)->GetName(), QStringLiteral("参数变更记录"));
        QCOMPARE(
            Child(Child(terminal->GetDISubItem(4), QStringLiteral("测量点：0")), QStringLiteral("变更参数2标识编码"))
                ->GetValue(),
            QStringLiteral("E0000104"));

        // Frames of another AFN in the pane's list are neither shown nor logged.
        p.Alarm(Report(ZelFrame::kAfnReadCurrent, Unit(0, kDiOutage, outage)));
        p.Task(Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiOutage, outage)));
        QCOMPARE(terminal->GetSubItemsCount(), 5);
        QCOMPARE(p.tasks.GetGrid()->GetPropertyCount(), 0);

        // The log holds the two alarm frames as CTrafficLog writes them for the headless master station.
        const QStringList records = LogRecords(home.ReadFile(GuiTest::CTempHome::TodaysLog(CTrafficLog::Alarm)));
        QCOMPARE(records.size(), 3);
        const QString first = App::FromTString(
            CTrafficLog::AlarmRecord(App::ToTString(records[0].left(19)), App::ToTString(kName), BytesToHex(frame)));
        QCOMPARE(records[0], first);
        QVERIFY(!QFile::exists(home.Path() + GuiTest::CTempHome::TodaysLog(CTrafficLog::Task)));
    }

    void TerminalGroupsByLinkAndByName() {
        GuiTest::CTempHome home;
        SPanes p;
        const bstring alarm = Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiOutage, Bytes("00 30 10 01 05 26 02")));
        // A link that has not logged in (its name is its key) is listed under the frame's address.
        static const int early = 0;
        p.Feed(p.alarms, {p.Event(EWindowRole::Alarm, alarm, &early, QStringLiteral("127.0.0.1:40009"),
                                  QStringLiteral("127.0.0.1:40009"))});
        QCOMPARE(p.alarms.GetGrid()->GetPropertyCount(), 1);
        QCOMPARE(p.alarms.GetGrid()->GetProperty(0)->GetName(), kTerminal);
        // The group is found by its link; a new link of the same terminal takes it over; another
        // terminal gets its own.
        static const int later = 0;
        p.Alarm(alarm);
        p.Feed(p.alarms, {p.Event(EWindowRole::Alarm, alarm, &later, QStringLiteral("127.0.0.1:40010"))});
        p.Feed(p.alarms, {p.Event(EWindowRole::Alarm,
                                  Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiOutage, Bytes("00 30 10 01 05 26 02")), 2),
                                  &early, QStringLiteral("127.0.0.1:40011"), QStringLiteral("440100000002"))});
        CSAPropertyGridCtrl* grid = p.alarms.GetGrid();
        QCOMPARE(grid->GetPropertyCount(), 2);
        QCOMPARE(grid->GetProperty(0)->GetSubItemsCount(), 3);
        QCOMPARE(grid->GetProperty(0)->GetKey(), QStringLiteral("127.0.0.1:40010"));
        QCOMPARE(grid->GetProperty(1)->GetName(), QStringLiteral("440100000002(127.0.0.1)"));
        // Not logged in: the log names the terminal by the frame's address too.
        const QStringList records = LogRecords(home.ReadFile(GuiTest::CTempHome::TodaysLog(CTrafficLog::Alarm)));
        QCOMPARE(records.size(), 4);
        QVERIFY(records[0].mid(20).startsWith(kName + QLatin1Char('\n')));

        // The toolbar: groups start collapsed, "展开收缩" switches, "清空记录" empties the grid.
        QVERIFY(!grid->GetProperty(0)->IsExpanded());
        p.alarms.OnCommand(CReportDataView::IdExpandCollapse);
        QVERIFY(grid->GetProperty(0)->IsExpanded() && grid->GetProperty(0)->GetSubItem(0)->IsExpanded());
        p.alarms.OnCommand(CReportDataView::IdExpandCollapse);
        QVERIFY(!grid->GetProperty(0)->IsExpanded());
        p.alarms.OnCommand(CReportDataView::IdClearRecords);
        QCOMPARE(grid->GetPropertyCount(), 0);
    }

    void TheLogIsOpenedOrLookedFor() {
        GuiTest::CTempHome home;
        GuiTest::CDesktopCapture desktop;
        SPanes p;
        // No log today yet: the dialog starts at its name; a cancelled dialog opens nothing.
        p.tasks.OnCommand(CReportDataView::IdViewLog);
        QCOMPARE(desktop.Dialogs().size(), std::size_t{1});
        QCOMPARE(desktop.Dialogs()[0].strStartPath, p.tasks.TodaysLog());
        QCOMPARE(desktop.Dialogs()[0].strFilter, QStringLiteral("任务数据(*.txt)"));
        QVERIFY(desktop.Opened().isEmpty());
        const QString other = home.Path() + QStringLiteral("Logs/taskdata-01.txt");
        desktop.AnswerDialog(other);
        p.alarms.OnCommand(CReportDataView::IdViewLog);
        QCOMPARE(desktop.Opened(), QStringList{other});
        // With today's log there it is opened at once.
        desktop.Clear();
        p.Alarm(Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiOutage, Bytes("00 30 10 01 05 26 02"))));
        p.alarms.OnCommand(CReportDataView::IdViewLog);
        QVERIFY(desktop.Dialogs().empty());
        QCOMPARE(desktop.Opened(), QStringList{p.alarms.TodaysLog()});
        QVERIFY(p.alarms.TodaysLog().endsWith(
            App::FromTString(CTrafficLog::FileName(CTrafficLog::Alarm, CDateTime::Now()))));
    }

    void MoreThan150RecordGroupsAreEmptiedBeforeTheNextFrame() {
        GuiTest::CTempHome home;
        SPanes p;
        const bstring alarm = Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiOutage, Bytes("00 30 10 01 05 26 02")));
        std::vector<SLinkEvent> batch(CReportDataView::kMaxRecordGroups, p.Event(EWindowRole::Alarm, alarm));
        p.Feed(p.alarms, batch);
        CDIPropertyGridProperty* terminal = At(*p.alarms.GetGrid(), {kTerminal});
        QCOMPARE(terminal->GetSubItemsCount(), 150);
        // With 150 nothing is removed: the 151st record group joins them.
        p.Alarm(alarm);
        QCOMPARE(terminal->GetSubItemsCount(), 151);
        QCOMPARE(terminal->GetDISubItem(150)->GetData(), ItemData{151});
        // Holding 151, the next frame empties the terminal's groups before its own records are added,
        // all of them (a frame of two units).
        p.Alarm(Report(ZelFrame::kAfnReadAlarm, Unit(0, kDiOutage, Bytes("00 30 10 01 05 26 02")) +
                                                    Unit(0x0101, kDiOutage, Bytes("00 30 10 01 05 26 01"))));
        QCOMPARE(terminal->GetSubItemsCount(), 2);
        QCOMPARE(terminal->GetDISubItem(0)->GetData(), ItemData{1});
        QCOMPARE(Names(terminal->GetDISubItem(1)), QStringList{"测量点：1"});
        // Only that terminal's groups go; the log keeps every frame.
        QCOMPARE(LogRecords(home.ReadFile(GuiTest::CTempHome::TodaysLog(CTrafficLog::Alarm))).size(), 152);
    }

    void TaskRecordsAndTheMissingDefinition() {
        GuiTest::CTempHome home;
        SPanes p;
        const CDateTime t0(2026, 5, 1, 10, 0, 0);
        // A task-defined record of task 2, whose parameter was never read: its bytes cannot be cut.
        const bstring defined =
            Report(ZelFrame::kAfnReadTask, Unit(0, 0xE0000302u, Bytes("01 00 30 10 01 05 26 0F") + Year6(t0)));
        p.Task(defined);
        CDIPropertyGridProperty* record =
            At(*p.tasks.GetGrid(), {kTerminal, "普通任务2", "测量点：0", "任务数据【0】"});
        QVERIFY(record != nullptr);
        QCOMPARE(Names(record), (QStringList{"数据结构方式", "任务数据与任务参数不匹配", "数据时间"}));
        QCOMPARE(record->GetDISubItem(0)->GetValue(), QStringLiteral("任务定义方式"));
        QCOMPARE(record->GetDISubItem(1)->GetDescription(), QString::fromUtf8(kMissingDefinition));
        // The same frame in the workbench grid keeps the short text.
        CSAPropertyGridCtrl grid;
        CAnswerWalk walk(nullptr);
        SLinkEvent answer = p.Event(EWindowRole::DataView, defined);
        walk.OnClientRecv(&grid, answer);
        QCOMPARE(At(grid, {kTerminal, "普通任务2", "测量点：0", "任务数据【0】"})->GetDISubItem(1)->GetDescription(),
                 QStringLiteral("无效解析"));

        // A relay task's records (no relay data set: its bytes as one row), and a wrong record time:
        // one record group per frame, the whole frame its task's.
        p.Task(Report(ZelFrame::kAfnReadTask, Unit(0x0101, 0xE0000405u, Bytes("34 12 00 00") + Year6(t0))));
        p.Task(Report(ZelFrame::kAfnReadTask, Unit(0x0101, 0xE0000405u, Bytes("34 12 00 00 99 99 99 99 99 99"))));
        CDIPropertyGridProperty* terminal = At(*p.tasks.GetGrid(), {kTerminal});
        QCOMPARE(Names(terminal), (QStringList{"普通任务2", "中继任务5", "中继任务5"}));
        CDIPropertyGridProperty* relay =
            Child(terminal->GetDISubItem(1)->GetDISubItem(0), QStringLiteral("任务数据【0】"));
        QVERIFY(relay != nullptr);
        QCOMPARE(relay->GetDISubItem(0)->GetName(), QStringLiteral("未配置"));
        QCOMPARE(relay->GetDISubItem(0)->GetDescription(),
                 QStringLiteral("未配置数据项：34 12 00 00 ") + App::FromTString(BytesToHex(Year6(t0))));

        // The log names each frame's task.
        const QStringList records = LogRecords(home.ReadFile(GuiTest::CTempHome::TodaysLog(CTrafficLog::Task)));
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0],
                 App::FromTString(CTrafficLog::TaskRecord(App::ToTString(records[0].left(19)), App::ToTString(kName),
                                                          0xE0000302u, BytesToHex(defined))));
        QVERIFY(records[1].contains(QStringLiteral(" 任务0xE0000405\n")));
    }

    void ReportsOfSimulatedTerminalsThroughTheServer() {
        GuiTest::CTempHome home;
        // The catalogue of the workbench and of the terminals: the default one and an alarm item.
        QVERIFY(GuiTest::WriteCatalogueWithAlarm(home.Path()));
        home.SetSetting(QStringLiteral("AlarmType"), QStringLiteral("确认"));
        home.SetSetting(QStringLiteral("TaskType"), QStringLiteral("否认"));
        const int port = home.ListenOnFreePort();
        GuiTest::CMessageBoxCapture boxes;
        CMainFrame frame;
        QVERIFY(frame.Create());
        QCOMPARE(frame.GetRule()->GetTaskConfirmType(), int(CZelRule::ConfirmNo));

        // Terminal 1 reports alarms and self-describing task data; terminal 2 task-defined data of a
        // task whose parameter the workbench never read.
        const QStringList common{QStringLiteral("--connect"),   QStringLiteral("127.0.0.1:%1").arg(port),
                                 QStringLiteral("--heartbeat"), QStringLiteral("0"),
                                 QStringLiteral("--catalog"),   home.Path()};
        GuiTest::CSimProcess first(common + QStringList{QStringLiteral("--alarm-every"), QStringLiteral("1"),
                                                        QStringLiteral("--task-every"), QStringLiteral("1")});
        GuiTest::CSimProcess second(common + QStringList{QStringLiteral("--first-address"), QStringLiteral("2"),
                                                         QStringLiteral("--source-base"), QStringLiteral("127.0.0.3"),
                                                         QStringLiteral("--task-every"), QStringLiteral("1"),
                                                         QStringLiteral("--task-di"), QStringLiteral("E0000302")});
        CSAPropertyGridCtrl* alarms = frame.GetAlarmDataView()->GetGrid();
        CSAPropertyGridCtrl* tasks = frame.GetTaskDataView()->GetGrid();
        const QString one = kTerminal;
        const QString two = QStringLiteral("440100000002(127.0.0.3)");
        const auto count = [](CSAPropertyGridCtrl* grid, const QString& terminal) {
            CDIPropertyGridProperty* group = At(*grid, {terminal});
            return group != nullptr ? group->GetSubItemsCount() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(count(alarms, one) >= 2 && count(tasks, one) >= 2 && count(tasks, two) >= 2, 30000);
        first.Stop();
        second.Stop();
        for (CReportDataView* pane : {static_cast<CReportDataView*>(frame.GetAlarmDataView()),
                                      static_cast<CReportDataView*>(frame.GetTaskDataView())})
            static_cast<CUiMessageTarget*>(pane->MessageTarget())->DeliverPending();

        CDIPropertyGridProperty* alarm = At(*alarms, {one, "停电事件(E2000001)", "测量点：0", "事件数据【0】"});
        QVERIFY(alarm != nullptr);
        QCOMPARE(Names(alarm), (QStringList{"发生时间", "相别"}));
        QCOMPARE(count(alarms, two), 0);
        CDIPropertyGridProperty* self = At(*tasks, {one, "普通任务1", "测量点：0", "任务数据【0】"});
        QVERIFY(self != nullptr);
        QCOMPARE(self->GetDISubItem(0)->GetValue(), QStringLiteral("自描述方式"));
        QVERIFY(Child(Child(self, QStringLiteral("测量点：0")), QStringLiteral("终端时间(E0000130)")) != nullptr);
        CDIPropertyGridProperty* defined = At(*tasks, {two, "普通任务2", "测量点：0", "任务数据【0】"});
        QVERIFY(defined != nullptr);
        QCOMPARE(Child(defined, QStringLiteral("任务数据与任务参数不匹配"))->GetDescription(),
                 QString::fromUtf8(kMissingDefinition));

        // Every frame shown is logged: alarms of terminal 1; task data of both, by their tasks.
        const QStringList alarmLog = LogRecords(home.ReadFile(GuiTest::CTempHome::TodaysLog(CTrafficLog::Alarm)));
        QCOMPARE(alarmLog.size(), count(alarms, one));
        for (const QString& record : alarmLog) {
            const QStringList lines = record.split(QLatin1Char('\n'));
            QVERIFY2(lines[0].endsWith(QLatin1Char(' ') + kName), qPrintable(lines[0]));
            bstring bytes;
            QVERIFY(HexToBytes(App::ToTString(lines[1]), bytes));
            const CFrameParser parsed(bytes, nullptr);
            QVERIFY(parsed.IsValid() == 1 && parsed.m_afn == ZelFrame::kAfnReadAlarm);
        }
        const QString taskLog = home.ReadFile(GuiTest::CTempHome::TodaysLog(CTrafficLog::Task));
        QCOMPARE(LogRecords(taskLog).size(), count(tasks, one) + count(tasks, two));
        QCOMPARE(taskLog.count(QStringLiteral(" 440100000001 任务0xE0000301\n")), count(tasks, one));
        QCOMPARE(taskLog.count(QStringLiteral(" 440100000002 任务0xE0000302\n")), count(tasks, two));

        // Confirmed as the settings say: alarms with a confirmation, task data with a denial (the
        // workbench's sent frames with function 8; logins are confirmed with function 11).
        // The output window shows what was sent once its batches are in.
        CTrafficListModel* sent = frame.GetOutputWnd()->GetListModel(COutputWnd::TabFrames);
        int yes[3] = {};
        int no[3] = {};
        const auto countConfirmations = [&] {
            yes[1] = yes[2] = no[1] = no[2] = 0;
            for (int row = 0; row < sent->rowCount(); ++row) {
                bstring bytes;
                if (!HexToBytes(App::ToTString(GuiTest::CellText(sent, row, 3)), bytes)) continue;
                const CFrameParser parsed(bytes, nullptr);
                if (parsed.IsValid() != 1 || parsed.m_ctrl.dir != 0 || parsed.m_afn != ZelFrame::kAfnConfirm ||
                    parsed.m_ctrl.fun != 8 || parsed.m_appData.GetData().size() != 1)
                    continue;
                const int term = GuiTest::CellText(sent, row, 1) == kName ? 1 : 2;
                (parsed.m_appData.GetData()[0] == 0 ? yes : no)[term] += 1;
            }
            return yes[1] >= 2 && no[1] >= 2 && no[2] >= 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(countConfirmations(), 20000);
        QCOMPARE(yes[2], 0);
        QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join(QLatin1Char('\n'))));

        // A picture of each pane, expanded.
        for (CReportDataView* pane : {static_cast<CReportDataView*>(frame.GetAlarmDataView()),
                                      static_cast<CReportDataView*>(frame.GetTaskDataView())}) {
            pane->OnCommand(CReportDataView::IdExpandCollapse);
            QWidget* dock = pane->parentWidget();
            dock->show();
            dock->raise();
            QVERIFY(GuiTest::SaveWidgetPicture(
                pane, GuiTest::PictureFolder(home.Path()) + pane->objectName() + QStringLiteral(".png")));
        }
    }
};

VARDEKO_GUI_TEST_MAIN(ReportViewTest)
#include "ReportViewTest.moc"
