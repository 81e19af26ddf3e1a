#pragma once
// The pane "告警上报": alarms the terminals report on their own.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class CAlarmDataView : public QWidget {
    Q_OBJECT
public:
    explicit CAlarmDataView(QWidget* parent = nullptr);
    ~CAlarmDataView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
};
