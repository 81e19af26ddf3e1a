#pragma once
// A program run by a test (the tests of every program share it): its standard output and error
// read as they come, every wait bounded, killed when the test lets go of it while it still runs.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class CChildProcess {
public:
    /// Runs `program` with `args`; `inChild`, when given, runs in the child just before the program
    /// starts (to drop privileges, for instance).
    CChildProcess(const std::string& program, const std::vector<std::string>& args, void (*inChild)() = nullptr) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            if (inChild != nullptr) inChild();
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~CChildProcess() {
        if (m_pid > 0 && m_status == kRunning) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    /// Reads standard output until it holds `text`; false after `ms` without it.
    bool WaitOutput(const std::string& text, int ms = 10000) { return ReadUntil(m_out, m_strOut, text, ms); }
    bool WaitError(const std::string& text, int ms = 10000) { return ReadUntil(m_err, m_strErr, text, ms); }

    /// Sends `sig` (none when 0) and waits up to `ms` for the exit: its status, -1 on a time-out or
    /// a crash. Whatever the program wrote is read.
    int Wait(int sig = 0, int ms = 20000) {
        if (m_pid <= 0) return -1;
        if (m_status != kRunning) return m_status;
        if (sig != 0) ::kill(m_pid, sig);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            Drain(m_out, m_strOut);
            Drain(m_err, m_strErr);
            int raw = 0;
            if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
                m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                ReadUntil(m_out, m_strOut, std::string(1, '\0'), 200);
                ReadUntil(m_err, m_strErr, std::string(1, '\0'), 200);
                return m_status;
            }
            ::usleep(10000);
        }
        return -1;
    }

    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }

private:
    static constexpr int kRunning = -2;

    // Takes what is there without waiting.
    static void Drain(int fd, std::string& into) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;
            into.append(buf, static_cast<std::size_t>(n));
        }
    }

    static bool ReadUntil(int fd, std::string& into, const std::string& text, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (into.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return into.find(text) != std::string::npos;
            into.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = kRunning;
    std::string m_strOut;
    std::string m_strErr;
};
