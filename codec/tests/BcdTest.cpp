#include "codec/CBaseDataType.h"

#include <gtest/gtest.h>

#include "CodecTestUtil.h"

namespace {

struct SBcdCase {
    const char* name;
    double value;
    int size;
    int decimals;
    CBcd::BcdType type;
    int endian;
    bool valid;
    const char* bytes;
    const wchar_t* text;
};

}  // namespace

// Encoding a number, then decoding the bytes on a fresh codec: both directions of every sign rule.
TEST(Bcd, EncodeAndDecodeBothWays) {
    const SBcdCase rows[] = {
        {"unsigned with decimals", 1234.5, 3, 2, CBcd::BCD_UNSIGNED, 1, true, "50 34 12", L"1234.50"},
        {"unsigned, byte order 0", 1234.5, 3, 2, CBcd::BCD_UNSIGNED, 0, true, "12 34 50", L"1234.50"},
        {"small fraction keeps its digits", 0.05, 1, 2, CBcd::BCD_UNSIGNED, 1, true, "05", L"0.05"},
        {"zero", 0, 2, 0, CBcd::BCD_UNSIGNED, 1, true, "00 00", L"0000"},
        {"integer zero-padded", 5, 2, 0, CBcd::BCD_UNSIGNED, 1, true, "05 00", L"0005"},
        {"sign nibble negative", -12.3, 2, 1, CBcd::BCD_SIGN_NIBBLE, 1, true, "23 11", L"-12.3"},
        {"sign nibble positive", 12.3, 2, 1, CBcd::BCD_SIGN_NIBBLE, 1, true, "23 01", L"12.3"},
        {"sign nibble maximum", 999, 2, 0, CBcd::BCD_SIGN_NIBBLE, 1, true, "99 09", L"999"},
        {"sign byte, order 0", -5, 2, 0, CBcd::BCD_SIGN_BYTE, 0, true, "01 05", L"-5"},
        {"sign byte, width includes the sign", -5, 3, 0, CBcd::BCD_SIGN_BYTE, 1, true, "05 00 01", L"-005"},
        {"sign bit negative", -12, 2, 0, CBcd::BCD_SIGN_BIT, 1, true, "12 80", L"-012"},
        {"sign bit, top digit 7", 7999, 2, 0, CBcd::BCD_SIGN_BIT, 1, true, "99 79", L"7999"},
        {"one byte maximum", 99, 1, 0, CBcd::BCD_UNSIGNED, 1, true, "99", L"99"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBcd encoded(row.value, row.size, row.decimals, row.type, 0);
        encoded.SetEndian(row.endian);
        ASSERT_EQ(encoded.IsValid(), row.valid ? 1 : 0);
        EXPECT_EQ(encoded.GetData(), Hex(row.bytes));
        EXPECT_EQ(encoded.GetString(), row.text);

        CBcd decoded(0.0, row.size, row.decimals, row.type, 0);
        decoded.SetEndian(Hex(row.bytes), row.endian);
        ASSERT_TRUE(decoded.IsValid());
        EXPECT_DOUBLE_EQ(decoded.GetDoubleValue(), row.value);
        EXPECT_EQ(decoded.GetString(), row.text);
    }
}

TEST(Bcd, OutOfRangeValuesAreRefusedAndKeepTheBytes) {
    const SBcdCase rows[] = {
        {"100 in one unsigned byte", 100, 1, 0, CBcd::BCD_UNSIGNED, 1, false, "", nullptr},
        {"1000 in two sign-nibble bytes", 1000, 2, 0, CBcd::BCD_SIGN_NIBBLE, 1, false, "", nullptr},
        {"100 in two sign-byte bytes", 100, 2, 0, CBcd::BCD_SIGN_BYTE, 1, false, "", nullptr},
        {"negative unsigned", -1, 2, 0, CBcd::BCD_UNSIGNED, 1, false, "", nullptr},
        {"too many decimals for the field", 1.001, 1, 2, CBcd::BCD_UNSIGNED, 1, false, "", nullptr},
        {"99.7 rounds to 100", 99.7, 1, 0, CBcd::BCD_UNSIGNED, 1, false, "", nullptr},
        // The sign bit shares its byte with the top digit: 8 and 9 there would come back altered.
        {"sign bit, top digit 8", 8000, 2, 0, CBcd::BCD_SIGN_BIT, 1, false, "", nullptr},
        {"negative decimal count", 5, 2, -1, CBcd::BCD_UNSIGNED, 1, false, "", nullptr},
        {"no bytes", 0, 0, 0, CBcd::BCD_UNSIGNED, 1, false, "", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBcd bcd(7.0, 2, 0, CBcd::BCD_UNSIGNED, 0);
        ASSERT_EQ(bcd.GetData(), Hex("07 00"));
        bcd.InitBcdBase(row.value, row.size, row.decimals, row.type);
        EXPECT_FALSE(bcd.IsValid());
        EXPECT_EQ(bcd.GetData(), Hex("07 00"));
        EXPECT_EQ(bcd.GetString(), L"invalid data");
    }
}

// The range check looks at the value rounded to the decimals the field keeps: in binary floating point
// 0.0099 x 10^4 is 99.00000000000001, which must still fit the two digits of one byte.
TEST(Bcd, RangeCheckRoundsToTheDecimalsKept) {
    const SBcdCase rows[] = {
        {"0.0099, 4 decimals, 1 byte", 0.0099, 1, 4, CBcd::BCD_UNSIGNED, 1, true, "99", L"0.0099"},
        {"0.0005, 4 decimals, 1 byte", 0.0005, 1, 4, CBcd::BCD_UNSIGNED, 1, true, "05", L"0.0005"},
        {"0.29, 2 decimals, sign byte", -0.29, 2, 2, CBcd::BCD_SIGN_BYTE, 1, true, "29 01", L"-0.29"},
        {"1.15, 2 decimals, 2 bytes", 1.15, 2, 2, CBcd::BCD_UNSIGNED, 1, true, "15 01", L"1.15"},
        {"99.4, no decimals, 1 byte", 99.4, 1, 0, CBcd::BCD_UNSIGNED, 1, true, "99", L"99"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBcd bcd(row.value, row.size, row.decimals, row.type, 0);
        ASSERT_TRUE(bcd.IsValid());
        EXPECT_EQ(bcd.GetData(), Hex(row.bytes));
        EXPECT_EQ(bcd.GetString(), row.text);
    }
}

TEST(Bcd, ByteCheckAndSignComeFromTheBytesAlone) {
    const struct {
        const char* name;
        const char* bytes;
        CBcd::BcdType type;
        int allowHex;
        bool valid;
        double value;
    } rows[] = {
        {"hex nibble refused", "1A 00", CBcd::BCD_UNSIGNED, 0, false, 0},
        {"hex nibble allowed counts as 0", "1A 00", CBcd::BCD_UNSIGNED, 1, true, 10},
        {"sign nibble: high nibble 2", "00 25", CBcd::BCD_SIGN_NIBBLE, 0, false, 0},
        {"sign nibble: 0x19 negative", "00 19", CBcd::BCD_SIGN_NIBBLE, 0, true, -900},
        {"sign nibble: 0x1F only with hex", "00 1F", CBcd::BCD_SIGN_NIBBLE, 1, true, -0},
        {"sign byte must be 0 or 1", "05 02", CBcd::BCD_SIGN_BYTE, 0, false, 0},
        {"sign byte 1", "05 01", CBcd::BCD_SIGN_BYTE, 0, true, -5},
        {"sign bit", "05 80", CBcd::BCD_SIGN_BIT, 0, true, -5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Whatever the codec held before, positive or negative, the same bytes give the same result.
        for (double before : {1.0, -1.0}) {
            CBcd bcd(before, 2, 0, row.type == CBcd::BCD_UNSIGNED ? CBcd::BCD_SIGN_NIBBLE : row.type, row.allowHex);
            bcd.InitBcdBase(Hex(row.bytes), 2, 0, row.type);
            ASSERT_EQ(bcd.IsValid(), row.valid ? 1 : 0);
            if (row.valid) {
                EXPECT_DOUBLE_EQ(bcd.GetDoubleValue(), row.value);
            }
        }
    }
    // The held bytes stay the byte form that came, sign bit included: passed on, they still say -5.
    CBcd bit(Hex("05 80"), 2, 0, CBcd::BCD_SIGN_BIT, 0);
    EXPECT_EQ(bit.GetData(), Hex("05 80"));
    EXPECT_EQ(bit.GetIntValue(), -5);
    EXPECT_EQ(CBcd(bit.GetData(), 2, 0, CBcd::BCD_SIGN_BIT, 0).GetIntValue(), -5);
}

TEST(Bcd, HexFieldTextAndBytes) {
    // Decoding through SetData allows hex nibbles for a BCD_HEX field; the text is the bytes.
    CBcd hex(0.0, 2, 0, CBcd::BCD_HEX, 0);
    hex.SetData(Hex("1A 00"), 0);
    ASSERT_TRUE(hex.IsValid());
    EXPECT_EQ(hex.GetString(), L"001A");
    // The constructor from bytes does not force it.
    EXPECT_FALSE(CBcd(Hex("1A 00"), 2, 0, CBcd::BCD_HEX, 0).IsValid());

    const struct {
        const wchar_t* text;
        bool valid;
        const char* bytes;
    } rows[] = {
        {L"1A3", true, "A3 01"},     // hex input
        {L"123", true, "23 01"},     // number input
        {L"-5", false, nullptr},     // no sign in a hex field: not its magnitude either
        {L"abcd", true, "CD AB"},    // lower-case digits
        {L"12345", false, nullptr},  // more than two bytes
        {L"1-A", false, nullptr},    // a sign among hex digits has no digit value
        {L"1.A", false, nullptr},   {L"1G", false, nullptr}, {L"", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CBcd bcd(0.0, 2, 0, CBcd::BCD_HEX, 0);
        bcd.SetString(row.text);
        ASSERT_EQ(bcd.IsValid(), row.valid ? 1 : 0);
        if (row.valid) {
            EXPECT_EQ(bcd.GetData(), Hex(row.bytes));
        }
    }

    CBcd decimals(Hex("34 12"), 2, 2, CBcd::BCD_HEX, 1);
    EXPECT_EQ(decimals.GetString(), L"12.34");
}

// Hex digits are the value of a BCD_HEX field: changing the byte order reverses them instead of
// re-encoding the number held beside them (which knows nothing of the letters).
TEST(Bcd, HexFieldKeepsItsDigitsWhenTheOrderChanges) {
    CBcd bcd(L"1A3", 2, 0, CBcd::BCD_HEX, 0);
    ASSERT_EQ(bcd.GetData(), Hex("A3 01"));
    bcd.SetEndian(0);
    EXPECT_TRUE(bcd.IsValid());
    EXPECT_EQ(bcd.GetData(), Hex("01 A3"));
    EXPECT_EQ(bcd.GetString(), L"01A3");
}

TEST(Bcd, TextInput) {
    const struct {
        const wchar_t* text;
        CBcd::BcdType type;
        bool valid;
        const char* bytes;
    } rows[] = {
        {L"12.5", CBcd::BCD_UNSIGNED, true, "25 01"},
        {L"12ab", CBcd::BCD_UNSIGNED, false, nullptr},  // not a number, not its leading part
        {L"ab", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"1e1", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"1.2.3", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"-", CBcd::BCD_SIGN_NIBBLE, false, nullptr},
        {L"1.25", CBcd::BCD_UNSIGNED, false, nullptr},  // the field keeps one decimal
        {L"1.20", CBcd::BCD_UNSIGNED, true, "12 00"},
        {L"001.2", CBcd::BCD_UNSIGNED, true, "12 00"},
        {L".5", CBcd::BCD_UNSIGNED, true, "05 00"},
        {L"-1.5", CBcd::BCD_SIGN_NIBBLE, true, "15 10"},
        {L"-1.5", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"1 2", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"12x", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"", CBcd::BCD_UNSIGNED, false, nullptr},
        {L"99999999999999999999999", CBcd::BCD_UNSIGNED, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CBcd bcd(row.text, 2, 1, row.type, 0);
        ASSERT_EQ(bcd.IsValid(), row.valid ? 1 : 0);
        if (row.valid) {
            EXPECT_EQ(bcd.GetData(), Hex(row.bytes));
        }
    }
}

TEST(Bcd, ValueSettersAndReaders) {
    CBcd bcd(0.0, 3, 0, CBcd::BCD_UNSIGNED, 0);
    EXPECT_EQ(bcd.GetString(123456.0), Hex("56 34 12"));
    bcd.SetData(12.9);
    EXPECT_EQ(bcd.GetData(), Hex("12 00 00"));  // integer part, as the text shows it
    EXPECT_EQ(bcd.GetString(), L"000012");
    EXPECT_EQ(bcd.GetIntValue(), 12);
    // Parameters changed in place re-encode the held value.
    bcd.InitBcdBase(2, 1, CBcd::BCD_UNSIGNED);
    EXPECT_EQ(bcd.GetData(), Hex("29 01"));
    bcd.InitBcdBase(0.0, 3, 0, CBcd::BCD_UNSIGNED);
    EXPECT_EQ(bcd.GetIntValue(Hex("99 99 99")), 999999);
    EXPECT_DOUBLE_EQ(CBcd(0.0, 2, 2, CBcd::BCD_UNSIGNED, 0).GetDoubleValue(Hex("45 23")), 23.45);
    EXPECT_EQ(CBcd().GetData(), Hex("00"));
    EXPECT_EQ(CBcd(7, 1, 0, CBcd::BCD_UNSIGNED).GetData(), Hex("07"));
}

TEST(Bcd, DigitConverters) {
    EXPECT_EQ(CBcd::Bcd2Byte(0x45), 45);
    EXPECT_EQ(CBcd::Bcd2Byte(0xAB), 111);  // unchecked nibbles
    EXPECT_EQ(CBcd::Byte2Bcd(45), 0x45);
    EXPECT_EQ(CBcd::Byte2Bcd(123), 0x23);  // only the two lowest digits
    for (int v = 0; v < 100; ++v) EXPECT_EQ(CBcd::Bcd2Byte(CBcd::Byte2Bcd(static_cast<unsigned char>(v))), v);
}
