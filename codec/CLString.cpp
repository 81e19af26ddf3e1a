#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"

#include <algorithm>

namespace {

const wchar_t kInvalidDataCapital[] = L"Invalid Data";

}  // namespace

// A negative length counts as 0: such a field holds the empty text only.
CLString::CLString() {
    Value2Bstring();
}

CLString::CLString(int len, unsigned char fill) : m_cFill(fill), m_iLen(std::max(len, 0)) {
    Value2Bstring();
}

CLString::CLString(bstring data, int len, unsigned char fill) : m_cFill(fill), m_iLen(std::max(len, 0)) {
    if (data.size() < static_cast<std::size_t>(m_iLen)) {
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, static_cast<std::size_t>(m_iLen));
    Bstring2Value();
}

CLString::CLString(tstring text, int len, unsigned char fill)
    : m_cFill(fill), m_strText(std::move(text)), m_iLen(std::max(len, 0)) {
    Value2Bstring();
}

void CLString::SetData(bstring data, int skip) {
    LoadBytes(data, skip, m_iLen);
}

void CLString::SetString(tstring text) {
    m_strText = text;
    Value2Bstring();
}

void CLString::SetEmptyFillChar(unsigned char fill) {
    m_cFill = fill;
    Value2Bstring();
}

tstring CLString::GetString() const {
    return GetStringValue(0);
}

bstring CLString::GetData() const {
    return m_data;
}

tstring CLString::GetDataStream() const {
    return BytesToHex(m_data);
}

tstring CLString::GetStringValue(int raw) const {
    if (!m_bValid) return kInvalidDataCapital;
    if (raw == 0) return m_strText;
    tstring text;
    for (std::uint8_t b : m_data) text += static_cast<wchar_t>(b);
    return text;
}

// Text then fill in reading order; byte order 0 holds the whole field reversed.
void CLString::Value2Bstring() {
    m_data.clear();
    if (!ValueIsValid()) {
        m_bValid = 0;
        return;
    }
    // Laid out in reading order and reversed once for byte order 0 (inserting each byte at the
    // front would cost time quadratic in the field length).
    for (wchar_t c : m_strText) m_data.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(c) & 0xFFu));
    m_data.append(static_cast<std::size_t>(m_iLen) - m_strText.size(), m_cFill);
    if (m_iEndian == 0) std::reverse(m_data.begin(), m_data.end());
    m_bValid = 1;
}

// Leading fill bytes are dropped; from the first other byte on everything is text, fill included.
void CLString::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    m_strText.clear();
    bool started = false;
    for (std::size_t i = 0; i < m_data.size(); ++i) {
        const std::uint8_t b = m_data[m_iEndian != 0 ? i : m_data.size() - 1 - i];
        if (!started && b == m_cFill) continue;
        started = true;
        m_strText += static_cast<wchar_t>(b);
    }
    m_bValid = 1;
}

// Each character is one byte of the field: a character beyond 0xFF has no byte of its own and would
// go out as its low 8 bits, another character than the one typed.
int CLString::ValueIsValid() const {
    if (m_iLen > codec::kMaxFieldBytes || m_strText.size() > static_cast<std::size_t>(m_iLen)) return 0;
    for (wchar_t c : m_strText)
        if (static_cast<unsigned>(c) > 0xFFu) return 0;
    return 1;
}

int CLString::BstringIsValid() const {
    return m_iLen <= codec::kMaxFieldBytes && m_data.size() <= static_cast<std::size_t>(m_iLen) ? 1 : 0;
}
