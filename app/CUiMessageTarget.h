#pragma once
// The window end of the notification layer. The rule engine and the link server post from their
// own threads; this target copies what its window takes from the link at once (TakeLinkEvent, under
// the link's lock) and queues the record. The UI thread is woken once for everything queued since
// its last turn and gets the records as one batch, in posting order: a window that takes a thousand
// frames a second redraws once per turn, not once per frame, and never touches a link context.

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

#include "link/WindowMessage.h"
#include "rule/CLinkEvent.h"

class CUiMessageTarget : public CMessageTarget {
public:
    using Handler = std::function<void(std::vector<SLinkEvent>& batch)>;

    /// `receiver` is the window whose thread handles the batches; the target is a member of it (a
    /// queued delivery dies with its receiver). `handler` runs on that thread. The rule engine must
    /// stop posting (server stopped, rule detached) before the receiver is destroyed.
    CUiMessageTarget(QObject* receiver, EWindowRole role, Handler handler);
    ~CUiMessageTarget() override;

    /// Any thread, never blocks for long: drops what the window does not take, copies the rest.
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    /// Hands what is queued to the handler now (the UI thread; tests and the stop use it).
    void DeliverPending();
    /// Records queued and not yet delivered.
    std::size_t PendingCount();
    EWindowRole Role() const { return m_role; }

private:
    QObject* m_pReceiver;
    EWindowRole m_role;
    Handler m_handler;
    std::mutex m_lock;
    std::vector<SLinkEvent> m_vecPending;
    bool m_bWakePosted = false;  // under m_lock: one wake-up in flight at a time
};
