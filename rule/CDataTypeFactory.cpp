#include "rule/CDataTypeFactory.h"

#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"

namespace {

// Type names by code; the code is the row index.
constexpr const wchar_t* kTypeNames[] = {
    L"bcd",   L"bcds",  L"bcd0s",  L"bcdf",  L"bcdh",  L"dec",   L"hex",     L"bin",   L"decf", L"time6", L"time5",
    L"time4", L"time3", L"time2",  L"time1", L"date5", L"date4", L"date3",   L"date1", L"mon1", L"sec2",  L"sec4",
    L"year6", L"mon2",  L"string", L"taddr", L"da",    L"comm",  L"channel", L"ip",    L"bit",
};

// Time layouts of codes 9 to 23, in code order.
constexpr CLTime::TimeType kTimeTypes[] = {
    CLTime::TIME_YMDHMS, CLTime::TIME_YMDHM, CLTime::TIME_MDHM, CLTime::TIME_HMS,    CLTime::TIME_HM,
    CLTime::TIME_Y,      CLTime::TIME_MDHMS, CLTime::TIME_YMDW, CLTime::TIME_YMD,    CLTime::TIME_D,
    CLTime::TIME_M,      CLTime::TIME_MS,    CLTime::TIME_DHMS, CLTime::TIME_CYMDHM, CLTime::TIME_MD,
};

constexpr CBcd::BcdType kBcdTypes[] = {
    CBcd::BCD_UNSIGNED, CBcd::BCD_SIGN_NIBBLE, CBcd::BCD_SIGN_BYTE, CBcd::BCD_SIGN_BIT, CBcd::BCD_HEX,
};

constexpr CBin::BinType kBinTypes[] = {CBin::BIN_DEC, CBin::BIN_HEX, CBin::BIN_BIN, CBin::BIN_SIGNED};

CBaseDataType* NewCodec(int code, const DataSetItem& item) {
    const tstring& text = item.m_strDefault;
    const int bytes = item.GetSize();  // (bits + 7) / 8 without overflow, 0 for no or negative bits
    const int bits = item.m_iBitSize;
    if (code >= 0 && code <= 4) return new CBcd(text, bytes, item.m_iDecimal, kBcdTypes[code], 0);
    if (code >= 5 && code <= 8) return new CBin(text, bits, kBinTypes[code - 5]);
    if (code >= 9 && code <= 23) return new CLTime(text, kTimeTypes[code - 9], 1);
    switch (code) {
        case 24:
            return new CLString(text, bytes, 0);
        case 25:
            return new CAddrType(text);
        case 26:
            return new CDA(text);
        case 27:
            return new CCommDataType(text, bytes);
        case 28:
            return new CStationChannel(text);
        case 29:
            return new CIPAddr(text);
        case 30:
            return new CBit(text, bits);
        default:
            return nullptr;
    }
}

// The codecs are built in byte order 1. The item's declared order holds for every codec, whether
// its default was accepted, refused or absent, since the bytes decoded later are laid out in it.
// The order is chosen together with the default text, as a codec reads a text, so the default keeps
// its value: switching the order afterwards would make a time codec re-read its bytes, and a
// BCD-hex codec re-encode a number its hex digits never set.
void ApplyByteOrder(CBaseDataType& codec, const DataSetItem& item) {
    if (codec.GetEndian() == item.m_bEndian) return;
    codec.SetEndian(item.m_strDefault, item.m_bEndian);
    // A default that only SetDefault understands ("TIMENOW" for a time) is given again, now under
    // the declared order; for every other codec this repeats the same refusal.
    if (!codec.IsValid()) codec.SetDefault(item.m_strDefault);
}

}  // namespace

CDataTypeFactory::CDataTypeFactory(const DataSetItem& item) {
    CreateDataType(item);
}

CDataTypeFactory::~CDataTypeFactory() {
    delete m_pDataType;
}

int CDataTypeFactory::ParseTypeName(const tstring& name) {
    if (name.empty()) return -1;
    for (int code = 0; code < static_cast<int>(std::size(kTypeNames)); ++code)
        if (name == kTypeNames[code]) return code;
    return -1;
}

CBaseDataType* CDataTypeFactory::CreateDataType(const DataSetItem& item) {
    const int code = ParseTypeName(item.m_strType);
    if (code < 0) return nullptr;
    CBaseDataType* codec = NewCodec(code, item);
    ApplyByteOrder(*codec, item);
    // Callers build one factory per item; a second codec replaces the first, which is released.
    delete m_pDataType;
    m_pDataType = codec;
    return codec;
}

int CDataTypeFactory::IsValid() const {
    return m_pDataType ? m_pDataType->IsValid() : 0;
}

void CDataTypeFactory::SetString(const tstring& text) {
    if (m_pDataType) m_pDataType->SetString(text);
}

tstring CDataTypeFactory::GetString() const {
    return m_pDataType ? m_pDataType->GetString() : tstring();
}

tstring CDataTypeFactory::GetDataStream() const {
    return m_pDataType ? m_pDataType->GetDataStream() : tstring();
}

void CDataTypeFactory::SetData(const bstring& data, int skip) {
    if (m_pDataType) m_pDataType->SetData(data, skip);
}

bstring CDataTypeFactory::GetData() const {
    return m_pDataType ? m_pDataType->GetData() : bstring();
}
