#pragma once
// The main view: the data-item workbench where parameters and data are read and written and the
// answers appear item by item.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class CVardekoView : public QWidget {
    Q_OBJECT
public:
    explicit CVardekoView(QWidget* parent = nullptr);
    ~CVardekoView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
};
