#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const wchar_t kBcdAlphabet[] = L"-0123456789abcdefABCDEF.";
const wchar_t kNumberAlphabet[] = L"-0123456789.";
const wchar_t kHexDigits[] = L"0123456789abcdefABCDEF";
const wchar_t kInvalidData[] = L"invalid data";
const wchar_t kUpperHex[] = L"0123456789ABCDEF";

// Value of one typed hex digit; lower-case letters land on the same value as upper-case ones.
int HexDigitValue(wchar_t c) {
    return (c <= 0x40 ? c - 0x30 : c - 55) & 0x0F;
}

}  // namespace

CBcd::CBcd() {
    Value2Bstring();
}

CBcd::CBcd(double value, int size, int decimals, BcdType type, int allowHex)
    : m_bAllowHex(allowHex), m_iSize(size), m_type(type), m_iDecimal(decimals), m_dValue(value) {
    Value2Bstring();
}

CBcd::CBcd(int value, int size, int decimals, BcdType type, int allowHex)
    : CBcd(static_cast<double>(value), size, decimals, type, allowHex) {}

CBcd::CBcd(bstring data, int size, int decimals, BcdType type, int allowHex)
    : m_bAllowHex(allowHex), m_iSize(size), m_type(type), m_iDecimal(decimals) {
    if (size < 0 || data.size() < static_cast<std::size_t>(size)) {
        m_data = data;
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, static_cast<std::size_t>(size));
    Bstring2Value();
}

CBcd::CBcd(tstring text, int size, int decimals, BcdType type, int allowHex)
    : m_bAllowHex(allowHex), m_iSize(size), m_type(type), m_iDecimal(decimals) {
    SetString(text);
}

void CBcd::InitBcdBase(int size, int decimals, BcdType type) {
    m_iSize = size;
    m_iDecimal = decimals;
    m_type = type;
    Value2Bstring();
}

void CBcd::InitBcdBase(double value, int size, int decimals, BcdType type) {
    m_dValue = value;
    InitBcdBase(size, decimals, type);
}

void CBcd::InitBcdBase(bstring data, int size, int decimals, BcdType type) {
    m_iSize = size;
    m_iDecimal = decimals;
    m_type = type;
    if (size < 0 || data.size() < static_cast<std::size_t>(size)) {
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, static_cast<std::size_t>(size));
    Bstring2Value();
}

void CBcd::SetData(bstring data, int skip) {
    if (m_type == BCD_HEX) m_bAllowHex = 1;
    LoadBytes(data, skip, m_iSize);
}

void CBcd::SetData(double value) {
    m_dValue = value;
    Value2Bstring();
}

bstring CBcd::GetString(double value) {
    SetData(value);
    return m_data;
}

// A number is taken only when it is written out exactly and the field holds it as typed: "abc",
// "1x", "1e3", a second point or a decimal the field would round away ("1.25" in one decimal) are
// refused rather than read by their leading part, which would write 0 or another value than the
// one typed. A BCD_HEX field has no sign, so a negative number is refused there as well.
void CBcd::SetString(tstring text) {
    if (!StringIsValid(text)) {
        m_bValid = 0;
        return;
    }
    if (m_type == BCD_HEX && !StringIsNumber(text)) {
        String2Bstring(text);
        return;
    }
    if (!codec::IsDecimalText(text, m_type != BCD_HEX, true) || codec::HasDigitsBeyond(text, m_iDecimal)) {
        m_bValid = 0;
        return;
    }
    m_dValue = TextToDouble(text);
    Value2Bstring();
}

tstring CBcd::GetString() const {
    return GetStringValue(m_type == BCD_HEX ? 1 : 0);
}

bstring CBcd::GetData() const {
    return m_data;
}

tstring CBcd::GetDataStream() const {
    return BytesToHex(m_data);
}

void CBcd::SetEndian(int endian) {
    if (m_type == BCD_HEX && m_bValid && endian != m_iEndian) {
        m_iEndian = endian;
        std::reverse(m_data.begin(), m_data.end());
        return;
    }
    CBaseDataType::SetEndian(endian);
}

tstring CBcd::GetStringValue(int hexForm) const {
    if (!m_bValid) return kInvalidData;
    if (hexForm != 0) {
        tstring text;
        text.reserve(2 * m_data.size() + 1);
        for (std::size_t i = 0; i < m_data.size(); ++i) {
            const std::size_t at = m_iEndian != 0 ? m_data.size() - 1 - i : i;
            text += kUpperHex[m_data[at] >> 4];
            text += kUpperHex[m_data[at] & 0x0F];
        }
        if (m_iDecimal > 0 && static_cast<std::size_t>(m_iDecimal) < text.size())
            text.insert(text.size() - static_cast<std::size_t>(m_iDecimal), 1, L'.');
        return text;
    }
    if (m_iDecimal >= 1) return FormatText(L"%.*f", m_iDecimal, m_dValue);
    if (m_iDecimal < 0) return kInvalidData;
    // Zero-padded to the digit count, a minus sign inside the width; the integer part only.
    double whole = std::trunc(m_dValue);
    if (whole == 0.0) whole = 0.0;  // no "-0" for a value between -1 and 0
    return FormatText(L"%0*.0f", std::max(DigitCount(), 0), whole);
}

double CBcd::GetDoubleValue(bstring data) {
    SetData(data, 0);
    return GetDoubleValue();
}

int CBcd::GetIntValue() const {
    if (m_dValue != m_dValue) return 0;
    const double whole = std::trunc(m_dValue);
    if (whole >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (whole <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(whole);
}

int CBcd::GetIntValue(bstring data) {
    SetData(data, 0);
    return GetIntValue();
}

unsigned char CBcd::Bcd2Byte(unsigned char b) {
    return static_cast<unsigned char>((b >> 4) * 10 + (b & 0x0F));
}

unsigned char CBcd::Byte2Bcd(unsigned char b) {
    return static_cast<unsigned char>((b % 100) / 10 * 16 + b % 10);
}

int CBcd::DigitCount() const {
    switch (m_type) {
        case BCD_SIGN_NIBBLE:
            return 2 * m_iSize - 1;
        case BCD_SIGN_BYTE:
            return 2 * m_iSize - 2;
        default:
            return 2 * m_iSize;
    }
}

bool CBcd::MostSignificantIndex(std::size_t& index) const {
    if (m_data.empty()) return false;
    index = m_iEndian != 0 ? m_data.size() - 1 : 0;
    return true;
}

// The digits of |value| x 10^decimals, rounded to the decimals the field keeps, without leading zeros:
// 12.5 with 2 decimals gives 1250, 0.05 gives 5, 0 gives an empty string. With no decimals the
// integer part is taken (truncation). Rounding before the range check means 0.0099 with 4 decimals is
// 99, not 99.00000000000001, and stripping zeros after the point is removed means it also fits the
// two digits of one byte.
tstring CBcd::TrimZeroAndDot(double magnitude) const {
    if (m_iDecimal < 0) return tstring();
    tstring text =
        m_iDecimal > 0 ? FormatText(L"%.*f", m_iDecimal, magnitude) : FormatText(L"%.0f", std::trunc(magnitude));
    text.erase(std::remove(text.begin(), text.end(), L'.'), text.end());
    const std::size_t first = text.find_first_not_of(L'0');
    return first == tstring::npos ? tstring() : text.substr(first);
}

int CBcd::ValueIsValid(double value) const {
    // A field without bytes or with a negative decimal count cannot hold a value: refusing it keeps a
    // typed number from turning silently into zero bytes.
    if (m_iSize < 1 || m_iSize > codec::kMaxFieldBytes || m_iDecimal < 0) return 0;
    if (value != value) return 0;
    if (value < 0 && m_type == BCD_UNSIGNED) return 0;
    // The value rounded to the decimals the field keeps; with no decimals the encoding then writes the
    // integer part, which never has more digits than the rounded value.
    tstring digits = TrimZeroAndDot(std::fabs(value));
    if (m_iDecimal == 0) {
        digits = FormatText(L"%.0f", std::fabs(value));
        const std::size_t first = digits.find_first_not_of(L'0');
        digits = first == tstring::npos ? tstring() : digits.substr(first);
    }
    for (wchar_t c : digits)
        if (c < L'0' || c > L'9') return 0;  // inf
    const int n = DigitCount();
    if (static_cast<long long>(digits.size()) > n) return 0;
    // Sign in bit 7: a top digit of 8 or 9 would share its high bit with the sign and come back as a
    // different number, so such values are refused rather than altered.
    if (m_type == BCD_SIGN_BIT && static_cast<int>(digits.size()) == n && n > 0 && digits[0] > L'7') return 0;
    return 1;
}

void CBcd::Value2Bstring() {
    if (!ValueIsValid(m_dValue)) {
        m_bValid = 0;
        return;
    }
    m_data.clear();
    const tstring digits = TrimZeroAndDot(std::fabs(m_dValue));
    const std::size_t size = static_cast<std::size_t>(m_iSize);
    if (digits.size() > 2 * size || (m_type == BCD_SIGN_BYTE && digits.size() + 2 > 2 * size)) {
        m_bValid = 0;
        return;
    }
    // Pairs from the right end; the lowest pair is the least significant byte. The bytes are laid
    // out least significant first and reversed once for byte order 0 (inserting each at the front
    // would cost time quadratic in the field size).
    for (std::size_t end = digits.size(); end > 0; end = end >= 2 ? end - 2 : 0) {
        const int low = digits[end - 1] - L'0';
        const int high = end >= 2 ? digits[end - 2] - L'0' : 0;
        m_data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (m_data.size() > size) {
        m_bValid = 0;
        return;
    }
    m_data.append(size - m_data.size(), 0x00);
    if (m_iEndian == 0) std::reverse(m_data.begin(), m_data.end());
    std::size_t msb = 0;
    MostSignificantIndex(msb);
    std::uint8_t& top = m_data[msb];
    m_bNegative = m_dValue < 0 ? 1 : 0;
    if (m_bNegative == 0) {
        if (m_type == BCD_SIGN_NIBBLE) top &= 0x1F;
        if (m_type == BCD_SIGN_BYTE) top = 0x00;
        if (m_type == BCD_SIGN_BIT) top &= 0x7F;
    } else {
        if (m_type == BCD_SIGN_NIBBLE) top |= 0x10;
        if (m_type == BCD_SIGN_BYTE) top = 0x01;
        if (m_type == BCD_SIGN_BIT) top |= 0x80;
    }
    m_bValid = 1;
}

int CBcd::BstringIsValid() const {
    if (m_data.empty() || m_iSize > codec::kMaxFieldBytes) return 0;
    if (m_data.size() > static_cast<std::size_t>(std::max(m_iSize, 0))) return 0;
    if (m_bAllowHex != 1)
        for (std::uint8_t b : m_data)
            if ((b >> 4) > 9 || (b & 0x0F) > 9) return 0;
    std::size_t msb = 0;
    MostSignificantIndex(msb);
    const std::uint8_t top = m_data[msb];
    if (m_type == BCD_SIGN_NIBBLE) {
        const int limit = (top & 0x10) ? (m_bAllowHex == 1 ? 0x1F : 0x19) : (m_bAllowHex == 1 ? 0x0F : 0x09);
        if (top > limit) return 0;
    }
    if (m_type == BCD_SIGN_BYTE && top > 0x01) return 0;
    return 1;
}

void CBcd::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    std::size_t msb = 0;
    MostSignificantIndex(msb);
    const std::uint8_t top = m_data[msb];
    // The digits are read from a copy: the held bytes stay the byte form that came, sign bit
    // included, so that GetData() of a decoded -5 still sends -5.
    bstring digits = m_data;
    switch (m_type) {
        case BCD_SIGN_NIBBLE:
            m_bNegative = (top & 0x10) ? 1 : 0;
            break;
        case BCD_SIGN_BYTE:
            m_bNegative = top == 0x01 ? 1 : 0;
            break;
        case BCD_SIGN_BIT:
            m_bNegative = (top & 0x80) ? 1 : 0;
            digits[msb] = static_cast<std::uint8_t>(top & 0x7F);
            break;
        default:
            m_bNegative = 0;
            break;
    }
    // Hex pairs from the most significant byte; the sign nibble or sign byte is not a digit.
    tstring hex;
    hex.reserve(2 * digits.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t at = m_iEndian != 0 ? digits.size() - 1 - i : i;
        hex += kUpperHex[digits[at] >> 4];
        hex += kUpperHex[digits[at] & 0x0F];
    }
    const std::size_t skip = m_type == BCD_SIGN_NIBBLE ? 1 : m_type == BCD_SIGN_BYTE ? 2 : 0;
    double value = 0.0;
    for (std::size_t i = skip; i < hex.size(); ++i) {
        const wchar_t c = hex[i];
        value = value * 10.0 + (c >= L'0' && c <= L'9' ? c - L'0' : 0);  // a hex letter counts as 0
    }
    // One division by an exact power of ten gives the double nearest to the decimal value.
    if (m_iDecimal > 0) value /= std::pow(10.0, m_iDecimal);
    m_dValue = m_bNegative ? -value : value;
    m_bValid = 1;
}

int CBcd::StringIsValid(const tstring& text) const {
    return codec::InAlphabet(text, kBcdAlphabet) ? 1 : 0;
}

int CBcd::StringIsNumber(const tstring& text) const {
    return codec::InAlphabet(text, kNumberAlphabet) ? 1 : 0;
}

// Hex digits typed for a BCD_HEX field, cut into pairs from the right like the encoding. A '-' or
// '.' mixed with hex letters has no digit value, so such a text is refused rather than misread.
void CBcd::String2Bstring(const tstring& text) {
    if (!codec::InAlphabet(text, kHexDigits) || m_iSize > codec::kMaxFieldBytes) {
        m_bValid = 0;
        return;
    }
    // Least significant byte first, reversed once for byte order 0, as in Value2Bstring.
    m_data.clear();
    for (std::size_t end = text.size(); end > 0; end = end >= 2 ? end - 2 : 0) {
        const int low = HexDigitValue(text[end - 1]);
        const int high = end >= 2 ? HexDigitValue(text[end - 2]) : 0;
        m_data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    const std::size_t size = static_cast<std::size_t>(std::max(m_iSize, 0));
    if (m_data.size() < size) m_data.append(size - m_data.size(), 0x00);
    if (m_iEndian == 0) std::reverse(m_data.begin(), m_data.end());
    m_bValid = m_data.size() > size ? 0 : 1;
}
