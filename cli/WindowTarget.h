#pragma once
// A window of the notification layer for vardeko-cli's commands: what the engine posts to one of
// the workbench's windows goes to its owner's Post(window, message, link, lParam), on the poster's
// thread (the owner queues it for the main thread).

#include "link/WindowMessage.h"
#include "rule/CLinkEvent.h"

class CClientContext;

template <class Owner>
class CWindowTarget : public CMessageTarget {
public:
    CWindowTarget(Owner& owner, EWindowRole window) : m_owner(owner), m_window(window) {}
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        m_owner.Post(m_window, message, reinterpret_cast<CClientContext*>(wParam), lParam);
    }

private:
    Owner& m_owner;
    EWindowRole m_window;
};
