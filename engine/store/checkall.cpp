// DB_CheckAll: the engine's checkers run over the
// catalogue, each fault named by the database, table and attribute it is in.
#include "engine/store/checkall.h"

#include <cstdio>
#include <cstring>

#include "engine/store/idxsort.h"
#include "engine/store/store.h"
#include "engine/store/uidx.h"

namespace {

// A checker's message (in inner) behind the place it was found: always 0.
int Named(char* msg, int size, const char* db, const char* table, const char* attrib, const char* inner) {
    // Without a buffer the fault shows in the result alone.
    if (msg == nullptr || size <= 0) return 0;
    // A null attrib drops the second dot as well: "DB.T: text" for a table, "DB.T.A: text" for an
    // attribute.
    snprintf(msg, static_cast<size_t>(size), "%s.%s%s%s: %s", db, table, attrib != nullptr ? "." : "",
             attrib != nullptr ? attrib : "", inner);
    return 0;
}

// Null both for a slot without an entry and for an entry without data; CheckTable reports either
// as a fault.
ATTRIB* AttribAt(TABLE* t, int32_t i) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
    return e != nullptr ? static_cast<ATTRIB*>(e->data) : nullptr;
}

// The checks of one table of the database db.
int CheckTable(const char* db, TABLE* t, char* msg, int size) {
    char inner[400];
    if (!STORE_Check(&t->store, inner, sizeof inner)) return Named(msg, size, db, t->name, nullptr, inner);
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = AttribAt(t, i);
        if (a == nullptr) {
            snprintf(inner, sizeof inner, "attribute %d has no record", i);
            return Named(msg, size, db, t->name, nullptr, inner);
        }
        // Both sides must agree: a count of 2 without a sorted index fails, and so does a count of
        // 0 with one.
        if ((a->sortidx != nullptr) != (a->index_count > 0)) {
            snprintf(inner, sizeof inner, "in %d indexes, sorted index %s", a->index_count,
                     a->sortidx != nullptr ? "present" : "missing");
            return Named(msg, size, db, t->name, a->name, inner);
        }
        if (a->sortidx == nullptr) continue;
        // A sorted index reads its keys through its own store pointer, so over another store it
        // could be in perfect order and still describe the wrong rows.
        if (a->sortidx->store != &t->store)
            return Named(msg, size, db, t->name, a->name, "the sorted index reads another store");
        if (!IDXSORT_Check(a->sortidx, inner, sizeof inner))
            return Named(msg, size, db, t->name, a->name, inner);
    }
    if (t->store.uindexes.count > 0) {
        // At most 359 characters and the 13 of the prefix fit in inner's 400 bytes uncut.
        char what[360];
        if (!UIDX_Check(&t->store, what, sizeof what)) {
            snprintf(inner, sizeof inner, "(UIDX_Check) %s", what);
            return Named(msg, size, db, t->name, nullptr, inner);
        }
    }
    if (msg != nullptr && size > 0) msg[0] = '\0';
    return 1;
}

}  // namespace

int DB_CheckAll(DBCHECK_CHOOSER chooser, void* arg, char* msg, int size) {
    for (int d = 0; d < DB_DbCount; d++) {
        DATABASE* db = DB_Get(d);
        for (int32_t i = 0; i < db->tables.count; i++) {
            IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
            // An empty table slot is passed over, whereas CheckTable counts an empty attribute
            // slot as a fault.
            if (e == nullptr || e->data == nullptr) continue;
            TABLE* t = static_cast<TABLE*>(e->data);
            // Any answer other than DBCHECK_SKIP means the table is checked.
            if (chooser != nullptr && chooser(db, t, arg) == DBCHECK_SKIP) continue;
            if (!CheckTable(db->name, t, msg, size)) return 0;
        }
    }
    // CheckTable clears msg only for tables it checks, so this covers an empty catalogue or one
    // skipped entirely.
    if (msg != nullptr && size > 0) msg[0] = '\0';
    return 1;
}
