// Values of a request read into attributes' fields, for INSERT and UPDATE:
// the literal value tokens of INSERT and UPDATE (an integer, a float or a
// text, converted to the attribute's type and range-checked), the typed
// values of INSERT STD, INSERT LOAD and UPDATE STD (a type code, a length
// and the field's bytes), and the writing of a converted value into a row.
// Every statement keeps its own message texts; the rules are shared.
#pragma once

#include <cstdint>

#include "engine/catalog/catalog.h"
#include "engine/dates.h"
#include "engine/entry/replyformat.h"

// One attribute and the value a statement gives it (an UPDATE's SET item,
// an INSERT's value), already converted to the attribute's type.
struct SETITEM {
    char type;  // the attribute's type code
    const char*
        text;      // CHARACTER: the text (inside the request); BINARY: the decoded value (int16 n, n bytes)
    int32_t ival;  // SMALLINT, INTEGER; BINARY: where VALUE_ReadLiteral put the value (VALUE_PointBinaries)
    double fval;   // FLOAT
    DBDATE date;
    DBTIME time;
    DBDATI dati;
    ATTRIB* attrib;
};

// The texts in which a statement refuses a literal value (formats of its
// own, e.g. "(UPDATE) ..."), and how it reports a token it cannot read.
struct VALUE_TEXTS {
    // Non-null: a token that cannot be read gives "<read_fail_tag>\n<the
    // reader's message>"; null: the reader's message alone.
    const char* read_fail_tag;
    // 1: a value token of a kind the attribute's type does not take is
    // refused before its payload is read; 0: after.
    int type_before_payload;
    REPLYFORMAT<int, const char*> short_range;  // value, attribute
    // CHARACTER: the value (its length first), its length, attribute, n
    REPLYFORMAT<int, const char*, int, const char*, int> too_long;
    REPLYFORMAT<const char*, const char*, int> bad_binary;  // text, attribute, n
    REPLYFORMAT<const char*> bad_date;                      // text
    REPLYFORMAT<const char*> bad_time;                      // text
    REPLYFORMAT<const char*> bad_timestamp;                 // text
    const char* illegal_value;                              // a token that is no value (plain text)
    REPLYFORMAT<const char*> illegal_type;                  // attribute
};

// Reads the value token at *off into item (whose attrib and type are set),
// moving *off behind it: an integer into SMALLINT (range-checked), INTEGER
// or FLOAT; a float into FLOAT; a text into CHARACTER (no longer than n),
// BINARY, DATE, TIME or TIMESTAMP (each parsed). A BINARY value is decoded
// into storage the module keeps for the running statement, at *binary_used,
// which grows by the attribute's size; its item.text is set by
// VALUE_PointBinaries once the statement has read all its values (the
// storage may move until then). 1, or 0 after the error reply.
int VALUE_ReadLiteral(const char* squery, int length, int* off, SETITEM* item, int32_t* binary_used,
                      const VALUE_TEXTS* texts);

// Points the BINARY items among items[0..n) at their decoded values.
void VALUE_PointBinaries(SETITEM* items, int n);

// Writes the item's value over its attribute's whole field in row.
void VALUE_Write(const SETITEM* item, char* row);

// Copies the text into a CHARACTER field of `size` bytes (n + 1 for
// CHARACTER(n)): the text, blanks up to n characters, the NUL last. A text
// longer than n is cut to n (callers refuse such texts before); a size below
// 1 writes nothing.
void StrgPadCopy(char* field, const char* text, int32_t size);

// The texts in which a STD value is refused (formats of the statement's own,
// e.g. "(UPDATE STD) ...").
struct STDVALUE_TEXTS {
    // the value (its length first), its size, attribute, n
    REPLYFORMAT<int, const char*, int, const char*, int> too_long;
    REPLYFORMAT<const char*, const char*, char, char> wrong_type;  // attribute, table, type/code
    REPLYFORMAT<int, const char*, int> wrong_length;               // L, attribute, size
    REPLYFORMAT<const char*> bad_text;                             // attribute
    REPLYFORMAT<int, int, const char*> bad_binary;                 // L, own length, attribute
};

// Reads one STD value of every attribute of the table, in the table's order,
// from `off` into `rowdata` (row layout; each field written whole), checking
// every length against its type before a byte is copied (these requests also
// come back from the redo log). Gives the offset behind the last value, or -1
// after the error reply.
int VALUE_ReadStdRow(TABLE* t, char* rowdata, const char* squery, int length, int off,
                     const STDVALUE_TEXTS* x);
