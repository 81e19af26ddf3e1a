#pragma once
// The owner of every link context and every per-operation I/O record of a server: live links sit in
// an ordered map keyed by socket handle, released contexts and finished records wait in free pools
// for reuse and are freed only when the server stops, so a pointer in a queued message stays valid.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/CClientContext.h"

/// Size of every I/O record's buffer: no receive returns more and no send chunk is longer.
constexpr int kIoBufferSize = 8192;

/// Operation kinds held in CClientOverData::opType.
enum : int {
    kOpInit = 0,
    kOpAccept = 1,
    kOpRecv = 2,
    kOpSend = 3,
    kOpPreSend = 4,
    kOpNone = 5,
};

/// One outstanding I/O operation and its buffer. The buffer is mapped memory of its own (page
/// aligned, zero from the start), so the pages that no operation writes are never touched: a link
/// whose frames are short keeps one page of its receive buffer in memory, not 8 KB.
struct CClientOverData {
    /// Identifies the operation to the completion mechanism: the generation of the link it was
    /// started for (a completion whose tag no longer matches belongs to a released link) and the
    /// socket of an accepted connection waiting to be handed to a context.
    struct SOverlapped {
        unsigned linkTag = 0;
        CLinkIo* acceptIo = nullptr;
    };
    struct SBuffer {
        std::uint32_t len = kIoBufferSize;
        unsigned char* buf = nullptr;
    };

    ~CClientOverData();
    CClientOverData(const CClientOverData&) = delete;
    CClientOverData& operator=(const CClientOverData&) = delete;

    /// Zero the header and data, invalidate the sockets, full-length buffer, opType 5, new id.
    void Reset(int newId);
    /// Zeroes `data` between two operations of the server on a record it holds. Only the part
    /// the server's own operations can have written since is cleared: an accept writes nothing
    /// and most receives a few bytes, and clearing all 8 KB before every receive and every
    /// re-armed accept showed up among the top costs of an accept storm.
    void ZeroData();
    /// Notes that the first `n` bytes of `data` may now be non-zero.
    void MarkData(std::uint32_t n) { m_uDirty = n > m_uDirty ? n : m_uDirty; }
    /// The bytes of `data` that may be non-zero are exactly the `n` a receive has just written.
    void SetReceived(std::uint32_t n) { m_uDirty = n; }

    SOverlapped overlapped;
    unsigned acceptSocket = kInvalidHandle;
    SBuffer buffer;
    int opType = kOpNone;
    int id = 0;
    unsigned ioSocket = kInvalidHandle;
    sockaddr_in peerAddress{};
    std::recursive_mutex lock;

private:
    friend class CClientManager;
    explicit CClientOverData(int newId);
    /// Made by the manager only: null when no buffer could be had.
    static CClientOverData* Make(int newId);

    std::uint32_t m_uDirty = 0;                  ///< data[m_uDirty..] is zero (set by Reset, the server's writes)
    CClientOverData* m_pPrevInFlight = nullptr;  ///< the registry of records in flight
    CClientOverData* m_pNextInFlight = nullptr;
    bool m_bInFlight = false;

public:
    unsigned char* data = nullptr;  ///< kIoBufferSize bytes
};

/// Live links by socket handle, in ascending order, with an address index so that the text
/// look-ups answer the first match in key order without formatting every link's text.
class CClientMap {
public:
    CClientMap() = default;
    ~CClientMap();
    CClientMap(const CClientMap&) = delete;
    CClientMap& operator=(const CClientMap&) = delete;

    /// Files `ctx` under `key` (setting its socket); answers the context filed under `key`
    /// afterwards (an earlier one when the key was taken), or null for a null `ctx`.
    CClientContext* AddClient(unsigned key, CClientContext* ctx);
    CClientContext* FindClient(unsigned key);
    /// Unfiles the context of `key`: release 0 hands it back still open; otherwise closes its
    /// link, destroys it and answers null. Null when nothing is filed under `key`.
    CClientContext* RemoveClient(unsigned key, int release);
    CClientContext* RemoveClientIPort(const tstring& ipPort, int release);
    CClientContext* SetClientID(unsigned key, const tstring& id);
    /// The first link in key order whose "ip:port" equals the text, or null.
    CClientContext* FindClientIPort(const tstring& ipPort);
    CClientContext* IsClientExsit(const tstring& ipPort);
    /// The first link in key order whose ip equals the text, or null.
    CClientContext* IsClientIPExsit(const tstring& ip);
    /// Sets a link's address (under its lock) and refiles it in the address index. The address
    /// of a filed link changes only through here.
    void SetClientAddress(CClientContext* ctx, const tstring& ip, int port);
    /// Closes, destroys and unfiles the link with the smallest key.
    void RemoveTopClient();
    void CleanAllClient();
    /// The link with the smallest key greater than `after` (the smallest of all when `first`),
    /// or null: a walk that survives the removal of any entry between steps.
    CClientContext* NextClient(unsigned after, bool first, unsigned& key);
    /// Up to `max` links from there on, appended to `out` as (key, link) in key order, under one
    /// take of the map's lock.
    void NextClients(unsigned after, bool first, std::size_t max,
                     std::vector<std::pair<unsigned, CClientContext*>>& out);
    std::size_t Count();
    std::recursive_mutex& GetLock() { return lock; }

private:
    struct SAddress {
        tstring ip;
        int port = 0;
    };
    void IndexAdd(unsigned key, const tstring& ip, int port);
    void IndexRemove(unsigned key);

    std::map<unsigned, CClientContext*> m_mapClients;
    std::unordered_map<unsigned, SAddress> m_mapIndexed;
    std::map<tstring, std::set<unsigned>> m_mapByIp;
    std::map<tstring, std::set<unsigned>> m_mapByIPort;
    std::recursive_mutex lock;
};

class CClientManager {
public:
    CClientManager() = default;
    virtual ~CClientManager();
    CClientManager(const CClientManager&) = delete;
    CClientManager& operator=(const CClientManager&) = delete;

    /// A context filed under `s`: a new one when the pool is empty or `forceNew`, else the least
    /// recently released one, re-initialised. Null when none could be made.
    CClientContext* AllocateClient(unsigned s, int forceNew);
    /// The first half of AllocateClient: the context, set up for `s` but not filed, so that the
    /// server can fill it in under its lock before any other thread can find it.
    CClientContext* TakeClient(unsigned s, int forceNew);
    /// The second half: files `ctx` under `s`. Answers the context filed there afterwards; when the
    /// key was taken, that earlier context, and `ctx` goes back to the pool.
    CClientContext* FileClient(unsigned s, CClientContext* ctx);
    /// Unfiles the link, closes it (lingerMode 0: reset instead of graceful close), re-initialises
    /// the context and pools it: 1; 0 for a null context or an invalid socket.
    int ReleaseClient(CClientContext* ctx, int lingerMode);
    /// Closes the link of `ctx` and invalidates its socket: 1 when something was closed, else 0.
    int CloseLink(int lingerMode, CClientContext* ctx);
    /// A record for `opType` with a new identifier, registered as in flight; null when none.
    CClientOverData* AllocateOverData(int opType);
    /// Unregisters the record, closes a pending accepted socket, pools the record.
    void ReleaseOverData(CClientOverData* record);
    CClientContext* FindClientByIPort(const tstring& ipPort) { return m_map.IsClientExsit(ipPort); }
    CClientContext* FindClientByIP(const tstring& ip) { return m_map.IsClientIPExsit(ip); }
    /// Sends zero bytes: 1 unless the send fails.
    int ProbeSocket(CClientContext* ctx);
    /// Destroys every live and pooled context and every registered and pooled record.
    void ReleaseAll();

    CClientMap& GetClientMap() { return m_map; }
    std::size_t FreeClientCount();
    std::size_t FreeOverDataCount();
    std::size_t InFlightOverDataCount();
    /// Peak number of contexts and records ever made since the last ReleaseAll.
    std::size_t ClientsMade();
    std::size_t OverDataMade();
    /// The manager's lock: taken by ReleaseAll only. The pools, the map and the registry each have
    /// their own, taken alone (rank 6 of the lock order in link/CIocpServer.h), and nothing is
    /// closed or allocated under any of them.
    std::recursive_mutex& GetLock() { return lock; }

private:
    std::deque<CClientContext*> m_freeClients;
    std::mutex m_freeClientsLock;
    CClientMap m_map;
    std::deque<CClientOverData*> m_freeOverData;
    CClientOverData* m_pInFlight = nullptr;  ///< records in flight, newest first
    std::size_t m_nInFlight = 0;
    std::mutex m_recordsLock;  ///< the free records and the registry
    std::recursive_mutex lock;
    std::atomic<std::size_t> m_nClientsMade{0};
    std::atomic<std::size_t> m_nOverDataMade{0};
};
