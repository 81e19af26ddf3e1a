/*
 * Builds a ribbon from a tab bar that drives a stacked widget of pages, each page holding one
 * category's row of captioned panels. Every element added through a panel or the bar is registered
 * in the bar's id map together with its label or action. Clicks, edits and combo changes all route
 * through the bar, which emits CommandInvoked or ValueChanged. State is pulled rather than pushed:
 * UpdateCommandStates runs each registered update handler on a fresh CRibbonCmdUI and applies the
 * result, on a 250 ms timer, on show, after every invoked command, and through one queued call
 * after edit or combo changes. The spin edit keeps free text and steps only the integer part of
 * its leading number.
 */
#include "app/widgets/CRibbonBar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSmallRows = 3;  // small elements stacked in one column of a panel
// Edge of large-button icons in pixels; unlike widths, it is not scaled by dpi.
constexpr int kLargeIcon = 32;

// Scales a 96-dpi size to the widget's logical dpi without ever shrinking it: 52 becomes 78 at 144
// dpi and stays 52 at 72 dpi. Integer division truncates, so 30 at 120 dpi gives 37.
int Scaled(const QWidget* widget, int px) {
    return px * std::max(96, widget->logicalDpiX()) / 96;
}

// The application button: the coloured button at the left of the tab row.
class CRibbonAppButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Paints the whole button itself instead of the style's frame: a rounded rectangle in the
    // highlight colour, 15% lighter when pressed or hovered, with bold text in the
    // highlighted-text colour. The shape and the text share the 2-pixel top inset.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        if (isDown() || underMouse()) fill = fill.lighter(115);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 2, -1, 0), 4, 4);
        painter.fillPath(shape, fill);
        painter.setPen(palette().color(QPalette::HighlightedText));
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(rect().adjusted(0, 2, 0, 0), Qt::AlignCenter, text());
    }
    // The size follows the bold font it is painted with: the text plus 28 pixels of width and 10
    // of height.
    QSize sizeHint() const override {
        QFont bold = font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 10};
    }
};

// The strip under the tabs: a soft gradient in the colours of the current palette.
void PaintStrip(QWidget* widget) {
    // A gradient from the palette's Light at the top to Window at the bottom, then a Mid line on
    // the last pixel row as the strip's lower edge.
    QPainter painter(widget);
    const QPalette& pal = widget->palette();
    QLinearGradient gradient(0, 0, 0, widget->height());
    gradient.setColorAt(0, pal.color(QPalette::Light));
    gradient.setColorAt(1, pal.color(QPalette::Window));
    painter.fillRect(widget->rect(), gradient);
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawLine(0, widget->height() - 1, widget->width(), widget->height() - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

CRibbonSpinEdit::CRibbonSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    // No arrows at first; SetRange shows them once a real range is given.
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // Forwards every change of the inner line edit, including those made by SetText and stepBy, so
    // stepping also reaches the bar.
    connect(lineEdit(), &QLineEdit::textChanged, this, &CRibbonSpinEdit::TextChanged);
}

void CRibbonSpinEdit::SetRange(int min, int max) {
    m_iMin = min;
    m_iMax = max;
    // The default 0..-1 counts as no range: SetRange(1, 100) shows arrows, SetRange(0, -1) hides
    // them.
    setButtonSymbols(HasRange() ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
    update();
}

void CRibbonSpinEdit::SetText(const QString& text) {
    lineEdit()->setText(text);
}

std::optional<double> CRibbonSpinEdit::LeadingNumber(const QString& text) {
    // An optional sign, then digits with an optional fraction or a fraction alone, then an
    // optional exponent, right at the start after whitespace; static, so it is compiled once.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    QString plain = text;
    // Every comma is dropped wherever it stands, so "1,2,3" reads as 123.
    plain.remove(QLatin1Char(','));
    const QRegularExpressionMatch match = number.match(plain);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    // The C locale makes the dot the decimal point whatever the system locale is. For "
    // -5,111.7kg" the match is " -5111.7", trimmed and parsed as -5111.7.
    const double value = QLocale::c().toDouble(match.captured(0).trimmed(), &ok);
    // An exponent out of range, such as "1e999", gives no number rather than infinity.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> CRibbonSpinEdit::Number() const {
    return LeadingNumber(text());
}

// Steps from the integer part, cut toward zero, then clamps. "12.7" up by one gives 13, "-3.5"
// down by one gives -4, and "25" up within 0..10 gives 10. The result replaces the whole text, so
// fractions, separators and trailing text are lost.
void CRibbonSpinEdit::stepBy(int steps) {
    if (!HasRange()) return;
    const std::optional<double> number = Number();
    if (!number) {  // nothing to step from: the lowest value is where stepping starts
        SetText(QString::number(m_iMin));
        return;
    }
    const double now = std::trunc(*number);
    const double next = std::clamp(now + steps, static_cast<double>(m_iMin), static_cast<double>(m_iMax));
    // Clamping before the cast keeps the value inside int, so text such as "1e12" lands on the
    // maximum.
    SetText(QString::number(static_cast<int>(next)));
}

QValidator::State CRibbonSpinEdit::validate(QString&, int&) const {
    return QValidator::Acceptable;  // the text is the user's; the command that reads it judges it
}

// The arrows follow the integer part: at "10" within 0..10 only down is enabled. Text with no
// leading number enables both, since stepping then starts at the minimum.
QAbstractSpinBox::StepEnabled CRibbonSpinEdit::stepEnabled() const {
    if (!HasRange() || isReadOnly()) return StepNone;
    const std::optional<double> value = Number();
    if (!value) return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (std::trunc(*value) < m_iMax) enabled |= StepUpEnabled;
    if (std::trunc(*value) > m_iMin) enabled |= StepDownEnabled;
    return enabled;
}

// ---------------------------------------------------------------------------------------------------

CRibbonPanel::CRibbonPanel(CRibbonBar* bar, const QString& caption, QWidget* parent)
    : QFrame(parent), m_pBar(bar), m_strCaption(caption), m_pRow(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("RibbonPanel"));
    setAccessibleName(caption);
    // The bottom margin reserves the caption band painted below, plus 4 pixels, so elements never
    // cover the caption.
    m_pRow->setContentsMargins(5, 4, 5, CaptionHeight() + 4);
    m_pRow->setSpacing(4);
    // The Maximum horizontal policy keeps each panel at its natural width instead of stretching it
    // along the row.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

int CRibbonPanel::CaptionHeight() const {
    return fontMetrics().height() + 4;
}

QToolButton* CRibbonPanel::AddLargeButton(int id, const QString& label, const QIcon& icon) {
    // Closing the open small column first makes small elements added after this button start a new
    // column to its right.
    CloseColumn();
    auto* button = new QToolButton(this);
    button->setText(label);
    button->setIcon(icon);
    button->setIconSize(QSize(kLargeIcon, kLargeIcon));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setMinimumWidth(Scaled(this, 52));
    // Expanding vertically, the button fills the panel's height beside the stacked small elements.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_pRow->addWidget(button);
    m_pBar->Register(id, CRibbonBar::EKind::LargeButton, button);
    // Clicks go through Invoke, which drops disabled commands and refreshes states afterwards; the
    // bar is the context, so the connection ends with the bar.
    connect(button, &QToolButton::clicked, m_pBar, [bar = m_pBar, id] { bar->Invoke(id); });
    return button;
}

QGridLayout* CRibbonPanel::SmallColumn() {
    // A new grid is appended when none is open or the open one already holds kSmallRows rows: four
    // check boxes in a row fill one column of three and start a second with one.
    if (m_pColumn == nullptr || m_iColumnRows >= kSmallRows) {
        m_pColumn = new QGridLayout;
        m_pColumn->setHorizontalSpacing(4);
        m_pColumn->setVerticalSpacing(3);
        m_pColumn->setAlignment(Qt::AlignTop);
        m_pRow->addLayout(m_pColumn);
        m_iColumnRows = 0;
    }
    return m_pColumn;
}

void CRibbonPanel::AddLabelled(int id, const QString& label, QWidget* control) {
    QGridLayout* column = SmallColumn();
    auto* text = new QLabel(label, this);
    // The label sits in grid column 0 and the control in column 1 of the same row; the label is
    // registered too, so Apply greys it along with the control.
    text->setBuddy(control);
    control->setAccessibleName(label);
    control->setToolTip(label);
    column->addWidget(text, m_iColumnRows, 0);
    column->addWidget(control, m_iColumnRows, 1);
    ++m_iColumnRows;
    // Any QComboBox-derived control counts as Combo, everything else as Edit.
    m_pBar->Register(id, control->inherits("QComboBox") ? CRibbonBar::EKind::Combo : CRibbonBar::EKind::Edit, control,
                     text);
}

CRibbonSpinEdit* CRibbonPanel::AddEdit(int id, const QString& label, int width, int spinMin, int spinMax) {
    auto* edit = new CRibbonSpinEdit(this);
    edit->SetRange(spinMin, spinMax);
    // SetRange must come first, as HasRange decides the extra unscaled room added to the scaled
    // width: 22 pixels with arrows, 8 without.
    edit->setFixedWidth(Scaled(this, width) + (edit->HasRange() ? 22 : 8));
    AddLabelled(id, label, edit);
    // Each change emits ValueChanged at once, but ScheduleUpdate merges all changes within one
    // event-loop pass into a single refresh.
    connect(edit, &CRibbonSpinEdit::TextChanged, m_pBar, [bar = m_pBar, id] {
        Q_EMIT bar->ValueChanged(id);
        bar->ScheduleUpdate();
    });
    return edit;
}

QComboBox* CRibbonPanel::AddComboBox(int id, const QString& label, int width, const QStringList& items, bool freeText) {
    auto* combo = new QComboBox(this);
    combo->setEditable(freeText);
    // NoInsert keeps typed free text out of the item list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setFixedWidth(Scaled(this, width) + 26);
    // The list may be wider than the box: its items are never cut.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 24);
    AddLabelled(id, label, combo);
    // Fires both for typing in an editable combo and for a change of selection.
    connect(combo, &QComboBox::currentTextChanged, m_pBar, [bar = m_pBar, id] {
        Q_EMIT bar->ValueChanged(id);
        bar->ScheduleUpdate();
    });
    return combo;
}

QCheckBox* CRibbonPanel::AddCheckBox(int id, const QString& label) {
    QGridLayout* column = SmallColumn();
    auto* box = new QCheckBox(label, this);
    box->setAccessibleName(label);
    // Spans both grid columns, having no separate label, and takes one of the column's three rows.
    column->addWidget(box, m_iColumnRows++, 0, 1, 2);
    m_pBar->Register(id, CRibbonBar::EKind::CheckBox, box);
    // Connected to clicked, not toggled, so setChecked from Apply never invokes the command.
    connect(box, &QCheckBox::clicked, m_pBar, [bar = m_pBar, id] { bar->Invoke(id); });
    return box;
}

void CRibbonPanel::AddSeparator() {
    // Closing the column lets the separator stand between the elements before and after it.
    CloseColumn();
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    m_pRow->addWidget(line);
}

void CRibbonPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // The half-pixel inset puts the 1-pixel antialiased outline on pixel centres.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 3, 3);
    QLinearGradient body(0, 0, 0, height());
    body.setColorAt(0, pal.color(QPalette::Light));
    body.setColorAt(1, pal.color(QPalette::Window).lighter(104));
    painter.fillPath(shape, body);

    const int captionHeight = CaptionHeight();
    // The band covers the bottom CaptionHeight pixels, the same height the layout's bottom margin
    // reserves.
    const QRectF band(box.left(), box.bottom() - captionHeight, box.width(), captionHeight);
    painter.save();
    // Clipping to the rounded shape keeps the band's lower corners round; the restore drops the
    // clip before the outline is stroked over it.
    painter.setClipPath(shape);
    painter.fillRect(band, pal.color(QPalette::Window).darker(108));
    painter.restore();
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawPath(shape);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(band, Qt::AlignCenter, m_strCaption);
}

// ---------------------------------------------------------------------------------------------------

CRibbonCategory::CRibbonCategory(CRibbonBar* bar, const QString& name, QWidget* parent)
    : QWidget(parent), m_pBar(bar), m_strName(name), m_pRow(new QHBoxLayout(this)) {
    // '&' characters are removed from the accessible name; the tab keeps the name as given.
    setAccessibleName(QString(name).remove(QLatin1Char('&')));
    m_pRow->setContentsMargins(4, 3, 4, 4);
    m_pRow->setSpacing(3);
    // The trailing stretch packs panels to the left; AddPanel inserts before it, at count() - 1,
    // so panels keep their order and the stretch stays last.
    m_pRow->addStretch(1);
}

CRibbonPanel* CRibbonCategory::AddPanel(const QString& caption) {
    auto* panel = new CRibbonPanel(m_pBar, caption, this);
    m_pRow->insertWidget(m_pRow->count() - 1, panel);
    return panel;
}

// ---------------------------------------------------------------------------------------------------

CRibbonBar::CRibbonBar(QWidget* parent)
    : QWidget(parent),
      m_pAppButton(new CRibbonAppButton(this)),
      m_pAppMenu(new QMenu(this)),
      m_pTabs(new QTabBar(this)),
      m_pTabRowRight(new QHBoxLayout),
      m_pPages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("CRibbonBar"));
    setAccessibleName(QStringLiteral("Ribbon"));
    setAutoFillBackground(true);
    // A Fixed vertical policy keeps the bar at its hinted height inside a window layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // InstantPopup opens the menu on press; the button runs no command of its own.
    m_pAppButton->setPopupMode(QToolButton::InstantPopup);
    m_pAppButton->setMenu(m_pAppMenu);
    m_pTabs->setDrawBase(false);
    m_pTabs->setExpanding(false);
    m_pTabs->setAccessibleName(QStringLiteral("Ribbon categories"));
    m_pTabRowRight->setSpacing(2);

    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(2, 2, 4, 0);
    tabRow->setSpacing(6);
    tabRow->addWidget(m_pAppButton);
    tabRow->addWidget(m_pTabs, 0, Qt::AlignBottom);
    tabRow->addStretch(1);
    tabRow->addLayout(m_pTabRowRight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(tabRow);
    layout->addWidget(m_pPages);

    // Tabs and pages stay in step by index because AddCategory always adds one page and one tab
    // together.
    connect(m_pTabs, &QTabBar::currentChanged, m_pPages, &QStackedWidget::setCurrentIndex);
    // The periodic refresh catches outside state that handlers read even when nothing in the bar
    // changed; the timer runs from construction on, visible or not.
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &CRibbonBar::UpdateCommandStates);
    m_timer.start();
}

CRibbonBar::~CRibbonBar() = default;

void CRibbonBar::SetApplicationButtonText(const QString& text) {
    m_pAppButton->setText(text);
    m_pAppButton->setAccessibleName(text);
    // The size hint depends on the text, so the layout is told it changed.
    m_pAppButton->updateGeometry();
}

QString CRibbonBar::ApplicationButtonText() const {
    return m_pAppButton->text();
}

QAction* CRibbonBar::AddApplicationMenuItem(int id, const QString& text) {
    QAction* action = m_pAppMenu->addAction(text);
    // Menu items are registered with an action only; their widget stays null.
    Register(id, EKind::MenuItem, nullptr, nullptr, action);
    connect(action, &QAction::triggered, this, [this, id] { Invoke(id); });
    return action;
}

namespace {

// A page of the stack that paints the ribbon's strip behind its panels.
class CRibbonPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { PaintStrip(this); }
};

}  // namespace

CRibbonCategory* CRibbonBar::AddCategory(const QString& name) {
    // Each category sits inside a page that paints the strip; Category() finds it again as the
    // page's direct child.
    auto* page = new CRibbonPage(m_pPages);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* category = new CRibbonCategory(this, name, page);
    layout->addWidget(category);
    m_pPages->addWidget(page);
    m_pTabs->addTab(name);
    return category;
}

int CRibbonBar::CategoryCount() const {
    return m_pPages->count();
}

CRibbonCategory* CRibbonBar::Category(int index) const {
    QWidget* page = m_pPages->widget(index);
    // An index outside the stack gives no page and so null.
    return page != nullptr ? page->findChild<CRibbonCategory*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void CRibbonBar::SetActiveCategory(int index) {
    m_pTabs->setCurrentIndex(index);
}

int CRibbonBar::ActiveCategory() const {
    return m_pTabs->currentIndex();
}

QToolButton* CRibbonBar::AddTabRowMenuButton(const QString& label, const QString& toolTip, const QString& description,
                                             const QIcon& icon) {
    auto* button = new QToolButton(this);
    button->setText(label);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    // Both parts are HTML-escaped before going into the rich-text tooltip, so markup characters in
    // them show as typed.
    button->setToolTip(QStringLiteral("<b>%1</b><br>%2").arg(toolTip.toHtmlEscaped(), description.toHtmlEscaped()));
    button->setAccessibleName(label);
    button->setAccessibleDescription(description);
    button->setMenu(new QMenu(button));
    m_pTabRowRight->addWidget(button);
    return button;
}

QAction* CRibbonBar::AddMenuItem(QToolButton* menuButton, int id, const QString& text) {
    QAction* action = menuButton->menu()->addAction(text);
    // Checkable, so a triggered item toggles its own mark before Invoke; the refresh that follows
    // sets it to whatever the handler says.
    action->setCheckable(true);
    Register(id, EKind::MenuItem, nullptr, nullptr, action);
    connect(action, &QAction::triggered, this, [this, id] { Invoke(id); });
    return action;
}

QToolButton* CRibbonBar::AddTabRowButton(int id, const QString& label, const QIcon& icon) {
    auto* button = new QToolButton(this);
    button->setIcon(icon);
    button->setText(label);
    // Text only when there is no icon, icon only otherwise; the label remains in the tooltip and
    // the accessible name.
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setToolTip(label);
    button->setAccessibleName(label);
    m_pTabRowRight->addWidget(button);
    Register(id, EKind::Button, button);
    connect(button, &QToolButton::clicked, this, [this, id] { Invoke(id); });
    return button;
}

void CRibbonBar::Register(int id, EKind kind, QWidget* widget, QLabel* label, QAction* action) {
    SElement element;
    element.kind = kind;
    element.pWidget = widget;
    element.pLabel = label;
    element.pAction = action;
    // A repeated id replaces the earlier entry, so only the last element added with that id is
    // reachable.
    m_mapElements.insert(id, element);
    // Object names follow the id, e.g. "cmd42" for command 42.
    if (widget != nullptr) widget->setObjectName(QStringLiteral("cmd%1").arg(id));
    if (action != nullptr) action->setObjectName(QStringLiteral("cmd%1").arg(id));
}

QWidget* CRibbonBar::Element(int id) const {
    // Unknown ids give a default SElement: null widget and action, kind Button.
    return m_mapElements.value(id).pWidget;
}

QAction* CRibbonBar::MenuItem(int id) const {
    return m_mapElements.value(id).pAction;
}

CRibbonBar::EKind CRibbonBar::Kind(int id) const {
    return m_mapElements.value(id).kind;
}

QString CRibbonBar::Text(int id) const {
    const SElement element = m_mapElements.value(id);
    // A menu item answers with its action's text; widgets answer by type, and an unknown id gives
    // an empty string.
    if (element.pAction != nullptr) return element.pAction->text();
    if (auto* combo = qobject_cast<QComboBox*>(element.pWidget)) return combo->currentText();
    if (auto* edit = qobject_cast<CRibbonSpinEdit*>(element.pWidget)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(element.pWidget)) return button->text();
    return QString();
}

void CRibbonBar::SetEditText(int id, const QString& text) {
    const SElement element = m_mapElements.value(id);
    if (auto* combo = qobject_cast<QComboBox*>(element.pWidget)) {
        // An exact match selects the item. Unmatched text becomes free text in an editable combo
        // and clears the selection in a drop-down list.
        const int index = combo->findText(text, Qt::MatchExactly);
        if (index >= 0)
            combo->setCurrentIndex(index);
        else if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentIndex(-1);
    } else if (auto* edit = qobject_cast<CRibbonSpinEdit*>(element.pWidget)) {
        edit->SetText(text);
    }
}

int CRibbonBar::CurrentIndex(int id) const {
    auto* combo = qobject_cast<QComboBox*>(Element(id));
    if (combo == nullptr) return -1;
    // A free-text combo whose text is no item has no selection.
    if (combo->isEditable() && combo->currentIndex() >= 0 &&
        combo->currentText() != combo->itemText(combo->currentIndex()))
        return -1;
    return combo->currentIndex();
}

void CRibbonBar::SetCurrentIndex(int id, int index) {
    // An index out of range, e.g. 5 with three items, clears the selection rather than being
    // ignored.
    if (auto* combo = qobject_cast<QComboBox*>(Element(id)))
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

bool CRibbonBar::IsEnabled(int id) const {
    const SElement element = m_mapElements.value(id);
    if (element.pAction != nullptr) return element.pAction->isEnabled();
    // An id with neither action nor widget counts as disabled.
    return element.pWidget != nullptr && element.pWidget->isEnabled();
}

bool CRibbonBar::IsChecked(int id) const {
    const SElement element = m_mapElements.value(id);
    if (element.pAction != nullptr) return element.pAction->isChecked();
    auto* button = qobject_cast<QAbstractButton*>(element.pWidget);
    return button != nullptr && button->isChecked();
}

void CRibbonBar::SetUpdateHandler(int id, UpdateHandler handler) {
    m_mapHandlers.insert(id, std::move(handler));
}

// Enabled is always applied because CRibbonCmdUI starts at true, so a handler that never calls
// Enable re-enables its element on every refresh. Text and check are applied only when the handler
// set them.
void CRibbonBar::Apply(int id, SElement& element, const CRibbonCmdUI& state) {
    (void)id;
    if (element.pAction != nullptr) {
        element.pAction->setEnabled(state.m_bEnabled);
        if (state.m_strText) element.pAction->setText(*state.m_strText);
        if (state.m_bChecked) {
            element.pAction->setCheckable(true);
            element.pAction->setChecked(*state.m_bChecked);
        }
        return;
    }
    // An entry with neither action nor widget has nothing to update.
    if (element.pWidget == nullptr) return;
    element.pWidget->setEnabled(state.m_bEnabled);
    if (element.pLabel != nullptr) element.pLabel->setEnabled(state.m_bEnabled);
    // Only buttons and check boxes take text and check marks; edits and combos get the enabled
    // state only.
    if (auto* button = qobject_cast<QAbstractButton*>(element.pWidget)) {
        // The label is touched only when it differs, so each timer tick doesn't reset an unchanged
        // text; tooltip and accessible name follow it.
        if (state.m_strText && button->text() != *state.m_strText) {
            button->setText(*state.m_strText);
            button->setToolTip(*state.m_strText);
            button->setAccessibleName(*state.m_strText);
        }
        if (state.m_bChecked) {
            button->setCheckable(true);
            button->setChecked(*state.m_bChecked);
        }
    }
}

void CRibbonBar::UpdateCommandStates() {
    // Cleared first, so a change made while the handlers run can queue another pass.
    m_bUpdateQueued = false;
    for (auto entry = m_mapHandlers.cbegin(); entry != m_mapHandlers.cend(); ++entry) {
        auto element = m_mapElements.find(entry.key());
        // Handlers whose id has no element are skipped, and elements without a handler are left as
        // they are.
        if (element == m_mapElements.end()) continue;
        // A fresh state for each command, so nothing from an earlier pass carries over.
        CRibbonCmdUI state(entry.key());
        entry.value()(state);
        Apply(entry.key(), element.value(), state);
    }
}

void CRibbonBar::ScheduleUpdate() {
    if (m_bUpdateQueued) return;
    m_bUpdateQueued = true;
    // The queued call runs once control returns to the event loop, and the flag collapses a burst
    // of changes into that single pass.
    QMetaObject::invokeMethod(this, &CRibbonBar::UpdateCommandStates, Qt::QueuedConnection);
}

void CRibbonBar::Invoke(int id) {
    // Unknown or disabled commands are dropped before any signal is sent.
    if (!m_mapElements.contains(id) || !IsEnabled(id)) return;
    // A slot on CommandInvoked may delete the bar; the guarded pointer is then cleared and the
    // refresh skipped.
    QPointer<CRibbonBar> self(this);
    Q_EMIT CommandInvoked(id);
    if (self) UpdateCommandStates();
}

void CRibbonBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshing on show gives the first frame the handlers' state instead of waiting up to one
    // timer period.
    UpdateCommandStates();
}
