// DOZUR's DATE_ and DATI_ functions: text layouts, weekdays, day and month
// arithmetic, the 30/360 count, 29 Februaries, and timestamps. Day counts
// are checked against the standard library's calendar where its Gregorian
// rule and our four-year rule agree (1901..2099).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "dozur/dates.h"
#include "dozur/support/messages.h"
#include "dozur/support/values.h"
#include "engine/dates.h"
#include "engine/values/dates_internal.h"
#include "foundation/msg.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::Date;
using dozur_test::Dati;
using dozur_test::g_messages;

// Only the message output is set up here. The library's month table and its once-only leap year
// warning are not reset, so a test that depends on them has to bring them into a known state or
// rely on a fresh process.
class DatesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        g_messages.clear();
        MSG_SetOutputFunc(CollectMessage);
    }
    void TearDown() override { MSG_SetOutputFunc(nullptr); }
};

// Formats from the field accessors instead of DATE_ToString, so checks of other functions do not
// depend on that one. It also prints impossible dates, such as month 13, as they are stored.
std::string Text(const DBDATE& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(DBDATE_Year(&d)), DBDATE_Month(&d),
                  DBDATE_Day(&d));
    return buf;
}

// Turns a date into the standard library's day count, so that subtracting two results gives the
// true number of days between them. The date must be a real one.
std::chrono::sys_days Sys(const DBDATE& d) {
    using namespace std::chrono;
    return sys_days(year(DBDATE_Year(&d)) / month(DBDATE_Month(&d)) / day(DBDATE_Day(&d)));
}

TEST_F(DatesTest, ToStringWritesTheLayoutOfEachType) {
    const DBDATE d = Date(2003, 7, 13);
    struct Case {
        int type;
        const char* text;
        const char* message;
    } cases[] = {
        {1, "20030713", ""},
        {2, "13.07.2003", ""},
        {3, "2003.07.13", ""},
        {0, "2003.07.13", "(DATE_ToString) Invalid dattyp (0) -> using default.\n"},
    };
    // An unknown type is not an error to the caller: type 0 still returns 1 and writes the layout
    // of type 3, and only the message tells of it.
    for (const Case& c : cases) {
        g_messages.clear();
        char out[DATE_TEXTSIZE];
        EXPECT_EQ(DATE_ToString(&d, out, c.type), 1);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(g_messages, c.message);
    }
}

TEST_F(DatesTest, ToStringNeverWritesPastTheTextSize) {
    DBDATE d;
    std::memset(d.b, 0xFF, sizeof d.b);  // year -1, month 255, day 255
    // With the low byte 0xFF and the high byte 0x80 the 16-bit year is 0x80FF, that is 33023 -
    // 65536 = -32513: six characters where a normal year takes four.
    d.b[1] = 0x80;                       // year -32513
    // The eight extra bytes filled with Z are a guard zone behind the space the function may use.
    char out[DATE_TEXTSIZE + 8];
    std::memset(out, 'Z', sizeof out);
    for (int type = 1; type <= 3; ++type) {
        DATE_ToString(&d, out, type);
        // The oversized fields make every layout longer than the buffer, so the text has to be cut
        // to exactly the size less its terminating NUL.
        EXPECT_EQ(std::strlen(out), static_cast<size_t>(DATE_TEXTSIZE - 1));
        EXPECT_EQ(out[DATE_TEXTSIZE], 'Z');
    }
    // The same check for timestamps: each field is wider than its place in the layout, and the
    // negative microseconds add a sign.
    DBDATI t = Dati(-32000, 255, 255, 255, 255, 255, -2000000000);
    char dt[DATI_TEXTSIZE + 8];
    std::memset(dt, 'Z', sizeof dt);
    DATI_ToString(&t, dt, 1);
    EXPECT_EQ(std::strlen(dt), static_cast<size_t>(DATI_TEXTSIZE - 1));
    EXPECT_EQ(dt[DATI_TEXTSIZE], 'Z');
}

TEST_F(DatesTest, FromStringTriesTheLayoutsOfItsType) {
    struct Case {
        const char* text;
        int type;
        int result;
        int y, m, d;  // expected date (untouched: 1999-09-09)
        const char* message;
    } cases[] = {
        {"2003.07.13", 1, 1, 2003, 7, 13, ""},
        {"2003-07-13", 1, 1, 2003, 7, 13, ""},
        {"20030713", 1, 1, 2003, 7, 13, ""},
        {"2003-07-13x", 1, 0, 1999, 9, 9, "(DATE_FromString) Warning: Invalid DATE-string\n"},
        {"13.07.2003", 2, 1, 2003, 7, 13, ""},
        {"13-07-2003", 2, 1, 2003, 7, 13, ""},
        {"13072003", 2, 1, 2003, 7, 13, ""},
        {"2003-07-13", 3, 1, 2003, 7, 13, ""},
        {"2003.07.13", 3, 1, 2003, 7, 13, ""},
        {"13-07-2003", 3, 1, 2003, 7, 13, ""},
        {"13.07.2003", 3, 0, 1999, 9, 9, "(DATE_FromString) Warning: Invalid DATE-string\n"},
        {"13-07-2003", 7, 1, 2003, 7, 13, "(DATE_FromString) Invalid dattyp (7) -> using default.\n"},
        {"2003.02.30", 3, 0, 2003, 2, 30, ""},  // fits, but no such day: stored, no message
        {"2004.02.29", 3, 1, 2004, 2, 29, ""},
        {"2003.02.29", 3, 0, 2003, 2, 29, ""},
        {"", 3, 0, 1999, 9, 9, "(DATE_FromString) Warning: Invalid DATE-string\n"},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        // A valid date that no case uses, so a text that fits no layout can be seen to leave the
        // output untouched.
        DBDATE out = Date(1999, 9, 9);
        // The result alone does not say whether the date was changed: both an unreadable text and
        // an impossible day such as 2003.02.30 return 0, but the second one is stored.
        EXPECT_EQ(DATE_FromString(&out, c.text, c.type), c.result) << c.text << " type " << c.type;
        EXPECT_EQ(Text(out), Text(Date(c.y, c.m, c.d))) << c.text;
        EXPECT_EQ(g_messages, c.message) << c.text;
    }
}

TEST_F(DatesTest, WeekdaysAndTheirNames) {
    struct Case {
        DBDATE d;
        int weekday;
        const char* name;
    } cases[] = {
        {Date(1998, 1, 1), 4, "thursday"}, {Date(1997, 12, 31), 3, "wednesday"},
        {Date(2003, 7, 13), 0, "sunday"},  {Date(2003, 7, 14), 1, "monday"},
        {Date(1970, 1, 1), 4, "thursday"}, {Date(2036, 12, 31), 3, "wednesday"},
    };
    for (const Case& c : cases) {
        // Weekdays count from 0 for Sunday, and the same number selects the name in
        // DATE_GetWeekdayStr.
        EXPECT_EQ(DATE_GetWeekday(&c.d), c.weekday) << Text(c.d);
        EXPECT_STREQ(DATE_GetWeekdayStr(c.weekday), c.name);
    }
}

TEST_F(DatesTest, WeekdayNameOutOfRangeEndsTheProgram) {
    // The nearest values on either side of the valid range 0 to 6.
    for (int bad : {-1, 7}) {
        // The statement runs in a child process, so the exit does not end the test run. The output
        // function is reset inside it because EXPECT_EXIT matches the child's standard error,
        // which the collector would keep the message from reaching. The pattern is a regular
        // expression, hence the escaped parentheses.
        EXPECT_EXIT(
            {
                MSG_SetOutputFunc(nullptr);
                DATE_GetWeekdayStr(bad);
            },
            ::testing::ExitedWithCode(1),
            "\\(DATE_GetWeekdayStr\\) Error: Invalid weekday-number " + std::to_string(bad));
    }
}

// Every day of 1901..2099 against the standard calendar: weekday, day of
// year, the next day, the difference to a fixed date, the month length.
TEST_F(DatesTest, CalendarAgreesWithTheStandardLibraryDayByDay) {
    using namespace std::chrono;
    const DBDATE anchor = Date(1998, 1, 1);
    DBDATE d = Date(1901, 1, 1);
    // The loop steps s with the standard library and d with DATE_AddDays, starting from the same
    // day. A wrong step therefore shows up in the comparison at the start of the next round.
    for (sys_days s = sys_days(year(1901) / 1 / 1); s <= sys_days(year(2099) / 12 / 31); s += days(1)) {
        const year_month_day ymd(s);
        // ASSERT and not EXPECT: after one wrong step the two dates would stay apart and fail on
        // every remaining day of some 72,000.
        ASSERT_EQ(Text(d), Text(Date(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                     static_cast<unsigned>(ymd.day()))));
        ASSERT_EQ(DATE_GetWeekday(&d), static_cast<int>(weekday(s).c_encoding())) << Text(d);
        // The difference to 1 January is 0 on that day itself, so one is added: days count from 1
        // up to 365 or 366.
        const int doy = static_cast<int>((s - sys_days(ymd.year() / 1 / 1)).count()) + 1;
        ASSERT_EQ(DATE_GetDayOfYear(&d), doy) << Text(d);
        // DATE_DiffDays gives second minus first, so a day after the anchor is negative here and
        // positive in the swapped call below.
        ASSERT_EQ(DATE_DiffDays(&d, &anchor), static_cast<int32_t>((Sys(anchor) - s).count())) << Text(d);
        ASSERT_EQ(DATE_DiffDays(&anchor, &d), static_cast<int32_t>((s - Sys(anchor)).count())) << Text(d);
        ASSERT_EQ(DATE_GetMonthDays(&d),
                  static_cast<int>(static_cast<unsigned>((ymd.year() / ymd.month() / last).day())));
        DATE_AddDays(&d, 1);
    }
}

TEST_F(DatesTest, AddDaysAcrossMonthsAndYears) {
    struct Case {
        DBDATE from;
        int32_t n;
        DBDATE to;
    } cases[] = {
        {Date(2004, 2, 28), 1, Date(2004, 2, 29)},   {Date(2004, 2, 28), 2, Date(2004, 3, 1)},
        {Date(2003, 1, 1), -1, Date(2002, 12, 31)},  {Date(2003, 3, 1), -1, Date(2003, 2, 28)},
        {Date(2004, 3, 1), -1, Date(2004, 2, 29)},   {Date(2003, 12, 31), 1, Date(2004, 1, 1)},
        {Date(2003, 7, 13), 0, Date(2003, 7, 13)},   {Date(2000, 1, 1), 3653, Date(2010, 1, 1)},
        {Date(2010, 1, 1), -3653, Date(2000, 1, 1)},
    };
    for (const Case& c : cases) {
        // A stale February in the month table must not matter.
        DBDATE other = Date(DBDATE_Year(&c.from) % 4 == 0 ? 2003 : 2004, 2, 1);
        // The result is dropped; the call is made for the February length it leaves behind. The
        // year is of the opposite kind to the start date: for 2004-02-28 it is 2003, which leaves
        // 28 days where 29 are needed.
        DATE_GetMonthDays(&other);
        DBDATE d = c.from;
        // In the longest case, 3653 days are ten years of 365 plus the leap days of 2000, 2004 and
        // 2008.
        DATE_AddDays(&d, c.n);
        EXPECT_EQ(Text(d), Text(c.to)) << Text(c.from) << " + " << c.n;
    }
}

TEST_F(DatesTest, AddMonthsCutsOrKeepsTheMonthEnd) {
    struct Case {
        DBDATE from;
        int32_t n;
        bool keep_end;
        DBDATE to;
    } cases[] = {
        {Date(2003, 1, 31), 1, false, Date(2003, 2, 28)},
        {Date(2004, 1, 31), 1, false, Date(2004, 2, 29)},
        {Date(2003, 2, 28), 1, false, Date(2003, 3, 28)},
        {Date(2003, 2, 28), 1, true, Date(2003, 3, 31)},
        {Date(2003, 3, 15), 1, true, Date(2003, 4, 15)},
        {Date(2003, 11, 30), 3, false, Date(2004, 2, 29)},
        {Date(2003, 1, 31), -2, false, Date(2002, 11, 30)},
        {Date(2003, 4, 30), -2, true, Date(2003, 2, 28)},
        {Date(2003, 5, 31), 24, false, Date(2005, 5, 31)},
        {Date(2003, 5, 31), 65536 + 1, true, Date(2003, 6, 30)},
    };
    // Both functions cut a day that the target month lacks, so 31 January + 1 month is 28
    // February. They differ when the start is a month end: 28 February 2003 + 1 month is 28 March
    // with DATE_AddMonths but 31 March with DATE_AddMonthsEnd.
    for (const Case& c : cases) {
        DBDATE d = c.from;
        if (c.keep_end)
            EXPECT_EQ(DATE_AddMonthsEnd(&d, c.n), 1);
        else
            DATE_AddMonths(&d, c.n);
        EXPECT_EQ(Text(d), Text(c.to)) << Text(c.from) << " + " << c.n << (c.keep_end ? " end" : "");
    }
}

TEST_F(DatesTest, MonthEndAndInvalidMonthsStayInsideTheTable) {
    DBDATE d = Date(2004, 2, 3);
    // The returned number is the day that was set, 29 in a leap year's February; 0 stands for an
    // invalid month.
    EXPECT_EQ(DATE_SetMonthEnd(&d), 29);
    EXPECT_EQ(Text(d), "2004-02-29");
    // The valid months are 1 to 12. These values lie just outside on both sides and at the top of
    // the byte, and using them as an index would read beyond the month table.
    for (int bad_month : {0, 13, 255}) {
        DBDATE b = Date(2003, bad_month, 5);
        EXPECT_EQ(DATE_GetMonthDays(&b), 0);
        EXPECT_EQ(DATE_SetMonthEnd(&b), 0);
        DATE_AddDays(&b, 40);
        DATE_AddMonths(&b, 3);
        // Neither addition changes a date whose month is invalid, and neither reports it through a
        // result checked here.
        EXPECT_EQ(Text(b), Text(Date(2003, bad_month, 5)));
    }
}

TEST_F(DatesTest, DayDifferencesActualAnd360) {
    struct Case {
        DBDATE a, b;
        int type;
        int32_t days;
    } cases[] = {
        {Date(2003, 7, 13), Date(2004, 7, 13), 3, 366},  {Date(2004, 7, 13), Date(2003, 7, 13), 3, -366},
        {Date(2003, 7, 13), Date(2003, 7, 13), 3, 0},    {Date(2003, 1, 31), Date(2003, 3, 31), 1, 60},
        {Date(2003, 1, 31), Date(2003, 3, 31), 2, 60},   {Date(2003, 1, 31), Date(2003, 3, 31), 0, 60},
        {Date(2003, 2, 28), Date(2003, 3, 31), 2, 32},   {Date(2003, 2, 28), Date(2003, 3, 31), 1, 30},
        {Date(2003, 2, 28), Date(2003, 3, 31), 3, 31},   {Date(2003, 3, 31), Date(2003, 2, 28), 1, -30},
        {Date(2002, 11, 15), Date(2004, 2, 10), 2, 445}, {Date(2003, 7, 10), Date(2003, 7, 31), 2, 20},
        {Date(2003, 7, 13), Date(2003, 7, 13), 1, 0},
    };
    for (const Case& c : cases) {
        // Type 3 counts real days, the others months of 30 days. From 28 February to 31 March
        // 2003, type 2 gives 30 + (30 - 28) = 32, type 1 treats the end of February as day 30 and
        // gives 30, and type 3 gives 31. Over years, 15 November 2002 to 10 February 2004 is 2 *
        // 360 - 9 * 30 - 5 = 445.
        EXPECT_EQ(DATE_Diff(&c.a, &c.b, c.type), c.days)
            << Text(c.a) << " " << Text(c.b) << " type " << c.type;
        // DATE_Diff360 has no counterpart to the actual count, so type 3 is left out.
        if (c.type != 3) {
            EXPECT_EQ(DATE_Diff360(&c.a, &c.b, c.type), c.days);
        }
    }
}

TEST_F(DatesTest, CountsTwentyNinthsOfFebruaryStrictlyBetween) {
    struct Case {
        DBDATE from, to;
        int32_t count;
    } cases[] = {
        {Date(2003, 3, 1), Date(2008, 12, 31), 2},
        {Date(2004, 1, 15), Date(2004, 2, 29), 0},
        {Date(2004, 1, 15), Date(2004, 3, 1), 1},
        {Date(2004, 3, 1), Date(2003, 1, 1), 0},
        {Date(2004, 2, 28), Date(2012, 2, 29), 2},
        {Date(2004, 2, 29), Date(2012, 3, 1), 0},  // open case: ends at once
        {Date(2001, 6, 1), Date(2001, 6, 2), 0},
    };
    // Neither end is counted: from 28 February 2004 to 29 February 2012 the days of 2004 and 2008
    // count, but not the last one. An end before the start gives 0, not a negative count.
    for (const Case& c : cases)
        EXPECT_EQ(DATE_CountFeb29(&c.from, &c.to), c.count) << Text(c.from) << " " << Text(c.to);
}

TEST_F(DatesTest, NullAndAssign) {
    const DBDATE n = Date(1800, 1, 1);
    // Null is one particular stored date, 1 January 1800, so that day cannot be used as an
    // ordinary value. The day after it is already a normal date.
    EXPECT_EQ(DATE_IsNull(&n), 1);
    const DBDATE other = Date(1800, 1, 2);
    EXPECT_EQ(DATE_IsNull(&other), 0);
    DBDATE copy = Date(1, 1, 1);
    DATE_Assign(&copy, &other);
    EXPECT_EQ(Text(copy), "1800-01-02");
}

// A timestamp text of 26 characters is read as seven "%d" numbers; what
// follows the microseconds is passed over unless it would make the stored
// value another than the text's (a further number, a 12-hour marker), and
// no number may wrap into a valid field.
TEST_F(DatesTest, TimestampTextsWithCharactersAfterTheMicroseconds) {
    struct Case {
        const char* text;
        const char* read;  // the value as DATI_ToString writes it; nullptr: refused
    } cases[] = {
        {"2003-07-13-10.00.00.00000x", "2003-07-13-10.00.00.000000"},
        {"2003-07-13-1.0.0.5        ", "2003-07-13-01.00.00.000005"},
        {"2003-7-13-10.0.0.12345 abc", "2003-07-13-10.00.00.012345"},
        {"2003-07-13-1.0.0.0 pm     ", nullptr},
        {"2003-07-13-1.0.0.0.5      ", nullptr},
        {"2003-07-13-1.0.0.0-05:00  ", nullptr},
        {"2003-07-13-1.0.0.0 Z  2003", nullptr},
        // Numbers that would wrap into valid fields: int32 microseconds, an int16 year.
        {"1800-1-1-0.0.0.04295967295", nullptr},
        {"67536-7-13-1.0.0.0xxxxxxxx", nullptr},
    };
    for (const Case& c : cases) {
        // Keeps each text at the full 26 characters of a timestamp, so that a refusal comes from
        // its contents and not from its length.
        ASSERT_EQ(std::strlen(c.text), 26u) << c.text;
        g_messages.clear();
        // DATI_IsString and DATI_FromString must agree on every text, or a text that was checked
        // first could still fail to load.
        EXPECT_EQ(DATI_IsString(c.text), c.read != nullptr ? 1 : 0) << c.text;
        DBDATI t = Dati(1999, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(DATI_FromString(&t, c.text), c.read != nullptr ? 1 : 0) << c.text;
        if (c.read != nullptr) {
            char back[DATI_TEXTSIZE];
            DATI_ToString(&t, back, 1);
            // The text written back is the padded form and not the input. The last number is a
            // plain count of microseconds and not a decimal fraction: ".5" comes back as 000005,
            // not as half a second.
            EXPECT_STREQ(back, c.read) << c.text;
            EXPECT_EQ(g_messages, "") << c.text;
        } else {
            // The wrapping cases look harmless once cut down: 4295967295 is 2^32 + 999999 and
            // would leave 999999 microseconds, and 67536 - 65536 would leave the year 2000. The
            // range must be checked before the value is narrowed.
            EXPECT_EQ(g_messages, std::string("(DATI_FromString) Invalid timestamp (") + c.text + ")\n");
        }
    }
}

// DOZUR and the engine each warn once about the four-year rule: one warning
// does not silence the other, in either order, and neither rewrites the
// other's February. (Each test runs in a process of its own, so both flags
// start clear.)
TEST_F(DatesTest, EngineAndLibraryEachWarnOnceAboutLeapYears) {
    const std::string warning = "(DATE_LeapYear) Warning: Only 4 year regularity implemented!\n";
    DBDATE d;
    // The year 2100 has no 29 February in the Gregorian calendar but is a leap year under the
    // four-year rule, so it brings out the engine's warning.
    ASSERT_EQ(StrgToDate(&d, "2100-02-28"), 1);  // the engine's
    EXPECT_EQ(g_messages, warning);
    g_messages.clear();
    const DBDATE feb2100 = Date(2100, 2, 1);
    EXPECT_EQ(DATE_GetMonthDays(&feb2100), 29);  // DOZUR's, still to come
    EXPECT_EQ(g_messages, warning);
    g_messages.clear();
    const DBDATE feb1900 = Date(1900, 2, 1);
    const DBDATE mar2200 = Date(2200, 3, 1);
    EXPECT_EQ(DATE_GetMonthDays(&feb1900), 29);
    // The multiples of four from 1900 to 2200 number 300 / 4 + 1 = 76. This includes 1900, 2100
    // and 2200, which are not Gregorian leap years.
    EXPECT_EQ(DATE_CountFeb29(&feb1900, &mar2200), 76);
    ASSERT_EQ(StrgToDate(&d, "1900-02-28"), 1);
    // Both warnings have been given by now, so the three DOZUR calls and the engine call above
    // must stay silent.
    EXPECT_EQ(g_messages, "");

    // The month tables are apart.
    Set_FebDays(2003);
    // The engine's table was just set to 28 for 2003. Asking DOZUR about a leap year must give 29
    // and leave that 28 in place; the second half checks the same with the years exchanged.
    const DBDATE feb2004 = Date(2004, 2, 1);
    EXPECT_EQ(DATE_GetMonthDays(&feb2004), 29);
    EXPECT_EQ(DB_MonthDays[2], 28);
    Set_FebDays(2004);
    const DBDATE feb2003 = Date(2003, 2, 1);
    EXPECT_EQ(DATE_GetMonthDays(&feb2003), 28);
    EXPECT_EQ(DB_MonthDays[2], 29);
}

TEST_F(DatesTest, LibraryWarnsFirstThenTheEngine) {
    const std::string warning = "(DATE_LeapYear) Warning: Only 4 year regularity implemented!\n";
    const DBDATE a = Date(1850, 1, 1);
    const DBDATE b = Date(1851, 1, 1);
    // Neither year is a leap year under either rule and the result is right, yet the warning
    // comes: dates outside the range where the two rules agree are enough to cause it.
    EXPECT_EQ(DATE_DiffDays(&a, &b), 365);
    EXPECT_EQ(g_messages, warning);
    g_messages.clear();
    DBDATE d;
    // The engine still owes its own warning although DOZUR has already printed the same text.
    ASSERT_EQ(StrgToDate(&d, "1852-02-29"), 1);
    EXPECT_EQ(g_messages, warning);
    g_messages.clear();
    ASSERT_EQ(StrgToDate(&d, "2800-02-29"), 1);
    // The swapped order gives the negative count, this time without a warning, because it was
    // already given above.
    EXPECT_EQ(DATE_DiffDays(&b, &a), -365);
    EXPECT_EQ(g_messages, "");
}

TEST_F(DatesTest, TimestampTextsValidityAndComparison) {
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"2003-07-13-10.00.00.000000", 1},
        {"2003-07-13-10.00.00.1000000", 0},
        {"2003-07-13-24.00.00.000000", 0},
        {"2003-02-29-10.00.00.000000", 0},
        {"2004-02-29-23.59.59.999999", 1},
        {"2003-07-13-266.0.00.000000", 0},  // 266 would be 10 in its byte
        {"2003-13-13-10.00.00.000000", 0},
        {"2003-07-13-10:00:00.000000", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        EXPECT_EQ(DATI_IsString(c.text), c.result) << c.text;
        // DATI_IsString stays silent on bad texts, which makes it suitable for probing;
        // DATI_FromString reports the same text with a message.
        EXPECT_EQ(g_messages, "");
        DBDATI t = Dati(1999, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(DATI_FromString(&t, c.text), c.result) << c.text;
        if (c.result) {
            char back[DATI_TEXTSIZE];
            EXPECT_EQ(DATI_ToString(&t, back, 1), 1);
            // These texts are already fully padded, so reading and writing must give back the very
            // same characters.
            EXPECT_STREQ(back, c.text);
            EXPECT_EQ(g_messages, "");
        } else {
            EXPECT_EQ(g_messages, std::string("(DATI_FromString) Invalid timestamp (") + c.text + ")\n");
        }
    }
    const DBDATI a = Dati(2003, 7, 13, 10, 0, 0, 5);
    const DBDATI b = Dati(2003, 7, 13, 10, 0, 0, 6);
    EXPECT_EQ(DATI_IsValid(&a), 1);
    // Has the largest possible microseconds but an earlier hour, so it sorts before a only if the
    // higher fields are compared first.
    const DBDATI c = Dati(2003, 7, 13, 9, 59, 59, 999999);
    EXPECT_EQ(DATI_Compare(&a, &b), -1);
    EXPECT_EQ(DATI_Compare(&b, &a), 1);
    EXPECT_EQ(DATI_Compare(&a, &a), 0);
    EXPECT_EQ(DATI_Compare(&c, &a), -1);
    EXPECT_EQ(DATI_GetMicroseconds(&b), 6);
    g_messages.clear();
    const DBDATI bad = Dati(2003, 7, 13, 10, 0, 0, 1000000);
    EXPECT_EQ(DATI_IsValid(&bad), 0);
    // The 0 for an invalid timestamp is the same value as for equal ones. Only the message tells
    // the two apart, so callers should check validity before they rely on it.
    EXPECT_EQ(DATI_Compare(&bad, &a), 0);
    EXPECT_EQ(g_messages, "(DATI_Compare) Invalid timestamp\n");
    g_messages.clear();
    char text[DATI_TEXTSIZE];
    // As with DATE_ToString, an unknown type is reported and the default layout, that of type 1,
    // is written all the same.
    DATI_ToString(&a, text, 2);
    EXPECT_STREQ(text, "2003-07-13-10.00.00.000005");
    EXPECT_EQ(g_messages, "(DATI_ToString) Invalid datityp (2) -> using default.\n");
}

}  // namespace
