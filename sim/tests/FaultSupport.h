#pragma once
// What the fault-injection tests share: the headless master station as a child process in a
// temporary folder (its open descriptors and resident memory read from /proc), hand-driven links
// that send whatever bytes a test wants from a chosen loopback address, and the master's log files.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "rule/FrameLayout.h"
#include "rule/ZelProtocol.h"
#include "sim/CSimCatalog.h"
#include "sim/CSimFleet.h"
#include "sim/CSimFrameBuilder.h"
#include "sim/CSimOptions.h"
#include "sim/CSimSplitter.h"

#include <gtest/gtest.h>

namespace Fault {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

/// Polls `done` every 20 ms until it holds or `limit` passes; answers its last value.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// A fresh folder under /tmp, removed with everything in it when the test ends.
class CTempFolder {
public:
    CTempFolder() {
        char pattern[] = "/tmp/vardeko-fault-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~CTempFolder() {
        if (m_path.empty()) return;
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

/// Descriptors the process holds open (entries of /proc/PID/fd); -1 when it cannot be read.
inline int OpenDescriptors(pid_t pid) {
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return ec ? -1 : count;
}

/// Resident memory of the process in KiB (VmRSS of /proc/PID/status); -1 when it cannot be read.
inline long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

/// The day of the month as the log file names carry it ("%02d"), today or `daysAhead` days on.
inline std::string DayText(int daysAhead = 0) {
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(daysAhead) * 86400;
    std::tm local{};
    localtime_r(&when, &local);
    char text[8];
    std::snprintf(text, sizeof text, "%02d", local.tm_mday);
    return text;
}

/// Every file of the folder whose name starts with `prefix`, read and joined.
inline std::string ReadLogs(const std::string& folder, const std::string& prefix) {
    std::string text;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) != 0 || !it->is_regular_file()) continue;
        std::ifstream file(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        text += bytes.str();
    }
    return text;
}

/// `vardeko-cli serve` as a child process with its home folder in `root`/home; standard output
/// comes through a pipe (for the ready line), standard error goes to `root`/stderr.txt. Stopped
/// with SIGTERM (SIGKILL after 10 s) when it goes.
class CServeChild {
public:
    bool Start(const std::string& root, const std::vector<std::string>& options) {
        m_strRoot = root;
        std::error_code ec;
        fs::create_directories(Home(), ec);
        int out[2];
        if (pipe(out) != 0) return false;
        const std::string errPath = root + "/stderr.txt";
        const std::string home = Home();
        std::vector<std::string> words{VARDEKO_CLI_PATH, "serve", "--home", home, "--ports", "0-0", "--quiet"};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            execv(VARDEKO_CLI_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        return m_pid > 0;
    }

    /// The port of the ready line ("ready tcp P-P" or "ready udp P-P"); 0 when none came in time.
    int WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string line;
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c = 0;
            if (read(m_out, &c, 1) != 1) break;
            if (c == '\n') break;
            line += c;
        }
        m_strReady = line;
        const std::size_t dash = line.rfind('-');
        if (line.rfind("ready ", 0) != 0 || dash == std::string::npos) return 0;
        return std::atoi(line.c_str() + dash + 1);
    }

    /// True while the process has not ended.
    bool Alive() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_iExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        m_pid = -1;
        return false;
    }

    /// SIGTERM and a bounded wait: the exit status, 128 + signal after a signal, or -1 when it had to be killed.
    int Stop() {
        if (!Alive()) return m_iExit;
        kill(m_pid, SIGTERM);
        if (WaitFor([this] { return !Alive(); }, std::chrono::seconds(10))) return m_iExit;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return -1;
    }

    ~CServeChild() {
        Stop();
        if (m_out >= 0) close(m_out);
    }

    pid_t Pid() const { return m_pid; }
    std::string Home() const { return m_strRoot + "/home"; }
    std::string Logs() const { return Home() + "/Logs"; }
    std::string ReadyLine() const { return m_strReady; }
    std::string StandardError() const { return ReadLogs(m_strRoot, "stderr.txt"); }

private:
    std::string m_strRoot;
    std::string m_strReady;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_iExit = -1;
};

inline CSimCatalog& Catalog() {
    static CSimCatalog catalog;
    return catalog;
}

struct SFleetRun {
    SSimFleetTotals totals;
    std::string allLoggedIn;  // the "all N terminals logged in after S s" line, when it came
};

/// A fleet of vardeko-sim's options `words` against the master on `port`, run in this process
/// to its --duration.
inline SFleetRun RunFleet(int port, const std::vector<std::string>& words) {
    std::vector<std::string> args{"vardeko-sim", "--connect", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), words.begin(), words.end());
    CSimOptions options;
    std::string error;
    SFleetRun run;
    EXPECT_EQ(options.Parse(args, error), CSimOptions::Run) << error;
    CSimFleet fleet(options, Catalog());
    std::mutex lock;
    EXPECT_EQ(fleet.Run(error,
                        [&](const std::string& line) {
                            std::lock_guard<std::mutex> guard(lock);
                            if (line.rfind("all ", 0) == 0) run.allLoggedIn = line;
                        }),
              0)
        << error;
    run.totals = fleet.Totals();
    return run;
}

/// A link frame of terminal `term` of area 440100: login or heartbeat, asking for confirmation.
inline bstring LinkFrame(std::uint32_t di, std::uint32_t term, int seq = 1) {
    const CSimFrameBuilder builder(440100, term);
    const bstring data = di == SimFrame::kDiLogin ? bstring{0x13, 0x20} : bstring();
    return builder.Build(SimFrame::kCtrlLinkRequest, 0, ZelFrame::kAfnLinkCheck, SimFrame::SeqByte(seq, true),
                         SimFrame::Unit(0, di, data));
}

/// True for the master's positive link answer (AFN 00, DI E0000000, result 0).
inline bool IsConfirmation(const bstring& frame) {
    return frame.size() >= 25 && frame[14] == ZelFrame::kAfnConfirm &&
           SimFrame::ReadU32(frame, 18) == SimFrame::kDiConfirm && frame[22] == 0;
}

/// One hand-driven link to the master, TCP or datagram, from a chosen loopback address.
class CRawLink {
public:
    ~CRawLink() { Close(); }

    /// Connects (TCP) or binds and connects (datagram) from `source` to 127.0.0.1:`port`.
    bool Open(const char* source, int port, bool datagram = false) {
        Close();
        m_fd = socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
        if (m_fd < 0) return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (!datagram) {
            const int one = 1;
            setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        return bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
               connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }

    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_splitter.Clear();
    }

    /// Writes all of `bytes` (one datagram on a datagram link); false on an error.
    bool Send(const bstring& bytes) { return Send(bytes.data(), bytes.size()); }
    bool Send(const std::uint8_t* bytes, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::send(m_fd, bytes + done, count - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    /// Reads until the master's positive link answer arrives: true, or false after `limit` or
    /// when the link ends.
    bool WaitConfirmation(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (m_confirmations > 0) {
                --m_confirmations;
                return true;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0) return false;
            if (n < 0) continue;  // a refused datagram: nobody answered yet
            std::vector<bstring> frames;
            m_splitter.Feed(buffer, static_cast<std::size_t>(n), frames);
            for (const bstring& frame : frames) m_confirmations += IsConfirmation(frame) ? 1 : 0;
        }
        return false;
    }

    /// True once the master has closed the link (end of stream within `limit`).
    bool WaitClosed(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
        return false;
    }

    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    CSimSplitter m_splitter;
    int m_confirmations = 0;
};

}  // namespace Fault
