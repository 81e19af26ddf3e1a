// The item walk over answer bytes, the default rows of a ticked item, count editing and the encoding
// of edited rows, on a small catalogue made for the shapes an item can take.

#include <QtTest>

#include "app/CItemWalk.h"
#include "app/tests/GuiTestSupport.h"
#include "catalog/CDataSetManager.h"

namespace {

// Runs the platform's HexToBytes on the text, so inputs such as "05 AA" or "070100E0 0F" can be
// written with spaces between groups. Expected results are built with the same helper, so both
// sides of each comparison go through one conversion.
bstring Bytes(const char* hex) {
    bstring out;
    HexToBytes(std::string(hex), out);
    return out;
}

// Items are made through the catalogue's own builder: (name, type, len, decimal, dataref, readonly,
// endian, unit, listid, default, desc, dim, group name); unit "bit" counts len in bits.
struct SCatalogue {
    // Room for every item up front: an insertion may move the items, and the tests hold pointers.
    SCatalogue() { set.m_vecItems.reserve(16); }

    // Handed to every CItemWalk. Some tests fill its lists (m_mapDataList) or data sets
    // (m_mapDataSet) so that the walk can resolve list ids and data references.
    CDataSetManager manager;
    // The items the tests build. The walks and encoders get these items by reference, which is why
    // the constructor reserves room before any item is added.
    CDataSetItemVector set;

    // Decimal and readonly are always 0, and the description is always "说明". That is the text the
    // short-value test finds on its row. An endian of 1 is the default, under which the tests read
    // multi-byte values low byte first.
    DataSetItem* Item(const wchar_t* name, const wchar_t* type, int len, int endian = 1, int listId = -1,
                      const wchar_t* unit = L"", int dataRef = 0, const wchar_t* def = L"") {
        return set.AddDataSetItem(name, type, len, 0, dataRef, 0, endian, unit, listId, def, L"说明", L"", L"");
    }
    // Sub-items always get endian 1, no decimal, no data reference, no default and the description
    // "子项". The unit decides whether len counts bits or bytes.
    DataSetItem* Sub(DataSetItem* parent, const wchar_t* name, const wchar_t* type, int len, const wchar_t* unit = L"",
                     int listId = -1) {
        return set.AddSubDataSetItem(parent, name, type, len, 0, 0, 0, 1, unit, listId, L"", L"子项", L"", L"");
    }
};

// The top row each test owns through a unique_ptr; the walks hang the item rows beneath it.
CDIPropertyGridProperty* Root() {
    return new CDIPropertyGridProperty(QStringLiteral("测量点：0"), 100);
}

// The names of the direct sub-items in row order. The tests compare against this to check how rows
// were ordered and repeated.
QStringList Names(const CPropertyGridProperty* group) {
    QStringList names;
    for (int i = 0; i < group->GetSubItemsCount(); ++i) names << group->GetSubItem(i)->GetName();
    return names;
}

// The displayed values of the direct sub-items in row order, before any encoding.
QStringList Values(const CPropertyGridProperty* group) {
    QStringList values;
    for (int i = 0; i < group->GetSubItemsCount(); ++i) values << group->GetSubItem(i)->GetValue();
    return values;
}

}  // namespace

// Each slot builds its own catalogue, root and walk, so no state carries from one slot to the
// next.
class ItemWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The same input runs with endian 1 and then 0. The walk takes one byte for an 8-bit field:
    // from 05 AA it consumes 05 and leaves AA for whatever follows. 05 is binary 101, which reads
    // the same from either end, so only the row names show the order.
    void BitFieldRowsFollowTheItemsByteOrder() {
        for (int endian : {1, 0}) {
            SCatalogue c;
            DataSetItem* field = c.Item(L"状态字", L"dec", 8, endian, -1, L"bit");
            // The private Sub below defaults to type "bit" with len 1, so each row stands for one
            // bit.
            for (const wchar_t* name : {L"A", L"B", L"C"}) Sub(c, field, name);
            std::unique_ptr<CDIPropertyGridProperty> root(Root());
            CItemWalk walk(&c.manager);
            bstring bytes = Bytes("05 AA");
            // The bytes go in by reference, and the walk removes what the item consumed. The index
            // 0 is the key the resulting group is found under.
            walk.WalkItem(root.get(), *field, 0, CItemWalk::kNoSuffix, bytes);

            QCOMPARE(bytes, Bytes("AA"));
            CDIPropertyGridProperty* group = root->FindChild(0);
            QVERIFY(group != nullptr && group->IsValueList());
            QCOMPARE(group->GetName(), QStringLiteral("状态字"));
            // A bit field's group shows its raw byte as the description.
            QCOMPARE(group->GetDescription(), QStringLiteral("05"));
            // The bit rows carry data 100 for the first and 102 for the third, stepping by one per
            // row.
            QCOMPARE(group->GetSubItem(0)->GetData(), CPropertyGridProperty::ItemData{100});
            QCOMPARE(group->GetSubItem(2)->GetData(), CPropertyGridProperty::ItemData{102});
            if (endian == 1) {
                QCOMPARE(Names(group), (QStringList{"A", "B", "C"}));
            } else {
                QCOMPARE(Names(group), (QStringList{"C", "B", "A"}));
            }
            // Bit 0 of 05 is set, bit 1 clear, bit 2 set, whichever row reads them.
            QCOMPARE(Values(group), (QStringList{"1", "0", "1"}));

            bstring encoded;
            // Encoding reads the row values back into one byte (1, 0, 1 gives 05), whichever order
            // the rows were laid out in.
            QVERIFY(walk.EncodeItem(group, *field, encoded));
            QCOMPARE(encoded, Bytes("05"));
        }
    }

    // A counted item is a one-byte count followed by that many repetitions of its sub-items. From
    // 02 0A 0B: the count is 2, X0 is 0x0A = 10 and X1 is 0x0B = 11, and all three bytes are
    // consumed.
    void CountedItemShowsItsRepetitionsAndEncodesBack() {
        SCatalogue c;
        DataSetItem* counted = c.Item(L"费率数", L"dec", 1);
        Sub(c, counted, L"X", L"dec", 1);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("02 0A 0B");
        walk.WalkItem(root.get(), *counted, 0, CItemWalk::kNoSuffix, bytes);

        QVERIFY(bytes.empty());
        CDIPropertyGridProperty* group = root->FindChild(0);
        QCOMPARE(group->GetName(), QStringLiteral("费率数[包含数量及子项]"));
        QCOMPARE(Names(group), (QStringList{"费率数", "X0", "X1"}));
        QCOMPARE(Values(group), (QStringList{"2", "10", "11"}));
        // The count is the group's first row, and its description tells the user that editing it
        // changes the rows.
        QCOMPARE(group->FindChild(0)->GetDescription(), QStringLiteral("改变数值可改变子项"));

        bstring encoded;
        QVERIFY(walk.EncodeItem(group, *counted, encoded));
        QCOMPARE(encoded, Bytes("02 0A 0B"));

        // Count editing: three repetitions, the new one with its default; then back to one.
        group->FindChild(0)->SetValue(QStringLiteral("3"));
        // The count row's text is set first, as an edit in the grid would leave it. Going to 3
        // appends X2, and going back to 1 removes X1 and X2 from the end.
        walk.SetRepetitions(group, *counted, 3);
        QCOMPARE(Names(group), (QStringList{"费率数", "X0", "X1", "X2"}));
        walk.SetRepetitions(group, *counted, 1);
        QCOMPARE(Names(group), (QStringList{"费率数", "X0"}));
    }

    // With two sub-items, each repetition keeps an X row and a Y row, interleaved. From 02 01 0200
    // 03 0400: X0 is 1, and Y0 is 02 00, read low byte first as 2. X1 is 3 and Y1 is 4. The index
    // 5 becomes the group's key, so it is looked up with FindChild(5).
    void EverySubItemOfARepetitionKeepsARowOfItsOwn() {
        SCatalogue c;
        DataSetItem* counted = c.Item(L"组数", L"dec", 1);
        Sub(c, counted, L"X", L"dec", 1);
        Sub(c, counted, L"Y", L"dec", 2);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("02 01 0200 03 0400");
        walk.WalkItem(root.get(), *counted, 5, CItemWalk::kNoSuffix, bytes);
        CDIPropertyGridProperty* group = root->FindChild(5);
        QCOMPARE(Names(group), (QStringList{"组数", "X0", "Y0", "X1", "Y1"}));
        QCOMPARE(Values(group), (QStringList{"2", "1", "2", "3", "4"}));
        bstring encoded;
        QVERIFY(walk.EncodeItem(group, *counted, encoded));
        QCOMPARE(encoded, Bytes("02 01 0200 03 0400"));
    }

    // FF FF FF FF is a count of 4294967295, but only three one-byte repetitions follow. The walk
    // stops at X2 instead of preparing billions of rows.
    void AHugeCountMakesNoMoreRowsThanTheBytesFill() {
        SCatalogue c;
        DataSetItem* counted = c.Item(L"数量", L"dec", 4);
        Sub(c, counted, L"X", L"dec", 1);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("FFFFFFFF 01 02 03");
        walk.WalkItem(root.get(), *counted, 0, CItemWalk::kNoSuffix, bytes);
        CDIPropertyGridProperty* group = root->FindChild(0);
        QCOMPARE(Values(group), (QStringList{"4294967295", "1", "2", "3"}));
    }

    // A length item is a one-byte length followed by a sub-item of len 0 that takes that many
    // bytes. From 03 11 22 33 44, the content is 11 22 33, and 44 is left for the next item.
    void LengthItemShowsItsBlockAndTakesItsLengthFromTheData() {
        SCatalogue c;
        DataSetItem* block = c.Item(L"长度", L"dec", 1);
        Sub(c, block, L"内容", L"comm", 0);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("03 11 22 33 44");
        walk.WalkItem(root.get(), *block, 0, CItemWalk::kNoSuffix, bytes);
        CDIPropertyGridProperty* group = root->FindChild(0);
        QCOMPARE(group->GetName(), QStringLiteral("长度[包含长度及子项]"));
        QCOMPARE(Values(group), (QStringList{"3", "11 22 33"}));
        QCOMPARE(bytes, Bytes("44"));

        // The length row still says 3. The encoder counts the two bytes of "AA BB" and writes 02
        // in front of them.
        group->FindChild(1)->SetValue(QStringLiteral("AA BB"));
        bstring encoded;
        QVERIFY(walk.EncodeItem(group, *block, encoded));
        QCOMPARE(encoded, Bytes("02 AA BB"));
    }

    // A bcd value of 4 bytes finds only 3. Its row shows the three bytes as they are and takes
    // them all. The next item then gets no bytes and adds no row, so the root holds a single
    // value.
    void ShortValuesShowTheirBytesAndEndTheUnit() {
        SCatalogue c;
        DataSetItem* value = c.Item(L"电量", L"bcd", 4);
        DataSetItem* next = c.Item(L"下一个", L"dec", 1);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("12 34 56");
        walk.WalkItem(root.get(), *value, 0, CItemWalk::kNoSuffix, bytes);
        walk.WalkItem(root.get(), *next, 1, CItemWalk::kNoSuffix, bytes);
        QCOMPARE(Values(root.get()), QStringList{"12 34 56"});
        QCOMPARE(root->FindChild(0)->GetDescription(), QStringLiteral("说明"));
        QVERIFY(bytes.empty());
    }

    // List 7 maps 0 to 关 and 1 to 开. The item refers to it through its listId, so the row offers
    // the names in list order and accepts no free text.
    void EnumerationRowsShowNamesAndWriteValues() {
        SCatalogue c;
        c.manager.m_mapDataList.AddListData(7, 1, L"开关", L"");
        c.manager.m_mapDataList.AddListItem(7, L"0", L"关", L"");
        c.manager.m_mapDataList.AddListItem(7, L"1", L"开", L"");
        DataSetItem* item = c.Item(L"开关", L"dec", 1, 1, 7);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("01");
        walk.WalkItem(root.get(), *item, 0, CItemWalk::kNoSuffix, bytes);
        CDIPropertyGridProperty* row = root->FindChild(0);
        QCOMPARE(row->GetValue(), QStringLiteral("开"));
        QCOMPARE(row->GetOptions(), (QStringList{"关", "开"}));
        QVERIFY(!row->IsAllowEdit());
        // Choosing a name writes that entry's value: 关 encodes as 00.
        row->SetValue(QStringLiteral("关"));
        bstring encoded;
        QVERIFY(walk.EncodeItem(row, *item, encoded));
        QCOMPARE(encoded, Bytes("00"));
    }

    // A comm field keeps its bytes in wire order: 01 02 03 is neither reversed by endian 1 nor
    // converted to a number.
    void RawAndCommBytesStayInWireOrder() {
        SCatalogue c;
        DataSetItem* item = c.Item(L"原始", L"comm", 3);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        bstring bytes = Bytes("01 02 03");
        walk.WalkItem(root.get(), *item, 0, CItemWalk::kNoSuffix, bytes);
        CDIPropertyGridProperty* row = root->FindChild(0);
        QCOMPARE(row->GetValue(), QStringLiteral("01 02 03"));
        bstring encoded;
        QVERIFY(walk.EncodeValue(row, encoded));
        QCOMPARE(encoded, Bytes("01 02 03"));
        row->SetValue(QStringLiteral("01 02"));
        QVERIFY(!walk.EncodeValue(row, encoded));  // a fixed-size field takes exactly its size
    }

    // The catalogue gets data set E0000107 with one one-byte dec item. The item under test is a
    // 4-byte hex value with a data reference of 1.
    void DataReferencesBringTheReferencedItems() {
        SCatalogue c;
        // The catalogue keys data sets by int, so a DI above 0x7FFFFFFF such as E0000107 is cast
        // to fit.
        c.manager.m_mapDataSet.AddDataSetData(static_cast<int>(0xE0000107u), L"心跳周期", L"");
        c.manager.m_mapDataSet.AddDataSetItemData(static_cast<int>(0xE0000107u), L"周期", L"dec", 1, 0, 0, 0, 1, L"",
                                                  -1, L"", L"", L"", L"");
        DataSetItem* ref = c.Item(L"引用", L"hex", 4, 1, -1, L"", 1);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        // The first four bytes, read low byte first, are the DI E0000107. They select the
        // referenced set, whose one-byte item takes 0F, which is 15.
        bstring bytes = Bytes("070100E0 0F");
        walk.WalkItem(root.get(), *ref, 2, CItemWalk::kNoSuffix, bytes);
        QCOMPARE(Names(root.get()), (QStringList{"引用", "周期"}));
        // The referenced item's row key for index 2 is 2 * 1000 + 1001 = 3001.
        QCOMPARE(root->FindChild(2 * 1000 + 1001)->GetValue(), QStringLiteral("15"));
        QVERIFY(root->FindChild(2)->GetDescription().endsWith(QStringLiteral("(心跳周期)")));
        bstring encoded;
        QVERIFY(walk.EncodeItem(root->FindChild(2), *ref, encoded));
        QCOMPARE(encoded, Bytes("070100E0 0F"));

        // An unknown DI: the rest is one row of bytes.
        std::unique_ptr<CDIPropertyGridProperty> other(Root());
        // No data set has DI 99999999. The remaining bytes 01 02 become one row named 未配置数据, keyed
        // 1000 under index 0, with the bytes in its description.
        bstring unknown = Bytes("99999999 0102");
        walk.WalkItem(other.get(), *ref, 0, CItemWalk::kNoSuffix, unknown);
        CDIPropertyGridProperty* raw = other->FindChild(1000);
        QVERIFY(raw != nullptr);
        QCOMPARE(raw->GetName(), QStringLiteral("未配置数据"));
        QCOMPARE(raw->GetDescription(), QStringLiteral("未配置数据项：01 02"));
    }

    // The default rows are built before any answer arrives, in the shapes the walk would produce.
    // The counted item starts with a count of 2, so it shows X0, Y0, X1 and Y1. The length item's
    // first row holds a prompt instead of a number.
    void DefaultsHaveTheShapesOfTheWalk() {
        SCatalogue c;
        DataSetItem* group = c.Item(L"通信", L"dec", 0);
        Sub(c, group, L"端口", L"dec", 2);
        DataSetItem* counted = c.Item(L"个数", L"dec", 1);
        Sub(c, counted, L"X", L"dec", 1);
        Sub(c, counted, L"Y", L"dec", 1);
        DataSetItem* block = c.Item(L"长度", L"dec", 1);
        Sub(c, block, L"内容", L"comm", 0);
        std::unique_ptr<CDIPropertyGridProperty> root(Root());
        CItemWalk walk(&c.manager);
        for (std::size_t i = 0; i < c.set.m_vecItems.size(); ++i)
            walk.AddInitialItem(root.get(), c.set.m_vecItems[i], i, CItemWalk::kNoSuffix);
        QCOMPARE(Names(root.get()), (QStringList{"通信[包含子项]", "个数[包含数量及子项]", "长度[包含长度及子项]"}));
        QCOMPARE(Names(root->FindChild(1)), (QStringList{"个数", "X0", "Y0", "X1", "Y1"}));
        QCOMPARE(root->FindChild(1)->FindChild(0)->GetValue(), QStringLiteral("2"));
        QCOMPARE(root->FindChild(2)->FindChild(0)->GetValue(), QStringLiteral("请输入长度"));

        // Items without a default start empty, and an empty value does not encode.
        bstring encoded;
        // None of these items has a default value, so the empty rows make EncodeItems fail.
        QVERIFY(!walk.EncodeItems(root.get(), c.set, encoded));
        // 258 is 0x0102. The two-byte port therefore encodes as 02 01, low byte first.
        root->FindChild(0)->FindChild(0)->SetValue(QStringLiteral("258"));
        // Sub-items 1 to 4 of the counted group are X0, Y0, X1 and Y1 (sub-item 0 is the count),
        // so they receive 1, 2, 3 and 4.
        for (int i = 1; i < 5; ++i) root->FindChild(1)->GetSubItem(i)->SetValue(QString::number(i));
        // The block's content AB is one byte, so the encoder puts a length of 01 in front.
        // Together: 0201, then 02 01 02 03 04, then 01 AB.
        root->FindChild(2)->FindChild(1)->SetValue(QStringLiteral("AB"));
        encoded.clear();
        QVERIFY(walk.EncodeItems(root.get(), c.set, encoded));
        QCOMPARE(encoded, Bytes("0201 02 01 02 03 04 01 AB"));
    }

private:
    // Only a "bit" type gets the "bit" unit, so bit rows count len in bits and every other
    // sub-item counts len in bytes.
    static void Sub(SCatalogue& c, DataSetItem* parent, const wchar_t* name, const wchar_t* type = L"bit",
                    int len = 1) {
        c.Sub(parent, name, type, len, std::wstring(type) == L"bit" ? L"bit" : L"");
    }
};

VARDEKO_GUI_TEST_MAIN(ItemWalkTest)
#include "ItemWalkTest.moc"
