#pragma once
// The rule engine as the link server sees it: told of connects, disconnects, received and sent data,
// and ticked for every live link. Every call for a link comes inside a step of that link, under its
// lock, so the engine's work for one link is never done twice at once while different links are
// served side by side (lock order: link/CIocpServer.h).

#include <mutex>

class CIocpServer;
class CClientContext;
class CLinkHost;

class CRuleBase {
public:
    CRuleBase() = default;
    virtual ~CRuleBase();
    CRuleBase(const CRuleBase&) = delete;
    CRuleBase& operator=(const CRuleBase&) = delete;

    /// A link opened: accept, new datagram peer, outgoing link.
    virtual void OnConnect(CClientContext* ctx);
    /// A link was released (already reset when this runs); flag 1 when it ended on the I/O path.
    virtual void OnDisconnect(CClientContext* ctx, int flag);
    /// The server stopped and destroyed every link.
    virtual void OnDisconnectAll();
    /// The first completion of a new link. Answers 0; the server ignores the answer.
    virtual int OnInit(CClientContext* ctx);
    /// Before OnTick, for every link on every tick. Answers 0.
    virtual int OnPreTick(CClientContext* ctx);
    /// Every live link on every tick, with the link's lock held. Answers 0.
    virtual int OnTick(CClientContext* ctx);
    /// Bytes were appended to the link's receive buffers. Answers -1.
    virtual int OnRecv(CClientContext* ctx);
    /// Sent bytes were appended to the link's sent buffers. Answers -1.
    virtual int OnSend(CClientContext* ctx);

    /// The server that drives the rule, set by CIocpServer::SetRule; null until then or when the
    /// rule is driven by another host.
    CIocpServer* GetIocpServer() const { return m_pIocpServer; }
    /// Set by CIocpServer::SetRule: the server is also the rule's host.
    void SetIocpServer(CIocpServer* server);
    /// What the engine sends through and asks about links: the server, or a test's fake.
    CLinkHost* GetLinkHost() const { return m_pLinkHost; }
    void SetLinkHost(CLinkHost* host);
    std::recursive_mutex& GetLock() { return m_lock; }

protected:
    CIocpServer* m_pIocpServer = nullptr;  ///< set by CIocpServer::SetRule; not owned
    CLinkHost* m_pLinkHost = nullptr;      ///< the server or a fake; not owned
    std::recursive_mutex m_lock;           ///< the rule lock
};
