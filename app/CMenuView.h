#pragma once
// The pane "数据项": the data-item tree in which the user ticks the items the workbench reads and
// writes. The tree is read once, when the pane is created, from menu.xml and datagroup.xml in the
// home folder (the built-in tree when they give nothing).

#include <QWidget>

class CXmlTreeCtrl;

class CMenuView : public QWidget {
    Q_OBJECT
public:
    explicit CMenuView(QWidget* parent = nullptr);
    ~CMenuView() override;

    /// The tree the workbench view asks and ticks (owned by the pane).
    CXmlTreeCtrl* GetTreeCtrl() { return m_pTree; }

private:
    CXmlTreeCtrl* m_pTree = nullptr;
};
