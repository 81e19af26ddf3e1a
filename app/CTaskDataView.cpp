#include "app/CTaskDataView.h"

CTaskDataView::CTaskDataView(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::Task, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("CTaskDataView"));
}

CTaskDataView::~CTaskDataView() = default;

void CTaskDataView::HandleMessages(std::vector<SLinkEvent>& batch) {
    (void)batch;
}
