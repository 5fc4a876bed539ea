// Predicates that the WHERE reader applies while it reads: comparisons
// (< > <= >= = <>), LIKE, IN and BETWEEN of a local attribute with constants
// or with the values of a one-column subselect. Each such predicate is
// searched once, there and then, and replaced on the WHERE stack by a
// row-list item that restricts the attribute's table to the matching rows.
// What needs two rows at once (attribute against attribute, two constants)
// stays on the stack as operands plus an operator item for run time.
//
// Every function returns 1 when done and 0 after a failure; a failure has
// written the statement's error reply, and the WHERE reader then fails the
// statement. Operands that a predicate consumed go back to the item pool.
#pragma once

#include <cstdint>

#include "engine/sql/exprs.h"
#include "foundation/foundation.h"

// One value read from a subselect result (column 0 of one row). It points
// into the result's cell; nothing is copied.
//   kind 'd' -> ival (SMALLINT widened, INTEGER)
//   kind 'e' -> fval (FLOAT)
//   kind 'f' -> text (CHARACTER, NUL-terminated)
//   kind '4' / '5' / '6' -> data (DBDATE / DBTIME / DBDATI bytes)
//   kind 0xA7 (DBTK_BinaryValue) -> data (int16 length, then the bytes)
// A NULL cell gives kind 0 (it matches no row).
struct RESULTVALUE {
    char kind;
    int32_t ival;
    double fval;
    const char* text;
    const void* data;
};

// Reads the cell of column 0 of `row` (row slots in stored order, not the
// result's output order). 1 done; 0 for a column type it does not know,
// with the error reply "(WHERE) IN-subselect return datatype unknown".
int Get_ResultValue(const RESDATA* result, int32_t row, RESULTVALUE* out);

// 1 while the WHERE expression being read belongs to a reader that takes
// deferred row lists (engine/sql/rowfilter.h): a comparison, LIKE or BETWEEN
// with constants that only a scan of the whole table would answer then
// gives a deferred list instead of scanning. 0 otherwise (the default; a
// select sets it around its own reading and puts the old value back).
extern int Where_DeferScans;

// ---- comparisons: op 'N' <, 'O' >, 'P' <=, 'Q' >=, 'R' =, 'S' <> ----------------

// The operator with its sides exchanged (a op b == b op' a): < and >
// exchange, <= and >= exchange, = and <> stay.
char Where_MirrorOp(char op);

// Applies a comparison to the two items on top of `stack`. `and_follows`: the
// token after the operator is AND, so the item then on top (the AND's left
// side) may narrow the candidate rows. `cands`: the select's candidate lists
// by table position (`ntables` of them).
int Where_Compare(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
                  VALEXPR* stack);

// Attribute item `attr` op each value of the subselect item `subsel`, into `result`.
int Where_CompareSubsel(char op, IDXARRAY* tables, int ntables, const INTLIST* cand, int32_t timestamp,
                        EXPRITEM* attr, EXPRITEM* subsel, EXPRITEM* result);

// One subselect value; the matches are appended to result's list of the
// attribute's table position (marked restricted), counted in *counter with
// the cut at DB_MAXMATCHES (raises TooManyResults).
int Where_SubselInt(char op, IDXARRAY* tables, const INTLIST* cand, int32_t timestamp, int32_t value,
                    EXPRITEM* attr, EXPRITEM* result, int32_t* counter);
// As Where_SubselInt for a FLOAT value.
int Where_SubselFloat(char op, IDXARRAY* tables, const INTLIST* cand, int32_t timestamp, double value,
                      EXPRITEM* attr, EXPRITEM* result, int32_t* counter);
// As Where_SubselInt for a text value, read in the attribute's type.
int Where_SubselString(char op, IDXARRAY* tables, const INTLIST* cand, int32_t timestamp, const char* value,
                       EXPRITEM* attr, EXPRITEM* result, int32_t* counter);

// Attribute item `attr` op a constant item ('d' for IntConst, 'f' for
// StringConst); `result` becomes the row-list item ('h') restricting only the
// attribute's table position. deferred_left: the AND's left side is
// deferred, and so the result's list is left deferred with this condition
// alone for the AND to join (cand is then not used).
int Where_IntConst(char op, IDXARRAY* tables, int ntables, const INTLIST* cand, int32_t timestamp,
                   EXPRITEM* attr, EXPRITEM* constant, EXPRITEM* result, bool deferred_left = false);
// The text constant is read in the attribute's type (as Where_IntConst).
int Where_StringConst(char op, IDXARRAY* tables, int ntables, const INTLIST* cand, int32_t timestamp,
                      EXPRITEM* attr, EXPRITEM* constant, EXPRITEM* result, bool deferred_left = false);

// ---- LIKE ('V'), IN ('M'), BETWEEN ('Y') ----------------------------------------
// Same arguments as Where_Compare. Stack layout (bottom to top):
//   LIKE: attribute, pattern;  BETWEEN: attribute, low, high;
//   IN: attribute, the n values (or one subselect item), an integer item n.
int Where_Like(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
               VALEXPR* stack);
// IN: see above.
int Where_In(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
             VALEXPR* stack);
// BETWEEN: see above.
int Where_Between(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
                  VALEXPR* stack);
