// Connections and databases: opening and closing connections, creating,
// dropping and switching databases. Slots stay dense (catalog.cpp moves the
// last record into a freed slot), so a record's slot index can change under
// any of these statements.
#include "engine/catalog/databases.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/catalog/transactions.h"
#include "engine/entry/dispatch.h"
#include "engine/files/dblock.h"
#include "engine/files/dbopen.h"
#include "engine/files/dbtrust.h"
#include "engine/files/deffile.h"
#include "engine/files/delfiles.h"
#include "engine/files/tablefiles.h"
#include "foundation/platform.h"

// ---- shared pieces ----------------------------------------------------------------

int DB_LoadTables(DATABASE* db, const char** failed) {
    // By index, not with the array's own cursor, so a loader that walks an
    // array of its own cannot disturb this walk.
    for (int32_t i = 0; i < db->tables.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
        if (e == nullptr) continue;  // a dropped table
        TABLE* t = static_cast<TABLE*>(e->data);
        if (t->loaded == '1') continue;
        if (!TABLE_LoadData(db, t)) {
            if (failed != nullptr) *failed = t->name;
            return 0;
        }
        t->loaded = '1';
    }
    return 1;
}

void CONN_EndTransaction(CONNECTION* c) {
    if (c->timestamp == -1) return;
    TRANS_RollBack(c);
}

int CONN_HasDatabaseAlone(int slot, const char* tag) {
    const CONNECTION* c = CONN_Get(slot);
    for (int i = 0; i < DB_ConnCount; i++) {
        if (i != slot && DB_Conns[i].db == c->db) {
            DBresult_errorf("%s Not possible with open connections", tag);
            return 0;
        }
    }
    if (c->timestamp != -1) {
        DBresult_errorf("%s Not possible within active transaction", tag);
        return 0;
    }
    return 1;
}

void TABLE_FreeContents(TABLE* t) {
    // Every entry, deleted or not: attributes are never deleted one by one,
    // but this also stays right for a table freed twice (the array is then empty).
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = static_cast<ATTRIB*>(t->attribs.entries[i].data);
        if (a == nullptr) continue;
        MEM_Free(a->name);
        a->name = nullptr;
        if (a->sortidx != nullptr) {
            IDXSORT_Free(a->sortidx);
            MEM_Free(a->sortidx);
            a->sortidx = nullptr;
        }
        a->index_count = 0;
    }
    IDXARRAY_FreeAll(&t->attribs);
    STORE_Free(&t->store);
    MEM_Free(t->name);
    t->name = nullptr;
}

void DB_FreeTables(DATABASE* db) {
    // Dropped tables keep their (already emptied) records as entry data;
    // freeing their contents again is harmless and IDXARRAY_FreeAll frees
    // the records of all.
    for (int32_t i = 0; i < db->tables.count; i++) {
        TABLE* t = static_cast<TABLE*>(db->tables.entries[i].data);
        if (t != nullptr) TABLE_FreeContents(t);
    }
    IDXARRAY_FreeAll(&db->tables);
    // The index names point at tables, which were freed above.
    IDXARRAY_Free(&db->indexes);
}

// ---- opening a database -------------------------------------------------------------

namespace {

// Takes the database's lock for CONNECT or SET DATABASE (tag) and loads its
// tables; a database this process did not have open is opened first
// (files/dbopen.h). The slot it then has, or -1 after the error reply; a
// database opened here but not loaded is given up again. A refusal that a
// failed file operation caused ends with its reason (the first one printed).
int OpenAndLoad(int dbslot, const char* name, const char* tag) {
    // Nothing is read, nor the lock file made, where others could have
    // put what the database holds.
    char why[DBTRUST_WHYSIZE];
    if (!DBTRUST_Check(name, why, sizeof why)) {
        DBresult_errorf("%s %s", tag, why);
        return -1;
    }
    MSG_ReasonBegin();
    const DbLockResult lock = DBLOCK_TakeWaiting(name);
    if (lock == DBLOCK_BUSY || lock == DBLOCK_FAILED) {
        (void)MSG_ReasonEnd();
        DBLOCK_Refuse(tag, name, lock);
        return -1;
    }
    if (lock == DBLOCK_TAKEN) {
        const DbOpenResult r = DBOPEN_Open(dbslot);
        DBresult_reset();  // the replay's replies
        if (r == DBOPEN_GONE) {
            (void)MSG_ReasonEnd();
            DBLOCK_Release(name, 1);  // nor a lock file of it
            DBresult_errorf("%s Database '%s' not found!", tag, name);
            return -1;
        }
        if (r == DBOPEN_FAILED) {
            const int err = MSG_ReasonEnd();
            DBLOCK_Release(name, 0);
            DBresult_errorwhy(err, "%s Database '%s' could not be opened", tag, name);
            return -1;
        }
    }
    const char* failed = "";
    const int loaded = DB_LoadTables(DB_Get(dbslot), &failed);
    const int err = MSG_ReasonEnd();
    if (!loaded) {
        DBresult_errorwhy(err, "%s Data of table '%s' in database '%s' could not be loaded!", tag, failed,
                          name);
        // A database opened here is given up again (its tables unloaded, so
        // a later CONNECT reads them afresh); one held before stays as it was.
        if (lock == DBLOCK_TAKEN) DBOPEN_Close(dbslot);
        return -1;
    }
    return dbslot;
}

}  // namespace

// ---- CONNECT ------------------------------------------------------------------------

int Exec_Connect(int Conn_Id, const char* squery, int length) {
    static const char tag[] = "(CONNECT)";
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    if (DBtok_readname(1, squery, length, &raw, msg) < 0)
        return Frame_ReadFail("(CONNECT) Database-name missing", msg);
    if (DB_ConnCount >= DB_MAXCONNS) {
        DBresult_errorf("(CONNECT) No more connections available (DB_MAXCONNS = %d)!", DB_MAXCONNS);
        return 0;
    }
    int dbslot = -1;
    if (raw[0] != '\0') {
        char name[DB_NAMESIZE];
        if (!NAME_Check(raw, NAME_DATABASE, name)) return NAME_Refuse(tag, raw, NAME_DATABASE);
        dbslot = DB_Find(name);
        if (dbslot < 0) {
            DBresult_errorf("(CONNECT) Database '%s' not found!", name);
            return 0;
        }
        dbslot = OpenAndLoad(dbslot, name, tag);
        if (dbslot < 0) return 0;
    }
    // Only now is the slot taken, so a refused CONNECT leaves the table as it was.
    CONN_Open(Conn_Id, dbslot);
    DBresult_ok();
    return 1;
}

// ---- DISCONNECT ---------------------------------------------------------------------

int Exec_Disconnect(int Conn_Id, const char* /*squery*/, int /*length*/) {
    int slot = CONN_Find(Conn_Id);
    if (slot < DB_ConnCount) {
        CONN_EndTransaction(CONN_Get(slot));
        CONN_Remove(slot);
    }
    DBresult_add(&DBRS_Disconnected, 1);
    return 1;
}

// ---- CREATE DATABASE ----------------------------------------------------------------

int Exec_CreateDatabase(int Conn_Id, const char* squery, int length) {
    static const char tag[] = "(CREATE DATABASE)";
    int slot = CONN_Find(Conn_Id);
    if (slot < DB_ConnCount) {
        if (CONN_Get(slot)->db >= 0) {
            DBresult_error("(CREATE DATABASE) Already connected to database");
            return 0;
        }
    } else if (DB_ConnCount >= DB_MAXCONNS) {
        DBresult_errorf("(CREATE DATABASE) No more connections available (DB_MAXCONNS = %d)!", DB_MAXCONNS);
        return 0;
    }
    char name[DB_NAMESIZE];
    // An empty name is refused here too: "no database" is never created.
    if (Frame_ReadName(1, squery, length, tag, "(CREATE DATABASE) Database-name missing", NAME_DATABASE,
                       name) < 0)
        return 0;
    if (DB_Find(name) >= 0) {
        DBresult_errorf("(CREATE DATABASE) Database '%s' exists!", name);
        return 0;
    }
    if (DB_DbCount >= DB_MAXDBS) {
        DBresult_errorf("(CREATE DATABASE) No more databases available (DB_MAXDBS = %d)!", DB_MAXDBS);
        return 0;
    }
    // Nothing is made where others could replace it.
    char why[DBTRUST_WHYSIZE];
    if (!DBTRUST_Check(name, why, sizeof why)) {
        DBresult_errorf("%s %s", tag, why);
        return 0;
    }
    // The lock file, the first of the database's files, lies in the data root.
    if (SysName[0] != '\0' && !DEF_MakeDataRoot()) {
        DBresult_error("(CREATE DATABASE) Database file could not be generated\n");
        return 0;
    }
    const DbLockResult lock = DBLOCK_TakeWaiting(name);
    if (lock == DBLOCK_BUSY) return DBLOCK_Refuse(tag, name, lock);
    if (lock == DBLOCK_FAILED) {
        DBLOCK_ReportFailure(name, errno);
        DBresult_error("(CREATE DATABASE) Database file could not be generated\n");
        return 0;
    }
    // Another process may have made the database since this one read the
    // data root: its files are not written over, nor files that cannot be
    // examined.
    const int fresh = lock == DBLOCK_TAKEN ? DEF_CheckNew(name) : 1;
    if (fresh != 1) {
        const int err = errno;
        DBLOCK_Release(name, 0);
        if (fresh == 0)
            DBresult_errorf("(CREATE DATABASE) Database '%s' exists!", name);
        else
            DBresult_errorwhy(err, "(CREATE DATABASE) Database file could not be generated");
        return 0;
    }
    int dbslot = DB_Open(name);
    if (!DEF_Write(DB_Get(dbslot))) {
        DB_Remove(dbslot);  // the last slot: nothing moves, no connection named it yet
        if (lock == DBLOCK_TAKEN) DBLOCK_Release(name, 0);
        DBresult_error("(CREATE DATABASE) Database file could not be generated\n");
        return 0;
    }
    // The connection is attached (or opened) only once the database exists
    // on disk, so a refusal leaves every connection as it was.
    if (slot < DB_ConnCount)
        CONN_Start(CONN_Get(slot), Conn_Id, dbslot);
    else
        CONN_Open(Conn_Id, dbslot);
    DBresult_ok();
    return 1;
}

// ---- DROP DATABASE ------------------------------------------------------------------

int Exec_DropDatabase(int Conn_Id, const char* /*squery*/, int /*length*/) {
    int slot = CONN_Find(Conn_Id);
    if (slot >= DB_ConnCount) {
        // The connection of a caller who dropped its database is gone.
        DBresult_error("(DROP DATABASE) Database already dropped");
        return 0;
    }
    CONNECTION* c = CONN_Get(slot);
    if (c->db < 0) {
        DBresult_errorf("(DROP DATABASE) No database selected for Conn_Id %d\n", Conn_Id);
        return 0;
    }
    int dbslot = c->db;
    DATABASE* db = DB_Get(dbslot);
    // The database of a connection a forked child inherited is the parent's.
    if (c->inherited == '1') return DBLOCK_RefuseUnheld("(DROP DATABASE)", db->name);
    if (!CONN_HasDatabaseAlone(slot, "(DROP DATABASE)")) return 0;
    char name[DB_NAMESIZE];
    snprintf(name, sizeof name, "%s", db->name);
    // The database that will move into the freed slot gets its definition
    // file written again, when it is this process's to write; before the
    // drop, so that a refusal leaves both databases as they were.
    const bool moved = dbslot != DB_DbCount - 1;
    DATABASE* last = DB_Get(DB_DbCount - 1);
    if (moved && DBLOCK_Holds(last->name) && !DEF_Write(last)) {
        DBresult_error("(DROP DATABASE) Database file could not be generated (please restart database)!\n");
        return 0;
    }
    // The definition file's removal is the drop's commit point: while it
    // cannot go, nothing goes, and the database stays as it was.
    MSG_ReasonBegin();
    const int dropped = DB_DeleteFiles(db);
    const int err = MSG_ReasonEnd();
    if (!dropped) {
        DBresult_errorwhy(err, "(DROP DATABASE) Database '%s' could not be dropped", name);
        return 0;
    }
    DB_FreeTables(db);
    // The process no longer has the database: its lock (and lock file) go.
    DBLOCK_Release(name, 1);
    DB_Remove(dbslot);
    CONN_Remove(slot);
    DBresult_ok();
    return 1;
}

// ---- SET DATABASE -------------------------------------------------------------------

int Exec_SetDatabase(int Conn_Id, const char* squery, int length) {
    static const char tag[] = "(SET DATABASE)";
    CONNECTION* c = Frame_Begin(Conn_Id, tag, FRAME_CONN);
    if (c == nullptr) return 0;
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    if (DBtok_readname(1, squery, length, &raw, msg) < 0)
        return Frame_ReadFail("(SET DATABASE) database-name is missing", msg);
    // The open transaction ends before the name is looked up, whether or not
    // the switch then succeeds.
    CONN_EndTransaction(c);
    char name[DB_NAMESIZE];
    if (!NAME_Check(raw, NAME_DATABASE, name)) return NAME_Refuse(tag, raw, NAME_DATABASE);
    int dbslot = DB_Find(name);
    if (dbslot < 0) {
        DBresult_errorf("(SET DATABASE) Database '%s' not found!", name);
        return 0;
    }
    dbslot = OpenAndLoad(dbslot, name, tag);
    if (dbslot < 0) return 0;
    // The slots may have moved (a database found gone was taken out).
    c = CONN_Get(CONN_Find(Conn_Id));
    CONN_Start(c, Conn_Id, dbslot);
    DBresult_ok();
    return 1;
}
