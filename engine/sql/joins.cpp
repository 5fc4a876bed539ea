// Planned enumeration of an evaluated select's row combinations.
//
// The WHERE expression holds for a combination only if every operand of the
// ANDs at its top holds. A row-list item among them admits a combination
// exactly when each table it restricts has its current row in the item's
// list, so each such table's list can be narrowed to those rows first; the
// odometer walk over the narrowed lists meets the surviving combinations in
// the same order as over the full ones. An equality between attributes of
// two tables (types compared exactly: the integers, texts, BINARY, dates,
// times, timestamps) is answered while walking: the walk is a nest of loops
// with the last table position outermost, and the inner of the two tables
// finds its rows with the outer one's value through a hash of its list,
// visiting them in list order.
//
// A list much longer than a partner's in an equality keeps only the rows
// that have a partner there (rows without one are in no combination the
// expression admits); the walk over the shortened lists meets the same
// combinations in the same order. A list the caller has not made (every
// row of a table) is made from its restrictions' lists, or through an index
// from a short partner's values, and put into scan order; only where
// neither serves is the table scanned. A restriction whose list was left
// deferred (a condition on the row's values that only a scan would have
// listed) is asked row by row of the rows the list is made of, so that a
// table reached through a partner's index is never scanned for it.
//
// What the plan leaves out are combinations for which the expression is
// false, never ones it would fail on: evaluating an expression fails either
// for every combination (types that cannot be compared) or, when a text or
// BINARY value is converted to a date or compared with BINARY, for some rows
// only; the second kind is not planned at all, and the caller finds the
// first kind by evaluating the walk's first combination.
#include "engine/sql/joins.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/catalog/catalog.h"
#include "engine/codes.h"
#include "engine/sql/evaluate.h"
#include "engine/sql/hashchains.h"
#include "engine/sql/rowfilter.h"
#include "engine/store/idxsort.h"
#include "engine/store/store.h"
#include "engine/store/uidx.h"
#include "engine/values/compare.h"

namespace {

// The kind of value an operand gives the evaluation (0: one it does not know).
char ValueKind(const EXPRITEM* e) {
    switch (e->kind) {
        case EXPR_LocalAttrib:
        case EXPR_UpperAttrib:
            switch (e->attrib->type) {
                case DBTK_CHARACTER: return EXPRVAL_Text;
                case DBTK_SMALLINT:
                case DBTK_INTEGER: return EXPRVAL_Int;
                case DBTK_FLOAT: return EXPRVAL_Float;
                case DBTK_DATE: return EXPRVAL_Date;
                case DBTK_TIME: return EXPRVAL_Time;
                case DBTK_TIMESTAMP: return EXPRVAL_Dati;
                case DBTK_BINARY: return EXPRVAL_Binary;
                default: return 0;
            }
        case EXPR_IntConst: return EXPRVAL_Int;
        case EXPR_FloatConst: return EXPRVAL_Float;
        case EXPR_TextConst: return EXPRVAL_Text;
        default: return EXPRVAL_Bool;  // row-list items and operators
    }
}

bool IsDateKind(char k) { return k == EXPRVAL_Date || k == EXPRVAL_Time || k == EXPRVAL_Dati; }
bool IsBytesKind(char k) { return k == EXPRVAL_Text || k == EXPRVAL_Binary; }

// A comparison of these kinds converts values taken from rows, which can
// fail for one row and not for another.
bool RowDependentFailure(char a, char b) {
    return (IsBytesKind(a) && IsDateKind(b)) || (IsDateKind(a) && IsBytesKind(b)) ||
           (IsBytesKind(a) && IsBytesKind(b) && a != b);
}

bool IsComparison(char k) { return k >= DBTK_LT && k <= DBTK_NE; }

// Operands an item takes from the postfix list; -1 for a kind it does not know.
int Arity(char k) {
    switch (k) {
        case EXPR_LocalAttrib:
        case EXPR_UpperAttrib:
        case EXPR_IntConst:
        case EXPR_FloatConst:
        case EXPR_TextConst:
        case EXPR_RowList: return 0;
        case DBTK_NOT: return 1;
        case DBTK_AND:
        case DBTK_OR:
        case DBTK_LIKE: return 2;
        default: return IsComparison(k) ? 2 : -1;
    }
}

// An equality between an attribute of table position lo and one of hi > lo.
struct JOINEDGE {
    int32_t lo, hi;
    const ATTRIB* alo;
    const ATTRIB* ahi;
};

// Types whose equality is exact and so can be hashed: the integers with one
// another, every other type but FLOAT with itself.
bool IsInteger(const ATTRIB* a) { return a->type == DBTK_SMALLINT || a->type == DBTK_INTEGER; }

bool Hashable(const ATTRIB* a, const ATTRIB* b) {
    if (IsInteger(a) || IsInteger(b)) return IsInteger(a) && IsInteger(b);
    return a->type == b->type && a->type != DBTK_FLOAT;
}

int32_t LoadInt(const ATTRIB* a, const char* v) {
    if (a->type == DBTK_SMALLINT) {
        int16_t s;
        memcpy(&s, v, 2);
        return s;
    }
    int32_t i;
    memcpy(&i, v, 4);
    return i;
}

uint64_t ValueHash(const ATTRIB* a, const char* v) {
    if (IsInteger(a)) {
        // The commonest join keys, hashed here without a call.
        uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(LoadInt(a, v))) * 0x9e3779b97f4a7c15ull;
        return h ^ (h >> 29);
    }
    return CmpDataHash(0xcbf29ce484222325ull, a->type, v, a->size);
}

bool ValuesEqual(const ATTRIB* a, const char* va, const ATTRIB* b, const char* vb) {
    if (IsInteger(a)) return LoadInt(a, va) == LoadInt(b, vb);
    return CmpData(a->type, va, vb) == 0;
}

struct LEVEL {
    INTLIST own;  // the narrowed list (when `owned`)
    int owned;
    ROWFILTER** conds;  // the deferred row-list operands restricting it
    int32_t nconds;
    int32_t driver;   // edge whose hash finds this position's rows; -1: every row
    int32_t* checks;  // further edges of this position with an outer one
    int32_t nchecks;
    HASHCHAINS byvalue;  // the list's positions by the driver's attribute
};

}  // namespace

struct JOINPLAN {
    int ntables;
    INTLIST* views;  // per position: the list walked (own or the caller's)
    LEVEL* levels;
    STORE** stores;
    JOINEDGE* edges;
    int32_t nedges;
    int32_t* rowpos;
    int (*visit)(void*);
    void* ctx;
    int stopped;
};

namespace {

const char* ValueAt(const JOINPLAN* jp, int p, const ATTRIB* a, int32_t index) {
    return STORE_Data(jp->stores[p], jp->views[p].items[index]) + a->offset;
}

// A hash of a list's positions by one attribute's value; each chain runs in
// list order.
void HashByValue(HASHCHAINS* c, const INTLIST* list, const STORE* store, const ATTRIB* a) {
    c->Init(list->count);
    // Filed from the last, so that each chain runs in list order.
    for (int32_t i = list->count - 1; i >= 0; i--)
        c->Add(i, ValueHash(a, STORE_Data(store, list->items[i]) + a->offset));
}

void BuildHash(JOINPLAN* jp, int p) {
    LEVEL* l = &jp->levels[p];
    HashByValue(&l->byvalue, &jp->views[p], jp->stores[p], jp->edges[l->driver].alo);
}

// ---- making and shortening the lists -----------------------------------------------

// Rows a scan yields, each once, into the order the scan yields them.
void ScanOrder(const STORE* s, INTLIST* l) {
    auto later = [s](int32_t a, int32_t b) {
        return s->slots[STORE_ChainSlot(s, a)].chain_no > s->slots[STORE_ChainSlot(s, b)].chain_no;
    };
    if (!std::is_sorted(l->items, l->items + l->count, later))
        std::sort(l->items, l->items + l->count, later);
}

// Whether every keep list holds the id.
bool HeldByAll(const ROWLIST* const* keep, int32_t nkeep, int32_t id) {
    for (int32_t k = 0; k < nkeep; k++)
        if (!ROWLIST_Has(keep[k], id)) return false;
    return true;
}

// Whether every deferred operand holds the id.
bool MeetsAll(ROWFILTER* const* conds, int32_t nconds, int32_t id) {
    for (int32_t k = 0; k < nconds; k++)
        if (!ROWFILTER_Holds(conds[k], id)) return false;
    return true;
}

// The rows of a table that a scan yields and that every keep list holds,
// in scan order: the scan's list narrowed by the keep lists, made from the
// shortest of them.
void ListFromKeeps(const STORE* s, int32_t ts, const ROWLIST* const* keep, int32_t nkeep, INTLIST* out) {
    int32_t shortest = 0;
    for (int32_t k = 1; k < nkeep; k++)
        if (keep[k]->ids.count < keep[shortest]->ids.count) shortest = k;
    const INTLIST* from = &keep[shortest]->ids;
    for (int32_t i = 0; i < from->count; i++) {
        const int32_t id = from->items[i];
        if (HeldByAll(keep, nkeep, id) && STORE_Yields(s, id, ts)) INTLIST_Add(out, id);
    }
    ScanOrder(s, out);
}

// The rows of p's table whose attribute a equals attribute b of some row of
// the list `values` (table q), found through a's unique or sorted index, in
// scan order. false (out empty) when a has neither or when the rows found
// come near a quarter of the table, where the scan costs no more.
bool ListThroughIndex(STORE* s, int32_t ts, const ATTRIB* a, const STORE* q, const INTLIST* values,
                      const ATTRIB* b, INTLIST* out) {
    const bool sorted = a->index_count > 0 && a->sortidx != nullptr;
    const int32_t most = s->used / 4;
    bool unique = true;
    for (int32_t i = 0; i < values->count; i++) {
        const int32_t v = LoadInt(b, STORE_Data(q, values->items[i]) + b->offset);
        char key[4];
        if (a->type == DBTK_SMALLINT) {
            if (v < INT16_MIN || v > INT16_MAX) continue;
            const int16_t k = static_cast<int16_t>(v);
            memcpy(key, &k, 2);
        } else {
            memcpy(key, &v, 4);
        }
        const int32_t row = unique ? Find_UniqueRow(s, a, key) : -2;
        if (row >= 0) INTLIST_Add(out, row);
        if (row != -2) continue;
        unique = false;
        if (!sorted || out->count > most) {
            INTLIST_Reset(out);
            return false;
        }
        IDXSORT_Search(a->sortidx, 'R', key, out);
    }
    if (out->count > most) {
        INTLIST_Reset(out);
        return false;
    }
    // Each row once (values repeat), then only what the scan yields.
    std::sort(out->items, out->items + out->count);
    int32_t n = 0;
    for (int32_t i = 0; i < out->count; i++)
        if ((i == 0 || out->items[i] != out->items[i - 1]) && STORE_Yields(s, out->items[i], ts))
            out->items[n++] = out->items[i];
    out->count = n;
    ScanOrder(s, out);
    return true;
}

void RunLevel(JOINPLAN* jp, int p);

// Takes row `index` for position p when the further equalities hold, and
// goes on inward. false once the walk is to stop.
bool TakeRow(JOINPLAN* jp, int p, int32_t index) {
    const LEVEL* l = &jp->levels[p];
    for (int32_t c = 0; c < l->nchecks; c++) {
        const JOINEDGE* e = &jp->edges[l->checks[c]];
        if (!ValuesEqual(e->alo, ValueAt(jp, p, e->alo, index), e->ahi,
                         ValueAt(jp, e->hi, e->ahi, jp->rowpos[e->hi])))
            return true;
    }
    jp->rowpos[p] = index;
    if (p > 0) {
        RunLevel(jp, p - 1);
    } else if (!jp->visit(jp->ctx)) {
        jp->stopped = 1;
    }
    return !jp->stopped;
}

void RunLevel(JOINPLAN* jp, int p) {
    const LEVEL* l = &jp->levels[p];
    if (l->driver < 0) {
        const int32_t n = jp->views[p].count;
        for (int32_t i = 0; i < n; i++)
            if (!TakeRow(jp, p, i)) return;
        return;
    }
    const JOINEDGE* e = &jp->edges[l->driver];
    const char* v = ValueAt(jp, e->hi, e->ahi, jp->rowpos[e->hi]);
    const uint64_t h = ValueHash(e->ahi, v);
    const HASHCHAINS& byvalue = l->byvalue;
    for (int32_t i = byvalue.First(h); i != -1; i = byvalue.next[i]) {
        if (byvalue.hash[i] != h || !ValuesEqual(e->alo, ValueAt(jp, p, e->alo, i), e->ahi, v)) continue;
        if (!TakeRow(jp, p, i)) return;
    }
}

// The postfix list as a tree: for each item the index where its operand
// subtree starts. false when the list is no well-formed expression.
bool SubtreeStarts(const VALEXPR* v, int32_t* start) {
    int32_t* stack = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * (static_cast<size_t>(v->count) + 1)));
    int32_t sp = 0;
    bool ok = true;
    for (int32_t i = 0; i < v->count && ok; i++) {
        const int arity = Arity(static_cast<const EXPRITEM*>(v->items[i])->kind);
        if (arity < 0 || sp < arity) {
            ok = false;
            break;
        }
        start[i] = arity == 0 ? i : start[stack[sp - arity]];
        sp -= arity;
        stack[sp++] = i;
    }
    ok = ok && sp == 1;
    MEM_Free(stack);
    return ok;
}

}  // namespace

namespace {

// Keeps in position big's list the rows whose attribute abig equals
// attribute asmall of some row of position small's list. true when rows went.
bool KeepPartnered(JOINPLAN* jp, int big, const ATTRIB* abig, int small, const ATTRIB* asmall) {
    HASHCHAINS partners;
    HashByValue(&partners, &jp->views[small], jp->stores[small], asmall);
    const INTLIST* from = &jp->views[big];
    INTLIST kept;
    INTLIST_Init(&kept);
    for (int32_t i = 0; i < from->count; i++) {
        const char* v = ValueAt(jp, big, abig, i);
        const uint64_t h = ValueHash(abig, v);
        for (int32_t j = partners.First(h); j != -1; j = partners.next[j]) {
            if (partners.hash[j] == h && ValuesEqual(abig, v, asmall, ValueAt(jp, small, asmall, j))) {
                INTLIST_Add(&kept, from->items[i]);
                break;
            }
        }
    }
    partners.Free();
    if (kept.count == from->count) {
        INTLIST_Free(&kept);
        return false;
    }
    LEVEL* l = &jp->levels[big];
    if (l->owned) INTLIST_Free(&l->own);
    l->own = kept;
    l->owned = 1;
    jp->views[big] = l->own;
    return true;
}

// Keeps in position p's list the rows its deferred operands hold, in order.
void KeepMeeting(JOINPLAN* jp, int p) {
    LEVEL* l = &jp->levels[p];
    if (l->nconds == 0) return;
    const INTLIST from = jp->views[p];
    INTLIST kept;
    INTLIST_Init(&kept);
    for (int32_t i = 0; i < from.count; i++)
        if (MeetsAll(l->conds, l->nconds, from.items[i])) INTLIST_Add(&kept, from.items[i]);
    if (l->owned) INTLIST_Free(&l->own);
    l->own = kept;
    l->owned = 1;
    jp->views[p] = l->own;
}

// Unrestricted lists the caller has not made: through an index where a
// partner's list is much shorter than the table, else made whole, the
// smallest table first (its list may then lead into a larger one).
void MakePending(JOINPLAN* jp, bool* pending, const JOINLAZY* lazy, INTLIST* const* lists) {
    for (bool progress = true;;) {
        if (!progress) {
            int smallest = -1;
            for (int p = 0; p < jp->ntables; p++)
                if (pending[p] && (smallest < 0 || jp->stores[p]->used < jp->stores[smallest]->used))
                    smallest = p;
            if (smallest < 0) return;
            lazy->expand(lazy->ctx, smallest);
            jp->views[smallest] = *lists[smallest];
            KeepMeeting(jp, smallest);
            pending[smallest] = false;
        }
        progress = false;
        for (int32_t i = 0; i < jp->nedges; i++) {
            const JOINEDGE& e = jp->edges[i];
            for (int side = 0; side < 2; side++) {
                const int p = side == 0 ? e.lo : e.hi;
                const int q = side == 0 ? e.hi : e.lo;
                const ATTRIB* a = side == 0 ? e.alo : e.ahi;
                const ATTRIB* b = side == 0 ? e.ahi : e.alo;
                if (!pending[p] || pending[q] || !IsInteger(a) || !IsInteger(b)) continue;
                if (static_cast<int64_t>(jp->views[q].count) * 8 > jp->stores[p]->used) continue;
                LEVEL* l = &jp->levels[p];
                INTLIST_Init(&l->own);
                if (!ListThroughIndex(jp->stores[p], lazy->timestamp, a, jp->stores[q], &jp->views[q], b,
                                      &l->own)) {
                    INTLIST_Free(&l->own);
                    continue;
                }
                l->owned = 1;
                jp->views[p] = l->own;
                KeepMeeting(jp, p);
                pending[p] = false;
                progress = true;
            }
        }
    }
}

}  // namespace

namespace {

const EXPRITEM* ItemAt(const VALEXPR* valexpr, int32_t i) {
    return static_cast<const EXPRITEM*>(valexpr->items[i]);
}

// The operands of the ANDs at the top of the expression, into conj (room
// for every item), given where each item's operand subtree starts. -1 when
// the expression cannot be planned: no comparison may fail for some rows
// only.
int32_t TopConjuncts(const VALEXPR* valexpr, const int32_t* start, int32_t* conj) {
    const int32_t count = valexpr->count;
    for (int32_t i = 0; i < count; i++) {
        const char k = ItemAt(valexpr, i)->kind;
        if (Arity(k) == 0 && ValueKind(ItemAt(valexpr, i)) == 0) return -1;
        if (!IsComparison(k)) continue;
        const int32_t right = i - 1;
        const int32_t left = start[right] - 1;
        if (RowDependentFailure(ValueKind(ItemAt(valexpr, left)), ValueKind(ItemAt(valexpr, right))))
            return -1;
    }
    int32_t nconj = 0;
    int32_t* todo = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(count)));
    int32_t ntodo = 0;
    todo[ntodo++] = count - 1;
    while (ntodo > 0) {
        const int32_t i = todo[--ntodo];
        if (ItemAt(valexpr, i)->kind == DBTK_AND) {
            todo[ntodo++] = i - 1;
            todo[ntodo++] = start[i - 1] - 1;
        } else {
            conj[nconj++] = i;
        }
    }
    MEM_Free(todo);
    return nconj;
}

// The equalities between attributes of two tables among the operands, into
// edges (room for nconj); *narrows tells whether a row-list operand
// restricts a table to some of its rows.
int32_t FindEdges(const VALEXPR* valexpr, int ntables, const int32_t* start, const int32_t* conj,
                  int32_t nconj, JOINEDGE* edges, bool* narrows) {
    int32_t nedges = 0;
    *narrows = false;
    for (int32_t c = 0; c < nconj; c++) {
        const EXPRITEM* e = ItemAt(valexpr, conj[c]);
        if (e->kind == EXPR_RowList) {
            for (int p = 0; p < ntables; p++)
                *narrows = *narrows || (EXPRITEM_Restricts(e, p) && !EXPRITEM_Rows(e, p)->has_all);
            continue;
        }
        if (e->kind != DBTK_EQ) continue;
        const EXPRITEM* l = ItemAt(valexpr, start[conj[c] - 1] - 1);
        const EXPRITEM* r = ItemAt(valexpr, conj[c] - 1);
        if (l->kind != EXPR_LocalAttrib || r->kind != EXPR_LocalAttrib || l->table_pos == r->table_pos ||
            l->table_pos < 0 || r->table_pos < 0 || l->table_pos >= ntables || r->table_pos >= ntables ||
            !Hashable(l->attrib, r->attrib))
            continue;
        if (l->table_pos > r->table_pos) std::swap(l, r);
        edges[nedges++] = JOINEDGE{l->table_pos, r->table_pos, l->attrib, r->attrib};
    }
    return nedges;
}

// The list position p starts from: the caller's list, kept where the
// row-list operands that restrict p hold a row (made lists) and its
// deferred operands meet it, or, for a list the caller has not made, made
// from the made lists. false when p has neither and its list is left to
// MakePending.
bool StartList(JOINPLAN* jp, int p, const VALEXPR* valexpr, const int32_t* conj, int32_t nconj,
               INTLIST* const* lists, const JOINLAZY* lazy) {
    LEVEL* l = &jp->levels[p];
    // The row-list operands that restrict this position: made lists
    // (keep) and deferred ones (conds), the caller's restricting item
    // among them.
    const ROWLIST* keep[DB_EXPRVALMAX];
    int32_t nkeep = 0;
    l->conds = static_cast<ROWFILTER**>(MEM_Malloc(sizeof(ROWFILTER*) * (static_cast<size_t>(nconj) + 1)));
    auto add = [&](const ROWLIST* rl) {
        if (rl->filter == nullptr) {
            keep[nkeep++] = rl;
            return;
        }
        for (int32_t k = 0; k < l->nconds; k++)
            if (l->conds[k] == rl->filter) return;
        l->conds[l->nconds++] = rl->filter;
    };
    for (int32_t c = 0; c < nconj; c++) {
        const EXPRITEM* e = ItemAt(valexpr, conj[c]);
        if (e->kind == EXPR_RowList && EXPRITEM_Restricts(e, p) && !EXPRITEM_Rows(e, p)->has_all)
            add(EXPRITEM_Rows(e, p));
    }
    const EXPRITEM* ri = lazy != nullptr ? lazy->restrict_item : nullptr;
    if (ri != nullptr && EXPRITEM_Restricts(ri, p) && EXPRITEM_Rows(ri, p)->filter != nullptr)
        add(EXPRITEM_Rows(ri, p));
    if (lazy != nullptr && lazy->lazy[p]) {
        if (nkeep == 0) return false;
        INTLIST_Init(&l->own);
        l->owned = 1;
        ListFromKeeps(jp->stores[p], lazy->timestamp, keep, nkeep, &l->own);
        jp->views[p] = l->own;
        KeepMeeting(jp, p);
        return true;
    }
    const INTLIST* from = lists[p];
    if (nkeep == 0 && l->nconds == 0) {
        jp->views[p] = *from;  // walked as it is
        return true;
    }
    INTLIST_Init(&l->own);
    l->owned = 1;
    for (int32_t i = 0; i < from->count; i++) {
        const int32_t id = from->items[i];
        if (HeldByAll(keep, nkeep, id) && MeetsAll(l->conds, l->nconds, id)) INTLIST_Add(&l->own, id);
    }
    jp->views[p] = l->own;
    return true;
}

// A list much longer than its partner's keeps only rows with a partner,
// until no list shortens (each pass costs the lists' length).
void KeepPartneredRows(JOINPLAN* jp) {
    for (int pass = 0; pass < jp->ntables; pass++) {
        bool shortened = false;
        for (int32_t i = 0; i < jp->nedges; i++) {
            const JOINEDGE& e = jp->edges[i];
            const int64_t nlo = jp->views[e.lo].count;
            const int64_t nhi = jp->views[e.hi].count;
            if (nlo * 4 <= nhi)
                shortened = KeepPartnered(jp, e.hi, e.ahi, e.lo, e.alo) || shortened;
            else if (nhi * 4 <= nlo)
                shortened = KeepPartnered(jp, e.lo, e.alo, e.hi, e.ahi) || shortened;
        }
        if (!shortened) break;
    }
}

// Each equality is answered at its inner table: the first through the
// hash, the others checked there.
void AnswerEqualities(JOINPLAN* jp) {
    for (int32_t i = 0; i < jp->nedges; i++) {
        LEVEL* l = &jp->levels[jp->edges[i].lo];
        if (l->driver < 0) {
            l->driver = i;
            continue;
        }
        if (l->checks == nullptr)
            l->checks = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(jp->nedges)));
        l->checks[l->nchecks++] = i;
    }
    for (int p = 0; p < jp->ntables; p++)
        if (jp->levels[p].driver >= 0) BuildHash(jp, p);
}

}  // namespace

JOINPLAN* JOIN_Plan(VALEXPR* valexpr, int ntables, INTLIST* const* lists, STORE* const* stores,
                    const JOINLAZY* lazy) {
    const int32_t count = valexpr->count;
    if (count == 0 || count >= DB_EXPRVALMAX || ntables > DB_MAXEXPRTABLES) return nullptr;
    int32_t* start = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(count)));
    int32_t* conj = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(count)));
    const int32_t nconj = SubtreeStarts(valexpr, start) ? TopConjuncts(valexpr, start, conj) : -1;
    JOINEDGE* edges = nullptr;
    int32_t nedges = 0;
    bool narrows = false;
    if (nconj >= 0) {
        edges = static_cast<JOINEDGE*>(MEM_Malloc(sizeof(JOINEDGE) * (static_cast<size_t>(nconj) + 1)));
        nedges = FindEdges(valexpr, ntables, start, conj, nconj, edges, &narrows);
    }
    MEM_Free(start);
    if (nconj < 0 || (nedges == 0 && !narrows)) {
        MEM_Free(edges);
        MEM_Free(conj);
        return nullptr;
    }

    JOINPLAN* jp = static_cast<JOINPLAN*>(MEM_Malloc(sizeof(JOINPLAN)));
    memset(static_cast<void*>(jp), 0, sizeof *jp);
    jp->ntables = ntables;
    jp->edges = edges;
    jp->nedges = nedges;
    jp->views = static_cast<INTLIST*>(MEM_Malloc(sizeof(INTLIST) * static_cast<size_t>(ntables)));
    jp->levels = static_cast<LEVEL*>(MEM_Malloc(sizeof(LEVEL) * static_cast<size_t>(ntables)));
    jp->stores = static_cast<STORE**>(MEM_Malloc(sizeof(STORE*) * static_cast<size_t>(ntables)));
    bool pending[DB_MAXEXPRTABLES];
    for (int p = 0; p < ntables; p++) {
        LEVEL* l = &jp->levels[p];
        memset(static_cast<void*>(l), 0, sizeof *l);
        l->driver = -1;
        jp->stores[p] = stores[p];
    }
    for (int p = 0; p < ntables; p++) pending[p] = !StartList(jp, p, valexpr, conj, nconj, lists, lazy);
    MEM_Free(conj);
    if (lazy != nullptr) MakePending(jp, pending, lazy, lists);
    KeepPartneredRows(jp);
    AnswerEqualities(jp);
    return jp;
}

INTLIST* JOIN_Lists(JOINPLAN* plan) { return plan->views; }

void JOIN_Run(JOINPLAN* plan, int32_t* rowpos, int (*visit)(void* ctx), void* ctx) {
    plan->rowpos = rowpos;
    plan->visit = visit;
    plan->ctx = ctx;
    plan->stopped = 0;
    for (int p = 0; p < plan->ntables; p++)
        if (plan->views[p].count == 0) return;
    RunLevel(plan, plan->ntables - 1);
}

void JOIN_Free(JOINPLAN* plan) {
    if (plan == nullptr) return;
    for (int p = 0; p < plan->ntables; p++) {
        LEVEL* l = &plan->levels[p];
        if (l->owned) INTLIST_Free(&l->own);
        MEM_Free(l->conds);
        MEM_Free(l->checks);
        l->byvalue.Free();
    }
    MEM_Free(plan->levels);
    MEM_Free(plan->views);
    MEM_Free(plan->stores);
    MEM_Free(plan->edges);
    MEM_Free(plan);
}
