#include "link/CIocpServer.h"

#include <cstring>

#include "link/CIocpServerImpl.h"
#include "link/CRuleBase.h"

using namespace iocp;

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
