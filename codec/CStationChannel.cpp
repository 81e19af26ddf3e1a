#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

const std::size_t kChannelBytes = 8;

// a.b.c.d:port, each part within its range.
const int kFieldDigits[5] = {3, 3, 3, 3, 5};
const long kFieldMax[5] = {255, 255, 255, 255, 65535};

bool ReadAddressAndPort(const tstring& text, long* n) {
    return codec::ReadNumberFields(text, L"...:", 5, kFieldDigits, kFieldMax, n);
}

bool HasDecimalNibbles(unsigned b) {
    return b <= 0xFF && (b >> 4) <= 9 && (b & 0x0F) <= 9;
}

}  // namespace

CStationChannel::CStationChannel(bstring data) : CBaseDataType(data) {
    Bstring2Value();
}

CStationChannel::CStationChannel(tstring text) : m_strText(std::move(text)) {
    Value2Bstring();
}

void CStationChannel::SetData(bstring data, int skip) {
    m_data = SkipBytes(data, skip);
    Bstring2Value();
}

void CStationChannel::SetString(tstring text) {
    m_strText = text;
    Value2Bstring();
}

tstring CStationChannel::GetString() const {
    return m_strText;
}

bstring CStationChannel::GetData() const {
    return m_data;
}

tstring CStationChannel::GetDataStream() const {
    return BytesToHex(m_data);
}

// An address with port a.b.c.d:p is held pLo, pHi, d, c, b, a, 0, 0 in byte order 1 and
// 0, 0, a, b, c, d, pHi, pLo in byte order 0.
//
// A text without ':' (a telephone number, say) is written the way the decoding reads it back: eight
// character bytes read first to last in byte order 1 (last to first in order 0), with 0x00 fill before
// the text because the reading drops leading fill. So "1234" is 00 00 00 00 31 32 33 34 in order 1.
// The reading takes bytes as characters only when every nibble is 0 to 9, so the text is limited to
// 8 such characters; any other text is refused rather than written as something that reads back as
// an address.
void CStationChannel::Value2Bstring() {
    if (!TstringIsValid(m_strText)) {
        m_bValid = 0;
        return;
    }
    bstring bytes;
    long n[5] = {};
    if (ReadAddressAndPort(m_strText, n)) {
        const std::uint8_t a = static_cast<std::uint8_t>(n[0] & 0xFF), b = static_cast<std::uint8_t>(n[1] & 0xFF);
        const std::uint8_t c = static_cast<std::uint8_t>(n[2] & 0xFF), d = static_cast<std::uint8_t>(n[3] & 0xFF);
        const std::uint8_t lo = static_cast<std::uint8_t>(n[4] & 0xFF),
                           hi = static_cast<std::uint8_t>((n[4] >> 8) & 0xFF);
        if (m_iEndian != 0)
            bytes = {lo, hi, d, c, b, a, 0x00, 0x00};
        else
            bytes = {0x00, 0x00, a, b, c, d, hi, lo};
    } else {
        bytes.assign(kChannelBytes - m_strText.size(), 0x00);
        for (wchar_t ch : m_strText) bytes.push_back(static_cast<std::uint8_t>(ch));
        if (m_iEndian == 0) std::reverse(bytes.begin(), bytes.end());
    }
    m_data = bytes;
    m_bValid = 1;
}

void CStationChannel::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    m_data = m_data.substr(0, kChannelBytes);
    const bool characters =
        std::all_of(m_data.begin(), m_data.end(), [](std::uint8_t b) { return HasDecimalNibbles(b); });
    if (characters) {
        CLString text(static_cast<int>(kChannelBytes), 0x00);
        text.SetEndian(m_data, m_iEndian);
        m_strText = text.GetString();
    } else {
        // a, b, c, d, pHi, pLo: the first six bytes reversed in order 1, the last six in order 0.
        std::uint8_t f[6];
        for (std::size_t i = 0; i < 6; ++i) f[i] = m_iEndian != 0 ? m_data[5 - i] : m_data[2 + i];
        m_strText = FormatText(L"%d.%d.%d.%d:%d", f[0], f[1], f[2], f[3], f[4] * 256 + f[5]);
    }
    m_bValid = 1;
}

// An address with port must be read exactly: each number within its range (an address number above
// 255 or a port above 65535 is refused rather than cut), nothing after the port. Characters are
// those the reading takes back as characters; blanks alone are no text.
int CStationChannel::TstringIsValid(const tstring& text) const {
    if (text.empty()) return 0;
    long n[5] = {};
    if (text.find(L':') != tstring::npos) return ReadAddressAndPort(text, n) ? 1 : 0;
    if (text.size() > kChannelBytes || text.find_first_not_of(L' ') == tstring::npos) return 0;
    for (wchar_t ch : text)
        if (ch == L'\0' || !HasDecimalNibbles(static_cast<unsigned>(ch))) return 0;
    return 1;
}

int CStationChannel::BstringIsValid() const {
    return m_data.size() >= kChannelBytes ? 1 : 0;
}
