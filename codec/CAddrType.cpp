#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

namespace {

const wchar_t kInvalidData[] = L"invalid data";
const wchar_t kDecimalDigits[] = L"0123456789";
const std::size_t kAreaBytes = 3;
const std::size_t kAddrBytes = 6;

// The fields are 32 bits wide; a wider argument saturates, which the range checks then refuse.
std::uint32_t ToDWord(unsigned long value) {
    return value > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// "%06u": at least six digits, zero-filled.
tstring SixDigits(std::uint32_t value) {
    tstring text = std::to_wstring(value);
    if (text.size() < 6) text.insert(0, 6 - text.size(), L'0');
    return text;
}

// Every frame the master sends carries an address, and every frame it reads one: the usual
// case (a six-digit area code, a terminal number within 24 bits, BCD digits in the bytes) is laid
// out and read here directly. The general codecs below take the rest, with their checks, and give
// the same bytes for the usual case.
void PutAddress(bstring& out, std::uint32_t area, std::uint32_t term, int endian) {
    std::uint8_t bcd[kAreaBytes];  // low pair of digits first
    for (std::uint8_t& b : bcd) {
        b = static_cast<std::uint8_t>((area % 10) | ((area / 10 % 10) << 4));
        area /= 100;
    }
    const std::uint8_t bin[kAreaBytes] = {static_cast<std::uint8_t>(term), static_cast<std::uint8_t>(term >> 8),
                                          static_cast<std::uint8_t>(term >> 16)};
    out.assign(kAddrBytes, 0);
    for (std::size_t i = 0; i < kAreaBytes; ++i) {
        const std::size_t at = endian != 0 ? i : kAreaBytes - 1 - i;
        out[at] = bcd[i];
        out[kAreaBytes + at] = bin[i];
    }
}

// Reads the six bytes; false when an area code nibble is not a decimal digit (the BCD codec
// then tells the rest).
bool GetAddress(const bstring& data, std::uint32_t& area, std::uint32_t& term, int endian) {
    std::uint32_t a = 0;
    std::uint32_t t = 0;
    for (std::size_t k = 0; k < kAreaBytes; ++k) {  // most significant first
        const std::size_t at = endian != 0 ? kAreaBytes - 1 - k : k;
        const std::uint8_t b = data[at];
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
        a = a * 100 + (b >> 4) * 10 + (b & 0x0F);
        t = (t << 8) | data[kAreaBytes + at];
    }
    area = a;
    term = t;
    return true;
}

}  // namespace

CAddrType::CAddrType() {
    Value2Bstring();
}

CAddrType::CAddrType(unsigned long areaCode, unsigned long termAddr)
    : m_dwAreaCode(ToDWord(areaCode)), m_dwTermAddr(ToDWord(termAddr)) {
    Value2Bstring();
}

CAddrType::CAddrType(bstring data) {
    if (data.size() < kAddrBytes) {
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, kAddrBytes);
    Bstring2Value();
}

CAddrType::CAddrType(tstring text) {
    SetString(text);
}

void CAddrType::SetData(bstring data, int skip) {
    LoadBytes(data, skip, static_cast<int>(kAddrBytes));
}

// Six digits of area code, then the terminal number in decimal (six digits as shown, more accepted up
// to 16777215). Only decimal digits are taken: the number readers below would otherwise stop at a
// letter and turn "4401ab000001" into area code 4401 instead of refusing it.
void CAddrType::SetString(tstring text) {
    if (!TstringIsValid(text)) {
        m_bValid = 0;
        return;
    }
    if (text.size() > 6 && text.size() <= 14) {
        std::uint32_t area = 0;
        std::uint32_t term = 0;
        for (std::size_t i = 0; i < 6; ++i) area = area * 10 + static_cast<std::uint32_t>(text[i] - L'0');
        for (std::size_t i = 6; i < text.size(); ++i) term = term * 10 + static_cast<std::uint32_t>(text[i] - L'0');
        if (term <= 0xFFFFFFu) {
            m_dwAreaCode = area;
            m_dwTermAddr = term;
            Value2Bstring();
            return;
        }
    }
    CBcd area(0.0, static_cast<int>(kAreaBytes), 0, CBcd::BCD_UNSIGNED, 0);
    area.SetEndian(text.substr(0, 6), m_iEndian);
    const tstring rest = text.substr(6);
    if (rest.empty()) {
        m_bValid = 0;
        return;
    }
    CBin addr(24, CBin::BIN_DEC);
    addr.SetEndian(rest, m_iEndian);
    if (!area.IsValid() || !addr.IsValid()) {
        m_bValid = 0;
        return;
    }
    m_dwAreaCode = static_cast<std::uint32_t>(area.GetIntValue());
    m_dwTermAddr = addr.GetDWordValue();
    Value2Bstring();
}

tstring CAddrType::GetString() const {
    if (!m_bValid) return kInvalidData;
    return GetAreaCodeString() + GetTermAddrString();
}

bstring CAddrType::GetData() const {
    return m_data;
}

tstring CAddrType::GetDataStream() const {
    return BytesToHex(m_data);
}

void CAddrType::SetAreaCodeAddr(unsigned long areaCode, unsigned long termAddr) {
    m_dwAreaCode = ToDWord(areaCode);
    m_dwTermAddr = ToDWord(termAddr);
    Value2Bstring();
}

void CAddrType::SetAreaCode(unsigned long areaCode) {
    m_dwAreaCode = ToDWord(areaCode);
    Value2Bstring();
}

void CAddrType::SetTermAddr(unsigned long termAddr) {
    m_dwTermAddr = ToDWord(termAddr);
    Value2Bstring();
}

bstring CAddrType::GetAreaCode() const {
    return m_data.substr(0, kAreaBytes);
}

bstring CAddrType::GetTermAddr() const {
    return m_data.substr(kAreaBytes);
}

tstring CAddrType::GetAreaCodeString() const {
    return SixDigits(m_dwAreaCode & 0xFFFFFFu);
}

tstring CAddrType::GetTermAddrString() const {
    return SixDigits(m_dwTermAddr & 0xFFFFFFu);
}

int CAddrType::GetAreaAddr() const {
    return m_bValid ? TextToInt(GetString()) : 0;
}

// Area code as 3 BCD bytes, then the terminal number as 24 bits; the byte order applies inside each
// part, the area code always comes first.
void CAddrType::Value2Bstring() {
    if (m_dwAreaCode <= 999999u && m_dwTermAddr <= 0xFFFFFFu) {
        PutAddress(m_data, m_dwAreaCode, m_dwTermAddr, m_iEndian);
        m_bValid = 1;
        return;
    }
    m_data.clear();
    CBcd area(static_cast<double>(m_dwAreaCode), static_cast<int>(kAreaBytes), 0, CBcd::BCD_UNSIGNED, 1);
    area.SetEndian(m_iEndian);
    if (!area.IsValid()) {
        m_bValid = 0;
        return;
    }
    m_data = area.GetData();
    CBin addr(static_cast<unsigned long>(m_dwTermAddr), 24, CBin::BIN_DEC);
    addr.SetEndian(m_iEndian);
    m_data += addr.GetData();
    m_bValid = addr.IsValid();
}

void CAddrType::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    if (GetAddress(m_data, m_dwAreaCode, m_dwTermAddr, m_iEndian)) {
        m_bValid = 1;
        return;
    }
    CBcd area(0.0, static_cast<int>(kAreaBytes), 0, CBcd::BCD_UNSIGNED, 0);
    area.SetEndian(m_data.substr(0, kAreaBytes), m_iEndian);
    if (!area.IsValid()) {
        m_bValid = 0;
        return;
    }
    m_dwAreaCode = static_cast<std::uint32_t>(area.GetIntValue());
    CBin addr(24, CBin::BIN_DEC);
    addr.SetEndian(m_data.substr(kAreaBytes), m_iEndian);
    if (!addr.IsValid()) {
        m_bValid = 0;
        return;
    }
    m_dwTermAddr = addr.GetDWordValue();
    m_bValid = 1;
}

int CAddrType::TstringIsValid(const tstring& text) const {
    return text.size() >= 6 && codec::InAlphabet(text, kDecimalDigits) ? 1 : 0;
}

int CAddrType::BstringIsValid() const {
    return m_data.size() >= kAddrBytes ? 1 : 0;
}
