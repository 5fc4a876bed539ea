// Runs a test body that starts the engine in a child process, so every body
// gets a fresh process (Tarvel1_Init runs once per process), and reads a
// table's committed rows straight from the store for checks that do not
// depend on SELECT.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/support/forkchild.h"
#include "engine/support/requests.h"

namespace tarvel_test {

// Ends the child process at once, with status 0 when the test recorded no
// failure and 1 when it did. No exit handler runs, so nothing is saved on
// the way out: the files hold what the statements themselves wrote.
[[noreturn]] inline void EndChildNow() {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The child ends as EndChildNow ends it once the body returns; a body that
// ends the process itself gives its own status. The child's failure
// messages are in the result's output.
template <class Fn>
ChildResult RunEngineChild(Fn fn) {
    return RunInChild([&] {
        fn();
        EndChildNow();
    });
}

// Starts the engine as system `sysname` in a child, which must refuse: end
// with status 1 after printing `message` exactly once.
inline void ExpectStartRefused(const char* sysname, const std::string& message) {
    ChildResult cr = RunEngineChild([sysname] { Tarvel1_Init(sysname, ""); });
    EXPECT_EQ(cr.status, 1) << cr.output;
    EXPECT_EQ(CountOf(cr.output, message), 1) << cr.output;
}

// INSERT INTO <table> (ID, NAME) VALUES (id, 'name'): the row of the
// secure table that MakeSecureTableTB makes.
inline std::string InsertIdName(const std::string& table, int32_t id, const std::string& name) {
    return Request(DBCMD_Insert).Name(table).Name("ID").Name("NAME").Tok(DBTK_VALUES).Int(id).Str(name).End();
}

// Table TB (ID INTEGER, NAME CHARACTER(10)), marked secure so that its
// changes go to the redo log, made through connection 1.
inline void MakeSecureTableTB() {
    Reply r = Send(1, ReqCreateTable("TB", {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 10}}));
    EXPECT_EQ(r.status, DBRS_Ok) << r.message;
    r = Send(1, ReqSetTable("TB", true));
    EXPECT_EQ(r.status, DBRS_Ok) << r.message;
}

// The rows of a table that a reader outside any transaction sees, each as
// its INTEGER and CHARACTER values joined by '|' (CHARACTER values without
// their padding blanks), sorted. The table must be loaded.
inline std::vector<std::string> CommittedRows(const char* dbname, const char* table) {
    std::vector<std::string> out;
    const int slot = DB_Find(dbname);
    if (slot < 0) return {"<no database>"};
    DATABASE* db = DB_Get(slot);
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&db->tables, table, nullptr);
    if (e == nullptr) return {"<no table>"};
    TABLE* t = static_cast<TABLE*>(e->data);
    if (t->loaded != '1') return {"<not loaded>"};
    STORE_SetCursor(&t->store, t->store.head);
    for (ROWSLOT* s = STORE_Next(&t->store, db->timestamp + 1); s != nullptr;
         s = STORE_Next(&t->store, db->timestamp + 1)) {
        std::string row;
        for (int32_t i = 0; i < t->attribs.count; i++) {
            IDXARRAY_ENTRY* ae = IDXARRAY_Get(&t->attribs, i);
            if (ae == nullptr) continue;
            const ATTRIB* a = static_cast<const ATTRIB*>(ae->data);
            if (!row.empty()) row += '|';
            if (a->type == DBTK_INTEGER) {
                int32_t v = 0;
                memcpy(&v, STORE_SlotData(&t->store, s) + a->offset, 4);
                row += std::to_string(v);
            } else if (a->type == DBTK_CHARACTER) {
                std::string text(STORE_SlotData(&t->store, s) + a->offset,
                                 strnlen(STORE_SlotData(&t->store, s) + a->offset, size_t(a->size)));
                while (!text.empty() && text.back() == ' ') text.pop_back();
                row += text;
            } else {
                row += '?';
            }
        }
        out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The rows "k|k" of the keys, sorted as CommittedRows sorts: a table of two
// INTEGER attributes whose every row holds its key twice.
inline std::vector<std::string> KeyRows(const std::set<int>& keys) {
    std::vector<std::string> out;
    for (int k : keys) out.push_back(std::to_string(k) + "|" + std::to_string(k));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tarvel_test
