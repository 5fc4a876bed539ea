// The engine's checkers over the whole catalogue (DB_CheckAll) as the tests
// run them: after every request, sparing tables that did not change, and in
// full when a test ends.
#include "engine/support/checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
// The process that installed the checks; a forked child is judged by its
// parent only from how it ended and what it wrote.
pid_t g_test_pid = 0;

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

// DB_CheckAll's chooser after a request: a table whose shape moved, once it
// has saved up the credit its check costs.
int ChangedTables(const DATABASE*, TABLE* t, void*) {
    Seen& seen = g_seen[t];
    const uint64_t shape = Shape(t);
    if (shape == seen.shape) return DBCHECK_SKIP;
    seen.credit += kCreditPerRequest;
    if (seen.credit < CheckCost(t)) return DBCHECK_SKIP;
    seen.credit = 0;
    seen.shape = shape;
    return DBCHECK_CHECK;
}

// DB_CheckAll with the chooser: "" when all hold, else the fault.
std::string Walk(DBCHECK_CHOOSER chooser) {
    char msg[1024];
    return DB_CheckAll(chooser, nullptr, msg, sizeof msg) ? std::string() : std::string(msg);
}

// How a request reads in a failure: its first bytes, those outside printable
// ASCII escaped, and its length when it was cut.
std::string Shown(const char* squery, int length) {
    constexpr int kShown = 160;
    if (squery == nullptr || length <= 0) return "(empty)";
    std::string out = "\"";
    for (int i = 0; i < length && i < kShown; i++) {
        const unsigned char ch = static_cast<unsigned char>(squery[i]);
        if (ch >= 0x20 && ch < 0x7f && ch != '\\' && ch != '"') {
            out += static_cast<char>(ch);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        }
    }
    out += "\"";
    if (length > kShown) out += "... (" + std::to_string(length) + " bytes)";
    return out;
}

}  // namespace

std::string EngineFault() { return Walk(nullptr); }

void CheckAfterRequest(int conn_id, const char* squery, int length) {
    if (g_reported) return;
    const std::string fault = Walk(ChangedTables);
    if (fault.empty()) return;
    g_reported = true;
    const std::string text = "broken after the request " + Shown(squery, length) + " of connection " +
                             std::to_string(conn_id) + ": " + fault;
    ADD_FAILURE() << text;
    if (g_test_pid != 0 && getpid() != g_test_pid) {
        fprintf(stderr, "%s\n", text.c_str());
        abort();
    }
}

void ResetChecks() {
    g_test_pid = getpid();
    g_seen.clear();
    g_reported = false;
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
