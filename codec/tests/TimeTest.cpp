#include "codec/CBaseDataType.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"

namespace {

const CDateTime kMonday(2013, 5, 6, 12, 30, 45);  // Monday 6 May 2013

}  // namespace

// One instant through all fifteen layouts: the byte order of each layout and its text.
TEST(Time, EveryLayoutEncodesAndDecodes) {
    const struct {
        CLTime::TimeType type;
        const char* bytes;  // BCD, byte order 1
        const wchar_t* text;
    } rows[] = {
        {CLTime::TIME_YMDHMS, "45 30 12 06 05 13", L"2013-05-06 12:30:45"},
        {CLTime::TIME_YMDHM, "30 12 06 05 13", L"2013-05-06 12:30"},
        {CLTime::TIME_MDHM, "30 12 06 05", L"05-06 12:30"},
        {CLTime::TIME_HMS, "45 30 12", L"12:30:45"},
        {CLTime::TIME_HM, "30 12", L"12:30"},
        {CLTime::TIME_Y, "13", L"2013"},
        {CLTime::TIME_MDHMS, "45 30 12 06 05", L"05-06 12:30:45"},
        {CLTime::TIME_YMDW, "01 06 05 13", L"2013-05-06 星期一"},
        {CLTime::TIME_YMD, "06 05 13", L"2013-05-06"},
        {CLTime::TIME_D, "06", L"06"},
        {CLTime::TIME_M, "05", L"05"},
        {CLTime::TIME_MS, "45 30", L"30:45"},
        {CLTime::TIME_DHMS, "45 30 12 06", L"06 12:30:45"},
        {CLTime::TIME_CYMDHM, "20 13 05 06 12 30", L"2013-05-06 12:30"},
        {CLTime::TIME_MD, "06 05", L"05-06"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        ASSERT_EQ(CLTime::GetTimeTypeLen(row.type), static_cast<int>(Hex(row.bytes).size()));
        CLTime encoded(kMonday, row.type, 1);
        ASSERT_TRUE(encoded.IsValid());
        EXPECT_EQ(encoded.GetData(), Hex(row.bytes));
        EXPECT_EQ(encoded.GetString(), row.text);

        CLTime decoded(Hex(row.bytes), row.type, 1);
        ASSERT_TRUE(decoded.IsValid());
        EXPECT_EQ(decoded.GetString(), row.text);

        // Byte order 0 holds every layout reversed.
        bstring reversed = Hex(row.bytes);
        std::reverse(reversed.begin(), reversed.end());
        CLTime order0(row.type, 1);
        order0.SetEndian(reversed, 0);
        ASSERT_TRUE(order0.IsValid());
        EXPECT_EQ(order0.GetString(), row.text);
        // The codec takes its own text back, in either order.
        CLTime set0(row.type, 1);
        set0.SetEndian(tstring(row.text), 0);
        ASSERT_TRUE(set0.IsValid());
        EXPECT_EQ(set0.GetData(), reversed);
    }
}

TEST(Time, DecodedTimeValue) {
    CLTime full(Hex("45 30 12 06 05 13"), CLTime::TIME_YMDHMS, 1);
    EXPECT_EQ(full.GetTime(), kMonday);
    CLTime century(Hex("20 13 05 06 12 30"), CLTime::TIME_CYMDHM, 1);
    EXPECT_EQ(century.GetTime(), CDateTime(2013, 5, 6, 12, 30, 0));
    // A month and day without a time land at midnight of the current year; 00-00 passes the byte
    // check but is no date.
    CLTime monthDay(Hex("06 05"), CLTime::TIME_MD, 1);
    EXPECT_EQ(monthDay.GetTime(), CDateTime(CDateTime::Now().GetYear(), 5, 6, 0, 0, 0));
    CLTime zero(Hex("00 00"), CLTime::TIME_MD, 1);
    EXPECT_TRUE(zero.IsValid());
    EXPECT_FALSE(zero.GetTime().IsValid());
    EXPECT_EQ(zero.GetString(), L"00-00");
}

TEST(Time, ByteChecks) {
    const struct {
        const char* name;
        CLTime::TimeType type;
        int bcd;
        const char* bytes;
        bool valid;
    } rows[] = {
        {"week day 7", CLTime::TIME_YMDW, 1, "07 06 05 13", false},
        {"29 February 2013", CLTime::TIME_YMD, 1, "29 02 13", false},
        {"29 February 2012", CLTime::TIME_YMD, 1, "29 02 12", true},
        {"29 February 2000 by century", CLTime::TIME_CYMDHM, 1, "20 00 02 29 00 00", true},
        {"29 February 1900 by century", CLTime::TIME_CYMDHM, 1, "19 00 02 29 00 00", false},
        {"29 February without a year", CLTime::TIME_MDHM, 1, "00 10 29 02", true},
        {"31 April", CLTime::TIME_MDHMS, 1, "00 00 10 31 04", false},
        {"month 13", CLTime::TIME_M, 1, "13", false},
        {"day 0", CLTime::TIME_D, 1, "00", false},
        {"hour 24 passes", CLTime::TIME_HM, 1, "00 24", true},
        {"hour 25", CLTime::TIME_HM, 1, "00 25", false},
        {"minute 61", CLTime::TIME_MS, 1, "00 61", false},
        {"any year", CLTime::TIME_Y, 1, "99", true},
        {"short input", CLTime::TIME_YMDHMS, 1, "45 30 12 06 05", false},
        // A nibble above 9 is no BCD digit (Bcd2Byte would read 0x0A as a plausible day 10).
        {"hex nibble in a day", CLTime::TIME_YMD, 1, "0A 05 13", false},
        {"hex nibble in a year", CLTime::TIME_Y, 1, "1A", false},
        {"binary time stamp", CLTime::TIME_YMDHMS, 0, "2D 1E 0C 06 05 0D", true},
        // In binary the year byte must keep the two digits its text "20%02d" shows.
        {"binary year 100", CLTime::TIME_Y, 0, "64", false},
        {"binary century 100", CLTime::TIME_CYMDHM, 0, "64 00 01 01 00 00", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CLTime time(Hex(row.bytes), row.type, row.bcd);
        EXPECT_EQ(time.IsValid(), row.valid ? 1 : 0);
        if (!row.valid) {
            EXPECT_EQ(time.GetString(), L"invalid time");
        }
    }
    EXPECT_EQ(CLTime(Hex("2D 1E 0C 06 05 0D"), CLTime::TIME_YMDHMS, 0).GetString(), L"2013-05-06 12:30:45");
    EXPECT_EQ(CLTime(kMonday, CLTime::TIME_YMDHMS, 0).GetData(), Hex("2D 1E 0C 06 05 0D"));
}

TEST(Time, TextInput) {
    const struct {
        const char* name;
        CLTime::TimeType type;
        const wchar_t* text;
        bool valid;
        const char* bytes;
    } rows[] = {
        {"full time stamp", CLTime::TIME_YMDHMS, L"2013-05-06 12:30:45", true, "45 30 12 06 05 13"},
        {"date only", CLTime::TIME_YMDHMS, L"2013-05-06", true, "00 00 00 06 05 13"},
        {"time of day has no year of the layout", CLTime::TIME_YMDHMS, L"12:30", false, nullptr},
        {"no such date", CLTime::TIME_YMD, L"2013-02-29", false, nullptr},
        {"week day text", CLTime::TIME_YMDW, L"2013-05-06 星期一", true, "01 06 05 13"},
        {"week day text without a name", CLTime::TIME_YMDW, L"2013-05-06", false, nullptr},
        {"year", CLTime::TIME_Y, L"2013", true, "13"},
        {"month and day", CLTime::TIME_MDHM, L"05-06 12:30", true, "30 12 06 05"},
        {"time of day", CLTime::TIME_HMS, L"12:30:45", true, "45 30 12"},
        {"minutes and seconds", CLTime::TIME_MS, L"30:45", true, "45 30"},
        {"century layout", CLTime::TIME_CYMDHM, L"2013-05-06 12:30", true, "20 13 05 06 12 30"},
        {"empty", CLTime::TIME_HM, L"", false, nullptr},
        {"garbage", CLTime::TIME_HM, L"noon", false, nullptr},
        {"before 1971", CLTime::TIME_CYMDHM, L"1970-05-06 12:30", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CLTime time(row.text, row.type, 1);
        ASSERT_EQ(time.IsValid(), row.valid ? 1 : 0);
        if (row.valid) {
            EXPECT_EQ(time.GetData(), Hex(row.bytes));
        }
    }
}

// The day-and-time layout takes the text it shows, "DD hh:mm:ss" (the settings pane documents
// "16 10:23:23" for the frame time label), and any day 1 to 31 whatever the current month.
TEST(Time, DayAndTimeTextForSec4) {
    const struct {
        const wchar_t* text;
        bool valid;
        const char* bytes;
    } rows[] = {
        {L"16 10:23:23", true, "23 23 10 16"},
        {L"31 23:59:59", true, "59 59 23 31"},
        {L"1 08:00", true, "00 00 08 01"},
        {L"30 00:00:00", true, "00 00 00 30"},
        {L"32 10:00:00", false, nullptr},
        {L"0 10:00:00", false, nullptr},
        {L"16 25:00:00", false, nullptr},
        {L"16", false, nullptr},
        {L"2013-05-06 12:30:45", true, "45 30 12 06"},  // a full date-time still works
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CLTime time(row.text, CLTime::TIME_DHMS, 1);
        ASSERT_EQ(time.IsValid(), row.valid ? 1 : 0);
        if (!row.valid) continue;
        EXPECT_EQ(time.GetData(), Hex(row.bytes));
        // Its own text is taken back unchanged.
        CLTime again(time.GetString(), CLTime::TIME_DHMS, 1);
        EXPECT_EQ(again.GetData(), time.GetData());
    }
}

// A time of day without a date lands on the zero date, so midnight is the zero date-time; for the
// layouts that carry no date it is an ordinary time to enter.
TEST(Time, MidnightForLayoutsWithoutDate) {
    const struct {
        CLTime::TimeType type;
        const wchar_t* text;
        const char* bytes;
    } rows[] = {
        {CLTime::TIME_HM, L"00:00", "00 00"},
        {CLTime::TIME_HMS, L"00:00:00", "00 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        CLTime time(row.text, row.type, 1);
        ASSERT_TRUE(time.IsValid());
        EXPECT_EQ(time.GetData(), Hex(row.bytes));
        EXPECT_EQ(time.GetString(), row.text);
    }
    // Layouts with a date still refuse the zero date-time.
    EXPECT_FALSE(CLTime(CDateTime::Zero(), CLTime::TIME_MDHM, 1).IsValid());
    EXPECT_FALSE(CLTime(L"00:00", CLTime::TIME_MDHMS, 1).IsValid());
}

// Two year digits hold 2000 to 2099; any other year is refused instead of wrapping into another century.
TEST(Time, TwoDigitYearLayoutsTakeOnly2000To2099) {
    const struct {
        CLTime::TimeType type;
        const wchar_t* text;
        bool valid;
    } rows[] = {
        {CLTime::TIME_Y, L"2000", true},
        {CLTime::TIME_Y, L"2099", true},
        {CLTime::TIME_Y, L"2100", false},
        {CLTime::TIME_Y, L"1999", false},
        {CLTime::TIME_YMD, L"2100-01-01", false},
        {CLTime::TIME_YMDHMS, L"1999-12-31 23:59:59", false},
        {CLTime::TIME_YMDHM, L"2213-05-06 12:30", false},
        {CLTime::TIME_YMDW, L"1990-05-07 星期一", false},
        {CLTime::TIME_CYMDHM, L"2113-05-06 12:30", true},  // the century layout holds the full year
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        EXPECT_EQ(CLTime(row.text, row.type, 1).IsValid(), row.valid ? 1 : 0);
    }
    EXPECT_FALSE(CLTime(CDateTime(2100, 1, 1, 0, 0, 0), CLTime::TIME_YMDHMS, 1).IsValid());
}

// Texts without a year, month or day are completed from today; a completion must never turn a sound
// input into a date that does not exist.
TEST(Time, CompletedTextsAlwaysExist) {
    for (int day = 1; day <= 31; ++day) {
        SCOPED_TRACE(day);
        CLTime time(FormatText(L"%d", day), CLTime::TIME_D, 1);
        ASSERT_TRUE(time.IsValid());
        EXPECT_EQ(time.GetData(), bstring{CBcd::Byte2Bcd(static_cast<unsigned char>(day))});
    }
    for (int month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        CLTime time(FormatText(L"%02d", month), CLTime::TIME_M, 1);
        ASSERT_TRUE(time.IsValid());
        EXPECT_EQ(time.GetString(), FormatText(L"%02d", month));
    }
    EXPECT_FALSE(CLTime(L"13", CLTime::TIME_M, 1).IsValid());
    EXPECT_FALSE(CLTime(L"32", CLTime::TIME_D, 1).IsValid());
    // 29 February in the layouts without a year, as they show it after decoding.
    EXPECT_EQ(CLTime(L"02-29", CLTime::TIME_MD, 1).GetData(), Hex("29 02"));
    EXPECT_EQ(CLTime(L"02-29 10:00", CLTime::TIME_MDHM, 1).GetData(), Hex("00 10 29 02"));
    EXPECT_EQ(CLTime(L"02-29 10:00:01", CLTime::TIME_MDHMS, 1).GetData(), Hex("01 00 10 29 02"));
    EXPECT_TRUE(CLTime(L"2012", CLTime::TIME_Y, 1).IsValid());
}

TEST(Time, DefaultsAndNow) {
    const CDateTime before = CDateTime::Now();
    CLTime now(L"TIMENOW", CLTime::TIME_HM, 1);
    const CDateTime after = CDateTime::Now();
    ASSERT_TRUE(now.IsValid());
    const bstring atBefore = CLTime(before, CLTime::TIME_HM, 1).GetData();
    const bstring atAfter = CLTime(after, CLTime::TIME_HM, 1).GetData();
    EXPECT_TRUE(now.GetData() == atBefore || now.GetData() == atAfter);
    now.SetDefault(L"timenow");
    EXPECT_TRUE(now.IsValid());
    now.SetDefault(L"TimeNow");  // only the two spellings; this one is no time
    EXPECT_FALSE(now.IsValid());
    now.SetDefault(L"");
    EXPECT_FALSE(now.IsValid());
    EXPECT_EQ(CLTime().GetSize(), 6);
}

TEST(Time, FailureKeepsTimeAndText) {
    CLTime time(kMonday, CLTime::TIME_YMDHMS, 1);
    time.SetString(L"2013-13-01");
    EXPECT_FALSE(time.IsValid());
    EXPECT_EQ(time.GetString(), L"invalid time");
    EXPECT_EQ(time.GetTime(), kMonday);
    EXPECT_EQ(time.GetData(), Hex("45 30 12 06 05 13"));
    time.SetTime(CDateTime(1990, 1, 1, 0, 0, 0));
    EXPECT_FALSE(time.IsValid());
    EXPECT_EQ(time.GetTime(), kMonday);
    time.SetTime(kMonday);
    EXPECT_EQ(time.GetString(), L"2013-05-06 12:30:45");
}

// A change of order re-reads the held bytes rather than re-encoding the time.
TEST(Time, SetEndianReReadsTheBytes) {
    CLTime time(Hex("30 12"), CLTime::TIME_HM, 1);
    ASSERT_EQ(time.GetString(), L"12:30");
    time.SetEndian(0);
    EXPECT_FALSE(time.IsValid());  // hour 0x30
    EXPECT_EQ(time.GetData(), Hex("30 12"));
    CLTime both(Hex("12 12"), CLTime::TIME_HM, 1);
    both.SetEndian(0);
    EXPECT_TRUE(both.IsValid());
    EXPECT_EQ(both.GetString(), L"12:12");
}

TEST(Time, LayoutOutsideTheFifteen) {
    const auto unknown = static_cast<CLTime::TimeType>(15);
    EXPECT_EQ(CLTime::GetTimeTypeLen(unknown), 0);
    EXPECT_EQ(CLTime::GetTimeTypeLen(static_cast<CLTime::TimeType>(-1)), 0);
    EXPECT_FALSE(CLTime(unknown, 1).IsValid());
    EXPECT_FALSE(CLTime(Hex("45 30 12 06 05 13"), unknown, 1).IsValid());
    CLTime time(kMonday, unknown, 1);
    EXPECT_FALSE(time.IsValid());
    time.SetData(Hex("45 30 12 06 05 13"), 0);
    EXPECT_FALSE(time.IsValid());
    time.SetString(L"12:30");
    EXPECT_FALSE(time.IsValid());
    EXPECT_EQ(time.GetString(), L"invalid time");
}
