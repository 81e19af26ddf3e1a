#include "link/CIocpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "link/CRuleBase.h"
#include "link/LinkIo.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kAcceptsPerListener = 10;
constexpr std::chrono::milliseconds kTickWait{1};
constexpr std::chrono::milliseconds kTickSleep{50};
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
constexpr unsigned kThreadExitCode = 0xDEAD;

tstring AddressText(const asio::ip::address_v4& address) { return FromUtf8(address.to_string()); }

// The completion code of an operation: 0 for success and for end of stream (reported as a
// zero-byte receive), the wait time-out code for a timed-out operation, else the system error.
int CompletionError(const std::error_code& ec) {
    if (!ec || ec == asio::error::eof)
        return 0;
    if (ec == asio::error::timed_out)
        return CIocpServer::kWaitTimeout;
    return ec.value() != 0 ? ec.value() : -1;
}

// Errors after which an accept re-posted at once would fail again at once.
bool IsResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

sockaddr_in ToSockaddr(const asio::ip::udp::endpoint& endpoint) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(endpoint.port());
    out.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
    return out;
}

asio::ip::udp::endpoint ToEndpoint(const sockaddr_in& address) {
    return asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port));
}

bool BaudToSpeed(int baud, speed_t& speed) {
    static const struct {
        int baud;
        speed_t speed;
    } table[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
        {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000},
    };
    for (const auto& row : table)
        if (row.baud == baud) {
            speed = row.speed;
            return true;
        }
    return false;
}

}  // namespace

// The completion mechanism and the threads: either one io_context run by every worker thread (the
// completion port as it stands), or one io_context per worker thread with every link's Asio objects
// made on one of them in turn; work guards that keep the workers waiting while nothing is
// outstanding; and the stop event of the tick thread (manual reset). Every handler takes the
// server lock either way, so handlers keep their order and locking in both mappings.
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
    /// The first context, null while stopped: its presence says the mechanism is up.
    asio::io_context* Io() { return ios.empty() ? nullptr : ios.front().get(); }
    /// The context the Asio objects of a new link (or listener) are made on, in turn.
    asio::io_context& NextIo() { return *ios[nextLink++ % ios.size()]; }
};

std::atomic<int> CIocpServer::m_iIocpInstanceCount{0};

CIocpServer::CIocpServer() : m_pImpl(std::make_unique<SImpl>()) {
    // The socket library needs no start-up here; the count is kept for the owner's diagnostics.
    Guard guard(m_lock);
    ++m_iIocpInstanceCount;
}

CIocpServer::~CIocpServer() {
    StopServer();
    m_manager.ReleaseAll();
    m_pImpl.reset();
    --m_iIocpInstanceCount;
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

int CIocpServer::GetNumberOfProcessors() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

int CIocpServer::InitIocp() {
    Guard guard(m_lock);
    m_iWorkerCount = 2 * GetNumberOfProcessors();
    try {
        const int contexts = m_pImpl->perWorker ? m_iWorkerCount : 1;
        for (int i = 0; i < contexts; ++i) {
            // The concurrency hint tells a context run by one thread that it may skip locking.
            m_pImpl->ios.push_back(std::make_unique<SImpl::SContext>(m_pImpl->perWorker ? 1 : m_iWorkerCount));
            m_pImpl->works.push_back(asio::make_work_guard(*m_pImpl->ios.back()));
        }
        m_pImpl->nextWorker = 0;
        for (int i = 0; i < m_iWorkerCount; ++i)
            m_pImpl->workers.emplace_back([this] { IOWorkerThread(this); });
    } catch (const std::exception&) {
        // Threads that did start are stopped and joined by the failed start's clean-up.
        return 0;
    }
    return 1;
}

unsigned CIocpServer::IOWorkerThread(CIocpServer* server) {
    if (server == nullptr)
        return kThreadExitCode;
    try {
        SImpl& impl = *server->m_pImpl;
        impl.ios[impl.nextWorker++ % impl.ios.size()]->run();
    } catch (...) {
        // An exception escaping a handler ends this worker; the others keep serving.
    }
    return kThreadExitCode;
}

int CIocpServer::StartWith(int (CIocpServer::*step)(int, int), int first, int last) {
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (m_iRunning.load() != 0)
        return 0;
    m_iRunning = 1;
    {
        std::lock_guard<std::mutex> stopGuard(m_pImpl->stopLock);
        m_pImpl->stopSignalled = false;
    }
    int ok = InitIocp();
    if (ok && step != nullptr)
        ok = (this->*step)(first, last);
    if (ok)
        ok = InitRuleThreadOnTick();
    if (ok)
        return 1;
    // The workers may already be running handlers that take the server lock: stop and join them
    // as a stop does before anything is released. The rule saw no start, so it hears no stop.
    guard.unlock();
    StopThreads();
    guard.lock();
    CleanAndReleaseAll(0);
    m_iRunning = 0;
    return 0;
}

int CIocpServer::StartServer(int port) { return StartWith(&CIocpServer::InitListenSockets, port, port); }

int CIocpServer::StartServers(int firstPort, int lastPort, int tcp) {
    return StartWith(tcp != 0 ? &CIocpServer::InitListenSockets : &CIocpServer::InitUdpSockets, firstPort, lastPort);
}

int CIocpServer::StartClient() { return StartWith(nullptr, 0, 0); }

void CIocpServer::StopThreads() {
    m_pImpl->SignalStop();
    // The Asio form of posting one empty completion per worker: every run() returns.
    m_pImpl->works.clear();
    for (auto& io : m_pImpl->ios)
        io->stop();
    for (std::thread& worker : m_pImpl->workers)
        if (worker.joinable())
            worker.join();
    m_pImpl->workers.clear();
    if (m_pImpl->tickThread.joinable())
        m_pImpl->tickThread.join();
}

int CIocpServer::StopServer() {
    {
        Guard guard(m_lock);
        if (m_iRunning.load() == 0)
            return 1;
    }
    // Not under the server lock: the threads being joined take it.
    StopThreads();
    Guard guard(m_lock);
    if (m_iRunning.load() != 0) {
        CleanAndReleaseAll(1);
        m_iRunning = 0;
    }
    return 1;
}

void CIocpServer::CleanAndReleaseAll(int notifyAll) {
    Guard guard(m_lock);
    m_pImpl->workers.clear();
    for (auto& listener : m_listeners) {
        delete listener.first;   // closes the listening socket with its link object
    }
    m_listeners.clear();
    {
        std::lock_guard<std::mutex> stopGuard(m_pImpl->stopLock);
        m_pImpl->stopSignalled = false;
    }
    m_manager.ReleaseAll();
    // Every socket is closed now; handlers still queued are destroyed without running.
    m_pImpl->works.clear();
    for (auto& io : m_pImpl->ios)
        io->Shutdown();
    m_pImpl->ios.clear();
    if (notifyAll != 0)
        NotifyDisconnectedAll();
}

void CIocpServer::SetRule(CRuleBase* rule) {
    Guard guard(m_lock);
    m_pRule = rule;
    if (rule != nullptr)
        rule->SetIocpServer(this);
}

void CIocpServer::SetIoContextPerWorker(int perWorker) {
    Guard guard(m_lock);
    m_pImpl->perWorker = perWorker != 0;
}

int CIocpServer::IoContextPerWorker() {
    Guard guard(m_lock);
    return m_pImpl->perWorker ? 1 : 0;
}

tstring CIocpServer::GetServerIP() {
    // The host name resolves to 127.0.1.1 on Debian, so the interfaces are asked directly.
    tstring text = L"127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return text;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const asio::ip::address_v4 v4(ntohl(address->sin_addr.s_addr));
        if (v4.is_loopback())
            continue;
        text = AddressText(v4);
        break;
    }
    ::freeifaddrs(list);
    return text;
}

int CIocpServer::GetListenPort(int index) {
    Guard guard(m_lock);
    int i = 0;
    for (auto& listener : m_listeners) {
        if (i++ != index)
            continue;
        CLinkIo* io = listener.first->m_pIo;
        std::error_code ec;
        if (io != nullptr && io->acceptor)
            return io->acceptor->local_endpoint(ec).port();
        if (io != nullptr && io->udp)
            return io->udp->local_endpoint(ec).port();
    }
    return 0;
}

tstring CIocpServer::GetTargetText() {
    Guard guard(m_lock);
    return m_strTargetText;
}

int CIocpServer::GetTargetPort() {
    Guard guard(m_lock);
    return m_iTargetPort;
}

int CIocpServer::MarkIpEnabled() { return ProfileGetInt(kSettingsSection, L"MarkIP", 1, GetSettingsPath()) == 1; }

// ---------------------------------------------------------------------------------------------------
// Listeners

int CIocpServer::InitListenSocket(int port) {
    Guard guard(m_lock);
    if (!m_pImpl->Io() || port < 0 || port > 65535)
        return 0;
    auto* ctx = new CClientContext(kInvalidHandle, tstring());
    ctx->linkKind = kLinkAccepted;
    ctx->m_bListener = true;
    ctx->m_pIo = new CLinkIo;
    std::error_code ec;
    auto& acceptor = ctx->m_pIo->acceptor.emplace(m_pImpl->NextIo());
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        delete ctx;
        return 0;
    }
    ctx->socket = ctx->m_pIo->Handle();
    m_listeners.emplace_back(ctx, port);
    for (int i = 0; i < kAcceptsPerListener; ++i) {
        CClientOverData* record = m_manager.AllocateOverData(kOpAccept);
        if (record != nullptr && PostAcceptRequest(ctx, record) == 0)
            m_manager.ReleaseOverData(record);
    }
    return m_manager.InFlightOverDataCount() > 0 ? 1 : 0;
}

int CIocpServer::InitListenSockets(int firstPort, int lastPort) {
    Guard guard(m_lock);
    for (int port = firstPort; port <= lastPort; ++port)
        if (InitListenSocket(port) == 0)
            return 0;
    return m_manager.InFlightOverDataCount() > 0 ? 1 : 0;
}

int CIocpServer::InitUdpSockets(int firstPort, int lastPort) {
    Guard guard(m_lock);
    if (!m_pImpl->Io())
        return 0;
    for (int port = firstPort; port <= lastPort; ++port) {
        if (port < 0 || port > 65535)
            return 0;
        auto* ctx = new CClientContext(kInvalidHandle, tstring());
        ctx->m_bListener = true;
        ctx->m_pIo = new CLinkIo;
        std::error_code ec;
        auto& udp = ctx->m_pIo->udp.emplace(m_pImpl->NextIo());
        udp.open(asio::ip::udp::v4(), ec);
        if (!ec)
            udp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
        if (ec) {
            delete ctx;
            return 0;
        }
        ctx->socket = ctx->m_pIo->Handle();
        ctx->ioSocket = ctx->socket;
        ctx->linkKind = kLinkUdpServer;
        m_listeners.emplace_back(ctx, port);
        CClientOverData* record = m_manager.AllocateOverData(kOpRecv);
        if (record == nullptr)
            continue;
        record->ioSocket = ctx->socket;
        if (PostRecvRequest(ctx, record) == 0)
            m_manager.ReleaseOverData(record);
    }
    return m_manager.InFlightOverDataCount() > 0 ? 1 : 0;
}

int CIocpServer::IsListener(CClientContext* ctx) { return ctx != nullptr && ctx->m_bListener ? 1 : 0; }

int CIocpServer::AssociateClientWithCompletionPort(CClientContext* ctx) {
    // An Asio object belongs to its io_context from birth: association is a check that it is open.
    return ctx != nullptr && ctx->m_pIo != nullptr && ctx->m_pIo->IsOpen() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// Posting operations. Each record carries the generation of the link it was posted for.

int CIocpServer::PostCompletion(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    if (ctx == nullptr || record == nullptr || !m_pImpl->Io())
        return 0;
    auto done = [this, ctx, record, bytes] { OnCompletion(ctx, record, 0, bytes); };
    Guard ctxGuard(ctx->lock);
    record->overlapped.linkTag = ctx->m_uGeneration;
    // On the context that carries the link, so that a link's completions stay on one thread.
    if (ctx->m_pIo != nullptr && ctx->m_pIo->IsOpen())
        asio::post(ctx->m_pIo->Executor(), std::move(done));
    else
        asio::post(*m_pImpl->Io(), std::move(done));
    return 1;
}

int CIocpServer::PostAcceptRequest(CClientContext* ctx, CClientOverData* record) {
    Guard guard(m_lock);
    if (ctx == nullptr || record == nullptr || ctx->socket == kInvalidHandle || ctx->m_pIo == nullptr ||
        !ctx->m_pIo->acceptor || !m_pImpl->Io())
        return 0;
    record->overlapped.linkTag = ctx->m_uGeneration;
    ctx->m_pIo->acceptor->async_accept(m_pImpl->NextIo(), [this, ctx, record](std::error_code ec,
                                                                          asio::ip::tcp::socket peer) {
        Guard handlerGuard(m_lock);
        if (!ec) {
            // The accepted socket waits in the record (as the accept socket) until OnIOAccept
            // hands it to a context; releasing the record closes it.
            auto* io = new CLinkIo;
            io->tcp.emplace(std::move(peer));
            record->overlapped.acceptIo = io;
            record->acceptSocket = io->Handle();
        }
        OnCompletion(ctx, record, CompletionError(ec), 0);
    });
    return 1;
}

int CIocpServer::PostRecvRequest(CClientContext* ctx, CClientOverData* record) {
    Guard guard(m_lock);
    if (ctx == nullptr || record == nullptr || ctx->m_pIo == nullptr)
        return 0;
    {
        Guard recordGuard(record->lock);
        record->ZeroData();
        record->buffer.len = kIoBufferSize;
        record->buffer.buf = record->data;
        // Until the completion says how many bytes arrived, all of them may be written.
        record->MarkData(kIoBufferSize);
    }
    record->overlapped.linkTag = ctx->m_uGeneration;
    CLinkIo& io = *ctx->m_pIo;
    switch (ctx->linkKind) {
    case kLinkUdpServer:
    case kLinkUdpOut: {
        if (!io.udp || !io.udp->is_open())
            return 0;
        // MSG_TRUNC makes the receive answer a datagram's whole length even when only its first
        // 8192 bytes fit the record. Such a datagram is dropped whole, as an empty one is: fed in
        // part to the splitter, its header would announce a length that holds back the link's next
        // frames until that many more bytes have come.
        io.udp->async_receive_from(asio::buffer(record->data, kIoBufferSize), io.from, MSG_TRUNC,
                                   [this, ctx, record](std::error_code ec, std::size_t bytes) {
                                       Guard handlerGuard(m_lock);
                                       if (bytes > kIoBufferSize)
                                           bytes = 0;
                                       // The sender is read only while the link is still the one
                                       // this receive was posted for (its link object alive).
                                       if (record->overlapped.linkTag == ctx->m_uGeneration && ctx->m_pIo != nullptr)
                                           record->peerAddress = ToSockaddr(ctx->m_pIo->from);
                                       OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
                                   });
        return 1;
    }
    case kLinkSerial:
        // One byte per read: the stream splitter assembles frames from single bytes. (A serial
        // line has no error state to clear before a read here; errors arrive as read failures.)
        if (!io.serial || !io.serial->is_open())
            return 0;
        io.serial->async_read_some(asio::buffer(record->data, 1),
                                   [this, ctx, record](std::error_code ec, std::size_t bytes) {
                                       OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
                                   });
        return 1;
    default:
        if (!io.tcp || !io.tcp->is_open())
            return 0;
        io.tcp->async_read_some(asio::buffer(record->data, kIoBufferSize),
                                [this, ctx, record](std::error_code ec, std::size_t bytes) {
                                    OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
                                });
        return 1;
    }
}

int CIocpServer::PostSendRequest(CClientContext* ctx, CClientOverData* record) {
    Guard guard(m_lock);
    if (ctx == nullptr || record == nullptr || ctx->m_pIo == nullptr)
        return 0;
    record->overlapped.linkTag = ctx->m_uGeneration;
    const std::size_t length = std::min<std::size_t>(record->buffer.len, kIoBufferSize);
    auto done = [this, ctx, record](std::error_code ec, std::size_t bytes) {
        OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
    };
    CLinkIo& io = *ctx->m_pIo;
    switch (ctx->linkKind) {
    case kLinkUdpServer:
    case kLinkUdpOut: {
        CLinkIo* carrier = io.datagramServer != nullptr ? io.datagramServer : &io;
        if (!carrier->udp || !carrier->udp->is_open())
            return 0;
        carrier->udp->async_send_to(asio::buffer(record->data, length), ToEndpoint(record->peerAddress), done);
        return 1;
    }
    case kLinkSerial:
        if (!io.serial || !io.serial->is_open())
            return 0;
        io.serial->async_write_some(asio::buffer(record->data, length), done);
        return 1;
    default:
        if (!io.tcp || !io.tcp->is_open())
            return 0;
        io.tcp->async_write_some(asio::buffer(record->data, length), done);
        return 1;
    }
}

void CIocpServer::RearmAcceptLater(CClientContext* listener, CClientOverData* record) {
    CLinkIo* io = listener->m_pIo;
    if (io == nullptr || !io->acceptor || !m_pImpl->Io()) {
        m_manager.ReleaseOverData(record);
        return;
    }
    io->retryRecords.push_back(record);
    if (io->retryRecords.size() > 1)
        return;   // the timer is already running for an earlier record
    if (!io->retryTimer)
        io->retryTimer.emplace(io->acceptor->get_executor());
    io->retryTimer->expires_after(kAcceptRetryDelay);
    io->retryTimer->async_wait([this, listener](std::error_code ec) {
        Guard guard(m_lock);
        if (ec || listener->m_pIo == nullptr)
            return;
        std::vector<CClientOverData*> records;
        records.swap(listener->m_pIo->retryRecords);
        for (CClientOverData* record : records)
            if (PostAcceptRequest(listener, record) == 0)
                m_manager.ReleaseOverData(record);
    });
}

// ---------------------------------------------------------------------------------------------------
// The worker loop: one completion at a time, as a completion-port worker takes it.

void CIocpServer::OnCompletion(CClientContext* ctx, CClientOverData* record, int error, unsigned bytes) {
    Guard guard(m_lock);
    SetLastSocketError(error);
    if (record->opType == kOpRecv) {
        Guard recordGuard(record->lock);
        record->SetReceived(error == 0 ? std::min<unsigned>(bytes, kIoBufferSize) : 0);
    }
    // A completion of a link that has since been released (and perhaps reused) belongs to nobody:
    // acting on it could release the new link.
    if (record->overlapped.linkTag != ctx->m_uGeneration) {
        m_manager.ReleaseOverData(record);
        return;
    }
    if (error != 0) {
        if (IsListener(ctx)) {
            // A listener never goes down because of a failed operation: re-post or release.
            const bool closing = error == asio::error::operation_aborted || error == asio::error::bad_descriptor;
            if (!closing && ctx->linkKind == kLinkAccepted && record->opType == kOpAccept) {
                if (IsResourceShortage(error))
                    RearmAcceptLater(ctx, record);
                else if (PostAcceptRequest(ctx, record) == 0)
                    m_manager.ReleaseOverData(record);
            } else if (!closing && ctx->linkKind == kLinkUdpServer) {
                record->ioSocket = ctx->socket;
                if (PostRecvRequest(ctx, record) == 0)
                    m_manager.ReleaseOverData(record);
            } else if (closing) {
                m_manager.ReleaseOverData(record);
            }
            return;
        }
        if (record->opType == kOpSend) {
            // A failed send wrote nothing. When the stream had already ended, this completion was
            // what the release waited for.
            ctx->m_bSendBusy = false;
            if (ctx->m_iEndFlag >= 0) {
                DisconnectAndReleaseClient(ctx, 0, ctx->m_iEndFlag);
                m_manager.ReleaseOverData(record);
                return;
            }
        }
        if (HandleIocpError(ctx, error) == -1)
            EndLink(ctx, 1);
        m_manager.ReleaseOverData(record);
        return;
    }
    if (bytes == 0 && record->opType == kOpRecv) {
        if (ctx->linkKind == kLinkUdpServer || ctx->linkKind == kLinkUdpOut) {
            // An empty datagram is a datagram, not an end of stream: keep receiving.
            if (PostRecvRequest(ctx, record) == 0) {
                if (!IsListener(ctx) && m_manager.ReleaseClient(ctx, 0))
                    NotifyDisconnectedClient(ctx, 0);
                m_manager.ReleaseOverData(record);
            }
            return;
        }
        // The peer closed the stream (or the serial line reported end of file).
        EndLink(ctx, 1);
        m_manager.ReleaseOverData(record);
        return;
    }
    const int code = ProcessIOMessage(ctx, record, bytes);
    if (code == kDisconnectAndRelease) {
        DisconnectAndReleaseClient(ctx, 0, 1);
        m_manager.ReleaseOverData(record);
    } else if (code == kReleaseRecord) {
        m_manager.ReleaseOverData(record);
    }
}

void CIocpServer::EndLink(CClientContext* ctx, int flag) {
    Guard guard(m_lock);
    if (ctx->m_bSendBusy && !IsListener(ctx)) {
        // The write may be done with its completion still queued (a peer that reads the answer
        // and closes at once): the release waits for it. Cancelling makes a write that has not
        // started complete at once, as aborted, so a peer that stopped reading holds nothing up.
        ctx->m_iEndFlag = flag;
        if (ctx->m_pIo != nullptr)
            ctx->m_pIo->Cancel();
        return;
    }
    DisconnectAndReleaseClient(ctx, 0, flag);
}

int CIocpServer::HandleIocpError(CClientContext* ctx, int error) {
    Guard guard(m_lock);
    if (ctx == nullptr)
        return 1;
    if (error != kWaitTimeout)
        return -1;
    if (ctx->socket == kInvalidHandle)
        return 0;
    if (ctx->linkKind == kLinkSerial)
        return -1;
    return m_manager.ProbeSocket(ctx) ? 0 : -1;
}

int CIocpServer::ProcessIOMessage(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    Guard guard(m_lock);
    int opType = kOpNone;
    {
        Guard recordGuard(record->lock);
        opType = record->opType;
    }
    switch (opType) {
    case kOpInit:
        return OnIOInit(ctx, record);
    case kOpAccept:
        return OnIOAccept(ctx, record);
    case kOpRecv:
        return OnIORecv(ctx, record, bytes);
    case kOpSend:
        return OnIOSend(ctx, record, bytes);
    case kOpPreSend:
        return OnIOPreSend(ctx, record);
    default:
        m_manager.ReleaseOverData(record);
        return 0;
    }
}

int CIocpServer::OnIOInit(CClientContext* ctx, CClientOverData*) {
    if (m_pRule != nullptr)
        m_pRule->OnInit(ctx);
    return kReleaseRecord;
}

int CIocpServer::OpenLink(CClientContext* ctx, CClientOverData* recvRecord) {
    // Common tail of every new link: the init completion (the rule's OnInit), the first receive,
    // then OnConnect, all under the server lock, so the rule sees OnConnect before OnInit.
    CClientOverData* init = m_manager.AllocateOverData(kOpInit);
    if (init == nullptr || PostCompletion(ctx, init, 0) == 0) {
        DisconnectAndReleaseClient(ctx, 0, 0);
        m_manager.ReleaseOverData(init);
        m_manager.ReleaseOverData(recvRecord);
        return 0;
    }
    CClientOverData* recv = recvRecord != nullptr ? recvRecord : m_manager.AllocateOverData(kOpRecv);
    if (recv == nullptr || PostRecvRequest(ctx, recv) == 0) {
        DisconnectAndReleaseClient(ctx, 0, 0);
        m_manager.ReleaseOverData(recv);
        return 0;
    }
    NotifyNewConnection(ctx);
    return 1;
}

int CIocpServer::OnIOAccept(CClientContext* ctx, CClientOverData* record) {
    CLinkIo* accepted = record->overlapped.acceptIo;
    record->overlapped.acceptIo = nullptr;
    record->acceptSocket = kInvalidHandle;
    std::error_code ec;
    asio::ip::tcp::endpoint remote;
    if (accepted != nullptr && accepted->tcp)
        remote = accepted->tcp->remote_endpoint(ec);
    if (accepted == nullptr || ec) {
        // Gone before it could be served (reset right after the handshake): just accept again.
        delete accepted;
        {
            Guard recordGuard(record->lock);
            record->ZeroData();
        }
        return PostAcceptRequest(ctx, record) ? kKeepRecord : kReleaseRecord;
    }
    const tstring ip = AddressText(remote.address().to_v4());
    const int port = remote.port();

    // A terminal that reconnects from the same address replaces its stale link. The setting is
    // read afresh, but only when there is a link it could replace.
    CClientContext* old = m_manager.FindClientByIP(ip);
    if (old != nullptr && MarkIpEnabled()) {
        if (m_manager.ReleaseClient(old, 0))
            NotifyDisconnectedClient(old, 0);
    }
    const int forceNew = m_manager.FreeClientCount() < 2 ? 1 : 0;

    {
        Guard recordGuard(record->lock);
        record->ZeroData();
    }
    // When the listener cannot be re-armed, the connection already accepted is still served; the
    // listener just has one accept fewer outstanding.
    const int rearmed = PostAcceptRequest(ctx, record);
    const int recordCode = rearmed ? kKeepRecord : kReleaseRecord;

    const unsigned handle = accepted->Handle();
    CClientContext* client = m_manager.AllocateClient(handle, forceNew);
    if (client == nullptr) {
        accepted->Close(true);
        delete accepted;
        return recordCode;
    }
    {
        Guard clientGuard(client->lock);
        client->m_pIo = accepted;
        client->linkKind = kLinkAccepted;
    }
    m_manager.GetClientMap().SetClientAddress(client, ip, port);
    if (AssociateClientWithCompletionPort(client) == 0) {
        DisconnectAndReleaseClient(client, 0, 0);
        return recordCode;
    }
    OpenLink(client, nullptr);
    return recordCode;
}

CClientContext* CIocpServer::NewDatagramPeer(CClientContext* listener, const tstring& ip, int port) {
    CClientContext* old = m_manager.FindClientByIP(ip);
    if (old != nullptr && MarkIpEnabled())
        DisconnectAndReleaseClient(old, 0, 0);
    const int forceNew = m_manager.FreeClientCount() < 2 ? 1 : 0;
    // A stream socket that never carries traffic gives the peer a key no other link can hold.
    auto* io = new CLinkIo;
    std::error_code ec;
    io->tcp.emplace(m_pImpl->NextIo());
    io->tcp->open(asio::ip::tcp::v4(), ec);
    if (ec) {
        delete io;
        return nullptr;
    }
    io->datagramServer = listener->m_pIo;
    CClientContext* peer = m_manager.AllocateClient(io->Handle(), forceNew);
    if (peer == nullptr) {
        delete io;
        return nullptr;
    }
    {
        Guard peerGuard(peer->lock);
        peer->m_pIo = io;
        peer->linkKind = kLinkUdpServer;
        peer->ioSocket = listener->socket;
    }
    m_manager.GetClientMap().SetClientAddress(peer, ip, port);
    NotifyNewConnection(peer);
    return peer;
}

int CIocpServer::OnIORecv(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    if (!(IsListener(ctx) && ctx->linkKind == kLinkUdpServer)) {
        {
            Guard ctxGuard(ctx->lock);
            ctx->SetRecvDataLen(static_cast<int>(bytes));
            ctx->AddDataToRecvBuffer(record->data, static_cast<int>(bytes));
        }
        if (PostRecvRequest(ctx, record) == 0) {
            EndLink(ctx, 0);
            return kReleaseRecord;
        }
        NotifyClientRecvedData(ctx);
        return kKeepRecord;
    }

    // Datagram server socket: every remote address and port is a peer with a context of its own.
    const asio::ip::address_v4 address(ntohl(record->peerAddress.sin_addr.s_addr));
    const tstring ip = AddressText(address);
    const int port = ntohs(record->peerAddress.sin_port);
    CClientContext* peer = m_manager.FindClientByIPort(IPortText(ip, port));
    if (peer != nullptr) {
        Guard peerGuard(peer->lock);
        peer->linkKind = kLinkUdpServer;
        peer->ioSocket = ctx->socket;
    } else {
        peer = NewDatagramPeer(ctx, ip, port);
    }
    if (peer != nullptr) {
        record->ioSocket = peer->socket;
        Guard peerGuard(peer->lock);
        peer->SetRecvDataLen(static_cast<int>(bytes));
        peer->AddDataToRecvBuffer(record->data, static_cast<int>(bytes));
    }
    // The server socket keeps exactly one receive outstanding, always filed under the server's own
    // context, so that releasing a peer never strands it.
    record->ioSocket = ctx->socket;
    if (PostRecvRequest(ctx, record) == 0) {
        if (peer != nullptr && m_manager.ReleaseClient(peer, 0))
            NotifyDisconnectedClient(peer, 0);
        return kReleaseRecord;
    }
    if (peer != nullptr)
        NotifyClientRecvedData(peer);
    return kKeepRecord;
}

int CIocpServer::OnIOPreSend(CClientContext* ctx, CClientOverData* record) {
    // One send in flight per link: the send under way takes the next chunk when it completes.
    if (ctx->m_bSendBusy)
        return kReleaseRecord;
    const bstring chunk = ctx->GetBufferToSend(kIoBufferSize);
    if (chunk.empty())
        return kReleaseRecord;
    {
        Guard recordGuard(record->lock);
        record->opType = kOpSend;
        std::memcpy(record->data, chunk.data(), chunk.size());
        record->MarkData(static_cast<std::uint32_t>(chunk.size()));
        record->buffer.len = static_cast<std::uint32_t>(chunk.size());
    }
    if (ctx->linkKind == kLinkUdpServer || ctx->linkKind == kLinkUdpOut) {
        std::error_code ec;
        const asio::ip::address_v4 address = asio::ip::make_address_v4(ToUtf8(ctx->GetClientIP()), ec);
        record->peerAddress = sockaddr_in{};
        record->peerAddress.sin_family = AF_INET;
        record->peerAddress.sin_port = htons(static_cast<unsigned short>(ctx->clientPort));
        record->peerAddress.sin_addr.s_addr = ec ? htonl(INADDR_NONE) : htonl(address.to_uint());
        record->ioSocket = ctx->socket;
    }
    ctx->m_bSendBusy = true;
    if (PostSendRequest(ctx, record) == 0) {
        ctx->m_bSendBusy = false;
        return kDisconnectAndRelease;
    }
    return kKeepRecord;
}

void CIocpServer::CountSent(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    {
        Guard ctxGuard(ctx->lock);
        ctx->SetSendDataLen(static_cast<int>(bytes));
        ctx->AddDataToSentRawBuffer(record->data, static_cast<int>(bytes));
    }
    NotifyClientSendedData(ctx);
}

int CIocpServer::OnIOSend(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    const unsigned tag = record->overlapped.linkTag;
    CClientContext* counted = ctx;
    if (ctx->linkKind == kLinkUdpServer) {
        const asio::ip::address_v4 address(ntohl(record->peerAddress.sin_addr.s_addr));
        const tstring ip = AddressText(address);
        const int port = ntohs(record->peerAddress.sin_port);
        CClientContext* found = m_manager.FindClientByIPort(IPortText(ip, port));
        if (found != nullptr) {
            m_manager.GetClientMap().SetClientAddress(found, ip, port);
            counted = found;
        }
    }
    CountSent(counted, record, bytes);
    // The rule may have released the link while it was told of the sent bytes.
    if (ctx->m_uGeneration != tag)
        return kReleaseRecord;
    if (ctx->m_iEndFlag >= 0) {
        // The stream ended while this chunk was out: its bytes are reported, nothing more goes.
        ctx->m_bSendBusy = false;
        DisconnectAndReleaseClient(ctx, 0, ctx->m_iEndFlag);
        return kReleaseRecord;
    }

    if (bytes >= record->buffer.len) {
        const bstring chunk = ctx->GetBufferToSend(kIoBufferSize);
        if (chunk.empty()) {
            ctx->m_bSendBusy = false;
            return kReleaseRecord;
        }
        {
            Guard recordGuard(record->lock);
            std::memcpy(record->data, chunk.data(), chunk.size());
            record->MarkData(static_cast<std::uint32_t>(chunk.size()));
            record->buffer.len = static_cast<std::uint32_t>(chunk.size());
        }
        if (PostSendRequest(ctx, record) == 0) {
            ctx->m_bSendBusy = false;
            return kDisconnectAndRelease;
        }
        return kKeepRecord;
    }
    // A short write: the rest of the chunk goes out before anything else.
    {
        Guard recordGuard(record->lock);
        const unsigned rest = record->buffer.len - bytes;
        std::memmove(record->data, record->data + bytes, rest);
        record->buffer.len = rest;
    }
    if (PostSendRequest(ctx, record) == 0) {
        ctx->m_bSendBusy = false;
        return kDisconnectAndRelease;
    }
    return kKeepRecord;
}

// ---------------------------------------------------------------------------------------------------
// Sending and links

int CIocpServer::SendData(CClientContext* ctx, bstring frame) {
    Guard guard(m_lock);
    if (ctx == nullptr || !m_pImpl->Io() || m_iRunning.load() == 0)
        return -1;
    {
        Guard ctxGuard(ctx->lock);
        if (ctx->socket == kInvalidHandle)
            return -1;
        ctx->AddFrameToSendList(std::move(frame));
    }
    return SendData(ctx);
}

int CIocpServer::SendData(CClientContext* ctx) {
    // No server lock here: a window may call this with the link's lock held, and the server lock
    // ranks above it. The link lock keeps the handle and the generation tag consistent.
    if (ctx == nullptr || !m_pImpl->Io())
        return -1;
    CClientOverData* record = nullptr;
    {
        Guard ctxGuard(ctx->lock);
        if (ctx->socket == kInvalidHandle)
            return -1;
        record = m_manager.AllocateOverData(kOpPreSend);
        if (record == nullptr)
            return -1;
        record->ioSocket = ctx->socket;
        if (PostCompletion(ctx, record, 4) != 0)
            return 0;
    }
    DisconnectAndReleaseClient(ctx, 0, 0);
    m_manager.ReleaseOverData(record);
    return -2;
}

CClientContext* CIocpServer::IsClientExsit(const tstring& ipPort) {
    Guard guard(m_lock);
    return m_manager.FindClientByIPort(ipPort);
}

void CIocpServer::StopClient(const tstring& ipPort) {
    Guard guard(m_lock);
    CClientContext* ctx = m_manager.FindClientByIPort(ipPort);
    if (ctx != nullptr && m_manager.ReleaseClient(ctx, 0))
        NotifyDisconnectedClient(ctx, 0);
}

int CIocpServer::DisconnectAndReleaseClient(CClientContext* ctx, int lingerMode, int flag) {
    Guard guard(m_lock);
    if (m_manager.ReleaseClient(ctx, lingerMode) == 0)
        return 0;
    NotifyDisconnectedClient(ctx, flag);
    return 1;
}

void CIocpServer::NotifyNewConnection(CClientContext* ctx) {
    Guard guard(m_lock);
    if (m_pRule != nullptr)
        m_pRule->OnConnect(ctx);
}

void CIocpServer::NotifyDisconnectedClient(CClientContext* ctx, int flag) {
    Guard guard(m_lock);
    if (ctx != nullptr)
        ctx->SetLastError();
    if (m_pRule != nullptr)
        m_pRule->OnDisconnect(ctx, flag);
}

void CIocpServer::NotifyClientRecvedData(CClientContext* ctx) {
    Guard guard(m_lock);
    if (m_pRule != nullptr)
        m_pRule->OnRecv(ctx);
}

void CIocpServer::NotifyClientSendedData(CClientContext* ctx) {
    Guard guard(m_lock);
    if (m_pRule != nullptr)
        m_pRule->OnSend(ctx);
}

void CIocpServer::NotifyDisconnectedAll() {
    Guard guard(m_lock);
    if (m_pRule != nullptr)
        m_pRule->OnDisconnectAll();
}

int CIocpServer::Connect(const tstring& host, int port, int tcp) {
    return tcp != 0 ? TcpConnect(host, port) : UdpConnect(host, port);
}

int CIocpServer::TcpConnect(const tstring& host, int port) {
    asio::io_context* ioContext = nullptr;
    asio::io_context* first = nullptr;
    {
        Guard guard(m_lock);
        m_strTargetText = host;
        m_iTargetPort = port;
        if (m_iRunning.load() == 0 || !m_pImpl->Io())
            return 0;
        first = m_pImpl->Io();
        ioContext = &m_pImpl->NextIo();
    }
    std::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(ToUtf8(host), ec);
    if (ec || port <= 0 || port > 65535)
        return 0;
    auto* io = new CLinkIo;
    io->tcp.emplace(*ioContext);
    io->tcp->open(asio::ip::tcp::v4(), ec);
    // The connect waits for the handshake without the server lock, so that the other links keep
    // being served while a silent target keeps this caller waiting.
    if (!ec)
        io->tcp->connect(asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    if (ec) {
        delete io;
        return 0;
    }
    Guard guard(m_lock);
    if (m_iRunning.load() == 0 || m_pImpl->Io() != first) {
        delete io;
        return 0;
    }
    CClientContext* ctx = AdoptOutgoingLink(io, io->Handle(), kLinkTcpOut, host, port);
    return ctx == nullptr ? 0 : OpenLink(ctx, nullptr);
}

CClientContext* CIocpServer::AdoptOutgoingLink(CLinkIo* io, unsigned handle, int kind, const tstring& text,
                                               int port) {
    CClientContext* ctx = m_manager.AllocateClient(handle, 0);
    if (ctx == nullptr) {
        delete io;  // closes what it holds
        return nullptr;
    }
    {
        Guard ctxGuard(ctx->lock);
        ctx->m_pIo = io;
        ctx->linkKind = kind;
        // A datagram link receives on its own socket.
        if (kind == kLinkUdpOut) ctx->ioSocket = ctx->socket;
    }
    m_manager.GetClientMap().SetClientAddress(ctx, text, port);
    if (AssociateClientWithCompletionPort(ctx) == 0) {
        DisconnectAndReleaseClient(ctx, 0, 0);
        return nullptr;
    }
    return ctx;
}

int CIocpServer::UdpConnect(const tstring& host, int port) {
    Guard guard(m_lock);
    m_strTargetText = host;
    m_iTargetPort = port;
    if (m_iRunning.load() == 0 || !m_pImpl->Io())
        return 0;
    std::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(ToUtf8(host), ec);
    if (ec || port <= 0 || port > 65535)
        return 0;
    auto* io = new CLinkIo;
    io->udp.emplace(m_pImpl->NextIo());
    io->udp->open(asio::ip::udp::v4(), ec);
    if (!ec)
        io->udp->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) {
        delete io;
        return 0;
    }
    CClientContext* ctx = AdoptOutgoingLink(io, io->Handle(), kLinkUdpOut, host, port);
    if (ctx == nullptr) return 0;
    CClientOverData* recv = m_manager.AllocateOverData(kOpRecv);
    if (recv != nullptr)
        recv->peerAddress = ToSockaddr(asio::ip::udp::endpoint(address, static_cast<unsigned short>(port)));
    return OpenLink(ctx, recv);
}

int CIocpServer::SetComSetting(unsigned& handle, int baudRate, Parity parity, int byteSize, StopBits stopBits,
                               FlowControl flowControl) {
    const int fd = static_cast<int>(handle);
    if (handle == kInvalidHandle)
        return 0;
    // Driver queue sizes have no equivalent here: the tty layer sizes its own buffers.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return 0;
    speed_t speed = B9600;
    if (!BaudToSpeed(baudRate, speed))
        return 0;
    tcflag_t size = CS8;
    switch (byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return 0;
    }
    // 1.5 stop bits cannot be had from a Linux serial line: refuse rather than open with 1 or 2.
    if (stopBits == StopBitsOnePointFive)
        return 0;
    // DSR as an output handshake has no termios form either.
    if (flowControl == FlowDsrDtr || flowControl == FlowDsrRts)
        return 0;

    // Binary mode: no line editing, echo, signals, translation or output processing.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= size | CREAD | CLOCAL;
    switch (parity) {
    case ParityEven: tio.c_cflag |= PARENB; break;
    case ParityOdd: tio.c_cflag |= PARENB | PARODD; break;
    case ParityMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ParitySpace: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // Parity checking is on whenever a parity bit is in use.
    if (tio.c_cflag & PARENB)
        tio.c_iflag |= INPCK;
    else
        tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (stopBits == StopBitsTwo)
        tio.c_cflag |= CSTOPB;
    switch (flowControl) {
    case FlowNone:
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        break;
    case FlowXonXoff:
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXANY);
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        break;
    case FlowCtsRts:
    case FlowCtsDtr:
        // CTS gates output; the receive handshake is RTS in both cases, since the tty layer
        // cannot drive DTR as a handshake.
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        break;
    default:
        break;   // the port's own flow settings stay
    }
    // No time-outs: a read completes when the requested byte has arrived.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

int CIocpServer::ConnectCom(const tstring& portName, int baudRate, Parity parity, int byteSize, StopBits stopBits,
                            FlowControl flowControl) {
    Guard guard(m_lock);
    m_strTargetText = portName;
    m_iTargetPort = baudRate;
    if (m_iRunning.load() == 0 || !m_pImpl->Io() || portName.empty())
        return 0;
    const int fd = ::open(ToPath(portName).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Exclusive: an advisory lock against programs that lock (most serial tools do) and the tty's
    // exclusive mode against those that do not.
    unsigned handle = static_cast<unsigned>(fd);
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return 0;
    }
    if (SetComSetting(handle, baudRate, parity, byteSize, stopBits, flowControl) == 0) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return 0;
    }
    auto* io = new CLinkIo;
    std::error_code ec;
    io->serial.emplace(m_pImpl->NextIo());
    io->serial->assign(fd, ec);
    if (ec) {
        io->serial.reset();
        delete io;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return 0;
    }
    CClientContext* ctx = AdoptOutgoingLink(io, handle, kLinkSerial, portName, baudRate);
    return ctx == nullptr ? 0 : OpenLink(ctx, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Tick

int CIocpServer::InitRuleThreadOnTick() {
    Guard guard(m_lock);
    {
        std::lock_guard<std::mutex> stopGuard(m_pImpl->stopLock);
        m_pImpl->stopSignalled = false;
    }
    try {
        m_pImpl->tickThread = std::thread([this] { RuleOnTickThread(this); });
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

unsigned CIocpServer::RuleOnTickThread(CIocpServer* server) {
    if (server == nullptr)
        return kThreadExitCode;
    try {
        while (server->m_iRunning.load() != 0) {
            if (server->m_pImpl->WaitStop(kTickWait))
                break;
            server->OnTickClientAll();
            // The pause between ticks also watches the stop event, so a stop never waits it out.
            if (server->m_pImpl->WaitStop(kTickSleep))
                break;
        }
    } catch (...) {
        // An exception raised by a tick ends the tick thread.
    }
    return kThreadExitCode;
}

void CIocpServer::OnTickClientAll() {
    Guard guard(m_lock);
    if (m_pRule == nullptr)
        return;
    // Walk by key: the next entry is looked up afresh after each call, so the rule may release the
    // link it ticks, or any other, without disturbing the walk.
    CClientMap& map = m_manager.GetClientMap();
    unsigned key = 0;
    bool first = true;
    while (CClientContext* ctx = map.NextClient(key, first, key)) {
        first = false;
        Guard ctxGuard(ctx->lock);
        m_pRule->OnPreTick(ctx);
        m_pRule->OnTick(ctx);
    }
}
