// The catalogue records and their containers.

#include "catalog/CDataSetManager.h"

#include "platform/Text.h"

#include <climits>

namespace {

// Saturates a 64-bit sum into int range, e.g. 3000000000 gives INT_MAX and -3000000000 gives
// INT_MIN, so totals built from file sizes never wrap when handed back as int.
int ClampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Bytes of every descendant of `item`, in 64 bits so that absurd sizes from a file cannot overflow.
long long DescendantBytes(const DataSetItem& item) {
    long long total = 0;
    // Each child adds its own bytes and then, recursively, everything below it. For a child x of 1
    // byte holding x1 (2) and x2 (1), plus a child y (2), the total is 1 + 2 + 1 + 2 = 6. The
    // recursion goes as deep as the items are nested.
    for (const DataSetItem& sub : item.m_vecSubItems) total += sub.GetSize() + DescendantBytes(sub);
    return total;
}

// Makes one item from the attribute values. The unit is compared exactly with "bit", so only a
// unit already in lower case turns len into a bit count. len 4 with another unit gives 32 bits;
// len 3 with unit "bit" gives 3 bits.
DataSetItem BuildItem(const tstring& name, const tstring& type, int len, int decimal, int dataref, int readonly,
                      int endian, const tstring& unit, int listid, const tstring& strDefault, const tstring& desc,
                      const tstring& dim, const tstring& gname) {
    DataSetItem item;
    item.m_strName = name;
    item.m_strType = type;
    item.m_bIsBit = unit == L"bit" ? 1 : 0;
    // len counts bytes unless the unit is bits; a huge len from a file saturates instead of wrapping.
    item.m_iBitSize = item.m_bIsBit ? len : ClampToInt(static_cast<long long>(len) * 8);
    item.m_iDecimal = decimal;
    item.m_bDataRef = dataref;
    item.m_bReadOnly = readonly;
    item.m_bEndian = endian;
    item.m_iListId = listid;
    item.m_strDefault = strDefault;
    item.m_strDesc = desc;
    item.m_strDim = dim;
    item.m_strGroupName = gname;
    return item;
}

}  // namespace

// ---- DataSetItem ----

int DataSetItem::IsBit() const {
    // Any stored flag other than 1 reads as 0.
    return m_bIsBit == 1 ? 1 : 0;
}

int DataSetItem::GetBitSize() const {
    return m_iBitSize;
}

// Rounds the bit size up to whole bytes: 3 bits give 1 byte, 9 give 2, 16 give 2.
int DataSetItem::GetSize() const {
    // A size of zero or less bits takes no bytes; a negative byte count would make a reader take
    // "everything" when it is used as a length.
    if (m_iBitSize <= 0) return 0;
    // Widening before adding 7 keeps INT_MAX from overflowing; (2147483647 + 7) / 8 = 268435456,
    // which still fits an int.
    return static_cast<int>((static_cast<long long>(m_iBitSize) + 7) / 8);
}

// Gives, through `bytes`, the bytes of every descendant without the item's own size, clamped to
// int; the return value is always 0.
int DataSetItem::GetSubItemSize(int& bytes) const {
    bytes = ClampToInt(DescendantBytes(*this));
    return 0;
}

// Only direct children are counted, by their raw bit sizes; grandchildren are not added. Three bit
// sub-items of 3, 3 and 2 bits give 8.
int DataSetItem::GetSubItemBitSize() const {
    long long bits = 0;
    for (const DataSetItem& sub : m_vecSubItems) bits += sub.m_iBitSize;
    return ClampToInt(bits);
}

// Appends the dimension in parentheses when there is one, e.g. name 电压 with dim V gives "电压(V)".
tstring DataSetItem::GetItemName() const {
    if (m_strDim.empty()) return m_strName;
    return m_strName + L"(" + m_strDim + L")";
}

// Appends a copy to the sub-items. The returned pointer points into the vector, so it stays usable
// only until the same parent gains another sub-item, because the vector may then reallocate.
DataSetItem* DataSetItem::AddSuDataSetItem(DataSetItem const& item) {
    m_vecSubItems.push_back(item);
    return &m_vecSubItems.back();
}

// A negative or past-the-end index gives nullptr instead of touching the vector.
DataSetItem* DataSetItem::FindDataSetSubItem(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_vecSubItems.size()) return nullptr;
    return &m_vecSubItems[static_cast<std::size_t>(index)];
}

// ---- CDataSetItemVector ----

DataSetItem* CDataSetItemVector::AddDataSetItem(DataSetItem const& item) {
    // The pointer into m_vecItems holds only until the next item is added here.
    m_vecItems.push_back(item);
    return &m_vecItems.back();
}

DataSetItem* CDataSetItemVector::AddDataSetItem(const tstring& name, const tstring& type, int len, int decimal,
                                                int dataref, int readonly, int endian, const tstring& unit, int listid,
                                                const tstring& strDefault, const tstring& desc, const tstring& dim,
                                                const tstring& gname) {
    m_vecItems.push_back(
        BuildItem(name, type, len, decimal, dataref, readonly, endian, unit, listid, strDefault, desc, dim, gname));
    return &m_vecItems.back();
}

// A null parent adds nothing and gives nullptr. The new item goes straight into `parent`, so this
// vector's own top-level list does not change.
DataSetItem* CDataSetItemVector::AddSubDataSetItem(DataSetItem* parent, const tstring& name, const tstring& type,
                                                   int len, int decimal, int dataref, int readonly, int endian,
                                                   const tstring& unit, int listid, const tstring& strDefault,
                                                   const tstring& desc, const tstring& dim, const tstring& gname) {
    if (!parent) return nullptr;
    return parent->AddSuDataSetItem(
        BuildItem(name, type, len, decimal, dataref, readonly, endian, unit, listid, strDefault, desc, dim, gname));
}

DataSetItem* CDataSetItemVector::FindDataSetItem(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_vecItems.size()) return nullptr;
    return &m_vecItems[static_cast<std::size_t>(index)];
}

// Gives nullptr when either the item index or the sub-item index is out of range.
DataSetItem* CDataSetItemVector::FindSubDataSetItem(int index, int sub) {
    DataSetItem* item = FindDataSetItem(index);
    return item ? item->FindDataSetSubItem(sub) : nullptr;
}

// Looks only at top-level items and returns the first that has the name, at least one sub-item and
// a positive bit size. A group of size 0 with sub-items therefore never matches.
DataSetItem* CDataSetItemVector::GetPartentsItem(const tstring& name) {
    for (DataSetItem& item : m_vecItems)
        if (item.m_strName == name && !item.m_vecSubItems.empty() && item.m_iBitSize > 0) return &item;
    return nullptr;
}

int CDataSetItemVector::GetSize(int& bytes) const {
    long long total = 0;
    // Counts every level below each top-level item. For items count(1){x(1){x1(2), x2(1)}, y(2)}
    // and after(1), this gives 1 + 4 + 2 + 1 = 8 per... that is, 8 in all. The return value is
    // always 0.
    for (const DataSetItem& item : m_vecItems) total += item.GetSize() + DescendantBytes(item);
    bytes = ClampToInt(total);
    return 0;
}

// ---- CDataSetMap ----

int CDataSetMap::AddDataSetData(int id, const tstring& name, const tstring& desc) {
    // A recursive mutex lets the locking FindDataSetData be called while this lock is held.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An identifier already present is refused with 0, and its name and description stay as they
    // were.
    if (find(id) != end()) return 0;
    // operator[] creates the empty set that the following lines fill.
    CDataSetItemVector& set = (*this)[id];
    set.m_iId = id;
    set.m_strName = name;
    set.m_strDesc = desc;
    return 1;
}

// The set `id` must already exist (AddDataSetData); otherwise nothing is added and the answer is
// nullptr.
DataSetItem* CDataSetMap::AddDataSetItemData(int id, const tstring& name, const tstring& type, int len, int decimal,
                                             int dataref, int readonly, int endian, const tstring& unit, int listid,
                                             const tstring& strDefault, const tstring& desc, const tstring& dim,
                                             const tstring& gname) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CDataSetItemVector* set = FindDataSetData(id);
    if (!set) return nullptr;
    return set->AddDataSetItem(name, type, len, decimal, dataref, readonly, endian, unit, listid, strDefault, desc, dim,
                               gname);
}

// Neither the set nor its items are checked to contain `parent`; the sub-item goes wherever
// `parent` points.
DataSetItem* CDataSetMap::AddSubDataSetItemData(int id, DataSetItem* parent, const tstring& name, const tstring& type,
                                                int len, int decimal, int dataref, int readonly, int endian,
                                                const tstring& unit, int listid, const tstring& strDefault,
                                                const tstring& desc, const tstring& dim, const tstring& gname) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CDataSetItemVector* set = FindDataSetData(id);
    if (!set) return nullptr;
    return set->AddSubDataSetItem(parent, name, type, len, decimal, dataref, readonly, endian, unit, listid, strDefault,
                                  desc, dim, gname);
}

// The pointer is handed out after the lock is released. It points at the map's element, so it
// stays usable while other identifiers are added and ends only if that element is removed.
CDataSetItemVector* CDataSetMap::FindDataSetData(int id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = find(id);
    return it == end() ? nullptr : &it->second;
}

DataSetItem* CDataSetMap::FindDataSetItem(int id, int index) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CDataSetItemVector* set = FindDataSetData(id);
    return set ? set->FindDataSetItem(index) : nullptr;
}

// Returns the first match in the map's iteration order, searching each set's top-level items with
// GetPartentsItem.
DataSetItem* CDataSetMap::ItemIsPartentsAndIsDataItem(const tstring& name) {
    for (auto& [id, set] : *this)
        if (DataSetItem* item = set.GetPartentsItem(name)) return item;
    return nullptr;
}

// ---- ListItem, ListData ----

int ListItem::String2Int() const {
    return TextToInt(m_strValue);
}

// The value is read as double by TextToDouble and then narrowed to float.
float ListItem::String2Float() const {
    return static_cast<float>(TextToDouble(m_strValue));
}

// Values must be unique within a list, so a repeated value is refused with 0. Names may repeat.
int ListData::AddListItem(const tstring& value, const tstring& name, const tstring& desc) {
    if (FindListItemFrmValue(value)) return 0;
    m_vecItems.push_back(ListItem{value, name, desc});
    return 1;
}

// Linear search; the first entry with that exact value wins.
ListItem* ListData::FindListItemFrmValue(const tstring& value) {
    for (ListItem& item : m_vecItems)
        if (item.m_strValue == value) return &item;
    return nullptr;
}

// Linear search; when names repeat, the first entry with the name wins.
ListItem* ListData::FindListItemFrmName(const tstring& name) {
    for (ListItem& item : m_vecItems)
        if (item.m_strName == name) return &item;
    return nullptr;
}

ListItem* ListData::GetListItem(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_vecItems.size()) return nullptr;
    return &m_vecItems[static_cast<std::size_t>(index)];
}

// ---- CDataListMap ----

int CDataListMap::ParseListType(const tstring& text) {
    // Compares exactly, so "FLOAT" or "Int" give 0, the same as any unknown type.
    if (text == L"int") return 1;
    if (text == L"float") return 2;
    return 0;
}

// A repeated list id is refused with 0, and the first list's name, type and description are kept.
int CDataListMap::AddListData(int id, int type, const tstring& name, const tstring& desc) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (find(id) != end()) return 0;
    ListData& list = (*this)[id];
    list.m_iId = id;
    list.m_iType = type;
    list.m_strName = name;
    list.m_strDesc = desc;
    return 1;
}

// Gives 0 both when the list is unknown and when the value is already in it.
int CDataListMap::AddListItem(int id, const tstring& value, const tstring& name, const tstring& desc) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ListData* list = FindListData(id);
    return list ? list->AddListItem(value, name, desc) : 0;
}

ListData* CDataListMap::FindListData(int id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = find(id);
    return it == end() ? nullptr : &it->second;
}

ListItem* CDataListMap::FindListItemFrmValue(int id, const tstring& value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ListData* list = FindListData(id);
    return list ? list->FindListItemFrmValue(value) : nullptr;
}

ListItem* CDataListMap::FindListItemFrmName(int id, const tstring& name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ListData* list = FindListData(id);
    return list ? list->FindListItemFrmName(name) : nullptr;
}

ListItem* CDataListMap::GetListItem(int id, int index) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ListData* list = FindListData(id);
    return list ? list->GetListItem(index) : nullptr;
}
