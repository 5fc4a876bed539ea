// Numbers written and read as text the same way whatever locale the host
// program set, before or after the engine started (setlocale of LC_NUMERIC
// or LC_ALL): always with the decimal point '.', and character classes of
// the "C" locale. Every text that decides a value stored, sent or compared
// goes through these; texts only shown to a user may follow the locale.
// Each call works in the "C" locale on the calling thread alone
// (uselocale), so other threads keep theirs.
#pragma once

#include <cstddef>

// snprintf in the "C" locale.
int CNUM_Format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// sscanf in the "C" locale.
int CNUM_Scan(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
