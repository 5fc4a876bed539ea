// The WHERE reader: reads a postfix WHERE expression ('w' ... 'w') for SELECT,
// the select of an EXISTS, UPDATE and DELETE. While reading it resolves names,
// runs subselects at once, lets the predicates turn conditions on one table
// into row-list items, and combines row-list items with AND, OR and NOT table
// by table. What needs two rows at once stays in the ValExpr for evaluation
// per row combination (evaluate.h).
//
// Subselect nesting: each select whose WHERE expression is being read around
// a subselect is recorded (its table list, identifier list and candidate
// lists) at its nesting level, so that a subselect can resolve qualified
// names of enclosing selects into upper references.
//
// Correlation: only an EXISTS select that refers to one table of the select
// immediately around it is answered exactly (its result restricts that
// table row by row). Every other outer reference (from a value subselect,
// from two levels out or more, or to a second table) would stand for every
// row of the outer table at once and give a wrong answer; it is refused
// while the statement is read, before any row is touched.
#pragma once

#include <cstdint>

#include "engine/sql/exprs.h"
#include "foundation/foundation.h"

// Levels of selects that may enclose a subselect or an EXISTS select.
inline constexpr int DB_MAXSUBSELECTS = 10;

// One enclosing select, recorded while a subselect of it runs.
struct UPPERSELECT {
    INTLIST* tables;      // table list: per table position, the index in the database's table array
    NAMELIST* idents;     // identifier list: per table position, the identifier or an empty name
    INTLIST* candidates;  // candidate lists, one per table position
    int exists_inside;    // 1: the select read one level in is an EXISTS select; 0: a value subselect
};

// Engine-wide, following the recursion of subselects: levels 0 ..
// Where_Depth-1 are the selects around the one being read.
extern UPPERSELECT DB_UpperSelects[DB_MAXSUBSELECTS];
// Number of selects whose WHERE expression is being read around the select
// being read now; 0 for a statement's outermost select (SELECT, DECLARE,
// UPDATE, DELETE).
extern int Where_Depth;

// Reads the WHERE expression starting just after the opening 'w'. `valexpr`
// receives the items (postfix); `candidates` are the select's candidate lists
// (an array indexed by table position); `tablelist`/`idents` its FROM lists
// (for UPDATE and DELETE a one-table list with an empty identifier);
// `uppers`/`upper_count` its upper-reference array (DB_MAXUPPERATTRIBS).
// Returns the offset after the token that follows the closing 'w' (that
// token's code in *token), or -1 after writing the error reply. On failure
// the items already on `valexpr` stay there for the caller to hand back.
int Parse_Where(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                VALEXPR* valexpr, INTLIST* candidates, IDXARRAY* tables, INTLIST* tablelist, NAMELIST* idents,
                UPPERREF* uppers, int* upper_count);

// Applies one operator of the expression to the WHERE stack. `and_follows`
// is 1 when the token after the operator is AND. 1 done, 0 failed (reply written).
int Apply_WhereOp(char op, int and_follows, IDXARRAY* tables, INTLIST* tablelist, int ntables,
                  INTLIST* candidates, int32_t timestamp, VALEXPR* valexpr);

// AND ('y') / OR ('z'): two row-list items are combined table by table into
// one; otherwise the operator stays for evaluation per combination.
int Where_AndOr(char op, IDXARRAY* tables, int ntables, INTLIST* candidates, int32_t timestamp,
                VALEXPR* valexpr);

// NOT ('T'): a row-list item becomes its complement within the candidate rows
// of each table it restricts; otherwise the NOT stays for evaluation.
int Where_Not(char op, IDXARRAY* tables, INTLIST* tablelist, int ntables, INTLIST* candidates,
              int32_t timestamp, VALEXPR* valexpr);

// Hands every item of the ValExpr back to the item pool and empties it.
void Where_FreeItems(VALEXPR* valexpr);
