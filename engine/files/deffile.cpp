// The definition file: writing a database's catalogue as text and reading
// it back at start-up.
#include "engine/files/deffile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/catalog/databases.h"
#include "engine/catalog/names.h"
#include "engine/codes.h"
#include "engine/files/dbtrust.h"
#include "engine/files/delfiles.h"
#include "engine/store/idxsort.h"
#include "engine/store/uidx.h"
#include "foundation/growth.h"
#include "foundation/platform.h"

namespace {

// One file replaced at a time; kept out of the stack because its buffer is large.
PlatReplaceFile g_out;

// The reader's buffer: grows, and stays for the life of the process.
char* g_text = nullptr;
int g_text_cap = 0;

bool IsTypeCode(char c) { return (c >= DBTK_CHARACTER && c <= DBTK_TIMESTAMP) || c == DBTK_BINARY; }

bool HasLength(char type) { return type == DBTK_CHARACTER || type == DBTK_BINARY; }

// ---- writer ------------------------------------------------------------------

void AddKeyList(std::string* out, const PTRLIST* attribs) {
    for (int32_t k = 0; k < attribs->count; k++) {
        const ATTRIB* a = static_cast<const ATTRIB*>(PTRLIST_Get(attribs, k));
        out->push_back('(');
        out->append(a->name);
        out->push_back(')');
    }
}

// Each index of the array (INDEX or UIDX records) as its name and key list,
// but the one named `without` (null: none).
template <typename Index>
void AddIndexes(std::string* out, IDXARRAY* indexes, const char* without) {
    for (int32_t i = 0; i < indexes->count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(indexes, i);
        if (e == nullptr || (without != nullptr && strcmp(e->name, without) == 0)) continue;
        out->append(e->name);
        AddKeyList(out, &static_cast<const Index*>(e->data)->attribs);
    }
}

void AddTable(std::string* out, TABLE* t, const char* without_index) {
    out->append(t->name);
    out->push_back('(');
    out->push_back(t->secure == '1' ? '2' : t->is_static);
    out->append(");");
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        if (e == nullptr) continue;
        const ATTRIB* a = static_cast<const ATTRIB*>(e->data);
        char num[16];
        out->push_back('[');
        out->append(a->name);
        out->push_back(',');
        out->push_back(a->type);
        out->push_back(',');
        if (HasLength(a->type)) {
            snprintf(num, sizeof num, "%d", a->size - (a->type == DBTK_BINARY ? 2 : 1));
            out->append(num);
            out->push_back(',');
        }
        out->push_back(a->not_null);
        out->push_back(']');
    }
    out->push_back(';');
    AddIndexes<INDEX>(out, &t->store.indexes, without_index);
    out->push_back(';');
    AddIndexes<UIDX>(out, &t->store.uindexes, without_index);
    out->push_back(';');
}

// The definition file's text of the database's catalogue, without the
// table and the index that `omit` names.
std::string DefText(DATABASE* db, const DEFOMIT& omit) {
    std::string text;
    for (int32_t i = 0; i < db->tables.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
        if (e == nullptr) continue;
        TABLE* t = static_cast<TABLE*>(e->data);
        if (t == omit.table) continue;
        AddTable(&text, t, t == omit.index_table ? omit.index : nullptr);
    }
    return text;
}

// Creates a directory when missing (with the mode, under the umask); 1 when
// it is a directory the engine may trust afterwards (dbtrust.h), else 0
// after a message. With sync_parent a directory made here has its entry
// synced, so that a crash cannot take it back with everything later saved
// in it.
int EnsureDir(const char* path, int mode, bool sync_parent) {
    int err = 0;
    if (path[0] == '\0') {
        err = ENAMETOOLONG;  // the path could not be built
    } else {
        PlatEntry at = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
        bool made = false;
        // Made only where nothing is; anything else is why it cannot be used.
        if (at.kind == PLAT_ENTRY_ABSENT) {
            if (!PLAT_MakeDir(path, mode)) {
                err = errno;
            } else {
                made = true;
                at = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
            }
        }
        if (err != 0) {
            // said below
        } else if (!DBTRUST_Judge(path, &at, nullptr, 0)) {
            return 0;
        } else if (at.kind != PLAT_ENTRY_DIR) {
            err = at.kind == PLAT_ENTRY_FAILED ? at.err : ENOTDIR;
        } else if (made && sync_parent && !PLAT_SyncParentDir(path)) {
            err = errno;
        }
    }
    if (err != 0) {
        MSG_Print("(TARVEL) Database-directory '%s' could not be created!\n", path);
        MSG_PrintReason(err);
        return 0;
    }
    return 1;
}

// ---- reader ------------------------------------------------------------------

int Syntax(const char* what) {
    MSG_Print("(TARVEL) Syntax error in DB-definition: '%s' expected\n", what);
    return 0;
}

// "(TARVEL) <text>" where text is one of the statements' own messages.
__attribute__((format(printf, 1, 2))) int Refuse(const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    MSG_Print("(TARVEL) %s\n", text);
    return 0;
}

// A name as the catalogue holds it: valid for its kind and already upper case,
// so the file cannot bring in a name that no statement could have made.
bool CanonicalName(const char* name, NAMEKIND kind) {
    char out[DB_NAMESIZE];
    return NAME_Check(name, kind, out) && strcmp(out, name) == 0;
}

// Takes back a database that DEF_Parse began: every table, both arrays, the slot.
void DropParsed(int slot) {
    DB_FreeTables(DB_Get(slot));
    DB_Remove(slot);
}

struct Parser {
    DATABASE* db;
    char* text;
    int length;
    int pos;
};

// One index list up to its closing ';' (ordinary when unique is false).
// Each index: name "(" attribute ")" { "(" attribute ")" }.
int ParseIndexes(Parser* p, TABLE* t, bool unique) {
    const char* name_what = unique ? "unique index-name" : "index-name";
    while (p->pos < p->length && p->text[p->pos] != ';') {
        // An index over no attribute is written as its bare name; it ends at
        // the ';' of its list, so such a file reads back as it was written.
        int open = p->pos;
        while (open < p->length && p->text[open] != '(' && p->text[open] != ';') open++;
        char* name = nullptr;
        char bare_name[DB_NAMESIZE];
        bool bare = open < p->length && p->text[open] == ';';
        if (bare) {
            if (open - p->pos >= DB_NAMESIZE) return Syntax(name_what);
            memcpy(bare_name, p->text + p->pos, size_t(open - p->pos));
            bare_name[open - p->pos] = '\0';
            name = bare_name;
            if (!CanonicalName(name, NAME_INDEX)) return Syntax(name_what);
            p->pos = open;  // the list's ';' stays for the loop to see
        } else {
            p->pos = DEF_GetToken(p->pos, p->text, p->length, &name, '(');
            if (p->pos < 0 || !CanonicalName(name, NAME_INDEX)) return Syntax(name_what);
        }
        if (IDXARRAY_FindIndex(&p->db->indexes, name) >= 0)
            return Refuse(unique ? "(CREATE UNIQUE INDEX) Index '%s' already exists"
                                 : "(CREATE INDEX) Index '%s' already exists",
                          name);
        PTRLIST keys;
        PTRLIST_Init(&keys);
        bool more = !bare;
        while (more) {
            char* an = nullptr;
            p->pos = DEF_GetToken(p->pos, p->text, p->length, &an, ')');
            if (p->pos < 0 || !CanonicalName(an, NAME_ATTRIB)) {
                PTRLIST_Free(&keys);
                return Syntax("attrib-name");
            }
            IDXARRAY_ENTRY* ae = IDXARRAY_Find(&t->attribs, an, nullptr);
            if (ae == nullptr) {
                PTRLIST_Free(&keys);
                return Refuse(unique ? "(CREATE UNIQUE INDEX) Attribute '%s' not found in table '%s'"
                                     : "(CREATE INDEX) Attribute '%s' does not exist in table '%s'",
                              an, t->name);
            }
            PTRLIST_Add(&keys, ae->data);
            more = p->pos < p->length && p->text[p->pos] == '(';
            if (more) p->pos++;
        }
        IDXARRAY_Add(&p->db->indexes, name, t);
        if (unique) {
            IDXARRAY_Add(&t->store.uindexes, name, UIDX_New(keys));
        } else {
            for (int32_t k = 0; k < keys.count; k++) {
                ATTRIB* a = static_cast<ATTRIB*>(PTRLIST_Get(&keys, k));
                if (a->index_count == 0) {
                    a->sortidx = static_cast<IDXSORT*>(MEM_Malloc(sizeof(IDXSORT)));
                    IDXSORT_Init(a->sortidx, &t->store, a->type, a->offset, a->size);
                }
                a->index_count++;
            }
            INDEX* x = static_cast<INDEX*>(MEM_Malloc(sizeof(INDEX)));
            x->attribs = keys;
            IDXARRAY_Add(&t->store.indexes, name, x);
        }
    }
    if (p->pos >= p->length) return 0;
    p->pos++;  // the list's ';'
    return 1;
}

int ParseAttribs(Parser* p, TABLE* t, int32_t table_idx) {
    int offset = 0;
    while (p->pos < p->length && p->text[p->pos] == '[') {
        p->pos++;
        char* name = nullptr;
        p->pos = DEF_GetToken(p->pos, p->text, p->length, &name, ',');
        if (p->pos < 0 || !CanonicalName(name, NAME_ATTRIB)) return Syntax("attrib-name");
        char type = 0;
        p->pos = DEF_GetChar(p->pos, p->text, p->length, &type, ',');
        if (p->pos < 0) return Syntax("attrib-type");
        if (!IsTypeCode(type)) {
            MSG_Print("(TARVEL) %s\n", "(CREATE TABLE) Syntax error: illegal data-type");
            return 0;
        }
        int n = 0;
        if (HasLength(type)) {
            char* num = nullptr;
            p->pos = DEF_GetToken(p->pos, p->text, p->length, &num, ',');
            if (p->pos < 0) return Syntax("attrib-size");
            int max = type == DBTK_BINARY ? DEF_MAX_BINLEN : DEF_MAX_CHARLEN;
            char* end = nullptr;
            long v = num[0] >= '0' && num[0] <= '9' ? strtol(num, &end, 10) : -1;
            if (v < 1 || v > max || end == nullptr || *end != '\0') return Syntax("attrib-size");
            n = static_cast<int>(v);
        }
        char not_null = 0;
        p->pos = DEF_GetChar(p->pos, p->text, p->length, &not_null, ']');
        if (p->pos < 0 || (not_null != '0' && not_null != '1')) return Syntax("attrib-notnull");

        // The same bound as CREATE TABLE: the end so far is at most
        // INT32_MAX here and aligning adds at most 3.
        const int size = get_typesize(type, n);
        if (offset > INT32_MAX - 4 || int64_t(offset) + 3 + size > INT32_MAX)
            return Refuse("(CREATE TABLE) Row of table '%s' exceeds 2147483647 bytes", t->name);

        ATTRIB* a = static_cast<ATTRIB*>(MEM_Malloc(sizeof(ATTRIB)));
        a->table_idx = table_idx;
        a->offset = get_offset(offset, type);
        a->type = type;
        a->size = size;
        a->not_null = not_null;
        a->name = MEM_StrDup(name);
        a->index_count = 0;
        a->sortidx = nullptr;
        offset = a->offset + a->size;
        IDXARRAY_Add(&t->attribs, name, a);
    }
    STORE_SetRowSize(&t->store, offset);
    if (p->pos >= p->length || p->text[p->pos] != ';') return 0;
    p->pos++;
    return 1;
}

int ParseTable(Parser* p) {
    char* name = nullptr;
    p->pos = DEF_GetToken(p->pos, p->text, p->length, &name, '(');
    if (p->pos < 0 || !CanonicalName(name, NAME_TABLE)) return Syntax("table-name");
    if (IDXARRAY_FindIndex(&p->db->tables, name) >= 0)
        return Refuse("(CREATE TABLE) Table '%s' already exists", name);
    char flag = 0;
    p->pos = DEF_GetChar(p->pos, p->text, p->length, &flag, ')');
    if (p->pos < 0 || flag < '0' || flag > '2') return Syntax("table static");
    if (p->pos >= p->length || p->text[p->pos] != ';') return 0;
    p->pos++;

    TABLE* t = static_cast<TABLE*>(MEM_Malloc(sizeof(TABLE)));
    t->is_static = flag == '0' ? '0' : '1';
    t->secure = flag == '2' ? '1' : '0';
    t->loaded = '0';
    IDXARRAY_Init(&t->attribs);
    STORE_Init(&t->store);
    t->name = MEM_StrDup(name);
    int32_t idx = IDXARRAY_Add(&p->db->tables, name, t);

    return ParseAttribs(p, t, idx) && ParseIndexes(p, t, false) && ParseIndexes(p, t, true);
}

struct LoadState {
    const char* root;
    int failed;
    int err;  // errno of a file that could not be read, 0 for text refused
};

// Reads one file whole into g_text, up to its end or its first 0xFF byte.
// 0 with errno set when it cannot be read: ENOENT only when nothing of that
// name is there. Nothing but a regular file is opened (a directory named
// X.def, a link, a fifo is refused with its reason).
int ReadDefFile(const char* path, int* length) {
    *length = 0;
    const PlatEntry at = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
    if (at.kind != PLAT_ENTRY_FILE) {
        errno = PLAT_NotAFileReason(&at);
        return 0;
    }
    PlatReadFile f;
    if (!PLAT_ReadOpen(&f, path)) return 0;
    if (g_text == nullptr) {
        g_text = static_cast<char*>(MEM_Malloc(DEF_FIRST_BUFFER));
        g_text_cap = DEF_FIRST_BUFFER;
    }
    int used = 0;
    bool stop = false;
    while (!stop) {
        if (used == g_text_cap) {
            // The text's length is an int: a file longer than that cannot be read.
            const int64_t cap = MEM_TryGrowSize(g_text_cap, int64_t{g_text_cap} + 1, INT32_MAX);
            if (cap < 0) {
                PLAT_ReadClose(&f);
                errno = EFBIG;
                return 0;
            }
            g_text = static_cast<char*>(MEM_Realloc(g_text, size_t(cap)));
            g_text_cap = static_cast<int>(cap);
        }
        size_t got = PLAT_Read(&f, g_text + used, size_t(g_text_cap - used));
        const void* ff = memchr(g_text + used, 0xFF, got);
        if (ff != nullptr) {
            got = size_t(static_cast<const char*>(ff) - (g_text + used));
            stop = true;
        }
        used += static_cast<int>(got);
        if (!stop && used < g_text_cap) stop = true;  // short read: end of file or error
    }
    const int err = f.err;
    PLAT_ReadClose(&f);
    if (err != 0) {
        errno = err;
        return 0;
    }
    *length = used;
    return 1;
}

// Fills the database's record from a definition text; 0 after a message,
// the record then without tables.
int ParseInto(DATABASE* db, char* text, int length) {
    Parser p{db, text, length, 0};
    while (p.pos < p.length) {
        if (!ParseTable(&p)) return 0;
    }
    return 1;
}

// Empties the database's record: no tables, no index names.
void ClearTables(DATABASE* db) {
    DB_FreeTables(db);
    IDXARRAY_Init(&db->tables);
    IDXARRAY_Init(&db->indexes);
}

void LoadOne(const char* entry, void* ctx) {
    LoadState* st = static_cast<LoadState*>(ctx);
    if (st->failed) return;
    const char* dot = strrchr(entry, '.');
    if (dot == nullptr || strcmp(dot + 1, "def") != 0) return;
    size_t n = size_t(dot - entry);
    char dbname[DB_NAMESIZE + 8];
    if (n >= sizeof dbname) n = sizeof dbname - 1;  // too long for a name: refused below
    memcpy(dbname, entry, n);
    dbname[n] = '\0';
    char path[DB_PATHSIZE];
    int len = 0;
    int w = snprintf(path, sizeof path, "%s/%s", st->root, entry);
    errno = ENAMETOOLONG;
    if (w < 0 || size_t(w) >= sizeof path || !ReadDefFile(path, &len)) {
        // Gone since the listing: another process dropped that database.
        // (A link that leads nowhere is no such thing: it is no regular file.)
        if (errno == ENOENT) return;
        st->failed = 1;
        st->err = errno;
        // Which one, for the start-up's message that follows.
        MSG_Print("(TARVEL) Database-file '%s' could not be read!\n", path);
    } else if (!DEF_Parse(dbname, g_text, len)) {
        st->failed = 1;
    }
}

}  // namespace

int DEF_GetToken(int pos, char* text, int length, char** token, char delimiter) {
    if (pos < 0 || pos > length) return -1;
    const void* d = memchr(text + pos, delimiter, size_t(length - pos));
    if (d == nullptr) return -1;
    char* end = const_cast<char*>(static_cast<const char*>(d));
    *end = '\0';
    *token = text + pos;
    return static_cast<int>(end - text) + 1;
}

int DEF_GetChar(int pos, char* text, int length, char* ch, char delimiter) {
    char* token = nullptr;
    int next = DEF_GetToken(pos, text, length, &token, delimiter);
    if (next < 0 || next - pos != 2) return -1;
    *ch = token[0];
    return next;
}

int DEF_MakeDataRoot(void) {
    char root[DB_PATHSIZE];
    root[0] = '\0';
    PLAT_DataPath(root, sizeof root, PLAT_PATH_ROOT, SysName, nullptr, nullptr);
    // Only its owner may enter it: the files inside keep the umask.
    return EnsureDir(root, 0700, true);
}

int DEF_MakeDirs(const DATABASE* db) {
    char dir[DB_PATHSIZE];
    dir[0] = '\0';
    if (!DEF_MakeDataRoot()) return 0;
    PLAT_DataPath(dir, sizeof dir, PLAT_PATH_DBDIR, SysName, db->name, nullptr);
    // (Its entry lies in the data root, which the definition file's
    // replacement syncs.) Never writable by others, whatever the umask: it
    // would not be trusted.
    return EnsureDir(dir, 0755, false);
}

int DEF_Write(DATABASE* db, const DEFOMIT& omit) {
    char def[DB_PATHSIZE];
    def[0] = '\0';
    if (!DEF_MakeDirs(db)) return 0;
    errno = ENAMETOOLONG;  // the reason when the path cannot be built
    if (!PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, db->name, nullptr) ||
        !PLAT_ReplaceOpen(&g_out, def)) {
        const int err = errno;
        MSG_Print("(TARVEL) Database-file '%s' could not be created!\n", def);
        MSG_PrintReason(err);
        return 0;
    }
    const std::string text = DefText(db, omit);
    if (!PLAT_ReplaceWrite(&g_out, text.data(), text.size()) || !PLAT_ReplaceCommit(&g_out)) {
        const int err = errno;
        PLAT_ReplaceAbandon(&g_out);
        MSG_Print("(TARVEL) Database-file '%s' could not be created!\n", def);
        MSG_PrintReason(err);
        return 0;
    }
    return 1;
}

int DEF_CheckNew(const char* dbname) {
    char def[DB_PATHSIZE];
    if (!PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, dbname, nullptr)) return 1;
    const PlatEntry at = PLAT_WhatIsAt(def, PLAT_LINK_ITSELF);
    if (at.kind == PLAT_ENTRY_ABSENT) return DB_DeleteLeftovers(dbname) ? 1 : -1;
    if (at.kind != PLAT_ENTRY_FAILED) return 0;
    const int err = at.err;
    MSG_Print("(TARVEL) Database-file '%s' could not be created!\n", def);
    MSG_PrintReason(err);
    errno = err;
    return -1;
}

int DEF_Reload(DATABASE* db) {
    char def[DB_PATHSIZE];
    if (!PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, db->name, nullptr)) return 0;
    int len = 0;
    if (!ReadDefFile(def, &len)) {
        // Gone only when it is not there: any other failure is reported.
        if (errno == ENOENT) return 0;
        const int err = errno;
        ClearTables(db);
        MSG_Print("(TARVEL1) Invalid database-definition data\n");
        MSG_PrintReason(err);
        return -1;
    }
    ClearTables(db);
    if (!ParseInto(db, g_text, len)) {
        ClearTables(db);
        MSG_Print("(TARVEL1) Invalid database-definition data\n");
        return -1;
    }
    return 1;
}

int DEF_Parse(const char* dbname, char* text, int length) {
    if (!CanonicalName(dbname, NAME_DATABASE)) return Syntax("database-name");
    if (DB_Find(dbname) >= 0) return Refuse("(CREATE DATABASE) Database '%s' exists!", dbname);
    int slot = DB_Open(dbname);
    if (slot < 0) {
        char text15[128];
        snprintf(text15, sizeof text15, "(CREATE DATABASE) No more databases available (DB_MAXDBS = %d)!",
                 DB_MAXDBS);
        MSG_Print("(TARVEL) %s\n", text15);
        return 0;
    }
    if (!ParseInto(DB_Get(slot), text, length)) {
        DropParsed(slot);
        return 0;
    }
    return 1;
}

int DEF_LoadAll(int* read_error) {
    if (read_error != nullptr) *read_error = 0;
    char root[DB_PATHSIZE];
    if (!PLAT_DataPath(root, sizeof root, PLAT_PATH_ROOT, SysName, nullptr, nullptr)) return 1;
    // Without a data root there is nothing to load; a data root that cannot
    // be examined or listed may hold every database.
    LoadState st{root, 0, 0};
    const PlatEntry at = PLAT_WhatIsAt(root, PLAT_LINK_ITSELF);
    if (at.kind != PLAT_ENTRY_DIR || !PLAT_ListDir(root, LoadOne, &st)) {
        const int err = at.kind == PLAT_ENTRY_DIR      ? errno
                        : at.kind == PLAT_ENTRY_FAILED ? at.err
                        : at.kind == PLAT_ENTRY_ABSENT ? ENOENT
                                                       : ENOTDIR;
        if (err == ENOENT) return 1;
        MSG_Print("(TARVEL) Database-directory '%s' could not be read!\n", root);
        MSG_PrintReason(err);
        return 0;
    }
    if (read_error != nullptr) *read_error = st.err;
    return st.failed ? 0 : 1;
}
