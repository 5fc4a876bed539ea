// Moving and comparing field values whose types are known only at run time
// (DOZUR type ids), whole-record copies, and the tolerant double helpers.
#pragma once

#include <cstdint>

// Stores src (of type srcType) converted into dest (of type destType);
// a combination that is not allowed ends the program. Returns 1.
int DATA_Assign(void* dest, int destType, const void* src, int srcType);
// -1, 0 or 1; a combination that is not allowed ends the program.
int DATA_Compare(const void* a, int typeA, const void* b, int typeB);
// Copies as many bytes as the source's first int32 says; returns dest.
void* STRUCT_Assign(void* dest, const void* src);

int DOUBLE_Compare(double a, double b);
int DOUBLE_CompareEps(double a, double b, double eps);
// Modes: 1 half away from zero, 2 up, 3 down, other away from zero.
void DOUBLE_Round(double* v, double unit, int mode);

// out := random number of 1..8 digits; other digit counts end the program.
int DATA_GetNumber(void* unused, int32_t* out, int digits);
int DATA_GetKeyCallback(void* unused1, void* unused2, char* out);
