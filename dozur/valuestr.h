// Value strings: the pool of temporary texts that callers never free one by
// one, the Make_ functions that render record fields as display or SQL text
// (null values render empty), the Reduce_ trimmers, string helpers, SQL LIKE
// and BINARY helpers, the random key generator and the library's fatal error.
//
// Pooled texts (const char*) live until Free_ValueStrings; texts returned as
// char* are copies that the caller frees with myfree. Past VALUESTR_POOLSIZE
// pooled texts the pool warns once on standard error and the further texts
// are never freed. A null value renders as a constant "" (not pooled).
#pragma once

#include <cstdint>

#include "engine/dates.h"

inline constexpr int VALUESTR_POOLSIZE = 9999;   // pooled strings at most
inline constexpr int VALUESTR_WORKSIZE = 10000;  // work buffers of escaping and trimming

// ---- pool --------------------------------------------------------------------
// Holds the pool: Free_ValueStrings frees nothing until every hold is
// released. Holds nest. Returns 1.
int Hold_ValueStrings();
// Ends one hold; returns 1. Without a hold it ends the program ("No
// corresponding Hold_ValueStrings!" on standard error).
int Release_ValueStrings();
int Free_ValueStrings();   // frees every pooled text unless held; returns 1
int ValueStrings_Count();  // pooled strings now

// The text with a backslash before every apostrophe and double quote, pooled.
// n < 0 or strlen(s) > n ends the program.
const char* Make_ValueString(const char* s, int n);
// A pooled copy of s, unchanged and of any length.
const char* Make_PoolString(const char* s);

// ---- value texts ---------------------------------------------------------------
// The body of an SQL string literal of s, pooled: every apostrophe, double
// quote and backslash gets a backslash before it, so that the SQL lexer reads
// back exactly s (any byte but NUL). The one builder of literals from values:
// write it between two apostrophes. Empty or all-blank text gives a constant
// empty text (not pooled); n < 0 or strlen(s) > n ends the program.
const char* Make_DbValueString(const char* s, int n);
// "<binary value>" for a BINARY value (int16 length, bytes) of length other
// than 0, else "" (both pooled); the bytes are not shown, size is not used.
const char* Make_BinaryString(const void* value, int size = 0);
// The SQL forms, pooled, null values included.
const char* Make_TimeString(const DBTIME* t);   // "HH:MM:SS"
const char* Make_DateString(const DBDATE* d);   // "YYYY-MM-DD"
const char* Make_DatiString(const DBDATI* dt);  // "YYYY-MM-DD-HH.MM.SS.ffffff"
// The display forms, pooled; "" for the null value.
const char* Make_FETimeString(const DBTIME* t);        // "HH:MM:SS"
const char* Make_FEDateString(const DBDATE* d);        // "DD.MM.YYYY"
const char* Make_FETimestampString(const DBDATI* dt);  // as Make_DatiString
// The HTML forms, pooled; "" for the null value.
const char* Make_HTML_DateString(const DBDATE* d);        // "D.M.YYYY"
const char* Make_HTML_TimestampString(const DBDATI* dt);  // "D.M.YYYY HH:MM:SS (ffffff)"
// The one character as a pooled text (NUL gives ""), quotes escaped as by
// Make_ValueString.
const char* Make_CharString(char c);
const char* Make_LogicalString(int v);  // low byte 1/'1' "Ja", 0/'0' "Nein", else ends
// Decimal text, pooled; "" for NULL_SHORT.
const char* Make_ShortString(int16_t v);
// Decimal text, pooled; "" for NULL_LONG.
const char* Make_LongString(int32_t v);
// The value with 2 decimals (or the Set_ValueDecimals count when larger),
// pooled; "" for the null double.
const char* Make_AmountString(double v);
// The value with 6 decimals (or the Set_ValueDecimals count when larger),
// trailing zeros and a bare decimal point then removed; pooled; "" for the
// null double.
const char* Make_DoubleString(double v);
// The value rounded to a whole number, pooled; "" for the null double.
const char* Make_Double0String(double v);
char Make_CharValue(char c);  // 0 -> '0', 1 -> '1', any other unchanged
// Sets the decimals of Make_AmountString and Make_DoubleString where they are
// more than their own 2 and 6; such digits are cut, not rounded. Negative
// (the start value) leaves them at their own. Process-wide.
void Set_ValueDecimals(int n);

// ---- trimming ------------------------------------------------------------------
// Reduce_ gives a pooled text, Make_Reduce_ the same text as a copy for
// myfree. The Reduce_HTML_ forms give "-" where the result would be empty.
// s without its trailing blanks.
const char* Reduce_String(const char* s);
// s without trailing blanks and, when it holds a '.' or ',', without the
// trailing zeros after it and then a bare separator ("1.500" gives "1.5").
const char* Reduce_NumString(const char* s);
// s without leading zeros (the last digit stays: "000" gives "0") and
// without trailing blanks.
const char* Reduce_IntString(const char* s);
const char* Reduce_HTML_String(const char* s);     // Reduce_String, "-" for ""
const char* Reduce_HTML_NumString(const char* s);  // Reduce_NumString, "-" for ""
const char* Reduce_HTML_IntString(const char* s);  // Reduce_IntString, "-" for ""
char* Make_Reduce_String(const char* s);           // Reduce_String's text, a copy
char* Make_Reduce_NumString(const char* s);        // Reduce_NumString's text, a copy
char* Make_Reduce_IntString(const char* s);        // Reduce_IntString's text, a copy
char* Make_Reduce_HTML_String(const char* s);      // Reduce_HTML_String's text, a copy
char* Make_Reduce_HTML_NumString(const char* s);   // Reduce_HTML_NumString's text, a copy
char* Make_Reduce_HTML_IntString(const char* s);   // Reduce_HTML_IntString's text, a copy
// A copy of s padded with blanks to width characters (never cut), for myfree.
char* Make_FillString(const char* s, int width);

// ---- string helpers ------------------------------------------------------------
// 1 when the texts are equal apart from trailing blanks, else 0.
int my_strequal(const char* a, const char* b);
// -1, 0 or 1: the texts compared case-blind (toupper of the current locale,
// with the Latin-1 capitals 0xC4, 0xD6, 0xDC ordered as A, O, U); a text
// that is a prefix of the other comes first.
int my_stricmp(const char* a, const char* b);
// Copies src into dest without the trailing blanks beyond size characters;
// what is still longer than size is cut to size with "(my_strncpy): String
// too long" on standard error. dest must hold size + 1 bytes; returns dest.
char* my_strncpy(char* dest, const char* src, int size);
// 1 when s is empty or only white space.
int my_strisblank(const char* s);
// 1 when s has exactly n characters.
int my_strhaslen(const char* s, int n);
// 1 when text matches pattern, in which '*' stands for any run of characters
// and every other character for itself; else 0.
int my_strmatch(const char* text, const char* pattern);
// 1 when *v fits an int16.
int DATA_FitsShort(const int32_t* v);

// ---- LIKE patterns (in place) --------------------------------------------------
// Turns every '*' of s into the LIKE wildcard '%'; returns s.
char* LIKE_ConvertStars(char* s);
// Makes s a "contains" pattern: wraps it in wildcards when s may hold size
// characters (its buffer size + 1 bytes) and they fit, else leaves it
// unwrapped; then LIKE_ConvertStars. Returns s.
char* LIKE_MakeContains(char* s, int size);

// ---- BINARY values: int16 length, then the bytes ---------------------------------
// A negative length word counts as 0 throughout.
// Sets the length to 0 and the n bytes after it to blanks.
void BINARY_Init(void* value, int n);
// Copies the length word and that many bytes; dest must hold them.
void BINARY_Copy(void* dest, const void* src);
// 1 when the values are equal with the shorter padded by blanks, else 0.
int BINARY_Equal(const void* a, const void* b);
// -1, 0 or 1: the shorter value first, equal lengths by their bytes.
int BINARY_Compare(const void* a, const void* b);

// 8 random characters from 32..127 (irand) other than % ' \ ; @ " , / and a
// NUL; returns dest, which must hold 9 bytes.
char* DATA_GetKey(char* dest);
// Prints "DOZUR-Error occurred! Please restart the application!" and ends
// the program with MSG_Exit(code).
[[noreturn]] void DOZUR_Error(int code);
