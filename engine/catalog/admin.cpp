// SHOW, MAX, SAVE DATABASE and STOP DATABASE. SHOW and MAX answer with
// complete result tables whose columns are all CHARACTER; the row count is
// written before the rows, so every table is counted first and written after.
#include "engine/catalog/admin.h"

#include <cstdio>
#include <cstring>

#include "engine/catalog/databases.h"
#include "engine/entry/dispatch.h"
#include "engine/entry/exits.h"
#include "engine/files/dblock.h"
#include "engine/files/redo.h"
#include "engine/files/savestep.h"
#include "engine/files/tablefiles.h"

namespace {

const char* YesNo(char flag) { return flag == '1' ? "Yes" : "No"; }

// ---- result tables --------------------------------------------------------------

void TableStart(int32_t columns, int32_t rows) {
    DBresult_rows();
    DBresult_addint(columns);
    DBresult_addint(rows);
}

void Column(const char* name, int32_t size) {
    DBresult_addstring(name);
    DBresult_addtok(DBTK_CHARACTER);
    DBresult_addint(size);
}

void Cell(const char* text) { DBresult_addstring(text); }

// Live entries of a name-keyed array (deleted entries keep their slot).
int32_t LiveCount(IDXARRAY* a) {
    int32_t n = 0;
    for (int32_t i = 0; i < a->count; i++)
        if (IDXARRAY_Get(a, i) != nullptr) n++;
    return n;
}

// ---- names from requests --------------------------------------------------------

// The entry of the array under the catalogue form of a name. A name not
// there (a name that is no valid name of the kind is found nowhere) gives
// nullptr and the error reply "<what> '<name>' not found". `upper` gets the
// checked name, or stays empty.
IDXARRAY_ENTRY* FindByName(IDXARRAY* a, const char* raw, NAMEKIND kind, char upper[DB_NAMESIZE],
                           const char* what) {
    upper[0] = '\0';
    IDXARRAY_ENTRY* e = nullptr;
    if (NAME_Check(raw, kind, upper))
        e = IDXARRAY_Find(a, upper, nullptr);
    else
        upper[0] = '\0';
    if (e == nullptr)
        DBresult_errorf("%s '%s' not found", what, upper[0] != '\0' ? upper : NAME_Excerpt(raw).text);
    return e;
}

// ---- the six kinds -------------------------------------------------------------------

int ShowDatabases() {
    TableStart(1, DB_DbCount);
    Column("Database", SHOW_NAMESIZE);
    for (int i = 0; i < DB_DbCount; i++) Cell(DB_Dbs[i].name);
    return 1;
}

int ShowTables(DATABASE* db) {
    TableStart(3, LiveCount(&db->tables));
    Column("Table", SHOW_NAMESIZE);
    Column("Static", SHOW_FLAGSIZE);
    Column("Secure", SHOW_FLAGSIZE);
    for (int32_t i = 0; i < db->tables.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
        if (e == nullptr) continue;
        const TABLE* t = static_cast<const TABLE*>(e->data);
        Cell(e->name);
        Cell(YesNo(t->is_static));
        Cell(YesNo(t->secure));
    }
    return 1;
}

int ShowIndices(DATABASE* db) {
    TableStart(2, LiveCount(&db->indexes));
    Column("Index", SHOW_NAMESIZE);
    Column("Table", SHOW_NAMESIZE);
    for (int32_t i = 0; i < db->indexes.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->indexes, i);
        if (e == nullptr) continue;
        const TABLE* t = static_cast<const TABLE*>(e->data);
        Cell(e->name);
        Cell(t != nullptr && t->name != nullptr ? t->name : "");
    }
    return 1;
}

void AttribColumns(int32_t rows) {
    TableStart(4, rows);
    Column("Attribute", SHOW_NAMESIZE);
    Column("Type", SHOW_TYPESIZE);
    Column("Size", SHOW_SIZESIZE);
    Column("NOT NULL", SHOW_FLAGSIZE);
}

void AttribRow(const ATTRIB* a) {
    char size[12];
    SHOW_SizeText(a, size);
    Cell(a->name);
    Cell(SHOW_TypeName(a->type));
    Cell(size);
    Cell(YesNo(a->not_null));
}

int ShowTable(TABLE* t) {
    AttribColumns(LiveCount(&t->attribs));
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        if (e != nullptr) AttribRow(static_cast<const ATTRIB*>(e->data));
    }
    return 1;
}

int ShowIndicesOnTable(TABLE* t) {
    IDXARRAY* plain = &t->store.indexes;
    IDXARRAY* unique = &t->store.uindexes;
    TableStart(2, LiveCount(plain) + LiveCount(unique));
    Column("Indices", SHOW_NAMESIZE);
    Column("Unique", SHOW_FLAGSIZE);
    for (int32_t i = 0; i < plain->count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(plain, i);
        if (e == nullptr) continue;
        Cell(e->name);
        Cell("No");
    }
    for (int32_t i = 0; i < unique->count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(unique, i);
        if (e == nullptr) continue;
        Cell(e->name);
        Cell("Yes");
    }
    return 1;
}

int ShowIndex(const PTRLIST* attribs) {
    AttribColumns(attribs->count);
    for (int32_t i = 0; i < attribs->count; i++)
        AttribRow(static_cast<const ATTRIB*>(PTRLIST_Get(attribs, i)));
    return 1;
}

// SHOW TABLE t and SHOW INDICES ON TABLE t; `off` stands behind the '?'.
int ShowTableKinds(int Conn_Id, const char* squery, int length, int off) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(SHOW TABLE)", FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    char msg[DBTOK_MSGSIZE];
    char code = 0;
    off = DBtok_gettoken(off, squery, length, &code, msg);
    if (off < 0) return Frame_ReadFail("(SHOW TABLE)", msg);
    const char* raw = nullptr;
    char upper[DB_NAMESIZE];
    if (code == DBTK_Name) {
        if (DBtok_getname(off, squery, length, &raw, msg) < 0)
            return Frame_ReadFail("(SHOW TABLE) table-name is missing", msg);
        IDXARRAY_ENTRY* e = FindByName(&db->tables, raw, NAME_TABLE, upper, "(SHOW TABLE) Table");
        if (e == nullptr) return 0;
        return ShowTable(static_cast<TABLE*>(e->data));
    }
    if (code == DBTK_INDICES) {
        if (DBtok_readname(off, squery, length, &raw, msg) < 0)
            return Frame_ReadFail("(SHOW INDICES ON TABLE) table-name is missing", msg);
        IDXARRAY_ENTRY* e = FindByName(&db->tables, raw, NAME_TABLE, upper, "(SHOW INDICES ON TABLE) Table");
        if (e == nullptr) return 0;
        return ShowIndicesOnTable(static_cast<TABLE*>(e->data));
    }
    DBresult_error("(SHOW TABLE)");
    return 0;
}

// SHOW INDEX i; `off` stands behind the '9'.
int ShowIndexKind(int Conn_Id, const char* squery, int length, int off) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(SHOW INDEX)", FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    if (DBtok_readname(off, squery, length, &raw, msg) < 0)
        return Frame_ReadFail("(SHOW INDEX) index-name is missing", msg);
    char upper[DB_NAMESIZE];
    IDXARRAY_ENTRY* e = FindByName(&db->indexes, raw, NAME_INDEX, upper, "(SHOW TABLE) Index");
    if (e == nullptr) return 0;
    TABLE* t = static_cast<TABLE*>(e->data);
    IDXARRAY_ENTRY* x = IDXARRAY_Find(&t->store.indexes, upper, nullptr);
    if (x != nullptr) return ShowIndex(&static_cast<INDEX*>(x->data)->attribs);
    x = IDXARRAY_Find(&t->store.uindexes, upper, nullptr);
    if (x != nullptr) return ShowIndex(&static_cast<UIDX*>(x->data)->attribs);
    DBresult_errorf("(SHOW INDEX) Index '%s' not found in table '%s'", upper, t->name);
    return 0;
}

}  // namespace

// ---- shared texts -----------------------------------------------------------------------

const char* SHOW_TypeName(char type) {
    switch (type) {
        case DBTK_CHARACTER: return "CHARACTER";
        case DBTK_SMALLINT: return "SMALLINT";
        case DBTK_INTEGER: return "INTEGER";
        case DBTK_FLOAT: return "FLOAT";
        case DBTK_DATE: return "DATE";
        case DBTK_TIME: return "TIME";
        case DBTK_TIMESTAMP: return "TIMESTAMP";
        case DBTK_BINARY: return "BINARY";
        default: return "Unknown Datatype";
    }
}

void SHOW_SizeText(const ATTRIB* a, char out[12]) {
    int32_t n = a->size;
    if (a->type == DBTK_CHARACTER)
        n -= 1;
    else if (a->type == DBTK_BINARY)
        n -= 2;
    if (n > 0)
        snprintf(out, 12, "%d", static_cast<int>(n));
    else
        out[0] = '\0';
}

// ---- handlers ---------------------------------------------------------------------------

int Exec_Show(int Conn_Id, const char* squery, int length) {
    char msg[DBTOK_MSGSIZE];
    char kind = 0;
    int off = DBtok_gettoken(1, squery, length, &kind, msg);
    if (off < 0) return Frame_ReadFail("(SHOW)", msg);
    switch (kind) {
        case DBTK_DATABASES: return ShowDatabases();
        case DBTK_TABLES: {
            CONNECTION* c = Frame_Begin(Conn_Id, "(SHOW TABLES)", FRAME_DB);
            return c != nullptr ? ShowTables(DB_Get(c->db)) : 0;
        }
        case DBTK_INDICES: {
            CONNECTION* c = Frame_Begin(Conn_Id, "(SHOW INDICES)", FRAME_DB);
            return c != nullptr ? ShowIndices(DB_Get(c->db)) : 0;
        }
        case DBTK_TABLE: return ShowTableKinds(Conn_Id, squery, length, off);
        case DBTK_INDEX: return ShowIndexKind(Conn_Id, squery, length, off);
        default:
            // No reply: the entry answers that the request produced none.
            return 0;
    }
}

int Exec_Max(int Conn_Id, const char* squery, int length) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(MAX)", FRAME_CONN);
    if (c == nullptr) return 0;
    char msg[DBTOK_MSGSIZE];
    char code = 0;
    int off = DBtok_gettoken(1, squery, length, &code, msg);
    if (off < 0) return Frame_ReadFail("(MAX)", msg);
    if (code == DBTK_IntValue) {
        int32_t n = 0;
        if (DBtok_getint(off, squery, length, &n, msg) < 0) return Frame_ReadFail("(MAX)", msg);
        // Any value is taken: 0 and negative limits are the caller's choice.
        c->max_results = n;
        DBresult_ok();
        return 1;
    }
    char text[12];
    snprintf(text, sizeof text, "%d", static_cast<int>(c->max_results));
    TableStart(1, 1);
    Column("Max-Results", SHOW_MAXRESSIZE);
    Cell(text);
    return 1;
}

int Exec_SaveDatabase(int Conn_Id, const char* /*squery*/, int /*length*/) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(SAVE DATABASE)", FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    // The tables' files and the deletion of the log are one step: a failed
    // save keeps what the log holds for the next start, and is no success.
    MSG_ReasonBegin();
    const int saved = SAVE_Step(db, nullptr, 1);
    const int err = MSG_ReasonEnd();
    if (!saved) {
        MSG_Print("(REZIVUZA) Warning: Could not save database '%s'\n", db->name);
        DBresult_errorwhy(err, "(SAVE DATABASE) Could not save database '%s'", db->name);
        return 0;
    }
    DBresult_ok();
    return 1;
}

int Exec_StopDatabase(int Conn_Id, const char* /*squery*/, int /*length*/) {
    const int slot = CONN_Find(Conn_Id);
    if (slot >= DB_ConnCount) {
        DBresult_error("(STOP DATABASE) Database connection not found");
        return 0;
    }
    const CONNECTION* c = CONN_Get(slot);
    if (c->inherited == '1') return DBLOCK_RefuseUnheld("(STOP DATABASE)", DB_Get(c->db)->name);
    if (!CONN_HasDatabaseAlone(slot, "(STOP DATABASE)")) return 0;
    // Saved before anything ends: a save that fails refuses STOP, so that
    // the rows of static tables since their last save are not lost with the
    // process (each database's files and log stay whole). Once saved, the
    // exit path has nothing left to save. (During the start-up replay
    // nothing may be saved; the exit path then ends without a save.)
    if (Redo_Replaying == 0) {
        MSG_ReasonBegin();
        const int saved = DB_SaveAll();
        const int err = MSG_ReasonEnd();
        if (!saved) {
            DBresult_errorwhy(err, "(STOP DATABASE) Could not save the databases (the process goes on)");
            return 0;
        }
        __atomic_store_n(&DB_Saved, 1, __ATOMIC_SEQ_CST);
    }
    DB_InterruptExit();
}
