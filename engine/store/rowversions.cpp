// Row versions of a transaction: the after-version an update writes into,
// the commit that folds after-versions into the chain and frees deleted rows,
// and the undo of every change made under a timestamp with index repair.
#include "engine/store/rowversions.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/store/idxsort.h"
#include "engine/store/store_internal.h"

ROWSLOT* STORE_Change(STORE* store, int32_t row_id, int32_t timestamp) {
    assert(row_id >= 0 && row_id < store->used);
    ROWSLOT* s = &store->slots[row_id];
    if (s->before != -1) {
        // A second change in one transaction works on the same new version.
        s->update_ts = timestamp;
        return s;
    }
    if (s->after != -1) {
        MSG_Print("(STORE_Change) Error\n");
        MSG_Exit(1);
    }
    // Taking a slot may move the array: fetch both slots afterwards.
    int32_t id = STORE_TakeSlot(store);
    ROWSLOT* x = &store->slots[id];
    s = &store->slots[row_id];
    if (store->row_size > 0)
        memcpy(STORE_Data(store, id), STORE_Data(store, row_id), static_cast<size_t>(store->row_size));
    x->prev = -1;
    x->next = -1;
    x->after = -1;
    x->before = row_id;
    x->insert_ts = -1;
    x->delete_ts = -1;
    x->update_ts = timestamp;
    s->after = id;
    STORE_MarkChanged(store, row_id);
    return x;
}

namespace {

void CheckTimestamps(const ROWSLOT* s, int32_t t) {
    if (s->delete_ts > t) MSG_Print("STORE_DeleteTimestamp: Delete-Timestamp illegal\n");
    if (s->insert_ts > t) MSG_Print("STORE_DeleteTimestamp: Insert-Timestamp illegal\n");
    if (s->update_ts > t) MSG_Print("STORE_DeleteTimestamp: Update-Timestamp illegal\n");
}

struct Repair {
    STORE* store;
    TABLE* table;
    ATTRIB** attribs;
    int count;

    // With every attribute the indexes' changes are held and made after
    // the walk (STORE_DeleteTimestamp).
    void Remove(ROWSLOT* v) const { Delete_RowIdxs(table, v, attribs, count); }
    void Enter(ROWSLOT* v) const { Insert_RowIdxs(table, v, attribs, count); }
};

bool InChain(const STORE* store, int32_t id) {
    return id >= 0 && id < store->used && (store->slots[id].prev != -1 || store->head == id);
}

bool Marked(const ROWSLOT* s) { return s->after != -1 || s->delete_ts != -1; }

// Keeps the recorded ids that are chain slots still marked; gives their number.
int32_t KeepMarked(STORE* store) {
    int32_t n = 0;
    for (int32_t i = 0; i < store->changed_count; i++) {
        int32_t id = store->changed[i];
        if (InChain(store, id) && Marked(&store->slots[id])) store->changed[n++] = id;
    }
    store->changed_count = n;
    return n;
}

// The same, each once, in chain order (newest first).
int32_t MarkedInChainOrder(STORE* store) {
    int32_t n = KeepMarked(store);
    const ROWSLOT* slots = store->slots;
    std::sort(store->changed, store->changed + n,
              [slots](int32_t a, int32_t b) { return slots[a].chain_no > slots[b].chain_no; });
    n = static_cast<int32_t>(std::unique(store->changed, store->changed + n) - store->changed);
    store->changed_count = n;
    return n;
}

// No chain slot is left marked: what the recorded ids are trusted for.
[[maybe_unused]] bool NoneMarked(const STORE* store) {
    for (int32_t id = store->head; id != -1; id = store->slots[id].next)
        if (Marked(&store->slots[id])) return false;
    return true;
}

// Folds one marked chain slot; the slots are taken in chain order, newest first.
void CommitSlot(STORE* store, int32_t id) {
    ROWSLOT* slots = store->slots;
    ROWSLOT* s = &slots[id];
    if (s->after != -1) {
        int32_t xid = s->after;
        ROWSLOT* x = &slots[xid];
        assert(x->before == id && x->after == -1);
        if (x->delete_ts != -1) {
            // Updated, then deleted: both versions go.
            STORE_Unlink(store, id);
            STORE_PutFree(store, id);
            STORE_PutFree(store, xid);
        } else {
            // The new version takes the old one's place, so the chain order stays.
            x->prev = s->prev;
            x->next = s->next;
            x->chain_no = s->chain_no;
            if (s->prev != -1)
                slots[s->prev].next = xid;
            else
                store->head = xid;
            if (s->next != -1) slots[s->next].prev = xid;
            x->before = -1;
            STORE_PutFree(store, id);
        }
    } else if (s->delete_ts != -1) {
        STORE_Unlink(store, id);
        STORE_PutFree(store, id);
    }
}

}  // namespace

void STORE_DeleteTimestamp(STORE* store, TABLE* table, int32_t t, ATTRIB** attribs, int count) {
    // Undoing a transaction that changed most rows moves most ids of every
    // index; held, they are made at once after the walk. The versions that
    // leave keep their bytes (a freed slot keeps its data).
    if (count < 1 || count >= IDXSORT_MAX_LISTED)
        IDXSORT_HoldBegin(table, IDXSORT_HOLD_UNDO);  // every attribute
    const Repair repair{store, table, attribs, count};
    ROWSLOT* slots = store->slots;  // no slot is added during the pass
    for (int32_t id = store->head, next; id != -1; id = next) {
        ROWSLOT* s = &slots[id];
        next = s->next;
        CheckTimestamps(s, t);

        if (s->after != -1) {
            ROWSLOT* x = &slots[s->after];
            if (x->delete_ts == -1) repair.Remove(x);
            if (s->insert_ts < t) repair.Enter(s);
        } else if (s->insert_ts >= t) {
            if (s->delete_ts == -1) repair.Remove(s);
        } else if (s->update_ts >= t) {
            MSG_Print("STORE_DeleteTimestamp: Update-Timestamp illegal (1)\n");
        } else if (s->delete_ts >= t) {
            repair.Enter(s);
        }

        if (s->delete_ts >= t) s->delete_ts = -1;

        if (s->insert_ts >= t || s->update_ts >= t) {
            if (s->after != -1) STORE_PutFree(store, s->after);
            if (s->before != -1) MSG_Print("STORE_DeleteTimestamp: Before illegal\n");
            STORE_Unlink(store, id);
            STORE_PutFree(store, id);
        } else if (s->after != -1) {
            int32_t xid = s->after;
            ROWSLOT* x = &slots[xid];
            s->after = -1;
            CheckTimestamps(x, t);
            if (x->delete_ts >= t) x->delete_ts = -1;
            if (x->insert_ts >= t || x->update_ts >= t) {
                if (x->after != -1) MSG_Print("STORE_DeleteTimestamp: After illegal\n");
                STORE_PutFree(store, xid);
            }
        }
    }
    IDXSORT_HoldEnd();
    IDXSORT_DropAsides(table);  // what the undone statements set aside is back or stale
    // The undone changes are no longer marked; rows still marked wait for a commit.
    KeepMarked(store);
    if (store->head == -1) store->equal_keys = 0;
}

void STORE_Commit(STORE* store) {
    // The marked rows are those that the transaction's changes recorded; they
    // are folded in the order a walk down the chain would meet them, so the
    // chain and the free list end up as such a walk leaves them. Once they
    // are a large part of the table the walk itself costs no more.
    if (store->changed_count > 0 && store->changed_count < store->used / 4) {
        const int32_t n = MarkedInChainOrder(store);
        for (int32_t i = 0; i < n; i++) CommitSlot(store, store->changed[i]);
    } else if (store->changed_count > 0) {
        for (int32_t id = store->head, next; id != -1; id = next) {
            next = store->slots[id].next;
            if (Marked(&store->slots[id])) CommitSlot(store, id);
        }
    }
    store->changed_count = 0;
    if (store->head == -1) store->equal_keys = 0;
    assert(NoneMarked(store));
}
