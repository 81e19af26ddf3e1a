#pragma once
// The pane "数据项": the tree of terminals' data items the workbench reads and writes.

#include <QWidget>

class CMenuView : public QWidget {
    Q_OBJECT
public:
    explicit CMenuView(QWidget* parent = nullptr);
    ~CMenuView() override;
};
