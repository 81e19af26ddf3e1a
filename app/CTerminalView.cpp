#include "app/CTerminalView.h"

CTerminalView::CTerminalView(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::TerminalList, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("CTerminalView"));
}

CTerminalView::~CTerminalView() = default;

void CTerminalView::HandleMessages(std::vector<SLinkEvent>& batch) {
    (void)batch;
}
