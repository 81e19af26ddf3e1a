/*
 * Implements bstring's substring and append helpers, and conversion between bytes and
 * space-separated upper-case hex text. Templated helpers in an unnamed namespace serve both narrow
 * and wide strings, and the public functions only choose the string type. Parsing clears the
 * output first and clears it again on any failure.
 */
#include "Bytes.h"

#include <cwctype>

// A pos at or past the end gives an empty result rather than an error; otherwise count is clamped
// to what remains, so with size 5, pos 3 and the default npos, n becomes 2.
bstring bstring::substr(std::size_t pos, std::size_t count) const {
    if (pos >= size()) return {};
    std::size_t n = size() - pos;
    if (count < n) n = count;
    return bstring(data() + pos, n);
}

bstring& bstring::append(const bstring& other) {
    insert(end(), other.begin(), other.end());
    return *this;
}

bstring& bstring::append(const std::uint8_t* bytes, std::size_t count) {
    insert(end(), bytes, bytes + count);
    return *this;
}

bstring& bstring::append(std::size_t count, std::uint8_t value) {
    insert(end(), count, value);
    return *this;
}

bstring operator+(const bstring& a, const bstring& b) {
    bstring out;
    // Reserving the combined size means neither append reallocates.
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return out;
}

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

template <typename Str>
void AppendHexTo(Str& out, const std::uint8_t* bytes, std::size_t count) {
    // Without this return, count * 3 - 1 would wrap around for zero bytes.
    if (count == 0) return;
    const std::size_t start = out.size();
    // Each byte takes two digits plus a separator, except the last: three bytes need 8 characters,
    // as in "68 01 A0".
    out.resize(start + count * 3 - 1);
    auto* p = out.data() + start;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) *p++ = ' ';
        *p++ = kHexDigits[bytes[i] >> 4];
        *p++ = kHexDigits[bytes[i] & 0x0F];
    }
}

template <typename Str>
void AppendHexTo(Str& out, const bstring& bytes) {
    AppendHexTo(out, bytes.data(), bytes.size());
}

template <typename Str>
Str ToHex(const bstring& bytes) {
    Str out;
    AppendHexTo(out, bytes);
    return out;
}

// Answers -1 for any non-hex character, which FromHex treats as failure.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Commas separate groups just as whitespace does.
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L',';
}

template <typename Str>
bool FromHex(const Str& text, bstring& out) {
    out.clear();
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (IsBlank(static_cast<wchar_t>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && !IsBlank(static_cast<wchar_t>(text[j]))) ++j;
        // A group of one digit is one byte ("8" is 0x08); a longer group is split every two digits.
        const std::size_t len = j - i;
        // Odd groups longer than one digit are rejected, so "ABC" fails while "A0B1 8" reads as A0
        // B1 08.
        if (len > 1 && len % 2 != 0) {
            out.clear();
            return false;
        }
        for (std::size_t k = i; k < j; k += 2) {
            const int hi = HexValue(static_cast<wchar_t>(text[k]));
            // A one-digit group has no second character, so text[k + 1] must not be read here.
            const int lo = (len == 1) ? 0 : HexValue(static_cast<wchar_t>(text[k + 1]));
            if (hi < 0 || lo < 0) {
                out.clear();
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(len == 1 ? hi : (hi << 4) | lo));
        }
        i = j;
    }
    return true;
}

}  // namespace

tstring BytesToHex(const bstring& bytes) {
    return ToHex<tstring>(bytes);
}
std::string BytesToHexA(const bstring& bytes) {
    return ToHex<std::string>(bytes);
}
void AppendHex(std::string& out, const bstring& bytes) {
    AppendHexTo(out, bytes);
}
void AppendHex(tstring& out, const std::uint8_t* bytes, std::size_t count) {
    AppendHexTo(out, bytes, count);
}
// Both overloads share one parser, so wide and narrow text accept the same forms.
bool HexToBytes(const tstring& text, bstring& out) {
    return FromHex(text, out);
}
bool HexToBytes(const std::string& text, bstring& out) {
    return FromHex(text, out);
}
