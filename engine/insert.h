// INSERT ('E', from SQL text), INSERT STD ('D', ready values in row layout)
// and INSERT LOAD ('L', INSERT STD without the unique check and without the
// transaction's insert list): one new row version per request, entered in
// the unique hashes and sorted attribute indexes, logged for secure tables.
// Also the helper that INSERT and UPDATE share for CHARACTER fields.
//
// The handlers themselves (Exec_Insert, Exec_StdInsert, Exec_InsertLoad) are
// declared in engine/dispatch.h and registered in its command table.
// SQUERY_GetValue, the reader of a STD value, lives with the codec (codec.h).
#pragma once

#include <cstdint>

#include "engine/catalog.h"

// Attributes one INSERT fills at most: its attribute list, or the table's
// attributes when it has none.
inline constexpr int DB_MAXINSERTATTRIBS = 256;

// Values stored for an attribute that an INSERT's attribute list leaves out.
inline constexpr int16_t DB_NULL_SMALLINT = -32768;
inline constexpr int32_t DB_NULL_INTEGER = -2147483647;  // 0x80000001
inline constexpr double DB_NULL_FLOAT = -1e20;

// Copies the text into a CHARACTER field of `size` bytes (n + 1 for
// CHARACTER(n)): the text, blanks up to n characters, the NUL last. A text
// longer than n is cut to n (callers refuse such texts before); a size below
// 1 writes nothing.
void StrgPadCopy(char* field, const char* text, int32_t size);

// The texts in which a STD value is refused (formats of the statement's own,
// e.g. "(UPDATE STD) ..."): too_long (%.*s value, %d its size, %s attribute,
// %d n), wrong_type (%s attribute, %s table, %c/%c), wrong_length (%d L, %s
// attribute, %d size), bad_text (%s attribute), bad_binary (%d L, %d own
// length, %s attribute).
struct STDVALUE_TEXTS {
    const char* too_long;
    const char* wrong_type;
    const char* wrong_length;
    const char* bad_text;
    const char* bad_binary;
};

// Reads one STD value of every attribute of the table, in the table's order,
// from `off` into `rowdata` (row layout; each field written whole), checking
// every length against its type before a byte is copied. Gives the offset
// behind the last value, or -1 after the error reply. INSERT STD, INSERT
// LOAD and UPDATE STD build their rows with it.
int INSERT_ReadStdValues(TABLE* t, char* rowdata, const char* squery, int length, int off, const STDVALUE_TEXTS* x);

// Writes the value that a left-out attribute gets into its field of the row
// (the whole field: the rest of it zero-filled).
void INSERT_SetNull(const ATTRIB* attrib, char* row);
