#include "app/CMenuView.h"

CMenuView::CMenuView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CMenuView"));
}

CMenuView::~CMenuView() = default;
