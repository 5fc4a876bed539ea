// Moving and comparing field values whose types are known only at run time
// (DOZUR type ids), whole-record copies, and the tolerant double helpers.
#pragma once

#include <cstdint>

// Stores src (of type srcType) converted into dest (of type destType);
// a combination that is not allowed ends the program. Returns 1. Allowed:
// CHAR/LOGICAL from either; DATE, TIME, DATI from the same type; any integer
// type from any number (floats truncated, then cut to the destination's
// bits); FLOAT/DOUBLE from any number or from a STRING (a blank text gives
// the null double, an unreadable one a warning); STRING from a STRING or a
// float (its "%f" text, trailing zeros removed). dest must hold the value.
int DATA_Assign(void* dest, int destType, const void* src, int srcType);
// -1, 0 or 1; a combination that is not allowed ends the program. Allowed:
// CHAR/LOGICAL with either, STRING with STRING (equal apart from trailing
// blanks, else my_stricmp), DATE, TIME, DATI each with its own type, and
// any two numbers.
int DATA_Compare(const void* a, int typeA, const void* b, int typeB);
// Copies as many bytes as the source's first int32 says (at least that
// word; a size outside 1..STRUCT_MAXSIZE warns first); returns dest.
void* STRUCT_Assign(void* dest, const void* src);

// -1, 0 or 1 with a tolerance that grows with the larger magnitude (1e-6
// up to 1e9, then up to 1 above 1e15): twice the difference must exceed it.
int DOUBLE_Compare(double a, double b);
// DOUBLE_Compare with a finer tolerance table (1e-14 for small values),
// but never finer than eps.
int DOUBLE_CompareEps(double a, double b, double eps);
// Rounds *v in place to a multiple of unit. Modes: 1 half away from zero,
// 2 up, 3 down, other away from zero. The null double, a unit of 0 and
// values that are not finite are left alone.
void DOUBLE_Round(double* v, double unit, int mode);

// *out := a random number in 0..10^digits - 1 (irand); digits outside 1..8
// end the program. Returns 1.
int DATA_GetNumber(void* unused, int32_t* out, int digits);
// DATA_GetKey(out) (out holds 9 bytes); returns 1.
int DATA_GetKeyCallback(void* unused1, void* unused2, char* out);
