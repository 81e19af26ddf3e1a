#include "app/COutputWnd.h"

COutputWnd::COutputWnd(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::Output, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("COutputWnd"));
}

COutputWnd::~COutputWnd() = default;

void COutputWnd::HandleMessages(std::vector<SLinkEvent>& batch) {
    (void)batch;
}
