/*
 * Checks the address codec and the DA codec both ways: text to bytes and bytes back to text, in
 * byte orders 1 and 0, then input that each must refuse. Most refusals start from a known value,
 * so the checks also show that a refused text keeps the earlier value.
 */
#include "codec/CBaseDataType.h"

#include <climits>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"

TEST(AddrType, TextAndBytesBothWays) {
    const struct {
        const wchar_t* text;
        int endian;
        const char* bytes;
    } rows[] = {
        {L"440100000001", 1, "00 01 44 01 00 00"},
        {L"440100000001", 0, "44 01 00 00 00 01"},
        {L"999999016777", 1, "99 99 99 89 41 00"},
        {L"000000000000", 1, "00 00 00 00 00 00"},
    };
    // The area code is six decimal digits held as three packed-decimal bytes, and the terminal
    // part is a 24-bit number. Order 1 writes both low byte first, so 999999016777 gives 99 99 99
    // for the area and 16777 = 0x004189 as 89 41 00.
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text) + " order " + std::to_string(row.endian));
        CAddrType typed;
        typed.SetEndian(tstring(row.text), row.endian);
        ASSERT_TRUE(typed.IsValid());
        EXPECT_EQ(typed.GetData(), Hex(row.bytes));
        EXPECT_EQ(typed.GetString(), row.text);
        CAddrType read;
        read.SetEndian(Hex(row.bytes), row.endian);
        ASSERT_TRUE(read.IsValid());
        EXPECT_EQ(read.GetString(), row.text);
    }
    CAddrType addr(440100ul, 1ul);
    EXPECT_EQ(addr.GetAreaCode(), Hex("00 01 44"));
    EXPECT_EQ(addr.GetTermAddr(), Hex("01 00 00"));
    EXPECT_EQ(addr.GetAreaCodeString(), L"440100");
    EXPECT_EQ(addr.GetTermAddrString(), L"000001");
    EXPECT_EQ(addr.GetAreaDWCode(), 440100u);
    EXPECT_EQ(addr.GetDWAddr(), 1u);
    // Fifteen digits leave nine for the terminal part: 016777215 is 2^24 - 1, the largest number
    // that fits three bytes.
    EXPECT_EQ(CAddrType(L"440100016777215").GetDWAddr(), 16777215u);  // a longer terminal part
    EXPECT_EQ(CAddrType().GetData(), Hex("00 00 00 00 00 00"));
}

TEST(AddrType, RefusedInput) {
    const struct {
        const char* name;
        const wchar_t* text;
    } texts[] = {
        {"no terminal part", L"440100"},
        {"shorter than six", L"4401"},
        {"terminal beyond 24 bits", L"440100016777216"},
        // The number readers would stop at the letters and make area code 4401 / address 0 of it.
        {"letters in the area code", L"4401ab000001"},
        {"letters in the terminal part", L"440100abcdef"},
        {"sign", L"-44010000001"},
        {"empty", L""},
    };
    for (const auto& row : texts) {
        SCOPED_TRACE(row.name);
        CAddrType addr(440100ul, 7ul);
        addr.SetString(row.text);
        EXPECT_FALSE(addr.IsValid());
        EXPECT_EQ(addr.GetString(), L"invalid data");
        EXPECT_EQ(addr.GetDWAddr(), 7u);  // fields unchanged
        EXPECT_EQ(addr.GetAreaAddr(), 0);
    }
    // The nibble A in the first byte is not a decimal digit, so the packed area code is refused.
    EXPECT_FALSE(CAddrType(Hex("0A 01 44 01 00 00")).IsValid());
    CAddrType shortBytes(Hex("00 01 44 01 00"));
    EXPECT_FALSE(shortBytes.IsValid());
    EXPECT_TRUE(shortBytes.GetData().empty());
    // 2^24 does not fit the three terminal bytes, while 2^24 - 1 does. A seven-digit area code
    // does not fit three packed bytes.
    CAddrType far(440100ul, 16777216ul);
    EXPECT_FALSE(far.IsValid());
    far.SetTermAddr(16777215ul);
    EXPECT_TRUE(far.IsValid());
    far.SetAreaCode(1000000ul);
    EXPECT_FALSE(far.IsValid());
    // Both parts are shown zero-padded to six digits.
    far.SetAreaCodeAddr(1ul, 2ul);
    EXPECT_EQ(far.GetString(), L"000001000002");
}

TEST(DA, PointListsAndGroups) {
    const struct {
        const wchar_t* text;
        unsigned short da;
        const char* bytes;
        const wchar_t* shown;
    } rows[] = {
        {L"1", 0x0101, "01 01", L"1"},       {L"9", 0x0201, "01 02", L"9"},
        {L"1,,2,", 0x0103, "03 01", L"1,2"}, {L" 1, 2 ", 0x0103, "03 01", L"1,2"},
        {L"2040", 0xFF80, "80 FF", L"2040"}, {L"8,7,6,5,4,3,2,1", 0x01FF, "FF 01", L"1,2,3,4,5,6,7,8"},
        {L"0", 0x0000, "00 00", L"0"},       {L"All", 0xFFFF, "FF FF", L"All"},
        {L"ALL", 0xFFFF, "FF FF", L"All"},   {L"all", 0xFFFF, "FF FF", L"All"},
    };
    // For point p, the high byte is the group (p - 1) / 8 + 1 and the low byte sets bit (p - 1) %
    // 8. Point 9 is group 2, bit 0, giving 0x0201, and 2040 is group 255, bit 7, giving 0xFF80.
    // Order 1 writes the low byte first.
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CDA da(row.text);
        ASSERT_TRUE(da.IsValid());
        EXPECT_EQ(da.GetDA(), row.da);
        EXPECT_EQ(da.GetData(), Hex(row.bytes));
        EXPECT_EQ(da.GetString(), row.shown);
        CDA read(Hex(row.bytes));
        EXPECT_EQ(read.GetDA(), row.da);
    }
    CDA reversed;
    // Order 0 puts the group byte first.
    reversed.SetEndian(tstring(L"9"), 0);
    EXPECT_EQ(reversed.GetData(), Hex("02 01"));
}

TEST(DA, RefusedPointsAndRawValues) {
    // Texts one DA cannot hold as typed: no point, a point out of range or no number, points of
    // two groups (1,3,9), point 0 among others (3,0,5).
    for (const wchar_t* text :
         {L"2041", L"1,2041", L"-1", L"", L" ", L"abc", L"1x", L"0x10", L"1e3", L"1,3,9", L"3,0,5", L"1.5", L","}) {
        SCOPED_TRACE(Narrow(text));
        // Point 5 is group 1, bit 4, giving 0x0110.
        CDA da(L"5");
        da.SetString(text);
        EXPECT_FALSE(da.IsValid());
        EXPECT_EQ(da.GetDA(), 0x0110);  // the previous DA, not encoded again
        EXPECT_EQ(da.GetData(), Hex("10 01"));
    }
    EXPECT_EQ(CDA(5, 0).GetDA(), CDA(L"5").GetDA());
    EXPECT_EQ(CDA(5, 0).GetDA(), 0x0110);
    EXPECT_EQ(CDA(0, 0).GetDA(), 0x0000);
    // A second argument of 1 takes the number as the raw DA. 0x0005 is group 0 with bits 0 and 2,
    // which the same rule shows as points -7 and -5.
    CDA raw(5, 1);
    EXPECT_EQ(raw.GetDA(), 0x0005);
    EXPECT_EQ(raw.GetString(), L"-7,-5");
    // Group 2 with no bit set shows no point.
    EXPECT_EQ(CDA(0x0200, 1).GetString(), L"");
    CDA all(Hex("FF FF"));
    EXPECT_EQ(all.GetString(), L"All");
    EXPECT_EQ(all.GetSigleDA(), 0ul);
    EXPECT_EQ(CDA(L"17,20").GetSigleDA(), 17ul);
    // One byte is too few for the two-byte DA.
    EXPECT_FALSE(CDA(Hex("01")).IsValid());
    EXPECT_TRUE(CDA().GetData().empty());
}

// Numbers beyond the int range saturate instead of overflowing, and are then refused as out of
// range: a huge point number is not wrapped onto some small point, a huge bit value or address number
// is not cut to its low bits; a twelve-digit address reads as INT_MAX.
TEST(LeadingNumbers, ReadingsSaturate) {
    CDA da(L"3");
    da.SetString(L"99999999999");
    EXPECT_FALSE(da.IsValid());
    da.SetString(L"4294967297");  // 2^32 + 1 would be point 1 after a wrap
    EXPECT_FALSE(da.IsValid());
    // Both refusals keep point 3, which is group 1, bit 2.
    EXPECT_EQ(da.GetDA(), 0x0104);

    EXPECT_EQ(CAddrType(L"440100000001").GetAreaAddr(), INT_MAX);
    EXPECT_EQ(CAddrType(L"000000000123").GetAreaAddr(), 123);

    EXPECT_FALSE(CBit(L"99999999999", 31).IsValid());
    EXPECT_FALSE(CBit(L"99999999999", 32).IsValid());
    EXPECT_FALSE(CBit(L"-99999999999", 32).IsValid());
    EXPECT_FALSE(CIPAddr(L"1.2.3.99999999999").IsValid());
    EXPECT_FALSE(CAddrType(L"440100999999999999999").IsValid());
}
