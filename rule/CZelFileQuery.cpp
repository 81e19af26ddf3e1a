/*
 * Builds and reads the byte blocks of a file sent in numbered sections: a CRC-16/XMODEM from a
 * table made at compile time, the 42-byte attribute block of CZelFile, and CZelFileQuery's cutting
 * of a file into section records, its query block and the parsing of a query answer into failed
 * section numbers. InitFileAttribut must run first: it reads the file once, fills the attributes
 * and calls InitSectionDatas, and GetFileSections and GetFileFailSections only serve records from
 * that cut.
 */
#include "rule/CZelFileQuery.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "platform/Text.h"

namespace {

// Entry i is the CRC register after shifting byte i through eight steps of polynomial 0x1021, MSB
// first. Example: i = 1 starts as 0x0100 and reaches 0x8000 after seven shifts; the eighth shifts
// that bit out and XORs 0x1021, so table[1] = 0x1021. Bits above 16 may build up in the unsigned
// register, but only bit 15 is tested and the cast keeps the low 16.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

void PutWord(bstring& out, std::uint16_t value) {
    out += static_cast<std::uint8_t>(value);
    out += static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetWord(const bstring& in, std::size_t pos) {
    return static_cast<std::uint16_t>(in[pos] | (in[pos + 1] << 8));
}

// Used only when comparing names: a decoded name carries its 0x00 fill up to 32 characters and a
// name taken from a path does not, so both are trimmed before they are compared.
tstring TrimName(const tstring& name) {
    const auto isPad = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\0'; };
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && isPad(name[begin])) ++begin;
    while (end > begin && isPad(name[end - 1])) --end;
    return name.substr(begin, end - begin);
}

// Example: number 2 with the bytes AA BB CC gives 02 00 03 00 AA BB CC and then the CRC of those
// three bytes, low byte first. The CRC covers the content only, not the number or the length.
bstring MakeSectionRecord(std::uint16_t number, const std::uint8_t* bytes, std::size_t count) {
    bstring record;
    record.reserve(count + 6);
    PutWord(record, number);
    PutWord(record, static_cast<std::uint16_t>(count));
    record.append(bytes, count);
    PutWord(record, Crc16Xmodem(bytes, count));
    return record;
}

}  // namespace

// The top byte of the register XORed with the next data byte picks the table entry. Example: the
// single byte 0x01 picks index 1, so the answer is table[1] = 0x1021. An empty range answers 0.
std::uint16_t Crc16Xmodem(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

// ======================================================================================
// CZelFile
// ======================================================================================

bstring CZelFile::GetFileAttrStream() const {
    bstring out;
    out.reserve(kAttrLen);
    PutWord(out, fileNature);
    PutWord(out, sectionCount);
    PutWord(out, static_cast<std::uint16_t>(fileSize));
    PutWord(out, static_cast<std::uint16_t>(fileSize >> 16));
    // The name is ASCII of at most 32 bytes (InitFileAttribut refuses others); a name set by hand
    // that is longer is cut, and a character beyond 8 bits keeps its low byte.
    for (std::size_t i = 0; i < kNameLen; ++i)
        out += i < fileName.size() ? static_cast<std::uint8_t>(fileName[i]) : std::uint8_t{0x00};
    PutWord(out, fileCrc);
    return out;
}

int CZelFile::SetFileAttr(const bstring& data) {
    if (data.size() < kAttrLen) return 0;
    fileNature = GetWord(data, 0);
    sectionCount = GetWord(data, 2);
    fileSize = static_cast<std::uint32_t>(GetWord(data, 4)) | (static_cast<std::uint32_t>(GetWord(data, 6)) << 16);
    fileName.assign(kNameLen, L'\0');
    for (std::size_t i = 0; i < kNameLen; ++i) fileName[i] = static_cast<wchar_t>(data[8 + i]);
    fileCrc = GetWord(data, 40);
    return 1;
}

bool CZelFile::operator==(const CZelFile& other) const {
    return fileNature == other.fileNature && sectionCount == other.sectionCount && fileSize == other.fileSize &&
           fileCrc == other.fileCrc && TrimName(fileName) == TrimName(other.fileName);
}

// ======================================================================================
// CZelFileQuery
// ======================================================================================

int CZelFileQuery::GetAllFileContent(const tstring& path, bstring& content) {
    // The file goes into a local buffer that is moved into `content` only on success, so `content`
    // is untouched on 1 and -1. An empty file answers 0 with an empty `content`, and callers that
    // need data test for that themselves; a size tellg cannot find counts as a short read.
    std::ifstream in(ToPath(path), std::ios::binary);
    if (!in) return -1;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return 1;
    in.seekg(0, std::ios::beg);
    bstring bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return 1;
    content = std::move(bytes);
    return 0;
}

std::uint16_t CZelFileQuery::GetFileCRC(const tstring& path) {
    bstring content;
    if (GetAllFileContent(path, content) != 0 || content.empty()) return 0;
    return Crc16Xmodem(content);
}

int CZelFileQuery::InitFileAttribut(const tstring& path, int length) {
    // Every check runs before any member is assigned, so a negative answer leaves all members as
    // they were.
    if (length <= 0 || length > kMaxSectionLength) return kBadSectionLength;
    const std::size_t cut = path.find_last_of(L"/\\");
    const tstring name = cut == tstring::npos ? path : path.substr(cut + 1);
    // The attribute block holds the name as 32 single bytes: a longer name or a character outside
    // ASCII would silently shrink or change on the wire.
    for (wchar_t c : name)
        if (c < 0x20 || c > 0x7E) return kNameNotAscii;
    // Tested after the ASCII check, so a long name that also holds a non-ASCII character answers
    // kNameNotAscii.
    if (name.size() > kNameLen) return kNameTooLong;

    bstring content;
    if (GetAllFileContent(path, content) != 0 || content.empty()) return kFileUnreadable;
    // Rounds up: 1000 bytes cut at 512 give (1000 + 511) / 512 = 2 sections, the last holding 488
    // bytes.
    const std::size_t count =
        (content.size() + static_cast<std::size_t>(length) - 1) / static_cast<std::size_t>(length);
    if (count > 0xFFFF || content.size() > 0xFFFFFFFFull) return kTooManySections;

    filePath = path;
    sectionLength = static_cast<std::uint16_t>(length);
    fileCrc = Crc16Xmodem(content);
    fileSize = static_cast<std::uint32_t>(content.size());
    fileName = name;
    sectionCount = static_cast<std::uint16_t>(count);
    InitSectionDatas(content);
    return kFileReady;
}

void CZelFileQuery::InitSectionDatas(const bstring& content) {
    sections.clear();
    if (sectionLength == 0) return;
    std::size_t pos = 0;
    std::uint16_t number = 0;
    // Numbers are 16 bits on the wire: cutting stops at 65,536 sections (InitFileAttribut refuses
    // such a file before it gets here).
    while (pos < content.size() && sections.size() <= 0xFFFF) {
        const std::size_t count = std::min<std::size_t>(sectionLength, content.size() - pos);
        sections.push_back(MakeSectionRecord(number, content.data() + pos, count));
        pos += count;
        ++number;
    }
}

int CZelFileQuery::GetFileSections(int first, int last, bstrings& out) const {
    // `last` is exclusive, so first = last is a valid empty range answering 0, and `last` may
    // equal the number of sections. Example: with 5 sections, (1, 3) copies records 1 and 2 and
    // answers 2, while (0, 6) answers -1. `out` is replaced, not appended to.
    if (first < 0 || last < first || sections.empty() || static_cast<std::size_t>(last) > sections.size()) return -1;
    out.assign(sections.begin() + first, sections.begin() + last);
    return static_cast<int>(out.size());
}

int CZelFileQuery::GetFileFailSections(bstrings& out) const {
    if (failedSections.empty() || sections.empty()) return -1;
    // Numbers beyond the cut sections are skipped without error, and a number listed twice is
    // copied twice. `out` keeps what it held before, and the answer counts those records too.
    for (std::uint16_t number : failedSections)
        if (number < sections.size()) out.push_back(sections[number]);
    return static_cast<int>(out.size());
}

bstring CZelFileQuery::GetFileQeuryStream() const {
    bstring out = GetFileAttrStream();
    PutWord(out, queryWord1);
    PutWord(out, queryWord2);
    return out;
}

int CZelFileQuery::SetFileQueryData(const bstring& answer) {
    failedSections.clear();
    if (SetFileAttr(answer) != 1) return -1;
    std::size_t pos = kAttrLen;
    // SetFileAttr has already demanded at least 42 bytes, so this subtraction cannot wrap; the two
    // query words and the count must follow.
    if (answer.size() - pos < 6) return -1;
    queryWord1 = GetWord(answer, pos);
    queryWord2 = GetWord(answer, pos + 2);
    const std::uint16_t count = GetWord(answer, pos + 4);
    pos += 6;
    // pos only grows after a number has been read, so it never passes the answer's size. Example:
    // a count of 3 with only two numbers present keeps those two and answers 1.
    for (unsigned i = 0; i < count; ++i, pos += 2) {
        if (answer.size() - pos < 2) return 1;
        failedSections.push_back(GetWord(answer, pos));
    }
    return 0;
}
