#include "app/CPropertiesWnd.h"

CPropertiesWnd::CPropertiesWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CPropertiesWnd"));
}

CPropertiesWnd::~CPropertiesWnd() = default;
