#include "codec/CBaseDataType.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"

// The shared SetData rule: a skip drops leading bytes only when 0 < skip < length; then the codec's
// size in bytes is decoded and further bytes are ignored; too few leaves bytes and value alone.
TEST(BaseDataType, SkipRuleAndSizeCut) {
    const struct {
        const char* name;
        const char* input;
        int skip;
        bool valid;
        const char* held;
        unsigned value;
    } rows[] = {
        {"no skip, trailing byte ignored", "01 02 03", 0, true, "01 02", 0x0201},
        {"skip one", "01 02 03", 1, true, "02 03", 0x0302},
        {"skip equal to the length drops nothing", "01 02 03", 3, true, "01 02", 0x0201},
        {"skip beyond the length drops nothing", "01 02 03", 9, true, "01 02", 0x0201},
        {"negative skip drops nothing", "01 02 03", -1, true, "01 02", 0x0201},
        {"too few after the skip", "01 02 03", 2, false, "AA BB", 0xBBAA},
        {"too few at all", "01", 0, false, "AA BB", 0xBBAA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CBin bin(Hex("AA BB"), 16, CBin::BIN_HEX);
        bin.SetData(Hex(row.input), row.skip);
        EXPECT_EQ(bin.IsValid(), row.valid ? 1 : 0);
        EXPECT_EQ(bin.GetData(), Hex(row.held));
        EXPECT_EQ(bin.GetDWordValue(), row.value);
    }
}

TEST(BaseDataType, DataStreamIgnoresOrderAndValidity) {
    CLString text(Hex("68 01 A0"), 3, 0x00);
    EXPECT_EQ(text.GetDataStream(), L"68 01 A0");
    text.SetEndian(0);
    EXPECT_EQ(text.GetDataStream(), L"A0 01 68");  // re-encoded reversed, still rendered in stored order
    CBcd bcd(Hex("1A 00"), 2, 0, CBcd::BCD_UNSIGNED, 0);
    EXPECT_FALSE(bcd.IsValid());
    EXPECT_EQ(bcd.GetDataStream(), L"1A 00");
    EXPECT_EQ(CBin(16, CBin::BIN_DEC).GetDataStream(), L"");
    EXPECT_EQ(CCommDataType(Hex("68 01 A0"), 3).GetString(), CLString(Hex("68 01 A0"), 3, 0).GetDataStream());
}

// Every codec family member is used through the base: the marker text when invalid, and what
// the four codecs without a marker show instead.
TEST(BaseDataType, MarkerTextsThroughTheBase) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<CBaseDataType>()> make;
        const char* badBytes;
        const wchar_t* shown;
    } rows[] = {
        {"bcd", [] { return std::make_unique<CBcd>(0.0, 2, 0, CBcd::BCD_UNSIGNED, 0); }, "1A 00", L"invalid data"},
        {"bin", [] { return std::make_unique<CBin>(0ul, 12, CBin::BIN_DEC); }, "FF FF", L"invalid data"},
        {"time", [] { return std::make_unique<CLTime>(CLTime::TIME_HM, 1); }, "61 12", L"invalid time"},
        {"address", [] { return std::make_unique<CAddrType>(); }, "0A 01 44 01 00 00", L"invalid data"},
        {"string", [] { return std::make_unique<CLString>(L"AB", 2, 0); }, "41", L"Invalid Data"},
        {"comm", [] { return std::make_unique<CCommDataType>(2); }, "01", L"invalid data"},
        {"bit keeps its value", [] { return std::make_unique<CBit>(L"5", 3); }, "", L"5"},
        {"da keeps its points", [] { return std::make_unique<CDA>(L"3"); }, "01", L"3"},
        {"ip keeps its text", [] { return std::make_unique<CIPAddr>(L"1.2.3.4"); }, "01 02 03", L"1.2.3.4"},
        {"channel keeps its text", [] { return std::make_unique<CStationChannel>(L"1.2.3.4:5"); }, "01", L"1.2.3.4:5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CBaseDataType> codec = row.make();
        ASSERT_TRUE(codec->IsValid());
        codec->SetData(Hex(row.badBytes), 0);
        EXPECT_FALSE(codec->IsValid());
        EXPECT_EQ(codec->GetString(), row.shown);
    }
}

TEST(BaseDataType, CopiesKeepValidityBytesAndValue) {
    CBcd bad(Hex("1A 00"), 2, 0, CBcd::BCD_UNSIGNED, 0);
    CBcd copy(bad);
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(copy.GetData(), Hex("1A 00"));

    CLTime time(Hex("45 30 12 06 05 13"), CLTime::TIME_YMDHMS, 1);
    CLTime assigned;
    assigned = time;
    EXPECT_EQ(assigned.GetString(), L"2013-05-06 12:30:45");
    assigned = assigned;  // self-assignment changes nothing
    EXPECT_EQ(assigned.GetData(), time.GetData());

    CAddrType addr(L"440100000001");
    addr.SetEndian(0);
    const CAddrType addrCopy = addr;
    EXPECT_EQ(addrCopy.GetEndian(), 0);
    EXPECT_EQ(addrCopy.GetString(), L"440100000001");
}

// Changing the order of a held value gives the same value with its multi-byte fields reversed.
TEST(BaseDataType, SetEndianZeroReversesTheSameValue) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<CBaseDataType>()> make;
        const char* order1;
        const char* order0;
    } rows[] = {
        {"bcd", [] { return std::make_unique<CBcd>(1234.5, 3, 2, CBcd::BCD_UNSIGNED, 0); }, "50 34 12", "12 34 50"},
        {"bcd sign nibble", [] { return std::make_unique<CBcd>(-12.3, 2, 1, CBcd::BCD_SIGN_NIBBLE, 0); }, "23 11",
         "11 23"},
        {"bin", [] { return std::make_unique<CBin>(0x123456ul, 24, CBin::BIN_HEX); }, "56 34 12", "12 34 56"},
        {"da", [] { return std::make_unique<CDA>(L"9"); }, "01 02", "02 01"},
        {"address, inside each part", [] { return std::make_unique<CAddrType>(440100ul, 0x010203ul); },
         "00 01 44 03 02 01", "44 01 00 01 02 03"},
        {"ip", [] { return std::make_unique<CIPAddr>(L"192.168.1.10"); }, "0A 01 A8 C0", "C0 A8 01 0A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CBaseDataType> codec = row.make();
        const tstring text = codec->GetString();
        EXPECT_EQ(codec->GetData(), Hex(row.order1));
        codec->SetEndian(0);
        EXPECT_TRUE(codec->IsValid());
        EXPECT_EQ(codec->GetData(), Hex(row.order0));
        EXPECT_EQ(codec->GetString(), text);
        // The same bytes decode to the same value in a fresh codec set to order 0.
        std::unique_ptr<CBaseDataType> fresh = row.make();
        fresh->SetEndian(Hex(row.order0), 0);
        EXPECT_EQ(fresh->GetString(), text);
    }
}

TEST(BaseDataType, SetEndianWithTextEncodesInTheNewOrder) {
    CBin bin(16, CBin::BIN_DEC);
    bin.SetEndian(tstring(L"258"), 0);
    EXPECT_EQ(bin.GetData(), Hex("01 02"));
    EXPECT_EQ(bin.GetEndian(), 0);
    bin.SetDefault(L"259");
    EXPECT_EQ(bin.GetData(), Hex("01 03"));
}

// A field longer than any frame's user data (a catalogue typo such as len="99999999") makes an
// invalid codec at once: no bytes held, nothing to format, whatever the default text or byte order.
// The longest real field, 65535 bytes, still works in both orders.
TEST(BaseDataType, FieldsLongerThanAFrameAreRefusedAtOnce) {
    const int huge = 99999999;
    for (int endian : {1, 0}) {
        SCOPED_TRACE(endian);
        const std::unique_ptr<CBaseDataType> refused[] = {
            std::make_unique<CBcd>(std::wstring(L"1"), huge, 0, CBcd::BCD_UNSIGNED),
            std::make_unique<CBcd>(std::wstring(L"-1"), huge, 2, CBcd::BCD_SIGN_BYTE),
            std::make_unique<CBcd>(std::wstring(L"1F"), huge, 0, CBcd::BCD_HEX),
            std::make_unique<CBcd>(1.0, huge, 0, CBcd::BCD_SIGN_BIT),
            std::make_unique<CLString>(std::wstring(L"cmnet"), huge, 0),
            std::make_unique<CLString>(huge, 0x20),
        };
        for (const auto& codec : refused) {
            codec->SetEndian(endian);
            codec->SetString(L"12");
            EXPECT_EQ(codec->IsValid(), 0);
            EXPECT_EQ(codec->GetSize(), 0);
        }
        CBcd longest(std::wstring(L"1"), 65535, 0, CBcd::BCD_UNSIGNED);
        longest.SetEndian(endian);
        ASSERT_EQ(longest.IsValid(), 1);
        EXPECT_EQ(longest.GetSize(), 65535);
        CLString text(std::wstring(L"cmnet"), 65535, 0);
        text.SetEndian(endian);
        ASSERT_EQ(text.IsValid(), 1);
        EXPECT_EQ(text.GetSize(), 65535);
    }
}
