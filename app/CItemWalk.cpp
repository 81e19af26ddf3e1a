/*
 * Lays catalogue items over received bytes to build rows and groups in a property grid, rebuilds
 * the same shapes from defaults, and encodes edited rows back into bytes. WalkItem picks a handler
 * by the item's shape: WalkValue, WalkBitField or WalkCounted. Each handler takes bytes from the
 * front of one shared buffer, so the order of the calls follows the order of the bytes.
 * AddInitialItem and SetRepetitions give rows the same keys from defaults, and EncodeItem finds
 * them again with FindChild. AddValueRow and AddGroup reuse a child of the same key, so walking
 * again updates the grid in place. m_iRefDepth is kept across the recursion and limits how many
 * data references are followed in a row.
 */
#include "app/CItemWalk.h"

#include <algorithm>
#include <climits>

#include "app/AppUtil.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/Text.h"
#include "rule/CDataTypeFactory.h"

namespace {

// SetRepetitions passes this to RepetitionsFitting, so repetitions made from defaults never exceed
// what this many bytes can hold.
constexpr std::size_t kFrameDataLimit = 65535;  // user data of one frame: the most one count can fill

// Splits off up to count bytes from the front. When fewer remain it returns them all and leaves
// bytes empty, e.g. 5 bytes with count 8 give all 5 and an empty rest.
bstring TakeFront(bstring& bytes, std::size_t count) {
    count = std::min(count, bytes.size());
    bstring front = bytes.substr(0, count);
    bytes = bytes.substr(count);
    return front;
}

// Items of type "comm" are shown and encoded as raw hex, not through their codec's text.
bool IsCommItem(const DataSetItem& item) {
    return item.m_strType == L"comm";
}

// A data reference's value read as a DI: 1 to 8 hex digits, anything else 0.
std::uint32_t DiFromText(const QString& text) {
    // Surrounding spaces are trimmed first. More than 8 digits could not fit 32 bits, so they give
    // 0 like any unparsable text, e.g. " 1a2b " gives 0x1A2B.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 8) return 0;
    bool ok = false;
    const std::uint32_t di = t.toUInt(&ok, 16);
    return ok ? di : 0;
}

// Puts the low `width` bits of `field` (least significant byte first) at bit `pos` of `out`.
void PlaceBits(bstring& out, const bstring& field, int pos, int width) {
    for (int j = 0; j < width; ++j) {
        const std::size_t from = static_cast<std::size_t>(j / 8);
        // Bits past the end of the field's bytes stay 0, so a short field fills only its low bits.
        if (from >= field.size()) break;
        if (((field[from] >> (j % 8)) & 1u) == 0) continue;
        // Target bit is counted from the start of out, e.g. pos 10 and j 3 give bit 13, which is
        // bit 5 of byte 1.
        const long long to = static_cast<long long>(pos) + j;
        // Bits past the end of out are dropped rather than written; to only grows, so the loop can
        // stop at the first such bit.
        if (to / 8 >= static_cast<long long>(out.size())) break;
        out[static_cast<std::size_t>(to / 8)] |= static_cast<std::uint8_t>(1u << (to % 8));
    }
}

// Sums in 64 bits and clamps to 0..INT_MAX, so a huge or negative m_iBitSize cannot wrap the
// running bit position.
int AddBits(int pos, int bits) {
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(pos) + bits, 0, INT_MAX));
}

// The sub-items of a bit field in the order they are visited: first to last, or last to first when
// the item's byte order is 0.
std::vector<const DataSetItem*> VisitOrder(const DataSetItem& item) {
    std::vector<const DataSetItem*> order;
    for (const DataSetItem& sub : item.m_vecSubItems) order.push_back(&sub);
    if (item.m_bEndian == 0) std::reverse(order.begin(), order.end());
    return order;
}

}  // namespace

// m_pManager may be null. ListName, AddValueRow and the data-reference paths check it, and then
// skip the list and DI lookups.
CItemWalk::CItemWalk(CDataSetManager* manager) : m_pManager(manager) {}

QString CItemWalk::Hex(const bstring& bytes) {
    return App::FromTString(BytesToHex(bytes));
}

// Inside repetition i the index is appended, e.g. name "X" with suffix 2 gives "X2"; kNoSuffix
// keeps the bare name.
QString CItemWalk::SuffixedName(const DataSetItem& item, int suffix) {
    const QString name = App::FromTString(item.GetItemName());
    return suffix == kNoSuffix ? name : name + QString::number(suffix);
}

QString CItemWalk::GroupLabel(const DataSetItem& item) {
    return App::FromTString(item.m_strGroupName.empty() ? item.m_strName : item.m_strGroupName);
}

// Needs at least one sub-item, a positive bit size of its own, and every sub-item flagged m_bIsBit
// 1. A single non-bit sub-item sends the item to WalkCounted instead.
bool CItemWalk::IsBitField(const DataSetItem& item) {
    if (item.m_vecSubItems.empty() || item.m_iBitSize < 1) return false;
    return std::all_of(item.m_vecSubItems.begin(), item.m_vecSubItems.end(),
                       [](const DataSetItem& sub) { return sub.m_bIsBit == 1; });
}

// Exactly one sub-item with bit size 0 marks a length-prefixed block, where the count gives bytes
// of data rather than repetitions.
bool CItemWalk::IsLengthItem(const DataSetItem& item) {
    return item.m_vecSubItems.size() == 1 && item.m_vecSubItems[0].m_iBitSize == 0;
}

// Without a list id (-1) or a manager the value text passes through unchanged.
QString CItemWalk::ListName(int listId, const QString& value) const {
    if (listId == -1 || m_pManager == nullptr) return value;
    return App::FromTString(m_pManager->GetListItemName(listId, App::ToTString(value)));
}

CDIPropertyGridProperty* CItemWalk::AddValueRow(CDIPropertyGridProperty* parent, ItemData data, const QString& name,
                                                const QString& value, const QString& description,
                                                const DataSetItem* item, int listId, bool readOnly) {
    if (parent == nullptr) return nullptr;
    CDIPropertyGridProperty* row = parent->FindChild(data);
    // A group under the same key is removed first, so a value row never keeps a group's children
    // when an item's shape changes between walks.
    if (row != nullptr && row->IsGroup()) {
        CPropertyGridProperty* old = row;
        parent->RemoveSubItem(old);
        row = nullptr;
    }
    // An existing row is updated in place, which keeps its position among its siblings.
    if (row == nullptr) {
        row = new CDIPropertyGridProperty(name, value, description, data);
        parent->AddSubItem(row);
    } else {
        row->SetName(name);
        row->SetValue(value);
        row->SetDescription(description);
    }
    // Options are cleared on every call, so a row whose list changed or is gone does not keep the
    // old choices.
    row->RemoveAllOptions();
    const ListData* list =
        (listId != -1 && m_pManager != nullptr) ? m_pManager->m_mapDataList.FindListData(listId) : nullptr;
    if (list != nullptr) {
        for (const ListItem& entry : list->m_vecItems) row->AddOption(App::FromTString(entry.m_strName));
        // Only a list that the manager finds turns the row into a fixed drop-down. An unknown list
        // id leaves free text.
        row->AllowEdit(false);
    }
    row->SetDataSetItem(item);
    row->SetHasValue(true);
    row->Enable(!readOnly);
    row->ResetOriginalValue();
    return row;
}

CDIPropertyGridProperty* CItemWalk::AddGroup(CDIPropertyGridProperty* parent, ItemData data, const QString& name,
                                             const DataSetItem* item, bool valueList) {
    if (parent == nullptr) return nullptr;
    CDIPropertyGridProperty* group = parent->FindChild(data);
    // A value row, or a group whose value-list flag differs, is rebuilt, so a bit field and a
    // plain group under one key are never just relabelled.
    if (group != nullptr && (!group->IsGroup() || group->IsValueList() != valueList)) {
        CPropertyGridProperty* old = group;
        parent->RemoveSubItem(old);
        group = nullptr;
    }
    if (group == nullptr) {
        group = new CDIPropertyGridProperty(name, data, valueList);
        parent->AddSubItem(group);
    } else {
        group->SetName(name);
    }
    group->SetDataSetItem(item);
    return group;
}

// ---------------------------------------------------------------------------------------------
// Walking received bytes
// ---------------------------------------------------------------------------------------------

void CItemWalk::WalkItem(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix,
                         bstring& bytes) {
    // With no bytes left nothing is added, so trailing items of a short answer get no rows at all.
    if (parent == nullptr || bytes.empty()) return;
    if (item.m_vecSubItems.empty()) {
        WalkValue(parent, item, data, suffix, bytes);
    } else if (item.m_iBitSize < 1) {
        CDIPropertyGridProperty* group = AddGroup(parent, data, GroupLabel(item) + QStringLiteral("[包含子项]"), &item);
        for (std::size_t j = 0; j < item.m_vecSubItems.size(); ++j)
            WalkItem(group, item.m_vecSubItems[j], j, kNoSuffix, bytes);
    } else if (IsBitField(item)) {
        WalkBitField(parent, item, data, bytes);
    } else {
        WalkCounted(parent, item, data, bytes);
    }
}

void CItemWalk::WalkValue(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix,
                          bstring& bytes) {
    const QString name = SuffixedName(item, suffix);
    const std::size_t size = static_cast<std::size_t>(item.GetSize());
    // A short tail is shown as the hex of what remains and is consumed, so every later item finds
    // no bytes and adds nothing.
    if (bytes.size() < size) {
        AddValueRow(parent, data, name, Hex(bytes), App::FromTString(item.m_strDesc), &item, -1, item.m_bReadOnly != 0);
        bytes.clear();
        return;
    }
    // The cut is taken before decoding, so even an invalid value consumes exactly its size.
    const bstring cut = TakeFront(bytes, size);
    CDataTypeFactory factory(item);
    factory.SetData(cut, 0);
    const bool valid = factory.GetDataType() != nullptr && factory.IsValid();
    QString value = Hex(cut);
    // Invalid values and comm items keep the hex text. The hex of the cut is always the row's
    // description.
    if (valid && !IsCommItem(item)) value = ListName(item.m_iListId, App::FromTString(factory.GetString()));
    CDIPropertyGridProperty* row =
        AddValueRow(parent, data, name, value, Hex(cut), &item, item.m_iListId, item.m_bReadOnly != 0);
    // Only data references (m_bDataRef 1) go on to lay the referenced DI's items over the bytes
    // that follow.
    if (item.m_bDataRef != 1) return;

    // A reference that cannot be decoded, or one kMaxRefDepth deep, shows everything left as one
    // raw row and consumes it. This bounds recursion when DIs refer to each other. For reference
    // key 3 the raw row is keyed 4000.
    if (!valid || m_iRefDepth >= kMaxRefDepth) {
        AddValueRow(parent, data * 1000 + 1000, QStringLiteral("无法解析"), Hex(bytes), Hex(bytes), nullptr, -1, false);
        bytes.clear();
        return;
    }
    const std::uint32_t di = DiFromText(App::FromTString(factory.GetString()));
    const CDataSetItemVector* set =
        m_pManager != nullptr ? m_pManager->m_mapDataSet.FindDataSetData(static_cast<int>(di)) : nullptr;
    if (set != nullptr && !set->m_vecItems.empty()) {
        row->SetDescription(QStringLiteral("%1(%2)").arg(Hex(cut), App::FromTString(set->m_strName)));
        // The counter brackets the nested walk, so sibling references at the same level start from
        // the same depth. With key 3 the items are keyed 4001, 4002 and so on.
        ++m_iRefDepth;
        for (std::size_t k = 0; k < set->m_vecItems.size(); ++k)
            WalkItem(parent, set->m_vecItems[k], data * 1000 + 1001 + k, kNoSuffix, bytes);
        --m_iRefDepth;
    } else if (!bytes.empty()) {
        AddValueRow(parent, data * 1000 + 1000, QStringLiteral("未配置数据"), Hex(bytes),
                    QStringLiteral("未配置数据项：%1").arg(Hex(bytes)), nullptr, -1, false);
        bytes.clear();
    }
}

void CItemWalk::WalkBitField(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, bstring& bytes) {
    const std::size_t size = static_cast<std::size_t>(item.GetSize());
    // A bit field with too few bytes adds nothing and leaves the buffer untouched, unlike a short
    // value, which consumes it.
    if (bytes.size() < size) return;
    bstring cut = TakeFront(bytes, size);
    CDIPropertyGridProperty* group = AddGroup(parent, data, GroupLabel(item), &item, true);
    group->SetDescription(Hex(cut));
    group->Expand(true);
    int pos = 0;
    // Sub-rows are keyed from 100 in visiting order, matching AddInitialItem and EncodeItem.
    ItemData key = 100;
    for (const DataSetItem* sub : VisitOrder(item)) {
        const QString name = App::FromTString(sub->GetItemName());
        // The whole cut's width is compared with the sub-item's width, not the bits left after
        // pos. A sub-item wider than the cut shows the cut's hex and clears it.
        if (static_cast<long long>(cut.size()) * 8 >= sub->m_iBitSize) {
            CDataTypeFactory factory(*sub);
            // Each sub-item's codec reads the same cut from bit pos, e.g. widths 3 and 5 put the
            // second sub-item at bit 3.
            factory.SetData(cut, pos);
            const bool valid = factory.GetDataType() != nullptr && factory.IsValid();
            const QString stream = App::FromTString(factory.GetDataStream());
            const QString value = valid ? ListName(sub->m_iListId, App::FromTString(factory.GetString())) : stream;
            AddValueRow(group, key, name, value, stream, sub, sub->m_iListId, sub->m_bReadOnly != 0);
        } else {
            AddValueRow(group, key, name, Hex(cut), App::FromTString(sub->m_strDesc), sub, -1, sub->m_bReadOnly != 0);
            cut.clear();
        }
        pos = AddBits(pos, sub->m_iBitSize);
        ++key;
    }
}

void CItemWalk::WalkCounted(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, bstring& bytes) {
    const bool lengthItem = IsLengthItem(item);
    const QString label =
        GroupLabel(item) + (lengthItem ? QStringLiteral("[包含长度及子项]") : QStringLiteral("[包含数量及子项]"));
    CDIPropertyGridProperty* group = AddGroup(parent, data, label, &item);
    const std::size_t size = static_cast<std::size_t>(item.GetSize());
    // The count's bytes are taken before the check, so a short buffer is used up here and shown
    // whole in the fallback row.
    const bstring countBytes = TakeFront(bytes, size);
    const CBin countCodec(countBytes, item.m_iBitSize, CBin::BIN_DEC);
    if (countBytes.size() < size || !countCodec.IsValid()) {
        // Not even the count can be read: its bytes and what follows are shown as they are.
        const bstring rest = countBytes + bytes;
        AddValueRow(group, 0, App::FromTString(item.GetItemName()), Hex(rest), App::FromTString(item.m_strDesc), &item,
                    -1, item.m_bReadOnly != 0);
        bytes.clear();
        return;
    }
    const std::uint32_t n = countCodec.GetDWordValue();
    // The count row shows the number as received, even when fewer repetitions fit.
    AddCountRow(group, item, QString::number(n));

    // For a length item n is a byte count: at most n bytes become the data row. Its description
    // holds the hex of everything that remained before the cut.
    if (lengthItem) {
        const DataSetItem& sub = item.m_vecSubItems[0];
        const QString all = Hex(bytes);
        const bstring block = TakeFront(bytes, n);
        AddValueRow(group, 1, App::FromTString(sub.GetItemName()), Hex(block), all, &sub, item.m_iListId,
                    item.m_bReadOnly != 0);
        return;
    }
    // The count comes from the terminal (up to 2^32 - 1): no more repetitions are made than the bytes
    // that are left can fill.
    const std::uint32_t repetitions = std::min(n, RepetitionsFitting(item, bytes.size()));
    SetRepetitions(group, item, repetitions);
    // The loop also stops once the bytes run out. Each sub-item's name gets the repetition index
    // as its suffix.
    for (std::uint32_t i = 0; i < repetitions && !bytes.empty(); ++i)
        for (std::size_t j = 0; j < item.m_vecSubItems.size(); ++j)
            WalkItem(group, item.m_vecSubItems[j], RepetitionKey(i, j), static_cast<int>(i), bytes);
}

// Rounds up, so a partial last repetition still counts: 10 bytes at 4 per repetition give 3. A
// size of 0 or less counts as 1 byte, and the result is capped at UINT32_MAX.
std::uint32_t CItemWalk::RepetitionsFitting(const DataSetItem& item, std::size_t bytes) {
    int perRepetition = 0;
    item.GetSubItemSize(perRepetition);
    const std::size_t size = static_cast<std::size_t>(std::max(1, perRepetition));
    const std::size_t fit = bytes / size + (bytes % size != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(std::min<std::size_t>(fit, UINT32_MAX));
}

// The count row is always key 0 of its group. SetRepetitions looks for it there and EncodeItem
// reads it back from there.
void CItemWalk::AddCountRow(CDIPropertyGridProperty* group, const DataSetItem& item, const QString& value) {
    AddValueRow(group, 0, App::FromTString(item.GetItemName()), value, QStringLiteral("改变数值可改变子项"), &item,
                item.m_iListId, item.m_bReadOnly != 0);
}

// ---------------------------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------------------------

void CItemWalk::AddDefaultValue(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix) {
    // Without a list, the text of a freshly built codec replaces the stored default whenever that
    // codec is valid, and comm items show its bytes as hex. With a list, the stored default is
    // turned into the list's name.
    QString value = App::FromTString(item.m_strDefault);
    if (item.m_iListId == -1) {
        CDataTypeFactory factory(item);
        if (factory.GetDataType() != nullptr && factory.IsValid())
            value = IsCommItem(item) ? Hex(factory.GetData()) : App::FromTString(factory.GetString());
    } else {
        value = ListName(item.m_iListId, value);
    }
    AddValueRow(parent, data, SuffixedName(item, suffix), value, QString(), &item, item.m_iListId,
                item.m_bReadOnly != 0);
}

void CItemWalk::AddInitialItem(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix) {
    if (parent == nullptr) return;
    if (item.m_vecSubItems.empty()) {
        AddDefaultValue(parent, item, data, suffix);
    } else if (item.m_iBitSize < 1) {
        CDIPropertyGridProperty* group = AddGroup(parent, data, GroupLabel(item) + QStringLiteral("[包含子项]"), &item);
        for (std::size_t j = 0; j < item.m_vecSubItems.size(); ++j)
            AddInitialItem(group, item.m_vecSubItems[j], j, kNoSuffix);
    } else if (IsBitField(item)) {
        CDIPropertyGridProperty* group = AddGroup(parent, data, GroupLabel(item), &item, true);
        ItemData key = 100;
        // Keys run from 100 in visiting order, as WalkBitField makes them.
        for (const DataSetItem* sub : VisitOrder(item)) AddDefaultValue(group, *sub, key++, kNoSuffix);
    } else if (IsLengthItem(item)) {
        CDIPropertyGridProperty* group =
            AddGroup(parent, data, GroupLabel(item) + QStringLiteral("[包含长度及子项]"), &item);
        // The length row gets a prompt instead of a number, and the data row starts empty.
        AddCountRow(group, item, QStringLiteral("请输入长度"));
        const DataSetItem& sub = item.m_vecSubItems[0];
        AddValueRow(group, 1, App::FromTString(sub.GetItemName()), QString(), QString(), &sub, item.m_iListId,
                    item.m_bReadOnly != 0);
    } else {
        CDIPropertyGridProperty* group =
            AddGroup(parent, data, GroupLabel(item) + QStringLiteral("[包含数量及子项]"), &item);
        // A counted item starts with as many repetitions as it has sub-items, e.g. 3 sub-items
        // give count 3 and nine rows after the count row.
        AddCountRow(group, item, QString::number(item.m_vecSubItems.size()));
        SetRepetitions(group, item, static_cast<std::uint32_t>(item.m_vecSubItems.size()));
    }
}

void CItemWalk::SetRepetitions(CDIPropertyGridProperty* group, const DataSetItem& item, std::uint32_t count) {
    const std::size_t perRepetition = item.m_vecSubItems.size();
    // An item without sub-items has no repetitions to build.
    if (group == nullptr || perRepetition == 0) return;
    count = std::min(count, RepetitionsFitting(item, kFrameDataLimit));
    // A missing count row is added before the children are counted, because the arithmetic below
    // takes child 0 to be the count.
    if (group->FindChild(0) == nullptr) AddCountRow(group, item, QString::number(count));
    // The children are the count row plus perRepetition rows per repetition, e.g. count 2 with 3
    // sub-items wants 7. With 10 present, rows from index 7 on are removed.
    const std::size_t wanted = 1 + count * perRepetition;
    const std::size_t have = static_cast<std::size_t>(group->GetSubItemsCount());
    if (have > wanted) group->RemoveSubItemsFrom(static_cast<int>(wanted));
    // Whole repetitions already present are kept, and building resumes after them. E.g. 5 children
    // with 3 per repetition give 1, and the partial second repetition is rebuilt over its existing
    // keys.
    const std::uint32_t present = static_cast<std::uint32_t>((std::min(have, wanted) - 1) / perRepetition);
    for (std::uint32_t i = present; i < count; ++i)
        for (std::size_t j = 0; j < perRepetition; ++j)
            AddInitialItem(group, item.m_vecSubItems[j], RepetitionKey(i, j), static_cast<int>(i));
}

// ---------------------------------------------------------------------------------------------
// Encoding for writes
// ---------------------------------------------------------------------------------------------

bool CItemWalk::EncodeValue(const CDIPropertyGridProperty* row, bstring& out) const {
    if (row == nullptr) return false;
    const DataSetItem* item = row->GetDataSetItem();
    const QString text = row->GetValue();
    // A row with no catalogue item is a raw row.
    if (item == nullptr || IsCommItem(*item)) {
        // Raw bytes are shown and typed in wire order, and sent in that order.
        bstring bytes;
        if (!HexToBytes(App::ToTString(text), bytes)) return false;
        // A positive item size must match the typed byte count exactly; a raw row takes any
        // length.
        if (item != nullptr && item->GetSize() > 0 && bytes.size() != static_cast<std::size_t>(item->GetSize()))
            return false;
        out += bytes;
        return true;
    }
    tstring value = App::ToTString(text);
    // A list name is turned back into its value before the codec parses the text.
    if (item->m_iListId != -1 && m_pManager != nullptr) value = m_pManager->GetListItemValue(item->m_iListId, value);
    CDataTypeFactory factory(*item);
    if (factory.GetDataType() == nullptr) return false;
    factory.SetString(value);
    if (!factory.IsValid()) return false;
    const bstring bytes = factory.GetData();
    // The codec's bytes must also match a positive item size, so a value encoded to the wrong
    // width fails.
    if (item->GetSize() > 0 && bytes.size() != static_cast<std::size_t>(item->GetSize())) return false;
    out += bytes;
    return true;
}

bool CItemWalk::EncodeItem(const CDIPropertyGridProperty* row, const DataSetItem& item, bstring& out) const {
    if (row == nullptr) return false;
    if (item.m_vecSubItems.empty()) {
        if (!EncodeValue(row, out)) return false;
        // Everything after this point runs only for data references.
        if (item.m_bDataRef != 1) return true;
        // The referenced DI's items follow as siblings keyed from the reference's own key.
        const CDIPropertyGridProperty* parent = row->GetDIParent();
        const ItemData d = row->GetData();
        const std::uint32_t di = DiFromText(row->GetValue());
        const CDataSetItemVector* set =
            m_pManager != nullptr ? m_pManager->m_mapDataSet.FindDataSetData(static_cast<int>(di)) : nullptr;
        // Without a parent the sibling rows cannot be found, so the reference fails.
        if (parent == nullptr) return false;
        if (set != nullptr && !set->m_vecItems.empty()) {
            for (std::size_t k = 0; k < set->m_vecItems.size(); ++k)
                if (!EncodeItem(parent->FindChild(d * 1000 + 1001 + k), set->m_vecItems[k], out)) return false;
            return true;
        }
        const CDIPropertyGridProperty* raw = parent->FindChild(d * 1000 + 1000);
        // With no such DI, the raw row's hex follows when that row exists. With neither, only the
        // reference itself is written.
        return raw == nullptr || EncodeValue(raw, out);
    }
    if (item.m_iBitSize < 1) {
        // Each sub-item is encoded from the child at its position; a missing child fails through
        // EncodeValue's null check.
        for (std::size_t j = 0; j < item.m_vecSubItems.size(); ++j)
            if (!EncodeItem(row->FindChild(j), item.m_vecSubItems[j], out)) return false;
        return true;
    }
    if (IsBitField(item)) {
        // Starts from zero bytes of the item's size. Each sub-item's encoded bytes are ORed in at
        // its running bit position, in the same visiting order as the walk.
        bstring bytes(static_cast<std::size_t>(item.GetSize()), 0);
        int pos = 0;
        ItemData key = 100;
        for (const DataSetItem* sub : VisitOrder(item)) {
            bstring field;
            if (!EncodeValue(row->FindChild(key++), field)) return false;
            PlaceBits(bytes, field, pos, sub->m_iBitSize);
            pos = AddBits(pos, sub->m_iBitSize);
        }
        out += bytes;
        return true;
    }
    if (IsLengthItem(item)) {
        // The length is that of the data as typed; the length row only invites the user to type it.
        const CDIPropertyGridProperty* dataRow = row->FindChild(1);
        bstring block;
        if (dataRow == nullptr || !HexToBytes(App::ToTString(dataRow->GetValue()), block)) return false;
        // The length is the typed block's byte count, encoded in m_iBitSize bits; the item fails
        // when CBin reports that value invalid.
        const CBin length(static_cast<unsigned long>(block.size()), item.m_iBitSize, CBin::BIN_DEC);
        if (!length.IsValid()) return false;
        out += length.GetData();
        out += block;
        return true;
    }
    const CDIPropertyGridProperty* countRow = row->FindChild(0);
    bool ok = false;
    // A count row that is missing or is not a decimal number fails the item.
    const unsigned long n = countRow != nullptr ? countRow->GetValue().trimmed().toULong(&ok) : 0;
    if (!ok) return false;
    const CBin count(n, item.m_iBitSize, CBin::BIN_DEC);
    if (!count.IsValid()) return false;
    out += count.GetData();
    // All n repetitions are encoded. A count typed larger than the rows present fails on the first
    // missing RepetitionKey row.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < item.m_vecSubItems.size(); ++j)
            if (!EncodeItem(row->FindChild(RepetitionKey(i, j)), item.m_vecSubItems[j], out)) return false;
    return true;
}

// Stops at the first item that does not encode. out keeps whatever was appended before that point.
bool CItemWalk::EncodeItems(const CDIPropertyGridProperty* parent, const CDataSetItemVector& set, bstring& out) const {
    if (parent == nullptr) return false;
    for (std::size_t j = 0; j < set.m_vecItems.size(); ++j)
        if (!EncodeItem(parent->FindChild(j), set.m_vecItems[j], out)) return false;
    return true;
}
