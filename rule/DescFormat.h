#pragma once
// The small printf subset the frame description is written with: %ls (a wide text), %d and %u
// (numbers, printed from a 64-bit value so 32-bit unsigned fields never print negative) and %X,
// each with an optional 0 flag and width, and %%. The templates stay the documented printf texts;
// this formatter appends straight into the description instead of going through a buffer per piece.
//
// An argument may also say what it is in the description (its role): the item's name, the bytes as
// hex text, the value text, a meaning looked up for the value, a data identifier. The description
// tree keeps the roles, so that renderings other than the HTML (plain text, JSON) find the fields.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

/// What an argument of a description template is.
enum class EDescRole : std::uint8_t { None, Name, Raw, Value, Meaning, Di };

class CFmtArg {
public:
    CFmtArg(const tstring& text) : m_pText(text.data()), m_nText(text.size()) {}
    /// Bytes, printed by %ls as hex text ("68 01 A0").
    CFmtArg(const bstring& bytes) : m_pBytes(bytes.data()), m_nText(bytes.size()) {}
    /// A text given by pointer is taken to be a constant: the description tree keeps the pointer
    /// instead of a copy, so only string literals and tables of them may be passed this way.
    CFmtArg(const wchar_t* text)
        : m_pText(text ? text : L""), m_nText(std::char_traits<wchar_t>::length(m_pText)), m_bConstant(true) {}
    CFmtArg(int value) : m_llValue(value) {}
    CFmtArg(unsigned value) : m_llValue(value) {}
    CFmtArg(long value) : m_llValue(value) {}
    CFmtArg(unsigned long value) : m_llValue(static_cast<long long>(value)) {}
    CFmtArg(long long value) : m_llValue(value) {}

    bool IsText() const { return m_pText != nullptr; }
    bool IsBytes() const { return m_pBytes != nullptr; }
    const wchar_t* Text() const { return m_pText; }
    const std::uint8_t* Bytes() const { return m_pBytes; }
    /// Characters of a text, or the count of bytes.
    std::size_t TextLength() const { return m_nText; }
    /// A text that lives as long as the program (a string constant).
    bool IsConstant() const { return m_bConstant; }
    long long Value() const { return m_llValue; }
    EDescRole Role() const { return m_role; }
    CFmtArg& As(EDescRole role) {
        m_role = role;
        return *this;
    }

private:
    const wchar_t* m_pText = nullptr;
    const std::uint8_t* m_pBytes = nullptr;
    std::size_t m_nText = 0;
    long long m_llValue = 0;
    bool m_bConstant = false;
    EDescRole m_role = EDescRole::None;
};

/// Arguments with their role in the description.
namespace DescArg {
inline CFmtArg Name(CFmtArg arg) {
    return arg.As(EDescRole::Name);
}
inline CFmtArg Raw(CFmtArg arg) {
    return arg.As(EDescRole::Raw);
}
inline CFmtArg Value(CFmtArg arg) {
    return arg.As(EDescRole::Value);
}
inline CFmtArg Meaning(CFmtArg arg) {
    return arg.As(EDescRole::Meaning);
}
inline CFmtArg Di(CFmtArg arg) {
    return arg.As(EDescRole::Di);
}
}  // namespace DescArg

/// Appends `format` with its conversions filled from `args` in order; a missing argument prints nothing.
void AppendFormat(tstring& out, const wchar_t* format, std::initializer_list<CFmtArg> args);

/// The same, answered as a new text.
tstring FormatDesc(const wchar_t* format, std::initializer_list<CFmtArg> args);

/// One conversion of a template: the characters after '%' up to and including the letter.
struct SDescConversion {
    bool bZeroPad = false;
    int iWidth = 0;
    wchar_t cType = 0;  ///< 's', 'd', 'u' or 'X'; 0 for "%%"
};

/// Walks `format`, handing each literal run to `literal(std::wstring_view)` and each conversion to
/// `conversion(const SDescConversion&)` in order ("%%" comes as the literal "%").
template <class Literal, class Conversion>
void WalkFormat(const wchar_t* format, Literal&& literal, Conversion&& conversion) {
    for (const wchar_t* p = format; *p != 0; ++p) {
        if (*p != L'%') {
            const wchar_t* end = p;
            while (*end != 0 && *end != L'%') ++end;
            literal(std::wstring_view(p, static_cast<std::size_t>(end - p)));
            p = end - 1;
            continue;
        }
        ++p;
        if (*p == L'%') {
            literal(std::wstring_view(p, 1));
            continue;
        }
        SDescConversion c;
        if (*p == L'0') {
            c.bZeroPad = true;
            ++p;
        }
        while (*p >= L'0' && *p <= L'9') c.iWidth = c.iWidth * 10 + (*p++ - L'0');
        while (*p == L'l') ++p;
        if (*p == 0) break;
        c.cType = *p;
        conversion(c);
    }
}

/// Appends a number as the conversion prints it (nothing for a text conversion).
void AppendNumberConversion(tstring& out, const SDescConversion& conversion, long long value);
/// Appends one argument as the conversion prints it (nothing when argument and conversion disagree).
void AppendConversion(tstring& out, const SDescConversion& conversion, const CFmtArg& arg);
