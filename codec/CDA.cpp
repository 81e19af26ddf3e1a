#include "codec/CBaseDataType.h"

#include "platform/Text.h"

namespace {

const int kMaxPoint = 2040;  // group 255, last bit

}  // namespace

CDA::CDA() = default;

CDA::CDA(unsigned short value, int raw) {
    if (raw != 0) {
        m_wDA = value;
        Value2Bstring();
    } else {
        SetString(FormatText(L"%d", static_cast<int>(value)));
    }
}

CDA::CDA(bstring data) {
    if (data.size() < 2) {
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, 2);
    Bstring2Value();
}

CDA::CDA(tstring text) {
    SetString(text);
}

void CDA::SetData(bstring data, int skip) {
    LoadBytes(data, skip, 2);
}

// Points of one group: the list stops at point 0 or at the first point of another group; a point
// outside 0 to 2040 refuses the whole text and leaves the held DA alone.
void CDA::SetString(tstring text) {
    if (text.empty() || text == L"0") {
        m_wDA = 0;
        Value2Bstring();
        return;
    }
    if (text == L"All" || text == L"ALL" || text == L"all") {
        m_wDA = 0xFFFF;
        Value2Bstring();
        return;
    }
    if (text.back() != L',') text += L',';
    int group = 0;
    int mask = 0;
    std::size_t start = 0;
    for (std::size_t comma = text.find(L','); comma != tstring::npos;
         start = comma + 1, comma = text.find(L',', start)) {
        const tstring item = text.substr(start, comma - start);
        if (item.empty()) continue;
        const int n = TextToInt(item);
        if (n < 0 || n > kMaxPoint) {
            m_bValid = 0;
            return;
        }
        if (n == 0) break;
        const int g = (n + 7) / 8;
        if (group != 0 && g != group) break;
        mask |= 1 << ((n - 1) % 8);
        group = g;
    }
    m_wDA = static_cast<unsigned short>(group * 256 + mask);
    Value2Bstring();
}

tstring CDA::GetString() const {
    if (m_wDA == 0x0000) return L"0";
    if (m_wDA == 0xFFFF) return L"All";
    const int da1 = m_wDA & 0xFF;
    const int da2 = m_wDA >> 8;
    tstring text;
    for (int i = 0; i < 8; ++i) {
        if (!((da1 >> i) & 1)) continue;
        if (!text.empty()) text += L',';
        text += FormatText(L"%d", da2 * 8 - 7 + i);
    }
    return text;
}

bstring CDA::GetData() const {
    return m_data;
}

tstring CDA::GetDataStream() const {
    return BytesToHex(m_data);
}

unsigned long CDA::GetSigleDA() const {
    return static_cast<unsigned long>(TextToInt(GetString()));
}

void CDA::Value2Bstring() {
    CBin bin(static_cast<unsigned long>(m_wDA), 16, CBin::BIN_DEC);
    bin.SetEndian(m_iEndian);
    m_data = bin.GetData();
    m_bValid = bin.IsValid();
}

void CDA::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    CBin bin(16, CBin::BIN_DEC);
    bin.SetEndian(m_data.substr(0, 2), m_iEndian);
    if (!bin.IsValid()) {
        m_bValid = 0;
        return;
    }
    m_wDA = bin.GetWordValue();
    m_bValid = 1;
}

int CDA::BstringIsValid() const {
    return m_data.size() >= 2 ? 1 : 0;
}
