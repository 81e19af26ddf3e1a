/*
 * Tests the settings reader and writer, and the run log, against a fresh temporary home folder.
 * The fixture points the home folder at that folder before each test and removes the folder
 * afterwards. GetSettingsPath and WriteRunLog therefore resolve under it. Read returns a file's
 * bytes relative to that folder, or an empty string if the file cannot be read.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"

namespace {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vardeko-platform-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; a failure stops the test before anything is
        // written.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        SetHomeFolder(FromUtf8(m_dir));
    }
    void TearDown() override {
        SetHomeFolder(L"");
        std::filesystem::remove_all(m_dir);
    }
    std::string Read(const std::string& rel) {
        std::string bytes;
        ReadFileBytes(m_dir + "/" + rel, bytes);
        return bytes;
    }
    std::string m_dir;
};

using ProfileTest = TempHome;

}  // namespace

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    const tstring path = GetSettingsPath();
    EXPECT_EQ(ProfileGetInt(kSettingsSection, L"MarkIP", 7, path), 7);
    EXPECT_EQ(ProfileGetString(kSettingsSection, L"Pw", L"def", path), L"def");
}

TEST_F(ProfileTest, WriteCreatesFolderFileAndSectionThenReplaces) {
    const tstring path = GetSettingsPath();
    EXPECT_EQ(path, FromUtf8(m_dir) + L"/config/Setting.ini");
    ASSERT_TRUE(ProfileWriteInt(kSettingsSection, L"StartPort", 5000, path));
    ASSERT_TRUE(ProfileWriteString(L"Other", L"a", L"1", path));
    ASSERT_TRUE(ProfileWriteString(kSettingsSection, L"Pw", L"密码", path));
    // The section and key differ only in case, so they match the existing entries and 5001
    // replaces 5000. The file still holds one StartPort line, in its first position.
    ASSERT_TRUE(ProfileWriteInt(L"vardeko", L"startport", 5001, path));  // names ignore case
    EXPECT_EQ(ProfileGetInt(kSettingsSection, L"STARTPORT", 0, path), 5001);
    EXPECT_EQ(ProfileGetString(kSettingsSection, L"pw", L"", path), L"密码");
    EXPECT_EQ(ProfileGetString(L"Other", L"a", L"", path), L"1");
    // Keys keep their write order within sections, values are stored as UTF-8, and lines end in
    // LF.
    EXPECT_EQ(Read("config/Setting.ini"), "[Vardeko]\nStartPort=5001\nPw=密码\n[Other]\na=1\n");
    for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/config"))
        EXPECT_EQ(entry.path().filename(), "Setting.ini");  // no temporary file left behind
}

TEST_F(ProfileTest, ReadsLegacyFilesAndOddValues) {
    std::filesystem::create_directories(m_dir + "/config");
    // A comment, CRLF endings, a padded section name, a padded key, and a quoted value in a legacy
    // encoding.
    std::ofstream(m_dir + "/config/Setting.ini", std::ios::binary)
        << "; comment\r\n[ Vardeko ]\r\n Pw = \"\xC3\xDC\xC2\xEB\" \r\nPort=12abc\r\nNeg=-5\r\nEmpty=\r\n";
    const tstring path = GetSettingsPath();
    EXPECT_EQ(ProfileGetString(kSettingsSection, L"Pw", L"", path), L"密码");  // GB18030 file
    // Only the leading digits count. An empty value reads as 0, not the default, because the key
    // exists.
    EXPECT_EQ(ProfileGetInt(kSettingsSection, L"Port", 1, path), 12);
    EXPECT_EQ(ProfileGetInt(kSettingsSection, L"Neg", 1, path), -5);
    EXPECT_EQ(ProfileGetInt(kSettingsSection, L"Empty", 1, path), 0);
    EXPECT_EQ(ProfileGetString(kSettingsSection, L"Empty", L"x", path), L"");
}

TEST_F(ProfileTest, TraceLogRecordFormat) {
    WriteRunLog(L"link %ls lost (%d)", L"127.0.0.1:5000", 3);
    const std::string text = Read("Logs/runlog.log");
    const std::string dashes(84, '-');
    // The record starts with 84 dashes and a newline, 85 bytes in all, so the timestamp begins at
    // offset 85.
    ASSERT_EQ(text.compare(0, 85, dashes + "\n"), 0);
    const auto timeEnd = text.find('\n', 85);
    ASSERT_NE(timeEnd, std::string::npos);
    EXPECT_EQ(timeEnd - 85, 19u);  // "YYYY-MM-DD hh:mm:ss"
    // A heading line, then the formatted message with a trailing comma, then a blank line.
    EXPECT_EQ(text.substr(timeEnd + 1), "Trace信息\nlink 127.0.0.1:5000 lost (3),\n\n");
}
