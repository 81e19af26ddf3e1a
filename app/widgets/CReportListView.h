#pragma once
// A report-style list over a table model, as the traffic and terminal panes use it: full-row
// selection, fixed row heights, cell tooltips from the model's ToolTipRole (rich text is shown
// formatted), row colours from its BackgroundRole, a placeholder text while the list is empty, and
// optionally a push button in one column whose click is reported with the row.

#include <QStyledItemDelegate>
#include <QTableView>

class CReportListView : public QTableView {
    Q_OBJECT
public:
    explicit CReportListView(QWidget* parent = nullptr);

    /// Drawn in the middle of the empty list ("请等待终端连接后操作").
    void SetPlaceholderText(const QString& text);
    QString PlaceholderText() const { return m_strPlaceholder; }
    /// Widths of the columns from the first on, in pixels.
    void SetColumnWidths(const QList<int>& widths);
    /// Cells of `column` for which the model answers true under `role` show a push button labelled
    /// `text`; a click on it emits ButtonClicked with the row.
    void SetButtonColumn(int column, const QString& text, int role);
    /// The rectangle of the button in a cell (for a cell without one, the cell's rectangle).
    QRect ButtonRect(const QModelIndex& index) const;

Q_SIGNALS:
    void ButtonClicked(int row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_strPlaceholder;
};

/// An in-place editor that takes upper case only: whatever is typed or pasted shows in upper case.
class CUpperCaseEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
