// Checks that a table's indexes agree with a full scan of its rows, for
// tests that compare the state found after a restart with what was
// acknowledged before it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/support/engine_fixture.h"

namespace tarvel_test {

// Every sorted attribute index and every unique hash of the table holds
// exactly the rows a full scan sees (at DB-Timestamp + 1), each under its
// present key. Unique indexes are looked up by their first attribute.
inline void ExpectIndexesAgree(const char* dbname, const char* table) {
    const int slot = DB_Find(dbname);
    ASSERT_GE(slot, 0) << dbname;
    DATABASE* db = DB_Get(slot);
    TABLE* t = FindTable(db, table);
    ASSERT_NE(t, nullptr) << table;
    const int32_t ts = db->timestamp + 1;
    std::vector<int32_t> ids;
    STORE_SetCursor(&t->store, t->store.head);
    for (int32_t id = STORE_NextIdx(&t->store, ts); id != -1; id = STORE_NextIdx(&t->store, ts))
        ids.push_back(id);
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* ae = IDXARRAY_Get(&t->attribs, i);
        ATTRIB* a = ae != nullptr ? static_cast<ATTRIB*>(ae->data) : nullptr;
        if (a == nullptr || a->sortidx == nullptr) continue;
        EXPECT_EQ(IDXSORT_Count(a->sortidx), int32_t(ids.size())) << table << "." << a->name;
        for (int32_t id : ids) {
            INTLIST found;
            INTLIST_Init(&found);
            IDXSORT_Search(a->sortidx, DBTK_EQ, STORE_Data(&t->store, id) + a->offset, &found);
            bool has = false;
            for (int32_t j = 0; j < found.count; j++) has = has || found.items[j] == id;
            INTLIST_Free(&found);
            EXPECT_TRUE(has) << table << "." << a->name << " misses row " << id;
        }
    }
    for (int32_t i = 0; i < t->store.uindexes.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->store.uindexes, i);
        if (e == nullptr) continue;
        UIDX* u = static_cast<UIDX*>(e->data);
        EXPECT_EQ(u->hash.count, int32_t(ids.size())) << table << " unique " << e->name;
        if (u->attribs.count != 1) continue;
        ATTRIB* a = static_cast<ATTRIB*>(PTRLIST_Get(&u->attribs, 0));
        for (int32_t id : ids)
            EXPECT_EQ(Find_UniqueRow(&t->store, a, STORE_Data(&t->store, id) + a->offset), id);
    }
}

}  // namespace tarvel_test
