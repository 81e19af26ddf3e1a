#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripAndRepair) {
    const tstring text = L"星期一 abc \u00e9";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_TRUE(IsValidUtf8(ToUtf8(text)));
    EXPECT_FALSE(IsValidUtf8("\xC3"));        // truncated sequence
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));    // overlong
    EXPECT_EQ(FromUtf8("a\xFFz"), L"a\xFFFDz");
    // Every encoded length, and characters that are no Unicode scalar values.
    EXPECT_EQ(ToUtf8(tstring{L'A', 0xE9, 0x65E5, 0x1F600}), "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8(tstring{0xD800, L'x', static_cast<wchar_t>(0x110000)}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    std::string appended = "ok ";
    AppendUtf8(appended, L"星");
    EXPECT_EQ(appended, "ok \xE6\x98\x9F");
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

TEST(Text, AtomicWriteKeepsTheFileMode) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vardeko-mode-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "Setting.ini").string();
    // A new file gets the usual mode of new files, not the private mode of a temporary file.
    const mode_t mask = umask(022);
    ASSERT_TRUE(WriteFileAtomic(path, "[Vardeko]\n"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    // A file the user narrowed or widened keeps that mode across saves.
    fs::permissions(path, fs::perms(0640));
    ASSERT_TRUE(WriteFileAtomic(path, "[Vardeko]\nA=1\n"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    umask(mask);
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(path, bytes));
    EXPECT_EQ(bytes, "[Vardeko]\nA=1\n");
    fs::remove_all(folder);
}
