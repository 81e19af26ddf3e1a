#pragma once
// Notifications from the libraries to the windows: message ids registered by name (the same name
// gives the same id in every library of the process) and window handles that are pointers to
// targets which queue a message without blocking. Libraries post; they never call a window.

#include <cstdint>

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

/// A window that receives posted messages: the Qt windows and the headless front end implement it.
class CMessageTarget {
public:
    virtual ~CMessageTarget();
    /// Queues the message for the target's own thread. Called from any thread; must not block.
    virtual void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

using HWND = CMessageTarget*;

/// The id of a named message: the same for the same name everywhere in the process, from 0xC000
/// upward; 0 for a null or empty name.
UINT RegisterWindowMessage(const wchar_t* name);
/// The name an id was registered under, or null.
const wchar_t* GetRegisteredMessageName(UINT message);
/// Posts to `window`: 1 when posted, 0 (doing nothing) for a null window or message 0.
int PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The vocabulary shared by the link server, the rule engine and the windows.
inline const UINT WM_CLIENT_CONNECT = RegisterWindowMessage(L"WM_CLIENT_CONNECT");
inline const UINT WM_CLIENT_DISCONNECT = RegisterWindowMessage(L"WM_CLIENT_DISCONNECT");
inline const UINT WM_CLIENT_DISCONNECT_ALL = RegisterWindowMessage(L"WM_CLIENT_DISCONNECT_ALL");
inline const UINT WM_CLIENT_LOGIN = RegisterWindowMessage(L"WM_CLIENT_LOGIN");
inline const UINT WM_CLIENT_INIT = RegisterWindowMessage(L"WM_CLIENT_INIT");
inline const UINT WM_CLIENT_RECV_PART = RegisterWindowMessage(L"WM_CLIENT_RECV_PART");
inline const UINT WM_CLIENT_RECV = RegisterWindowMessage(L"WM_CLIENT_RECV");
inline const UINT WM_CLIENT_SEND_PART = RegisterWindowMessage(L"WM_CLIENT_SEND_PART");
inline const UINT WM_CLIENT_SEND = RegisterWindowMessage(L"WM_CLIENT_SEND");
inline const UINT WM_CLIENT_HEARDBEAT = RegisterWindowMessage(L"WM_CLIENT_HEARDBEAT");
