/*
 * Configures a QTableView as a report list with single-row selection and fixed row heights, paints
 * a placeholder over the viewport while the model has no rows, and installs per-column delegates.
 * The button delegate draws a push button, inset by kButtonMargin, in each cell whose model data
 * under its role is true. It keeps the pressed cell in a persistent index and emits the view's
 * ButtonClicked only when the press and the release land on the same cell's button. ButtonRect
 * applies the same inset, so callers hit-test exactly the rectangle that is drawn. The upper-case
 * edit delegate attaches a validator to the default line-edit editor.
 */
#include "app/widgets/CReportListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QValidator>

namespace {

// Pixels trimmed from every side of a cell to get its button; painting, hit-testing and ButtonRect
// all go through InsetButton, so they move together. A 100×20 cell at (0,0) gives a 96×16 button
// at (2,2).
constexpr int kButtonMargin = 2;

QRect InsetButton(const QRect& cell) {
    return cell.adjusted(kButtonMargin, kButtonMargin, -kButtonMargin, -kButtonMargin);
}

// Paints a push button in the cells that carry one and reports its click. The cell's own
// background (the row colour) is painted first, so the button sits on the row's colour.
class CButtonDelegate : public QStyledItemDelegate {
public:
    CButtonDelegate(CReportListView* view, const QString& text, int role)
        : QStyledItemDelegate(view), m_pView(view), m_strText(text), m_iRole(role) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The base paint draws the cell's background, selection and any text first; the button
        // goes on top, and only when the role says true.
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(m_iRole).toBool()) return;
        QStyleOptionButton button;
        button.rect = InsetButton(option.rect);
        button.text = m_strText;
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        // The sunken look follows m_pressed, so the button appears held between press and release.
        if (m_pressed == QPersistentModelIndex(index)) button.state |= QStyle::State_Sunken;
        button.fontMetrics = option.fontMetrics;
        // Without a widget in the option, the application style is used, so drawControl always has
        // a style.
        QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Cells without a button, and every event other than press and release, get the base
        // handling unchanged; returning true consumes the event.
        if (!index.data(m_iRole).toBool()) return QStyledItemDelegate::editorEvent(event, model, option, index);
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool inside = InsetButton(option.rect).contains(mouse->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress) {
            // Only a left press inside the button remembers the cell; any other press clears it,
            // so its release can't count as a click.
            m_pressed =
                inside && mouse->button() == Qt::LeftButton ? QPersistentModelIndex(index) : QPersistentModelIndex();
            // Repaints just this cell so the sunken state appears or goes at once.
            m_pView->viewport()->update(option.rect);
            return inside;
        }
        // A click needs a left release inside the button of the same cell that took the press;
        // pressing one row's button and releasing over another clears the press and emits nothing.
        const bool click = inside && mouse->button() == Qt::LeftButton && m_pressed == QPersistentModelIndex(index);
        // Cleared on every release, click or not, so no button stays drawn sunken.
        m_pressed = QPersistentModelIndex();
        m_pView->viewport()->update(option.rect);
        // Only the row is reported; the column is the one the delegate was installed on.
        if (click) Q_EMIT m_pView->ButtonClicked(index.row());
        return click;
    }

private:
    CReportListView* m_pView;
    QString m_strText;
    int m_iRole;
    // The cell whose button is held, invalid when none; being persistent, it follows row moves and
    // turns invalid when its row is removed.
    QPersistentModelIndex m_pressed;
};

// Upper-cases the text as it is typed, keeping the cursor where it was.
class CUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        // Upper-cases in place and always accepts, so nothing typed or pasted is rejected; the
        // position argument is left as given.
        input = input.toUpper();
        return Acceptable;
    }
    void fixup(QString& input) const override { input = input.toUpper(); }
};

}  // namespace

CReportListView::CReportListView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Fixed heights: a list that takes a thousand rows a second never measures its rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font's line height plus 6 pixels, e.g. 14-pixel text gives 20-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
}

void CReportListView::SetPlaceholderText(const QString& text) {
    m_strPlaceholder = text;
    // The whole viewport is repainted because the placeholder may cover all of it.
    viewport()->update();
}

void CReportListView::SetColumnWidths(const QList<int>& widths) {
    // Only as many columns as the list has entries are set; later columns keep their widths.
    for (int column = 0; column < widths.size(); ++column) setColumnWidth(column, widths[column]);
}

void CReportListView::SetButtonColumn(int column, const QString& text, int role) {
    // The delegate is a child of the view, so the view deletes it; installing again on a column
    // leaves the earlier delegate alive as a child until the view goes.
    setItemDelegateForColumn(column, new CButtonDelegate(this, text, role));
}

QRect CReportListView::ButtonRect(const QModelIndex& index) const {
    // Same inset as the delegate, so for a button cell this matches the painted button in viewport
    // coordinates.
    return InsetButton(visualRect(index));
}

void CReportListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // Drawn only when text is set and there is no model or no row, after the base paint so it lies
    // over the empty grid.
    if (m_strPlaceholder.isEmpty() || (model() != nullptr && model()->rowCount() > 0)) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // An 8-pixel inset, top-aligned and wrapped, so long text breaks into lines rather than being
    // cut.
    const QRect area = viewport()->rect().adjusted(8, 8, -8, -8);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_strPlaceholder);
}

QWidget* CUpperCaseEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Only a QLineEdit editor gets the validator; other editors, such as spin boxes, come back
    // unchanged. The validator is a child of the line edit, so it goes with the editor.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setValidator(new CUpperCaseValidator(line));
    return editor;
}
