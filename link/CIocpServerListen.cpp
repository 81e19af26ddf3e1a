#include "link/CIocpServer.h"

#include "link/CIocpServerImpl.h"

// Listeners: TCP accepts and the datagram server's peers.

using namespace iocp;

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
