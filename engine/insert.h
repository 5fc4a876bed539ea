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
// CHARACTER(n)): the text, blanks up to n characters, the NUL last. The
// caller has made sure that the text has at most n characters.
void StrgPadCopy(char* field, const char* text, int32_t size);

// Writes the value that a left-out attribute gets into its field of the row
// (the whole field: the rest of it zero-filled).
void INSERT_SetNull(const ATTRIB* attrib, char* row);
