// Row versions of a transaction: the after-version an update writes into,
// the commit that folds after-versions into the chain and frees deleted rows,
// and the undo of every change made under a timestamp with index repair.
#include "engine/rowversions.h"

#include <cstring>

#include "engine/catalog.h"
#include "engine/idxsort.h"
#include "engine/store_internal.h"
#include "engine/uidx.h"

ROWSLOT* STORE_Change(STORE* store, int32_t row_id, int32_t timestamp) {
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
    if (x->data != nullptr) memcpy(x->data, s->data, static_cast<size_t>(store->row_size));
    x->prev = -1;
    x->next = -1;
    x->after = -1;
    x->before = row_id;
    x->insert_ts = -1;
    x->delete_ts = -1;
    x->update_ts = timestamp;
    s->after = id;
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

    void Remove(ROWSLOT* v) const {
        UIDX_DeleteRow(store, v);
        Delete_RowAttribIdxs(table, v, attribs, count);
    }
    void Enter(ROWSLOT* v) const {
        UIDX_AddRow(store, v);
        Insert_RowAttribIdxs(table, v, attribs, count);
    }
};

}  // namespace

void STORE_DeleteTimestamp(STORE* store, TABLE* table, int32_t t, ATTRIB** attribs, int count) {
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
}

void STORE_Commit(STORE* store) {
    ROWSLOT* slots = store->slots;
    for (int32_t id = store->head, next; id != -1; id = next) {
        ROWSLOT* s = &slots[id];
        next = s->next;
        if (s->after != -1) {
            int32_t xid = s->after;
            ROWSLOT* x = &slots[xid];
            if (x->delete_ts != -1) {
                // Updated, then deleted: both versions go.
                STORE_Unlink(store, id);
                STORE_PutFree(store, id);
                STORE_PutFree(store, xid);
            } else {
                // The new version takes the old one's place, so the chain order stays.
                x->prev = s->prev;
                x->next = s->next;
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
}
