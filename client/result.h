// Result handles of the SQL client: DBRESULT, the decoding of an engine reply
// into one (status, message and a RESDATA holding the rows in the binary form
// the engine sends), and access to its headers and values, either as display
// text (formatted on first use and cached in the RESDATA) or copied into
// program variables.
#pragma once

#include <cstdint>

#include "foundation/resdata.h"

// Size of the message of a result or connection handle, the NUL included.
inline constexpr int DB_MSGSIZE = 10000;
// Room that DBres_ValueToText needs for the text of any non-BINARY value
// (the longest is a FLOAT near 1e308 printed with one decimal).
inline constexpr int DB_VALUETEXTSIZE = 400;

// Result statuses.
inline constexpr int DB_COMMAND_OK = 1;      // done, no table ('1', '3', '-' and unknown bytes)
inline constexpr int DB_TUPLES_OK = 2;       // a complete result table ('2')
inline constexpr int DB_TUPLES_PARTIAL = 3;  // a table cut at the row or memory limit ('4')
inline constexpr int DB_BAD_RESPONSE = 4;    // an error reply ('0') or a malformed reply
inline constexpr int DB_NONFATAL_ERROR = 5;  // the statement did not compile (or the handle
                                             // cannot send); nothing was sent
inline constexpr int DB_FATAL_ERROR = 6;     // a connection's status after a failed send/receive

// Client column types (DBrescoltype).
inline constexpr int DBCOL_CHARACTER = 0;
inline constexpr int DBCOL_BINARY = 1;
inline constexpr int DBCOL_SMALLINT = 2;
inline constexpr int DBCOL_INTEGER = 3;
inline constexpr int DBCOL_FLOAT = 4;
inline constexpr int DBCOL_TIME = 5;
inline constexpr int DBCOL_DATE = 6;
inline constexpr int DBCOL_TIMESTAMP = 7;

// The rows of a table reply as a result keeps them (client/result.cpp):
// the reply's bytes, which the result owns, and where each row begins in
// them, so that a result holds its cells once and a cell is found from its
// row's start; display texts are made on first use and kept beside. Only
// the result functions below read or write these fields.
struct DBRESBODY {
    char* bytes;         // the reply (MEM_Malloc), or NULL; every cell lies in it
    int32_t bytes_size;  // bytes allocated at `bytes`
    int32_t count;       // complete rows
    int32_t* starts;     // per row: offset in bytes of its first cell (that cell's length field)
    int32_t starts_size;
    int32_t* widths;  // per column: bytes of each of its cells with the length field, 0 when they vary
    int32_t widths_size;
    int32_t* text_col;  // per column: its place among the columns with display texts, -1 for CHARACTER
    int32_t text_col_size;
    int32_t text_cols;  // columns with display texts
    uint32_t* texts;    // per cell with a display text (row * text_cols + text_col): where it lies, 0 none
    int32_t texts_size;
    int32_t text_cells;  // cells `texts` covers for these rows; 0 until the first text is kept
    char** chunks;       // the display texts, in chunks that never move
    int32_t* chunk_sizes;
    int32_t chunk_count;
    int32_t chunk_cap;
    int32_t chunk_used;  // bytes used in the last chunk
    // The cell found last, so that reading along a row walks on from it.
    mutable int32_t last_row;
    mutable int32_t last_col;
    mutable int32_t last_off;
};

// A result handle, made by DBexec and DBbinexec; the caller owns it and
// gives it back with DBresfree. Read it through the functions below.
struct DBRESULT {
    int status;                // one of the result statuses; DB_COMMAND_OK when made
    char message[DB_MSGSIZE];  // error text, "" when none
    // The columns (names, type codes, sizes) of a table reply, made by
    // DBres_Decode; for a count reply the count in its row count (the table
    // then holds no storage).
    RESDATA rows;
    DBRESBODY body;  // the rows of a table reply
};

// Decodes the reply (bytes and length, as DBrecv copied them) from `offset`
// (1: behind the status byte, which is reply[offset - 1]) into the result,
// which keeps a copy of a table reply's bytes: the caller's stay its own.
// Gives the offset behind what was read, or a negative value after a failure
// (status DB_BAD_RESPONSE, message the reader's text; rows decoded so far
// stay). Never ends the process on a malformed reply: every cell is checked
// against its column before it is kept.
int DBres_Decode(DBRESULT* res, int offset, const char* reply, int length);

// One of the result statuses.
int DBresstatus(const DBRESULT* res);
// The message, ending in exactly one newline (added once when missing, into
// the handle's own buffer, which the pointer reaches until DBresfree); "\n"
// when there is no message.
char* DBreserror(DBRESULT* res);
// Rows of a table, or the count of a count reply; 0 for other results.
int DBrescount(const DBRESULT* res);
// Columns of a table; 0 for other results (a count reply too).
int DBrescolumns(const DBRESULT* res);
// Rows and columns count from 0 and must lie inside the result (unchecked).
// The column's name ("" for an unnamed one); valid until DBresfree.
const char* DBrescolname(const DBRESULT* res, int col);
// The column's type as a DBCOL_ code; -1 for a type code the client does not know.
int DBrescoltype(const DBRESULT* res, int col);
// The column's size in bytes: the width of its values as the engine sends
// them (CHARACTER with the NUL, BINARY with its 2-byte length).
int DBrescolsize(const DBRESULT* res, int col);
// The cell's display text; valid until DBresfree. Made once per cell (dates
// as YYYY-MM-DD, times HH:MM:SS, timestamps YYYY-MM-DD-HH.MM.SS.ffffff,
// FLOAT with up to 14 significant digits, BINARY by DBres_BinaryToText);
// "" for a NULL cell.
const char* DBresvalue(DBRESULT* res, int row, int col);
// The cell's stored bytes (CHARACTER: text and NUL; BINARY: int16 n and n
// bytes; else the value's bytes); valid until DBresfree.
const char* DBresrawvalue(const DBRESULT* res, int row, int col);
// Text form of a BINARY value of n bytes; out must hold 3 * n + 1 characters.
// Printable bytes stand as themselves ('$' doubled); a lone other byte as
// '$' and two hex digits; a run of them as hex digits between two 0xA7 bytes.
void DBres_BinaryToText(char* out, const void* bytes, int n);
// Text form of a value of any non-BINARY type code; `size` is not used; out
// must hold DB_VALUETEXTSIZE characters.
void DBres_ValueToText(char type, int size, const void* value, char* out);
// Copies the cell into a program variable that must hold it: CHARACTER as a
// NUL-terminated text cut to the column's size (a size-2 column gives one
// char, its bytes 0 and 1 turned into '0' and '1'); BINARY as int16 n and n
// bytes; the other types as their fixed bytes. An unknown column type ends
// the process ("(DBfillbinary) Unknown datatype!").
void DBfillbinary(DBRESULT* res, void* dest, int row, int col);
// Gives the result back: it and every pointer taken from it are invalid
// afterwards. NULL is accepted. Up to two results are kept (emptied) to
// serve the next statements; the rest are freed with their rows.
void DBresfree(DBRESULT* res);
