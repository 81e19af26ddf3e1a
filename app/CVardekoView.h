#pragma once
// The main view: the data-item workbench where parameters and data are read and written and the
// answers appear item by item.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class CVardekoView : public QWidget {
    Q_OBJECT
public:
    /// The toolbar layouts of the workbench, chosen by the ribbon's 数据读写, 组包发送 and 文件传输.
    enum class EToolbar { DataReadWrite, Packet, FileTransfer };

    explicit CVardekoView(QWidget* parent = nullptr);
    ~CVardekoView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

    /// Switches the workbench's toolbar to the layout of `which`.
    void ShowToolbar(EToolbar which);
    EToolbar CurrentToolbar() const { return m_eToolbar; }

Q_SIGNALS:
    void ToolbarChanged(CVardekoView::EToolbar which);

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
    EToolbar m_eToolbar = EToolbar::DataReadWrite;
};
