// The engine's checkers over the whole catalogue, and the hook that runs them
// after every request of a test.
#include "engine/support/checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/engine.h"

namespace tarvel_test {

namespace {

// Slot visits a request may spend on one table's check, averaged over the
// requests that change it: a table that costs less is checked after every
// such request. (A visit costs about 0.1 us in a sanitized Debug build.)
constexpr int64_t kCreditPerRequest = 300;

// What a table looked like at its last check, and the credit it has saved
// up since then (by the table's address).
struct Seen {
    uint64_t shape = 0;
    int64_t credit = 0;
};
std::unordered_map<const TABLE*, Seen> g_seen;
// Set once a fault was reported; later requests are not checked.
bool g_reported = false;
// "DB.TABLE" of every table an INSERT LOAD has written to: its unique
// indexes may hold rows with equal keys, as that statement does not look
// for duplicates.
std::set<std::string> g_loaded;

ATTRIB* AttribAt(TABLE* t, int32_t i) {
    IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
    return e != nullptr ? static_cast<ATTRIB*>(e->data) : nullptr;
}

// What checking the table costs, in slot visits.
int64_t CheckCost(TABLE* t) {
    STORE* s = &t->store;
    int64_t rows = s->capacity < 0 ? 0 : s->used;
    int64_t cost = rows;
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = AttribAt(t, i);
        if (a != nullptr && a->sortidx != nullptr) cost += rows;
    }
    for (int32_t i = 0; i < s->uindexes.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&s->uindexes, i);
        if (e != nullptr && e->data != nullptr) cost += rows + static_cast<UIDX*>(e->data)->hash.size;
    }
    return cost;
}

uint64_t Mix(uint64_t h, int64_t v) { return (h ^ static_cast<uint64_t>(v)) * 0x100000001b3ull; }

// A digest of the table's sizes and list heads, which every change of its
// rows or indexes moves: a table whose digest stayed the same since its
// last check is not checked again.
uint64_t Shape(TABLE* t) {
    STORE* s = &t->store;
    uint64_t h = 0xcbf29ce484222325ull;
    for (int64_t v : {int64_t{s->used}, int64_t{s->capacity}, int64_t{s->head}, int64_t{s->free_list},
                      int64_t{s->chain_count}, int64_t{s->changed_count}, int64_t{t->attribs.count},
                      int64_t{s->indexes.count}, int64_t{s->uindexes.count}})
        h = Mix(h, v);
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = AttribAt(t, i);
        if (a == nullptr || a->sortidx == nullptr) continue;
        h = Mix(h, a->sortidx->count);
        for (int32_t b = 0; b < a->sortidx->count; b++) h = Mix(h, a->sortidx->blocks[b][0]);
    }
    for (int32_t i = 0; i < s->uindexes.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&s->uindexes, i);
        if (e == nullptr || e->data == nullptr) continue;
        const IDXHASH& hash = static_cast<UIDX*>(e->data)->hash;
        h = Mix(Mix(h, hash.count), hash.size);
    }
    return h;
}

// Calls fn(database, table) for every table until one gives a fault, which
// comes back prefixed with the database name.
template <class Fn>
std::string EachTable(Fn fn) {
    for (int d = 0; d < DB_DbCount; d++) {
        DATABASE* db = DB_Get(d);
        for (int32_t i = 0; i < db->tables.count; i++) {
            IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
            if (e == nullptr || e->data == nullptr) continue;
            std::string fault = fn(db, static_cast<TABLE*>(e->data));
            if (!fault.empty()) return std::string(db->name) + "." + fault;
        }
    }
    return "";
}

// TableFault, with equal keys allowed where an INSERT LOAD wrote.
std::string Fault(const DATABASE* db, TABLE* t) {
    bool loaded = !g_loaded.empty() && g_loaded.count(std::string(db->name) + "." + t->name) != 0;
    return TableFault(t, loaded);
}

// Notes the table an INSERT LOAD request names (in the database of its
// connection), whether or not the request succeeds.
void NoteLoad(int conn_id, const char* squery, int length) {
    int slot = CONN_Find(conn_id);
    if (slot >= DB_ConnCount || CONN_Get(slot)->db < 0) return;
    const char* name = nullptr;
    char msg[DBTOK_MSGSIZE];
    if (DBtok_readname(1, squery, length, &name, msg) < 0) return;
    char upper[DB_NAMESIZE];
    if (!NAME_Check(name, NAME_TABLE, upper)) return;
    g_loaded.insert(std::string(DB_Get(CONN_Get(slot)->db)->name) + "." + upper);
}

}  // namespace

std::string TableFault(TABLE* t, bool equal_keys) {
    char msg[512];
    if (!STORE_Check(&t->store, msg, sizeof msg)) return std::string(t->name) + ": " + msg;
    for (int32_t i = 0; i < t->attribs.count; i++) {
        ATTRIB* a = AttribAt(t, i);
        if (a == nullptr) return std::string(t->name) + ": attribute " + std::to_string(i) + " has no record";
        if ((a->sortidx != nullptr) != (a->index_count > 0))
            return std::string(t->name) + "." + a->name + ": in " + std::to_string(a->index_count) +
                   " indexes, sorted index " + (a->sortidx != nullptr ? "present" : "missing");
        if (a->sortidx != nullptr && a->sortidx->store != &t->store)
            return std::string(t->name) + "." + a->name + ": the sorted index reads another store";
        if (a->sortidx != nullptr && !IDXSORT_Check(a->sortidx, msg, sizeof msg))
            return std::string(t->name) + "." + a->name + ": " + msg;
    }
    if (t->store.uindexes.count > 0 && !UIDX_Check(&t->store, equal_keys ? 1 : 0, msg, sizeof msg)) return std::string(t->name) + ": (UIDX_Check) " + msg;
    return "";
}

std::string EngineFault() {
    return EachTable(Fault);
}

void CheckAfterRequest(int conn_id, const char* squery, int length) {
    if (squery != nullptr && length > 0 && squery[0] == DBCMD_InsertLoad) NoteLoad(conn_id, squery, length);
    if (g_reported) return;
    std::string fault = EachTable([](const DATABASE* db, TABLE* t) -> std::string {
        Seen& seen = g_seen[t];
        const uint64_t shape = Shape(t);
        if (shape == seen.shape) return "";
        seen.credit += kCreditPerRequest;
        if (seen.credit < CheckCost(t)) return "";
        seen.credit = 0;
        seen.shape = shape;
        return Fault(db, t);
    });
    if (fault.empty()) return;
    g_reported = true;
    ADD_FAILURE() << "broken after a request with command '"
                  << (squery != nullptr && length > 0 ? std::string(1, squery[0]) : std::string("(none)"))
                  << "' of connection " << conn_id << ": " << fault;
}

void ResetChecks() {
    g_seen.clear();
    g_reported = false;
    g_loaded.clear();
}

void ExpectEngineSound() {
    EXPECT_EQ(EngineFault(), "") << "an engine invariant is broken at the end of the test";
}

bool ChecksEnabled() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

}  // namespace tarvel_test
