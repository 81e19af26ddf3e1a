/*
 * Checks CDateTime field validation, the zero value, weekday and serial-day numbering, arithmetic
 * in seconds, the Unix round trip, ordering and ParseDateTime. Serial day 0 is the zero value and
 * 1899-12-31 is day 1, so day 0 falls on 1899-12-30. Time-only text parses onto that same day.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

TEST(DateTime, FieldsExistOrNot) {
    EXPECT_TRUE(CDateTime(2012, 2, 29, 23, 59, 59).IsValid());
    EXPECT_FALSE(CDateTime(2013, 2, 29, 0, 0, 0).IsValid());
    EXPECT_FALSE(CDateTime(2013, 4, 31, 0, 0, 0).IsValid());
    EXPECT_FALSE(CDateTime(2013, 13, 1, 0, 0, 0).IsValid());
    EXPECT_FALSE(CDateTime(2013, 1, 1, 24, 0, 0).IsValid());
    EXPECT_TRUE(CDateTime(2000, 2, 29, 0, 0, 0).IsValid());
    // 2000 is divisible by 400 and is a leap year; 1900 is divisible by 100 but not by 400, so it
    // is not.
    EXPECT_FALSE(CDateTime(1900, 2, 29, 0, 0, 0).IsValid());
}

TEST(DateTime, ZeroAndWeekday) {
    const CDateTime zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.GetSerialDay(), 0);
    EXPECT_EQ(CDateTime(2013, 5, 6, 0, 0, 0).GetDayOfWeek(), 2);    // a Monday
    // Sunday is numbered 1 and Monday 2.
    EXPECT_EQ(CDateTime(1899, 12, 31, 0, 0, 0).GetDayOfWeek(), 1);  // a Sunday
    EXPECT_EQ(CDateTime(1899, 12, 31, 0, 0, 0).GetSerialDay(), 1);
}

TEST(DateTime, ArithmeticAndUnix) {
    const CDateTime t(2013, 12, 31, 23, 59, 30);
    // Adding 45 to 23:59:30 reaches 24:00:15, which carries into the day, the month and the year
    // at once.
    EXPECT_EQ(t.AddSeconds(45).Format(), L"2014-01-01 00:00:15");
    EXPECT_EQ(t.AddSeconds(-86400).Format(), L"2013-12-30 23:59:30");
    EXPECT_EQ(CDateTime::FromUnix(t.ToUnix()), t);
    EXPECT_LT(t, t.AddSeconds(1));
}

TEST(DateTime, Parsing) {
    // The year is read once, so rows without a year compare against the current year.
    const int year = CDateTime::Now().GetYear();
    const struct {
        const wchar_t* text;
        bool ok;
        CDateTime value;
    } rows[] = {
        {L"2013-05-06", true, CDateTime(2013, 5, 6, 0, 0, 0)},
        {L"2013-05-06 12:30", true, CDateTime(2013, 5, 6, 12, 30, 0)},
        {L" 2013-5-6 12:30:45 ", true, CDateTime(2013, 5, 6, 12, 30, 45)},
        {L"2013/05/06 12:30:45", true, CDateTime(2013, 5, 6, 12, 30, 45)},
        {L"05-06 12:30", true, CDateTime(year, 5, 6, 12, 30, 0)},
        {L"05-06 12:30:01", true, CDateTime(year, 5, 6, 12, 30, 1)},
        {L"12:30", true, CDateTime(1899, 12, 30, 12, 30, 0)},
        {L"00:00:00", true, CDateTime(1899, 12, 30, 0, 0, 0)},
        {L"2013-02-29", false, {}},
        {L"2013-05-06 24:00", false, {}},
        {L"12:60", false, {}},
        {L"2013-05-06x", false, {}},
        {L"13-05-06", false, {}},
        {L"", false, {}},
        {L"abc", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::wstring(row.text));
        // Starting from a non-zero value shows that a failed parse leaves the value unchanged.
        CDateTime t(2001, 1, 1, 1, 1, 1);
        EXPECT_EQ(t.ParseDateTime(row.text), row.ok);
        if (row.ok)
            EXPECT_EQ(t.Format(), row.value.Format());
        else
            EXPECT_EQ(t.Format(), L"2001-01-01 01:01:01");  // a failed parse keeps the value
    }
}
