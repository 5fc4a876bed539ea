// Row finding for predicates: candidate walk, unique-index look-up, sorted
// index search and the scan, with the optional match cut.
#include "engine/sql/findrows.h"

#include "engine/catalog/catalog.h"
#include "engine/codes.h"
#include "engine/store/idxsort.h"
#include "engine/store/uidx.h"
#include "engine/values/compare.h"

namespace {

inline const char* RowValue(const STORE* store, int32_t id, const ATTRIB* attrib) {
    return STORE_Data(store, id) + attrib->offset;
}

inline int32_t Limit(const INTLIST* cands, int32_t ncand) {
    if (cands == nullptr) return 0;
    return ncand < cands->count ? ncand : cands->count;
}

// Appends a match; when counting, true means the cut was reached (stop).
inline bool Append(ROWLIST* out, int32_t id, int32_t* counter, int* too_many) {
    if (!ROWLIST_Add(out, id) || counter == nullptr) return false;
    int32_t old = (*counter)++;
    if (old >= DB_MAXMATCHES) {
        *too_many = 1;
        return true;
    }
    return false;
}

// The sorted index appends into the list itself; its entries then go
// through the list's set so that no row is listed twice.
inline int IndexSearch(const ATTRIB* attrib, char op, const void* value, ROWLIST* out) {
    if (attrib->index_count <= 0 || attrib->sortidx == nullptr) return 0;
    int32_t from = out->ids.count;
    int answered = IDXSORT_Search(attrib->sortidx, op, value, &out->ids);
    ROWLIST_TakeAppended(out, from);
    return answered;
}

void FindRows(char op, STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
              ROWLIST* out, const void* value, int32_t ncand, int32_t* counter, int* too_many) {
    int32_t n = Limit(cands, ncand);
    for (int32_t i = 0; i < n; i++) {
        int32_t id = cands->items[i];
        if (id != -1) {
            if (id < 0 || id >= store->used) continue;  // not a row of this store
            if (CmpValues(op, attrib->type, RowValue(store, id, attrib), value) &&
                Append(out, id, counter, too_many))
                return;
            continue;
        }
        // -1: one search of the whole table ends the walk.
        if (Find_RowIdxsIndexed(op, store, attrib, out, value)) return;
        STORE_SetCursor(store, store->head);
        for (int32_t r = STORE_NextIdx(store, timestamp); r != -1; r = STORE_NextIdx(store, timestamp)) {
            if (CmpValues(op, attrib->type, RowValue(store, r, attrib), value) &&
                Append(out, r, counter, too_many))
                return;
        }
        return;
    }
}

}  // namespace

bool Find_RowIdxsIndexed(char op, STORE* store, const ATTRIB* attrib, ROWLIST* out, const void* value) {
    // A unique index finds a FLOAT only by its exact bytes, while '=' holds
    // within a tolerance; the sorted index or the scan answer it.
    if (op == 'R' && attrib->type != DBTK_BINARY && attrib->type != DBTK_FLOAT) {
        int32_t row = Find_UniqueRow(store, attrib, value);
        if (row >= 0) {
            ROWLIST_Add(out, row);
            return true;
        }
        if (row == -1) return true;
    }
    return IndexSearch(attrib, op, value, out) != 0;
}

bool Find_RowIdxsBetweenIndexed(const ATTRIB* attrib, ROWLIST* out, const void* low, const void* high) {
    if (attrib->index_count <= 0 || attrib->sortidx == nullptr) return false;
    int32_t from = out->ids.count;
    int answered = IDXSORT_Between(attrib->sortidx, low, high, &out->ids);
    ROWLIST_TakeAppended(out, from);
    return answered != 0;
}

void Find_RowIdxs(char op, STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
                  ROWLIST* out, const void* value, int32_t ncand) {
    FindRows(op, store, timestamp, attrib, cands, out, value, ncand, nullptr, nullptr);
}

void Find_RowIdxsCut(char op, STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
                     ROWLIST* out, const void* value, int32_t ncand, int32_t* counter, int* too_many) {
    FindRows(op, store, timestamp, attrib, cands, out, value, ncand, counter, too_many);
}

void Find_RowIdxsBetween(STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
                         ROWLIST* out, const void* low, const void* high, int32_t ncand) {
    int32_t n = Limit(cands, ncand);
    for (int32_t i = 0; i < n; i++) {
        int32_t id = cands->items[i];
        if (id != -1) {
            if (id < 0 || id >= store->used) continue;
            const char* v = RowValue(store, id, attrib);
            if (CmpValues('Q', attrib->type, v, low) && CmpValues('P', attrib->type, v, high))
                ROWLIST_Add(out, id);
            continue;
        }
        if (Find_RowIdxsBetweenIndexed(attrib, out, low, high)) return;
        STORE_SetCursor(store, store->head);
        for (int32_t r = STORE_NextIdx(store, timestamp); r != -1; r = STORE_NextIdx(store, timestamp)) {
            const char* v = RowValue(store, r, attrib);
            if (CmpValues('Q', attrib->type, v, low) && CmpValues('P', attrib->type, v, high))
                ROWLIST_Add(out, r);
        }
        return;
    }
}
