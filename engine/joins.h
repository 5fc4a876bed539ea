// The row combinations of an evaluated select, found without trying every
// combination: the AND operands at the top of the WHERE expression that
// restrict one table (row-list items) narrow that table's list first, in the
// list's own order, and an equality between attributes of two tables is
// answered through a hash of one table's list. The combinations that remain
// come in the order the odometer walk gives them (table position 0 fastest),
// and each is still evaluated in full by the caller: the plan only leaves
// out combinations for which the expression cannot hold.
#pragma once

#include <cstdint>

#include "engine/exprs.h"

struct STORE;     // engine/store.h
struct JOINPLAN;  // the plan, private to joins.cpp

// Plans the enumeration of `lists` (the list of rows each table position
// enumerates, as the odometer walk would) for the expression. nullptr when
// the expression gives nothing to plan with, or when evaluating it could
// fail for some combinations and not for others (a text compared with a
// date, time or timestamp, or with a BINARY value): then only trying every
// combination gives the same answer.
JOINPLAN* JOIN_Plan(VALEXPR* valexpr, int ntables, INTLIST* const* lists, STORE* const* stores);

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
