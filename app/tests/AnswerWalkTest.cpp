// Answers of terminals in the workbench grid: frames built as a terminal sends them (or answered by
// the simulated terminal's own logic, without sockets) are fed to the answer walk as the main data
// view gets them, and the groups, rows, traces and message boxes are checked. At the end a read goes
// through the main frame's server to a simulated terminal and its answer is shown.

#include <QtTest>

#include <functional>
#include <memory>

#include "app/CAnswerWalk.h"
#include "app/CMainFrame.h"
#include "app/CRecordWalk.h"
#include "app/CTerminalListModel.h"
#include "app/CTerminalView.h"
#include "app/CUiMessageTarget.h"
#include "app/WorkbenchGrid.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "platform/DateTime.h"
#include "rule/CFrameParser.h"
#include "rule/CZelRule.h"
#include "rule/FrameLayout.h"
#include "rule/TaskParamLayout.h"
#include "sim/CSimCatalog.h"
#include "sim/CSimFrameBuilder.h"
#include "sim/CSimTerminal.h"

namespace {

using SimFrame::Unit;
using ItemData = CPropertyGridProperty::ItemData;

constexpr std::uint32_t kArea = 440100;
constexpr std::uint32_t kTerm = 1;
const QString kKey = QStringLiteral("127.0.0.1:40001");
const QString kName = QStringLiteral("440100000001");
const QString kTerminal = QStringLiteral("440100000001(127.0.0.1)");

// Data items of the test catalogue, beside the built-in ones the simulated terminal knows.
constexpr std::uint32_t kDiEnergy = 0xE1000101u;      // history: two energy values
constexpr std::uint32_t kDiOutage = 0xE2000001u;      // event: time and phase
constexpr std::uint32_t kDiCounted = 0xE0000A10u;     // a count of 4 bytes before 1-byte values
constexpr std::uint32_t kDiRelayMeter = 0x0D000001u;  // relay: a meter reading
constexpr std::uint32_t kDiRelayTask = 0xE0000401u;   // relay task: a meter reading per record

bstring Bytes(const char* hex) {
    bstring out;
    HexToBytes(std::string(hex), out);
    return out;
}

bstring U32(std::uint32_t value) {
    bstring out;
    SimFrame::AppendU32(out, value);
    return out;
}

// CC YY MM DD hh mm, as history and task records carry their times.
bstring Year6(const CDateTime& t) {
    return CLTime(t, CLTime::TIME_CYMDHM, 1).GetData();
}

// A frame as the terminal sends it: an answer (PRM 0, user data) with MSA, AFN, SEQ and units.
bstring TerminalFrame(std::uint8_t afn, const bstring& units, std::uint8_t msa = 1, bool fir = true, bool fin = true,
                      int seq = 3) {
    return CSimFrameBuilder(kArea, kTerm).Build(0x88, msa, afn, SimFrame::SeqByte(seq, false, fin, fir), units);
}

SLinkEvent Event(const bstring& frame, CDataSetManager* manager, std::uint8_t station = 0) {
    static const int link = 0;  // an identity only
    SLinkEvent e = GuiTest::LinkEvent(EWindowRole::DataView, WM_CLIENT_RECV, &link, kKey, kName,
                                      reinterpret_cast<LPARAM>(manager));
    e.strIp = L"127.0.0.1";
    e.uStationId = station;
    e.frame = frame;
    e.bHaveFrame = true;
    return e;
}

// Records what the walk traces and shows.
class CTestHost : public IAnswerHost {
public:
    void TraceLog(const char*, int, const QString& text) override { traces << text; }
    void ShowMessage(const QString& text) override {
        messages << text;
        if (onMessage) onMessage(text);
    }
    bool Traced(const QString& part) const {
        for (const QString& line : traces)
            if (line.contains(part)) return true;
        return false;
    }

    QStringList traces;
    QStringList messages;
    std::function<void(const QString&)> onMessage;
};

using GuiTest::At;
using GuiTest::Child;
using GuiTest::Names;
using GuiTest::Tree;

// The catalogue of the walk: the built-in one (which the simulated terminal also uses) plus items of
// the shapes the built-in one lacks.
void AddTestItems(CDataSetManager& m) {
    CDataSetMap& sets = m.m_mapDataSet;
    const auto di = [](std::uint32_t value) { return static_cast<int>(value); };
    sets.AddDataSetData(di(kDiEnergy), L"电能示值", L"");
    sets.AddDataSetItemData(di(kDiEnergy), L"正向有功", L"bcd", 4, 2, 0, 1, 1, L"", -1, L"0", L"", L"kWh", L"");
    sets.AddDataSetItemData(di(kDiEnergy), L"反向有功", L"bcd", 4, 2, 0, 1, 1, L"", -1, L"0", L"", L"kWh", L"");
    sets.AddDataSetData(di(kDiOutage), L"停电事件", L"");
    sets.AddDataSetItemData(di(kDiOutage), L"发生时间", L"time6", 6, 0, 0, 1, 1, L"", -1, L"", L"", L"", L"");
    sets.AddDataSetItemData(di(kDiOutage), L"相别", L"dec", 1, 0, 0, 1, 1, L"", -1, L"0", L"", L"", L"");
    sets.AddDataSetData(di(kDiCounted), L"费率表", L"");
    DataSetItem* count =
        sets.AddDataSetItemData(di(kDiCounted), L"费率数", L"dec", 4, 0, 0, 0, 1, L"", -1, L"1", L"", L"", L"");
    sets.AddSubDataSetItemData(di(kDiCounted), count, L"费率", L"dec", 1, 0, 0, 0, 1, L"", -1, L"0", L"", L"", L"");
    for (std::uint32_t relay : {kDiRelayMeter, kDiRelayTask}) {
        m.m_mapSpecialDataSet.AddDataSetData(di(relay), L"电表示值", L"");
        m.m_mapSpecialDataSet.AddDataSetItemData(di(relay), L"示值", L"bcd", 4, 2, 0, 1, 1, L"", -1, L"0", L"", L"",
                                                 L"");
    }
}

// A grid with its walk over the test catalogue.
struct SBench {
    SBench() {
        manager.LoadDataListSet(0);
        AddTestItems(manager);
    }
    void Feed(const bstring& frame, std::uint8_t station = 0) {
        walk.OnClientRecv(&grid, Event(frame, &manager, station));
    }
    void Feed(const std::vector<bstring>& frames, std::uint8_t station = 0) {
        for (const bstring& frame : frames) Feed(frame, station);
    }
    CDIPropertyGridProperty* Terminal() const { return At(grid, {kTerminal}); }
    /// A data-item group as the workbench makes it when an item is ticked, with point 0 as one row.
    CDIPropertyGridProperty* Tick(std::uint32_t di, int readAfn, int writeAfn, const QString& pointValue) {
        CDIPropertyGridProperty* terminal =
            WorkbenchGrid::AddTerminalGroup(&grid, kKey, WorkbenchGrid::TerminalGroupName(kName, "127.0.0.1"));
        const CDataSetItemVector* set = manager.m_mapDataSet.FindDataSetData(static_cast<int>(di));
        CDIPropertyGridProperty* group =
            WorkbenchGrid::AddDIGroup(terminal, di, WorkbenchGrid::DIGroupName(set, di), readAfn, writeAfn, set);
        group->AddSubItem(new CDIPropertyGridProperty(WorkbenchGrid::PointName(0), pointValue, QStringLiteral("说明"),
                                                      WorkbenchGrid::PointKey(0)));
        return group;
    }

    CDataSetManager manager;
    CTestHost host;
    CSAPropertyGridCtrl grid;
    CAnswerWalk walk{&host};
};

// The simulated terminal's own logic: logged in, answering the master's frames.
class CSimPeer {
public:
    explicit CSimPeer(const SSimTerminalConfig& config = SSimTerminalConfig()) : m_terminal(config, Catalog()) {
        std::vector<bstring> out;
        m_terminal.OnLinkUp(0, out);
        out.clear();
        const bstring confirm = Unit(0, SimFrame::kDiConfirm, {0});
        m_terminal.OnFrame(CSimFrameBuilder(kArea, kTerm).Build(0x0B, 0, 0x00, 0x60, confirm), 0, out);
    }
    static CSimCatalog& Catalog() {
        static CSimCatalog catalog;
        return catalog;
    }
    /// The answer frames to a request (PRM 1; a write, AFN 04, with a password of zeros).
    std::vector<bstring> Ask(std::uint8_t afn, const bstring& units, std::uint8_t msa = 1) {
        const bool write = afn == ZelFrame::kAfnWriteParam;
        const bstring data = write ? units + bstring(16, 0) : units;
        const bstring request =
            CSimFrameBuilder(kArea, kTerm)
                .Build(write ? 0x4A : 0x4B, msa, afn, SimFrame::SeqByte(m_iSeq++ & 15, false), data);
        std::vector<bstring> out;
        m_terminal.OnFrame(request, 0, out);
        return out;
    }
    CSimTerminal& Terminal() { return m_terminal; }

private:
    CSimTerminal m_terminal;
    int m_iSeq = 1;
};

// A history or task-data request unit: DA, DI, start, end (year6) and density.
bstring RangeUnit(std::uint16_t da, std::uint32_t di, const CDateTime& start, const CDateTime& end, int density) {
    return Unit(da, di, Year6(start) + Year6(end) + bstring{static_cast<std::uint8_t>(density)});
}

}  // namespace

class AnswerWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void CjkFontIsInstalled() { QVERIFY2(GuiTest::HaveCjkFont(), "no font for simplified Chinese"); }

    void GlobalConfirmationsShowTheirBoxAndChangeNoRow() {
        const struct {
            const char* data;
            QString text;
        } rows[] = {
            {"00", QStringLiteral("成功，全部肯定确认")},
            {"01", QStringLiteral("失败，全部否认")},
            {"07", QStringLiteral("未知确认码")},
            {"", QStringLiteral("没有包含返回确认代码")},
        };
        for (const auto& row : rows) {
            SBench b;
            b.Tick(0xE0000104u, 10, 4, QStringLiteral("CMNET"));
            const QString before = Tree(b.Terminal());
            b.Feed(TerminalFrame(ZelFrame::kAfnConfirm, Unit(0, CAnswerWalk::kDiConfirm, Bytes(row.data))));
            QCOMPARE(b.host.messages, QStringList{row.text});
            QCOMPARE(Tree(b.Terminal()), before);
        }
        // The same confirmation of one of the rule engine's scheduled commands is no box.
        SBench b;
        b.Tick(0xE0000104u, 10, 4, QStringLiteral("CMNET"));
        b.Feed(TerminalFrame(ZelFrame::kAfnConfirm, Unit(0, CAnswerWalk::kDiConfirm, {0}), 0xFB));
        QVERIFY(b.host.messages.isEmpty());
        QVERIFY(b.host.Traced(QStringLiteral("没找到DI节点E0000000")));
    }

    void ItemResultsMarkTheWrittenItems() {
        SBench b;
        CDIPropertyGridProperty* apn = b.Tick(0xE0000104u, 10, 4, QStringLiteral("CMNET"));
        CDIPropertyGridProperty* address = b.Tick(0xE0800002u, -1, 4, QStringLiteral("000000000001"));
        CDIPropertyGridProperty* clock = b.Tick(0xE0000130u, 10, -1, QStringLiteral("2026-01-01 00:00:00"));
        const QString clockBefore = Tree(clock);

        // Per-item confirmations: 0, 1 and another code; an item without a write group is traced;
        // a point the group lacks is named in a box.
        b.Feed(TerminalFrame(ZelFrame::kAfnConfirm, Unit(0, 0xE0000104u, {0}) + Unit(0, 0xE0800002u, {1}) +
                                                        Unit(0, 0xE0000130u, {0}) + Unit(0x0102, 0xE0800002u, {9})));
        QCOMPARE(apn->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("成功"));
        QCOMPARE(apn->FindChild(WorkbenchGrid::PointKey(0))->GetDescription(), QString());
        QVERIFY(!apn->FindChild(WorkbenchGrid::PointKey(0))->IsModified());
        QCOMPARE(address->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("失败"));
        QVERIFY(b.host.Traced(QStringLiteral("没找到DI节点E0000130")));
        QCOMPARE(Tree(clock), clockBefore);
        QCOMPARE(b.host.messages, QStringList{QStringLiteral("测量点2 数据项E0800002 未知返回")});

        // A unit of everything inside the walk shows its box again; the next code is the third text.
        b.host.messages.clear();
        b.Feed(TerminalFrame(ZelFrame::kAfnConfirm, Unit(0, 0xE0000104u, {2}) + Unit(0, CAnswerWalk::kDiConfirm, {0})));
        QCOMPARE(apn->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("错误代码"));
        QCOMPARE(b.host.messages, QStringList{QStringLiteral("成功，全部肯定确认")});

        // Write answers (AFN 04) mark with the result's name, and name it for a missing point.
        b.host.messages.clear();
        b.Feed(TerminalFrame(ZelFrame::kAfnWriteParam,
                             Unit(0, 0xE0000104u, {3}) + Unit(0, 0xE0800002u, {0}) + Unit(0x0101, 0xE0800002u, {4})));
        QCOMPARE(apn->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("密码权限不足"));
        QCOMPARE(address->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("正确"));
        QCOMPARE(b.host.messages, QStringList{QStringLiteral("测量点1 数据项E0800002 无此数据项")});
    }

    void WriteAnswersOfTheSimulatedTerminal() {
        // A password the workbench does not send, and a read-only item: each item's result by name.
        SSimTerminalConfig config;
        config.password = bstring(16, 0x11);
        CSimPeer sim(config);
        SBench b;
        CDIPropertyGridProperty* apn = b.Tick(0xE0000104u, 10, 4, QStringLiteral("CMNET"));
        b.Feed(sim.Ask(ZelFrame::kAfnWriteParam, Unit(0, 0xE0000104u, bstring(16, 0x41))));
        QCOMPARE(apn->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("密码权限不足"));

        CSimPeer open;
        CDIPropertyGridProperty* version = b.Tick(0xE0000B00u, 10, 4, QStringLiteral("0100"));
        b.Feed(open.Ask(ZelFrame::kAfnWriteParam,
                        Unit(0, 0xE0000104u, bstring(16, 0x41)) + Unit(0, 0xE0000B00u, Bytes("13 20"))));
        QCOMPARE(apn->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("正确"));
        QCOMPARE(version->FindChild(WorkbenchGrid::PointKey(0))->GetValue(), QStringLiteral("设置内容非法"));
        QVERIFY(b.host.messages.isEmpty());
    }

    void ReadAnswersMakeTheirGroups() {
        CSimPeer sim;
        SBench b;
        b.Feed(sim.Ask(ZelFrame::kAfnReadParam,
                       Unit(0, 0xE0000100u, {}) + Unit(0, 0xE0000104u, {}) + Unit(0x0103, 0xE0800002u, {})));
        QVERIFY(b.host.Traced(QStringLiteral("没找到终端 127.0.0.1:40001(440100000001)，增加一项")));
        CDIPropertyGridProperty* terminal = b.Terminal();
        QVERIFY(terminal != nullptr);
        QCOMPARE(Names(terminal), (QStringList{"主站通信地址(E0000100)", "APN(E0000104)", "测量点地址(E0800002)"}));
        CDIPropertyGridProperty* master = Child(terminal, QStringLiteral("主站通信地址(E0000100)"));
        QCOMPARE(master->GetReadAfn(), 10);
        QCOMPARE(master->GetWriteAfn(), -1);
        QVERIFY(master->GetDataSet() == b.manager.m_mapDataSet.FindDataSetData(static_cast<int>(0xE0000100u)));
        // Two items: a measuring-point group holding one row per item, keyed by position.
        CDIPropertyGridProperty* point = Child(master, QStringLiteral("测量点：0"));
        QVERIFY(point != nullptr && point->IsGroup());
        QCOMPARE(point->GetData(), ItemData{100});
        QCOMPARE(Names(point), (QStringList{"通信地址", "通信通道类型"}));
        QCOMPARE(point->GetDISubItem(1)->GetData(), ItemData{1});
        QVERIFY(point->GetDISubItem(1)->GetDataSetItem() != nullptr);
        // One plain item: one row standing for the point, described by the item and its bytes.
        CDIPropertyGridProperty* apn =
            Child(Child(terminal, QStringLiteral("APN(E0000104)")), QStringLiteral("测量点：0"));
        QVERIFY(apn != nullptr && !apn->IsGroup());
        QVERIFY(apn->HasValue());
        bstring stored;
        QVERIFY(sim.Terminal().ReadValue(0, 0xE0000104u, stored));
        QCOMPARE(apn->GetDescription(), QStringLiteral("APN ：%1").arg(CItemWalk::Hex(stored)));
        // The points of one DA's mask, each of its own.
        QCOMPARE(Names(Child(terminal, QStringLiteral("测量点地址(E0800002)"))),
                 (QStringList{"测量点：1", "测量点：2"}));
        QCOMPARE(Child(Child(terminal, QStringLiteral("测量点地址(E0800002)")), QStringLiteral("测量点：2"))->GetData(),
                 ItemData{102});

        // A DI the catalogue does not know: one raw row of its bytes, and the units after it still show.
        b.Feed(TerminalFrame(ZelFrame::kAfnReadCurrent, Unit(0, 0x12345678u, Bytes("01 02 03"))));
        CDIPropertyGridProperty* raw = At(b.grid, {kTerminal, "未配置数据项(12345678)", "测量点：0"});
        QVERIFY(raw != nullptr);
        QCOMPARE(raw->GetValue(), QStringLiteral("01 02 03"));
        QCOMPARE(raw->GetDescription(), QStringLiteral("未配置数据项：01 02 03"));
        QVERIFY(raw->IsEnabled() && raw->HasValue() && raw->GetDataSetItem() == nullptr);
        QCOMPARE(At(b.grid, {kTerminal, "未配置数据项(12345678)"})->GetReadAfn(), 12);

        // A unit without data is traced and shows nothing; a later answer updates rows in place.
        b.Feed(TerminalFrame(ZelFrame::kAfnReadParam, Unit(0, 0xE0000107u, {})));
        QVERIFY(b.host.Traced(QStringLiteral("空数据或未配置")));
        QVERIFY(Child(At(b.grid, {kTerminal, "心跳周期(E0000107)"}), QStringLiteral("测量点：0")) == nullptr);
        b.Feed(TerminalFrame(ZelFrame::kAfnReadParam, Unit(0, 0xE0000107u, Bytes("15"))));
        b.Feed(TerminalFrame(ZelFrame::kAfnReadParam, Unit(0, 0xE0000107u, Bytes("30"))));
        CDIPropertyGridProperty* heartbeat = At(b.grid, {kTerminal, "心跳周期(E0000107)"});
        QCOMPARE(heartbeat->GetSubItemsCount(), 1);
        QCOMPARE(heartbeat->GetDISubItem(0)->GetValue(), QStringLiteral("30"));
    }

    void CountsFromTheTerminalAreCappedByTheBytesLeft() {
        // A count of 2^32 - 1 before three values: three repetitions, in a read answer, in a history
        // record and in a group of a self-describing task record alike.
        SBench b;
        const bstring data = Bytes("FF FF FF FF 01 02 03");
        b.Feed(TerminalFrame(ZelFrame::kAfnReadParam, Unit(0, kDiCounted, data)));
        CDIPropertyGridProperty* counted =
            At(b.grid, {kTerminal, "费率表(E0000A10)", "测量点：0", "费率数[包含数量及子项]"});
        QVERIFY(counted != nullptr);
        QCOMPARE(Names(counted), (QStringList{"费率数", "费率0", "费率1", "费率2"}));
        QCOMPARE(counted->GetDISubItem(0)->GetValue(), QStringLiteral("4294967295"));

        // Inside records every byte left after the count (the record's times included) can be a
        // repetition, and no more.
        b.manager.m_iDataPoints = 0;
        b.Feed(TerminalFrame(ZelFrame::kAfnReadHistory,
                             Unit(0, kDiCounted, data + Year6(CDateTime(2026, 5, 1, 10, 0, 0)))));
        CDIPropertyGridProperty* history =
            WorkbenchGrid::FindDIGroup(b.Terminal(), kDiCounted, ZelFrame::kAfnReadHistory);
        CDIPropertyGridProperty* record =
            Child(Child(Child(history, QStringLiteral("测量点：0")), QStringLiteral("历史数据【0】")),
                  QStringLiteral("费率数[包含数量及子项]"));
        QVERIFY(record != nullptr);
        QCOMPARE(record->GetSubItemsCount(), 1 + 3 + 6);

        const bstring group = Bytes("00 00") + U32(kDiCounted) + data + Bytes("26 05 01 10 00");
        b.Feed(TerminalFrame(ZelFrame::kAfnReadTask,
                             Unit(0, 0xE0000301u, Bytes("00 01 00") + group + Year6(CDateTime(2026, 5, 1, 10, 0, 0)))));
        CDIPropertyGridProperty* task = At(b.grid, {kTerminal, "普通任务1", "测量点：0", "任务数据【0】", "测量点：0",
                                                    "费率表(E0000A10)", "费率数[包含数量及子项]"});
        QVERIFY(task != nullptr);
        QCOMPARE(task->GetSubItemsCount(), 1 + 3 + 5 + 6);
    }

    void HistoryRecordsReplaceThoseOfTheLastAnswer() {
        SBench b;
        b.manager.m_iDataPoints = 2;
        const CDateTime t0(2026, 5, 1, 10, 0, 0);
        const bstring records =
            Bytes("00 00 10 00 00 00 20 00") + Year6(t0) + Bytes("00 00 11 00 00 00 21 00") + Year6(t0.AddSeconds(900));
        const bstring answer = TerminalFrame(ZelFrame::kAfnReadHistory, Unit(0, kDiEnergy, records));
        b.Feed(answer);
        CDIPropertyGridProperty* point = At(b.grid, {kTerminal, "电能示值(E1000101)", "测量点：0"});
        QVERIFY(point != nullptr);
        const QString expected =
            QStringLiteral(
                "历史数据【0】\n  正向有功(kWh)=1000.00\n  反向有功(kWh)=2000.00\n  数据时间=%1\n"
                "历史数据【1】\n  正向有功(kWh)=1100.00\n  反向有功(kWh)=2100.00\n  数据时间=%2\n")
                .arg(App::FromTString(CLTime(Year6(t0), CLTime::TIME_CYMDHM, 1).GetString()),
                     App::FromTString(CLTime(Year6(t0.AddSeconds(900)), CLTime::TIME_CYMDHM, 1).GetString()));
        QCOMPARE(Tree(point), expected);
        QCOMPARE(point->GetDISubItem(1)->GetData(), ItemData{2});
        QCOMPARE(point->GetDISubItem(1)->GetDISubItem(2)->GetData(), ItemData{2});  // time row: the item count
        QVERIFY(!point->GetDISubItem(1)->GetDISubItem(2)->IsEnabled());

        // The same answer again replaces them; the rule engine's scheduled reads add to them.
        b.Feed(answer);
        QCOMPARE(Tree(point), expected);
        b.Feed(TerminalFrame(ZelFrame::kAfnReadHistory, Unit(0, kDiEnergy, records), 0xFB));
        QCOMPARE(Names(point), (QStringList{"历史数据【0】", "历史数据【1】", "历史数据【2】", "历史数据【3】"}));

        // A wrong time shows its bytes and ends the unit.
        b.manager.m_iDataPoints = 0;
        b.Feed(TerminalFrame(ZelFrame::kAfnReadHistory, Unit(0, kDiEnergy, Bytes("00 00 10 00 00 00 20 00 99 99 99"))));
        CDIPropertyGridProperty* time = Child(point->GetDISubItem(0), QStringLiteral("数据时间"));
        QCOMPARE(time->GetValue(), QStringLiteral("99 99 99"));
        QCOMPARE(time->GetDescription(), QStringLiteral("时间错误：99 99 99"));
    }

    void HistoryInSeveralFramesKeepsEveryPoint() {
        // Two DIs of eight points each at 15 minutes, in frames of at most 100 bytes.
        SSimTerminalConfig config;
        config.maxFrameBytes = 100;
        CSimPeer sim(config);
        SBench b;
        b.manager.m_iDataPoints = 8;
        const CDateTime start(2026, 5, 1, 10, 0, 0);
        const CDateTime end(2026, 5, 1, 12, 0, 0);
        const bstring request = RangeUnit(0, 0xE0000100u, start, end, 3) + RangeUnit(0, 0xE0000107u, start, end, 3);
        const std::vector<bstring> frames = sim.Ask(ZelFrame::kAfnReadHistory, request);
        QVERIFY(frames.size() > 2);
        QVERIFY(CFrameParser(frames[0], nullptr).m_seq.fir == 1 && CFrameParser(frames[1], nullptr).m_seq.fir == 0);
        for (int round = 0; round < 2; ++round) {
            b.Feed(frames);
            for (const char* name : {"主站通信地址(E0000100)", "心跳周期(E0000107)"}) {
                CDIPropertyGridProperty* point = At(b.grid, {kTerminal, name, "测量点：0"});
                QVERIFY2(point != nullptr, name);
                QCOMPARE(point->GetSubItemsCount(), 8);
                QCOMPARE(point->GetDISubItem(7)->GetName(), QStringLiteral("历史数据【7】"));
                QCOMPARE(
                    Child(point->GetDISubItem(7), QStringLiteral("数据时间"))->GetValue(),
                    App::FromTString(CLTime(Year6(start.AddSeconds(7 * 900)), CLTime::TIME_CYMDHM, 1).GetString()));
            }
        }
        QCOMPARE(b.host.traces.size(), 1);  // the terminal group's creation

        // Only a first frame starts an answer that replaces: the later frames of an answer whose first
        // frame was lost add their records to those shown.
        const std::vector<bstring> continuation(frames.begin() + 1, frames.end());
        const auto shown = [](SBench& bench) {
            int records = 0;
            for (const char* name : {"主站通信地址(E0000100)", "心跳周期(E0000107)"})
                if (CDIPropertyGridProperty* point = At(bench.grid, {kTerminal, name, "测量点：0"}))
                    records += point->GetSubItemsCount();
            return records;
        };
        SBench alone;
        alone.Feed(continuation);
        QVERIFY(shown(alone) > 0);
        b.manager.m_iDataPoints = 0;
        b.Feed(continuation);
        QCOMPARE(shown(b), 16 + shown(alone));
    }

    void EventsAlarmsAndParameterChanges() {
        SBench b;
        const bstring outage = Bytes("00 30 10 01 05 26 02");  // time6, phase 2
        for (std::uint8_t afn : {ZelFrame::kAfnReadEvent, ZelFrame::kAfnReadAlarm})
            b.Feed(TerminalFrame(afn, Unit(0x0101, kDiOutage, outage) + Unit(0x0102, kDiOutage, outage)));
        CDIPropertyGridProperty* events = At(b.grid, {kTerminal, "停电事件(E2000001)"});
        CDIPropertyGridProperty* alarms = nullptr;
        for (int i = 0; i < b.Terminal()->GetSubItemsCount(); ++i)
            if (b.Terminal()->GetDISubItem(i)->GetReadAfn() == ZelFrame::kAfnReadAlarm)
                alarms = b.Terminal()->GetDISubItem(i);
        QVERIFY(events != nullptr && alarms != nullptr && events != alarms);
        QCOMPARE(events->GetReadAfn(), 14);
        for (CDIPropertyGridProperty* group : {events, alarms}) {
            QCOMPARE(Names(group), (QStringList{"测量点：1", "测量点：2"}));
            QCOMPARE(
                Tree(Child(group, QStringLiteral("测量点：2"))),
                QStringLiteral("事件数据【0】\n  发生时间=%1\n  相别=2\n")
                    .arg(App::FromTString(CLTime(Bytes("00 30 10 01 05 26"), CLTime::TIME_YMDHMS, 1).GetString())));
        }
        // Records of later answers go on with the numbering.
        b.Feed(TerminalFrame(ZelFrame::kAfnReadEvent, Unit(0x0101, kDiOutage, outage)));
        QCOMPARE(Names(Child(events, QStringLiteral("测量点：1"))), (QStringList{"事件数据【0】", "事件数据【1】"}));

        // A parameter change (a DI the catalogue leaves to the walk): the changed DIs, replaced by the next.
        const bstring time = Year6(CDateTime(2026, 5, 1, 10, 30, 0));
        b.Feed(TerminalFrame(ZelFrame::kAfnReadEvent, Unit(0, CRecordWalk::kDiParamChange,
                                                           time + U32(0xE0000104u) + U32(0xE0000107u) + Bytes("AA"))));
        CDIPropertyGridProperty* change = At(b.grid, {kTerminal, "参数变更记录", "测量点：0"});
        QVERIFY(change != nullptr);
        QCOMPARE(Tree(change), QStringLiteral("数据时间=%1\n变更参数1标识编码=E0000104\n变更参数2标识编码=E0000107\n")
                                   .arg(App::FromTString(CLTime(time, CLTime::TIME_CYMDHM, 1).GetString())));
        QCOMPARE(change->GetDISubItem(2)->GetData(), ItemData{3});
        QCOMPARE(change->GetDISubItem(2)->GetDescription(), QStringLiteral("07 01 00 E0"));
        b.Feed(TerminalFrame(ZelFrame::kAfnReadEvent, Unit(0, CRecordWalk::kDiParamChange, time + U32(0xE0000100u))));
        QCOMPARE(Names(change), (QStringList{"数据时间", "变更参数1标识编码"}));
        QVERIFY(b.host.traces.size() == 1);  // only the terminal group's creation
    }

    void RelayAnswersUseTheRelayDataSets() {
        SBench b;
        b.Feed(TerminalFrame(ZelFrame::kAfnRelay, Unit(0x0101, kDiRelayMeter, Bytes("34 12 00 00")) +
                                                      Unit(0x0102, kDiRelayMeter, Bytes("78 56 00 00"))));
        CDIPropertyGridProperty* relay = At(b.grid, {kTerminal, "电表示值(0D000001)"});
        QVERIFY(relay != nullptr);
        QCOMPARE(relay->GetReadAfn(), 16);
        QCOMPARE(Tree(relay), QStringLiteral("测量点：1=12.34\n测量点：2=56.78\n"));
        QVERIFY(relay->GetDataSet() == b.manager.m_mapSpecialDataSet.FindDataSetData(static_cast<int>(kDiRelayMeter)));
    }

    void TaskDataInItsThreeForms() {
        CSimPeer sim;
        SBench b;
        const CDateTime start(2026, 5, 1, 10, 0, 0);
        const CDateTime end(2026, 5, 1, 10, 30, 0);
        const QString at0 = App::FromTString(CLTime(Year6(start), CLTime::TIME_CYMDHM, 1).GetString());

        // Self-describing (task 1: the clock of point 0): each group names its point and item.
        b.Feed(sim.Ask(ZelFrame::kAfnReadTask, RangeUnit(0, 0xE0000301u, start, end, 0)));
        CDIPropertyGridProperty* self = At(b.grid, {kTerminal, "普通任务1", "测量点：0"});
        QVERIFY(self != nullptr);
        QCOMPARE(Names(self), (QStringList{"任务数据【0】", "任务数据【1】"}));
        CDIPropertyGridProperty* record = self->GetDISubItem(0);
        QCOMPARE(Names(record), (QStringList{"数据结构方式", "数据组数（n×m）", "测量点：0", "数据时间"}));
        QCOMPARE(record->GetDISubItem(0)->GetValue(), QStringLiteral("自描述方式"));
        QCOMPARE(record->GetDISubItem(0)->GetDescription(), QStringLiteral("00"));
        QCOMPARE(record->GetDISubItem(1)->GetValue(), QStringLiteral("1"));
        QCOMPARE(record->GetDISubItem(3)->GetValue(), at0);
        QCOMPARE(record->GetDISubItem(3)->GetData(), ItemData{3});  // one counter over the frame's rows
        QCOMPARE(self->GetDISubItem(1)->GetDISubItem(0)->GetData(), ItemData{4});
        CDIPropertyGridProperty* clock =
            Child(Child(record, QStringLiteral("测量点：0")), QStringLiteral("终端时间(E0000130)"));
        QVERIFY(clock != nullptr);
        QCOMPARE(clock->GetData(), ItemData{0xE0000130u});
        QCOMPARE(Names(clock), (QStringList{"终端时间", "数据时间"}));
        QCOMPARE(clock->GetDISubItem(1)->GetData(), ItemData{2});

        // Task-defined before its definition is known: the bytes cannot be cut.
        const bstring taskData = RangeUnit(0, 0xE0000302u, start, end, 0);
        b.Feed(sim.Ask(ZelFrame::kAfnReadTask, taskData));
        CDIPropertyGridProperty* defined = At(b.grid, {kTerminal, "普通任务2", "测量点：0", "任务数据【0】"});
        QVERIFY(defined != nullptr);
        QCOMPARE(Names(defined), (QStringList{"数据结构方式", "任务数据与任务参数不匹配", "数据时间"}));
        QCOMPARE(defined->GetDISubItem(0)->GetValue(), QStringLiteral("任务定义方式"));
        QCOMPARE(defined->GetDISubItem(1)->GetDescription(), QStringLiteral("无效解析"));

        // The workbench's own task-parameter read (MSA FF) is recorded and shows nothing.
        const QString before = Tree(b.Terminal());
        const int traces = b.host.traces.size();
        b.Feed(sim.Ask(ZelFrame::kAfnReadParam, Unit(0, 0xE0000302u, {}) + Unit(0, 0xE0000303u, {}), 0xFF), 1);
        QCOMPARE(Tree(b.Terminal()), before);
        QCOMPARE(b.host.traces.size(), traces);
        QCOMPARE(b.manager.m_taskParam.NeedToCallTaskParam(2), 0);
        QCOMPARE(b.manager.m_taskParam.NeedToCallTaskParam(3), 0);
        QVERIFY(b.manager.m_taskParam.GetTaskDAIParam(0xE0000302u) == nullptr);  // by task number, not DI

        // Now the records are cut by the definition: per point its DIs, in the parameter's order.
        SBench fresh;
        fresh.manager.m_taskParam = b.manager.m_taskParam;
        fresh.Feed(sim.Ask(ZelFrame::kAfnReadTask, taskData));
        CDIPropertyGridProperty* cut = At(fresh.grid, {kTerminal, "普通任务2", "测量点：0", "任务数据【0】"});
        QVERIFY(cut != nullptr);
        QCOMPARE(Names(cut), (QStringList{"数据结构方式", "测量点：0", "数据时间"}));
        QCOMPARE(Names(Child(cut, QStringLiteral("测量点：0"))),
                 (QStringList{"终端时间(E0000130)", "心跳周期(E0000107)"}));
        QCOMPARE(Names(At(fresh.grid,
                          {kTerminal, "普通任务2", "测量点：0", "任务数据【0】", "测量点：0", "心跳周期(E0000107)"})),
                 QStringList{"心跳周期"});
        QCOMPARE(Child(cut, QStringLiteral("数据时间"))->GetValue(), at0);
        fresh.Feed(sim.Ask(ZelFrame::kAfnReadTask, RangeUnit(0, 0xE0000303u, start, end, 0)));
        QCOMPARE(Names(At(fresh.grid, {kTerminal, "普通任务3", "测量点：0", "任务数据【1】"})),
                 (QStringList{"数据结构方式", "测量点：1", "测量点：2", "数据时间"}));

        // A relay task: its relay data set's items, each record with its time.
        fresh.Feed(TerminalFrame(
            ZelFrame::kAfnReadTask,
            Unit(0x0101, kDiRelayTask, Bytes("34 12 00 00") + Year6(start) + Bytes("35 12 00 00") + Year6(end))));
        CDIPropertyGridProperty* relay = At(fresh.grid, {kTerminal, "中继任务1", "测量点：1"});
        QVERIFY(relay != nullptr);
        QCOMPARE(
            Tree(relay),
            QStringLiteral("任务数据【0】\n  示值=12.34\n  数据时间=%1\n任务数据【1】\n  示值=12.35\n  数据时间=%2\n")
                .arg(at0, App::FromTString(CLTime(Year6(end), CLTime::TIME_CYMDHM, 1).GetString())));
        QVERIFY(fresh.host.traces.size() == 1);  // only the terminal group's creation

        QTemporaryDir pictures;
        fresh.grid.resize(720, 1200);
        fresh.grid.ExpandAll(false);
        for (CDIPropertyGridProperty* open :
             {At(fresh.grid, {kTerminal}), At(fresh.grid, {kTerminal, "普通任务2"}),
              At(fresh.grid, {kTerminal, "普通任务2", "测量点：0"}), cut, Child(cut, QStringLiteral("测量点：0")),
              At(fresh.grid, {kTerminal, "中继任务1"}), relay, relay->GetDISubItem(0)})
            fresh.grid.EnsureVisible(open->GetDISubItem(open->GetSubItemsCount() - 1));
        QVERIFY(GuiTest::SaveWidgetPicture(&fresh.grid, GuiTest::PictureFolder(pictures.path() + QLatin1Char('/')) +
                                                            QStringLiteral("answers-tasks.png")));
    }

    void AnOwnTaskParameterReadShowsAndRecords() {
        // A task parameter read by the user (any MSA but FF) shows and is recorded; where the
        // catalogue does not lay it out, its own layout bounds the raw row and the next unit shows.
        CSimPeer sim;
        SBench b;
        b.Feed(sim.Ask(ZelFrame::kAfnReadParam, Unit(0, 0xE0000303u, {}) + Unit(0, 0xE0000104u, {})));
        CDIPropertyGridProperty* raw = At(b.grid, {kTerminal, "未配置数据项(E0000303)", "测量点：0"});
        QVERIFY(raw != nullptr);
        TaskParamLayout::STaskParam param;
        bstring bytes;
        QVERIFY(HexToBytes(App::ToTString(raw->GetValue()), bytes));
        QCOMPARE(TaskParamLayout::Read(bytes, param), bytes.size());
        QVERIFY(At(b.grid, {kTerminal, "APN(E0000104)", "测量点：0"}) != nullptr);
        QCOMPARE(b.manager.m_taskParam.TaskIsValid(3), 1);
    }

    void OneFrameIsShownWholeBeforeTheNext() {
        SBench b;
        b.Tick(0xE0000104u, 10, 4, QStringLiteral("CMNET"));
        // A box's event loop may hand in the next answer: it waits until the frame is done.
        const bstring next = TerminalFrame(ZelFrame::kAfnReadParam, Unit(0, 0xE0000107u, Bytes("15")));
        QString seenInBox;
        b.host.onMessage = [&](const QString&) {
            b.walk.OnClientRecv(&b.grid, Event(next, &b.manager));
            seenInBox = Tree(b.Terminal());
        };
        b.Feed(TerminalFrame(ZelFrame::kAfnConfirm, Unit(0, 0xE0000104u, {0}) + Unit(0x0201, 0xE0000104u, {0})));
        QVERIFY(!seenInBox.contains(QStringLiteral("心跳周期")));
        QVERIFY(seenInBox.contains(QStringLiteral("测量点：0=成功")));
        QVERIFY(At(b.grid, {kTerminal, "心跳周期(E0000107)", "测量点：0"}) != nullptr);

        // Nothing else runs while a frame is walked.
        bool ran = false;
        QMetaObject::invokeMethod(
            &b.grid, [&ran] { ran = true; }, Qt::QueuedConnection);
        b.Feed(TerminalFrame(ZelFrame::kAfnReadParam,
                             Unit(0, 0xE0000107u, Bytes("20")) + Unit(0, 0xE0000104u, bstring(16, 0x41))));
        QVERIFY(!ran);
        QCoreApplication::processEvents();
        QVERIFY(ran);

        // The walk holds the event's copy only: the link may be gone (the server stopped) by then.
        auto* link = new CClientContext(7, L"");
        link->SetStationID(1);
        link->AddFrameToRecvList(TerminalFrame(ZelFrame::kAfnReadParam, Unit(0, 0xE0000107u, Bytes("45"))));
        const SLinkEvent copy =
            TakeLinkEvent(EWindowRole::DataView, WM_CLIENT_RECV, link, reinterpret_cast<LPARAM>(&b.manager));
        delete link;
        b.walk.OnClientRecv(&b.grid, copy);
        QCOMPARE(b.grid.GetPropertyCount(), 2);
        QVERIFY(b.host.Traced(QStringLiteral("没找到终端")));

        // No link or no frame: traced, nothing shown.
        b.host.traces.clear();
        SLinkEvent noLink = Event(next, &b.manager);
        noLink.bHaveLink = false;
        b.walk.OnClientRecv(&b.grid, noLink);
        SLinkEvent noFrame = Event(bstring(), &b.manager);
        noFrame.bHaveFrame = false;
        b.walk.OnClientRecv(&b.grid, noFrame);
        QCOMPARE(b.host.traces.size(), 2);
        QVERIFY(b.host.traces[0].endsWith(QStringLiteral("终端无效")));
        QVERIFY(b.host.traces[1].endsWith(QStringLiteral("获取报文失败 440100000001")));
        QCOMPARE(b.grid.GetPropertyCount(), 2);
    }

    void AnswersOfASimulatedTerminalThroughTheServer() {
        GuiTest::CTempHome home;
        for (const char* name : {"dataset.xml", "datalist.xml"})
            QVERIFY(QFile::copy(QStringLiteral(VARDEKO_CATALOG_DEFAULT_DIR "/") + QLatin1String(name),
                                home.Path() + QLatin1String(name)));
        const int port = home.ListenOnFreePort();
        GuiTest::CMessageBoxCapture boxes;
        CMainFrame frame;
        QVERIFY(frame.Create());
        CZelRule* rule = frame.GetRule();
        CIocpServer& server = frame.GetServer();
        CDataSetManager* manager = rule->GetDataSetManager();

        // The main data view's part: every answer the rule engine routes to it goes through the walk.
        CTestHost host;
        CSAPropertyGridCtrl grid;
        grid.resize(720, 900);
        CAnswerWalk walk(&host);
        CUiMessageTarget target(&grid, EWindowRole::DataView, [&](std::vector<SLinkEvent>& batch) {
            for (const SLinkEvent& e : batch)
                if (e.message == WM_CLIENT_RECV) walk.OnClientRecv(&grid, e);
        });
        rule->SetDataShowWnd(&target);

        GuiTest::CSimProcess sim({QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                                  QStringLiteral("--heartbeat"), QStringLiteral("0"), QStringLiteral("--reconnect"),
                                  QStringLiteral("600"), QStringLiteral("--max-frame"), QStringLiteral("120")});
        CTerminalListModel* terminals = frame.GetTerminalView()->GetModel();
        QString key;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int row = 0; row < terminals->rowCount(); ++row)
                    if (terminals->Row(row).strName == kName) key = terminals->Row(row).strKey;
                return !key.isEmpty();
            }(),
            20000);
        const QString group = kName + QStringLiteral("(127.0.0.1)");
        // Sends a request built by the rule engine's builders, as the view does.
        const auto send = [&](bstring (CZelRule::*build)(CClientContext*, bstring, unsigned char),
                              const bstring& units) {
            std::lock_guard<std::recursive_mutex> guard(server.GetLock());
            CClientContext* link = server.IsClientExsit(App::ToTString(key));
            return link != nullptr && server.SendData(link, (rule->*build)(link, units, 0)) == 0;
        };

        // A parameter read: the values appear item by item.
        QVERIFY(send(&CZelRule::MakeGetParamerFrame, Unit(0, 0xE0000100u, {}) + Unit(0, 0xE0000130u, {})));
        QTRY_VERIFY_WITH_TIMEOUT(At(grid, {group, "终端时间(E0000130)", "测量点：0"}) != nullptr, 20000);
        QCOMPARE(Names(At(grid, {group, "主站通信地址(E0000100)", "测量点：0"})),
                 (QStringList{"通信地址", "通信通道类型"}));

        // History of eight points, which the terminal sends in several frames.
        const CDateTime start(2026, 5, 1, 10, 0, 0);
        const CDateTime end(2026, 5, 1, 12, 0, 0);
        manager->m_iDataPoints = 8;
        QVERIFY(send(&CZelRule::MakeGetHisDataFrame,
                     RangeUnit(0, 0xE0000100u, start, end, 3) + RangeUnit(0, 0xE0000107u, start, end, 3)));
        QTRY_COMPARE_WITH_TIMEOUT(
            WorkbenchGrid::FindDIGroup(At(grid, {group}), 0xE0000107u, ZelFrame::kAfnReadHistory) != nullptr
                ? Child(WorkbenchGrid::FindDIGroup(At(grid, {group}), 0xE0000107u, ZelFrame::kAfnReadHistory),
                        QStringLiteral("测量点：0"))
                      ->GetSubItemsCount()
                : 0,
            8, 20000);
        CDIPropertyGridProperty* history =
            WorkbenchGrid::FindDIGroup(At(grid, {group}), 0xE0000100u, ZelFrame::kAfnReadHistory);
        QCOMPARE(Child(history, QStringLiteral("测量点：0"))->GetSubItemsCount(), 8);
        const QString picture = GuiTest::PictureFolder(home.Path()) + QStringLiteral("answers-grid.png");
        QVERIFY(GuiTest::SaveWidgetPicture(&grid, picture));

        // The server stops while an answer waits for the window: the walk shows it from its copy.
        QVERIFY(send(&CZelRule::MakeGetCurrentDataFrame, Unit(0, 0xE0000104u, {})));
        for (int i = 0; i < 2000 && target.PendingCount() == 0; ++i) QThread::msleep(5);
        QCOMPARE(target.PendingCount(), std::size_t{1});
        server.StopServer();
        target.DeliverPending();
        QVERIFY(WorkbenchGrid::FindDIGroup(At(grid, {group}), 0xE0000104u, ZelFrame::kAfnReadCurrent) != nullptr);
        rule->SetDataShowWnd(nullptr);
        QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join(QLatin1Char('\n'))));
    }
};

VARDEKO_GUI_TEST_MAIN(AnswerWalkTest)
#include "AnswerWalkTest.moc"
