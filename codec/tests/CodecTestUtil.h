#pragma once
// Small helpers for the codec tests: bytes from hex text, and traces readable in failure output.

#include <string>

#include "platform/Bytes.h"
#include "platform/Text.h"

/// "68 01 A0" to bytes (empty text gives no bytes).
inline bstring Hex(const char* text) {
    bstring out;
    HexToBytes(std::string(text), out);
    return out;
}

inline std::string Narrow(const tstring& text) {
    return ToUtf8(text);
}
