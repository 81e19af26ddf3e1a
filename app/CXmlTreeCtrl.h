#pragma once
// The data-item tree of the workbench: menu groups, and under each leaf group the data items (DIs)
// of its data group, with check boxes. It is read from menu.xml and datagroup.xml in the home
// folder, or built in when they give nothing, and answers the workbench view which AFNs read and
// write a DI and what the user ticked. Everything here runs on the UI thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/Bytes.h"

/// One data item of a data group, carrying its group's AFNs so the view needs no second look-up.
struct SDataGroupItem {
    std::uint32_t m_dwDI = 0;
    QString m_strName;
    QString m_strDesc;
    int m_iSetCmd = -1;    ///< write AFN of the data group, -1 none
    int m_iGetCmd = -1;    ///< read AFN of the data group, -1 none
    bool m_bInit = false;  ///< fill the item's value rows from the catalogue when it is ticked
};

/// A group of datagroup.xml: joined to the menu group of the same id.
struct SDataGroup {
    int m_iId = 0;
    QString m_strName;
    QString m_strDesc;
    int m_iSetCmd = -1;
    int m_iGetCmd = -1;
    bool m_bInit = false;
    std::vector<SDataGroupItem> m_vecItems;  ///< in file order
};

/// A group of menu.xml with its sub-groups.
struct SMenuGroup {
    int m_iId = -1;
    QString m_strName;
    QString m_strDesc;
    std::vector<SMenuGroup> m_vecChildren;
};

/// The pieces of a number list. Without '-': the text split at every ',' with pieces as typed (a
/// final comma gives a final empty piece; empty text gives none). With '-': a range split at the
/// first '-', every value from first to last (none when last < first), as "%u" in decimal mode or
/// "%08X" in hex mode, where the bounds are read as hexadecimal. A range of more values than the
/// catalogue allows in one id range gives none and sets `*tooWide`.
QStringList ExpandNumberList(const QString& text, bool hexMode, bool* tooWide = nullptr);

/// The names of a name list: split at ',' as above, or prefix{m-n} giving prefix + i for i from m
/// to n (decimal; text after '}' ignored; without '-' or '}' no names). At most `limit` names.
QStringList ExpandNameList(const QString& text, std::size_t limit = 65536);

class CXmlTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CXmlTreeCtrl(QWidget* parent = nullptr);
    ~CXmlTreeCtrl() override;

    /// Reads both files and builds the tree. When menu.xml cannot be read, datagroup.xml is not read
    /// either; when neither gave a group, the built-in tree is used. Files that load nothing, and
    /// pieces that are skipped, are traced with the file and the reason. Answers 1 when the tree
    /// comes from the files, 0 when it is the built-in one.
    int LoadTree(const tstring& menuPath, const tstring& dataGroupPath);
    /// LoadTree of menu.xml and datagroup.xml in the home folder.
    int LoadTree();
    /// True when the built-in tree is shown.
    bool IsBuiltinTree() const { return m_bBuiltin; }

    /// True when some data group holds the DI.
    bool IsDataItem(std::uint32_t di) const;
    /// The first data group (file order) that holds the DI, or null.
    const SDataGroup* FindDataGroupOfDI(std::uint32_t di) const;
    /// The data group of a menu group id, or null.
    const SDataGroup* FindDataGroup(int id) const;
    /// The data item a data-item node shows (with its own group's AFNs), or null for group nodes.
    const SDataGroupItem* GetDataItem(const QTreeWidgetItem* node) const;
    /// The data group of a leaf group node, or of a data-item node's group; null otherwise.
    const SDataGroup* GetNodeDataGroup(const QTreeWidgetItem* node) const;
    const std::vector<SMenuGroup>& GetMenuGroups() const { return m_vecMenuGroups; }
    const std::vector<SDataGroup>& GetDataGroups() const { return m_vecDataGroups; }

    /// True for the nodes of data items, false for menu group nodes.
    static bool IsDataItemNode(const QTreeWidgetItem* node);
    /// A node's item data: the DI of a data-item node, the menu group id (as its 32-bit pattern,
    /// so -1 is FFFFFFFF) of a group node; 0 for null.
    static std::uint32_t GetItemData(const QTreeWidgetItem* node);
    static bool HasCheckBox(const QTreeWidgetItem* node);
    static bool GetCheck(const QTreeWidgetItem* node);
    /// Sets the box of a node that has one; nodes without a box are left alone.
    static void SetCheck(QTreeWidgetItem* node, bool checked);
    /// Clears every check box, walking the tree depth first from the root.
    void ClearAllChecks();
    /// Clears the node's box `delayMs` milliseconds later (one-shot timer of the tree): the view
    /// takes back a tick it cannot serve.
    void ClearCheckLater(QTreeWidgetItem* node, int delayMs = 2);
    /// The ticked nodes, depth first in tree order.
    QList<QTreeWidgetItem*> GetCheckedNodes() const;

Q_SIGNALS:
    /// A click on a node that did not touch its check box (it only selects the node).
    void NodeClicked(QTreeWidgetItem* node);
    /// The user toggled a node's box with the mouse or the keyboard. The node is selected and its box
    /// already shows the new state; `wasChecked` is the state before the click.
    void NodeCheckClicked(QTreeWidgetItem* node, bool wasChecked);

private:
    friend class CTreeCheckDelegate;
    void OnUserToggled(const QModelIndex& index, bool wasChecked);
    void OnItemClicked(QTreeWidgetItem* node);
    void mousePressEvent(QMouseEvent* event) override;

    void LoadBuiltinTree();
    bool ReadMenuFile(const tstring& path);
    void ReadDataGroupFile(const tstring& path);
    void AddDataGroup(SDataGroup group);
    void BuildNodes(QTreeWidgetItem* parentNode, const std::vector<SMenuGroup>& groups);

    std::vector<SMenuGroup> m_vecMenuGroups;
    std::vector<SDataGroup> m_vecDataGroups;
    std::unordered_map<int, std::size_t> m_mapGroupIndex;         // data group id -> position
    std::unordered_map<std::uint32_t, std::size_t> m_mapDIGroup;  // DI -> position of its first data group
    bool m_bBuiltin = false;
    int m_iGeneration = 0;           // counts loads, so a pending ClearCheckLater never touches a node of an old tree
    bool m_bToggledByPress = false;  // the last mouse press/release toggled a box
};
