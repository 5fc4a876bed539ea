// The token codec of requests and replies: the two process-wide byte buffers
// (the query buffer that the client and generated code fill, the reply buffer
// that the engine fills), the writers that append tokens to them, and the
// readers that take token streams apart again without copying.
//
// Streams are `const char*` with an `int` length; offsets are `int`. Every
// reader takes (offset, stream, length, out..., msg) and returns the offset
// behind what it read, or a negative value with `msg` filled. `msg` must hold
// DBTOK_MSGSIZE bytes (or be NULL: no message); every reader empties it
// first, so a failure never carries a stale text. Pointers given back point
// into the stream itself and live as long as it. Readers never read outside
// 0..length-1 and never end the process. The two reader families differ
// only in the word their end messages use for the stream ("query" or
// "squery").
#pragma once

#include <cstdint>

#include "engine/api.h"
#include "engine/codes.h"

// ---- sizes (DBBUFFER, DB_QueryBuffer and DB_ResultBuffer: engine/api.h) ----

// A text payload's int16 length counts the NUL, so a text holds at most this many characters;
// writers cut a longer text here so the stream stays well-formed.
inline constexpr int DBTOK_MAXTEXT = 32766;
// A data payload's int16 length: writers cut longer data here.
inline constexpr int DBTOK_MAXDATA = 32767;
// Size of the message buffer every reader writes into.
inline constexpr int DBTOK_MSGSIZE = 256;
// Size of a buffer that DBtok_name fills (the longest name and its NUL fit).
inline constexpr int DBTOK_NAMESIZE = 32;

// ---- writers of the query buffer ---------------------------------------------
// Each appends to DB_QueryBuffer, which grows as needed (a buffer that
// would pass 2^31 - 1 bytes ends the process like exhausted memory).
// Integers are little-endian. A text payload is an int16 length that counts
// the NUL, the text (cut to DBTOK_MAXTEXT characters) and the NUL; NULL
// writes "". A data payload is an int16 n and n bytes (n below 0 as 0, cut
// to DBTOK_MAXDATA).

void DBquery_reset();                            // empties the query buffer (its storage stays, unless large)
void DBquery_add(const void* bytes, int32_t n);  // raw bytes
void DBquery_addcmd(char code);                  // the command byte (one byte, as addtok)
void DBquery_addtok(char code);                  // one code byte, no payload
void DBquery_addint(int32_t v);                  // 4 bytes
void DBquery_addstring(const char* text);        // a text payload, no code
// value: a BINARY value as a row holds it (int16 n, then n bytes); writes
// int16 n + 2, int16 n and the n bytes (n below 0 as 0, cut to DBTOK_MAXDATA - 2).
void DBquery_addbinary(const void* value);
void DBquery_adddata32(const void* bytes, int32_t n);                // int32 n, n bytes (below 0 as 0)
void DBquery_addtokname(char code, const char* text);                // code, then a text payload
void DBquery_addtokstring(char code, const char* text);              // the same as addtokname
void DBquery_addtokint(char code, int32_t v);                        // code, then 4 bytes
void DBquery_addtokfloat(char code, double v);                       // code, then 8 bytes
void DBquery_addtokdata(char code, const void* bytes, int n);        // code, then a data payload
void DBquery_addtokdata32(char code, const void* bytes, int32_t n);  // code, then as adddata32

// ---- writers of the reply buffer (the engine's twins) ------------------------
// Each appends to DB_ResultBuffer as its DBquery_ twin does.

void DBresult_reset();  // empties the reply buffer (its storage stays, unless large)
void DBresult_add(const void* bytes, int32_t n);  // raw bytes
void DBresult_addtok(char code);                  // one code byte
void DBresult_addint(int32_t v);                  // 4 bytes
void DBresult_addstring(const char* text);        // column names and CHARACTER cells
void DBresult_addbinary(const void* value);       // BINARY cells
// Any other cell: int16 size, then the size bytes of the row.
void DBresult_adddata(const void* bytes, int n);
void DBresult_adddata32(const void* bytes, int32_t n);                // int32 n, n bytes
void DBresult_addtokname(char code, const char* text);                // code, then a text payload
void DBresult_addtokstring(char code, const char* text);              // the same as addtokname
void DBresult_addtokint(char code, int32_t v);                        // code, then 4 bytes
void DBresult_addtokfloat(char code, double v);                       // code, then 8 bytes
void DBresult_addtokdata(char code, const void* bytes, int n);        // code, then a data payload
void DBresult_addtokdata32(char code, const void* bytes, int32_t n);  // code, then as adddata32

// Reply statuses.
void DBresult_ok();                     // '1'
void DBresult_rows();                   // '2', then the caller writes the table
void DBresult_count(int32_t n);         // '3' and n
void DBresult_rowspartial();            // '4', then the caller writes the table
void DBresult_error(const char* text);  // '0' and a DBTK_ErrorMsg token (plain text, not a format)

// ---- readers: the client's ("query" in messages) ------------------------------
// Failures return -2 with "Syntax error: <what> expected (unexpected end of
// query)" (the code readers leave the "%s" of that text unfilled).

// One code byte, returned with off + 1. At the exact end it gives DBTK_End
// and returns off unchanged (so a caller loop must stop on DBTK_End).
int DBtok_getcode(int off, const char* s, int len, char* code, char* msg);
int DBtok_getshort(int off, const char* s, int len, int16_t* v, char* msg);  // 2 bytes
int DBtok_getint32(int off, const char* s, int len, int32_t* v, char* msg);  // 4 bytes
int DBtok_getdouble(int off, const char* s, int len, double* v, char* msg);  // 8 bytes
// A text payload (int16 length L counting the NUL, L bytes ending in the
// NUL); *text points at it in the stream. L below 1, past the end or not
// ending in a NUL fails.
int DBtok_getnameref(int off, const char* s, int len, const char** text, char* msg);
int DBtok_getstringref(int off, const char* s, int len, const char** text, char* msg);  // as getnameref
// A data payload: int16 n (0 or more, within the stream), then n bytes;
// *bytes points at them in the stream.
int DBtok_getdataref(int off, const char* s, int len, int* n, const char** bytes, char* msg);
// The same with an int32 n.
int DBtok_getdataref32(int off, const char* s, int len, int32_t* n, const char** bytes, char* msg);
// DBtok_expect of 'b', then the text; on failure *text points to a static
// text holding the failure message (overwritten by the next failure).
int DBtok_geterror(int off, const char* s, int len, const char** text, char* msg);

// ---- readers: the engine's ("squery" in messages) -----------------------------

int DBtok_gettoken(int off, const char* s, int len, char* code, char* msg);          // as DBtok_getcode
int DBtok_getint(int off, const char* s, int len, int32_t* v, char* msg);            // as DBtok_getint32
int DBtok_getfloat(int off, const char* s, int len, double* v, char* msg);           // as DBtok_getdouble
int DBtok_getname(int off, const char* s, int len, const char** text, char* msg);    // as getnameref
int DBtok_getstring(int off, const char* s, int len, const char** text, char* msg);  // as getstringref
// A data payload, as DBtok_getdataref.
int SQUERY_GetValue(int off, const char* s, int len, int* n, const char** bytes, char* msg);

// ---- code-checking readers -----------------------------------------------------

// -1 (no message) at the exact end, -2 (no message) beyond it, the offset
// behind the code when it matches, else -2 with "Syntax error: %s expected (found %s)".
int DBtok_expect(int off, const char* s, int len, char code, char* msg);
// DBtok_expect of the payload's code, then the matching reader; -1 at
// the exact end as DBtok_expect.
int DBtok_readshort(int off, const char* s, int len, int16_t* v, char* msg);          // 'c', 2 bytes
int DBtok_readint(int off, const char* s, int len, int32_t* v, char* msg);            // 'd', 4 bytes
int DBtok_readfloat(int off, const char* s, int len, double* v, char* msg);           // 'e', 8 bytes
int DBtok_readname(int off, const char* s, int len, const char** text, char* msg);    // 'a', text
int DBtok_readstring(int off, const char* s, int len, const char** text, char* msg);  // 'f', text

// ---- printable names ----------------------------------------------------------

// The code's printable name, "<unknown token>" for a code without one.
const char* DBtok_namestr(char code);
// Copies the printable name into buf (DBTOK_NAMESIZE bytes; cut to fit).
void DBtok_name(char code, char* buf);
