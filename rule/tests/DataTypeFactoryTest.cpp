#include "rule/CDataTypeFactory.h"

#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/Text.h"
#include "rule/tests/FrameHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

DataSetItem Item(const wchar_t* type, int bits, const wchar_t* def = L"", int endian = 1) {
    DataSetItem item;
    item.m_strType = type;
    item.m_iBitSize = bits;
    item.m_strDefault = def;
    item.m_bEndian = endian;
    return item;
}

// Each type name in code order, with bytes that its codec accepts (byte order 1) and the text they show.
const struct STypeRow {
    const wchar_t* type;
    int bits;
    std::string bytes;
    const wchar_t* text;
} kTypeRows[] = {
    {L"bcd", 16, "34 12", L"1234"},
    {L"bcds", 16, "34 02", L"234"},
    {L"bcd0s", 16, "34 01", L"-34"},
    {L"bcdf", 16, "34 12", L"1234"},
    {L"bcdh", 16, "3A 12", L"123A"},
    {L"dec", 16, "34 12", L"4660"},
    {L"hex", 16, "34 12", L"1234"},
    {L"bin", 4, "05", L"0101"},
    {L"decf", 16, "05 00", L"5"},
    {L"time6", 0, "45 30 12 06 05 13", L"2013-05-06 12:30:45"},
    {L"time5", 0, "30 12 06 05 13", L"2013-05-06 12:30"},
    {L"time4", 0, "30 12 06 05", L"05-06 12:30"},
    {L"time3", 0, "45 30 12", L"12:30:45"},
    {L"time2", 0, "30 12", L"12:30"},
    {L"time1", 0, "13", L"2013"},
    {L"date5", 0, "45 30 12 06 05", L"05-06 12:30:45"},
    {L"date4", 0, "01 06 05 13", L"2013-05-06 星期一"},
    {L"date3", 0, "06 05 13", L"2013-05-06"},
    {L"date1", 0, "06", L"06"},
    {L"mon1", 0, "05", L"05"},
    {L"sec2", 0, "45 30", L"30:45"},
    {L"sec4", 0, "45 30 12 06", L"06 12:30:45"},
    {L"year6", 0, "20 13 05 06 12 30", L"2013-05-06 12:30"},
    {L"mon2", 0, "06 05", L"05-06"},
    {L"string", 24, "41 42 43", L"ABC"},
    {L"taddr", 0, "00 01 44 2C 01 00", L"440100000300"},
    {L"da", 0, "05 01", L"1,3"},
    {L"comm", 16, "68 01", L"68 01"},
    {L"channel", 0, "90 1F 28 1E 14 0A 00 00", L"10.20.30.40:8080"},
    {L"ip", 0, "0A 01 A8 C0", L"192.168.1.10"},
    {L"bit", 3, "05", L"5"},
};

}  // namespace

TEST(DataTypeFactory, EveryTypeNameMakesItsCodec) {
    int code = 0;
    for (const auto& row : kTypeRows) {
        SCOPED_TRACE(ToUtf8(row.type));
        EXPECT_EQ(CDataTypeFactory::ParseTypeName(row.type), code++);
        CDataTypeFactory factory(Item(row.type, row.bits));
        ASSERT_NE(factory.GetDataType(), nullptr);
        factory.SetData(Hex(row.bytes), 0);
        EXPECT_EQ(factory.IsValid(), 1);
        EXPECT_EQ(factory.GetString(), row.text);
        EXPECT_EQ(factory.GetDataStream(), FromUtf8(row.bytes));
    }
}

TEST(DataTypeFactory, UnknownNamesMakeNoCodec) {
    for (const wchar_t* type : {L"BCD", L"", L"xyz", L"bcd "}) {
        SCOPED_TRACE(ToUtf8(type));
        EXPECT_EQ(CDataTypeFactory::ParseTypeName(type), -1);
        CDataTypeFactory factory(Item(type, 8));
        EXPECT_EQ(factory.GetDataType(), nullptr);
        factory.SetData(Hex("01"), 0);
        factory.SetString(L"1");
        EXPECT_EQ(factory.IsValid(), 0);
        EXPECT_TRUE(factory.GetString().empty());
        EXPECT_TRUE(factory.GetDataStream().empty());
        EXPECT_TRUE(factory.GetData().empty());
    }
}

TEST(DataTypeFactory, SizesInBytesOrBits) {
    // "bcd" takes bytes: 12 bits are 2 bytes.
    CDataTypeFactory bcd(Item(L"bcd", 12));
    bcd.SetData(Hex("34 12 99"), 0);
    EXPECT_EQ(bcd.GetData(), Hex("34 12"));
    // "dec" takes the bits themselves: FF 0F fits 12 bits, FF FF does not.
    CDataTypeFactory dec(Item(L"dec", 12));
    dec.SetData(Hex("FF 0F"), 0);
    EXPECT_EQ(dec.GetString(), L"4095");
    dec.SetData(Hex("FF FF"), 0);
    EXPECT_EQ(dec.IsValid(), 0);
    // A time takes its layout's length whatever the item's size.
    CDataTypeFactory time(Item(L"time6", 8));
    time.SetData(Hex("45 30 12 06 05"), 0);
    EXPECT_EQ(time.IsValid(), 0);
}

TEST(DataTypeFactory, ByteOrderFollowsTheItemWithOrWithoutADefault) {
    CDataTypeFactory accepted(Item(L"dec", 16, L"4660", 0));
    ASSERT_EQ(accepted.IsValid(), 1);
    EXPECT_EQ(accepted.GetDataType()->GetEndian(), 0);
    EXPECT_EQ(accepted.GetData(), Hex("12 34"));
    // No default, or one the codec refuses: the declared order still holds for the bytes to come.
    for (const wchar_t* refused : {L"", L"x"}) {
        CDataTypeFactory rejected(Item(L"dec", 16, refused, 0));
        EXPECT_EQ(rejected.IsValid(), 0);
        EXPECT_EQ(rejected.GetDataType()->GetEndian(), 0);
        rejected.SetData(Hex("01 02"), 0);
        EXPECT_EQ(rejected.GetString(), L"258");
    }
    // A catalogue default of the current time.
    CDataTypeFactory now(Item(L"time6", 48, L"TIMENOW"));
    EXPECT_EQ(now.IsValid(), 1);
    EXPECT_EQ(now.GetData().size(), 6u);
}

TEST(DataTypeFactory, EveryTypeDecodesInTheDeclaredOrderWithoutADefault) {
    for (const auto& row : kTypeRows) {
        SCOPED_TRACE(ToUtf8(row.type));
        bstring reversed = Hex(row.bytes);
        std::reverse(reversed.begin(), reversed.end());
        // What the codec itself makes of these bytes when told order 0 with them.
        CDataTypeFactory told(Item(row.type, row.bits));
        told.GetDataType()->SetEndian(reversed, 0);
        CDataTypeFactory declared(Item(row.type, row.bits, L"", 0));
        EXPECT_EQ(declared.GetDataType()->GetEndian(), 0);
        declared.SetData(reversed, 0);
        EXPECT_EQ(declared.IsValid(), told.IsValid());
        EXPECT_EQ(declared.GetString(), told.GetString());
    }
}

TEST(DataTypeFactory, DefaultKeepsItsValueInEitherByteOrder) {
    for (const auto& row : kTypeRows) {
        SCOPED_TRACE(ToUtf8(row.type));
        CDataTypeFactory low(Item(row.type, row.bits, row.text, 1));
        CDataTypeFactory high(Item(row.type, row.bits, row.text, 0));
        ASSERT_EQ(low.IsValid(), 1);
        EXPECT_EQ(high.IsValid(), 1);
        EXPECT_EQ(high.GetDataType()->GetEndian(), 0);
        EXPECT_EQ(high.GetString(), low.GetString());
        // Typed byte text is read most significant byte first but shown as held, so it is the one
        // codec whose text does not come back from its own bytes.
        if (tstring(row.type) == L"comm") continue;
        EXPECT_EQ(low.GetString(), row.text);
        // The bytes of the default read back as the same value under the same order.
        CDataTypeFactory decoded(Item(row.type, row.bits, L"", 0));
        decoded.SetData(high.GetData(), 0);
        EXPECT_EQ(decoded.IsValid(), 1);
        EXPECT_EQ(decoded.GetString(), low.GetString());
    }
    // The current time as a default: most significant field first under order 0.
    for (const wchar_t* type : {L"time6", L"time2", L"year6"}) {
        SCOPED_TRACE(ToUtf8(type));
        CDataTypeFactory now(Item(type, 0, L"TIMENOW", 0));
        ASSERT_EQ(now.IsValid(), 1);
        CDataTypeFactory decoded(Item(type, 0, L"", 0));
        decoded.SetData(now.GetData(), 0);
        EXPECT_EQ(decoded.IsValid(), 1);
        EXPECT_EQ(decoded.GetString(), now.GetString());
    }
}

// A text is taken only when the codec can read it exactly; anything else leaves the codec invalid,
// and every caller then refuses the value instead of writing what a leading part reads as (abc as 0).
TEST(DataTypeFactory, TextThatIsNoValueIsRefused) {
    // Per type: a value out of range, one with more digits than the field holds, and which of the
    // common typos are values of the type after all (text fields, hex digits).
    const struct {
        const wchar_t* type;
        int bits;
        const wchar_t* outOfRange;
        const wchar_t* tooManyDigits;
        std::vector<tstring> values;
    } types[] = {
        {L"bcd", 16, L"-5", L"12345", {}},
        {L"bcds", 16, L"1000", L"1.5", {}},
        {L"bcd0s", 16, L"100", L"1.5", {}},
        {L"bcdf", 16, L"8000", L"1.5", {}},
        {L"bcdh", 16, L"-5", L"12345", {L"abc", L"1e3"}},
        {L"dec", 16, L"65536", L"99999999999", {}},
        {L"hex", 16, L"10000", L"123456789", {L"abc", L"1e3"}},
        {L"bin", 4, L"10000", L"111111111111111111111111111111111", {}},
        {L"decf", 16, L"-32768", L"99999999999", {}},
        {L"time6", 0, L"2013-13-06 12:30:45", L"2013-05-06 12:30:456", {}},
        {L"time5", 0, L"2013-05-06 25:30", L"2013-05-06 12:300", {}},
        {L"time4", 0, L"02-30 12:30", L"05-06 12:300", {}},
        {L"time3", 0, L"12:61:45", L"12:30:456", {}},
        {L"time2", 0, L"25:30", L"12:300", {}},
        {L"time1", 0, L"1999", L"20130", {}},
        {L"date5", 0, L"05-32 12:30:45", L"05-06 12:30:456", {}},
        {L"date4", 0, L"2013-02-29 星期五", L"2013-05-066 星期一", {}},
        {L"date3", 0, L"2013-04-31", L"2013-05-066", {}},
        {L"date1", 0, L"32", L"006", {}},
        {L"mon1", 0, L"13", L"005", {}},
        {L"sec2", 0, L"30:61", L"30:456", {}},
        {L"sec4", 0, L"32 12:30:45", L"06 12:30:456", {}},
        {L"year6", 0, L"2013-05-06 25:30", L"2013-05-06 12:300", {}},
        {L"mon2", 0, L"13-06", L"05-066", {}},
        {L"string", 24, L"ABCD", L"终端", {L"abc", L"", L"   ", L"1x", L"1e3"}},
        {L"taddr", 0, L"44010016777216", L"440100999999999999999", {}},
        {L"da", 0, L"2041", L"1,9", {}},
        {L"comm", 16, L"01 02 03", L"123", {}},
        {L"channel", 0, L"1.2.3.4:70000", L"123456789", {L"abc", L"1x", L"0x10", L"1e3"}},
        {L"ip", 0, L"256.1.1.1", L"1.2.3.4.5", {}},
        {L"bit", 3, L"8", L"1234", {}},
    };
    ASSERT_EQ(std::size(types), std::size(kTypeRows));
    for (const auto& type : types) {
        SCOPED_TRACE(ToUtf8(type.type));
        const std::vector<tstring> texts = {L"abc",  L"",    L"   ",          L"1x",
                                            L"0x10", L"1e3", type.outOfRange, type.tooManyDigits};
        for (const tstring& text : texts) {
            SCOPED_TRACE("\"" + ToUtf8(text) + "\"");
            const bool value = std::find(type.values.begin(), type.values.end(), text) != type.values.end();
            for (int endian : {1, 0}) {
                CDataTypeFactory factory(Item(type.type, type.bits, L"", endian));
                ASSERT_NE(factory.GetDataType(), nullptr);
                factory.SetString(text);
                EXPECT_EQ(factory.IsValid(), value ? 1 : 0) << "shows " << ToUtf8(factory.GetString());
            }
        }
    }
}
