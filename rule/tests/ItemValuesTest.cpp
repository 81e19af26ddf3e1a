// Catalogue items laid over the bytes of a data unit: values, groups, bit fields, counted items,
// blocks, lists and data references.

#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"
#include "rule/tests/FrameHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// DIs of the hand-built data sets, cast to int to match the int ids the catalogue calls take. Unit
// casts back to uint32 to write the four DI bytes.
constexpr int kVoltage = static_cast<int>(0xE0100001);
constexpr int kUnknownType = static_cast<int>(0xE0100002);
constexpr int kStatus = static_cast<int>(0xE0100003);
constexpr int kStatusReversed = static_cast<int>(0xE0100004);
constexpr int kCounted = static_cast<int>(0xE0100005);
constexpr int kBlock = static_cast<int>(0xE0100006);
constexpr int kReference = static_cast<int>(0xE0100007);
constexpr int kLoop = static_cast<int>(0xE0100008);
constexpr int kEndless = static_cast<int>(0xE0100009);
constexpr int kGroup = static_cast<int>(0xE010000A);
constexpr int kListed = static_cast<int>(0xE010000B);
constexpr int kHighFirst = static_cast<int>(0xE010000C);

// The piece of the description after the unit's DI line, up to the checksum.
tstring UnitText(const tstring& desc) {
    // The first DI line belongs to the unit itself; the slice starts after that line's <br>.
    const std::size_t start = desc.find(L"数据标识:");
    // rfind so that the last checksum marker closes the slice.
    const std::size_t end = desc.rfind(L"<br>校验和");
    // A missing marker, or a checksum before the DI, gives an empty string, which fails the exact
    // comparisons.
    if (start == tstring::npos || end == tstring::npos || end < start) return {};
    const std::size_t afterDi = desc.find(L"<br>", start);
    // 4 is the length of <br>. If the DI line's <br> sits at index 100, the slice starts at 104
    // and stops before the <br> that precedes 校验和.
    return desc.substr(afterDi + 4, end - afterDi - 4);
}

// Fixture whose catalogue is built by hand on top of LoadDefaultDataListSet, one data set per
// constant above, so each test reads one unit against known items.
class ItemValuesTest : public ::testing::Test {
protected:
    // Argument meanings as these tests show them: the fourth is the byte size and the fifth the
    // decimal places. A 1 in the sixth marks a data reference, and the eighth is byte order, 0
    // meaning high byte first. The tenth is a list id (-1 for none), the eleventh a default, the
    // thirteenth the unit shown in brackets and the fourteenth the group name printed above a bit
    // field. Sub-items take the parent pointer as an extra second argument.
    void SetUp() override {
        CDataSetMap& map = m_manager.m_mapDataSet;
        m_manager.LoadDefaultDataListSet();
        Add(kVoltage, L"电压");
        map.AddDataSetItemData(kVoltage, L"电压", L"bcd", 2, 1, 0, 0, 1, L"byte", -1, L"", L"", L"V", L"");
        map.AddDataSetItemData(kVoltage, L"电流", L"bcd", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");

        Add(kUnknownType, L"未知类型");
        map.AddDataSetItemData(kUnknownType, L"X", L"xyz", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddDataSetItemData(kUnknownType, L"Y", L"dec", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // The same bit field in both byte orders: one byte with group name 运行状态, bits A, B and C
        // of one bit each, and D of two bits with list 3.
        for (const auto& [id, endian] : {std::pair{kStatus, 1}, std::pair{kStatusReversed, 0}}) {
            Add(id, L"状态字");
            DataSetItem* word = map.AddDataSetItemData(id, L"状态", L"bin", 1, 0, 0, 0, endian, L"byte", -1, L"", L"",
                                                       L"", L"运行状态");
            for (const wchar_t* bit : {L"A", L"B", L"C"})
                map.AddSubDataSetItemData(id, word, bit, L"bit", 1, 0, 0, 0, 1, L"bit", -1, L"", L"", L"", L"");
            map.AddSubDataSetItemData(id, word, L"D", L"bit", 2, 0, 0, 0, 1, L"bit", 3, L"", L"", L"", L"");
        }

        // N's value is a repeat count for the sub-items X and Y, which are numbered by pass.
        Add(kCounted, L"计数项");
        DataSetItem* counted =
            map.AddDataSetItemData(kCounted, L"N", L"dec", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(kCounted, counted, L"X", L"dec", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(kCounted, counted, L"Y", L"hex", 2, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // L's value gives the byte size of its size-0 sub-item S, after which the top-level item T
        // is read.
        Add(kBlock, L"块");
        DataSetItem* block =
            map.AddDataSetItemData(kBlock, L"L", L"dec", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(kBlock, block, L"S", L"comm", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddDataSetItemData(kBlock, L"T", L"hex", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // A 4-byte item flagged as a reference: its value is a DI whose own data set then reads
        // the following bytes.
        Add(kReference, L"引用");
        map.AddDataSetItemData(kReference, L"DI", L"hex", 4, 0, 1, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // A data set that names itself: its data refers back to it for ever.
        Add(kLoop, L"循环");
        map.AddDataSetItemData(kLoop, L"DI", L"hex", 4, 0, 1, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // A count of up to 2^32 - 1 over sub-items that take no byte.
        Add(kEndless, L"空项");
        DataSetItem* endless =
            map.AddDataSetItemData(kEndless, L"N", L"dec", 4, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        // Both sub-items have size 0, so a pass over them consumes no byte.
        map.AddSubDataSetItemData(kEndless, endless, L"P", L"dec", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(kEndless, endless, L"Q", L"dec", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // An empty type and size 0 make G a container that prints nothing itself, only G1 and G2.
        Add(kGroup, L"组");
        DataSetItem* group = map.AddDataSetItemData(kGroup, L"G", L"", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(kGroup, group, L"G1", L"dec", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
        map.AddSubDataSetItemData(kGroup, group, L"G2", L"dec", 1, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");

        // Values are named through list 3, where 01 is 有效.
        Add(kListed, L"列表");
        map.AddDataSetItemData(kListed, L"状态", L"dec", 1, 0, 0, 0, 1, L"byte", 3, L"", L"", L"", L"");

        // Most significant byte first, declared with and without a default.
        Add(kHighFirst, L"高位在前");
        map.AddDataSetItemData(kHighFirst, L"甲", L"dec", 2, 0, 0, 0, 0, L"byte", -1, L"", L"", L"", L"");
        map.AddDataSetItemData(kHighFirst, L"乙", L"dec", 2, 0, 0, 0, 0, L"byte", -1, L"0", L"", L"", L"");
    }

    // Registers a data set whose two names are the same text.
    void Add(int id, const wchar_t* name) { m_manager.m_mapDataSet.AddDataSetData(id, name, name); }

    // An uplink parameter read answer with one unit of DI `id`.
    tstring Unit(int id, const std::string& data) {
        // The DI is written low byte first, so kVoltage becomes 01 00 10 E0.
        const auto di = static_cast<std::uint32_t>(id);
        const std::string diHex =
            BytesToHexA(bstring{static_cast<std::uint8_t>(di), static_cast<std::uint8_t>(di >> 8),
                                static_cast<std::uint8_t>(di >> 16), static_cast<std::uint8_t>(di >> 24)});
        // Uplink (0x88) parameter read answer (AFN 0x0A) with one unit at point 00 00 and SEQ
        // 0x60.
        CFrameParser parser(MakeFrame(0x88, 0x0A, 0x60, "00 00 " + diHex + " " + data), &m_manager);
        EXPECT_EQ(parser.IsValid(), 1);
        return UnitText(parser.GetParseDetail());
    }

    CDataSetManager m_manager;
};

}  // namespace

// Values read low byte first unless declared otherwise, so BCD 20 02 is 0220, shown with one
// decimal as 22.0. A value short of its size names the required length and ends the unit. A bad
// BCD or an unknown type still consumes its bytes, so the next item stays aligned. A number
// missing from the list prints as plain 9.
TEST_F(ItemValuesTest, ValuesLengthsAndLists) {
    const struct {
        const char* name;
        int id;
        std::string data;
        tstring text;
    } rows[] = {
        {"bcd with unit and decimal", kVoltage, "20 02 35",
         L"电压(V):<font color=blue>【20 02(22.0)】</font><br>电流:<font color=blue>【35(35)】</font><br>"},
        {"value cut short clears the rest", kVoltage, "20",
         L"电压(V):<font color=blue>【20(数据长度不匹配(长度要求:2)】</font><br>"},
        {"items after the data ran out write nothing", kVoltage, "20 02",
         L"电压(V):<font color=blue>【20 02(22.0)】</font><br>"},
        {"not BCD", kVoltage, "2A 02 35",
         L"电压(V):<font color=blue>【2A 02(无效解析)】</font><br>电流:<font color=blue>【35(35)】</font><br>"},
        {"unknown type consumes its bytes", kUnknownType, "41 07",
         L"X:<font color=blue>【41(无效解析)】</font><br>Y:<font color=blue>【07(7)】</font><br>"},
        {"list entry", kListed, "01", L"状态:<font color=blue>【01(有效)】</font><br>"},
        {"value missing from the list", kListed, "09", L"状态:<font color=blue>【09(9)】</font><br>"},
        {"transparent group", kGroup, "01 02",
         L"G1:<font color=blue>【01(1)】</font><br>G2:<font color=blue>【02(2)】</font><br>"},
        {"declared byte order with and without a default", kHighFirst, "01 02 01 02",
         L"甲:<font color=blue>【01 02(258)】</font><br>乙:<font color=blue>【01 02(258)】</font><br>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Unit(row.id, row.data), row.text);
    }
}

// Every bit sub-item reads the parent's single byte. One-bit fields echo the whole byte with the
// bit value in brackets, while the two-bit D shows only its extracted value.
TEST_F(ItemValuesTest, BitFields) {
    // 0x1E = 000 11 1 1 0: A bit 0 = 0, B bit 1 = 1, C bit 2 = 1, D bits 3-4 = 3 (list 3 lacks 3).
    EXPECT_EQ(Unit(kStatus, "1E"),
              L"运行状态<font color=blue>【1E】</font><br>"
              L"A<font color=blue>【1E(0)】</font><br>"
              L"B<font color=blue>【1E(1)】</font><br>"
              L"C<font color=blue>【1E(1)】</font><br>"
              L"D<font color=blue>【3(3)】</font><br>");
    // Byte order 0 visits the sub-items from the last: D at bit 0 (2 bits = 2), C 2, B 3, A 4.
    EXPECT_EQ(Unit(kStatusReversed, "1E"),
              L"运行状态<font color=blue>【1E】</font><br>"
              L"D<font color=blue>【2(2)】</font><br>"
              L"C<font color=blue>【1E(1)】</font><br>"
              L"B<font color=blue>【1E(1)】</font><br>"
              L"A<font color=blue>【1E(1)】</font><br>");
}

// Y's hex bytes 34 12 read low byte first as 1234. With count 255 the data runs out after X1, so
// no Y1 line is written and the walk ends. A block length beyond the data prints the remaining
// bytes unnamed as 无效解析 and never reaches T.
TEST_F(ItemValuesTest, CountedItemsAndBlocks) {
    const struct {
        const char* name;
        int id;
        std::string data;
        tstring text;
    } rows[] = {
        {"count 2 of X and Y", kCounted, "02 01 34 12 02 78 56",
         L"N:<font color=blue>【02(2)】</font><br>X0:<font color=blue>【01(1)】</font><br>"
         L"Y0:<font color=blue>【34 12(1234)】</font><br>X1:<font color=blue>【02(2)】</font><br>"
         L"Y1:<font color=blue>【78 56(5678)】</font><br>"},
        {"count FF ends with the data", kCounted, "FF 01 34 12 02",
         L"N:<font color=blue>【FF(255)】</font><br>X0:<font color=blue>【01(1)】</font><br>"
         L"Y0:<font color=blue>【34 12(1234)】</font><br>X1:<font color=blue>【02(2)】</font><br>"},
        {"block of 3 bytes, then the next item", kBlock, "03 41 42 43 44",
         L"L:<font color=blue>【03(3)】</font><br>S:<font color=blue>【41 42 43(41 42 43)】</font><br>"
         L"T:<font color=blue>【44(44)】</font><br>"},
        {"block longer than the data", kBlock, "09 41 42",
         L"L:<font color=blue>【09(9)】</font><br><font color=blue>【41 42(无效解析)】</font><br>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Unit(row.id, row.data), row.text);
    }
}

TEST_F(ItemValuesTest, RepetitionEndsWhenAPassConsumesNothing) {
    // Sub-items of no size: one pass shows them, then the walk ends (otherwise 256 passes, or
    // 2^32 - 1 for the largest count).
    const struct {
        // The four count bytes, low byte first (00 01 00 00 is 256), then two bytes no sub-item
        // takes.
        std::string data;
        tstring count;
    } rows[] = {
        {"00 01 00 00 01 02", L"N:<font color=blue>【100(256)】</font><br>P0:"},
        {"FF FF FF FF 01 02", L"N:<font color=blue>【FFFFFFFF(4294967295)】</font><br>P0:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        const tstring text = Unit(kEndless, row.data);
        EXPECT_THAT(text, HasSubstr(row.count));
        // One pass is shown (Q0) and no second (P1), whatever the count.
        EXPECT_THAT(text, HasSubstr(L"Q0:"));
        EXPECT_THAT(text, Not(HasSubstr(L"P1:")));
    }
}

TEST_F(ItemValuesTest, DataReferenceDescribesTheNamedDi) {
    // The reference prints its 4 bytes as E0000130, and that DI's data set then reads the next six
    // bytes as 终端时间, as if it were a unit of its own.
    EXPECT_EQ(Unit(kReference, "30 01 00 E0 45 30 12 06 05 13"),
              L"DI:<font color=blue>【30 01 00 E0(E0000130)】</font><br>"
              L"数据标识:<font color=blue>【E0000130(终端时间)】</font><br>"
              L"终端时间:<font color=blue>【45 30 12 06 05 13(2013-05-06 12:30:45)】</font><br>");
}

TEST_F(ItemValuesTest, DataReferencesStopAfterEightLevels) {
    // Twelve references to itself: the unit's own DI plus eight followed levels, then the rest is
    // shown as unreadable bytes.
    std::string data;
    // Each 08 00 10 E0 is kLoop's own DI, low byte first.
    for (int i = 0; i < 12; ++i) data += "08 00 10 E0 ";
    const tstring text = Unit(kLoop, data);
    std::size_t lines = 0;
    // Counts the 数据标识: lines, resuming one past each hit.
    for (std::size_t at = text.find(L"数据标识:"); at != tstring::npos; at = text.find(L"数据标识:", at + 1)) ++lines;
    EXPECT_EQ(lines, 8u);  // the followed levels (the unit's own DI line precedes the text)
    // The ninth reference still prints as a DI item but is not followed. The last three
    // references, twelve bytes, are dumped together as unreadable.
    EXPECT_THAT(text, HasSubstr(L"DI:<font color=blue>【08 00 10 E0(E0100008)】</font><br>"
                                L"<font color=blue>【08 00 10 E0 08 00 10 E0 08 00 10 E0(无效解析)】</font><br>"));
}

TEST_F(ItemValuesTest, LargestFrameOfReferencesEnds) {
    // 64 KB of self references: bounded depth, no stack overflow, every byte accounted for.
    std::string data;
    // (65535 - 16) / 4 = 16379 references, 65516 bytes. With the other 16 bytes of user data the
    // length stays within 0xFFFF.
    const int refs = (0xFFFF - 16) / 4;
    // Each reference takes 12 hex characters, "08 00 10 E0 ".
    data.reserve(refs * 12);
    for (int i = 0; i < refs; ++i) data += "08 00 10 E0 ";
    const tstring text = Unit(kLoop, data);
    EXPECT_THAT(text, HasSubstr(L"(无效解析)】</font><br>"));
    // The bound leaves room for about one hex dump of the data, 12 characters per reference, plus
    // the lines of the eight followed levels, not one line per reference.
    EXPECT_LT(text.size(), static_cast<std::size_t>(refs) * 16);
}
