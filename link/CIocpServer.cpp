#include "link/CIocpServer.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include "link/CIocpServerImpl.h"
#include "link/CRuleBase.h"
#include "platform/Profile.h"
#include "platform/TraceLog.h"

// Life cycle of the server: start and stop, the worker threads, the rule, the addresses.

using namespace iocp;

CLinkHost::~CLinkHost() = default;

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
        for (int i = 0; i < m_iWorkerCount; ++i) m_pImpl->workers.emplace_back([this] { IOWorkerThread(this); });
    } catch (const std::exception&) {
        // Threads that did start are stopped and joined by the failed start's clean-up.
        return 0;
    }
    return 1;
}

unsigned CIocpServer::IOWorkerThread(CIocpServer* server) {
    if (server == nullptr) return kThreadExitCode;
    SImpl& impl = *server->m_pImpl;
    asio::io_context& io = *impl.ios[impl.nextWorker++ % impl.ios.size()];
    // The handlers catch what the rule throws for a link; anything else that escapes one is traced
    // and the worker goes on with the next completion.
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            WriteRunLog(L"link server: a completion failed (%ls); the worker goes on", FromUtf8(e.what()).c_str());
        } catch (...) {
            WriteRunLog(L"link server: a completion failed; the worker goes on");
        }
    }
    return kThreadExitCode;
}

int CIocpServer::StartWith(int (CIocpServer::*step)(int, int), int first, int last) {
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (m_iRunning.load() != 0) return 0;
    m_iRunning = 1;
    {
        std::lock_guard<std::mutex> stopGuard(m_pImpl->stopLock);
        m_pImpl->stopSignalled = false;
    }
    // The one read of the link server's setting; a change while running comes through SetMarkIP.
    m_iMarkIp = ProfileGetInt(kSettingsSection, L"MarkIP", 1, GetSettingsPath());
    int ok = InitIocp();
    if (ok && step != nullptr) ok = (this->*step)(first, last);
    if (ok) ok = InitRuleThreadOnTick();
    if (ok) return 1;
    // The workers may already be running handlers: stop and join them as a stop does before
    // anything is released. The rule saw no start, so it hears no stop.
    guard.unlock();
    StopThreads();
    guard.lock();
    CleanAndReleaseAll(0);
    m_iRunning = 0;
    return 0;
}

int CIocpServer::StartServer(int port) {
    return StartWith(&CIocpServer::InitListenSockets, port, port);
}

int CIocpServer::StartServers(int firstPort, int lastPort, int tcp) {
    return StartWith(tcp != 0 ? &CIocpServer::InitListenSockets : &CIocpServer::InitUdpSockets, firstPort, lastPort);
}

int CIocpServer::StartClient() {
    return StartWith(nullptr, 0, 0);
}

void CIocpServer::StopThreads() {
    m_pImpl->SignalStop();
    // The Asio form of posting one empty completion per worker: every run() returns.
    m_pImpl->works.clear();
    for (auto& io : m_pImpl->ios) io->stop();
    for (std::thread& worker : m_pImpl->workers)
        if (worker.joinable()) worker.join();
    m_pImpl->workers.clear();
    if (m_pImpl->tickThread.joinable()) m_pImpl->tickThread.join();
}

int CIocpServer::StopServer() {
    {
        Guard guard(m_lock);
        if (m_iRunning.load() == 0) return 1;
    }
    // Not under the server lock: a thread being joined may be in a rule call that asks the
    // server something.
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
        delete listener.first;  // closes the listening socket with its link object
    }
    m_listeners.clear();
    {
        std::lock_guard<std::mutex> stopGuard(m_pImpl->stopLock);
        m_pImpl->stopSignalled = false;
    }
    m_manager.ReleaseAll();
    // Every socket is closed now; handlers still queued are destroyed without running.
    m_pImpl->works.clear();
    for (auto& io : m_pImpl->ios) io->Shutdown();
    m_pImpl->ios.clear();
    if (notifyAll != 0) NotifyDisconnectedAll();
}

void CIocpServer::SetRule(CRuleBase* rule) {
    Guard guard(m_lock);
    m_pRule = rule;
    if (rule != nullptr) rule->SetIocpServer(this);
}

void CIocpServer::LinkFault(CClientContext* ctx, const char* where, const char* reason) {
    const tstring who = ctx != nullptr ? ctx->GetClientIPort() : tstring(L"-");
    WriteRunLog(L"link %ls: %s failed (%ls); the link is released", who.c_str(), where, FromUtf8(reason).c_str());
    if (ctx != nullptr && !ctx->m_bListener && ctx->socket != kInvalidHandle && ctx->m_iEndFlag < 0)
        ctx->m_iEndFlag = 0;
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
    if (::getifaddrs(&list) != 0) return text;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const asio::ip::address_v4 v4(ntohl(address->sin_addr.s_addr));
        if (v4.is_loopback()) continue;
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
        if (i++ != index) continue;
        CLinkIo* io = listener.first->m_pIo;
        std::error_code ec;
        if (io != nullptr && io->acceptor) return io->acceptor->local_endpoint(ec).port();
        if (io != nullptr && io->udp) return io->udp->local_endpoint(ec).port();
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
