#pragma once
// The pane "信息": every frame in both directions, trace messages and raw bytes in three lists,
// the traffic logs, and the frame parser dialog it owns.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class COutputWnd : public QWidget {
    Q_OBJECT
public:
    explicit COutputWnd(QWidget* parent = nullptr);
    ~COutputWnd() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
};
