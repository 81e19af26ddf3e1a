#include "link/CIocpServer.h"

#include "link/CIocpServerImpl.h"
#include "link/CRuleBase.h"

// The tick thread: every live link ticked about every 51 ms, each link as a step of its own, so a
// tick never holds up another link's completions and a busy link delays only its own tick.

using namespace iocp;

namespace {

// Links are taken from the map this many at a time: the map's lock is held for the copy only.
constexpr std::size_t kWalkBatch = 256;

}  // namespace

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
    if (server == nullptr) return kThreadExitCode;
    while (server->m_iRunning.load() != 0) {
        if (server->m_pImpl->WaitStop(kTickWait)) break;
        try {
            server->OnTickClientAll();
        } catch (...) {
            // A rule that throws is caught per link; what else escapes costs this tick only.
        }
        // The pause between ticks also watches the stop event, so a stop never waits it out.
        if (server->m_pImpl->WaitStop(kTickSleep)) break;
    }
    return kThreadExitCode;
}

void CIocpServer::ForEachLink(const std::function<void(CClientContext*)>& visit) {
    // Walk by key: each batch starts after the last key seen, so links may end or open meanwhile.
    // A link is visited only while it is still filed under the key it was found by (checked in its
    // step): an ended link is skipped, a context reused under the same key is a live link.
    std::vector<std::pair<unsigned, CClientContext*>> batch;
    batch.reserve(kWalkBatch);
    unsigned after = 0;
    bool first = true;
    for (;;) {
        batch.clear();
        m_manager.GetClientMap().NextClients(after, first, kWalkBatch, batch);
        if (batch.empty()) return;
        first = false;
        after = batch.back().first;
        for (const auto& [key, ctx] : batch) {
            CLinkStep step(*this, ctx);
            if (ctx->socket == key) visit(ctx);
        }
    }
}

void CIocpServer::OnTickClientAll() {
    CRuleBase* rule = m_pRule.load();
    if (rule == nullptr) return;
    ForEachLink([this, rule](CClientContext* ctx) {
        try {
            rule->OnPreTick(ctx);
            rule->OnTick(ctx);
        } catch (const std::exception& e) {
            LinkFault(ctx, "OnTick", e.what());
        } catch (...) {
            LinkFault(ctx, "OnTick", "an exception that is no std::exception");
        }
    });
}
