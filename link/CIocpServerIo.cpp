#include "link/CIocpServer.h"

#include <climits>
#include <cstring>

#include "link/CIocpServerImpl.h"
#include "link/CRuleBase.h"

// Completions and sends: the states of a link and everything that moves it between them. All of it
// runs in steps of the link (under its lock); the drawing names the fields of CClientContext that
// hold the state.
//
//    OpenLink: filed in the map, init completion and first receive posted, OnConnect
//        |
//        v
//    RECEIVING -- one receive always outstanding; each completion is a step: the bytes are
//        |        appended, the receive is posted again, OnRecv
//        |
//        |  a send inside any step (the rule's answer, a tick's task frame, the owner's SendData):
//        |  written at once as far as the socket takes it; each write's bytes are kept
//        |  (m_vecWritten) and, when the outermost step ends, accounted (sentRawBuffer,
//        |  hasSentBuffer) and reported, one OnSend per write, never later than OnDisconnect
//        v
//    SENDING (m_bWaitWrite) -- the socket was full: the unsent rest waits first in sendBuffer,
//        |        later frames queue behind it; when there is room a step writes on
//        |
//        |  a write fails (m_iEndFlag 1), or the rule throws for the link (m_iEndFlag 0)
//        v
//    ENDING -- the step in progress runs to its end without writing; then released
//        |
//        |  also from any state: end of stream or an I/O error (flag 1), StopClient, a newer
//        |  link from the same address, the rule's DisconnectAndReleaseClient (flag 0)
//        v
//    RELEASED -- written bytes reported (OnSend), unfiled, closed (reset), context re-initialised
//                with m_uGeneration + 1 and pooled, then OnDisconnect(flag). Completions still
//                queued for it carry the old generation and are dropped; a reused context
//                starts again at the top.

using namespace iocp;

namespace {

// Calls the rule for a link and keeps what it throws in the server: traced, the link ended.
template <typename Call>
void GuardedRuleCall(CIocpServer& server, CClientContext* ctx, const char* where, Call call,
                     void (CIocpServer::*fault)(CClientContext*, const char*, const char*)) {
    try {
        call();
    } catch (const std::exception& e) {
        (server.*fault)(ctx, where, e.what());
    } catch (...) {
        (server.*fault)(ctx, where, "an exception that is no std::exception");
    }
}

bool IsDatagram(int kind) {
    return kind == kLinkUdpServer || kind == kLinkUdpOut;
}

}  // namespace

int CIocpServer::IsListener(CClientContext* ctx) {
    return ctx != nullptr && ctx->m_bListener ? 1 : 0;
}

int CIocpServer::AssociateClientWithCompletionPort(CClientContext* ctx) {
    // An Asio object belongs to its io_context from birth: association is a check that it is open.
    return ctx != nullptr && ctx->m_pIo != nullptr && ctx->m_pIo->IsOpen() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// Posting operations. Each record carries the generation of the link it was posted for.

int CIocpServer::PostCompletion(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    if (ctx == nullptr || record == nullptr || !m_pImpl->Io()) return 0;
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
    // Called in a step of the link, or for the datagram server's one receive.
    if (ctx == nullptr || record == nullptr || ctx->m_pIo == nullptr) return 0;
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
            if (!io.udp || !io.udp->is_open()) return 0;
            // MSG_TRUNC makes the receive answer a datagram's whole length even when only its first
            // 8192 bytes fit the record. Such a datagram is dropped whole, as an empty one is: fed in
            // part to the splitter, its header would announce a length that holds back the link's next
            // frames until that many more bytes have come.
            io.udp->async_receive_from(
                asio::buffer(record->data, kIoBufferSize), io.from, MSG_TRUNC,
                [this, ctx, record](std::error_code ec, std::size_t bytes) {
                    if (bytes > kIoBufferSize) bytes = 0;
                    // The sender is read while the context still carries the
                    // link this receive was posted for (its link object alive).
                    {
                        Guard guard(ctx->lock);
                        if (record->overlapped.linkTag == ctx->m_uGeneration && ctx->m_pIo != nullptr)
                            record->peerAddress = ToSockaddr(ctx->m_pIo->from);
                    }
                    OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
                });
            return 1;
        }
        case kLinkSerial:
            // One byte per read: the stream splitter assembles frames from single bytes. (A serial
            // line has no error state to clear before a read here; errors arrive as read failures.)
            if (!io.serial || !io.serial->is_open()) return 0;
            io.serial->async_read_some(asio::buffer(record->data, 1),
                                       [this, ctx, record](std::error_code ec, std::size_t bytes) {
                                           OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
                                       });
            return 1;
        default:
            if (!io.tcp || !io.tcp->is_open()) return 0;
            io.tcp->async_read_some(asio::buffer(record->data, kIoBufferSize),
                                    [this, ctx, record](std::error_code ec, std::size_t bytes) {
                                        OnCompletion(ctx, record, CompletionError(ec), static_cast<unsigned>(bytes));
                                    });
            return 1;
    }
}

// ---------------------------------------------------------------------------------------------------
// The worker loop: one completion at a time, as a completion-port worker takes it.

void CIocpServer::OnCompletion(CClientContext* ctx, CClientOverData* record, int error, unsigned bytes) {
    if (ctx->m_bListener) {
        OnListenerCompletion(ctx, record, error, bytes);
        return;
    }
    CLinkStep step(*this, ctx);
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
        if (HandleIocpError(ctx, error) == -1) ReleaseLink(ctx, 0, 1);
        m_manager.ReleaseOverData(record);
        return;
    }
    if (bytes == 0 && record->opType == kOpRecv) {
        if (IsDatagram(ctx->linkKind)) {
            // An empty datagram is a datagram, not an end of stream: keep receiving.
            if (PostRecvRequest(ctx, record) == 0) {
                ReleaseLink(ctx, 0, 0);
                m_manager.ReleaseOverData(record);
            }
            return;
        }
        // The peer closed the stream (or the serial line reported end of file).
        ReleaseLink(ctx, 0, 1);
        m_manager.ReleaseOverData(record);
        return;
    }
    const int code = ProcessIOMessage(ctx, record, bytes);
    if (code == kDisconnectAndRelease) {
        ReleaseLink(ctx, 0, 1);
        m_manager.ReleaseOverData(record);
    } else if (code == kReleaseRecord) {
        m_manager.ReleaseOverData(record);
    }
}

void CIocpServer::OnListenerCompletion(CClientContext* listener, CClientOverData* record, int error, unsigned bytes) {
    SetLastSocketError(error);
    int opType = kOpNone;
    {
        Guard recordGuard(record->lock);
        opType = record->opType;
        if (opType == kOpRecv) record->SetReceived(error == 0 ? std::min<unsigned>(bytes, kIoBufferSize) : 0);
    }
    if (error != 0) {
        // A listener never goes down because of a failed operation: re-post or release.
        const bool closing = error == asio::error::operation_aborted || error == asio::error::bad_descriptor;
        if (!closing && listener->linkKind == kLinkAccepted && opType == kOpAccept) {
            if (IsResourceShortage(error))
                RearmAcceptLater(listener, record);
            else if (PostAcceptRequest(listener, record) == 0)
                m_manager.ReleaseOverData(record);
        } else if (!closing && listener->linkKind == kLinkUdpServer && opType == kOpRecv) {
            record->ioSocket = listener->socket;
            if (PostRecvRequest(listener, record) == 0) m_manager.ReleaseOverData(record);
        } else {
            m_manager.ReleaseOverData(record);
        }
        return;
    }
    int code = kReleaseRecord;
    if (opType == kOpAccept) {
        code = OnIOAccept(listener, record);
    } else if (opType == kOpRecv && listener->linkKind == kLinkUdpServer) {
        if (bytes == 0) {
            // An empty datagram (or one too long to take): nobody's data, keep receiving.
            record->ioSocket = listener->socket;
            code = PostRecvRequest(listener, record) ? kKeepRecord : kReleaseRecord;
        } else {
            code = OnDatagramServerRecv(listener, record, bytes);
        }
    }
    if (code == kReleaseRecord || code == kDisconnectAndRelease) m_manager.ReleaseOverData(record);
}

int CIocpServer::HandleIocpError(CClientContext* ctx, int error) {
    if (ctx == nullptr) return 1;
    if (error != kWaitTimeout) return -1;
    if (ctx->socket == kInvalidHandle) return 0;
    if (ctx->linkKind == kLinkSerial) return -1;
    return m_manager.ProbeSocket(ctx) ? 0 : -1;
}

int CIocpServer::ProcessIOMessage(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    int opType = kOpNone;
    {
        Guard recordGuard(record->lock);
        opType = record->opType;
    }
    switch (opType) {
        case kOpInit:
            return OnIOInit(ctx, record);
        case kOpRecv:
            return OnIORecv(ctx, record, bytes);
        default:
            // Accepts complete on listeners; sends are written by the step that makes them.
            return kReleaseRecord;
    }
}

int CIocpServer::OnIOInit(CClientContext* ctx, CClientOverData*) {
    if (CRuleBase* rule = m_pRule.load())
        GuardedRuleCall(
            *this, ctx, "OnInit", [&] { rule->OnInit(ctx); }, &CIocpServer::LinkFault);
    return kReleaseRecord;
}

int CIocpServer::OpenLink(CClientContext* ctx, unsigned key, CClientOverData* recvRecord) {
    // Inside the link's first step, so nothing reaches the link before the rule's OnConnect and
    // its OnInit comes after that.
    if (m_manager.FileClient(key, ctx) != ctx) {
        // The key is another live link's (cannot be: a descriptor has one owner); give up cleanly.
        m_manager.ReleaseOverData(recvRecord);
        m_manager.ReleaseClient(ctx, 0);
        return 0;
    }
    CClientOverData* init = m_manager.AllocateOverData(kOpInit);
    if (init == nullptr || PostCompletion(ctx, init, 0) == 0) {
        ReleaseLink(ctx, 0, 0);
        m_manager.ReleaseOverData(init);
        m_manager.ReleaseOverData(recvRecord);
        return 0;
    }
    CClientOverData* recv = recvRecord != nullptr ? recvRecord : m_manager.AllocateOverData(kOpRecv);
    if (recv == nullptr || PostRecvRequest(ctx, recv) == 0) {
        ReleaseLink(ctx, 0, 0);
        m_manager.ReleaseOverData(recv);
        return 0;
    }
    NotifyNewConnection(ctx);
    return 1;
}

int CIocpServer::OnIORecv(CClientContext* ctx, CClientOverData* record, unsigned bytes) {
    ctx->SetRecvDataLen(static_cast<int>(bytes));
    ctx->AddDataToRecvBuffer(record->data, static_cast<int>(bytes));
    if (PostRecvRequest(ctx, record) == 0) {
        ReleaseLink(ctx, 0, 0);
        return kReleaseRecord;
    }
    NotifyClientRecvedData(ctx);
    return kKeepRecord;
}

// ---------------------------------------------------------------------------------------------------
// Writing

void CIocpServer::Flush(CClientContext* ctx) {
    if (ctx->m_bWaitWrite || ctx->m_iEndFlag >= 0 || ctx->m_pIo == nullptr || ctx->socket == kInvalidHandle) return;
    CLinkIo& io = *ctx->m_pIo;
    const bool datagram = IsDatagram(ctx->linkKind);
    CLinkIo* carrier = io.datagramServer != nullptr ? io.datagramServer : &io;
    for (;;) {
        // A chunk never exceeds the record size; a datagram is one chunk.
        bstring chunk = ctx->GetBufferToSend(kIoBufferSize);
        if (chunk.empty()) return;
        std::error_code ec;
        std::size_t written = 0;
        if (datagram) {
            if (carrier->udp && carrier->udp->is_open())
                written = carrier->udp->send_to(asio::buffer(chunk.data(), chunk.size()), io.peer, 0, ec);
            else
                ec = asio::error::bad_descriptor;
        } else if (ctx->linkKind == kLinkSerial) {
            if (io.serial && io.serial->is_open())
                written = io.serial->write_some(asio::buffer(chunk.data(), chunk.size()), ec);
            else
                ec = asio::error::bad_descriptor;
        } else if (io.tcp && io.tcp->is_open()) {
            written = io.tcp->write_some(asio::buffer(chunk.data(), chunk.size()), ec);
        } else {
            ec = asio::error::bad_descriptor;
        }
        if (ec) written = 0;
        if (!ec && written == chunk.size()) {
            ctx->m_vecWritten.push_back(std::move(chunk));
            continue;
        }
        if (written > 0) ctx->m_vecWritten.push_back(chunk.substr(0, written));
        if (!ec || ec == asio::error::would_block || ec == asio::error::try_again ||
            ec == asio::error::no_buffer_space) {
            // The rest of the chunk goes out first once there is room (a datagram goes whole).
            ctx->sendBuffer.insert(ctx->sendBuffer.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written),
                                   chunk.end());
            WaitWritable(ctx);
            return;
        }
        SetLastSocketError(ec.value());
        ctx->m_iEndFlag = 1;
        return;
    }
}

void CIocpServer::WaitWritable(CClientContext* ctx) {
    ctx->m_bWaitWrite = true;
    const unsigned generation = ctx->m_uGeneration;
    auto done = [this, ctx, generation](std::error_code ec) { OnWritable(ctx, generation, ec); };
    CLinkIo& io = *ctx->m_pIo;
    CLinkIo* carrier = io.datagramServer != nullptr ? io.datagramServer : &io;
    if (IsDatagram(ctx->linkKind) && carrier->udp)
        carrier->udp->async_wait(asio::socket_base::wait_write, std::move(done));
    else if (ctx->linkKind == kLinkSerial && io.serial)
        io.serial->async_wait(asio::posix::descriptor_base::wait_write, std::move(done));
    else if (io.tcp)
        io.tcp->async_wait(asio::socket_base::wait_write, std::move(done));
    else
        ctx->m_iEndFlag = 1;
}

void CIocpServer::OnWritable(CClientContext* ctx, unsigned generation, const std::error_code& ec) {
    CLinkStep step(*this, ctx);
    if (ctx->m_uGeneration != generation) return;  // released (the wait was cancelled by the close) and perhaps reused
    ctx->m_bWaitWrite = false;
    if (ec) {
        SetLastSocketError(ec.value());
        if (ctx->m_iEndFlag < 0) ctx->m_iEndFlag = 1;
        return;
    }
    Flush(ctx);
}

int CIocpServer::ReportSent(CClientContext* ctx, int limit) {
    // Each write as the rule would have heard of its completion: accounted, then OnSend.
    int reported = 0;
    while (!ctx->m_vecWritten.empty() && ctx->socket != kInvalidHandle && reported < limit) {
        bstring piece = std::move(ctx->m_vecWritten.front());
        ctx->m_vecWritten.erase(ctx->m_vecWritten.begin());
        ctx->SetSendDataLen(static_cast<int>(piece.size()));
        ctx->AddDataToSentRawBuffer(std::move(piece));
        NotifyClientSendedData(ctx);
        ++reported;
    }
    return ctx->m_vecWritten.empty() ? 1 : 0;
}

void CIocpServer::Settle(CClientContext* ctx) {
    // The outermost step ends: nested steps made meanwhile (the rule's OnSend may send) do not
    // settle again. A rule that sends each time it hears of sent bytes is heard out in later
    // steps, so that it holds up no other link on this thread.
    ctx->m_iSteps = 1;
    if (ReportSent(ctx, kReportsPerStep) == 0 && ctx->m_iEndFlag < 0) PostSettle(ctx);
    if (ctx->m_iEndFlag >= 0 && ctx->socket != kInvalidHandle && !ctx->m_bListener)
        ReleaseLink(ctx, 0, ctx->m_iEndFlag);
    ctx->m_iSteps = 0;
}

void CIocpServer::PostSettle(CClientContext* ctx) {
    if (ctx->m_pIo == nullptr || !ctx->m_pIo->IsOpen()) return;
    // An empty step: it settles when it ends (a context reused meanwhile just settles its link).
    asio::post(ctx->m_pIo->Executor(), [this, ctx] { CLinkStep step(*this, ctx); });
}

int CIocpServer::ReleaseLink(CClientContext* ctx, int lingerMode, int flag) {
    if (ctx->socket == kInvalidHandle || ctx->m_bListener) return 0;
    // Every byte written to the link is reported before its disconnection is; nothing more is
    // written meanwhile.
    if (ctx->m_iEndFlag < 0) ctx->m_iEndFlag = flag;
    ReportSent(ctx, INT_MAX);
    if (m_manager.ReleaseClient(ctx, lingerMode) == 0) return 0;
    NotifyDisconnectedClient(ctx, flag);
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// The owner's entries

int CIocpServer::SendData(CClientContext* ctx, bstring frame) {
    if (ctx == nullptr || !m_pImpl->Io() || m_iRunning.load() == 0) return -1;
    CLinkStep step(*this, ctx);
    if (ctx->socket == kInvalidHandle || ctx->m_bListener) return -1;
    ctx->AddFrameToSendList(std::move(frame));
    Flush(ctx);
    return ctx->m_iEndFlag >= 0 ? -2 : 0;
}

int CIocpServer::SendData(CClientContext* ctx) {
    if (ctx == nullptr || !m_pImpl->Io()) return -1;
    CLinkStep step(*this, ctx);
    if (ctx->socket == kInvalidHandle || ctx->m_bListener) return -1;
    Flush(ctx);
    return ctx->m_iEndFlag >= 0 ? -2 : 0;
}

CClientContext* CIocpServer::IsClientExsit(const tstring& ipPort) {
    return m_manager.FindClientByIPort(ipPort);
}

void CIocpServer::StopClient(const tstring& ipPort) {
    WithLink(ipPort, [this](CClientContext* ctx) { ReleaseLink(ctx, 0, 0); });
}

bool CIocpServer::WithLink(const tstring& ipPort, const std::function<void(CClientContext*)>& visit) {
    CClientContext* ctx = m_manager.FindClientByIPort(ipPort);
    if (ctx == nullptr) return false;
    CLinkStep step(*this, ctx);
    // The link may have ended (and its context gone to another link) before its lock was had.
    if (ctx->socket == kInvalidHandle || ctx->GetClientIPort() != ipPort) return false;
    visit(ctx);
    return true;
}

int CIocpServer::DisconnectAndReleaseClient(CClientContext* ctx, int lingerMode, int flag) {
    if (ctx == nullptr) return 0;
    CLinkStep step(*this, ctx);
    return ReleaseLink(ctx, lingerMode, flag);
}

// ---------------------------------------------------------------------------------------------------
// Notifications to the rule, each inside a step of the link

void CIocpServer::NotifyNewConnection(CClientContext* ctx) {
    if (CRuleBase* rule = m_pRule.load())
        GuardedRuleCall(
            *this, ctx, "OnConnect", [&] { rule->OnConnect(ctx); }, &CIocpServer::LinkFault);
}

void CIocpServer::NotifyDisconnectedClient(CClientContext* ctx, int flag) {
    if (ctx != nullptr) ctx->SetLastError();
    if (CRuleBase* rule = m_pRule.load())
        GuardedRuleCall(
            *this, ctx, "OnDisconnect", [&] { rule->OnDisconnect(ctx, flag); }, &CIocpServer::LinkFault);
}

void CIocpServer::NotifyClientRecvedData(CClientContext* ctx) {
    if (CRuleBase* rule = m_pRule.load())
        GuardedRuleCall(
            *this, ctx, "OnRecv", [&] { rule->OnRecv(ctx); }, &CIocpServer::LinkFault);
}

void CIocpServer::NotifyClientSendedData(CClientContext* ctx) {
    if (CRuleBase* rule = m_pRule.load())
        GuardedRuleCall(
            *this, ctx, "OnSend", [&] { rule->OnSend(ctx); }, &CIocpServer::LinkFault);
}

void CIocpServer::NotifyDisconnectedAll() {
    if (CRuleBase* rule = m_pRule.load())
        GuardedRuleCall(
            *this, nullptr, "OnDisconnectAll", [&] { rule->OnDisconnectAll(); }, &CIocpServer::LinkFault);
}
