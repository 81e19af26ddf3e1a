#pragma once
// What a rule engine needs of the link server, and no more: send to a link, end a link, find a link
// by its address text, walk the live links. CIocpServer is the real one; the engine's tests use a
// small fake.
//
// Every call a host makes into the rule for a link (connect, receive, send, tick, disconnect) runs
// under that link's lock (CClientContext::GetLock), so the engine's work for one link is never
// done twice at once; the engine calls back into the host on the same thread. The lock order of
// the whole program is written once, in link/CIocpServer.h.

#include <functional>

#include "platform/Bytes.h"

class CClientContext;

class CLinkHost {
public:
    CLinkHost() = default;
    virtual ~CLinkHost();
    CLinkHost(const CLinkHost&) = delete;
    CLinkHost& operator=(const CLinkHost&) = delete;

    /// Queues `frame` on the link and starts its transmission: 0; -1 null or closed link (nothing
    /// queued) or no means to send; -2 the transmission could not be started (the link is ended).
    virtual int SendData(CClientContext* ctx, bstring frame) = 0;
    /// The same for frames already queued on the link's sendList.
    virtual int SendData(CClientContext* ctx) = 0;
    /// Ends the link (lingerMode 0: reset) and tells the rule with `flag`: 1 when it was live, else 0.
    /// Bytes already written to the link are reported to the rule's OnSend first.
    virtual int DisconnectAndReleaseClient(CClientContext* ctx, int lingerMode, int flag) = 0;
    /// The live link whose "ip:port" text matches, or null.
    virtual CClientContext* IsClientExsit(const tstring& ipPort) = 0;
    /// Calls `visit` for every live link, in ascending key order, under that link's lock; a link
    /// ended meanwhile is skipped. Call it holding no link's lock.
    virtual void ForEachLink(const std::function<void(CClientContext*)>& visit) = 0;
    /// Whether a new link from an address that already has one replaces the older link (the
    /// "MarkIP" setting; 1 by default).
    virtual void SetMarkIP(int markIp) = 0;
};
