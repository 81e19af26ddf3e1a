/*
 * Implements a two-column property grid widget. A private tree model presents the row objects to a
 * QTreeView, with the grid's own root row standing for the invisible top, and a private delegate
 * builds line-edit or drop-down editors for the value column. An edit travels from the delegate
 * through the model's setData into CommitValue, which checks it, stores it on the row and emits
 * PropertyChanged. Rows call back into the grid to bracket their inserts and removals and to
 * report changes, so the view hears of each change through the model. A splitter places a
 * description area under the tree that follows the current row; a nesting counter set by
 * BeginUpdate/EndUpdate stops painting and defers description refreshes until the outermost
 * EndUpdate.
 */
#include "app/widgets/CSAPropertyGridCtrl.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Rows are laid out with one height (fast layout of thousands of rows); this leaves room for the
// editors.
constexpr int kRowPadding = 6;
// Starting height in pixels of the description pane; the constructor gives the tree 400 and its
// stretch factor hands any extra space to the tree.
constexpr int kDescriptionHeight = 64;

}  // namespace

// The rows as a two-column tree model. Indexes carry the row object; a row knows its position in
// its parent, so parent() costs nothing whatever the number of rows.
class CSAPropertyGridCtrl::CModel : public QAbstractItemModel {
public:
    // Parented to the grid, so the model is deleted with the grid's children.
    explicit CModel(CSAPropertyGridCtrl* grid) : QAbstractItemModel(grid), m_pGrid(grid) {}

    CPropertyGridProperty* Row(const QModelIndex& index) const {
        // An invalid index stands for the grid's root row, so index() and rowCount() treat
        // top-level rows as the root's children without a special case.
        return index.isValid() ? static_cast<CPropertyGridProperty*>(index.internalPointer()) : m_pGrid->m_pRoot.get();
    }

    QModelIndex IndexOf(const CPropertyGridProperty* row, int column) const {
        // The position comes from the row itself, so no search through the siblings is needed.
        if (row == nullptr || row->GetIndexInParent() < 0) return {};  // the root has no position
        return createIndex(row->GetIndexInParent(), column, const_cast<CPropertyGridProperty*>(row));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        // Only columns 0 and 1 exist, and children hang only under column 0 of a parent, as tree
        // views expect; a parent in column 1 has no children.
        if (column < 0 || column > 1 || (parent.isValid() && parent.column() != 0)) return {};
        CPropertyGridProperty* child = Row(parent)->GetSubItem(row);
        // A null from GetSubItem for this row number gives an invalid index.
        return child != nullptr ? createIndex(row, column, child) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return {};
        // For a top-level row the parent is the root, whose negative position makes IndexOf answer
        // an invalid index, which is what the view expects for the top level.
        return IndexOf(Row(child)->GetParent(), 0);
    }

    int rowCount(const QModelIndex& parent) const override {
        if (parent.isValid() && parent.column() != 0) return 0;
        // Children are counted under column 0 only; both the root and any row answer through the
        // same call.
        return Row(parent)->GetSubItemsCount();
    }

    int columnCount(const QModelIndex&) const override { return 2; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const CPropertyGridProperty* row = Row(index);
        const bool name = index.column() == 0;
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                return name ? row->GetName() : row->GetValue();
            case Qt::ToolTipRole:
                // The name's tooltip falls back to the name itself when the row has no
                // description.
                if (name) return row->GetDescription().isEmpty() ? row->GetName() : row->GetDescription();
                return row->GetValue();
            case Qt::AccessibleDescriptionRole:
                return row->GetDescription();
            case Qt::FontRole:
                // Group names are always bold; a value is bold only while marking is on and the
                // row reports itself modified. The grid's font is copied so the widget font is
                // untouched.
                if ((name && row->IsGroup()) || (!name && m_pGrid->m_bMarkModified && row->IsModified())) {
                    QFont font = m_pGrid->font();
                    font.setBold(true);
                    return font;
                }
                return {};
            case Qt::ForegroundRole:
                // Disabled rows use the text colour of the palette's disabled group.
                if (!row->IsEnabled()) return m_pGrid->palette().brush(QPalette::Disabled, QPalette::Text);
                return {};
            case Qt::BackgroundRole:
                // Groups get the window background so they stand apart from value rows.
                if (row->IsGroup()) return m_pGrid->palette().brush(QPalette::Window);
                return {};
            default:
                return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        const CPropertyGridProperty* row = Row(index);
        // Only the value cell of an enabled non-group row is editable; the view's edit triggers
        // open an editor nowhere else.
        if (index.column() == 1 && !row->IsGroup() && row->IsEnabled()) flags |= Qt::ItemIsEditable;
        return flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.column() != 1 || role != Qt::EditRole) return false;
        // Checked again because the row may have been disabled or turned into a group after its
        // editor opened.
        if (!(flags(index) & Qt::ItemIsEditable)) return false;
        // CommitValue may still reject the text or find it unchanged; true is answered in those
        // cases as well.
        m_pGrid->CommitValue(Row(index), value.toString());
        return true;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0 ? m_strNameTitle : m_strValueTitle;
    }

    void SetTitles(const QString& name, const QString& value) {
        m_strNameTitle = name;
        m_strValueTitle = value;
        // Both sections change together, so one notification covers sections 0 to 1.
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1);
    }

    void RowChanged(const CPropertyGridProperty* row) {
        const QModelIndex first = IndexOf(row, 0);
        // Both cells of the row are announced; for the root or a row with no position nothing is
        // sent.
        if (first.isValid()) Q_EMIT dataChanged(first, IndexOf(row, 1));
    }

    // The grid brackets its changes with these.
    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::beginRemoveRows;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::endRemoveRows;

private:
    CSAPropertyGridCtrl* m_pGrid;
    // The same defaults as the title parameters of EnableHeaderCtrl.
    QString m_strNameTitle = QStringLiteral("属性");
    QString m_strValueTitle = QStringLiteral("值");
};

// Editors of the value column: a line edit for text, a drop-down list for lists (free text when the
// row allows it) and for yes/no. A choice in a list is committed at once.
class CSAPropertyGridCtrl::CDelegate : public QStyledItemDelegate {
public:
    explicit CDelegate(CSAPropertyGridCtrl* grid) : QStyledItemDelegate(grid), m_pGrid(grid) {}

    QWidget* OpenEditor() const { return m_pEditor; }
    /// The row being edited, null when no editor is open.
    CPropertyGridProperty* EditedRow() const {
        // The persistent index follows the row when siblings are inserted or removed and turns
        // invalid when the row itself goes, in which case PropertyAt answers null.
        return m_pEditor != nullptr ? m_pGrid->PropertyAt(m_editIndex) : nullptr;
    }

    // No editor for the name column or for an index that holds no row.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const CPropertyGridProperty* row = m_pGrid->PropertyAt(index);
        if (row == nullptr || index.column() != 1) return nullptr;
        QWidget* editor = nullptr;
        if (row->IsList()) {
            auto* combo = new QComboBox(parent);
            combo->addItems(row->GetOptions());
            // Free text is allowed only when the row permits it and is not a yes/no row; NoInsert
            // keeps typed text out of the option list.
            combo->setEditable(row->IsAllowEdit() && !row->IsYesNo());
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setFrame(false);
            // createEditor is const, but emitting the delegate's signals needs a non-const object.
            auto* self = const_cast<CDelegate*>(this);
            // Picking an entry commits and closes at once, so a choice needs no Enter or focus
            // change.
            connect(combo, &QComboBox::activated, self, [self, combo] {
                Q_EMIT self->commitData(combo);
                Q_EMIT self->closeEditor(combo, QAbstractItemDelegate::SubmitModelCache);
            });
            editor = combo;
        } else {
            auto* edit = new QLineEdit(parent);
            edit->setFrame(false);
            editor = edit;
        }
        editor->setAccessibleName(row->GetName());
        // Remembered so the grid can find, commit or close the open editor; the members are
        // mutable because this override is const, and the QPointer turns null if the editor is
        // deleted elsewhere.
        m_pEditor = editor;
        m_editIndex = index;
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        // Cleared only for the tracked editor, since an older editor may be destroyed after a
        // newer one has opened.
        if (m_pEditor == editor) m_pEditor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString value = index.data(Qt::EditRole).toString();
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // A value found among the options selects it; a value that is not there is shown as
            // text only in an editable combo, otherwise the combo keeps its current selection.
            const int found = combo->findText(value);
            if (found >= 0)
                combo->setCurrentIndex(found);
            else if (combo->isEditable())
                combo->setEditText(value);
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            edit->setText(value);
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // A non-editable combo reports the selected entry; with no selection (index -1, e.g.
            // an empty option list) nothing is written to the model.
            const QString text = combo->isEditable() ? combo->currentText() : combo->itemText(combo->currentIndex());
            if (combo->isEditable() || combo->currentIndex() >= 0) model->setData(index, text, Qt::EditRole);
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            // The line edit's text goes through the model, so CommitValue applies the same rules
            // as for combos.
            model->setData(index, edit->text(), Qt::EditRole);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Rows are at least one font height plus kRowPadding tall; with a font 17 px high that is
        // 17 + 6 = 23 px, enough for the frameless editors.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + kRowPadding));
        return size;
    }

    // A group without a value shows its name across both columns, like a caption; then grid lines.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A caption is a group with an empty value; a group with a value paints like any other
        // row.
        const CPropertyGridProperty* row = m_pGrid->PropertyAt(index);
        QStyleOptionViewItem opt(option);
        const bool caption = row != nullptr && row->IsGroup() && row->GetValue().isEmpty();
        if (caption) {
            // The value cell of a caption is skipped, since the name cell already covers it.
            if (index.column() == 1) return;  // painted with the name
            // The name cell is widened to the viewport's right edge so the caption text may run
            // across both columns.
            opt.rect.setRight(m_pGrid->m_pTree->viewport()->width() - 1);
        }
        QStyledItemDelegate::paint(painter, opt, index);
        painter->save();
        // Grid lines use the window colour made a little darker, so they follow the palette.
        painter->setPen(option.palette.color(QPalette::Window).darker(112));
        painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
        // The vertical separator is drawn only on the name cell of non-caption rows, giving one
        // line between the two columns.
        if (!caption && index.column() == 0) painter->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
        painter->restore();
    }

private:
    CSAPropertyGridCtrl* m_pGrid;
    // Set in createEditor, cleared in destroyEditor or when the widget is deleted.
    mutable QPointer<QWidget> m_pEditor;
    mutable QPersistentModelIndex m_editIndex;
};

CSAPropertyGridCtrl::CSAPropertyGridCtrl(QWidget* parent)
    : QWidget(parent), m_pRoot(new CPropertyGridProperty(CPropertyGridProperty::SRootTag{}, this)) {
    m_pModel = new CModel(this);
    m_pDelegate = new CDelegate(this);

    m_pTree = new QTreeView;
    m_pTree->setModel(m_pModel);
    m_pTree->setItemDelegate(m_pDelegate);
    // All rows share one height, which the delegate's sizeHint supplies.
    m_pTree->setUniformRowHeights(true);
    m_pTree->setAllColumnsShowFocus(true);
    m_pTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // With CurrentChanged, an editor opens as soon as an editable value cell becomes current;
    // AnyKeyPressed starts editing when the user types on it.
    m_pTree->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                             QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    m_pTree->setIndentation(14);
    m_pTree->setHeaderHidden(true);
    m_pTree->header()->setStretchLastSection(true);
    // The name column keeps a set width from LayoutColumns while the value column stretches over
    // the rest.
    m_pTree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    // The viewport filter lets eventFilter take right-button events before the view turns them
    // into edits.
    m_pTree->viewport()->installEventFilter(this);

    m_pDescription = new QFrame;
    auto* descFrame = static_cast<QFrame*>(m_pDescription);
    descFrame->setFrameShape(QFrame::StyledPanel);
    descFrame->setMinimumHeight(0);
    m_pDescName = new QLabel;
    // Plain text, so names and descriptions are never read as rich text.
    m_pDescName->setTextFormat(Qt::PlainText);
    QFont bold = m_pDescName->font();
    bold.setBold(true);
    m_pDescName->setFont(bold);
    m_pDescText = new QLabel;
    m_pDescText->setTextFormat(Qt::PlainText);
    m_pDescText->setWordWrap(true);
    m_pDescText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pDescText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* descLayout = new QVBoxLayout(m_pDescription);
    descLayout->setContentsMargins(6, 4, 6, 4);
    descLayout->setSpacing(2);
    descLayout->addWidget(m_pDescName);
    // Stretch 1 gives the description text the height left over after the bold name.
    descLayout->addWidget(m_pDescText, 1);

    m_pSplitter = new QSplitter(Qt::Vertical);
    m_pSplitter->addWidget(m_pTree);
    m_pSplitter->addWidget(m_pDescription);
    m_pSplitter->setStretchFactor(0, 1);
    m_pSplitter->setStretchFactor(1, 0);
    // Neither pane can be dragged down to nothing; the description area is hidden only through
    // EnableDescriptionArea.
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->setSizes({400, kDescriptionHeight});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pSplitter);

    SetAccessibleNames(QStringLiteral("属性"));

    // Every change of the current index refreshes the description and emits
    // CurrentPropertyChanged.
    connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { OnCurrentChanged(); });
    connect(m_pTree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // The flag is kept on the row so expansion can be put back by ApplyExpansion and
        // EndInsertRows after the view has forgotten it.
        if (CPropertyGridProperty* row = PropertyAt(index)) row->m_bExpanded = true;
    });
    // The view collapses a group whose last rows go; the group keeps its state for the next rows.
    connect(m_pTree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // Collapses the view makes while rows are being removed leave the row's flag as it was.
        if (m_bRemoving) return;
        if (CPropertyGridProperty* row = PropertyAt(index)) row->m_bExpanded = false;
    });
}

// The view goes before the rows so that nothing asks a deleted row for its data.
CSAPropertyGridCtrl::~CSAPropertyGridCtrl() {
    // The filter and connections go first so that tearing the view down cannot call back into the
    // grid; eventFilter also tests m_pTree for null.
    QTreeView* tree = m_pTree;
    tree->viewport()->removeEventFilter(this);
    disconnect(tree->selectionModel(), nullptr, this, nullptr);
    disconnect(tree, nullptr, this, nullptr);
    m_pTree = nullptr;
    // The splitter owns the tree and the description area, so this deletes the view before the
    // root releases the rows.
    delete m_pSplitter;
    m_pRoot.reset();
}

int CSAPropertyGridCtrl::AddProperty(CPropertyGridProperty* prop) {
    // AddSubItem refuses a row it cannot take, and -1 is answered; otherwise the row's position
    // after the append.
    if (!m_pRoot->AddSubItem(prop)) return -1;
    return prop->GetIndexInParent();
}

bool CSAPropertyGridCtrl::DeleteProperty(CPropertyGridProperty*& prop) {
    // Only rows of this grid that have a parent qualify, so the root can never be deleted through
    // here.
    if (prop == nullptr || prop->m_pGrid != this || prop->m_pParent == nullptr) return false;
    return prop->m_pParent->RemoveSubItem(prop, true);
}

void CSAPropertyGridCtrl::RemoveAll() {
    m_pRoot->RemoveAllSubItems();
}

int CSAPropertyGridCtrl::GetPropertyCount() const {
    return m_pRoot->GetSubItemsCount();
}

CPropertyGridProperty* CSAPropertyGridCtrl::GetProperty(int index) const {
    return m_pRoot->GetSubItem(index);
}

CPropertyGridProperty* CSAPropertyGridCtrl::FindItemByData(ItemData data, bool searchSubItems) const {
    return m_pRoot->FindSubItemByData(data, searchSubItems);
}

CPropertyGridProperty* CSAPropertyGridCtrl::FindItemByKey(const QString& key, bool searchSubItems) const {
    return m_pRoot->FindSubItemByKey(key, searchSubItems);
}

void CSAPropertyGridCtrl::EnableHeaderCtrl(bool enable, const QString& nameTitle, const QString& valueTitle) {
    m_pModel->SetTitles(nameTitle, valueTitle);
    // The titles are stored even when the header is hidden, so a later enable shows them.
    m_pTree->setHeaderHidden(!enable);
}

void CSAPropertyGridCtrl::EnableDescriptionArea(bool enable) {
    m_pDescription->setVisible(enable);
}

bool CSAPropertyGridCtrl::IsDescriptionAreaEnabled() const {
    // isHidden answers the set state even before the grid itself is shown, where isVisible would
    // answer false.
    return !m_pDescription->isHidden();
}

void CSAPropertyGridCtrl::MarkModifiedProperties(bool mark) {
    if (mark == m_bMarkModified) return;
    m_bMarkModified = mark;
    // No data change is announced; repainting the viewport is enough for the view to ask for
    // FontRole again.
    m_pTree->viewport()->update();
}

void CSAPropertyGridCtrl::SetLeftColumnWidth(int width) {
    m_iLeftColumnWidth = width;
    // A width of zero or less sends LayoutColumns back to its 40 % default.
    LayoutColumns();
}

void CSAPropertyGridCtrl::ExpandAll(bool expand) {
    // A std::function lets the lambda call itself; every row below the root, leaf or group, gets
    // the flag so later re-inserts keep it.
    const std::function<void(CPropertyGridProperty*)> mark = [&mark, expand](CPropertyGridProperty* row) {
        for (auto& child : row->m_children) {
            child->m_bExpanded = expand;
            mark(child.get());
        }
    };
    mark(m_pRoot.get());
    if (expand)
        m_pTree->expandAll();
    else
        m_pTree->collapseAll();
}

void CSAPropertyGridCtrl::SetAccessibleNames(const QString& name) {
    m_pTree->setAccessibleName(name);
    m_pDescription->setAccessibleName(name + QStringLiteral("描述"));
    m_pDescText->setAccessibleName(name + QStringLiteral("描述"));
}

CPropertyGridProperty* CSAPropertyGridCtrl::GetCurrentProperty() const {
    return PropertyAt(m_pTree->currentIndex());
}

void CSAPropertyGridCtrl::SetCurrentProperty(CPropertyGridProperty* prop) {
    const QModelIndex index = IndexOf(prop, 0);
    // A null row clears the current index; a row not shown in this grid is ignored.
    if (prop != nullptr && !index.isValid()) return;
    m_pTree->setCurrentIndex(index);
}

void CSAPropertyGridCtrl::EnsureVisible(CPropertyGridProperty* prop) {
    const QModelIndex index = IndexOf(prop, 0);
    if (!index.isValid()) return;
    // Each ancestor is expanded so the row is actually reachable before scrolling.
    for (CPropertyGridProperty* p = prop->GetParent(); p != nullptr; p = p->GetParent()) p->Expand(true);
    m_pTree->scrollTo(index);
}

bool CSAPropertyGridCtrl::EditItem(CPropertyGridProperty* prop) {
    const QModelIndex index = IndexOf(prop, 1);
    // Rows outside this grid, groups and disabled rows cannot be edited.
    if (!index.isValid() || !(index.flags() & Qt::ItemIsEditable)) return false;
    EnsureVisible(prop);
    m_pTree->setCurrentIndex(index);
    // Making the cell current may already open its editor through the CurrentChanged trigger;
    // edit() is called only if it did not.
    if (m_pDelegate->OpenEditor() == nullptr) m_pTree->edit(index);
    return m_pDelegate->OpenEditor() != nullptr;
}

bool CSAPropertyGridCtrl::EndEditItem(bool commit) {
    QWidget* editor = m_pDelegate->OpenEditor();
    if (editor == nullptr) return false;
    // commitData makes the view call setModelData, which reaches CommitValue through the model.
    if (commit) Q_EMIT m_pDelegate->commitData(editor);
    // closeEditor makes the view destroy the editor; destroyEditor then clears the delegate's
    // pointer.
    Q_EMIT m_pDelegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

QWidget* CSAPropertyGridCtrl::GetOpenEditor() const {
    return m_pDelegate->OpenEditor();
}

void CSAPropertyGridCtrl::BeginUpdate() {
    // Only the outermost BeginUpdate turns view updates off.
    if (m_iUpdateDepth++ == 0) m_pTree->setUpdatesEnabled(false);
}

void CSAPropertyGridCtrl::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored.
    if (m_iUpdateDepth == 0) return;
    if (--m_iUpdateDepth == 0) {
        m_pTree->setUpdatesEnabled(true);
        // Changes during the batch skipped description refreshes, so one refresh follows at the
        // end.
        UpdateDescription();
    }
}

QString CSAPropertyGridCtrl::GetDescriptionName() const {
    return m_pDescName->text();
}

QString CSAPropertyGridCtrl::GetDescriptionText() const {
    return m_pDescText->text();
}

QModelIndex CSAPropertyGridCtrl::IndexOf(const CPropertyGridProperty* prop, int column) const {
    // Rows of another grid get an invalid index rather than one into the wrong model.
    if (prop == nullptr || prop->m_pGrid != this) return {};
    return m_pModel->IndexOf(prop, column);
}

CPropertyGridProperty* CSAPropertyGridCtrl::PropertyAt(const QModelIndex& index) const {
    // Indexes from other models are refused, since their internal pointer would not be a row.
    if (!index.isValid() || index.model() != m_pModel) return nullptr;
    return static_cast<CPropertyGridProperty*>(index.internalPointer());
}

// Right button: the row under the cursor becomes current on the press (without opening its
// editor) and is announced on the release. Both presses are kept from the view, which would
// otherwise start an edit.
bool CSAPropertyGridCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (m_pTree != nullptr && watched == m_pTree->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Every right-button press, release or double click on the viewport is consumed, even over
        // empty space, so the view never starts an edit from it.
        if (mouse->button() == Qt::RightButton) {
            const QPoint pos = mouse->position().toPoint();
            CPropertyGridProperty* row = PropertyAt(m_pTree->indexAt(pos));
            if (event->type() == QEvent::MouseButtonPress && row != nullptr) {
                // An open edit is committed before the current row moves; the name cell then
                // becomes current, which is not editable, so no editor opens.
                EndEditItem(true);
                if (row->m_pGrid == this) SetCurrentProperty(row);
            } else if (event->type() == QEvent::MouseButtonRelease && row != nullptr) {
                // The global position lets a receiver open a context menu at the cursor.
                Q_EMIT PropertyRightClicked(row, m_pTree->viewport()->mapToGlobal(pos));
            }
            return true;
        }
    }
    // All other events go on to the viewport as usual.
    return QWidget::eventFilter(watched, event);
}

void CSAPropertyGridCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutColumns();
}

void CSAPropertyGridCtrl::LayoutColumns() {
    const int width = m_pTree->viewport()->width();
    // Without a set width the name column takes two fifths of the viewport: a 500 px viewport
    // gives 200 px.
    m_pTree->header()->resizeSection(0, m_iLeftColumnWidth > 0 ? m_iLeftColumnWidth : width * 2 / 5);
}

void CSAPropertyGridCtrl::BeginInsertRows(CPropertyGridProperty* parent, int first, int last) {
    // The root's invalid index makes the model treat these as top-level rows.
    m_pModel->beginInsertRows(IndexOf(parent, 0), first, last);
}

void CSAPropertyGridCtrl::EndInsertRows(CPropertyGridProperty* parent, int first, int last) {
    m_pModel->endInsertRows();
    // A group emptied and filled again keeps the state it had; the view forgets it when a group
    // has no rows.
    if (!parent->m_bRoot && parent->m_bExpanded) m_pTree->expand(IndexOf(parent, 0));
    // The new rows may carry whole subtrees whose groups were expanded before; their flags are
    // applied now that the view knows them.
    for (int i = first; i <= last; ++i) ApplyExpansion(parent->GetSubItem(i));
}

void CSAPropertyGridCtrl::BeginRemoveRows(CPropertyGridProperty* parent, int first, int last) {
    // An editor of a row that goes (or of a row below it) is closed first, without a commit: the
    // view would keep it open on a vanished row until its next layout.
    for (const CPropertyGridProperty* row = m_pDelegate->EditedRow(); row != nullptr; row = row->m_pParent) {
        // The walk climbs from the edited row through its ancestors. Example: editing a row inside
        // the group at position 2 while rows 1 to 3 of the same parent go closes the editor.
        if (row->m_pParent == parent && row->m_iIndex >= first && row->m_iIndex <= last) {
            EndEditItem(false);
            break;
        }
    }
    // Set before the view hears of the removal so the collapses it triggers keep the rows' flags.
    m_bRemoving = true;
    m_pModel->beginRemoveRows(IndexOf(parent, 0), first, last);
}

void CSAPropertyGridCtrl::EndRemoveRows() {
    m_pModel->endRemoveRows();
    // Cleared only after endRemoveRows, when the view has finished its own collapses.
    m_bRemoving = false;
    // The view moves the current row off removed rows, but says nothing when a group above it went.
    if (m_iUpdateDepth == 0) UpdateDescription();
}

void CSAPropertyGridCtrl::ApplyExpansion(CPropertyGridProperty* prop) {
    // Rows without children are skipped, as the view cannot expand them.
    if (prop == nullptr || prop->m_children.empty()) return;
    if (prop->m_bExpanded) m_pTree->expand(IndexOf(prop, 0));
    for (auto& child : prop->m_children) ApplyExpansion(child.get());
}

void CSAPropertyGridCtrl::RowChanged(CPropertyGridProperty* prop) {
    m_pModel->RowChanged(prop);
    // The description is refreshed only when the changed row is current and no batch is open.
    if (m_iUpdateDepth == 0 && prop == GetCurrentProperty()) UpdateDescription();
}

void CSAPropertyGridCtrl::RowExpand(CPropertyGridProperty* prop, bool expand) {
    const QModelIndex index = IndexOf(prop, 0);
    // Rows outside this grid and the root are ignored; setExpanded emits expanded or collapsed,
    // which update the row's flag.
    if (index.isValid()) m_pTree->setExpanded(index, expand);
}

void CSAPropertyGridCtrl::CommitValue(CPropertyGridProperty* prop, const QString& value) {
    if (prop == nullptr || prop->IsGroup() || !prop->IsEnabled()) return;
    // A list that forbids free text, or any yes/no row, takes only one of its options; other text
    // is dropped silently.
    if (prop->IsList() && (!prop->IsAllowEdit() || prop->IsYesNo()) && !prop->GetOptions().contains(value)) return;
    // An unchanged value is neither stored nor announced, so closing an editor without changes
    // emits nothing.
    if (value == prop->GetValue()) return;
    prop->SetValue(value);
    Q_EMIT PropertyChanged(prop);
}

void CSAPropertyGridCtrl::UpdateDescription() {
    const CPropertyGridProperty* row = GetCurrentProperty();
    // With no current row both labels are emptied.
    m_pDescName->setText(row != nullptr ? row->GetName() : QString());
    m_pDescText->setText(row != nullptr ? row->GetDescription() : QString());
}

void CSAPropertyGridCtrl::OnCurrentChanged() {
    UpdateDescription();
    Q_EMIT CurrentPropertyChanged(GetCurrentProperty());
}
