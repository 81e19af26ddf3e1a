#include "link/CIocpServer.h"

#include "link/CIocpServerImpl.h"

// Listeners: TCP accepts and the datagram server's peers. A listener's own lock covers only the
// calls on its acceptor; the new link is set up in a step of its own, so accepting never waits for
// a link, and no link waits for an accept.

using namespace iocp;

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
        // The peers write their datagrams on this socket themselves, without waiting.
        if (!ec)
            udp.non_blocking(true, ec);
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

int CIocpServer::PostAcceptRequest(CClientContext* ctx, CClientOverData* record) {
    if (ctx == nullptr || record == nullptr || !m_pImpl->Io())
        return 0;
    // The listener's lock: accepts of one listener may complete on several workers at once, and
    // its acceptor object takes one call at a time.
    Guard listenerGuard(ctx->lock);
    if (ctx->socket == kInvalidHandle || ctx->m_pIo == nullptr || !ctx->m_pIo->acceptor)
        return 0;
    record->overlapped.linkTag = ctx->m_uGeneration;
    ctx->m_pIo->acceptor->async_accept(m_pImpl->NextIo(), [this, ctx, record](std::error_code ec,
                                                                          asio::ip::tcp::socket peer) {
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

void CIocpServer::RearmAcceptLater(CClientContext* listener, CClientOverData* record) {
    Guard listenerGuard(listener->lock);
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
        if (ec)
            return;
        std::vector<CClientOverData*> records;
        {
            Guard guard(listener->lock);
            if (listener->m_pIo == nullptr)
                return;
            records.swap(listener->m_pIo->retryRecords);
        }
        for (CClientOverData* record : records)
            if (PostAcceptRequest(listener, record) == 0)
                m_manager.ReleaseOverData(record);
    });
}

void CIocpServer::ReplaceLinkOf(const tstring& ip) {
    if (m_iMarkIp.load() != 1)
        return;
    CClientContext* old = m_manager.FindClientByIP(ip);
    if (old == nullptr)
        return;
    // Ended in a step of its own, before the new link takes its lock: a thread never holds the
    // locks of two links that could be taken the other way round.
    CLinkStep step(*this, old);
    if (old->socket != kInvalidHandle && old->clientIp == ip)
        ReleaseLink(old, 0, 0);
}

CClientContext* CIocpServer::NewLink(CLinkIo* io, int kind, const tstring& ip, int port, int forceNew) {
    const unsigned handle = io->Handle();
    CClientContext* ctx = m_manager.TakeClient(handle, forceNew);
    if (ctx == nullptr) {
        io->Close(true);
        delete io;
        return nullptr;
    }
    // Not filed yet, so nobody else reaches it; its lock is taken for the fields' sake.
    Guard ctxGuard(ctx->lock);
    ctx->m_pIo = io;
    ctx->linkKind = kind;
    ctx->clientIp = ip;
    ctx->clientPort = port;
    // Writes are made at once from the step that sends; a full socket says so instead of waiting.
    std::error_code ec;
    if (io->tcp && kind != kLinkUdpServer)
        io->tcp->non_blocking(true, ec);
    if (io->udp)
        io->udp->non_blocking(true, ec);
    if (io->serial)
        io->serial->non_blocking(true, ec);
    if (io->udp || (kind == kLinkUdpServer && io->datagramServer != nullptr)) {
        // A datagram link writes to its target (outgoing) or to its peer (server).
        const asio::ip::address_v4 address = asio::ip::make_address_v4(ToUtf8(ip), ec);
        io->peer = asio::ip::udp::endpoint(ec ? asio::ip::address_v4::broadcast() : address,
                                           static_cast<unsigned short>(port));
    }
    return ctx;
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

    // A terminal that reconnects from the same address replaces its stale link.
    ReplaceLinkOf(ip);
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
    CClientContext* client = NewLink(accepted, kLinkAccepted, ip, port, forceNew);
    if (client == nullptr)
        return recordCode;
    CLinkStep step(*this, client);
    OpenLink(client, handle, nullptr);
    return recordCode;
}

CClientContext* CIocpServer::NewDatagramPeer(CClientContext* listener, const tstring& ip, int port) {
    ReplaceLinkOf(ip);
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
    return NewLink(io, kLinkUdpServer, ip, port, forceNew);
}

int CIocpServer::OnDatagramServerRecv(CClientContext* listener, CClientOverData* record, unsigned bytes) {
    // Every remote address and port is a peer with a context of its own. The server socket has
    // exactly one receive outstanding, so these completions come one at a time.
    const asio::ip::address_v4 address(ntohl(record->peerAddress.sin_addr.s_addr));
    const tstring ip = AddressText(address);
    const int port = ntohs(record->peerAddress.sin_port);
    CClientContext* peer = m_manager.FindClientByIPort(IPortText(ip, port));
    bool fresh = false;
    if (peer == nullptr) {
        peer = NewDatagramPeer(listener, ip, port);
        fresh = peer != nullptr;
    }
    int code = kKeepRecord;
    if (peer != nullptr) {
        CLinkStep step(*this, peer);
        if (fresh) {
            const unsigned key = peer->m_pIo->Handle();
            if (m_manager.FileClient(key, peer) != peer) {
                m_manager.ReleaseClient(peer, 0);
                peer = nullptr;
            } else {
                peer->ioSocket = listener->socket;
                NotifyNewConnection(peer);
            }
        } else if (peer->GetClientIPort() != IPortText(ip, port) || peer->socket == kInvalidHandle) {
            peer = nullptr;   // ended and reused by another link between the look-up and the step
        }
        if (peer != nullptr && peer->socket != kInvalidHandle) {
            peer->SetRecvDataLen(static_cast<int>(bytes));
            peer->AddDataToRecvBuffer(record->data, static_cast<int>(bytes));
        } else {
            peer = nullptr;
        }
        // The server socket keeps exactly one receive outstanding, always filed under the
        // server's own context, so that releasing a peer never strands it.
        record->ioSocket = listener->socket;
        if (PostRecvRequest(listener, record) == 0) {
            if (peer != nullptr)
                ReleaseLink(peer, 0, 0);
            return kReleaseRecord;
        }
        if (peer != nullptr)
            NotifyClientRecvedData(peer);
        return code;
    }
    record->ioSocket = listener->socket;
    return PostRecvRequest(listener, record) ? kKeepRecord : kReleaseRecord;
}
