// Reading a select: the DISTINCT flag, the select list and the FROM list
// (Parse_Select), resolved against the connection's database, and the ORDER
// BY list (Parse_OrderBy), resolved against the finished result's columns.
// Both write the statement's error reply themselves when they fail.
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/codec.h"
#include "engine/entry/dispatch.h"
#include "engine/files/replayable.h"
#include "engine/sql/select.h"

namespace {

// Name-keyed arrays compare only the first 31 characters; a longer name from
// a request must not find the entry that merely shares its first 31.
int32_t FindExact(IDXARRAY* a, const char* name) {
    if (name == nullptr || strlen(name) > IDXARRAY_MAXNAME) return -1;
    return IDXARRAY_FindIndex(a, name);
}

// An empty payload counts as no name, as an empty NAMELIST entry does.
const char* NameOrNull(const char* text) { return (text == nullptr || text[0] == '\0') ? nullptr : text; }

int ReadFail(const char* tag, const char* msg) {
    DBresult_errordetail(tag, msg);
    return -1;
}

// The lists of item names are kept from one select to the next up to this
// many entries.
constexpr int32_t kKeepNames = 4096;

// Item names as read: pointers into the request (nullptr = empty).
struct ITEMNAMES {
    PTRLIST idents;
    PTRLIST names;
};

}  // namespace

void SELECTMODEL_Init(SELECTMODEL* m) {
    INTLIST_Init(&m->tables);
    NAMELIST_Init(&m->idents);
    INTLIST_Init(&m->attribs);
    INTLIST_Init(&m->itables);
    INTLIST_Init(&m->funcs);
    m->distinct = 0;
}

void SELECTMODEL_Free(SELECTMODEL* m) {
    INTLIST_Free(&m->tables);
    NAMELIST_Free(&m->idents);
    INTLIST_Free(&m->attribs);
    INTLIST_Free(&m->itables);
    INTLIST_Free(&m->funcs);
    m->distinct = 0;
}

// An attribute reference whose first token `tok` has been read: an
// identifier followed by a name or *, or a bare name. The offset after it,
// or -1 after writing the error reply.
static int ReadAttrib(int off, char tok, const char* s, int len, char* msg, const char** ident,
                      const char** name) {
    const char* text = nullptr;
    if (tok == DBTK_StringValue) {
        off = DBtok_getname(off, s, len, &text, msg);
        if (off < 0) return ReadFail("(SELECT) attrib-identifier missing", msg);
        *ident = NameOrNull(text);
        off = DBtok_gettoken(off, s, len, &tok, msg);
        if (off < 0) return ReadFail("(SELECT) attrib-name missing", msg);
        if (tok == DBTK_Star) return off;
    }
    if (tok != DBTK_Name) {
        DBresult_error("(SELECT) attrib-name missing");
        return -1;
    }
    off = DBtok_getname(off, s, len, &text, msg);
    if (off < 0) return ReadFail("(SELECT) attrib-name missing", msg);
    *name = NameOrNull(text);
    return off;
}

static int ParseItems(int off, char* token, const char* s, int len, ITEMNAMES* items, SELECTMODEL* m) {
    char msg[DBTOK_MSGSIZE];
    char tok = *token;
    for (;;) {
        const char* ident = nullptr;
        const char* name = nullptr;
        int32_t func = SELECT_FUNC_NONE;
        switch (tok) {
            case DBTK_MIN:
            case DBTK_MAX:
                func = tok;
                off = DBtok_gettoken(off, s, len, &tok, msg);
                if (off < 0) return ReadFail("(SELECT) attrib-name missing", msg);
                off = ReadAttrib(off, tok, s, len, msg, &ident, &name);
                if (off < 0) return -1;
                break;
            case DBTK_COUNT: func = SELECT_FUNC_COUNT; break;
            case DBTK_Star: break;
            case DBTK_StringValue:
            case DBTK_Name:
                off = ReadAttrib(off, tok, s, len, msg, &ident, &name);
                if (off < 0) return -1;
                break;
            default: DBresult_error("(SELECT) attrib-name missing"); return -1;
        }
        PTRLIST_Add(&items->idents, const_cast<char*>(ident));
        PTRLIST_Add(&items->names, const_cast<char*>(name));
        INTLIST_Add(&m->funcs, func);
        off = DBtok_gettoken(off, s, len, &tok, msg);
        if (off < 0) return ReadFail("(SELECT)", msg);
        if (tok == DBTK_From) break;
    }
    *token = tok;
    return off;
}

static int ParseFrom(int off, char* token, const char* s, int len, PTRLIST* names, SELECTMODEL* m) {
    char msg[DBTOK_MSGSIZE];
    char tok;
    off = DBtok_gettoken(off, s, len, &tok, msg);
    if (off < 0) return ReadFail("(SELECT)", msg);
    do {
        const char* name = nullptr;
        off = DBtok_getname(off, s, len, &name, msg);
        if (off < 0) return ReadFail("(SELECT) table-name is missing", msg);
        off = DBtok_gettoken(off, s, len, &tok, msg);
        if (off < 0) return ReadFail("(SELECT)", msg);
        const char* ident = nullptr;
        if (tok == DBTK_StringValue) {
            const char* text = nullptr;
            off = DBtok_getname(off, s, len, &text, msg);
            if (off < 0) return ReadFail("(SELECT) table-identifier is missing", msg);
            ident = NameOrNull(text);
            if (ident != nullptr && NAMELIST_Find(&m->idents, ident) >= 0) {
                DBresult_errorf("(SELECT) Table-identifier '%s' already used", ident);
                return -1;
            }
            off = DBtok_gettoken(off, s, len, &tok, msg);
            if (off < 0) return ReadFail("(SELECT)", msg);
        }
        PTRLIST_Add(names, const_cast<char*>(name));
        NAMELIST_Add(&m->idents, ident);
    } while (tok == DBTK_Name);
    *token = tok;
    return off;
}

static int Resolve(IDXARRAY* tables, const ITEMNAMES* items, const PTRLIST* names, SELECTMODEL* m) {
    // A select with more table positions than an expression item can
    // restrict would write past the per-position lists.
    if (names->count > SELECT_MAXTABLES) {
        DBresult_errorf("(SELECT) Too many tables in FROM list (max = %d)", SELECT_MAXTABLES);
        return 0;
    }
    for (int32_t i = 0; i < names->count; i++) {
        const char* name = static_cast<const char*>(names->items[i]);
        int32_t idx = FindExact(tables, name);
        if (idx < 0) {
            DBresult_errorf("(SELECT) Table '%s' does not exist", name == nullptr ? "" : name);
            return 0;
        }
        INTLIST_Add(&m->tables, idx);
    }
    int32_t ntables = m->tables.count;
    for (int32_t i = 0; i < items->names.count; i++) {
        const char* ident = static_cast<const char*>(items->idents.items[i]);
        const char* name = static_cast<const char*>(items->names.items[i]);
        int32_t attrib = -1;
        int32_t pos = -1;
        if (ident != nullptr) {
            pos = NAMELIST_Find(&m->idents, ident);
            if (pos < 0) {
                DBresult_errorf("(SELECT) Table-identifier '%s' does not exist", ident);
                return 0;
            }
            if (name != nullptr) {
                TABLE* t = SELECT_TableAt(tables, m->tables.items[pos]);
                if (t == nullptr) {
                    DBresult_error("(SELECT) Table not found");
                    return 0;
                }
                attrib = FindExact(&t->attribs, name);
                if (attrib < 0) {
                    DBresult_errorf("(SELECT) Table '%s' does not contain attribute %s", t->name, name);
                    return 0;
                }
            }
        } else if (name != nullptr) {
            for (int32_t p = 0; p < ntables && attrib < 0; p++) {
                TABLE* t = SELECT_TableAt(tables, m->tables.items[p]);
                if (t == nullptr) {
                    DBresult_error("(SELECT) Table not found");
                    return 0;
                }
                attrib = FindExact(&t->attribs, name);
                if (attrib >= 0) pos = p;
            }
            if (attrib < 0) {
                DBresult_errorf("(SELECT) Attribute %s not found", name);
                return 0;
            }
        }
        INTLIST_Add(&m->attribs, attrib);
        INTLIST_Add(&m->itables, pos);
    }
    return 1;
}

int Parse_Select(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                 IDXARRAY* tables, SELECTMODEL* model) {
    (void)Conn_Id;
    (void)timestamp;
    char msg[DBTOK_MSGSIZE];
    char tok;
    int off = DBtok_gettoken(offset, squery, length, &tok, msg);
    if (off < 0) return ReadFail("(SELECT)", msg);
    model->distinct = 0;
    if (tok == DBTK_DISTINCT) {
        model->distinct = 1;
        off = DBtok_gettoken(off, squery, length, &tok, msg);
        if (off < 0) return ReadFail("(SELECT)", msg);
    }

    // The names read are done with before another select is read (a
    // subselect is read with the WHERE that follows), so one set of lists
    // serves every select, kept from one to the next.
    static ITEMNAMES items{{0, -1, nullptr}, {0, -1, nullptr}};
    static PTRLIST names{0, -1, nullptr};
    PTRLIST_Reset(&items.idents);
    PTRLIST_Reset(&items.names);
    PTRLIST_Reset(&names);
    off = ParseItems(off, &tok, squery, length, &items, model);
    if (off >= 0) off = ParseFrom(off, &tok, squery, length, &names, model);
    if (off >= 0 && !Resolve(tables, &items, &names, model)) off = -1;
    // A change of a secure table that reads other tables is replayed only
    // when they are found again as they are (files/replayable.h).
    if (off >= 0 && REPLAY_Watching)
        for (int32_t i = 0; i < model->tables.count; i++)
            REPLAY_NoteRead(SELECT_TableAt(tables, model->tables.items[i]));
    // A select list of very many items does not leave its lists behind.
    if (items.names.capacity > kKeepNames) {
        PTRLIST_Free(&items.idents);
        PTRLIST_Free(&items.names);
    }
    if (off < 0) return -1;
    *token = tok;
    return off;
}

// ---- ORDER BY -------------------------------------------------------------------

static int32_t FindColumn(const RESDATA* result, const char* name) {
    for (int32_t c = 0; c < result->col_count; c++) {
        const char* n = result->names[c];
        if (n != nullptr && strcmp(n, name) == 0) return c;
    }
    return -1;
}

int Parse_OrderBy(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                  RESDATA* result, INTLIST* columns, INTLIST* directions) {
    (void)Conn_Id;
    (void)timestamp;
    char msg[DBTOK_MSGSIZE];
    char tok;
    int off = DBtok_gettoken(offset, squery, length, &tok, msg);
    if (off < 0) return ReadFail("(ORDER BY)", msg);
    for (;;) {
        int32_t col = -1;
        if (tok == DBTK_Dot) {
            const char* ident = nullptr;
            const char* name = nullptr;
            off = DBtok_readname(off, squery, length, &ident, msg);
            if (off < 0) return ReadFail("(ORDER BY)", msg);
            off = DBtok_readname(off, squery, length, &name, msg);
            if (off < 0) return ReadFail("(ORDER BY)", msg);
            off = DBtok_gettoken(off, squery, length, &tok, msg);
            if (off < 0) return ReadFail("(ORDER BY)", msg);
            // Identifier and name are each at most a payload long; the
            // joined form can only match a column name that short.
            size_t li = strlen(ident), ln = strlen(name);
            char* joined = static_cast<char*>(MEM_Malloc(li + ln + 2));
            memcpy(joined, ident, li);
            joined[li] = '.';
            memcpy(joined + li + 1, name, ln + 1);
            col = FindColumn(result, joined);
            MEM_Free(joined);
            if (col < 0) col = FindColumn(result, name);
            if (col < 0) {
                DBresult_errorf("(ORDER BY) Attribute '%s' not found", name);
                return -1;
            }
        } else if (tok == DBTK_Name) {
            const char* name = nullptr;
            off = DBtok_getname(off, squery, length, &name, msg);
            if (off < 0) return ReadFail("(ORDER BY) attrib-identifier missing", msg);
            off = DBtok_gettoken(off, squery, length, &tok, msg);
            if (off < 0) return ReadFail("(ORDER BY)", msg);
            col = FindColumn(result, name);
            if (col < 0) {
                DBresult_errorf("(ORDER BY) Attribute '%s' not found", name);
                return -1;
            }
        } else {
            DBresult_errorf("(ORDER BY) Syntax error: attribute expected (found %s)", DBtok_namestr(tok));
            return -1;
        }
        INTLIST_Add(columns, col);
        if (tok == DBTK_DESC) {
            off = DBtok_gettoken(off, squery, length, &tok, msg);
            if (off < 0) return ReadFail("(ORDER BY)", msg);
            INTLIST_Add(directions, -1);
        } else {
            INTLIST_Add(directions, 1);
        }
        if (tok == DBTK_OrderBy || tok == DBTK_End || tok == DBTK_Unknown) {
            off = DBtok_gettoken(off, squery, length, &tok, msg);
            if (off < 0) return ReadFail("(ORDER BY)", msg);
            *token = tok;
            return off;
        }
    }
}
