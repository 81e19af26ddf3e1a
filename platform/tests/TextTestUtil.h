#pragma once
// Text files as editors save them, for the tests of every folder that reads such files.

#include <string>

#include "platform/Text.h"

/// The UTF-8 text as a UTF-16 file with its byte-order mark (what a Windows editor saves as
/// "Unicode", or "Unicode big endian"); characters beyond U+FFFF become surrogate pairs.
inline std::string Utf16File(const std::string& utf8, bool bigEndian) {
    std::string bytes;
    const auto put = [&](unsigned unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    };
    put(0xFEFF);
    for (const wchar_t c : FromUtf8(utf8)) {
        const auto code = static_cast<unsigned>(c);
        if (code < 0x10000) {
            put(code);
        } else {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return bytes;
}
