// The catalogue's process-wide state, the row layout and the taking and
// giving back of connection and database slots.
#include "engine/catalog/catalog.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "engine/codes.h"

CONNECTION DB_Conns[DB_MAXCONNS];
int DB_ConnCount = 0;
DATABASE DB_Dbs[DB_MAXDBS];
int DB_DbCount = 0;
char SysName[DB_PATHSIZE] = "Tarvel";
int32_t DB_MaxResultsDefault = DB_DEFAULT_MAXRESULTS;
int Redo_Replaying = 1;
int32_t Result_MemLimit = DB_DEFAULT_MEMLIMIT;
volatile int DB_Saved = 0;

// ---- row layout -----------------------------------------------------------------

int get_offset(int offset, char type) {
    switch (type) {
        case DBTK_CHARACTER:
        case DBTK_BINARY: return offset;
        case DBTK_SMALLINT:
        case DBTK_INTEGER:
        case DBTK_FLOAT:
        case DBTK_DATE:
        case DBTK_TIME:
        case DBTK_TIMESTAMP: return (offset + 3) & ~3;
        default: MSG_Print("(get_offset) Unknown datatype\n"); return offset;
    }
}

int get_typesize(char type, int n) {
    switch (type) {
        case DBTK_CHARACTER: return n + 1;
        case DBTK_BINARY: return n + 2;
        case DBTK_SMALLINT: return 2;
        case DBTK_INTEGER: return 4;
        case DBTK_FLOAT: return 8;
        case DBTK_DATE: return 4;
        case DBTK_TIME: return 3;
        case DBTK_TIMESTAMP: return 12;
        default: return -1;
    }
}

// ---- connections ----------------------------------------------------------------

namespace {

// The large parts of one connection record (CONNECTION points at them).
struct ConnParts {
    TABLE* upd_tables[DB_MAXTABLES];
    TABLE* ins_tables[DB_MAXTABLES];
    char redo_path[DB_PATHSIZE];
    CURSOR cursors[DB_MAXCURSORS];
};

// Left as the process starts them, zeroed, until used: most connection
// slots never open, and most cursor slots never see a DECLARE, whose first
// one sets up the slot's result table.
ConnParts g_conn_parts[DB_MAXCONNS];

int g_slots_ready = 0;

}  // namespace

int CATALOG_SlotsReady() { return g_slots_ready; }

void CATALOG_InitSlots() {
    g_slots_ready = 1;
    for (int i = 0; i < DB_MAXCONNS; i++) {
        CONNECTION& c = DB_Conns[i];
        // Every cursor slot past the count is free (an earlier start may
        // have used some); the path is emptied when a connection opens.
        if (c.cursors != nullptr) CONN_CloseCursors(&c);
        c.cursor_count = 0;
        ConnParts& parts = g_conn_parts[i];
        c.upd_tables = parts.upd_tables;
        c.ins_tables = parts.ins_tables;
        c.redo_path = parts.redo_path;
        c.cursors = parts.cursors;
        c.redo_buf = nullptr;
        c.redo_used = 0;
        c.redo_capacity = -1;
        c.redo_toolong = '0';
        c.redo_inexact = '0';
        c.db = -1;
        c.timestamp = -1;
        c.upd_count = 0;
        c.ins_count = 0;
        c.max_results = DB_MaxResultsDefault;
        c.inherited = '0';
    }
}

void CONN_CloseCursors(CONNECTION* c) {
    for (int i = 0; i < c->cursor_count && i < DB_MAXCURSORS; i++) c->cursors[i].name[0] = '\0';
    c->cursor_count = 0;
}

int CONN_Find(int Conn_Id) {
    int i = 0;
    while (i < DB_ConnCount && DB_Conns[i].conn_id != Conn_Id) i++;
    return i;
}

void CONN_Start(CONNECTION* c, int Conn_Id, int db) {
    c->conn_id = Conn_Id;
    c->db = db;
    c->timestamp = -1;
    c->upd_count = 0;
    c->ins_count = 0;
    CONN_CloseCursors(c);  // the slots past the count are free already
    c->max_results = DB_MaxResultsDefault;
    c->redo_used = 0;
    c->redo_toolong = '0';
    c->redo_inexact = '0';
    c->redo_path[0] = '\0';
    c->inherited = '0';
}

int CONN_Open(int Conn_Id, int db) {
    assert(db >= -1 && db < DB_DbCount);
    if (DB_ConnCount >= DB_MAXCONNS) return -1;
    int slot = DB_ConnCount;
    CONN_Start(&DB_Conns[slot], Conn_Id, db);
    DB_ConnCount++;
    return slot;
}

void CONN_Remove(int slot) {
    if (slot < 0 || slot >= DB_ConnCount) return;
    int last = DB_ConnCount - 1;
    // A swap, not a copy: the freed record's storage goes to the slot that
    // is no longer counted, to be reused by a later CONNECT.
    if (slot != last) std::swap(DB_Conns[slot], DB_Conns[last]);
    DB_ConnCount = last;
}

// ---- databases --------------------------------------------------------------------

int DB_Find(const char* name) {
    if (name == nullptr || strnlen(name, DB_NAMESIZE) > DB_MAXNAME) return -1;
    for (int i = 0; i < DB_DbCount; i++)
        if (strcmp(DB_Dbs[i].name, name) == 0) return i;
    return -1;
}

int DB_Open(const char* name) {
    if (DB_DbCount >= DB_MAXDBS) return -1;
    int slot = DB_DbCount;
    DATABASE* d = &DB_Dbs[slot];
    size_t n = strnlen(name, DB_MAXNAME);
    memcpy(d->name, name, n);
    d->name[n] = '\0';
    IDXARRAY_Init(&d->tables);
    IDXARRAY_Init(&d->indexes);
    d->timestamp = 0;
    d->redo_damaged = '0';
    d->replaying = '0';
    d->redo_unlogged = '0';
    DB_DbCount++;
    return slot;
}

void DB_Remove(int slot) {
    if (slot < 0 || slot >= DB_DbCount) return;
    int last = DB_DbCount - 1;
    for (int i = 0; i < DB_ConnCount; i++) {
        if (DB_Conns[i].db == slot) DB_Conns[i].db = -1;
    }
    if (slot != last) {
        memcpy(&DB_Dbs[slot], &DB_Dbs[last], sizeof(DATABASE));
        for (int i = 0; i < DB_ConnCount; i++)
            if (DB_Conns[i].db == last) DB_Conns[i].db = slot;
    }
    DATABASE* gone = &DB_Dbs[last];
    gone->name[0] = '\0';
    IDXARRAY_Init(&gone->tables);
    IDXARRAY_Init(&gone->indexes);
    gone->timestamp = 0;
    DB_DbCount = last;
}
