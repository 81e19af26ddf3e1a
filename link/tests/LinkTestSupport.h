#pragma once
// Helpers of the link tests: a temporary home folder with its settings file, a rule that records
// what the server tells it, loopback client sockets bound to chosen source addresses, and waits
// bounded in time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "link/CRuleBase.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace linktest {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWait{5000};

/// Polls `done` until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// A home folder of its own for each test, with "MarkIP" as asked.
class CTempHome {
public:
    explicit CTempHome(int markIp = 1) {
        char pattern[] = "/tmp/linktest-XXXXXX";
        m_path = ::mkdtemp(pattern);
        SetHomeFolder(FromUtf8(m_path + "/"));
        EnsureFolder(HomePath(L"config/"));
        SetMarkIp(markIp);
    }
    ~CTempHome() {
        SetHomeFolder(tstring());
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    void SetMarkIp(int value) { ProfileWriteInt(kSettingsSection, L"MarkIP", value, GetSettingsPath()); }

private:
    std::string m_path;
};

struct SEvent {
    std::string kind;  // connect, disconnect, init, recv, send, all
    CClientContext* ctx = nullptr;
    int flag = 0;
    unsigned socket = 0;
    std::wstring ipPort;
    int linkKind = 0;
};

/// Records every call; drains received bytes per link (by "ip:port" text); optionally echoes.
class CRecordingRule : public CRuleBase {
public:
    void OnConnect(CClientContext* ctx) override { Record("connect", ctx, 0); }
    void OnDisconnect(CClientContext* ctx, int flag) override { Record("disconnect", ctx, flag); }
    void OnDisconnectAll() override { Record("all", nullptr, 0); }
    int OnInit(CClientContext* ctx) override {
        {
            const std::wstring who = ctx->GetClientIPort();
            std::lock_guard<std::mutex> guard(m_mutex);
            m_initThreads[who] = std::this_thread::get_id();
        }
        Record("init", ctx, 0);
        return 0;
    }
    int OnTick(CClientContext* ctx) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_ticks[ctx->socket];
        }
        std::function<void(CClientContext*)> hook;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            hook = m_onTick;
        }
        if (hook) hook(ctx);
        return 0;
    }
    int OnRecv(CClientContext* ctx) override {
        bstring bytes;
        {
            std::lock_guard<std::recursive_mutex> ctxGuard(ctx->GetLock());
            bytes = ctx->GetCurrentRecvDataBuffer();
            ctx->ResetRecvDataBuffer(static_cast<int>(bytes.size()));
        }
        const std::wstring who = ctx->GetClientIPort();  // the link's lock ranks above ours
        std::function<void(CClientContext*, const bstring&)> hook;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_received[who].append(bytes);
            ++m_recvCalls;
            hook = m_onRecv;
        }
        Record("recv", ctx, 0);
        if (hook) hook(ctx, bytes);
        if (echo && GetIocpServer() != nullptr) GetIocpServer()->SendData(ctx, bytes);
        return -1;
    }
    /// Drains the sent bytes per link, as the engine's traffic log does.
    int OnSend(CClientContext* ctx) override {
        const bstring bytes = ctx->GetCurrentSentRawData();
        const std::wstring who = ctx->GetClientIPort();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_sent[who].append(bytes);
        }
        Record("send", ctx, 0);
        return -1;
    }

    std::vector<SEvent> Events() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::vector<SEvent> Events(const std::string& kind) {
        std::vector<SEvent> out;
        for (const SEvent& e : Events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    std::size_t Count(const std::string& kind) { return Events(kind).size(); }
    bool WaitCount(const std::string& kind, std::size_t n, std::chrono::milliseconds limit = kWait) {
        return WaitFor([&] { return Count(kind) >= n; }, limit);
    }
    bstring Received(const std::wstring& ipPort) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_received[ipPort];
    }
    bstring Sent(const std::wstring& ipPort) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent[ipPort];
    }
    int Ticks(unsigned socket) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_ticks[socket];
    }
    int RecvCalls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_recvCalls;
    }

    std::atomic<bool> echo{false};
    /// Runs inside every link's tick (in the link's step) from now on.
    void SetOnTick(std::function<void(CClientContext*)> hook) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onTick = std::move(hook);
    }
    /// Runs inside every receive, with the bytes drained, before any echo.
    void SetOnRecv(std::function<void(CClientContext*, const bstring&)> hook) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onRecv = std::move(hook);
    }
    /// The thread the link's OnInit ran on (with one io_context per worker, the link's thread).
    std::thread::id InitThread(const std::wstring& ipPort) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_initThreads[ipPort];
    }

private:
    void Record(const char* kind, CClientContext* ctx, int flag) {
        SEvent e{kind, ctx, flag, 0, {}, 0};
        if (ctx != nullptr) {
            e.socket = ctx->socket;
            e.ipPort = ctx->GetClientIPort();
            e.linkKind = ctx->linkKind;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(e);
    }

    std::mutex m_mutex;
    std::vector<SEvent> m_events;
    std::map<std::wstring, bstring> m_received;
    std::map<std::wstring, bstring> m_sent;
    std::map<unsigned, int> m_ticks;
    int m_recvCalls = 0;
    std::function<void(CClientContext*)> m_onTick;
    std::function<void(CClientContext*, const bstring&)> m_onRecv;
    std::map<std::wstring, std::thread::id> m_initThreads;
};

/// Fields of a live link read under its lock, as any thread but the I/O path must.
struct SLinkFields {
    unsigned socket;
    unsigned ioSocket;
    int linkKind;
};
inline SLinkFields Fields(CClientContext* ctx) {
    std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
    return SLinkFields{ctx->socket, ctx->ioSocket, ctx->linkKind};
}

inline sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

inline int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

/// A TCP client connected from `source` to 127.0.0.1:port; -1 on failure.
inline int TcpClient(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = Address(source, 0);
    sockaddr_in to = Address("127.0.0.1", port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// A datagram socket bound to `source` on an ephemeral port.
inline int UdpSocket(const char* source) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = Address(source, 0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    return fd;
}

inline void SendTo(int fd, int port, const bstring& bytes) {
    sockaddr_in to = Address("127.0.0.1", port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

inline bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

/// Reads until `count` bytes arrived or the wait ran out.
inline bstring ReadExactly(int fd, std::size_t count, std::chrono::milliseconds limit = kWait) {
    bstring out;
    const auto end = Clock::now() + limit;
    unsigned char chunk[65536];
    while (out.size() < count && Clock::now() < end) {
        if (!Readable(fd, 50)) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

inline bstring Pattern(std::size_t size, unsigned seed) {
    bstring out(size, 0);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return out;
}

inline bstring Bytes(const char* text) {
    return bstring(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

inline std::wstring IPort(const char* ip, int port) {
    return FromUtf8(ip) + L":" + std::to_wstring(port);
}

inline int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace linktest
