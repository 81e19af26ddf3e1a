/*
 * Turns the attribute texts of the catalogue files into values. Comma lists are split as written,
 * `id` ranges become one "%08X" text per value, `{m-n}` names become numbered names, and `id`
 * pieces become 32-bit identifiers. ExpandDataIds uses SplitCatalogList for lists and ReadHexBound
 * for the two range bounds. ReadDataIdPiece trims and checks a piece before ReadDataId converts
 * it. The functions share no state, so any of them can be called on its own.
 */
#include "catalog/CatalogText.h"

#include "platform/Text.h"

#include <algorithm>

std::vector<tstring> SplitCatalogList(const tstring& text) {
    std::vector<tstring> pieces;
    if (text.empty()) return pieces;
    // The added comma makes the last piece end at a comma too, so the loop needs no tail case:
    // "A,B" becomes "A,B," and yields A and B.
    const tstring withComma = text + L",";
    std::size_t start = 0;
    // Each search starts just past the previous comma, so empty pieces between adjacent commas are
    // kept.
    for (std::size_t comma = withComma.find(L','); comma != tstring::npos; comma = withComma.find(L',', start)) {
        pieces.push_back(withComma.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

std::uint32_t ReadHexBound(const tstring& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    // The 0x prefix is skipped only when both characters are there; a lone "0" is read as a digit.
    if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) i += 2;
    unsigned long long value = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            break;
        // Saturating at each step keeps the value at most FFFFFFFF, so value * 16 + 15 can never
        // overflow 64 bits; "1FFFFFFFF" reads as FFFFFFFF.
        value = std::min<unsigned long long>(value * 16 + static_cast<unsigned>(digit), 0xFFFFFFFFull);
    }
    return static_cast<std::uint32_t>(value);
}

int ExpandDataIds(const tstring& text, std::vector<tstring>& ids, unsigned long long* count) {
    ids.clear();
    if (count) *count = 0;
    // Splitting at the first '-' means neither bound can carry a minus sign.
    const std::size_t dash = text.find(L'-');
    if (dash == tstring::npos) {
        ids = SplitCatalogList(text);
        if (count) *count = ids.size();
        return kIdsExpanded;
    }
    const unsigned long long first = ReadHexBound(text.substr(0, dash));
    const unsigned long long last = ReadHexBound(text.substr(dash + 1));
    // A reversed range such as 5-3 gives no identifiers and still answers kIdsExpanded.
    if (last < first) return kIdsExpanded;
    // 64-bit bounds: a range ending at FFFFFFFF must not wrap around and run forever.
    const unsigned long long span = last - first + 1;
    // The count is set before the cap check so the caller can report the size of a refused range.
    // For example, 00000000-FFFFFFFF holds 4294967296 values.
    if (count) *count = span;
    // 00010000-00020000 spans 65537 values, one more than the cap, so it creates none;
    // E1000000-E100FFFF spans exactly 65536 values and is expanded.
    if (span > kMaxIdRange) return kIdRangeTooLarge;
    ids.reserve(static_cast<std::size_t>(span));
    // v is 64-bit, so with last = FFFFFFFF it reaches 100000000 and the loop ends.
    for (unsigned long long v = first; v <= last; ++v) ids.push_back(FormatText(L"%08X", static_cast<unsigned>(v)));
    return kIdsExpanded;
}

std::vector<tstring> ExpandDataNames(const tstring& text, std::size_t limit) {
    const std::size_t brace = text.find(L'{');
    if (brace == tstring::npos) {
        std::vector<tstring> names = SplitCatalogList(text);
        if (names.size() > limit) names.resize(limit);
        return names;
    }
    std::vector<tstring> names;
    // A '{' needs a '-' after it and then a '}' after that; otherwise the text gives no names at
    // all.
    const std::size_t dash = text.find(L'-', brace + 1);
    if (dash == tstring::npos) return names;
    const std::size_t close = text.find(L'}', dash + 1);
    if (close == tstring::npos) return names;
    const tstring prefix = text.substr(0, brace);
    const long long first = TextToInt(text.substr(brace + 1, dash - brace - 1));
    const long long last = TextToInt(text.substr(dash + 1, close - dash - 1));
    // The limit stops the loop after `limit` names however wide m-n is: "p{0-3}" with limit 2
    // gives p0 and p1.
    for (long long i = first; i <= last && names.size() < limit; ++i) names.push_back(prefix + std::to_wstring(i));
    return names;
}

int ReadDataId(const tstring& text) {
    if (text.empty() || text.size() > 8) return 0;
    std::uint32_t value = 0;
    for (const wchar_t c : text) {
        const long code = static_cast<long>(c);
        // For example, '7' (0x37) gives 7, 'A' (0x41) gives 65 - 55 = 10, and 'a' (0x61) gives 97
        // - 55 = 42, which & 0x0F turns into 10.
        const long digit = (code <= 0x40 ? code - 0x30 : code - 55) & 0x0F;
        // Each character shifts in 4 bits, so 8 characters fill all 32 bits.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // Values above 7FFFFFFF come out negative, e.g. E0000000 becomes -536870912.
    return static_cast<int>(value);
}

bool ReadDataIdPiece(const tstring& piece, int& id) {
    const wchar_t* const blanks = L" \t\r\n";
    const std::size_t first = piece.find_first_not_of(blanks);
    if (first == tstring::npos) return false;
    // Keeps the text from the first non-blank character to the last, so " E0000130 " becomes
    // "E0000130".
    const tstring digits = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
    // A 0x prefix fails this check, because 'x' is not a hex digit.
    if (digits.size() > 8 || digits.find_first_not_of(L"0123456789abcdefABCDEF") != tstring::npos) return false;
    id = ReadDataId(digits);
    return true;
}

tstring LowerAscii(tstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

bool IsTrueText(const tstring& text) {
    return LowerAscii(text) == L"true";
}
