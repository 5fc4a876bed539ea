// Predicates applied while a WHERE expression is read: comparisons, LIKE, IN
// and BETWEEN of a local attribute with constants or subselect values become
// row-list items that restrict the attribute's table to the matching rows.
#include "engine/sql/predicates.h"

#include <cassert>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/catalog/tables.h"
#include "engine/codec.h"
#include "engine/codes.h"
#include "engine/dates.h"
#include "engine/entry/dispatch.h"
#include "engine/sql/findrows.h"
#include "engine/sql/rowfilter.h"
#include "engine/values/binlit.h"

// Turns the operands on the expression stack into row lists while a WHERE clause is still being
// read. A handler pops its operands, converts the constants to the attribute's row layout, picks
// the candidate rows (narrowed by an AND's left side where possible) and searches them, then
// pushes one row-list item. Comparison and LIKE push operands they cannot settle yet back with an
// operator item, for run time. When Where_DeferScans is nonzero, a constant predicate that would
// need a whole-table scan leaves a filter in its list instead of row ids. On failure a handler
// reports an error, returns 0 and frees what it popped.
int Where_DeferScans = 0;

namespace {

// A constant converted into the attribute's row layout. CHARACTER values
// point at the constant's own text (no copy); BINARY values are decoded into
// the module's buffer (one BINARY value is alive at a time: only the plain
// comparison accepts BINARY constants).
struct ROWVALUE {
    union {
        int16_t i16;
        int32_t i32;
        double f64;
        DBDATE date;
        DBTIME time;
        DBDATI dati;
    } u;
    // What the searches read. For numbers and dates it points into this same struct's `u`, so a
    // ROWVALUE must outlive the search and must not be copied: the copy's `ptr` would still point
    // at the original.
    const void* ptr;
};

// Zeroed so that bytes a conversion leaves alone (a pad byte) never carry
// stack garbage into a hashed index look-up.
inline void ClearValue(ROWVALUE* v) { memset(v, 0, sizeof *v); }

// The first two bytes are filled separately from the data, which starts at offset 2. The next
// BINARY conversion overwrites both.
char BinaryBuf[2 + TABLE_MAX_BINLEN];

// Looks up by `table_idx`, the key into the table array. That is a different number from an item's
// `table_pos`, which selects candidate and result lists within the expression.
TABLE* TableOf(IDXARRAY* tables, const ATTRIB* a) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(tables, a->table_idx);
    assert(e != nullptr && e->data != nullptr);
    return static_cast<TABLE*>(e->data);
}

inline bool IsAttrib(const EXPRITEM* e) { return e->kind == EXPR_LocalAttrib || e->kind == EXPR_UpperAttrib; }

// Returns 0 so that converters can report the error and fail in one statement.
int IllegalValue(const ATTRIB* a) {
    DBresult_errorf("(WHERE) illegal value for attribute '%s'", a->name);
    return 0;
}

// ---- conversion of constants -----------------------------------------------------

int IntValue(const ATTRIB* a, int32_t v, ROWVALUE* out) {
    switch (a->type) {
        case DBTK_SMALLINT:
            // The range is checked before the cast, which would otherwise turn 40000 into -25536
            // and search for the wrong value. -32768 and 32767 themselves pass.
            if (v < -32768 || v > 32767) {
                DBresult_errorf("(WHERE) illegal SMALLINT-value '%d' for attribute '%s'", v, a->name);
                return 0;
            }
            out->u.i16 = static_cast<int16_t>(v);
            break;
        case DBTK_INTEGER: out->u.i32 = v; break;
        // Widening is exact, since a double holds each 32-bit integer without rounding.
        case DBTK_FLOAT: out->u.f64 = static_cast<double>(v); break;
        default: return IllegalValue(a);
    }
    out->ptr = &out->u;
    return 1;
}

int FloatValue(const ATTRIB* a, double v, ROWVALUE* out) {
    // A float constant is not narrowed: `2.0` against an INTEGER attribute is an error, while the
    // integer constant `2` against a FLOAT attribute is accepted by IntValue.
    if (a->type != DBTK_FLOAT) return IllegalValue(a);
    out->u.f64 = v;
    out->ptr = &out->u;
    return 1;
}

// CHARACTER, DATE, TIME, TIMESTAMP; BINARY only when allow_binary.
int TextValue(const ATTRIB* a, const char* text, bool allow_binary, ROWVALUE* out) {
    switch (a->type) {
        case DBTK_CHARACTER: {
            // One byte of the column size is not available for text, so an attribute of size 21
            // accepts up to 20 bytes. Longer text is an error and is not cut.
            int32_t n = a->size - 1;
            size_t len = strlen(text);
            if (len > static_cast<size_t>(n)) {
                DBresult_errorf("(WHERE) string '%s' (size %d) too long for attribute '%s' (size %d)", text,
                                static_cast<int>(len), a->name, static_cast<int>(n));
                return 0;
            }
            // Only the pointer is kept, so the constant's text has to stay valid for as long as
            // `ptr` is used.
            out->ptr = text;
            return 1;
        }
        case DBTK_BINARY: {
            if (!allow_binary) return IllegalValue(a);
            int32_t n = a->size - 2;
            // The room is the smaller of the column's capacity and the buffer's, so decoding
            // cannot be given more space than BinaryBuf has behind its two leading bytes. A column
            // size below 2 makes it negative, which the next test rejects.
            int32_t room = n < TABLE_MAX_BINLEN ? n : TABLE_MAX_BINLEN;
            if (room < 0 || !BINARY_FromString(text, BinaryBuf + 2, BinaryBuf, room)) {
                DBresult_errorf("(WHERE) Binary value '%s' invalid for attribute '%s' (size %d)", text,
                                a->name, static_cast<int>(n));
                return 0;
            }
            out->ptr = BinaryBuf;
            return 1;
        }
        case DBTK_DATE:
            if (!StrgToDate(&out->u.date, text)) {
                DBresult_errorf("(WHERE) illegal DATE value '%s' given for attribute '%s'", text, a->name);
                return 0;
            }
            break;
        case DBTK_TIME:
            if (!StrgToTime(&out->u.time, text)) {
                DBresult_errorf("(WHERE) illegal TIME value '%s' given for attribute %s", text, a->name);
                return 0;
            }
            break;
        case DBTK_TIMESTAMP:
            if (!StrgToDati(&out->u.dati, text)) {
                DBresult_errorf("(WHERE) illegal TIMESTAMP value '%s' given for attribute %s", text, a->name);
                return 0;
            }
            break;
        default: return IllegalValue(a);
    }
    // Reached only by the date and time types, whose value was parsed into `u`. The CHARACTER and
    // BINARY cases returned earlier because their `ptr` leads elsewhere.
    out->ptr = &out->u;
    return 1;
}

// ---- result items ----------------------------------------------------------------

// A row-list item with no table restricted yet.
void StartResult(EXPRITEM* result, int ntables) {
    result->kind = EXPR_RowList;
    // The count is clamped to the item's own capacity so that the memset stays within its flags.
    // Clearing matters because items come from a pool; a flag left set would make an untouched
    // table look restricted.
    int n = ntables < result->lists_cap ? ntables : result->lists_cap;
    if (n > 0) memset(EXPRITEM_Flags(result), 0, static_cast<size_t>(n));
}

// The list of the attribute's table position, marked restricted (emptied
// the first time).
ROWLIST* ResultList(EXPRITEM* result, const EXPRITEM* attr) {
    assert(attr->table_pos >= 0 && attr->table_pos < DB_MAXEXPRTABLES);
    return EXPRITEM_UseList(result, attr->table_pos);
}

// Searches `op value` for the attribute into the result (no cut).
void Search(char op, IDXARRAY* tables, const INTLIST* cand, int32_t ts, const EXPRITEM* attr,
            EXPRITEM* result, const void* value) {
    ROWLIST* out = ResultList(result, attr);
    Find_RowIdxs(op, &TableOf(tables, attr->attrib)->store, ts, attr->attrib, cand, out, value, cand->count);
}

void SearchCut(char op, IDXARRAY* tables, const INTLIST* cand, int32_t ts, const EXPRITEM* attr,
               EXPRITEM* result, const void* value, int32_t* counter) {
    // The counter belongs to the caller and runs on through the searches for the successive values
    // of one subselect, so the cut applies to their total and not to each value separately.
    ROWLIST* out = ResultList(result, attr);
    Find_RowIdxsCut(op, &TableOf(tables, attr->attrib)->store, ts, attr->attrib, cand, out, value,
                    cand->count, counter, &TooManyResults);
}

// The candidate rows of the attribute's table position: the select's list,
// or, when an AND follows and the item below the operands (the AND's left
// side) restricts that table, the rows that the left side kept. When those
// are deferred they are made first, unless the caller leaves its own
// condition deferred too (can_defer): then *deferred is set and there are
// no candidates (nullptr).
const INTLIST* Candidates(int and_follows, const VALEXPR* stack, int32_t below, INTLIST* cands,
                          const EXPRITEM* attr, bool can_defer = false, bool* deferred = nullptr) {
    int pos = attr->table_pos;
    // `below` is -1 when nothing lies under the operands, so it is tested before the stack is
    // read.
    if (and_follows && below >= 0 && below < stack->count) {
        EXPRITEM* left = static_cast<EXPRITEM*>(PTRSTACK_Get(stack, below));
        if (left != nullptr && left->kind == EXPR_RowList && EXPRITEM_Restricts(left, pos)) {
            ROWLIST* l = EXPRITEM_Rows(left, pos);
            if (l->filter != nullptr && can_defer) {
                *deferred = true;
                return nullptr;
            }
            // The ids have to be made before the list is handed out, since a deferred list holds a
            // filter in place of them. The returned pointer leads into the left item, which stays
            // on the stack during the search.
            ROWLIST_Make(l);
            return &l->ids;
        }
    }
    return &cands[pos];
}

// A single id of -1 is the marker for the whole table, not a row index. An empty list is
// different: it means no candidates.
inline bool IsAllRows(const INTLIST* cand) { return cand->count == 1 && cand->items[0] == -1; }

// Searches `op value` (or, with `high`, value <= row value <= high) for the
// attribute into the result, among the candidates `cand`. When the AND's
// left side is deferred (`deferred_left`), the condition is left deferred alone:
// the AND joins it to the left side (Where_AndOr), which gives the scan's
// rows meeting both, in scan order, as a walk of the left side's rows
// would. Where only a scan of the whole table would answer, and the reader
// takes deferred lists, the result's list is left deferred too.
void SearchOrDefer(char op, IDXARRAY* tables, const INTLIST* cand, bool deferred_left, int32_t ts,
                   const EXPRITEM* attr, EXPRITEM* result, const void* value, const void* high = nullptr) {
    // Marks the table restricted before anything is searched, so a predicate that matches no row
    // still restricts it to nothing.
    ROWLIST* out = ResultList(result, attr);
    const ATTRIB* a = attr->attrib;
    STORE* store = &TableOf(tables, a)->store;
    // Built on demand, because the filter is needed only on the two paths that defer. When `high`
    // is given, `op` plays no part.
    auto condition = [&] {
        return high != nullptr ? ROWFILTER_Between(store, ts, a, value, high)
                               : ROWFILTER_Compare(store, ts, a, op, value);
    };
    // Has to come before the candidates are looked at: on this path `cand` is nullptr, and
    // IsAllRows would read through it.
    if (deferred_left) {
        ROWLIST_Defer(out, condition());
        return;
    }
    if (Where_DeferScans && IsAllRows(cand)) {
        const bool answered = high != nullptr ? Find_RowIdxsBetweenIndexed(a, out, value, high)
                                              : Find_RowIdxsIndexed(op, store, a, out, value);
        // An index look-up that answers has already put its rows in `out`. Only when it declines
        // is the filter stored, to be evaluated when the rows are made.
        if (!answered) ROWLIST_Defer(out, condition());
        return;
    }
    if (high != nullptr)
        Find_RowIdxsBetween(store, ts, a, cand, out, value, high, cand->count);
    else
        Find_RowIdxs(op, store, ts, a, cand, out, value, cand->count);
}

// Leaves a predicate for run time: left, right and the operator item.
void PushRuntime(VALEXPR* stack, EXPRITEM* left, EXPRITEM* right, EXPRITEM* opitem, char op) {
    // The result item allocated for a row list is reused as the operator, its kind being the
    // operator code itself. Pushing left, right, operator keeps postfix order.
    opitem->kind = op;
    PTRSTACK_Push(stack, left);
    PTRSTACK_Push(stack, right);
    PTRSTACK_Push(stack, opitem);
}

// Takes only items already popped, since one still on the stack would be freed while the stack
// refers to it. Unused slots are passed as nullptr, and the returned 0 lets callers write `return
// Fail(...)`.
int Fail(EXPRITEM* a, EXPRITEM* b, EXPRITEM* c) {
    // Popped operands and the unused result item are no longer on the stack
    // that the caller hands back; give them back here.
    EXPRITEM_Free(a);
    EXPRITEM_Free(b);
    EXPRITEM_Free(c);
    return 0;
}

// The predicate is done: its row-list item goes on the stack in place of
// the operands it consumed, which go back to the pool.
int Succeed(VALEXPR* stack, EXPRITEM* result, EXPRITEM* a, EXPRITEM* b, EXPRITEM* c) {
    // The operands must have been popped by now, so that the result lands where they were,
    // directly above an AND's left side if there is one.
    PTRSTACK_Push(stack, result);
    EXPRITEM_Free(a);
    EXPRITEM_Free(b);
    EXPRITEM_Free(c);
    return 1;
}

bool IsConst(char kind) { return kind == EXPR_IntConst || kind == EXPR_FloatConst || kind == EXPR_TextConst; }

// A constant of an IN list (or a subselect value read as one), '=' search.
int InValue(IDXARRAY* tables, const INTLIST* cand, int32_t ts, const EXPRITEM* attr, EXPRITEM* result,
            char kind, int32_t ival, double fval, const char* text, int32_t* counter) {
    ROWVALUE v;
    ClearValue(&v);
    int ok;
    // Only the three constant kinds are searched. DATE, TIME, TIMESTAMP and BINARY values read
    // from a subselect end in the default case and fail the predicate.
    switch (kind) {
        case EXPR_IntConst: ok = IntValue(attr->attrib, ival, &v); break;
        case EXPR_FloatConst: ok = FloatValue(attr->attrib, fval, &v); break;
        case EXPR_TextConst: ok = TextValue(attr->attrib, text, false, &v); break;
        default: DBresult_error("(WHERE) invalid operands for IN-operator"); return 0;
    }
    if (!ok) return 0;
    // A counter comes with subselect values, whose number is not known in advance; the constants
    // of a written list pass nullptr and are searched without a cut.
    if (counter != nullptr)
        SearchCut(DBTK_EQ, tables, cand, ts, attr, result, v.ptr, counter);
    else
        Search(DBTK_EQ, tables, cand, ts, attr, result, v.ptr);
    return 1;
}

}  // namespace

// Gives the operator that keeps the meaning when the operands change sides: `5 < a` becomes `a >
// 5`, and `5 <= a` becomes `a >= 5`. Operators outside these four are returned unchanged.
char Where_MirrorOp(char op) {
    switch (op) {
        case DBTK_LT: return DBTK_GT;
        case DBTK_GT: return DBTK_LT;
        case DBTK_LE: return DBTK_GE;
        case DBTK_GE: return DBTK_LE;
        default: return op;
    }
}

// ---- subselect values ------------------------------------------------------------

int Get_ResultValue(const RESDATA* result, int32_t row, RESULTVALUE* out) {
    assert(row >= 0 && row < result->row_count && result->col_count >= 1);
    const char* cell = result->rows[row][0];
    out->kind = 0;
    out->ival = 0;
    out->fval = 0.0;
    out->text = nullptr;
    out->data = nullptr;
    char type = result->types[0];
    // Tested before the NULL check, so an unknown column type is reported even when the cell is
    // empty.
    if (get_typesize(type, 0) < 0) {  // not a column type
        DBresult_error("(WHERE) IN-subselect return datatype unknown");
        return 0;
    }
    if (cell == nullptr) return 1;  // a NULL cell: kind 0, matches nothing
    switch (type) {
        case DBTK_CHARACTER:
            out->kind = EXPR_TextConst;
            // Points into the result row without copying, so the value can be used only while the
            // subselect's result exists. The same holds for `data` below.
            out->text = cell;
            break;
        case DBTK_SMALLINT: {
            int16_t v;
            // Copied bytewise because a cell is a plain char pointer with no promise of alignment
            // for wider types.
            memcpy(&v, cell, sizeof v);
            out->kind = EXPR_IntConst;
            out->ival = v;
            break;
        }
        case DBTK_INTEGER:
            memcpy(&out->ival, cell, sizeof out->ival);
            out->kind = EXPR_IntConst;
            break;
        case DBTK_FLOAT:
            memcpy(&out->fval, cell, sizeof out->fval);
            out->kind = EXPR_FloatConst;
            break;
        case DBTK_BINARY:
            out->kind = DBTK_BinaryValue;
            out->data = cell;
            break;
        default:  // DATE, TIME, TIMESTAMP: the value as the row holds it
            out->kind = type;
            out->data = cell;
            break;
    }
    return 1;
}

int Where_SubselInt(char op, IDXARRAY* tables, const INTLIST* cand, int32_t timestamp, int32_t value,
                    EXPRITEM* attr, EXPRITEM* result, int32_t* counter) {
    ROWVALUE v;
    ClearValue(&v);
    if (!IntValue(attr->attrib, value, &v)) return 0;
    // Adds to the result without calling StartResult, which the caller must have done once.
    // Starting again here would clear the restriction and lose the rows of earlier values.
    SearchCut(op, tables, cand, timestamp, attr, result, v.ptr, counter);
    return 1;
}

int Where_SubselFloat(char op, IDXARRAY* tables, const INTLIST* cand, int32_t timestamp, double value,
                      EXPRITEM* attr, EXPRITEM* result, int32_t* counter) {
    ROWVALUE v;
    ClearValue(&v);
    if (!FloatValue(attr->attrib, value, &v)) return 0;
    SearchCut(op, tables, cand, timestamp, attr, result, v.ptr, counter);
    return 1;
}

int Where_SubselString(char op, IDXARRAY* tables, const INTLIST* cand, int32_t timestamp, const char* value,
                       EXPRITEM* attr, EXPRITEM* result, int32_t* counter) {
    ROWVALUE v;
    ClearValue(&v);
    // BINARY is refused here, as in IN and BETWEEN; only Where_StringConst allows it.
    if (!TextValue(attr->attrib, value, false, &v)) return 0;
    SearchCut(op, tables, cand, timestamp, attr, result, v.ptr, counter);
    return 1;
}

// Runs one search per subselect value into the same result list, so a row qualifies if the
// comparison holds for at least one value. With `a > (subselect)` yielding 3 and 5, a row with a =
// 4 is kept because of the 3.
int Where_CompareSubsel(char op, IDXARRAY* tables, int ntables, const INTLIST* cand, int32_t timestamp,
                        EXPRITEM* attr, EXPRITEM* subsel, EXPRITEM* result) {
    StartResult(result, ntables);
    int32_t counter = 0;
    const RESDATA* r = subsel->result;
    if (r == nullptr || r->col_count != 1) {
        DBresult_error("(WHERE) subselect returns more than one column");
        return 0;
    }
    // Restricted from the start: no row of an empty subselect (or of one
    // whose values match nothing) satisfies the comparison.
    ResultList(result, attr);
    // Stops reading values once the shared counter reaches DB_MAXMATCHES.
    for (int32_t row = 0; row < r->row_count && counter < DB_MAXMATCHES; row++) {
        RESULTVALUE v;
        if (!Get_ResultValue(r, row, &v)) return 0;
        int ok = 1;
        switch (v.kind) {
            case 0: break;  // NULL cell
            case EXPR_IntConst:
                ok = Where_SubselInt(op, tables, cand, timestamp, v.ival, attr, result, &counter);
                break;
            case EXPR_FloatConst:
                ok = Where_SubselFloat(op, tables, cand, timestamp, v.fval, attr, result, &counter);
                break;
            case EXPR_TextConst:
                ok = Where_SubselString(op, tables, cand, timestamp, v.text, attr, result, &counter);
                break;
            case DBTK_DATE:
            case DBTK_TIME:
            case DBTK_TIMESTAMP:
                // These values are compared in their stored form with no conversion, so the types
                // must be identical: a DATE cell against a TIMESTAMP attribute is refused.
                if (attr->attrib->type != v.kind) return IllegalValue(attr->attrib);
                SearchCut(op, tables, cand, timestamp, attr, result, v.data, &counter);
                break;
            default: DBresult_error("(WHERE) invalid operands"); return 0;
        }
        if (!ok) return 0;
    }
    return 1;
}

int Where_IntConst(char op, IDXARRAY* tables, int ntables, const INTLIST* cand, int32_t timestamp,
                   EXPRITEM* attr, EXPRITEM* constant, EXPRITEM* result, bool deferred_left) {
    ROWVALUE v;
    ClearValue(&v);
    // Conversion comes first, so a bad constant returns before the result is touched and the
    // caller only has to free it.
    if (!IntValue(attr->attrib, constant->ival, &v)) return 0;
    StartResult(result, ntables);
    SearchOrDefer(op, tables, cand, deferred_left, timestamp, attr, result, v.ptr);
    return 1;
}

int Where_StringConst(char op, IDXARRAY* tables, int ntables, const INTLIST* cand, int32_t timestamp,
                      EXPRITEM* attr, EXPRITEM* constant, EXPRITEM* result, bool deferred_left) {
    ROWVALUE v;
    ClearValue(&v);
    if (!TextValue(attr->attrib, constant->text, true, &v)) return 0;
    StartResult(result, ntables);
    SearchOrDefer(op, tables, cand, deferred_left, timestamp, attr, result, v.ptr);
    return 1;
}

// ---- comparisons -----------------------------------------------------------------

int Where_Compare(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
                  VALEXPR* stack) {
    EXPRITEM* result = EXPRITEM_New();
    if (stack->count < 2) {
        DBresult_error("(WHERE) operands missing");
        return Fail(result, nullptr, nullptr);
    }
    // The right operand was pushed last, so it comes off first.
    EXPRITEM* right = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    EXPRITEM* left = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));

    // Tested before the check for upper attributes: an attribute of an outer query is accepted
    // when compared with another attribute, which waits for run time, but not when compared with a
    // constant.
    if (IsAttrib(left) && IsAttrib(right)) {
        PushRuntime(stack, left, right, result, op);
        return 1;
    }
    if (left->kind == EXPR_UpperAttrib || right->kind == EXPR_UpperAttrib) {
        DBresult_error("(WHERE) Invalid usage of non-local attribute");
        return Fail(left, right, result);
    }
    if (right->kind == EXPR_LocalAttrib && left->kind != EXPR_LocalAttrib) {
        EXPRITEM* t = left;
        left = right;
        right = t;
        // Swapping the sides requires turning the operator round as well, otherwise `5 < a` would
        // be searched as `a < 5`.
        op = Where_MirrorOp(op);
    }
    if (left->kind != EXPR_LocalAttrib) {
        PushRuntime(stack, left, right, result, op);
        return 1;
    }
    // Anything other than a subselect or a constant has no value yet, so the comparison waits for
    // run time.
    if (right->kind != EXPR_RowList && !IsConst(right->kind)) {
        PushRuntime(stack, left, right, result, op);
        return 1;
    }
    // A subselect's values are searched at once; a constant's search may be
    // left deferred.
    bool deferred_left = false;
    // With both operands popped, `count - 1` is the item beneath them. For a stack of left side,
    // attribute and constant, the count falls from 3 to 1 and index 0 is the left side. A
    // subselect passes false, because its repeated searches need actual row ids.
    const INTLIST* cand = Candidates(and_follows, stack, stack->count - 1, cands, left,
                                     right->kind != EXPR_RowList, &deferred_left);
    int ok;
    switch (right->kind) {
        case EXPR_RowList:
            ok = Where_CompareSubsel(op, tables, ntables, cand, timestamp, left, right, result);
            break;
        case EXPR_IntConst:
            ok = Where_IntConst(op, tables, ntables, cand, timestamp, left, right, result, deferred_left);
            break;
        case EXPR_FloatConst: {
            ROWVALUE v;
            ClearValue(&v);
            ok = FloatValue(left->attrib, right->fval, &v);
            if (ok) {
                StartResult(result, ntables);
                SearchOrDefer(op, tables, cand, deferred_left, timestamp, left, result, v.ptr);
            }
            break;
        }
        // Only text constants arrive here, as the test above let through no other kinds.
        default:
            ok = Where_StringConst(op, tables, ntables, cand, timestamp, left, right, result, deferred_left);
            break;
    }
    if (!ok) return Fail(left, right, result);
    return Succeed(stack, result, left, right, nullptr);
}

// ---- LIKE, IN, BETWEEN -----------------------------------------------------------

int Where_Like(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
               VALEXPR* stack) {
    (void)op;  // always LIKE
    EXPRITEM* result = EXPRITEM_New();
    if (stack->count < 2) {
        DBresult_error("(WHERE) operands missing for LIKE-operator");
        return Fail(result, nullptr, nullptr);
    }
    EXPRITEM* right = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    EXPRITEM* left = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    // Unlike a comparison, LIKE between two attributes is an error and is not left for run time.
    if (IsAttrib(left) && IsAttrib(right)) {
        DBresult_error("(WHERE) LIKE-operator requires string operand");
        return Fail(left, right, result);
    }
    if (left->kind == EXPR_UpperAttrib || right->kind == EXPR_UpperAttrib) {
        DBresult_error("(WHERE) Invalid usage of non-local attribute");
        return Fail(left, right, result);
    }
    // No operator is mirrored here, so `'ab%' LIKE a` is treated exactly as `a LIKE 'ab%'`.
    if (right->kind == EXPR_LocalAttrib && left->kind != EXPR_LocalAttrib) {
        EXPRITEM* t = left;
        left = right;
        right = t;
    }
    if (left->kind != EXPR_LocalAttrib || right->kind != EXPR_TextConst) {
        PushRuntime(stack, left, right, result, DBTK_LIKE);
        return 1;
    }
    const ATTRIB* a = left->attrib;
    if (a->type != DBTK_CHARACTER) {
        IllegalValue(a);
        return Fail(left, right, result);
    }
    ROWVALUE v;
    ClearValue(&v);
    // The pattern passes the same length check as a stored string, wildcards included, so a
    // pattern longer than the column is an error even if it could match shorter text.
    if (!TextValue(a, right->text, false, &v)) return Fail(left, right, result);
    bool deferred_left = false;
    const INTLIST* cand = Candidates(and_follows, stack, stack->count - 1, cands, left, true, &deferred_left);
    StartResult(result, ntables);
    SearchOrDefer(DBTK_LIKE, tables, cand, deferred_left, timestamp, left, result, v.ptr);
    return Succeed(stack, result, left, right, nullptr);
}

int Where_In(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
             VALEXPR* stack) {
    (void)op;
    EXPRITEM* result = EXPRITEM_New();
    if (stack->count < 3) {
        DBresult_error("(WHERE) operands for IN-operator missing");
        return Fail(result, nullptr, nullptr);
    }
    // The stack holds the attribute, then the n values, then their count on top.
    EXPRITEM* count = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    // The count itself is already popped, so n values plus the attribute must remain. The sum is
    // formed in 64 bits because adding 1 to the largest 32-bit count would overflow.
    if (count->kind != EXPR_IntConst || count->ival < 1 ||
        static_cast<int64_t>(stack->count) < static_cast<int64_t>(count->ival) + 1) {
        DBresult_error("(WHERE) IN-operands-count invalid");
        return Fail(count, result, nullptr);
    }
    int32_t n = count->ival;
    EXPRITEM_Free(count);
    // With five items left and n = 3, this gives 1: the attribute is at index 1, the values at 2
    // to 4, and an AND's left side at 0.
    int32_t left_at = stack->count - 1 - n;
    // Read in place and not popped. Until the loop has finished the attribute still belongs to the
    // stack, which is why the failures below free only the result.
    EXPRITEM* left = static_cast<EXPRITEM*>(PTRSTACK_Get(stack, left_at));
    if (left->kind == EXPR_UpperAttrib) {
        DBresult_error("(WHERE) Invalid usage of non-local attribute");
        return Fail(result, nullptr, nullptr);
    }
    if (left->kind != EXPR_LocalAttrib) {
        DBresult_error("(WHERE) IN-left-operand not an attribute");
        return Fail(result, nullptr, nullptr);
    }
    // Does not ask to defer, so a deferred left side is made into row ids first. Each value of the
    // list is then searched among the same candidates.
    const INTLIST* cand = Candidates(and_follows, stack, left_at - 1, cands, left);
    StartResult(result, ntables);

    // Values come off the stack last to first, and their matches gather in one result list.
    for (int32_t i = 0; i < n; i++) {
        EXPRITEM* value = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
        int ok = 1;
        if (value->kind == EXPR_RowList) {
            const RESDATA* r = value->result;
            // A subselect has to be the sole argument; it cannot be mixed with constants or with a
            // second subselect.
            if (n != 1) {
                DBresult_error("(WHERE) IN-subselect with more than one argument");
                ok = 0;
            } else if (r == nullptr || r->col_count != 1) {
                DBresult_error("(WHERE) IN-subselect returns more than one column");
                ok = 0;
            } else {
                ResultList(result, left);  // restricted even when nothing matches
                int32_t counter = 0;
                for (int32_t row = 0; ok && row < r->row_count && counter < DB_MAXMATCHES; row++) {
                    RESULTVALUE v;
                    if (!Get_ResultValue(r, row, &v)) {
                        ok = 0;
                    } else if (v.kind != 0) {  // a NULL cell matches nothing
                        ok = InValue(tables, cand, timestamp, left, result, v.kind, v.ival, v.fval, v.text,
                                     &counter);
                    }
                }
            }
        } else if (IsConst(value->kind)) {
            ok = InValue(tables, cand, timestamp, left, result, value->kind, value->ival, value->fval,
                         value->text, nullptr);
        } else {
            DBresult_error("(WHERE) invalid operands for IN-operator");
            ok = 0;
        }
        // This value has left the stack, so it is freed on success and failure alike, before the
        // outcome is tested.
        EXPRITEM_Free(value);
        if (!ok) return Fail(result, nullptr, nullptr);
    }
    // Takes the attribute off so that Succeed can free it and the result takes its place.
    PTRSTACK_Pop(stack);  // the left operand
    return Succeed(stack, result, left, nullptr, nullptr);
}

int Where_Between(char op, int and_follows, IDXARRAY* tables, int ntables, INTLIST* cands, int32_t timestamp,
                  VALEXPR* stack) {
    (void)op;
    EXPRITEM* result = EXPRITEM_New();
    if (stack->count < 3) {
        DBresult_error("(WHERE) operands missing for BETWEEN-operator");
        return Fail(result, nullptr, nullptr);
    }
    EXPRITEM* high = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    EXPRITEM* low = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    EXPRITEM* attr = static_cast<EXPRITEM*>(PTRSTACK_Pop(stack));
    // Four items are held here while Fail takes three, so the result is freed separately.
    auto fail = [&]() {
        Fail(high, low, attr);
        EXPRITEM_Free(result);
        return 0;
    };
    if (attr->kind == EXPR_UpperAttrib || low->kind == EXPR_UpperAttrib || high->kind == EXPR_UpperAttrib) {
        DBresult_error("(WHERE) Invalid usage of non-local attribute");
        return fail();
    }
    if (attr->kind != EXPR_LocalAttrib || low->kind == EXPR_LocalAttrib || high->kind == EXPR_LocalAttrib) {
        DBresult_error("(WHERE) BETWEEN-operator requires constant operands");
        return fail();
    }
    // Mixed bounds are widened to float: `BETWEEN 1 AND 2.5` becomes 1.0 to 2.5. FloatValue then
    // accepts them only for a FLOAT attribute.
    if (low->kind == EXPR_IntConst && high->kind == EXPR_FloatConst) {
        low->kind = EXPR_FloatConst;
        low->fval = static_cast<double>(low->ival);
    } else if (low->kind == EXPR_FloatConst && high->kind == EXPR_IntConst) {
        high->kind = EXPR_FloatConst;
        high->fval = static_cast<double>(high->ival);
    }
    if (low->kind != high->kind) {
        DBresult_error("(WHERE) incompatible operands for BETWEEN-operator");
        return fail();
    }
    // The kinds are known to be equal by now, so testing the lower bound covers both.
    if (!IsConst(low->kind)) {
        DBresult_error("(WHERE) invalid operands for BETWEEN-operator");
        return fail();
    }
    const ATTRIB* a = attr->attrib;
    // Each bound needs its own storage, because both must be valid during the one search. BINARY
    // bounds are refused below, as they would share BinaryBuf and the second would overwrite the
    // first.
    ROWVALUE lo, hi;
    ClearValue(&lo);
    ClearValue(&hi);
    int ok;
    switch (low->kind) {
        // The lower bound is converted first, and if it fails the upper one is not tried, so a
        // single error is reported.
        case EXPR_IntConst: ok = IntValue(a, low->ival, &lo) && IntValue(a, high->ival, &hi); break;
        case EXPR_FloatConst: ok = FloatValue(a, low->fval, &lo) && FloatValue(a, high->fval, &hi); break;
        default: ok = TextValue(a, low->text, false, &lo) && TextValue(a, high->text, false, &hi); break;
    }
    if (!ok) return fail();
    bool deferred_left = false;
    const INTLIST* cand = Candidates(and_follows, stack, stack->count - 1, cands, attr, true, &deferred_left);
    StartResult(result, ntables);
    // The bounds are neither compared nor swapped: `BETWEEN 5 AND 1` is searched as written and
    // asks for values that are at least 5 and at most 1.
    SearchOrDefer(DBTK_BETWEEN, tables, cand, deferred_left, timestamp, attr, result, lo.ptr, hi.ptr);
    return Succeed(stack, result, high, low, attr);
}
