#pragma once
// The pane "终端": every terminal that is or was connected, its online state, the boxes that
// pick the terminals the workbench commands go to.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class CTerminalView : public QWidget {
    Q_OBJECT
public:
    explicit CTerminalView(QWidget* parent = nullptr);
    ~CTerminalView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
};
