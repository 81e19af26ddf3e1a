#pragma once
// The receiving end of a file transfer on a simulated terminal: the file's attribute block from
// the start frame, the sections as they arrive (each checked against its CRC-16), and the answer
// to a query for the sections that did not arrive.
//
// Attribute block (42 bytes, numbers low byte first): nature 2, section count 2, size 4, name 32
// (zero-filled), CRC-16 of the whole file 2. Section record: number 2, length n 2, n bytes, CRC 2.
// Query: attribute block, then the two query words: the first and the last section of the range
// asked about, both included. Query answer: attribute block, the two words as asked, a count N 2,
// then N section numbers of 2 bytes: the sections of the range that have not arrived.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"

class CSimFileStore {
public:
    static constexpr std::size_t kAttrLen = 42;
    static constexpr std::size_t kQueryLen = kAttrLen + 4;
    /// Files above this size are refused at the start.
    static constexpr std::uint32_t kMaxFileSize = 16u << 20;

    enum Result : int { Accepted = 0, Refused = 1 };

    /// CRC-16/XMODEM: polynomial 0x1021, most significant bit first, initial 0, no final XOR.
    static std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count);
    static std::uint16_t Crc16(const bstring& bytes) { return Crc16(bytes.data(), bytes.size()); }

    /// A new file from its attribute block; Refused for a short block, no sections, or a size that
    /// the section count cannot hold or above kMaxFileSize. A refused start keeps no file.
    Result Start(const bstring& attr);
    /// One section record. Refused when no file was started, the record is short or its length
    /// field disagrees with it, the number is beyond the section count, or the CRC does not match.
    Result Section(const bstring& record);
    /// The answer data for a query; false when the query is shorter than its 46 bytes. Sections in
    /// the asked range (clamped to the file) that have not arrived are listed, at most `maxNumbers`;
    /// a query for another file than the one received lists its whole range.
    bool Query(const bstring& query, std::size_t maxNumbers, bstring& answer) const;

    bool HasFile() const { return !m_attr.empty(); }
    /// Every section arrived and the joined content has the file's size and CRC.
    bool Complete() const;
    int ReceivedSections() const { return m_iReceived; }
    /// The joined sections received so far.
    bstring Content() const;

    /// The file's name from its attribute block, made safe for a folder: the bytes before the
    /// first zero without surrounding blanks; every byte but letters, digits, '.', '-' and '_'
    /// becomes '_', and a leading '.' too, so no name can leave the folder or hide in it; an
    /// empty name is "file".
    std::string SafeName() const;
    /// Writes the complete file as `folder`/SafeName() (creating the folder; through a temporary
    /// file renamed into place, so a reader never sees half a file). False, with nothing written,
    /// when the file is not complete or cannot be written; `path` names the file written.
    bool SaveTo(const std::string& folder, std::string& path) const;

private:
    bstring m_attr;
    std::uint16_t m_wSections = 0;
    std::uint32_t m_dwSize = 0;
    std::uint16_t m_wCrc = 0;
    std::vector<bstring> m_sections;
    std::vector<std::uint8_t> m_received;
    int m_iReceived = 0;
};
