#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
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

// "0", "All", or points of one group separated by commas (blanks around them and empty items
// allowed). A text one DA cannot hold exactly is refused and leaves the held DA alone: an empty
// text, a piece that is no whole number ("abc", "1x"), a point outside 1 to 2040, point 0 among other
// points, or points of two groups (1,9): read by their leading part or cut at the first point of
// another group, they would address other points than the ones typed.
void CDA::SetString(tstring text) {
    const std::size_t from = text.find_first_not_of(L" \t");
    text = from == tstring::npos ? tstring() : text.substr(from, text.find_last_not_of(L" \t") - from + 1);
    if (text == L"0") {
        m_wDA = 0;
        Value2Bstring();
        return;
    }
    if (text == L"All" || text == L"ALL" || text == L"all") {
        m_wDA = 0xFFFF;
        Value2Bstring();
        return;
    }
    int group = 0;
    int mask = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(L',', start);
        if (comma == tstring::npos) comma = text.size();
        tstring item = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t first = item.find_first_not_of(L" \t");
        if (first == tstring::npos) continue;
        item = item.substr(first, item.find_last_not_of(L" \t") - first + 1);
        const int n = codec::IsDecimalText(item, false, false) ? TextToInt(item) : -1;
        if (n < 1 || n > kMaxPoint || (group != 0 && (n + 7) / 8 != group)) {
            m_bValid = 0;
            return;
        }
        const int g = (n + 7) / 8;
        mask |= 1 << ((n - 1) % 8);
        group = g;
    }
    if (group == 0) {
        m_bValid = 0;
        return;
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
