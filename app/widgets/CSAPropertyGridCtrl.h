#pragma once
// A property grid: groups and value rows (CPropertyGridProperty) in two columns, edited in place, with
// a description area that follows the current row; the settings pane, the workbench view and the
// report views are built on it.
//
// Rows live in a model of their own: adding, updating or removing a row costs one small model
// notification (a batch from AddSubItems one for all) and never a full layout per row.

#include <QPoint>
#include <QWidget>

#include "app/widgets/CPropertyGridProperty.h"

class QLabel;
class QModelIndex;
class QSplitter;
class QTreeView;

class CSAPropertyGridCtrl : public QWidget {
    Q_OBJECT
public:
    using ItemData = CPropertyGridProperty::ItemData;

    explicit CSAPropertyGridCtrl(QWidget* parent = nullptr);
    ~CSAPropertyGridCtrl() override;

    /// Appends a top-level row and takes it over; answers its position, -1 when it cannot be taken
    /// (null, or it already has a parent).
    int AddProperty(CPropertyGridProperty* prop);
    /// Removes and deletes a row anywhere in the grid; `prop` becomes null. False when the row is
    /// not in this grid.
    bool DeleteProperty(CPropertyGridProperty*& prop);
    /// Removes and deletes every row.
    void RemoveAll();
    int GetPropertyCount() const;
    CPropertyGridProperty* GetProperty(int index) const;
    /// The first row with this item data, top-level rows first, then (when `searchSubItems`)
    /// depth first below them; null when there is none.
    CPropertyGridProperty* FindItemByData(ItemData data, bool searchSubItems = true) const;
    CPropertyGridProperty* FindItemByKey(const QString& key, bool searchSubItems = true) const;

    /// The header row with the two column titles; hidden by default.
    void EnableHeaderCtrl(bool enable = true, const QString& nameTitle = QStringLiteral("属性"),
                          const QString& valueTitle = QStringLiteral("值"));
    /// The description area below the rows; shown by default.
    void EnableDescriptionArea(bool enable = true);
    bool IsDescriptionAreaEnabled() const;
    /// Modified values in bold; on by default.
    void MarkModifiedProperties(bool mark = true);
    /// Width of the name column in pixels (the value column takes the rest).
    void SetLeftColumnWidth(int width);
    /// Expands or collapses every group.
    void ExpandAll(bool expand = true);
    /// Accessible names: `name` for the rows, `name` followed by "描述" for the description area.
    void SetAccessibleNames(const QString& name);

    CPropertyGridProperty* GetCurrentProperty() const;
    void SetCurrentProperty(CPropertyGridProperty* prop);
    /// Scrolls the row into view, expanding its parents.
    void EnsureVisible(CPropertyGridProperty* prop);
    /// Opens the value editor of an enabled value row; false when the row cannot be edited.
    bool EditItem(CPropertyGridProperty* prop);
    /// Ends an open value edit, committing the text when `commit` (a committed change is announced
    /// by PropertyChanged). False when no edit was open.
    bool EndEditItem(bool commit = true);
    /// The value editor while one is open, else null.
    QWidget* GetOpenEditor() const;

    /// Bulk changes: no painting between BeginUpdate and the matching EndUpdate (calls nest).
    void BeginUpdate();
    void EndUpdate();

    /// The row tree and the description area, for layouts, styles and tests.
    QTreeView* GetTreeView() const { return m_pTree; }
    QWidget* GetDescriptionArea() const { return m_pDescription; }
    /// The texts the description area shows: the current row's name and description.
    QString GetDescriptionName() const;
    QString GetDescriptionText() const;

    /// The model index of a row (column 0 or 1) and the row of an index.
    QModelIndex IndexOf(const CPropertyGridProperty* prop, int column = 0) const;
    CPropertyGridProperty* PropertyAt(const QModelIndex& index) const;

Q_SIGNALS:
    /// The user committed an edit that changed the row's value (the row holds the new value).
    void PropertyChanged(CPropertyGridProperty* prop);
    /// The right mouse button was released over a row (the row is current by then); never sent
    /// when no row is under the cursor.
    void PropertyRightClicked(CPropertyGridProperty* prop, const QPoint& globalPos);
    void CurrentPropertyChanged(CPropertyGridProperty* prop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class CModel;
    class CDelegate;
    friend class CPropertyGridProperty;
    friend class CModel;

    // Called by the rows while they are in this grid.
    void BeginInsertRows(CPropertyGridProperty* parent, int first, int last);
    void EndInsertRows(CPropertyGridProperty* parent, int first, int last);
    void BeginRemoveRows(CPropertyGridProperty* parent, int first, int last);
    void EndRemoveRows();
    void RowChanged(CPropertyGridProperty* prop);
    void RowExpand(CPropertyGridProperty* prop, bool expand);
    /// From the editor: the user's text for a row.
    void CommitValue(CPropertyGridProperty* prop, const QString& value);

    /// Applies the rows' expanded flags to the view, for a subtree just added.
    void ApplyExpansion(CPropertyGridProperty* prop);
    void UpdateDescription();
    void OnCurrentChanged();
    void LayoutColumns();

    std::unique_ptr<CPropertyGridProperty> m_pRoot;
    CModel* m_pModel = nullptr;
    CDelegate* m_pDelegate = nullptr;
    QSplitter* m_pSplitter = nullptr;
    QTreeView* m_pTree = nullptr;
    QWidget* m_pDescription = nullptr;
    QLabel* m_pDescName = nullptr;
    QLabel* m_pDescText = nullptr;
    bool m_bMarkModified = true;
    int m_iLeftColumnWidth = -1;  // -1: 40% of the width
    int m_iUpdateDepth = 0;
    bool m_bRemoving = false;
};
