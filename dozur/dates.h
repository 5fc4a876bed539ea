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

void DATE_Assign(DBDATE* dest, const DBDATE* src);  // copies the 4 bytes
int DATE_IsNull(const DBDATE* date);                // 1 for 1800-01-01
// The date in the layout (another dattyp warns and uses the default) into
// out (DATE_TEXTSIZE bytes); returns 1.
int DATE_ToString(const DBDATE* date, char* out, int dattyp);
// 1 when a layout of the type fits and the date is valid; else 0 (date
// untouched and a warning printed when no layout fits, the values stored
// when only invalid). Each type also reads '-' and '.' separators; an
// unknown type warns and uses the default.
int DATE_FromString(DBDATE* out, const char* text, int dattyp);
int DATE_GetWeekday(const DBDATE* date);  // 0 Sunday .. 6 Saturday (valid dates)
// Name of the weekday ("sunday" .. "saturday") in a static buffer the next
// call overwrites; a number outside 0..6 ends the program with status 1.
const char* DATE_GetWeekdayStr(int weekday);
int DATE_GetDayOfYear(const DBDATE* date);  // 1 for 1 January
int DATE_GetMonthDays(const DBDATE* date);  // 0 for a month outside 1..12
// day := month length; returns it (0, date unchanged, for a month outside 1..12).
int DATE_SetMonthEnd(DBDATE* date);
// Moves the date by n days (either sign), one day at a time; a month
// outside 1..12 leaves it unchanged.
void DATE_AddDays(DBDATE* date, int32_t n);
// Moves the date by n months (either sign); a day past the new month's end
// becomes its last day. A month outside 1..12 leaves it unchanged.
void DATE_AddMonths(DBDATE* date, int32_t n);
// DATE_AddMonths, and a date on its month's last day stays on the last day.
int DATE_AddMonthsEnd(DBDATE* date, int32_t n);  // n taken as int16; returns 1
// The 29 Februaries after from and before to; 0 unless from is earlier. A
// from that is itself a 29 February gives 0 whatever to is.
int32_t DATE_CountFeb29(const DBDATE* from, const DBDATE* to);
int32_t DATE_DiffDays(const DBDATE* a, const DBDATE* b);  // > 0 when a is earlier
// Days from a to b by 30/360 (day 31 counts as 30; with DATE_DIFF_360_FEB a
// February day of 28 or more as 30); > 0 when a is earlier.
int32_t DATE_Diff360(const DBDATE* a, const DBDATE* b, int type);
// DATE_DiffDays for DATE_DIFF_ACTUAL, else DATE_Diff360 with the type.
int32_t DATE_Diff(const DBDATE* a, const DBDATE* b, int type);

int DATI_GetNow(DBDATI* out);  // DATI_Now
// 1 for a valid date, a valid time and microseconds in 0..999999.
int DATI_IsValid(const DBDATI* dati);
// 1 when the text is a valid timestamp in the DATI_FromString form.
int DATI_IsString(const char* text);
int DATI_Compare(const DBDATI* a, const DBDATI* b);  // 0 after a message for an invalid one
// Reads "YYYY-MM-DD-HH.MM.SS.UUUUUU" (exactly 26 characters); 1, or 0 after a message.
int DATI_FromString(DBDATI* out, const char* text);
// "YYYY-MM-DD-HH.MM.SS.UUUUUU" into out (DATI_TEXTSIZE bytes); a type other
// than 1 warns and changes nothing. Returns 1.
int DATI_ToString(const DBDATI* dati, char* out, int type);
int32_t DATI_GetMicroseconds(const DBDATI* dati);  // the microseconds field
