// The row combinations of an evaluated select, found without trying every
// combination: the AND operands at the top of the WHERE expression that
// restrict one table (row-list items) narrow that table's list first, in the
// list's own order, and an equality between attributes of two tables is
// answered through a hash of one table's list; a list much longer than its
// partner's keeps only rows with a partner. The combinations that remain
// come in the order the odometer walk gives them (table position 0 fastest),
// and each is still evaluated in full by the caller: the plan only leaves
// out combinations for which the expression cannot hold.
#pragma once

#include <cstdint>

#include "engine/sql/exprs.h"

struct STORE;     // engine/store/store.h
struct JOINPLAN;  // the plan, private to joins.cpp

// Lists the caller has not made yet: such a list stands for every row a scan
// of its table at the timestamp yields, in scan order, and holds only the
// first of them until expand makes it whole. The plan makes what it needs
// of it without the scan where it can: the rows its restrictions list, or
// the rows an index finds for the values of a much shorter partner list.
// A position whose restricting list (the row-list item the caller
// enumerates by) is deferred is handed over the same way: the scan's rows,
// narrowed by that item as by the expression's other row-list operands.
struct JOINLAZY {
    const bool* lazy;  // per table position: the list is not made yet
    int32_t timestamp;
    void (*expand)(void* ctx, int pos);  // makes lists[pos] whole
    void* ctx;
    const EXPRITEM* restrict_item;  // the caller's restricting item, or nullptr
};

// Plans the enumeration of `lists` (the list of rows each table position
// enumerates, as the odometer walk would) for the expression. Row-list
// operands may be deferred (engine/sql/rowfilter.h); the plan asks them row by
// row and makes none of them. nullptr when
// the expression gives nothing to plan with, or when evaluating it could
// fail for some combinations and not for others (a text compared with a
// date, time or timestamp, or with a BINARY value): then only trying every
// combination gives the same answer. lazy may be nullptr (every list made);
// after nullptr the caller makes the lists that are still not made.
JOINPLAN* JOIN_Plan(VALEXPR* valexpr, int ntables, INTLIST* const* lists, STORE* const* stores,
                    const JOINLAZY* lazy);

// The lists the plan enumerates, one per table position (views that the
// plan owns): the expression is evaluated with them as the candidate lists,
// and the row positions handed to `visit` index into them.
INTLIST* JOIN_Lists(JOINPLAN* plan);

// Calls visit(ctx) for every combination the plan keeps, rowpos[p] holding
// the position of the current row in JOIN_Lists(plan)[p]; stops when visit
// returns 0.
void JOIN_Run(JOINPLAN* plan, int32_t* rowpos, int (*visit)(void* ctx), void* ctx);

// Frees the plan and the lists it owns; NULL is accepted.
void JOIN_Free(JOINPLAN* plan);
