// DOZUR's DATE_ and DATI_ functions. The calendar rules are the engine's,
// applied to a calendar state of DOZUR's own: its month-length table, whose
// February entry is rewritten for the year at hand (every function sets it
// before it reads it), and its once-only leap-year warning, so the engine's
// warning does not silence DOZUR's.
#include "dozur/dates.h"

#include <cstdio>
#include <cstring>

#include "dozur/clock.h"
#include "dozur/scan_internal.h"
#include "engine/nulls.h"
#include "engine/values/compare.h"
#include "engine/values/dates_internal.h"
#include "foundation/cnumbers.h"
#include "foundation/msg.h"

namespace {

int32_t MonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
int LeapWarned = 0;
const DB_CALENDAR Calendar = {MonthDays, &LeapWarned};

void SetFebDays(int year) { CAL_SetFebDays(&Calendar, year); }
int LeapYear(int year) { return CAL_LeapYear(&Calendar, year); }
int CheckDate(const DBDATE* date) { return CAL_CheckDate(&Calendar, date); }

struct Ymd {
    int year;
    int month;
    int day;
};

Ymd Read(const DBDATE* d) {
    return Ymd{DBDATE_Year(d), static_cast<int>(DBDATE_Month(d)), static_cast<int>(DBDATE_Day(d))};
}
void Write(DBDATE* d, const Ymd& v) { DBDATE_Set(d, v.year, v.month, v.day); }

// Length of a month in a year; 0 for a month outside 1..12, which has no
// entry in the table.
int MonthLen(int year, int month) {
    if (month < 1 || month > 12) return 0;
    if (month == 2) SetFebDays(year);
    return MonthDays[month];
}

int YearLen(int year) { return LeapYear(year) ? 366 : 365; }

int DayOfYear(const Ymd& v) {
    int n = v.day;
    const int last = v.month - 1 < 12 ? v.month - 1 : 12;
    for (int m = 1; m <= last; ++m) n += MonthLen(v.year, m);
    return n;
}

// One layout fits when sscanf of three numbers and a character gives 3:
// three values and nothing after the last one.
bool Fits(int scanned) { return scanned == 3; }

// Copies a formatted text to out, cut to size - 1 characters.
void CopyCut(char* out, int size, const char* text) {
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

const char* const kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                  "thursday", "friday", "saturday"};

}  // namespace

void DATE_Assign(DBDATE* dest, const DBDATE* src) { std::memcpy(dest->b, src->b, DBDATE_SIZE); }

int DATE_IsNull(const DBDATE* date) {
    return DBDATE_Year(date) == DB_NULL_YEAR && DBDATE_Month(date) == DB_NULL_MONTH &&
                   DBDATE_Day(date) == DB_NULL_DAY
               ? 1
               : 0;
}

int DATE_ToString(const DBDATE* date, char* out, int dattyp) {
    const Ymd v = Read(date);
    if (dattyp != 1 && dattyp != 2 && dattyp != 3) {
        MSG_Print("(DATE_ToString) Invalid dattyp (%d) -> using default.\n", dattyp);
        dattyp = 3;
    }
    // Valid dates need at most DATE_TEXTSIZE bytes; invalid fields are cut
    // there rather than written past the caller's buffer.
    char text[64];
    if (dattyp == 1)
        std::snprintf(text, sizeof text, "%04d%02d%02d", v.year, v.month, v.day);
    else if (dattyp == 2)
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", v.day, v.month, v.year);
    else
        std::snprintf(text, sizeof text, "%04d.%02d.%02d", v.year, v.month, v.day);
    CopyCut(out, DATE_TEXTSIZE, text);
    return 1;
}

int DATE_FromString(DBDATE* out, const char* text, int dattyp) {
    if (dattyp != 1 && dattyp != 2 && dattyp != 3) {
        MSG_Print("(DATE_FromString) Invalid dattyp (%d) -> using default.\n", dattyp);
        dattyp = 3;
    }
    int y = 0, m = 0, d = 0;
    char rest = 0;
    bool fit = false;
    if (dattyp == 1) {
        fit = Fits(CNUM_Scan(text, "%4d.%2d.%2d%c", &y, &m, &d, &rest)) ||
              Fits(CNUM_Scan(text, "%4d-%2d-%2d%c", &y, &m, &d, &rest)) ||
              Fits(CNUM_Scan(text, "%4d%2d%2d%c", &y, &m, &d, &rest));
    } else if (dattyp == 2) {
        fit = Fits(CNUM_Scan(text, "%2d.%2d.%4d%c", &d, &m, &y, &rest)) ||
              Fits(CNUM_Scan(text, "%2d-%2d-%4d%c", &d, &m, &y, &rest)) ||
              Fits(CNUM_Scan(text, "%2d%2d%4d%c", &d, &m, &y, &rest));
    } else {
        fit = Fits(CNUM_Scan(text, "%4d-%2d-%2d%c", &y, &m, &d, &rest)) ||
              Fits(CNUM_Scan(text, "%4d.%2d.%2d%c", &y, &m, &d, &rest)) ||
              Fits(CNUM_Scan(text, "%2d-%2d-%4d%c", &d, &m, &y, &rest));
    }
    if (!fit) {
        MSG_Print("(DATE_FromString) Warning: Invalid DATE-string\n");
        return 0;
    }
    // The field widths keep every number within its byte, so the stored date
    // is judged as it stands.
    DBDATE_Set(out, y, m, d);
    return CheckDate(out);
}

int DATE_GetWeekday(const DBDATE* date) {
    const Ymd v = Read(date);
    if (v.year >= 1998) {
        long n = DayOfYear(v);
        for (int y = 1998; y < v.year; ++y) n += YearLen(y);
        return static_cast<int>((n + 3) % 7);
    }
    long n = YearLen(v.year) - DayOfYear(v);
    for (int y = v.year + 1; y <= 1997; ++y) n += YearLen(y);
    const long w = (-(n + 4)) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

const char* DATE_GetWeekdayStr(int weekday) {
    static char name[16];
    if (weekday < 0 || weekday > 6) {
        MSG_Print("(DATE_GetWeekdayStr) Error: Invalid weekday-number %d\n", weekday);
        MSG_Exit(1);
    }
    std::snprintf(name, sizeof name, "%s", kWeekdays[weekday]);
    return name;
}

int DATE_GetDayOfYear(const DBDATE* date) { return DayOfYear(Read(date)); }

int DATE_GetMonthDays(const DBDATE* date) {
    const Ymd v = Read(date);
    return MonthLen(v.year, v.month);
}

int DATE_SetMonthEnd(DBDATE* date) {
    Ymd v = Read(date);
    const int len = MonthLen(v.year, v.month);
    if (len == 0) return 0;  // no such month: the date stays as it is
    v.day = len;
    Write(date, v);
    return len;
}

void DATE_AddDays(DBDATE* date, int32_t n) {
    Ymd v = Read(date);
    if (v.month < 1 || v.month > 12) return;  // no month length to step by
    SetFebDays(v.year);                       // the table may hold another year's February
    for (; n > 0; --n) {
        if (++v.day > MonthDays[v.month]) {
            v.day = 1;
            if (++v.month > 12) {
                ++v.year;
                SetFebDays(v.year);
                v.month = 1;
            }
        }
    }
    for (; n < 0; ++n) {
        if (v.day <= 1) {
            if (--v.month < 1) {
                --v.year;
                SetFebDays(v.year);
                v.month = 12;
            }
            v.day = MonthDays[v.month];
        } else {
            --v.day;
        }
    }
    Write(date, v);
}

void DATE_AddMonths(DBDATE* date, int32_t n) {
    Ymd v = Read(date);
    if (v.month < 1 || v.month > 12) return;
    for (; n > 0; --n) {
        if (++v.month > 12) {
            ++v.year;
            v.month = 1;
        }
    }
    for (; n < 0; ++n) {
        if (--v.month < 1) {
            --v.year;
            v.month = 12;
        }
    }
    const int len = MonthLen(v.year, v.month);
    if (v.day > len) v.day = len;
    Write(date, v);
}

int DATE_AddMonthsEnd(DBDATE* date, int32_t n) {
    const int16_t steps = static_cast<int16_t>(n);
    const Ymd v = Read(date);
    const bool at_end = MonthLen(v.year, v.month) != 0 && v.day == MonthLen(v.year, v.month);
    DATE_AddMonths(date, steps);
    if (at_end) DATE_SetMonthEnd(date);
    return 1;
}

int32_t DATE_CountFeb29(const DBDATE* from, const DBDATE* to) {
    if (CmpDate(from, to) >= 0) return 0;
    const Ymd f = Read(from);
    int cand_year = (f.month == 1 || f.month == 2) ? f.year : f.year + 1;
    const int shift = f.year - cand_year;  // from's year moves along with the candidate's
    int32_t count = 0;
    for (;;) {
        DBDATE moved, cand;
        DBDATE_Set(&moved, cand_year + shift, f.month, f.day);
        DBDATE_Set(&cand, cand_year, 2, 29);
        if (CmpDate(&moved, &cand) >= 0 || CmpDate(&cand, to) >= 0) break;
        if (LeapYear(cand_year)) ++count;
        ++cand_year;
    }
    return count;
}

int32_t DATE_DiffDays(const DBDATE* a, const DBDATE* b) {
    const int cmp = CmpDate(a, b);
    if (cmp == 0) return 0;
    const Ymd s = Read(cmp < 0 ? a : b);
    const Ymd e = Read(cmp < 0 ? b : a);
    const int32_t sign = cmp < 0 ? 1 : -1;
    int32_t days;
    if (s.year == e.year && s.month == e.month) {
        days = e.day - s.day;
    } else if (s.year == e.year) {
        days = MonthLen(s.year, s.month) - s.day;
        for (int m = s.month + 1; m < e.month; ++m) days += MonthLen(s.year, m);
        days += e.day;
    } else {
        days = MonthLen(s.year, s.month) - s.day;
        for (int m = s.month + 1; m <= 12; ++m) days += MonthLen(s.year, m);
        for (int y = s.year + 1; y < e.year; ++y) days += YearLen(y);
        for (int m = 1; m < e.month && m <= 12; ++m) days += MonthLen(e.year, m);
        days += e.day;
    }
    return sign * days;
}

int32_t DATE_Diff360(const DBDATE* a, const DBDATE* b, int type) {
    const int cmp = CmpDate(a, b);
    if (cmp == 0) return 0;
    Ymd s = Read(cmp < 0 ? a : b);
    Ymd e = Read(cmp < 0 ? b : a);
    if (s.day == 31) s.day = 30;
    if (e.day == 31) e.day = 30;
    if (type == DATE_DIFF_360_FEB && (s.month == 2 || e.month == 2)) {
        if (s.day >= 28) s.day = 30;
        if (e.day >= 28) e.day = 30;
    }
    int32_t days;
    if (s.year == e.year && s.month == e.month) {
        days = e.day - s.day;
    } else if (s.year == e.year) {
        days = 30 - s.day + 30 * (e.month - s.month - 1) + e.day;
    } else {
        days = 30 - s.day + 30 * (12 - s.month) + 360 * (e.year - s.year - 1) + 30 * (e.month - 1) + e.day;
    }
    return cmp < 0 ? days : -days;
}

int32_t DATE_Diff(const DBDATE* a, const DBDATE* b, int type) {
    return type == DATE_DIFF_ACTUAL ? DATE_DiffDays(a, b) : DATE_Diff360(a, b, type);
}

int DATI_GetNow(DBDATI* out) { return DATI_Now(out); }

int DATI_IsValid(const DBDATI* dati) {
    DBDATE date;
    DBTIME time;
    std::memcpy(date.b, DBDATI_Date(dati), DBDATE_SIZE);
    std::memcpy(time.b, DBDATI_Time(dati), DBTIME_SIZE);
    const int32_t micro = DBDATI_Micro(dati);
    return CheckDate(&date) && TIME_IsValid(&time) && micro >= 0 && micro <= 999999 ? 1 : 0;
}

namespace {

// Reads the seven numbers of a 26-character timestamp text into out (the
// values stored as the fields hold them) and tells whether they form a valid
// timestamp. -1 when the text does not have that form.
int ReadDatiText(const char* text, DBDATI* out) {
    int v[7];
    // Characters after the microseconds are passed over unless they would
    // change the value ("...00000x" reads, "...0.5 pm" does not).
    const char* end = text;
    if (std::strlen(text) != 26 || dozur_scan::ScanInts(text, 7, "---...", v, &end) != 7 ||
        !dozur_scan::RestIsIgnorable(end))
        return -1;
    std::memset(out->b, 0, sizeof out->b);
    DBDATE_Set(DBDATI_Date(out), v[0], v[1], v[2]);
    DBTIME_Set(DBDATI_Time(out), v[3], v[4], v[5]);
    DBDATI_SetMicro(out, v[6]);
    // Judge the numbers, not the bytes they were cut to (a month 257 is no January).
    const bool in_range = v[0] >= -32768 && v[0] <= 32767 && v[1] >= 1 && v[1] <= 12 && v[2] >= 1 &&
                          v[2] <= 31 && v[3] >= 0 && v[3] <= 23 && v[4] >= 0 && v[4] <= 59 && v[5] >= 0 &&
                          v[5] <= 59;
    return in_range && DATI_IsValid(out) ? 1 : 0;
}

}  // namespace

int DATI_IsString(const char* text) {
    DBDATI tmp;
    return ReadDatiText(text, &tmp) == 1 ? 1 : 0;
}

int DATI_Compare(const DBDATI* a, const DBDATI* b) {
    if (!DATI_IsValid(a) || !DATI_IsValid(b)) {
        MSG_Print("(DATI_Compare) Invalid timestamp\n");
        return 0;
    }
    int c = CmpDate(DBDATI_Date(a), DBDATI_Date(b));
    if (c != 0) return c < 0 ? -1 : 1;
    c = CmpTime(DBDATI_Time(a), DBDATI_Time(b));
    if (c != 0) return c < 0 ? -1 : 1;
    const int32_t ma = DBDATI_Micro(a);
    const int32_t mb = DBDATI_Micro(b);
    return ma < mb ? -1 : (ma > mb ? 1 : 0);
}

int DATI_FromString(DBDATI* out, const char* text) {
    if (std::strlen(text) != 26) {
        MSG_Print("(DATI_FromString) Invalid timestamp (%s)\n", text);
        return 0;
    }
    if (ReadDatiText(text, out) != 1) {
        MSG_Print("(DATI_FromString) Invalid timestamp (%s)\n", text);
        return 0;
    }
    return 1;
}

int DATI_ToString(const DBDATI* dati, char* out, int type) {
    if (type != 1) MSG_Print("(DATI_ToString) Invalid datityp (%d) -> using default.\n", type);
    const unsigned char* d = DBDATI_Date(dati);
    const unsigned char* t = DBDATI_Time(dati);
    // A valid timestamp needs DATI_TEXTSIZE bytes; invalid fields are cut there.
    char text[128];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d.%02d.%02d.%06d", static_cast<int>(DBDATE_Year(d)),
                  static_cast<int>(DBDATE_Month(d)), static_cast<int>(DBDATE_Day(d)),
                  static_cast<int>(DBTIME_Hour(t)), static_cast<int>(DBTIME_Minute(t)),
                  static_cast<int>(DBTIME_Second(t)), static_cast<int>(DBDATI_Micro(dati)));
    CopyCut(out, DATI_TEXTSIZE, text);
    return 1;
}

int32_t DATI_GetMicroseconds(const DBDATI* dati) { return DBDATI_Micro(dati); }
