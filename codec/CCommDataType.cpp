#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

const wchar_t kHexTextAlphabet[] = L"0123456789abcdefABCDEF ";
const wchar_t kInvalidData[] = L"invalid data";

int HexDigitValue(wchar_t c) {
    return (c < L'A' ? c - 0x30 : c - 55) % 16;
}

}  // namespace

CCommDataType::CCommDataType() = default;

CCommDataType::CCommDataType(int len) : m_iLen(std::max(len, 0)) {
    m_data.assign(static_cast<std::size_t>(m_iLen), 0x00);
}

CCommDataType::CCommDataType(bstring data, int len) : m_iLen(std::max(len, 0)) {
    SetData(data, 0);
}

CCommDataType::CCommDataType(tstring text, int len) : m_iLen(std::max(len, 0)) {
    SetString(text);
}

void CCommDataType::SetData(bstring data, int skip) {
    bstring rest = SkipBytes(data, skip);
    if (!BstringIsValid(rest)) {
        m_bValid = 0;
        return;
    }
    if (m_iLen > 0) rest = rest.substr(0, static_cast<std::size_t>(m_iLen));
    if (m_iEndian == 0) std::reverse(rest.begin(), rest.end());
    m_data = rest;
    m_bValid = 1;
}

// Space-separated bytes of one or two hex digits ("5" is 0x50), read as a number written most
// significant byte first: byte order 1 holds them reversed, byte order 0 as typed. A group of more
// than two digits is refused rather than cut, and so is a byte count that differs from a fixed
// length: a short field would shift everything after it in the frame.
void CCommDataType::SetString(tstring text) {
    if (!StringIsValid(text)) {
        m_bValid = 0;
        return;
    }
    if (text.back() != L' ') text += L' ';
    bstring bytes;
    std::size_t start = 0;
    for (std::size_t space = text.find(L' '); space != tstring::npos;
         start = space + 1, space = text.find(L' ', start)) {
        const std::size_t len = space - start;
        if (len == 0) continue;
        if (len > 2) {
            m_bValid = 0;
            return;
        }
        const int high = HexDigitValue(text[start]);
        const int low = len == 2 ? HexDigitValue(text[start + 1]) : 0;
        const auto b = static_cast<std::uint8_t>(high * 16 + low);
        if (m_iEndian != 0)
            bytes.insert(bytes.begin(), b);
        else
            bytes.push_back(b);
    }
    m_data = bytes;
    // Blanks alone name no byte.
    if (bytes.empty() || (m_iLen > 0 && bytes.size() != static_cast<std::size_t>(m_iLen))) {
        m_bValid = 0;
        return;
    }
    if (m_iLen == 0) m_iLen = static_cast<int>(bytes.size());
    m_bValid = 1;
}

tstring CCommDataType::GetString() const {
    if (!m_bValid) return kInvalidData;
    tstring text;
    for (std::size_t i = 0; i < m_data.size(); ++i) {
        if (i > 0) text += L' ';
        text += FormatText(L"%02X", m_data[m_iEndian != 0 ? i : m_data.size() - 1 - i]);
    }
    return text;
}

bstring CCommDataType::GetData() const {
    return m_data;
}

tstring CCommDataType::GetDataStream() const {
    return GetString();
}

void CCommDataType::SetEndian(int endian) {
    if (endian == m_iEndian) return;
    m_iEndian = endian;
    const bstring held = m_data;
    SetData(held, 0);
}

int CCommDataType::StringIsValid(const tstring& text) const {
    return codec::InAlphabet(text, kHexTextAlphabet) ? 1 : 0;
}

int CCommDataType::BstringIsValid(const bstring& data) const {
    return data.size() >= static_cast<std::size_t>(m_iLen) ? 1 : 0;
}
