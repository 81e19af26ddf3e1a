#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

const wchar_t kBinAlphabet[] = L"-0123456789abcdefABCDEF";
const wchar_t kHexDigits[] = L"0123456789abcdefABCDEF";
const wchar_t kBinaryDigits[] = L"01";
const wchar_t kInvalidData[] = L"invalid data";
const unsigned long long kMaxDWord = 0xFFFFFFFFull;

int HexDigitValue(wchar_t c) {
    return (c < L'A' ? c - 0x30 : c - 55) & 0x0F;
}

}  // namespace

CBin::CBin() {
    Value2Bstring();
}

CBin::CBin(int bits, BinType type) : m_type(type), m_iBits(bits) {}

CBin::CBin(unsigned long value, int bits, BinType type) : m_type(type), m_iBits(bits) {
    // The magnitude is 32 bits wide; a wider argument cannot be held, and cutting it would hide that.
    if (value > kMaxDWord) {
        m_bValid = 0;
        return;
    }
    m_dwValue = static_cast<std::uint32_t>(value);
    Value2Bstring();
}

CBin::CBin(bstring data, int bits, BinType type) : m_type(type), m_iBits(bits) {
    const std::size_t count = static_cast<std::size_t>(ByteCount());
    if (data.size() < count) {
        m_data = data;
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, count);
    Bstring2Value();
}

CBin::CBin(tstring text, int bits, BinType type) : m_type(type), m_iBits(bits) {
    SetString(text);
}

// In 64 bits: a catalogue size near the int range must not overflow on the way to "invalid".
int CBin::ByteCount() const {
    return static_cast<int>(std::max((static_cast<long long>(m_iBits) + 7) / 8, 0LL));
}

void CBin::SetData(bstring data, int skip) {
    LoadBytes(data, skip, ByteCount());
}

void CBin::SetData(int v) {
    m_bNegative = v < 0 ? 1 : 0;
    // Negating in unsigned arithmetic keeps INT_MIN well defined.
    m_dwValue = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    Value2Bstring();
}

// Text is read as an unsigned 32-bit number (a sign only for BIN_SIGNED), so a DI such as E0000130
// typed as hex, or any magnitude up to 4294967295, encodes as typed. A number beyond 32 bits, a sign
// on an unsigned type, letters in a decimal number, a sign or point among hex digits, or a binary
// text with other digits than 0 and 1 is refused instead of being wrapped or misread.
void CBin::SetString(tstring text) {
    if (!StringIsValid(text)) {
        m_bValid = 0;
        return;
    }
    unsigned long long magnitude = 0;
    bool negative = false;
    switch (m_type) {
        case BIN_HEX:
        case BIN_BIN: {
            const bool hex = m_type == BIN_HEX;
            if (!codec::InAlphabet(text, hex ? kHexDigits : kBinaryDigits)) {
                m_bValid = 0;
                return;
            }
            for (wchar_t c : text) {
                magnitude = magnitude * (hex ? 16 : 2) + static_cast<unsigned>(hex ? HexDigitValue(c) : c - L'0');
                if (magnitude > kMaxDWord) {
                    m_bValid = 0;
                    return;
                }
            }
            break;
        }
        case BIN_DEC:
        case BIN_SIGNED: {
            // Digits only (a sign for BIN_SIGNED): "abc" or "12ab" are no numbers, not 0 or 12.
            if (!codec::IsDecimalText(text, m_type == BIN_SIGNED, false)) {
                m_bValid = 0;
                return;
            }
            const long long s = TextToInt64(text);  // saturated, so a long number stays out of range
            negative = s < 0;
            magnitude = negative ? 0ull - static_cast<unsigned long long>(s) : static_cast<unsigned long long>(s);
            if (magnitude > kMaxDWord) {
                m_bValid = 0;
                return;
            }
            break;
        }
        default:
            return;  // an unknown text form changes nothing
    }
    m_bNegative = negative ? 1 : 0;
    m_dwValue = static_cast<std::uint32_t>(magnitude);
    Value2Bstring();
}

tstring CBin::GetString() const {
    if (!m_bValid) return kInvalidData;
    switch (m_type) {
        case BIN_DEC:
            return FormatText(L"%u", m_dwValue);
        case BIN_HEX:
            if (m_iBits < 8) return FormatText(L"%02X", m_dwValue & 0xFFu);
            return FormatText(L"%0*X", 2 * (m_iBits / 8), m_dwValue);
        case BIN_SIGNED:
            return FormatText(L"%ls%u", m_bNegative ? L"-" : L"", m_dwValue);
        default: {
            tstring text;
            for (int bit = m_iBits - 1; bit >= 0; --bit) text += (bit < 32 && ((m_dwValue >> bit) & 1u)) ? L'1' : L'0';
            return text;
        }
    }
}

bstring CBin::GetData() const {
    return m_data;
}

tstring CBin::GetDataStream() const {
    return BytesToHex(m_data);
}

void CBin::SetBitValue(int bit, int value) {
    if (bit < 0 || bit >= m_iBits || bit >= 32) return;
    if (value != 0)
        m_dwValue |= 1u << bit;
    else
        m_dwValue &= ~(1u << bit);
    Value2Bstring();
}

int CBin::GetBitValue(int bit, int& value) const {
    if (bit < 0 || bit >= m_iBits || bit >= 32) {
        value = 0;
        return 0;
    }
    value = static_cast<int>((m_dwValue >> bit) & 1u);
    return 1;
}

// Width 1 to 32 and the magnitude within it. For BIN_SIGNED the sign takes bit 7 of the most
// significant byte, so the magnitude must stay below it: with 16 bits, 32767 at most. A magnitude
// reaching the sign bit would be read back as a negative number.
int CBin::ValueIsValid() const {
    if (m_iBits <= 0 || m_iBits > 32) return 0;
    const unsigned long long limit = (1ull << m_iBits) - 1;
    if (m_dwValue > limit) return 0;
    if (m_type == BIN_SIGNED && m_dwValue >= (1ull << (8 * ByteCount() - 1))) return 0;
    return 1;
}

void CBin::Value2Bstring() {
    m_data.clear();
    if (!ValueIsValid()) {
        m_bValid = 0;
        return;
    }
    const std::uint32_t magnitude =
        m_iBits == 32 ? m_dwValue : m_dwValue & static_cast<std::uint32_t>((1ull << m_iBits) - 1);
    const int count = ByteCount();
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>((magnitude >> (8 * i)) & 0xFFu);
        if (m_iEndian != 0)
            m_data.push_back(b);
        else
            m_data.insert(m_data.begin(), b);
    }
    if (m_type == BIN_SIGNED && m_bNegative) m_data[m_iEndian != 0 ? m_data.size() - 1 : 0] |= 0x80;
    m_bValid = 1;
}

int CBin::BstringIsValid() const {
    return m_iBits > 0 && m_iBits <= 32 && m_data.size() <= static_cast<std::size_t>(ByteCount()) ? 1 : 0;
}

void CBin::Bstring2Value() {
    m_dwValue = 0;
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    bstring bytes = m_data;
    const std::size_t msb = m_iEndian != 0 ? bytes.size() - 1 : 0;
    bool negative = false;
    if (m_type == BIN_SIGNED && !bytes.empty() && (bytes[msb] & 0x80)) {
        negative = true;
        bytes[msb] &= 0x7F;
    }
    unsigned long long value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = m_iEndian != 0 ? bytes.size() - 1 - i : i;
        value = (value << 8) | bytes[at];
    }
    // The sign bit is not part of the magnitude: a 12-bit signed field reads back its own -5.
    if (value > (1ull << m_iBits) - 1) {
        m_bValid = 0;
        return;
    }
    // The held bytes stay as they came, sign bit included: they are the byte form of the value just
    // read, and a caller that passes GetData() on must send -5, not the magnitude 5.
    m_bNegative = negative ? 1 : 0;
    m_dwValue = static_cast<std::uint32_t>(value);
    m_bValid = 1;
}

int CBin::StringIsValid(const tstring& text) const {
    return codec::InAlphabet(text, kBinAlphabet) ? 1 : 0;
}
