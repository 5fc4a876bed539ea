// Comparison of stored values: the engine's one order and equality
// (CmpData, CmpValues and their per-type functions), LIKE, and the separate
// orders that SELECT's MIN and MAX use. Every function takes pointers to
// values in their stored form (CHARACTER a NUL-terminated text, SMALLINT
// int16, INTEGER int32, FLOAT double, DATE/TIME/TIMESTAMP as DBDATE, DBTIME,
// DBDATI, BINARY an int16 length and its bytes), possibly unaligned inside a
// row. Nothing here allocates: these are the innermost loops of every query.
//
// Which order to use:
//  - CmpData / CmpValues: indexes, WHERE predicates, DISTINCT, ORDER BY.
//    CHARACTER as signed chars with trailing blanks not counting, FLOAT with a
//    tolerance by magnitude.
//  - CmpAttribData: MIN/MAX found directly over a table's rows. CHARACTER as
//    unsigned bytes with blanks counting, FLOAT with the tolerance.
//  - CmpAggData: MIN/MAX kept in evaluated aggregate slots. CHARACTER as
//    unsigned bytes with blanks counting, FLOAT by plain < and >.
//  - StrgLike: LIKE, whole text with blanks counting, case-sensitive.
#pragma once

#include <cstddef>
#include <cstdint>

// Three-way comparison of two values of one data type: negative, 0 or
// positive (-1/0/1 for every type but BINARY, which gives the sign of the
// byte comparison). An unknown type code ends the process (DB_FatalExit).
int CmpData(char type, const void* left, const void* right);

// 1 when `left op right` holds for values of the type, else 0. Operators:
// 'N' <, 'O' >, 'P' <=, 'Q' >=, 'R' =, 'S' <>, and 'V' LIKE for CHARACTER
// only (right is the pattern). An unknown type or an operator the type does
// not serve ends the process (DB_FatalExit).
int CmpValues(char op, char type, const void* left, const void* right);

// Per-type operator functions behind CmpValues: 1 when `left op right`
// holds by the type's CmpData order, else 0; an operator other than 'N' to
// 'S' (and 'V' for texts) prints "(Cmp<Type>Values) <cmp-func unknown>" and
// ends the process (DB_FatalExit).
int CmpStringValues(char op, const char* left, const char* right);  // CmpStrg; 'V' is StrgLike
int CmpShortValues(char op, const void* left, const void* right);   // int16
int CmpIntValues(char op, const void* left, const void* right);     // int32
int CmpDoubleValues(char op, const void* left, const void* right);  // CmpDouble
int CmpDateValues(char op, const void* left, const void* right);    // CmpDate
int CmpTimeValues(char op, const void* left, const void* right);    // CmpTime
int CmpDatiValues(char op, const void* left, const void* right);    // CmpDati
int CmpBinaryValues(char op, const void* left, const void* right);  // as CmpData for BINARY

// Three-way rules, -1, 0 or 1.
// Texts compare as if both were padded with blanks without end (so trailing
// blanks never count), character by character as signed chars.
int CmpStrg(const char* left, const char* right);
// CmpStrg of two texts each of which has `size` bytes that may be read
// (stored values of one attribute): the same answer, with the leading
// words that are equal and hold no end of text stepped over 8 bytes at a time.
int CmpStoredStrg(const char* left, const char* right, int32_t size);
// Equal within a tolerance that grows with the magnitude; NaN equals all.
int CmpDouble(double left, double right);
// The tolerance t of CmpDouble for the larger magnitude m of its operands:
// values are equal when twice their difference lies within t. It never
// falls as m grows and is at most 1.
double CmpDoubleTolerance(double m);
// Its tolerance bands: magnitude m falls into band CmpDoubleBand(m), 0 (m up
// to 100, or NaN) to CMP_DOUBLE_BANDS - 1 (m above 1e15), whose tolerance is
// CmpDoubleBandTolerance(band), so CmpDoubleTolerance(m) is that of m's band.
inline constexpr int CMP_DOUBLE_BANDS = 15;
int CmpDoubleBand(double m);                       // the band of magnitude m
double CmpDoubleBandTolerance(int band);           // a band's tolerance (band unchecked)
int CmpDate(const void* left, const void* right);  // DBDATE
int CmpTime(const void* left, const void* right);  // DBTIME
int CmpDati(const void* left, const void* right);  // DBDATI, pad byte ignored

// A hash of a value under which values that CmpData finds equal agree:
// texts without their trailing blanks, BINARY by its length and bytes,
// TIMESTAMP without its pad byte, the other types by their `size` bytes.
// Not for FLOAT, whose equality has a tolerance. `seed` chains several
// values (start from any constant).
uint64_t CmpDataHash(uint64_t seed, char type, const void* value, int32_t size);

// LIKE: '%' matches any run of characters (also none); every other pattern
// character matches itself exactly. The match covers the whole text,
// trailing blanks included. 1 or 0.
int StrgLike(const char* text, const char* pattern);
// The matcher behind StrgLike on counted texts.
int StrgLikeMatch(const char* pattern, size_t plen, const char* text, size_t tlen);

// ---- MIN/MAX orders of SELECT ----------------------------------------------
// Texts byte by byte as unsigned values up to the NUL; blanks count.
int CmpStrgBytes(const char* left, const char* right);
// Plain comparison of doubles, no tolerance (NaN compares equal).
int CmpDoublePlain(double left, double right);
// Direct-path order (rows of one table): unknown type prints
// "(CmpAttrib) <datatype unknown>" and ends the process.
int CmpAttribData(char type, const void* left, const void* right);
// Evaluating-path order (aggregate slots); unknown type ends the process.
int CmpAggData(char type, const void* left, const void* right);
