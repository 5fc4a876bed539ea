// Value-expression evaluation: runs the postfix program that the WHERE reader
// left in a ValExpr for one combination of current rows (Eval_ValExpr, with
// Compute_ValExpr per operator and Get_AttribValue per attribute), finds the
// row-list item that restricts the rows to enumerate (Reduce_ResultIdxs), and
// evaluates an EXISTS select into a row-list item of the enclosing select
// (Eval_Exists).
//
// Values taken from rows point into the row; nothing is copied and nothing is
// allocated per evaluation. The evaluation stack is engine-wide.
#pragma once

#include <cstdint>

#include "engine/catalog/catalog.h"
#include "engine/dates.h"
#include "engine/sql/exprs.h"

// Value kinds besides the data-type codes '4', '5', '6'.
inline constexpr char EXPRVAL_Text = 'f';
inline constexpr char EXPRVAL_Int = 'd';
inline constexpr char EXPRVAL_Float = 'e';
inline constexpr char EXPRVAL_Date = '4';
inline constexpr char EXPRVAL_Time = '5';
inline constexpr char EXPRVAL_Dati = '6';
inline constexpr char EXPRVAL_Binary = static_cast<char>(0xA7);
inline constexpr char EXPRVAL_Bool = 'i';
inline constexpr char EXPRVAL_Upper = '#';

// One slot of the evaluation stack (SELECT's aggregate slots have the same shape).
struct EXPRVAL {
    char kind;
    const char* text;  // 'f': NUL-terminated text; 0xA7: int16 length, then the bytes
    char boolean;      // 'i'
    int32_t ival;      // 'd'
    double fval;       // 'e'
    DBDATE date;       // '4'
    DBTIME time;       // '5'
    DBDATI dati;       // '6'
    ATTRIB* attrib;    // '#'
    UPPERREF* upper;   // '#'
};

// The engine-wide evaluation stack (DB_EXPRVALMAX slots) and its count.
extern EXPRVAL DB_ExprVal[DB_EXPRVALMAX];
extern int DB_ExprValCount;  // slots in use, from 0

// Evaluates the ValExpr for the current combination: `rowpos[p]` is the index
// of table position p's current row in its list (the restricting item's list
// for p when `restrict_item` restricts p, else candidates[p]). 1 when the
// expression holds, 0 when it does not or on an error; *error is 1 on an
// error (message printed with MSG_Print), else 0.
int Eval_ValExpr(VALEXPR* valexpr, int* error, IDXARRAY* tables, int32_t timestamp, int ntables,
                 INTLIST* candidates, EXPRITEM* restrict_item, const int32_t* rowpos);

// Applies an operator to the top of the evaluation stack: 1 done, 0 error (*error set).
int Compute_ValExpr(char op, int* error);

// The attribute's value in the given row of its table (texts and BINARY
// values point into the row; the others are copied into *out): 1, or 0 for
// a data type it does not know, a table that is gone, a row id outside the
// store or a row without data.
int Get_AttribValue(IDXARRAY* tables, const ATTRIB* attrib, int32_t row_id, EXPRVAL* out);
// The same for a table's store already at hand (no look-up of the table).
int StoredAttribValue(STORE* store, const ATTRIB* attrib, int32_t row_id, EXPRVAL* out);

// The row-list item at the top of the ValExpr's AND chain, or nullptr.
EXPRITEM* Reduce_ResultIdxs(VALEXPR* valexpr);

// Reads and evaluates the select of an EXISTS (offset: its first token) into
// `item`, a new item of the enclosing select: on return the item's row lists
// hold the EXISTS result. Gives the offset after the select (its ending
// token in *token), or -1 after writing the error reply.
int Eval_Exists(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                IDXARRAY* tables, EXPRITEM* item);
