// One simulated terminal driven frame by frame with a millisecond clock: link management, answers
// to every kind of request, file transfer and the misbehaviour of answers.

#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/TaskParamLayout.h"
#include "sim/CSimCatalog.h"
#include "sim/CSimFileStore.h"
#include "sim/CSimTerminal.h"
#include "sim/tests/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using SimFrame::Unit;

CSimCatalog& Catalog() {
    static CSimCatalog catalog;
    return catalog;
}

// Texts the interpreter writes where it cannot read a frame's data.
const wchar_t* const kUnreadable[] = {L"无效解析", L"数据长度不匹配", L"时间错误", L"未配置",
                                      L"未绑定",   L"invalid",        L"Invalid",  L"没有找到对应配置项"};

// Every frame a terminal sends: a full frame, uplink, and a description without unreadable parts.
// A DI the catalogue lacks (a reported alarm, a file query, a write of an unknown item) is named
// "未配置" or "未绑定配置"; that passes when allowed.
void ExpectSound(const bstring& frame, bool allowUnconfigured = false, const CSimCatalog& catalog = Catalog()) {
    SCOPED_TRACE(BytesToHexA(frame));
    ASSERT_EQ(ZelFrame::CheckFrameValid(frame), 1);
    const CFrameParser parser(frame, &catalog.Manager());
    ASSERT_EQ(parser.IsValid(), 1);
    EXPECT_EQ(parser.m_ctrl.dir, 1);
    EXPECT_EQ(parser.m_addr.GetString(), L"440100000001");
    const tstring desc = parser.GetParseDetail();
    EXPECT_FALSE(desc.empty());
    for (const wchar_t* note : kUnreadable) {
        if (allowUnconfigured && (tstring(note) == L"未配置" || tstring(note) == L"未绑定")) continue;
        EXPECT_EQ(desc.find(note), tstring::npos) << ToUtf8(desc);
    }
}

class SimTerminalTest : public testing::Test {
protected:
    CSimTerminal& Make(const SSimTerminalConfig& config = SSimTerminalConfig(),
                       const CSimCatalog& catalog = Catalog()) {
        m_terminal = std::make_unique<CSimTerminal>(config, catalog);
        return *m_terminal;
    }

    // Brings the terminal online: link up, login, confirmation.
    void LogIn(std::int64_t now = 0) {
        std::vector<bstring> out;
        m_terminal->OnLinkUp(now, out);
        ASSERT_EQ(out.size(), 1u);
        out.clear();
        m_terminal->OnFrame(LinkAnswer(0), now, out);
        ASSERT_EQ(m_terminal->GetState(), CSimTerminal::State::Online);
    }

    // The frames the terminal sends for one master frame.
    std::vector<bstring> Feed(const bstring& frame, std::int64_t now = 0) {
        std::vector<bstring> out;
        m_terminal->OnFrame(frame, now, out);
        return out;
    }

    // The single answer to a request, checked for soundness.
    CFrameParser AnswerTo(const bstring& request, bool allowUnconfigured = false) {
        const std::vector<bstring> out = Feed(request);
        EXPECT_EQ(out.size(), 1u);
        if (out.empty()) return CFrameParser(bstring(), nullptr);
        ExpectSound(out[0], allowUnconfigured);
        return CFrameParser(out[0], nullptr);
    }

    std::vector<bstring> Tick(std::int64_t now) {
        std::vector<bstring> out;
        m_terminal->OnTimer(now, out);
        return out;
    }

    std::unique_ptr<CSimTerminal> m_terminal;
};

// Application data of an answer as (DA, DI, data) units, walked with the catalogue's sizes.
std::uint32_t Di(const CFrameParser& p) {
    return p.m_di.GetDWordValue();
}
bstring AppData(const CFrameParser& p) {
    return p.m_appData.GetData();
}

TEST_F(SimTerminalTest, LogsInHeartbeatsAndStaysConfirmed) {
    SSimTerminalConfig config;
    config.heartbeatSeconds = 30;
    Make(config);
    std::vector<bstring> out;
    m_terminal->OnLinkUp(1000, out);
    ASSERT_EQ(out.size(), 1u);
    ExpectSound(out[0]);
    CFrameParser login(out[0], nullptr);
    EXPECT_EQ(login.m_afn, 0x02);
    EXPECT_EQ(Di(login), 0xE0001000u);
    EXPECT_EQ(login.m_seq.con, 1);
    EXPECT_EQ(login.m_ctrl.prm, 1);
    EXPECT_EQ(m_terminal->GetState(), CSimTerminal::State::LoginWait);

    EXPECT_TRUE(Feed(LinkAnswer(0), 1100).empty());
    EXPECT_EQ(m_terminal->GetState(), CSimTerminal::State::Online);
    EXPECT_EQ(m_terminal->Counters().loginsConfirmed, 1u);

    // Heartbeats come within each period and are confirmed; the sequence number moves on.
    int previousSeq = login.m_seq.seq;
    for (int beat = 0; beat < 3; ++beat) {
        const std::int64_t wake = m_terminal->NextWake();
        ASSERT_GT(wake, 1100 + 30000LL * beat);
        ASSERT_LE(wake, 1100 + 30000LL * (beat + 1));
        EXPECT_TRUE(Tick(wake - 1).empty());
        const std::vector<bstring> beats = Tick(wake);
        ASSERT_EQ(beats.size(), 1u);
        ExpectSound(beats[0]);
        const CFrameParser heartbeat(beats[0], nullptr);
        EXPECT_EQ(Di(heartbeat), 0xE0001001u);
        EXPECT_EQ(heartbeat.m_seq.seq, (previousSeq + 1) & 0x0F);
        previousSeq = heartbeat.m_seq.seq;
        Feed(LinkAnswer(0), wake + 5);
    }
    EXPECT_EQ(m_terminal->Counters().heartbeatsConfirmed, 3u);
    EXPECT_EQ(m_terminal->Counters().errors, 0u);

    // A stop logs out.
    out.clear();
    m_terminal->Stop(out);
    ASSERT_EQ(out.size(), 1u);
    ExpectSound(out[0]);
    EXPECT_EQ(Di(CFrameParser(out[0], nullptr)), 0xE0001002u);
    EXPECT_EQ(m_terminal->GetState(), CSimTerminal::State::Offline);
    // The confirmation of a heartbeat still in flight at the stop is no error.
    EXPECT_TRUE(Feed(LinkAnswer(0), 200000).empty());
    EXPECT_EQ(m_terminal->Counters().errors, 0u);
}

// A fleet logs in together, each terminal with the seed the fleet gives it (N + its index): their
// first heartbeats spread over the whole period instead of coming in the login second together.
TEST_F(SimTerminalTest, FirstHeartbeatsOfAFleetCoverThePeriod) {
    for (const int period : {3, 5, 30}) {
        SCOPED_TRACE(period);
        const std::int64_t periodMs = 1000LL * period;
        constexpr int kTerminals = 50;
        constexpr int kBins = 5;
        int perBin[kBins] = {};
        for (int i = 0; i < kTerminals; ++i) {
            SSimTerminalConfig config;
            config.heartbeatSeconds = period;
            config.seed = 1 + static_cast<std::uint32_t>(i);
            Make(config);
            LogIn(1000);
            const std::int64_t first = m_terminal->NextWake() - 1000;
            ASSERT_GT(first, 0);
            ASSERT_LE(first, periodMs);
            ++perBin[std::min<std::int64_t>(kBins - 1, first * kBins / periodMs)];
        }
        // Every fifth of the period gets some of them (50 spread evenly put 10 in each).
        for (int bin = 0; bin < kBins; ++bin) EXPECT_GE(perBin[bin], 3) << "fifth " << bin;
    }
}

TEST_F(SimTerminalTest, LoginRetriesAfterDenialOrSilence) {
    SSimTerminalConfig config;
    config.answerTimeoutSeconds = 10;
    config.retrySeconds = 4;
    const struct {
        const char* name;
        bool deny;
        std::int64_t resendAt;  // ms after the login
    } rows[] = {
        {"denied: pause, then again", true, 4000 + 50},
        {"silence: again after the answer time-out", false, 10000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Make(config);
        std::vector<bstring> out;
        m_terminal->OnLinkUp(0, out);
        if (row.deny) {
            Feed(LinkAnswer(1), 50);
            EXPECT_EQ(m_terminal->GetState(), CSimTerminal::State::LoginPause);
            EXPECT_EQ(m_terminal->Counters().denials, 1u);
        }
        EXPECT_EQ(m_terminal->NextWake(), row.resendAt);
        EXPECT_TRUE(Tick(row.resendAt - 1).empty());
        const std::vector<bstring> again = Tick(row.resendAt);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(Di(CFrameParser(again[0], nullptr)), 0xE0001000u);
        EXPECT_EQ(m_terminal->Counters().loginsSent, 2u);
        Feed(LinkAnswer(0), row.resendAt + 1);
        EXPECT_EQ(m_terminal->GetState(), CSimTerminal::State::Online);
    }
}

TEST_F(SimTerminalTest, UnansweredHeartbeatsLeadToANewLogin) {
    SSimTerminalConfig config;
    config.heartbeatSeconds = 20;
    config.answerTimeoutSeconds = 5;
    config.heartbeatMisses = 3;
    Make(config);
    LogIn();
    int heartbeats = 0;
    int logins = 0;
    for (int step = 0; step < 50 && logins == 0; ++step) {
        const std::int64_t wake = m_terminal->NextWake();
        ASSERT_NE(wake, CSimTerminal::kNever);
        for (const bstring& frame : Tick(wake)) {
            const std::uint32_t di = Di(CFrameParser(frame, nullptr));
            heartbeats += di == 0xE0001001u;
            logins += di == 0xE0001000u;
        }
    }
    EXPECT_EQ(heartbeats, 3);
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(m_terminal->GetState(), CSimTerminal::State::LoginWait);
    EXPECT_EQ(m_terminal->Counters().errors, 3u);
}

TEST_F(SimTerminalTest, AnswersEchoSequenceAndStationAddress) {
    Make();
    LogIn();
    // The link probe of the master: clock read with MSA FD.
    const CFrameParser answer = AnswerTo(Request(0x0A, ReadUnits({0xE0000130u}), 9, 0xFD));
    EXPECT_EQ(answer.m_msa, 0xFD);
    EXPECT_EQ(answer.m_seq.seq, 9);
    EXPECT_EQ(answer.m_seq.con, 0);
    EXPECT_EQ(answer.m_seq.fir, 1);  // a single frame is first and last
    EXPECT_EQ(answer.m_seq.fin, 1);
    EXPECT_EQ(answer.m_ctrl.prm, 0);
    EXPECT_EQ(answer.m_ctrl.fun, 8);
    EXPECT_EQ(answer.m_afn, 0x0A);
    EXPECT_EQ(Di(answer), 0xE0000130u);
    // The clock reads as now.
    CLTime clock(AppData(answer), CLTime::TIME_YMDHMS, 1);
    ASSERT_EQ(clock.IsValid(), 1);
    EXPECT_LE(std::abs(clock.GetTime().GetSerialSeconds() - CDateTime::Now().GetSerialSeconds()), 5);
}

TEST_F(SimTerminalTest, ReadsEveryCatalogueParameterSoundly) {
    Make();
    LogIn();
    // Parameters, current data and user-defined data alike.
    for (std::uint8_t afn : {0x0A, 0x0C, 0x15})
        for (const auto& [id, set] : Catalog().Manager().m_mapDataSet) {
            const std::uint32_t di = static_cast<std::uint32_t>(id);
            SCOPED_TRACE(testing::Message() << std::hex << static_cast<int>(afn) << " " << di);
            const CFrameParser answer = AnswerTo(Request(afn, ReadUnits({di})));
            if (set.m_vecItems.empty()) continue;
            EXPECT_EQ(answer.m_afn, afn);
            EXPECT_EQ(Di(answer), di);
            int size = 0;
            set.GetSize(size);
            EXPECT_EQ(static_cast<int>(AppData(answer).size()), size);
        }
    // Several units in one read, the identity live.
    const CFrameParser both = AnswerTo(Request(0x0C, ReadUnits({0xE0000120u, 0xE0000121u})));
    EXPECT_EQ(BytesToHexA(AppData(both)), "00 01 44 00 00 21 01 00 E0 01 00 00");
}

TEST_F(SimTerminalTest, UnknownItemsGetANegativeAnswer) {
    Make();
    LogIn();
    for (std::uint8_t afn : {0x0A, 0x0C, 0x10, 0x15, 0x06}) {
        SCOPED_TRACE(static_cast<int>(afn));
        const CFrameParser answer = AnswerTo(Request(afn, ReadUnits({0x12345678u})));
        EXPECT_EQ(answer.m_afn, 0x00);
        EXPECT_EQ(answer.m_ctrl.fun, 9);
        EXPECT_EQ(Di(answer), 0xE0000000u);
        EXPECT_EQ(BytesToHexA(AppData(answer)), "01");
    }
}

bstring Apn(const std::string& text) {
    bstring bytes(16, 0);
    for (std::size_t i = 0; i < text.size() && i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
    return bytes;
}

TEST_F(SimTerminalTest, WritesAnswerPerItemAndAreStored) {
    Make();
    LogIn();
    const bstring pw(16, 0);
    const struct {
        const char* name;
        bstring units;
        const char* results;  // DA DI code per answered unit
    } rows[] = {
        {"one good item", Unit(0, 0xE0000104u, Apn("CMNET")), "00 00 04 01 00 E0 00"},
        {"good, read-only, not BCD",
         Unit(0, 0xE0000104u, Apn("A")) + Unit(0, 0xE0000B00u, Hex("13 20")) + Unit(0, 0xE0000107u, Hex("AB")),
         "00 00 04 01 00 E0 00 00 00 00 0B 00 E0 02 00 00 07 01 00 E0 02"},
        {"unknown item ends the walk", Unit(0, 0x12345678u, Hex("01")) + Unit(0, 0xE0000104u, Apn("B")),
         "00 00 78 56 34 12 04"},
        {"data shorter than the item", Unit(0, 0xE0000104u, Hex("41 42 43")), "00 00 04 01 00 E0 02"},
        {"measuring point parameter", Unit(0x0101, 0xE0800002u, Hex("01 00 00 00 00 00")), "01 01 02 00 80 E0 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A short unit leaves too little for the password: the frame ends with the unit itself.
        const bool longEnough = row.units.size() > 6 + 16;
        const CFrameParser answer = AnswerTo(Request(0x04, longEnough ? row.units + pw : row.units), true);
        EXPECT_EQ(answer.m_afn, 0x04);
        EXPECT_EQ(BytesToHexA(SimFrame::Unit(answer.m_da.GetDA(), Di(answer), AppData(answer))), row.results);
    }
    bstring value;
    ASSERT_TRUE(m_terminal->ReadValue(0, 0xE0000104u, value));
    EXPECT_EQ(value, Apn("A"));  // the later good write wins
    ASSERT_TRUE(m_terminal->ReadValue(0x0101, 0xE0800002u, value));
    EXPECT_EQ(BytesToHexA(value), "01 00 00 00 00 00");
    ASSERT_TRUE(m_terminal->ReadValue(0x0202, 0xE0800002u, value));  // other points keep the default
    EXPECT_EQ(BytesToHexA(value), "00 00 00 00 00 00");
    const CFrameParser read = AnswerTo(Request(0x0A, ReadUnits({0xE0000104u})));
    EXPECT_EQ(AppData(read), Apn("A"));
}

TEST_F(SimTerminalTest, PointMasksAreAnsweredPointByPoint) {
    Make();
    LogIn();
    // Points 1 and 2 (mask 03 of group 1) get an address; a read of points 1 to 3 answers each.
    const CFrameParser written =
        AnswerTo(Request(0x04, Unit(0x0103, 0xE0800002u, Hex("11 22 33 44 55 66")) + bstring(16, 0)));
    EXPECT_EQ(BytesToHexA(AppData(written)), "00");
    const CFrameParser read = AnswerTo(Request(0x0A, ReadUnits({0xE0800002u}, 0x0107)));
    EXPECT_EQ(read.m_da.GetDA(), 0x0101);
    EXPECT_EQ(BytesToHexA(AppData(read)),
              "11 22 33 44 55 66 02 01 02 00 80 E0 11 22 33 44 55 66 04 01 02 00 80 E0 00 00 00 00 00 00");
    // All points and the terminal itself stand as asked.
    EXPECT_EQ(AnswerTo(Request(0x0A, ReadUnits({0xE0800002u}, 0xFFFF))).m_da.GetDA(), 0xFFFF);
    EXPECT_EQ(AnswerTo(Request(0x0A, ReadUnits({0xE0000104u}, 0x0000))).m_da.GetDA(), 0x0000);
}

TEST_F(SimTerminalTest, ClockWritesMoveTheClockAndExpiredLabelsAreRefused) {
    Make();
    LogIn();
    const CDateTime ahead = CDateTime::Now().AddSeconds(3600);
    CLTime set(ahead, CLTime::TIME_YMDHMS, 1);
    const CFrameParser written = AnswerTo(Request(0x04, Unit(0, 0xE0000130u, set.GetData()) + bstring(16, 0)));
    EXPECT_EQ(BytesToHexA(AppData(written)), "00");
    const CFrameParser clock = AnswerTo(Request(0x0A, ReadUnits({0xE0000130u})));
    CLTime read(AppData(clock), CLTime::TIME_YMDHMS, 1);
    EXPECT_LE(std::abs(read.GetTime().GetSerialSeconds() - ahead.GetSerialSeconds()), 5);

    // Time labels: sent an hour ago (terminal time) with 10 minutes allowed is too late; sent now is fine.
    for (const auto& [label, code] : {std::pair{-3600, "05"}, std::pair{0, "00"}}) {
        const CDateTime sent = ahead.AddSeconds(label);
        bstring tp{SimFrame::ToBcd(sent.GetSecond()), SimFrame::ToBcd(sent.GetMinute()),
                   SimFrame::ToBcd(sent.GetHour()), SimFrame::ToBcd(sent.GetDay()), 10};
        const bstring frame = MasterFrame(0x4A, 1, 0x04, 0xE3, Unit(0, 0xE0000104u, Apn("X")) + bstring(16, 0) + tp);
        const CFrameParser answer = AnswerTo(frame);
        EXPECT_EQ(BytesToHexA(AppData(answer)), code);
    }
}

// A history, event or task read unit: DA, DI, start and end as CC YY MM DD hh mm, density.
bstring RangeUnit(std::uint32_t di, const char* start, const char* end, int density = -1) {
    bstring unit = Unit(0, di, Hex(start) + Hex(end));
    if (density >= 0) unit += static_cast<std::uint8_t>(density);
    return unit;
}

TEST_F(SimTerminalTest, HistoryEventAndTaskReadsGiveRecords) {
    Make();
    LogIn();
    // 15-minute density over one hour: four points of the item followed by their times.
    const CFrameParser history =
        AnswerTo(Request(0x0D, RangeUnit(0xE0000107u, "20 26 12 13 10 00", "20 26 12 13 11 00", 3)));
    EXPECT_EQ(history.m_afn, 0x0D);
    EXPECT_EQ(BytesToHexA(AppData(history)),
              "00 20 26 12 13 10 00 00 20 26 12 13 10 15 00 20 26 12 13 10 30 00 20 26 12 13 10 45");
    // Daily density over three days of the terminal address.
    const CFrameParser days =
        AnswerTo(Request(0x0D, RangeUnit(0xE0000121u, "20 26 12 01 00 00", "20 26 12 04 00 00", 6)));
    EXPECT_EQ(AppData(days).size(), 3u * (3 + 6));

    const CFrameParser events =
        AnswerTo(Request(0x0E, RangeUnit(0xE0000B01u, "20 26 12 01 00 00", "20 26 12 04 00 00")));
    EXPECT_EQ(events.m_afn, 0x0E);
    EXPECT_EQ(AppData(events).size(), 6u);
    const CFrameParser alarms =
        AnswerTo(Request(0x13, RangeUnit(0xE0000B02u, "20 26 12 01 00 00", "20 26 12 04 00 00")));
    EXPECT_EQ(alarms.m_afn, 0x13);

    // Task data of task 1 (self-describing): records of one group (the clock of point 0) and two times.
    const CFrameParser task =
        AnswerTo(Request(0x12, RangeUnit(0xE0000301u, "20 26 12 13 10 00", "20 26 12 13 11 00", 4)));
    EXPECT_EQ(task.m_afn, 0x12);
    EXPECT_EQ(BytesToHexA(AppData(task).substr(0, 3 + 6)), "00 01 00 00 00 30 01 00 E0");
    EXPECT_EQ(AppData(task).size(), 2u * (3 + 6 + 6 + 5 + 6));
    // A relay task or a range without points has nothing to give.
    EXPECT_EQ(AnswerTo(Request(0x12, RangeUnit(0xE0000401u, "20 26 12 13 10 00", "20 26 12 13 11 00", 4))).m_afn, 0x00);
    EXPECT_EQ(AnswerTo(Request(0x0D, RangeUnit(0x12345678u, "20 26 12 13 10 00", "20 26 12 13 11 00", 4))).m_afn, 0x00);
}

TEST_F(SimTerminalTest, ReportsOnItsOwnAskForConfirmation) {
    SSimTerminalConfig config;
    config.heartbeatSeconds = 0;
    config.alarmSeconds = 5;
    config.taskSeconds = 7;
    Make(config);
    LogIn();
    std::vector<std::uint8_t> afns;
    for (std::int64_t now : {5000, 7000, 10000}) {
        ASSERT_EQ(m_terminal->NextWake(), now);
        for (const bstring& frame : Tick(now)) {
            ExpectSound(frame, true);
            const CFrameParser report(frame, nullptr);
            EXPECT_EQ(report.m_ctrl.prm, 1);
            EXPECT_EQ(report.m_seq.con, 1);
            afns.push_back(report.m_afn);
            Feed(ReportAnswer(afns.size() == 3 ? 1 : 0), now);
        }
    }
    EXPECT_EQ(afns, (std::vector<std::uint8_t>{0x13, 0x12, 0x13}));
    EXPECT_EQ(m_terminal->Counters().reportsConfirmed, 2u);
    EXPECT_EQ(m_terminal->Counters().denials, 1u);
}

// With the shipped catalogue, what a terminal sends by default is described item by item: its
// alarm, its task reports, its task parameters and relay task records.
TEST_F(SimTerminalTest, TheShippedCatalogueDescribesWhatTheTerminalSendsByDefault) {
    const CSimCatalog shipped(FromUtf8(VARDEKO_CATALOG_DEFAULT_DIR));
    SSimTerminalConfig config;
    config.heartbeatSeconds = 0;
    config.alarmSeconds = 5;
    config.taskSeconds = 5;
    Make(config, shipped);
    LogIn();
    const auto described = [&](const bstring& frame, const wchar_t* name) {
        ExpectSound(frame, false, shipped);
        const tstring desc = CFrameParser(frame, &shipped.Manager()).GetParseDetail();
        EXPECT_NE(desc.find(name), tstring::npos) << ToUtf8(desc);
    };
    const std::vector<bstring> reports = Tick(5000);
    ASSERT_EQ(reports.size(), 2u);
    described(reports[0], L"E2000001(停电事件)");
    described(reports[1], L"E0000301(普通任务1)");
    // The default tasks' parameters (task-defined data is laid out by them once read), and the
    // records of a relay task, which the shipped relay data sets describe.
    std::vector<bstring> answer = Feed(Request(0x0A, ReadUnits({0xE0000301u, 0xE0000302u, 0xE0000303u})));
    ASSERT_EQ(answer.size(), 1u);
    described(answer[0], L"任务有效标志:<font color=blue>【01(有效)】");
    answer = Feed(Request(0x12, RangeUnit(0xE0000401u, "20 26 12 13 10 00", "20 26 12 13 11 00", 2)));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(CFrameParser(answer[0], nullptr).m_afn, 0x12);
    for (const bstring& frame : answer) described(frame, L"中继任务1");
}

TEST_F(SimTerminalTest, IgnoresFramesForOthersAndBrokenOnes) {
    Make();
    LogIn();
    const bstring read = ReadUnits({0xE0000130u});
    EXPECT_TRUE(Feed(Request(0x0A, read, 1, 1, 2)).empty());          // terminal 2
    EXPECT_EQ(Feed(Request(0x0A, read, 1, 1, 0xFFFFFF)).size(), 1u);  // whoever is on the link
    bstring uplink = Request(0x0A, read);
    uplink[6] |= 0x80;
    uplink = ZelFrame::GetCompleteFrame(uplink);
    EXPECT_TRUE(Feed(uplink).empty());
    EXPECT_TRUE(Feed(Hex("68 10 00 10 00 68 4B AB 01 44 01 00 00 01 0A 60 00 00 30 01 00 E0 00 16")).empty());
    EXPECT_EQ(m_terminal->Counters().errors, 3u);
    // Bytes in pieces with garbage between frames still reach the answers.
    const bstring request = Request(0x0A, read);
    const bstring stream = Hex("00 68 01") + request + Hex("FF FF") + request;
    std::vector<bstring> out;
    for (std::uint8_t b : stream) m_terminal->OnBytes(&b, 1, 0, out);
    EXPECT_EQ(out.size(), 2u);
}

// The frame the master's file panel sends: AFN 0F, DA 0, a DI and its data.
bstring FileFrame(std::uint32_t di, const bstring& data, int seq = 1) {
    return Request(0x0F, Unit(0, di, data), seq, 1);
}

bstring SectionRecord(std::uint16_t number, const bstring& bytes) {
    bstring record;
    SimFrame::AppendU16(record, number);
    SimFrame::AppendU16(record, static_cast<std::uint16_t>(bytes.size()));
    record += bytes;
    SimFrame::AppendU16(record, CSimFileStore::Crc16(bytes));
    return record;
}

TEST_F(SimTerminalTest, ReceivesFilesAndReportsMissingSections) {
    bstring content;
    for (int i = 0; i < 300; ++i) content += static_cast<std::uint8_t>(i);
    bstring attr;
    SimFrame::AppendU16(attr, 0);
    SimFrame::AppendU16(attr, 3);
    SimFrame::AppendU32(attr, 300);
    attr += bstring(32, 0x41);
    SimFrame::AppendU16(attr, CSimFileStore::Crc16(content));
    bstring query = attr;
    SimFrame::AppendU16(query, 0);
    SimFrame::AppendU16(query, 2);

    const struct {
        const char* name;
        double lossRate;
        bool sectionsAnswered;
    } rows[] = {{"no loss", 0.0, true}, {"every section lost", 1.0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SSimTerminalConfig config;
        config.lostSectionRate = row.lossRate;
        Make(config);
        LogIn();
        const CFrameParser started = AnswerTo(FileFrame(0xE3010001u, attr));
        EXPECT_EQ(started.m_afn, 0x00);
        EXPECT_EQ(Di(started), 0xE0000000u);
        EXPECT_EQ(BytesToHexA(AppData(started)), "00");
        for (std::uint16_t n : {0, 2}) {
            const std::vector<bstring> out =
                Feed(FileFrame(0xE3010002u, SectionRecord(n, content.substr(n * 128u, 128))));
            ASSERT_EQ(out.size(), row.sectionsAnswered ? 1u : 0u);
            if (!out.empty()) {
                EXPECT_EQ(BytesToHexA(CFrameParser(out[0], nullptr).m_appData.GetData()), "00");
            }
        }
        const std::vector<bstring> out = Feed(FileFrame(0xE3010003u, query));
        ASSERT_EQ(out.size(), 1u);
        const CFrameParser answer(out[0], nullptr);
        EXPECT_EQ(answer.m_afn, 0x0F);
        EXPECT_EQ(Di(answer), 0xE3010003u);
        const bstring data = AppData(answer);
        ASSERT_GE(data.size(), CSimFileStore::kQueryLen + 2);
        EXPECT_EQ(data.substr(0, CSimFileStore::kQueryLen), query);
        EXPECT_EQ(BytesToHexA(data.substr(CSimFileStore::kQueryLen)),
                  row.sectionsAnswered ? "01 00 01 00" : "03 00 00 00 01 00 02 00");
        EXPECT_EQ(m_terminal->Counters().sectionsLost, row.sectionsAnswered ? 0u : 2u);
    }
    // A section with a broken CRC is refused.
    Make();
    LogIn();
    AnswerTo(FileFrame(0xE3010001u, attr));
    bstring broken = SectionRecord(1, content.substr(128, 128));
    broken[5] ^= 0xFF;
    const CFrameParser refused = AnswerTo(FileFrame(0xE3010002u, broken));
    EXPECT_EQ(refused.m_ctrl.fun, 9);
    EXPECT_EQ(BytesToHexA(AppData(refused)), "01");
}

TEST_F(SimTerminalTest, LateAndMissingAnswers) {
    const bstring request = Request(0x0A, ReadUnits({0xE0000130u}));
    SSimTerminalConfig late;
    late.lateAnswerMs = 1500;
    late.heartbeatSeconds = 0;
    Make(late);
    LogIn();
    EXPECT_TRUE(Feed(request, 100).empty());
    EXPECT_EQ(m_terminal->NextWake(), 1600);
    EXPECT_TRUE(Tick(1599).empty());
    const std::vector<bstring> out = Tick(1600);
    ASSERT_EQ(out.size(), 1u);
    ExpectSound(out[0]);
    EXPECT_EQ(m_terminal->Counters().answersSent, 1u);

    SSimTerminalConfig silent;
    silent.noAnswerRate = 1.0;
    Make(silent);
    LogIn();
    EXPECT_TRUE(Feed(request).empty());
    EXPECT_EQ(m_terminal->Counters().answersWithheld, 1u);
    EXPECT_EQ(m_terminal->Counters().requests, 1u);
}

}  // namespace

namespace {

// A catalogue folder with one alarm data set using every item shape: a time, a bit field, a counted
// repetition and a length-prefixed block.
const char kDataset[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<dataset>
  <group>
    <data id="E2000001" name="测试告警" desc="测试告警">
      <item name="发生时间" type="time6" len="6"/>
      <item name="状态" type="bin" len="1">
        <item name="A" type="bit" len="1" unit="bit"/>
        <item name="B" type="bit" len="1" unit="bit"/>
        <item name="C" type="bit" len="1" unit="bit" default="1"/>
      </item>
      <item name="数量" type="dec" len="1">
        <item name="X" type="dec" len="1"/>
        <item name="Y" type="bcd" len="2"/>
      </item>
      <item name="块长度" type="dec" len="1">
        <item name="块" type="comm" len="0"/>
      </item>
    </data>
  </group>
</dataset>
)";

TEST(SimCatalog, FilesGiveLayoutsForEveryItemShape) {
    char folder[] = "/tmp/vardeko-sim-catalog-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    {
        std::ofstream file(std::string(folder) + "/dataset.xml");
        file << kDataset;
    }
    const CSimCatalog catalog(FromUtf8(folder));
    std::filesystem::remove_all(folder);
    ASSERT_EQ(catalog.Knows(0xE2000001u), 1);
    EXPECT_EQ(catalog.Knows(0xE0000104u), 0);  // the files replace the built-in parameters
    EXPECT_EQ(catalog.Knows(0xE0001000u), 1);  // the protocol's own data sets stay

    bstring data;
    ASSERT_TRUE(catalog.DefaultData(0xE2000001u, data));
    ASSERT_EQ(data.size(), 12u);
    EXPECT_EQ(BytesToHexA(data.substr(6)), "04 01 00 00 00 00");  // C set; one repetition; empty block
    EXPECT_EQ(catalog.MeasureData(0xE2000001u, data, 0), 12);
    EXPECT_EQ(catalog.CheckData(0xE2000001u, data), 1);

    // Two repetitions and a block of three bytes; then the same cut short, and a bad BCD value.
    const bstring longer = data.substr(0, 7) + Hex("02 01 12 34 02 56 78 03 41 42 43");
    EXPECT_EQ(catalog.MeasureData(0xE2000001u, longer, 0), static_cast<int>(longer.size()));
    EXPECT_EQ(catalog.CheckData(0xE2000001u, longer), 1);
    EXPECT_EQ(catalog.MeasureData(0xE2000001u, longer.substr(0, longer.size() - 1), 0), -2);
    bstring badBcd = longer;
    badBcd[9] = 0xAB;
    EXPECT_EQ(catalog.CheckData(0xE2000001u, badBcd), 0);
    EXPECT_EQ(catalog.MeasureData(0x12345678u, longer, 0), -1);

    // A terminal reporting this alarm sends a frame the interpreter reads item by item.
    SSimTerminalConfig config;
    config.alarmSeconds = 1;
    config.heartbeatSeconds = 0;
    CSimTerminal terminal(config, catalog);
    std::vector<bstring> out;
    terminal.OnLinkUp(0, out);
    terminal.OnFrame(LinkAnswer(0), 0, out);
    out.clear();
    terminal.OnTimer(1000, out);
    ASSERT_EQ(out.size(), 1u);
    const CFrameParser report(out[0], &catalog.Manager());
    ASSERT_EQ(report.IsValid(), 1);
    const tstring desc = report.GetParseDetail();
    EXPECT_NE(desc.find(L"测试告警"), tstring::npos);
    for (const wchar_t* note : kUnreadable) EXPECT_EQ(desc.find(note), tstring::npos) << ToUtf8(desc);
}

}  // namespace

// ---- Answers the workbench's reads and writes need: several frames, passwords, densities, tasks,
// relay and user-defined data, events in a range, received files ----

namespace {

// The data units of a frame: its first DA and DI with the application data after them.
bstring UnitsOf(const CFrameParser& p) {
    return SimFrame::Unit(p.m_da.GetDA(), Di(p), AppData(p));
}

// The DIs of a string of units, walked with the catalogue's sizes.
std::vector<std::uint32_t> DisOf(const bstring& units) {
    std::vector<std::uint32_t> dis;
    std::size_t pos = 0;
    while (pos + 6 <= units.size()) {
        const std::uint32_t di = SimFrame::ReadU32(units, pos + 2);
        const int size = Catalog().MeasureData(di, units, pos + 6);
        if (size < 0) break;
        dis.push_back(di);
        pos += 6 + static_cast<std::size_t>(size);
    }
    return dis;
}

TEST_F(SimTerminalTest, LongAnswersGoOutInSeveralFramesThatEachReadAlone) {
    SSimTerminalConfig config;
    config.maxFrameBytes = 200;
    Make(config);
    LogIn();
    // A day of quarter hours of one item: 96 points of a byte and a six-byte time. The request's
    // sequence number 14 makes the numbering wrap.
    const std::vector<bstring> frames =
        Feed(Request(0x0D, RangeUnit(0xE0000107u, "20 26 12 13 00 00", "20 26 12 14 00 00", 3), 14));
    ASSERT_GT(frames.size(), 3u);
    bstring points;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSound(frames[i]);
        EXPECT_LE(frames[i].size(), 200u);
        const CFrameParser part(frames[i], nullptr);
        EXPECT_EQ(part.m_seq.fir, i == 0 ? 1 : 0);
        EXPECT_EQ(part.m_seq.fin, i + 1 == frames.size() ? 1 : 0);
        EXPECT_EQ(part.m_seq.seq, (14 + i) & 0x0F);
        EXPECT_EQ(part.m_seq.con, 0);
        EXPECT_EQ(Di(part), 0xE0000107u);
        EXPECT_EQ(AppData(part).size() % 7, 0u);  // whole points only
        points += AppData(part);
    }
    ASSERT_EQ(points.size(), 96u * 7);
    EXPECT_EQ(BytesToHexA(points.substr(1, 6)), "20 26 12 13 00 00");
    EXPECT_EQ(BytesToHexA(points.substr(points.size() - 6)), "20 26 12 13 23 45");

    // Many units: every catalogue DI at once, whole units in each frame, all of them in order.
    bstring request;
    std::vector<std::uint32_t> asked;
    for (const auto& [id, set] : Catalog().Manager().m_mapDataSet) {
        if (set.m_vecItems.empty()) continue;
        asked.push_back(static_cast<std::uint32_t>(id));
        request += SimFrame::Unit(0, asked.back(), {});
    }
    std::vector<std::uint32_t> answered;
    const std::vector<bstring> parts = Feed(Request(0x0A, request, 2));
    ASSERT_GT(parts.size(), 1u);
    for (const bstring& frame : parts) {
        ExpectSound(frame);
        const std::vector<std::uint32_t> dis = DisOf(UnitsOf(CFrameParser(frame, nullptr)));
        answered.insert(answered.end(), dis.begin(), dis.end());
    }
    EXPECT_EQ(answered, asked);
}

TEST_F(SimTerminalTest, WritesCarryingAnotherPasswordAreRefusedItemByItem) {
    const bstring password = Hex("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00");
    const bstring units = Unit(0, 0xE0000104u, Apn("NEW")) + Unit(0, 0xE0000107u, Hex("05"));
    const struct {
        const char* name;
        bstring configured;
        bstring sent;
        const char* codes;
    } rows[] = {
        {"no password set: no check", bstring(), bstring(16, 0), "00 00"},
        {"the right password", password, password, "00 00"},
        {"another password", password, bstring(16, 0), "03 03"},
        {"no room for a password", password, bstring(), "03"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SSimTerminalConfig config;
        config.password = row.configured;
        Make(config);
        LogIn();
        const std::vector<bstring> out =
            Feed(Request(0x04, row.sent.empty() ? Unit(0, 0xE0000107u, Hex("05")) : units + row.sent));
        ASSERT_EQ(out.size(), 1u);
        ExpectSound(out[0]);
        const CFrameParser answer(out[0], &Catalog().Manager());
        std::string codes;
        const bstring all = UnitsOf(answer);
        for (std::size_t pos = 6; pos < all.size(); pos += 7)
            codes += (codes.empty() ? "" : " ") + BytesToHexA(all.substr(pos, 1));
        EXPECT_EQ(codes, row.codes);
        const bool written = std::string(row.codes).find("03") == std::string::npos;
        bstring apn;
        ASSERT_TRUE(m_terminal->ReadValue(0, 0xE0000104u, apn));
        EXPECT_EQ(apn == Apn("NEW"), written);
        if (!written) {
            EXPECT_NE(answer.GetParseDetail().find(L"密码权限不足"), tstring::npos);
        }
    }
}

TEST_F(SimTerminalTest, HistoryPointsFollowTheAskedDensityAsTheMasterCountsThem) {
    Make();
    LogIn();
    const struct {
        int density;
        const char* start;
        const char* end;
        std::size_t points;  // 0: a negative answer
        const char* first;
        const char* last;
    } rows[] = {
        {1, "20 26 12 13 10 07", "20 26 12 13 10 09", 2, "20 26 12 13 10 07", "20 26 12 13 10 08"},
        {2, "20 26 12 13 10 07", "20 26 12 13 10 31", 5, "20 26 12 13 10 05", "20 26 12 13 10 25"},
        {3, "20 26 12 13 10 07", "20 26 12 13 10 59", 3, "20 26 12 13 10 00", "20 26 12 13 10 30"},
        {4, "20 26 12 13 10 07", "20 26 12 13 11 29", 2, "20 26 12 13 10 00", "20 26 12 13 10 30"},
        {5, "20 26 12 13 10 30", "20 26 12 13 13 10", 3, "20 26 12 13 10 00", "20 26 12 13 12 00"},
        {6, "20 26 12 01 06 00", "20 26 12 04 00 00", 3, "20 26 12 01 00 00", "20 26 12 03 00 00"},
        {7, "20 26 11 15 08 00", "20 27 02 01 00 00", 3, "20 26 11 01 00 00", "20 27 01 01 00 00"},
        {0, "20 26 12 13 10 00", "20 26 12 13 11 00", 4, "20 26 12 13 10 00", "20 26 12 13 10 45"},
        {3, "20 26 12 13 10 07", "20 26 12 13 10 09", 0, "", ""},  // less than one period
        {3, "20 26 12 13 11 00", "20 26 12 13 10 00", 0, "", ""},  // the end before the start
        {8, "20 26 12 13 10 00", "20 26 12 13 11 00", 0, "", ""},  // a spare density code
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.density) + " " + row.start + " - " + row.end);
        const std::vector<bstring> out = Feed(Request(0x0D, RangeUnit(0xE0000107u, row.start, row.end, row.density)));
        ASSERT_EQ(out.size(), 1u);
        const CFrameParser answer(out[0], nullptr);
        if (row.points == 0) {
            EXPECT_EQ(answer.m_afn, 0x00);
            continue;
        }
        // The master reads exactly the points it counted: every one is there, with its time.
        Catalog().Manager().m_iDataPoints = static_cast<std::int32_t>(row.points);
        ExpectSound(out[0]);
        Catalog().Manager().m_iDataPoints = 0;
        const bstring data = AppData(answer);
        ASSERT_EQ(data.size(), row.points * 7);
        EXPECT_EQ(BytesToHexA(data.substr(1, 6)), row.first);
        EXPECT_EQ(BytesToHexA(data.substr(data.size() - 6)), row.last);
    }
}

// The data units of a parameter answer filed in a task parameter table, as the workbench files them.
void FileTaskParameters(const CFrameParser& answer, DefinedTaskParam& table) {
    const bstring units = UnitsOf(answer);
    std::size_t pos = 0;
    while (pos + 6 <= units.size()) {
        const std::size_t used =
            TaskParamLayout::FillDefinedTaskParam(SimFrame::ReadU32(units, pos + 2), units.substr(pos + 6), table);
        ASSERT_GT(used, 0u);
        pos += 6 + used;
    }
    EXPECT_EQ(pos, units.size());
}

// Keeps a task parameter table in the shared catalogue for one test.
class CTaskTable {
public:
    CTaskTable() { Table().clear(); }
    ~CTaskTable() { Table().clear(); }
    static DefinedTaskParam& Table() { return Catalog().Manager().m_taskParam; }
};

TEST_F(SimTerminalTest, TaskParametersLayOutTaskDataInBothForms) {
    Make();
    LogIn();
    CTaskTable tasks;
    // The parameter call before a task-data read: station address FF, the three default tasks and
    // one the terminal does not have.
    const CFrameParser params =
        AnswerTo(Request(0x0A, ReadUnits({0xE0000301u, 0xE0000302u, 0xE0000303u, 0xE0000310u}), 5, 0xFF), true);
    EXPECT_EQ(params.m_msa, 0xFF);
    FileTaskParameters(params, CTaskTable::Table());
    const struct {
        std::uint32_t task;
        int mode;
        std::vector<std::uint32_t> points;
        std::vector<std::uint32_t> dis;
    } rows[] = {
        {1, 0, {0}, {0xE0000130u}},
        {2, 1, {0}, {0xE0000130u, 0xE0000107u}},
        {3, 1, {1, 2}, {0xE0800002u, 0xE0800003u}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.task);
        const TaskParamDAI* entry = CTaskTable::Table().GetTaskDAIParam(row.task);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_iValid, 1);
        EXPECT_EQ(entry->m_iStructMode, row.mode);
        EXPECT_EQ(entry->m_vecDA, row.points);
        EXPECT_EQ(entry->m_vecDI, row.dis);
        EXPECT_EQ(CTaskTable::Table().NeedToCallTaskParam(row.task), 0);

        // An hour at 15 minutes: four records, each read whole with the parameter.
        const std::vector<bstring> out =
            Feed(Request(0x12, RangeUnit(0xE0000300u + row.task, "20 26 12 13 10 00", "20 26 12 13 11 00", 3)));
        ASSERT_EQ(out.size(), 1u);
        ExpectSound(out[0]);
        const CFrameParser data(out[0], &Catalog().Manager());
        EXPECT_EQ(AppData(data)[0], row.mode);
        const tstring desc = data.GetParseDetail();
        EXPECT_NE(desc.find(L"任务数据【3】"), tstring::npos);
        EXPECT_EQ(desc.find(L"任务数据【4】"), tstring::npos);
        if (row.task == 3) {
            EXPECT_NE(desc.find(L"测量点:<font color=blue>【02 01(2)】</font>"), tstring::npos);
        }
    }
    EXPECT_EQ(CTaskTable::Table().GetTaskDAIParam(16), nullptr);  // not valid: nothing recorded
    // Without the parameter, task-defined data cannot be placed.
    CTaskTable::Table().clear();
    const std::vector<bstring> unplaced =
        Feed(Request(0x12, RangeUnit(0xE0000302u, "20 26 12 13 10 00", "20 26 12 13 10 15", 3)));
    ASSERT_EQ(unplaced.size(), 1u);
    EXPECT_NE(CFrameParser(unplaced[0], &Catalog().Manager()).GetParseDetail().find(L"任务数据与任务参数不匹配"),
              tstring::npos);
    // Nor has a task the terminal lacks any data.
    EXPECT_EQ(AnswerTo(Request(0x12, RangeUnit(0xE0000310u, "20 26 12 13 10 00", "20 26 12 13 11 00", 3))).m_afn, 0x00);
}

TEST_F(SimTerminalTest, TaskParameterWritesDefineAndRemoveTasks) {
    Make();
    LogIn();
    CTaskTable tasks;
    // Task 5: valid, task-defined, points 1 and 2 in one DA, one DI, sampled hourly.
    const std::string fixed = "30 12 06 05 13 01 01 01 30 12 06 05 13 01 01 01 00 00";
    const struct {
        const char* name;
        std::string param;
        const char* code;
    } rows[] = {
        {"unknown DI", "01 " + fixed + " 01 03 01 01 99 99 00 E0", "02"},
        {"no DA", "01 " + fixed + " 00 01 02 00 80 E0", "02"},
        {"cut short", "01 " + fixed + " 01 03 01 01 02 00", "02"},
        {"valid", "01 " + fixed + " 01 03 01 01 02 00 80 E0", "00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CFrameParser answer =
            AnswerTo(Request(0x04, Unit(0, 0xE0000305u, Hex(row.param)) + bstring(16, 0)), true);
        EXPECT_EQ(BytesToHexA(AppData(answer)), row.code);
    }
    const SSimTask* task = m_terminal->FindTask(5);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->taskDefined);
    EXPECT_EQ(task->PeriodSeconds(), 3600);
    FileTaskParameters(AnswerTo(Request(0x0A, ReadUnits({0xE0000305u})), true), CTaskTable::Table());
    EXPECT_EQ(CTaskTable::Table().GetTaskDAIParam(5)->m_vecDA, (std::vector<std::uint32_t>{1, 2}));
    // Density 0 takes the task's own period: three hours, three records of two blocks.
    const std::vector<bstring> out =
        Feed(Request(0x12, RangeUnit(0xE0000305u, "20 26 12 13 10 00", "20 26 12 13 13 00", 0)));
    ASSERT_EQ(out.size(), 1u);
    ExpectSound(out[0]);
    EXPECT_EQ(AppData(CFrameParser(out[0], nullptr)).size(), 3u * (1 + 2 * (2 + 6) + 6));

    // Written as not valid, the task goes: its parameter reads not valid and it has no data.
    EXPECT_EQ(BytesToHexA(AppData(
                  AnswerTo(Request(0x04, Unit(0, 0xE0000305u, Hex("00 " + fixed + " 00 00")) + bstring(16, 0)), true))),
              "00");
    EXPECT_EQ(m_terminal->FindTask(5), nullptr);
    EXPECT_EQ(AppData(AnswerTo(Request(0x0A, ReadUnits({0xE0000305u})), true))[0], 0x00);
}

TEST_F(SimTerminalTest, ManyGroupsAreCountedAsPointsTimesDis) {
    // 20 points x 13 DIs = 260 groups: more than 256, so the count is sent as n = 20, m = 13.
    SSimTask task;
    task.number = 9;
    std::vector<int> points;
    for (int p = 1; p <= 20; ++p) points.push_back(p);
    ASSERT_TRUE(SSimTask::PointsToDas(points, task.das));
    EXPECT_EQ(task.das, (std::vector<std::uint16_t>{0x01FF, 0x02FF, 0x030F}));
    for (const auto& [id, set] : Catalog().Manager().m_mapDataSet)
        if (!set.m_vecItems.empty() && task.dis.size() < 13) task.dis.push_back(static_cast<std::uint32_t>(id));
    ASSERT_EQ(task.dis.size(), 13u);
    SSimTerminalConfig config;
    config.tasks = {task};
    config.maxFrameBytes = 200;  // a record is never cut, whatever the limit
    Make(config);
    LogIn();
    const std::vector<bstring> out =
        Feed(Request(0x12, RangeUnit(0xE0000309u, "20 26 12 13 10 00", "20 26 12 13 10 01", 1)));
    ASSERT_EQ(out.size(), 1u);
    ExpectSound(out[0]);
    const tstring desc = CFrameParser(out[0], &Catalog().Manager()).GetParseDetail();
    EXPECT_NE(desc.find(L"数据组数（n×m）:<font color=blue>【14 0D(260)】</font>"), tstring::npos);

    // A task whose record no frame can hold (200 points x 40 APNs) has no data, and says so.
    task.das.clear();
    points.clear();
    for (int p = 1; p <= 200; ++p) points.push_back(p);
    ASSERT_TRUE(SSimTask::PointsToDas(points, task.das));
    task.dis.assign(40, 0xE0000104u);
    config.tasks = {task};
    Make(config);
    LogIn();
    EXPECT_EQ(AnswerTo(Request(0x12, RangeUnit(0xE0000309u, "20 26 12 13 10 00", "20 26 12 13 10 01", 1))).m_afn, 0x00);
    EXPECT_EQ(m_terminal->Counters().errors, 1u);
}

TEST_F(SimTerminalTest, TaskReportsTakeTheTasksOwnForm) {
    SSimTerminalConfig config;
    config.heartbeatSeconds = 0;
    config.taskSeconds = 5;
    config.taskDi = 0xE0000303u;
    Make(config);
    LogIn();
    CTaskTable tasks;
    FileTaskParameters(AnswerTo(Request(0x0A, ReadUnits({0xE0000303u}), 1, 0xFF), true), CTaskTable::Table());
    const std::vector<bstring> out = Tick(5000);
    ASSERT_EQ(out.size(), 1u);
    ExpectSound(out[0]);
    const CFrameParser report(out[0], nullptr);
    EXPECT_EQ(report.m_afn, 0x12);
    EXPECT_EQ(report.m_seq.con, 1);
    EXPECT_EQ(BytesToHexA(AppData(report).substr(0, 3)), "01 01 01");  // task-defined, first block: point 1
}

// A catalogue with relay data sets (a relay read and relay task 1) and an event with a time.
const char kRelayDataset[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<dataset>
  <group>
    <data id="E2000001" name="测试事件" desc="测试事件">
      <item name="发生时间" type="time6" len="6"/>
      <item name="事件码" type="dec" len="1"/>
    </data>
  </group>
  <specialgroup>
    <data id="E1000001" name="中继抄表" desc="中继抄表">
      <item name="电能示值" type="bcd" len="4" decimal="2"/>
    </data>
    <data id="E0000401" name="中继任务1" desc="中继任务">
      <item name="中继数据长度" type="dec" len="1">
        <item name="中继数据" type="comm"/>
      </item>
    </data>
  </specialgroup>
</dataset>
)";

std::unique_ptr<CSimCatalog> CatalogOf(const char* xml) {
    char folder[] = "/tmp/vardeko-sim-catalog-XXXXXX";
    if (mkdtemp(folder) == nullptr) return nullptr;
    {
        std::ofstream file(std::string(folder) + "/dataset.xml");
        file << xml;
    }
    auto catalog = std::make_unique<CSimCatalog>(FromUtf8(folder));
    std::filesystem::remove_all(folder);
    return catalog;
}

TEST_F(SimTerminalTest, RelayUserDefinedAndEventAnswers) {
    const std::unique_ptr<CSimCatalog> catalog = CatalogOf(kRelayDataset);
    ASSERT_NE(catalog, nullptr);
    Make(SSimTerminalConfig(), *catalog);
    LogIn();
    // Relay: a read gives what the device holds, a unit with data hands it over and gives it back.
    const struct {
        const char* name;
        bstring units;
        const char* data;
    } rows[] = {
        {"read", ReadUnits({0xE1000001u}), "00 00 00 00"},
        {"hand over", Unit(0, 0xE1000001u, Hex("34 12 00 00")), "34 12 00 00"},
        {"read again", ReadUnits({0xE1000001u}), "34 12 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<bstring> out = Feed(Request(0x10, row.units));
        ASSERT_EQ(out.size(), 1u);
        ExpectSound(out[0], false, *catalog);
        const CFrameParser answer(out[0], nullptr);
        EXPECT_EQ(answer.m_afn, 0x10);
        EXPECT_EQ(BytesToHexA(AppData(answer)), row.data);
    }
    // Only relay data sets are relayed; a data unit the set cannot read is refused.
    EXPECT_EQ(AnswerTo(Request(0x10, ReadUnits({0xE2000001u})), false).m_afn, 0x00);
    EXPECT_EQ(AnswerTo(Request(0x10, Unit(0, 0xE1000001u, Hex("34 12"))), false).m_afn, 0x00);

    // A relay task: its relay data set's values, each followed by its time.
    const std::vector<bstring> relayTask =
        Feed(Request(0x12, RangeUnit(0xE0000401u, "20 26 12 13 10 00", "20 26 12 13 11 00", 3)));
    ASSERT_EQ(relayTask.size(), 1u);
    ExpectSound(relayTask[0], false, *catalog);
    EXPECT_EQ(BytesToHexA(AppData(CFrameParser(relayTask[0], nullptr))),
              "00 20 26 12 13 10 00 00 20 26 12 13 10 15 00 20 26 12 13 10 30 00 20 26 12 13 10 45");

    // Events: the record's time falls in the asked range.
    const std::vector<bstring> events =
        Feed(Request(0x0E, RangeUnit(0xE2000001u, "20 26 12 01 08 00", "20 26 12 02 00 00")));
    ASSERT_EQ(events.size(), 1u);
    ExpectSound(events[0], false, *catalog);
    EXPECT_EQ(BytesToHexA(AppData(CFrameParser(events[0], nullptr))), "00 00 08 01 12 26 00");
}

TEST_F(SimTerminalTest, UserDefinedDataIsKeptApartFromTheParameters) {
    Make();
    LogIn();
    EXPECT_EQ(AppData(AnswerTo(Request(0x15, Unit(0, 0xE0000104u, Apn("USER"))))), Apn("USER"));
    EXPECT_EQ(AppData(AnswerTo(Request(0x15, ReadUnits({0xE0000104u})))), Apn("USER"));
    EXPECT_EQ(AppData(AnswerTo(Request(0x0A, ReadUnits({0xE0000104u})))), Apn(""));
}

TEST(SimFileStore, NamesFromTheWireStayInTheirFolder) {
    const struct {
        std::string wire;
        const char* safe;
    } rows[] = {
        {"report.bin", "report.bin"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"", "file"},
        {"  a b  ", "a_b"},
        {".hidden", "_hidden"},
        {"\xE5\x90\x8D", "___"},
        {"a\\b:c", "a_b_c"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wire);
        bstring attr;
        SimFrame::AppendU16(attr, 0);
        SimFrame::AppendU16(attr, 1);
        SimFrame::AppendU32(attr, 1);
        bstring name(32, 0);
        for (std::size_t i = 0; i < row.wire.size(); ++i) name[i] = static_cast<std::uint8_t>(row.wire[i]);
        attr += name;
        SimFrame::AppendU16(attr, 0);
        CSimFileStore store;
        ASSERT_EQ(store.Start(attr), CSimFileStore::Accepted);
        EXPECT_EQ(store.SafeName(), row.safe);
    }
}

TEST_F(SimTerminalTest, CompletedFilesAreWrittenWhole) {
    char folder[] = "/tmp/vardeko-sim-files-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    SSimTerminalConfig config;
    config.fileDir = folder;
    Make(config);
    LogIn();
    bstring content;
    for (int i = 0; i < 700; ++i) content += static_cast<std::uint8_t>(i * 7);
    bstring attr;
    SimFrame::AppendU16(attr, 0);
    SimFrame::AppendU16(attr, 3);
    SimFrame::AppendU32(attr, 700);
    bstring name(32, 0);
    const std::string wireName = "../fw.bin";
    std::copy(wireName.begin(), wireName.end(), name.begin());
    attr += name;
    SimFrame::AppendU16(attr, CSimFileStore::Crc16(content));
    AnswerTo(FileFrame(0xE3010001u, attr));
    for (std::uint16_t n : {2, 0}) AnswerTo(FileFrame(0xE3010002u, SectionRecord(n, content.substr(n * 256u, 256))));
    EXPECT_EQ(m_terminal->LastSavedFile(), "");  // section 1 is missing: nothing written yet
    AnswerTo(FileFrame(0xE3010002u, SectionRecord(1, content.substr(256, 256))));
    const std::string expected = std::string(folder) + "/440100-00000001/_._fw.bin";
    EXPECT_EQ(m_terminal->LastSavedFile(), expected);
    std::ifstream file(expected, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == std::string(content.begin(), content.end())) << bytes.size() << " bytes";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 2u);  // the terminal's folder and the file: no temporary left
    std::filesystem::remove_all(folder);
}

}  // namespace
