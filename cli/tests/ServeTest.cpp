// vardeko-cli serve end to end: the built program in a temporary home folder, driven by a scripted
// terminal over loopback (TCP, datagrams, an outgoing link) and a pseudo-terminal, then stopped by
// a signal. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Bytes.h"
#include "platform/tests/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bstring Hex(const std::string& text) {
    bstring bytes;
    HexToBytes(text, bytes);
    return bytes;
}

bstring Frame(const std::string& userHex) {
    const bstring user = Hex(userHex);
    const auto len = static_cast<std::uint8_t>(user.size());
    bstring frame{0x68, len, 0x00, len, 0x00, 0x68};
    frame += user;
    std::uint8_t sum = 0;
    for (std::uint8_t b : user) sum = static_cast<std::uint8_t>(sum + b);
    frame += sum;
    frame += 0x16;
    return frame;
}

// Terminal 440100/1: login, heartbeat, a confirmation from the master with result `r` and SEQ `seq`.
const bstring kLogin = Frame("C9 00 01 44 01 00 00 00 02 71 00 00 00 10 00 E0");
const bstring kHeartbeat = Frame("C9 00 01 44 01 00 00 00 02 72 00 00 01 10 00 E0");
bstring Confirmation(std::uint8_t ctrl, std::uint8_t seq, std::uint8_t result) {
    char text[96];
    std::snprintf(text, sizeof text, "%02X 00 01 44 01 00 00 00 00 %02X 00 00 00 00 00 E0 %02X", ctrl, seq, result);
    return Frame(text);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Today(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, format, local.tm_mday);
    return name;
}

// Reads from `fd` until `done` says so or the deadline passes.
template <typename Done>
bool ReadUntil(int fd, std::string& into, Done done, int milliseconds = 8000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done(into)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return done(into);
        into.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// One running `vardeko-cli serve`, killed on destruction when still running. `unprivileged`: run
// as the user nobody when the tests run as root.
class CServe {
public:
    explicit CServe(const std::vector<std::string>& args, bool unprivileged = false)
        : m_process(VARDEKO_CLI_PATH, WithCommand(args), unprivileged ? DropToNobody : nullptr) {}
    /// The ready line, or empty when none came in time.
    std::string WaitReady() {
        m_process.WaitOutput("\n", 8000);
        const std::size_t end = Out().find('\n');
        return end == std::string::npos ? std::string() : Out().substr(0, end);
    }
    /// The listening port from "ready tcp P-P" / "ready udp P-P".
    int Port() {
        std::smatch m;
        const std::string line = WaitReady();
        return std::regex_search(line, m, std::regex("ready (tcp|udp) ([0-9]+)-")) ? std::stoi(m[2]) : 0;
    }
    /// Waits for standard output to hold `text`.
    bool WaitOutput(const std::string& text) { return m_process.WaitOutput(text, 8000); }
    /// Waits for standard error to hold `text` (`milliseconds` at most).
    bool WaitError(const std::string& text, int milliseconds = 8000) { return m_process.WaitError(text, milliseconds); }
    /// Sends `sig` (none when 0), waits for the exit, answers its status (-1 on a timeout or crash).
    int Stop(int sig = SIGTERM) { return m_process.Wait(sig, 10000); }
    const std::string& Out() const { return m_process.Out(); }
    const std::string& Err() const { return m_process.Err(); }

private:
    static std::vector<std::string> WithCommand(std::vector<std::string> args) {
        args.insert(args.begin(), "serve");
        return args;
    }
    static void DropToNobody() {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    }

    CChildProcess m_process;
};

// The scripted terminal's end of a link.
class CTerminal {
public:
    CTerminal(int type, int port) : m_fd(::socket(AF_INET, type, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    explicit CTerminal(int fd) : m_fd(fd), m_bConnected(fd >= 0) {}
    ~CTerminal() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Connected() const { return m_bConnected; }
    void Send(const bstring& bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    /// The next complete frame (start byte, lengths, end byte), or empty after `ms` of silence.
    bstring Receive(int ms = 5000) {
        std::string bytes(m_strPending);
        auto complete = [](const std::string& s) {
            if (s.size() < 6) return false;
            const std::size_t len = static_cast<std::uint8_t>(s[1]) | (static_cast<std::uint8_t>(s[2]) << 8);
            return s.size() >= len + 8;
        };
        ReadUntil(m_fd, bytes, complete, ms);
        if (!complete(bytes)) {
            m_strPending = bytes;
            return {};
        }
        const std::size_t len = static_cast<std::uint8_t>(bytes[1]) | (static_cast<std::uint8_t>(bytes[2]) << 8);
        m_strPending = bytes.substr(len + 8);
        return bstring(reinterpret_cast<const std::uint8_t*>(bytes.data()), len + 8);
    }

private:
    int m_fd;
    bool m_bConnected = false;
    std::string m_strPending;
};

// A TCP listener on 127.0.0.1, on a free port: its descriptor (-1 when none could be made).
int ListenOnLoopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return listener;
}

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/serve-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override { fs::remove_all(m_home); }
    void Settings(const std::string& lines) {
        fs::create_directories(m_home / "config");
        std::ofstream(m_home / "config" / "Setting.ini") << "[Vardeko]\n" << lines;
    }
    void Tasks(const std::string& xml) { std::ofstream(m_home / "task.xml") << xml; }
    std::vector<std::string> Args(std::vector<std::string> more) {
        more.insert(more.begin(), {"--home", m_home.string()});
        return more;
    }
    std::string Log(const char* format) { return ReadFile(m_home / "Logs" / Today(format)); }
    fs::path m_home;
};

}  // namespace

TEST_F(ServeTest, TerminalLogsInHeartbeatsAndEveryFrameIsLogged) {
    CServe serve(Args({"--ports", "0-0", "--tcp"}));
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Err();
    {
        CTerminal terminal(SOCK_STREAM, port);
        ASSERT_TRUE(terminal.Connected());
        terminal.Send(kHeartbeat);  // before the login: logged, not answered
        terminal.Send(kLogin);
        EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x62, 0x00)) << "login confirmed, SEQ from the terminal";
        terminal.Send(kHeartbeat);
        EXPECT_EQ(terminal.Receive(), Confirmation(0x3B, 0x63, 0x00));
        // Noise and a split frame on the same connection: nothing stuck, the next frame is answered.
        terminal.Send(Hex("00 68 01 68 FF FF FF FF 00"));
        terminal.Send(kHeartbeat.substr(0, 5));
        terminal.Send(kHeartbeat.substr(5));
        const bstring third = Confirmation(0x1B, 0x64, 0x00);
        EXPECT_EQ(terminal.Receive(), third);
        // The link stays open until the last answer is logged: a send that completes after the
        // terminal closed is not reported by the link server, so its frame would miss the logs.
        EXPECT_TRUE(serve.WaitOutput("肯定确认帧[发]\t" + BytesToHexA(third)));
    }
    EXPECT_TRUE(serve.WaitOutput("终端已经掉线"));
    EXPECT_EQ(serve.Stop(), 0);

    const std::string stream = Log("StreamData-%02d.txt");
    EXPECT_EQ(stream.rfind("\r\n\r\n" + std::string(117, '-') + "\r\n\r\n", 0), 0u);
    const std::string hexLogin = BytesToHexA(kLogin);
    EXPECT_NE(stream.find(" 440100000001 登录帧[收]\t" + hexLogin + "\r\n"), std::string::npos) << stream;
    EXPECT_NE(stream.find(" 440100000001 肯定确认帧[发]\t" + BytesToHexA(Confirmation(0x1B, 0x62, 0x00))),
              std::string::npos);
    std::size_t heartbeats = 0;
    for (std::size_t pos = 0; (pos = stream.find("心跳帧[收]", pos)) != std::string::npos; ++pos) ++heartbeats;
    EXPECT_EQ(heartbeats, 3u);
    std::size_t confirmations = 0;
    for (std::size_t pos = 0; (pos = stream.find("肯定确认帧[发]", pos)) != std::string::npos; ++pos) ++confirmations;
    EXPECT_EQ(confirmations, 3u);
    // Standard output carries the same records (and the trace records).
    EXPECT_NE(serve.Out().find("登录帧[收]\t" + hexLogin), std::string::npos);
    EXPECT_NE(serve.Out().find(":终端已经成功登录"), std::string::npos);
    EXPECT_NE(serve.Out().find("所有终端 终端已经退出"), std::string::npos);
    EXPECT_NE(Log("TraceData-%02d.txt").find("终端已经连接，但未登录"), std::string::npos);
    EXPECT_NE(Log("RawStreamData-%02d.txt").find("[收]\t" + BytesToHexA(kHeartbeat)), std::string::npos);
    EXPECT_NE(Log("StreamParse-%02d.html").find("<h3>"), std::string::npos);
}

TEST_F(ServeTest, ReportedAlarmsAndTaskDataAreConfirmedAndLogged) {
    Settings("TaskType=否认\n");
    CServe serve(Args({"--ports", "0-0", "--tcp"}));
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Err();
    // An alarm (E2000001) and task data of task 1, reported on the terminal's own initiative (CON 1).
    const bstring alarm = Frame("C4 00 01 44 01 00 00 00 13 73 00 00 01 00 00 E2 00 30 10 01 05 26 02");
    const bstring task = Frame("C4 00 01 44 01 00 00 00 12 74 00 00 01 03 00 E0 00 01 00 00 00 30 01 00 E0 05");
    {
        CTerminal terminal(SOCK_STREAM, port);
        ASSERT_TRUE(terminal.Connected());
        terminal.Send(kLogin);
        EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x61, 0x00));
        // The answers: confirmations of everything (function 8), 00 for the alarm, 01 for the task data.
        for (const auto& [report, result] : {std::pair{alarm, 0x00}, std::pair{task, 0x01}}) {
            terminal.Send(report);
            const bstring answer = terminal.Receive();
            ASSERT_EQ(answer.size(), 25u);
            EXPECT_EQ(answer[6] & 0x0F, 8);  // the frame count bit alternates
            EXPECT_EQ(answer.substr(16, 6), Hex("00 00 00 00 00 E0"));
            EXPECT_EQ(answer[22], result);
        }
    }
    EXPECT_TRUE(serve.WaitOutput("终端已经掉线"));
    EXPECT_EQ(serve.Stop(), 0);
    // The records the workbench's report panes write (the same writer): time, terminal, frame.
    const std::regex alarmRecord("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 440100000001\n" + BytesToHexA(alarm) +
                                 "\n\r\n");
    EXPECT_TRUE(std::regex_match(Log("alarmdata-%02d.txt"), alarmRecord)) << Log("alarmdata-%02d.txt");
    const std::regex taskRecord("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 440100000001 任务0xE0000301\n" +
                                BytesToHexA(task) + "\n\r\n");
    EXPECT_TRUE(std::regex_match(Log("taskdata-%02d.txt"), taskRecord)) << Log("taskdata-%02d.txt");
}

TEST_F(ServeTest, PoliciesFromTheSettingsFile) {
    Settings("LoginType=否认\nHeartBeatType=不响应\n");
    CServe serve(Args({"--ports", "0-0", "--quiet"}));
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Err();
    CTerminal terminal(SOCK_STREAM, port);
    terminal.Send(kLogin);
    EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x61, 0x01)) << "login denied";
    terminal.Send(kHeartbeat);
    EXPECT_TRUE(terminal.Receive(700).empty()) << "not logged in: heartbeat ignored";
    EXPECT_EQ(serve.Stop(SIGINT), 0);
    EXPECT_EQ(serve.Out(), "ready tcp " + std::to_string(port) + "-" + std::to_string(port) + "\n")
        << "--quiet prints nothing but the ready line";
    EXPECT_NE(Log("StreamData-%02d.txt").find("否定确认帧[发]"), std::string::npos);
}

TEST_F(ServeTest, DatagramPeerAndScheduledTask) {
    Tasks(
        R"(<tasklist><task clientid="all" enable="true" exetimes="1"><cmd afn="10"><appdata data="00 00 01 00 00 E0"/></cmd></task></tasklist>)");
    Settings("LinkType=UDP\n");
    CServe serve(Args({"--ports", "0-0"}));
    const std::string ready = serve.WaitReady();
    ASSERT_EQ(ready.rfind("ready udp ", 0), 0u) << ready << serve.Err();
    const int port = std::stoi(ready.substr(10));
    CTerminal terminal(SOCK_DGRAM, port);
    terminal.Send(kHeartbeat);  // the first valid datagram logs the peer in
    EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x62, 0x00));
    // The heartbeat named the link, which copied the "all" task: the scheduled read comes on the
    // next tick, in whatever order with the answer to the login sent meanwhile.
    terminal.Send(kLogin);
    bstring command;
    bool loginConfirmed = false;
    for (int i = 0; i < 2; ++i) {
        const bstring frame = terminal.Receive();
        if (frame.size() == 25) loginConfirmed = frame.substr(16, 7) == Hex("00 00 00 00 00 E0 00");
        if (frame.size() == 24) command = frame;
    }
    EXPECT_TRUE(loginConfirmed);
    ASSERT_EQ(command.size(), 24u);
    EXPECT_EQ(command[13], 0xFD);
    EXPECT_EQ(command[14], 0x0A);
    EXPECT_EQ(command.substr(16, 6), Hex("00 00 01 00 00 E0"));
    EXPECT_EQ(serve.Stop(), 0);
}

TEST_F(ServeTest, OutgoingLinkLogsInImplicitly) {
    Settings("ClientLogin=0\nAreaCode=120000\n");
    Tasks(
        R"(<tasklist><task clientid="all" enable="true" exetimes="1"><cmd afn="12"><appdata data="00 00 01 00 00 E0"/></cmd></task></tasklist>)");
    int port = 0;
    const int listener = ListenOnLoopback(port);
    ASSERT_GE(listener, 0);
    const std::string target = "127.0.0.1:" + std::to_string(port);

    CServe serve(Args({"--connect", target}));
    EXPECT_EQ(serve.WaitReady(), "ready connect " + target) << serve.Err();
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    CTerminal terminal(::accept(listener, nullptr, nullptr));
    ::close(listener);
    const bstring command = terminal.Receive();
    ASSERT_EQ(command.size(), 24u);
    EXPECT_EQ(command.substr(7, 6), Hex("00 00 12 FF FF FF")) << "area 120000, terminal FFFFFF";
    EXPECT_EQ(command[14], 0x0C);
    EXPECT_TRUE(serve.WaitOutput("终端TCP(" + target + ")已经建立连接，不需登录"));
    EXPECT_EQ(serve.Stop(), 0);
}

TEST_F(ServeTest, SerialLineLogsInImplicitly) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal available";
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    ::close(slave);
    const std::string target = std::string(name) + ":9600";
    CServe serve(Args({"--serial", target}));
    ASSERT_EQ(serve.WaitReady(), "ready serial " + target) << serve.Err();
    CTerminal terminal(master);
    terminal.Send(kHeartbeat);
    EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x62, 0x00));
    EXPECT_EQ(serve.Stop(), 0);
}

TEST_F(ServeTest, FilesThatLoadNothingAreNamedOnStandardError) {
    // Catalogue and task files that are there but load nothing: each is named, with the reason.
    std::ofstream(m_home / "dataset.xml") << "<dataset><group>";
    std::ofstream(m_home / "datalist.xml") << "<lists/>";
    Tasks("<tasklist><task clientid=\"all\"");
    {
        CServe serve(Args({"--ports", "0-0"}));
        ASSERT_GT(serve.Port(), 0) << serve.Err();
        EXPECT_EQ(serve.Stop(), 0);
        for (const std::string& part : {(m_home / "dataset.xml").string() + " is not well-formed XML",
                                        (m_home / "datalist.xml").string() + " has no datalist root element",
                                        (m_home / "task.xml").string() + " is not well-formed XML"})
            EXPECT_NE(serve.Err().find(part), std::string::npos) << part << " in " << serve.Err();
    }
    // Missing files are no error: the built-in catalogue part is used and there are no tasks.
    for (const char* name : {"dataset.xml", "datalist.xml", "task.xml"}) fs::remove(m_home / name);
    CServe serve(Args({"--ports", "0-0"}));
    ASSERT_GT(serve.Port(), 0) << serve.Err();
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_EQ(serve.Err().find(".xml"), std::string::npos) << serve.Err();
}

// The settings page, the commented example and the keys serve checks agree: every key of the
// example, uncommented with its default, starts serve without a word about Setting.ini (an unknown
// key or a default the check refuses would be named), and the page's tables list the same keys.
TEST_F(ServeTest, TheDocumentedSettingsAreTheOnesServeKnows) {
    const fs::path docs = VARDEKO_DOCS_DIR;
    std::istringstream example(ReadFile(docs / "Setting.ini.example"));
    std::set<std::string> exampleKeys;
    std::string settings;
    std::string line;
    std::smatch match;
    const std::regex commentedKey(R"(^;([A-Za-z]+)=(.*)$)");
    while (std::getline(example, line))
        if (std::regex_match(line, match, commentedKey)) {
            exampleKeys.insert(match[1]);
            settings += match[1].str() + "=" + match[2].str() + "\n";
        }
    std::istringstream page(ReadFile(docs / "settings.md"));
    std::set<std::string> pageKeys;
    const std::regex tableRow(R"(^\| `([A-Za-z]+)` \|)");
    while (std::getline(page, line))
        if (std::regex_search(line, match, tableRow)) pageKeys.insert(match[1]);
    ASSERT_TRUE(exampleKeys.count("LinkType") && exampleKeys.count("LoginType") && exampleKeys.count("SectionLen"));
    EXPECT_EQ(pageKeys, exampleKeys);

    Settings(settings);
    CServe serve(Args({"--ports", "0-0"}));
    EXPECT_GT(serve.Port(), 0) << serve.Err();
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_EQ(serve.Err().find("Setting.ini"), std::string::npos) << serve.Err();
}

TEST_F(ServeTest, BadSettingsAndTaskAttributesAreNamedWithWhatIsUsed) {
    Settings("LinkType=FOO\nStationAddr=300\nPwd=12\nLoginType=maybe\nFoo=1\n");
    Tasks(
        "<tasklist>\n<task clientid=\"all\" enable=\"maybe\" priority=\"2x\">\n<cmd afn=\"10\">"
        "<appdata data=\"00 00 01 00 00 E0\"/></cmd></task></tasklist>\n");
    const std::string settings = (m_home / "config" / "Setting.ini").string() + ": ";
    const std::string tasks = (m_home / "task.xml").string() + " line 2: task ";
    const std::string expected[] = {
        settings + "LinkType=FOO is neither TCP nor UDP; UDP is used",
        settings + "StationAddr=300 is not a master station address from 1 to 250; 44 is used",
        settings + "Pwd=12 is not 16 bytes in hex; 16 zero bytes are used",
        settings + "LoginType=maybe is none of 确认, 否认, 不响应; 确认 is used",
        settings + "unknown key Foo (no program reads it)",
        tasks + "enable=\"maybe\" is neither true nor false; the task is disabled",
        tasks + "priority=\"2x\" is not a whole number; its leading digits are read (0 without any)",
    };
    {
        CServe serve(Args({"--ports", "0-0"}));
        EXPECT_EQ(serve.WaitReady().rfind("ready udp ", 0), 0u) << "LinkType=FOO means UDP";
        EXPECT_EQ(serve.Stop(), 0);
        const std::string runlog = ReadFile(m_home / "Logs" / "runlog.log");
        for (const std::string& line : expected) {
            EXPECT_NE(serve.Err().find("vardeko-cli serve: " + line + "\n"), std::string::npos) << line << serve.Err();
            EXPECT_NE(runlog.find(line), std::string::npos) << line;
        }
    }
    {
        // --quiet: the trace log has them, standard error not.
        fs::remove_all(m_home / "Logs");
        CServe serve(Args({"--ports", "0-0", "--quiet"}));
        ASSERT_GT(serve.Port(), 0) << serve.Err();
        EXPECT_EQ(serve.Stop(), 0);
        EXPECT_EQ(serve.Err().find("Setting.ini"), std::string::npos) << serve.Err();
        EXPECT_NE(ReadFile(m_home / "Logs" / "runlog.log").find(expected[0]), std::string::npos);
    }
    // A settings file that cannot be read; no task file at all (which is no failure).
    fs::remove_all(m_home / "config" / "Setting.ini");
    fs::create_directories(m_home / "config" / "Setting.ini");
    fs::remove(m_home / "task.xml");
    fs::remove_all(m_home / "Logs");
    CServe serve(Args({"--ports", "0-0"}));
    EXPECT_EQ(serve.WaitReady().rfind("ready tcp ", 0), 0u);
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_NE(serve.Err().find(settings.substr(0, settings.size() - 2) + " cannot be read (Is a directory); every "
                                                                         "setting takes its default"),
              std::string::npos)
        << serve.Err();
    EXPECT_EQ(serve.Err().find("task"), std::string::npos) << serve.Err();
    // The trace log keeps the workbench's record of it.
    EXPECT_NE(ReadFile(m_home / "Logs" / "runlog.log").find("加载task.xml失败"), std::string::npos);
}

TEST_F(ServeTest, OutgoingLinkToAHostName) {
    Settings("ClientLogin=0\n");
    int number = 0;
    const int listener = ListenOnLoopback(number);
    ASSERT_GE(listener, 0);
    const std::string port = std::to_string(number);
    CServe serve(Args({"--connect", "localhost:" + port}));
    EXPECT_EQ(serve.WaitReady(), "ready connect localhost:" + port + " (127.0.0.1:" + port + ")") << serve.Err();
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    ::close(listener);
    EXPECT_EQ(serve.Stop(), 0);
}

TEST_F(ServeTest, JsonRecordsStatusLinesAndADatagramLogout) {
    // A datagram peer logs in (its first frame), then logs out: it counts as gone at the stop.
    Settings("LinkType=UDP\n");
    CServe serve(Args({"--ports", "0-0", "--json", "--status", "1"}));
    ASSERT_TRUE(serve.WaitOutput("\n")) << serve.Err();
    const auto ready = nlohmann::json::parse(serve.Out().substr(0, serve.Out().find('\n')));
    ASSERT_EQ(ready.value("record", ""), "ready");
    const std::string text = ready.value("text", "");
    ASSERT_EQ(text.rfind("ready udp ", 0), 0u) << text;
    CTerminal terminal(SOCK_DGRAM, std::stoi(text.substr(10)));
    terminal.Send(kHeartbeat);
    EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x62, 0x00));
    const bstring logout = Frame("C9 00 01 44 01 00 00 00 02 73 00 00 02 10 00 E0");
    terminal.Send(logout);
    EXPECT_TRUE(serve.WaitOutput("\"退出帧\""));
    EXPECT_TRUE(serve.WaitError("status: 0 online")) << serve.Err();
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_NE(serve.Err().find("1 terminal link(s) seen, 0 online at the stop"), std::string::npos) << serve.Err();
    EXPECT_NE(serve.Err().find("frames/s in"), std::string::npos);

    // Every line is a JSON object; the frames carry their check and fields.
    std::size_t frames = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = serve.Out().find('\n', start)) != std::string::npos; start = end + 1) {
        const auto object = nlohmann::json::parse(serve.Out().substr(start, end - start));
        if (object.value("record", "") != "frame") continue;
        ++frames;
        EXPECT_TRUE(object["check"]["valid"].get<bool>());
        EXPECT_FALSE(object["fields"].empty());
        EXPECT_EQ(object["link"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
        EXPECT_EQ(object["time"].get<std::string>().back(), 'Z');
        if (object["hex"] == BytesToHexA(logout)) {
            EXPECT_EQ(object["type"], "退出帧");
            EXPECT_EQ(object["direction"], "in");
        }
    }
    EXPECT_EQ(frames, 3u) << "heartbeat, its confirmation, logout";
}

TEST_F(ServeTest, NothingIsWrittenButTheLogs) {
    {
        CServe serve(Args({"--ports", "0-0"}));
        const int port = serve.Port();
        ASSERT_GT(port, 0) << serve.Err();
        CTerminal terminal(SOCK_STREAM, port);
        terminal.Send(kLogin);
        EXPECT_FALSE(terminal.Receive().empty());
        EXPECT_EQ(serve.Stop(), 0);
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(m_home)) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"Logs"});
}

TEST_F(ServeTest, ASerialLineThatGoesAwayIsOpenedAgain) {
    // The device is a link to a pseudo-terminal: the line goes when the terminal's end closes, and
    // comes back when the link names a new one.
    auto newLine = [](int& master, std::string& name) {
        int slave = -1;
        char path[256] = {};
        if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
        // The program under test must not hold the terminal's end: it is closed to end the line.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        termios raw{};
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
        ::close(slave);
        name = path;
        return true;
    };
    int master = -1;
    std::string pts;
    if (!newLine(master, pts)) GTEST_SKIP() << "no pseudo-terminal available";
    const fs::path device = m_home / "line";
    fs::create_symlink(pts, device);
    const std::string target = device.string() + ":9600";
    CServe serve(Args({"--serial", target}));
    ASSERT_EQ(serve.WaitReady(), "ready serial " + target) << serve.Err();
    {
        CTerminal terminal(master);
        terminal.Send(kHeartbeat);
        EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x62, 0x00));
    }  // the terminal's end closes: the line is gone
    EXPECT_TRUE(serve.WaitError("serial line " + target + " is gone; opening it again every 2 s")) << serve.Err();
    const std::string missing =
        "serial line " + target + ": cannot open " + device.string() + ": No such file or directory";
    EXPECT_TRUE(serve.WaitError(missing)) << serve.Err();
    // Tries keep failing for the same reason, which is said once.
    ::usleep(4500 * 1000);
    int second = -1;
    ASSERT_TRUE(newLine(second, pts));
    const fs::path staging = m_home / "line.new";
    fs::create_symlink(pts, staging);
    fs::rename(staging, device);
    EXPECT_TRUE(serve.WaitError("serial line " + target + " open again")) << serve.Err();
    std::size_t said = 0;
    for (std::size_t pos = 0; (pos = serve.Err().find(missing, pos)) != std::string::npos; ++pos) ++said;
    EXPECT_EQ(said, 1u) << serve.Err();
    CTerminal terminal(second);
    terminal.Send(kHeartbeat);
    EXPECT_EQ(terminal.Receive(), Confirmation(0x1B, 0x62, 0x00));
    EXPECT_EQ(serve.Stop(), 0);
}

TEST_F(ServeTest, StartFailuresAndUsage) {
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string busyPort = std::to_string(ntohs(addr.sin_port));

    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in free{};
    free.sin_family = AF_INET;
    ::bind(closed, reinterpret_cast<sockaddr*>(&free), sizeof free);
    len = sizeof free;
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&free), &len);
    const std::string closedPort = std::to_string(ntohs(free.sin_port));
    ::close(closed);

    // A privileged port refuses a program that is not root (the tests drop to nobody when root).
    std::ifstream unprivilegedStart("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstOpenPort = 1024;
    unprivilegedStart >> firstOpenPort;
    fs::permissions(m_home, fs::perms::all);

    // Each row: settings, arguments, exit status, then what standard error says: the workbench's
    // message or the usage error first, then the cause.
    const struct {
        const char* name;
        std::string settings;
        std::vector<std::string> args;
        int status;
        std::string first;
        std::string cause;
        bool unprivileged = false;
    } rows[] = {
        {"ports backwards",
         "",
         {"--ports", "10-5"},
         2,
         "vardeko-cli serve: --ports: the first port 10 is above the last port 5",
         ""},
        {"port beyond the range",
         "",
         {"--ports", "5111-70000"},
         2,
         "vardeko-cli serve: --ports: the last port: 70000 is not a port",
         ""},
        {"settings ports backwards",
         "StartPort=5120\nEndPort=5111\n",
         {},
         1,
         "监听端口设置有误\n",
         "Setting.ini: EndPort=5111 is below StartPort=5120"},
        {"settings port not a number",
         "StartPort=abc\n",
         {},
         1,
         "启动服务器失败！\n",
         "Setting.ini: StartPort=abc is not a port number (0-65535)"},
        {"port in use",
         "",
         {"--ports", busyPort + "-" + busyPort},
         1,
         "启动服务器失败！\n",
         "cannot listen on TCP port " + busyPort + ": Address already in use"},
        {"privileged port",
         "",
         {"--ports", "1-1"},
         1,
         "启动服务器失败！\n",
         "cannot listen on TCP port 1: Permission denied",
         true},
        {"nobody listening",
         "",
         {"--connect", "127.0.0.1:" + closedPort},
         1,
         "连接终端失败！\n",
         "cannot connect to 127.0.0.1:" + closedPort + ": Connection refused"},
        {"host that does not resolve",
         "",
         {"--connect", "no-such-host.invalid:5111"},
         1,
         "连接终端失败！\n",
         "cannot find the IPv4 address of 'no-such-host.invalid'"},
        {"IPv6 host", "", {"--connect", "[::1]:5111"}, 2, "vardeko-cli serve: --connect needs an IPv4 address", ""},
        {"no such serial line",
         "",
         {"--serial", "/dev/no-such-line:9600"},
         1,
         "打开串口失败，请确认串口未被占用\n",
         "cannot open /dev/no-such-line: No such file or directory"},
        {"unknown option", "", {"--frobnicate"}, 2, "vardeko-cli serve: unknown option '--frobnicate'", ""},
        {"both link types", "", {"--tcp", "--udp"}, 2, "vardeko-cli serve: --tcp excludes --udp", ""},
        {"bad ports", "", {"--ports", "abc"}, 2, "vardeko-cli serve: --ports", ""},
        {"bad target", "", {"--connect", "localhost"}, 2, "vardeko-cli serve: --connect", ""},
        {"bad baud rate", "", {"--serial", "/dev/ttyS0:fast"}, 2, "vardeko-cli serve: --serial", ""},
        {"status period", "", {"--status", "0"}, 2, "vardeko-cli serve: --status", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.unprivileged && firstOpenPort <= 1) continue;  // low ports are open to everyone here
        fs::remove(m_home / "config" / "Setting.ini");
        fs::remove_all(m_home / "Logs");
        if (!row.settings.empty()) Settings(row.settings);
        CServe serve(Args(row.args), row.unprivileged);
        EXPECT_EQ(serve.Stop(0), row.status);
        EXPECT_EQ(serve.Err().find(row.first), 0u) << serve.Err();
        EXPECT_NE(serve.Err().find(row.cause), std::string::npos) << serve.Err();
        EXPECT_EQ(serve.Out().find("ready"), std::string::npos);
    }
    ::close(busy);
    CServe help({"--help"});
    EXPECT_EQ(help.Stop(0), 0);
    for (const char* option :
         {"--home", "--ports", "--tcp", "--udp", "--connect", "--serial", "--quiet", "--json", "--status"})
        EXPECT_NE(help.Out().find(option), std::string::npos) << option;
}
