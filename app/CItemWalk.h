#pragma once
// The item walk: lays the catalogue items of a DI over the bytes of an answer and shows them as rows
// and groups of a workbench grid, with the same shapes, names and keys whether the bytes came from a
// terminal (WalkItem), are the defaults of a freshly ticked item (AddInitialItem), or the user changed
// a count (SetRepetitions). The workbench view, the alarm and task report views share this one walk;
// EncodeItem is its inverse, used to write edited values back.
//
// Shapes of an item with sub-items:
//   group item (m_iBitSize < 1)      group "%s[包含子项]", sub-items keyed by 0-based position
//   bit field (all sub-items bits)   value-list group "%s" described by the cut bytes' hex, sub-rows
//                                    keyed 100, 101, ... in visiting order (last to first when the item's
//                                    byte order is 0)
//   counted item                     group "%s[包含数量及子项]": count row (key 0), then per repetition i
//                                    every sub-item j, keyed RepetitionKey(i, j), names suffixed i
//   length item (one sub-item of     group "%s[包含长度及子项]": length row (key 0), data row (key 1)
//   no size)
// A data reference (m_bDataRef) is followed by the referenced DI's items in the same parent, keyed
// d × 1000 + 1001, + 1002, ... (d the reference's own key); "未配置数据" or "无法解析" keyed d × 1000 + 1000.

#include <cstdint>

#include "app/CDIPropertyGridProperty.h"
#include "platform/Bytes.h"

class CDataSetManager;
class CDataSetItemVector;
class DataSetItem;

class CItemWalk {
public:
    using ItemData = CPropertyGridProperty::ItemData;
    static constexpr int kNoSuffix = -1;
    /// Data references followed in a row; deeper ones show their bytes as "无法解析".
    static constexpr int kMaxRefDepth = 8;
    /// Key of sub-item j of repetition i (0-based) in a counted group. The first sub-item of a
    /// repetition is keyed i + 1; further sub-items of the same repetition keep keys of their own
    /// (the high half counts the sub-item), so every sub-item of every repetition has its own row.
    static ItemData RepetitionKey(std::uint32_t i, std::size_t j) {
        return static_cast<ItemData>(i) + 1 + (static_cast<ItemData>(j) << 32);
    }

    explicit CItemWalk(CDataSetManager* manager);

    /// The child of `parent` keyed `data`, updated to a value row with these texts; a new row when
    /// there is none (a group of the same key is replaced). An enumeration list that exists makes the
    /// row a drop-down of the list's names without free text. The value counts as unmodified.
    CDIPropertyGridProperty* AddValueRow(CDIPropertyGridProperty* parent, ItemData data, const QString& name,
                                         const QString& value, const QString& description, const DataSetItem* item,
                                         int listId, bool readOnly);
    /// The child group keyed `data` (renamed to `name`), or a new one.
    CDIPropertyGridProperty* AddGroup(CDIPropertyGridProperty* parent, ItemData data, const QString& name,
                                      const DataSetItem* item = nullptr, bool valueList = false);

    /// The item walk: `item`, keyed `data` and with the index suffix (kNoSuffix for none), laid over
    /// the front of `bytes` inside `parent`; the bytes it reads are removed. Nothing when no bytes remain.
    void WalkItem(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix, bstring& bytes);
    /// The same shapes filled with the items' defaults.
    void AddInitialItem(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix);
    /// A counted group brought to its count row plus `count` repetitions: surplus rows at the end
    /// are removed, missing repetitions made from the sub-items' defaults. The count is capped by
    /// what one frame can carry.
    void SetRepetitions(CDIPropertyGridProperty* group, const DataSetItem& item, std::uint32_t count);

    /// The bytes of `item` as the rows below (or at) `row` hold them now; false when a row does not
    /// encode (an invalid value, a missing row).
    bool EncodeItem(const CDIPropertyGridProperty* row, const DataSetItem& item, bstring& out) const;
    /// The bytes of every item of `set` inside `parent`, keyed by position, data references included.
    bool EncodeItems(const CDIPropertyGridProperty* parent, const CDataSetItemVector& set, bstring& out) const;
    /// A value row's bytes through its catalogue item (list names turned back into values); raw rows
    /// and "comm" items as typed hex in wire order.
    bool EncodeValue(const CDIPropertyGridProperty* row, bstring& out) const;

    /// The name of an enumeration value, or the value itself.
    QString ListName(int listId, const QString& value) const;
    static QString Hex(const bstring& bytes);
    /// "%s%d" inside a repetition, else the name.
    static QString SuffixedName(const DataSetItem& item, int suffix);
    /// The group label of an item: its group name, or its name.
    static QString GroupLabel(const DataSetItem& item);
    static bool IsBitField(const DataSetItem& item);
    static bool IsLengthItem(const DataSetItem& item);

private:
    void WalkValue(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix, bstring& bytes);
    void WalkBitField(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, bstring& bytes);
    void WalkCounted(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, bstring& bytes);
    void WalkDataRef(CDIPropertyGridProperty* parent, const QString& diText, ItemData data, bstring& bytes);
    /// A value row of `item` with its codec's default text.
    void AddDefaultValue(CDIPropertyGridProperty* parent, const DataSetItem& item, ItemData data, int suffix);
    void AddCountRow(CDIPropertyGridProperty* group, const DataSetItem& item, const QString& value);
    /// The most repetitions of `item` that `bytes` bytes can hold (at least one byte each).
    static std::uint32_t RepetitionsFitting(const DataSetItem& item, std::size_t bytes);

    CDataSetManager* m_pManager;
    int m_iRefDepth = 0;
};
