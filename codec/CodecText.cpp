#include "codec/CodecText.h"

#include <climits>
#include <cwchar>
#include <cwctype>

namespace codec {

bool InAlphabet(const tstring& text, const wchar_t* alphabet) {
    if (text.empty()) return false;
    for (wchar_t c : text)
        if (c == L'\0' || std::wcschr(alphabet, c) == nullptr) return false;
    return true;
}

bool ScanNumbers(const tstring& text, const wchar_t* separators, int count, int* out) {
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != separators[i - 1]) return false;
            ++pos;
        }
        while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) negative = text[pos++] == L'-';
        if (pos >= text.size() || text[pos] < L'0' || text[pos] > L'9') return false;
        long long v = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
            if (v <= INT_MAX) v = v * 10 + (text[pos] - L'0');  // stop growing once past the int range
            ++pos;
        }
        if (negative) v = -v;
        out[i] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    }
    return true;
}

}  // namespace codec
