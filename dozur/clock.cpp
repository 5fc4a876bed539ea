// DOZUR's settable clock, the microsecond-counter timestamps, the precise
// timestamps of the monotonic counter, DATI_Diff and the TIME_ functions.
#include "dozur/clock.h"

#include <cmath>
#include <cstring>

#include "dozur/dates.h"
#include "dozur/scan_internal.h"
#include "engine/nulls.h"
#include "foundation/msg.h"
#include "foundation/platform.h"

namespace {

DBDATE NullDate() {
    DBDATE d;
    DBDATE_Set(&d, DB_NULL_YEAR, DB_NULL_MONTH, DB_NULL_DAY);
    return d;
}
DBTIME NullTime() {
    DBTIME t;
    DBTIME_Set(&t, DOZUR_NULL_TIME_HOUR, DOZUR_NULL_TIME_MINUTE, DOZUR_NULL_TIME_SECOND);
    return t;
}
bool TimeIsNull(const DBTIME* t) {
    return DBTIME_Hour(t) == DOZUR_NULL_TIME_HOUR && DBTIME_Minute(t) == DOZUR_NULL_TIME_MINUTE &&
           DBTIME_Second(t) == DOZUR_NULL_TIME_SECOND;
}

// Wraps value into 0..limit-1 by one step, giving the carry for the next field.
int Wrap(int value, int limit, int* carry) {
    // One step is enough only for a value from -limit to 2 * limit - 1, which holds for a field
    // below limit plus an offset smaller than limit plus a carry of -1 to 1. With limit 60, -60
    // becomes 0 and 119 becomes 59.
    if (value < 0) {
        *carry = -1;
        return value + limit;
    }
    if (value >= limit) {
        *carry = 1;
        return value - limit;
    }
    *carry = 0;
    return value;
}

// The microsecond count derived from the processor time, as the first value
// of the counter and the fallback of precise timestamps.
int32_t MicrosFromProcessTime() {
    const double ms = DATI_Clock.read_millis();
    // The remainder is taken before the cast, so a long-running process cannot overflow the int32:
    // 2500.25 ms is 2500250 microseconds and gives 500250.
    return static_cast<int32_t>(std::fmod(ms * 1000.0, 1000000.0));
}

void SetDati(DBDATI* out, int year, int month, int day, int hour, int minute, int second, int32_t micro) {
    // Cleared first, so that bytes none of the setters write are zero and not leftovers of the
    // caller's memory.
    std::memset(out->b, 0, sizeof out->b);
    DBDATE_Set(DBDATI_Date(out), year, month, day);
    DBTIME_Set(DBDATI_Time(out), hour, minute, second);
    DBDATI_SetMicro(out, micro);
}

}  // namespace

// State shared by the whole clock. The values are positional and must follow the field order of
// DATI_CLOCK. The null date and time mean "not set", so the clock follows the system until one is
// set. Time is read only through the four function pointers at the end, so replacing them changes
// the source for every function here.
DATI_CLOCK DATI_Clock = {
    {{static_cast<unsigned char>(DB_NULL_YEAR & 0xFF), static_cast<unsigned char>(DB_NULL_YEAR >> 8),
      DB_NULL_MONTH, DB_NULL_DAY}},
    {{DOZUR_NULL_TIME_HOUR, DOZUR_NULL_TIME_MINUTE, DOZUR_NULL_TIME_SECOND}},
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    -1,
    0,
    {{0}},
    -1,
    0,
    PLAT_LocalTime,
    PLAT_CounterFrequency,
    PLAT_Counter,
    PLAT_ProcessMillis,
};

// Stores the date only; the day offset that DATI_UpdateClock applies is worked out in
// DATI_SetClock.
void DATE_SetToday(const DBDATE* date) { DATE_Assign(&DATI_Clock.set_today, date); }
void DATE_ResetToday(void) { DATI_Clock.set_today = NullDate(); }
void TIME_SetNow(const DBTIME* time) { TIME_Assign(&DATI_Clock.set_now, time); }
void TIME_ResetNow(void) { DATI_Clock.set_now = NullTime(); }

// Stores the wanted moment and keeps its distance from the system time, so the set clock goes on
// running. A null date or time leaves that half on system time.
void DATI_SetClock(const DBDATE* date, const DBTIME* time) {
    DATE_SetToday(date);
    TIME_SetNow(time);
    DATI_ReadSystemTime();
    DATI_CLOCK& c = DATI_Clock;
    if (!DATE_IsNull(&c.set_today)) {
        DBDATE sys;
        DBDATE_Set(&sys, c.sys_year, c.sys_month, c.sys_day);
        // DATI_UpdateClock subtracts this count, so the argument order here and the sign there
        // belong together.
        c.day_offset = DATE_DiffDays(&c.set_today, &sys);
    }
    if (!TimeIsNull(&c.set_now)) {
        // Offsets are kept per field and may be negative: 10:00:50 set at system time 09:59:55
        // gives +1, -59 and -5.
        c.hour_offset = static_cast<int32_t>(DBTIME_Hour(&c.set_now)) - c.sys_hour;
        c.minute_offset = static_cast<int32_t>(DBTIME_Minute(&c.set_now)) - c.sys_minute;
        c.second_offset = static_cast<int32_t>(DBTIME_Second(&c.set_now)) - c.sys_second;
    }
}

void DATI_SetNow(const DBDATI* dati) {
    DBDATE date;
    DBTIME time;
    std::memcpy(date.b, DBDATI_Date(dati), DBDATE_SIZE);
    std::memcpy(time.b, DBDATI_Time(dati), DBTIME_SIZE);
    DATI_SetClock(&date, &time);
}

void DATI_ReadSystemTime(void) {
    PlatLocalTime t;
    DATI_Clock.read_local(&t);
    DATI_CLOCK& c = DATI_Clock;
    c.sys_year = t.year;
    c.sys_month = t.month;
    c.sys_day = t.day;
    c.sys_hour = t.hour;
    c.sys_minute = t.minute;
    c.sys_second = t.second;
}

// Derives the current date and time from the last system reading, so DATI_ReadSystemTime has to
// run first.
void DATI_UpdateClock(void) {
    DATI_CLOCK& c = DATI_Clock;
    int carry = 0;
    if (TimeIsNull(&c.set_now)) {
        c.cur_hour = c.sys_hour;
        c.cur_minute = c.sys_minute;
        c.cur_second = c.sys_second;
    } else {
        // Seconds go first because each carry feeds the next field. With offsets +1, -59, -5 and
        // system time 10:00:03, second -2 becomes 58 with carry -1, minute -60 becomes 0 with
        // carry -1, and the hour is 10: 10:00:58.
        c.cur_second = Wrap(c.sys_second + c.second_offset, 60, &carry);
        c.cur_minute = Wrap(c.sys_minute + c.minute_offset + carry, 60, &carry);
        c.cur_hour = Wrap(c.sys_hour + c.hour_offset + carry, 24, &carry);
    }
    if (DATE_IsNull(&c.set_today)) {
        c.cur_year = c.sys_year;
        c.cur_month = c.sys_month;
        c.cur_day = c.sys_day;
    } else {
        DBDATE d;
        DBDATE_Set(&d, c.sys_year, c.sys_month, c.sys_day);
        // The hour's carry moves the set date over midnight; it is still 0 when no time is set.
        DATE_AddDays(&d, carry - c.day_offset);
        c.cur_year = DBDATE_Year(&d);
        c.cur_month = static_cast<int32_t>(DBDATE_Month(&d));
        c.cur_day = static_cast<int32_t>(DBDATE_Day(&d));
    }
}

int DATE_Today(DBDATE* out) {
    DATI_ReadSystemTime();
    DATI_UpdateClock();
    DBDATE_Set(out, DATI_Clock.cur_year, DATI_Clock.cur_month, DATI_Clock.cur_day);
    return 1;
}

// Takes its own system reading, so a date from DATE_Today and a time from here can fall on either
// side of midnight; DATI_Now takes both from one reading.
int TIME_Now(DBTIME* out) {
    DATI_ReadSystemTime();
    DATI_UpdateClock();
    DBTIME_Set(out, DATI_Clock.cur_hour, DATI_Clock.cur_minute, DATI_Clock.cur_second);
    return 1;
}

int DATI_Now(DBDATI* out) {
    DATI_CLOCK& c = DATI_Clock;
    if (c.micro_counter == -1) c.micro_counter = MicrosFromProcessTime();
    DATI_ReadSystemTime();
    // The microseconds are a running count, not a measurement: a call in the same system second as
    // the one before adds 1, which tells the two timestamps apart, and a new second keeps the
    // count. After 999999 it restarts at 0.
    if (c.sys_second == c.last_second) {
        c.micro_counter = c.micro_counter >= 999999 ? 0 : c.micro_counter + 1;
    } else {
        c.last_second = c.sys_second;
    }
    DATI_UpdateClock();
    SetDati(out, c.cur_year, c.cur_month, c.cur_day, c.cur_hour, c.cur_minute, c.cur_second, c.micro_counter);
    return 1;
}

// Adds the counter's progress to a local time read once, at the first call. The set clock is not
// applied, and later changes of the system time do not show while the counter is in use.
int DATI_NowPrecise(DBDATI* out) {
    DATI_CLOCK& c = DATI_Clock;
    // A negative frequency means the base has not been taken yet; 0 means there is no usable
    // counter, and each call then reads the local time.
    if (c.precise_frequency < 0) {
        PlatLocalTime t;
        c.read_local(&t);
        SetDati(&c.precise_base, t.year, t.month, t.day, t.hour, t.minute, t.second, 0);
        c.precise_frequency = c.read_frequency();
        c.precise_count = c.read_counter();
    }
    if (c.precise_frequency == 0) {
        PlatLocalTime t;
        c.read_local(&t);
        SetDati(out, t.year, t.month, t.day, t.hour, t.minute, t.second, MicrosFromProcessTime());
        return 1;
    }
    const double elapsed =
        static_cast<double>(c.read_counter() - c.precise_count) / static_cast<double>(c.precise_frequency);
    const double whole = std::floor(elapsed);
    const int32_t micro = static_cast<int32_t>((elapsed - whole) * 1000000.0);
    // Carry the whole seconds into minutes and hours; the hour wraps at 24
    // and the date stays that of the first call.
    const int64_t seconds =
        static_cast<int64_t>(DBTIME_Second(DBDATI_Time(&c.precise_base))) + static_cast<int64_t>(whole);
    // From base 23:59:50, 15.25 s later gives second 65, minute 60 and hour 24, stored as 00:00:05
    // with 250000 microseconds.
    const int64_t minutes = static_cast<int64_t>(DBTIME_Minute(DBDATI_Time(&c.precise_base))) + seconds / 60;
    const int64_t hours = static_cast<int64_t>(DBTIME_Hour(DBDATI_Time(&c.precise_base))) + minutes / 60;
    const unsigned char* date = DBDATI_Date(&c.precise_base);
    SetDati(out, DBDATE_Year(date), static_cast<int>(DBDATE_Month(date)), static_cast<int>(DBDATE_Day(date)),
            static_cast<int>(hours % 24), static_cast<int>(minutes % 60), static_cast<int>(seconds % 60),
            micro);
    return 1;
}

// One place of a difference b - a taken from the lowest place up: the
// difference less the borrow from the place below, brought into [0, base),
// and *borrow set for the place above.
static int64_t SubtractPlace(int64_t b, int64_t a, int64_t base, int* borrow) {
    // The lowest possible result is -base (0 less base - 1 less a borrow), so adding base once is
    // enough.
    int64_t d = b - a - *borrow;
    *borrow = 0;
    if (d < 0) {
        d += base;
        *borrow = 1;
    }
    return d;
}

int DATI_Diff(const DBDATI* a, const DBDATI* b, double* out) {
    // Ordered so that b is the later one; the result does not depend on the argument order.
    if (DATI_Compare(a, b) > 0) {
        const DBDATI* t = a;
        a = b;
        b = t;
    }
    const unsigned char* ad = DBDATI_Date(a);
    const unsigned char* bd = DBDATI_Date(b);
    const unsigned char* at = DBDATI_Time(a);
    const unsigned char* bt = DBDATI_Time(b);
    int borrow = 0;
    // From 10:59:59.900000 to 11:00:00.100000 the microseconds give 200000 and borrow, seconds and
    // minutes each reach -60, become 0 and borrow, and the hours give 0: 0.2 seconds.
    const int64_t micro = SubtractPlace(DBDATI_Micro(b), DBDATI_Micro(a), 1000000, &borrow);
    const int64_t sec = SubtractPlace(DBTIME_Second(bt), DBTIME_Second(at), 60, &borrow);
    const int64_t min = SubtractPlace(DBTIME_Minute(bt), DBTIME_Minute(at), 60, &borrow);
    const int64_t hour = SubtractPlace(DBTIME_Hour(bt), DBTIME_Hour(at), 24, &borrow);
    const int64_t days = static_cast<int64_t>(DBDATE_Day(bd)) - DBDATE_Day(ad) - borrow;
    const double total =
        static_cast<double>(micro) +
        1000000.0 * (static_cast<double>(sec) + 60.0 * static_cast<double>(min) +
                     3600.0 * static_cast<double>(hour) + 86400.0 * static_cast<double>(days));
    *out = total / 1000000.0;
    // The days above are a plain difference of days of the month, exact only within one month.
    // *out is written in either case; the result 0 marks it as inaccurate.
    if (DBDATE_Month(ad) != DBDATE_Month(bd) || DBDATE_Year(ad) != DBDATE_Year(bd)) {
        MSG_Print("(DATI_Diff) Warning: Inaccurate time-duration, because duration is too long!\n");
        return 0;
    }
    return 1;
}

void TIME_Assign(DBTIME* dest, const DBTIME* src) { std::memcpy(dest->b, src->b, DBTIME_SIZE); }

int TIME_IsValid(const DBTIME* time) {
    return DBTIME_Hour(time) < 24 && DBTIME_Minute(time) < 60 && DBTIME_Second(time) < 60 ? 1 : 0;
}

namespace {

// The three numbers of an 8-character "h:m:s" text; false when it does not
// read so. Characters after the seconds are passed over unless they would
// change the time (see RestIsIgnorable).
bool ReadTimeText(const char* text, int v[3]) {
    const char* end = text;
    return dozur_scan::ScanInts(text, 3, "::", v, &end) == 3 && dozur_scan::RestIsIgnorable(end);
}
// A time's fields must be in range before they are stored in bytes, or 256
// would wrap to 0 and pass as a valid hour.
bool TimeFieldsValid(const int v[3]) {
    return v[0] >= 0 && v[0] < 24 && v[1] >= 0 && v[1] < 60 && v[2] >= 0 && v[2] < 60;
}

}  // namespace

// Same tests as TIME_FromString, but without messages and without storing anything.
int TIME_CheckString(const char* text) {
    int v[3];
    if (std::strlen(text) != 8 || !ReadTimeText(text, v)) return 0;
    return TimeFieldsValid(v) ? 1 : 0;
}

int TIME_Compare(const DBTIME* a, const DBTIME* b) {
    // The bytes lie in the order hour, minute, second, so the first difference decides.
    for (int i = 0; i < DBTIME_SIZE; ++i) {
        if (a->b[i] != b->b[i]) return a->b[i] < b->b[i] ? -1 : 1;
    }
    return 0;
}

int TIME_FromString(DBTIME* out, const char* text) {
    if (std::strlen(text) != 8) {
        MSG_Print("(TIME_FromString) Invalid time (%s)\n", text);
        return 0;
    }
    int v[3];
    if (!ReadTimeText(text, v)) {
        MSG_Print("(TIME_FromString) Invalid timestamp (%s)\n", text);
        return 0;
    }
    // Stored before the range check, so a text such as "25:00:00" returns 0 with out already
    // overwritten, while the two failures above leave out untouched.
    DBTIME_Set(out, v[0], v[1], v[2]);
    if (!TimeFieldsValid(v)) {
        MSG_Print("(TIME_FromString) Invalid timestamp (%s)\n", text);
        return 0;
    }
    return 1;
}
