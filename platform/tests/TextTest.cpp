#include "platform/Text.h"

#include <climits>
#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripAndRepair) {
    const tstring text = L"星期一 abc \u00e9";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_TRUE(IsValidUtf8(ToUtf8(text)));
    EXPECT_FALSE(IsValidUtf8("\xC3"));        // truncated sequence
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));    // overlong
    EXPECT_EQ(FromUtf8("a\xFFz"), L"a\xFFFDz");
}

TEST(Text, LegacyFilesDecode) {
    // "星期一" in GB18030.
    const std::string gb = "\xD0\xC7\xC6\xDA\xD2\xBB";
    EXPECT_EQ(DecodeTextFile(gb), L"星期一");
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBF" "abc"), L"abc");
    const std::string declared = "<?xml version=\"1.0\" encoding=\"GB2312\"?><a n=\"\xD0\xC7\"/>";
    const std::string utf8 = DecodeTextFileToUtf8(declared);
    EXPECT_EQ(utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a n=\"星\"/>");
}

TEST(Text, LeadingNumbersSaturate) {
    EXPECT_EQ(TextToInt(L"  42abc"), 42);
    EXPECT_EQ(TextToInt(L"-7"), -7);
    EXPECT_EQ(TextToInt(L"x1"), 0);
    EXPECT_EQ(TextToInt(L"99999999999"), INT_MAX);
    EXPECT_EQ(TextToInt(L"-99999999999"), INT_MIN);
    EXPECT_DOUBLE_EQ(TextToDouble(L"3.25V"), 3.25);
    EXPECT_DOUBLE_EQ(TextToDouble(L"-1e3"), -1000.0);
    EXPECT_DOUBLE_EQ(TextToDouble(L"nan"), 0.0);
    EXPECT_DOUBLE_EQ(TextToDouble(L"inf"), 0.0);
    EXPECT_DOUBLE_EQ(TextToDouble(L"1e999"), 1.7976931348623157e308);
}

TEST(Text, FormatUsesWideRules) {
    EXPECT_EQ(FormatText(L"%ls:%d", L"127.0.0.1", 5000), L"127.0.0.1:5000");
    const tstring longText(5000, L'x');
    EXPECT_EQ(FormatText(L"%ls", longText.c_str()).size(), 5000u);
}
