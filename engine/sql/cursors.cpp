// DECLARE, FETCH and CLOSE. A cursor slot is in use while its name is not
// empty; the connection's cursor count covers the slots up to the highest in
// use. A slot's result table is set up by its first DECLARE and then lives
// as long as the engine, reused by every later one.
#include "engine/sql/cursors.h"

#include <cstdio>
#include <cstring>

#include "engine/entry/dispatch.h"
#include "engine/sql/select.h"

namespace {

// Reads the cursor name at `off` (`token_read`: its name token is read
// already) and gives the slot it names (upper-cased as every catalogue name),
// or -1 after the error reply: "<tag> cursor-name is missing" with the
// reader's text, or "<tag> Cursor '%s' not found for Conn_Id %d\n".
int ReadCursorSlot(const CONNECTION* c, int Conn_Id, const char* tag, const char* squery, int length, int off,
                   bool token_read) {
    char msg[DBTOK_MSGSIZE];
    const char* raw = nullptr;
    off = token_read ? DBtok_getname(off, squery, length, &raw, msg)
                     : DBtok_readname(off, squery, length, &raw, msg);
    if (off < 0) {
        char missing[64];
        snprintf(missing, sizeof missing, "%s cursor-name is missing", tag);
        Frame_ReadFail(missing, msg);
        return -1;
    }
    char name[DB_NAMESIZE];
    const bool valid = NAME_Check(raw, NAME_CURSOR, name) == 1;
    int slot = valid ? CURSOR_Find(c, name) : -1;
    if (slot < 0)
        DBresult_errorf("%s Cursor '%s' not found for Conn_Id %d\n", tag,
                        valid ? name : NAME_Excerpt(raw).text, Conn_Id);
    return slot;
}

}  // namespace

int CURSOR_Find(const CONNECTION* c, const char* name) {
    if (name == nullptr || name[0] == '\0') return -1;
    for (int i = 0; i < c->cursor_count && i < DB_MAXCURSORS; i++)
        if (strcmp(c->cursors[i].name, name) == 0) return i;
    return -1;
}

int Exec_Declare(int Conn_Id, const char* squery, int length) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(DECLARE)", FRAME_TX);
    if (c == nullptr) return 0;
    // The name fills a 32-byte field: a longer or malformed one is refused.
    char name[DB_NAMESIZE];
    int off =
        Frame_ReadName(1, squery, length, "(DECLARE)", "(DECLARE) cursor-name is missing", NAME_CURSOR, name);
    if (off < 0) return 0;

    int free_slot = -1;
    for (int i = 0; i < c->cursor_count && i < DB_MAXCURSORS; i++) {
        if (c->cursors[i].name[0] == '\0') {
            if (free_slot < 0) free_slot = i;
        } else if (strcmp(c->cursors[i].name, name) == 0) {
            DBresult_errorf("(DECLARE) Cursor '%s' already in use for Conn_Id %d\n", name, Conn_Id);
            return 0;
        }
    }
    if (free_slot < 0) {
        if (c->cursor_count >= DB_MAXCURSORS) {
            DBresult_errorf("(DECLARE) Too many open cursors for Conn_Id %d (DB_MAXCURSORS = %d)\n", Conn_Id,
                            DB_MAXCURSORS);
            return 0;
        }
        free_slot = c->cursor_count++;
    }
    CURSOR* cur = &c->cursors[free_slot];
    cur->fetch_pos = 0;
    memcpy(cur->name, name, sizeof cur->name);

    if (cur->result.block_count <= 0) RESDATA_Init(&cur->result);
    DATABASE* db = DB_Get(c->db);
    char tok = 0;
    if (Eval_Select(Conn_Id, off, &tok, squery, length, c->timestamp, &db->tables, &cur->result) < 0) {
        // The slot stays in use until CLOSE, END or ABORT; what a failed
        // select left behind is not handed out by FETCH.
        RESDATA_Reset(&cur->result);
        return 0;
    }
    DBresult_count(cur->result.row_count);
    return 1;
}

int Exec_Fetch(int Conn_Id, const char* squery, int length) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(FETCH)", FRAME_TX);
    if (c == nullptr) return 0;
    char msg[DBTOK_MSGSIZE];
    char tok = 0;
    int off = DBtok_gettoken(1, squery, length, &tok, msg);
    if (off < 0) return Frame_ReadFail("(FETCH)", msg);
    const bool all = tok == DBTK_ALL;
    int slot = ReadCursorSlot(c, Conn_Id, "(FETCH)", squery, length, off, !all);
    if (slot < 0) return 0;

    CURSOR* cur = &c->cursors[slot];
    const RESDATA* r = &cur->result;
    int32_t first = cur->fetch_pos;
    if (first > r->row_count) first = r->row_count;
    int32_t n = r->row_count - first;
    if (!all && n > 1) n = 1;
    DBresult_rows();
    SELECT_WriteTable(r, first, n);
    cur->fetch_pos = first + n;
    return 1;
}

int Exec_Close(int Conn_Id, const char* squery, int length) {
    CONNECTION* c = Frame_Begin(Conn_Id, "(CLOSE)", FRAME_TX);
    if (c == nullptr) return 0;
    int slot = ReadCursorSlot(c, Conn_Id, "(CLOSE)", squery, length, 1, false);
    if (slot < 0) return 0;
    c->cursors[slot].name[0] = '\0';
    int count = 0;
    for (int i = 0; i < c->cursor_count && i < DB_MAXCURSORS; i++)
        if (c->cursors[i].name[0] != '\0') count = i + 1;
    c->cursor_count = count;
    DBresult_ok();
    return 1;
}
