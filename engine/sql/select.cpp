// The select engine: Eval_Select runs one select (SELECT, DECLARE, and every
// subselect) from its reading through enumeration of its tables' row
// combinations to the finished result table with aggregates, the row and
// memory cuts, DISTINCT and ORDER BY. Exec_Select answers the SELECT request.
// Also the helpers that fill a table's candidate rows, count a table fast and
// compare one attribute in two rows.
#include "engine/sql/select.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/codec.h"
#include "engine/entry/codec_internal.h"
#include "engine/entry/dispatch.h"
#include "engine/files/replayable.h"
#include "engine/sql/distinct.h"
#include "engine/sql/evaluate.h"
#include "engine/sql/exprs.h"
#include "engine/sql/joins.h"
#include "engine/sql/orderby.h"
#include "engine/sql/predicates.h"
#include "engine/sql/rowfilter.h"
#include "engine/sql/where.h"
#include "engine/testhooks.h"
#include "engine/values/compare.h"
#include "foundation/resdata_internal.h"

int SELECT_LiteralPaths = 0;
int64_t SELECT_KeepLimit = SELECT_KEEP_LIMIT;

namespace {

TABLE* TableOf(const INTLIST* table_list, int pos, IDXARRAY* tables) {
    return SELECT_TableAt(tables, table_list->items[pos]);
}

ATTRIB* AttribOf(TABLE* t, int32_t index) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, index);
    return e == nullptr ? nullptr : static_cast<ATTRIB*>(e->data);
}

// What fills one result column.
enum : char {
    OUT_ATTRIB = 'a',  // the current row's value of an attribute
    OUT_COUNT = 'C',   // COUNT(*)
    OUT_MIN = 'I',
    OUT_MAX = 'J',
};

struct OUTCOL {
    char kind;
    char type;       // column type
    int32_t size;    // column size (bytes in a row)
    int32_t pos;     // table position (attribute, MIN, MAX)
    int32_t offset;  // attribute offset in the row
    const ATTRIB* attrib;
    int32_t slot;       // evaluating path: aggregate slot; -1 none
    const char* value;  // direct path MIN/MAX: the value found
};

// An aggregate slot of the evaluating path. MIN and MAX hold a pointer to the
// value inside its row: rows do not change while a select runs.
struct AGGSLOT {
    char func;
    char kind;  // attribute type for MIN/MAX, INTEGER for COUNT(*)
    int first;  // 1 until the first value is taken
    int32_t count;
    const char* value;
};

// Zero bytes for the placeholder cell of an aggregate (longest value: BINARY
// of 32765 bytes plus its length).
const char kZeroCell[32768] = {};

// Most bytes SELECT_WriteTable makes room for at once.
constexpr int64_t kReplyRoomMax = int64_t{256} << 20;

struct SELECTKEEP;

struct SELECTRUN {
    SELECTKEEP* keep;  // the working storage it borrows
    int Conn_Id;
    int32_t ts;
    IDXARRAY* tables;
    SELECTMODEL model;
    int ntables;
    INTLIST* cands;  // candidate lists, one per table position
    VALEXPR valexpr;
    UPPERREF uppers[DB_MAXUPPERATTRIBS];
    int nupper;
    // enumeration
    INTLIST** lists;  // the list enumerated per table position
    STORE** stores;
    int32_t* rowpos;
    OUTCOL* cols;
    int32_t ncols;
    AGGSLOT slots[DB_MAXFUNCS];
    int nslots;
    int all_agg;      // every item of the select list is an aggregate
    int count_alone;  // the select list is COUNT(*) alone
    int32_t max_results;
    int64_t mem_limit;  // the memory cut: Result_MemLimit, none while a log replays
    bool refer;         // the result's rows may point into the tables' rows (see ReplyTable)
    bool records;       // they do: every column is an attribute
};

inline const char* CurrentRow(const SELECTRUN* r, int pos) {
    const INTLIST* l = r->lists[pos];
    int32_t id = l->items[r->rowpos[pos]];
    return STORE_Data(r->stores[pos], id);
}

// The result table of the SELECT request being answered. Its cells are
// written into the reply before the request ends, while no row can change,
// so its rows may point into the rows of the tables instead of holding
// copies of their values; a cursor's table and a subselect's, read later or
// beside changes, hold copies. One request runs at a time, so one table
// serves every connection's SELECTs, renewed before and after each: as
// fresh as a new one for the memory cut, without taking and giving back
// its memory every time (see SELECT_KeepWork).
RESDATA ReplyResult;
const RESDATA* ReplyTable = nullptr;

// Appends the current combination's rows as a row of a result that refers
// to them.
void FillRecords(const SELECTRUN* r, RESDATA* res) {
    const char* records[SELECT_MAXTABLES];
    for (int p = 0; p < r->ntables; p++) records[p] = CurrentRow(r, p);
    RESDATA_Fill_Records(res, records);
}

inline bool CutReached(const RESDATA* res, const SELECTRUN* r) {
    return res->row_count == r->max_results || res->estimate >= r->mem_limit;
}

// Whether the result's block pool surely holds one more row of the select:
// the memory cut is checked after a row, and a wide row (each cell up to
// 32 KB, in blocks that are left when a cell does not fit) must not run the
// pool past RESDATA_MAXBLOCKS, which would end the process. Looked at only
// once half the pool is used, so ordinary selects pay one comparison.
bool NextRowFits(const RESDATA* res, const SELECTRUN* r) {
    if (res->block_count < RESDATA_MAXBLOCKS / 2) return true;
    int64_t row_bytes = 0;
    int32_t widest = 0;
    for (int32_t c = 0; c < r->ncols; c++) {
        row_bytes += r->cols[c].size;
        widest = std::max(widest, r->cols[c].size);
    }
    // Every block given up for a cell that did not fit holds at least
    // RESDATA_BLOCKSIZE - widest bytes.
    const int64_t per_block = std::max<int64_t>(RESDATA_BLOCKSIZE - widest, 1);
    const int64_t blocks = (row_bytes + per_block - 1) / per_block;
    return res->block_count + blocks <= RESDATA_MAXBLOCKS;
}

// Advances the odometer: table position 0 fastest. false when done.
inline bool Advance(SELECTRUN* r) {
    for (int p = 0; p < r->ntables; p++) {
        if (++r->rowpos[p] < r->lists[p]->count) return true;
        r->rowpos[p] = 0;
    }
    return false;
}

// "ident.attrib" or "attrib", cut to n - 1 characters. Copied by hand: it
// runs once per column of every select, where formatting costs more than the
// rest of a small select.
void ColName(char* out, size_t n, const char* ident, const char* attrib) {
    assert(n > 0);
    size_t k = 0;
    auto put = [&](const char* s) {
        for (; *s != '\0' && k + 1 < n; s++) out[k++] = *s;
    };
    if (ident != nullptr) {
        put(ident);
        put(".");
    }
    put(attrib);
    out[k] = '\0';
}

// Appends the columns of every attribute of the table at `pos`.
void AddTableColumns(SELECTRUN* r, RESDATA* res, int pos) {
    TABLE* t = TableOf(&r->model.tables, pos, r->tables);
    const char* ident = NAMELIST_Get(&r->model.idents, pos);
    char name[2 * DB_NAMESIZE + 8];
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = AttribOf(t, i);
        if (a == nullptr) continue;
        ColName(name, sizeof name, ident, a->name);
        RESDATA_Header_Data(res, name, a->type, a->size);
        OUTCOL* c = &r->cols[r->ncols++];
        *c = OUTCOL{OUT_ATTRIB, a->type, a->size, pos, a->offset, a, -1, nullptr};
    }
}

// Working storage of the selects run at one nesting depth, kept from one
// statement to the next instead of taken and given back each time. A select
// runs beside no other at its depth (its subselects run one level deeper),
// so each depth's storage serves its selects one at a time.
struct SELECTKEEP {
    int made;
    int busy;
    SELECTMODEL model;
    VALEXPR valexpr;
    int32_t tables_cap;  // table positions the next four arrays hold
    INTLIST* cands;
    INTLIST** lists;
    STORE** stores;
    int32_t* rowpos;
    int32_t cols_cap;
    OUTCOL* cols;
};

SELECTKEEP Kept[DB_MAXSUBSELECTS + 1];

// A candidate list of up to this many entries is always kept; a longer one
// as SELECT_KeepWork decides.
constexpr int32_t kKeepListMax = 65536;

// The arrays a select keeps per item of its select list and its expression
// stack are kept up to this many entries; a statement of more items gives
// back what it took at the end of its request.
constexpr int32_t kKeepItemsMax = 4096;

// Working memory is kept only while the reply is small beside it: below
// one part in this many. A large reply is read by a caller who builds a
// result of about its size, beside which kept memory would only raise the
// process's peak; and taking it anew weighs little against making and
// reading such a reply.
constexpr int64_t kKeepReplyShare = 8;
// Set when a select may have grown working memory past what is always
// kept, so that a request that grew none decides nothing.
bool WorkGrown = false;
constexpr int32_t kFewRows = 50;

// Lends the storage of the current depth to a select: empty model lists
// and expression stack.
void KeepTake(SELECTRUN* r) {
    assert(Where_Depth >= 0 && Where_Depth <= DB_MAXSUBSELECTS);
    SELECTKEEP* k = &Kept[Where_Depth];
    assert(!k->busy);
    if (!k->made) {
        SELECTMODEL_Init(&k->model);
        PTRSTACK_Init(&k->valexpr);
        k->made = 1;
    }
    k->busy = 1;
    INTLIST_Reset(&k->model.tables);
    NAMELIST_Reset(&k->model.idents);
    INTLIST_Reset(&k->model.attribs);
    INTLIST_Reset(&k->model.itables);
    INTLIST_Reset(&k->model.funcs);
    k->model.distinct = 0;
    PTRSTACK_Reset(&k->valexpr);
    r->keep = k;
    r->model = k->model;
    r->valexpr = k->valexpr;
}

// The per-table-position arrays for n positions.
void KeepTables(SELECTRUN* r, int32_t n) {
    SELECTKEEP* k = r->keep;
    if (n > k->tables_cap) {
        size_t m = static_cast<size_t>(n);
        k->cands = static_cast<INTLIST*>(MEM_Realloc(k->cands, sizeof(INTLIST) * m));
        for (int32_t p = k->tables_cap; p < n; p++) INTLIST_Init(&k->cands[p]);
        k->lists = static_cast<INTLIST**>(MEM_Realloc(k->lists, sizeof(INTLIST*) * m));
        k->stores = static_cast<STORE**>(MEM_Realloc(k->stores, sizeof(STORE*) * m));
        k->rowpos = static_cast<int32_t*>(MEM_Realloc(k->rowpos, sizeof(int32_t) * m));
        k->tables_cap = n;
    }
    r->cands = k->cands;
    r->lists = k->lists;
    r->stores = k->stores;
    r->rowpos = k->rowpos;
}

OUTCOL* KeepCols(SELECTKEEP* k, int32_t n) {
    if (n > k->cols_cap) {
        k->cols = static_cast<OUTCOL*>(MEM_Realloc(k->cols, sizeof(OUTCOL) * static_cast<size_t>(n)));
        k->cols_cap = n;
    }
    return k->cols;
}

// Takes back what the select lent (its lists may have grown; the request's
// end decides what of them stays).
void KeepRelease(SELECTKEEP* k, SELECTRUN* r) {
    k->model = r->model;
    k->valexpr = r->valexpr;
    for (int p = 0; p < r->ntables; p++) WorkGrown = WorkGrown || k->cands[p].capacity > kKeepListMax;
    WorkGrown = WorkGrown || k->cols_cap > kKeepItemsMax || k->model.funcs.capacity > kKeepItemsMax ||
                k->valexpr.capacity > kKeepItemsMax;
    k->busy = 0;
}

// Gives back the per-item arrays and expression stacks of more than
// kKeepItemsMax entries.
void KeepItemArrays() {
    for (SELECTKEEP& k : Kept) {
        if (!k.made || k.busy) continue;
        for (INTLIST* l : {&k.model.attribs, &k.model.itables, &k.model.funcs}) {
            if (l->capacity <= kKeepItemsMax) continue;
            INTLIST_Free(l);
            INTLIST_Init(l);
        }
        if (k.cols_cap > kKeepItemsMax) {
            MEM_Free(k.cols);
            k.cols = nullptr;
            k.cols_cap = 0;
        }
        if (k.valexpr.capacity > kKeepItemsMax) {
            PTRSTACK_Free(&k.valexpr);
            PTRSTACK_Init(&k.valexpr);
        }
    }
}

// Keeps the candidate lists longer than kKeepListMax entries while they
// hold at most `keep` bytes in all (outer selects first), giving back the
// rest. Gives the bytes kept.
int64_t KeepLists(int64_t keep) {
    int64_t kept = 0;
    for (SELECTKEEP& k : Kept) {
        for (int32_t p = 0; p < k.tables_cap; p++) {
            INTLIST* l = &k.cands[p];
            if (l->capacity <= kKeepListMax) continue;
            const int64_t bytes = static_cast<int64_t>(l->capacity) * static_cast<int64_t>(sizeof(int32_t));
            if (kept + bytes <= keep) {
                kept += bytes;
            } else {
                INTLIST_Free(l);
                INTLIST_Init(l);
            }
        }
    }
    return kept;
}

// The working memory kept for the next request, at most `keep` bytes.
int64_t KeepWork(int64_t keep) {
    KeepItemArrays();
    // A process that never answered a SELECT has no reply table to make.
    int64_t kept = ReplyResult.block_count > 0 ? RESDATA_Recycle(&ReplyResult, keep) : 0;
    kept += KeepLists(keep - kept);
    return kept + DISTINCT_Keep(keep - kept);
}

int32_t CountColumns(SELECTRUN* r) {
    int32_t n = 0;
    for (int32_t i = 0; i < r->model.funcs.count; i++) {
        int32_t attr = r->model.attribs.items[i];
        int32_t pos = r->model.itables.items[i];
        int32_t func = r->model.funcs.items[i];
        if (attr >= 0 || (pos < 0 && func == SELECT_FUNC_COUNT)) {
            n++;
        } else if (pos >= 0) {
            n += TableOf(&r->model.tables, pos, r->tables)->attribs.count;
        } else {
            for (int p = 0; p < r->ntables; p++) n += TableOf(&r->model.tables, p, r->tables)->attribs.count;
        }
    }
    return n;
}

// The aggregate slot of a function column, set to `init`, on the evaluating
// path; -1 when only the columns are defined, -2 after the error reply when
// every slot is taken.
int32_t AddSlot(SELECTRUN* r, int evaluating, const AGGSLOT& init) {
    if (!evaluating) return -1;
    if (r->nslots == DB_MAXFUNCS) {
        DBresult_error("(SELECT) Too many functions");
        return -2;
    }
    r->slots[r->nslots] = init;
    return r->nslots++;
}

// Defines the result's columns (and on the evaluating path the aggregate
// slots). 0 after writing the error reply.
int DefineColumns(SELECTRUN* r, RESDATA* res, int evaluating) {
    r->cols = KeepCols(r->keep, CountColumns(r) + 1);
    r->ncols = 0;
    r->nslots = 0;
    r->all_agg = 1;
    char name[2 * DB_NAMESIZE + 16];
    for (int32_t i = 0; i < r->model.funcs.count; i++) {
        int32_t attr = r->model.attribs.items[i];
        int32_t pos = r->model.itables.items[i];
        int32_t func = r->model.funcs.items[i];
        if (attr < 0 && pos < 0) {
            if (func == SELECT_FUNC_NONE) {  // *
                r->all_agg = 0;
                for (int p = 0; p < r->ntables; p++) AddTableColumns(r, res, p);
                continue;
            }
            if (func != SELECT_FUNC_COUNT) {
                DBresult_error("(SELECT) Illegal function");
                return 0;
            }
            const int32_t slot = AddSlot(r, evaluating, AGGSLOT{'C', DBTK_INTEGER, 0, 0, nullptr});
            if (slot == -2) return 0;
            RESDATA_Header_Data(res, "COUNT(*)", DBTK_INTEGER, 4);
            r->cols[r->ncols++] = OUTCOL{OUT_COUNT, DBTK_INTEGER, 4, -1, 0, nullptr, slot, nullptr};
            continue;
        }
        if (attr < 0) {  // t.* (a function code is not looked at)
            r->all_agg = 0;
            AddTableColumns(r, res, pos);
            continue;
        }
        TABLE* t = TableOf(&r->model.tables, pos, r->tables);
        ATTRIB* a = AttribOf(t, attr);
        const char* ident = NAMELIST_Get(&r->model.idents, pos);
        if (func == SELECT_FUNC_NONE) {
            r->all_agg = 0;
            ColName(name, sizeof name, ident, a->name);
            RESDATA_Header_Data(res, name, a->type, a->size);
            r->cols[r->ncols++] = OUTCOL{OUT_ATTRIB, a->type, a->size, pos, a->offset, a, -1, nullptr};
            continue;
        }
        if (func != SELECT_FUNC_MIN && func != SELECT_FUNC_MAX) {
            DBresult_error("(SELECT) Illegal function");
            return 0;
        }
        const int32_t slot = AddSlot(r, evaluating, AGGSLOT{static_cast<char>(func), a->type, 1, 0, nullptr});
        if (slot == -2) return 0;
        char inner[2 * DB_NAMESIZE + 8];
        ColName(inner, sizeof inner, ident, a->name);
        snprintf(name, sizeof name, "%s(%s)", func == SELECT_FUNC_MIN ? "MIN" : "MAX", inner);
        RESDATA_Header_Data(res, name, a->type, a->size);
        r->cols[r->ncols++] =
            OUTCOL{static_cast<char>(func), a->type, a->size, pos, a->offset, a, slot, nullptr};
    }
    r->count_alone = (r->model.funcs.count == 1 && r->model.funcs.items[0] == SELECT_FUNC_COUNT &&
                      r->model.attribs.items[0] < 0 && r->model.itables.items[0] < 0)
                         ? 1
                         : 0;
    return 1;
}

// Whether the restricting item's list of position p is deferred.
bool DeferredAt(const EXPRITEM* restrict_item, int p) {
    return restrict_item != nullptr && EXPRITEM_Restricts(restrict_item, p) &&
           EXPRITEM_Rows(restrict_item, p)->filter != nullptr;
}

// Makes every table position's list to enumerate: the restricting item's
// list where it restricts the position, else the candidate list; a list that
// still stands for every row is expanded, or, where `lazy` is given, holds
// only the first row a scan yields and is marked there (lazy[p]) for the
// planner to make. A deferred restricting list is made, or, where `lazy`
// is given, left to the planner in the same way (its first row in the
// candidate list, which the planner makes whole and narrows by the
// restricting item among the others). Returns 0 when some list is empty.
int MakeLists(SELECTRUN* r, EXPRITEM* restrict_item, bool* lazy) {
    int nonempty = 1;
    for (int p = 0; p < r->ntables; p++) {
        TABLE* t = TableOf(&r->model.tables, p, r->tables);
        r->stores[p] = &t->store;
        if (lazy != nullptr && DeferredAt(restrict_item, p)) {
            INTLIST* l = &r->cands[p];
            const int32_t first = ROWFILTER_First(EXPRITEM_Rows(restrict_item, p)->filter);
            INTLIST_Reset(l);
            if (first != -1) INTLIST_Add(l, first);
            lazy[p] = first != -1;
            r->lists[p] = l;
        } else if (restrict_item != nullptr && EXPRITEM_Restricts(restrict_item, p)) {
            ROWLIST* rl = EXPRITEM_Rows(restrict_item, p);
            ROWLIST_Make(rl);
            // An entry -1 admits every row: enumerate the visible rows.
            if (rl->has_all) {
                ROWLIST_Reset(rl);
                INTLIST_Add(&rl->ids, -1);
                Fill_TableIdxs(&r->model.tables, p, r->tables, r->ts, &rl->ids);
                ROWLIST_Resync(rl);
            }
            r->lists[p] = &rl->ids;
        } else {
            INTLIST* l = &r->cands[p];
            if (l->count == 1 && l->items[0] == -1) {
                if (lazy != nullptr) {
                    STORE* st = r->stores[p];
                    STORE_SetCursor(st, st->head);
                    const int32_t first = STORE_NextIdx(st, r->ts);
                    INTLIST_Reset(l);
                    if (first != -1) INTLIST_Add(l, first);
                    lazy[p] = first != -1;
                } else {
                    Fill_TableIdxs(&r->model.tables, p, r->tables, r->ts, l);
                }
            }
            r->lists[p] = l;
        }
        r->rowpos[p] = 0;
        if (r->lists[p]->count == 0) nonempty = 0;
    }
    return nonempty;
}

void AppendInt(RESDATA* res, int32_t v) {
    unsigned char b[4];
    memcpy(b, &v, 4);  // little-endian host
    RESDATA_Fill_Binary(res, b, 4);
}

// Product of the list lengths, held within an int32 (a product beyond it is
// reported as INT32_MAX with the result marked partial).
int32_t ListProduct(const SELECTRUN* r, int* overflow) {
    int64_t prod = 1;
    for (int p = 0; p < r->ntables; p++) {
        prod *= r->lists[p]->count;
        if (prod > INT32_MAX) {
            *overflow = 1;
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(prod);
}

// MIN or MAX met two values of the type that compare equal: for FLOAT
// values that are not the same bytes (equal within the tolerance, or a
// NaN), the one kept depends on the order they came in (files/replayable.h).
void NoteFloatChoice(char type, const char* a, const char* b) {
    if (type == DBTK_FLOAT && memcmp(a, b, sizeof(double)) != 0) REPLAY_NoteChoice();
}

bool HasFloatColumn(const RESDATA* res) {
    for (int32_t c = 0; c < res->col_count; c++)
        if (res->types[c] == DBTK_FLOAT) return true;
    return false;
}

// Direct path: MIN/MAX over the whole list of the attribute's table position,
// the earliest of equal values kept.
void DirectMinmax(SELECTRUN* r) {
    for (int32_t c = 0; c < r->ncols; c++) {
        OUTCOL* col = &r->cols[c];
        if (col->kind != OUT_MIN && col->kind != OUT_MAX) continue;
        const INTLIST* l = r->lists[col->pos];
        STORE* st = r->stores[col->pos];
        const char* best = STORE_Data(st, l->items[0]);
        for (int32_t k = 1; k < l->count; k++) {
            const char* s = STORE_Data(st, l->items[k]);
            int cmp = CmpAttrib(col->attrib, s, best);
            if ((col->kind == OUT_MIN && cmp < 0) || (col->kind == OUT_MAX && cmp > 0)) best = s;
            if (cmp == 0 && REPLAY_Watching)
                NoteFloatChoice(col->attrib->type, s + col->offset, best + col->offset);
        }
        col->value = best + col->offset;
    }
}

void DirectRow(SELECTRUN* r, RESDATA* res, int32_t count) {
    if (r->records) {
        FillRecords(r, res);
        return;
    }
    for (int32_t c = 0; c < r->ncols; c++) {
        const OUTCOL* col = &r->cols[c];
        switch (col->kind) {
            case OUT_ATTRIB:
                RESDATA_Fill_Binary(res, CurrentRow(r, col->pos) + col->offset, col->size);
                break;
            case OUT_COUNT: AppendInt(res, count); break;
            default: RESDATA_Fill_Binary(res, col->value, col->size); break;
        }
    }
}

// Direct path: every combination is a result row.
void RunDirect(SELECTRUN* r, RESDATA* res, EXPRITEM* restrict_item) {
    int overflow = 0;
    // COUNT(*) alone over one unrestricted table: count without a row list.
    if (r->count_alone && r->ntables == 1 && r->cands[0].count == 1 && r->cands[0].items[0] == -1 &&
        (restrict_item == nullptr || !EXPRITEM_Restricts(restrict_item, 0))) {
        AppendInt(res, Count_TableRows(&r->model.tables, 0, r->tables, r->ts, &r->cands[0]));
        return;
    }
    int nonempty = MakeLists(r, restrict_item, nullptr);
    if (!nonempty) {
        if (r->count_alone) AppendInt(res, 0);
        return;
    }
    int32_t count = ListProduct(r, &overflow);
    if (overflow) res->truncated = 1;
    DirectMinmax(r);
    if (r->all_agg) {
        DirectRow(r, res, count);
        return;
    }
    do {
        DirectRow(r, res, count);
        if (CutReached(res, r) || !NextRowFits(res, r)) {
            res->truncated = 1;
            break;
        }
    } while (Advance(r));
}

// One combination of the evaluating path: evaluates the expression over
// the lists `cands` (with the restricting item, if any) and makes the row
// or updates the aggregates when it holds; then checks the cuts.
// EVAL_NEXT to go on, EVAL_CUT when a cut ends the enumeration, EVAL_FAILED
// after an error reply.
enum EVALSTEP { EVAL_NEXT, EVAL_CUT, EVAL_FAILED };

struct EVALRUN {
    SELECTRUN* r;
    RESDATA* res;
    INTLIST* cands;
    EXPRITEM* restrict_item;
    int matched_once;
    EVALSTEP step;
};

EVALSTEP EvalCombination(EVALRUN* e) {
    SELECTRUN* r = e->r;
    RESDATA* res = e->res;
    int error = 0;
    int holds = Eval_ValExpr(&r->valexpr, &error, r->tables, r->ts, r->ntables, e->cands, e->restrict_item,
                             r->rowpos);
    if (error) {
        DBresult_error("(SELECT) Error in evaluation of WHERE-expression");
        return EVAL_FAILED;
    }
    if (holds && r->records) {
        FillRecords(r, res);
    } else if (holds) {
        int make_cells = !r->all_agg || !e->matched_once;
        e->matched_once = 1;
        for (int32_t c = 0; c < r->ncols; c++) {
            const OUTCOL* col = &r->cols[c];
            if (col->kind == OUT_ATTRIB) {
                if (make_cells) RESDATA_Fill_Binary(res, CurrentRow(r, col->pos) + col->offset, col->size);
                continue;
            }
            if (col->slot < 0) {
                DBresult_error("(SELECT) Function not found");
                return EVAL_FAILED;
            }
            AGGSLOT* s = &r->slots[col->slot];
            if (s->func == 'C') {
                s->count++;
            } else {
                const char* v = CurrentRow(r, col->pos) + col->offset;
                if (s->first) {
                    s->value = v;
                    s->first = 0;
                } else {
                    int cmp = CmpAggData(s->kind, v, s->value);
                    if ((s->func == 'I' && cmp < 0) || (s->func == 'J' && cmp > 0)) s->value = v;
                    if (cmp == 0 && REPLAY_Watching) NoteFloatChoice(s->kind, v, s->value);
                }
            }
            // The aggregate's value is written into every row at the end.
            if (make_cells) RESDATA_Fill_Binary(res, kZeroCell, col->size);
        }
    }
    if (CutReached(res, r) || !NextRowFits(res, r)) {
        res->truncated = 1;
        return EVAL_CUT;
    }
    return EVAL_NEXT;
}

// Makes the list of table position p, which holds only its first row, whole.
void ExpandList(void* ctx, int p) {
    SELECTRUN* r = static_cast<SELECTRUN*>(ctx);
    INTLIST* l = &r->cands[p];
    INTLIST_Reset(l);
    Fill_TableIdxs(&r->model.tables, p, r->tables, r->ts, l);
}

int VisitPlanned(void* ctx) {
    EVALRUN* e = static_cast<EVALRUN*>(ctx);
    e->step = EvalCombination(e);
    return e->step == EVAL_NEXT;
}

// Walks only the combinations a plan keeps. The cuts are checked after
// every combination, but only a combination that makes a row can newly
// reach one, so leaving out combinations that make none stops the walk
// at the same row; only a cut reached before the first combination, which
// stops the walk after whatever combination comes first, is left to the
// full walk. An expression that fails, fails for the walk's first
// combination (JOIN_Plan accepts no other), which is evaluated first.
// -1 when no plan serves, else 1, or 0 after an error reply. Lists marked
// in lazy hold only their first row; the plan makes what it needs of them.
int RunPlanned(SELECTRUN* r, RESDATA* res, EXPRITEM* restrict_item, const bool* lazy) {
    if (SELECT_LiteralPaths || CutReached(res, r) || !NextRowFits(res, r)) return -1;
    const JOINLAZY made{lazy, r->ts, ExpandList, r, restrict_item};
    JOINPLAN* plan = JOIN_Plan(&r->valexpr, r->ntables, r->lists, r->stores, &made);
    if (plan == nullptr) return -1;
    // The walk's first combination: the first row of every list (a list
    // left to the planner holds just that row), each row-list item asked
    // about its own rows.
    INTLIST firsts[DB_MAXEXPRTABLES];
    for (int p = 0; p < r->ntables; p++) firsts[p] = *r->lists[p];
    int error = 0;
    Eval_ValExpr(&r->valexpr, &error, r->tables, r->ts, r->ntables, firsts, nullptr, r->rowpos);
    if (error) {
        JOIN_Free(plan);
        DBresult_error("(SELECT) Error in evaluation of WHERE-expression");
        return 0;
    }
    INTLIST* views = JOIN_Lists(plan);
    for (int p = 0; p < r->ntables; p++) r->lists[p] = &views[p];
    EVALRUN e{r, res, views, nullptr, 0, EVAL_NEXT};
    JOIN_Run(plan, r->rowpos, VisitPlanned, &e);
    JOIN_Free(plan);
    return e.step == EVAL_FAILED ? 0 : 1;
}

// Evaluating path. 0 after an evaluation error (reply written).
int RunEvaluating(SELECTRUN* r, RESDATA* res, EXPRITEM* restrict_item) {
    // Lists of every row are left for the planner to make when it can.
    bool lazy[DB_MAXEXPRTABLES] = {};
    const bool planning = !SELECT_LiteralPaths && r->ntables <= DB_MAXEXPRTABLES;
    if (!MakeLists(r, restrict_item, planning ? lazy : nullptr)) return 1;
    int done = planning ? RunPlanned(r, res, restrict_item, lazy) : -1;
    if (done == 0) return 0;
    if (done < 0) {
        for (int p = 0; planning && p < r->ntables; p++) {
            if (!lazy[p]) continue;
            if (DeferredAt(restrict_item, p)) {
                ROWLIST* rl = EXPRITEM_Rows(restrict_item, p);
                ROWLIST_Make(rl);
                r->lists[p] = &rl->ids;
            } else {
                ExpandList(r, p);
            }
        }
        EVALRUN e{r, res, r->cands, restrict_item, 0, EVAL_NEXT};
        do {
            e.step = EvalCombination(&e);
            if (e.step == EVAL_FAILED) return 0;
        } while (e.step == EVAL_NEXT && Advance(r));
    }

    if (res->row_count > 0 && r->nslots > 0) {
        for (int32_t c = 0; c < r->ncols; c++) {
            const OUTCOL* col = &r->cols[c];
            if (col->kind == OUT_ATTRIB) continue;
            const AGGSLOT* s = &r->slots[col->slot];
            unsigned char b[4];
            const void* v = s->value;
            if (s->func == 'C') {
                memcpy(b, &s->count, 4);
                v = b;
            }
            for (int32_t row = 0; row < res->row_count; row++)
                RESDATA_XY_Fill_Binary(res, row, c, v, col->size);
        }
    }
    return 1;
}

// Makes the result refer to the tables' rows when every column is an
// attribute (aggregates are written into their cells afterwards).
void ReferRows(SELECTRUN* r, RESDATA* res) {
    if (r->ncols == 0) return;
    for (int32_t c = 0; c < r->ncols; c++)
        if (r->cols[c].kind != OUT_ATTRIB) return;
    RESDATA_Refer(res, r->ntables);
    for (int32_t c = 0; c < r->ncols; c++) RESDATA_ReferColumn(res, c, r->cols[c].pos, r->cols[c].offset);
    r->records = true;
}

void RunRelease(SELECTRUN* r) {
    Where_FreeItems(&r->valexpr);
    KeepRelease(r->keep, r);
}

}  // namespace

int32_t SELECT_ReadTimestamp(const CONNECTION* c) {
    if (c->timestamp != -1) return c->timestamp;
    return DB_Dbs[c->db].timestamp + 1;
}

TABLE* SELECT_TableAt(IDXARRAY* tables, int32_t index) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(tables, index);
    return e == nullptr ? nullptr : static_cast<TABLE*>(e->data);
}

int32_t Fill_TableIdxs(const INTLIST* table_list, int pos, IDXARRAY* tables, int32_t timestamp,
                       INTLIST* list) {
    if (list->count > 0 && list->items[0] == -1) INTLIST_DelFirst(list);
    TABLE* t = TableOf(table_list, pos, tables);
    if (t == nullptr) return 0;
    STORE* st = &t->store;
    int32_t n = 0;
    STORE_SetCursor(st, st->head);
    for (int32_t id = STORE_NextIdx(st, timestamp); id != -1; id = STORE_NextIdx(st, timestamp)) {
        INTLIST_Add(list, id);
        n++;
    }
    return n;
}

int32_t Count_TableRows(const INTLIST* table_list, int pos, IDXARRAY* tables, int32_t timestamp,
                        const INTLIST* list) {
    (void)list;
    TABLE* t = TableOf(table_list, pos, tables);
    if (t == nullptr) return 0;
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = AttribOf(t, i);
        if (a != nullptr && a->sortidx != nullptr) return IDXSORT_Count(a->sortidx);
    }
    STORE* st = &t->store;
    int32_t n = 0;
    STORE_SetCursor(st, st->head);
    while (STORE_NextIdx(st, timestamp) != -1) n++;
    return n;
}

int CmpAttrib(const ATTRIB* attrib, const char* a, const char* b) {
    return CmpAttribData(attrib->type, a + attrib->offset, b + attrib->offset);
}

int Eval_Select(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                IDXARRAY* tables, RESDATA* result) {
    SELECTRUN r;
    memset(static_cast<void*>(&r), 0, sizeof r);
    r.Conn_Id = Conn_Id;
    r.ts = timestamp;
    r.tables = tables;
    r.refer = result == ReplyTable && !SELECT_LiteralPaths;
    KeepTake(&r);
    RESDATA_Reset(result);

    char tok = DBTK_End;
    int off = Parse_Select(Conn_Id, offset, &tok, squery, length, timestamp, tables, &r.model);
    if (off < 0) {
        RunRelease(&r);
        return -1;
    }
    r.ntables = r.model.tables.count;
    KeepTables(&r, r.ntables);
    Start_CandidateLists(r.cands, r.ntables);
    int slot = CONN_Find(Conn_Id);
    r.max_results = slot < DB_ConnCount ? DB_Conns[slot].max_results : DB_MaxResultsDefault;
    r.mem_limit = Result_MemLimit;
    // A logged change ran under its connection's limits and was not cut, or
    // it would not be in the log: its replay is cut by no limit (-1 is a
    // row count never reached).
    if (slot < DB_ConnCount && REPLAY_Replaying(&DB_Conns[slot])) {
        r.max_results = -1;
        r.mem_limit = INT64_MAX;
    }
    // A statement's outermost select starts with no cut raised; a subselect
    // keeps a cut that an earlier part of its statement raised.
    if (Where_Depth == 0) TooManyResults = 0;

    if (tok == DBTK_Where) {
        // Row lists that only a scan would make may be left deferred: the
        // enumeration below makes or asks them (the literal paths make
        // every list as it is read).
        const int defer_before = Where_DeferScans;
        Where_DeferScans = !SELECT_LiteralPaths;
        off = Parse_Where(Conn_Id, off, &tok, squery, length, timestamp, &r.valexpr, r.cands, tables,
                          &r.model.tables, &r.model.idents, r.uppers, &r.nupper);
        Where_DeferScans = defer_before;
        if (off < 0) {
            RunRelease(&r);
            return -1;
        }
    }

    RESDATA_Reset(result);
    int evaluating = r.valexpr.count > 1;
    if (!DefineColumns(&r, result, evaluating)) {
        RunRelease(&r);
        return -1;
    }
    if (r.refer) ReferRows(&r, result);
    int ok = 1;
    if (evaluating) {
        ok = RunEvaluating(&r, result, Reduce_ResultIdxs(&r.valexpr));
    } else {
        EXPRITEM* restrict_item = nullptr;
        if (r.valexpr.count == 1) {
            restrict_item = static_cast<EXPRITEM*>(PTRSTACK_Get(&r.valexpr, 0));
            if (restrict_item->kind != EXPR_RowList) {
                DBresult_error("(WHERE) Illegal expression result");
                ok = 0;
            }
        }
        if (ok) RunDirect(&r, result, restrict_item);
    }
    if (!ok) {
        RunRelease(&r);
        return -1;
    }

    if (r.model.distinct) {
        const int32_t before = result->row_count;
        if (SELECT_LiteralPaths)
            DISTINCT_ApplyLiteral(result);
        else
            DISTINCT_Apply(result);
        WorkGrown = true;
        // Of FLOAT values equal within the tolerance the last one stays,
        // which depends on the order the rows came in (files/replayable.h).
        if (REPLAY_Watching && result->row_count < before && HasFloatColumn(result)) REPLAY_NoteChoice();
    }
    for (int32_t i = 0; i < result->row_count; i++) result->row_order[i] = i;

    if (tok == DBTK_OrderBy) {
        INTLIST cols, dirs;
        INTLIST_Init(&cols);
        INTLIST_Init(&dirs);
        off = Parse_OrderBy(Conn_Id, off, &tok, squery, length, timestamp, result, &cols, &dirs);
        if (off >= 0) {
            if (SELECT_LiteralPaths)
                ORDERBY_SortLiteral(result, cols.items, dirs.items, cols.count, result->row_order,
                                    result->row_count);
            else
                ORDERBY_Sort(result, cols.items, dirs.items, cols.count, result->row_order,
                             result->row_count);
        }
        INTLIST_Free(&cols);
        INTLIST_Free(&dirs);
        if (off < 0) {
            RunRelease(&r);
            return -1;
        }
    }
    if (TooManyResults) result->truncated = 1;
    RunRelease(&r);
    *token = tok;
    return off;
}

void SELECT_WriteTable(const RESDATA* result, int32_t first, int32_t count) {
    DBresult_addint(result->col_count);
    DBresult_addint(count);
    // The most bytes a row can take in the reply: each cell's length field
    // and at most its column's size (a BINARY cell two more for the value's
    // own length).
    int64_t row_room = 0;
    for (int32_t c = 0; c < result->col_count; c++) {
        DBresult_addstring(result->names[c] != nullptr ? result->names[c] : "");
        DBresult_addtok(result->types[c]);
        DBresult_addint(result->sizes[c]);
        const int64_t size = result->types[c] == DBTK_CHARACTER
                                 ? std::min(result->sizes[c], DBTOK_MAXTEXT + 1)
                             : result->types[c] == DBTK_BINARY ? std::min(result->sizes[c], DBTOK_MAXDATA) + 2
                                                               : std::min(result->sizes[c], DBTOK_MAXDATA);
        row_room += 2 + std::max<int64_t>(size, 0);
    }
    // Room for every row at once, when that is not absurd: the reply then
    // grows once to about its size instead of step by step.
    if (row_room * count <= kReplyRoomMax)
        DBBUF_Room(&DB_ResultBuffer, static_cast<int32_t>(row_room * count));
    const int32_t end = first + count;
    for (int32_t i = first; i < end; i++) {
        // In a sorted result the rows lie scattered: fetch a later row's
        // entry in the row array, a nearer row's cell pointers and the cells
        // of a still nearer one, each ahead of its turn.
        if (i + 32 < end) __builtin_prefetch(&result->rows[result->row_order[i + 32]]);
        if (i + 16 < end) __builtin_prefetch(result->rows[result->row_order[i + 16]]);
        if (i + 8 < end && result->col_count > 0) {
            const int32_t ahead = result->row_order[i + 8];
            __builtin_prefetch(RESDATA_Cell(result, ahead, 0));
            __builtin_prefetch(RESDATA_Cell(result, ahead, result->col_count - 1));
        }
        const int32_t row = result->row_order[i];
        char* const start = DBBUF_Room(&DB_ResultBuffer, static_cast<int32_t>(row_room));
        char* p = start;
        for (int32_t c = 0; c < result->col_count; c++) {
            const char* cell = RESDATA_Cell(result, row, c);
            char type = result->types[c];
            if (cell == nullptr) cell = kZeroCell;  // never left so by a select; keeps the reply well-formed
            if (type == DBTK_CHARACTER)
                p = DBBUF_PutString(p, cell);
            else if (type == DBTK_BINARY)
                p = DBBUF_PutBinary(p, cell);
            else
                p = DBBUF_PutData(p, cell, result->sizes[c]);
        }
        // RESDATA keeps a CHARACTER cell's NUL within its column's size.
        assert(p - start <= row_room);
        DB_ResultBuffer.used += static_cast<int32_t>(p - start);
    }
}

int Exec_Select(int Conn_Id, const char* squery, int length) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(SELECT)", FRAME_DB);
    if (c == nullptr) return 0;
    int32_t ts = SELECT_ReadTimestamp(c);
    RESDATA* result = &ReplyResult;
    RESDATA_Recycle(result, SELECT_KeepLimit);
    char tok;
    ReplyTable = result;
    int off = Eval_Select(Conn_Id, 1, &tok, squery, length, ts, &DB_Dbs[c->db].tables, result);
    ReplyTable = nullptr;
    int ok = 0;
    if (off >= 0) {
        if (result->truncated)
            DBresult_rowspartial();
        else
            DBresult_rows();
        SELECT_WriteTable(result, 0, result->row_count);
        ok = 1;
    }
    // A result of a few rows grows nothing a fresh table lacks.
    if (result->row_count > kFewRows) WorkGrown = true;
    // Its rows point into the tables' rows, which later requests change.
    RESDATA_Recycle(result, SELECT_KeepLimit);
    return ok;
}

int64_t SELECT_KeptWork(void) { return KeepWork(INT64_MAX); }

void SELECT_KeepWork(int32_t reply_bytes) {
    if (!WorkGrown) return;
    WorkGrown = false;
    const int64_t kept = KeepWork(SELECT_KeepLimit);
    if (kept > 0 && static_cast<int64_t>(reply_bytes) * kKeepReplyShare > kept) KeepWork(0);
}
