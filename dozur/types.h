// The DOZUR type catalogue (type ids, names, sizes, SQL types, null values,
// type classes) and the generators of C text fragments from which
// table-access modules are written. Their messages begin with the names the
// functions had before they took the prefix TYPE_ ("(_GetTypeId) Error:
// ..."): programs and their logs may look for those texts, so they stay.
// dozur/types_compat.h keeps the old names for programs written against them.
#pragma once

#include <cstdint>

#include "engine/nulls.h"

// Type ids of record fields (ids 15..17 are not used).
inline constexpr int TYPEID_LOGICAL = 1;
inline constexpr int TYPEID_SHORT = 2;
inline constexpr int TYPEID_INT = 3;
inline constexpr int TYPEID_LONG = 4;
inline constexpr int TYPEID_USHORT = 5;
inline constexpr int TYPEID_UINT = 6;
inline constexpr int TYPEID_ULONG = 7;
inline constexpr int TYPEID_FLOAT = 8;
inline constexpr int TYPEID_DOUBLE = 9;
inline constexpr int TYPEID_CHAR = 10;
inline constexpr int TYPEID_STRING = 11;
inline constexpr int TYPEID_DATE = 12;
inline constexpr int TYPEID_TIME = 13;
inline constexpr int TYPEID_DATI = 14;
inline constexpr int TYPEID_BINARY = 18;

// Null values of record fields (a field holding one shows as empty text):
// the engine's markers (engine/nulls.h). The null DATE is 1800-01-01, the
// null DATI 1800-01-01 00:00:00 with 0 microseconds; the null TIME is
// DOZUR's own 00:00:01 (DOZUR_NULL_TIME_*, where nulls.h says why).
inline constexpr int16_t NULL_SHORT = DB_NULL_SMALLINT;
inline constexpr int32_t NULL_LONG = DB_NULL_INTEGER;
inline constexpr double NULL_DOUBLE = DB_NULL_FLOAT;
inline constexpr float NULL_FLOAT = static_cast<float>(DB_NULL_FLOAT);
// 1 when v is the double null (within 1e-12).
int DOUBLE_IsNull(double v);

// Generated texts are formatted in a buffer of this size.
inline constexpr int GEN_TEXTSIZE = 10000;

// Type classes: 1 when the id belongs to the class, else 0 (any int accepted).
int TYPE_IsString(int typeId);   // STRING
int TYPE_IsBinary(int typeId);   // BINARY
int TYPE_IsTime(int typeId);     // TIME
int TYPE_IsDate(int typeId);     // DATE
int TYPE_IsDati(int typeId);     // DATI
int TYPE_IsLogical(int typeId);  // LOGICAL
int TYPE_IsChar(int typeId);     // CHAR and LOGICAL
int TYPE_IsShort(int typeId);    // SHORT and USHORT
int TYPE_IsInteger(int typeId);  // SHORT, INT, LONG and the three unsigned ones
int TYPE_IsFloat(int typeId);    // FLOAT and DOUBLE

// Catalogue look-ups; an unknown type name or id ends the program.
// The id of an upper-case type name ("LOGICAL" ... "DATI", "BINARY").
int TYPE_GetId(const char* typeName);
// Bytes of a field of the type (BINARY: 1); STRING has none and ends the program.
int TYPE_GetSize(int typeId);
// The SQL type of the column for a field ("CHARACTER(1)", "SMALLINT" ...;
// STRING gives "CHARACTER", its size added by the caller). BINARY is not
// known here: it ends the program, with this one message on standard output.
const char* TYPE_GenDBType(int typeId);
// The variable-name prefix of a field ("fs", "fl", "fsz" ...); "" when the
// attribute name already starts with 'f'.
const char* TYPE_GenVarPref(int typeId, const char* attribName);
// The printf conversion for a value of the type inside a WHERE text ('%c'
// and '%s' quoted, %d, %.15g).
const char* TYPE_GenWhereStr(int typeId);
// The printf conversion for an attribute's value inside a generated C string
// literal: integers and non-amount FLOAT bare, everything else in escaped
// double quotes.
const char* TYPE_GenAttribStr(const char* attribName, int typeId);
// TYPE_GenAttribStr for HTML: the same, with "%s" unquoted; BINARY ends the program.
const char* TYPE_GenHTMLAttribStr(const char* attribName, int typeId);

// New texts (free with myfree): C expressions for a variable expression,
// which is copied in as text (never used as a format), with size in place of
// "%d"; cut to GEN_TEXTSIZE - 1 characters.
// The expression that turns the variable into a value text for SQL.
char* TYPE_GenDbValueStr(int typeId, const char* varExpr, int size);
// The DBquery_ call that writes the variable as a data token; an unknown
// type ends the program ("(_GenDBqueryStr) Unknown typeid").
char* TYPE_GenDBqueryStr(int typeId, const char* varExpr);
// The expression that turns the variable into a pooled display text (an
// attribute name containing "FAmount" shows as an amount).
char* TYPE_GenValueStr(const char* attribName, int typeId, const char* varExpr, int size);
// TYPE_GenValueStr whose expression gives a copy the program frees (Make_Reduce_).
char* TYPE_GenMakeValueStr(const char* attribName, int typeId, const char* varExpr, int size);
// TYPE_GenValueStr for HTML pages.
char* TYPE_GenHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size);
// TYPE_GenMakeValueStr for HTML pages.
char* TYPE_GenMakeHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size);

// 1 when part occurs in text; an empty part never does.
int TYPE_StrContains(const char* text, const char* part);
// 1 when text is a C variable expression: an identifier, optionally inside
// parentheses and behind '*', followed by any chain of "." or "->" members.
int TYPE_IsVarExpr(const char* text);
// Checks a value text given for a field of the named type. 1 when it is a
// variable expression (optionally behind '&' or '*'; *isLiteral 0) or a
// literal of the type with nothing after it (*isLiteral 1): 'c' for LOGICAL
// and CHAR, a number for the numeric types, a double-quoted text otherwise,
// of 10, 8 or 26 characters for DATE, TIME and DATI. A STRING literal longer
// than maxLen (when maxLen >= 0) sets *tooLong and is still accepted. 0 for
// anything else. An unknown type name ends the program.
int TYPE_CheckValStr(const char* text, int maxLen, const char* typeName, int* isLiteral, int* tooLong);
