// Link management and the handling of received and sent traffic: settings, confirmation
// policies, implicit logins, the passive counter, identity, datagram peers, the link check, and
// what reaches which window.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "EngineFixture.h"
#include "platform/Profile.h"

namespace {

// The offsets follow the frame layout: 68 L L 68 fills bytes 0 to 5, C is byte 6, the address is
// bytes 7 to 12, then MSA is 13, AFN is 14, SEQ is 15, and the data unit starts at 16.
std::uint8_t Ctrl(const bstring& frame) {
    return frame[6];
}
std::uint8_t Seq(const bstring& frame) {
    return frame[15];
}
std::uint8_t Msa(const bstring& frame) {
    return frame[13];
}

// A confirmation frame's data unit (DA 00 00, DI E0000000, result).
bool IsConfirmation(const bstring& frame, std::uint8_t fun, std::uint8_t result) {
    // A confirmation is 25 bytes. That is 16 bytes of header up to SEQ, then AFN 00, then DA 00
    // 00, DI 00 00 00 E0 and the result byte at bytes 16 to 22, then CS and 16. The function is
    // the low nibble of C.
    return frame.size() == 25 && (Ctrl(frame) & 0x0F) == fun && frame[14] == 0x00 &&
           frame.substr(16, 7) == Hex("00 00 00 00 00 E0") + bstring{result};
}

}  // namespace

// Each row writes one settings file and expects what the rule reads from it. StationAddr 300 keeps
// only its low byte, which is 44, while 251 falls back to 1. LoginType maps the confirm, deny and
// silent texts to 0, 1 and 2, and any other text confirms. A password replaces the default only
// when it is exactly 16 hex bytes.
TEST_F(EngineTest, SettingsAreReadWithTheirDefaultsAndRules) {
    const struct {
        const char* name;
        std::string lines;
        int stationAddr;
        int loginType;
        std::uint32_t areaCode;
        bstring pwd;
    } rows[] = {
        {"defaults", "", 1, 0, 440100, bstring(16, 0)},
        {"300 truncates to 44", "StationAddr=300\n", 44, 0, 440100, bstring(16, 0)},
        {"251 becomes 1", "StationAddr=251\n", 1, 0, 440100, bstring(16, 0)},
        {"deny", "LoginType=否认\n", 1, 1, 440100, bstring(16, 0)},
        {"silent", "LoginType=不响应\n", 1, 2, 440100, bstring(16, 0)},
        {"unknown text confirms", "LoginType=maybe\n", 1, 0, 440100, bstring(16, 0)},
        {"area code", "AreaCode=120000\n", 1, 0, 120000, bstring(16, 0)},
        {"password", "Pwd=00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n", 1, 0, 440100,
         Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF")},
        {"short password keeps the default", "Pwd=00 11\n", 1, 0, 440100, bstring(16, 0)},
        {"non-hex password keeps the default", "Pwd=zz\n", 1, 0, 440100, bstring(16, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSettings(row.lines);
        // A fresh rule is used for each row, so every InitRule reads the file just written and no
        // earlier state carries over.
        CZelRule rule;
        rule.InitRule(&m_terminalList, &m_output, &m_alarm, &m_task, 1);
        EXPECT_EQ(rule.GetStationAddr(), row.stationAddr);
        EXPECT_EQ(rule.GetLoginConfirmType(), row.loginType);
        EXPECT_EQ(rule.GetAreaCode(), row.areaCode);
        EXPECT_EQ(rule.GetPwd(), row.pwd);
    }
    // The heartbeat, alarm and task policies use the same text-to-number mapping as the login.
    // TPTime "01 02:03:04" parses to four bytes.
    WriteSettings("TpType=0\nTPTime=01 02:03:04\nHeartBeatType=否认\nAlarmType=不响应\nTaskType=否认\nFcv=0\n");
    CZelRule rule;
    rule.InitRule(&m_terminalList, &m_output, &m_alarm, &m_task, 1);
    EXPECT_EQ(rule.GetHeartBeatConfirmType(), 1);
    EXPECT_EQ(rule.GetAlarmConfirmType(), 2);
    EXPECT_EQ(rule.GetTaskConfirmType(), 1);
    EXPECT_EQ(rule.GetFCV(), 0);
    EXPECT_EQ(rule.GetTPTime().size(), 4u);
}

// Confirm answers the login with result 0 and logs the link in. Deny answers with result 1 and
// does not log it in. Silent sends nothing. In every case the link is named from the frame's
// address.
TEST_F(EngineTest, LoginByPolicy) {
    const struct {
        const char* policy;
        int sent;
        int result;
        int login;
    } rows[] = {{"确认", 1, 0, 1}, {"否认", 1, 1, 0}, {"不响应", 0, -1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.policy);
        WriteSettings(std::string("LoginType=") + row.policy + "\n");
        InitRule();
        CClientContext* ctx = Connect(kLinkAccepted);
        // This clears the messages posted at connect, so the counts below cover the login alone.
        m_terminalList.Take();
        m_output.Take();
        Receive(ctx, LoginFrame(0x75));
        const std::vector<bstring> sent = m_host.TakeSent(ctx);
        ASSERT_EQ(static_cast<int>(sent.size()), row.sent);
        if (row.sent == 1) {
            EXPECT_TRUE(IsConfirmation(sent[0], 11, static_cast<std::uint8_t>(row.result)));
            // The login came with SEQ 0x75, and the answer's SEQ 0x65 keeps its low nibble. The
            // answer's C has bit 0x40 (PRM) clear, while the terminal's 0xC9 had it set.
            EXPECT_EQ(Seq(sent[0]), 0x65);  // the login's own SEQ from the passive counter
            EXPECT_EQ(Ctrl(sent[0]) & 0x40, 0x00);
        }
        EXPECT_EQ(ctx->IsLogin(), row.login);
        EXPECT_EQ(m_terminalList.Count(WM_CLIENT_LOGIN), row.login);
        EXPECT_EQ(m_output.Count(WM_CLIENT_LOGIN), row.login);
        EXPECT_EQ(m_output.Count(WM_CLIENT_RECV), 1);  // the login is logged whatever the answer
        EXPECT_EQ(ctx->GetClientID(), kId1);
    }
}

TEST_F(EngineTest, HeartbeatByPolicyOnlyOnceLoggedIn) {
    const struct {
        const char* policy;
        int sent;
        int result;
        int posted;
    } rows[] = {{"确认", 1, 0, 1}, {"否认", 1, 1, 0}, {"不响应", 0, -1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.policy);
        WriteSettings(std::string("HeartBeatType=") + row.policy + "\n");
        InitRule();
        CClientContext* ctx = Connect(kLinkAccepted);
        Receive(ctx, HeartbeatFrame());
        // A heartbeat before the login gets no answer under any policy. Only a heartbeat after
        // LogIn is answered according to HeartBeatType.
        EXPECT_TRUE(m_host.TakeSent(ctx).empty()) << "a heartbeat before the login is only logged";
        LogIn(ctx);
        Receive(ctx, HeartbeatFrame(0x7A));
        const std::vector<bstring> sent = m_host.TakeSent(ctx);
        ASSERT_EQ(static_cast<int>(sent.size()), row.sent);
        if (row.sent == 1) {
            EXPECT_TRUE(IsConfirmation(sent[0], 11, static_cast<std::uint8_t>(row.result)));
            // The early heartbeat (SEQ 2) seeded the passive counter; the login answer took 2.
            EXPECT_EQ(Seq(sent[0]), 0x63);
        }
        EXPECT_EQ(m_output.Count(WM_CLIENT_HEARDBEAT), row.posted);
    }
}

// SEQ 0x73 has bit 0x10 (CON) set, and 0x63 does not. An alarm or task frame that asks for
// confirmation is answered with function 8, not 11, and is posted once to its own window and
// recorded in the link's list.
TEST_F(EngineTest, ReportedAlarmsAndTaskDataByPolicy) {
    // AFN 13 and 12 with CON set (SEQ bit 4); without CON they take the ordinary path.
    const bstring alarm = TerminalFrame(0xC9, kAddr1, 0x00, 0x13, 0x73, "01 01 14 00 01 E2 00");
    const bstring task = TerminalFrame(0xC9, kAddr1, 0x00, 0x12, 0x73, "01 01 01 03 00 E0 00");
    const bstring alarmNoCon = TerminalFrame(0xC9, kAddr1, 0x00, 0x13, 0x63, "01 01 14 00 01 E2 00");
    const struct {
        const char* policy;
        int sent;
        int result;
    } rows[] = {{"确认", 1, 0}, {"否认", 1, 1}, {"不响应", 0, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.policy);
        WriteSettings(std::string("AlarmType=") + row.policy + "\nTaskType=" + row.policy + "\n");
        InitRule();
        CClientContext* ctx = Connect(kLinkAccepted);
        LogIn(ctx);
        for (const bstring& frame : {alarm, task}) {
            Receive(ctx, frame);
            const std::vector<bstring> sent = m_host.TakeSent(ctx);
            ASSERT_EQ(static_cast<int>(sent.size()), row.sent);
            if (row.sent == 1) {
                EXPECT_TRUE(IsConfirmation(sent[0], 8, static_cast<std::uint8_t>(row.result)));
            }
        }
        EXPECT_EQ(m_alarm.Count(WM_CLIENT_RECV), 1);
        EXPECT_EQ(m_task.Count(WM_CLIENT_RECV), 1);
        EXPECT_EQ(ctx->alarmRecvList.size(), 1u);
        EXPECT_EQ(ctx->taskRecvList.size(), 1u);
        // Without CON the alarm gets no answer, and the alarm window's count stays at 1.
        Receive(ctx, alarmNoCon);
        EXPECT_TRUE(m_host.TakeSent(ctx).empty());
        EXPECT_EQ(m_alarm.Count(WM_CLIENT_RECV), 1);
        m_alarm.Take();
        m_task.Take();
    }
}

TEST_F(EngineTest, DataBeforeLoginIsOnlyLoggedAndFramesArriveInOrder) {
    InitRule();
    m_rule.SetDataShowWnd(&m_dataShow);
    CClientContext* ctx = Connect(kLinkAccepted);
    m_output.Take();
    const bstring data = TerminalFrame(0x88, kAddr1, 0x01, 0x0A, 0x60, "00 00 01 00 00 E0 01");
    // The data frame and the login arrive in one read. The splitter must cut them into two frames
    // and log both in arrival order. The data frame, sent before the login, is neither shown in
    // the data view nor answered.
    Receive(ctx, data + LoginFrame());
    const auto posted = m_output.Take();
    std::vector<UINT> recv;
    for (const auto& p : posted)
        if (p.message == WM_CLIENT_RECV) recv.push_back(p.message);
    EXPECT_EQ(recv.size(), 2u);
    ASSERT_EQ(ctx->outputRecvList.size(), 2u);
    EXPECT_EQ(ctx->outputRecvList[0], data);
    EXPECT_EQ(ctx->outputRecvList[1], LoginFrame());
    EXPECT_EQ(m_dataShow.Count(WM_CLIENT_RECV), 0);
    EXPECT_EQ(ctx->IsLogin(), 1);
    EXPECT_EQ(m_host.TakeSent(ctx).size(), 1u);  // only the login was answered
}

TEST_F(EngineTest, BytesWaitUntilTheWindowsAreSet) {
    CClientContext* ctx = Connect(kLinkAccepted);
    // Before InitRule has set the windows, OnRecv returns 0 and leaves the bytes in the receive
    // buffer. An empty Receive after InitRule then handles the waiting login.
    EXPECT_EQ(Receive(ctx, LoginFrame()), 0);
    EXPECT_EQ(ctx->IsLogin(), 0);
    InitRule();
    Receive(ctx, bstring());
    EXPECT_EQ(ctx->IsLogin(), 1);
}

TEST_F(EngineTest, LatestFramesAddressNamesTheLink) {
    InitRule();
    CClientContext* ctx = Connect(kLinkAccepted);
    LogIn(ctx);
    // The link's identity follows the address of the latest frame that decodes, not the address it
    // logged in with.
    Receive(ctx, TerminalFrame(0xC9, "00 01 44 02 00 00", 0x00, 0x02, 0x73, "00 00 01 10 00 E0"));
    EXPECT_EQ(ctx->GetClientID(), L"440100000002");
    // A frame that passes the splitter but does not decode changes nothing and is still logged.
    m_output.Take();
    Receive(ctx, WrapUserData(Hex("C9 00 01 44 03 00")));
    EXPECT_EQ(ctx->GetClientID(), L"440100000002");
    EXPECT_EQ(m_output.Count(WM_CLIENT_RECV), 1);
}

TEST_F(EngineTest, DatagramPeerLogsInWithItsFirstValidFrame) {
    InitRule();
    CClientContext* ctx = Connect(kLinkUdpServer);
    m_terminalList.Take();
    // For a datagram server peer, any valid frame logs the link in, not only a login frame. Here
    // it is a heartbeat with AFN 02. The same frame is then confirmed with function 11 and result
    // 0.
    Receive(ctx, TerminalFrame(0xC9, kAddr1, 0x00, 0x02, 0x71, "00 00 01 10 00 E0"));
    EXPECT_EQ(ctx->IsLogin(), 1);
    EXPECT_EQ(m_terminalList.Count(WM_CLIENT_LOGIN), 1);
    // ... and the frame was then handled normally: the heartbeat is confirmed.
    const auto sent = m_host.TakeSent(ctx);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(IsConfirmation(sent[0], 11, 0));
}

// Serial links, outgoing datagram links, and outgoing TCP links with ClientLogin=0 are logged in
// at connect, with an identity built from the settings. The area code shows in the datagram row.
// Accepted links, and outgoing TCP links with ClientLogin=1, wait for a login and keep an empty
// identity.
TEST_F(EngineTest, ImplicitLogins) {
    const struct {
        const char* name;
        int kind;
        std::string ip;
        std::string settings;
        int login;
        const wchar_t* id;
    } rows[] = {
        {"serial COM12", kLinkSerial, "COM12", "", 1, L"00001216777215"},
        {"outgoing datagram", kLinkUdpOut, "10.0.0.7", "AreaCode=120000\n", 1, L"12000016777215"},
        {"outgoing TCP, no login needed", kLinkTcpOut, "10.0.0.7", "ClientLogin=0\n", 1, L"44010016777215"},
        {"outgoing TCP that must log in", kLinkTcpOut, "10.0.0.7", "ClientLogin=1\n", 0, L""},
        {"accepted", kLinkAccepted, "10.0.0.7", "ClientLogin=0\n", 0, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSettings(row.settings);
        InitRule();
        m_terminalList.Take();
        CClientContext* ctx = Connect(row.kind, row.ip, 9600);
        EXPECT_EQ(ctx->IsLogin(), row.login);
        EXPECT_EQ(ctx->GetClientID(), row.id);
        EXPECT_EQ(m_terminalList.Count(WM_CLIENT_CONNECT), 1);
        // Links named at connect show their traffic in the terminal list too.
        Receive(ctx, HeartbeatFrame());
        // Terminal-list traffic is posted only for a link that is logged in, so the count equals
        // the login column.
        EXPECT_EQ(m_terminalList.Count(WM_CLIENT_RECV), row.login);
    }
}

TEST_F(EngineTest, LinkCheckProbesQuietLinksAndDropsSilentOnes) {
    WriteSettings("CheckLink=1\nLastRecvTimeout=300\nLastSendTimeout=60\nLinkCheckCount=3\n");
    InitRule();
    CClientContext* never = Connect(kLinkAccepted, "10.0.0.8", 4008);
    // The link gets 1000 seconds of ticks with no received frame and no probe, because the check
    // only watches links that have received something.
    RunFor(never, 1000);
    EXPECT_TRUE(m_host.TakeSent(never).empty()) << "a link that never received is not probed";

    CClientContext* ctx = Connect(kLinkAccepted);
    Tick(ctx);
    LogIn(ctx);  // received at the current clock
    std::vector<std::int64_t> probes;
    // The loop stops when the link is released, with 600 seconds as a cap. Each probe has MSA FD
    // and the data unit 00 00 30 01 00 E0.
    for (int second = 1; second <= 600 && m_host.IsLive(ctx); ++second) {
        SetClock(Clock() + 1);
        Tick(ctx);
        for (const bstring& frame : m_host.TakeSent(ctx)) {
            EXPECT_EQ(Msa(frame), 0xFD);
            EXPECT_EQ(frame.substr(16, 6), Hex("00 00 30 01 00 E0"));
            probes.push_back(second);
        }
        if (second == 600) ADD_FAILURE() << "the link was never dropped";
    }
    // The first probe goes out at second 301, the first second past 300 quiet seconds. Each later
    // probe follows 61 seconds after the one before, the first second past the 60-second send
    // timeout. After the third unanswered probe the link is dropped, and one disconnect is posted.
    EXPECT_EQ(probes, (std::vector<std::int64_t>{301, 362, 423}));
    EXPECT_EQ(m_output.Count(WM_CLIENT_DISCONNECT), 1);
}

TEST_F(EngineTest, AnsweredProbeKeepsTheLink) {
    // With a 10-second receive timeout and a count of 1, each 11-second run sends exactly one
    // probe. An answer carrying MSA FD resets linkCheckCount to 0 and keeps the link live across
    // five rounds.
    WriteSettings("CheckLink=1\nLastRecvTimeout=10\nLastSendTimeout=5\nLinkCheckCount=1\n");
    InitRule();
    m_rule.SetDataShowWnd(&m_dataShow);
    CClientContext* ctx = Connect(kLinkAccepted);
    Tick(ctx);
    LogIn(ctx);
    for (int round = 0; round < 5; ++round) {
        RunFor(ctx, 11);
        ASSERT_EQ(m_host.TakeSent(ctx).size(), 1u) << "round " << round;
        // The terminal answers the probe (MSA FD echoed): consumed, never shown.
        Receive(ctx, TerminalFrame(0x88, kAddr1, 0xFD, 0x0A, 0x60, "00 00 30 01 00 E0 00 00 12 13 11 24"));
        Tick(ctx);
        EXPECT_EQ(ctx->linkCheckCount, 0);
    }
    EXPECT_TRUE(m_host.IsLive(ctx));
    EXPECT_EQ(m_dataShow.Count(WM_CLIENT_RECV), 0);
    // An answer with the workbench's own MSA is shown in the main data view.
    Receive(ctx, TerminalFrame(0x88, kAddr1, 0x01, 0x0A, 0x61, "00 00 30 01 00 E0 00 00 12 13 11 24"));
    EXPECT_EQ(m_dataShow.Count(WM_CLIENT_RECV), 1);
}

// The settings are one record: read at start, read again when the file changes (the owner asks
// once a second), or handed over whole; the tick itself never reads the file.
TEST_F(EngineTest, SettingsAreOneRecordReadAtStartAndWhenTheFileChanges) {
    // With CheckLink=0, 20 seconds of ticks send nothing. RefreshSettings returns 0 while the file
    // is unchanged and 1 once a new file has been read.
    WriteSettings("CheckLink=0\nLastRecvTimeout=10\nLastSendTimeout=5\nMarkIP=0\n");
    InitRule();
    CClientContext* ctx = Connect(kLinkAccepted);
    Tick(ctx);
    LogIn(ctx);
    RunFor(ctx, 20);
    EXPECT_TRUE(m_host.TakeSent(ctx).empty());
    EXPECT_EQ(m_rule.RefreshSettings(), 0) << "unchanged file";

    WriteSettings("CheckLink=1\nLastRecvTimeout=10\nLastSendTimeout=5\nMarkIP=1\n");
    // The host's mark is set to 7 first, so the check after the refresh shows that the value 1
    // came from the file.
    m_host.SetMarkIP(7);
    RunFor(ctx, 3);
    EXPECT_TRUE(m_host.TakeSent(ctx).empty()) << "the tick does not read the file";
    EXPECT_EQ(m_rule.RefreshSettings(), 1);
    EXPECT_EQ(m_host.GetMarkIP(), 1) << "MarkIP is passed on to the link host";
    Tick(ctx);
    // The link has been quiet for more than 10 seconds, so the first tick after the refresh sends
    // one probe.
    EXPECT_EQ(m_host.TakeSent(ctx).size(), 1u);
    EXPECT_EQ(m_rule.RefreshSettings(), 0);

    SZelSettings quiet = m_rule.GetSettings();
    quiet.checkLink = 0;
    quiet.markIp = 0;
    // SetSettings applies a whole record at once, passing MarkIP to the host and stopping probes,
    // without touching the file.
    m_rule.SetSettings(quiet);
    EXPECT_EQ(m_host.GetMarkIP(), 0);
    RunFor(ctx, 30);
    EXPECT_TRUE(m_host.TakeSent(ctx).empty());
}

TEST_F(EngineTest, SerialLinksAreLeftOutOfTheLinkCheck) {
    WriteSettings("CheckLink=1\nLastRecvTimeout=10\nLastSendTimeout=5\nLinkCheckCount=1\n");
    InitRule();
    // A serial link that has received a heartbeat is still never probed over 100 seconds, even
    // with the check on and a 10-second timeout.
    CClientContext* ctx = Connect(kLinkSerial, "COM3", 9600);
    Tick(ctx);
    Receive(ctx, HeartbeatFrame());
    m_host.TakeSent(ctx);
    RunFor(ctx, 100);
    EXPECT_TRUE(m_host.TakeSent(ctx).empty());
}

TEST_F(EngineTest, SentFramesReachTheOutputWindow) {
    InitRule();
    CClientContext* ctx = Connect(kLinkAccepted);
    const bstring frame = m_rule.MakeGetCurrentTimeFrame(ctx);
    {
        // OnSend runs under the link's recursive lock, as the server calls it.
        std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
        // After only 5 bytes of the frame, OnSend returns 1 and posts a partial send. The
        // remainder plus a whole frame then returns 0. Two whole frames reach outputSendList, and
        // two send and two partial-send messages are posted.
        ctx->AddDataToSentRawBuffer(frame.substr(0, 5));
        EXPECT_EQ(m_rule.OnSend(ctx), 1);
        ctx->AddDataToSentRawBuffer(frame.substr(5) + frame);
        EXPECT_EQ(m_rule.OnSend(ctx), 0);
    }
    EXPECT_EQ(m_output.Count(WM_CLIENT_SEND), 2);
    EXPECT_EQ(m_output.Count(WM_CLIENT_SEND_PART), 2);
    EXPECT_EQ(ctx->outputSendList, (bstrings{frame, frame}));
}

// A write frame takes its password and time label from one record, while the settings pane hands
// over another one at the same time: never the password of one and the label of the other.
TEST_F(EngineTest, AWriteFrameIsBuiltFromOneSettingsRecord) {
    InitRule();
    CClientContext* ctx = Connect(kLinkAccepted);
    SZelSettings a = m_rule.GetSettings();
    a.tpv = 1;
    a.tpType = 0;
    a.pwd = bstring(16, 0x11);
    a.tpTime = Hex("01 01 01 01");
    SZelSettings b = a;
    b.pwd = bstring(16, 0x22);
    b.tpTime = Hex("02 02 02 02");
    m_rule.SetSettings(a);
    std::atomic<bool> stop{false};
    // This thread keeps swapping records a and b while the main thread builds 2000 frames, each
    // under the link's lock. Each frame must carry the password and label of a single record.
    std::thread pane([&] {
        for (int i = 0; !stop.load(); ++i) m_rule.SetSettings(i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
        std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
        const bstring frame = m_rule.MakeSetParamerFrame(ctx, Hex("00 00 30 01 00 E0"), 0);
        // For a frame of N bytes, the 16-byte password starts at N - 23. That is 2 bytes for CS
        // and 16, 5 for Tp and 16 for the password, and the slice takes the password plus Tp's
        // first 4 bytes.
        const bstring tail = frame.substr(frame.size() - 2 - 5 - 16, 16 + 4);  // PW, then Tp without the delay
        const bool fromA = tail == bstring(16, 0x11) + a.tpTime;
        const bool fromB = tail == bstring(16, 0x22) + b.tpTime;
        ASSERT_TRUE(fromA || fromB) << BytesToHex(tail);
    }
    stop = true;
    pane.join();
    // The one-field setters of the settings pane still work.
    m_rule.SetPwd(bstring(16, 0x33));
    m_rule.SetTPTime(Hex("01 02 03 04"));
    EXPECT_EQ(m_rule.GetPwd(), bstring(16, 0x33));
    EXPECT_EQ(m_rule.GetTPTime(), Hex("01 02 03 04"));
}
