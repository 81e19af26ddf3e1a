#pragma once
// The small printf subset the frame description is written with: %ls (a wide text), %d and %u
// (numbers, printed from a 64-bit value so 32-bit unsigned fields never print negative) and %X,
// each with an optional 0 flag and width, and %%. The templates stay the documented printf texts;
// this formatter appends straight into the description instead of going through a buffer per piece.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/Bytes.h"

class CFmtArg {
public:
    CFmtArg(const tstring& text) : m_pText(text.data()), m_nText(text.size()) {}
    CFmtArg(const wchar_t* text) : m_pText(text ? text : L""), m_nText(std::char_traits<wchar_t>::length(m_pText)) {}
    CFmtArg(int value) : m_llValue(value) {}
    CFmtArg(unsigned value) : m_llValue(value) {}
    CFmtArg(long value) : m_llValue(value) {}
    CFmtArg(unsigned long value) : m_llValue(static_cast<long long>(value)) {}
    CFmtArg(long long value) : m_llValue(value) {}

    bool IsText() const { return m_pText != nullptr; }
    const wchar_t* Text() const { return m_pText; }
    std::size_t TextLength() const { return m_nText; }
    long long Value() const { return m_llValue; }

private:
    const wchar_t* m_pText = nullptr;
    std::size_t m_nText = 0;
    long long m_llValue = 0;
};

/// Appends `format` with its conversions filled from `args` in order; a missing argument prints nothing.
void AppendFormat(tstring& out, const wchar_t* format, std::initializer_list<CFmtArg> args);

/// The same, answered as a new text.
tstring FormatDesc(const wchar_t* format, std::initializer_list<CFmtArg> args);
