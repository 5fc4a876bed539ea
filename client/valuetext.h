// Display texts of result values of every type but BINARY, as the client
// shows them: integers as "%d", DATE "%04d-%02d-%02d", TIME
// "%02d:%02d:%02d", TIMESTAMP "%04d-%02d-%02d-%02d.%02d.%02d.%06d" and FLOAT
// printed with a number of decimals that falls with the magnitude, its
// trailing zeros and a final decimal point removed. The texts are written
// without printf where that gives the same bytes; printf itself makes the
// rest (FLOAT infinities and NaN, magnitudes from 1e17 up, a locale whose
// decimal point is not ".", a rounding mode other than to-nearest).
#pragma once

// Writes the display text of a value of the type code into out, which must
// hold DB_VALUETEXTSIZE (client/result.h) characters; an unknown type gives
// "<datatype unknown>". Returns the text's length.
int DBTEXT_Value(char type, const void* value, char* out);
