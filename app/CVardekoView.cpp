#include "app/CVardekoView.h"

CVardekoView::CVardekoView(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::DataView, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("CVardekoView"));
}

CVardekoView::~CVardekoView() = default;

void CVardekoView::HandleMessages(std::vector<SLinkEvent>& batch) {
    (void)batch;
}

void CVardekoView::ShowToolbar(EToolbar which) {
    if (which == m_eToolbar) return;
    m_eToolbar = which;
    Q_EMIT ToolbarChanged(which);
}
