#include "rule/DescFormat.h"

namespace {

void AppendNumber(tstring& out, long long value, bool hex, bool zeroPad, int width) {
    wchar_t digits[24];
    int n = 0;
    const bool negative = value < 0 && !hex;
    // Hex conversions print the 32-bit pattern, as %X of an unsigned int does.
    unsigned long long magnitude =
        hex ? static_cast<unsigned long long>(value) & 0xFFFFFFFFull
            : (negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value));
    const unsigned base = hex ? 16 : 10;
    do {
        const unsigned d = static_cast<unsigned>(magnitude % base);
        digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'A' + d - 10);
        magnitude /= base;
    } while (magnitude != 0);
    int length = n + (negative ? 1 : 0);
    if (negative && zeroPad) out += L'-';
    for (; length < width; ++length) out += zeroPad ? L'0' : L' ';
    if (negative && !zeroPad) out += L'-';
    while (n > 0) out += digits[--n];
}

}  // namespace

void AppendFormat(tstring& out, const wchar_t* format, std::initializer_list<CFmtArg> args) {
    auto next = args.begin();
    for (const wchar_t* p = format; *p != 0; ++p) {
        if (*p != L'%') {
            // The literal run up to the next conversion, in one piece.
            const wchar_t* end = p;
            while (*end != 0 && *end != L'%') ++end;
            out.append(p, static_cast<std::size_t>(end - p));
            p = end - 1;
            continue;
        }
        ++p;
        if (*p == L'%') {
            out += L'%';
            continue;
        }
        bool zeroPad = false;
        int width = 0;
        if (*p == L'0') {
            zeroPad = true;
            ++p;
        }
        while (*p >= L'0' && *p <= L'9') width = width * 10 + (*p++ - L'0');
        while (*p == L'l') ++p;
        if (*p == 0) break;
        if (next == args.end()) continue;
        const CFmtArg& arg = *next++;
        if (*p == L's') {
            if (arg.IsText()) out.append(arg.Text(), arg.TextLength());
        } else if (*p == L'd' || *p == L'u' || *p == L'X') {
            if (!arg.IsText()) AppendNumber(out, arg.Value(), *p == L'X', zeroPad, width);
        }
    }
}

tstring FormatDesc(const wchar_t* format, std::initializer_list<CFmtArg> args) {
    tstring out;
    AppendFormat(out, format, args);
    return out;
}
