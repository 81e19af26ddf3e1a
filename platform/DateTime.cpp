/*
 * Stores a calendar date-time as six checked fields and converts it to and from day counts.
 * DaysFromCivil and CivilFromDays map dates to days since 1970-01-01, and subtracting
 * kSerialEpochOffset turns that count into days since the zero date 1899-12-30. Serial seconds
 * built on those counts carry the arithmetic and the ordering: AddSeconds goes out through
 * GetSerialSeconds and back through FromSerialSeconds. FromUnix and ToUnix go through the C
 * library's local time instead. Every way of setting a value ends in SetDateTime, so fields that
 * fail FieldsExist are replaced by the zero fields and the value is marked invalid.
 */
#include "DateTime.h"

#include <ctime>
#include <cwchar>

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's algorithm.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so February's leap day falls at the end of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. For negative years the subtraction makes the division
    // round down instead of toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: (153 * month + 2) / 5 gives the running total of month lengths
    // from March on (31, 30, 31, 30, 31 repeating).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, which moves the origin to the Unix
    // epoch.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: turns a day count since 1970-01-01 back into year, month and day, with
// the year narrowed to int.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February of the next civil year;
    // the year line below adds that one.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Evaluates to -25569, so GetSerialDay of 1970-01-01 is 25569.
const std::int64_t kSerialEpochOffset = DaysFromCivil(1899, 12, 30);  // negative: days before 1970

// Accepts years 100 to 9999 only and rejects second 60. The day is checked against the month's
// length, so 2023-02-29 fails while 2024-02-29 passes.
bool FieldsExist(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999) return false;
    if (month < 1 || month > 12) return false;
    if (day < 1 || day > CDateTime::DaysInMonth(year, month)) return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Reads one unsigned decimal field of 1 to `maxDigits` digits at `pos`.
bool ReadNumber(const std::wstring& s, std::size_t& pos, int maxDigits, int& value) {
    int digits = 0;
    value = 0;
    while (pos < s.size() && s[pos] >= L'0' && s[pos] <= L'9' && digits < maxDigits) {
        value = value * 10 + (s[pos] - L'0');
        ++pos;
        ++digits;
    }
    // Fails when another digit follows the ones read, so a digit run is never split: "12345" with
    // maxDigits 4 reads 1234, sees '5' and fails.
    return digits > 0 && !(pos < s.size() && s[pos] >= L'0' && s[pos] <= L'9');
}

// Reads hh:mm with an optional :ss, and seconds default to 0. The ranges of the fields are left to
// FieldsExist.
bool ReadTime(const std::wstring& s, std::size_t& pos, int& h, int& mi, int& sec) {
    sec = 0;
    if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos] != L':') return false;
    ++pos;
    if (!ReadNumber(s, pos, 2, mi)) return false;
    if (pos < s.size() && s[pos] == L':') {
        ++pos;
        if (!ReadNumber(s, pos, 2, sec)) return false;
    }
    return true;
}

std::wstring Trim(const std::wstring& text) {
    const auto first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) return {};
    const auto last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
}

bool CDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    m_bValid = FieldsExist(year, month, day, hour, minute, second);
    if (!m_bValid) {
        // An invalid value keeps nothing that could be mistaken for a date.
        m_iYear = 1899, m_iMonth = 12, m_iDay = 30, m_iHour = 0, m_iMinute = 0, m_iSecond = 0;
        return false;
    }
    m_iYear = year, m_iMonth = month, m_iDay = day, m_iHour = hour, m_iMinute = minute, m_iSecond = second;
    return true;
}

CDateTime CDateTime::Now() {
    return FromUnix(static_cast<std::int64_t>(std::time(nullptr)));
}

CDateTime CDateTime::FromUnix(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tmLocal{};
    // Local time of the process's time zone. The tm year counts from 1900 and the month from 0,
    // which the call below undoes.
    localtime_r(&t, &tmLocal);
    return CDateTime(tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min,
                     tmLocal.tm_sec);
}

std::int64_t CDateTime::ToUnix() const {
    std::tm tmLocal{};
    tmLocal.tm_year = m_iYear - 1900;
    tmLocal.tm_mon = m_iMonth - 1;
    tmLocal.tm_mday = m_iDay;
    tmLocal.tm_hour = m_iHour;
    tmLocal.tm_min = m_iMinute;
    tmLocal.tm_sec = m_iSecond;
    // -1 lets mktime decide whether daylight saving applies to these local fields.
    tmLocal.tm_isdst = -1;
    return static_cast<std::int64_t>(mktime(&tmLocal));
}

// Compares the fields only, so an invalid value, whose fields SetDateTime reset, also counts as
// zero.
bool CDateTime::IsZero() const {
    return m_iYear == 1899 && m_iMonth == 12 && m_iDay == 30 && m_iHour == 0 && m_iMinute == 0 && m_iSecond == 0;
}

int CDateTime::GetDayOfWeek() const {
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    const std::int64_t days = DaysFromCivil(m_iYear, static_cast<unsigned>(m_iMonth), static_cast<unsigned>(m_iDay));
    std::int64_t w = (days + 4) % 7;  // 0 = Sunday
    // C++ % keeps the dividend's sign: for 1969-12-27 days is -5, (-5 + 4) % 7 is -1, which is
    // raised to 6 and answers 7 (Saturday).
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

std::int64_t CDateTime::GetSerialDay() const {
    return DaysFromCivil(m_iYear, static_cast<unsigned>(m_iMonth), static_cast<unsigned>(m_iDay)) - kSerialEpochOffset;
}

std::int64_t CDateTime::GetSerialSeconds() const {
    // For 1900-01-01 12:00:00 the serial day is 2, so the result is 2 * 86400 + 43200 = 216000.
    return GetSerialDay() * 86400 + m_iHour * 3600 + m_iMinute * 60 + m_iSecond;
}

CDateTime CDateTime::FromSerialSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Floor division for negative input: -1 gives days 0 and rest -1, which is corrected to day -1
    // and rest 86399, that is 1899-12-29 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, mo = 0, d = 0;
    CivilFromDays(days + kSerialEpochOffset, y, mo, d);
    return CDateTime(y, mo, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                     static_cast<int>(rest % 60));
}

CDateTime CDateTime::AddSeconds(std::int64_t seconds) const {
    // The constructor checks the result again, so moving past year 9999 or below year 100 makes it
    // invalid even when starting from a valid value.
    CDateTime out = FromSerialSeconds(GetSerialSeconds() + seconds);
    // An invalid start stays invalid, even though its zero fields give a real date.
    if (!m_bValid) out.m_bValid = false;
    return out;
}

std::wstring CDateTime::Format() const {
    wchar_t buf[40];
    std::swprintf(buf, sizeof buf / sizeof buf[0], L"%04d-%02d-%02d %02d:%02d:%02d", m_iYear, m_iMonth, m_iDay, m_iHour,
                  m_iMinute, m_iSecond);
    return buf;
}

bool CDateTime::IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int CDateTime::DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Answers 0 for a month outside 1-12, so FieldsExist rejects every day of it.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool CDateTime::ParseDateTime(const std::wstring& rawText) {
    const std::wstring s = Trim(rawText);
    if (s.empty()) return false;
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    // A time alone: hh:mm or hh:mm:ss.
    std::size_t probe = 0;
    int first = 0;
    // Probes up to four digits so that any leading number followed by ':' is taken as a time. A
    // four-digit one such as "2024:10" then fails in ReadTime, whose hour allows only two digits.
    if (ReadNumber(s, probe, 4, first) && probe < s.size() && s[probe] == L':') {
        if (!ReadTime(s, pos, hour, minute, second) || pos != s.size()) return false;
        // A time alone gets the zero date.
        CDateTime t(1899, 12, 30, hour, minute, second);
        if (!t.IsValid()) return false;
        *this = t;
        return true;
    }

    // A date: YYYY-MM-DD or MM-DD, then optionally a blank and a time.
    const std::size_t start = pos;
    if (!ReadNumber(s, pos, 4, first)) return false;
    const std::size_t firstDigits = pos - start;
    // Accepts '-' or '/' after the first number; a full date must repeat the same separator.
    if (pos >= s.size() || (s[pos] != L'-' && s[pos] != L'/')) return false;
    const wchar_t sep = s[pos++];
    int second2 = 0;
    if (!ReadNumber(s, pos, 2, second2)) return false;
    if (pos < s.size() && s[pos] == sep) {
        // A three-part date needs a four-digit year, so "24-05-01" fails.
        if (firstDigits != 4) return false;
        ++pos;
        year = first;
        month = second2;
        if (!ReadNumber(s, pos, 2, day)) return false;
    } else {
        // "2024-05" fails here, and so does "2024-05/01", because its second separator differs and
        // it lands in this branch.
        if (firstDigits > 2) return false;
        // The current year comes from local time at the moment of parsing.
        year = Now().GetYear();
        month = first;
        day = second2;
    }
    if (pos < s.size()) {
        // One blank or 'T' starts the time. Several blanks, optionally followed by 'T', are
        // accepted too.
        if (s[pos] != L' ' && s[pos] != L'T') return false;
        while (pos < s.size() && s[pos] == L' ') ++pos;
        if (pos < s.size() && s[pos] == L'T') ++pos;
        if (!ReadTime(s, pos, hour, minute, second) || pos != s.size()) return false;
    }
    CDateTime t(year, month, day, hour, minute, second);
    // The constructor's field check decides here: 2023-02-30 10:00 fails and leaves the value
    // unchanged.
    if (!t.IsValid()) return false;
    *this = t;
    return true;
}
