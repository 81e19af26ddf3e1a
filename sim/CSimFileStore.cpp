/*
 * Receives a file in numbered sections and writes it to disk once it is whole. Start takes the
 * attribute block (section count at byte 2, size at 4, name from 8 up to 40, CRC at 40) and resets
 * all state. Section stores each CRC-checked section, and Query lists which sections of a range
 * are still missing. Complete and SaveTo join the sections in order and check total size and CRC
 * before anything is written. Section and Complete both test HasFile() first.
 */
#include "sim/CSimFileStore.h"

#include "sim/CSimFrameBuilder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Table for a 16-bit CRC with polynomial 0x1021, taking the high bit first.
std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

}  // namespace

// Starts from 0 with no final XOR; the table is built once, on the first call.
std::uint16_t CSimFileStore::Crc16(const std::uint8_t* bytes, std::size_t count) {
    static const std::array<std::uint16_t, 256> table = MakeCrcTable();
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

CSimFileStore::Result CSimFileStore::Start(const bstring& attr) {
    // State is cleared before validation, so a refused attribute block also drops any earlier
    // file.
    m_attr.clear();
    m_sections.clear();
    m_received.clear();
    m_iReceived = 0;
    if (attr.size() < kAttrLen) return Refused;
    const std::uint16_t sections = SimFrame::ReadU16(attr, 2);
    const std::uint32_t size = SimFrame::ReadU32(attr, 4);
    // Every section but the last holds the same length, so a count that cannot cover the size
    // (or a size that leaves sections empty) is no file a sender would cut.
    if (sections == 0 || size == 0 || size > kMaxFileSize || size < sections) return Refused;
    m_attr = attr.substr(0, kAttrLen);
    m_wSections = sections;
    m_dwSize = size;
    m_wCrc = SimFrame::ReadU16(attr, 40);
    m_sections.assign(sections, bstring());
    m_received.assign(sections, 0);
    return Accepted;
}

CSimFileStore::Result CSimFileStore::Section(const bstring& record) {
    if (!HasFile() || record.size() < 6) return Refused;
    const std::uint16_t number = SimFrame::ReadU16(record, 0);
    const std::size_t length = SimFrame::ReadU16(record, 2);
    // A record holds number, length, payload, then a CRC over the payload alone; a length that
    // runs past the record's end is refused.
    if (number >= m_wSections || record.size() < length + 6) return Refused;
    const std::uint16_t crc = SimFrame::ReadU16(record, 4 + length);
    if (Crc16(record.data() + 4, length) != crc) return Refused;
    m_sections[number] = record.substr(4, length);
    // A resent section replaces the stored bytes but is counted once, so m_iReceived stays the
    // number of distinct sections.
    if (!m_received[number]) {
        m_received[number] = 1;
        ++m_iReceived;
    }
    return Accepted;
}

bool CSimFileStore::Query(const bstring& query, std::size_t maxNumbers, bstring& answer) const {
    if (query.size() < kQueryLen) return false;
    const std::uint16_t first = SimFrame::ReadU16(query, kAttrLen);
    const std::uint16_t last = SimFrame::ReadU16(query, kAttrLen + 2);
    const bool sameFile = HasFile() && std::equal(m_attr.begin(), m_attr.end(), query.begin());
    // For a different file the count comes from the query's own attribute block, and every section
    // in range is listed as missing.
    const std::uint16_t sections = sameFile ? m_wSections : SimFrame::ReadU16(query, 2);
    answer = query.substr(0, kQueryLen);
    bstring numbers;
    std::uint16_t count = 0;
    if (sections > 0 && first < sections) {
        // Example: 5 sections, first 1, last 10, section 2 received: end clips to 4, and the
        // answer lists 1, 3 and 4 with count 3.
        const unsigned end = std::min<unsigned>(last, sections - 1u);
        for (unsigned n = first; n <= end && count < maxNumbers; ++n) {
            if (sameFile && m_received[n]) continue;
            SimFrame::AppendU16(numbers, static_cast<std::uint16_t>(n));
            ++count;
        }
    }
    SimFrame::AppendU16(answer, count);
    answer += numbers;
    return true;
}

bstring CSimFileStore::Content() const {
    bstring content;
    for (const bstring& section : m_sections) content += section;
    return content;
}

bool CSimFileStore::Complete() const {
    if (!HasFile() || m_iReceived != m_wSections) return false;
    const bstring content = Content();
    // Having every section is not enough: the joined length must equal the declared size and the
    // CRC must match.
    return content.size() == m_dwSize && Crc16(content) == m_wCrc;
}

std::string CSimFileStore::SafeName() const {
    std::string name;
    for (std::size_t i = 8; i < 40 && i < m_attr.size() && m_attr[i] != 0; ++i) name += static_cast<char>(m_attr[i]);
    const std::size_t first = name.find_first_not_of(' ');
    // Example: "  ../x " trims to "../x", becomes ".._x", and the leading dot then turns it into
    // "_._x".
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    for (char& c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    if (!name.empty() && name[0] == '.') name[0] = '_';
    return name.empty() ? "file" : name;
}

bool CSimFileStore::SaveTo(const std::string& folder, std::string& path) const {
    if (!Complete()) return false;
    std::error_code ec;
    // A failure to create the folder is not reported here; it shows up when the file below cannot
    // be written.
    std::filesystem::create_directories(folder, ec);
    const std::string target = folder + "/" + SafeName();
    // Writing to a .part file and then renaming it keeps a half-written file from appearing under
    // the final name.
    const std::string temporary = target + ".part";
    const bstring content = Content();
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        // flush() returns the stream, so this test also catches a file that failed to open.
        if (!file.flush()) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // path is set only on success.
    path = target;
    return true;
}
