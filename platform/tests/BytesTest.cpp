/*
 * Checks the hex rendering and parsing helpers and the substring and append operations of bstring
 * against fixed byte values.
 */
#include "platform/Bytes.h"

#include <gtest/gtest.h>

TEST(Bytes, HexRendering) {
    EXPECT_EQ(BytesToHex(bstring{0x68, 0x01, 0xA0}), L"68 01 A0");
    EXPECT_EQ(BytesToHex(bstring{}), L"");
    EXPECT_EQ(BytesToHexA(bstring{0x0F}), "0F");
}

TEST(Bytes, HexReading) {
    const struct {
        const char* text;
        bool ok;
        bstring bytes;
    } rows[] = {
        {"68 01 a0", true, {0x68, 0x01, 0xA0}},
        {"6801A0", true, {0x68, 0x01, 0xA0}},
        {"  68  0101 ", true, {0x68, 0x01, 0x01}},
        {"8 9", true, {0x08, 0x09}},
        {"", true, {}},
        {"680", false, {}},
        {"6G", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The output starts as {0x55}, so each row also shows that HexToBytes replaces it: failing
        // rows expect it empty, not left as it was.
        bstring out{0x55};
        EXPECT_EQ(HexToBytes(std::string(row.text), out), row.ok);
        EXPECT_EQ(out, row.bytes);
    }
}

TEST(Bytes, SubstrAndAppend) {
    const bstring b{1, 2, 3, 4};
    EXPECT_EQ(b.substr(1, 2), (bstring{2, 3}));
    EXPECT_EQ(b.substr(3), (bstring{4}));
    // The test requires an offset past the end to give an empty result.
    EXPECT_TRUE(b.substr(9).empty());
    bstring c = b + bstring{5};
    c += 6;
    c.append(2, 7);
    EXPECT_EQ(c, (bstring{1, 2, 3, 4, 5, 6, 7, 7}));
}
