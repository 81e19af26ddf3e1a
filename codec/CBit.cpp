#include "codec/CBaseDataType.h"

#include "codec/CodecText.h"
#include "platform/Text.h"

namespace {

const wchar_t kBitAlphabet[] = L"-0123456789";

std::uint32_t WidthMask(int width) {
    if (width <= 0) return 0;
    if (width >= 32) return 0xFFFFFFFFu;
    return (1u << width) - 1;
}

}  // namespace

CBit::CBit() = default;

CBit::CBit(bstring data, int width, int offset) : m_iWidth(width) {
    SetData(data, offset);
}

CBit::CBit(tstring text, int width) : m_iWidth(width) {
    SetString(text);
}

// Whole bytes of the bit offset are dropped from the front; the remainder (0 to 7) is where the field
// starts in the first held byte. A negative offset names no bit and makes the field invalid.
void CBit::SetData(bstring data, int bitOffset) {
    if (bitOffset < 0) {
        m_bValid = 0;
        return;
    }
    const int wholeBytes = bitOffset / 8;
    m_iOffset = bitOffset - 8 * wholeBytes;
    m_data = wholeBytes > 0 ? data.substr(static_cast<std::size_t>(wholeBytes)) : data;
    Bstring2Value();
}

// An unsigned number that fits the field's bits: a larger one (or a negative one, whose bits would
// be all ones) is refused rather than cut to the field's width.
void CBit::SetString(tstring text) {
    if (!TstringIsValid(text) || !codec::IsDecimalText(text, false, false)) {
        m_bValid = 0;
        return;
    }
    const long long value = TextToInt64(text);
    if (m_iWidth <= 0 || value > static_cast<long long>(WidthMask(m_iWidth))) {
        m_bValid = 0;
        return;
    }
    m_iValue = static_cast<int>(static_cast<std::uint32_t>(value));
    Value2Bstring();
}

tstring CBit::GetString() const {
    return FormatText(L"%d", m_iValue);
}

bstring CBit::GetData() const {
    return m_data;
}

tstring CBit::GetDataStream() const {
    return BytesToHex(m_data);
}

void CBit::SetBitValue(int bit, int value) {
    if (bit < 0 || bit >= m_iWidth || bit >= 32) return;
    std::uint32_t v = static_cast<std::uint32_t>(m_iValue);
    if (value != 0)
        v |= 1u << bit;
    else
        v &= ~(1u << bit);
    m_iValue = static_cast<int>(v);
    Value2Bstring();
}

int CBit::GetBitValue(int bit, int& value) const {
    if (bit < 0 || bit >= m_iWidth || bit >= 32) {
        value = 0;
        return 0;
    }
    value = static_cast<int>((static_cast<std::uint32_t>(m_iValue) >> bit) & 1u);
    return 1;
}

// The field is written from bit 0 of a fresh byte string, least significant byte first, whatever the
// offset it was read from.
void CBit::Value2Bstring() {
    const CBin bin(static_cast<unsigned long>(static_cast<std::uint32_t>(m_iValue)), m_iWidth, CBin::BIN_DEC);
    m_data = bin.GetData();
    m_bValid = bin.IsValid();
}

int CBit::BstringIsValid() const {
    if (m_iWidth <= 0 || m_iWidth > 32) return 0;
    return 8 * static_cast<long long>(m_data.size()) >= static_cast<long long>(m_iOffset) + m_iWidth ? 1 : 0;
}

void CBit::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    std::uint32_t value = 0;
    for (int j = 0; j < m_iWidth; ++j) {
        const int k = m_iOffset + j;
        if ((m_data[static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1u) value |= 1u << j;
    }
    m_iValue = static_cast<int>(value);
    m_bValid = 1;
}

int CBit::TstringIsValid(const tstring& text) const {
    return codec::InAlphabet(text, kBitAlphabet) ? 1 : 0;
}
