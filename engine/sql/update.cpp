// UPDATE and UPDATE STD, and the row selection that DELETE shares. A changed
// row leaves the unique hashes, and the sorted indexes that read their keys
// from the rows, under the values it holds; then it gets its new version
// (STORE_Change) and its new values, and enters the unique hashes again only
// when its new key clashes with no other row. The sorted indexes move it to
// the version under its new values last (Replace_RowAttribIdxs). On a clash
// the row goes back to what it was before the statement, and so do the rows
// the statement changed before it (store/stmtundo.h).
#include "engine/sql/update.h"

#include <cstdio>
#include <cstring>

#include "engine/entry/dispatch.h"
#include "engine/files/redo.h"
#include "engine/files/replayable.h"
#include "engine/sql/evaluate.h"
#include "engine/sql/exprs.h"
#include "engine/sql/fieldvalues.h"
#include "engine/sql/scratch.h"
#include "engine/sql/select.h"
#include "engine/sql/where.h"
#include "engine/store/idxsort.h"
#include "engine/store/rowversions.h"
#include "engine/store/stmtundo.h"
#include "engine/store/uidx.h"

namespace {

SCRATCH StdImage;  // UPDATE STD's new row
SCRATCH Earlier;   // a version's values before this statement wrote into it

// Set when UIDX_AddRow reported an outgrown hash: rebuilt once the rows are
// done, since the rebuild scans the store and the change may run inside a scan.
int RebuildPending = 0;

// What one change writes into the row version: the SET list or a row image.
struct Change {
    const SETITEM* items;
    int nitems;
    const char* image;  // non-null: UPDATE STD
    const char* violation;
};

// Steps 1 to 5 for one row version. 1 changed, 0 unique violation (reply written).
int ChangeRow(TABLE* t, int32_t row, int32_t ts, const Change& ch) {
    STORE* s = &t->store;
    ROWSLOT* old = STORE_Slot(s, row);
    // A row is changed through its newest version; an older one that already
    // has an after-version would make STORE_Change end the process.
    if (old->after != -1) {
        row = old->after;
        old = STORE_Slot(s, row);
    }
    // Out of the indexes that read the keys of rows, before its bytes
    // change: a version this transaction made already is rewritten in place,
    // and a search there compares with the key the row holds.
    const bool in_place = old->before != -1;  // this transaction made the version already
    // A version rewritten in place no longer holds the key a held move
    // would take it out under: the held moves are made first.
    if (in_place) IDXSORT_HoldEnd();
    const bool held = IDXSORT_Holding(t);
    UIDX_DeleteRow(s, old);
    if (!held) Leave_RowAttribIdxs(t, old);

    const int32_t size = s->row_size > 0 ? s->row_size : 0;
    if (in_place && size > 0)
        memcpy(SCRATCH_Reserve(&Earlier, size), STORE_Data(s, row), static_cast<size_t>(size));

    ROWSLOT* v = STORE_Change(s, row, ts);  // may move the slot array
    const int32_t vid = STORE_IdOf(s, v);
    char* vdata = STORE_Data(s, vid);
    // The values the indexes that hold their keys still hold the row under:
    // in its own slot, or set aside when the version is rewritten in place.
    const char* was = in_place ? Earlier.data : STORE_Data(s, row);
    if (size > 0) {
        if (ch.image != nullptr) {
            memcpy(vdata, ch.image, static_cast<size_t>(size));
        } else {
            for (int i = 0; i < ch.nitems; i++) VALUE_Write(&ch.items[i], vdata);
        }
    }

    if (!UIDX_CheckChange(s, v, was)) {
        if (vid != row) {
            STORE_FreeRow(s, vid);
        } else if (size > 0) {
            memcpy(vdata, Earlier.data, static_cast<size_t>(size));
        }
        ROWSLOT* back = STORE_Slot(s, row);
        if (!UIDX_AddRow(s, back)) RebuildPending = 1;
        // Held, the moves before it are made now, as the statement's undo
        // reads them; then the row leaves and enters again as it does
        // unheld, which puts it at the front of its keys' runs.
        if (held) {
            IDXSORT_HoldEnd();
            Leave_RowAttribIdxs(t, back);
        }
        Replace_RowAttribIdxs(t, was, row, back);
        DBresult_error(ch.violation);
        return 0;
    }
    v = STORE_Slot(s, vid);
    if (!UIDX_AddRow(s, v)) RebuildPending = 1;
    if (held)
        IDXSORT_Hold(t, row, vid);
    else
        Replace_RowAttribIdxs(t, was, row, v);
    if (vid != row)
        UNDO_NewVersion(row, vid);
    else
        UNDO_Rewrite(vid, Earlier.data);
    return 1;
}

// One row, or every row visible at the timestamp for -1 (the scan goes on
// after each change: the new versions lie outside the chain it walks).
int ChangeRows(TABLE* t, int32_t row, int32_t ts, const Change& ch, int32_t* count) {
    if (row != -1) {
        if (!ChangeRow(t, row, ts, ch)) return 0;
        (*count)++;
        return 1;
    }
    STORE* s = &t->store;
    // Every row moves in every attribute index: the moves are held and
    // made at the end, at once where they replace an index whole.
    IDXSORT_HoldBegin(t, IDXSORT_HOLD_SORTED);  // each change is checked in the unique indexes as it comes
    STORE_SetCursor(s, s->head);
    for (int32_t id = STORE_NextIdx(s, ts); id != -1; id = STORE_NextIdx(s, ts)) {
        if (!ChangeRow(t, id, ts, ch)) return 0;  // its clash ended the holding
        (*count)++;
    }
    IDXSORT_HoldEnd();
    return 1;
}

int UpdateRowFn(TABLE* t, int32_t row, int32_t ts, void* ctx, int32_t* count) {
    return ChangeRows(t, row, ts, *static_cast<const Change*>(ctx), count);
}

// The statement's lists for its WHERE expression, kept for the process's
// life (emptied per statement; no statement nests in another).
struct WhereState {
    bool ready = false;
    VALEXPR expr;
    INTLIST cands[1];
    INTLIST tablelist;
    NAMELIST idents;
    UPPERREF uppers[DB_MAXUPPERATTRIBS];

    void Start(int32_t table_index) {
        if (!ready) {
            PTRSTACK_Init(&expr);
            INTLIST_Init(&cands[0]);
            INTLIST_Init(&tablelist);
            NAMELIST_Init(&idents);
            ready = true;
        }
        Where_FreeItems(&expr);
        INTLIST_Reset(&tablelist);
        INTLIST_Add(&tablelist, table_index);
        NAMELIST_Reset(&idents);
        NAMELIST_Add(&idents, nullptr);
        Start_CandidateLists(cands, 1);
    }
    void Finish() {
        if (!ready) return;
        Where_FreeItems(&expr);
        // A candidate list of a huge table gives its storage back.
        if (cands[0].capacity > EXPRITEM_LIST_KEEP) {
            INTLIST_Free(&cands[0]);
            INTLIST_Init(&cands[0]);
        }
    }
};

WhereState Where;

// Walks the rows of `list` (its entries are row ids of table position 0),
// evaluating the WHERE expression for each; `restricting` is the item whose
// list it is, or nullptr for the candidate list.
int EvaluateRows(TABLE* t, IDXARRAY* tables, int32_t ts, const INTLIST* list, EXPRITEM* restricting,
                 const CHANGETEXTS* x, CHANGE_ROWFN change, void* ctx, int32_t* count) {
    for (int32_t pos = 0; pos < list->count; pos++) {
        int32_t rowpos[1] = {pos};
        int error = 0;
        int holds = Eval_ValExpr(&Where.expr, &error, tables, ts, 1, Where.cands, restricting, rowpos);
        if (holds) {
            if (!change(t, list->items[pos], ts, ctx, count)) return 0;
        } else if (error) {
            DBresult_error(x->eval_error);
            return 0;
        }
    }
    return 1;
}

int SelectRows(int Conn_Id, const CHANGESTMT* st, int off, char tok, const char* squery, int length,
               const CHANGETEXTS* x, CHANGE_ROWFN change, void* ctx, int32_t* count) {
    CONNECTION* c = st->conn;
    TABLE* t = st->table;
    DATABASE* db = DB_Get(c->db);
    const int32_t ts = c->timestamp;
    TooManyResults = 0;
    const bool where = tok == DBTK_Where;
    if (where) {
        Where.Start(st->table_index);
        int ucount = 0;
        off = Parse_Where(Conn_Id, off, &tok, squery, length, ts, &Where.expr, Where.cands, &db->tables,
                          &Where.tablelist, &Where.idents, Where.uppers, &ucount);
        if (off < 0) return 0;
    }
    if (TooManyResults) {
        DBresult_error(x->too_many_results);
        return 0;
    }
    if (!CHANGE_EnterTable(c, t, x->too_many_tables)) return 0;
    if (!where || Where.expr.count == 0) return change(t, -1, ts, ctx, count);

    if (Where.expr.count == 1) {
        EXPRITEM* item = static_cast<EXPRITEM*>(PTRSTACK_Top(&Where.expr));
        if (item == nullptr || item->kind != EXPR_RowList) {
            DBresult_error("(WHERE) Illegal expression result");
            return 0;
        }
        if (!EXPRITEM_Restricts(item, 0) || EXPRITEM_Rows(item, 0)->has_all)
            return change(t, -1, ts, ctx, count);
        const INTLIST* list = &EXPRITEM_Rows(item, 0)->ids;
        for (int32_t i = 0; i < list->count; i++)
            if (!change(t, list->items[i], ts, ctx, count)) return 0;
        return 1;
    }

    EXPRITEM* restricting = Reduce_ResultIdxs(&Where.expr);
    if (restricting != nullptr && EXPRITEM_Restricts(restricting, 0) &&
        !EXPRITEM_Rows(restricting, 0)->has_all)
        return EvaluateRows(t, &db->tables, ts, &EXPRITEM_Rows(restricting, 0)->ids, restricting, x, change,
                            ctx, count);
    // Every visible row, listed before the first of them changes.
    INTLIST* cand = &Where.cands[0];
    if (cand->count == 1 && cand->items[0] == -1) Fill_TableIdxs(&Where.tablelist, 0, &db->tables, ts, cand);
    return EvaluateRows(t, &db->tables, ts, cand, nullptr, x, change, ctx, count);
}

// ---- UPDATE ('I'): the SET list ---------------------------------------------------

SETITEM SetItems[DB_MAXATTRIBS];

const CHANGETEXTS kUpdateTexts = {
    "(UPDATA) Subselect with too many results",
    "(UPDATE) Too many changed tables in transaction (DB_MAXTABLES %d)",
    "(UPDATE) Error in evaluation of WHERE-expression",
};

const CHANGETEXTS kStdUpdateTexts = {
    "(UPDATA) Subselect with too many results",
    "(UPDATE STD) Too many changed tables in transaction (DB_MAXTABLES %d)",
    "(UPDATE STD) Error in evaluation of WHERE-expression",
};

// UPDATE's own texts for its SET values.
const VALUE_TEXTS kSetValues = {
    "(UPDATE)",
    0,
    "(UPDATE) Illegal short-value %d given for attribute '%s'",
    "(UPDATE) Value '%.*s' (size %d) too long for attribute '%s' (size %d)",
    "(UPDATE) Binary value '%s' invalid for attribute '%s' (size %d)",
    "(UPDATE) Invalid date-value '%s'",
    "(UPDATE) Invalid time-value '%s'",
    "(UPDATE) Invalid timestamp-value '%s'",
    "(UPDATE) Syntax error: illegal value",
    "(UPDATE) Illegal value-type for attribute '%s'",
};

}  // namespace

int CHANGE_Begin(int Conn_Id, const char* tag, const char* squery, int length, CHANGESTMT* stmt,
                 char* token) {
    stmt->tag = tag;
    stmt->conn = Frame_Begin(Conn_Id, tag, FRAME_TX);
    if (stmt->conn == nullptr) return 0;
    DATABASE* db = DB_Get(stmt->conn->db);
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    stmt->offset = DBtok_readname(1, squery, length, &raw, msg);
    if (stmt->offset < 0) {
        char missing[64];
        snprintf(missing, sizeof missing, "%s table-name is missing", tag);
        return Frame_ReadFail(missing, msg);
    }
    char name[DB_NAMESIZE];
    IDXARRAY_ENTRY* e = nullptr;
    const bool valid = NAME_Check(raw, NAME_TABLE, name) == 1;
    if (valid) e = IDXARRAY_Find(&db->tables, name, &stmt->table_index);
    if (e == nullptr || e->data == nullptr) {
        DBresult_errorf("%s Table %s does not exist in database %s", tag,
                        valid ? name : NAME_Excerpt(raw).text, db->name);
        return 0;
    }
    stmt->table = static_cast<TABLE*>(e->data);
    if (REDO_RefusesChange(db, stmt->table, tag)) return 0;
    if (token != nullptr) stmt->offset = CHANGE_ReadToken(stmt, squery, length, stmt->offset, token);
    return stmt->offset >= 0;
}

int CHANGE_ReadToken(const CHANGESTMT* stmt, const char* squery, int length, int offset, char* token) {
    char msg[DBTOK_MSGSIZE];
    offset = DBtok_gettoken(offset, squery, length, token, msg);
    if (offset < 0) Frame_ReadFail(stmt->tag, msg);
    return offset < 0 ? -1 : offset;
}

int CHANGE_EnterTable(CONNECTION* c, TABLE* table, const REPLYFORMAT<int>& too_many_tables) {
    bool listed = false;
    for (int i = c->upd_count - 1; i >= 0 && !listed; i--) listed = c->upd_tables[i] == table;
    if (!listed && c->upd_count >= DB_MAXTABLES) {
        DBresult_errorfmt(too_many_tables, DB_MAXTABLES);
        return 0;
    }
    if (!listed) c->upd_tables[c->upd_count++] = table;
    table->store.unsaved = 1;  // its rows may differ from its files from now on
    return 1;
}

int CHANGE_SelectRows(int Conn_Id, const CHANGESTMT* stmt, int offset, char token, const char* squery,
                      int length, const CHANGETEXTS* texts, CHANGE_ROWFN change, void* context,
                      int32_t* count) {
    // A statement that fails part-way takes back what it changed, and the
    // list entry it made, before it answers: only whole statements stay.
    CONNECTION* c = stmt->conn;
    const int listed = c->upd_count;
    UNDO_Begin(stmt->table);
    // A change of a secure table is logged and replayed after a crash: what
    // it reads is watched, and one that read what a replay may find
    // otherwise makes its transaction's END save instead of logging.
    const bool watch = stmt->table->secure == '1' && !REPLAY_Replaying(c);
    if (watch) REPLAY_WatchBegin();
    int ok = SelectRows(Conn_Id, stmt, offset, token, squery, length, texts, change, context, count);
    if (watch && REPLAY_WatchEnd() && ok) c->redo_inexact = '1';
    if (!ok) {
        if (UNDO_Rollback()) RebuildPending = 1;
        c->upd_count = listed;
        *count = 0;
    }
    UNDO_End();
    if (RebuildPending) {
        RebuildPending = 0;
        UIDX_Rebuild(&stmt->table->store, stmt->conn->timestamp);
    }
    Where.Finish();
    return ok;
}

int CHANGE_Reply(const CHANGESTMT* stmt, int32_t count, const char* squery, int length) {
    DBresult_count(count);
    if (stmt->table->secure == '1') REDO_AddEntry(stmt->conn, squery, length);
    return 1;
}

int Update_Rows(TABLE* table, int32_t row, int32_t timestamp, const SETITEM* items, int nitems,
                int32_t* count) {
    Change ch{items, nitems, nullptr, "(UPDATE) Unique index violation"};
    return ChangeRows(table, row, timestamp, ch, count);
}

int Exec_Update(int Conn_Id, const char* squery, int length) {
    CHANGESTMT st;
    char tok = 0;
    if (!CHANGE_Begin(Conn_Id, "(UPDATE)", squery, length, &st, &tok)) return 0;
    TABLE* t = st.table;
    int off = st.offset;
    if (tok != DBTK_Name) {
        DBresult_error("(UPDATE) attrib-name expected");
        return 0;
    }
    int n = 0;
    int32_t binary_used = 0;
    while (tok == DBTK_Name) {
        if (n == DB_MAXATTRIBS) {
            DBresult_errorf("(UPDATE) Too many attribs (DB_MAXATTRIBS = %d)", DB_MAXATTRIBS);
            return 0;
        }
        char msg[DBTOK_MSGSIZE];
        const char* raw = nullptr;
        off = DBtok_getname(off, squery, length, &raw, msg);
        if (off < 0) return Frame_ReadFail("(UPDATE)", msg);
        char name[DB_NAMESIZE];
        IDXARRAY_ENTRY* e = nullptr;
        const bool valid = NAME_Check(raw, NAME_ATTRIB, name) == 1;
        if (valid) e = IDXARRAY_Find(&t->attribs, name, nullptr);
        if (e == nullptr || e->data == nullptr) {
            DBresult_errorf("(UPDATE) Attrib '%s' not found in table '%s'",
                            valid ? name : NAME_Excerpt(raw).text, t->name);
            return 0;
        }
        SETITEM* it = &SetItems[n];
        memset(it, 0, sizeof *it);
        it->attrib = static_cast<ATTRIB*>(e->data);
        it->type = it->attrib->type;
        if (!VALUE_ReadLiteral(squery, length, &off, it, &binary_used, &kSetValues)) return 0;
        n++;
        off = CHANGE_ReadToken(&st, squery, length, off, &tok);
        if (off < 0) return 0;
    }
    // The BINARY values' storage has stopped moving: point the items at them.
    VALUE_PointBinaries(SetItems, n);

    Change ch{SetItems, n, nullptr, "(UPDATE) Unique index violation"};
    int32_t count = 0;
    if (!CHANGE_SelectRows(Conn_Id, &st, off, tok, squery, length, &kUpdateTexts, UpdateRowFn, &ch, &count))
        return 0;
    return CHANGE_Reply(&st, count, squery, length);
}

int Exec_StdUpdate(int Conn_Id, const char* squery, int length) {
    CHANGESTMT st;
    if (!CHANGE_Begin(Conn_Id, "(UPDATE STD)", squery, length, &st, nullptr)) return 0;
    TABLE* t = st.table;

    static const STDVALUE_TEXTS kStdValues = {
        "(UPDATE STD) Value '%.*s' (size %d) too long for attribute '%s' (size %d)",
        "(UPDATE STD) Wrong type of attribute '%s' in table '%s' (%c/%c)",
        "(UPDATE STD) Wrong length %d of value for attribute '%s' (size %d)",
        "(UPDATE STD) Value for attribute '%s' has no NUL within its length",
        "(UPDATE STD) Invalid binary value (length %d, own length %d) for attribute '%s'",
    };
    const int32_t size = t->store.row_size > 0 ? t->store.row_size : 0;
    char* image = SCRATCH_Reserve(&StdImage, size > 0 ? size : 1);
    memset(image, 0, static_cast<size_t>(size > 0 ? size : 1));
    int off = VALUE_ReadStdRow(t, image, squery, length, st.offset, &kStdValues);
    if (off < 0) return 0;
    char tok = 0;
    off = CHANGE_ReadToken(&st, squery, length, off, &tok);
    if (off < 0) return 0;

    Change ch{nullptr, 0, image, "(UPDATE STD) Unique index violation"};
    int32_t count = 0;
    if (!CHANGE_SelectRows(Conn_Id, &st, off, tok, squery, length, &kStdUpdateTexts, UpdateRowFn, &ch,
                           &count))
        return 0;
    return CHANGE_Reply(&st, count, squery, length);
}
