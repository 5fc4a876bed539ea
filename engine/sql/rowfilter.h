// Deferred row lists. A predicate that could only be answered by scanning
// its whole table lists the rows a scan yields, in scan order, for which a
// condition on the row's own values holds. Such a list need not be made
// while the WHERE expression is read: a ROWLIST may carry the condition
// instead (ROWFILTER) and be made when someone needs its entries, or be
// asked row by row whether it holds a row. The rows and order it stands for
// are exactly those of the scan it replaces, so making it later gives the
// list the scan would have given.
//
// A condition is a small postfix program of comparisons of one table's
// attributes with constants, AND and NOT; AND and NOT of deferred lists of
// one table give deferred lists again, because the scan order is kept by
// both (the rows of one scan filtered twice, or the scan's rows outside a
// filter).
#pragma once

#include <cstdint>

#include "engine/sql/exprs.h"

struct ATTRIB;  // engine/catalog/catalog.h
struct STORE;   // engine/store/store.h

// The most steps a condition holds; combining beyond it gives nullptr.
inline constexpr int32_t ROWFILTER_MAXSTEPS = 16;

// The condition "value op constant" on a table's attribute, read at the
// timestamp. `value` has the attribute's row layout (a CHARACTER value is
// its text up to the NUL, a BINARY one its int16 length and bytes) and is
// copied. op as CmpValues takes it.
ROWFILTER* ROWFILTER_Compare(STORE* store, int32_t timestamp, const ATTRIB* attrib, char op,
                             const void* value);
// The condition "low <= value <= high" (both compared as CmpValues does).
ROWFILTER* ROWFILTER_Between(STORE* store, int32_t timestamp, const ATTRIB* attrib, const void* low,
                             const void* high);
// a AND b (of one store and timestamp), NOT a, and a copy: new conditions,
// the given ones untouched; nullptr when the result would pass
// ROWFILTER_MAXSTEPS.
ROWFILTER* ROWFILTER_And(const ROWFILTER* a, const ROWFILTER* b);
ROWFILTER* ROWFILTER_Not(const ROWFILTER* a);   // see ROWFILTER_And
ROWFILTER* ROWFILTER_Copy(const ROWFILTER* f);  // see ROWFILTER_And (never nullptr)
// Gives the condition's storage back; nullptr is accepted.
void ROWFILTER_Free(ROWFILTER* f);

// Whether the scan yields the row id and the condition holds for it (any
// id accepted). The answer is kept, so asking again costs a bit test.
bool ROWFILTER_Holds(ROWFILTER* f, int32_t row_id);
// The first row of the scan for which the condition holds; -1 when none.
int32_t ROWFILTER_First(const ROWFILTER* f);

// Makes an empty list stand for the rows of the condition (which it takes
// over). The list reads as empty until ROWLIST_Make.
void ROWLIST_Defer(ROWLIST* l, ROWFILTER* f);
// Makes a deferred list's entries: the scan's rows for which its condition
// holds, in scan order.
void ROWLIST_MakeDeferred(ROWLIST* l);
// ROWLIST_MakeDeferred for a deferred list; any other is left as it is.
inline void ROWLIST_Make(ROWLIST* l) {
    if (l->filter != nullptr) ROWLIST_MakeDeferred(l);
}
// Whether the list holds the row id: ROWLIST_Has, or for a deferred list,
// whether its condition holds for a row the scan yields.
inline bool ROWLIST_Holds(const ROWLIST* l, int32_t id) {
    return l->filter != nullptr ? ROWFILTER_Holds(l->filter, id) : ROWLIST_Has(l, id) != 0;
}
