// Scheduled tasks on a link, stepped by the tick with the engine clock moved by hand: intervals,
// run counts and removal, priorities, confirmations, time-outs, retries, denials, delays, clock
// setting, and task changes while links point into the tasks.

#include <atomic>
#include <functional>
#include <thread>

#include "EngineFixture.h"
#include "platform/DateTime.h"

namespace {

// The link's own name is the terminal identity followed by its address in parentheses, so its task
// vector is separate from the one filed under the bare identity kId1.
const tstring kLinkName = L"440100000001(10.0.0.5)";

// One frame the link sent, stamped with the engine-clock second counted from the start of the Run
// call that saw it.
struct SSend {
    std::int64_t second;
    bstring frame;
};

// The data units of a sent frame (from the DA up to the password or the checksum).
bstring Units(const bstring& frame, std::size_t trailer = 0) {
    // The length field is little-endian in bytes 1 and 2; for L = 16 and no trailer, this takes
    // the 6 bytes that start at offset 16.
    const std::size_t len = frame[1] | (frame[2] << 8);
    return frame.substr(16, len - 10 - trailer);
}

// Tests the scheduler by writing task.xml, logging a link in, and then stepping ticks by hand
// while the engine clock moves only when Run advances it.
class TaskRunTest : public EngineTest {
protected:
    // Writes task.xml, initialises the engine, connects a link and logs it in.
    CClientContext* Start(const std::string& tasks) {
        // The file is written before InitRule because the engine reads task.xml during
        // initialisation.
        WriteTextFile(m_strHome + L"task.xml", "<tasklist>" + tasks + "</tasklist>");
        InitRule();
        // Attaches the counting window, so tests can count the WM_CLIENT_SEND and WM_CLIENT_RECV
        // notices the engine posts.
        m_rule.SetDataShowWnd(&m_dataShow);
        CClientContext* ctx = Connect(kLinkAccepted);
        // The login is needed because a link that is not logged in runs no tasks.
        LogIn(ctx);
        return ctx;
    }
    // Runs `seconds` seconds of engine clock with two ticks per second; `answer` sees each frame sent.
    std::vector<SSend> Run(CClientContext* ctx, int seconds, const std::function<void(const bstring&)>& answer = {}) {
        std::vector<SSend> sends;
        const std::int64_t start = Clock();
        // The loop is inclusive, so Run(ctx, 300) covers seconds 0 through 300, which is 301
        // seconds or 602 ticks.
        for (int s = 0; s <= seconds; ++s) {
            for (int t = 0; t < 2; ++t) {
                Tick(ctx);
                // TakeSent drains what was sent, so each frame is recorded once. The answer
                // callback runs before the next tick, so a reply is in place when the engine next
                // checks for confirmations.
                for (const bstring& frame : m_host.TakeSent(ctx)) {
                    sends.push_back({Clock() - start, frame});
                    if (answer) answer(frame);
                }
            }
            // The clock moves only after both ticks of a second, so the two ticks see the same
            // time.
            SetClock(Clock() + 1);
        }
        return sends;
    }
    static std::vector<std::int64_t> Seconds(const std::vector<SSend>& sends) {
        std::vector<std::int64_t> out;
        for (const auto& s : sends) out.push_back(s.second);
        return out;
    }
};

std::string Task(const std::string& attrs, const std::string& cmds) {
    return "<task clientid=\"440100000001\" enable=\"true\" " + attrs + ">" + cmds + "</task>";
}

std::string Cmd(const std::string& attrs, const std::string& data) {
    return "<cmd " + attrs + "><appdata data=\"" + data + "\"/></cmd>";
}

}  // namespace

TEST_F(TaskRunTest, IntervalAndRunCount) {
    // With an interval of 60 and a run count of 3 over 300 seconds, the test expects sends at 0,
    // 60 and 120 and nothing after.
    CClientContext* ctx = Start(Task("exeinterval=\"60\" exetimes=\"3\"", Cmd("afn=\"10\"", "00 00 01 00 00 E0")));
    const auto sends = Run(ctx, 300);
    EXPECT_EQ(Seconds(sends), (std::vector<std::int64_t>{0, 60, 120}));
    ASSERT_FALSE(sends.empty());
    // 0xFD is 253, the recvnotify a command gets when the attribute is absent; frame[14] carries
    // the AFN, 10 here.
    EXPECT_EQ(sends[0].frame[13], 0xFD) << "task commands carry their recvnotify as MSA";
    EXPECT_EQ(sends[0].frame[14], 0x0A);
    EXPECT_EQ(Units(sends[0].frame), Hex("00 00 01 00 00 E0"));
    // The terminal's own task was removed after its last run; the engine keeps ticking without it.
    EXPECT_EQ(m_rule.GetTaskList()->FindTask(kLinkName, 0), nullptr);
    // The expected value is written as 1 - 2, which is -1, the same value Tick returns when there
    // is nothing to do.
    EXPECT_EQ(Tick(ctx), 1 - 2) << "nothing left to run";
}

// Tasks filed under "all" keep their entry after the run count is used up; only their sending
// stops.
TEST_F(TaskRunTest, TasksOfAllStayButDoNotRunAgain) {
    CClientContext* ctx = Start("<task clientid=\"all\" enable=\"true\" exetimes=\"2\" exeinterval=\"10\">" +
                                Cmd("afn=\"10\"", "00 00 01 00 00 E0") + "</task>");
    EXPECT_EQ(Seconds(Run(ctx, 100)), (std::vector<std::int64_t>{0, 10}));
    EXPECT_NE(m_rule.GetTaskList()->FindTask(kLinkName, 0), nullptr);
}

TEST_F(TaskRunTest, OwnTasksRunBesideTasksOfAll) {
    // "all" creates the link's own vector; the tasks filed under the bare identity must run too.
    CClientContext* ctx =
        Start("<task clientid=\"all\" enable=\"true\" exetimes=\"1\">" + Cmd("afn=\"10\"", "00 00 01 00 00 E0") +
              "</task>" + Task("exetimes=\"1\" priority=\"1\"", Cmd("afn=\"12\"", "00 00 02 00 00 E0")));
    const auto sends = Run(ctx, 10);
    // The test expects the "all" task first and then the identity's own task with priority 1.
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].frame[14], 0x0A);
    EXPECT_EQ(sends[1].frame[14], 0x0C);
    // A task filed under the identity after the login joins the link's vector too, once.
    CWorkTask later;
    later.enable = 1;
    later.exetimes = 1;
    SCmd cmd;
    cmd.afn = 0x13;
    cmd.data = Hex("00 00 03 00 00 E0");
    later.AddCmd(cmd);
    // The task is filed under the bare identity kId1, not under the link name, yet the logged-in
    // link still picks it up.
    EXPECT_EQ(m_rule.AddLinkTask(kId1, later), 1);
    const auto more = Run(ctx, 10);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].frame[14], 0x13);
}

// Priority 1 (AFN 0x0E) must go out before priority 5 (AFN 0x0D), whatever their order in the
// file.
TEST_F(TaskRunTest, LowerPriorityValuesRunFirst) {
    CClientContext* ctx = Start(Task("priority=\"5\" exetimes=\"1\"", Cmd("afn=\"13\"", "00 00 05 00 00 E0")) +
                                Task("priority=\"1\" exetimes=\"1\"", Cmd("afn=\"14\"", "00 00 01 00 00 E0")));
    const auto sends = Run(ctx, 10);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].frame[14], 0x0E);
    EXPECT_EQ(sends[1].frame[14], 0x0D);
}

// An unanswered confirm command gets its trytimes sends, each about confirmtimeout apart, and only
// then does the next task (AFN 0x0C) run.
TEST_F(TaskRunTest, SilentTerminalGetsTheTriesThenTheNextTaskRuns) {
    CClientContext* ctx =
        Start(Task("exetimes=\"1\"",
                   Cmd("afn=\"10\" confirm=\"true\" confirmtimeout=\"5\" trytimes=\"3\"", "00 00 01 00 00 E0")) +
              Task("exetimes=\"1\" priority=\"1\"", Cmd("afn=\"12\"", "00 00 02 00 00 E0")));
    const auto sends = Run(ctx, 40);
    ASSERT_EQ(sends.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sends[i].frame[14], 0x0A);
    // The gap is allowed to run from 5 to 8 seconds, because time-outs are only noticed at tick
    // granularity.
    EXPECT_GE(sends[1].second - sends[0].second, 5);
    EXPECT_LE(sends[1].second - sends[0].second, 8);
    EXPECT_GE(sends[2].second - sends[1].second, 5);
    EXPECT_LE(sends[2].second - sends[1].second, 8);
    EXPECT_EQ(sends[3].frame[14], 0x0C);
}

TEST_F(TaskRunTest, AnswersConfirmOnlyWithTheCommandsMsa) {
    const std::string tasks = Task(
        "exetimes=\"1\"", Cmd("afn=\"10\" confirm=\"true\" confirmtimeout=\"5\" trytimes=\"3\"", "00 00 01 00 00 E0") +
                              Cmd("afn=\"13\"", "00 00 09 00 00 E0"));
    // Each row says how many times the read goes out when every send gets that answer: once if the
    // answer confirms, all three tries if it does not.
    const struct {
        const char* name;
        std::uint8_t msa;
        std::uint8_t afn;
        std::size_t readSends;
    } rows[] = {
        {"echoed MSA and AFN confirm", 0xFD, 0x0A, 1},
        {"another MSA does not", 0x01, 0x0A, 3},
        {"another AFN does not", 0xFD, 0x0C, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh fixture, so the engine, the sent frames and the notice
        // counts do not carry over between rows.
        TearDown();
        SetUp();
        CClientContext* ctx = Start(tasks);
        std::size_t reads = 0;
        bool nextCommandSent = false;
        Run(ctx, 40, [&](const bstring& frame) {
            if (frame[14] == 0x0D) nextCommandSent = true;
            if (frame[14] != 0x0A) return;
            ++reads;
            Receive(ctx, TerminalFrame(0x88, kAddr1, row.msa, row.afn, 0x60, "00 00 01 00 00 E0 00"));
        });
        EXPECT_EQ(reads, row.readSends);
        // The second command (AFN 0x0D) goes out only after a confirmation; when all tries fail,
        // the rest of that task is not sent within the 40 seconds.
        EXPECT_EQ(nextCommandSent, row.readSends == 1);
        EXPECT_EQ(m_dataShow.Count(WM_CLIENT_RECV), row.msa == 0xFD ? 0 : static_cast<int>(reads))
            << "answers with MSA FD are consumed silently";
    }
}

// The write (AFN 4) gets an AFN 00 answer ending in 01; the test expects only the write and then
// the other task's AFN 0x0C.
TEST_F(TaskRunTest, DenialFailsTheWriteForGood) {
    // A denial sets the try count beyond trytimes: after its time-out the command fails without
    // another try, and the vector moves on.
    CClientContext* ctx =
        Start(Task("exetimes=\"1\"",
                   Cmd("afn=\"4\" confirm=\"true\" confirmtimeout=\"5\" trytimes=\"3\"", "00 00 02 01 00 E0 05")) +
              Task("exetimes=\"1\" priority=\"1\"", Cmd("afn=\"12\"", "00 00 02 00 00 E0")));
    std::vector<std::uint8_t> afns;
    Run(ctx, 40, [&](const bstring& frame) {
        afns.push_back(frame[14]);
        if (frame[14] == 0x04) Receive(ctx, TerminalFrame(0x88, kAddr1, 0xFD, 0x00, 0x60, "00 00 00 00 00 E0 01"));
    });
    EXPECT_EQ(afns, (std::vector<std::uint8_t>{0x04, 0x0C}));
}

// The AFN 00 answer repeats the write's own data units and ends in 00, and that is enough for the
// task to go on to its next command (0x0D).
TEST_F(TaskRunTest, WriteConfirmedByItsOwnDi) {
    CClientContext* ctx =
        Start(Task("exetimes=\"1\"",
                   Cmd("afn=\"4\" confirm=\"true\" confirmtimeout=\"5\" trytimes=\"3\"", "00 00 02 01 00 E0 05") +
                       Cmd("afn=\"13\"", "00 00 09 00 00 E0")));
    std::vector<std::uint8_t> afns;
    Run(ctx, 20, [&](const bstring& frame) {
        afns.push_back(frame[14]);
        if (frame[14] == 0x04) Receive(ctx, TerminalFrame(0x88, kAddr1, 0xFD, 0x00, 0x60, "00 00 02 01 00 E0 00"));
    });
    EXPECT_EQ(afns, (std::vector<std::uint8_t>{0x04, 0x0D}));
}

// delaybefore puts the first send at second 10; delayafter on the second command puts at least 10
// seconds, and at most 12 with tick rounding, before the third.
TEST_F(TaskRunTest, DelaysBeforeAndAfter) {
    CClientContext* ctx = Start(Task("exetimes=\"1\"", Cmd("afn=\"10\" delaybefore=\"10\"", "00 00 01 00 00 E0") +
                                                           Cmd("afn=\"12\" delayafter=\"10\"", "00 00 02 00 00 E0") +
                                                           Cmd("afn=\"13\"", "00 00 03 00 00 E0")));
    const auto seconds = Seconds(Run(ctx, 40));
    ASSERT_EQ(seconds.size(), 3u);
    EXPECT_EQ(seconds[0], 10);
    EXPECT_GE(seconds[2] - seconds[1], 10);
    EXPECT_LE(seconds[2] - seconds[1], 12);
}

TEST_F(TaskRunTest, LinkThatIsNotLoggedInRunsNothing) {
    WriteTextFile(m_strHome + L"task.xml", "<tasklist><task clientid=\"all\" enable=\"true\">" +
                                               Cmd("afn=\"10\"", "00 00 01 00 00 E0") + "</task></tasklist>");
    // With this LoginType setting the login frame does not log the link in, which is the premise
    // of the test.
    WriteSettings("LoginType=否认\n");
    InitRule();
    CClientContext* ctx = Connect(kLinkAccepted);
    Receive(ctx, LoginFrame());
    // The replies to the login are discarded, so Run sees only task frames.
    m_host.TakeSent(ctx);
    EXPECT_TRUE(Run(ctx, 30).empty());
}

// A 70000-byte data unit cannot fit in a 16-bit length. The command fails at once, without using
// its two tries, and only the other task's frame is sent.
TEST_F(TaskRunTest, UnbuildableFrameFailsAtOnceAndSendNotifyShowsTheFrame) {
    CClientContext* ctx = Start(Task("exetimes=\"1\" priority=\"1\"",
                                     Cmd("afn=\"12\" sendnotify=\"true\" recvnotify=\"true\"", "00 00 02 00 00 E0")));
    CWorkTask huge;
    huge.enable = 1;
    huge.exetimes = 1;
    SCmd cmd;
    cmd.trytimes = 2;
    cmd.data = bstring(70000, 0x01);  // beyond the 16-bit frame length
    huge.AddCmd(cmd);
    EXPECT_EQ(m_rule.AddLinkTask(kLinkName, huge), 1);
    const auto sends = Run(ctx, 10);
    ASSERT_EQ(sends.size(), 1u);
    // 0xFE is 254, the value a recvnotify="true" gives; sendnotify makes exactly one
    // WM_CLIENT_SEND notice.
    EXPECT_EQ(sends[0].frame[13], 0xFE);
    EXPECT_EQ(m_dataShow.Count(WM_CLIENT_SEND), 1);
    EXPECT_EQ(ctx->taskSendList, bstrings{sends[0].frame});
}

TEST_F(TaskRunTest, LateClockSettingRunAimsAhead) {
    // At 10:07:12 the next quarter hour is 10:15:00, and the -30 offset makes it 10:14:30, sent in
    // BCD as ss mm hh DD MM YY.
    m_clock.PinWall(CDateTime(2026, 3, 5, 10, 7, 12).ToUnix());
    CClientContext* ctx = Start(
        Task("exeinterval=\"3600\"",
             "<cmd afn=\"4\"><appdata settime=\"true\" timetype=\"0\" timeinterval=\"15\" timesp=\"-30\"/></cmd>"));
    // Drops the 16-byte trailer, then the 6 bytes of DA and DI, which leaves the six time bytes.
    auto sentTime = [](const bstring& frame) { return Units(frame, 16).substr(6); };
    auto first = Run(ctx, 5);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(sentTime(first[0].frame), Hex("30 14 10 05 03 26"));
    // At 13:40:00 the next quarter hour is 13:45:00, so the late send aims at 13:44:30 and not at
    // a boundary that has already passed.
    m_clock.PinWall(CDateTime(2026, 3, 5, 13, 40, 0).ToUnix());  // the next run comes hours late
    auto second = Run(ctx, 3600);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(sentTime(second[0].frame), Hex("30 44 13 05 03 26"));
}

// Changing the link's vector while a confirm command is pending must clear the link's task and
// command pointers, so no pointer into the changed vector survives.
TEST_F(TaskRunTest, ChangingAVectorClearsTheLinksPointingIntoIt) {
    CClientContext* ctx =
        Start(Task("exetimes=\"1\"", Cmd("afn=\"10\" confirm=\"true\" confirmtimeout=\"50\"", "00 00 01 00 00 E0")));
    Run(ctx, 2);
    ASSERT_NE(ctx->currentCmd, nullptr) << "the command awaits its answer";
    CWorkTask extra;
    extra.enable = 1;
    SCmd cmd;
    cmd.data = Hex("00 00");
    extra.AddCmd(cmd);
    // The added task gets id 1 because id 0 is taken; both ids are deleted below.
    EXPECT_EQ(m_rule.AddLinkTask(kLinkName, extra), 1);
    EXPECT_EQ(ctx->currentTask, nullptr);
    EXPECT_EQ(ctx->currentCmd, nullptr);
    Run(ctx, 2);
    ASSERT_NE(ctx->currentTask, nullptr);
    EXPECT_EQ(m_rule.DeleteLinkTask(kLinkName, 0), 1);
    EXPECT_EQ(m_rule.DeleteLinkTask(kLinkName, 1), 1);
    EXPECT_EQ(ctx->currentTask, nullptr);
    EXPECT_EQ(ctx->currentCmd, nullptr);
    // A late answer finds no command to confirm and nothing dangling.
    Receive(ctx, TerminalFrame(0x88, kAddr1, 0xFD, 0x0A, 0x60, "00 00 01 00 00 E0 00"));
    // The late answer changes nothing, and the tick still reports nothing to do.
    EXPECT_EQ(Tick(ctx), -1);
}

// A second thread adds and deletes tasks 100 to 106 on the link while the main thread ticks and
// answers. Only the final pointer invariant is checked, so any interleaving must pass.
TEST_F(TaskRunTest, UiThreadChangesTasksWhileTheTickRuns) {
    CClientContext* ctx =
        Start("<task clientid=\"all\" enable=\"true\">" +
              Cmd("afn=\"10\" confirm=\"true\" confirmtimeout=\"1\"", "00 00 01 00 00 E0") + "</task>");
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            CWorkTask task;
            task.enable = 1;
            task.id = 100 + (i % 7);
            SCmd cmd;
            cmd.afn = 0x0F;
            cmd.confirm = 1;
            cmd.confirmtimeout = 1;
            cmd.data = Hex("00 00 01 00 00 E0");
            task.AddCmd(cmd);
            m_rule.AddLinkTask(kLinkName, task);
            m_rule.DeleteLinkTask(kLinkName, 100 + ((i + 3) % 7));
        }
    });
    for (int i = 0; i < 400; ++i) {
        Tick(ctx);
        if (i % 3 == 0) Receive(ctx, TerminalFrame(0x88, kAddr1, 0xFD, 0x0A, 0x60, "00 00 01 00 00 E0 00"));
        if (i % 2 == 0) SetClock(Clock() + 1);
    }
    stop = true;
    ui.join();
    m_host.TakeSent(ctx);
    // Whatever the interleaving, the link points at a task of its vector or at nothing.
    std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
    std::lock_guard<std::recursive_mutex> taskGuard(m_rule.GetTaskList()->GetLock());
    CTaskVector* vec = m_rule.GetTaskList()->FindTaskVector(kLinkName);
    if (ctx->currentTask != nullptr) {
        ASSERT_NE(vec, nullptr);
        EXPECT_EQ(vec->Contains(ctx->currentTask), 1);
    }
}
