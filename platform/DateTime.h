#pragma once
// Calendar date-time to the second with a valid/invalid status: what the time codec, the task
// schedule and the logs need of a calendar. Dates count from the zero value 1899-12-30 00:00:00,
// which is also the date part of a time of day given without a date.

#include <cstdint>
#include <string>

class CDateTime {
public:
    /// The zero value, valid.
    CDateTime() = default;
    /// Invalid when the date or the time of day does not exist (31 April, 25:00); years 100 to 9999.
    CDateTime(int year, int month, int day, int hour, int minute, int second);

    static CDateTime Now();
    static CDateTime Zero() { return CDateTime(); }
    /// Local calendar time of seconds since the Unix epoch.
    static CDateTime FromUnix(std::int64_t seconds);

    /// Replaces the value; the status becomes invalid when the fields do not form a date-time.
    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
    /// Reads YYYY-MM-DD, YYYY-MM-DD hh:mm[:ss], MM-DD, MM-DD hh:mm[:ss] and hh:mm[:ss] ('/' may
    /// stand for '-'). A time alone lands on the zero date, a month and day alone in the current
    /// year. Answers false and leaves the value alone when the text is none of these or the date or
    /// time does not exist.
    bool ParseDateTime(const std::wstring& text);

    bool IsValid() const { return m_bValid; }
    void SetInvalid() { m_bValid = false; }
    bool IsZero() const;

    int GetYear() const { return m_iYear; }
    int GetMonth() const { return m_iMonth; }
    int GetDay() const { return m_iDay; }
    int GetHour() const { return m_iHour; }
    int GetMinute() const { return m_iMinute; }
    int GetSecond() const { return m_iSecond; }
    /// 1 = Sunday to 7 = Saturday.
    int GetDayOfWeek() const;

    /// Days since 1899-12-30 (negative before it).
    std::int64_t GetSerialDay() const;
    /// Seconds since 1899-12-30 00:00:00; orders and subtracts date-times.
    std::int64_t GetSerialSeconds() const;
    /// Seconds since the Unix epoch, reading the fields as local time.
    std::int64_t ToUnix() const;
    /// The date-time `seconds` later (earlier when negative); the status is kept.
    CDateTime AddSeconds(std::int64_t seconds) const;

    /// "YYYY-MM-DD hh:mm:ss"
    std::wstring Format() const;

    static bool IsLeapYear(int year);
    static int DaysInMonth(int year, int month);

    friend bool operator==(const CDateTime& a, const CDateTime& b) {
        return a.m_bValid == b.m_bValid && a.GetSerialSeconds() == b.GetSerialSeconds();
    }
    friend bool operator<(const CDateTime& a, const CDateTime& b) {
        return a.GetSerialSeconds() < b.GetSerialSeconds();
    }

private:
    static CDateTime FromSerialSeconds(std::int64_t seconds);

    bool m_bValid = true;
    int m_iYear = 1899;
    int m_iMonth = 12;
    int m_iDay = 30;
    int m_iHour = 0;
    int m_iMinute = 0;
    int m_iSecond = 0;
};
