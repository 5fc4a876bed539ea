// Transactions: opening, committing and rolling back a connection's
// transaction on its database.
#include "engine/catalog/transactions.h"

#include <cassert>

#include "engine/entry/dispatch.h"
#include "engine/files/redo.h"
#include "engine/files/replayable.h"
#include "engine/files/savestep.h"
#include "engine/store/idxsort.h"
#include "engine/store/rowversions.h"
#include "foundation/msg.h"

namespace {

bool InList(TABLE* const* list, int count, const TABLE* t) {
    for (int i = 0; i < count; i++)
        if (list[i] == t) return true;
    return false;
}

// The checks END and ABORT share after the frame; writes the error reply.
bool CheckOpen(const CONNECTION* c, const char* tag) {
    if (c->timestamp == -1) {
        DBresult_errorf("%s Connection Timestamp not defined", tag);
        return false;
    }
    const DATABASE* db = DB_Get(c->db);
    if (db->timestamp >= c->timestamp) {
        DBresult_errorf("%s Connection Timestamp %d not greater than DB-Timestamp %d\n", tag, c->timestamp,
                        db->timestamp);
        return false;
    }
    return true;
}

// After the undo of the connection's open transaction: rows it inserted
// are left only by INSERT LOAD into a table on neither list, at the head of
// the table's chain. The next transaction's END commits them, and no log
// holds them (their records went with the buffer): a secure table holding
// such rows makes that END save the database (files/replayable.h).
void NoteRowsLeft(const CONNECTION* c) {
    if (c->db < 0 || c->timestamp == -1 || REPLAY_Replaying(c)) return;
    DATABASE* db = DB_Get(c->db);
    if (db->timestamp >= c->timestamp) return;
    for (int32_t i = 0; i < db->tables.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
        if (e == nullptr || e->data == nullptr) continue;
        const TABLE* t = static_cast<const TABLE*>(e->data);
        const STORE* s = &t->store;
        if (t->secure == '1' && s->head != -1 && s->slots[s->head].insert_ts >= c->timestamp)
            db->redo_unlogged = '1';
    }
}

// END of a transaction that a replay of its log could not rebuild (see
// files/replayable.h): the database is saved with the rows the transaction sees
// and its log deleted, in one step, before the transaction commits in
// memory. 1 when it is durable so (also when the step passed its commit
// point and its commit file stays to be finished: the files then hold the
// transaction once it is); 0 after the error reply, the transaction rolled
// back and no file changed.
int SaveTransaction(CONNECTION* c) {
    DATABASE* db = DB_Get(c->db);
    MSG_ReasonBegin();
    const SaveImageResult r = SAVE_StepImage(db, c->timestamp);
    const int why = MSG_ReasonEnd();
    // Nothing is logged: the files hold the transaction.
    c->redo_used = 0;
    c->redo_toolong = '0';
    c->redo_inexact = '0';
    if (r == SAVE_IMAGE_NOT_DONE) {
        TRANS_RollBack(c);
        DBresult_errorwhy(why, "(END) Database could not be saved; transaction rolled back");
        return 0;
    }
    db->redo_unlogged = '0';  // the rows no log held are in the files
    return 1;
}

}  // namespace

void TRANS_RollBack(CONNECTION* c) {
    CONN_CloseCursors(c);
    TRANS_Undo(c);
    NoteRowsLeft(c);
    c->timestamp = -1;
    c->upd_count = 0;
    c->ins_count = 0;
    c->redo_used = 0;
    c->redo_toolong = '0';
    c->redo_inexact = '0';
}

void TRANS_Undo(CONNECTION* c) {
    if (c->db < 0 || c->timestamp == -1 || DB_Get(c->db)->timestamp >= c->timestamp) return;
    for (int i = 0; i < c->upd_count; i++)
        STORE_DeleteTimestamp(&c->upd_tables[i]->store, c->upd_tables[i], c->timestamp, nullptr, 0);
    for (int i = 0; i < c->ins_count; i++) {
        TABLE* t = c->ins_tables[i];
        if (!InList(c->upd_tables, c->upd_count, t))
            STORE_DeleteTimestamp(&t->store, t, c->timestamp, nullptr, 0);
    }
}

int Exec_Begin(int Conn_Id, const char* squery, int length) {
    (void)squery;
    (void)length;
    CONNECTION* c = Frame_Begin(Conn_Id, "(BEGIN)", FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    int32_t t = db->timestamp + 1;
    // Only the open transaction's END moves the database's timestamp, so an
    // open transaction always holds the next one.
    assert(c->timestamp == -1 || c->timestamp == t);
    for (int i = 0; i < DB_ConnCount; i++) {
        const CONNECTION* o = CONN_Get(i);
        if (o->db != c->db || o->timestamp != t) continue;
        if (o == c) {
            DBresult_errorf("(BEGIN) Already open transaction for database '%s'\n", db->name);
            return 0;
        }
        // Another connection holds the database's transaction: the caller waits.
        DBresult_add(&DBRS_Wait, 1);
        return 1;
    }
    c->timestamp = t;
    DBresult_ok();
    return 1;
}

int Exec_End(int Conn_Id, const char* squery, int length) {
    (void)squery;
    (void)length;
    CONNECTION* c = Frame_Begin(Conn_Id, "(END)", FRAME_DB);
    if (c == nullptr || !CheckOpen(c, "(END)")) return 0;
    // Durable first: END answers success only once the transaction's
    // records are in the log, or the database is saved with it, and a
    // transaction that could not be made durable is not committed at all.
    if (REPLAY_EndSaves(c)) {
        if (!SaveTransaction(c)) return 0;
    } else if (!REDO_Flush(c)) {
        TRANS_RollBack(c);
        DBresult_error("(END) Redo-log could not be written; transaction rolled back");
        return 0;
    }
    DATABASE* db = DB_Get(c->db);
    assert(c->timestamp == db->timestamp + 1);
    db->timestamp = c->timestamp;
    CONN_CloseCursors(c);
    for (int i = 0; i < c->upd_count; i++) {
        STORE_Commit(&c->upd_tables[i]->store);
        IDXSORT_DropAsides(c->upd_tables[i]);  // no undo can come back to the deleted rows
    }
    c->upd_count = 0;
    c->ins_count = 0;
    c->timestamp = -1;
    DBresult_ok();
    return 1;
}

int Exec_Abort(int Conn_Id, const char* squery, int length) {
    (void)squery;
    (void)length;
    CONNECTION* c = Frame_Begin(Conn_Id, "(ABORT)", FRAME_DB);
    if (c == nullptr || !CheckOpen(c, "(ABORT)")) return 0;
    TRANS_RollBack(c);
    DBresult_ok();
    return 1;
}
