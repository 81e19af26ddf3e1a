#pragma once
// One row of a property grid (CSAPropertyGridCtrl): a group or a value row with a name, a value, a
// description, an enabled state (disabled = read-only) and item data, the key that finds it again in
// its parent. A row owns its sub-items; views derive their own rows (catalogue items, file groups).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CSAPropertyGridCtrl;

class CPropertyGridProperty {
public:
    /// Item data: a number (a DI, a measuring point + 100, a position, a counter) or a pointer
    /// used as an identity only.
    using ItemData = std::uint64_t;
    /// The value of a yes/no row (a type of its own, so that no text or number turns into one).
    enum class EYesNo { No = 0, Yes = 1 };
    static EYesNo YesNo(bool value) { return value ? EYesNo::Yes : EYesNo::No; }

    /// A group. A value-list group shows the values of its rows, joined by ", ", as its value.
    explicit CPropertyGridProperty(const QString& groupName, ItemData data = 0, bool isValueList = false);
    /// A value row: free text, or a list once options are added (see AllowEdit).
    CPropertyGridProperty(const QString& name, const QString& value, const QString& description = QString(),
                          ItemData data = 0);
    /// A yes/no row, shown as YesText() or NoText().
    CPropertyGridProperty(const QString& name, EYesNo value, const QString& description = QString(), ItemData data = 0);
    virtual ~CPropertyGridProperty();

    CPropertyGridProperty(const CPropertyGridProperty&) = delete;
    CPropertyGridProperty& operator=(const CPropertyGridProperty&) = delete;

    static QString YesText();
    static QString NoText();

    bool IsGroup() const { return m_bGroup; }
    bool IsValueList() const { return m_bValueList; }
    bool IsYesNo() const { return m_bYesNo; }
    /// A row with options: edited with a drop-down list.
    bool IsList() const { return !m_options.isEmpty(); }

    const QString& GetName() const { return m_strName; }
    void SetName(const QString& name);
    /// The text shown in the value column; for a value-list group the values of its rows.
    virtual QString GetValue() const;
    /// Sets the value without announcing a change (PropertyChanged is for the user's edits).
    void SetValue(const QString& value);
    /// Yes/no rows: the value as a flag.
    bool GetBool() const { return m_strValue == YesText(); }
    void SetBool(bool value) { SetValue(value ? YesText() : NoText()); }
    const QString& GetDescription() const { return m_strDescription; }
    void SetDescription(const QString& description);
    bool IsEnabled() const { return m_bEnabled; }
    /// A disabled row is shown grey and cannot be edited.
    void Enable(bool enable = true);
    ItemData GetData() const { return m_dwData; }
    void SetData(ItemData data) { m_dwData = data; }
    /// A text key, for rows found again by a text (a link key "ip:port", a file name).
    const QString& GetKey() const { return m_strKey; }
    void SetKey(const QString& key) { m_strKey = key; }

    /// List rows. The yes/no rows have their two options already.
    void AddOption(const QString& option);
    void RemoveAllOptions();
    const QStringList& GetOptions() const { return m_options; }
    /// A list row with free text (true) or only its options (false, the default for lists).
    void AllowEdit(bool allow = true) { m_bAllowEdit = allow; }
    bool IsAllowEdit() const { return m_bAllowEdit; }

    /// Modified = the value differs from the original value, which is the value the row was made
    /// with until ResetOriginalValue or SetOriginalValue. A value-list group is modified when one of
    /// its rows is. The grid shows modified values in bold.
    bool IsModified() const;
    const QString& GetOriginalValue() const { return m_strOriginal; }
    void SetOriginalValue(const QString& value);
    /// The current value becomes the original one (the row is no longer modified).
    void ResetOriginalValue();

    /// Expanded or collapsed; kept while the row is out of the grid and applied when it is added.
    /// Groups start expanded.
    bool IsExpanded() const { return m_bExpanded; }
    void Expand(bool expand = true);

    /// The parent row; null for a row at the top of the grid or outside any grid.
    CPropertyGridProperty* GetParent() const;
    int GetSubItemsCount() const { return static_cast<int>(m_children.size()); }
    CPropertyGridProperty* GetSubItem(int index) const;
    /// Position among the parent's sub-items (or the grid's top rows), -1 when it has no parent.
    int GetIndexInParent() const { return m_iIndex; }
    /// The grid showing the row, or null.
    CSAPropertyGridCtrl* GetGrid() const { return m_pGrid; }

    /// Appends `child` and takes it over. False (nothing taken) when it is null, this row itself or
    /// already has a parent.
    bool AddSubItem(CPropertyGridProperty* child);
    /// Appends several rows at once: one insertion for the grid however many rows come. Rows that
    /// cannot be added (see AddSubItem) stay with the caller. Answers the number added.
    int AddSubItems(std::vector<CPropertyGridProperty*> children);
    /// Removes a direct sub-item; deletes it (and sets `child` to null) when `destroy`, else hands it
    /// back to the caller with no parent. False when `child` is no sub-item of this row.
    bool RemoveSubItem(CPropertyGridProperty*& child, bool destroy = true);
    /// Removes and deletes every sub-item, in one removal for the grid.
    void RemoveAllSubItems();
    /// Removes and deletes the sub-items from position `first` to the end.
    void RemoveSubItemsFrom(int first);

    /// The first sub-item with this item data, or null. With `recursive` the direct sub-items are
    /// searched first, then below each of them in turn.
    CPropertyGridProperty* FindSubItemByData(ItemData data, bool recursive = false) const;
    CPropertyGridProperty* FindSubItemByKey(const QString& key, bool recursive = false) const;
    CPropertyGridProperty* FindSubItemByName(const QString& name, bool recursive = false) const;
    CPropertyGridProperty* FindSubItem(const std::function<bool(const CPropertyGridProperty&)>& match,
                                       bool recursive = false) const;

private:
    friend class CSAPropertyGridCtrl;
    struct SRootTag {};
    /// The invisible root of a grid.
    CPropertyGridProperty(SRootTag, CSAPropertyGridCtrl* grid);

    void SetGridRecursive(CSAPropertyGridCtrl* grid);
    bool CanTake(const CPropertyGridProperty* child) const;
    /// Tells the grid that the row's texts changed (and its value-list parent's).
    void Changed();

    QString m_strName;
    QString m_strValue;
    QString m_strOriginal;
    QString m_strDescription;
    QString m_strKey;
    QStringList m_options;
    ItemData m_dwData = 0;
    bool m_bGroup = false;
    bool m_bValueList = false;
    bool m_bYesNo = false;
    bool m_bAllowEdit = false;
    bool m_bEnabled = true;
    bool m_bExpanded = true;
    bool m_bRoot = false;

    CPropertyGridProperty* m_pParent = nullptr;
    int m_iIndex = -1;
    CSAPropertyGridCtrl* m_pGrid = nullptr;
    std::vector<std::unique_ptr<CPropertyGridProperty>> m_children;
};
