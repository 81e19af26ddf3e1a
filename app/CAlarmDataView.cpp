#include "app/CAlarmDataView.h"

CAlarmDataView::CAlarmDataView(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::Alarm, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("CAlarmDataView"));
}

CAlarmDataView::~CAlarmDataView() = default;

void CAlarmDataView::HandleMessages(std::vector<SLinkEvent>& batch) {
    (void)batch;
}
