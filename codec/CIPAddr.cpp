#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

CIPAddr::CIPAddr(bstring data) : CBaseDataType(data) {
    Bstring2Value();
}

CIPAddr::CIPAddr(tstring text) : m_strText(std::move(text)) {
    Value2Bstring();
}

void CIPAddr::SetData(bstring data, int skip) {
    m_data = SkipBytes(data, skip);
    Bstring2Value();
}

void CIPAddr::SetString(tstring text) {
    m_strText = text;
    Value2Bstring();
}

tstring CIPAddr::GetString() const {
    return m_strText;
}

bstring CIPAddr::GetData() const {
    return m_data;
}

tstring CIPAddr::GetDataStream() const {
    return BytesToHex(m_data);
}

// a.b.c.d is held d, c, b, a in byte order 1 and a, b, c, d in byte order 0. Each number keeps its
// low 8 bits (300 becomes 44).
void CIPAddr::Value2Bstring() {
    int n[4] = {};
    if (!TstringIsValid(m_strText)) {
        m_bValid = 0;
        return;
    }
    codec::ScanNumbers(m_strText, L"...", 4, n);
    m_data.clear();
    for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<std::uint8_t>(n[m_iEndian != 0 ? 3 - i : i] & 0xFF));
    m_bValid = 1;
}

void CIPAddr::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    const bool little = m_iEndian != 0;
    m_strText = FormatText(L"%d.%d.%d.%d", m_data[little ? 3 : 0], m_data[little ? 2 : 1], m_data[little ? 1 : 2],
                           m_data[little ? 0 : 3]);
    m_bValid = 1;
}

int CIPAddr::TstringIsValid(const tstring& text) const {
    int n[4] = {};
    return codec::ScanNumbers(text, L"...", 4, n) ? 1 : 0;
}

int CIPAddr::BstringIsValid() const {
    return m_data.size() == 4 ? 1 : 0;
}
