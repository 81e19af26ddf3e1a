#include "platform/Text.h"

#include "platform/tests/TextTestUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripAndRepair) {
    const tstring text = L"星期一 abc \u00e9";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_TRUE(IsValidUtf8(ToUtf8(text)));
    EXPECT_FALSE(IsValidUtf8("\xC3"));      // truncated sequence
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));  // overlong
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
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBF"
                             "abc"),
              L"abc");
    const std::string declared = "<?xml version=\"1.0\" encoding=\"GB2312\"?><a n=\"\xD0\xC7\"/>";
    const std::string utf8 = DecodeTextFileToUtf8(declared);
    EXPECT_EQ(utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a n=\"星\"/>");
}

TEST(Text, Utf16FilesDecodeByTheirByteOrderMark) {
    // "<a n=\"星\"/>" and a character beyond U+FFFF, in both byte orders.
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a n=\"星\xF0\x9D\x84\x9E\"/>";
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        const std::string file = Utf16File(utf8, bigEndian);
        EXPECT_EQ(DecodeTextFile(file), FromUtf8(utf8));
        // The declaration is rewritten along with the text, so the XML parser takes it as UTF-8.
        EXPECT_EQ(DecodeTextFileToUtf8(file),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a n=\"星\xF0\x9D\x84\x9E\"/>");
    }
    // A lone surrogate and an odd byte at the end are replaced, the rest is kept.
    const char loneAndOdd[] = {'\xFF', '\xFE', 'a', 0, 0, '\xD8', 'b', 0, 'c'};
    EXPECT_EQ(DecodeTextFile(std::string(loneAndOdd, sizeof loneAndOdd)), tstring({L'a', 0xFFFD, L'b', 0xFFFD}));
    EXPECT_EQ(DecodeTextFile(std::string("\xFE\xFF\xD8\x00", 4)), L"\xFFFD");
    EXPECT_EQ(DecodeTextFile("\xFF\xFE"), L"");
}

TEST(Text, FileReadFailuresSayWhy) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vardeko-read-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::string bytes = "kept";
    int error = 0;
    EXPECT_FALSE(ReadFileBytes((folder / "none.xml").string(), bytes, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(ReadFileBytes(folder.string(), bytes, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(bytes, "kept");
    fs::remove_all(folder);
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
