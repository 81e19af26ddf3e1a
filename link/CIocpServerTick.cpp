#include "link/CIocpServer.h"

#include "link/CIocpServerImpl.h"
#include "link/CRuleBase.h"

using namespace iocp;

// ---------------------------------------------------------------------------------------------------
// Tick

int CIocpServer::InitRuleThreadOnTick() {
    Guard guard(m_lock);
    {
        std::lock_guard<std::mutex> stopGuard(m_pImpl->stopLock);
        m_pImpl->stopSignalled = false;
    }
    try {
        m_pImpl->tickThread = std::thread([this] { RuleOnTickThread(this); });
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

unsigned CIocpServer::RuleOnTickThread(CIocpServer* server) {
    if (server == nullptr)
        return kThreadExitCode;
    try {
        while (server->m_iRunning.load() != 0) {
            if (server->m_pImpl->WaitStop(kTickWait))
                break;
            server->OnTickClientAll();
            // The pause between ticks also watches the stop event, so a stop never waits it out.
            if (server->m_pImpl->WaitStop(kTickSleep))
                break;
        }
    } catch (...) {
        // An exception raised by a tick ends the tick thread.
    }
    return kThreadExitCode;
}

void CIocpServer::OnTickClientAll() {
    Guard guard(m_lock);
    if (m_pRule == nullptr)
        return;
    // Walk by key: the next entry is looked up afresh after each call, so the rule may release the
    // link it ticks, or any other, without disturbing the walk.
    CClientMap& map = m_manager.GetClientMap();
    unsigned key = 0;
    bool first = true;
    while (CClientContext* ctx = map.NextClient(key, first, key)) {
        first = false;
        Guard ctxGuard(ctx->lock);
        m_pRule->OnPreTick(ctx);
        m_pRule->OnTick(ctx);
    }
}
