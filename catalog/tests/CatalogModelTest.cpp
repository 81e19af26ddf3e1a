// The catalogue records and containers: sizes, names, look-ups, duplicates, ordering and locking.

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "catalog/tests/CatalogTestUtil.h"

namespace {

// Adds a top-level item of type "bcd" with decimals, data-ref and read-only at 0, endian at 1, no
// list (-1) and empty default, description and group, and answers the stored item. The arguments
// follow the builder order shown in the first test: name, type, len, decimal, data-ref, read-only,
// endian, unit, list id, default, description, dim, group.
DataSetItem* AddPlain(CDataSetItemVector& set, const tstring& name, int len, const tstring& unit = L"byte",
                      const tstring& dim = L"") {
    return set.AddDataSetItem(name, L"bcd", len, 0, 0, 0, 1, unit, -1, L"", L"", dim, L"");
}

// Same defaults as AddPlain, but the item goes under `parent`, always in bytes and without a dim.
DataSetItem* AddSub(CDataSetItemVector& set, DataSetItem* parent, const tstring& name, int len) {
    return set.AddSubDataSetItem(parent, name, L"bcd", len, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
}

}  // namespace

// Each builder argument must land in its own field. Len 2 with unit "byte" is stored as 16 bits.
TEST(DataSetItem, BuilderStoresEveryValueWhereItBelongs) {
    CDataSetItemVector set;
    const DataSetItem* item =
        set.AddDataSetItem(L"电压", L"bcd", 2, 1, 1, 1, 0, L"byte", 7, L"220.0", L"说明", L"V", L"组名");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_strName, L"电压");
    EXPECT_EQ(item->m_strType, L"bcd");
    EXPECT_EQ(item->m_iBitSize, 16);
    EXPECT_EQ(item->m_iDecimal, 1);
    EXPECT_EQ(item->m_bDataRef, 1);
    EXPECT_EQ(item->m_bReadOnly, 1);
    EXPECT_EQ(item->m_bEndian, 0);
    EXPECT_EQ(item->m_bIsBit, 0);
    EXPECT_EQ(item->m_iListId, 7);
    EXPECT_EQ(item->m_strDefault, L"220.0");
    EXPECT_EQ(item->m_strDesc, L"说明");
    EXPECT_EQ(item->m_strDim, L"V");
    EXPECT_EQ(item->m_strGroupName, L"组名");
    EXPECT_TRUE(item->m_vecSubItems.empty());

    // A default-built item has endian 1 and list -1, so the 0 and 7 passed above show the builder
    // overwrote them.
    const DataSetItem defaults;
    EXPECT_EQ(defaults.m_bEndian, 1);
    EXPECT_EQ(defaults.m_iListId, -1);
    EXPECT_EQ(defaults.m_iBitSize, 0);
}

// Only the exact lower-case unit "bit" makes len a bit count; any other unit, empty included,
// multiplies len by 8. Bytes round bits up: 9 bits give (9 + 7) / 8 = 2. INT_MAX bytes would need
// more bits than an int holds, so the bit count stops at INT_MAX and the bytes follow from that:
// (2147483647 + 7) / 8 = 268435456.
TEST(DataSetItem, UnitDecidesWhetherLenCountsBitsOrBytes) {
    const struct {
        const char* name;
        int len;
        const wchar_t* unit;
        int bits, bytes, isBit;
    } rows[] = {
        {"3 bits", 3, L"bit", 3, 1, 1},
        {"3 bytes", 3, L"byte", 24, 3, 0},
        {"upper-case BIT is not bit", 3, L"BIT", 24, 3, 0},
        {"empty unit counts bytes", 2, L"", 16, 2, 0},
        {"9 bits round up to 2 bytes", 9, L"bit", 9, 2, 1},
        {"0 bytes", 0, L"byte", 0, 0, 0},
        // A huge len from a file saturates instead of overflowing into a negative size.
        {"huge byte count saturates", INT_MAX, L"byte", INT_MAX, 268435456, 0},
        {"largest bit count", INT_MAX, L"bit", INT_MAX, 268435456, 1},
        // A negative size takes no bytes rather than a negative count a reader would misuse.
        {"negative len takes no bytes", -2, L"byte", -16, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh set for each row, so no row sees the items of an earlier one.
        CDataSetItemVector set;
        const DataSetItem* item = AddPlain(set, L"x", row.len, row.unit);
        EXPECT_EQ(item->GetBitSize(), row.bits);
        EXPECT_EQ(item->GetSize(), row.bytes);
        EXPECT_EQ(item->IsBit(), row.isBit);
    }
}

// The dim is added in round brackets only when it is not empty.
TEST(DataSetItem, ItemNameCarriesTheUnitInBrackets) {
    CDataSetItemVector set;
    EXPECT_EQ(AddPlain(set, L"电压", 2, L"byte", L"V")->GetItemName(), L"电压(V)");
    EXPECT_EQ(AddPlain(set, L"电压", 2)->GetItemName(), L"电压");
}

// GetSubItemSize answers 0 and writes the total bytes of every descendant through its argument.
// GetSubItemBitSize sums only the direct children.
TEST(DataSetItem, SubItemSizesCountDescendantsOrDirectChildren) {
    CDataSetItemVector set;
    DataSetItem* leaf = AddPlain(set, L"leaf", 4);
    // Seeded with 99 to show that the argument is overwritten and not added to.
    int bytes = 99;
    EXPECT_EQ(leaf->GetSubItemSize(bytes), 0);
    EXPECT_EQ(bytes, 0);

    // Two one-byte sub-items, each with a two-byte sub-item of its own: 1 + 2 + 1 + 2.
    DataSetItem* parent = AddPlain(set, L"parent", 1);
    DataSetItem* a = AddSub(set, parent, L"a", 1);
    AddSub(set, a, L"a1", 2);
    DataSetItem* b = AddSub(set, parent, L"b", 1);
    AddSub(set, b, L"b1", 2);
    EXPECT_EQ(parent->GetSubItemSize(bytes), 0);
    EXPECT_EQ(bytes, 6);
    // a and b are one byte each, so 8 + 8 = 16; their two-byte children do not count.
    EXPECT_EQ(parent->GetSubItemBitSize(), 16);  // direct children only

    // The data set: leaf 4 + parent 1 + its descendants 6.
    EXPECT_EQ(set.GetSize(bytes), 0);
    EXPECT_EQ(bytes, 11);
}

// Changing a grandchild of the copy, or adding a sub-item to it, must leave the original
// untouched. Then assignment must give an equal item.
TEST(DataSetItem, CopyIsDeep) {
    CDataSetItemVector set;
    DataSetItem* parent = AddPlain(set, L"parent", 1);
    // AddSub answers the new child, so the inner call makes "child" and the outer one puts
    // "grandchild" under it.
    AddSub(set, AddSub(set, parent, L"child", 1), L"grandchild", 1);
    DataSetItem copy = *parent;
    copy.m_vecSubItems[0].m_vecSubItems[0].m_strName = L"changed";
    copy.AddSuDataSetItem(DataSetItem());
    EXPECT_EQ(parent->m_vecSubItems.size(), 1u);
    EXPECT_EQ(parent->m_vecSubItems[0].m_vecSubItems[0].m_strName, L"grandchild");
    DataSetItem assigned;
    assigned = copy;
    EXPECT_EQ(assigned, copy);
}

// FindSubDataSetItem takes an item index and then a sub-item index. It answers null when either
// index is outside its range, negatives included. "second" has no sub-items, so (1, 0) is null
// too.
TEST(DataSetItem, IndexLookupsAnswerNullOutsideTheRange) {
    CDataSetItemVector set;
    DataSetItem* first = AddPlain(set, L"first", 1);
    AddSub(set, first, L"sub0", 1);
    AddSub(set, first, L"sub1", 1);
    AddPlain(set, L"second", 1);
    const struct {
        int index, sub;
        const wchar_t* expected;  // null: no item
    } rows[] = {
        {0, 0, L"sub0"}, {0, 1, L"sub1"}, {0, 2, nullptr},  {0, -1, nullptr},
        {1, 0, nullptr}, {2, 0, nullptr}, {-1, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.index << "/" << row.sub);
        const DataSetItem* found = set.FindSubDataSetItem(row.index, row.sub);
        if (!row.expected) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->m_strName, row.expected);
    }
    EXPECT_EQ(set.FindDataSetItem(1)->m_strName, L"second");
    EXPECT_EQ(set.FindDataSetItem(2), nullptr);
    EXPECT_EQ(set.FindDataSetItem(-1), nullptr);
}

// A null parent is refused by both the set and the map: they answer null and store nothing.
TEST(DataSetItem, SubItemWithoutParentAddsNothing) {
    CDataSetItemVector set;
    AddPlain(set, L"only", 1);
    EXPECT_EQ(AddSub(set, nullptr, L"orphan", 1), nullptr);
    EXPECT_EQ(set.m_vecItems.size(), 1u);
    EXPECT_TRUE(set.m_vecItems[0].m_vecSubItems.empty());

    CDataSetMap map;
    map.AddDataSetData(1, L"s", L"s");
    EXPECT_EQ(map.AddSubDataSetItemData(1, nullptr, L"orphan", L"bcd", 1, 0, 0, 0, 1, L"", -1, L"", L"", L"", L""),
              nullptr);
    EXPECT_TRUE(map.FindDataSetData(1)->m_vecItems.empty());
}

// GetPartentsItem looks for an item with exactly that name, a non-zero size and at least one
// sub-item. Only the third item has all three, so index 2 is expected. A shorter name that is a
// prefix does not match.
TEST(CDataSetItemVector, ParentsItemIsANamedCountedItem) {
    CDataSetItemVector set;
    DataSetItem* group = AddPlain(set, L"测量点数", 0);  // right name, sub-items, but 0 bits: a group
    AddSub(set, group, L"x", 1);
    AddPlain(set, L"测量点数", 1);  // right name, size, but no sub-items
    DataSetItem* counted = AddPlain(set, L"测量点数", 1);
    AddSub(set, counted, L"y", 2);
    EXPECT_EQ(set.GetPartentsItem(L"测量点数"), &set.m_vecItems[2]);
    EXPECT_EQ(set.GetPartentsItem(L"测量点"), nullptr);
}

// AddDataSetData answers 1 for a new id and 0 for one already present. A repeated add keeps the
// first name and description and leaves the items in place. Keys are signed ints, so 0xE0000000, a
// negative number, sorts before 1.
TEST(CDataSetMap, AddsOnceKeepsTheFirstAndOrdersAsSignedIdentifiers) {
    CDataSetMap map;
    EXPECT_EQ(map.AddDataSetData(1, L"one", L"d1"), 1);
    EXPECT_EQ(map.AddDataSetData(Di(0xE0000000u), L"confirm", L"dc"), 1);
    ASSERT_NE(map.AddDataSetItemData(1, L"item", L"bcd", 1, 0, 0, 0, 1, L"", -1, L"", L"", L"", L""), nullptr);
    EXPECT_EQ(map.AddDataSetData(1, L"again", L"d2"), 0);
    EXPECT_EQ(map.FindDataSetData(1)->m_strName, L"one");
    EXPECT_EQ(map.FindDataSetData(1)->m_strDesc, L"d1");
    EXPECT_EQ(map.FindDataSetData(1)->m_iId, 1);
    EXPECT_EQ(map.FindDataSetData(1)->m_vecItems.size(), 1u);
    EXPECT_EQ(map.begin()->first, Di(0xE0000000u));

    // Adding an item to an id with no data set answers null instead of making the set.
    EXPECT_EQ(map.FindDataSetData(2), nullptr);
    EXPECT_EQ(map.AddDataSetItemData(2, L"x", L"bcd", 1, 0, 0, 0, 1, L"", -1, L"", L"", L"", L""), nullptr);
    EXPECT_EQ(map.FindDataSetItem(1, 0)->m_strName, L"item");
    EXPECT_EQ(map.FindDataSetItem(1, 1), nullptr);
    EXPECT_EQ(map.FindDataSetItem(2, 0), nullptr);
}

// Both data sets hold a counted item with the same name. The one under 0xE0000000 is expected
// because the search follows map order, and that negative key comes first.
TEST(CDataSetMap, ParentsSearchVisitsE0000000Before00000001) {
    CDataSetMap map;
    for (const int id : {1, Di(0xE0000000u)}) {
        map.AddDataSetData(id, L"s", L"s");
        DataSetItem* counted = map.AddDataSetItemData(id, L"数量", L"bin", 1, 0, 0, 0, 1, L"", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(id, counted, L"值", L"bcd", 2, 0, 0, 0, 1, L"", -1, L"", L"", L"", L"");
    }
    EXPECT_EQ(map.ItemIsPartentsAndIsDataItem(L"数量"), &map.FindDataSetData(Di(0xE0000000u))->m_vecItems[0]);
    // "值" has no sub-items of its own, so it is not a counted item.
    EXPECT_EQ(map.ItemIsPartentsAndIsDataItem(L"值"), nullptr);
}

// Four threads add disjoint ids (thread t covers t*500 to t*500+499), each with one item, while
// they also look ids up. Every one of the 2000 data sets must be present afterwards with exactly
// one item.
TEST(CDataSetMap, ConcurrentInsertionsAllLand) {
    CDataSetMap map;
    std::vector<std::thread> threads;
    constexpr int kPerThread = 500;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&map, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int id = t * kPerThread + i;
                map.AddDataSetData(id, L"s", L"s");
                map.AddDataSetItemData(id, L"v", L"bcd", 1, 0, 0, 0, 1, L"", -1, L"", L"", L"", L"");
                // A lookup made while other threads insert; its answer is not checked.
                map.FindDataSetData(i);
            }
        });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(map.size(), 4u * kPerThread);
    for (const auto& [id, set] : map) EXPECT_EQ(set.m_vecItems.size(), 1u) << id;
}

// AddListItem answers 1 for a new value and 0 for a value already present. Values compare as exact
// text, so "01" and "1" are both kept. A name lookup answers the first item with that name.
TEST(ListData, ValuesAreUniqueAndLookupsAreExact) {
    ListData list;
    EXPECT_EQ(list.AddListItem(L"1", L"有效", L""), 1);
    EXPECT_EQ(list.AddListItem(L"01", L"有效", L""), 1);  // a different text is a different value
    EXPECT_EQ(list.AddListItem(L"1", L"其他", L"x"), 0);
    ASSERT_EQ(list.m_vecItems.size(), 2u);
    EXPECT_EQ(list.FindListItemFrmValue(L"1")->m_strName, L"有效");
    EXPECT_EQ(list.FindListItemFrmValue(L"2"), nullptr);
    EXPECT_EQ(list.FindListItemFrmName(L"有效")->m_strValue, L"1");  // the first of that name
    EXPECT_EQ(list.FindListItemFrmName(L"其他"), nullptr);
    EXPECT_EQ(list.GetListItem(1)->m_strValue, L"01");
    EXPECT_EQ(list.GetListItem(2), nullptr);
    EXPECT_EQ(list.GetListItem(-1), nullptr);
}

// AddListData adds each list id only once. Adding an item to a list id that is absent answers 0,
// and every item lookup on a missing list answers null.
TEST(CDataListMap, ListsAreAddedOnceAndLookupsNeedTheList) {
    CDataListMap map;
    EXPECT_EQ(map.AddListData(3, 1, L"测量点状态", L"d"), 1);
    EXPECT_EQ(map.AddListData(3, 2, L"other", L""), 0);
    EXPECT_EQ(map.FindListData(3)->m_strName, L"测量点状态");
    EXPECT_EQ(map.FindListData(3)->m_iType, 1);
    EXPECT_EQ(map.FindListData(3)->m_iId, 3);
    EXPECT_EQ(map.AddListItem(3, L"0", L"无效", L""), 1);
    EXPECT_EQ(map.AddListItem(3, L"0", L"again", L""), 0);
    EXPECT_EQ(map.AddListItem(4, L"0", L"no list", L""), 0);
    EXPECT_EQ(map.FindListItemFrmValue(3, L"0")->m_strName, L"无效");
    EXPECT_EQ(map.FindListItemFrmName(3, L"无效")->m_strValue, L"0");
    EXPECT_EQ(map.GetListItem(3, 0)->m_strName, L"无效");
    EXPECT_EQ(map.FindListData(4), nullptr);
    EXPECT_EQ(map.FindListItemFrmValue(4, L"0"), nullptr);
    EXPECT_EQ(map.FindListItemFrmName(4, L"无效"), nullptr);
    EXPECT_EQ(map.GetListItem(4, 0), nullptr);
}

// The match is exact and case-sensitive: "int" gives 1, "float" gives 2, and anything else, a
// trailing blank included, gives 0.
TEST(CDataListMap, ParseListTypeIsExact) {
    const struct {
        const wchar_t* text;
        int type;
    } rows[] = {{L"int", 1}, {L"float", 2}, {L"INT", 0}, {L"Float", 0}, {L"", 0}, {L"text", 0}, {L"int ", 0}};
    for (const auto& row : rows) EXPECT_EQ(CDataListMap::ParseListType(row.text), row.type) << Narrow(row.text);
}

// Both readers take the number at the start of the value, skipping leading blanks, and give 0 when
// there is none. The int reader stops at INT_MAX for "99999999999", while the float reader keeps
// the larger value.
TEST(ListItem, NumbersAtTheStartOfTheValue) {
    const struct {
        const wchar_t* value;
        int asInt;
        float asFloat;
    } rows[] = {
        {L"255", 255, 255.0f}, {L"-3", -3, -3.0f}, {L"1.5", 1, 1.5f}, {L"12abc", 12, 12.0f},
        {L"abc", 0, 0.0f},     {L"", 0, 0.0f},     {L" 7", 7, 7.0f},  {L"99999999999", INT_MAX, 99999999999.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.value));
        // Brace order is the value first, then the name.
        const ListItem item{row.value, L"n", L""};
        EXPECT_EQ(item.String2Int(), row.asInt);
        EXPECT_FLOAT_EQ(item.String2Float(), row.asFloat);
    }
}
