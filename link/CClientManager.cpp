#include "link/CClientManager.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "link/LinkIo.h"
#include "platform/Text.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
using PlainGuard = std::lock_guard<std::mutex>;

// Record identifiers, shared by every manager of the process; past the largest int they start
// again at 0 (nothing looks a record up by its identifier).
std::atomic<int> g_iOverDataCounter{0};

int NextOverDataId() {
    int current = g_iOverDataCounter.load();
    int next = 0;
    do {
        next = current == INT_MAX ? 0 : current + 1;
    } while (!g_iOverDataCounter.compare_exchange_weak(current, next));
    return next;
}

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

CClientOverData::CClientOverData(int newId) : id(newId) {}

CClientOverData* CClientOverData::Make(int newId) {
    // Fresh mapped pages read as zero and take no memory until written: no clearing needed.
    void* pages = ::mmap(nullptr, kIoBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    auto* record = new (std::nothrow) CClientOverData(newId);
    if (record == nullptr) {
        ::munmap(pages, kIoBufferSize);
        return nullptr;
    }
    record->data = static_cast<unsigned char*>(pages);
    record->buffer.buf = record->data;
    return record;
}

CClientOverData::~CClientOverData() {
    delete overlapped.acceptIo;
    if (data != nullptr) ::munmap(data, kIoBufferSize);
}

void CClientOverData::Reset(int newId) {
    delete overlapped.acceptIo;
    overlapped = SOverlapped{};
    acceptSocket = kInvalidHandle;
    ioSocket = kInvalidHandle;
    // All of it (whoever held the record may have written anywhere), by giving the pages back:
    // they read as zero again and take no memory until the next operation writes them.
    if (::madvise(data, kIoBufferSize, MADV_DONTNEED) != 0) std::memset(data, 0, kIoBufferSize);
    m_uDirty = 0;
    buffer.len = kIoBufferSize;
    buffer.buf = data;
    opType = kOpNone;
    id = newId;
    peerAddress = sockaddr_in{};
}

void CClientOverData::ZeroData() {
    std::memset(data, 0, m_uDirty < kIoBufferSize ? m_uDirty : kIoBufferSize);
    m_uDirty = 0;
}

// ---------------------------------------------------------------------------------------------------
// CClientMap

CClientMap::~CClientMap() {
    CleanAllClient();
}

void CClientMap::IndexAdd(unsigned key, const tstring& ip, int port) {
    m_mapIndexed[key] = SAddress{ip, port};
    m_mapByIp[ip].insert(key);
    m_mapByIPort[IPortText(ip, port)].insert(key);
}

void CClientMap::IndexRemove(unsigned key) {
    auto found = m_mapIndexed.find(key);
    if (found == m_mapIndexed.end()) return;
    auto eraseKey = [key](std::map<tstring, std::set<unsigned>>& index, const tstring& text) {
        auto entry = index.find(text);
        if (entry == index.end()) return;
        entry->second.erase(key);
        if (entry->second.empty()) index.erase(entry);
    };
    eraseKey(m_mapByIp, found->second.ip);
    eraseKey(m_mapByIPort, IPortText(found->second.ip, found->second.port));
    m_mapIndexed.erase(found);
}

CClientContext* CClientMap::AddClient(unsigned key, CClientContext* ctx) {
    if (ctx == nullptr) return nullptr;
    Guard guard(lock);
    auto [it, inserted] = m_mapClients.emplace(key, ctx);
    if (!inserted) return it->second;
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
        if (it == m_mapClients.end()) return nullptr;
        ctx = it->second;
        m_mapClients.erase(it);
        IndexRemove(key);
    }
    if (release == 0) return ctx;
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
    if (ctx == nullptr) return nullptr;
    return RemoveClient(ctx->socket, release);
}

CClientContext* CClientMap::SetClientID(unsigned key, const tstring& id) {
    // The map's lock is not held while the context's is taken: the context's ranks above it.
    CClientContext* ctx = FindClient(key);
    if (ctx != nullptr) ctx->SetClientID(id);
    return ctx;
}

CClientContext* CClientMap::FindClientIPort(const tstring& ipPort) {
    Guard guard(lock);
    auto entry = m_mapByIPort.find(ipPort);
    if (entry == m_mapByIPort.end() || entry->second.empty()) return nullptr;
    return FindClient(*entry->second.begin());
}

CClientContext* CClientMap::IsClientExsit(const tstring& ipPort) {
    return FindClientIPort(ipPort);
}

CClientContext* CClientMap::IsClientIPExsit(const tstring& ip) {
    Guard guard(lock);
    auto entry = m_mapByIp.find(ip);
    if (entry == m_mapByIp.end() || entry->second.empty()) return nullptr;
    return FindClient(*entry->second.begin());
}

void CClientMap::SetClientAddress(CClientContext* ctx, const tstring& ip, int port) {
    if (ctx == nullptr) return;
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
        if (m_mapClients.empty()) return;
        key = m_mapClients.begin()->first;
    }
    RemoveClient(key, 1);
}

void CClientMap::CleanAllClient() {
    while (Count() != 0) RemoveTopClient();
}

CClientContext* CClientMap::NextClient(unsigned after, bool first, unsigned& key) {
    Guard guard(lock);
    auto it = first ? m_mapClients.begin() : m_mapClients.upper_bound(after);
    if (it == m_mapClients.end()) return nullptr;
    key = it->first;
    return it->second;
}

void CClientMap::NextClients(unsigned after, bool first, std::size_t max,
                             std::vector<std::pair<unsigned, CClientContext*>>& out) {
    Guard guard(lock);
    auto it = first ? m_mapClients.begin() : m_mapClients.upper_bound(after);
    for (std::size_t n = 0; n < max && it != m_mapClients.end(); ++n, ++it) out.emplace_back(it->first, it->second);
}

std::size_t CClientMap::Count() {
    Guard guard(lock);
    return m_mapClients.size();
}

// ---------------------------------------------------------------------------------------------------
// CClientManager

CClientManager::~CClientManager() {
    ReleaseAll();
}

CClientContext* CClientManager::TakeClient(unsigned s, int forceNew) {
    CClientContext* ctx = nullptr;
    if (forceNew == 0) {
        PlainGuard poolGuard(m_freeClientsLock);
        if (!m_freeClients.empty()) {
            ctx = m_freeClients.front();
            m_freeClients.pop_front();
        }
    }
    if (ctx != nullptr) {
        // Re-initialised under its own lock only: a window may still hold it while draining a
        // message of its old link.
        ctx->InitClient(s, tstring());
        return ctx;
    }
    ctx = new (std::nothrow) CClientContext(s, tstring());
    if (ctx != nullptr) ++m_nClientsMade;
    return ctx;
}

CClientContext* CClientManager::FileClient(unsigned s, CClientContext* ctx) {
    if (ctx == nullptr) return nullptr;
    Guard ctxGuard(ctx->lock);
    CClientContext* filed = m_map.AddClient(s, ctx);
    if (filed != ctx) {
        // The key is taken by a live link: the context goes back to the pool unused.
        PlainGuard poolGuard(m_freeClientsLock);
        m_freeClients.push_back(ctx);
    }
    return filed;
}

CClientContext* CClientManager::AllocateClient(unsigned s, int forceNew) {
    return FileClient(s, TakeClient(s, forceNew));
}

int CClientManager::CloseLink(int lingerMode, CClientContext* ctx) {
    if (ctx == nullptr) return 0;
    Guard ctxGuard(ctx->lock);
    if (ctx->socket == kInvalidHandle) return 0;
    return CloseContextLink(ctx, ctx->m_pIo, lingerMode == 0) ? 1 : 0;
}

int CClientManager::ReleaseClient(CClientContext* ctx, int lingerMode) {
    if (ctx == nullptr) return 0;
    // Under the link's lock only: unfiled (the map's lock alone), closed, reset, pooled (the
    // pool's lock alone). The close is the link's own business and holds up nobody else.
    Guard ctxGuard(ctx->lock);
    if (ctx->socket == kInvalidHandle) return 0;
    m_map.RemoveClient(ctx->socket, 0);
    CloseLink(lingerMode, ctx);
    ctx->InitClient(ctx->socket, tstring());
    PlainGuard poolGuard(m_freeClientsLock);
    m_freeClients.push_back(ctx);
    return 1;
}

CClientOverData* CClientManager::AllocateOverData(int opType) {
    const int newId = NextOverDataId();
    CClientOverData* record = nullptr;
    {
        PlainGuard recordsGuard(m_recordsLock);
        if (!m_freeOverData.empty()) {
            record = m_freeOverData.front();
            m_freeOverData.pop_front();
        }
    }
    if (record != nullptr) {
        record->Reset(newId);
    } else {
        // Made outside every lock; its buffer stays untouched until an operation writes it.
        record = CClientOverData::Make(newId);
        if (record == nullptr) return nullptr;
        ++m_nOverDataMade;
    }
    record->opType = opType;
    PlainGuard recordsGuard(m_recordsLock);
    record->m_bInFlight = true;
    record->m_pPrevInFlight = nullptr;
    record->m_pNextInFlight = m_pInFlight;
    if (m_pInFlight != nullptr) m_pInFlight->m_pPrevInFlight = record;
    m_pInFlight = record;
    ++m_nInFlight;
    return record;
}

void CClientManager::ReleaseOverData(CClientOverData* record) {
    if (record == nullptr) return;
    // A connection still waiting in an accept record is closed before the record is pooled, and
    // outside the records' lock.
    if (record->acceptSocket != kInvalidHandle || record->overlapped.acceptIo != nullptr) {
        if (record->overlapped.acceptIo != nullptr) record->overlapped.acceptIo->Close(true);
        delete record->overlapped.acceptIo;
        record->overlapped.acceptIo = nullptr;
        record->acceptSocket = kInvalidHandle;
    }
    PlainGuard recordsGuard(m_recordsLock);
    if (record->m_bInFlight) {
        if (record->m_pPrevInFlight != nullptr)
            record->m_pPrevInFlight->m_pNextInFlight = record->m_pNextInFlight;
        else
            m_pInFlight = record->m_pNextInFlight;
        if (record->m_pNextInFlight != nullptr) record->m_pNextInFlight->m_pPrevInFlight = record->m_pPrevInFlight;
        record->m_pPrevInFlight = record->m_pNextInFlight = nullptr;
        record->m_bInFlight = false;
        --m_nInFlight;
    } else {
        return;  // not handed out (released twice): never pooled twice
    }
    m_freeOverData.push_back(record);
}

int CClientManager::ProbeSocket(CClientContext* ctx) {
    if (ctx == nullptr) return 0;
    Guard ctxGuard(ctx->lock);
    if (ctx->m_pIo == nullptr || !ctx->m_pIo->tcp || !ctx->m_pIo->tcp->is_open()) return 0;
    const int fd = ctx->m_pIo->tcp->native_handle();
    return ::send(fd, "", 0, MSG_NOSIGNAL) < 0 ? 0 : 1;
}

void CClientManager::ReleaseAll() {
    // Live contexts first, without any of the manager's locks: closing one takes its own lock,
    // which ranks above them.
    m_map.CleanAllClient();
    Guard guard(lock);
    std::deque<CClientContext*> clients;
    {
        PlainGuard poolGuard(m_freeClientsLock);
        clients.swap(m_freeClients);
    }
    for (CClientContext* ctx : clients) delete ctx;
    std::vector<CClientOverData*> records;
    {
        PlainGuard recordsGuard(m_recordsLock);
        for (CClientOverData* record = m_pInFlight; record != nullptr; record = record->m_pNextInFlight)
            records.push_back(record);
        m_pInFlight = nullptr;
        m_nInFlight = 0;
        records.insert(records.end(), m_freeOverData.begin(), m_freeOverData.end());
        m_freeOverData.clear();
    }
    for (CClientOverData* record : records) delete record;
    m_nClientsMade = 0;
    m_nOverDataMade = 0;
}

std::size_t CClientManager::FreeClientCount() {
    PlainGuard poolGuard(m_freeClientsLock);
    return m_freeClients.size();
}

std::size_t CClientManager::FreeOverDataCount() {
    PlainGuard recordsGuard(m_recordsLock);
    return m_freeOverData.size();
}

std::size_t CClientManager::InFlightOverDataCount() {
    PlainGuard recordsGuard(m_recordsLock);
    return m_nInFlight;
}

std::size_t CClientManager::ClientsMade() {
    return m_nClientsMade.load();
}

std::size_t CClientManager::OverDataMade() {
    return m_nOverDataMade.load();
}
