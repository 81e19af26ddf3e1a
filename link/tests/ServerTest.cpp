#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "link/tests/LinkTestSupport.h"

namespace {

using namespace linktest;

// Where a link's last OnSend and its first OnDisconnect stand among the rule's events (-1: none).
std::pair<int, int> LastSendAndDisconnect(const std::vector<SEvent>& events, const std::wstring& who) {
    int lastSend = -1;
    int gone = -1;
    for (int e = 0; e < static_cast<int>(events.size()); ++e) {
        if (events[e].ipPort != who) continue;
        if (events[e].kind == "send")
            lastSend = e;
        else if (events[e].kind == "disconnect" && gone < 0)
            gone = e;
    }
    return {lastSend, gone};
}

// A gate a rule's handler waits at (for at most 10 s) until the test opens it.
class CGate {
public:
    void Wait() {
        held = true;
        std::unique_lock<std::mutex> guard(m_lock);
        m_cv.wait_for(guard, std::chrono::seconds(10), [&] { return m_bOpen; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }
    std::atomic<bool> held{false};  ///< a handler has reached the gate

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bOpen = false;
};

// Every server test runs with both completion mechanisms: one io_context shared by the workers (0)
// and one io_context per worker (1).
class ServerTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        server.SetRule(&rule);
        server.SetIoContextPerWorker(GetParam());
    }
    void TearDown() override { server.StopServer(); }

    int StartTcp() {
        if (!server.StartServer(0)) return 0;
        return server.GetListenPort(0);
    }
    CClientContext* Link(const char* ip, int port) { return server.IsClientExsit(IPort(ip, port)); }

    CTempHome home;
    CRecordingRule rule;
    CIocpServer server;
};

TEST_P(ServerTest, StartFailuresLeaveTheServerStoppedAndSilent) {
    EXPECT_EQ(server.StartServers(5000, 4999, 1), 0);  // empty range: no listener, no records
    EXPECT_EQ(server.ServerIsRunning(), 0);

    // A range whose second port is taken: the first listener and the workers are undone.
    int first = 0;
    int blocker = -1;
    for (int attempt = 0; attempt < 20 && blocker < 0; ++attempt) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any = Address("0.0.0.0", 0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
        first = LocalPort(probe);
        ::close(probe);
        blocker = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in next = Address("0.0.0.0", first + 1);
        if (::bind(blocker, reinterpret_cast<sockaddr*>(&next), sizeof next) != 0 || ::listen(blocker, 1) != 0) {
            ::close(blocker);
            blocker = -1;
        }
    }
    ASSERT_GE(blocker, 0);
    const int before = OpenDescriptorCount();
    EXPECT_EQ(server.StartServers(first, first + 1, 1), 0);
    EXPECT_EQ(server.ServerIsRunning(), 0);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(rule.Count("all"), 0u);  // it never started, so nothing to announce
    ::close(blocker);

    ASSERT_EQ(server.StartServers(first, first + 1, 1), 1);  // both ports free again
    EXPECT_EQ(server.StartServer(first), 0);                 // already running
    server.StopServer();
    EXPECT_EQ(rule.Count("all"), 1u);
}

TEST_P(ServerTest, AcceptedLinkReceivesSendsInChunksAndEndsOnClose) {
    const int port = StartTcp();
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.GetWorkerCount(), 2 * static_cast<int>(std::thread::hardware_concurrency()));
    const int fd = TcpClient("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    const int clientPort = LocalPort(fd);
    ASSERT_TRUE(rule.WaitCount("init", 1));
    const auto events = rule.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "connect");  // OnConnect before the same link's OnInit
    EXPECT_EQ(events[1].kind, "init");
    EXPECT_EQ(events[0].ipPort, IPort("127.0.0.2", clientPort));
    EXPECT_EQ(events[0].linkKind, 0);

    const bstring hello = Bytes("hello terminal");
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
    ASSERT_TRUE(WaitFor([&] { return rule.Received(IPort("127.0.0.2", clientPort)).size() == hello.size(); }));
    EXPECT_EQ(rule.Received(IPort("127.0.0.2", clientPort)), hello);

    CClientContext* ctx = Link("127.0.0.2", clientPort);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->recvByteCount, static_cast<int>(hello.size()));
    const bstring frame = Pattern(10000, 1);
    EXPECT_EQ(server.SendData(ctx, frame), 0);
    EXPECT_EQ(ReadExactly(fd, frame.size()), frame);
    ASSERT_TRUE(rule.WaitCount("send", 2));
    {
        std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
        EXPECT_EQ(ctx->GetHasSentDataBuffer(), frame);
        EXPECT_EQ(ctx->sendByteCount, 10000);
    }

    ::close(fd);  // end of stream: released on the I/O path, flag 1
    ASSERT_TRUE(rule.WaitCount("disconnect", 1));
    const SEvent gone = rule.Events("disconnect")[0];
    EXPECT_EQ(gone.flag, 1);
    EXPECT_EQ(gone.ctx, ctx);
    EXPECT_EQ(gone.socket, kInvalidHandle);  // already released when told
    EXPECT_EQ(gone.ipPort, IPort("127.0.0.2", clientPort));
    EXPECT_EQ(Link("127.0.0.2", clientPort), nullptr);
    EXPECT_EQ(server.SendData(ctx, Bytes("late")), -1);
    EXPECT_TRUE(ctx->sendList.empty());
}

TEST_P(ServerTest, MarkIpDecidesWhetherANewLinkReplacesTheOldOne) {
    for (int markIp : {1, 0}) {
        SCOPED_TRACE(markIp);
        home.SetMarkIp(markIp);
        CRecordingRule local;
        CIocpServer s;
        s.SetRule(&local);
        s.SetIoContextPerWorker(GetParam());
        ASSERT_EQ(s.StartServer(0), 1);
        const int port = s.GetListenPort(0);
        const int a = TcpClient("127.0.0.2", port);
        ASSERT_TRUE(local.WaitCount("init", 1));
        const int other = TcpClient("127.0.0.3", port);
        ASSERT_TRUE(local.WaitCount("init", 2));
        const int b = TcpClient("127.0.0.2", port);
        ASSERT_TRUE(local.WaitCount("init", 3));
        const std::wstring first = IPort("127.0.0.2", LocalPort(a));
        const std::wstring second = IPort("127.0.0.2", LocalPort(b));
        EXPECT_NE(s.IsClientExsit(second), nullptr);
        EXPECT_NE(s.IsClientExsit(IPort("127.0.0.3", LocalPort(other))), nullptr);
        if (markIp == 1) {
            EXPECT_EQ(s.IsClientExsit(first), nullptr);
            const auto events = local.Events();
            auto at = [&](const std::string& kind, const std::wstring& who) {
                for (std::size_t i = 0; i < events.size(); ++i)
                    if (events[i].kind == kind && events[i].ipPort == who) return static_cast<int>(i);
                return -1;
            };
            ASSERT_GE(at("disconnect", first), 0);
            EXPECT_EQ(events[at("disconnect", first)].flag, 0);
            EXPECT_LT(at("disconnect", first), at("connect", second));
            EXPECT_FALSE(Readable(a, 0) && ReadExactly(a, 1, std::chrono::milliseconds(200)).size() == 1);
        } else {
            EXPECT_NE(s.IsClientExsit(first), nullptr);
            EXPECT_EQ(local.Count("disconnect"), 0u);
        }
        s.StopServer();
        for (int fd : {a, b, other}) ::close(fd);
    }
}

TEST_P(ServerTest, StopClientReleasesWithFlagZeroAndStopEndsWithinATick) {
    const int port = StartTcp();
    const int fd = TcpClient("127.0.0.2", port);
    ASSERT_TRUE(rule.WaitCount("init", 1));
    const std::wstring who = IPort("127.0.0.2", LocalPort(fd));
    CClientContext* ctx = Link("127.0.0.2", LocalPort(fd));
    ASSERT_NE(ctx, nullptr);
    const unsigned key = Fields(ctx).socket;
    ASSERT_TRUE(WaitFor([&] { return rule.Ticks(key) >= 2; }));

    server.StopClient(L"127.0.0.9:1");  // no such link: nothing happens
    EXPECT_EQ(rule.Count("disconnect"), 0u);
    server.StopClient(who);
    ASSERT_EQ(rule.Count("disconnect"), 1u);
    EXPECT_EQ(rule.Events("disconnect")[0].flag, 0);
    EXPECT_EQ(ctx->socket, kInvalidHandle);
    EXPECT_EQ(ReadExactly(fd, 1, std::chrono::milliseconds(1000)).size(), 0u);  // the peer sees the link end
    ::close(fd);

    const auto start = Clock::now();
    server.StopServer();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(rule.Count("all"), 1u);
    EXPECT_EQ(server.ServerIsRunning(), 0);
    server.StopServer();
    EXPECT_EQ(rule.Count("all"), 1u);  // once only
}

TEST_P(ServerTest, ATickThatReleasesLinksDoesNotDisturbTheWalk) {
    const int port = StartTcp();
    std::vector<int> fds;
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) fds.push_back(TcpClient(ip, port));
    ASSERT_TRUE(rule.WaitCount("init", 4));
    std::vector<unsigned> keys;
    for (const SEvent& e : rule.Events("connect")) keys.push_back(e.socket);
    std::sort(keys.begin(), keys.end());
    // The rule releases the link it ticks (the smallest key) and the one after it.
    const unsigned victim = keys[0];
    const unsigned neighbour = keys[1];
    rule.SetOnTick([&](CClientContext* ctx) {
        if (ctx->socket != victim) return;
        CIocpServer* s = rule.GetIocpServer();
        CClientContext* next = s->GetClientManager().GetClientMap().FindClient(neighbour);
        s->DisconnectAndReleaseClient(ctx, 0, 0);
        s->DisconnectAndReleaseClient(next, 0, 0);
    });
    ASSERT_TRUE(rule.WaitCount("disconnect", 2));
    const int ticks2 = rule.Ticks(keys[2]);
    const int ticks3 = rule.Ticks(keys[3]);
    ASSERT_TRUE(WaitFor([&] { return rule.Ticks(keys[2]) > ticks2 + 1 && rule.Ticks(keys[3]) > ticks3 + 1; }));
    EXPECT_EQ(server.GetClientManager().GetClientMap().Count(), 2u);
    for (int fd : fds) ::close(fd);
}

TEST_P(ServerTest, LinksWorkWithoutARule) {
    CIocpServer bare;
    bare.SetIoContextPerWorker(GetParam());
    ASSERT_EQ(bare.StartServer(0), 1);
    const int fd = TcpClient("127.0.0.2", bare.GetListenPort(0));
    ASSERT_TRUE(WaitFor([&] { return bare.IsClientExsit(IPort("127.0.0.2", LocalPort(fd))) != nullptr; }));
    CClientContext* ctx = bare.IsClientExsit(IPort("127.0.0.2", LocalPort(fd)));
    const bstring bytes = Bytes("abc");
    ::send(fd, bytes.data(), bytes.size(), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
        return ctx->GetCurrentRecvDataBuffer() == bytes;
    }));
    EXPECT_EQ(bare.SendData(ctx, Bytes("xyz")), 0);
    EXPECT_EQ(ReadExactly(fd, 3), Bytes("xyz"));
    bare.StopServer();
    ::close(fd);
}

TEST_P(ServerTest, FramesLeaveWholeAndInOrderWithOneWriteInFlight) {
    const int port = StartTcp();
    const int fd = TcpClient("127.0.0.2", port);
    int small = 65536;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(rule.WaitCount("init", 1));
    CClientContext* ctx = Link("127.0.0.2", LocalPort(fd));
    ASSERT_NE(ctx, nullptr);
    int sendBuffer = 16384;  // the link's handle is its descriptor: small buffers make writes short
    ::setsockopt(static_cast<int>(Fields(ctx).socket), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Many frames queued by separate calls while the reader is slow: writes come back short, and
    // a second write in flight would interleave bytes of different frames.
    bstring expected;
    for (unsigned i = 0; i < 40; ++i) {
        const bstring frame = Pattern(9000 + i * 977, i);
        expected.append(frame);
        ASSERT_EQ(server.SendData(ctx, frame), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the socket buffers fill
    const bstring got = ReadExactly(fd, expected.size(), std::chrono::milliseconds(10000));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "at " << i;
    ::close(fd);
}

// Terminals that read the answer and close at once: the answer's send completes around the end of
// stream, and the bytes written must still reach OnSend (the traffic log), before OnDisconnect.
TEST_P(ServerTest, AnAnswerToAPeerThatClosesAtOnceIsReportedBeforeItsDisconnect) {
    home.SetMarkIp(0);
    rule.echo = true;
    const int port = StartTcp();
    ASSERT_NE(port, 0);
    constexpr int kPeers = 4;
    constexpr int kRounds = 100;
    std::vector<std::wstring> links(kPeers * kRounds);
    std::vector<bstring> echoed(kPeers * kRounds);
    std::vector<std::thread> peers;
    for (int t = 0; t < kPeers; ++t)
        peers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const int i = t * kRounds + r;
                const std::string source = "127.0." + std::to_string(30 + t) + "." + std::to_string(2 + r);
                const int fd = TcpClient(source.c_str(), port);
                if (fd < 0) continue;
                links[i] = IPort(source.c_str(), LocalPort(fd));
                const bstring frame = Pattern(16 + i % 300, static_cast<unsigned>(i));
                if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()))
                    echoed[i] = ReadExactly(fd, frame.size());
                ::close(fd);
            }
        });
    for (std::thread& peer : peers) peer.join();
    std::size_t opened = 0;
    for (const std::wstring& link : links) opened += link.empty() ? 0 : 1;
    ASSERT_GT(opened, kPeers * kRounds / 2u);
    ASSERT_TRUE(rule.WaitCount("disconnect", opened));

    const auto events = rule.Events();
    for (int i = 0; i < kPeers * kRounds; ++i) {
        if (links[i].empty() || echoed[i].empty()) continue;
        SCOPED_TRACE(ToUtf8(links[i]));
        ASSERT_EQ(rule.Sent(links[i]), echoed[i]);  // every byte the peer read was reported
        const auto [lastSend, gone] = LastSendAndDisconnect(events, links[i]);
        ASSERT_GE(gone, 0);
        EXPECT_LT(lastSend, gone);
        EXPECT_EQ(events[gone].flag, 1);
    }
}

// The release that waits for a send in flight must not wait for ever: a peer that stops reading and
// half-closes leaves the write blocked, and the link still goes, with what was written reported.
TEST_P(ServerTest, AHalfClosedPeerThatStopsReadingIsReleasedDespiteABlockedSend) {
    home.SetMarkIp(0);
    const int port = StartTcp();
    const int fd = TcpClient("127.0.0.2", port);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(rule.WaitCount("init", 1));
    const std::wstring who = IPort("127.0.0.2", LocalPort(fd));
    CClientContext* ctx = Link("127.0.0.2", LocalPort(fd));
    ASSERT_NE(ctx, nullptr);
    ::setsockopt(static_cast<int>(Fields(ctx).socket), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(server.SendData(ctx, Pattern(8192, i)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the write now waits for room
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(rule.WaitCount("disconnect", 1));
    EXPECT_EQ(rule.Events("disconnect")[0].flag, 1);
    EXPECT_EQ(Link("127.0.0.2", LocalPort(fd)), nullptr);
    const bstring sent = rule.Sent(who);
    EXPECT_GT(sent.size(), 0u);
    EXPECT_LT(sent.size(), 64u * 8192u);
    bstring expected;
    for (unsigned i = 0; i < 64 && expected.size() < sent.size(); ++i) expected.append(Pattern(8192, i));
    EXPECT_TRUE(sent == expected.substr(0, sent.size()));  // reported bytes are the frames' head
    ::close(fd);
}

TEST_P(ServerTest, ACancelledReceiveOfAReleasedLinkDoesNotEndItsSuccessor) {
    home.SetMarkIp(0);
    const int port = StartTcp();
    const int fd = TcpClient("127.0.0.2", port);
    ASSERT_TRUE(rule.WaitCount("init", 1));
    CClientContext* old = Link("127.0.0.2", LocalPort(fd));
    ASSERT_NE(old, nullptr);
    CClientContext* reused = nullptr;
    {
        // With the workers held off, release the link (its receive is cancelled, the completion
        // queued) and open another link at once, which takes the same context from the pool.
        std::lock_guard<std::recursive_mutex> guard(server.GetLock());
        server.StopClient(IPort("127.0.0.2", LocalPort(fd)));
        ASSERT_EQ(server.TcpConnect(L"127.0.0.1", port), 1);
        reused = server.IsClientExsit(IPort("127.0.0.1", port));
    }
    ASSERT_EQ(reused, old);
    ASSERT_TRUE(rule.WaitCount("init", 3));  // the outgoing link and its accepted other end
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.IsClientExsit(IPort("127.0.0.1", port)), old);
    EXPECT_EQ(rule.Count("disconnect"), 1u);
    ::close(fd);
}

TEST_P(ServerTest, OutgoingLinksAndTheirAddressTexts) {
    ASSERT_EQ(server.StartClient(), 1);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Address("127.0.0.1", 0);
    ::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ::listen(listener, 4);
    const int port = LocalPort(listener);

    EXPECT_EQ(server.Connect(L"localhost", port, 1), 0);  // names are not resolved
    EXPECT_EQ(server.Connect(L"127.0.0.1", 0, 1), 0);
    EXPECT_EQ(server.GetClientManager().GetClientMap().Count(), 0u);

    ASSERT_EQ(server.Connect(L"127.0.0.1", port, 1), 1);
    EXPECT_EQ(server.GetTargetText(), L"127.0.0.1");
    EXPECT_EQ(server.GetTargetPort(), port);
    const int peer = ::accept(listener, nullptr, nullptr);
    CClientContext* tcp = server.IsClientExsit(IPort("127.0.0.1", port));
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(Fields(tcp).linkKind, 1);
    ASSERT_EQ(server.SendData(tcp, Bytes("out")), 0);
    EXPECT_EQ(ReadExactly(peer, 3), Bytes("out"));
    ::send(peer, "in", 2, 0);
    ASSERT_TRUE(WaitFor([&] { return rule.Received(IPort("127.0.0.1", port)) == Bytes("in"); }));

    // A datagram link: the terminal may answer from another port, the link keeps its target text.
    const int terminal = UdpSocket("127.0.0.1");
    const int udpPort = LocalPort(terminal);
    ASSERT_EQ(server.Connect(L"127.0.0.1", udpPort, 0), 1);
    CClientContext* udp = server.IsClientExsit(IPort("127.0.0.1", udpPort));
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(Fields(udp).linkKind, 3);
    EXPECT_EQ(Fields(udp).ioSocket, Fields(udp).socket);
    ASSERT_EQ(server.SendData(udp, Bytes("ping")), 0);
    ASSERT_TRUE(Readable(terminal, 2000));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    unsigned char buf[64];
    ASSERT_EQ(::recvfrom(terminal, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
    const int other = UdpSocket("127.0.0.1");
    ::sendto(other, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), len);
    ::sendto(other, "", 0, 0, reinterpret_cast<sockaddr*>(&from), len);  // empty datagram: ignored
    ::sendto(other, "!", 1, 0, reinterpret_cast<sockaddr*>(&from), len);
    ASSERT_TRUE(WaitFor([&] { return rule.Received(IPort("127.0.0.1", udpPort)) == Bytes("pong!"); }));
    EXPECT_EQ(server.IsClientExsit(IPort("127.0.0.1", udpPort)), udp);

    server.StopClient(IPort("127.0.0.1", udpPort));
    EXPECT_EQ(server.IsClientExsit(IPort("127.0.0.1", udpPort)), nullptr);
    ::close(peer);  // the TCP link ends from the other side
    ASSERT_TRUE(rule.WaitCount("disconnect", 2));
    EXPECT_EQ(rule.Events("disconnect")[1].flag, 1);
    for (int fd : {listener, terminal, other}) ::close(fd);
}

// A program the owner starts (a log viewer, a test's child) must not inherit the server's sockets:
// it would keep a listener accepting after the server stopped.
TEST_P(ServerTest, NoSocketOfTheServerIsInheritedByChildPrograms) {
    const int port = StartTcp();
    ASSERT_NE(port, 0);
    const int client = TcpClient("127.0.0.1", port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(rule.WaitCount("connect", 1));
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = Address("127.0.0.1", 0);
    ::bind(target, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ::listen(target, 4);
    ASSERT_EQ(server.Connect(L"127.0.0.1", LocalPort(target), 1), 1);
    const int terminal = UdpSocket("127.0.0.1");
    ASSERT_EQ(server.Connect(L"127.0.0.1", LocalPort(terminal), 0), 1);

    CIocpServer datagrams;
    ASSERT_EQ(datagrams.StartServers(0, 0, 0), 1);

    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string what = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || what.rfind("socket:", 0) != 0) continue;
        const int fd = std::stoi(entry.path().filename().string());
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " would pass to a child";
    }
    EXPECT_GE(sockets, 7);  // listener, accepted, outgoing TCP and datagram, datagram server, the test's own
    datagrams.StopServer();
    for (int fd : {client, target, terminal}) ::close(fd);
}

TEST_P(ServerTest, DatagramServerPeersAndItsOneOutstandingReceive) {
    ASSERT_EQ(server.StartServers(0, 0, 0), 1);
    const int port = server.GetListenPort(0);
    rule.echo = true;
    const int a = UdpSocket("127.0.0.2");
    const int b = UdpSocket("127.0.0.3");
    const std::wstring aText = IPort("127.0.0.2", LocalPort(a));
    for (const char* text : {"one", "two"}) SendTo(a, port, Bytes(text));
    SendTo(a, port, bstring());  // empty: no data, no end of anything
    ASSERT_TRUE(WaitFor([&] { return rule.Received(aText) == Bytes("onetwo"); }));
    EXPECT_EQ(rule.Count("connect"), 1u);  // one peer for one address and port
    EXPECT_EQ(rule.Count("disconnect"), 0u);
    EXPECT_EQ(ReadExactly(a, 6), Bytes("onetwo"));  // echoes went back to the peer's own port

    for (int i = 0; i < 20; ++i) SendTo(b, port, Bytes("x"));
    ASSERT_TRUE(WaitFor([&] { return rule.Received(IPort("127.0.0.3", LocalPort(b))).size() == 20; }));
    EXPECT_EQ(ReadExactly(b, 20).size(), 20u);
    CClientContext* peer = server.IsClientExsit(aText);
    ASSERT_NE(peer, nullptr);
    {
        std::lock_guard<std::recursive_mutex> guard(peer->GetLock());
        EXPECT_EQ(peer->linkKind, 2);
        EXPECT_NE(peer->ioSocket, kInvalidHandle);  // the server socket carries the peer's traffic
        EXPECT_NE(peer->ioSocket, peer->socket);
    }
    // Idle again: only the server socket's one receive is outstanding, however many sends went out.
    ASSERT_TRUE(WaitFor([&] { return server.GetClientManager().InFlightOverDataCount() == 1; }));

    // A new port of a known address replaces the older peer.
    const int a2 = UdpSocket("127.0.0.2");
    SendTo(a2, port, Bytes("new"));
    ASSERT_TRUE(rule.WaitCount("disconnect", 1));
    EXPECT_EQ(rule.Events("disconnect")[0].ipPort, aText);
    EXPECT_EQ(rule.Events("disconnect")[0].flag, 0);
    EXPECT_EQ(server.IsClientExsit(aText), nullptr);
    // The older peer is ended before the new one is filed under its key: wait for the filing.
    EXPECT_TRUE(WaitFor([&] { return server.IsClientExsit(IPort("127.0.0.2", LocalPort(a2))) != nullptr; }));
    for (int fd : {a, b, a2}) ::close(fd);
}

TEST_P(ServerTest, ThousandsOfDroppedLinksLeakNothing) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1024) GTEST_SKIP() << "descriptor limit below 1024";
    const int port = StartTcp();
    ASSERT_TRUE(WaitFor([&] { return rule.Count("all") == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int baseline = OpenDescriptorCount();
    constexpr int kBatch = 150;
    constexpr int kRounds = 14;
    int opened = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int> fds;
        for (int i = 0; i < kBatch; ++i) {
            const std::string source = "127.0." + std::to_string(1 + round) + "." + std::to_string(2 + i);
            const int fd = TcpClient(source.c_str(), port);
            if (fd >= 0) fds.push_back(fd);
        }
        opened += static_cast<int>(fds.size());
        ASSERT_TRUE(rule.WaitCount("init", static_cast<std::size_t>(opened)));
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const int fd = fds[i];
            switch (i % 4) {
                case 0: {  // reset
                    linger hard{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    ::close(fd);
                    break;
                }
                case 1:  // half-close, then go
                    ::shutdown(fd, SHUT_WR);
                    ::close(fd);
                    break;
                case 2:  // a few bytes mid-frame, then go
                    ::send(fd, "\x68\x32", 2, MSG_NOSIGNAL);
                    ::close(fd);
                    break;
                default:
                    ::close(fd);
                    break;
            }
        }
        ASSERT_TRUE(rule.WaitCount("disconnect", static_cast<std::size_t>(opened)));
    }
    EXPECT_EQ(server.GetClientManager().GetClientMap().Count(), 0u);
    ASSERT_TRUE(WaitFor([&] { return OpenDescriptorCount() == baseline; }));
    // Contexts are reused: never more than the live links at the peak (plus the one spare the
    // accept path keeps); records: one receive per live link, the accepts and the short-lived
    // init records of a burst.
    EXPECT_LE(server.GetClientManager().ClientsMade(), static_cast<std::size_t>(kBatch + 2));
    EXPECT_LE(server.GetClientManager().OverDataMade(), static_cast<std::size_t>(2 * kBatch + 12));
    const int beforeStart = baseline;
    server.StopServer();
    EXPECT_LT(OpenDescriptorCount(), beforeStart);
}

// Bytes written to a link that the workbench itself ends while its write is under way (the socket
// full, the rest of a chunk waiting for room) reach OnSend before the link's OnDisconnect, and the
// bytes the terminal got are the head of what OnSend was told. The three ways the workbench ends a
// link (the user's StopClient, a newer link from the same address with MarkIP 1, the link check's
// drop: the rule releasing the link from its tick) each have a test below. Meanwhile the owner
// holds the server lock, as a window's call into the server could, while the terminal makes room
// for more bytes.
enum class End { StopClient, NewerLink, LinkCheckDrop };

void EndALinkWhileItWrites(End how, int perWorker, CTempHome& home) {
    home.SetMarkIp(1);
    CRecordingRule local;
    CIocpServer s;
    s.SetRule(&local);
    s.SetIoContextPerWorker(perWorker);
    ASSERT_EQ(s.StartServer(0), 1);
    const int port = s.GetListenPort(0);
    const int fd = TcpClient("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(local.WaitCount("init", 1));
    const std::wstring who = IPort("127.0.0.2", LocalPort(fd));
    CClientContext* ctx = s.IsClientExsit(who);
    ASSERT_NE(ctx, nullptr);
    ::setsockopt(static_cast<int>(Fields(ctx).socket), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    bstring queued;
    for (unsigned i = 0; i < 64; ++i) {
        queued.append(Pattern(8192, i));
        ASSERT_EQ(s.SendData(ctx, Pattern(8192, i)), 0);
    }
    // The socket is full and a write waits for room once OnSend's total stops growing.
    std::size_t reported = 0;
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 200; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = local.Sent(who).size();
        quiet = now == reported ? quiet + 1 : 0;
        reported = now;
    }
    ASSERT_GT(reported, 0u);
    ASSERT_LT(reported, queued.size());

    bstring got;
    int newer = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(s.GetLock());
        if (how == End::LinkCheckDrop) {
            local.SetOnTick([&s, who](CClientContext* link) {
                if (link->GetClientIPort() == who) s.DisconnectAndReleaseClient(link, 0, 0);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a tick comes meanwhile
        } else if (how == End::NewerLink) {
            newer = TcpClient("127.0.0.2", port);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The terminal makes room: what waited goes out now.
        got = ReadExactly(fd, queued.size(), std::chrono::milliseconds(300));
        if (how == End::StopClient) s.StopClient(who);
    }
    ASSERT_TRUE(local.WaitCount("disconnect", 1));
    // The rest the terminal still gets before the reset (often nothing).
    for (bstring more = ReadExactly(fd, queued.size(), std::chrono::milliseconds(200)); !more.empty();
         more = ReadExactly(fd, queued.size(), std::chrono::milliseconds(200)))
        got.append(more);

    const bstring sent = local.Sent(who);
    ASSERT_LE(got.size(), sent.size()) << "bytes the terminal got were never reported to OnSend";
    EXPECT_TRUE(sent.substr(0, got.size()) == got);
    EXPECT_TRUE(sent == queued.substr(0, sent.size()));
    const auto events = local.Events();
    const auto [lastSend, gone] = LastSendAndDisconnect(events, who);
    ASSERT_GE(gone, 0);
    EXPECT_LT(lastSend, gone) << "an OnSend came after the link's OnDisconnect";
    EXPECT_EQ(events[gone].flag, 0);
    local.SetOnTick({});
    s.StopServer();
    ::close(fd);
    if (newer >= 0) ::close(newer);
}

TEST_P(ServerTest, StopClientReportsEveryByteWrittenBeforeTheDisconnection) {
    EndALinkWhileItWrites(End::StopClient, GetParam(), home);
}

TEST_P(ServerTest, ANewerLinkFromTheAddressReportsEveryByteWrittenToTheOldOneFirst) {
    EndALinkWhileItWrites(End::NewerLink, GetParam(), home);
}

TEST_P(ServerTest, TheLinkChecksDropReportsEveryByteWrittenBeforeTheDisconnection) {
    EndALinkWhileItWrites(End::LinkCheckDrop, GetParam(), home);
}

// Links are served side by side: while one link's handler is held up (here inside the rule, by a
// test hook), the other links' frames are still answered. With one io_context per worker a link
// shares its thread with the links made on the same context, so only links on other threads are
// asked to be answered there; with the shared context every other link is.
TEST_P(ServerTest, AHandlerHeldUpDelaysNoOtherLink) {
    home.SetMarkIp(0);
    CGate gate;
    std::wstring blocked;
    rule.echo = true;
    rule.SetOnRecv([&](CClientContext* link, const bstring& bytes) {
        if (bytes == Bytes("hold") && link->GetClientIPort() == blocked) gate.Wait();
    });
    const int port = StartTcp();
    ASSERT_NE(port, 0);
    constexpr int kLinks = 5;
    std::vector<int> fds;
    std::vector<std::wstring> names;
    for (int i = 0; i < kLinks; ++i) {
        fds.push_back(TcpClient("127.0.0.2", port));
        ASSERT_GE(fds.back(), 0);
        names.push_back(IPort("127.0.0.2", LocalPort(fds.back())));
        ASSERT_TRUE(rule.WaitCount("init", static_cast<std::size_t>(i + 1)));
    }
    blocked = names[0];
    ASSERT_EQ(::send(fds[0], "hold", 4, 0), 4);
    ASSERT_TRUE(WaitFor([&] { return gate.held.load(); }));
    int answered = 0;
    for (int i = 1; i < kLinks; ++i) {
        if (GetParam() != 0 && rule.InitThread(names[i]) == rule.InitThread(names[0]))
            continue;  // the same thread as the held link: nothing to ask of this mapping
        ASSERT_EQ(::send(fds[i], "ping", 4, 0), 4);
        EXPECT_EQ(ReadExactly(fds[i], 4, std::chrono::milliseconds(3000)), Bytes("ping")) << ToUtf8(names[i]);
        ++answered;
    }
    EXPECT_GT(answered, 0);
    gate.Open();
    EXPECT_EQ(ReadExactly(fds[0], 4), Bytes("hold"));  // and the held link is answered after all
    for (int fd : fds) ::close(fd);
}

// The owner's WithLink is a step of the link: it waits while a handler of the link runs, finds
// only a live link by its text, and what it sends goes out on that link.
TEST_P(ServerTest, WithLinkWaitsForTheLinksHandlerAndFindsOnlyLiveLinks) {
    home.SetMarkIp(0);
    CGate gate;
    rule.SetOnRecv([&](CClientContext*, const bstring& bytes) {
        if (bytes == Bytes("hold")) gate.Wait();
    });
    const int port = StartTcp();
    ASSERT_NE(port, 0);
    const int fd = TcpClient("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    const std::wstring name = IPort("127.0.0.2", LocalPort(fd));
    ASSERT_TRUE(rule.WaitCount("init", 1));
    EXPECT_FALSE(server.WithLink(L"127.0.0.9:1", [](CClientContext*) { ADD_FAILURE() << "no such link"; }));

    ASSERT_EQ(::send(fd, "hold", 4, 0), 4);
    ASSERT_TRUE(WaitFor([&] { return gate.held.load(); }));
    std::atomic<bool> visited{false};
    bool found = false;
    std::thread owner([&] {
        found = server.WithLink(name, [&](CClientContext* link) {
            EXPECT_EQ(link->GetClientIPort(), name);
            visited = true;
            EXPECT_EQ(server.SendData(link, Bytes("owner")), 0);
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(visited.load());  // the handler still holds the link
    gate.Open();
    owner.join();
    EXPECT_TRUE(found);
    EXPECT_TRUE(visited.load());
    EXPECT_EQ(ReadExactly(fd, 5), Bytes("owner"));

    server.StopClient(name);
    EXPECT_FALSE(server.WithLink(name, [](CClientContext*) { ADD_FAILURE() << "a released link"; }));
    ::close(fd);
}

// A rule that throws while working for a link costs that link only: the failure is in the trace
// log with the link and the reason, the link is released, and the thread goes on serving, for a
// handler and for a tick step alike.
TEST_P(ServerTest, ARuleThatThrowsIsTracedAndCostsOnlyItsLink) {
    home.SetMarkIp(0);
    rule.echo = true;
    rule.SetOnRecv([](CClientContext*, const bstring& bytes) {
        if (bytes == Bytes("boom")) throw std::runtime_error("test fault in a handler");
    });
    const int port = StartTcp();
    ASSERT_NE(port, 0);
    auto open = [&](int count) {
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            fds.push_back(TcpClient("127.0.0.2", port));
            EXPECT_GE(fds.back(), 0);
        }
        return fds;
    };
    auto echoes = [&](const std::vector<int>& fds) {
        for (int fd : fds) {
            if (::send(fd, "ping", 4, MSG_NOSIGNAL) != 4 || ReadExactly(fd, 4) != Bytes("ping")) return false;
        }
        return true;
    };
    std::vector<int> links = open(4);
    ASSERT_TRUE(rule.WaitCount("init", 4));
    const std::wstring thrower = IPort("127.0.0.2", LocalPort(links[0]));
    ASSERT_EQ(::send(links[0], "boom", 4, 0), 4);
    ASSERT_TRUE(rule.WaitCount("disconnect", 1));
    EXPECT_EQ(rule.Events("disconnect")[0].ipPort, thrower);
    EXPECT_EQ(rule.Events("disconnect")[0].flag, 0);
    EXPECT_EQ(ReadExactly(links[0], 1, std::chrono::milliseconds(1000)).size(), 0u);  // the link is gone
    links.erase(links.begin());
    // Every worker still serves: the links opened before and after (spread over the threads) echo.
    std::vector<int> later = open(8);
    ASSERT_TRUE(rule.WaitCount("init", 12));
    EXPECT_TRUE(echoes(links));
    EXPECT_TRUE(echoes(later));

    // A tick step that throws: its link goes, the others are ticked on.
    const std::wstring ticker = IPort("127.0.0.2", LocalPort(later[0]));
    rule.SetOnTick([&ticker](CClientContext* link) {
        if (link->GetClientIPort() == ticker) throw std::runtime_error("test fault in a tick");
    });
    ASSERT_TRUE(rule.WaitCount("disconnect", 2));
    rule.SetOnTick({});
    EXPECT_EQ(rule.Events("disconnect")[1].ipPort, ticker);
    CClientContext* other = Link("127.0.0.2", LocalPort(later[1]));
    ASSERT_NE(other, nullptr);
    const int ticks = rule.Ticks(Fields(other).socket);
    EXPECT_TRUE(WaitFor([&] { return rule.Ticks(Fields(other).socket) > ticks + 1; }));

    std::string trace;
    std::ifstream in(ToPath(HomePath(L"Logs/runlog.log")));
    trace.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    for (const std::string& expected : {"link " + ToUtf8(thrower) + ": OnRecv failed (test fault in a handler)",
                                        "link " + ToUtf8(ticker) + ": OnTick failed (test fault in a tick)"})
        EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
    for (int fd : links) ::close(fd);
    for (int fd : later) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Mapping, ServerTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "PerWorker" : "Shared"; });

TEST(ServerAddress, GetServerIPSkipsLoopback) {
    const tstring ip = CIocpServer::GetServerIP();
    in_addr parsed{};
    ASSERT_EQ(::inet_pton(AF_INET, ToUtf8(ip).c_str(), &parsed), 1);
    EXPECT_NE(ip, L"127.0.1.1");
    bool hasOther = false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* e = list; e != nullptr; e = e->ifa_next)
            if (e->ifa_addr && e->ifa_addr->sa_family == AF_INET && !(e->ifa_flags & IFF_LOOPBACK)) hasOther = true;
        ::freeifaddrs(list);
    }
    if (hasOther) {
        EXPECT_NE(ntohl(parsed.s_addr) >> 24, 127u);
    }
}

}  // namespace

namespace {

using namespace linktest;

// The UI thread, holding a link's lock while it drains a list, queues a frame and sends; the I/O
// path meanwhile delivers data for the same link in steps of the link. A send that took a lock
// ranked above the link's while the UI holds the link's would deadlock here; identity texts
// changed by one thread and read by another are copied under the link lock.
TEST(ServerThreads, UiCallsWhileTrafficFlows) {
    CTempHome home;
    CRecordingRule rule;
    rule.echo = true;
    CIocpServer server;
    server.SetRule(&rule);
    ASSERT_EQ(server.StartServer(0), 1);
    const int fd = TcpClient("127.0.0.2", server.GetListenPort(0));
    ASSERT_TRUE(rule.WaitCount("init", 1));
    CClientContext* ctx = server.IsClientExsit(IPort("127.0.0.2", LocalPort(fd)));
    ASSERT_NE(ctx, nullptr);

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const bstring block = Pattern(512, 9);
        unsigned char sink[65536];
        while (!stop.load()) {
            ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
    });
    std::thread renamer([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) ctx->SetClientID(i % 2 ? L"T-0001" : L"");
    });
    int sent = 0;
    // At least 300 ms of contention, and on a loaded machine as long as it takes (bounded) until the
    // I/O path has delivered data at least once.
    const auto end = Clock::now() + std::chrono::milliseconds(300);
    const auto hardEnd = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end || (rule.RecvCalls() == 0 && Clock::now() < hardEnd)) {
        {
            std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
            bstring frame;
            ctx->GetTopRecvDataBuffer(ctx->outputRecvList, frame);
            ctx->AddFrameToSendList(Bytes("ui"));
            if (server.SendData(ctx) == 0) ++sent;
            const std::wstring name = ctx->GetClientIDorIPort();
            EXPECT_TRUE(name == L"T-0001" || name == IPort("127.0.0.2", LocalPort(fd)));
        }
        std::this_thread::yield();
    }
    stop = true;
    flood.join();
    renamer.join();
    EXPECT_GT(sent, 0);
    EXPECT_GT(rule.RecvCalls(), 0);
    server.StopServer();
    ::close(fd);
}

}  // namespace
