// Date, time and timestamp texts: which texts are accepted, the bytes they
// produce, the messages of refused texts, what a refused text leaves in the
// output, and the calendar rules (years, month lengths, leap years).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/testutil.h"
#include "engine/dates.h"
#include "engine/values/dates_internal.h"
#include "foundation/foundation.h"

namespace {

// Feeds accepted and refused texts to the date, time and timestamp parsers and compares the return
// value, the stored bytes and the printed message. Printed text goes through Collect into
// g_messages, which the fixture empties before each test and the table loops empty again before
// each case. Two pieces of engine state outlive a single parse and so link the tests: the February
// entry of DB_MonthDays and the DATE_LeapWarned flag. Outputs prefilled with 0xEE show which bytes
// a refused text wrote.
std::string g_messages;

// Appends rather than replaces, so an equality check on g_messages covers everything printed since
// the last clear, in order.
int Collect(const char* text) {
    g_messages += text;
    return 0;
}

class DatesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        g_messages.clear();
        MSG_SetOutputFunc(Collect);
    }
    void TearDown() override { MSG_SetOutputFunc(nullptr); }
};

struct DateCase {
    const char* text;
    int ok;
    int year, month, day;  // expected fields when ok
};

TEST_F(DatesTest, DateTexts) {
    const DateCase cases[] = {
        {"2003-07-12", 1, 2003, 7, 12},
        {"2000-02-29", 1, 2000, 2, 29},
        {"1904-02-29", 1, 1904, 2, 29},
        {"1900-02-29", 1, 1900, 2, 29},  // every fourth year is a leap year here
        {"2001-02-29", 0, 0, 0, 0},
        {"2001-02-28", 1, 2001, 2, 28},
        {"1799-12-31", 0, 0, 0, 0},
        {"2801-01-01", 0, 0, 0, 0},
        {"1800-01-01", 1, 1800, 1, 1},
        {"2800-12-31", 1, 2800, 12, 31},
        {"2003-04-31", 0, 0, 0, 0},
        {"2003-04-30", 1, 2003, 4, 30},
        {"2003-13-01", 0, 0, 0, 0},
        {"2003-00-10", 0, 0, 0, 0},
        {"2003-01-00", 0, 0, 0, 0},
        {"2003-7-12", 0, 0, 0, 0},    // 9 characters
        {"2003-07-1x", 0, 0, 0, 0},   // a character left over after the day
        {"2003-07-12 ", 0, 0, 0, 0},  // 11 characters
        {"2003/07/12", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"2003-07-+1", 1, 2003, 7, 1},   // a sign inside the field's width
        {" 2003-7-12", 1, 2003, 7, 12},  // leading blank skipped, still 10 characters
        {"2003--1-01", 0, 0, 0, 0},      // month -1
        {"abcd-ef-gh", 0, 0, 0, 0},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        // SetUp runs once for the whole table, so without this clear a refused case would also see
        // the messages of the cases before it.
        g_messages.clear();
        DBDATE d;
        std::memset(&d, 0, sizeof d);
        EXPECT_EQ(c.ok, StrgToDate(&d, c.text));
        if (c.ok) {
            EXPECT_EQ(c.year, DBDATE_Year(&d));
            EXPECT_EQ(static_cast<unsigned>(c.month), DBDATE_Month(&d));
            EXPECT_EQ(static_cast<unsigned>(c.day), DBDATE_Day(&d));
            EXPECT_EQ(1, Check_Date(&d));
            // Looks only for "Invalid" because 1904-02-29 and 1900-02-29 may print the leap year
            // warning, depending on whether an earlier test already used it up.
            EXPECT_EQ(std::string::npos, g_messages.find("Invalid"));
        } else {
            EXPECT_EQ(std::string("(StrgToDate) Invalid date (") + c.text + ")\n", g_messages);
        }
    }
}

TEST_F(DatesTest, DateLayoutIsLittleEndianBytes) {
    DBDATE d;
    ASSERT_EQ(1, StrgToDate(&d, "2003-07-12"));
    // 2003 = 0x07d3, then month and day bytes.
    EXPECT_EQ("d307070c", tarvel_test::Hex(d.b, sizeof d.b));
    DBDATE n;
    // DBDATE_Set takes a year that the text parser would refuse. The year is a signed 16-bit
    // value: -2 is 0xfffe, stored low byte first as fe ff, and DBDATE_Year must restore the sign.
    DBDATE_Set(&n, -2, 1, 2);
    EXPECT_EQ(-2, DBDATE_Year(&n));
    EXPECT_EQ("feff0102", tarvel_test::Hex(n.b, sizeof n.b));
}

TEST_F(DatesTest, RefusedDateKeepsParsedFields) {
    DBDATE d;
    std::memset(&d, 0xEE, sizeof d);
    // The form is right, so the three fields are stored before the calendar check refuses day 29.
    // A caller must go by the return value, not by what the output holds.
    EXPECT_EQ(0, StrgToDate(&d, "2001-02-29"));
    EXPECT_EQ(2001, DBDATE_Year(&d));
    EXPECT_EQ(2u, DBDATE_Month(&d));
    EXPECT_EQ(29u, DBDATE_Day(&d));
    // A text refused for its form writes nothing.
    std::memset(&d, 0xEE, sizeof d);
    EXPECT_EQ(0, StrgToDate(&d, "2003-7-12"));
    EXPECT_EQ("eeeeeeee", tarvel_test::Hex(d.b, sizeof d.b));
}

TEST_F(DatesTest, FebruaryEntryFollowsLastValidatedYear) {
    DBDATE d;
    // Validating a February date rewrites entry 2 of the shared month table: 2004 is divisible by
    // 4 and gives 29, then 2003 gives 28.
    ASSERT_EQ(1, StrgToDate(&d, "2004-02-10"));
    EXPECT_EQ(29, DB_MonthDays[2]);
    ASSERT_EQ(1, StrgToDate(&d, "2003-02-10"));
    EXPECT_EQ(28, DB_MonthDays[2]);
    // Dates of other months leave the entry alone.
    ASSERT_EQ(1, StrgToDate(&d, "2004-03-10"));
    // 2004 would give 29, so the 28 left from 2003 shows that a March date does not touch the
    // entry.
    EXPECT_EQ(28, DB_MonthDays[2]);
    Set_FebDays(2008);
    EXPECT_EQ(29, DB_MonthDays[2]);
    // Index 0 is a filler, since months count from 1. The 29 for February holds only because of
    // the Set_FebDays(2008) call just above.
    const int32_t others[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(others[m], DB_MonthDays[m]) << m;
}

TEST_F(DatesTest, LeapWarningOncePerProcess) {
    // The flag lasts for the whole process, and an earlier test may have set it with a date such
    // as 1900-02-29; the warning expected below would then not appear.
    DATE_LeapWarned = 0;
    DBDATE d;
    const std::string warning = "(DATE_LeapYear) Warning: Only 4 year regularity implemented!\n";
    ASSERT_EQ(1, StrgToDate(&d, "2000-02-29"));  // inside 1970..2036
    ASSERT_EQ(1, StrgToDate(&d, "1900-03-01"));  // not February: no leap question asked
    EXPECT_EQ("", g_messages);
    ASSERT_EQ(1, StrgToDate(&d, "1900-02-28"));
    EXPECT_EQ(warning, g_messages);
    EXPECT_EQ(1, DATE_LeapWarned);
    ASSERT_EQ(1, StrgToDate(&d, "2100-02-28"));
    ASSERT_EQ(1, StrgToDate(&d, "1800-02-01"));
    // g_messages was not cleared after the first warning, so equality with a single copy proves
    // that 2100 and 1800 printed nothing more.
    EXPECT_EQ(warning, g_messages);

    const struct {
        int year;
        int leap;
    } years[] = {{1800, 1}, {1900, 1}, {1904, 1}, {1970, 0}, {2000, 1}, {2001, 0}, {2100, 1}, {2036, 1}};
    for (const auto& y : years) {
        // Sets the year directly, so DATE_LeapYear is asked even though the month is January. 2100
        // counts as leap because it divides by 4; 1970 leaves a remainder of 2 and does not.
        DBDATE_Set(&d, y.year, 1, 1);
        EXPECT_EQ(y.leap, DATE_LeapYear(&d)) << y.year;
    }
}

struct TimeCase {
    const char* text;
    int ok;
    const char* message;  // kind of message when refused: "time" or "timestamp"
    int h, m, s;
};

TEST_F(DatesTest, TimeTexts) {
    const TimeCase cases[] = {
        {"08:05:00", 1, "", 8, 5, 0},
        {"00:00:00", 1, "", 0, 0, 0},
        {"23:59:59", 1, "", 23, 59, 59},
        {" 8:05:00", 1, "", 8, 5, 0},
        {"24:00:00", 0, "timestamp", 0, 0, 0},
        {"12:60:00", 0, "timestamp", 0, 0, 0},
        {"12:00:60", 0, "timestamp", 0, 0, 0},
        {"-1:05:00", 0, "timestamp", 0, 0, 0},
        {"08:05:0x", 0, "timestamp", 0, 0, 0},
        {"08-05-00", 0, "timestamp", 0, 0, 0},
        {"8:05:00", 0, "time", 0, 0, 0},
        {"08:05:000", 0, "time", 0, 0, 0},
        {"", 0, "time", 0, 0, 0},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        g_messages.clear();
        DBTIME t;
        std::memset(&t, 0xEE, sizeof t);
        EXPECT_EQ(c.ok, StrgToTime(&t, c.text));
        if (c.ok) {
            EXPECT_EQ(static_cast<unsigned>(c.h), DBTIME_Hour(&t));
            EXPECT_EQ(static_cast<unsigned>(c.m), DBTIME_Minute(&t));
            EXPECT_EQ(static_cast<unsigned>(c.s), DBTIME_Second(&t));
            EXPECT_EQ("", g_messages);
        } else {
            // The wording tells the two refusals apart: a text that is not 8 characters long, such
            // as "8:05:00", is an invalid "time", while one of the right length with a bad field
            // or separator, such as "24:00:00", is an invalid "timestamp".
            const std::string kind = std::strcmp(c.message, "time") == 0 ? "time" : "timestamp";
            EXPECT_EQ("(StrgToTime) Invalid " + kind + " (" + c.text + ")\n", g_messages);
            EXPECT_EQ("eeeeee", tarvel_test::Hex(t.b, sizeof t.b));  // untouched
        }
    }
}

// The bytes are the 4-byte date, then hour, minute, second and pad, then the microseconds in 4
// bytes, low byte first: 999999 is 0x0f423f and reads 3f420f00.
struct DatiCase {
    const char* text;
    int ok;
    const char* bytes;  // expected 12 bytes (pad prefilled with ee)
};

TEST_F(DatesTest, TimestampTexts) {
    const DatiCase cases[] = {
        // a complete value zeroes its pad byte, so rows and files carry no stale bytes
        {"2003-07-12-08.05.00.000000", 1, "d307070c0805000000000000"},
        {"2800-12-31-23.59.59.999999", 1, "f00a0c1f173b3b003f420f00"},
        {"1800-01-01-00.00.00.000001", 1, "080701010000 000001000000"},
        // time out of range: the date is already written, the rest untouched
        {"2003-07-12-24.00.00.000000", 0, "d307070ceeeeeeeeeeeeeeee"},
        {"2003-07-12-08.05.00.-00001", 0, "d307070ceeeeeeeeeeeeeeee"},
        {"2003-07-12-08.60.00.000000", 0, "d307070ceeeeeeeeeeeeeeee"},
        // invalid date or form: nothing written
        {"2003-02-30-08.05.00.000000", 0, "eeeeeeeeeeeeeeeeeeeeeeee"},
        {"1799-12-31-23.59.59.999999", 0, "eeeeeeeeeeeeeeeeeeeeeeee"},
        {"2003-07-12 08:05:00.000000", 0, "eeeeeeeeeeeeeeeeeeeeeeee"},
        {"2003-07-12-08.05.00.00000", 0, "eeeeeeeeeeeeeeeeeeeeeeee"},
        {"2003-07-12-08.05.00.0000001", 0, "eeeeeeeeeeeeeeeeeeeeeeee"},
        {"2003-07-12-08.05.00.00000x", 0, "eeeeeeeeeeeeeeeeeeeeeeee"},
    };
    for (const DatiCase& c : cases) {
        SCOPED_TRACE(c.text);
        g_messages.clear();
        DBDATI v;
        std::memset(&v, 0xEE, sizeof v);
        // Unlike StrgToDate, a date that fails the calendar check leaves no fields behind here:
        // 2003-02-30 keeps all twelve bytes at ee.
        EXPECT_EQ(c.ok, StrgToDati(&v, c.text));
        std::string want = c.bytes;
        // Expected bytes may contain blanks for grouping, as in the 1800-01-01 case; Hex output
        // has none, so they are removed before comparing.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(want, tarvel_test::Hex(v.b, sizeof v.b));
        if (c.ok) {
            EXPECT_EQ("", g_messages);
        } else {
            EXPECT_EQ(std::string("(StrgToDati) Invalid timestamp (") + c.text + ")\n", g_messages);
        }
    }
    DBDATI v;
    ASSERT_EQ(1, StrgToDati(&v, "2800-12-31-23.59.59.999999"));
    EXPECT_EQ(999999, DBDATI_Micro(&v));
    EXPECT_EQ(23u, DBTIME_Hour(DBDATI_Time(&v)));
    EXPECT_EQ(2800, DBDATE_Year(DBDATI_Date(&v)));
}

}  // namespace
