/*
 * Checks typed text before a codec encodes it: whether it keeps to an alphabet, is an exact
 * decimal number, has digits beyond a field's decimals, or is a group of separated numbers such as
 * an address with port. A character that does not fit, anywhere in the text, makes the answer
 * false.
 */
#include "codec/CodecText.h"

#include <cwchar>

namespace codec {

bool InAlphabet(const tstring& text, const wchar_t* alphabet) {
    if (text.empty()) return false;
    // The '\0' test is needed because wcschr finds the terminator of alphabet, so a null character
    // would otherwise pass.
    for (wchar_t c : text)
        if (c == L'\0' || std::wcschr(alphabet, c) == nullptr) return false;
    return true;
}

bool IsDecimalText(const tstring& text, bool allowSign, bool allowPoint) {
    std::size_t pos = 0;
    if (allowSign && pos < text.size() && text[pos] == L'-') ++pos;
    std::size_t digits = 0;
    bool point = false;
    for (; pos < text.size(); ++pos) {
        const wchar_t c = text[pos];
        if (c >= L'0' && c <= L'9') {
            ++digits;
        } else if (c == L'.' && allowPoint && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits > 0;
}

bool HasDigitsBeyond(const tstring& text, int decimals) {
    const std::size_t point = text.find(L'.');
    if (point == tstring::npos) return false;
    // Negative decimals count as 0. With 2, "1.250" can be held but "1.251" cannot.
    const std::size_t keep = decimals > 0 ? static_cast<std::size_t>(decimals) : 0;
    for (std::size_t i = point + 1 + keep; i < text.size(); ++i)
        if (text[i] != L'0') return true;
    return false;
}

bool ReadNumberFields(const tstring& text, const wchar_t* separators, int count, const int* maxDigits,
                      const long* maxValue, long* out) {
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != separators[i - 1]) return false;
            ++pos;
        }
        const std::size_t start = pos;
        long value = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
            // The digit is counted before it is added, so "1234" against a limit of 3 is refused
            // at its fourth digit, and the value cannot overflow.
            if (static_cast<int>(pos - start) >= maxDigits[i]) return false;
            value = value * 10 + (text[pos] - L'0');
            ++pos;
        }
        // An empty field, as in "1..2", is refused, and so is one over its maximum.
        if (pos == start || value > maxValue[i]) return false;
        out[i] = value;
    }
    return pos == text.size();
}

}  // namespace codec
