#pragma once
// What a window takes from a link when a notification is posted to it. The libraries post with the
// link's context; a window must not touch that context later (the link may be released, its context
// reused for another link, or destroyed by StopServer before the window gets to the message). So the
// target copies, on the posting thread and under the link's lock, exactly what the window would have
// taken: the frame of its list (which also removes it, as the window's take would), the raw bytes,
// the link's texts. The headless front end and the desktop windows queue these records.

#include <cstdint>

#include "link/WindowMessage.h"
#include "platform/Bytes.h"

class CClientContext;

/// The windows the rule engine posts to: the four given to InitRule, then the main data view.
enum class EWindowRole : int { TerminalList = 0, Output = 1, Alarm = 2, Task = 3, DataView = 4 };

struct SLinkEvent {
    EWindowRole window = EWindowRole::Output;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    /// The context the message named, as an identity to compare with: never dereferenced.
    const void* pLink = nullptr;
    bool bHaveLink = false;
    /// A frame (or raw bytes) was taken from the link's list for this window.
    bool bHaveFrame = false;
    bstring frame;
    tstring strName;    ///< GetClientIDorIPort()
    tstring strKey;     ///< GetClientIPort(), the link key
    tstring strId;      ///< GetClientID()
    tstring strIp;      ///< GetClientIP()
    tstring strCounts;  ///< GetRecvSendDataString(): "received|sent"
    tstring strText;    ///< the link-kind text of a connect, for the output window
    int iLinkKind = 0;
    unsigned char uStationId = 0;  ///< GetStationID(): the master station address the link is served with
    int iLastError = 0;            ///< the link's GetLastError()
    /// The socket error of the posting thread when the message was posted: for a disconnection, the
    /// error the link ended with (the window's own thread knows nothing of it).
    int iSystemError = 0;
    /// An outgoing TCP link that still waits for its login (the terminal list ignores its traffic).
    bool bNeedsLogin = false;
};

/// Whether the window does anything with the message; others are dropped before any copy.
bool WindowTakes(EWindowRole window, UINT message);

/// The record of one posted message. With a null context only the message and parameters are set.
/// Takes the link's lock (re-entrant: the poster may hold it already).
SLinkEvent TakeLinkEvent(EWindowRole window, UINT message, CClientContext* ctx, LPARAM lParam);
