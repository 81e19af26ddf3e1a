#include "codec/CBaseDataType.h"

#include <climits>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"

TEST(Bin, EncodeAndDecodeBothWays) {
    const struct {
        const char* name;
        unsigned long value;
        int bits;
        CBin::BinType type;
        int endian;
        const char* bytes;
        const wchar_t* text;
    } rows[] = {
        {"hex, order 1", 0x1234, 16, CBin::BIN_HEX, 1, "34 12", L"1234"},
        {"hex, order 0", 0x1234, 16, CBin::BIN_HEX, 0, "12 34", L"1234"},
        {"hex under 8 bits", 5, 4, CBin::BIN_HEX, 1, "05", L"05"},
        {"hex of 12 bits", 0xABC, 12, CBin::BIN_HEX, 1, "BC 0A", L"ABC"},
        {"hex DI", 0xE0000130, 32, CBin::BIN_HEX, 1, "30 01 00 E0", L"E0000130"},
        {"decimal 24 bits", 16777215, 24, CBin::BIN_DEC, 1, "FF FF FF", L"16777215"},
        {"decimal 32 bits", 4294967295ul, 32, CBin::BIN_DEC, 0, "FF FF FF FF", L"4294967295"},
        {"binary digits", 5, 4, CBin::BIN_BIN, 1, "05", L"0101"},
        {"binary over two bytes", 0x101, 9, CBin::BIN_BIN, 1, "01 01", L"100000001"},
        {"signed positive", 5, 16, CBin::BIN_SIGNED, 1, "05 00", L"5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBin encoded(row.value, row.bits, row.type);
        encoded.SetEndian(row.endian);
        ASSERT_TRUE(encoded.IsValid());
        EXPECT_EQ(encoded.GetData(), Hex(row.bytes));
        EXPECT_EQ(encoded.GetString(), row.text);

        CBin decoded(row.bits, row.type);
        decoded.SetEndian(Hex(row.bytes), row.endian);
        ASSERT_TRUE(decoded.IsValid());
        EXPECT_EQ(decoded.GetDWordValue(), row.value);
        // The codec takes its own text back to the same bytes.
        CBin typed(row.bits, row.type);
        typed.SetEndian(tstring(row.text), row.endian);
        ASSERT_TRUE(typed.IsValid());
        EXPECT_EQ(typed.GetData(), Hex(row.bytes));
    }
}

TEST(Bin, RangeAndLength) {
    EXPECT_FALSE(CBin(300ul, 8, CBin::BIN_DEC).IsValid());
    EXPECT_TRUE(CBin(255ul, 8, CBin::BIN_DEC).IsValid());
    EXPECT_FALSE(CBin(1ul, 0, CBin::BIN_DEC).IsValid());
    EXPECT_FALSE(CBin(1ul, 33, CBin::BIN_DEC).IsValid());
    EXPECT_FALSE(CBin(0x100000000ul, 32, CBin::BIN_DEC).IsValid());  // wider than the 32-bit magnitude
    EXPECT_EQ(CBin(300ul, 8, CBin::BIN_DEC).GetString(), L"invalid data");

    CBin three(Hex("01 02 03"), 16, CBin::BIN_DEC);
    EXPECT_TRUE(three.IsValid());
    EXPECT_EQ(three.GetData(), Hex("01 02"));
    CBin one(Hex("01"), 16, CBin::BIN_DEC);
    EXPECT_FALSE(one.IsValid());
    EXPECT_EQ(one.GetData(), Hex("01"));
    EXPECT_FALSE(CBin(Hex("FF 1F"), 12, CBin::BIN_DEC).IsValid());  // 0x1FFF exceeds 12 bits
    EXPECT_EQ(CBin().GetData(), Hex("00"));
    EXPECT_TRUE(CBin(16, CBin::BIN_DEC).GetData().empty());

    // A catalogue size near the int range (len clamped to INT_MAX bits) is simply invalid; the
    // sanitizer build checks that no size arithmetic overflows on the way.
    CBin widest(INT_MAX, CBin::BIN_DEC);
    widest.SetData(Hex("01 02 03 04 05"), 0);
    EXPECT_FALSE(widest.IsValid());
    EXPECT_FALSE(CBin(Hex("01 02 03 04 05"), INT_MAX, CBin::BIN_HEX).IsValid());
    EXPECT_FALSE(CBin(std::wstring(L"5"), INT_MAX, CBin::BIN_SIGNED).IsValid());
}

// Text is read as an unsigned 32-bit number, so a DI typed as hex encodes as typed and a value read
// from a terminal can be written back unchanged; what cannot be held is refused, not wrapped.
TEST(Bin, TextReadsUnsigned32BitValues) {
    const struct {
        const wchar_t* text;
        CBin::BinType type;
        int bits;
        bool valid;
        const char* bytes;
    } rows[] = {
        {L"E0000130", CBin::BIN_HEX, 32, true, "30 01 00 E0"},
        {L"ffffffff", CBin::BIN_HEX, 32, true, "FF FF FF FF"},
        {L"000000001", CBin::BIN_HEX, 32, true, "01 00 00 00"},
        {L"100000000", CBin::BIN_HEX, 32, false, nullptr},
        {L"1-2", CBin::BIN_HEX, 16, false, nullptr},
        {L"3000000000", CBin::BIN_DEC, 32, true, "00 5E D0 B2"},
        {L"4294967295", CBin::BIN_DEC, 32, true, "FF FF FF FF"},
        {L"4294967296", CBin::BIN_DEC, 32, false, nullptr},
        {L"99999999999999999999999", CBin::BIN_DEC, 32, false, nullptr},
        {L"-5", CBin::BIN_DEC, 16, false, nullptr},
        {L"12ab", CBin::BIN_DEC, 16, false, nullptr},  // not a number, not its leading part
        {L"abc", CBin::BIN_DEC, 16, false, nullptr},
        {L"-abc", CBin::BIN_SIGNED, 16, false, nullptr},
        {L"00012", CBin::BIN_DEC, 16, true, "0C 00"},
        {L"11111111111111111111111111111111", CBin::BIN_BIN, 32, true, "FF FF FF FF"},
        {L"102", CBin::BIN_BIN, 8, false, nullptr},
        {L"-2147483647", CBin::BIN_SIGNED, 32, true, "FF FF FF FF"},
        {L"-4294967295", CBin::BIN_SIGNED, 32, false, nullptr},
        {L"", CBin::BIN_DEC, 8, false, nullptr},
        {L"1 2", CBin::BIN_DEC, 8, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CBin bin(row.text, row.bits, row.type);
        ASSERT_EQ(bin.IsValid(), row.valid ? 1 : 0);
        if (row.valid) {
            EXPECT_EQ(bin.GetData(), Hex(row.bytes));
        }
    }
}

TEST(Bin, SignMagnitude) {
    CBin bin(16, CBin::BIN_SIGNED);
    bin.SetData(-5);
    EXPECT_EQ(bin.GetData(), Hex("05 80"));
    EXPECT_EQ(bin.GetString(), L"-5");
    bin.SetData(Hex("05 80"), 0);
    EXPECT_EQ(bin.GetString(), L"-5");
    EXPECT_EQ(bin.GetData(), Hex("05 80")) << "the held bytes are the byte form of -5, sign bit included";
    EXPECT_EQ(CBin(bin.GetData(), 16, CBin::BIN_SIGNED).GetString(), L"-5");
    bin.SetData(Hex("05 00"), 0);
    EXPECT_EQ(bin.GetString(), L"5");
    bin.SetEndian(0);
    bin.SetData(-258);
    EXPECT_EQ(bin.GetData(), Hex("81 02"));

    // A positive magnitude reaching the sign bit would read back negative: refused.
    EXPECT_FALSE(CBin(0x8000ul, 16, CBin::BIN_SIGNED).IsValid());
    EXPECT_TRUE(CBin(0x7FFFul, 16, CBin::BIN_SIGNED).IsValid());
    EXPECT_FALSE(CBin(L"-32768", 16, CBin::BIN_SIGNED).IsValid());
    // Unsigned types show no sign.
    CBin dec(16, CBin::BIN_DEC);
    dec.SetData(-5);
    EXPECT_EQ(dec.GetData(), Hex("05 00"));
    EXPECT_EQ(dec.GetString(), L"5");
}

// When the width is not a whole number of bytes the sign bit lies outside it; the range check reads
// the magnitude without the sign, so the codec decodes what it encoded.
TEST(Bin, SignedFieldNarrowerThanItsBytesReadsItsOwnOutput) {
    const struct {
        int bits;
        int value;
        const char* bytes;
    } rows[] = {
        {12, -5, "05 80"},
        {12, -4095, "FF 8F"},
        {7, -5, "85"},
        {20, -1000, "E8 03 80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bits);
        CBin out(row.bits, CBin::BIN_SIGNED);
        out.SetData(row.value);
        ASSERT_TRUE(out.IsValid());
        EXPECT_EQ(out.GetData(), Hex(row.bytes));
        CBin in(Hex(row.bytes), row.bits, CBin::BIN_SIGNED);
        ASSERT_TRUE(in.IsValid());
        EXPECT_EQ(in.GetString(), FormatText(L"%d", row.value));
        CBin typed(FormatText(L"%d", row.value), row.bits, CBin::BIN_SIGNED);
        EXPECT_EQ(typed.GetData(), Hex(row.bytes));
    }
    EXPECT_FALSE(CBin(Hex("00 90"), 12, CBin::BIN_SIGNED).IsValid());  // magnitude 0x1000 exceeds 12 bits
}

TEST(Bin, BitAccess) {
    CBin bin(0x0Ful, 8, CBin::BIN_HEX);
    int v = -1;
    EXPECT_EQ(bin.GetBitValue(3, v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(bin.GetBitValue(8, v), 0);  // m_iBits itself is outside
    EXPECT_EQ(v, 0);
    EXPECT_EQ(bin.GetBitValue(-1, v), 0);
    bin.SetBitValue(7, 1);
    bin.SetBitValue(0, 0);
    bin.SetBitValue(8, 1);  // ignored
    EXPECT_EQ(bin.GetData(), Hex("8E"));
    EXPECT_EQ(bin.GetByteValue(), 0x8E);
    CBin wide(0x12345678ul, 32, CBin::BIN_HEX);
    EXPECT_EQ(wide.GetWordValue(), 0x5678);
    EXPECT_EQ(wide.GetDWordValue(), 0x12345678u);
}

TEST(Bit, FieldAtAnyBit) {
    const struct {
        const char* name;
        const char* bytes;
        int width;
        int offset;
        bool valid;
        int value;
    } rows[] = {
        {"one byte dropped, offset 2", "00 04", 1, 10, true, 1},
        {"field across two bytes", "F0 0F", 8, 4, true, 0xFF},
        {"whole first byte", "A5", 8, 0, true, 0xA5},
        {"field ends past the bytes", "FF", 4, 6, false, 0},
        {"offset past every byte", "FF", 1, 16, false, 0},
        {"negative offset", "FF", 1, -1, false, 0},
        {"full 32 bits", "FF FF FF FF", 32, 0, true, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBit bit(Hex(row.bytes), row.width, row.offset);
        ASSERT_EQ(bit.IsValid(), row.valid ? 1 : 0);
        EXPECT_EQ(bit.GetValue(), row.value);
        EXPECT_EQ(bit.GetString(), FormatText(L"%d", row.value));
    }
}

TEST(Bit, TextAndBits) {
    CBit bit(L"7", 3);
    EXPECT_TRUE(bit.IsValid());
    EXPECT_EQ(bit.GetValue(), 7);
    EXPECT_EQ(bit.GetData(), Hex("07"));
    bit.SetString(L"4");
    EXPECT_EQ(bit.GetValue(), 4);
    // A value the width cannot hold is refused rather than cut to its low bits.
    for (const wchar_t* text : {L"12", L"8", L"-1"}) {
        bit.SetString(text);
        EXPECT_FALSE(bit.IsValid()) << Narrow(text);
        EXPECT_EQ(bit.GetValue(), 4);
    }
    bit.SetString(L"a");
    EXPECT_FALSE(bit.IsValid());
    EXPECT_EQ(bit.GetString(), L"4");  // no marker
    bit.SetString(L"");
    EXPECT_FALSE(bit.IsValid());

    // Encoding starts at bit 0 whatever offset the field was read from.
    CBit read(Hex("00 0C"), 2, 10);
    EXPECT_EQ(read.GetValue(), 3);
    read.SetBitValue(0, 0);
    EXPECT_EQ(read.GetData(), Hex("02"));
    int v = -1;
    EXPECT_EQ(read.GetBitValue(1, v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(read.GetBitValue(2, v), 0);
    // Order flags do not apply to bit fields.
    CBit wide(L"258", 12);
    wide.SetEndian(0);
    EXPECT_EQ(wide.GetData(), Hex("02 01"));
}
