#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

namespace {

const int kOctetDigits[4] = {3, 3, 3, 3};
const long kOctetMax[4] = {255, 255, 255, 255};

}  // namespace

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

// a.b.c.d is held d, c, b, a in byte order 1 and a, b, c, d in byte order 0. The text must be four
// numbers 0 to 255 and nothing else: a number above 255 is refused rather than cut to its low 8 bits
// (300 would go out as 44), and trailing text rather than ignored.
void CIPAddr::Value2Bstring() {
    long n[4] = {};
    if (!codec::ReadNumberFields(m_strText, L"...", 4, kOctetDigits, kOctetMax, n)) {
        m_bValid = 0;
        return;
    }
    m_data.clear();
    for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<std::uint8_t>(n[m_iEndian != 0 ? 3 - i : i]));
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
    long n[4] = {};
    return codec::ReadNumberFields(text, L"...", 4, kOctetDigits, kOctetMax, n) ? 1 : 0;
}

int CIPAddr::BstringIsValid() const {
    return m_data.size() == 4 ? 1 : 0;
}
