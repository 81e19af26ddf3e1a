/*
 * Filters posted link notifications by window role, then copies, under the link's recursive lock,
 * what the role needs from the link into a self-contained record. WindowTakes is meant to be
 * checked first, so that dropped messages cost no copy. TakeLinkEvent picks the frame source by
 * message: received frames come from the role's own receive list, sent frames from the output or
 * task send buffer, and partial traffic from the link's current raw bytes.
 */
#include "rule/CLinkEvent.h"

#include <mutex>

#include "link/CClientContext.h"
#include "rule/CTrafficLog.h"

bool WindowTakes(EWindowRole window, UINT message) {
    switch (window) {
        case EWindowRole::TerminalList:
            return message == WM_CLIENT_CONNECT || message == WM_CLIENT_LOGIN || message == WM_CLIENT_RECV ||
                   message == WM_CLIENT_DISCONNECT || message == WM_CLIENT_DISCONNECT_ALL ||
                   message == WM_CLIENT_HEARDBEAT || message == WM_CLIENT_SEND_PART;
        case EWindowRole::Output:
            // Output takes every message but WM_CLIENT_INIT, including the partial send and
            // receive notices.
            return message != WM_CLIENT_INIT;
        case EWindowRole::Alarm:
        case EWindowRole::Task:
            return message == WM_CLIENT_RECV;
        case EWindowRole::DataView:
            return message == WM_CLIENT_RECV || message == WM_CLIENT_SEND;
    }
    // Reached only for a role value outside the enumerators.
    return false;
}

SLinkEvent TakeLinkEvent(EWindowRole window, UINT message, CClientContext* ctx, LPARAM lParam) {
    SLinkEvent e;
    e.window = window;
    e.message = message;
    e.wParam = reinterpret_cast<WPARAM>(ctx);
    e.lParam = lParam;
    // Read before the lock and any context call, which could overwrite the thread's socket error.
    e.iSystemError = GetLastSocketError();
    if (ctx == nullptr) return e;
    std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
    e.pLink = ctx;
    e.bHaveLink = true;
    e.strName = ctx->GetClientIDorIPort();
    e.strKey = ctx->GetClientIPort();
    e.strId = ctx->GetClientID();
    e.strIp = ctx->GetClientIP();
    e.strCounts = ctx->GetRecvSendDataString();
    e.iLinkKind = ctx->linkKind;
    e.uStationId = ctx->GetStationID();
    e.iLastError = ctx->GetLastError();
    // Only outgoing TCP links can be flagged; every other kind reports false.
    e.bNeedsLogin = ctx->linkKind == kLinkTcpOut && ctx->NeedLogin() != 0;
    if (window == EWindowRole::Output && message == WM_CLIENT_CONNECT) e.strText = TrafficText::ConnectText(ctx);

    if (message == WM_CLIENT_RECV) {
        bstrings* list = nullptr;
        switch (window) {
            case EWindowRole::Output:
                list = &ctx->outputRecvList;
                break;
            case EWindowRole::Alarm:
                list = &ctx->alarmRecvList;
                break;
            case EWindowRole::Task:
                list = &ctx->taskRecvList;
                break;
            case EWindowRole::DataView:
                list = &ctx->recvList;
                break;
            case EWindowRole::TerminalList:
                break;  // a notice of traffic: no list
        }
        // Each role drains only its own list. bHaveFrame stays false when the take returns 0.
        if (list != nullptr) e.bHaveFrame = ctx->GetTopRecvDataBuffer(*list, e.frame) != 0;
    } else if (message == WM_CLIENT_SEND) {
        // Only the output and data view roles have a send buffer to take from. Other roles keep
        // bHaveFrame false.
        if (window == EWindowRole::Output) e.bHaveFrame = ctx->GetTopOutputSendDataBuffer(e.frame) != 0;
        if (window == EWindowRole::DataView) e.bHaveFrame = ctx->GetTopTaskSendDataBuffer(e.frame) != 0;
    } else if (message == WM_CLIENT_RECV_PART && window == EWindowRole::Output) {
        // Empty raw bytes count as no frame.
        e.frame = ctx->GetCurrentRecvRawData();
        e.bHaveFrame = !e.frame.empty();
    } else if (message == WM_CLIENT_SEND_PART && window == EWindowRole::Output) {
        e.frame = ctx->GetCurrentSentRawData();
        e.bHaveFrame = !e.frame.empty();
    }
    return e;
}
