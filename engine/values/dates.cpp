// Conversion of DATE, TIME and TIMESTAMP texts into values, and the calendar
// rules (valid years, month lengths, leap years) that the conversions and the
// support library share.
#include "engine/dates.h"

#include <cstring>

#include "engine/values/dates_internal.h"
#include "foundation/foundation.h"

int32_t DB_MonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
int DATE_LeapWarned = 0;
const DB_CALENDAR DB_Calendar = {DB_MonthDays, &DATE_LeapWarned};

namespace {

inline bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%<width>d" field: optional white space, then at most `width`
// characters of an optionally signed decimal number with at least one digit.
// Advances *s past what it took.
bool ScanInt(const char** s, int width, int* out) {
    const char* p = *s;
    while (IsScanSpace(*p)) ++p;
    int taken = 0;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = (*p == '-');
        ++p;
        ++taken;
    }
    int v = 0;
    int digits = 0;
    while (taken < width && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        ++taken;
        ++digits;
    }
    if (digits == 0) return false;
    *out = neg ? -v : v;
    *s = p;
    return true;
}

// Reads `n` numeric fields of the given widths separated by the given
// literal characters; accepts the text only when every field is read and no
// character is left over (a trailing "%c" would have found one).
bool ScanFields(const char* text, int n, const int* widths, const char* seps, int* vals) {
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        if (!ScanInt(&p, widths[i], &vals[i])) return false;
        if (i + 1 < n) {
            if (*p != seps[i]) return false;
            ++p;
        }
    }
    return *p == '\0';
}

}  // namespace

int CAL_LeapYear(const DB_CALENDAR* cal, int year) {
    if ((year < 1970 || year > 2036) && !*cal->leap_warned) {
        *cal->leap_warned = 1;
        MSG_Print("(DATE_LeapYear) Warning: Only 4 year regularity implemented!\n");
    }
    return (year % 4) == 0 ? 1 : 0;
}

void CAL_SetFebDays(const DB_CALENDAR* cal, int year) {
    cal->month_days[2] = CAL_LeapYear(cal, year) ? 29 : 28;
}

int CAL_CheckDate(const DB_CALENDAR* cal, const DBDATE* date) {
    const int year = DBDATE_Year(date);
    const unsigned month = DBDATE_Month(date);
    const unsigned day = DBDATE_Day(date);
    if (year < 1800 || year > 2800) return 0;
    if (month == 0 || month > 12) return 0;
    if (month == 2) CAL_SetFebDays(cal, year);
    if (day == 0 || day > static_cast<unsigned>(cal->month_days[month])) return 0;
    return 1;
}

int DATE_LeapYear(const DBDATE* date) { return CAL_LeapYear(&DB_Calendar, DBDATE_Year(date)); }
void Set_FebDays(int year) { CAL_SetFebDays(&DB_Calendar, year); }
int Check_Date(const DBDATE* date) { return CAL_CheckDate(&DB_Calendar, date); }

int StrgToDate(DBDATE* date, const char* text) {
    static const int widths[3] = {4, 2, 2};
    int v[3];
    if (std::strlen(text) != 10 || !ScanFields(text, 3, widths, "--", v)) {
        MSG_Print("(StrgToDate) Invalid date (%s)\n", text);
        return 0;
    }
    DBDATE_Set(date, v[0], v[1], v[2]);
    if (!Check_Date(date)) {
        MSG_Print("(StrgToDate) Invalid date (%s)\n", text);
        return 0;
    }
    return 1;
}

int StrgToTime(DBTIME* time, const char* text) {
    static const int widths[3] = {2, 2, 2};
    int v[3];
    if (std::strlen(text) != 8) {
        MSG_Print("(StrgToTime) Invalid time (%s)\n", text);
        return 0;
    }
    if (!ScanFields(text, 3, widths, "::", v) || v[0] < 0 || v[0] > 23 || v[1] < 0 || v[1] > 59 || v[2] < 0 ||
        v[2] > 59) {
        MSG_Print("(StrgToTime) Invalid timestamp (%s)\n", text);
        return 0;
    }
    DBTIME_Set(time, v[0], v[1], v[2]);
    return 1;
}

int StrgToDati(DBDATI* dati, const char* text) {
    static const int widths[7] = {4, 2, 2, 2, 2, 2, 6};
    int v[7];
    if (std::strlen(text) != 26 || !ScanFields(text, 7, widths, "---...", v)) {
        MSG_Print("(StrgToDati) Invalid timestamp (%s)\n", text);
        return 0;
    }
    DBDATE date;
    DBDATE_Set(&date, v[0], v[1], v[2]);
    if (!Check_Date(&date)) {
        MSG_Print("(StrgToDati) Invalid timestamp (%s)\n", text);
        return 0;
    }
    std::memcpy(DBDATI_Date(dati), date.b, DBDATE_SIZE);
    if (v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59 || v[5] < 0 || v[5] > 59 || v[6] < 0 ||
        v[6] > 999999) {
        MSG_Print("(StrgToDati) Invalid timestamp (%s)\n", text);
        return 0;
    }
    DBTIME_Set(DBDATI_Time(dati), v[3], v[4], v[5]);
    dati->b[DBDATI_PAD_OFFSET] = 0;  // stored rows and files never carry stale bytes
    DBDATI_SetMicro(dati, v[6]);
    return 1;
}
