#include "app/CUiMessageTarget.h"

#include <QMetaObject>

#include "link/CClientContext.h"

CUiMessageTarget::CUiMessageTarget(QObject* receiver, EWindowRole role, Handler handler)
    : m_pReceiver(receiver), m_role(role), m_handler(std::move(handler)) {}

CUiMessageTarget::~CUiMessageTarget() = default;

void CUiMessageTarget::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!WindowTakes(m_role, message)) return;
    SLinkEvent event = TakeLinkEvent(m_role, message, reinterpret_cast<CClientContext*>(wParam), lParam);
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_vecPending.push_back(std::move(event));
        if (!m_bWakePosted) m_bWakePosted = wake = true;
    }
    // The receiver lives on the UI thread; a queued call is the thread-safe way to reach it. The
    // target is the receiver's member, and a queued call dies with its receiver, so `this` is valid
    // whenever the call runs.
    if (wake && m_pReceiver != nullptr)
        QMetaObject::invokeMethod(
            m_pReceiver, [this] { DeliverPending(); }, Qt::QueuedConnection);
}

void CUiMessageTarget::DeliverPending() {
    std::vector<SLinkEvent> batch;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        batch.swap(m_vecPending);
        m_bWakePosted = false;
    }
    if (!batch.empty() && m_handler) m_handler(batch);
}

std::size_t CUiMessageTarget::PendingCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecPending.size();
}
