// End to end: a small fleet against the headless master station (vardeko-cli serve) in a
// temporary home folder over loopback. Every terminal logs in, is confirmed, heartbeats, and the
// master's traffic log holds each login.

#include "sim/CSimCatalog.h"
#include "sim/CSimFleet.h"
#include "sim/CSimOptions.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The master station as a child process; stopped with SIGTERM (then SIGKILL) when it goes.
class CServeProcess {
public:
    bool Start(const std::string& home) {
        int out[2];
        if (pipe(out) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(VARDEKO_CLI_PATH, VARDEKO_CLI_PATH, "serve", "--home", home.c_str(), "--ports", "0-0", "--tcp",
                  "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        return m_pid > 0;
    }

    // The first line of standard output, waiting at most `limit`.
    std::string ReadLine(std::chrono::milliseconds limit) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c = 0;
            if (read(m_out, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    // SIGTERM, then a bounded wait; the exit status, or -1 when it had to be killed.
    int Stop() {
        if (m_pid <= 0) return -1;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }

    ~CServeProcess() {
        Stop();
        if (m_out >= 0) close(m_out);
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

TEST(SimServe, FleetLogsInAndStaysConfirmed) {
    char folder[] = "/tmp/vardeko-sim-serve-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string home = folder;
    CServeProcess serve;
    ASSERT_TRUE(serve.Start(home));
    const std::string ready = serve.ReadLine(std::chrono::seconds(10));
    ASSERT_EQ(ready.rfind("ready tcp ", 0), 0u) << ready;
    const std::string port = ready.substr(ready.rfind('-') + 1);

    // The master keeps one link per address, so each terminal comes from its own.
    CSimOptions options;
    std::string error;
    ASSERT_EQ(options.Parse({"vardeko-sim", "--connect", "127.0.0.1:" + port, "--count", "5", "--heartbeat", "1",
                             "--source-base", "127.0.0.2", "--duration", "2.5"},
                            error),
              CSimOptions::Run)
        << error;
    CSimCatalog catalog;
    CSimFleet fleet(options, catalog);
    ASSERT_EQ(fleet.Run(error, [](const std::string&) {}), 0) << error;
    EXPECT_EQ(serve.Stop(), 0);

    const SSimFleetTotals totals = fleet.Totals();
    EXPECT_EQ(totals.counters.loginsConfirmed, 5u);
    EXPECT_GE(totals.counters.heartbeatsConfirmed, 5u);
    EXPECT_EQ(totals.counters.denials, 0u);
    EXPECT_EQ(totals.counters.errors + totals.linksLost + totals.connectFailures, 0u);

    // Each login is in the master's traffic log, under the terminal's address.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/Logs"))
        if (entry.path().filename().string().rfind("StreamData-", 0) == 0) {
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            log += text.str();
        }
    for (int term = 1; term <= 5; ++term) {
        const std::string address = "44010000000" + std::to_string(term) + " 登录帧[收]";
        EXPECT_NE(log.find(address), std::string::npos) << address;
    }
    std::filesystem::remove_all(home);
}

}  // namespace
