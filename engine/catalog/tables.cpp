// Tables and indexes: the statements that change a database's definitions.
// Each refusal leaves the catalogue as it was (the few stated exceptions are
// marked where they happen); each success rewrites the definition file.
// What a change needs on disk is written first and the definition file
// last: its replacement is the change's commit point, and the catalogue in
// memory takes the change only once the file says so.
#include "engine/catalog/tables.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/catalog/databases.h"
#include "engine/entry/dispatch.h"
#include "engine/entry/replyformat.h"
#include "engine/files/deffile.h"
#include "engine/files/delfiles.h"
#include "engine/files/redo.h"
#include "engine/files/savestep.h"
#include "engine/files/tablefiles.h"
#include "engine/store/uidx.h"
#include "foundation/platform.h"

namespace {

// The catalogue form of a name to look up; an invalid name is found nowhere.
bool LookupName(const char* raw, NAMEKIND kind, char out[DB_NAMESIZE]) {
    return NAME_Check(raw, kind, out) == 1;
}

TABLE* FindTable(DATABASE* db, const char* name) {
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&db->tables, name, nullptr);
    return e != nullptr ? static_cast<TABLE*>(e->data) : nullptr;
}

// Reads the table name of SET TABLE, SET TABLE SECURE and DROP TABLE and finds
// the table; writes the refusal and gives nullptr otherwise.
TABLE* ReadExistingTable(DATABASE* db, const char* squery, int length, const char* missing, const char* tag,
                         int32_t* index_out) {
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    if (DBtok_readname(1, squery, length, &raw, msg) < 0) {
        Frame_ReadFail(missing, msg);
        return nullptr;
    }
    char name[DB_NAMESIZE];
    IDXARRAY_ENTRY* e = nullptr;
    if (LookupName(raw, NAME_TABLE, name)) e = IDXARRAY_Find(&db->tables, name, index_out);
    if (e == nullptr) {
        DBresult_errorf("%s Table '%s' does not exist in database '%s'", tag,
                        LookupName(raw, NAME_TABLE, name) ? name : NAME_Excerpt(raw).text, db->name);
        return nullptr;
    }
    return static_cast<TABLE*>(e->data);
}

// Removes an entry whose record the caller frees itself, so that the array
// does not free it a second time later.
void DeleteOwnedEntry(IDXARRAY* a, int32_t index) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(a, index);
    if (e == nullptr) return;
    e->data = nullptr;
    IDXARRAY_Delete(a, index);
}

// The reason of DB_SaveBeforeChange's last failure (0: none was printed).
int g_save_reason = 0;

// (Right after DB_SaveBeforeChange failed.)
int SaveRefused(const char* tag) {
    DBresult_errorwhy(g_save_reason, "%s Database could not be saved before the change (redo-log kept)", tag);
    return 0;
}

int SaveBeforeChange(DATABASE* db, TABLE* also) {
    // A step left unfinished is finished first: its renames must not land
    // after the change.
    if (!SAVE_FinishPending(db)) return 0;
    // A table that becomes static is saved where the definition file would
    // have made the directories.
    if (also != nullptr && !DEF_MakeDirs(db)) return 0;
    char path[DB_PATHSIZE];
    // No log, nothing to save first; one that cannot be examined may be there.
    const bool log = PLAT_DataPath(path, sizeof path, PLAT_PATH_FILE, SysName, db->name, REDO_LOGNAME) &&
                     PLAT_WhatIsAt(path, PLAT_LINK_ITSELF).kind != PLAT_ENTRY_ABSENT;
    // With a log, every static table goes with it, `also` among them: one step.
    if (log) return SAVE_Step(db, nullptr, 1);
    return also != nullptr ? SAVE_Step(db, also, 0) : 1;
}

}  // namespace

int DB_SaveBeforeChange(DATABASE* db, TABLE* also) {
    MSG_ReasonBegin();
    const int ok = SaveBeforeChange(db, also);
    g_save_reason = MSG_ReasonEnd();
    return ok;
}

// ---- CREATE TABLE -------------------------------------------------------------------

namespace {

// Takes a half-built table out of the database again.
void DiscardTable(DATABASE* db, int32_t index, TABLE* t) {
    TABLE_FreeContents(t);
    DeleteOwnedEntry(&db->tables, index);
    MEM_Free(t);
}

// Reads the attribute definitions from `off` to the request's end into the
// new table t (entry `tindex` of its database) and sets its row size. 1, or
// 0 after the error reply; the caller discards the table then.
int ReadAttributes(TABLE* t, int32_t tindex, const char* squery, int length, int off) {
    static const char tag[] = "(CREATE TABLE)";
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    off = DBtok_readname(off, squery, length, &raw, msg);
    if (off < 0) {
        // The request ends right after the table name: the reader has no
        // message of its own there, so the reply says what is missing.
        DBresult_error(msg[0] != '\0' ? msg : "(CREATE TABLE) Syntax error: attrib-name is missing");
        return 0;
    }
    int64_t end = 0;
    for (;;) {
        char aname[DB_NAMESIZE];
        if (!NAME_Check(raw, NAME_ATTRIB, aname)) {
            NAME_Refuse(tag, raw, NAME_ATTRIB);
            return 0;
        }
        ATTRIB* a = static_cast<ATTRIB*>(MEM_Malloc(sizeof(ATTRIB)));
        memset(a, 0, sizeof(ATTRIB));
        a->table_idx = tindex;
        a->index_count = 0;
        a->sortidx = nullptr;
        a->not_null = '0';
        a->name = MEM_StrDup(aname);
        // A repeated name gets an entry of its own; look-ups find the first.
        IDXARRAY_Add(&t->attribs, aname, a);

        char type = 0;
        off = DBtok_gettoken(off, squery, length, &type, msg);
        if (off < 0) {
            DBresult_error(msg);
            return 0;
        }
        if (!((type >= DBTK_CHARACTER && type <= DBTK_TIMESTAMP) || type == DBTK_BINARY)) {
            DBresult_error("(CREATE TABLE) Syntax error: illegal data-type");
            return 0;
        }
        a->type = type;
        int32_t n = 0;
        if (type == DBTK_CHARACTER || type == DBTK_BINARY) {
            off = DBtok_readint(off, squery, length, &n, msg);
            if (off < 0) {
                DBresult_error(msg[0] != '\0'
                                   ? msg
                                   : "Syntax error: <integer value> expected (unexpected end of squery)");
                return 0;
            }
            // Replies and requests carry these values with int16 lengths.
            int max = type == DBTK_CHARACTER ? TABLE_MAX_CHARLEN : TABLE_MAX_BINLEN;
            if (n < 1 || n > max) {
                DBresult_errorf("(CREATE TABLE) Invalid size %d of attribute '%s' (1 to %d)", n, aname, max);
                return 0;
            }
        }
        int32_t size = get_typesize(type, n);
        // The end so far is at most INT32_MAX here; aligning adds at most 3.
        if (end > INT32_MAX - 4 || end + 3 + size > INT32_MAX) {
            DBresult_errorf("(CREATE TABLE) Row of table '%s' exceeds %d bytes", t->name, INT32_MAX);
            return 0;
        }
        a->offset = get_offset(static_cast<int>(end), type);
        a->size = size;
        end = static_cast<int64_t>(a->offset) + size;

        off = DBtok_gettoken(off, squery, length, &type, msg);
        if (off >= 0 && type == DBTK_NULL) {
            a->not_null = '1';
            off = DBtok_gettoken(off, squery, length, &type, msg);
        }
        if (off < 0) {
            DBresult_error(msg);
            return 0;
        }
        if (type == DBTK_End) break;
        if (type != DBTK_Name) {
            DBresult_error("(CREATE TABLE) Syntax error: attrib-name is missing");
            return 0;
        }
        off = DBtok_getname(off, squery, length, &raw, msg);
        if (off < 0) {
            DBresult_error(msg);
            return 0;
        }
    }
    STORE_SetRowSize(&t->store, static_cast<int32_t>(end));
    return 1;
}

}  // namespace

int Exec_CreateTable(int Conn_Id, const char* squery, int length) {
    static const char tag[] = "(CREATE TABLE)";
    CONNECTION* c = Frame_Begin(Conn_Id, tag, FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    char tname[DB_NAMESIZE];
    int off =
        Frame_ReadName(1, squery, length, tag, "(CREATE TABLE) table-name is missing", NAME_TABLE, tname);
    if (off < 0) return 0;
    if (FindTable(db, tname) != nullptr) {
        DBresult_errorf("(CREATE TABLE) Table '%s' already exists", tname);
        return 0;
    }
    if (!DB_SaveBeforeChange(db)) return SaveRefused(tag);

    TABLE* t = static_cast<TABLE*>(MEM_Malloc(sizeof(TABLE)));
    memset(t, 0, sizeof(TABLE));
    t->is_static = '0';
    t->loaded = '1';
    t->secure = '0';
    IDXARRAY_Init(&t->attribs);
    STORE_Init(&t->store);
    t->name = MEM_StrDup(tname);
    int32_t tindex = IDXARRAY_Add(&db->tables, tname, t);
    bool kept = ReadAttributes(t, tindex, squery, length, off) == 1;
    if (kept && !DEF_Write(db)) {
        DBresult_error("(CREATE TABLE) Database file could not be generated\n");
        kept = false;
    }
    // The one way out for a table that is not kept: the catalogue is left
    // as it was before the statement.
    if (!kept) {
        DiscardTable(db, tindex, t);
        return 0;
    }
    DBresult_ok();
    return 1;
}

// ---- DROP TABLE ---------------------------------------------------------------------

int Exec_DropTable(int Conn_Id, const char* squery, int length) {
    static const char tag[] = "(DROP TABLE)";
    CONNECTION* c = Frame_Begin(Conn_Id, tag, FRAME_DB);
    if (c == nullptr) return 0;
    // Any open transaction on the database, not only the caller's: its lists
    // of changed tables would point at the freed table at END or ABORT.
    for (int i = 0; i < DB_ConnCount; i++) {
        if (DB_Conns[i].db == c->db && DB_Conns[i].timestamp != -1) {
            DBresult_error("(DROP TABLE) Not possible within active transaction");
            return 0;
        }
    }
    DATABASE* db = DB_Get(c->db);
    int32_t tindex = -1;
    TABLE* t = ReadExistingTable(db, squery, length, "(DROP TABLE) table-name is missing", tag, &tindex);
    if (t == nullptr) return 0;

    // Every index name must be there before any is removed, so a refusal
    // changes nothing.
    IDXARRAY* lists[2] = {&t->store.indexes, &t->store.uindexes};
    for (IDXARRAY* l : lists) {
        for (int32_t i = 0; i < l->count; i++) {
            IDXARRAY_ENTRY* e = IDXARRAY_Get(l, i);
            if (e != nullptr && IDXARRAY_FindIndex(&db->indexes, e->name) < 0) {
                DBresult_errorf("(DROP TABLE) Index '%s' not found", e->name);
                return 0;
            }
        }
    }
    if (!DB_SaveBeforeChange(db)) return SaveRefused(tag);
    DEFOMIT omit;
    omit.table = t;
    if (!DEF_Write(db, omit)) {
        DBresult_error("(DROP TABLE) Database file could not be generated (please restart database)!\n");
        return 0;
    }
    for (IDXARRAY* l : lists) {
        for (int32_t i = 0; i < l->count; i++) {
            IDXARRAY_ENTRY* e = IDXARRAY_Get(l, i);
            if (e != nullptr) IDXARRAY_Delete(&db->indexes, IDXARRAY_FindIndex(&db->indexes, e->name));
        }
    }
    // Its files go only once the definition file no longer lists it: a
    // crash or a failed removal in between must not leave a listed table
    // without its rows. What deleting them needs is kept meanwhile.
    TABLE gone;
    memset(&gone, 0, sizeof gone);
    char gone_name[DB_NAMESIZE];
    snprintf(gone_name, sizeof gone_name, "%s", t->name);
    gone.name = gone_name;
    gone.is_static = t->is_static;
    TABLE_FreeContents(t);
    // The record stays as the deleted entry's data; the array frees it when
    // the database goes.
    IDXARRAY_Delete(&db->tables, tindex);
    TABLE_DeleteData(db, &gone);
    DBresult_ok();
    return 1;
}

// ---- CREATE INDEX and CREATE UNIQUE INDEX ---------------------------------------------

namespace {

struct IndexTexts {
    const char* tag;
    const char* index_missing;
    const char* table_missing;
    REPLYFORMAT<const char*> table_absent;  // table
    REPLYFORMAT<const char*> exists;        // index
    const char* syntax;
    const char* attrib_missing;
    REPLYFORMAT<const char*, const char*> attrib_absent;  // attribute, table
    const char* def_failed;
};

const IndexTexts kIndexTexts = {
    "(CREATE INDEX)",
    "(CREATE INDEX) index-name is missing",
    "(CREATE INDEX) table-name is missing",
    "(CREATE INDEX) Table '%s' does not exist",
    "(CREATE INDEX) Index '%s' already exists",
    "(CREATE INDEX) Syntax error: attrib-name is missing",
    "(CREATE INDEX) attrib-name is missing",
    "(CREATE INDEX) Attribute '%s' does not exist in table '%s'",
    "(CREATE INDEX) Database file could not be generated\n",
};

const IndexTexts kUniqueTexts = {
    "(CREATE UNIQUE INDEX)",
    "(CREATE UNIQUE INDEX) index-name is missing",
    "(CREATE UNIQUE INDEX) table-name is missing",
    "(CREATE UNIQUE INDEX) Table '%s' does not exist",
    "(CREATE UNIQUE INDEX) Index '%s' already exists",
    "(CREATE UNIQUE INDEX) Syntax error: attrib-name is missing",
    "(CREATE UNIQUE INDEX) attrib-name is missing",
    "(CREATE UNIQUE INDEX) Attribute '%s' not found in table '%s'",
    "(CREATE UNIQUE INDEX) Database file could not be generated\n",
};

int CreateIndex(int Conn_Id, const char* squery, int length, bool unique) {
    const IndexTexts& tx = unique ? kUniqueTexts : kIndexTexts;
    // Both statements use the plain tag for the connection and database checks.
    CONNECTION* c = Frame_Begin(Conn_Id, "(CREATE INDEX)", FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    char iname[DB_NAMESIZE];
    int off = Frame_ReadName(1, squery, length, tx.tag, tx.index_missing, NAME_INDEX, iname);
    if (off < 0) return 0;
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    off = DBtok_readname(off, squery, length, &raw, msg);
    if (off < 0) return Frame_ReadFail(tx.table_missing, msg);
    char tname[DB_NAMESIZE];
    TABLE* t = LookupName(raw, NAME_TABLE, tname) ? FindTable(db, tname) : nullptr;
    if (t == nullptr) {
        DBresult_errorfmt(tx.table_absent,
                          LookupName(raw, NAME_TABLE, tname) ? tname : NAME_Excerpt(raw).text);
        return 0;
    }
    if (unique && !STORE_IsEmpty(&t->store)) {
        DBresult_errorf("(CREATE UNIQUE INDEX) Index '%s' cannot be created because table '%s' is not empty",
                        iname, t->name);
        return 0;
    }
    if (IDXARRAY_FindIndex(&db->indexes, iname) >= 0) {
        DBresult_errorfmt(tx.exists, iname);
        return 0;
    }
    if (!DB_SaveBeforeChange(db)) return SaveRefused(tx.tag);

    int32_t name_index = IDXARRAY_Add(&db->indexes, iname, t);
    PTRLIST attribs;
    PTRLIST_Init(&attribs);
    // Every refusal from here on takes back exactly the name registered above.
    auto refuse = [&]() {
        IDXARRAY_Delete(&db->indexes, name_index);
        PTRLIST_Free(&attribs);
        return 0;
    };
    for (;;) {
        char code = 0;
        off = DBtok_gettoken(off, squery, length, &code, msg);
        if (off < 0) {
            DBresult_errordetail(tx.tag, msg);
            return refuse();
        }
        if (code == DBTK_End) break;
        if (code != DBTK_Name) {
            DBresult_error(tx.syntax);
            return refuse();
        }
        off = DBtok_getname(off, squery, length, &raw, msg);
        if (off < 0) {
            DBresult_errordetail(tx.attrib_missing, msg);
            return refuse();
        }
        char aname[DB_NAMESIZE];
        IDXARRAY_ENTRY* e =
            LookupName(raw, NAME_ATTRIB, aname) ? IDXARRAY_Find(&t->attribs, aname, nullptr) : nullptr;
        if (e == nullptr) {
            DBresult_errorfmt(tx.attrib_absent,
                              LookupName(raw, NAME_ATTRIB, aname) ? aname : NAME_Excerpt(raw).text, t->name);
            return refuse();
        }
        PTRLIST_Add(&attribs, e->data);
    }

    int32_t store_index;
    IDXARRAY* store_list;
    if (unique) {
        store_list = &t->store.uindexes;
        store_index = IDXARRAY_Add(store_list, iname, UIDX_New(attribs));
    } else {
        INDEX* x = static_cast<INDEX*>(MEM_Malloc(sizeof(INDEX)));
        x->attribs = attribs;
        store_list = &t->store.indexes;
        store_index = IDXARRAY_Add(store_list, iname, x);
        for (int32_t i = 0; i < attribs.count; i++) {
            ATTRIB* a = static_cast<ATTRIB*>(PTRLIST_Get(&attribs, i));
            if (a->index_count++ > 0) continue;
            // The first ordinary index over the attribute makes its sorted
            // index from the newest state of the table.
            a->sortidx = static_cast<IDXSORT*>(MEM_Malloc(sizeof(IDXSORT)));
            IDXSORT_Init(a->sortidx, &t->store, a->type, a->offset, a->size);
            IDXSORT_Build(a->sortidx, db->timestamp + 1);
        }
    }
    if (!DEF_Write(db)) {
        // The raised index counts and the sorted indexes made above stay.
        IDXARRAY_ENTRY* e = IDXARRAY_Get(store_list, store_index);
        void* rec = e->data;
        DeleteOwnedEntry(store_list, store_index);
        if (unique) {
            UIDX_Release(static_cast<UIDX*>(rec));
        } else {
            PTRLIST_Free(&static_cast<INDEX*>(rec)->attribs);
        }
        MEM_Free(rec);
        IDXARRAY_Delete(&db->indexes, name_index);
        DBresult_error(tx.def_failed);
        return 0;
    }
    DBresult_ok();
    return 1;
}

}  // namespace

int Exec_CreateIndex(int Conn_Id, const char* squery, int length) {
    return CreateIndex(Conn_Id, squery, length, false);
}

int Exec_CreateUniqueIndex(int Conn_Id, const char* squery, int length) {
    return CreateIndex(Conn_Id, squery, length, true);
}

// ---- DROP INDEX ---------------------------------------------------------------------

int Exec_DropIndex(int Conn_Id, const char* squery, int length) {
    static const char tag[] = "(DROP INDEX)";
    CONNECTION* c = Frame_Begin(Conn_Id, tag, FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    if (DBtok_readname(1, squery, length, &raw, msg) < 0)
        return Frame_ReadFail("(DROP INDEX) index-name is missing", msg);
    char iname[DB_NAMESIZE];
    int32_t name_index = LookupName(raw, NAME_INDEX, iname) ? IDXARRAY_FindIndex(&db->indexes, iname) : -1;
    if (name_index < 0) {
        DBresult_errorf("(DROP INDEX) Index '%s' not found",
                        LookupName(raw, NAME_INDEX, iname) ? iname : NAME_Excerpt(raw).text);
        return 0;
    }
    TABLE* t = static_cast<TABLE*>(IDXARRAY_Get(&db->indexes, name_index)->data);
    int32_t k = IDXARRAY_FindIndex(&t->store.indexes, iname);
    const int32_t ku = k >= 0 ? -1 : IDXARRAY_FindIndex(&t->store.uindexes, iname);
    if (k < 0 && ku < 0) {
        // The name stays removed from the database.
        IDXARRAY_Delete(&db->indexes, name_index);
        DBresult_errorf("(DROP INDEX) Index '%s' not found in table '%s'", iname, t->name);
        return 0;
    }
    if (!DB_SaveBeforeChange(db)) return SaveRefused(tag);
    DEFOMIT omit;
    omit.index_table = t;
    omit.index = iname;
    if (!DEF_Write(db, omit)) {
        DBresult_error("(DROP INDEX) Database file could not be generated (please restart database)!\n");
        return 0;
    }
    IDXARRAY_Delete(&db->indexes, name_index);
    if (k >= 0) {
        INDEX* x = static_cast<INDEX*>(IDXARRAY_Get(&t->store.indexes, k)->data);
        for (int32_t i = 0; i < x->attribs.count; i++) {
            ATTRIB* a = static_cast<ATTRIB*>(PTRLIST_Get(&x->attribs, i));
            if (a->index_count > 0 && --a->index_count == 0 && a->sortidx != nullptr) {
                IDXSORT_Free(a->sortidx);
                MEM_Free(a->sortidx);
                a->sortidx = nullptr;
            }
        }
        PTRLIST_Free(&x->attribs);
        DeleteOwnedEntry(&t->store.indexes, k);
        MEM_Free(x);
    } else {
        UIDX* u = static_cast<UIDX*>(IDXARRAY_Get(&t->store.uindexes, ku)->data);
        UIDX_Release(u);
        DeleteOwnedEntry(&t->store.uindexes, ku);
        MEM_Free(u);
    }
    DBresult_ok();
    return 1;
}

// ---- SET TABLE and SET TABLE SECURE -------------------------------------------------

namespace {

bool Listed(TABLE* const* list, int count, const TABLE* t) {
    for (int i = 0; i < count; i++)
        if (list[i] == t) return true;
    return false;
}

// Whether an open transaction on the database changed the table: it is on
// one of its lists, or holds rows inserted under its timestamp (INSERT LOAD
// enters no list).
bool HasUncommittedChanges(int dbslot, TABLE* t) {
    for (int i = 0; i < DB_ConnCount; i++) {
        const CONNECTION* o = CONN_Get(i);
        if (o->db != dbslot || o->timestamp == -1) continue;
        if (Listed(o->upd_tables, o->upd_count, t) || Listed(o->ins_tables, o->ins_count, t)) return true;
        const STORE* s = &t->store;
        for (int32_t id = s->head; id != -1; id = s->slots[id].next)
            if (s->slots[id].insert_ts >= o->timestamp) return true;
    }
    return false;
}

int SetTable(int Conn_Id, const char* squery, int length, bool secure) {
    const char* tag = secure ? "(SET TABLE SECURE)" : "(SET TABLE)";
    CONNECTION* c = Frame_Begin(Conn_Id, tag, FRAME_DB);
    if (c == nullptr) return 0;
    DATABASE* db = DB_Get(c->db);
    TABLE* t = ReadExistingTable(
        db, squery, length,
        secure ? "(SET TABLE SECURE) table-name is missing" : "(SET TABLE) table-name is missing", tag,
        nullptr);
    if (t == nullptr) return 0;
    // Changes made before the table became static or secure would reach
    // neither its files (saved as committed) nor the redo log (not logged
    // when they were made): the change waits until they are committed or
    // rolled back.
    if (HasUncommittedChanges(c->db, t)) {
        DBresult_errorf("(SET TABLE) Table '%s' has uncommitted changes", t->name);
        return 0;
    }
    // The table's files are saved under its new kind first (with every
    // static table and the log's deletion, when a log waits), the definition
    // file written last. Until it is in place the old kind stands, and the
    // files fit it too: the rows saved are the committed ones, which a table
    // that was static already held, and a table that was not ignores them.
    const char was_static = t->is_static, was_secure = t->secure;
    t->is_static = '1';
    t->secure = secure ? '1' : '0';
    if (!DB_SaveBeforeChange(db, t)) {
        t->is_static = was_static;
        t->secure = was_secure;
        MSG_Print("(REZIVUZA) Warning: Could not save table '%s'\n", t->name);
        DBresult_errorwhy(g_save_reason, "%s Could not save table '%s'", tag, t->name);
        return 0;
    }
    if (!DEF_Write(db)) {
        t->is_static = was_static;
        t->secure = was_secure;
        DBresult_errorf("%s Database file could not be generated\n", tag);
        return 0;
    }
    DBresult_ok();
    return 1;
}

}  // namespace

int Exec_SetTable(int Conn_Id, const char* squery, int length) {
    return SetTable(Conn_Id, squery, length, false);
}

int Exec_SetTableSecure(int Conn_Id, const char* squery, int length) {
    return SetTable(Conn_Id, squery, length, true);
}
