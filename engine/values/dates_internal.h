// The engine's calendar state, and the calendar rules over a state of the
// caller's, which DOZUR uses for a calendar of its own. Not installed.
#pragma once

#include <cstdint>

#include "engine/dates.h"

// Month lengths, entry 0 unused; the February entry is rewritten to 29 or 28
// each time a February date is validated (Set_FebDays).
extern int32_t DB_MonthDays[13];
// Set once the leap-year warning has been printed; it is printed once per process.
extern int DATE_LeapWarned;

// The same rules over a calendar state of the caller's: a month-length table
// like DB_MonthDays and a once-only warning flag like DATE_LeapWarned. The
// engine's functions above use DB_Calendar; the support library keeps a
// calendar of its own, so each warns once and neither rewrites the other's
// February.
struct DB_CALENDAR {
    int32_t* month_days;  // 13 entries, entry 0 unused
    int* leap_warned;
};
extern const DB_CALENDAR DB_Calendar;                   // the engine's: DB_MonthDays and DATE_LeapWarned
int CAL_LeapYear(const DB_CALENDAR* cal, int year);     // DATE_LeapYear on cal
void CAL_SetFebDays(const DB_CALENDAR* cal, int year);  // Set_FebDays on cal
int CAL_CheckDate(const DB_CALENDAR* cal, const DBDATE* date);  // Check_Date on cal
