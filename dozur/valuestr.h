// Value strings: the pool of temporary texts that callers never free one by
// one, the Make_ functions that render record fields as display or SQL text
// (null values render empty), the Reduce_ trimmers, string helpers, SQL LIKE
// and BINARY helpers, the random key generator and the library's fatal error.
//
// Pooled texts (const char*) live until Free_ValueStrings; texts returned as
// char* are copies that the caller frees with myfree.
#pragma once

#include <cstdint>

#include "engine/dates.h"

inline constexpr int VALUESTR_POOLSIZE = 9999;  // pooled strings at most
inline constexpr int VALUESTR_WORKSIZE = 10000; // work buffers of escaping and trimming

// ---- pool --------------------------------------------------------------------
int Hold_ValueStrings();
int Release_ValueStrings();  // below zero ends the program
int Free_ValueStrings();     // frees the pool unless held; returns 1
int ValueStrings_Count();    // pooled strings now

// The text with a backslash before every apostrophe and double quote, pooled.
// n < 0 or strlen(s) > n ends the program.
const char* Make_ValueString(const char* s, int n);
const char* Make_PoolString(const char* s);

// ---- value texts ---------------------------------------------------------------
// The body of an SQL string literal of s, pooled: every apostrophe, double
// quote and backslash gets a backslash before it, so that the SQL lexer reads
// back exactly s (any byte but NUL). The one builder of literals from values:
// write it between two apostrophes. Empty or all-blank text gives a constant
// empty text (not pooled); n < 0 or strlen(s) > n ends the program.
const char* Make_DbValueString(const char* s, int n);
const char* Make_BinaryString(const void* value, int size = 0);
const char* Make_TimeString(const DBTIME* t);
const char* Make_DateString(const DBDATE* d);
const char* Make_DatiString(const DBDATI* dt);
const char* Make_FETimeString(const DBTIME* t);
const char* Make_FEDateString(const DBDATE* d);
const char* Make_FETimestampString(const DBDATI* dt);
const char* Make_HTML_DateString(const DBDATE* d);
const char* Make_HTML_TimestampString(const DBDATI* dt);
const char* Make_CharString(char c);
const char* Make_LogicalString(int v);  // low byte 1/'1' "Ja", 0/'0' "Nein", else ends
const char* Make_ShortString(int16_t v);
const char* Make_LongString(int32_t v);
const char* Make_AmountString(double v);
const char* Make_DoubleString(double v);
const char* Make_Double0String(double v);
char Make_CharValue(char c);  // 0 -> '0', 1 -> '1'
void Set_ValueDecimals(int n);

// ---- trimming ------------------------------------------------------------------
const char* Reduce_String(const char* s);
const char* Reduce_NumString(const char* s);
const char* Reduce_IntString(const char* s);
const char* Reduce_HTML_String(const char* s);
const char* Reduce_HTML_NumString(const char* s);
const char* Reduce_HTML_IntString(const char* s);
char* Make_Reduce_String(const char* s);
char* Make_Reduce_NumString(const char* s);
char* Make_Reduce_IntString(const char* s);
char* Make_Reduce_HTML_String(const char* s);
char* Make_Reduce_HTML_NumString(const char* s);
char* Make_Reduce_HTML_IntString(const char* s);
char* Make_FillString(const char* s, int width);

// ---- string helpers ------------------------------------------------------------
int my_strequal(const char* a, const char* b);
int my_stricmp(const char* a, const char* b);
// dest must hold size + 1 bytes; returns dest.
char* my_strncpy(char* dest, const char* src, int size);
int my_strisblank(const char* s);
int my_strhaslen(const char* s, int n);
int my_strmatch(const char* text, const char* pattern);
int DATA_FitsShort(const int32_t* v);

// ---- LIKE patterns (in place) --------------------------------------------------
char* LIKE_ConvertStars(char* s);
char* LIKE_MakeContains(char* s, int size);

// ---- BINARY values: int16 length, then the bytes ---------------------------------
void BINARY_Init(void* value, int n);
void BINARY_Copy(void* dest, const void* src);
int BINARY_Equal(const void* a, const void* b);
int BINARY_Compare(const void* a, const void* b);
int16_t BINARY_Length(const void* value);

// 8 random printable characters and a NUL; returns dest.
char* DATA_GetKey(char* dest);
[[noreturn]] void DOZUR_Error(int code);
