#pragma once
// The pane "参数属性": the protocol and test settings; every change is stored and passed to the
// rule engine at once.

#include <QWidget>

class CPropertiesWnd : public QWidget {
    Q_OBJECT
public:
    explicit CPropertiesWnd(QWidget* parent = nullptr);
    ~CPropertiesWnd() override;
};
