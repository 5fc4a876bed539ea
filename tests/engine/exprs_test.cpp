// Expression items and query state: row lists with their id sets, the item
// pool and its free list (what a recycled item keeps and what it gives
// back), Clear_RowLists, text constants and candidate lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

std::vector<int32_t> Ids(const ROWLIST* l) {
    return std::vector<int32_t>(l->ids.items, l->ids.items + l->ids.count);
}

// The list's set must hold exactly its non-negative ids.
void ExpectInSync(const ROWLIST* l, int32_t probe_limit) {
    std::vector<int32_t> ids = Ids(l);
    for (int32_t id = 0; id < probe_limit; id++) {
        bool listed = std::find(ids.begin(), ids.end(), id) != ids.end();
        ASSERT_EQ(ROWLIST_Has(l, id), listed ? 1 : 0) << id;
    }
    ASSERT_EQ(l->has_all, std::find(ids.begin(), ids.end(), -1) != ids.end() ? 1 : 0);
}

}  // namespace

TEST(RowList, AddKeepsOrderAndRefusesRepeats) {
    ROWLIST l;
    ROWLIST_Init(&l);
    const std::vector<int32_t> in = {5, 3, 5, -1, 3, 70000, -1, 0, 5000000, 0};
    std::vector<int> added;
    for (int32_t id : in) added.push_back(ROWLIST_Add(&l, id));
    EXPECT_EQ(added, (std::vector<int>{1, 1, 0, 1, 0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(Ids(&l), (std::vector<int32_t>{5, 3, -1, 70000, 0, 5000000}));
    EXPECT_EQ(ROWLIST_Has(&l, 5000000), 1);
    EXPECT_EQ(ROWLIST_Has(&l, 4999999), 0);
    EXPECT_EQ(ROWLIST_Has(&l, -2), 0);
    ExpectInSync(&l, 70010);

    // Reset empties list and set but keeps the storage.
    int32_t cap = l.ids.capacity;
    ROWLIST_Reset(&l);
    EXPECT_EQ(l.ids.count, 0);
    EXPECT_EQ(l.ids.capacity, cap);
    EXPECT_EQ(ROWLIST_Has(&l, 5000000), 0);
    EXPECT_EQ(ROWLIST_Has(&l, -1), 0);
    EXPECT_EQ(ROWLIST_Add(&l, 3), 1);
    ExpectInSync(&l, 70010);
    ROWLIST_Free(&l);
}

TEST(RowList, LongListResetClearsWholeSet) {
    ROWLIST l;
    ROWLIST_Init(&l);
    for (int32_t id = 0; id < 200000; id++) ASSERT_EQ(ROWLIST_Add(&l, id), 1);
    ROWLIST_Reset(&l);
    for (int32_t id = 0; id < 200000; id += 997) ASSERT_EQ(ROWLIST_Has(&l, id), 0) << id;
    ROWLIST_Free(&l);
}

TEST(RowList, TakeAppendedAssignAndResync) {
    ROWLIST l;
    ROWLIST_Init(&l);
    ROWLIST_Add(&l, 1);
    ROWLIST_Add(&l, 2);
    // Entries written straight into ids (as an index search does).
    for (int32_t id : {2, 7, 1, 7, 9, -1, -1}) INTLIST_Add(&l.ids, id);
    EXPECT_EQ(ROWLIST_TakeAppended(&l, 2), 3);
    EXPECT_EQ(Ids(&l), (std::vector<int32_t>{1, 2, 7, 9, -1}));
    ExpectInSync(&l, 20);

    ROWLIST copy;
    ROWLIST_Init(&copy);
    ROWLIST_Add(&copy, 15);
    ROWLIST_Assign(&copy, &l);
    EXPECT_EQ(Ids(&copy), Ids(&l));
    ExpectInSync(&copy, 20);

    // Direct edits, then a resync: the set follows the list again.
    l.ids.items[0] = 9;  // now 9 twice, 1 gone
    ROWLIST_Resync(&l);
    EXPECT_EQ(Ids(&l), (std::vector<int32_t>{9, 2, 7, -1}));
    ExpectInSync(&l, 20);
    ROWLIST_Free(&l);
    ROWLIST_Free(&copy);
}

TEST(ExprItem, PoolGrowsAndRecyclesThroughTheFreeList) {
    std::vector<EXPRITEM*> items;
    for (int i = 0; i < 21; i++) items.push_back(EXPRITEM_New());
    EXPECT_EQ(EXPRITEM_PoolMade(), 21);
    for (EXPRITEM* e : items) {
        EXPECT_EQ(std::count(items.begin(), items.end(), e), 1);
        // A new item holds nothing of its own yet.
        EXPECT_EQ(e->lists_cap, 0);
        for (int p = 0; p < DB_MAXEXPRTABLES; p += 17) ASSERT_EQ(EXPRITEM_Restricts(e, p), 0);
        EXPECT_EQ(e->text, nullptr);
        EXPECT_EQ(e->result, nullptr);
    }
    EXPRITEM* e = items[4];
    EXPRITEM_UseList(e, 2);
    ROWLIST_Add(EXPRITEM_Rows(e, 2), 11);
    EXPRITEM_UseList(e, 7);
    EXPECT_GE(e->lists_cap, 8);
    EXPECT_LE(e->lists_cap, 16) << "lists for the positions used, not for every position";
    EXPRITEM_SetText(e, "old text");
    // Pointers into tables that may be gone before the item is handed out again.
    static ATTRIB attrib;
    static STORE store;
    static UPPERREF upper;
    e->attrib = &attrib;
    e->store = &store;
    e->upper = &upper;
    EXPRITEM_Free(e);
    EXPRITEM_Free(e);  // a second hand-back is ignored
    EXPECT_EQ(EXPRITEM_PoolFree(), 1);

    EXPRITEM* again = EXPRITEM_New();
    EXPECT_EQ(again, e);
    EXPECT_EQ(EXPRITEM_PoolFree(), 0);
    EXPECT_EQ(EXPRITEM_PoolMade(), 21);
    EXPECT_EQ(EXPRITEM_Restricts(again, 2), 0);
    EXPECT_EQ(EXPRITEM_Restricts(again, 7), 0);
    EXPECT_EQ(again->attrib, nullptr);
    EXPECT_EQ(again->store, nullptr);
    EXPECT_EQ(again->upper, nullptr);
    // The list and the text keep their old contents until used.
    EXPECT_EQ(EXPRITEM_Rows(again, 2)->ids.count, 1);
    EXPECT_STREQ(again->text, "old text");
    ROWLIST* l = EXPRITEM_UseList(again, 2);
    EXPECT_EQ(l, EXPRITEM_Rows(again, 2));
    EXPECT_EQ(l->ids.count, 0);
    EXPECT_EQ(ROWLIST_Has(l, 11), 0);
    ROWLIST_Add(l, 12);
    EXPECT_EQ(EXPRITEM_UseList(again, 2)->ids.count, 1);  // a set flag keeps the list

    for (EXPRITEM* x : items) EXPRITEM_Free(x);
    EXPECT_EQ(EXPRITEM_PoolFree(), 21);
    // Last handed back, first handed out.
    EXPECT_EQ(EXPRITEM_New(), items.back());
}

TEST(ExprItem, FreeGivesBackLargeResultsAndLists) {
    EXPRITEM* big = EXPRITEM_New();
    EXPRITEM* small = EXPRITEM_New();
    RESDATA* br = EXPRITEM_Result(big);
    RESDATA* sr = EXPRITEM_Result(small);
    EXPECT_EQ(EXPRITEM_Result(big), br) << "made once";
    RESDATA_Header_Data(br, "V", RESDATA_TYPE_CHARACTER, 2000);
    std::string text(1999, 'x');
    while (br->estimate <= EXPRITEM_RESULT_KEEP) RESDATA_Fill(br, text.c_str());
    ASSERT_GT(br->row_count, 0);
    RESDATA_Header_Data(sr, "V", RESDATA_TYPE_CHARACTER, 10);
    RESDATA_Fill(sr, "abc");
    int32_t small_estimate = sr->estimate;
    for (int32_t id = 0; id < EXPRITEM_LIST_KEEP + 1000; id++) ROWLIST_Add(EXPRITEM_UseList(big, 5), id);
    ROWLIST_Add(EXPRITEM_UseList(small, 5), 3);

    EXPRITEM_Free(big);
    EXPRITEM_Free(small);
    EXPECT_EQ(br->row_count, 0);
    EXPECT_EQ(br->col_count, 0);
    EXPECT_LE(br->estimate, EXPRITEM_RESULT_KEEP);
    EXPECT_EQ(EXPRITEM_Rows(big, 5)->ids.capacity, -1);
    EXPECT_EQ(EXPRITEM_Rows(big, 5)->seen.words, 0);
    EXPECT_EQ(ROWLIST_Has(EXPRITEM_Rows(big, 5), 100), 0);
    // Small ones keep their storage and contents.
    EXPECT_EQ(sr->estimate, small_estimate);
    EXPECT_EQ(sr->row_count, 1);
    EXPECT_EQ(EXPRITEM_Rows(small, 5)->ids.count, 1);
    EXPECT_EQ(ROWLIST_Has(EXPRITEM_Rows(small, 5), 3), 1);
}

// A statement of many items: the pool grows by chunks and, at the end of
// the request, keeps no more than its bound of items and their storage,
// whatever the statement took; what it keeps serves the next statement.
TEST(ExprItem, PoolKeepsItsBoundAfterALargeStatement) {
    constexpr int kItems = 100000;
    std::vector<EXPRITEM*> items;
    for (int i = 0; i < kItems; i++) {
        EXPRITEM* e = EXPRITEM_New();
        if (i % 1000 == 0) {
            EXPRITEM_SetText(e, std::string(500, 't').c_str());
            for (int32_t id = 0; id < 3000; id++) ROWLIST_Add(EXPRITEM_UseList(e, i % 7), id);
        }
        items.push_back(e);
    }
    EXPECT_EQ(EXPRITEM_PoolMade(), kItems);
    EXPECT_GT(EXPRITEM_PoolBytes(), EXPRITEM_POOL_KEEP);
    // The chunks up to one that holds an item in use stay.
    for (int i = kItems - 2; i >= 0; i--) EXPRITEM_Free(items[static_cast<size_t>(i)]);
    EXPRITEM_PoolEnd();
    EXPECT_GT(EXPRITEM_PoolBytes(), EXPRITEM_POOL_KEEP);
    EXPECT_EQ(EXPRITEM_PoolMade(), kItems) << "the chunk of an item in use stays";
    EXPRITEM_Free(items.back());
    EXPRITEM_PoolEnd();
    EXPECT_LE(EXPRITEM_PoolBytes(), EXPRITEM_POOL_KEEP);
    EXPECT_GT(EXPRITEM_PoolMade(), 1000) << "the first chunks stay for the next statement";
    EXPECT_LT(EXPRITEM_PoolMade(), kItems);
    EXPECT_EQ(EXPRITEM_PoolFree(), EXPRITEM_PoolMade());

    // The items kept and new ones serve again, each once.
    std::vector<EXPRITEM*> again;
    for (int i = 0; i < 3000; i++) again.push_back(EXPRITEM_New());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end());
    for (EXPRITEM* e : again) {
        EXPECT_EQ(e->on_free_list, 0);
        ROWLIST_Add(EXPRITEM_UseList(e, 0), 1);
        EXPRITEM_Free(e);
    }
    EXPRITEM_PoolEnd();
    EXPECT_LE(EXPRITEM_PoolBytes(), EXPRITEM_POOL_KEEP);
}

TEST(ExprItem, ClearRowListsTouchesOnlyTheFirstPositions) {
    EXPRITEM* e = EXPRITEM_New();
    for (int p = 0; p < 4; p++) {
        ROWLIST* l = EXPRITEM_UseList(e, p);
        for (int32_t id = 0; id < 10; id++) ROWLIST_Add(l, id * (p + 1));
    }
    int32_t cap = EXPRITEM_Rows(e, 1)->ids.capacity;
    Clear_RowLists(e, 3);
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(EXPRITEM_Restricts(e, p), 0);
        EXPECT_EQ(EXPRITEM_Rows(e, p)->ids.count, 0);
        EXPECT_EQ(ROWLIST_Has(EXPRITEM_Rows(e, p), 0), 0);
    }
    EXPECT_EQ(EXPRITEM_Rows(e, 1)->ids.capacity, cap);
    EXPECT_EQ(EXPRITEM_Restricts(e, 3), 1);
    EXPECT_EQ(EXPRITEM_Rows(e, 3)->ids.count, 10);
    EXPECT_EQ(ROWLIST_Has(EXPRITEM_Rows(e, 3), 36), 1);
    Clear_RowLists(e, DB_MAXEXPRTABLES);  // positions without lists are left alone
    EXPECT_EQ(EXPRITEM_Restricts(e, 3), 0);
}

TEST(ExprItem, TextGrowsToFit) {
    EXPRITEM* e = EXPRITEM_New();
    for (size_t n : {0u, 100u, 101u, 5000u, 3u}) {
        std::string t(n, 'q');
        EXPRITEM_SetText(e, t.c_str());
        EXPECT_EQ(std::string(e->text), t);
        EXPECT_GE(e->text_capacity, static_cast<int32_t>(n));
    }
}

TEST(QueryState, CandidateListsStartWithEveryRow) {
    INTLIST lists[3];
    for (INTLIST& l : lists) {
        INTLIST_Init(&l);
        INTLIST_Add(&l, 42);
        INTLIST_Add(&l, 43);
    }
    Start_CandidateLists(lists, 3);
    for (INTLIST& l : lists) {
        ASSERT_EQ(l.count, 1);
        EXPECT_EQ(l.items[0], -1);
        INTLIST_Free(&l);
    }
    EXPECT_EQ(TooManyResults, 0);
}
