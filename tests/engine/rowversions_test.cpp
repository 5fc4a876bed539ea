// Row versions of a transaction: STORE_Change, commit at END and the undo of
// a timestamp, each checked against the visible rows and both kinds of index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/testutil.h"
#include "engine/catalog/catalog.h"
#include "engine/engine.h"

namespace {

// A table with rows (A INTEGER @0, B INTEGER @4): an attribute index over A
// and a unique index over B. The helpers change rows the way the statements
// do: the indexes always hold the newest version of every row.
struct RowVersions : ::testing::Test {
    TABLE t{};
    ATTRIB a{}, b{};
    IDXSORT ix;
    UIDX* u = nullptr;
    STORE* s = &t.store;

    void SetUp() override {
        IDXSORT_InitPool();
        IDXARRAY_Init(&t.attribs);
        STORE_Init(s);
        STORE_SetRowSize(s, 8);
        a.offset = 0;
        a.type = DBTK_INTEGER;
        a.size = 4;
        a.index_count = 1;
        IDXSORT_Init(&ix, s, DBTK_INTEGER, 0);
        a.sortidx = &ix;
        b.offset = 4;
        b.type = DBTK_INTEGER;
        b.size = 4;
        IDXARRAY_Add(&t.attribs, "AA", &a);
        IDXARRAY_Add(&t.attribs, "BB", &b);
        PTRLIST key;
        PTRLIST_Init(&key);
        PTRLIST_Add(&key, &b);
        u = UIDX_New(key);
        IDXARRAY_Add(&s->uindexes, "UB", u);
    }
    void TearDown() override {
        IDXSORT_Free(&ix);
        IDXARRAY_Free(&t.attribs);
        STORE_Free(s);
    }

    void Put(ROWSLOT* r, int32_t av, int32_t bv) {
        memcpy(STORE_SlotData(s, r), &av, 4);
        memcpy(STORE_SlotData(s, r) + 4, &bv, 4);
    }
    std::pair<int32_t, int32_t> Get(int32_t id) {
        int32_t av, bv;
        memcpy(&av, STORE_Data(s, id), 4);
        memcpy(&bv, STORE_Data(s, id) + 4, 4);
        return {av, bv};
    }
    void Enter(ROWSLOT* r) {
        UIDX_AddRow(s, r);
        Insert_RowAttribIdxs(&t, r, nullptr, 0);
    }
    void Remove(ROWSLOT* r) {
        UIDX_DeleteRow(s, r);
        Delete_RowAttribIdxs(&t, r, nullptr, 0);
    }
    int32_t Insert(int32_t ts, int32_t av, int32_t bv) {
        ROWSLOT* r = STORE_NewRow(s, ts);
        Put(r, av, bv);
        Enter(r);
        return STORE_IdOf(s, r);
    }
    // The visible version of the row whose B is bv, at ts.
    int32_t Find(int32_t ts, int32_t bv) {
        STORE_SetCursor(s, s->head);
        for (int32_t id; (id = STORE_NextIdx(s, ts)) != -1;)
            if (Get(id).second == bv) return id;
        return -1;
    }
    // UPDATE of the row whose B is bv under ts.
    void Update(int32_t ts, int32_t bv, int32_t new_a, int32_t new_b) {
        int32_t v = Find(ts, bv);
        ASSERT_NE(v, -1);
        Remove(&s->slots[v]);
        ROWSLOT* x = STORE_Change(s, v, ts);
        Put(x, new_a, new_b);
        Enter(x);
    }
    void Delete(int32_t ts, int32_t bv) {
        int32_t v = Find(ts, bv);
        ASSERT_NE(v, -1);
        s->slots[v].delete_ts = ts;
        STORE_MarkChanged(s, v);  // as DELETE records it for the commit
        Remove(&s->slots[v]);
    }
    // Rows visible at ts as B -> A.
    std::map<int32_t, int32_t> Visible(int32_t ts) {
        std::map<int32_t, int32_t> rows;
        STORE_SetCursor(s, s->head);
        for (int32_t id; (id = STORE_NextIdx(s, ts)) != -1;) rows[Get(id).second] = Get(id).first;
        return rows;
    }
    // Both indexes hold exactly the rows visible at ts.
    void CheckIndexes(int32_t ts) {
        std::vector<int32_t> want;
        STORE_SetCursor(s, s->head);
        for (int32_t id; (id = STORE_NextIdx(s, ts)) != -1;) want.push_back(id);
        EXPECT_EQ(u->hash.count, static_cast<int32_t>(want.size()));
        for (int32_t id : want) {
            int32_t bv = Get(id).second;
            EXPECT_EQ(Find_UniqueRow(s, &b, &bv), id) << "B " << bv;
        }
        std::vector<int32_t> have;
        for (int32_t k = 0; k < ix.count; k++)
            for (int32_t i = 1; i <= ix.blocks[k][0]; i++) have.push_back(ix.blocks[k][i]);
        for (size_t i = 1; i < have.size(); i++) EXPECT_LE(Get(have[i - 1]).first, Get(have[i]).first);
        std::sort(have.begin(), have.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(have, want);
    }
    std::vector<int32_t> Chain() {
        std::vector<int32_t> ids;
        for (int32_t id = s->head, prev = -1; id != -1; prev = id, id = s->slots[id].next) {
            EXPECT_EQ(s->slots[id].prev, prev);
            ids.push_back(id);
        }
        return ids;
    }
    std::vector<int32_t> FreeList() {
        std::vector<int32_t> ids;
        for (int32_t id = s->free_list; id != -1; id = s->slots[id].next) ids.push_back(id);
        return ids;
    }
    // Committed rows B=1..6 under timestamp 1, then transaction 2 changes them
    // in every way the undo's case table knows.
    void MixedTransaction() {
        for (int32_t i = 1; i <= 6; i++) Insert(1, i * 10, i);
        CheckIndexes(1);
        Update(2, 1, 11, 1);  // updated once
        Update(2, 2, 21, 2);  // updated twice
        Update(2, 2, 22, 20);
        Delete(2, 3);         // deleted
        Update(2, 4, 41, 4);  // updated, then deleted
        Delete(2, 4);
        Insert(2, 70, 7);  // inserted
        Insert(2, 80, 8);  // inserted, then updated
        Update(2, 8, 81, 8);
        Insert(2, 90, 9);  // inserted, then deleted
        Delete(2, 9);
        CheckIndexes(2);
    }
};

TEST_F(RowVersions, AbortOfAnInsertIntoAnEmptyTable) {
    int32_t id = Insert(2, 5, 5);
    STORE_DeleteTimestamp(s, &t, 2, nullptr, 0);
    EXPECT_EQ(STORE_IsEmpty(s), 1);
    EXPECT_EQ(FreeList(), std::vector<int32_t>{id});
    CheckIndexes(2);
    ROWSLOT* again = STORE_NewRow(s, 3);
    EXPECT_EQ(STORE_IdOf(s, again), id) << "the next insert reuses the slot";
}

TEST_F(RowVersions, ChangeTwiceKeepsOneAfterVersion) {
    Insert(1, 1, 1);
    ROWSLOT* x = STORE_Change(s, 0, 2);
    int32_t xid = STORE_IdOf(s, x);
    EXPECT_EQ(x->before, 0);
    EXPECT_EQ(x->insert_ts, -1);
    EXPECT_EQ(x->delete_ts, -1);
    EXPECT_EQ(x->update_ts, 2);
    EXPECT_EQ(x->prev, -1);
    EXPECT_EQ(x->next, -1);
    EXPECT_EQ(Get(xid), Get(0)) << "the new version starts as a copy";
    ROWSLOT* again = STORE_Change(s, xid, 3);
    EXPECT_EQ(STORE_IdOf(s, again), xid);
    EXPECT_EQ(again->update_ts, 3);
    EXPECT_EQ(s->slots[0].after, xid);
    EXPECT_EQ(s->used, 2);
}

TEST_F(RowVersions, ChangeThroughTheOlderVersionIsFatal) {
    Insert(1, 1, 1);
    STORE_Change(s, 0, 2);
    tarvel_test::TempRoot root;
    EXPECT_EXIT(STORE_Change(s, 0, 2), ::testing::ExitedWithCode(1), "\\(STORE_Change\\) Error");
}

TEST_F(RowVersions, ChangeThatGrowsTheSlotArray) {
    for (int32_t i = 0; i < 50; i++) Insert(1, i, i);
    ASSERT_EQ(s->capacity, 50);
    ROWSLOT* x = STORE_Change(s, 10, 2);
    EXPECT_EQ(s->capacity, 75);
    EXPECT_EQ(STORE_IdOf(s, x), 50);
    EXPECT_EQ(s->slots[10].after, 50) << "set in the moved array";
    EXPECT_EQ(Get(50), Get(10));
}

TEST_F(RowVersions, AbortRestoresRowsAndIndexes) {
    MixedTransaction();
    std::map<int32_t, int32_t> before;  // the committed rows B -> A
    for (int32_t i = 1; i <= 6; i++) before[i] = i * 10;
    // Updates are seen below the transaction's timestamp too.
    EXPECT_EQ(Visible(1).at(1), 11);
    std::vector<int32_t> base_chain;
    for (int32_t id : Chain())
        if (s->slots[id].insert_ts == 1) base_chain.push_back(id);
    STORE_DeleteTimestamp(s, &t, 2, nullptr, 0);
    EXPECT_EQ(Chain(), base_chain);
    EXPECT_EQ(Visible(2), before);
    EXPECT_EQ(Visible(1), before);
    for (int32_t id : Chain()) {
        EXPECT_EQ(s->slots[id].after, -1);
        EXPECT_EQ(s->slots[id].delete_ts, -1);
    }
    CheckIndexes(2);
    // Every slot is in the chain or on the free list, none twice.
    std::vector<int32_t> all = Chain();
    for (int32_t id : FreeList()) all.push_back(id);
    std::sort(all.begin(), all.end());
    std::vector<int32_t> every(static_cast<size_t>(s->used));
    for (int32_t i = 0; i < s->used; i++) every[static_cast<size_t>(i)] = i;
    EXPECT_EQ(all, every);
}

TEST_F(RowVersions, CommitFoldsVersionsInPlace) {
    MixedTransaction();
    std::map<int32_t, int32_t> after = Visible(2);
    // The chain order expected after END: each row with an after-version is
    // replaced by it in its place, deleted rows leave.
    std::vector<int32_t> want;
    for (int32_t id : Chain()) {
        const ROWSLOT& r = s->slots[id];
        if (r.after != -1) {
            if (s->slots[r.after].delete_ts == -1) want.push_back(r.after);
        } else if (r.delete_ts == -1) {
            want.push_back(id);
        }
    }
    STORE_Commit(s);
    EXPECT_EQ(Chain(), want);
    EXPECT_EQ(Visible(2), after);
    for (int32_t id : Chain()) {
        EXPECT_EQ(s->slots[id].after, -1);
        EXPECT_EQ(s->slots[id].before, -1);
        EXPECT_EQ(s->slots[id].delete_ts, -1);
    }
    CheckIndexes(2);
    int32_t folded = Find(2, 1);
    EXPECT_EQ(s->slots[folded].insert_ts, -1) << "a folded version keeps its update marks";
    EXPECT_EQ(s->slots[folded].update_ts, 2);

    // A later transaction on the committed versions, undone again.
    std::map<int32_t, int32_t> committed = Visible(2);
    Update(3, 1, 12, 1);
    Update(3, 20, 23, 20);
    Delete(3, 5);
    Insert(3, 100, 10);
    CheckIndexes(3);
    STORE_DeleteTimestamp(s, &t, 3, nullptr, 0);
    EXPECT_EQ(Visible(3), committed);
    CheckIndexes(3);
}

// A commit that touches a few rows of a large table visits only the rows the
// changes recorded, yet leaves the chain and the free list exactly as a walk
// down the whole chain does: changed rows newest first, each freed slot pushed
// in that order.
TEST_F(RowVersions, CommitOfAFewRowsMatchesAWalkDownTheChain) {
    for (int32_t i = 0; i < 400; i++) Insert(1, i, i);
    // Slots freed by an earlier commit: the changes below reuse some of them.
    for (int32_t bv = 7; bv < 17; bv++) Delete(2, bv);
    STORE_Commit(s);
    ASSERT_EQ(FreeList().size(), 10u);
    // Changes in an order unlike the chain's, one row changed twice, one
    // updated then deleted, one row inserted and deleted in the same transaction.
    Update(3, 350, 1350, 350);
    Delete(3, 30);
    Update(3, 200, 1200, 200);
    Update(3, 200, 2200, 200);
    Update(3, 399, 1399, 399);
    Delete(3, 399);
    Insert(3, 5000, 5000);
    Delete(3, 5000);
    Update(3, 0, 1000, 0);
    Delete(3, 250);

    std::vector<int32_t> want_chain, pushed;
    for (int32_t id : Chain()) {
        const ROWSLOT& r = s->slots[id];
        if (r.after != -1) {
            pushed.push_back(id);
            if (s->slots[r.after].delete_ts == -1)
                want_chain.push_back(r.after);
            else
                pushed.push_back(r.after);
        } else if (r.delete_ts != -1) {
            pushed.push_back(id);
        } else {
            want_chain.push_back(id);
        }
    }
    // Freed slots go in front of those already free.
    const std::vector<int32_t> old_free = FreeList();
    ASSERT_FALSE(old_free.empty());
    std::vector<int32_t> want_free(pushed.rbegin(), pushed.rend());
    want_free.insert(want_free.end(), old_free.begin(), old_free.end());
    std::map<int32_t, int32_t> visible = Visible(3);

    STORE_Commit(s);
    EXPECT_EQ(Chain(), want_chain);
    EXPECT_EQ(FreeList(), want_free);
    EXPECT_EQ(Visible(3), visible);
    CheckIndexes(3);

    // Rows inserted afterwards come before the folded versions, which a
    // second small commit finds in their places.
    Insert(4, 6000, 6000);
    Update(4, 200, 3200, 200);
    Delete(4, 6000);
    STORE_Commit(s);
    EXPECT_EQ(Visible(4).count(6000), 0u);
    EXPECT_EQ(Visible(4).at(200), 3200);
    CheckIndexes(4);
}

TEST_F(RowVersions, UpdatedThenDeletedRow) {
    Insert(1, 1, 1);
    Update(2, 1, 2, 1);
    Delete(2, 1);
    int32_t xid = s->slots[0].after;
    CheckIndexes(2);
    STORE_Commit(s);
    EXPECT_EQ(STORE_IsEmpty(s), 1);
    EXPECT_EQ(FreeList(), (std::vector<int32_t>{xid, 0}));
    CheckIndexes(2);
}

TEST_F(RowVersions, UpdatedThenDeletedRowReappearsOnAbort) {
    Insert(1, 1, 1);
    Update(2, 1, 2, 1);
    Delete(2, 1);
    STORE_DeleteTimestamp(s, &t, 2, nullptr, 0);
    EXPECT_EQ(Visible(2), (std::map<int32_t, int32_t>{{1, 1}}));
    CheckIndexes(2);
}

std::string g_messages;
int Collect(const char* text) {
    g_messages += text;
    return 0;
}

TEST_F(RowVersions, UndoWarnsAboutTimestampsAboveItsOwn) {
    Insert(5, 1, 1);  // made under a timestamp later than the one undone
    s->slots[0].delete_ts = 6;
    MSG_SetOutputFunc(Collect);
    g_messages.clear();
    STORE_DeleteTimestamp(s, &t, 4, nullptr, 0);
    MSG_SetOutputFunc(nullptr);
    EXPECT_NE(g_messages.find("STORE_DeleteTimestamp: Delete-Timestamp illegal\n"), std::string::npos);
    EXPECT_NE(g_messages.find("STORE_DeleteTimestamp: Insert-Timestamp illegal\n"), std::string::npos);
}

}  // namespace
