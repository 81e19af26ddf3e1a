/*
 * Fills printf-style description templates: AppendFormat walks the template with WalkFormat,
 * appending literal runs directly and pairing each conversion with the next argument in order.
 * AppendConversion then routes that argument to text, hex bytes or the number formatter. A
 * conversion whose argument kind does not match, or whose letter is not s, d, u or X, appends
 * nothing but still uses up its argument.
 */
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
    // The do-while makes zero still yield the single digit "0"; digits are stored least
    // significant first and emitted reversed below.
    do {
        const unsigned d = static_cast<unsigned>(magnitude % base);
        digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'A' + d - 10);
        magnitude /= base;
    } while (magnitude != 0);
    int length = n + (negative ? 1 : 0);
    // Zero padding puts the sign before the zeros, space padding after the spaces: -5 at width 4
    // gives "-005" or "  -5".
    if (negative && zeroPad) out += L'-';
    for (; length < width; ++length) out += zeroPad ? L'0' : L' ';
    if (negative && !zeroPad) out += L'-';
    while (n > 0) out += digits[--n];
}

}  // namespace

void AppendNumberConversion(tstring& out, const SDescConversion& conversion, long long value) {
    if (conversion.cType == L'd' || conversion.cType == L'u' || conversion.cType == L'X')
        AppendNumber(out, value, conversion.cType == L'X', conversion.bZeroPad, conversion.iWidth);
}

void AppendConversion(tstring& out, const SDescConversion& conversion, const CFmtArg& arg) {
    if (conversion.cType == L's') {
        if (arg.IsText())
            out.append(arg.Text(), arg.TextLength());
        else if (arg.IsBytes())
            AppendHex(out, arg.Bytes(), arg.TextLength());
    } else if (!arg.IsText() && !arg.IsBytes()) {
        AppendNumberConversion(out, conversion, arg.Value());
    }
}

void AppendFormat(tstring& out, const wchar_t* format, std::initializer_list<CFmtArg> args) {
    auto next = args.begin();
    WalkFormat(
        format, [&out](std::wstring_view literal) { out.append(literal); },
        [&](const SDescConversion& conversion) {
            // Conversions beyond the last argument print nothing.
            if (next == args.end()) return;
            AppendConversion(out, conversion, *next++);
        });
}

tstring FormatDesc(const wchar_t* format, std::initializer_list<CFmtArg> args) {
    tstring out;
    AppendFormat(out, format, args);
    return out;
}
