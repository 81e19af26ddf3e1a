#include "codec/CBaseDataType.h"

#include "platform/Text.h"

#include <algorithm>

namespace {

const wchar_t kInvalidTime[] = L"invalid time";

enum Field { kSec, kMin, kHour, kDay, kMon, kYear, kWeek, kCent };

// One layout: its fields from the largest unit to the smallest (the order of the text), and its text
// formats for BCD bytes and for binary bytes.
struct SLayout {
    int count;
    Field text[6];
    const wchar_t* bcdFormat;
    const wchar_t* binFormat;
};

const SLayout kLayouts[15] = {
    {6, {kYear, kMon, kDay, kHour, kMin, kSec}, L"20%02x-%02x-%02x %02x:%02x:%02x", L"20%02d-%02d-%02d %02d:%02d:%02d"},
    {5, {kYear, kMon, kDay, kHour, kMin}, L"20%02x-%02x-%02x %02x:%02x", L"20%02d-%02d-%02d %02d:%02d"},
    {4, {kMon, kDay, kHour, kMin}, L"%02x-%02x %02x:%02x", L"%02d-%02d %02d:%02d"},
    {3, {kHour, kMin, kSec}, L"%02x:%02x:%02x", L"%02d:%02d:%02d"},
    {2, {kHour, kMin}, L"%02x:%02x", L"%02d:%02d"},
    {1, {kYear}, L"20%02x", L"20%02d"},
    {5, {kMon, kDay, kHour, kMin, kSec}, L"%02x-%02x %02x:%02x:%02x", L"%02d-%02d %02d:%02d:%02d"},
    {4, {kYear, kMon, kDay, kWeek}, L"20%02x-%02x-%02x %ls", L"20%02d-%02d-%02d %ls"},
    {3, {kYear, kMon, kDay}, L"20%02x-%02x-%02x", L"20%02d-%02d-%02d"},
    {1, {kDay}, L"%02x", L"%02d"},
    {1, {kMon}, L"%02x", L"%02d"},
    {2, {kMin, kSec}, L"%02x:%02x", L"%02d:%02d"},
    {4, {kDay, kHour, kMin, kSec}, L"%02x %02x:%02x:%02x", L"%02d %02d:%02d:%02d"},
    {6, {kCent, kYear, kMon, kDay, kHour, kMin}, L"%02x%02x-%02x-%02x %02x:%02x", L"%02d%02d-%02d-%02d %02d:%02d"},
    {2, {kMon, kDay}, L"%02x-%02x", L"%02d-%02d"},
};

// Position in the held bytes of the field at text position `textIndex`. With byte order 1 the bytes
// run from the smallest unit up, except the century layout, which starts with the century.
std::size_t ByteIndex(int type, int textIndex, int endian) {
    const int count = kLayouts[type].count;
    int index = type == CLTime::TIME_CYMDHM ? textIndex : count - 1 - textIndex;
    if (endian == 0) index = count - 1 - index;
    return static_cast<std::size_t>(index);
}

bool HasField(int type, Field field) {
    const SLayout& layout = kLayouts[type];
    return std::find(layout.text, layout.text + layout.count, field) != layout.text + layout.count;
}

// Layouts that carry no date: their time of day lands on the zero date, so midnight is the zero
// date-time and must not be refused for it. The day-and-time layout is read into the month of the
// zero date as well (see Str2Time).
bool HasNoDate(int type) {
    return type == CLTime::TIME_HMS || type == CLTime::TIME_HM || type == CLTime::TIME_MS || type == CLTime::TIME_DHMS;
}

// Layouts holding the year as two digits after 2000.
bool HasTwoDigitYear(int type) {
    return HasField(type, kYear) && type != CLTime::TIME_CYMDHM;
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

tstring Trim(const tstring& text) {
    const auto first = text.find_first_not_of(L" \t");
    if (first == tstring::npos) return tstring();
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// "DD hh:mm:ss" (or "DD hh:mm"): a day of the month and a time of day, placed in December 1899, the
// month of the zero date, which has all 31 days.
bool ParseDayAndTime(const tstring& raw, CDateTime& out) {
    const tstring text = Trim(raw);
    std::size_t pos = 0;
    while (pos < text.size() && pos < 3 && IsDigit(text[pos])) ++pos;
    if (pos == 0 || pos > 2 || pos >= text.size() || text[pos] != L' ') return false;
    const int day = TextToInt(text.substr(0, pos));
    const tstring rest = text.substr(pos);
    if (rest.find(L':') == tstring::npos || rest.find_first_of(L"-/") != tstring::npos) return false;
    CDateTime timeOfDay;
    if (!timeOfDay.ParseDateTime(rest)) return false;
    const CDateTime t(1899, 12, day, timeOfDay.GetHour(), timeOfDay.GetMinute(), timeOfDay.GetSecond());
    if (!t.IsValid()) return false;
    out = t;
    return true;
}

// A month and day without a year ("MM-DD ..."), as shown by the layouts without a year, gets the
// current year, or the next leap year for 29 February, so that the codec takes back its own text.
tstring WithYearForMonthDay(const tstring& raw, const CDateTime& now) {
    const tstring text = Trim(raw);
    const std::size_t sep = text.find_first_of(L"-/");
    if (sep == tstring::npos || sep == 0 || sep > 2) return raw;
    for (std::size_t i = 0; i < sep; ++i)
        if (!IsDigit(text[i])) return raw;
    const int month = TextToInt(text.substr(0, sep));
    const int day = TextToInt(text.substr(sep + 1));
    int year = now.GetYear();
    if (month == 2 && day == 29)
        while (!CDateTime::IsLeapYear(year)) ++year;
    return FormatText(L"%04d-%ls", year, text.c_str());
}

}  // namespace

const int CLTime::m_TimeTypeLen[15] = {6, 5, 4, 3, 2, 1, 5, 4, 3, 1, 1, 2, 4, 6, 2};
// February's entry is replaced at each lookup by the days of the year concerned (29 without a year);
// the table itself stays constant so that codecs on different threads never write shared data.
const int CLTime::m_iDateDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const wchar_t* const CLTime::m_strWeeks[7] = {L"星期日", L"星期一", L"星期二", L"星期三",
                                              L"星期四", L"星期五", L"星期六"};

CLTime::CLTime(tstring text, TimeType type, int bcd) : m_bBcd(bcd), m_type(type), m_time(CDateTime::Now()) {
    SetDefault(text);
}

CLTime::CLTime(bstring data, TimeType type, int bcd) : m_bBcd(bcd), m_type(type), m_time(CDateTime::Now()) {
    const int len = GetTimeTypeLen(type);
    if (!TypeIsKnown() || data.size() < static_cast<std::size_t>(len)) {
        m_bValid = 0;
        return;
    }
    m_data = data.substr(0, static_cast<std::size_t>(len));
    Bstring2Value();
}

CLTime::CLTime(const CDateTime& t, TimeType type, int bcd) : m_bBcd(bcd), m_type(type), m_time(t) {
    Value2Bstring();
}

CLTime::CLTime(TimeType type, int bcd) : m_bBcd(bcd), m_type(type), m_time(CDateTime::Now()) {
    Value2Bstring();
}

// A value outside the fifteen layouts has no length; a codec given one stays invalid, as every
// conversion checks the layout first.
int CLTime::GetTimeTypeLen(TimeType type) {
    return type >= TIME_YMDHMS && type <= TIME_MD ? m_TimeTypeLen[type] : 0;
}

bool CLTime::TypeIsKnown() const {
    return m_type >= TIME_YMDHMS && m_type <= TIME_MD;
}

int CLTime::GetFebDays(int year) {
    return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
}

void CLTime::SetTime(const CDateTime& t) {
    if (!ValueIsValid(t)) {
        m_bValid = 0;  // the held time and text stay
        return;
    }
    m_time = t;
    Value2Bstring();
}

void CLTime::SetData(bstring data, int skip) {
    LoadBytes(data, skip, GetTimeTypeLen(m_type));
}

void CLTime::SetString(tstring text) {
    CDateTime t;
    if (text.empty() || !Str2Time(text, t) || !ValueIsValid(t)) {
        m_bValid = 0;
        return;
    }
    m_time = t;
    Value2Bstring();
}

void CLTime::SetDefault(tstring text) {
    if (text.empty()) {
        m_bValid = 0;
        return;
    }
    if (text == L"TIMENOW" || text == L"timenow") {
        SetTime(CDateTime::Now());
        return;
    }
    SetString(text);
}

void CLTime::SetEndian(int endian) {
    if (endian == m_iEndian) return;
    m_iEndian = endian;
    const bstring held = m_data;
    SetData(held, 0);
}

tstring CLTime::GetString() const {
    return m_bValid ? m_strTime : tstring(kInvalidTime);
}

bstring CLTime::GetData() const {
    return m_data;
}

tstring CLTime::GetDataStream() const {
    return BytesToHex(m_data);
}

int CLTime::BstringIsValid() const {
    if (!TypeIsKnown() || m_data.size() != static_cast<std::size_t>(m_TimeTypeLen[m_type])) return 0;
    const SLayout& layout = kLayouts[m_type];
    int value[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // by Field
    for (int i = 0; i < layout.count; ++i) {
        const std::uint8_t b = m_data[ByteIndex(m_type, i, m_iEndian)];
        if (m_bBcd) {
            // A nibble above 9 is no BCD digit; Bcd2Byte would turn 0x0A into a plausible 10.
            if ((b >> 4) > 9 || (b & 0x0F) > 9) return 0;
            value[layout.text[i]] = CBcd::Bcd2Byte(b);
        } else {
            value[layout.text[i]] = b;
        }
    }
    // In binary the year (and century) byte must keep the two digits its text shows.
    if (value[kYear] > 99 || value[kCent] > 99) return 0;
    if (value[kHour] > 24 || value[kMin] > 60 || value[kSec] > 60 || value[kWeek] > 6) return 0;
    const bool hasMonth = value[kMon] >= 0;
    const bool hasDay = value[kDay] >= 0;
    if (m_type == TIME_MD) return value[kMon] <= 12 && value[kDay] <= 31 ? 1 : 0;
    if (hasMonth && (value[kMon] < 1 || value[kMon] > 12)) return 0;
    if (hasDay) {
        int days = 31;
        if (hasMonth) {
            days = m_iDateDays[value[kMon] - 1];
            if (value[kMon] == 2) {
                if (value[kCent] >= 0)
                    days = GetFebDays(value[kCent] * 100 + value[kYear]);
                else if (value[kYear] >= 0)
                    days = GetFebDays(2000 + value[kYear]);
                else
                    days = 29;
            }
        }
        if (value[kDay] < 1 || value[kDay] > days) return 0;
    }
    return 1;
}

void CLTime::Bstring2Value() {
    if (!BstringIsValid()) {
        m_bValid = 0;
        return;
    }
    const SLayout& layout = kLayouts[m_type];
    int raw[6] = {0, 0, 0, 0, 0, 0};  // bytes in text order
    int value[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < layout.count; ++i) {
        raw[i] = m_data[ByteIndex(m_type, i, m_iEndian)];
        value[layout.text[i]] = m_bBcd ? CBcd::Bcd2Byte(static_cast<unsigned char>(raw[i])) : raw[i];
    }
    const wchar_t* format = m_bBcd ? layout.bcdFormat : layout.binFormat;
    if (m_type == TIME_YMDW)
        m_strTime = FormatText(format, raw[0], raw[1], raw[2], m_strWeeks[value[kWeek]]);
    else
        m_strTime = FormatText(format, raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]);

    const CDateTime now = CDateTime::Now();
    int year = now.GetYear(), month = now.GetMonth(), day = now.GetDay();
    int hour = now.GetHour(), minute = now.GetMinute(), second = now.GetSecond();
    if (value[kCent] >= 0)
        year = value[kCent] * 100 + value[kYear];
    else if (value[kYear] >= 0)
        year = 2000 + value[kYear];
    if (value[kMon] >= 0) month = value[kMon];
    if (value[kDay] >= 0) day = value[kDay];
    if (value[kHour] >= 0) hour = value[kHour];
    if (value[kMin] >= 0) minute = value[kMin];
    if (value[kSec] >= 0) second = value[kSec];
    if (m_type == TIME_MDHM || m_type == TIME_HM || m_type == TIME_CYMDHM) second = 0;
    if (m_type == TIME_MD) hour = minute = second = 0;
    m_time = CDateTime(year, month, day, hour, minute, second);  // marked invalid when it does not exist
    m_bValid = 1;
}

int CLTime::ValueIsValid(const CDateTime& t) const {
    if (!TypeIsKnown() || !t.IsValid()) return 0;
    if (!HasNoDate(m_type) && t.IsZero()) return 0;
    const int year = t.GetYear();
    if (year != 1899 && year <= 1970) return 0;
    // Two year digits hold 2000 to 2099; other years would wrap into a wrong century.
    if (HasTwoDigitYear(m_type) && (year < 2000 || year > 2099)) return 0;
    if (t.GetMonth() < 1 || t.GetMonth() > 12) return 0;
    if (t.GetDay() < 1 || t.GetDay() > CDateTime::DaysInMonth(year, t.GetMonth())) return 0;
    return t.GetHour() <= 24 && t.GetMinute() <= 60 && t.GetSecond() <= 60 ? 1 : 0;
}

void CLTime::Value2Bstring() {
    if (!ValueIsValid(m_time)) {
        m_bValid = 0;
        return;
    }
    int value[8] = {};
    const int year = m_time.GetYear();
    value[kSec] = m_time.GetSecond();
    value[kMin] = m_time.GetMinute();
    value[kHour] = m_time.GetHour();
    value[kDay] = m_time.GetDay();
    value[kMon] = m_time.GetMonth();
    value[kWeek] = m_time.GetDayOfWeek() - 1;  // Sunday = 0
    if (m_type == TIME_CYMDHM) {
        value[kCent] = year / 100;
        value[kYear] = year - 100 * value[kCent];
    } else {
        value[kYear] = static_cast<std::uint8_t>(year - 2000);
    }
    const SLayout& layout = kLayouts[m_type];
    bstring bytes(static_cast<std::size_t>(layout.count), 0);
    int raw[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < layout.count; ++i) {
        const auto v = static_cast<unsigned char>(value[layout.text[i]]);
        raw[i] = m_bBcd ? CBcd::Byte2Bcd(v) : v;
        bytes[ByteIndex(m_type, i, m_iEndian)] = static_cast<std::uint8_t>(raw[i]);
    }
    const wchar_t* format = m_bBcd ? layout.bcdFormat : layout.binFormat;
    if (m_type == TIME_YMDW)
        m_strTime = FormatText(format, raw[0], raw[1], raw[2], m_strWeeks[value[kWeek]]);
    else
        m_strTime = FormatText(format, raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]);
    m_data = bytes;
    m_bValid = 1;
}

// Completes the typed text by the layout, then reads it as a date-time.
int CLTime::Str2Time(tstring text, CDateTime& out) const {
    if (!TypeIsKnown()) return 0;
    const CDateTime now = CDateTime::Now();
    tstring completed = text;
    switch (m_type) {
        case TIME_Y: {
            // Today's month and day, the day cut to the month's length in the typed year (29 February
            // typed as a non-leap year would otherwise refuse a sound year).
            const int day = std::min(now.GetDay(), CDateTime::DaysInMonth(TextToInt(text), now.GetMonth()));
            completed = FormatText(L"%ls-%02d-%02d", text.c_str(), now.GetMonth(), day);
            break;
        }
        case TIME_YMDW: {
            const std::size_t space = text.find(L' ');
            if (space == tstring::npos) return 0;
            completed = text.substr(0, space);
            break;
        }
        case TIME_D: {
            // Today's year and month; a day that this month lacks (31 in April) goes to the month
            // before, which always has 31 days when the current one has fewer.
            int year = now.GetYear(), month = now.GetMonth();
            if (TextToInt(text) > CDateTime::DaysInMonth(year, month)) {
                if (--month == 0) month = 12, --year;
            }
            completed = FormatText(L"%04d-%02d-%ls", year, month, text.c_str());
            break;
        }
        case TIME_M: {
            // Today's year and day, the day cut to the typed month's length (month 2 on the 30th).
            const int monthDays = CDateTime::DaysInMonth(now.GetYear(), TextToInt(text));
            const int day = monthDays > 0 ? std::min(now.GetDay(), monthDays) : now.GetDay();
            completed = FormatText(L"%04d-%ls-%02d", now.GetYear(), text.c_str(), day);
            break;
        }
        case TIME_MS:
            completed = FormatText(L"%02d:%ls", now.GetHour(), text.c_str());
            break;
        case TIME_DHMS:
            if (ParseDayAndTime(text, out)) return 1;
            break;
        case TIME_MDHM:
        case TIME_MDHMS:
        case TIME_MD:
            completed = WithYearForMonthDay(text, now);
            break;
        default:
            break;
    }
    return out.ParseDateTime(completed) ? 1 : 0;
}
