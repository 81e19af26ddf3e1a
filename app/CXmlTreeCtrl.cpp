/*
 * Builds a checkable tree widget of menu groups and data items from a menu XML file and a
 * data-group XML file. If neither file yields a group, it uses a compiled-in tree instead.
 * LoadTree resets all state, reads the nested menu groups, then reads the data groups, whose data
 * elements expand into items keyed by DI. AddDataGroup indexes each group by id and each DI by the
 * group's position in m_vecDataGroups. BuildNodes then walks the menu and hangs each leaf group's
 * items under it as checkable nodes whose roles point back into those vectors, so nodes and
 * vectors must come from the same load. A delegate reports box toggles made by the user, and a
 * press flag keeps such a toggle from also raising NodeClicked.
 */
#include "app/CXmlTreeCtrl.h"

#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <tinyxml2.h>

#include <set>

#include "app/AppUtil.h"
#include "catalog/CatalogText.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// What a node holds beside its text: its item data (menu group id or DI), whether it shows a data
// item, and for a data item its position in the data group of its parent node.
constexpr int kItemDataRole = Qt::UserRole;
constexpr int kIsDataItemRole = Qt::UserRole + 1;
// Set only on data item nodes; GetDataItem checks it against the item count of the parent's data
// group before using it.
constexpr int kItemIndexRole = Qt::UserRole + 2;

// The built-in tree: the terminal parameters the built-in catalogue describes, written with AFN 4
// and read with AFN 10, their value rows filled from the catalogue when ticked.
struct SBuiltinItem {
    const char* name;
    std::uint32_t di;
    const char* desc;
};
struct SBuiltinGroup {
    int id;
    const char* name;
    std::vector<SBuiltinItem> items;
};
// The root id differs from the group ids below, and the root has children, so BuildNodes never
// looks up a data group for it.
constexpr int kBuiltinRootId = 1;
const char* const kBuiltinRootName = "参数设置和查询";

// A function-local static, built once on the first call and shared by every later load.
const std::vector<SBuiltinGroup>& BuiltinGroups() {
    static const std::vector<SBuiltinGroup> groups = {
        {2,
         "通讯参数",
         {{"主站通信地址", 0xE0000100u, ""},
          {"备用主站通信地址1", 0xE0000101u, ""},
          {"备用主站通信地址2", 0xE0000102u, ""},
          {"APN", 0xE0000104u, ""},
          {"心跳周期", 0xE0000107u, "缺省15分钟"},
          {"终端地市区县码", 0xE0000120u, ""},
          {"终端地址", 0xE0000121u, ""}}},
        {3, "时间参数", {{"终端时间", 0xE0000130u, ""}}},
        {4,
         "版本参数",
         {{"规约版本号", 0xE0000B00u, ""}, {"终端软件版本号", 0xE0000B01u, ""}, {"终端硬件版本号", 0xE0000B02u, ""}}},
        {5,
         "测量点参数",
         {{"测量点状态", 0xE0800000u, ""},
          {"测量点性质", 0xE0800001u, ""},
          {"测量点地址", 0xE0800002u, ""},
          {"测量点通信规约", 0xE0800003u, ""},
          {"测量点端口号", 0xE080000Au, ""},
          {"测量点接线方式", 0xE0800010u, ""}}},
    };
    return groups;
}

// Only an absent attribute takes `def`; an attribute that is present but empty gives an empty
// string.
QString Attribute(const XMLElement* element, const char* name, const char* def) {
    const char* value = element->Attribute(name);
    return QString::fromUtf8(value ? value : def);
}

// An AFN attribute: decimal; empty (or absent, which defaults to "-1") means none.
int ReadAfn(const QString& text) {
    return text.isEmpty() ? -1 : TextToInt(App::ToTString(text));
}

// One piece of a data element's id list: blanks around it are dropped and what is left must be 1 to
// 8 hexadecimal digits. Anything else (an empty piece included) is no identifier: the caller skips
// it with its name rather than reading it as DI 0.
bool ReadIdPiece(const QString& piece, std::uint32_t& di) {
    // At most 8 digits keeps the value within 32 bits, so the shifts below never drop a digit.
    const QString digits = piece.trimmed();
    if (digits.isEmpty() || digits.size() > 8) return false;
    std::uint32_t value = 0;
    // Example: " 1a2 " is trimmed to "1a2"; the digits 1, A and 2 give ((1<<4)|10)<<4|2 = 0x1A2. A
    // "0x" prefix fails because 'X' is not a digit here.
    for (const QChar c : digits) {
        const int digit = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
        if (digit < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    di = value;
    return true;
}

// Parses a tree file whatever its encoding (UTF-8 with or without a byte-order mark, GB18030
// declared or detected: the rules of the catalogue files) and answers its root element, or null
// after a trace that names the file and the reason.
XMLElement* LoadTreeDocument(const tstring& path, XMLDocument& doc, const char* rootName) {
    std::string bytes;
    if (!ReadFileBytes(ToPath(path), bytes)) {
        WriteRunLog(L"data-item tree file %ls cannot be read (missing or not readable); nothing loaded from it",
                    path.c_str());
        return nullptr;
    }
    const std::string text = DecodeTextFileToUtf8(bytes);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        WriteRunLog(L"data-item tree file %ls is not well-formed XML (%ls, line %d); nothing loaded from it",
                    path.c_str(), FromUtf8(doc.ErrorName()).c_str(), doc.ErrorLineNum());
        return nullptr;
    }
    XMLElement* root = doc.FirstChildElement(rootName);
    if (!root)
        WriteRunLog(L"data-item tree file %ls has no %s root element; nothing loaded from it", path.c_str(), rootName);
    return root;
}

// The menu groups under `parent`, nested to any depth. A group whose id is already known is
// skipped together with its children.
void ReadMenuGroups(const XMLElement* parent, std::vector<SMenuGroup>& into, std::set<int>& known,
                    const tstring& path) {
    // `known` is shared by every level of the recursion, so ids must be unique across the whole
    // file, not just among siblings.
    for (const XMLElement* element = parent->FirstChildElement("group"); element;
         element = element->NextSiblingElement("group")) {
        SMenuGroup group;
        group.m_iId = TextToInt(App::ToTString(Attribute(element, "id", "-1")));
        // The first group with an id wins; a later duplicate and its whole subtree are dropped.
        if (!known.insert(group.m_iId).second) {
            WriteRunLog(
                L"data-item tree file %ls line %d: menu group id %d is already known; skipped with its children",
                path.c_str(), element->GetLineNum(), group.m_iId);
            continue;
        }
        group.m_strName = Attribute(element, "name", "");
        group.m_strDesc = Attribute(element, "desc", "");
        // The children are read into the group before it is moved into `into`, so the subtree
        // moves with it.
        ReadMenuGroups(element, group.m_vecChildren, known, path);
        into.push_back(std::move(group));
    }
}

// The items of the data elements under `parent` (a group, or a data element: nested data elements
// count as if they stood in the group). The n-th DI of `id` pairs with the n-th name of `name`.
void ReadDataElements(const XMLElement* parent, SDataGroup& group, const tstring& path) {
    for (const XMLElement* element = parent->FirstChildElement("data"); element;
         element = element->NextSiblingElement("data")) {
        const QString idText = Attribute(element, "id", "");
        bool tooWide = false;
        // When the range is too wide, `ids` comes back empty, so this element adds no item. Data
        // elements nested inside it are still read at the end of the loop.
        const QStringList ids = ExpandNumberList(idText, true, &tooWide);
        if (tooWide)
            WriteRunLog(
                L"data-item tree file %ls line %d: the id range %ls of the data element holds more than %llu "
                L"identifiers; the data element adds nothing",
                path.c_str(), element->GetLineNum(), App::ToTString(idText).c_str(), kMaxIdRange);
        // The name list is limited to the number of ids, so each DI has at most one name.
        const QStringList names = ExpandNameList(Attribute(element, "name", ""), static_cast<std::size_t>(ids.size()));
        const QString desc = Attribute(element, "desc", "");
        // The loop stops at the shorter list, so ids without a name are dropped silently.
        for (qsizetype i = 0; i < ids.size() && i < names.size(); ++i) {
            SDataGroupItem item;
            if (!ReadIdPiece(ids[i], item.m_dwDI)) {
                WriteRunLog(
                    L"data-item tree file %ls line %d: the data element's id piece \"%ls\" (name \"%ls\") is not an "
                    L"identifier of 1 to 8 hexadecimal digits; skipped",
                    path.c_str(), element->GetLineNum(), App::ToTString(ids[i]).c_str(),
                    App::ToTString(names[i]).c_str());
                continue;
            }
            item.m_strName = names[i];
            item.m_strDesc = desc;
            // The items copy the group's AFNs and init flag, so the caller must set those fields
            // before calling here.
            item.m_iSetCmd = group.m_iSetCmd;
            item.m_iGetCmd = group.m_iGetCmd;
            item.m_bInit = group.m_bInit;
            group.m_vecItems.push_back(std::move(item));
        }
        // Nested elements are read after this element's own items, so their items follow in
        // m_vecItems. That order is what the item index role refers to.
        ReadDataElements(element, group, path);
    }
}

void SetNodeData(QTreeWidgetItem* node, std::uint32_t itemData, bool isDataItem, const QString& tip) {
    // A menu group id is stored here as quint32 too; GetNodeDataGroup casts it back to int.
    node->setData(0, kItemDataRole, QVariant::fromValue<quint32>(itemData));
    node->setData(0, kIsDataItemRole, isDataItem);
    node->setToolTip(0, tip);
}

void MakeCheckable(QTreeWidgetItem* node) {
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    // Setting a check state makes CheckStateRole valid, which is the mark HasCheckBox tests.
    node->setCheckState(0, Qt::Unchecked);
}

}  // namespace

// Sees the box change that a click or the space key makes, so the tree can tell the view the state
// before it; nodes changed by the program do not pass here.
class CTreeCheckDelegate : public QStyledItemDelegate {
public:
    // The delegate is parented to the tree, so Qt deletes it with the tree.
    explicit CTreeCheckDelegate(CXmlTreeCtrl* tree) : QStyledItemDelegate(tree), m_pTree(tree) {}

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        const QVariant before = index.data(Qt::CheckStateRole);
        const bool handled = QStyledItemDelegate::editorEvent(event, model, option, index);
        // An invalid `before` means the node has no box, so nothing is reported. `wasChecked` is
        // the state before the toggle.
        if (before.isValid() && index.data(Qt::CheckStateRole) != before)
            m_pTree->OnUserToggled(index, before.toInt() == Qt::Checked);
        return handled;
    }

private:
    CXmlTreeCtrl* m_pTree;
};

// In hex mode the work is handed to ExpandDataIds. Otherwise the text is either a plain list or
// one decimal range "first-last", e.g. "3-6" gives 3, 4, 5 and 6.
QStringList ExpandNumberList(const QString& text, bool hexMode, bool* tooWide) {
    if (tooWide) *tooWide = false;
    QStringList out;
    const tstring wide = App::ToTString(text);
    if (hexMode) {
        std::vector<tstring> ids;
        // On a range that is too large, the result is empty and *tooWide tells the caller why.
        if (ExpandDataIds(wide, ids) == kIdRangeTooLarge) {
            if (tooWide) *tooWide = true;
            return out;
        }
        for (const tstring& id : ids) out.push_back(App::FromTString(id));
        return out;
    }
    const std::size_t dash = wide.find(L'-');
    if (dash == tstring::npos) {
        for (const tstring& piece : SplitCatalogList(wide)) out.push_back(App::FromTString(piece));
        return out;
    }
    // The first bound holds no '-', so it is never negative; a negative last bound gives nothing.
    const long long first = TextToInt(wide.substr(0, dash));
    const long long last = TextToInt(wide.substr(dash + 1));
    // A reversed range gives an empty list with *tooWide left false.
    if (last < first) return out;
    // Example: "1-5" counts 5 values; a count above kMaxIdRange gives nothing and sets *tooWide.
    if (static_cast<unsigned long long>(last - first + 1) > kMaxIdRange) {
        if (tooWide) *tooWide = true;
        return out;
    }
    for (long long value = first; value <= last; ++value) out.push_back(QString::number(value));
    return out;
}

QStringList ExpandNameList(const QString& text, std::size_t limit) {
    QStringList out;
    // `limit` lets the caller cap the names at the number of ids it has.
    for (const tstring& name : ExpandDataNames(App::ToTString(text), limit)) out.push_back(App::FromTString(name));
    return out;
}

CXmlTreeCtrl::CXmlTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("CXmlTreeCtrl"));
    setAccessibleName(QStringLiteral("数据项"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new CTreeCheckDelegate(this));
    // Item clicks are passed through OnItemClicked so that clicks which toggled a box can be held
    // back.
    connect(this, &QTreeWidget::itemClicked, this, &CXmlTreeCtrl::OnItemClicked);
}

CXmlTreeCtrl::~CXmlTreeCtrl() = default;

int CXmlTreeCtrl::LoadTree() {
    return LoadTree(HomePath(L"menu.xml"), HomePath(L"datagroup.xml"));
}

int CXmlTreeCtrl::LoadTree(const tstring& menuPath, const tstring& dataGroupPath) {
    // clear() deletes every node before the vectors and maps the nodes index into are emptied.
    clear();
    // Raising the generation makes any pending ClearCheckLater timer a no-op.
    ++m_iGeneration;
    m_vecMenuGroups.clear();
    m_vecDataGroups.clear();
    m_mapGroupIndex.clear();
    m_mapDIGroup.clear();
    m_bBuiltin = false;

    // The data-group file is read only when the menu file parsed with a menu root.
    if (ReadMenuFile(menuPath))
        ReadDataGroupFile(dataGroupPath);
    else
        WriteRunLog(L"data-item tree file %ls is not read because %ls gave no menu", dataGroupPath.c_str(),
                    menuPath.c_str());
    // The fallback applies only when both lists are empty. A failed menu file leaves both empty,
    // so it always ends here.
    if (m_vecMenuGroups.empty() && m_vecDataGroups.empty()) {
        WriteRunLog(L"the data-item tree files %ls and %ls gave no group; the built-in tree is used", menuPath.c_str(),
                    dataGroupPath.c_str());
        LoadBuiltinTree();
    }
    BuildNodes(nullptr, m_vecMenuGroups);
    // Expands only the top-level nodes.
    expandToDepth(0);
    // Returns 0 for the built-in tree and 1 for a tree read from the files.
    return m_bBuiltin ? 0 : 1;
}

bool CXmlTreeCtrl::ReadMenuFile(const tstring& path) {
    XMLDocument doc;
    const XMLElement* root = LoadTreeDocument(path, doc, "menu");
    if (!root) return false;
    std::set<int> known;
    ReadMenuGroups(root, m_vecMenuGroups, known, path);
    if (m_vecMenuGroups.empty()) WriteRunLog(L"data-item tree file %ls holds no menu group", path.c_str());
    // Returns true even when the menu holds no group, so the data-group file is still read.
    return true;
}

void CXmlTreeCtrl::ReadDataGroupFile(const tstring& path) {
    XMLDocument doc;
    const XMLElement* root = LoadTreeDocument(path, doc, "datagroup");
    if (!root) return;
    for (const XMLElement* element = root->FirstChildElement("group"); element;
         element = element->NextSiblingElement("group")) {
        SDataGroup group;
        group.m_iId = TextToInt(App::ToTString(Attribute(element, "id", "")));
        // m_mapGroupIndex serves as the set of ids already seen; the first group with an id is
        // kept.
        if (m_mapGroupIndex.count(group.m_iId) != 0) {
            WriteRunLog(L"data-item tree file %ls line %d: data group id %d is already known; skipped", path.c_str(),
                        element->GetLineNum(), group.m_iId);
            continue;
        }
        group.m_strName = Attribute(element, "name", "");
        group.m_strDesc = Attribute(element, "desc", "");
        group.m_iSetCmd = ReadAfn(Attribute(element, "setcmd", "-1"));
        group.m_iGetCmd = ReadAfn(Attribute(element, "getcmd", "-1"));
        group.m_bInit = IsTrueText(App::ToTString(Attribute(element, "init", "false")));
        // The AFNs and init flag are set above before this call, because ReadDataElements copies
        // them into each item.
        ReadDataElements(element, group, path);
        AddDataGroup(std::move(group));
    }
    if (m_vecDataGroups.empty()) WriteRunLog(L"data-item tree file %ls holds no data group", path.c_str());
}

void CXmlTreeCtrl::AddDataGroup(SDataGroup group) {
    // Taken before push_back, so `position` is the index the group will have in m_vecDataGroups.
    const std::size_t position = m_vecDataGroups.size();
    m_mapGroupIndex.emplace(group.m_iId, position);
    for (const SDataGroupItem& item : group.m_vecItems) m_mapDIGroup.emplace(item.m_dwDI, position);
    m_vecDataGroups.push_back(std::move(group));
}

void CXmlTreeCtrl::LoadBuiltinTree() {
    m_bBuiltin = true;
    SMenuGroup root;
    root.m_iId = kBuiltinRootId;
    root.m_strName = QString::fromUtf8(kBuiltinRootName);
    for (const SBuiltinGroup& builtin : BuiltinGroups()) {
        SMenuGroup menu;
        // Each menu child and its data group share an id, so BuildNodes joins them when it finds
        // the leaf.
        menu.m_iId = builtin.id;
        menu.m_strName = QString::fromUtf8(builtin.name);
        // Copied rather than moved because menu.m_strName is still read below.
        root.m_vecChildren.push_back(menu);

        SDataGroup group;
        group.m_iId = builtin.id;
        group.m_strName = menu.m_strName;
        // Every built-in group writes with AFN 4, reads with AFN 10 and has init set.
        group.m_iSetCmd = 4;
        group.m_iGetCmd = 10;
        group.m_bInit = true;
        for (const SBuiltinItem& builtinItem : builtin.items) {
            SDataGroupItem item;
            item.m_dwDI = builtinItem.di;
            item.m_strName = QString::fromUtf8(builtinItem.name);
            item.m_strDesc = QString::fromUtf8(builtinItem.desc);
            item.m_iSetCmd = group.m_iSetCmd;
            item.m_iGetCmd = group.m_iGetCmd;
            item.m_bInit = group.m_bInit;
            group.m_vecItems.push_back(std::move(item));
        }
        AddDataGroup(std::move(group));
    }
    m_vecMenuGroups.push_back(std::move(root));
}

void CXmlTreeCtrl::BuildNodes(QTreeWidgetItem* parentNode, const std::vector<SMenuGroup>& groups) {
    for (const SMenuGroup& group : groups) {
        // Nodes are owned by their parent node or by the tree, and are freed by clear() on the
        // next load.
        QTreeWidgetItem* node = parentNode ? new QTreeWidgetItem(parentNode) : new QTreeWidgetItem(this);
        node->setText(0, group.m_strName);
        SetNodeData(node, static_cast<std::uint32_t>(group.m_iId), false,
                    QStringLiteral("%1 GroupID:%2").arg(group.m_strName).arg(group.m_iId));
        // A group with children never shows data items, even if a data group has the same id.
        if (!group.m_vecChildren.empty()) {
            BuildNodes(node, group.m_vecChildren);
            continue;
        }
        // Only a leaf menu group joins its data group; it and its items get check boxes.
        const SDataGroup* dataGroup = FindDataGroup(group.m_iId);
        if (!dataGroup) continue;
        MakeCheckable(node);
        for (std::size_t i = 0; i < dataGroup->m_vecItems.size(); ++i) {
            const SDataGroupItem& item = dataGroup->m_vecItems[i];
            auto* itemNode = new QTreeWidgetItem(node);
            itemNode->setText(0, item.m_strName);
            SetNodeData(
                itemNode, item.m_dwDI, true,
                QStringLiteral("%1 DI:%2").arg(item.m_strName).arg(item.m_dwDI, 8, 16, QLatin1Char('0')).toUpper());
            // `i` is the item's position in the data group's m_vecItems, which GetDataItem reads
            // back.
            itemNode->setData(0, kItemIndexRole, QVariant::fromValue<qulonglong>(i));
            if (!item.m_strDesc.isEmpty()) itemNode->setData(0, Qt::AccessibleDescriptionRole, item.m_strDesc);
            MakeCheckable(itemNode);
        }
    }
}

bool CXmlTreeCtrl::IsDataItem(std::uint32_t di) const {
    return m_mapDIGroup.count(di) != 0;
}

const SDataGroup* CXmlTreeCtrl::FindDataGroupOfDI(std::uint32_t di) const {
    const auto found = m_mapDIGroup.find(di);
    return found == m_mapDIGroup.end() ? nullptr : &m_vecDataGroups[found->second];
}

const SDataGroup* CXmlTreeCtrl::FindDataGroup(int id) const {
    const auto found = m_mapGroupIndex.find(id);
    return found == m_mapGroupIndex.end() ? nullptr : &m_vecDataGroups[found->second];
}

const SDataGroupItem* CXmlTreeCtrl::GetDataItem(const QTreeWidgetItem* node) const {
    if (!IsDataItemNode(node)) return nullptr;
    const SDataGroup* group = GetNodeDataGroup(node);
    const std::size_t index = node->data(0, kItemIndexRole).toULongLong();
    // A null group or an index past the end gives null rather than an invalid element.
    return group && index < group->m_vecItems.size() ? &group->m_vecItems[index] : nullptr;
}

const SDataGroup* CXmlTreeCtrl::GetNodeDataGroup(const QTreeWidgetItem* node) const {
    if (!node) return nullptr;
    // A data item node's group node is its parent; any other node is taken as its own group node.
    const QTreeWidgetItem* groupNode = IsDataItemNode(node) ? node->parent() : node;
    // A group node has a box exactly when it is a leaf menu group joined to a data group.
    if (!groupNode || !HasCheckBox(groupNode)) return nullptr;
    // Casting back to int recovers the group id stored by SetNodeData.
    return FindDataGroup(static_cast<int>(GetItemData(groupNode)));
}

bool CXmlTreeCtrl::IsDataItemNode(const QTreeWidgetItem* node) {
    return node && node->data(0, kIsDataItemRole).toBool();
}

std::uint32_t CXmlTreeCtrl::GetItemData(const QTreeWidgetItem* node) {
    return node ? node->data(0, kItemDataRole).value<quint32>() : 0;
}

bool CXmlTreeCtrl::HasCheckBox(const QTreeWidgetItem* node) {
    return node && node->data(0, Qt::CheckStateRole).isValid();
}

bool CXmlTreeCtrl::GetCheck(const QTreeWidgetItem* node) {
    return HasCheckBox(node) && node->checkState(0) == Qt::Checked;
}

void CXmlTreeCtrl::SetCheck(QTreeWidgetItem* node, bool checked) {
    if (HasCheckBox(node)) node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void CXmlTreeCtrl::ClearAllChecks() {
    std::vector<QTreeWidgetItem*> stack;
    // Top-level nodes are pushed in reverse, and so are children below, so the depth-first walk
    // visits nodes in display order.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* node = stack.back();
        stack.pop_back();
        // Nodes without a box are skipped by SetCheck.
        SetCheck(node, false);
        for (int i = node->childCount() - 1; i >= 0; --i) stack.push_back(node->child(i));
    }
}

void CXmlTreeCtrl::ClearCheckLater(QTreeWidgetItem* node, int delayMs) {
    // The nodes live until the tree is loaded again; a timer from before a reload does nothing.
    const int generation = m_iGeneration;
    // The raw node pointer is used only while the generation is unchanged. Using `this` as the
    // context object means Qt drops the call if the tree is destroyed first.
    QTimer::singleShot(delayMs, this, [this, node, generation] {
        if (generation == m_iGeneration) SetCheck(node, false);
    });
}

QList<QTreeWidgetItem*> CXmlTreeCtrl::GetCheckedNodes() const {
    QList<QTreeWidgetItem*> checked;
    // QTreeWidgetItemIterator needs a non-const tree, hence the const_cast. It visits every node,
    // expanded or not.
    for (QTreeWidgetItemIterator it(const_cast<CXmlTreeCtrl*>(this)); *it; ++it)
        if (GetCheck(*it)) checked.push_back(*it);
    return checked;
}

void CXmlTreeCtrl::OnUserToggled(const QModelIndex& index, bool wasChecked) {
    QTreeWidgetItem* node = itemFromIndex(index);
    if (!node) return;
    // Marks the current press as one that toggled a box, so OnItemClicked does not also emit
    // NodeClicked for it.
    m_bToggledByPress = true;
    // Makes the toggled node the current item, so a box toggle also moves the selection there.
    setCurrentItem(node);
    Q_EMIT NodeCheckClicked(node, wasChecked);
}

void CXmlTreeCtrl::OnItemClicked(QTreeWidgetItem* node) {
    // NodeClicked is sent only for clicks whose press toggled no box.
    if (!m_bToggledByPress) Q_EMIT NodeClicked(node);
}

void CXmlTreeCtrl::mousePressEvent(QMouseEvent* event) {
    // Every new press clears the flag before Qt handles it, so an earlier toggle does not suppress
    // a later plain click.
    m_bToggledByPress = false;
    QTreeWidget::mousePressEvent(event);
}
