// INSERT, INSERT STD and INSERT LOAD. Each handler takes a new row slot
// first and writes the values straight into its row data; every failure
// after that gives the slot back, so a refused insert leaves no row, no index
// entry and no list entry behind.
#include "engine/sql/insert.h"

#include <cstdio>
#include <cstring>

#include "engine/catalog/names.h"
#include "engine/dates.h"
#include "engine/entry/dispatch.h"
#include "engine/files/redo.h"
#include "engine/nulls.h"
#include "engine/sql/fieldvalues.h"
#include "engine/sql/scratch.h"
#include "engine/store/idxsort.h"
#include "engine/store/uidx.h"

void INSERT_SetNull(const ATTRIB* a, char* row) {
    char* f = row + a->offset;
    memset(f, 0, static_cast<size_t>(a->size));
    switch (a->type) {
        case DBTK_SMALLINT: {
            int16_t v = DB_NULL_SMALLINT;
            memcpy(f, &v, 2);
            break;
        }
        case DBTK_INTEGER: {
            int32_t v = DB_NULL_INTEGER;
            memcpy(f, &v, 4);
            break;
        }
        case DBTK_FLOAT: {
            double v = DB_NULL_FLOAT;
            memcpy(f, &v, 8);
            break;
        }
        case DBTK_DATE: DBDATE_Set(f, DB_NULL_YEAR, DB_NULL_MONTH, DB_NULL_DAY); break;
        case DBTK_TIMESTAMP: DBDATE_Set(DBDATI_Date(f), DB_NULL_YEAR, DB_NULL_MONTH, DB_NULL_DAY); break;
        default:  // CHARACTER empty, BINARY length 0, TIME 00:00:00: all zero bytes
            break;
    }
}

namespace {

// The texts of one handler; INSERT STD and INSERT LOAD differ only in the tag.
struct InsertTexts {
    const char* tag;
    const char* table_missing;
    REPLYFORMAT<const char*, const char*> table_absent;  // table, database
    const char* unique;
    REPLYFORMAT<int> too_many_tables;  // DB_MAXTABLES
    // The refusals of a value: as STDVALUE_TEXTS (INSERT uses too_long only).
    decltype(STDVALUE_TEXTS::too_long) too_long;
    decltype(STDVALUE_TEXTS::wrong_type) wrong_type;
    decltype(STDVALUE_TEXTS::wrong_length) wrong_length;
    decltype(STDVALUE_TEXTS::bad_text) bad_text;
    decltype(STDVALUE_TEXTS::bad_binary) bad_binary;
};

const InsertTexts kInsert = {
    "(INSERT)",
    "(INSERT) table-name is missing",
    "(INSERT) Table '%s' does not exist in database '%s'",
    "(INSERT) Unique index violation",
    "(INSERT) Too many changed tables in transaction (DB_MAXTABLES %d)",
    "(INSERT) Value '%.*s' (size %d) too long for attribute '%s' (size %d)",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const InsertTexts kStd = {
    "(INSERT STD)",
    "(INSERT STD) table-name is missing",
    "(INSERT STD) Table '%s' does not exist in database '%s'",
    "(INSERT STD) Unique index violation",
    // The list check is shared with INSERT and keeps INSERT's tag.
    "(INSERT) Too many changed tables in transaction (DB_MAXTABLES %d)",
    "(INSERT STD) Value '%.*s' (size %d) too long for attribute '%s' (size %d)",
    "(INSERT STD) Wrong type of attribute '%s' in table '%s' (%c/%c)",
    "(INSERT STD) Wrong length %d of value for attribute '%s' (size %d)",
    "(INSERT STD) Value for attribute '%s' has no NUL within its length",
    "(INSERT STD) Invalid binary value (length %d, own length %d) for attribute '%s'",
};

const InsertTexts kLoad = {
    "(INSERT LOAD)",
    "(INSERT LOAD) table-name is missing",
    "(INSERT LOAD) Table '%s' does not exist in database '%s'",
    "(INSERT LOAD) Unique index violation",
    "(INSERT) Too many changed tables in transaction (DB_MAXTABLES %d)",  // not reached: no list
    "(INSERT LOAD) Value '%.*s' (size %d) too long for attribute '%s' (size %d)",
    "(INSERT LOAD) Wrong type of attribute '%s' in table '%s' (%c/%c)",
    "(INSERT LOAD) Wrong length %d of value for attribute '%s' (size %d)",
    "(INSERT LOAD) Value for attribute '%s' has no NUL within its length",
    "(INSERT LOAD) Invalid binary value (length %d, own length %d) for attribute '%s'",
};

inline ATTRIB* AttribAt(TABLE* t, int32_t i) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
    return e != nullptr ? static_cast<ATTRIB*>(e->data) : nullptr;
}

// Steps 1 to 3 of every insert: the frame, the table, a new row slot.
// Gives the table and the new row's id, or nullptr after the error reply.
TABLE* BeginInsert(int Conn_Id, const char* squery, int length, const InsertTexts& x, CONNECTION** conn,
                   int* off, int32_t* row) {
    CONNECTION* c = Frame_Begin(Conn_Id, x.tag, FRAME_TX);
    if (c == nullptr) return nullptr;
    DATABASE* db = DB_Get(c->db);
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    *off = DBtok_readname(1, squery, length, &raw, msg);
    if (*off < 0) {
        Frame_ReadFail(x.table_missing, msg);
        return nullptr;
    }
    char name[DB_NAMESIZE];
    IDXARRAY_ENTRY* e = nullptr;
    if (NAME_Check(raw, NAME_TABLE, name)) e = IDXARRAY_Find(&db->tables, name, nullptr);
    if (e == nullptr || e->data == nullptr) {
        DBresult_errorfmt(x.table_absent, NAME_Check(raw, NAME_TABLE, name) ? name : NAME_Excerpt(raw).text,
                          db->name);
        return nullptr;
    }
    TABLE* t = static_cast<TABLE*>(e->data);
    if (REDO_RefusesChange(db, t, x.tag)) return nullptr;
    *row = STORE_IdOf(&t->store, STORE_NewRow(&t->store, c->timestamp));
    *conn = c;
    return t;
}

// Gives the new row back and ends the statement with the reply already written.
int Refuse(TABLE* t, int32_t row) {
    STORE_FreeRow(&t->store, row);
    return 0;
}

int RefuseText(TABLE* t, int32_t row, const char* text) {
    DBresult_error(text);
    return Refuse(t, row);
}

bool InListB(const CONNECTION* c, const TABLE* t) {
    // Newest first: a bulk load hits its table at once.
    for (int i = c->ins_count - 1; i >= 0; i--)
        if (c->ins_tables[i] == t) return true;
    return false;
}

// Steps F1 to F7.
int FinishInsert(CONNECTION* c, TABLE* t, int32_t row, const InsertTexts& x, bool load, const char* squery,
                 int length) {
    STORE* store = &t->store;
    if (!load && !UIDX_CheckRow(store, STORE_Slot(store, row))) return RefuseText(t, row, x.unique);
    bool listed = load || InListB(c, t);
    if (!listed && c->ins_count >= DB_MAXTABLES) {
        DBresult_errorfmt(x.too_many_tables, DB_MAXTABLES);
        return Refuse(t, row);
    }
    if (!UIDX_AddRow(store, STORE_Slot(store, row))) UIDX_Rebuild(store, c->timestamp);
    if (load && store->uindexes.count > 0) store->equal_keys = 1;  // unchecked, so perhaps a repeat
    Insert_RowAttribIdxs(t, STORE_Slot(store, row), nullptr, 0);
    if (!listed) c->ins_tables[c->ins_count++] = t;
    store->unsaved = 1;  // its rows may differ from its files from now on
    if (t->secure == '1') REDO_AddEntry(c, squery, length);
    DBresult_ok();
    return 1;
}

// ---- INSERT ('E') ---------------------------------------------------------------

// Per-attribute marks of the attribute list, reused by every INSERT (grown
// to the widest table seen, never per row).
SCRATCH ListedMarks;

unsigned char* Marks(int32_t n) {
    unsigned char* marks = reinterpret_cast<unsigned char*>(SCRATCH_Reserve(&ListedMarks, n));
    if (n > 0) memset(marks, 0, static_cast<size_t>(n));
    return marks;
}

// INSERT's own texts for its values.
const VALUE_TEXTS kInsertValues = {
    nullptr,
    1,
    "(INSERT) Illegal short-value '%d' given for attribute '%s'",
    kInsert.too_long,
    "(INSERT) Binary value '%s' invalid for attribute '%s' (size %d)",
    "(INSERT) Invalid date-value '%s'",
    "(INSERT) Invalid time-value '%s'",
    "(INSERT) Invalid timestamp-value '%s'",
    "(INSERT) Syntax error: illegal value",
    "(INSERT) Illegal value-type for attribute '%s'",
};

// The values of one INSERT, read before any is written (reused by every INSERT).
SETITEM InsertItems[DB_MAXINSERTATTRIBS];

}  // namespace

int Exec_Insert(int Conn_Id, const char* squery, int length) {
    CONNECTION* c = nullptr;
    int off = 0;
    int32_t row = -1;
    TABLE* t = BeginInsert(Conn_Id, squery, length, kInsert, &c, &off, &row);
    if (t == nullptr) return 0;
    char msg[DBTOK_MSGSIZE];

    // Step 4: the attributes to fill, by their index in the table.
    int32_t fill[DB_MAXINSERTATTRIBS];
    int nfill = 0;
    bool all = false;
    char tok = 0;
    off = DBtok_gettoken(off, squery, length, &tok, msg);
    if (off < 0) return RefuseText(t, row, msg);
    int32_t nattribs = t->attribs.count;
    if (tok == DBTK_VALUES) {
        all = true;
        if (nattribs > DB_MAXINSERTATTRIBS) {
            DBresult_errorf("(INSERT) Table '%s' has more than %d attributes to fill", t->name,
                            DB_MAXINSERTATTRIBS);
            return Refuse(t, row);
        }
        for (int32_t i = 0; i < nattribs; i++) fill[nfill++] = i;
    } else {
        for (;;) {
            if (tok != DBTK_Name) return RefuseText(t, row, "(INSERT) attrib-name is missing");
            const char* raw = nullptr;
            off = DBtok_getname(off, squery, length, &raw, msg);
            if (off < 0) return RefuseText(t, row, msg);
            char name[DB_NAMESIZE];
            int32_t index = -1;
            IDXARRAY_ENTRY* e = nullptr;
            bool valid = NAME_Check(raw, NAME_ATTRIB, name) == 1;
            if (valid) e = IDXARRAY_Find(&t->attribs, name, &index);
            if (e == nullptr || e->data == nullptr) {
                DBresult_errorf("(INSERT) Attribute '%s' not found in table '%s'",
                                valid ? name : NAME_Excerpt(raw).text, t->name);
                return Refuse(t, row);
            }
            if (nfill == DB_MAXINSERTATTRIBS) {
                DBresult_errorf("(INSERT) More than %d attributes in attribute list", DB_MAXINSERTATTRIBS);
                return Refuse(t, row);
            }
            fill[nfill++] = index;
            off = DBtok_gettoken(off, squery, length, &tok, msg);
            if (off < 0) return RefuseText(t, row, msg);
            if (tok == DBTK_VALUES) break;
        }
    }

    char* rowdata = STORE_Data(&t->store, row);
    // Step 5: left-out attributes.
    if (!all) {
        unsigned char* listed = Marks(nattribs);
        for (int i = 0; i < nfill; i++) listed[fill[i]] = 1;
        for (int32_t i = 0; i < nattribs; i++) {
            ATTRIB* a = AttribAt(t, i);
            if (a == nullptr || listed[i]) continue;
            if (a->not_null == '1') {
                DBresult_errorf("(INSERT) No value given for 'NOT NULL'-attribute '%s'", a->name);
                return Refuse(t, row);
            }
            INSERT_SetNull(a, rowdata);
        }
    }
    // Step 6: one value per attribute to fill, in list order; a repeated
    // attribute takes each value in turn, so the last one stays.
    int nitems = 0;
    int32_t binary_used = 0;
    for (int i = 0; i < nfill; i++) {
        ATTRIB* a = AttribAt(t, fill[i]);
        if (a == nullptr) continue;
        SETITEM* it = &InsertItems[nitems++];
        memset(it, 0, sizeof *it);
        it->attrib = a;
        it->type = a->type;
        if (!VALUE_ReadLiteral(squery, length, &off, it, &binary_used, &kInsertValues)) return Refuse(t, row);
    }
    VALUE_PointBinaries(InsertItems, nitems);
    for (int i = 0; i < nitems; i++) VALUE_Write(&InsertItems[i], rowdata);
    return FinishInsert(c, t, row, kInsert, false, squery, length);
}

// ---- INSERT STD ('D') and INSERT LOAD ('L') ------------------------------------

namespace {

int StdInsert(int Conn_Id, const char* squery, int length, const InsertTexts& x, bool load) {
    CONNECTION* c = nullptr;
    int off = 0;
    int32_t row = -1;
    TABLE* t = BeginInsert(Conn_Id, squery, length, x, &c, &off, &row);
    if (t == nullptr) return 0;
    const STDVALUE_TEXTS texts = {x.too_long, x.wrong_type, x.wrong_length, x.bad_text, x.bad_binary};
    if (VALUE_ReadStdRow(t, STORE_Data(&t->store, row), squery, length, off, &texts) < 0)
        return Refuse(t, row);
    return FinishInsert(c, t, row, x, load, squery, length);
}

}  // namespace

int Exec_StdInsert(int Conn_Id, const char* squery, int length) {
    return StdInsert(Conn_Id, squery, length, kStd, false);
}

int Exec_InsertLoad(int Conn_Id, const char* squery, int length) {
    return StdInsert(Conn_Id, squery, length, kLoad, true);
}
