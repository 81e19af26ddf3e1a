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

}  // namespace

CAddrType::CAddrType() { Value2Bstring(); }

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

CAddrType::CAddrType(tstring text) { SetString(text); }

void CAddrType::SetData(bstring data, int skip) { LoadBytes(data, skip, static_cast<int>(kAddrBytes)); }

// Six digits of area code, then the terminal number in decimal (six digits as shown, more accepted up
// to 16777215). Only decimal digits are taken: the number readers below would otherwise stop at a
// letter and turn "4401ab000001" into area code 4401 instead of refusing it.
void CAddrType::SetString(tstring text) {
    if (!TstringIsValid(text)) {
        m_bValid = 0;
        return;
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

bstring CAddrType::GetData() const { return m_data; }

tstring CAddrType::GetDataStream() const { return BytesToHex(m_data); }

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

bstring CAddrType::GetAreaCode() const { return m_data.substr(0, kAreaBytes); }

bstring CAddrType::GetTermAddr() const { return m_data.substr(kAreaBytes); }

tstring CAddrType::GetAreaCodeString() const { return FormatText(L"%06u", m_dwAreaCode & 0xFFFFFFu); }

tstring CAddrType::GetTermAddrString() const { return FormatText(L"%06u", m_dwTermAddr & 0xFFFFFFu); }

int CAddrType::GetAreaAddr() const { return m_bValid ? TextToInt(GetString()) : 0; }

// Area code as 3 BCD bytes, then the terminal number as 24 bits; the byte order applies inside each
// part, the area code always comes first.
void CAddrType::Value2Bstring() {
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

int CAddrType::BstringIsValid() const { return m_data.size() >= kAddrBytes ? 1 : 0; }
