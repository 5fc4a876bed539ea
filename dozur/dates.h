// DOZUR's calendar arithmetic on DBDATE and DBDATI values: three date text
// layouts and the timestamp text, weekdays, adding days and months, month
// ends, day differences by actual days and by 30/360, counting 29 Februaries,
// and validity, comparison and text of timestamps. The calendar rules (valid
// dates, the February length, the leap-year rule) are the engine's, kept over
// DOZUR's own month table and once-only leap-year warning: in one process
// the warning comes at most once from the engine and once from DOZUR.
#pragma once

#include <cstdint>

#include "engine/dates.h"

// Date text layouts (dattyp): 1 "YYYYMMDD", 2 "DD.MM.YYYY", 3 "YYYY.MM.DD" (default).
inline constexpr int DATE_TYPE_YMD = 1;
inline constexpr int DATE_TYPE_DMY = 2;
inline constexpr int DATE_TYPE_DEFAULT = 3;
// Day-count types of DATE_Diff: 3 actual days, 1 30/360 with the February
// rule, any other value 30/360 without it.
inline constexpr int DATE_DIFF_ACTUAL = 3;
inline constexpr int DATE_DIFF_360_FEB = 1;

// Out texts need DATE_TEXTSIZE and DATI_TEXTSIZE bytes; longer texts are cut there.
inline constexpr int DATE_TEXTSIZE = 11;
inline constexpr int DATI_TEXTSIZE = 27;

void DATE_Assign(DBDATE* dest, const DBDATE* src);
int DATE_IsNull(const DBDATE* date);  // 1 for 1800-01-01
int DATE_ToString(const DBDATE* date, char* out, int dattyp);  // returns 1
// 1 when a layout of the type fits and the date is valid; else 0 (date
// untouched when no layout fits, the values stored when only invalid).
int DATE_FromString(DBDATE* out, const char* text, int dattyp);
int DATE_GetWeekday(const DBDATE* date);  // 0 Sunday .. 6 Saturday
// Name of the weekday in a static buffer the next call overwrites; a number
// outside 0..6 ends the program with status 1.
const char* DATE_GetWeekdayStr(int weekday);
int DATE_GetDayOfYear(const DBDATE* date);  // 1 for 1 January
int DATE_GetMonthDays(const DBDATE* date);  // 0 for a month outside 1..12
int DATE_SetMonthEnd(DBDATE* date);         // day := month length; returns it
void DATE_AddDays(DBDATE* date, int32_t n);
void DATE_AddMonths(DBDATE* date, int32_t n);
int DATE_AddMonthsEnd(DBDATE* date, int32_t n);  // n taken as int16; returns 1
int32_t DATE_CountFeb29(const DBDATE* from, const DBDATE* to);
int32_t DATE_DiffDays(const DBDATE* a, const DBDATE* b);  // > 0 when a is earlier
int32_t DATE_Diff360(const DBDATE* a, const DBDATE* b, int type);
int32_t DATE_Diff(const DBDATE* a, const DBDATE* b, int type);

int DATI_GetNow(DBDATI* out);  // DATI_Now
int DATI_IsValid(const DBDATI* dati);
int DATI_IsString(const char* text);
int DATI_Compare(const DBDATI* a, const DBDATI* b);  // 0 after a message for an invalid one
// Reads "YYYY-MM-DD-HH.MM.SS.UUUUUU" (exactly 26 characters); 1, or 0 after a message.
int DATI_FromString(DBDATI* out, const char* text);
int DATI_ToString(const DBDATI* dati, char* out, int type);  // returns 1
int32_t DATI_GetMicroseconds(const DBDATI* dati);
