#pragma once
// The answers of terminals in a workbench grid: each frame the rule engine routes to the main data
// view is walked unit by unit against the catalogue and becomes groups and rows under its terminal's
// group (confirmations, read and write results, values, history, events and alarms, parameter
// changes, relay data, task records). The walk of one frame is finished before the next frame is
// taken: a window never handles an answer in the middle of another.

#include <QString>

#include "app/CDIPropertyGridProperty.h"
#include "rule/CLinkEvent.h"

class CSAPropertyGridCtrl;

/// What the walk needs of the window it runs in.
class IAnswerHost {
public:
    virtual ~IAnswerHost() = default;
    /// A trace line of the window, e.g. "%s(%d)没找到DI节点%08X" filled with the operation and line.
    virtual void TraceLog(const char* operation, int line, const QString& text) = 0;
    /// A modal message box (the global confirmation texts, a missing measuring point).
    virtual void ShowMessage(const QString& text) = 0;
};

class CAnswerWalk {
public:
    explicit CAnswerWalk(IAnswerHost* host);
    ~CAnswerWalk();

    /// WM_CLIENT_RECV of the main data view: the frame the event took from the link's list, shown in
    /// `grid` under the link's terminal group (made when missing; removed again when the answer left
    /// it empty). The event's lParam is the rule engine's catalogue manager.
    void OnClientRecv(CSAPropertyGridCtrl* grid, const SLinkEvent& event);

private:
    IAnswerHost* m_pHost;
};
