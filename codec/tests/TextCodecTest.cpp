#include "codec/CBaseDataType.h"

#include <gtest/gtest.h>

#include "CodecTestUtil.h"

TEST(LString, FixedFieldBothOrders) {
    const tstring abcWithFill(L"ABC\0\0\0\0\0", 8);
    const struct {
        int endian;
        const char* bytes;
    } rows[] = {{1, "41 42 43 00 00 00 00 00"}, {0, "00 00 00 00 00 43 42 41"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endian);
        CLString text(8, 0x00);
        text.SetEndian(tstring(L"ABC"), row.endian);
        ASSERT_TRUE(text.IsValid());
        EXPECT_EQ(text.GetData(), Hex(row.bytes));
        EXPECT_EQ(text.GetString(), L"ABC");
        // Fill bytes after the text stay in it.
        CLString read(8, 0x00);
        read.SetEndian(Hex(row.bytes), row.endian);
        ASSERT_TRUE(read.IsValid());
        EXPECT_EQ(read.GetString(), abcWithFill);
    }
    EXPECT_EQ(CLString(Hex("00 00 41 42"), 4, 0x00).GetString(), L"AB");
    EXPECT_EQ(CLString(Hex("20 41 20 42"), 4, 0x20).GetString(), L"A B");
    EXPECT_EQ(CLString(Hex("41 00 FF"), 3, 0x00).GetStringValue(1), tstring(L"A\0\xFF", 3));
    EXPECT_EQ(CLString(5, 0x20).GetData(), Hex("20 20 20 20 20"));
    EXPECT_TRUE(CLString().GetData().empty());
}

TEST(LString, RefusedAndRefilled) {
    CLString text(L"ABCDE", 4, 0x00);
    EXPECT_FALSE(text.IsValid());
    EXPECT_TRUE(text.GetData().empty());
    EXPECT_EQ(text.GetString(), L"Invalid Data");
    EXPECT_EQ(text.GetStringValue(1), L"Invalid Data");
    CLString shortData(Hex("41 42"), 4, 0x00);
    EXPECT_FALSE(shortData.IsValid());
    EXPECT_TRUE(shortData.GetData().empty());

    // One byte per character: a character beyond 0xFF has no byte of its own.
    EXPECT_FALSE(CLString(L"终端", 4, 0x00).IsValid());
    EXPECT_TRUE(CLString(tstring(L"\xFF\xE9"), 4, 0x00).IsValid());

    CLString name(L"AB", 4, 0x00);
    name.SetEmptyFillChar(0x20);
    EXPECT_EQ(name.GetData(), Hex("41 42 20 20"));
    name.SetData(Hex("FF 43 44 00 00"), 1);
    EXPECT_EQ(name.GetData(), Hex("43 44 00 00"));
    EXPECT_EQ(name.GetString(), tstring(L"CD\0\0", 4));
}

TEST(IPAddr, AddressBothWays) {
    const struct {
        const wchar_t* text;
        int endian;
        const char* bytes;
    } rows[] = {
        {L"192.168.1.10", 1, "0A 01 A8 C0"},
        {L"192.168.1.10", 0, "C0 A8 01 0A"},
        {L"0.0.0.0", 1, "00 00 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CIPAddr typed;
        typed.SetEndian(tstring(row.text), row.endian);
        ASSERT_TRUE(typed.IsValid());
        EXPECT_EQ(typed.GetData(), Hex(row.bytes));
        CIPAddr read;
        read.SetEndian(Hex(row.bytes), row.endian);
        ASSERT_TRUE(read.IsValid());
        EXPECT_EQ(read.GetString(), row.text);
    }
    // Four numbers 0 to 255 and nothing else; a number is not cut to its low 8 bits.
    for (const wchar_t* text :
         {L"300.1.1.1", L"-1.0.0.1", L"1.2.3", L"1.2.3.4x", L"1.2.3.4.5", L" 1.2.3.4", L"1..2.3", L"0001.2.3.4"})
        EXPECT_FALSE(CIPAddr(text).IsValid()) << Narrow(text);

    CIPAddr ip(L"1.2.3.4");
    ip.SetData(Hex("01 02 03 04 05"), 0);
    EXPECT_FALSE(ip.IsValid());
    EXPECT_EQ(ip.GetString(), L"1.2.3.4");  // no marker
    ip.SetData(Hex("FF 0A 01 A8 C0"), 1);
    EXPECT_EQ(ip.GetString(), L"192.168.1.10");
    ip.SetString(L"1.2.3");
    EXPECT_FALSE(ip.IsValid());
    EXPECT_EQ(ip.GetString(), L"1.2.3");
    EXPECT_FALSE(CIPAddr(L"a.b.c.d").IsValid());
}

TEST(StationChannel, AddressWithPort) {
    const struct {
        int endian;
        const char* bytes;
    } rows[] = {{1, "90 1F 28 1E 14 0A 00 00"}, {0, "00 00 0A 14 1E 28 1F 90"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endian);
        CStationChannel typed;
        typed.SetEndian(tstring(L"10.20.30.40:8080"), row.endian);
        ASSERT_TRUE(typed.IsValid());
        EXPECT_EQ(typed.GetData(), Hex(row.bytes));
        CStationChannel read;
        read.SetEndian(Hex(row.bytes), row.endian);
        ASSERT_TRUE(read.IsValid());
        EXPECT_EQ(read.GetString(), L"10.20.30.40:8080");
    }
    // Eight bytes of decimal nibbles read as characters, even when they were written as an address.
    EXPECT_EQ(CStationChannel(Hex("31 32 33 34 35 36 37 38")).GetString(), L"12345678");
    CStationChannel looksDecimal(L"1.2.3.4:0506");
    EXPECT_EQ(looksDecimal.GetData(), Hex("FA 01 04 03 02 01 00 00"));
    CStationChannel allDecimal(Hex("06 05 04 03 02 01 00 00"));
    EXPECT_EQ(allDecimal.GetString(), tstring(L"\x06\x05\x04\x03\x02\x01\0\0", 8));

    CStationChannel channel(L"1.2.3.4:5");
    channel.SetData(Hex("90 1F 28 1E 14 0A 00"), 0);
    EXPECT_FALSE(channel.IsValid());
    EXPECT_EQ(channel.GetString(), L"1.2.3.4:5");
    channel.SetData(Hex("FF 90 1F 28 1E 14 0A 00 00 EE"), 1);  // skip one, first 8 of the rest
    EXPECT_TRUE(channel.IsValid());
    EXPECT_EQ(channel.GetData(), Hex("90 1F 28 1E 14 0A 00 00"));
    EXPECT_EQ(channel.GetString(), L"10.20.30.40:8080");
}

// A channel text without ':' is written as eight character bytes with 0x00 fill where the reading
// drops it, so the codec reads back exactly what it wrote; what cannot be read back is refused.
TEST(StationChannel, TextWithoutColonEncodesAsEightCharacters) {
    const struct {
        const wchar_t* text;
        int endian;
        bool valid;
        const char* bytes;
    } rows[] = {
        {L"12345678", 1, true, "31 32 33 34 35 36 37 38"},
        {L"1234", 1, true, "00 00 00 00 31 32 33 34"},
        {L"1234", 0, true, "34 33 32 31 00 00 00 00"},
        {L"#13", 1, true, "00 00 00 00 00 23 31 33"},
        {L"123456789", 1, false, nullptr},  // more than eight characters
        {L"12J4", 1, false, nullptr},       // 'J' is 0x4A: it would read back as an address
        {L"", 1, false, nullptr},
        {L"1.2.3:4", 1, false, nullptr},
        {L"1.2.3.4:70000", 1, false, nullptr},  // a port is not cut to 16 bits
        {L"256.2.3.4:80", 1, false, nullptr},
        {L"1.2.3.4:80x", 1, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CStationChannel channel(Hex("90 1F 28 1E 14 0A 00 00"));
        channel.SetEndian(tstring(row.text), row.endian);
        ASSERT_EQ(channel.IsValid(), row.valid ? 1 : 0);
        if (!row.valid) {
            EXPECT_EQ(channel.GetData(), Hex("90 1F 28 1E 14 0A 00 00"));  // never reports old bytes as new
            continue;
        }
        EXPECT_EQ(channel.GetData(), Hex(row.bytes));
        CStationChannel read;
        read.SetEndian(channel.GetData(), row.endian);
        EXPECT_EQ(read.GetString(), row.text);
    }
}

TEST(CommData, HexTextAndBytes) {
    CCommDataType any;
    any.SetString(L"68 01");
    ASSERT_TRUE(any.IsValid());
    EXPECT_EQ(any.GetData(), Hex("01 68"));
    EXPECT_EQ(any.GetString(), L"01 68");
    EXPECT_EQ(any.GetDataStream(), L"01 68");
    any.SetData(Hex("68 01"), 0);
    EXPECT_EQ(any.GetString(), L"68 01");

    const struct {
        const wchar_t* text;
        int len;
        int endian;
        bool valid;
        const char* bytes;
    } rows[] = {
        {L"68 01 A0", 0, 0, true, "68 01 A0"},  // order 0 keeps the typed order
        {L"5", 0, 1, true, "50"},
        {L"ab  CD ", 0, 1, true, "CD AB"},
        {L"01 02", 2, 1, true, "02 01"},
        {L"01 02 03", 2, 1, false, nullptr},
        {L"01", 2, 1, false, nullptr},   // a short field would shift the rest of a frame
        {L"123", 0, 1, false, nullptr},  // three digits are no byte
        {L"0x12", 0, 1, false, nullptr},
        {L"", 0, 1, false, nullptr},
        {L"   ", 0, 1, false, nullptr},  // blanks name no byte
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CCommDataType comm(row.len);
        comm.SetEndian(tstring(row.text), row.endian);
        ASSERT_EQ(comm.IsValid(), row.valid ? 1 : 0);
        if (row.valid)
            EXPECT_EQ(comm.GetData(), Hex(row.bytes));
        else
            EXPECT_EQ(comm.GetString(), L"invalid data");
    }
    // The first text fixes a length of 0.
    CCommDataType first;
    first.SetString(L"01 02");
    first.SetString(L"01 02 03");
    EXPECT_FALSE(first.IsValid());
}

TEST(CommData, LengthAndOrderOfBytes) {
    CCommDataType two(Hex("01 02 03"), 2);
    EXPECT_TRUE(two.IsValid());
    EXPECT_EQ(two.GetData(), Hex("01 02"));
    two.SetData(Hex("09"), 0);
    EXPECT_FALSE(two.IsValid());
    EXPECT_EQ(two.GetData(), Hex("01 02"));
    EXPECT_EQ(CCommDataType(3).GetData(), Hex("00 00 00"));
    EXPECT_TRUE(CCommDataType(-3).GetData().empty());
    EXPECT_TRUE(CCommDataType(bstring(), 0).IsValid());

    // 1 -> 0 reverses the held bytes, 0 -> 1 keeps them; the text always reads the same way round.
    CCommDataType pwd(16);
    pwd.SetString(L"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    ASSERT_TRUE(pwd.IsValid());
    EXPECT_EQ(pwd.GetData()[0], 0x0F);
    pwd.SetEndian(0);
    EXPECT_EQ(pwd.GetData()[0], 0x00);
    pwd.SetEndian(1);
    EXPECT_EQ(pwd.GetData()[0], 0x00);
    EXPECT_EQ(pwd.GetString(), L"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

    CCommDataType reversed(2);
    reversed.SetEndian(Hex("01 02"), 0);
    EXPECT_EQ(reversed.GetData(), Hex("02 01"));
    EXPECT_EQ(reversed.GetString(), L"01 02");
}
