// Connections and databases: opening and closing connections, creating,
// dropping and switching databases. Slots stay dense (catalog.cpp moves the
// last record into a freed slot), so a record's slot index can change under
// any of these statements.
#include "engine/databases.h"

#include <cstring>

#include "engine/deffile.h"
#include "engine/delfiles.h"
#include "engine/dispatch.h"
#include "engine/tablefiles.h"
#include "engine/transactions.h"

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
        const char* failed = "";
        if (!DB_LoadTables(DB_Get(dbslot), &failed)) {
            DBresult_errorf("(CONNECT) Data of table '%s' in database '%s' could not be loaded!", failed,
                            name);
            return 0;
        }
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
    int dbslot = DB_Open(name);
    if (dbslot < 0) {
        DBresult_errorf("(CREATE DATABASE) No more databases available (DB_MAXDBS = %d)!", DB_MAXDBS);
        return 0;
    }
    if (!DEF_Write(DB_Get(dbslot))) {
        DB_Remove(dbslot);  // the last slot: nothing moves, no connection named it yet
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
    if (!CONN_HasDatabaseAlone(slot, "(DROP DATABASE)")) return 0;
    int dbslot = c->db;
    DATABASE* db = DB_Get(dbslot);
    DB_FreeTables(db);
    DB_DeleteFiles(db);  // reports its own failures; not an error of the statement
    bool moved = dbslot != DB_DbCount - 1;
    DB_Remove(dbslot);
    CONN_Remove(slot);
    // The database that moved into the freed slot gets its definition file
    // written again; the dropped database's files are not.
    if (moved && !DEF_Write(DB_Get(dbslot))) {
        DBresult_error("(DROP DATABASE) Database file could not be generated (please restart database)!\n");
        return 0;
    }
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
    const char* failed = "";
    if (!DB_LoadTables(DB_Get(dbslot), &failed)) {
        DBresult_errorf("(SET DATABASE) Data of table '%s' in database '%s' could not be loaded!", failed,
                        name);
        return 0;
    }
    CONN_Start(c, Conn_Id, dbslot);
    DBresult_ok();
    return 1;
}
