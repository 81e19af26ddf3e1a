// vardeko-sim as a user runs it: its command line (the same message form and exit codes as
// vardeko-cli), what -v prints, and runs that cannot do their work ending in failure. Every wait
// is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/tests/ChildProcess.h"
#include "rule/FrameLayout.h"

namespace {

// A TCP listener on loopback; its port, and the first connection's bytes.
class CListener {
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free loopback port;
    // getsockname reads back the port it chose.
    CListener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 4);
        // getsockname needs len set to the buffer size before the call.
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // sin_port is in network byte order. A test that needs the value as a number must convert
        // it first.
        m_iPort = ntohs(addr.sin_port);
    }
    // m_link stays -1 until ReadFrame accepts a connection. Once the object is destroyed, nothing
    // listens on the port any more.
    ~CListener() {
        if (m_link >= 0) ::close(m_link);
        ::close(m_fd);
    }
    int Port() const { return m_iPort; }
    // Accepts one link and reads its first frame (68 L L 68, L bytes of user data, CS 16), or what
    // came of it in 10 s.
    std::string ReadFrame() {
        pollfd p{m_fd, POLLIN, 0};
        // If no connection arrives within 10 s, the result is empty, and the caller's size checks
        // then fail.
        if (::poll(&p, 1, 10000) != 1) return {};
        m_link = ::accept(m_fd, nullptr, nullptr);
        std::string bytes;
        // Eight is the frame overhead with no user data. Once bytes 1 and 2 (L, low byte first)
        // have arrived, the target becomes 8 + L. For example, 68 10 00 gives 8 + 16 = 24 bytes.
        std::size_t size = 8;
        while (bytes.size() < size) {
            pollfd q{m_link, POLLIN, 0};
            if (::poll(&q, 1, 10000) != 1) break;
            char buf[512];
            const ssize_t n = ::read(m_link, buf, sizeof buf);
            // End of stream or a read error stops the loop and keeps the partial frame.
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
            if (bytes.size() >= 3)
                size = 8 + (static_cast<std::uint8_t>(bytes[1]) | static_cast<std::uint8_t>(bytes[2]) << 8);
        }
        // A single read can go past the first frame, so the result is cut to the computed size. If
        // too few bytes came, substr returns only those.
        return bytes.substr(0, size);
    }

private:
    int m_fd;
    int m_link = -1;
    int m_iPort = 0;
};

}  // namespace

TEST(SimProgram, CommandLineErrorsNameTheValueAndItsRange) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* text;  // start of standard output (status 0) or standard error
    } rows[] = {
        {"version", {"--version"}, 0, "vardeko-sim "},
        {"help", {"--help"}, 0, "vardeko-sim: plays field terminals"},
        {"unknown option",
         {"--connect", "127.0.0.1:5000", "--frobnicate"},
         2,
         "vardeko-sim: unknown option '--frobnicate'"},
        {"no link", {"--count", "2"}, 2, "vardeko-sim: one of --connect HOST:PORT, --listen PORT or --serial DEVICE"},
        {"rate out of range",
         {"--connect", "127.0.0.1:5000", "--garbage", "1.5"},
         2,
         "vardeko-sim: --garbage: 1.5 is not a number from 0 to 1"},
        {"count out of range",
         {"--connect", "127.0.0.1:5000", "--count", "0"},
         2,
         "vardeko-sim: --count: 0 is not a whole number from 1 to 1000000"},
        {"task out of its range",
         {"--connect", "127.0.0.1:5000", "--task-di", "E0000401"},
         2,
         "vardeko-sim: --task-di: E0000401 is not a whole number from E0000301 to E00003FE (hex)"},
        {"a value is missing", {"--connect"}, 2, "vardeko-sim: --connect needs HOST:PORT"},
        {"port out of range",
         {"--connect", "127.0.0.1:70000"},
         2,
         "vardeko-sim: --connect: 70000 is not a port number (0-65535)"},
        {"listen port out of range", {"--listen", "65536"}, 2, "vardeko-sim: --listen: 65536 is not a port number"},
        {"no port", {"--connect", "localhost"}, 2, "vardeko-sim: --connect: 'localhost' is not HOST:PORT"},
    };
    // Each row starts its own child process and waits for it to exit, so one row's output never
    // mixes with another's.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CChildProcess sim(VARDEKO_SIM_PATH, row.args);
        EXPECT_EQ(sim.Wait(), row.status) << sim.Err();
        // Status 0 (version, help) is checked on standard output; usage errors (status 2) are
        // checked on standard error.
        const std::string& said = row.status == 0 ? sim.Out() : sim.Err();
        // rfind with position 0 only matches at the start, so this is a prefix check.
        EXPECT_EQ(said.rfind(row.text, 0), 0u) << said;
    }
}

TEST(SimProgram, VerbosePrintsTheBytesThatWentOnTheWire) {
    // Every frame with a spoiled checksum: what -v prints is what the master receives.
    CListener master;
    CChildProcess sim(VARDEKO_SIM_PATH, {"--connect", "127.0.0.1:" + std::to_string(master.Port()), "--bad-checksum",
                                         "1", "--heartbeat", "0", "-v", "--duration", "3"});
    const std::string login = master.ReadFrame();
    ASSERT_GT(login.size(), 8u);
    // The checksum on the wire is wrong; the end byte is not touched.
    ASSERT_EQ(login.back(), '\x16');
    // The byte before the end byte 16 is the checksum. It is compared with the checksum computed
    // over the size-8 user data bytes.
    EXPECT_NE(static_cast<std::uint8_t>(login[login.size() - 2]),
              ZelFrame::Checksum(bstring(login.begin(), login.end()), login.size() - 8));
    // Waiting for the marker and then a newline ensures the whole hex line is printed before the
    // output is searched.
    ASSERT_TRUE(sim.WaitOutput(" > "));
    ASSERT_TRUE(sim.WaitOutput("\n"));
    const std::string hex = BytesToHexA(bstring(reinterpret_cast<const std::uint8_t*>(login.data()), login.size()));
    EXPECT_NE(sim.Out().find(" > " + hex + "\n"), std::string::npos) << sim.Out() << "\nwire: " << hex;
    // The run was given a 3-second duration; SIGTERM ends it now rather than waiting.
    sim.Wait(SIGTERM);
}

TEST(SimProgram, AFleetThatCannotConnectFails) {
    int port = 0;
    {
        // The listener is destroyed at the end of this block. That closes the port, so every
        // connect attempt to it is refused.
        CListener gone;
        port = gone.Port();
    }
    CChildProcess sim(VARDEKO_SIM_PATH, {"--connect", "127.0.0.1:" + std::to_string(port), "--count", "2",
                                         "--reconnect", "0.2", "--duration", "1.5"});
    // Exit status 1 means the run failed rather than having a bad command line (status 2).
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(sim.Err().find("vardeko-sim: no terminal could connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << sim.Err();
    // The summary is written to standard output even when the run fails.
    EXPECT_NE(sim.Out().find("vardeko-sim: terminals 2"), std::string::npos) << "the summary still comes";
}

#ifdef VARDEKO_CLI_PATH
TEST(SimProgram, LinksThatKeepBeingReplacedFail) {
    // Three terminals from one address against a master that keeps one link per address.
    char pattern[] = "/tmp/sim-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    // The test waits for the first output line, which ends in "-PORT". The text after the last '-'
    // is the port, for example "...-41234" gives "41234".
    CChildProcess serve(VARDEKO_CLI_PATH, {"serve", "--home", home, "--ports", "0-0", "--quiet"});
    ASSERT_TRUE(serve.WaitOutput("\n")) << serve.Err();
    const std::string ready = serve.Out();
    const std::string port = ready.substr(ready.rfind('-') + 1, ready.find('\n') - ready.rfind('-') - 1);
    // No --source-base is given, so all three terminals share one address. The master then keeps
    // replacing one link with another.
    CChildProcess sim(VARDEKO_SIM_PATH, {"--connect", "127.0.0.1:" + port, "--count", "3", "--reconnect", "0.1",
                                         "--heartbeat", "1", "--duration", "3"});
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(sim.Err().find("vardeko-sim: the links kept being replaced"), std::string::npos) << sim.Err();
    // The error message points the user to the option that gives each terminal its own address.
    EXPECT_NE(sim.Err().find("--source-base"), std::string::npos);
    serve.Wait(SIGTERM);
    std::filesystem::remove_all(home);
}
#endif
