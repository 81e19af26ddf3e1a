/*
 * Builds the data-item pane as one tree control that fills the widget without margins and loads
 * its items once.
 */
#include "app/CMenuView.h"

#include <QVBoxLayout>

#include "app/CXmlTreeCtrl.h"

CMenuView::CMenuView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CMenuView"));
    m_pTree = new CXmlTreeCtrl(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTree);
    m_pTree->LoadTree();
}

CMenuView::~CMenuView() = default;
