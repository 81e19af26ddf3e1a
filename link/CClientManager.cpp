#include "link/CClientManager.h"

#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "link/LinkIo.h"
#include "platform/Text.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Record identifiers, shared by every manager of the process, advanced under a manager's lock.
std::atomic<int> g_iOverDataCounter{0};

// Closes whatever carries the link and invalidates its handle. Contexts made without an I/O object
// (a handle number only) have nothing to close: a bare number is never passed to close(), since it
// may name a descriptor that belongs to someone else.
bool CloseContextLink(CClientContext* ctx, CLinkIo*& io, bool reset) {
    const bool wasOpen = ctx->socket != kInvalidHandle;
    if (io != nullptr) {
        io->Close(reset);
        delete io;
        io = nullptr;
    }
    ctx->socket = kInvalidHandle;
    return wasOpen;
}

}  // namespace

CClientOverData::CClientOverData(int newId) { Reset(newId); }

CClientOverData::~CClientOverData() { delete overlapped.acceptIo; }

void CClientOverData::Reset(int newId) {
    delete overlapped.acceptIo;
    overlapped = SOverlapped{};
    acceptSocket = kInvalidHandle;
    ioSocket = kInvalidHandle;
    // All of it: whoever held the record may have written anywhere.
    std::memset(data, 0, sizeof data);
    m_uDirty = 0;
    buffer.len = kIoBufferSize;
    buffer.buf = data;
    opType = kOpNone;
    id = newId;
    peerAddress = sockaddr_in{};
}

void CClientOverData::ZeroData() {
    std::memset(data, 0, m_uDirty < sizeof data ? m_uDirty : sizeof data);
    m_uDirty = 0;
}

// ---------------------------------------------------------------------------------------------------
// CClientMap

CClientMap::~CClientMap() { CleanAllClient(); }

void CClientMap::IndexAdd(unsigned key, const tstring& ip, int port) {
    m_mapIndexed[key] = SAddress{ip, port};
    m_mapByIp[ip].insert(key);
    m_mapByIPort[IPortText(ip, port)].insert(key);
}

void CClientMap::IndexRemove(unsigned key) {
    auto found = m_mapIndexed.find(key);
    if (found == m_mapIndexed.end())
        return;
    auto eraseKey = [key](std::map<tstring, std::set<unsigned>>& index, const tstring& text) {
        auto entry = index.find(text);
        if (entry == index.end())
            return;
        entry->second.erase(key);
        if (entry->second.empty())
            index.erase(entry);
    };
    eraseKey(m_mapByIp, found->second.ip);
    eraseKey(m_mapByIPort, IPortText(found->second.ip, found->second.port));
    m_mapIndexed.erase(found);
}

CClientContext* CClientMap::AddClient(unsigned key, CClientContext* ctx) {
    if (ctx == nullptr)
        return nullptr;
    Guard guard(lock);
    auto [it, inserted] = m_mapClients.emplace(key, ctx);
    if (!inserted)
        return it->second;
    ctx->socket = key;
    IndexAdd(key, ctx->clientIp, ctx->clientPort);
    return ctx;
}

CClientContext* CClientMap::FindClient(unsigned key) {
    Guard guard(lock);
    auto it = m_mapClients.find(key);
    return it == m_mapClients.end() ? nullptr : it->second;
}

CClientContext* CClientMap::RemoveClient(unsigned key, int release) {
    CClientContext* ctx = nullptr;
    {
        Guard guard(lock);
        auto it = m_mapClients.find(key);
        if (it == m_mapClients.end())
            return nullptr;
        ctx = it->second;
        m_mapClients.erase(it);
        IndexRemove(key);
    }
    if (release == 0)
        return ctx;
    // Unfiled, the context is reachable by nobody else; it is closed outside the map's lock,
    // under its own, which ranks above the map's.
    {
        Guard ctxGuard(ctx->lock);
        CloseContextLink(ctx, ctx->m_pIo, true);
    }
    delete ctx;
    return nullptr;
}

CClientContext* CClientMap::RemoveClientIPort(const tstring& ipPort, int release) {
    CClientContext* ctx = FindClientIPort(ipPort);
    if (ctx == nullptr)
        return nullptr;
    return RemoveClient(ctx->socket, release);
}

CClientContext* CClientMap::SetClientID(unsigned key, const tstring& id) {
    // The map's lock is not held while the context's is taken: the context's ranks above it.
    CClientContext* ctx = FindClient(key);
    if (ctx != nullptr)
        ctx->SetClientID(id);
    return ctx;
}

CClientContext* CClientMap::FindClientIPort(const tstring& ipPort) {
    Guard guard(lock);
    auto entry = m_mapByIPort.find(ipPort);
    if (entry == m_mapByIPort.end() || entry->second.empty())
        return nullptr;
    return FindClient(*entry->second.begin());
}

CClientContext* CClientMap::IsClientExsit(const tstring& ipPort) { return FindClientIPort(ipPort); }

CClientContext* CClientMap::IsClientIPExsit(const tstring& ip) {
    Guard guard(lock);
    auto entry = m_mapByIp.find(ip);
    if (entry == m_mapByIp.end() || entry->second.empty())
        return nullptr;
    return FindClient(*entry->second.begin());
}

void CClientMap::SetClientAddress(CClientContext* ctx, const tstring& ip, int port) {
    if (ctx == nullptr)
        return;
    Guard ctxGuard(ctx->lock);
    Guard guard(lock);
    ctx->clientIp = ip;
    ctx->clientPort = port;
    auto it = m_mapClients.find(ctx->socket);
    if (it != m_mapClients.end() && it->second == ctx) {
        IndexRemove(ctx->socket);
        IndexAdd(ctx->socket, ip, port);
    }
}

void CClientMap::RemoveTopClient() {
    unsigned key = 0;
    {
        Guard guard(lock);
        if (m_mapClients.empty())
            return;
        key = m_mapClients.begin()->first;
    }
    RemoveClient(key, 1);
}

void CClientMap::CleanAllClient() {
    while (Count() != 0)
        RemoveTopClient();
}

CClientContext* CClientMap::NextClient(unsigned after, bool first, unsigned& key) {
    Guard guard(lock);
    auto it = first ? m_mapClients.begin() : m_mapClients.upper_bound(after);
    if (it == m_mapClients.end())
        return nullptr;
    key = it->first;
    return it->second;
}

std::size_t CClientMap::Count() {
    Guard guard(lock);
    return m_mapClients.size();
}

// ---------------------------------------------------------------------------------------------------
// CClientManager

CClientManager::~CClientManager() { ReleaseAll(); }

CClientContext* CClientManager::AllocateClient(unsigned s, int forceNew) {
    // A pooled context is re-initialised before any other lock is taken: its own lock ranks above
    // the manager's, and a window may still hold it while draining a message of its old link.
    CClientContext* ctx = nullptr;
    if (forceNew == 0) {
        Guard poolGuard(m_freeClientsLock);
        if (!m_freeClients.empty()) {
            ctx = m_freeClients.front();
            m_freeClients.pop_front();
        }
    }
    if (ctx != nullptr) {
        ctx->InitClient(s, tstring());
    } else {
        ctx = new (std::nothrow) CClientContext(s, tstring());
        if (ctx == nullptr)
            return nullptr;
        Guard guard(lock);
        ++m_nClientsMade;
    }
    Guard ctxGuard(ctx->lock);
    Guard guard(lock);
    CClientContext* filed = m_map.AddClient(s, ctx);
    if (filed != ctx) {
        // The key is taken by a live link: the fresh context goes back to the pool unused.
        Guard poolGuard(m_freeClientsLock);
        m_freeClients.push_back(ctx);
    }
    return filed;
}

int CClientManager::CloseLink(int lingerMode, CClientContext* ctx) {
    if (ctx == nullptr)
        return 0;
    Guard ctxGuard(ctx->lock);
    if (ctx->socket == kInvalidHandle)
        return 0;
    return CloseContextLink(ctx, ctx->m_pIo, lingerMode == 0) ? 1 : 0;
}

int CClientManager::ReleaseClient(CClientContext* ctx, int lingerMode) {
    if (ctx == nullptr)
        return 0;
    Guard ctxGuard(ctx->lock);
    if (ctx->socket == kInvalidHandle)
        return 0;
    Guard guard(lock);
    m_map.RemoveClient(ctx->socket, 0);
    CloseLink(lingerMode, ctx);
    ctx->InitClient(ctx->socket, tstring());
    Guard poolGuard(m_freeClientsLock);
    m_freeClients.push_back(ctx);
    return 1;
}

CClientOverData* CClientManager::AllocateOverData(int opType) {
    Guard guard(lock);
    // Identifiers wrap past the largest int back to 0, skipping any still registered.
    int newId = 0;
    {
        Guard registryGuard(m_inFlightLock);
        do {
            int current = g_iOverDataCounter.load();
            newId = current == INT_MAX ? 0 : current + 1;
            g_iOverDataCounter.store(newId);
        } while (m_mapInFlight.count(newId) != 0);
    }
    CClientOverData* record = nullptr;
    {
        Guard poolGuard(m_freeOverDataLock);
        if (!m_freeOverData.empty()) {
            record = m_freeOverData.front();
            m_freeOverData.pop_front();
        }
    }
    if (record != nullptr) {
        record->Reset(newId);
    } else {
        record = new (std::nothrow) CClientOverData(newId);
        if (record == nullptr)
            return nullptr;
        ++m_nOverDataMade;
    }
    {
        Guard recordGuard(record->lock);
        record->opType = opType;
    }
    Guard registryGuard(m_inFlightLock);
    m_mapInFlight[newId] = record;
    return record;
}

void CClientManager::ReleaseOverData(CClientOverData* record) {
    if (record == nullptr)
        return;
    Guard guard(lock);
    {
        Guard registryGuard(m_inFlightLock);
        auto it = m_mapInFlight.find(record->id);
        if (it != m_mapInFlight.end() && it->second == record)
            m_mapInFlight.erase(it);
    }
    if (record->acceptSocket != kInvalidHandle || record->overlapped.acceptIo != nullptr) {
        if (record->overlapped.acceptIo != nullptr)
            record->overlapped.acceptIo->Close(true);
        delete record->overlapped.acceptIo;
        record->overlapped.acceptIo = nullptr;
        record->acceptSocket = kInvalidHandle;
    }
    Guard poolGuard(m_freeOverDataLock);
    m_freeOverData.push_back(record);
}

int CClientManager::ProbeSocket(CClientContext* ctx) {
    if (ctx == nullptr)
        return 0;
    Guard ctxGuard(ctx->lock);
    if (ctx->m_pIo == nullptr || !ctx->m_pIo->tcp || !ctx->m_pIo->tcp->is_open())
        return 0;
    const int fd = ctx->m_pIo->tcp->native_handle();
    return ::send(fd, "", 0, MSG_NOSIGNAL) < 0 ? 0 : 1;
}

void CClientManager::ReleaseAll() {
    // Live contexts first, without the manager's lock: closing one takes its own lock, which ranks
    // above the manager's.
    m_map.CleanAllClient();
    Guard guard(lock);
    {
        Guard poolGuard(m_freeClientsLock);
        for (CClientContext* ctx : m_freeClients)
            delete ctx;
        m_freeClients.clear();
    }
    {
        Guard registryGuard(m_inFlightLock);
        for (auto& entry : m_mapInFlight)
            delete entry.second;
        m_mapInFlight.clear();
    }
    {
        Guard poolGuard(m_freeOverDataLock);
        for (CClientOverData* record : m_freeOverData)
            delete record;
        m_freeOverData.clear();
    }
    m_nClientsMade = 0;
    m_nOverDataMade = 0;
}

std::size_t CClientManager::FreeClientCount() {
    Guard poolGuard(m_freeClientsLock);
    return m_freeClients.size();
}

std::size_t CClientManager::FreeOverDataCount() {
    Guard poolGuard(m_freeOverDataLock);
    return m_freeOverData.size();
}

std::size_t CClientManager::InFlightOverDataCount() {
    Guard registryGuard(m_inFlightLock);
    return m_mapInFlight.size();
}

std::size_t CClientManager::ClientsMade() {
    Guard guard(lock);
    return m_nClientsMade;
}

std::size_t CClientManager::OverDataMade() {
    Guard guard(lock);
    return m_nOverDataMade;
}
