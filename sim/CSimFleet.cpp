/*
 * Runs a fleet of simulated terminals on one asio io_context. Run first checks the options, then
 * builds sessions by mode: one outgoing TCP or UDP client per terminal, a single TCP or UDP
 * listener, or one serial terminal. It starts them and runs the io_context on the configured
 * number of threads until Stop ends it. Each session wraps a CSimTerminal: bytes read go to the
 * terminal, the frames it returns are cut into chunks by CSimWirePlan and written one at a time,
 * and a timer wakes the terminal when it asks. SShared holds what all sessions share: options,
 * clock, atomic counters, the print lock and connect pacing. Stop ends every session, gives
 * logouts 300 ms to leave, then stops the io_context; Totals and the summaries read the counters.
 */
#include "sim/CSimFleet.h"

#include "sim/CSimCatalog.h"
#include "sim/CSimLoadStats.h"
#include "sim/CSimOptions.h"
#include "sim/CSimWirePlan.h"

#include <asio.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
using asio::ip::udp;

// Connection attempts in flight at once: a burst of thousands of SYNs would overflow the master's
// accept queue and cost every late one a retransmission second.
constexpr int kMaxConnectsInFlight = 256;
// Every session reads into a buffer of this size, so one read hands the terminal at most 2048
// bytes, and a longer burst arrives over several reads.
constexpr std::size_t kReadSize = 2048;  // per terminal; a master's frames are small

class CSession;

// What every session of a fleet shares.
struct SShared {
    // The epoch is fixed once for the fleet. NowMs counts from it, and ArmWake turns the
    // terminal's wake times back into timer deadlines by adding them to this same epoch, so both
    // sides must use it unchanged.
    SShared(const CSimOptions& o, const CSimCatalog& c) : options(o), catalog(c), epoch(Clock::now()) {}

    std::int64_t NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count();
    }

    // Returns before any hex formatting unless verbose. The lock keeps lines from several io
    // threads from interleaving. Each line is the area code in six digits, the terminal address in
    // eight, then '<' for received or '>' for sent bytes.
    void Print(std::uint32_t termAddr, char direction, const std::uint8_t* bytes, std::size_t count) {
        if (!options.verbose) return;
        const std::string hex = BytesToHexA(bstring(bytes, count));
        std::lock_guard<std::mutex> guard(printLock);
        std::printf("%06u/%08u %c %s\n", options.areaCode, termAddr, direction, hex.c_str());
        std::fflush(stdout);
    }

    // Connection pacing: Admit runs `connect` now or when a slot frees; Release frees a slot.
    void Admit(std::function<void()> connect) {
        {
            // The slot is checked and taken under the lock, but `connect` runs outside it, so a
            // callback that calls Admit or Release again cannot deadlock. Waiting callbacks run in
            // FIFO order. Example: with 256 attempts in flight, the 257th is queued and runs only
            // when a Release hands it a freed slot.
            std::lock_guard<std::mutex> guard(pacingLock);
            if (inFlight >= kMaxConnectsInFlight) {
                waiting.push_back(std::move(connect));
                return;
            }
            ++inFlight;
        }
        connect();
    }
    // When a callback waits, the freed slot passes straight to it and inFlight stays the same;
    // only with nobody waiting does the count drop. Each Admit that ran its callback must be
    // matched by exactly one Release, or slots leak and queued connects never run.
    void Release() {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> guard(pacingLock);
            if (waiting.empty()) {
                --inFlight;
                return;
            }
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        next();
    }

    // One io_context serves every session and every thread of the fleet.
    asio::io_context io;
    const CSimOptions& options;
    const CSimCatalog& catalog;
    Clock::time_point epoch;
    // Set once by Stop. Connects, reconnects and restarts check it, so no new link starts during
    // shutdown.
    std::atomic<bool> stopping{false};
    // connects counts every LinkUp, listener accepts included. drops counts the deliberate closes
    // that follow a chunk marked closeAfter, except the final logout while ending.
    std::atomic<std::uint64_t> connects{0};
    std::atomic<std::uint64_t> connectFailures{0};
    std::atomic<std::uint64_t> linksLost{0};
    std::atomic<std::uint64_t> drops{0};
    std::function<void(const std::string&)> onLine;
    std::atomic<int> terminalsLoggedIn{0};  // terminals with at least one login confirmed
    CSimLoadStats load;                     // --latency
    // Set by Run to the number of sessions before any session begins. NoteFirstLogin compares the
    // login count against it.
    int terminals = 0;
    std::mutex printLock;
    std::mutex pacingLock;
    // inFlight and waiting are guarded by pacingLock. inFlight never exceeds kMaxConnectsInFlight.
    int inFlight = 0;
    std::deque<std::function<void()>> waiting;
};

// The index shifts both the terminal's address and its seed. Example: firstAddress 1000 and seed 7
// give terminal 3 the address 1003 and the seed 10. Listener and serial sessions always use index
// 0.
SSimTerminalConfig MakeTerminalConfig(const CSimOptions& o, int index) {
    SSimTerminalConfig config;
    config.areaCode = o.areaCode;
    config.termAddr = o.firstAddress + static_cast<std::uint32_t>(index);
    config.heartbeatSeconds = o.heartbeatSeconds;
    config.answerTimeoutSeconds = o.answerTimeoutSeconds;
    config.retrySeconds = o.retrySeconds;
    config.closedLoop = o.closedLoop;
    config.alarmSeconds = o.alarmSeconds;
    config.taskSeconds = o.taskSeconds;
    config.alarmDi = o.alarmDi;
    config.taskDi = o.taskDi;
    config.lateAnswerMs = o.lateAnswerMs;
    config.noAnswerRate = o.noAnswerRate;
    config.chatty = o.chatty;
    config.lostSectionRate = o.lostSectionRate;
    config.seed = o.seed + static_cast<std::uint32_t>(index);
    config.maxFrameBytes = o.maxFrameBytes;
    config.password = o.password;
    config.tasks = o.tasks;
    config.fileDir = o.fileDir;
    return config;
}

// One terminal and its link. Every handler runs on the session's strand; a handler of an earlier
// link (before a reconnect) sees a changed generation and does nothing.
class CSession : public std::enable_shared_from_this<CSession> {
public:
    // The timers and, in subclasses, the sockets are built on m_strand, so all their handlers run
    // one at a time. The wire plan is seeded from the same seed+index scaled by a constant, so its
    // random stream differs from the terminal's own.
    CSession(SShared& shared, int index)
        : m_shared(shared),
          m_strand(asio::make_strand(shared.io)),
          m_wake(m_strand),
          m_pause(m_strand),
          m_retry(m_strand),
          m_terminal(MakeTerminalConfig(shared.options, index), shared.catalog),
          m_plan(shared.options.faults, (shared.options.seed + static_cast<std::uint32_t>(index)) * 2654435761u) {}
    virtual ~CSession() = default;

    // Posting makes Start run on the session's strand rather than on the caller's thread.
    // shared_from_this keeps the session alive until then, so the session must already be owned by
    // a shared_ptr.
    void Begin() {
        asio::post(m_strand, [self = shared_from_this()] { self->Start(); });
    }

    // Logs out when online, then closes; no reconnect afterwards.
    void End() {
        // Finish runs on the strand and sets the ending flag. Every later reconnect or restart
        // path checks that flag.
        asio::post(m_strand, [self = shared_from_this()] { self->Finish(); });
    }

    const SSimCounters& Counters() const { return m_terminal.Counters(); }

protected:
    // Each transport begins here: connecting out, accepting, waiting for datagrams, or opening the
    // serial link.
    virtual void Start() = 0;
    // Sends one piece; must call Written(generation, ec) when done.
    virtual void WriteChunk(std::shared_ptr<bstring> bytes, unsigned generation) = 0;
    // Ends the link's transport (closing a socket, forgetting a peer).
    virtual void CloseLink() = 0;
    // After a link went down and the session is not ending: reconnect, or wait to be reached.
    virtual void AfterDown() {}
    // Final clean-up when the session ends.
    virtual void CloseAll() { CloseLink(); }

    // m_bUp is set before the terminal runs, because Send discards frames while the link is down.
    // The frames OnLinkUp returns are sent at once, and the wake timer is re-armed for whatever
    // the terminal now schedules.
    void LinkUp() {
        m_bUp = true;
        ++m_shared.connects;
        std::vector<bstring> out;
        m_terminal.OnLinkUp(m_shared.NowMs(), out);
        Send(out);
        ArmWake();
    }

    // Before and After bracket the terminal call, so the heartbeat watch can compare counters
    // across it and feed CSimLoadStats. The answers are sent and the wake timer re-armed before
    // the first login is noted.
    void Received(const std::uint8_t* bytes, std::size_t count) {
        m_shared.Print(m_terminal.Config().termAddr, '<', bytes, count);
        std::vector<bstring> out;
        m_watch.Before(m_terminal.Counters());
        m_terminal.OnBytes(bytes, count, m_shared.NowMs(), out);
        m_watch.After(m_terminal.Counters(), m_shared.load);
        Send(out);
        ArmWake();
        NoteFirstLogin();
    }

    // The moment the whole fleet is logged in is what a load test measures first.
    void NoteFirstLogin() {
        // A session counts only once, on its first confirmed login. The fleet counter is atomic
        // because sessions run on different threads. Only the increment that reaches the fleet
        // size starts the load statistics and prints the line. Example: with 3 terminals, the
        // third first login makes the count 3 and triggers it.
        if (m_bLoggedInOnce || m_terminal.Counters().loginsConfirmed == 0) return;
        m_bLoggedInOnce = true;
        if (++m_shared.terminalsLoggedIn != m_shared.terminals) return;
        m_shared.load.Begin();
        if (!m_shared.onLine) return;
        char line[96];
        std::snprintf(line, sizeof line, "all %d terminals logged in after %.3f s", m_shared.terminals,
                      static_cast<double>(m_shared.NowMs()) / 1000.0);
        m_shared.onLine(line);
    }

    // The link ended: `lost` when the other side or the network ended it.
    void LinkDown(bool lost) {
        // Bumping the generation makes every pending read, write and pause handler of the old link
        // return early. Clearing the queue keeps unsent chunks of the old link off the next one,
        // and resetting m_tArmed makes the next ArmWake arm afresh. A link counts as lost only if
        // it was up and the other side or the network ended it.
        const bool wasUp = m_bUp;
        m_bUp = false;
        ++m_iGeneration;
        m_bWriting = false;
        m_queue.clear();
        m_wake.cancel();
        m_pause.cancel();
        m_tArmed = CSimTerminal::kNever;
        m_terminal.OnLinkDown();
        CloseLink();
        if (wasUp && lost) ++m_shared.linksLost;
        if (!m_bEnding) AfterDown();
    }

    // Handlers from an earlier link are ignored. A write error means the link was lost. The
    // finished chunk stays at the queue front while it is written and is popped only here. A chunk
    // marked closeAfter ends the link on purpose; while ending, it was the logout, and everything
    // is closed after it.
    void Written(unsigned generation, const std::error_code& ec) {
        if (generation != m_iGeneration) return;
        m_bWriting = false;
        if (ec) {
            LinkDown(true);
            return;
        }
        const bool close = m_queue.front().closeAfter;
        m_queue.pop_front();
        if (close) {
            if (!m_bEnding) ++m_shared.drops;
            LinkDown(false);
            if (m_bEnding) CloseAll();
            return;
        }
        Pump();
    }

    unsigned Generation() const { return m_iGeneration; }
    bool Ending() const { return m_bEnding; }
    std::uint32_t TermAddr() const { return m_terminal.Config().termAddr; }

    // A reference into the fleet's Impl, which must outlive every session.
    SShared& m_shared;
    asio::strand<asio::io_context::executor_type> m_strand;
    // Only one read is outstanding at a time. Each read handler hands the bytes to Received before
    // it starts the next read that reuses the buffer.
    std::array<std::uint8_t, kReadSize> m_buffer{};
    // m_wake is the terminal's timer, m_pause delays a chunk before it is written, and m_retry
    // waits before a reconnect or restart.
    asio::steady_timer m_wake;
    asio::steady_timer m_pause;
    asio::steady_timer m_retry;

private:
    // The ending flag is set first, so LinkDown will not call AfterDown. A session that is not up
    // closes at once. Otherwise the terminal's closing frames are queued raw, bypassing the wire
    // plan, so no fault is injected into them. The last queued chunk, which may be an earlier
    // pending one when Stop returns nothing, is marked closeAfter.
    void Finish() {
        m_bEnding = true;
        m_retry.cancel();
        if (!m_bUp) {
            CloseAll();
            return;
        }
        std::vector<bstring> out;
        m_terminal.Stop(out);
        m_wake.cancel();
        // The logout goes out whole and last; whatever waited before it still goes first.
        for (const bstring& frame : out) {
            m_shared.Print(TermAddr(), '>', frame.data(), frame.size());
            m_queue.push_back({frame, 0, false});
        }
        // With nothing left to write, the link ends right away instead of waiting for a write that
        // will never come.
        if (m_queue.empty()) {
            LinkDown(false);
            CloseAll();
            return;
        }
        m_queue.back().closeAfter = true;
        Pump();
    }

    // Frames are dropped while the link is down. The plan may turn one frame into several chunks,
    // with garbage, delays, a spoiled checksum or a closeAfter mark. In verbose mode the chunks of
    // each frame are joined and printed, so the log shows exactly what was sent.
    void Send(const std::vector<bstring>& frames) {
        if (!m_bUp) return;
        std::vector<SSimChunk> chunks;
        for (const bstring& frame : frames) {
            // What goes on the wire is what is printed: garbage, a spoiled checksum, half a frame.
            const std::size_t first = chunks.size();
            m_plan.Plan(frame, chunks);
            if (!m_shared.options.verbose) continue;
            bstring wire;
            for (std::size_t i = first; i < chunks.size(); ++i) wire += chunks[i].bytes;
            m_shared.Print(TermAddr(), '>', wire.data(), wire.size());
        }
        for (SSimChunk& chunk : chunks) m_queue.push_back(std::move(chunk));
        Pump();
    }

    // Only one write or pause runs at a time. A delayed chunk first waits on m_pause, and its
    // delay is zeroed so the next Pump writes it. A cancelled pause on the same link clears the
    // busy flag without pumping. The bytes are copied into a shared_ptr that outlives the write,
    // even if LinkDown clears the queue meanwhile.
    void Pump() {
        if (m_bWriting || m_queue.empty() || !m_bUp) return;
        m_bWriting = true;
        SSimChunk& chunk = m_queue.front();
        const unsigned generation = m_iGeneration;
        if (chunk.delayMs > 0) {
            m_pause.expires_after(std::chrono::milliseconds(chunk.delayMs));
            chunk.delayMs = 0;
            m_pause.async_wait([self = shared_from_this(), generation](const std::error_code& ec) {
                if (generation != self->m_iGeneration) return;
                self->m_bWriting = false;
                if (!ec) self->Pump();
            });
            return;
        }
        WriteChunk(std::make_shared<bstring>(chunk.bytes), generation);
    }

    // The timer is set again only when the wake time changed; expires_at cancels the earlier wait,
    // whose handler then returns on operation_aborted. Wake times are milliseconds from the fleet
    // epoch. When the handler fires for the time still armed, it resets m_tArmed first, so a new
    // wake at the same moment still gets armed.
    void ArmWake() {
        const std::int64_t wake = m_terminal.NextWake();
        if (wake == m_tArmed) return;
        m_tArmed = wake;
        if (wake == CSimTerminal::kNever) {
            m_wake.cancel();
            return;
        }
        m_wake.expires_at(m_shared.epoch + std::chrono::milliseconds(wake));
        m_wake.async_wait([self = shared_from_this(), wake](const std::error_code& ec) {
            if (ec == asio::error::operation_aborted) return;
            if (self->m_tArmed == wake) self->m_tArmed = CSimTerminal::kNever;
            std::vector<bstring> out;
            self->m_watch.Before(self->m_terminal.Counters());
            self->m_terminal.OnTimer(self->m_shared.NowMs(), out);
            self->m_watch.After(self->m_terminal.Counters(), self->m_shared.load);
            self->Send(out);
            self->ArmWake();
        });
    }

    // m_terminal holds the protocol state. m_watch sees counters before and after each terminal
    // call. m_plan decides how each outgoing frame is cut up or spoiled.
    CSimTerminal m_terminal;
    CSimHeartbeatWatch m_watch;
    CSimWirePlan m_plan;
    // The chunk at the front is the one being written or paused on. It leaves the queue only in
    // Written.
    std::deque<SSimChunk> m_queue;
    bool m_bWriting = false;
    bool m_bUp = false;
    bool m_bEnding = false;
    bool m_bLoggedInOnce = false;
    // Incremented by every LinkDown. Handlers compare the value they captured against it.
    unsigned m_iGeneration = 0;
    // The wake time the timer is set for, in milliseconds from the epoch, or kNever when it is not
    // set.
    std::int64_t m_tArmed = CSimTerminal::kNever;
};

// Zero when reconnecting at once; otherwise reconnectSeconds in whole milliseconds. Example: 2.5 s
// gives 2500 ms.
std::chrono::milliseconds ReconnectPause(const CSimOptions& o) {
    if (o.reconnectAtOnce) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(o.reconnectSeconds * 1000));
}

// A terminal on a TCP stream: reads until the stream ends, writes whole chunks. How the stream
// comes about (connecting out or being connected to) is the subclass's business.
class CTcpSession : public CSession {
public:
    CTcpSession(SShared& shared, int index) : CSession(shared, index), m_socket(m_strand) {}

protected:
    // A read error, end of stream included, counts as a lost link. The next read starts only if
    // handling the bytes left the link unchanged, so a link that went down during Received is not
    // read again.
    void Read(unsigned generation) {
        m_socket.async_read_some(asio::buffer(m_buffer),
                                 [self = std::static_pointer_cast<CTcpSession>(shared_from_this()), generation](
                                     const std::error_code& ec, std::size_t count) {
                                     if (generation != self->Generation()) return;
                                     if (ec) {
                                         self->LinkDown(true);
                                         return;
                                     }
                                     self->Received(self->m_buffer.data(), count);
                                     if (generation == self->Generation()) self->Read(generation);
                                 });
    }

    // Capturing `bytes` in the handler keeps the buffer alive until async_write has sent the whole
    // chunk.
    void WriteChunk(std::shared_ptr<bstring> bytes, unsigned generation) override {
        asio::async_write(m_socket, asio::buffer(*bytes),
                          [self = shared_from_this(), bytes, generation](const std::error_code& ec, std::size_t) {
                              static_cast<CTcpSession*>(self.get())->Written(generation, ec);
                          });
    }

    // Close errors are ignored; the socket ends up closed either way.
    void CloseLink() override {
        std::error_code ignored;
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
};

// An outgoing TCP link that reconnects when it drops.
class CTcpClient : public CTcpSession {
public:
    // m_source is an IPv4 address as an integer; 0 means the system picks the source address.
    CTcpClient(SShared& shared, int index, const tcp::endpoint& remote, std::uint32_t source)
        : CTcpSession(shared, index), m_remote(remote), m_source(source) {}

protected:
    void Start() override { Connect(); }

    // The attempt goes through Admit, so no more than kMaxConnectsInFlight connects run at once.
    // Admit may run the callback on another session's thread, from its Release, so Open is posted
    // back onto this session's strand.
    void Connect() {
        if (Ending() || m_shared.stopping) return;
        m_shared.Admit([self = std::static_pointer_cast<CTcpClient>(shared_from_this())] {
            asio::post(self->m_strand, [self] { self->Open(); });
        });
    }

    // An admitted Open gives back its slot exactly once, either here when stopping or in
    // OnConnected. Any earlier socket is closed first. A failed open or bind goes straight to
    // OnConnected with its error, which releases the slot and schedules a retry.
    void Open() {
        if (Ending() || m_shared.stopping) {
            m_shared.Release();
            return;
        }
        const unsigned generation = Generation();
        std::error_code ec;
        m_socket.close(ec);
        m_socket.open(m_remote.protocol(), ec);
        if (!ec && m_source != 0) {
            // Reconnecting at once tries the port of the link just lost, so the master sees the
            // very same address again; when the system refuses, any port of the address does.
            m_socket.set_option(asio::socket_base::reuse_address(true), ec);
            const std::uint16_t port = m_shared.options.reconnectAtOnce ? m_lastPort : 0;
            m_socket.bind(tcp::endpoint(asio::ip::address_v4(m_source), port), ec);
            if (ec && port != 0) m_socket.bind(tcp::endpoint(asio::ip::address_v4(m_source), 0), ec);
        }
        if (ec) {
            OnConnected(ec, generation);
            return;
        }
        m_socket.async_connect(m_remote, [self = std::static_pointer_cast<CTcpClient>(shared_from_this()),
                                          generation](const std::error_code& e) { self->OnConnected(e, generation); });
    }

    // The slot is released before the generation check, so a stale attempt still frees it. A
    // failed connect is counted unless ending, forgets the last port so the next bind takes any
    // port, and retries after reconnectSeconds even in at-once mode. On success, no_delay sends
    // small frames at once, and the local port is kept for reconnecting at once.
    void OnConnected(const std::error_code& ec, unsigned generation) {
        m_shared.Release();
        if (generation != Generation()) return;
        if (ec || Ending()) {
            if (ec && !Ending()) ++m_shared.connectFailures;
            std::error_code ignored;
            m_socket.close(ignored);
            m_lastPort = 0;
            if (!Ending())
                ScheduleReconnect(
                    std::chrono::milliseconds(static_cast<std::int64_t>(m_shared.options.reconnectSeconds * 1000)));
            return;
        }
        std::error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        m_lastPort = m_socket.local_endpoint(ignored).port();
        LinkUp();
        Read(Generation());
    }

    // Also cancels a pending reconnect wait.
    void CloseAll() override {
        CloseLink();
        m_retry.cancel();
    }

    // A lost link waits ReconnectPause, which may be zero, while a failed connect always waits
    // reconnectSeconds.
    void AfterDown() override { ScheduleReconnect(ReconnectPause(m_shared.options)); }

    // expires_after cancels any earlier wait. A cancelled wait arrives with an error and does not
    // connect.
    void ScheduleReconnect(std::chrono::milliseconds pause) {
        if (Ending() || m_shared.stopping) return;
        m_retry.expires_after(pause);
        m_retry.async_wait(
            [self = std::static_pointer_cast<CTcpClient>(shared_from_this())](const std::error_code& ec) {
                if (!ec) self->Connect();
            });
    }

private:
    tcp::endpoint m_remote;
    std::uint32_t m_source;
    std::uint16_t m_lastPort = 0;
};

// An outgoing datagram link: one socket per terminal, connected to the master. A "drop" closes it
// and opens a fresh one after the reconnect pause.
class CUdpClient : public CSession {
public:
    CUdpClient(SShared& shared, int index, const udp::endpoint& remote, std::uint32_t source)
        : CSession(shared, index), m_socket(m_strand), m_remote(remote), m_source(source) {}

protected:
    // Connecting a datagram socket only fixes its default peer; no packet is exchanged, so the
    // link comes up at once without connect pacing. Any failure to open, bind or connect counts as
    // a connect failure and retries through AfterDown.
    void Start() override {
        if (Ending() || m_shared.stopping) return;
        std::error_code ec;
        m_socket.close(ec);
        m_socket.open(m_remote.protocol(), ec);
        if (!ec && m_source != 0) {
            m_socket.set_option(asio::socket_base::reuse_address(true), ec);
            const std::uint16_t port = m_shared.options.reconnectAtOnce ? m_lastPort : 0;
            m_socket.bind(udp::endpoint(asio::ip::address_v4(m_source), port), ec);
            if (ec && port != 0) m_socket.bind(udp::endpoint(asio::ip::address_v4(m_source), 0), ec);
        }
        if (!ec) m_socket.connect(m_remote, ec);
        if (ec) {
            ++m_shared.connectFailures;
            AfterDown();
            return;
        }
        std::error_code ignored;
        m_lastPort = m_socket.local_endpoint(ignored).port();
        LinkUp();
        Read(Generation());
    }

    // Errors other than a cancellation do not end the link. A refusal reported while the master is
    // not listening is skipped, and reading goes on.
    void Read(unsigned generation) {
        m_socket.async_receive(asio::buffer(m_buffer), [self = std::static_pointer_cast<CUdpClient>(shared_from_this()),
                                                        generation](const std::error_code& ec, std::size_t count) {
            if (generation != self->Generation() || ec == asio::error::operation_aborted) return;
            // A refused datagram (nobody listening yet) is no end of the link.
            if (!ec) self->Received(self->m_buffer.data(), count);
            if (generation == self->Generation()) self->Read(generation);
        });
    }

    // Send errors other than cancellation are turned into success, so Written pops the chunk and
    // the link stays up. A cancellation keeps its error; with a matching generation, Written then
    // ends the link.
    void WriteChunk(std::shared_ptr<bstring> bytes, unsigned generation) override {
        m_socket.async_send(asio::buffer(*bytes), [self = shared_from_this(), bytes, generation](
                                                      const std::error_code& ec, std::size_t) {
            // Send errors of datagrams are the network's loss, not a link end.
            const std::error_code kept = ec == asio::error::operation_aborted ? ec : std::error_code();
            static_cast<CUdpClient*>(self.get())->Written(generation, kept);
        });
    }

    void CloseLink() override {
        std::error_code ignored;
        m_socket.close(ignored);
    }

    void CloseAll() override {
        CloseLink();
        m_retry.cancel();
    }

    // The whole socket setup is redone by Start after the pause. A cancelled wait does nothing.
    void AfterDown() override {
        if (Ending() || m_shared.stopping) return;
        m_retry.expires_after(ReconnectPause(m_shared.options));
        m_retry.async_wait(
            [self = std::static_pointer_cast<CUdpClient>(shared_from_this())](const std::error_code& ec) {
                if (!ec) self->Start();
            });
    }

private:
    udp::socket m_socket;
    udp::endpoint m_remote;
    std::uint32_t m_source;
    std::uint16_t m_lastPort = 0;
};

// One terminal waiting for the master to connect; a new connection replaces the current one.
class CTcpListener : public CTcpSession {
public:
    // A listener is always terminal 0: the first address and the base seed.
    CTcpListener(SShared& shared) : CTcpSession(shared, 0), m_acceptor(m_strand) {}

    // reuse_address is set before bind, so a restart can bind the port while old connections
    // linger. bound reports the real address, so port 0 shows the port the system chose.
    bool Open(const tcp::endpoint& local, std::string& error, std::string& bound) {
        std::error_code ec;
        m_acceptor.open(local.protocol(), ec);
        if (!ec) m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) m_acceptor.bind(local, ec);
        if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = "cannot listen on port " + std::to_string(local.port()) + ": " + ec.message();
            return false;
        }
        const tcp::endpoint at = m_acceptor.local_endpoint(ec);
        bound = at.address().to_string() + ":" + std::to_string(at.port());
        return true;
    }

protected:
    void Start() override { Accept(); }

    // A new connection first ends the current link, which is not counted as lost and does not
    // reconnect, then takes over the socket and brings a fresh link up. Accept errors other than
    // cancellation are skipped, and accepting goes on.
    void Accept() {
        m_acceptor.async_accept([self = std::static_pointer_cast<CTcpListener>(shared_from_this())](
                                    const std::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || self->Ending()) return;
            if (!ec) {
                self->LinkDown(false);
                self->m_socket = std::move(socket);
                std::error_code ignored;
                self->m_socket.set_option(tcp::no_delay(true), ignored);
                self->LinkUp();
                self->Read(self->Generation());
            }
            self->Accept();
        });
    }

    // Closing the acceptor makes the pending accept return operation_aborted, which ends the
    // accept loop.
    void CloseAll() override {
        CloseLink();
        std::error_code ignored;
        m_acceptor.close(ignored);
    }

private:
    tcp::acceptor m_acceptor;
};

// One terminal on a datagram port: the peer is whoever sent last; a new peer is a new link.
class CUdpListener : public CSession {
public:
    CUdpListener(SShared& shared) : CSession(shared, 0), m_socket(m_strand) {}

    // Unlike the TCP listener, no reuse option is set before binding.
    bool Open(const udp::endpoint& local, std::string& error, std::string& bound) {
        std::error_code ec;
        m_socket.open(local.protocol(), ec);
        if (!ec) m_socket.bind(local, ec);
        if (ec) {
            error = "cannot listen on port " + std::to_string(local.port()) + ": " + ec.message();
            return false;
        }
        const udp::endpoint at = m_socket.local_endpoint(ec);
        bound = at.address().to_string() + ":" + std::to_string(at.port());
        return true;
    }

protected:
    void Start() override { Read(); }

    // Each receive fills m_from. The first datagram, or one from another endpoint, ends the
    // current link and brings up a new one before the bytes are handled, so the terminal goes
    // through OnLinkUp and then sees the data. Receive errors are skipped.
    void Read() {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_from,
                                    [self = std::static_pointer_cast<CUdpListener>(shared_from_this())](
                                        const std::error_code& ec, std::size_t count) {
                                        if (ec == asio::error::operation_aborted || self->Ending()) return;
                                        if (!ec) {
                                            if (!self->m_bHavePeer || self->m_from != self->m_peer) {
                                                self->LinkDown(false);
                                                self->m_peer = self->m_from;
                                                self->m_bHavePeer = true;
                                                self->LinkUp();
                                            }
                                            self->Received(self->m_buffer.data(), count);
                                        }
                                        self->Read();
                                    });
    }

    // Replies go to the peer current when the chunk is written, not when it was queued.
    void WriteChunk(std::shared_ptr<bstring> bytes, unsigned generation) override {
        m_socket.async_send_to(asio::buffer(*bytes), m_peer,
                               [self = shared_from_this(), bytes, generation](const std::error_code& ec, std::size_t) {
                                   const std::error_code kept =
                                       ec == asio::error::operation_aborted ? ec : std::error_code();
                                   static_cast<CUdpListener*>(self.get())->Written(generation, kept);
                               });
    }

    // A dropped datagram "link" forgets its peer; the master's next datagram brings it back.
    void CloseLink() override { m_bHavePeer = false; }

    // Closing the socket makes the pending receive return operation_aborted and ends the read
    // loop.
    void CloseAll() override {
        std::error_code ignored;
        m_socket.close(ignored);
    }

private:
    udp::socket m_socket;
    udp::endpoint m_from;
    udp::endpoint m_peer;
    bool m_bHavePeer = false;
};

// One terminal on a serial line. The port stays open; a "drop" silences the terminal for the
// reconnect pause and then it logs in again.
class CSerialTerminal : public CSession {
public:
    // The serial terminal is terminal 0, like the listeners.
    CSerialTerminal(SShared& shared) : CSession(shared, 0), m_port(m_strand) {}

    // Sets 8 data bits, no parity, one stop bit and no flow control at the given baud. The first
    // failing step skips the rest and reports the device.
    bool Open(const std::string& device, int baud, std::string& error) {
        std::error_code ec;
        m_port.open(device, ec);
        if (!ec) m_port.set_option(asio::serial_port_base::baud_rate(static_cast<unsigned>(baud)), ec);
        if (!ec) m_port.set_option(asio::serial_port_base::character_size(8), ec);
        if (!ec) m_port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none), ec);
        if (!ec) m_port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one), ec);
        if (!ec)
            m_port.set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none), ec);
        if (ec) {
            error = "cannot open serial device " + device + ": " + ec.message();
            return false;
        }
        return true;
    }

protected:
    // The port is already open, so the link is up at once. The read loop survives simulated drops,
    // so it starts again only if it stopped; a second loop would overlap reads on the shared
    // buffer.
    void Start() override {
        LinkUp();
        if (!m_bReading) Read();
    }

    // Bytes arriving during a simulated drop still reach the terminal, but Send discards its
    // answers while the link is down. A read error other than cancellation, while not ending,
    // counts as a lost link and stops the loop.
    void Read() {
        m_bReading = true;
        m_port.async_read_some(asio::buffer(m_buffer),
                               [self = std::static_pointer_cast<CSerialTerminal>(shared_from_this())](
                                   const std::error_code& ec, std::size_t count) {
                                   if (ec) {
                                       self->m_bReading = false;
                                       if (ec != asio::error::operation_aborted && !self->Ending())
                                           self->LinkDown(true);
                                       return;
                                   }
                                   self->Received(self->m_buffer.data(), count);
                                   self->Read();
                               });
    }

    void WriteChunk(std::shared_ptr<bstring> bytes, unsigned generation) override {
        asio::async_write(m_port, asio::buffer(*bytes),
                          [self = shared_from_this(), bytes, generation](const std::error_code& ec, std::size_t) {
                              static_cast<CSerialTerminal*>(self.get())->Written(generation, ec);
                          });
    }

    // A drop keeps the port open; only the terminal's state is reset.
    void CloseLink() override {}

    void CloseAll() override {
        std::error_code ignored;
        m_port.close(ignored);
    }

    // Restarts only while the port is open. After the pause, Start logs in again and resumes
    // reading if the loop had stopped.
    void AfterDown() override {
        if (Ending() || m_shared.stopping || !m_port.is_open()) return;
        m_retry.expires_after(ReconnectPause(m_shared.options));
        m_retry.async_wait(
            [self = std::static_pointer_cast<CSerialTerminal>(shared_from_this())](const std::error_code& ec) {
                if (!ec) self->Start();
            });
    }

private:
    asio::serial_port m_port;
    bool m_bReading = false;
};

// Sockets for the whole fleet: the soft limit goes up to what the fleet needs when the hard
// limit allows it.
void RaiseOpenFileLimit(int sockets) {
    // Wants one descriptor per terminal plus 64 spare; for example 10000 terminals want 10064.
    // When the hard limit is too low, both limits are raised, which needs privilege. If that
    // fails, a warning is printed and the soft limit goes to the hard limit. Otherwise only the
    // soft limit is raised, and a failure of the last setrlimit is ignored.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(sockets) + 64;
    if (limit.rlim_cur >= wanted) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        limit.rlim_max = wanted;  // possible with the privilege to raise it
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
        getrlimit(RLIMIT_NOFILE, &limit);
        std::fprintf(stderr, "vardeko-sim: open file limit %llu is below the %llu the fleet needs\n",
                     static_cast<unsigned long long>(limit.rlim_max), static_cast<unsigned long long>(wanted));
        limit.rlim_cur = limit.rlim_max;
    } else {
        limit.rlim_cur = wanted;
    }
    setrlimit(RLIMIT_NOFILE, &limit);
}

// An empty host means the wildcard address, and "localhost" the IPv4 loopback. Anything else must
// be a literal address, because no name is looked up, so a host name returns false.
bool ResolveHost(const std::string& host, asio::ip::address& out) {
    std::error_code ec;
    if (host.empty()) {
        out = asio::ip::address_v4::any();
        return true;
    }
    if (host == "localhost") {
        out = asio::ip::address_v4::loopback();
        return true;
    }
    out = asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// sessions owns every session. grace holds the stop timer so it outlives the lambda in Stop that
// creates it, and stopLock guards that assignment.
struct CSimFleet::Impl {
    Impl(const CSimOptions& o, const CSimCatalog& c) : shared(o, c) {}

    SShared shared;
    std::vector<std::shared_ptr<CSession>> sessions;
    std::mutex stopLock;
    std::unique_ptr<asio::steady_timer> grace;
};

CSimFleet::CSimFleet(const CSimOptions& options, const CSimCatalog& catalog)
    : m_pImpl(std::make_unique<Impl>(options, catalog)) {}

CSimFleet::~CSimFleet() {
    // Handlers hold the sessions; drop them with the io_context's queue before the sessions' owner.
    m_pImpl->sessions.clear();
}

// Blocks until the io_context stops. Setup failures return 1 with `error` set and start nothing:
// an unknown DI in a named task, an unparsable host, or a port or device that cannot be opened.
// After a normal stop it returns 0.
int CSimFleet::Run(std::string& error, const std::function<void(const std::string&)>& onLine) {
    SShared& shared = m_pImpl->shared;
    shared.onLine = onLine;
    const CSimOptions& o = shared.options;
    // Tasks named on the command line must be laid out by this catalogue (the defaults are trimmed).
    for (const SSimTask& task : o.tasks) {
        // Only tasks named on the command line are checked; default tasks without a catalogue
        // entry pass.
        if (std::find(o.namedTasks.begin(), o.namedTasks.end(), task.number) == o.namedTasks.end()) continue;
        for (std::uint32_t di : task.dis)
            if (!shared.catalog.Knows(di)) {
                char text[96];
                std::snprintf(text, sizeof text, "--task %d: the catalogue has no data set for DI %08X", task.number,
                              di);
                error = text;
                return 1;
            }
    }
    asio::ip::address address;
    // Serial mode has no host to resolve.
    if (o.mode != CSimOptions::Mode::Serial && !ResolveHost(o.host, address)) {
        error = "not an address: " + o.host;
        return 1;
    }
    // Uses the terminal count even in listen and serial modes, where one session runs.
    RaiseOpenFileLimit(o.count);
    std::string bound;
    switch (o.mode) {
        case CSimOptions::Mode::Connect:
            // Each client gets its own source address from SourceAddress(i); 0 leaves the choice
            // to the system.
            for (int i = 0; i < o.count; ++i) {
                if (o.udp) {
                    m_pImpl->sessions.push_back(std::make_shared<CUdpClient>(
                        shared, i, udp::endpoint(address, static_cast<std::uint16_t>(o.port)), o.SourceAddress(i)));
                } else {
                    m_pImpl->sessions.push_back(std::make_shared<CTcpClient>(
                        shared, i, tcp::endpoint(address, static_cast<std::uint16_t>(o.port)), o.SourceAddress(i)));
                }
            }
            onLine(std::string("connecting ") + (o.udp ? "udp " : "tcp ") + o.host + ":" + std::to_string(o.port) +
                   " " + std::to_string(o.count));
            break;
        case CSimOptions::Mode::Listen:
            if (o.udp) {
                auto listener = std::make_shared<CUdpListener>(shared);
                if (!listener->Open(udp::endpoint(address, static_cast<std::uint16_t>(o.port)), error, bound)) return 1;
                m_pImpl->sessions.push_back(listener);
            } else {
                auto listener = std::make_shared<CTcpListener>(shared);
                if (!listener->Open(tcp::endpoint(address, static_cast<std::uint16_t>(o.port)), error, bound)) return 1;
                m_pImpl->sessions.push_back(listener);
            }
            onLine(std::string("listening ") + (o.udp ? "udp " : "tcp ") + bound);
            break;
        case CSimOptions::Mode::Serial: {
            auto terminal = std::make_shared<CSerialTerminal>(shared);
            if (!terminal->Open(o.device, o.baud, error)) return 1;
            m_pImpl->sessions.push_back(terminal);
            onLine("serial " + o.device);
            break;
        }
    }

    // The signal set and the duration timer live on Run's stack, which lasts until every thread
    // has left run(). SIGINT and SIGTERM both lead to Stop.
    asio::signal_set signals(shared.io, SIGINT, SIGTERM);
    signals.async_wait([this](const std::error_code& ec, int) {
        if (!ec) Stop();
    });
    asio::steady_timer duration(shared.io);
    // A duration of zero or less means no time limit.
    if (o.durationSeconds > 0) {
        duration.expires_after(std::chrono::milliseconds(static_cast<std::int64_t>(o.durationSeconds * 1000)));
        duration.async_wait([this](const std::error_code& ec) {
            if (!ec) Stop();
        });
    }
    // Set before any Begin, so no session compares the login count against a partial total.
    shared.terminals = static_cast<int>(m_pImpl->sessions.size());
    for (const auto& session : m_pImpl->sessions) session->Begin();

    // The work guard keeps the threads running between events until Stop() lets them go.
    auto work = asio::make_work_guard(shared.io);
    std::vector<std::thread> threads;
    // o.threads counts the calling thread too, so a value of 1 or less runs the io_context on this
    // thread alone.
    for (int i = 1; i < o.threads; ++i) threads.emplace_back([&shared] { shared.io.run(); });
    // Returns once the grace timer in Stop calls io.stop().
    shared.io.run();
    for (std::thread& thread : threads) thread.join();
    return 0;
}

// exchange lets only the first call continue, whether it comes from a signal, the duration timer
// or another thread. The load statistics end before any logout. Ending the sessions is posted onto
// the io_context, so it runs on a fleet thread.
void CSimFleet::Stop() {
    SShared& shared = m_pImpl->shared;
    if (shared.stopping.exchange(true)) return;
    shared.load.End();
    asio::post(shared.io, [this, &shared] {
        for (const auto& session : m_pImpl->sessions) session->End();
        // Logouts get a moment to leave; then every thread returns from run().
        std::lock_guard<std::mutex> guard(m_pImpl->stopLock);
        // 300 ms lets the logouts leave before every thread returns from run().
        m_pImpl->grace = std::make_unique<asio::steady_timer>(shared.io, std::chrono::milliseconds(300));
        // The io_context stops however the wait ends, cancellation included.
        m_pImpl->grace->async_wait([&shared](const std::error_code&) { shared.io.stop(); });
    });
}

std::string CSimFleet::LatencySummary() const {
    return m_pImpl->shared.load.Summary();
}

// Adds up every session's counters and reads the shared atomics at the time of the call.
SSimFleetTotals CSimFleet::Totals() const {
    const SShared& shared = m_pImpl->shared;
    SSimFleetTotals totals;
    totals.terminals = static_cast<int>(m_pImpl->sessions.size());
    for (const auto& session : m_pImpl->sessions) totals.counters += session->Counters();
    totals.connects = shared.connects;
    totals.connectFailures = shared.connectFailures;
    totals.linksLost = shared.linksLost;
    totals.drops = shared.drops;
    return totals;
}

// The error count joins terminal errors, failed connects and lost links; deliberate drops are not
// errors. Example: 2 terminal errors, 3 failed connects and 1 lost link give 6. snprintf cuts the
// line at 511 characters.
std::string SSimFleetTotals::Summary() const {
    const SSimCounters& c = counters;
    const unsigned long long errors = c.errors + connectFailures + linksLost;
    char line[512];
    std::snprintf(line, sizeof line,
                  "vardeko-sim: terminals %d, logins confirmed %llu, heartbeats confirmed %llu, denials %llu, "
                  "answers sent %llu, errors %llu (connects %llu, connect failures %llu, links lost %llu, "
                  "dropped on purpose %llu, logins sent %llu, heartbeats sent %llu, reports confirmed %llu/%llu, "
                  "requests %llu, answers withheld %llu, sections lost %llu)",
                  terminals, static_cast<unsigned long long>(c.loginsConfirmed),
                  static_cast<unsigned long long>(c.heartbeatsConfirmed), static_cast<unsigned long long>(c.denials),
                  static_cast<unsigned long long>(c.answersSent), errors, static_cast<unsigned long long>(connects),
                  static_cast<unsigned long long>(connectFailures), static_cast<unsigned long long>(linksLost),
                  static_cast<unsigned long long>(drops), static_cast<unsigned long long>(c.loginsSent),
                  static_cast<unsigned long long>(c.heartbeatsSent),
                  static_cast<unsigned long long>(c.reportsConfirmed), static_cast<unsigned long long>(c.reportsSent),
                  static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.answersWithheld),
                  static_cast<unsigned long long>(c.sectionsLost));
    return line;
}

// Returns an empty string when neither pattern fits. The first pattern is connect mode with no
// connect at all and at least one failure. The second is several terminals without a source base
// that lost at least one link each on average; for example, 100 terminals with 100 lost links.
std::string SSimFleetTotals::Failure(const CSimOptions& options) const {
    char line[512];
    if (options.mode == CSimOptions::Mode::Connect && connects == 0 && connectFailures > 0) {
        std::snprintf(line, sizeof line, "no terminal could connect to %s:%d (%llu attempts failed)",
                      options.host.c_str(), options.port, static_cast<unsigned long long>(connectFailures));
        return line;
    }
    // Each terminal lost its link at least once on average: with one source address for all, the
    // master's one-link-per-address rule replaces the older link whenever another connects.
    if (terminals > 1 && options.sourceBase == 0 && linksLost >= static_cast<std::uint64_t>(terminals)) {
        std::snprintf(line, sizeof line,
                      "the links kept being replaced (%llu lost for %d terminals): the terminals share one source "
                      "address, and a master that keeps one link per address (MarkIP=1) drops the older link; give "
                      "each terminal its own with --source-base 127.0.0.2, or set MarkIP=0 on the master",
                      static_cast<unsigned long long>(linksLost), terminals);
        return line;
    }
    return std::string();
}
