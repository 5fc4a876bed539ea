// Row-version store: visibility, chain and free-list order, slot growth,
// row buffers that stay in place, runs of rows appended at once,
// zero-filled rows, after-version detaching and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/catalog/catalog.h"
#include "engine/engine.h"

namespace {

struct StoreRows : ::testing::Test {
    STORE s;
    void SetUp() override {
        STORE_Init(&s);
        STORE_SetRowSize(&s, 12);
    }
    void TearDown() override { STORE_Free(&s); }

    std::vector<int32_t> Chain() {
        std::vector<int32_t> ids;
        int32_t prev = -1;
        for (int32_t id = s.head; id != -1; id = s.slots[id].next) {
            EXPECT_EQ(s.slots[id].prev, prev) << "prev link of " << id;
            prev = id;
            ids.push_back(id);
        }
        return ids;
    }
    std::vector<int32_t> FreeList() {
        std::vector<int32_t> ids;
        for (int32_t id = s.free_list; id != -1; id = s.slots[id].next) ids.push_back(id);
        return ids;
    }
    std::vector<int32_t> Scan(int32_t t) {
        std::vector<int32_t> ids;
        STORE_SetCursor(&s, s.head);
        for (int32_t id; (id = STORE_NextIdx(&s, t)) != -1;) ids.push_back(id);
        return ids;
    }
};

TEST_F(StoreRows, EmptyStore) {
    EXPECT_EQ(s.used, 0);
    EXPECT_EQ(s.capacity, -1);
    EXPECT_EQ(s.slots, nullptr);
    EXPECT_EQ(STORE_IsEmpty(&s), 1);
    STORE_SetCursor(&s, s.head);
    EXPECT_EQ(STORE_NextIdx(&s, 5), -1);
    EXPECT_EQ(STORE_Next(&s, 5), nullptr);
}

// One row, optionally with an after-version, read at timestamp t.
struct VisCase {
    int32_t ins, del, upd;  // the chain slot
    bool has_after;
    int32_t after_upd, after_del;
    int32_t t;
    int expect;  // 0 nothing, 1 the slot, 2 its after-version
};

TEST_F(StoreRows, VisibilityRule) {
    const VisCase cases[] = {
        {3, -1, -1, false, 0, 0, 2, 0},  // inserted under 3: invisible below
        {3, -1, -1, false, 0, 0, 3, 1},  // visible at its own timestamp
        {3, -1, -1, false, 0, 0, 9, 1},
        {1, 5, -1, false, 0, 0, 4, 1},  // deleted under 5: still seen at 4
        {1, 5, -1, false, 0, 0, 5, 0},  // and gone from 5 on
        {1, 5, -1, false, 0, 0, 6, 0},
        {-1, -1, 2, false, 0, 0, 0, 1},  // a committed update's version counts as old
        {1, -1, -1, true, 5, -1, 5, 2},  // updated under 5: the new version at 5
        {1, -1, -1, true, 5, -1, 3, 2},  // and below 5 as well
        {1, -1, -1, true, 5, -1, 0, 0},  // not below the row's own insert
        {-1, -1, 4, true, 5, -1, 3, 1},  // below the slot's update: the slot itself
        {1, -1, -1, true, 5, 5, 5, 0},   // updated then deleted: skipped at 5
        {1, -1, -1, true, 5, 5, 4, 0},   // and below it too
        {6, -1, -1, true, 6, -1, 6, 2},  // inserted and updated in one transaction
    };
    for (const VisCase& c : cases) {
        STORE_Free(&s);
        STORE_Init(&s);
        STORE_SetRowSize(&s, 12);
        ROWSLOT* r = STORE_NewRow(&s, c.ins);
        r->delete_ts = c.del;
        r->update_ts = c.upd;
        int32_t xid = -1;
        if (c.has_after) {
            ROWSLOT* x = STORE_Change(&s, 0, c.after_upd);
            x->delete_ts = c.after_del;
            xid = STORE_IdOf(&s, x);
        }
        std::vector<int32_t> got = Scan(c.t);
        std::vector<int32_t> want;
        if (c.expect == 1) want.push_back(0);
        if (c.expect == 2) want.push_back(xid);
        EXPECT_EQ(got, want) << "ins " << c.ins << " del " << c.del << " upd " << c.upd << " after "
                             << c.has_after << " t " << c.t;
        EXPECT_EQ(STORE_Visible(&s, 0, c.t), want.empty() ? -1 : want[0]);
    }
}

TEST_F(StoreRows, ScanSkipsAndKeepsCursorAtEnd) {
    for (int i = 0; i < 5; i++) STORE_NewRow(&s, i + 1);  // ids 0..4, insert ts 1..5
    EXPECT_EQ(Scan(3), (std::vector<int32_t>{2, 1, 0}));
    // At the end the cursor keeps its value and further calls stay at -1.
    EXPECT_EQ(STORE_NextIdx(&s, 3), -1);
    EXPECT_EQ(STORE_NextIdx(&s, 3), -1);
    s.slots[1].delete_ts = 4;  // deleted under 4
    EXPECT_EQ(Scan(3), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(Scan(5), (std::vector<int32_t>{4, 3, 2, 0}));
    EXPECT_EQ(STORE_IsEmpty(&s), 0);
}

TEST_F(StoreRows, IsEmptyCountsUncommittedAndDeletedVersions) {
    ROWSLOT* r = STORE_NewRow(&s, 7);  // an insert not yet committed
    EXPECT_EQ(STORE_IsEmpty(&s), 0);
    r->delete_ts = 7;
    EXPECT_EQ(STORE_IsEmpty(&s), 0);
    STORE_FreeRow(&s, STORE_IdOf(&s, r));
    EXPECT_EQ(STORE_IsEmpty(&s), 1);
}

TEST_F(StoreRows, ChainAndFreeListOrder) {
    for (int i = 0; i < 4; i++) EXPECT_EQ(STORE_IdOf(&s, STORE_NewRow(&s, 1)), i);
    EXPECT_EQ(Chain(), (std::vector<int32_t>{3, 2, 1, 0}));
    STORE_FreeRow(&s, 1);  // middle
    EXPECT_EQ(Chain(), (std::vector<int32_t>{3, 2, 0}));
    STORE_FreeRow(&s, 3);  // head
    EXPECT_EQ(Chain(), (std::vector<int32_t>{2, 0}));
    STORE_FreeRow(&s, 0);  // tail
    EXPECT_EQ(Chain(), (std::vector<int32_t>{2}));
    EXPECT_EQ(FreeList(), (std::vector<int32_t>{0, 3, 1}));
    EXPECT_EQ(s.slots[0].prev, -1);
    // Reuse is last freed first; then the array is appended to again.
    EXPECT_EQ(STORE_IdOf(&s, STORE_NewRow(&s, 2)), 0);
    EXPECT_EQ(STORE_IdOf(&s, STORE_NewRow(&s, 2)), 3);
    EXPECT_EQ(STORE_IdOf(&s, STORE_NewRow(&s, 2)), 1);
    EXPECT_EQ(STORE_IdOf(&s, STORE_NewRow(&s, 2)), 4);
    EXPECT_EQ(s.used, 5);
    EXPECT_EQ(Chain(), (std::vector<int32_t>{4, 1, 3, 0, 2}));
    EXPECT_TRUE(FreeList().empty());
}

TEST_F(StoreRows, NewRowFieldsAndZeroFilledReuse) {
    ROWSLOT* r = STORE_NewRow(&s, 9);
    EXPECT_EQ(r->insert_ts, 9);
    EXPECT_EQ(r->delete_ts, -1);
    EXPECT_EQ(r->update_ts, -1);
    EXPECT_EQ(r->before, -1);
    EXPECT_EQ(r->after, -1);
    ASSERT_NE(STORE_SlotData(&s, r), nullptr);
    char* buffer = STORE_SlotData(&s, r);
    memset(STORE_SlotData(&s, r), 0x5A, 12);
    STORE_FreeRow(&s, 0);
    ROWSLOT* again = STORE_NewRow(&s, 10);
    EXPECT_EQ(STORE_IdOf(&s, again), 0);
    EXPECT_EQ(STORE_SlotData(&s, again), buffer) << "a reused slot keeps its buffer";
    for (int i = 0; i < 12; i++) EXPECT_EQ(STORE_SlotData(&s, again)[i], 0) << "byte " << i;
}

// Row buffers stay where they are while the slot array grows (by half
// again) and moves, so a row's data can be held across inserts.
TEST_F(StoreRows, GrowthKeepsRowsAndIds) {
    const int n = 10051;
    std::vector<const char*> buffers;
    for (int i = 0; i < n; i++) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        EXPECT_EQ(STORE_IdOf(&s, r), i);
        buffers.push_back(STORE_SlotData(&s, r));
        memcpy(STORE_SlotData(&s, r), &i, 4);
        if (i == 0) {
            EXPECT_EQ(s.capacity, 50);
        }
        if (i == 50) {
            EXPECT_EQ(s.capacity, 75);
        }
        if (i == 75) {
            EXPECT_EQ(s.capacity, 112);
        }
    }
    EXPECT_EQ(s.capacity, 14518);  // 50, 75, 112, ..., 9679, 14518
    EXPECT_EQ(s.used, n);
    for (int i = 0; i < n; i++) {
        int v;
        memcpy(&v, STORE_Data(&s, i), 4);
        ASSERT_EQ(v, i);
        ASSERT_EQ(STORE_Data(&s, i), buffers[size_t(i)]);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(STORE_Data(&s, i)) % 8, 0u);
    }
    EXPECT_EQ(static_cast<int>(Scan(1).size()), n);
}

// A run of rows appended at once (a load) leaves the store as appending
// them one by one does: slots, chain, numbers, growth and buffers, onto an
// empty store, a reserved one and one that already holds rows, across the
// array's growth steps and the buffers' chunks.
TEST(StoreSlots, AppendedRunsAreSingleAppends) {
    struct Case {
        const char* what;
        int32_t before;   // rows appended singly first
        int32_t reserve;  // STORE_Reserve first (0: none)
        std::vector<int32_t> runs;
    } cases[] = {
        {"empty store", 0, 0, {1, 49, 1, 10000, 3}},
        {"reserved store", 0, 20100, {20000, 100}},
        {"store with rows", 70, 0, {63, 64, 65, 12000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        STORE one, run;
        for (STORE* st : {&one, &run}) {
            STORE_Init(st);
            STORE_SetRowSize(st, 12);
            if (c.reserve > 0) {
                ASSERT_NE(STORE_Reserve(st, c.reserve), nullptr);
            }
            for (int32_t i = 0; i < c.before; i++) STORE_NewRow(st, 1);
        }
        int32_t next = c.before;
        for (int32_t n : c.runs) {
            STORE_MakeRoom(&run, n);
            for (int32_t i = 0; i < n; i++) {
                const int32_t id = next + i;
                char bytes[12] = {};
                memcpy(bytes, &id, 4);
                memcpy(STORE_Data(&run, id), bytes, 12);  // as a load reads it in place
                STORE_NewRowFrom(&one, 7, bytes);
            }
            EXPECT_EQ(STORE_AppendRows(&run, 7, n), next);
            next += n;
        }
        EXPECT_EQ(run.used, one.used);
        EXPECT_EQ(run.capacity, one.capacity);
        EXPECT_EQ(run.head, one.head);
        EXPECT_EQ(run.chain_count, one.chain_count);
        for (int32_t id = 0; id < one.used; id++) {
            ASSERT_EQ(memcmp(&run.slots[id], &one.slots[id], sizeof(ROWSLOT)), 0) << "slot " << id;
            int32_t v = -1;
            memcpy(&v, STORE_Data(&run, id), 4);
            if (id >= c.before) {
                ASSERT_EQ(v, id);
            }
        }
        char msg[200];
        EXPECT_EQ(STORE_Check(&run, msg, sizeof msg), 1) << msg;
        STORE_Free(&one);
        STORE_Free(&run);
    }
}

TEST(StoreSlots, ZeroAndNegativeRowSizeHaveNoBuffer) {
    for (int32_t size : {0, -1}) {
        STORE s;
        STORE_Init(&s);
        STORE_SetRowSize(&s, size);
        EXPECT_EQ(STORE_SlotData(&s, STORE_NewRow(&s, 1)), nullptr);
        EXPECT_EQ(STORE_SlotData(&s, STORE_Change(&s, 0, 1)), nullptr);
        STORE_Free(&s);
    }
}

TEST_F(StoreRows, FreeRowDetachesAfterVersion) {
    STORE_NewRow(&s, 1);
    STORE_NewRow(&s, 1);
    ROWSLOT* x = STORE_Change(&s, 0, 2);
    int32_t xid = STORE_IdOf(&s, x);
    EXPECT_EQ(s.slots[0].after, xid);
    STORE_FreeRow(&s, xid);
    EXPECT_EQ(s.slots[0].after, -1);
    EXPECT_EQ(Chain(), (std::vector<int32_t>{1, 0})) << "the chain is untouched";
    EXPECT_EQ(FreeList(), (std::vector<int32_t>{xid}));
}

TEST(StoreSlots, FreeReleasesIndexRecordsAndReinitialises) {
    STORE s;
    STORE_Init(&s);
    STORE_SetRowSize(&s, 8);
    for (int i = 0; i < 60; i++) STORE_NewRow(&s, 1);
    STORE_Change(&s, 5, 2);
    ATTRIB a{};
    PTRLIST key;
    PTRLIST_Init(&key);
    PTRLIST_Add(&key, &a);
    UIDX* u = UIDX_New(key);
    IDXARRAY_Add(&s.uindexes, "UX", u);
    INDEX* x = static_cast<INDEX*>(MEM_Malloc(sizeof(INDEX)));
    PTRLIST_Init(&x->attribs);
    PTRLIST_Add(&x->attribs, &a);
    IDXARRAY_Add(&s.indexes, "IX", x);
    STORE_Free(&s);
    EXPECT_EQ(s.used, 0);
    EXPECT_EQ(s.capacity, -1);
    EXPECT_EQ(s.row_size, -1);
    EXPECT_EQ(s.slots, nullptr);
    EXPECT_EQ(s.head, -1);
    EXPECT_EQ(s.free_list, -1);
    EXPECT_EQ(IDXARRAY_Count(&s.indexes), 0);
    EXPECT_EQ(IDXARRAY_Count(&s.uindexes), 0);
    // Usable again after freeing.
    STORE_SetRowSize(&s, 4);
    EXPECT_EQ(STORE_IdOf(&s, STORE_NewRow(&s, 1)), 0);
    STORE_Free(&s);
}

}  // namespace
