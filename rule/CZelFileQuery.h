#pragma once
// Files sent to a terminal in numbered sections (AFN 0x0F): CZelFile is the attribute block that
// names a file on the wire, CZelFileQuery adds the source path, the cut sections and the list of
// sections a terminal reported missing.
//
// Attribute block, 42 bytes, numbers low byte first:
//   0 fileNature(2)  2 sectionCount(2)  4 fileSize(4)  8 fileName(32, ASCII, 0x00 fill)  40 fileCrc(2)
// Query block: the attribute block, queryWord1(2), queryWord2(2).
// Query answer: the attribute block, queryWord1(2), queryWord2(2), count N(2), N section numbers(2 each).
// Section record: number(2), length n(2), n content bytes, CRC-16 of the content(2).

#include <cstdint>
#include <vector>

#include "link/CClientContext.h"
#include "platform/Bytes.h"

/// CRC-16/XMODEM: polynomial 0x1021, MSB first, initial 0, no reflection, no final XOR.
std::uint16_t Crc16Xmodem(const std::uint8_t* bytes, std::size_t count);
inline std::uint16_t Crc16Xmodem(const bstring& bytes) {
    return Crc16Xmodem(bytes.data(), bytes.size());
}

class CZelFile {
public:
    static constexpr std::size_t kAttrLen = 42;
    static constexpr std::size_t kNameLen = 32;

    CZelFile() = default;
    virtual ~CZelFile() = default;
    CZelFile(const CZelFile&) = default;
    CZelFile& operator=(const CZelFile&) = default;

    bstring GetFileAttrStream() const;
    /// Reads the attribute block from the front: 1 done; 0 with fewer than 42 bytes (nothing changed).
    /// A decoded name keeps its 0x00 fill.
    int SetFileAttr(const bstring& data);

    /// Equal numbers and equal names once blanks and 0x00 fill are trimmed from both ends.
    bool operator==(const CZelFile& other) const;
    bool operator!=(const CZelFile& other) const { return !(*this == other); }

    tstring fileName;
    std::uint16_t fileNature = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t fileSize = 0;
    std::uint16_t fileCrc = 0;
};

class CZelFileQuery : public CZelFile {
public:
    /// Answers of InitFileAttribut.
    static constexpr int kFileReady = 1;
    static constexpr int kBadSectionLength = -1;  ///< 0 or less, or above kMaxSectionLength
    static constexpr int kFileUnreadable = -2;    ///< cannot be opened, read short, or empty
    static constexpr int kNameTooLong = -3;       ///< more than 32 bytes
    static constexpr int kNameNotAscii = -4;
    static constexpr int kTooManySections = -5;  ///< more than 65,535 sections
    /// A section record (number, length, content, CRC) and the frame around it must fit the
    /// 16-bit length of a frame: 65,535 - 16 fixed user bytes - 6 record bytes.
    static constexpr int kMaxSectionLength = 65513;

    CZelFileQuery() = default;
    CZelFileQuery(const CZelFileQuery&) = default;
    CZelFileQuery& operator=(const CZelFileQuery&) = default;

    /// Prepares a file for sending: kFileReady, or one of the negative answers above (nothing
    /// changed then). The name is the path's text after its last '/' or '\'.
    int InitFileAttribut(const tstring& path, int length);
    void InitSectionDatas(const bstring& content);
    /// 0 read (content stored), 1 short read, -1 cannot open.
    static int GetAllFileContent(const tstring& path, bstring& content);
    /// CRC-16 of the file; 0 when it cannot be read or is empty.
    static std::uint16_t GetFileCRC(const tstring& path);
    /// Records first..last-1 into `out`: their count, or -1 for a bad range or no sections.
    int GetFileSections(int first, int last, bstrings& out) const;
    /// Appends the records of failedSections that exist: the size of `out`, or -1 when either list is empty.
    int GetFileFailSections(bstrings& out) const;
    bstring GetFileQeuryStream() const;
    /// 0 read; 1 a section number is cut short (numbers so far kept); -1 bad attribute block or words.
    int SetFileQueryData(const bstring& answer);

    tstring filePath;
    std::uint16_t sectionLength = 0;
    std::uint16_t queryWord1 = 0;
    std::uint16_t queryWord2 = 0;
    std::vector<std::uint16_t> failedSections;
    bstrings sections;
};
