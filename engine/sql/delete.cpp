// DELETE and DELETE STD. DELETE selects its rows as UPDATE does (update.h);
// DELETE STD marks every visible row and empties the table's indexes in one
// go, since every entry they hold belongs to a row it deletes.
#include "engine/sql/delete.h"

#include "engine/entry/dispatch.h"
#include "engine/sql/update.h"
#include "engine/store/idxsort.h"
#include "engine/store/stmtundo.h"
#include "engine/store/uidx.h"

namespace {

void DeleteOne(TABLE* t, ROWSLOT* s, int32_t ts) {
    const int32_t id = STORE_IdOf(&t->store, s);
    s->delete_ts = ts;
    STORE_MarkChanged(&t->store, id);
    Delete_RowIdxs(t, s, nullptr, 0);  // held while the statement holds its moves
    UNDO_Delete(id);
}

int DeleteRowFn(TABLE* t, int32_t row, int32_t ts, void* ctx, int32_t* count) {
    (void)ctx;
    return Delete_Rows(t, row, ts, count);
}

const CHANGETEXTS kDeleteTexts = {
    "(DELETE) Subselect with too many results",
    "(DELETE) Too many changed tables in transaction (DB_MAXTABLES %d)",
    "(DELETE) Error in evaluation of WHERE-expression",
};

}  // namespace

int Delete_Rows(TABLE* table, int32_t row, int32_t timestamp, int32_t* count) {
    STORE* store = &table->store;
    if (row != -1) {
        ROWSLOT* s = STORE_Slot(store, row);
        // The newest version is the one the indexes hold.
        if (s->after != -1) s = STORE_Slot(store, s->after);
        if (s->delete_ts != -1) return 1;
        DeleteOne(table, s, timestamp);
        (*count)++;
        return 1;
    }
    // Held, the deletes of every visible row empty each index at once (or
    // set it aside whole for an undo to take back).
    IDXSORT_HoldBegin(table, IDXSORT_HOLD_DELETE);
    STORE_SetCursor(store, store->head);
    for (ROWSLOT* s = STORE_Next(store, timestamp); s != nullptr; s = STORE_Next(store, timestamp)) {
        DeleteOne(table, s, timestamp);
        (*count)++;
    }
    IDXSORT_HoldEnd();
    return 1;
}

int Exec_Delete(int Conn_Id, const char* squery, int length) {
    CHANGESTMT st;
    char tok = 0;
    if (!CHANGE_Begin(Conn_Id, "(DELETE)", squery, length, &st, &tok)) return 0;
    int32_t count = 0;
    if (!CHANGE_SelectRows(Conn_Id, &st, st.offset, tok, squery, length, &kDeleteTexts, DeleteRowFn, nullptr,
                           &count))
        return 0;
    return CHANGE_Reply(&st, count, squery, length);
}

int Exec_StdDelete(int Conn_Id, const char* squery, int length) {
    CHANGESTMT st;
    char tok = 0;
    if (!CHANGE_Begin(Conn_Id, "(DELETE STD)", squery, length, &st, &tok)) return 0;
    TABLE* t = st.table;
    // The token is otherwise not examined; a WHERE expression here would be
    // ignored and every row deleted instead of the ones it selects.
    if (tok == DBTK_Where) {
        DBresult_error("(DELETE STD) WHERE expression not allowed (DELETE STD deletes every row)");
        return 0;
    }

    if (!CHANGE_EnterTable(st.conn, t,
                           "(DELETE STD) Too many changed tables in transaction (DB_MAXTABLES %d)"))
        return 0;

    STORE* store = &t->store;
    const int32_t ts = st.conn->timestamp;
    int32_t count = 0;
    STORE_SetCursor(store, store->head);
    for (ROWSLOT* s = STORE_Next(store, ts); s != nullptr; s = STORE_Next(store, ts)) {
        s->delete_ts = ts;
        STORE_MarkChanged(store, STORE_IdOf(store, s));
        count++;
    }
    UIDX_Clear(store);
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        ATTRIB* a = e != nullptr ? static_cast<ATTRIB*>(e->data) : nullptr;
        if (a != nullptr && a->sortidx != nullptr) IDXSORT_Clear(a->sortidx);
    }
    return CHANGE_Reply(&st, count, squery, length);
}
