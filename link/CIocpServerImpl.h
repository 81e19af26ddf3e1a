#pragma once
// What the parts of the link server share and its public header hides: the completion mechanism
// and the threads, and small conversions between Asio's types and the fields of the I/O records.

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/CIocpServer.h"
#include "link/LinkIo.h"
#include "platform/Text.h"

namespace iocp {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kAcceptsPerListener = 10;
constexpr std::chrono::milliseconds kTickWait{1};
constexpr std::chrono::milliseconds kTickSleep{50};
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
constexpr unsigned kThreadExitCode = 0xDEAD;
/// Writes reported to the rule at the end of one step at most; more wait for a later step.
constexpr int kReportsPerStep = 64;

inline tstring AddressText(const asio::ip::address_v4& address) {
    return FromUtf8(address.to_string());
}

// The completion code of an operation: 0 for success and for end of stream (reported as a
// zero-byte receive), the wait time-out code for a timed-out operation, else the system error.
inline int CompletionError(const std::error_code& ec) {
    if (!ec || ec == asio::error::eof) return 0;
    if (ec == asio::error::timed_out) return CIocpServer::kWaitTimeout;
    return ec.value() != 0 ? ec.value() : -1;
}

// Errors after which an accept re-posted at once would fail again at once.
inline bool IsResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

inline sockaddr_in ToSockaddr(const asio::ip::udp::endpoint& endpoint) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(endpoint.port());
    out.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
    return out;
}

inline asio::ip::udp::endpoint ToEndpoint(const sockaddr_in& address) {
    return asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port));
}
}  // namespace iocp

// The completion mechanism and the threads: either one io_context run by every worker thread (the
// completion port as it stands), or one io_context per worker thread with every link's Asio objects
// made on one of them in turn; work guards that keep the workers waiting while nothing is
// outstanding; and the stop event of the tick thread (manual reset). Either way every completion
// of a link runs as a step of that link (CLinkStep), so a link's work keeps its order in both.
struct CIocpServer::SImpl {
    /// An io_context that can be shut down (its queued operations destroyed) before it is
    /// destroyed. A queued accept of one context holds the new socket of another: every context
    /// is shut down before any is destroyed, so that socket never outlives its own context.
    struct SContext : asio::io_context {
        explicit SContext(int concurrencyHint) : asio::io_context(concurrencyHint) {}
        void Shutdown() { shutdown(); }
    };
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    /// The mapping the next start uses: one context per worker by default. Measured on two
    /// shared cores (link_bench, medians of several runs), it halved the CPU and the median
    /// round-trip time of a small frame answered at once, the traffic of a master station
    /// (on 1 and on 2000 held links); bulk echo through 16 links cost the same. It costs about a
    /// quarter more CPU per accepted connection while the process is still growing its memory
    /// (each new link is handed from the listener's context to another), the same once warm, and
    /// less throughput through a single busy link, which terminals' small frames never reach.
    bool perWorker = true;
    std::vector<std::unique_ptr<SContext>> ios;
    std::vector<WorkGuard> works;
    std::atomic<unsigned> nextLink{0};
    std::atomic<unsigned> nextWorker{0};
    std::vector<std::thread> workers;
    std::thread tickThread;
    std::mutex stopLock;
    std::condition_variable stopCv;
    bool stopSignalled = false;

    /// Waits up to `period` on the stop event: true when it is signalled.
    bool WaitStop(std::chrono::milliseconds period) {
        std::unique_lock<std::mutex> guard(stopLock);
        return stopCv.wait_for(guard, period, [this] { return stopSignalled; });
    }
    void SignalStop() {
        std::lock_guard<std::mutex> guard(stopLock);
        stopSignalled = true;
        stopCv.notify_all();
    }
    /// The first context, null while stopped: its presence says the mechanism is up. The list
    /// changes only while no worker runs.
    asio::io_context* Io() { return ios.empty() ? nullptr : ios.front().get(); }
    /// The context the Asio objects of a new link (or listener) are made on, in turn.
    asio::io_context& NextIo() { return *ios[nextLink++ % ios.size()]; }
};

// One step of a link: its lock held for the step, and, when the outermost step of the thread on
// the link ends, what the step left to do: written bytes reported to the rule, a link marked to
// end released. Steps nest (the rule sends from inside a receive); only the outermost settles.
class CIocpServer::CLinkStep {
public:
    CLinkStep(CIocpServer& server, CClientContext* ctx) : m_guard(ctx->lock), m_server(server), m_pCtx(ctx) {
        ++ctx->m_iSteps;
    }
    ~CLinkStep() {
        if (--m_pCtx->m_iSteps == 0) m_server.Settle(m_pCtx);
    }
    CLinkStep(const CLinkStep&) = delete;
    CLinkStep& operator=(const CLinkStep&) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_guard;  // first: released after the settling
    CIocpServer& m_server;
    CClientContext* m_pCtx;
};
