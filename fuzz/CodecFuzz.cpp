// Every value codec the factory can build, with any size, decimals, byte order and default text,
// fed any bytes (SetData with any skip) and any text (SetString, SetEndian, SetDefault). The
// contract checked: the hex stream renders the held bytes, a copy holds what the original holds,
// a valid decode has the codec's size, and what a valid codec shows reads back to the same bytes.
//
// Input: type code, size in bits (16-bit signed), decimals, flags (byte order, skip, size x 4096), then the
// default text, the bytes and the typed text, each behind a length byte.

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "fuzz/FuzzSupport.h"
#include "rule/CDataTypeFactory.h"

namespace {

constexpr const wchar_t* kTypeNames[] = {
    L"bcd",   L"bcds",  L"bcd0s",  L"bcdf",  L"bcdh",  L"dec",   L"hex",     L"bin",   L"decf", L"time6", L"time5",
    L"time4", L"time3", L"time2",  L"time1", L"date5", L"date4", L"date3",   L"date1", L"mon1", L"sec2",  L"sec4",
    L"year6", L"mon2",  L"string", L"taddr", L"da",    L"comm",  L"channel", L"ip",    L"bit",  L"BCD",
};

// The codecs whose held byte count is not fixed by their parameters.
bool KeepsAnyLength(const CBaseDataType* codec) {
    return dynamic_cast<const CIPAddr*>(codec) != nullptr || dynamic_cast<const CStationChannel*>(codec) != nullptr ||
           dynamic_cast<const CCommDataType*>(codec) != nullptr || dynamic_cast<const CBit*>(codec) != nullptr;
}

template <class T>
bool CopyMatches(const CBaseDataType* codec) {
    const T* typed = dynamic_cast<const T*>(codec);
    if (typed == nullptr) return false;
    T copy(*typed);
    fuzz::Check(copy.IsValid() == typed->IsValid() && copy.GetData() == typed->GetData() &&
                    copy.GetString() == typed->GetString() && copy.GetEndian() == typed->GetEndian(),
                "a copy holds what the original holds");
    T assigned;
    assigned = *typed;
    fuzz::Check(assigned.IsValid() == typed->IsValid() && assigned.GetData() == typed->GetData() &&
                    assigned.GetString() == typed->GetString(),
                "an assigned codec holds what the original holds");
    return true;
}

void CheckCopies(const CBaseDataType* codec) {
    const bool known = CopyMatches<CBcd>(codec) || CopyMatches<CBin>(codec) || CopyMatches<CBit>(codec) ||
                       CopyMatches<CLTime>(codec) || CopyMatches<CAddrType>(codec) || CopyMatches<CDA>(codec) ||
                       CopyMatches<CLString>(codec) || CopyMatches<CIPAddr>(codec) ||
                       CopyMatches<CStationChannel>(codec) || CopyMatches<CCommDataType>(codec);
    fuzz::Check(known, "the factory builds only the ten codecs");
}

// What every reading of a codec must answer, valid or not.
void CheckReadings(const CBaseDataType* codec) {
    const bstring bytes = codec->GetData();
    fuzz::Check(codec->GetSize() == static_cast<int>(bytes.size()), "GetSize counts the held bytes");
    if (dynamic_cast<const CCommDataType*>(codec) == nullptr)
        fuzz::Check(codec->GetDataStream() == BytesToHex(bytes), "the hex stream renders the held bytes");
    codec->GetString();
    fuzz::Check(codec->IsValid() == 0 || codec->IsValid() == 1, "the validity flag is 1 or 0");
    CheckCopies(codec);
}

// Codec-specific readings over the held value.
void ReadExtras(CBaseDataType* codec, std::uint8_t pick) {
    if (auto* bcd = dynamic_cast<CBcd*>(codec)) {
        bcd->GetStringValue(0);
        bcd->GetStringValue(1);
        bcd->GetIntValue();
        bcd->GetDoubleValue(bcd->GetData());
        CBcd probe(*bcd);
        probe.SetData(static_cast<double>(static_cast<std::int8_t>(pick)) / 3.0);
    } else if (auto* bin = dynamic_cast<CBin*>(codec)) {
        int value = 0;
        bin->GetBitValue(pick % 40 - 4, value);
        CBin probe(*bin);
        probe.SetBitValue(pick % 40 - 4, pick & 1);
        probe.GetString();
        probe.SetData(static_cast<int>(static_cast<std::int8_t>(pick)) * 1000);
        probe.GetString();
    } else if (auto* bit = dynamic_cast<CBit*>(codec)) {
        int value = 0;
        bit->GetBitValue(pick % 40 - 4, value);
        CBit probe(*bit);
        probe.SetBitValue(pick % 40 - 4, pick & 1);
        probe.GetString();
    } else if (auto* time = dynamic_cast<CLTime*>(codec)) {
        CLTime probe(time->GetTime(), CLTime::TIME_YMDHMS, pick & 1);
        probe.GetString();
    } else if (auto* addr = dynamic_cast<CAddrType*>(codec)) {
        addr->GetAreaCode();
        addr->GetTermAddr();
        addr->GetAreaCodeString();
        addr->GetTermAddrString();
        addr->GetAreaAddr();
    } else if (auto* da = dynamic_cast<CDA*>(codec)) {
        da->GetSigleDA();
    } else if (auto* text = dynamic_cast<CLString*>(codec)) {
        text->GetStringValue(0);
        text->GetStringValue(1);
    }
}

// What a valid codec shows is accepted when typed into a fresh codec of the same item, and from
// there text and bytes are a fixed point: decoding the typed bytes and typing the text shown
// gives the same bytes again. (The first pass may normalise: a text field drops leading fill.)
void CheckRoundTrip(const DataSetItem& item, const CBaseDataType* codec) {
    CDataTypeFactory typed(item);
    typed.SetString(codec->GetString());
    CDataTypeFactory decoded(item);
    decoded.SetData(typed.GetData(), 0);
    CDataTypeFactory retyped(item);
    retyped.SetString(decoded.GetString());
    if (typed.IsValid() != 1 || decoded.IsValid() != 1 || retyped.IsValid() != 1 ||
        retyped.GetData() != typed.GetData()) {
        std::fprintf(stderr,
                     "type %ls, %d bits, %d decimals, endian %d: bytes %ls show \"%ls\", typed: %ls (valid %d), "
                     "shown \"%ls\" (valid %d), typed again: %ls (valid %d)\n",
                     item.m_strType.c_str(), item.m_iBitSize, item.m_iDecimal, item.m_bEndian,
                     codec->GetDataStream().c_str(), codec->GetString().c_str(), typed.GetDataStream().c_str(),
                     typed.IsValid(), decoded.GetString().c_str(), decoded.IsValid(), retyped.GetDataStream().c_str(),
                     retyped.IsValid());
        fuzz::Fail("what a valid codec shows reads back to the same bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::CFuzzInput input(data, size);
    DataSetItem item;
    item.m_strType = kTypeNames[input.Byte() % std::size(kTypeNames)];
    item.m_iBitSize = static_cast<std::int16_t>(input.Word());
    item.m_iDecimal = static_cast<std::int8_t>(input.Byte());
    const std::uint8_t flags = input.Byte();
    // Flag bit 7 scales the size far beyond any frame, as a catalogue typo would.
    if (flags & 0x80) item.m_iBitSize *= 4096;
    item.m_bEndian = flags & 1;
    const int skip = (flags >> 1) % 16 - 2;
    item.m_strDefault = input.Text();
    const bstring bytes = input.Counted();
    const tstring text = input.Text();

    CDataTypeFactory factory(item);
    CBaseDataType* codec = factory.GetDataType();
    if (codec == nullptr) {
        fuzz::Check(CDataTypeFactory::ParseTypeName(item.m_strType) == -1, "a known type name builds a codec");
        fuzz::Check(factory.IsValid() == 0 && factory.GetString().empty() && factory.GetData().empty(),
                    "a factory without a codec answers empty");
        return 0;
    }
    CheckReadings(codec);
    const bool fixedSize = !KeepsAnyLength(codec);

    factory.SetData(bytes, skip);
    CheckReadings(codec);
    if (codec->IsValid() == 1 && fixedSize) {
        // The held bytes are the front of what the skip left, exactly as they came.
        const bstring rest = skip > 0 && static_cast<std::size_t>(skip) < bytes.size() ? bytes.substr(skip) : bytes;
        const bstring held = codec->GetData();
        if (held.size() > rest.size() || !std::equal(held.begin(), held.end(), rest.begin())) {
            std::fprintf(stderr, "type %ls, %d bits, endian %d: input %ls, skip %d, held %ls\n", item.m_strType.c_str(),
                         item.m_iBitSize, item.m_bEndian, BytesToHex(bytes).c_str(), skip, BytesToHex(held).c_str());
            fuzz::Fail("a valid decode holds the front of its input");
        }
        // A BCD field shows a decimal point only inside its digits; with more decimals than digits
        // its text cannot say the value, so the round trip is asked of sound items only.
        // A time decodes field by field (a year 0013 or an hour 24 shows as sent) but only a calendar
        // time the codec can encode can be typed back.
        // A hex BCD field with decimals puts a point among hex letters, which no text input reads.
        // A BCD value is held as a double: a field of more digits than a double carries exactly
        // (15) shows digits beyond its precision, which type back as other bytes.
        const bool bcd = dynamic_cast<const CBcd*>(codec) != nullptr;
        const bool hexWithPoint = item.m_strType == L"bcdh" && item.m_iDecimal != 0;
        const auto* time = dynamic_cast<const CLTime*>(codec);
        const bool encodableTime =
            time == nullptr ||
            (time->GetTime().IsValid() && (time->GetTime().GetYear() == 1899 || time->GetTime().GetYear() > 1970));
        // A DA names points only with both a group and a mask (or as 0 or All); group 0 with a mask
        // shows the negative numbers its formula gives, a group without a mask shows nothing.
        const auto* da = dynamic_cast<const CDA*>(codec);
        const bool namedPoints = da == nullptr || da->GetDA() == 0 || da->GetDA() == 0xFFFF ||
                                 ((da->GetDA() & 0xFF) != 0 && (da->GetDA() >> 8) != 0);
        const int bcdDigits = 2 * ((item.m_iBitSize + 7) / 8);
        if ((!bcd || (item.m_iDecimal >= 0 && item.m_iDecimal < bcdDigits && bcdDigits <= 15)) && encodableTime &&
            namedPoints && !hexWithPoint)
            CheckRoundTrip(item, codec);
    }
    ReadExtras(codec, flags);

    factory.SetString(text);
    CheckReadings(codec);
    ReadExtras(codec, flags);

    codec->SetEndian(1 - item.m_bEndian);
    CheckReadings(codec);
    codec->SetEndian(bytes, item.m_bEndian);
    CheckReadings(codec);
    codec->SetEndian(text, 1 - item.m_bEndian);
    CheckReadings(codec);
    codec->SetDefault(text);
    CheckReadings(codec);
    return 0;
}
