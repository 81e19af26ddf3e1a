// Files in numbered sections: CRC-16/XMODEM, the attribute and query blocks, cutting, the
// section queries and the refusals of names and sizes the attribute block cannot carry.

#include <cstdio>
#include <fstream>

#include "EngineFixture.h"
#include "platform/Text.h"
#include "rule/CZelFileQuery.h"

namespace {

class FileTest : public EngineTest {
protected:
    // Writes `size` bytes into the home folder, where byte i is (i * 7 + 3) cut to a char, so byte
    // 0 is 3 and byte 1 is 10. Contents therefore differ by position, and a section that is
    // shifted or dropped changes its CRC. The stream truncates, so a reused name replaces the
    // earlier file.
    tstring MakeFile(const tstring& name, std::size_t size) {
        const tstring path = m_strHome + name;
        std::ofstream out(ToPath(path), std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
        return path;
    }
};

// Reads a little-endian 16-bit word, low byte first: bytes C4 09 give 0x09C4, which is 2500. Both
// pos and pos + 1 must lie inside b.
std::uint16_t Word(const bstring& b, std::size_t pos) {
    return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}

}  // namespace

// "123456789" is the usual check string for CRC-16/XMODEM, and it gives 0x31C3. The empty input
// gives 0, so the register starts at 0. Both the pointer-and-length overload and the bstring
// overload are exercised.
TEST(Crc16, KnownValues) {
    const std::string check = "123456789";
    const std::string abc = "abc";
    EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
    EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()), 0x9DD6);
    EXPECT_EQ(Crc16Xmodem(bstring()), 0x0000);
}

// Each row gives a file size, a section length and the expected content length of each section.
// For example, 2500 bytes cut at 1024 give 1024, 1024 and 2500 - 2048 = 452, and 10 bytes cut at 3
// leave a last section of 1.
TEST_F(FileTest, SectionsAndRecords) {
    const struct {
        std::size_t size;
        int sectionLength;
        std::vector<std::size_t> lengths;
    } rows[] = {
        {2500, 1024, {1024, 1024, 452}},
        {2048, 1024, {1024, 1024}},
        {1, 1024, {1}},
        {10, 3, {3, 3, 3, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const tstring path = MakeFile(L"f.bin", row.size);
        CZelFileQuery file;
        file.fileNature = 7;
        // A fileNature set before InitFileAttribut must come through it unchanged.
        ASSERT_EQ(file.InitFileAttribut(path, row.sectionLength), CZelFileQuery::kFileReady);
        EXPECT_EQ(file.sectionCount, row.lengths.size());
        EXPECT_EQ(file.fileSize, row.size);
        EXPECT_EQ(file.fileName, L"f.bin");
        EXPECT_EQ(file.fileNature, 7);
        EXPECT_EQ(file.fileCrc, CZelFileQuery::GetFileCRC(path));
        ASSERT_EQ(file.sections.size(), row.lengths.size());
        bstring joined;
        for (std::size_t i = 0; i < row.lengths.size(); ++i) {
            const bstring& record = file.sections[i];
            // Each record is a 2-byte index, a 2-byte content length, the content, and the 2-byte
            // CRC-16 of that content, so it is 6 bytes longer than its content.
            ASSERT_EQ(record.size(), row.lengths[i] + 6);
            EXPECT_EQ(Word(record, 0), i);
            EXPECT_EQ(Word(record, 2), row.lengths[i]);
            const bstring content = record.substr(4, row.lengths[i]);
            EXPECT_EQ(Word(record, 4 + row.lengths[i]), Crc16Xmodem(content));
            joined += content;
        }
        // The contents joined in index order give the whole-file CRC, which shows the sections
        // cover the file with no gap and no overlap.
        EXPECT_EQ(Crc16Xmodem(joined), file.fileCrc);
    }
}

TEST_F(FileTest, SectionRanges) {
    CZelFileQuery file;
    bstrings out;
    // Ranges are [first, last): (1, 3) returns sections 1 and 2 and a count of 2, and (3, 3)
    // returns 0. A last beyond sectionCount, a negative first, a reversed range, or a call before
    // InitFileAttribut each give -1.
    EXPECT_EQ(file.GetFileSections(0, 0, out), -1) << "no sections yet";
    ASSERT_EQ(file.InitFileAttribut(MakeFile(L"g.bin", 2500), 1024), CZelFileQuery::kFileReady);
    EXPECT_EQ(file.GetFileSections(1, 3, out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], file.sections[1]);
    EXPECT_EQ(out[1], file.sections[2]);
    EXPECT_EQ(file.GetFileSections(0, 4, out), -1);
    EXPECT_EQ(file.GetFileSections(-1, 1, out), -1);
    EXPECT_EQ(file.GetFileSections(2, 1, out), -1);
    EXPECT_EQ(file.GetFileSections(3, 3, out), 0);
}

TEST_F(FileTest, RefusedFiles) {
    const tstring good = MakeFile(L"ok.bin", 100);
    // "a-file-name-of-thirty-two-bytes." is exactly 32 ASCII bytes, which is the longest name
    // accepted. The 33-byte name is refused, and so is a name with non-ASCII characters.
    const tstring longName = MakeFile(L"a-file-name-of-thirty-three-bytes", 100);
    const tstring thirtyTwo = MakeFile(L"a-file-name-of-thirty-two-bytes.", 100);
    const tstring chinese = MakeFile(L"升级.bin", 100);
    const tstring empty = MakeFile(L"empty.bin", 0);
    const struct {
        const char* name;
        tstring path;
        int length;
        int result;
    } rows[] = {
        {"section length 0", good, 0, CZelFileQuery::kBadSectionLength},
        {"section length above 65,513", good, 65514, CZelFileQuery::kBadSectionLength},
        {"section length 65,513", good, 65513, CZelFileQuery::kFileReady},
        {"missing file", m_strHome + L"none.bin", 10, CZelFileQuery::kFileUnreadable},
        {"empty file", empty, 10, CZelFileQuery::kFileUnreadable},
        {"name of 33 bytes", longName, 10, CZelFileQuery::kNameTooLong},
        {"name of 32 bytes", thirtyTwo, 10, CZelFileQuery::kFileReady},
        {"non-ASCII name", chinese, 10, CZelFileQuery::kNameNotAscii},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CZelFileQuery file;
        EXPECT_EQ(file.InitFileAttribut(row.path, row.length), row.result);
        // A refused file leaves sectionCount at 0 and the section list empty, so stale sections
        // never survive a failed InitFileAttribut.
        if (row.result != CZelFileQuery::kFileReady) {
            EXPECT_EQ(file.sectionCount, 0);
            EXPECT_TRUE(file.sections.empty());
        }
    }
    // More than 65,535 sections cannot be numbered.
    CZelFileQuery file;
    // At 2 bytes per section, 65536 * 2 + 1 bytes need 65537 sections, one more than a 16-bit
    // index can number. 65535 * 2 bytes need exactly 65535 sections. The same object accepts a
    // file after it has refused one.
    EXPECT_EQ(file.InitFileAttribut(MakeFile(L"big.bin", 65536 * 2 + 1), 2), CZelFileQuery::kTooManySections);
    EXPECT_EQ(file.InitFileAttribut(MakeFile(L"big2.bin", 65535 * 2), 2), CZelFileQuery::kFileReady);
    EXPECT_EQ(file.sectionCount, 65535);
}

TEST_F(FileTest, NameIsCutAfterEitherSeparator) {
    CZelFileQuery file;
    ASSERT_EQ(file.InitFileAttribut(MakeFile(L"x.bin", 5), 4), CZelFileQuery::kFileReady);
    EXPECT_EQ(file.fileName, L"x.bin");
    EXPECT_EQ(file.filePath, m_strHome + L"x.bin");
    // A backslash separates too (here it is part of a file name in the home folder).
    const tstring windowsStyle = MakeFile(L"dir\\y.bin", 5);
    ASSERT_EQ(file.InitFileAttribut(windowsStyle, 4), CZelFileQuery::kFileReady);
    EXPECT_EQ(file.fileName, L"y.bin");
}

TEST_F(FileTest, AttributeAndQueryBlocksRoundTrip) {
    CZelFileQuery file;
    file.fileNature = 0x0102;
    ASSERT_EQ(file.InitFileAttribut(MakeFile(L"z.bin", 2500), 1024), CZelFileQuery::kFileReady);
    const bstring attr = file.GetFileAttrStream();
    ASSERT_EQ(attr.size(), 42u);
    // The layout shown here is: nature 0x0102 as 02 01, section count 3 as 03 00, then size 2500
    // as C4 09 00 00. After that comes the name, zero-filled to 32 bytes over bytes 8 to 39, and
    // the file CRC in bytes 40 and 41.
    EXPECT_EQ(attr.substr(0, 8), Hex("02 01 03 00 C4 09 00 00"));
    EXPECT_EQ(attr.substr(8, 6), Hex("7A 2E 62 69 6E 00"));
    EXPECT_EQ(Word(attr, 40), file.fileCrc);

    CZelFile copy;
    // SetFileAttr needs the full 42 bytes. With 41 bytes it returns 0 and leaves the object
    // untouched. With all 42 it returns 1.
    EXPECT_EQ(copy.SetFileAttr(attr.substr(0, 41)), 0);
    EXPECT_TRUE(copy.fileName.empty()) << "a short block changes nothing";
    EXPECT_EQ(copy.SetFileAttr(attr), 1);
    EXPECT_EQ(copy.fileName.size(), 32u) << "the decoded name keeps its fill";
    EXPECT_TRUE(copy == file);
    CZelFile spaced = copy;
    spaced.fileName = L"  z.bin ";
    // Comparison ignores the zero fill and the spaces around the name, but not case. A file CRC
    // that differs by one bit makes the files unequal.
    EXPECT_TRUE(spaced == file);
    spaced.fileName = L"Z.bin";
    EXPECT_TRUE(spaced != file) << "case counts";
    spaced = copy;
    spaced.fileCrc ^= 1;
    EXPECT_TRUE(spaced != file);

    file.queryWord1 = 0x1234;
    file.queryWord2 = 0xABCD;
    const bstring query = file.GetFileQeuryStream();
    ASSERT_EQ(query.size(), 46u);
    // The query block is the 42-byte attribute block followed by queryWord1 and queryWord2, each
    // little-endian.
    EXPECT_EQ(query.substr(42), Hex("34 12 CD AB"));
}

// An answer is the attribute block, two words, a count word, then that many section numbers. A
// count beyond the bytes takes only the whole words present. A cut count word or a cut attribute
// block gives -1.
TEST_F(FileTest, QueryAnswers) {
    CZelFileQuery file;
    ASSERT_EQ(file.InitFileAttribut(MakeFile(L"q.bin", 2500), 1024), CZelFileQuery::kFileReady);
    const bstring attr = file.GetFileAttrStream();
    const struct {
        const char* name;
        bstring answer;
        int result;
        std::vector<std::uint16_t> failed;
        int records;
    } rows[] = {
        {"sections 2 and 7", attr + Hex("01 00 02 00 02 00 02 00 07 00"), 0, {2, 7}, 1},
        {"none missing", attr + Hex("01 00 02 00 00 00"), 0, {}, -1},
        {"count beyond the bytes", attr + Hex("01 00 02 00 03 00 01 00 00"), 1, {1}, 1},
        {"words cut short", attr + Hex("01 00 02 00 03"), -1, {}, -1},
        {"attribute block cut short", attr.substr(0, 30), -1, {}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CZelFileQuery query = file;
        // failedSections is seeded with 9 to show that every answer replaces the list. This
        // includes the failed answers, which leave it empty.
        query.failedSections = {9};
        EXPECT_EQ(query.SetFileQueryData(row.answer), row.result);
        EXPECT_EQ(query.failedSections, row.failed);
        bstrings out;
        // GetFileFailSections returns 1 when any section failed and -1 when none did, and out[0]
        // holds the record of the first failed section.
        EXPECT_EQ(query.GetFileFailSections(out), row.records);
        if (row.records == 1) {
            EXPECT_EQ(out[0], file.sections[row.failed[0]]);
        }
    }
    // A missing file gives a CRC of 0, and reading its content gives -1.
    EXPECT_EQ(CZelFileQuery::GetFileCRC(m_strHome + L"missing.bin"), 0);
    bstring content;
    EXPECT_EQ(CZelFileQuery::GetAllFileContent(m_strHome + L"missing.bin", content), -1);
}
