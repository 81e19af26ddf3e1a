// vardeko-cli send, read and write against the terminal simulator: a positive answer, a denial,
// silence, and a terminal that logs in on a listen port. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh home in /tmp holding the installed catalogue; the simulated terminals
// the test starts live until the fixture is destroyed.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the Xs in place with a unique name; a failure stops the test in
        // SetUp.
        char pattern[] = "/tmp/request-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Both catalogue files come from VARDEKO_CATALOG_DEFAULT_DIR, so the CLI and the simulator
        // read the same identifiers; copy_file throws when either file is missing.
        m_home = pattern;
        // The full catalogue, as an installation has it.
        for (const char* name : {"dataset.xml", "datalist.xml"})
            fs::copy_file(fs::path(VARDEKO_CATALOG_DEFAULT_DIR) / name, m_home / name);
    }
    void TearDown() override { fs::remove_all(m_home); }

    // A simulated terminal waiting for the master on a free port; answers the port.
    int StartTerminal(CChildProcess*& sim, const std::vector<std::string>& more = {}) {
        // Port 0 lets the system choose a free port, which the simulator prints at the end of its
        // first line.
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--catalog", m_home.string()};
        args.insert(args.end(), more.begin(), more.end());
        m_sims.push_back(std::make_unique<CChildProcess>(VARDEKO_SIM_PATH, args));
        // The out-parameter is set before any wait, so a caller's failure message can print the
        // simulator's output even when 0 is returned.
        sim = m_sims.back().get();
        if (!sim->WaitOutput("\n")) return 0;
        // The port follows the last colon before the first newline, so "...127.0.0.1:40123\n"
        // gives 40123; a missing line or colon answers 0.
        const std::size_t colon = sim->Out().rfind(':', sim->Out().find('\n'));
        return colon == std::string::npos ? 0 : std::atoi(sim->Out().c_str() + colon + 1);
    }

    // Unlike the parse tests, these runs capture standard error from the child as well.
    struct SRun {
        int status;
        std::string out;
        std::string err;
    };
    // Inserts "--home <home>" after the command word, so args[0] must be the command; the run
    // waits up to 30 s and sends no signal.
    SRun Cli(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--home", m_home.string()});
        CChildProcess cli(VARDEKO_CLI_PATH, args);
        const int status = cli.Wait(0, 30000);
        return {status, cli.Out(), cli.Err()};
    }

    fs::path m_home;
    std::vector<std::unique_ptr<CChildProcess>> m_sims;
};

// Asks the system for a free loopback port by binding port 0, then closes the socket so the CLI
// can bind that port itself.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

TEST_F(RequestTest, ReadWriteAndSendAgainstASimulatedTerminal) {
    CChildProcess* sim = nullptr;
    const int port = StartTerminal(sim);
    ASSERT_GT(port, 0) << sim->Out() << sim->Err();
    const std::string target = "127.0.0.1:" + std::to_string(port);

    // Rows run in order against one simulator and depend on one another: the write of 20 is read
    // back, the refused values after it must leave 20, and a later read checks that. The typed
    // send frames hold 0x10 = 16 user bytes without checksum or end byte, and send completes them.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Status 2 means the command line was refused before anything was sent, and 1 means the
        // terminal refused or denied; an empty out or err is found at 0 and so checks nothing.
        int status;
        std::string out;  // in standard output
        std::string err;  // in standard error
    } rows[] = {
        {"read the clock", {"read", "--connect", target, "--di", "E0000130"}, 0, "数据标识:【E0000130(终端时间)】", ""},
        {"write the heartbeat period",
         {"write", "--connect", target, "--di", "E0000107", "--value", "20"},
         0,
         "数据标识:【E0000107(心跳周期)】\n数据:【00(正确)】",
         ""},
        {"read back what was written", {"read", "--connect", target, "--di", "E0000107"}, 0, "【20(20)】", ""},
        // Typos are refused before anything is sent: the value read back stays 20.
        {"a typo",
         {"write", "--connect", target, "--di", "E0000107", "--value", "abc"},
         2,
         "",
         "vardeko-cli write: --value abc is no value of 心跳周期 (bcd, 1 bytes)"},
        {"an empty value",
         {"write", "--connect", target, "--di", "E0000107", "--value", ""},
         2,
         "",
         "vardeko-cli write: --value  is no value of 心跳周期 (bcd, 1 bytes)"},
        {"an exponent",
         {"write", "--connect", target, "--di", "E0000107", "--value", "1e1"},
         2,
         "",
         "--value 1e1 is no value of 心跳周期"},
        {"a hex prefix",
         {"write", "--connect", target, "--di", "E0000107", "--value", "0x10"},
         2,
         "",
         "--value 0x10 is no value of 心跳周期"},
        {"a decimal the item does not keep",
         {"write", "--connect", target, "--di", "E0000107", "--value", "1.5"},
         2,
         "",
         "--value 1.5 is no value of 心跳周期"},
        {"nothing was written", {"read", "--connect", target, "--di", "E0000107"}, 0, "【20(20)】", ""},
        {"a read-only item is refused",
         {"write", "--connect", target, "--di", "E0000B00", "--value", "0100"},
         1,
         "数据:【02(设置内容非法)】",
         "vardeko-cli write: the terminal refused the write of E0000B00: 02 设置内容非法"},
        {"a typed frame, completed",
         {"send", "--connect", target, "68 10 00 10 00 68 4B 00 01 44 01 00 00 01 0A 70 00 00 07 01 00 E0"},
         0,
         "心跳周期",
         ""},
        {"a request the terminal has no service for is denied",
         {"send", "--connect", target, "68 10 00 10 00 68 4B 00 01 44 01 00 00 01 14 70 00 00 00 01 00 E0"},
         1,
         "确认∕否定",
         "vardeko-cli send: the terminal denied the request"},
        {"a value that is no value of the item",
         {"write", "--connect", target, "--di", "E0000107", "--value", "xyz"},
         2,
         "",
         "vardeko-cli write: --value xyz is no value of 心跳周期"},
        {"an identifier the catalogue lacks",
         {"write", "--connect", target, "--di", "E0999999", "--value", "1"},
         2,
         "",
         "the catalogue has no data identifier E0999999"},
        {"no link named", {"read", "--di", "E0000130"}, 2, "", "one of --connect, --listen and --serial is needed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SRun run = Cli(row.args);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_NE(run.out.find(row.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    }
    // JSON: the answer's tree.
    const SRun json = Cli({"read", "--connect", target, "--di", "E0000107", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"di\":\"E0000107\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"direction\":\"in\""), std::string::npos);
}

// A terminal that talks while the master waits (frames of its own, answers to other requests, to
// other units, with other station addresses): only the answer to the request is taken, every time;
// the rest is named on standard error.
TEST_F(RequestTest, AChattyTerminalsOtherFramesAreNeverTakenForTheAnswer) {
    CChildProcess* sim = nullptr;
    // --chatty makes the simulator send unrelated frames while the master waits; each kind must be
    // named on standard error with its reason.
    const int port = StartTerminal(sim, {"--chatty"});
    ASSERT_GT(port, 0) << sim->Out() << sim->Err();
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::vector<std::string> reasons = {
        "vardeko-cli read: not the answer (sent by the terminal on its own (PRM 1)): 68 ",
        "not the answer (for another master station address (MSA))",
        "not the answer (another AFN)",
        "not the answer (another sequence number)",
        "not the answer (about data units the request did not ask for)",
    };
    // Five trials make sure the answer is picked every time, not only when it happens to arrive
    // first.
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        const SRun read = Cli({"read", "--connect", target, "--di", "E0000107"});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.out.find("数据标识:【E0000107(心跳周期)】"), std::string::npos) << read.out;
        // Identifiers from the other frames must not reach standard output.
        EXPECT_EQ(read.out.find("E0000130"), std::string::npos) << read.out;
        EXPECT_EQ(read.out.find("E0800001"), std::string::npos) << read.out;
        for (const std::string& reason : reasons) EXPECT_NE(read.err.find(reason), std::string::npos) << read.err;
    }
    // The clock read, a write and a denied send go through the same chatter, and the denial still
    // gives status 1.
    const SRun clock = Cli({"read", "--connect", target, "--di", "E0000130"});
    EXPECT_EQ(clock.status, 0) << clock.err;
    EXPECT_NE(clock.out.find("数据标识:【E0000130(终端时间)】"), std::string::npos) << clock.out;
    EXPECT_EQ(clock.out.find("E0000107"), std::string::npos) << clock.out;
    const SRun write = Cli({"write", "--connect", target, "--di", "E0000107", "--value", "25"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.out.find("数据:【00(正确)】"), std::string::npos) << write.out;
    const SRun denied =
        Cli({"send", "--connect", target, "68 10 00 10 00 68 4B 00 01 44 01 00 00 01 14 70 00 00 00 01 00 E0"});
    EXPECT_EQ(denied.status, 1) << denied.err;
    EXPECT_NE(denied.err.find("vardeko-cli send: the terminal denied the request"), std::string::npos) << denied.err;
}

TEST_F(RequestTest, SilenceIsATimeOut) {
    CChildProcess* sim = nullptr;
    // With --no-answer 1 the simulator stays silent, so with --timeout 1 the read gives up after 1
    // s with status 1 and prints nothing.
    const int port = StartTerminal(sim, {"--no-answer", "1"});
    ASSERT_GT(port, 0) << sim->Out() << sim->Err();
    const SRun run =
        Cli({"read", "--connect", "127.0.0.1:" + std::to_string(port), "--di", "E0000130", "--timeout", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vardeko-cli read: no answer within 1 s"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST_F(RequestTest, ATerminalThatLogsInOnAListenPort) {
    // Here the CLI listens and the simulator connects, the reverse of the other tests; the
    // simulator starts after the CLI and retries every 0.2 s until the listener is up, and the CLI
    // is given --wait 20.
    const int port = FreePort();
    CChildProcess cli(VARDEKO_CLI_PATH, {"read", "--home", m_home.string(), "--listen", std::to_string(port), "--di",
                                         "E0000130", "--wait", "20"});
    // The terminal connects once the listener is up; it retries until then.
    CChildProcess sim(VARDEKO_SIM_PATH, {"--connect", "127.0.0.1:" + std::to_string(port), "--catalog", m_home.string(),
                                         "--reconnect", "0.2", "--duration", "30"});
    EXPECT_EQ(cli.Wait(0, 30000), 0) << cli.Err();
    EXPECT_NE(cli.Out().find("数据标识:【E0000130(终端时间)】"), std::string::npos) << cli.Out();
    // The simulator would run for 30 s; SIGTERM ends it once the read is done.
    sim.Wait(SIGTERM);
}
