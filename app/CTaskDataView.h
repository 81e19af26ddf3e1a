#pragma once
// The pane "任务上报": task data the terminals report on their own.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class CTaskDataView : public QWidget {
    Q_OBJECT
public:
    explicit CTaskDataView(QWidget* parent = nullptr);
    ~CTaskDataView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
};
