// DOZUR's settable clock (driven through a replaceable system-time source),
// the microsecond counter, precise timestamps, DATI_Diff and TIME_.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dozur/clock.h"
#include "dozur/dates.h"
#include "dozur/support/messages.h"
#include "dozur/support/values.h"
#include "foundation/msg.h"
#include "foundation/platform.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::Date;
using dozur_test::Dati;
using dozur_test::g_messages;
using dozur_test::Time;

// FakeLocal hands out this value unchanged until a test calls SetSystem, so time stands still
// within a test and expected times can be exact.
PlatLocalTime g_sys;
int FakeLocal(PlatLocalTime* out) {
    *out = g_sys;
    return 1;
}
// SetUp resets neither the counter variables nor g_millis, so a test that depends on them assigns
// its own values first.
int64_t g_freq = 1000;
int64_t g_count = 0;
int64_t FakeFrequency() { return g_freq; }
int64_t FakeCounter() { return g_count; }
// Milliseconds with a fraction: the tests expect 12.3456 here to give 12345 microseconds.
double g_millis = 0;
double FakeMillis() { return g_millis; }

void SetSystem(int y, int mo, int d, int h, int mi, int s) { g_sys = PlatLocalTime{y, mo, d, h, mi, s}; }

// Gives the full layout with six digits of microseconds. Tests of DATI_Now keep only the first 19
// characters, because the microsecond counter moves between calls and would make a full comparison
// depend on how many readings came before.
std::string Text(const DBDATI& t) {
    char buf[DATI_TEXTSIZE];
    DATI_ToString(&t, buf, 1);
    return buf;
}

class ClockTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Saves the whole clock structure, so TearDown puts back the source functions together
        // with the offsets and the counter that a test changed.
        saved_ = DATI_Clock;
        g_messages.clear();
        MSG_SetOutputFunc(CollectMessage);
        DATI_Clock.read_local = FakeLocal;
        DATI_Clock.read_frequency = FakeFrequency;
        DATI_Clock.read_counter = FakeCounter;
        DATI_Clock.read_millis = FakeMillis;
        // The offsets expected in SetClockKeepsRunningFromTheSetMoment are worked out from this
        // starting time, 08:30:00 on 20 July 2003; changing it breaks them.
        SetSystem(2003, 7, 20, 8, 30, 0);
    }
    void TearDown() override {
        DATI_Clock = saved_;
        MSG_SetOutputFunc(nullptr);
    }
    DATI_CLOCK saved_;
};

TEST_F(ClockTest, UnsetClockShowsTheSystemTime) {
    SetSystem(2011, 12, 31, 23, 59, 58);
    DBDATE d;
    DBTIME t;
    EXPECT_EQ(DATE_Today(&d), 1);
    EXPECT_EQ(TIME_Now(&t), 1);
    EXPECT_EQ(DBDATE_Year(&d), 2011);
    EXPECT_EQ(DBDATE_Month(&d), 12u);
    EXPECT_EQ(DBDATE_Day(&d), 31u);
    const DBTIME expected = Time(23, 59, 58);
    EXPECT_EQ(TIME_Compare(&t, &expected), 0);
}

TEST_F(ClockTest, PlatformSourceGivesTheLocalDateAndTime) {
    DATI_Clock.read_local = PLAT_LocalTime;
    // The real clock can tick between the readings, so an attempt counts only if the seconds
    // before and after are the same. Three attempts make a chance failure unlikely.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PlatLocalTime before;
        ASSERT_EQ(PLAT_LocalTime(&before), 1);
        DBDATE d;
        DBTIME t;
        DATE_Today(&d);
        TIME_Now(&t);
        PlatLocalTime after;
        PLAT_LocalTime(&after);
        if (before.second != after.second) continue;  // a second boundary passed: read again
        EXPECT_EQ(DBDATE_Year(&d), before.year);
        EXPECT_EQ(static_cast<int>(DBDATE_Month(&d)), before.month);
        EXPECT_EQ(static_cast<int>(DBDATE_Day(&d)), before.day);
        EXPECT_EQ(static_cast<int>(DBTIME_Hour(&t)), before.hour);
        EXPECT_EQ(static_cast<int>(DBTIME_Minute(&t)), before.minute);
        EXPECT_EQ(static_cast<int>(DBTIME_Second(&t)), before.second);
        // The first undisturbed attempt settles the test; FAIL below is reached only when all
        // three attempts saw the second change.
        return;
    }
    FAIL() << "the second kept changing";
}

TEST_F(ClockTest, SetClockKeepsRunningFromTheSetMoment) {
    const DBDATE date = Date(2003, 7, 13);
    const DBTIME time = Time(10, 0, 0);
    DATI_SetClock(&date, &time);
    // The signs differ by field. The day offset is system minus set, 20 - 13 = 7, while the time
    // offsets are set minus system: 10 - 8 = 2 hours and 0 - 30 = -30 minutes. Minutes are not
    // normalised against the hour, so 08:30 + 2 h - 30 min gives 10:00.
    EXPECT_EQ(DATI_Clock.day_offset, 7);
    EXPECT_EQ(DATI_Clock.hour_offset, 2);
    EXPECT_EQ(DATI_Clock.minute_offset, -30);
    EXPECT_EQ(DATI_Clock.second_offset, 0);
    SetSystem(2003, 7, 20, 9, 30, 0);  // an hour later
    DBDATI now;
    DATI_Now(&now);
    // 09:30 + 2 h - 30 min = 11:00, and 20 - 7 = 13 for the day.
    EXPECT_EQ(Text(now).substr(0, 19), "2003-07-13-11.00.00");
    // The same through DATI_SetNow, whose microseconds are ignored.
    SetSystem(2003, 7, 20, 8, 30, 0);
    const DBDATI moment = Dati(2003, 7, 13, 10, 0, 0, 123456);
    DATI_SetNow(&moment);
    // The offsets are the same as before, so the 21st less 7 days gives the 14th, and 08:30:15 + 2
    // h - 30 min gives 10:00:15.
    SetSystem(2003, 7, 21, 8, 30, 15);  // a day and 15 seconds later
    DBDATE d;
    DBTIME t;
    DATE_Today(&d);
    TIME_Now(&t);
    EXPECT_EQ(DBDATE_Day(&d), 14u);
    const DBTIME expected = Time(10, 0, 15);
    EXPECT_EQ(TIME_Compare(&t, &expected), 0);
}

TEST_F(ClockTest, CarryPastMidnightMovesTheSetDateOnlyWhileADateIsSet) {
    SetSystem(2003, 7, 20, 10, 0, 0);
    const DBDATE date = Date(2003, 7, 13);
    const DBTIME time = Time(23, 30, 0);
    // Leaves offsets of +13 hours and +30 minutes, and 7 days back.
    DATI_SetClock(&date, &time);
    SetSystem(2003, 7, 20, 10, 40, 0);
    DBDATI now;
    DATI_Now(&now);
    // 10:40 + 13:30 is 24:10, which wraps to 00:10 and adds a day to the set date: 20 - 7 + 1 =
    // 14.
    EXPECT_EQ(Text(now).substr(0, 19), "2003-07-14-00.10.00");
    // Resets the date alone. The time offsets still apply, so the reading stays at 00:10 but now
    // shows the plain system date.
    DATE_ResetToday();
    DATI_Now(&now);
    EXPECT_EQ(Text(now).substr(0, 19), "2003-07-20-00.10.00");  // the carry is dropped
    TIME_ResetNow();
    DATI_Now(&now);
    EXPECT_EQ(Text(now).substr(0, 19), "2003-07-20-10.40.00");
    // Offsets stay after a reset; a null part of a new setting keeps them.
    EXPECT_EQ(DATI_Clock.hour_offset, 13);
    // 1 January 1800 is the date DATE_IsNull accepts. Were these two values taken as real
    // settings, the hour offset would become 0 - 10 = -10 and the day offset would span two
    // centuries, so the unchanged 13 and 7 below show that they were passed over.
    DBDATE null_date = Date(1800, 1, 1);
    DBTIME null_time = Time(0, 0, 1);
    DATI_SetClock(&null_date, &null_time);
    EXPECT_EQ(DATI_Clock.hour_offset, 13);
    EXPECT_EQ(DATI_Clock.day_offset, 7);
}

TEST_F(ClockTest, BackwardCarryAndDayOffsetIntoTheFuture) {
    SetSystem(2003, 12, 30, 0, 0, 30);
    const DBDATE date = Date(2004, 1, 2);  // 3 days ahead: a negative offset
    const DBTIME time = Time(0, 0, 10);
    // The second offset becomes 10 - 30 = -20, which is what pulls the later reading back across
    // midnight.
    DATI_SetClock(&date, &time);
    EXPECT_EQ(DATI_Clock.day_offset, -3);
    SetSystem(2003, 12, 31, 0, 0, 10);  // a day less 20 seconds later
    DBDATI now;
    DATI_Now(&now);
    // 00:00:10 less 20 seconds is 23:59:50 of the day before. The date is 31 December + 3 days = 3
    // January, less the borrowed day = 2 January.
    EXPECT_EQ(Text(now).substr(0, 19), "2004-01-02-23.59.50");
}

TEST_F(ClockTest, MicrosecondCounterMakesTimestampsWithinASecondDistinct) {
    g_millis = 12.3456;  // processor time: the counter starts at 12345
    SetSystem(2003, 7, 20, 8, 30, 5);
    DBDATI a, b, c;
    DATI_Now(&a);
    DATI_Now(&b);
    DATI_Now(&c);
    EXPECT_EQ(DATI_GetMicroseconds(&a), 12345);
    EXPECT_EQ(DATI_GetMicroseconds(&b), 12346);
    EXPECT_EQ(DATI_GetMicroseconds(&c), 12347);
    SetSystem(2003, 7, 20, 8, 30, 6);  // a new second keeps the counter
    // The counter goes up only when the second is the same as at the previous reading. Repeating
    // 12347 here is still unambiguous because the second has moved on.
    DATI_Now(&a);
    EXPECT_EQ(DATI_GetMicroseconds(&a), 12347);
    // The system second is unchanged since the last reading, so the next call increments: 999998
    // becomes 999999, then wraps to 0. It must not reach 1000000, which DATI_IsValid rejects.
    DATI_Clock.micro_counter = 999998;
    DATI_Now(&a);
    DATI_Now(&b);
    EXPECT_EQ(DATI_GetMicroseconds(&a), 999999);
    EXPECT_EQ(DATI_GetMicroseconds(&b), 0);
    EXPECT_EQ(DATI_GetNow(&c), 1);
    EXPECT_EQ(DATI_GetMicroseconds(&c), 1);
    EXPECT_EQ(DATI_IsValid(&c), 1);
}

TEST_F(ClockTest, PreciseTimestampsCountFromTheFirstCall) {
    SetSystem(2003, 7, 13, 23, 59, 58);
    g_freq = 1000;
    g_count = 5000;
    DBDATI t;
    // The first call fixes the base: the local time together with counter value 5000. At 1000
    // ticks a second, each later reading adds (count - 5000) / 1000 seconds to it.
    DATI_NowPrecise(&t);
    EXPECT_EQ(Text(t), "2003-07-13-23.59.58.000000");
    SetSystem(2001, 1, 1, 1, 1, 1);  // later readings do not consult the local time
    struct Case {
        int64_t count;
        const char* text;
    } cases[] = {
        {5250, "2003-07-13-23.59.58.250000"},
        {7500, "2003-07-13-00.00.00.500000"},  // the hour wraps, the date stays
        {5000 + 3600 * 1000 + 1, "2003-07-13-00.59.58.001000"},
    };
    for (const Case& c : cases) {
        // Each count is measured from the base and not from the previous case: 5250 is 0.25 s
        // after it, and 7500 is 2.5 s after it, so 58 + 2.5 seconds runs over into the next
        // minute.
        g_count = c.count;
        DATI_NowPrecise(&t);
        EXPECT_EQ(Text(t), c.text);
    }
}

TEST_F(ClockTest, PreciseTimestampsWithoutACounterUseTheLocalTime) {
    // A frequency of 0 means there is no usable counter. The time then comes from read_local and
    // the microseconds from read_millis: 7.5 ms gives 007500.
    g_freq = 0;
    g_millis = 7.5;
    SetSystem(2010, 5, 6, 7, 8, 9);
    DBDATI t;
    DATI_NowPrecise(&t);
    EXPECT_EQ(Text(t), "2010-05-06-07.08.09.007500");
}

TEST_F(ClockTest, DiffInSecondsInEitherOrder) {
    const DBDATI a = Dati(2003, 7, 13, 10, 0, 0, 0);
    const DBDATI b = Dati(2003, 7, 14, 12, 30, 15, 500000);
    double secs = -1;
    EXPECT_EQ(DATI_Diff(&a, &b, &secs), 1);
    // One day, 2 h 30 min and 15.5 s: 86400 + 9000 + 15.5 = 95415.5. Swapping the arguments gives
    // the same positive value, so the result carries no direction.
    EXPECT_DOUBLE_EQ(secs, 95415.5);
    secs = -1;
    EXPECT_EQ(DATI_Diff(&b, &a, &secs), 1);
    EXPECT_DOUBLE_EQ(secs, 95415.5);
    const DBDATI c = Dati(2003, 7, 13, 10, 0, 0, 900000);
    const DBDATI d = Dati(2003, 7, 13, 10, 0, 1, 100000);  // borrows through every field
    EXPECT_EQ(DATI_Diff(&c, &d, &secs), 1);
    EXPECT_DOUBLE_EQ(secs, 0.2);
    EXPECT_EQ(g_messages, "");
    const DBDATI e = Dati(2003, 7, 31, 23, 0, 0, 0);
    const DBDATI f = Dati(2003, 8, 1, 1, 0, 0, 0);
    // The moments are two hours apart but lie in different months. The call returns 0 with a
    // warning, so a caller has to check the result before using secs.
    EXPECT_EQ(DATI_Diff(&e, &f, &secs), 0);
    EXPECT_EQ(g_messages, "(DATI_Diff) Warning: Inaccurate time-duration, because duration is too long!\n");
}

TEST_F(ClockTest, TimeFromStringAndCheckString) {
    struct Case {
        const char* text;
        int result;
        const char* message;  // %s stands for the text
        bool stored;          // the fields were stored although invalid
    } cases[] = {
        {"23:59:59", 1, "", true},
        {"00:00:00", 1, "", true},
        {"7:05:00", 0, "(TIME_FromString) Invalid time (%s)\n", false},
        {"24:00:00", 0, "(TIME_FromString) Invalid timestamp (%s)\n", true},
        {"12:00:60", 0, "(TIME_FromString) Invalid timestamp (%s)\n", true},
        {"12-00-00", 0, "(TIME_FromString) Invalid timestamp (%s)\n", false},
        {"256:0:00", 0, "(TIME_FromString) Invalid timestamp (%s)\n", true},  // 256 is no hour 0
        {"0:0:0300", 0, "(TIME_FromString) Invalid timestamp (%s)\n", true},  // 300 is no second 44
        {"-1:00:00", 0, "(TIME_FromString) Invalid timestamp (%s)\n", true},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        // No case spells 01:02:03, so a difference afterwards proves that the call wrote to t.
        DBTIME t = Time(1, 2, 3);
        EXPECT_EQ(TIME_FromString(&t, c.text), c.result) << c.text;
        std::string msg = c.message;
        // An expected message without the placeholder, as for accepted texts, stays empty.
        const size_t at = msg.find("%s");
        if (at != std::string::npos) msg.replace(at, 2, c.text);
        EXPECT_EQ(g_messages, msg);
        const DBTIME untouched = Time(1, 2, 3);
        // A text with three readable numbers but a field out of range is still stored, so callers
        // must go by the result and not by the contents of t. A wrong length or wrong separators
        // leave t alone.
        EXPECT_EQ(TIME_Compare(&t, &untouched) != 0, c.stored) << c.text;
        EXPECT_EQ(TIME_CheckString(c.text), c.result) << c.text;
    }
}

// A time text is read as three "%d" numbers between colons; what follows the
// seconds is passed over, unless it would make the stored time another than
// the text's: a further number (a fraction, a fourth field, a zone offset)
// or a 12-hour marker.
TEST_F(ClockTest, TimeTextsWithCharactersAfterTheSeconds) {
    struct Case {
        const char* text;
        int result;
        DBTIME time;  // when read
    } cases[] = {
        {"1:2:3abc", 1, Time(1, 2, 3)},
        {"12:00:0x", 1, Time(12, 0, 0)},
        {"1:2:3   ", 1, Time(1, 2, 3)},
        {"1:2:3Uhr", 1, Time(1, 2, 3)},
        {"9:30:0 h", 1, Time(9, 30, 0)},
        {" 1: 2: 3", 1, Time(1, 2, 3)},  // "%d" passes blanks before a number
        {"+1:+2:+3", 1, Time(1, 2, 3)},
        {"-0:00:00", 1, Time(0, 0, 0)},
        {"1:2:3 pm", 0, {}},
        {"1:2:3 AM", 0, {}},
        {"1:2:3p.m", 0, {}},
        {"12:0:0.5", 0, {}},
        {"12:0:0,5", 0, {}},
        {"1:2:3:45", 0, {}},
        {"1:2:3+01", 0, {}},
        {"1:2:3-05", 0, {}},
        {"0:0:3e1x", 0, {}},
        {"1:2:3 x9", 0, {}},
    };
    for (const Case& c : cases) {
        // A text of another length is refused for its length, as "7:05:00" is in the test above,
        // and would then prove nothing about the characters after the seconds.
        ASSERT_EQ(std::strlen(c.text), 8u) << c.text;
        g_messages.clear();
        DBTIME t = Time(7, 7, 7);
        EXPECT_EQ(TIME_FromString(&t, c.text), c.result) << c.text;
        EXPECT_EQ(TIME_CheckString(c.text), c.result) << c.text;
        if (c.result) {
            EXPECT_EQ(TIME_Compare(&t, &c.time), 0) << c.text;
            EXPECT_EQ(g_messages, "") << c.text;
        } else {
            const DBTIME untouched = Time(7, 7, 7);
            // Unlike an out-of-range field, a refused tail leaves the old time in place.
            EXPECT_EQ(TIME_Compare(&t, &untouched), 0) << c.text;
            EXPECT_EQ(g_messages, std::string("(TIME_FromString) Invalid timestamp (") + c.text + ")\n");
        }
    }
}

TEST_F(ClockTest, TimeCompareValidityAndAssign) {
    struct Case {
        DBTIME a, b;
        int cmp;
    } cases[] = {
        {Time(10, 0, 0), Time(9, 59, 59), 1}, {Time(9, 59, 59), Time(10, 0, 0), -1},
        {Time(10, 1, 0), Time(10, 0, 59), 1}, {Time(10, 0, 1), Time(10, 0, 2), -1},
        {Time(10, 0, 0), Time(10, 0, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TIME_Compare(&c.a, &c.b), c.cmp);
    // Each value exceeds the limit in one field only and by one, so each of the three range checks
    // is needed to refuse them all.
    const DBTIME invalid[] = {Time(24, 0, 0), Time(0, 60, 0), Time(0, 0, 60)};
    for (const DBTIME& t : invalid) EXPECT_EQ(TIME_IsValid(&t), 0);
    const DBTIME ok = Time(23, 59, 59);
    EXPECT_EQ(TIME_IsValid(&ok), 1);
    DBTIME copy = Time(0, 0, 0);
    // The destination comes first, the source second.
    TIME_Assign(&copy, &ok);
    EXPECT_EQ(TIME_Compare(&copy, &ok), 0);
}

}  // namespace
