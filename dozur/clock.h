// DOZUR's settable clock: the present date and time follow the machine's
// local time unless the clock was set to another moment, from which it then
// keeps running. Also the present timestamp with a microsecond counter that
// makes successive timestamps distinct, a timestamp from the monotonic
// high-resolution counter, the difference of two timestamps in seconds, and
// the TIME_ functions on DBTIME values.
#pragma once

#include <cstdint>

#include "engine/dates.h"

struct PlatLocalTime;  // foundation/platform.h

// Sources of the system readings; tests replace them to drive the clock.
typedef int (*DATI_LOCALTIMEFUNC)(PlatLocalTime* out);  // as PLAT_LocalTime
typedef int64_t (*DATI_COUNTERFUNC)(void);              // as PLAT_CounterFrequency, PLAT_Counter
typedef double (*DATI_MILLISFUNC)(void);                // as PLAT_ProcessMillis

// The clock's process-wide state. Programs use the functions below; the
// record is public so tests can set and inspect it.
struct DATI_CLOCK {
    DBDATE set_today;                                   // null date (1800-01-01): no date set
    DBTIME set_now;                                     // null time (00:00:01): no time set
    int32_t day_offset;                                 // days from the set date to the system date when set
    int32_t hour_offset, minute_offset, second_offset;  // set minus system when set
    int32_t sys_year, sys_month, sys_day, sys_hour, sys_minute, sys_second;
    int32_t cur_year, cur_month, cur_day, cur_hour, cur_minute, cur_second;
    int32_t micro_counter;  // -1: not started
    int32_t last_second;
    // Precise timestamps: base timestamp, counter frequency (-1: not read) and base count.
    DBDATI precise_base;
    int64_t precise_frequency;
    int64_t precise_count;
    // Sources (the platform's by default).
    DATI_LOCALTIMEFUNC read_local;
    DATI_COUNTERFUNC read_frequency;
    DATI_COUNTERFUNC read_counter;
    DATI_MILLISFUNC read_millis;
};
extern DATI_CLOCK DATI_Clock;  // the one clock of the process

// ---- setting the clock ----
// The four below store the set parts only; the offsets the clock runs on
// are computed by DATI_SetClock.
void DATE_SetToday(const DBDATE* date);  // stores the set date only
void DATE_ResetToday(void);              // set date := null
void TIME_SetNow(const DBTIME* time);    // stores the set time only
void TIME_ResetNow(void);                // set time := null
// Sets the clock to date and time; a null part keeps its offsets.
void DATI_SetClock(const DBDATE* date, const DBTIME* time);
void DATI_SetNow(const DBDATI* dati);  // its microseconds are ignored

// ---- reading the clock ----
void DATI_ReadSystemTime(void);  // local time into the system fields
void DATI_UpdateClock(void);     // current fields from system fields and offsets
// The present date, time and timestamp of the clock (a fresh system reading
// each); each returns 1.
int DATE_Today(DBDATE* out);
int TIME_Now(DBTIME* out);  // see DATE_Today
// As DATE_Today and TIME_Now together; the microseconds are a counter that
// starts from the processor time and steps by one (wrapping at 999999) for
// each call within the same system second.
int DATI_Now(DBDATI* out);
// A timestamp from the monotonic counter: the local time of the first call
// plus the time elapsed since; it does not follow the settable clock. The
// hour wraps at 24 while the date stays that of the first call. Returns 1.
int DATI_NowPrecise(DBDATI* out);
// Seconds between a and b (never negative for valid timestamps). 1, or 0
// after a warning when months or years differ (*out is still set, counting
// days by the day of the month only, so it is then wrong).
int DATI_Diff(const DBDATI* a, const DBDATI* b, double* out);

// ---- TIME_ ----
void TIME_Assign(DBTIME* dest, const DBTIME* src);   // copies the 3 bytes
int TIME_IsValid(const DBTIME* time);                // hour < 24, minute < 60, second < 60
int TIME_CheckString(const char* text);              // 1 for the "HH:MM:SS" form of a valid time
int TIME_Compare(const DBTIME* a, const DBTIME* b);  // -1, 0, 1
// Reads "hh:mm:ss" (exactly 8 characters). 1, or 0 after a message (fields
// out of range are stored before the 0).
int TIME_FromString(DBTIME* out, const char* text);
