// The fleet over real loopback links against a scripted master: logins and heartbeats confirmed
// over TCP and UDP, one terminal listening, and misbehaving links.

#include "platform/Text.h"
#include "rule/CZelFileQuery.h"
#include "sim/CSimCatalog.h"
#include "sim/CSimFleet.h"
#include "sim/CSimOptions.h"
#include "sim/CSimSplitter.h"
#include "sim/tests/SimTestHelpers.h"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using asio::ip::tcp;
using asio::ip::udp;

// A master that confirms (or denies) every login and heartbeat it can cut from its links, and
// remembers the terminals and source addresses it saw.
class CScriptedMaster {
public:
    // m_result is the one byte carried in every confirmation this master sends; the denial test
    // passes 1 so that the fleet counts denials instead of logins.
    explicit CScriptedMaster(std::uint8_t result = 0) : m_result(result) {}
    // m_io.stop() must come before the join: pending accepts and reads keep run() busy, so joining
    // first would block forever. The thread is joined before the sockets and the io_context are
    // destroyed.
    ~CScriptedMaster() {
        m_io.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // Port 0 lets the OS pick a free loopback port. The first accept is queued before the io
    // thread starts so that run() has work, and the chosen port is returned for --connect.
    int ListenTcp() {
        m_acceptor = std::make_unique<tcp::acceptor>(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        Accept();
        Begin();
        return m_acceptor->local_endpoint().port();
    }

    // Works like ListenTcp but with one UDP socket for all terminals; the first receive is queued
    // before the thread runs.
    int ListenUdp() {
        m_udp = std::make_unique<udp::socket>(m_io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        ReceiveDatagram();
        Begin();
        return m_udp->local_endpoint().port();
    }

    // Connects out to a listening terminal.
    void ConnectTcp(int port) {
        // The link is held by shared_ptr captures, so it outlives this call. A failed connect
        // simply drops the link and is not counted in m_links.
        auto link = std::make_shared<SLink>(m_io);
        link->socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)),
                                   [this, link](const std::error_code& ec) {
                                       if (!ec) Read(link);
                                   });
        Begin();
    }

    // The counters are atomics because the io thread bumps them while the test thread reads them.
    int Logins() const { return m_logins; }
    int Heartbeats() const { return m_heartbeats; }
    int Links() const { return m_links; }
    // Sources returns a copy taken under m_lock, so the caller can iterate it while the io thread
    // keeps inserting.
    std::set<std::string> Sources() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sources;
    }
    std::set<std::uint32_t> Terminals() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_terminals;
    }

private:
    // Per-connection state. The splitter lives here, not per read, so a frame cut across several
    // reads is still joined.
    struct SLink {
        explicit SLink(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        CSimSplitter splitter;
        std::array<std::uint8_t, 4096> buffer{};
    };

    // Begin starts the io thread only once. Later Listen or Connect calls add work to the
    // io_context that is already running.
    void Begin() {
        if (!m_thread.joinable()) m_thread = std::thread([this] { m_io.run(); });
    }

    // Accept queues the next accept after each connection, so every terminal of the fleet is
    // taken. An error, such as the acceptor closing when m_io stops, ends the chain.
    void Accept() {
        m_acceptor->async_accept([this](const std::error_code& ec, tcp::socket socket) {
            if (ec) return;
            auto link = std::make_shared<SLink>(m_io);
            link->socket = std::move(socket);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // TCP sources record the address only, so distinct --source-base addresses can be
                // counted.
                m_sources.insert(link->socket.remote_endpoint().address().to_string());
            }
            ++m_links;
            Read(link);
            Accept();
        });
    }

    // Each completion feeds the bytes to this link's splitter, answers every whole frame, then
    // queues the next read. An error or a closed peer ends the loop, and the link is freed when
    // the last handler copy is released.
    void Read(const std::shared_ptr<SLink>& link) {
        link->socket.async_read_some(asio::buffer(link->buffer), [this, link](const std::error_code& ec,
                                                                              std::size_t n) {
            if (ec) return;
            std::vector<bstring> frames;
            link->splitter.Feed(link->buffer.data(), n, frames);
            for (const bstring& frame : frames) {
                const bstring answer = Answer(frame);
                if (answer.empty()) continue;
                // The answer is copied into a shared_ptr that the write handler captures, so the
                // buffer stays alive until the asynchronous write is done.
                auto bytes = std::make_shared<bstring>(answer);
                asio::async_write(link->socket, asio::buffer(*bytes), [bytes](const std::error_code&, std::size_t) {});
            }
            Read(link);
        });
    }

    void ReceiveDatagram() {
        // Only one receive is ever pending, because the next one is queued at the end of this
        // handler. So m_datagram and m_from are not overwritten while a datagram is being handled.
        m_udp->async_receive_from(asio::buffer(m_datagram), m_from, [this](const std::error_code& ec, std::size_t n) {
            if (ec) return;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_sources.insert(m_from.address().to_string() + ":" + std::to_string(m_from.port()));
            }
            // Each datagram here holds whole frames, so one splitter per datagram will do.
            CSimSplitter splitter;
            std::vector<bstring> frames;
            splitter.Feed(m_datagram.data(), n, frames);
            for (const bstring& frame : frames) {
                const bstring answer = Answer(frame);
                // The answer goes synchronously back to the address the datagram came from.
                if (!answer.empty()) m_udp->send_to(asio::buffer(answer), m_from);
            }
            ReceiveDatagram();
        });
    }

    // The confirmation of a login or heartbeat frame; nothing for anything else.
    bstring Answer(const bstring& frame) {
        // A frame is answered only if it has at least 24 bytes, an AFN byte at offset 14 equal to
        // 0x02, and an address at offset 7 that decodes; the DI is read at offset 18.
        std::uint32_t area = 0;
        std::uint32_t term = 0;
        if (frame.size() < 24 || frame[14] != 0x02 || !SimFrame::DecodeAddress(frame, 7, area, term)) return {};
        const std::uint32_t di = SimFrame::ReadU32(frame, 18);
        if (di == 0xE0001000u) {
            ++m_logins;
            // m_logins is atomic, so only the terminal set needs the lock.
            std::lock_guard<std::mutex> guard(m_lock);
            m_terminals.insert(term);
        } else if (di == 0xE0001001u) {
            ++m_heartbeats;
        } else {
            return {};
        }
        // Byte 13 of the request is echoed, and the low nibble of byte 15 (the sequence) is echoed
        // with 0x60 ORed in. The reply goes back to the same terminal and area and carries
        // m_result under DI 0xE0000000.
        return MasterFrame(0x0B, frame[13], 0x00, static_cast<std::uint8_t>(0x60 | (frame[15] & 0x0F)),
                           SimFrame::Unit(0, 0xE0000000u, {m_result}), term, area);
    }

    asio::io_context m_io;
    std::thread m_thread;
    std::unique_ptr<tcp::acceptor> m_acceptor;
    std::unique_ptr<udp::socket> m_udp;
    // 65536 bytes holds the largest possible UDP payload, so no datagram is cut short.
    std::array<std::uint8_t, 65536> m_datagram{};
    udp::endpoint m_from;
    std::uint8_t m_result;
    std::atomic<int> m_logins{0};
    std::atomic<int> m_heartbeats{0};
    std::atomic<int> m_links{0};
    std::mutex m_lock;
    std::set<std::string> m_sources;
    std::set<std::uint32_t> m_terminals;
};

// A function-local static, so one catalog is built on first use and shared by every test.
CSimCatalog& Catalog() {
    static CSimCatalog catalog;
    return catalog;
}

// Runs a fleet with these arguments to its --duration; answers its totals.
SSimFleetTotals RunFleet(const std::vector<std::string>& words, std::string* ready = nullptr,
                         const std::function<void(const std::string&)>& whenReady = nullptr,
                         std::string* allLoggedIn = nullptr) {
    // The list starts with a program name, as in argv, because Parse takes the whole argument
    // list.
    std::vector<std::string> args{"vardeko-sim"};
    args.insert(args.end(), words.begin(), words.end());
    CSimOptions options;
    std::string error;
    // EXPECT rather than ASSERT, so the helper can still return and the parse error is printed.
    EXPECT_EQ(options.Parse(args, error), CSimOptions::Run) << error;
    CSimFleet fleet(options, Catalog());
    // Run blocks until --duration has passed. Lines starting with "all " go only to allLoggedIn;
    // every other line is stored as the ready line and passed to whenReady.
    const int status = fleet.Run(error, [&](const std::string& line) {
        if (line.rfind("all ", 0) == 0) {
            if (allLoggedIn) *allLoggedIn = line;
            return;
        }
        if (ready) *ready = line;
        if (whenReady) whenReady(line);
    });
    EXPECT_EQ(status, 0) << error;
    return fleet.Totals();
}

TEST(SimFleet, TcpFleetFromItsOwnSourceAddressesLogsInAndHeartbeats) {
    CScriptedMaster master;
    const int port = master.ListenTcp();
    std::string allLoggedIn;
    const SSimFleetTotals totals =
        RunFleet({"--connect", "127.0.0.1:" + std::to_string(port), "--count", "20", "--first-address", "100",
                  "--heartbeat", "1", "--source-base", "127.0.0.2", "--duration", "2.5"},
                 nullptr, nullptr, &allLoggedIn);
    EXPECT_EQ(allLoggedIn.rfind("all 20 terminals logged in after ", 0), 0u) << allLoggedIn;
    EXPECT_EQ(totals.terminals, 20);
    EXPECT_EQ(totals.counters.loginsConfirmed, 20u);
    EXPECT_GE(totals.counters.heartbeatsConfirmed, 20u);  // at least one each, however loaded the machine
    EXPECT_EQ(totals.counters.errors, 0u);
    EXPECT_EQ(totals.connects, 20u);
    EXPECT_EQ(totals.linksLost + totals.connectFailures, 0u);
    EXPECT_EQ(master.Logins(), 20);
    EXPECT_EQ(master.Sources().size(), 20u);
    EXPECT_TRUE(master.Sources().count("127.0.0.2"));
    EXPECT_TRUE(master.Sources().count("127.0.0.21"));
    // The set is ordered, so begin and rbegin are the lowest and highest terminals:
    // --first-address 100 with --count 20 gives 100 to 119.
    EXPECT_EQ(*master.Terminals().begin(), 100u);
    EXPECT_EQ(*master.Terminals().rbegin(), 119u);
    EXPECT_NE(totals.Summary().find("logins confirmed 20,"), std::string::npos);
}

TEST(SimFleet, UdpFleetLogsInAndHeartbeats) {
    CScriptedMaster master;
    const int port = master.ListenUdp();
    const SSimFleetTotals totals = RunFleet({"--connect", "127.0.0.1:" + std::to_string(port), "--udp", "--count", "5",
                                             "--heartbeat", "1", "--duration", "1.6"});
    EXPECT_EQ(totals.counters.loginsConfirmed, 5u);
    EXPECT_GE(totals.counters.heartbeatsConfirmed, 5u);
    EXPECT_EQ(totals.counters.errors, 0u);
    EXPECT_EQ(master.Sources().size(), 5u);  // a socket, so a port, per terminal
}

TEST(SimFleet, MisbehavingLinksStillGetThroughToAPatientMaster) {
    // Garbage before every frame, every frame in two segments sent one byte at a time: the
    // master's splitter must still cut every login.
    CScriptedMaster master;
    const int port = master.ListenTcp();
    const SSimFleetTotals totals =
        RunFleet({"--connect", "127.0.0.1:" + std::to_string(port), "--count", "4", "--heartbeat", "0", "--garbage",
                  "1", "--byte-by-byte", "--slow", "1", "--duration", "1"});
    EXPECT_EQ(totals.counters.loginsConfirmed, 4u);
    EXPECT_EQ(master.Logins(), 4);
}

TEST(SimFleet, DroppingMidFrameReconnectsAtOnce) {
    CScriptedMaster master;
    const int port = master.ListenTcp();
    const SSimFleetTotals totals = RunFleet({"--connect", "127.0.0.1:" + std::to_string(port), "--count", "1",
                                             "--drop-mid-frame", "1", "--reconnect-at-once", "--duration", "1"});
    // Each link drops in the middle of its login frame, so the master never sees a whole login.
    // With immediate reconnects, at least three links still come up within one second.
    EXPECT_EQ(totals.counters.loginsConfirmed, 0u);
    EXPECT_EQ(master.Logins(), 0);
    EXPECT_GE(totals.drops, 3u);
    EXPECT_GE(master.Links(), 3);
    // The last link may come up on one side just as the run ends on the other.
    EXPECT_LE(std::abs(static_cast<long long>(totals.connects) - master.Links()), 1);
}

TEST(SimFleet, DeniedTerminalsRetry) {
    CScriptedMaster master(1);
    const int port = master.ListenTcp();
    std::string allLoggedIn;
    const SSimFleetTotals totals =
        RunFleet({"--connect", "127.0.0.1:" + std::to_string(port), "--count", "2", "--retry", "0", "--duration", "1"},
                 nullptr, nullptr, &allLoggedIn);
    // The master denies every login, so nothing is confirmed and no "all " line appears. Two
    // terminals with at least 4 denials means each was retried at least once within the second.
    EXPECT_EQ(totals.counters.loginsConfirmed, 0u);
    EXPECT_TRUE(allLoggedIn.empty());
    EXPECT_GE(totals.counters.denials, 4u);
    // Every login sent reached the master: the fleet's count equals what the master cut from its
    // links.
    EXPECT_EQ(static_cast<int>(totals.counters.loginsSent), master.Logins());
}

TEST(SimFleet, ListeningTerminalLogsInToTheMasterThatConnects) {
    CScriptedMaster master;
    std::string ready;
    // The ready line ends in ":port". The callback takes the digits after the last colon, and the
    // master connects to that port; ConnectTcp starts the master's io thread itself.
    const SSimFleetTotals totals = RunFleet(
        {"--listen", "127.0.0.1:0", "--heartbeat", "1", "--duration", "1.5"}, &ready,
        [&master](const std::string& line) { master.ConnectTcp(std::stoi(line.substr(line.rfind(':') + 1))); });
    EXPECT_EQ(ready.rfind("listening tcp 127.0.0.1:", 0), 0u) << ready;
    EXPECT_EQ(totals.counters.loginsConfirmed, 1u);
    EXPECT_GE(totals.counters.heartbeatsConfirmed, 1u);
    EXPECT_EQ(master.Logins(), 1);
}

// Frames read from a descriptor until `enough` says so or the time runs out (bounded wait).
std::vector<bstring> ReadFrames(int fd, const std::function<bool(const std::vector<bstring>&)>& enough,
                                std::chrono::milliseconds limit) {
    // poll waits at most 50 ms, so the deadline is checked at least that often. Timeouts, poll
    // errors and reads of 0 or -1 just loop. enough is tested before each read, so the loop
    // returns as soon as it holds, possibly with extra frames from the same read.
    CSimSplitter splitter;
    std::vector<bstring> frames;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!enough(frames) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) splitter.Feed(buffer, static_cast<std::size_t>(n), frames);
    }
    return frames;
}

bool HasDi(const std::vector<bstring>& frames, std::uint8_t afn, std::uint32_t di) {
    for (const bstring& frame : frames)
        if (frame.size() >= 24 && frame[14] == afn && SimFrame::ReadU32(frame, 18) == di) return true;
    return false;
}

TEST(SimFleet, SerialTerminalLogsInOverAPseudoTerminal) {
    // The test holds the master side of the pseudo-terminal; ptsname gives the slave device path,
    // which is passed as --serial.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal available";
    const std::string device = ptsname(master);
    std::vector<bstring> seen;
    // The lambda keeps the workbench thread inside the run. The thread is started from the ready
    // callback, waits up to 1.2 s for the login, then confirms it. It is joined before seen and
    // the descriptor are used again.
    const SSimFleetTotals totals = [&] {
        std::thread workbench;
        const SSimFleetTotals t =
            RunFleet({"--serial", device, "--heartbeat", "0", "--duration", "1.5"}, nullptr, [&](const std::string&) {
                workbench = std::thread([&] {
                    seen = ReadFrames(
                        master, [](const std::vector<bstring>& f) { return HasDi(f, 0x02, 0xE0001000u); },
                        std::chrono::milliseconds(1200));
                    const bstring answer = LinkAnswer(0);
                    EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                });
            });
        workbench.join();
        return t;
    }();
    // The descriptor is closed only after the join, so the workbench thread never reads or writes
    // a closed descriptor.
    close(master);
    EXPECT_TRUE(HasDi(seen, 0x02, 0xE0001000u));
    EXPECT_EQ(totals.counters.loginsConfirmed, 1u);
}

TEST(SimFleet, DatagramTerminalAnswersWhoeverSendsToIt) {
    std::vector<bstring> seen;
    std::thread workbench;
    const SSimFleetTotals totals = RunFleet(
        {"--listen", "127.0.0.1:0", "--udp", "--heartbeat", "0", "--duration", "1.5"}, nullptr,
        [&](const std::string& line) {
            const int port = std::stoi(line.substr(line.rfind(':') + 1));
            // The workbench sends a read request first, so the datagram terminal has someone to
            // talk to. It then expects both the terminal's login and its answer to the read on the
            // same socket.
            workbench = std::thread([&seen, port] {
                asio::io_context io;
                udp::socket socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
                // connect fixes the peer, so send needs no address and only datagrams from the
                // terminal's port are read.
                socket.connect(udp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)));
                const bstring probe = Request(0x0A, ReadUnits({0xE0000130u}), 4, 0xFD);
                socket.send(asio::buffer(probe));
                seen = ReadFrames(
                    socket.native_handle(),
                    [](const std::vector<bstring>& f) {
                        return HasDi(f, 0x02, 0xE0001000u) && HasDi(f, 0x0A, 0xE0000130u);
                    },
                    std::chrono::milliseconds(1200));
                const bstring answer = LinkAnswer(0);
                socket.send(asio::buffer(answer));
            });
        });
    workbench.join();
    EXPECT_TRUE(HasDi(seen, 0x02, 0xE0001000u));
    EXPECT_TRUE(HasDi(seen, 0x0A, 0xE0000130u));
    // Exactly one answer sent: the reply to the single read request.
    EXPECT_EQ(totals.counters.answersSent, 1u);
    EXPECT_EQ(totals.counters.loginsConfirmed, 1u);
}

}  // namespace

namespace {

// The frame of an AFN, with FIN set when `last` is asked for, among `frames`.
bool HasAnswer(const std::vector<bstring>& frames, std::uint8_t afn, bool last = false) {
    for (const bstring& frame : frames)
        if (frame.size() >= 24 && frame[14] == afn && (!last || (frame[15] & 0x20) != 0)) return true;
    return false;
}

// A workbench's side of a link to a listening terminal: frames out, answers in, in order.
class CWorkbenchLink {
public:
    // The connect is blocking. The private io_context exists only to own the socket, which is used
    // only through synchronous calls and its native handle.
    explicit CWorkbenchLink(int port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)));
    }
    void Send(const bstring& frame) { asio::write(m_socket, asio::buffer(frame.data(), frame.size())); }
    // Each call starts a fresh splitter, so bytes of a partial frame left from an earlier call are
    // not carried over. The wait is bounded at 10 s.
    std::vector<bstring> Await(const std::function<bool(const std::vector<bstring>&)>& enough) {
        return ReadFrames(m_socket.native_handle(), enough, std::chrono::seconds(10));
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

// The file query of the workbench's transfer panel over sections first..last (both included).
CZelFileQuery QueryMissing(CWorkbenchLink& link, const CZelFileQuery& file, int seq) {
    // The query covers sections 0 through sectionCount-1, so every section of the file is checked.
    CZelFileQuery query = file;
    query.queryWord1 = 0;
    query.queryWord2 = static_cast<std::uint16_t>(file.sectionCount - 1);
    link.Send(Request(0x0F, SimFrame::Unit(0, 0xE3010003u, query.GetFileQeuryStream()), seq));
    const std::vector<bstring> frames = link.Await([](const std::vector<bstring>& f) { return HasAnswer(f, 0x0F); });
    for (const bstring& frame : frames)
        if (frame[14] == 0x0F) {
            // The data starts at offset 22, after the DI at 18, and stops two bytes before the
            // end, leaving out the checksum and end byte.
            const bstring data = frame.substr(22, frame.size() - 24);
            EXPECT_EQ(query.SetFileQueryData(data), 0);
        }
    return query;
}

}  // namespace

TEST(SimFleet, ListeningTerminalAnswersInSeveralFramesAndKeepsAFileSentThroughLosses) {
    // mkdtemp replaces the XXXXXX in place, so folder holds the created path afterwards.
    char folder[] = "/tmp/vardeko-sim-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string base = folder;
    bstring content;
    // 20000 bytes of a varying pattern, so a section stored in the wrong place would change the
    // file.
    for (int i = 0; i < 20000; ++i) content += static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
    {
        std::ofstream file(base + "/payload.bin", std::ios::binary);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    CSimOptions options;
    std::string error;
    // --max-frame 256 forces the history answer into several frames. --lose-sections makes the
    // terminal drop some sections, so the resend path runs. 60 s is only a bound, because the
    // workbench stops the fleet when it is done.
    ASSERT_EQ(options.Parse({"vardeko-sim", "--listen", "127.0.0.1:0", "--heartbeat", "0", "--max-frame", "256",
                             "--lose-sections", "0.3", "--file-dir", base + "/received", "--duration", "60"},
                            error),
              CSimOptions::Run)
        << error;
    CSimFleet fleet(options, Catalog());
    std::thread workbench;
    std::size_t historyFrames = 0;
    std::size_t historyBytes = 0;
    std::vector<std::uint16_t> lost;
    // stillMissing starts non-empty, so the final check fails if the workbench never reaches its
    // last query.
    std::vector<std::uint16_t> stillMissing{0xFFFF};
    const int status = fleet.Run(error, [&](const std::string& line) {
        if (line.rfind("listening ", 0) != 0) return;
        const int port = std::stoi(line.substr(line.rfind(':') + 1));
        workbench = std::thread([&, port] {
            // The destructor calls fleet.Stop() whenever the thread's lambda exits, including an
            // early return from a failed ASSERT, so Run returns without waiting out the 60 s.
            struct SStop {
                CSimFleet& fleet;
                ~SStop() { fleet.Stop(); }
            } stop{fleet};
            CWorkbenchLink link(port);
            // The login is confirmed before any request is sent.
            link.Await([](const std::vector<bstring>& f) { return HasDi(f, 0x02, 0xE0001000u); });
            link.Send(LinkAnswer(0));

            // A day of quarter hours of one item: several frames, FIN on the last.
            link.Send(Request(0x0D, SimFrame::Unit(0, 0xE0000107u, Hex("20 26 12 13 00 00 20 26 12 14 00 00 03")), 9));
            const std::vector<bstring> history =
                link.Await([](const std::vector<bstring>& f) { return HasAnswer(f, 0x0D, true); });
            historyFrames = history.size();
            for (std::size_t i = 0; i < history.size(); ++i) {
                EXPECT_LE(history[i].size(), 256u);
                // The mask 0x6F keeps 0x40 (first frame), 0x20 (FIN) and the sequence nibble.
                // Sequences start at 9 and wrap at 16, so a three-frame answer reads 0x49, 0x0A,
                // 0x2B, and an eighth frame would carry sequence 0.
                EXPECT_EQ(history[i][15] & 0x6F, (i == 0 ? 0x40 : 0) | (i + 1 == history.size() ? 0x20 : 0) |
                                                     static_cast<int>((9 + i) & 0x0F));
                historyBytes += history[i].size() - 24;  // the points after DA and DI
            }

            // The transfer panel's file: start, every section, a query, the failed sections again.
            CZelFileQuery file;
            ASSERT_EQ(file.InitFileAttribut(FromUtf8(base + "/payload.bin"), 512), CZelFileQuery::kFileReady);
            link.Send(Request(0x0F, SimFrame::Unit(0, 0xE3010001u, file.GetFileAttrStream()), 1));
            // Only the start is awaited. The sections then go out back to back, all with sequence
            // 2, without waiting for answers.
            link.Await([](const std::vector<bstring>& f) { return HasAnswer(f, 0x00); });
            for (const bstring& section : file.sections)
                link.Send(Request(0x0F, SimFrame::Unit(0, 0xE3010002u, section), 2));
            CZelFileQuery query = QueryMissing(link, file, 3);
            lost = query.failedSections;
            bstrings again;
            // Only the sections the first query reported as failed are sent again.
            if (query.GetFileFailSections(again) > 0)
                for (const bstring& section : again)
                    link.Send(Request(0x0F, SimFrame::Unit(0, 0xE3010002u, section), 4));
            stillMissing = QueryMissing(link, file, 5).failedSections;
        });
    });
    if (workbench.joinable()) workbench.join();
    ASSERT_EQ(status, 0) << error;

    EXPECT_GT(historyFrames, 1u);
    // 96 × 7 = 672 bytes in total across all frames, so splitting the answer neither drops nor
    // repeats points.
    EXPECT_EQ(historyBytes, 96u * 7);
    EXPECT_FALSE(lost.empty());
    // Every section the terminal lost was reported by the first query.
    EXPECT_EQ(fleet.Totals().counters.sectionsLost, lost.size());
    EXPECT_TRUE(stillMissing.empty());
    // This is the path where the test expects the completed file, inside the folder given to
    // --file-dir.
    std::ifstream received(base + "/received/440100-00000001/payload.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == std::string(content.begin(), content.end())) << bytes.size() << " bytes";
    std::filesystem::remove_all(base);
}

TEST(SimFleet, TasksNamedOnTheCommandLineMustBeLaidOutByTheCatalogue) {
    CSimOptions options;
    std::string error;
    ASSERT_EQ(options.Parse({"vardeko-sim", "--listen", "127.0.0.1:0", "--task", "5:self:0:E0000130,12345678"}, error),
              CSimOptions::Run);
    CSimFleet fleet(options, Catalog());
    // Run returns 1 without running when a --task names a DI the catalogue cannot lay out; the
    // exact error text is checked.
    EXPECT_EQ(fleet.Run(error, [](const std::string&) {}), 1);
    EXPECT_EQ(error, "--task 5: the catalogue has no data set for DI 12345678");
}
