/*
 * Holds the setters shared by every codec, and the byte-loading step each codec's SetData uses:
 * skip bytes, check the length, cut to the codec's size, then decode with Bstring2Value.
 */
#include "codec/CBaseDataType.h"

CBaseDataType::~CBaseDataType() = default;

void CBaseDataType::SetEndian(tstring text, int endian) {
    m_iEndian = endian;
    SetString(text);
}

void CBaseDataType::SetEndian(bstring data, int endian) {
    m_iEndian = endian;
    SetData(data, 0);
}

void CBaseDataType::SetEndian(int endian) {
    m_iEndian = endian;
    Value2Bstring();
}

void CBaseDataType::SetDefault(tstring text) {
    SetString(text);
}

bstring CBaseDataType::SkipBytes(const bstring& data, int skip) {
    // A skip that is zero, negative or reaches the end keeps every byte, so skip 3 on three bytes
    // returns all three.
    if (skip > 0 && static_cast<std::size_t>(skip) < data.size()) return data.substr(static_cast<std::size_t>(skip));
    return data;
}

void CBaseDataType::LoadBytes(const bstring& data, int skip, int size) {
    const bstring rest = SkipBytes(data, skip);
    if (size < 0 || rest.size() < static_cast<std::size_t>(size)) {
        m_bValid = 0;  // too short: the previous bytes and value stay
        return;
    }
    // Extra bytes are dropped: five bytes at size 3 keep the first three.
    m_data = rest.substr(0, static_cast<std::size_t>(size));
    Bstring2Value();
}
