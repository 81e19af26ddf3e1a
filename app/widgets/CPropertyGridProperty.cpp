/*
 * Implements the rows of a property grid as a tree in which each row owns its sub-items through
 * unique_ptr and keeps its parent pointer, its position and its grid pointer in step with that
 * ownership. Setters compare first and call Changed only when something really differs; Changed
 * tells the grid and climbs through value-list parents, whose joined value depends on their rows.
 * Insertions and removals wrap the change to the child vector in the grid's Begin/End calls, and
 * every attach or detach pushes the grid pointer down the whole subtree. The invisible root marks
 * the top, so GetParent hides it and Changed and Expand ignore it.
 */
#include "app/widgets/CPropertyGridProperty.h"

#include "app/widgets/CSAPropertyGridCtrl.h"

#include <algorithm>

CPropertyGridProperty::CPropertyGridProperty(const QString& groupName, ItemData data, bool isValueList)
    : m_strName(groupName), m_dwData(data), m_bGroup(true), m_bValueList(isValueList) {}

CPropertyGridProperty::CPropertyGridProperty(const QString& name, const QString& value, const QString& description,
                                             ItemData data)
    : m_strName(name), m_strValue(value), m_strOriginal(value), m_strDescription(description), m_dwData(data) {}

// m_strOriginal can copy m_strValue here only because m_strValue is declared first in the class
// and so is already built.
CPropertyGridProperty::CPropertyGridProperty(const QString& name, EYesNo value, const QString& description,
                                             ItemData data)
    : m_strName(name),
      m_strValue(value == EYesNo::Yes ? YesText() : NoText()),
      m_strOriginal(m_strValue),
      m_strDescription(description),
      m_options{YesText(), NoText()},
      m_dwData(data),
      m_bYesNo(true) {}

// The root has no name or value; it only carries the grid pointer that AddSubItems hands down to
// the rows added under it.
CPropertyGridProperty::CPropertyGridProperty(SRootTag, CSAPropertyGridCtrl* grid)
    : m_bGroup(true), m_bRoot(true), m_pGrid(grid) {}

CPropertyGridProperty::~CPropertyGridProperty() = default;

// GetBool compares against exactly this text, so a yes/no row whose value was set to any other
// text reads as false.
QString CPropertyGridProperty::YesText() {
    return QStringLiteral("是");
}

QString CPropertyGridProperty::NoText() {
    return QStringLiteral("否");
}

void CPropertyGridProperty::SetName(const QString& name) {
    if (name == m_strName) return;
    m_strName = name;
    Changed();
}

QString CPropertyGridProperty::GetValue() const {
    // A value-list group builds its value from its rows on each call and ignores m_strValue; rows
    // "1" and "2" give "1, 2".
    if (!m_bValueList) return m_strValue;
    QStringList values;
    values.reserve(GetSubItemsCount());
    for (const auto& child : m_children) values.append(child->GetValue());
    return values.join(QStringLiteral(", "));
}

void CPropertyGridProperty::SetValue(const QString& value) {
    // Setting the same value again sends no RowChanged to the grid.
    if (value == m_strValue) return;
    m_strValue = value;
    Changed();
}

void CPropertyGridProperty::SetDescription(const QString& description) {
    if (description == m_strDescription) return;
    m_strDescription = description;
    Changed();
}

void CPropertyGridProperty::Enable(bool enable) {
    if (enable == m_bEnabled) return;
    m_bEnabled = enable;
    Changed();
}

// Options make the row a list row (IsList) without a Changed call.
void CPropertyGridProperty::AddOption(const QString& option) {
    m_options.append(option);
}

void CPropertyGridProperty::RemoveAllOptions() {
    m_options.clear();
}

bool CPropertyGridProperty::IsModified() const {
    // A value-list group ignores its own original value and is modified exactly when one of its
    // rows is.
    if (m_bValueList) {
        for (const auto& child : m_children)
            if (child->IsModified()) return true;
        return false;
    }
    return m_strValue != m_strOriginal;
}

void CPropertyGridProperty::SetOriginalValue(const QString& value) {
    if (value == m_strOriginal) return;
    m_strOriginal = value;
    Changed();
}

// This copies m_strValue, not GetValue(), so for a value-list group it copies the stored text, not
// the joined one.
void CPropertyGridProperty::ResetOriginalValue() {
    SetOriginalValue(m_strValue);
}

void CPropertyGridProperty::Expand(bool expand) {
    m_bExpanded = expand;
    // m_bExpanded is always kept; the grid is told only when the row is shown in one.
    if (m_pGrid != nullptr && !m_bRoot) m_pGrid->RowExpand(this, expand);
}

CPropertyGridProperty* CPropertyGridProperty::GetParent() const {
    // Rows directly under the root report no parent, the same as rows outside any grid.
    return m_pParent != nullptr && !m_pParent->m_bRoot ? m_pParent : nullptr;
}

CPropertyGridProperty* CPropertyGridProperty::GetSubItem(int index) const {
    if (index < 0 || index >= GetSubItemsCount()) return nullptr;
    return m_children[static_cast<std::size_t>(index)].get();
}

bool CPropertyGridProperty::CanTake(const CPropertyGridProperty* child) const {
    // Rejects null, this row, a row that already has a parent, and a grid root; the loop then
    // rejects any ancestor of this row.
    if (child == nullptr || child == this || child->m_pParent != nullptr || child->m_bRoot) return false;
    // A row cannot take one of its own ancestors (which has a parent anyway, unless it is the top).
    for (const CPropertyGridProperty* p = this; p != nullptr; p = p->m_pParent)
        if (p == child) return false;
    return true;
}

bool CPropertyGridProperty::AddSubItem(CPropertyGridProperty* child) {
    if (!CanTake(child)) return false;
    // A single row goes through the same batch path, so it is true only when exactly that one row
    // was taken.
    std::vector<CPropertyGridProperty*> one{child};
    return AddSubItems(std::move(one)) == 1;
}

int CPropertyGridProperty::AddSubItems(std::vector<CPropertyGridProperty*> children) {
    std::vector<CPropertyGridProperty*> taken;
    taken.reserve(children.size());
    for (CPropertyGridProperty* child : children) {
        if (!CanTake(child)) continue;
        child->m_pParent = this;  // claimed now, so a row listed twice is taken once
        taken.push_back(child);
    }
    // When nothing is taken, the grid gets no insertion at all.
    if (taken.empty()) return 0;
    // With 3 sub-items and 2 rows taken, the grid is told of rows 3 to 4.
    const int first = GetSubItemsCount();
    const int last = first + static_cast<int>(taken.size()) - 1;
    if (m_pGrid != nullptr) m_pGrid->BeginInsertRows(this, first, last);
    m_children.reserve(m_children.size() + taken.size());
    for (CPropertyGridProperty* child : taken) {
        // Read before emplace_back, the count equals the new row's position.
        child->m_iIndex = GetSubItemsCount();
        m_children.emplace_back(child);
        child->SetGridRecursive(m_pGrid);
    }
    if (m_pGrid != nullptr) m_pGrid->EndInsertRows(this, first, last);
    // The joined value of a value-list group now includes the new rows.
    if (m_bValueList) Changed();
    return static_cast<int>(taken.size());
}

bool CPropertyGridProperty::RemoveSubItem(CPropertyGridProperty*& child, bool destroy) {
    if (child == nullptr || child->m_pParent != this) return false;
    // m_iIndex is used directly as the vector position, which holds because every insert and
    // removal renumbers.
    const int index = child->m_iIndex;
    if (m_pGrid != nullptr) m_pGrid->BeginRemoveRows(this, index, index);
    std::unique_ptr<CPropertyGridProperty> owned = std::move(m_children[static_cast<std::size_t>(index)]);
    m_children.erase(m_children.begin() + index);
    // Removing position 1 of 4 renumbers the former 2 and 3 as 1 and 2.
    for (int i = index; i < GetSubItemsCount(); ++i) m_children[static_cast<std::size_t>(i)]->m_iIndex = i;
    owned->m_pParent = nullptr;
    owned->m_iIndex = -1;
    owned->SetGridRecursive(nullptr);
    if (m_pGrid != nullptr) m_pGrid->EndRemoveRows();
    if (destroy) {
        owned.reset();
        child = nullptr;
    } else {
        // Ownership goes back to the caller, whose pointer stays valid.
        owned.release();
    }
    if (m_bValueList) Changed();
    return true;
}

void CPropertyGridProperty::RemoveAllSubItems() {
    RemoveSubItemsFrom(0);
}

void CPropertyGridProperty::RemoveSubItemsFrom(int first) {
    // A negative start counts as 0; a start past the end removes nothing and tells the grid
    // nothing.
    first = std::max(first, 0);
    if (first >= GetSubItemsCount()) return;
    if (m_pGrid != nullptr) m_pGrid->BeginRemoveRows(this, first, GetSubItemsCount() - 1);
    std::vector<std::unique_ptr<CPropertyGridProperty>> removed;
    removed.reserve(m_children.size() - static_cast<std::size_t>(first));
    for (auto it = m_children.begin() + first; it != m_children.end(); ++it) removed.push_back(std::move(*it));
    m_children.erase(m_children.begin() + first, m_children.end());
    for (auto& row : removed) {
        row->m_pParent = nullptr;
        row->m_iIndex = -1;
        row->SetGridRecursive(nullptr);
    }
    if (m_pGrid != nullptr) m_pGrid->EndRemoveRows();
    // The rows are deleted only after EndRemoveRows, so the grid finishes the removal while the
    // objects still exist.
    removed.clear();
    if (m_bValueList) Changed();
}

CPropertyGridProperty* CPropertyGridProperty::FindSubItem(
    const std::function<bool(const CPropertyGridProperty&)>& match, bool recursive) const {
    // All direct sub-items are checked before any deeper row, then each subtree in turn, so a
    // direct third sub-item wins over a match below the first.
    for (const auto& child : m_children)
        if (match(*child)) return child.get();
    if (recursive) {
        for (const auto& child : m_children)
            if (CPropertyGridProperty* found = child->FindSubItem(match, true)) return found;
    }
    return nullptr;
}

CPropertyGridProperty* CPropertyGridProperty::FindSubItemByData(ItemData data, bool recursive) const {
    // Rows built without data have 0, so searching for 0 finds the first such row.
    return FindSubItem([data](const CPropertyGridProperty& p) { return p.m_dwData == data; }, recursive);
}

CPropertyGridProperty* CPropertyGridProperty::FindSubItemByKey(const QString& key, bool recursive) const {
    return FindSubItem([&key](const CPropertyGridProperty& p) { return p.m_strKey == key; }, recursive);
}

CPropertyGridProperty* CPropertyGridProperty::FindSubItemByName(const QString& name, bool recursive) const {
    return FindSubItem([&name](const CPropertyGridProperty& p) { return p.m_strName == name; }, recursive);
}

void CPropertyGridProperty::SetGridRecursive(CSAPropertyGridCtrl* grid) {
    m_pGrid = grid;
    for (auto& child : m_children) child->SetGridRecursive(grid);
}

void CPropertyGridProperty::Changed() {
    // Nothing is reported for the root or for a row outside a grid; the report climbs only while
    // each parent is a value-list group.
    if (m_pGrid == nullptr || m_bRoot) return;
    m_pGrid->RowChanged(this);
    if (m_pParent != nullptr && m_pParent->m_bValueList) m_pParent->Changed();
}
