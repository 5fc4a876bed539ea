// Sorted attribute index: block shapes after splits, searches per operator
// and their result order across block boundaries (checked against a flat
// model of the same ordering rule), deletes, the block pool, building from
// the store, the upkeep of a table's attribute indexes, FLOAT searches with
// the comparison tolerance (checked against a scan of every row), and the
// order check of an index filled from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/catalog/catalog.h"
#include "engine/engine.h"
#include "engine/values/compare.h"

namespace {

// An empty store of rows of `row_size` bytes and a sorted index over the
// keys of `type` at `offset` in them; both freed with it.
struct StoreIndex {
    STORE s;
    IDXSORT x;

    StoreIndex(char type, int32_t row_size, int32_t offset) {
        IDXSORT_InitPool();
        STORE_Init(&s);
        STORE_SetRowSize(&s, row_size);
        IDXSORT_Init(&x, &s, type, offset);
    }
    ~StoreIndex() {
        IDXSORT_Free(&x);
        STORE_Free(&s);
    }
    StoreIndex(const StoreIndex&) = delete;
    StoreIndex& operator=(const StoreIndex&) = delete;
};

// The fixture of the tests on one index, its keys at offset 4.
template <char Type, int32_t RowSize>
struct KeyedStore : ::testing::Test, StoreIndex {
    KeyedStore() : StoreIndex(Type, RowSize, 4) {}
};

struct IdxSortInt : KeyedStore<DBTK_INTEGER, 8> {
    // The index's order as a flat list: a new id goes before the ids whose key
    // equals its own, so equal keys stand in reverse order of insertion.
    // Kept in insertion order and sorted when looked at.
    std::vector<int32_t> inserted;
    std::vector<char> gone;  // by row id: deleted from the index
    std::vector<int32_t> flat;
    void Model() {
        flat.clear();
        for (auto it = inserted.rbegin(); it != inserted.rend(); ++it)
            if (!gone[static_cast<size_t>(*it)]) flat.push_back(*it);
        std::stable_sort(flat.begin(), flat.end(), [&](int32_t a, int32_t b) { return Key(a) < Key(b); });
    }

    int32_t Key(int32_t id) {
        int32_t k;
        memcpy(&k, STORE_Data(&s, id) + 4, 4);
        return k;
    }
    int32_t AddRow(int32_t key) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        memcpy(STORE_SlotData(&s, r) + 4, &key, 4);
        return STORE_IdOf(&s, r);
    }
    int32_t Insert(int32_t key) {
        int32_t id = AddRow(key);
        IDXSORT_Insert(&x, STORE_Data(&s, id) + 4, id);
        inserted.push_back(id);
        gone.resize(static_cast<size_t>(s.used), 0);
        gone[static_cast<size_t>(id)] = 0;
        return id;
    }
    void Delete(int32_t id) {
        EXPECT_EQ(IDXSORT_Delete(&x, STORE_Data(&s, id) + 4, id), 1);
        gone[static_cast<size_t>(id)] = 1;
    }
    std::vector<int32_t> Ids() {
        Model();
        std::vector<int32_t> ids;
        for (int32_t b = 0; b < x.count; b++) {
            EXPECT_GE(x.blocks[b][0], 1);
            EXPECT_LE(x.blocks[b][0], 2000);
            for (int32_t i = 1; i <= x.blocks[b][0]; i++) ids.push_back(x.blocks[b][i]);
        }
        return ids;
    }
    std::vector<int32_t> Search(char op, int32_t key, int* served = nullptr) {
        INTLIST l;
        INTLIST_Init(&l);
        int r = IDXSORT_Search(&x, op, &key, &l);
        if (served) *served = r;
        std::vector<int32_t> out(l.items, l.items + l.count);
        INTLIST_Free(&l);
        return out;
    }
    std::vector<int32_t> Between(int32_t lo, int32_t hi) {
        INTLIST l;
        INTLIST_Init(&l);
        IDXSORT_Between(&x, &lo, &hi, &l);
        std::vector<int32_t> out(l.items, l.items + l.count);
        INTLIST_Free(&l);
        return out;
    }
    // What each operator must give, from the flat model: ascending for '=',
    // '>', '>='; descending for '<'; for '<=' the equal run after its first
    // id, then from that first id downwards.
    // The flat list is as the last Ids() left it.
    std::vector<int32_t> Expected(char op, int32_t key) {
        size_t lb = 0, ub = 0;
        while (lb < flat.size() && Key(flat[lb]) < key) lb++;
        ub = lb;
        while (ub < flat.size() && Key(flat[ub]) == key) ub++;
        std::vector<int32_t> out;
        switch (op) {
            case 'R': out.assign(flat.begin() + lb, flat.begin() + ub); break;
            case 'Q': out.assign(flat.begin() + lb, flat.end()); break;
            case 'O': out.assign(flat.begin() + ub, flat.end()); break;
            case 'N':
                for (size_t i = lb; i-- > 0;) out.push_back(flat[i]);
                break;
            case 'P':
                if (ub > lb) {
                    out.assign(flat.begin() + lb + 1, flat.begin() + ub);
                    for (size_t i = lb + 1; i-- > 0;) out.push_back(flat[i]);
                } else {
                    for (size_t i = lb; i-- > 0;) out.push_back(flat[i]);
                }
                break;
        }
        return out;
    }
};

TEST_F(IdxSortInt, AscendingInsertsFillBlocksThenStartANewOne) {
    for (int32_t k = 0; k < 2001; k++) Insert(k);
    ASSERT_EQ(x.count, 2);
    EXPECT_EQ(x.blocks[0][0], 2000);
    EXPECT_EQ(x.blocks[1][0], 1);
    EXPECT_EQ(Key(x.blocks[1][1]), 2000);
    EXPECT_EQ(Ids(), flat);
    for (int32_t k = 0; k < 2001; k++) {
        std::vector<int32_t> got = Search('R', k);
        ASSERT_EQ(got.size(), 1u) << k;
        ASSERT_EQ(Key(got[0]), k);
    }
    EXPECT_EQ(IDXSORT_Count(&x), 2001);
}

// A full block of the even keys 0..3998, then one more key.
struct SplitCase {
    int32_t key;
    int32_t first, second;  // ids in the two blocks afterwards
};

TEST_F(IdxSortInt, FullBlockSplitsAtTheInsertPosition) {
    const SplitCase cases[] = {
        {-5, 1, 2000},       // position 0: a one-id block before
        {1, 2, 1999},        // position 1: new block before with 1 + new
        {999, 501, 1500},    // position 500: 501 and 1500
        {1997, 1000, 1001},  // position 999: the last case of "before"
        {1999, 1000, 1001},  // position 1000: new block after, new id first
        {5000, 2000, 1},     // position 2000: a one-id block after
    };
    for (const SplitCase& c : cases) {
        IDXSORT_Clear(&x);
        inserted.clear();
        for (int32_t k = 0; k < 4000; k += 2) Insert(k);
        ASSERT_EQ(x.count, 1);
        int32_t id = Insert(c.key);
        ASSERT_EQ(x.count, 2) << c.key;
        EXPECT_EQ(x.blocks[0][0], c.first) << c.key;
        EXPECT_EQ(x.blocks[1][0], c.second) << c.key;
        EXPECT_EQ(Ids(), flat) << c.key;
        std::vector<int32_t> got = Search('R', c.key);
        EXPECT_EQ(got, std::vector<int32_t>{id});
    }
    // 1997 sits at position 999 (<= 999): the new block goes before B.
    // Check the shape of that case precisely.
    IDXSORT_Clear(&x);
    inserted.clear();
    for (int32_t k = 0; k < 4000; k += 2) Insert(k);
    int32_t id = Insert(1997);
    EXPECT_EQ(x.blocks[0][1000], id) << "the new id ends the new first block";
}

TEST_F(IdxSortInt, SearchesMatchTheFlatOrderAcrossManyBlocks) {
    // Pseudo-random keys with many duplicates, enough for well over 20 blocks.
    uint32_t seed = 12345;
    for (int i = 0; i < 60000; i++) {
        seed = seed * 1103515245u + 12345u;
        Insert(static_cast<int32_t>((seed >> 8) % 6000));
    }
    ASSERT_GT(x.count, 20);
    ASSERT_EQ(Ids(), flat);
    const int32_t keys[] = {-1, 0, 1, 17, 2999, 3000, 5998, 5999, 6000, 100000};
    for (int32_t k : keys) {
        for (char op : {'R', 'N', 'O', 'P', 'Q'}) {
            int served = -1;
            std::vector<int32_t> got = Search(op, k, &served);
            EXPECT_EQ(served, 1);
            ASSERT_EQ(got, Expected(op, k)) << "op " << op << " key " << k;
        }
    }
    // Ranges, also where a run of equal keys crosses a block boundary.
    int32_t boundary_key = Key(x.blocks[10][x.blocks[10][0]]);
    for (auto [lo, hi] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 5999}, {100, 100}, {boundary_key, boundary_key + 1}, {-10, 3}, {5990, 7000}, {9, 8}}) {
        std::vector<int32_t> want;
        for (int32_t id : flat)
            if (Key(id) >= lo && Key(id) <= hi) want.push_back(id);
        ASSERT_EQ(Between(lo, hi), want) << lo << ".." << hi;
    }
    // Deleting a third of the rows keeps the order and the searches right.
    std::vector<int32_t> victims;
    for (size_t i = 0; i < flat.size(); i += 3) victims.push_back(flat[i]);
    for (int32_t id : victims) Delete(id);
    ASSERT_EQ(Ids(), flat);
    for (int32_t k : keys)
        for (char op : {'R', 'N', 'O', 'P', 'Q'}) ASSERT_EQ(Search(op, k), Expected(op, k)) << op << k;
}

TEST_F(IdxSortInt, EqualRunSplitOverTwoBlocks) {
    for (int32_t i = 0; i < 1500; i++) Insert(5);
    for (int32_t i = 0; i < 500; i++) Insert(1);
    ASSERT_EQ(x.count, 1);
    // The full block splits at the first 5 (position 500): the new first block
    // ends with the new 5 and the second block goes on with the older ones.
    Insert(5);
    for (int32_t i = 0; i < 5; i++) Insert(9);
    ASSERT_EQ(x.count, 2);
    ASSERT_EQ(Key(x.blocks[0][x.blocks[0][0]]), 5);
    ASSERT_EQ(Key(x.blocks[1][1]), 5);
    ASSERT_EQ(Ids(), flat);
    std::vector<int32_t> fives = Search('R', 5);
    EXPECT_EQ(fives.size(), 1501u);
    EXPECT_EQ(fives, Expected('R', 5));
    std::vector<int32_t> gt = Search('O', 5);
    EXPECT_EQ(gt.size(), 5u);
    for (int32_t id : gt) EXPECT_EQ(Key(id), 9);
    std::vector<int32_t> le = Search('P', 5);
    EXPECT_EQ(le, Expected('P', 5));
    EXPECT_EQ(le.size(), 2001u);
    std::vector<int32_t> lt = Search('N', 5);
    EXPECT_EQ(lt.size(), 500u);
    for (int32_t id : lt) EXPECT_EQ(Key(id), 1);
    EXPECT_EQ(Search('Q', 5).size(), 1506u);
    // A delete by key finds an id of the run in the following block too.
    int32_t in_second = x.blocks[1][1];
    Delete(in_second);
    EXPECT_EQ(Ids(), flat);
}

TEST_F(IdxSortInt, LongEqualRunAcrossManyBlocks) {
    for (int32_t k = 0; k < 60000; k += 2) Insert(k);  // 15 full blocks
    // The odd key that lands at position 500 of block 5: every full block in
    // its way splits there, so the run of equal keys spreads over blocks.
    const int32_t K = 2 * (5 * 2000 + 500) - 1;
    for (int32_t i = 0; i < 9000; i++) Insert(K);
    ASSERT_GT(x.count, 20);
    ASSERT_EQ(Ids(), flat);
    int run_blocks = 0;
    for (int32_t b = 0; b < x.count; b++)
        if (Key(x.blocks[b][1]) == K || Key(x.blocks[b][x.blocks[b][0]]) == K) run_blocks++;
    EXPECT_GE(run_blocks, 5);
    for (int32_t k : {K - 1, K, K + 1})
        for (char op : {'R', 'N', 'O', 'P', 'Q'}) ASSERT_EQ(Search(op, k), Expected(op, k)) << op << " " << k;
    EXPECT_EQ(Search('R', K).size(), 9000u);
    EXPECT_EQ(Between(K, K).size(), 9000u);
    // Deleting ids of the run by key finds them in whichever block they are.
    std::vector<int32_t> run = Search('R', K);
    for (size_t i = 0; i < run.size(); i += 2) Delete(run[i]);
    ASSERT_EQ(Ids(), flat);
    EXPECT_EQ(Search('R', K).size(), 4500u);
}

TEST_F(IdxSortInt, DeletesRemoveEmptyBlocks) {
    INTLIST l;
    INTLIST_Init(&l);
    int32_t k = 0;
    EXPECT_EQ(IDXSORT_Delete(&x, &k, 0), 0) << "no block";
    EXPECT_EQ(x.missed, 1);
    for (int32_t i = 0; i < 2001; i++) Insert(i);
    ASSERT_EQ(x.count, 2);
    int32_t last = x.blocks[1][1];
    Delete(last);
    EXPECT_EQ(x.count, 1) << "the block of the only id is gone";
    // An id that is not there changes nothing, but is no success: the index
    // has lost track of a row, and its checker says so.
    int32_t missing = 12345;
    EXPECT_EQ(IDXSORT_Delete(&x, &k, missing), 0);
    EXPECT_EQ(Ids(), flat);
    EXPECT_EQ(x.missed, 2);
    EXPECT_EQ(x.missed_row, missing);
    char msg[200];
    EXPECT_EQ(IDXSORT_Check(&x, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("2 deletes did not find their row (the last: row 12345)"),
              std::string::npos)
        << msg;
    x.missed = 0;
    for (int32_t id : std::vector<int32_t>(flat)) Delete(id);
    EXPECT_EQ(x.count, 0);
    EXPECT_EQ(IDXSORT_Search(&x, 'R', &k, &l), 0);
    EXPECT_EQ(IDXSORT_Between(&x, &k, &k, &l), 0);
    EXPECT_EQ(l.count, 0);
    INTLIST_Free(&l);
}

TEST_F(IdxSortInt, UnservedOperatorsAndEmptyRanges) {
    for (int32_t i = 0; i < 50; i++) Insert(i % 10);
    for (char op : {'S', 'V', 'A', '\0'}) {
        int served = -1;
        EXPECT_TRUE(Search(op, 3, &served).empty()) << op;
        EXPECT_EQ(served, 0) << op;
    }
    EXPECT_TRUE(Between(5, 4).empty());
    EXPECT_EQ(Between(4, 4).size(), 5u);
}

// Takes every block out of the pools, whole and short, so that a test sees
// only its own blocks there; the caller gives them back.
std::vector<int32_t*> DrainPool() {
    std::vector<int32_t*> drained;
    while (IDXSORT_PoolCount() > 0) drained.push_back(IDXSORT_NewBlock());
    while (IDXSORT_ShortPoolCount() > 0) drained.push_back(IDXSORT_NewBlockFor(IDXSORT_SHORT_IDS));
    return drained;
}

// Rows 0..n-1 of a 4-byte INTEGER store, each row's key its row number,
// entered into the index.
void InsertCountingRows(STORE* s, IDXSORT* x, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        ROWSLOT* r = STORE_NewRow(s, 1);
        memcpy(STORE_SlotData(s, r), &i, 4);
        IDXSORT_Insert(x, STORE_SlotData(s, r), STORE_IdOf(s, r));
    }
}

TEST(IdxSort, PoolTakesFirstEntryAndMovesTheLastIntoItsPlace) {
    IDXSORT_InitPool();
    const std::vector<int32_t*> drained = DrainPool();
    int32_t* a = IDXSORT_NewBlock();
    int32_t* b = IDXSORT_NewBlock();
    int32_t* c = IDXSORT_NewBlock();
    a[0] = b[0] = c[0] = 7;
    IDXSORT_FreeBlock(a);
    IDXSORT_FreeBlock(b);
    IDXSORT_FreeBlock(c);
    int32_t* first = IDXSORT_NewBlock();
    EXPECT_EQ(first, a);
    EXPECT_EQ(first[0], 0) << "a block comes back empty";
    EXPECT_EQ(IDXSORT_NewBlock(), c) << "the last entry moved to the front";
    EXPECT_EQ(IDXSORT_NewBlock(), b);
    for (int32_t* p : {a, b, c}) IDXSORT_FreeBlock(p);
    for (int32_t* p : drained) IDXSORT_FreeBlock(p);
}

// An index over the 4-byte INTEGER at the start of each row, in a test that
// sees only its own blocks in the pools (the others are taken out first,
// and given back at the end).
struct IdxSortPool : ::testing::Test {
    std::vector<int32_t*> drained = DrainPool();
    StoreIndex si{DBTK_INTEGER, 4, 0};
    STORE& s = si.s;
    IDXSORT& x = si.x;
    ~IdxSortPool() override {
        for (int32_t* p : drained) IDXSORT_FreeBlock(p);
    }
};

TEST_F(IdxSortPool, ClearReturnsBlocksToThePool) {
    InsertCountingRows(&s, &x, 4500);
    ASSERT_EQ(x.count, 3);
    std::vector<int32_t*> blocks(x.blocks, x.blocks + 3);
    int32_t pooled = IDXSORT_PoolCount();
    IDXSORT_Clear(&x);
    EXPECT_EQ(x.count, 0);
    EXPECT_EQ(IDXSORT_PoolCount(), pooled + 3);
    // Inserting again takes its block from the pool instead of allocating.
    int32_t k = 1;
    IDXSORT_Insert(&x, &k, 1);
    EXPECT_EQ(IDXSORT_PoolCount(), pooled + 2);
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), x.blocks[0]), blocks.end());
}

// An index filled at once holds its ids in short blocks, with room for a
// few inserts; an insert into a short block that is full moves it to a
// whole block first, and the short block waits for the next split, whose
// new block takes it. Ids, held keys and the blocks' shapes are those of an
// index of whole blocks throughout.
TEST_F(IdxSortPool, ShortBlocksWidenAndServeLaterSplits) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 5000; i++) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        const int32_t key = 2 * i;  // room for keys between
        memcpy(STORE_SlotData(&s, r), &key, 4);
        ids.push_back(STORE_IdOf(&s, r));
    }
    IDXSORT_BuildFrom(&x, ids.data(), 5000);
    ASSERT_EQ(x.count, 4);
    for (int32_t b = 0; b < 4; b++) {
        EXPECT_EQ(IDXSORT_BlockRoom(x.blocks[b]), IDXSORT_SHORT_IDS) << b;
        EXPECT_EQ(x.blocks[b][0], b < 3 ? IDXSORT_FILL_IDS : 1001) << b;
    }
    const int32_t short_waiting = IDXSORT_ShortPoolCount();
    auto insert = [&](int32_t key) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        memcpy(STORE_SlotData(&s, r), &key, 4);
        IDXSORT_Insert(&x, STORE_SlotData(&s, r), STORE_IdOf(&s, r));
    };
    char msg[200];
    // Into block 1 (keys 2666 .. 5330): its room takes the first inserts,
    // the next one widens it; the other blocks stay short.
    while (x.blocks[1][0] < IDXSORT_SHORT_IDS) insert(3001);
    EXPECT_EQ(IDXSORT_BlockRoom(x.blocks[1]), IDXSORT_SHORT_IDS);
    EXPECT_EQ(IDXSORT_ShortPoolCount(), short_waiting);
    insert(3001);
    ASSERT_EQ(x.count, 4);
    EXPECT_EQ(IDXSORT_BlockRoom(x.blocks[1]), IDXSORT_BLOCK_IDS);
    EXPECT_EQ(x.blocks[1][0], IDXSORT_SHORT_IDS + 1);
    for (int32_t b : {0, 2, 3}) EXPECT_EQ(IDXSORT_BlockRoom(x.blocks[b]), IDXSORT_SHORT_IDS) << b;
    EXPECT_EQ(IDXSORT_ShortPoolCount(), short_waiting + 1);
    EXPECT_EQ(IDXSORT_Check(&x, msg, sizeof msg), 1) << msg;
    // Filled up to 2000 and split at position 1000: the new block after it
    // is the short block that waited.
    while (x.blocks[1][0] < IDXSORT_BLOCK_IDS) insert(3001);
    const int32_t at = x.blocks[1][1 + 1000];
    int32_t key = 0;
    memcpy(&key, STORE_Data(&s, at), 4);
    insert(key);
    ASSERT_EQ(x.count, 5);
    EXPECT_EQ(x.blocks[1][0], 1000);
    EXPECT_EQ(x.blocks[2][0], 1001);
    EXPECT_EQ(IDXSORT_BlockRoom(x.blocks[2]), IDXSORT_SHORT_IDS);
    EXPECT_EQ(IDXSORT_ShortPoolCount(), short_waiting);
    EXPECT_EQ(IDXSORT_Check(&x, msg, sizeof msg), 1) << msg;
    // Every id once, in key order, whatever blocks hold them.
    EXPECT_EQ(IDXSORT_Count(&x), 5000 + 668);
    // Cleared, each block goes back to the pool of its room.
    const int32_t whole_waiting = IDXSORT_PoolCount();
    IDXSORT_Clear(&x);
    EXPECT_EQ(IDXSORT_PoolCount(), whole_waiting + 1);
    EXPECT_EQ(IDXSORT_ShortPoolCount(), short_waiting + 4);
}

TEST(IdxSort, PointerArrayGrowsBeyondFiveBlocks) {
    StoreIndex si(DBTK_INTEGER, 4, 0);
    EXPECT_EQ(si.x.capacity, 5);
    InsertCountingRows(&si.s, &si.x, 12001);
    EXPECT_EQ(si.x.count, 7);
    EXPECT_EQ(si.x.capacity, 7);  // half again
    EXPECT_EQ(IDXSORT_Count(&si.x), 12001);
}

TEST(IdxSort, BuildTakesTheRowsVisibleAtTheTimestamp) {
    IDXSORT_InitPool();
    STORE s;
    STORE_Init(&s);
    STORE_SetRowSize(&s, 4);
    const int32_t keys[] = {40, 10, 30, 20};
    for (int32_t k : keys) memcpy(STORE_SlotData(&s, STORE_NewRow(&s, 1)), &k, 4);
    memcpy(STORE_SlotData(&s, STORE_NewRow(&s, 6)), &keys[1], 4);  // inserted later: invisible at 5
    s.slots[2].delete_ts = 5;                                      // deleted at 5: invisible at 5
    ROWSLOT* upd = STORE_Change(&s, 3, 5);                         // updated at 5: new key seen
    int32_t nk = 5;
    memcpy(STORE_SlotData(&s, upd), &nk, 4);
    IDXSORT x;
    IDXSORT_Init(&x, &s, DBTK_INTEGER, 0);
    IDXSORT_Insert(&x, &nk, 0);  // Build clears what was there
    IDXSORT_Build(&x, 5);
    INTLIST l;
    INTLIST_Init(&l);
    int32_t big = 1000;
    ASSERT_EQ(IDXSORT_Search(&x, 'P', &big, &l), 1);
    std::vector<int32_t> got(l.items, l.items + l.count);
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1, STORE_IdOf(&s, upd)}));  // keys 40, 10, 5 descending
    INTLIST_Free(&l);
    IDXSORT_Free(&x);
    STORE_Free(&s);
}

TEST(IdxSort, CharacterKeysIgnoreTrailingBlanks) {
    StoreIndex si(DBTK_CHARACTER, 6, 0);
    STORE& s = si.s;
    IDXSORT& x = si.x;
    const char* texts[] = {"ab   ", "b    ", "a    ", "ab   ", "abc  "};
    for (const char* t : texts) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        memcpy(STORE_SlotData(&s, r), t, 6);
        IDXSORT_Insert(&x, STORE_SlotData(&s, r), STORE_IdOf(&s, r));
    }
    INTLIST l;
    INTLIST_Init(&l);
    ASSERT_EQ(IDXSORT_Search(&x, 'R', "ab", &l), 1);
    std::vector<int32_t> got(l.items, l.items + l.count);
    EXPECT_EQ(got, (std::vector<int32_t>{3, 0})) << "the later equal key went in first";
    INTLIST_Reset(&l);
    IDXSORT_Search(&x, 'O', "ab", &l);
    got.assign(l.items, l.items + l.count);
    EXPECT_EQ(got, (std::vector<int32_t>{4, 1}));
    INTLIST_Free(&l);
}

// A table of three INTEGER attributes, A1 and A3 indexed, A2 not.
struct ThreeAttribTable : ::testing::Test {
    TABLE t{};
    ATTRIB a[3] = {};
    IDXSORT ix[3];

    void SetUp() override {
        IDXSORT_InitPool();
        IDXARRAY_Init(&t.attribs);
        STORE_Init(&t.store);
        STORE_SetRowSize(&t.store, 12);
        const char* names[] = {"A1", "A2", "A3"};
        for (int i = 0; i < 3; i++) {
            a[i].offset = 4 * i;
            a[i].type = DBTK_INTEGER;
            a[i].size = 4;
            a[i].index_count = i == 1 ? 0 : 1;  // A2 has no index
            IDXSORT_Init(&ix[i], &t.store, DBTK_INTEGER, a[i].offset);
            a[i].sortidx = i == 1 ? nullptr : &ix[i];
            IDXARRAY_Add(&t.attribs, names[i], &a[i]);
        }
    }
    void TearDown() override {
        for (IDXSORT& x : ix) IDXSORT_Free(&x);
        IDXARRAY_Free(&t.attribs);
        STORE_Free(&t.store);
    }
    ROWSLOT* NewRow(int32_t v0, int32_t v1, int32_t v2) {
        ROWSLOT* r = STORE_NewRow(&t.store, 1);
        const int32_t v[3] = {v0, v1, v2};
        memcpy(STORE_SlotData(&t.store, r), v, 12);
        return r;
    }
    // Attribute i of a row.
    int32_t KeyOf(int32_t id, int i) const {
        int32_t v;
        memcpy(&v, STORE_Data(&t.store, id) + 4 * i, 4);
        return v;
    }
};

TEST_F(ThreeAttribTable, RowAttribIdxsListedOrAll) {
    ROWSLOT* r = NewRow(7, 8, 9);
    ATTRIB* only_third[] = {&a[2]};
    Insert_RowAttribIdxs(&t, r, only_third, 1);
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 0);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 1);
    Insert_RowAttribIdxs(&t, r, nullptr, 0);  // all indexed attributes
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 1);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 2);
    ATTRIB* twenty[20];
    for (ATTRIB*& p : twenty) p = &a[1];  // 20 means all: the list is not read
    Delete_RowAttribIdxs(&t, r, twenty, 20);
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 0);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 1);
    Delete_RowAttribIdxs(&t, r, only_third, 1);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 0);
    // A listed attribute without an index has none to keep in step, in
    // every build (it was followed to a null index).
    ATTRIB* with_unindexed[] = {&a[1], &a[2]};
    Insert_RowAttribIdxs(&t, r, with_unindexed, 2);
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 0);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 1);
}

// A move is never lost to a hold used wrongly, in any build: one noted
// while the table's moves are not held is made at once, and a hold begun
// while another is on makes the other's moves first.
TEST_F(ThreeAttribTable, HeldMovesAreNeverLost) {
    const int32_t r1 = STORE_IdOf(&t.store, NewRow(1, 0, 1));
    const int32_t r2 = STORE_IdOf(&t.store, NewRow(2, 0, 2));
    const int32_t r3 = STORE_IdOf(&t.store, NewRow(3, 0, 3));
    IDXSORT_Hold(&t, -1, r1);
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 1);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 1);
    IDXSORT_HoldBegin(&t, IDXSORT_HOLD_SORTED);
    IDXSORT_Hold(&t, -1, r2);
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 1);  // held
    IDXSORT_HoldBegin(&t, IDXSORT_HOLD_SORTED);
    EXPECT_EQ(IDXSORT_Count(&ix[0]), 2);
    EXPECT_EQ(IDXSORT_Count(&ix[2]), 2);
    IDXSORT_Hold(&t, r1, r3);
    IDXSORT_HoldEnd();
    for (IDXSORT* x : {&ix[0], &ix[2]}) {
        INTLIST l;
        INTLIST_Init(&l);
        const int32_t zero = 0;
        ASSERT_EQ(IDXSORT_Search(x, 'O', &zero, &l), 1);
        EXPECT_EQ(std::vector<int32_t>(l.items, l.items + l.count), (std::vector<int32_t>{r2, r3}));
        INTLIST_Free(&l);
    }
}

// The undo after a DELETE of every row takes an index back as the DELETE
// set it aside only where its ids of one key stand as entering them again
// in the undo's order leaves them (the last entered first); otherwise it
// builds the index. Whatever that order, the index ends as the tie rule of
// equal keys says, in one block and across many, with runs of equal keys
// that span blocks.
TEST_F(ThreeAttribTable, AnIndexSetAsideComesBackInTheTieOrderOfTheUndo) {
    enum Order { kAsInserted, kReversed, kTwoTiedSwapped, kShuffled };
    struct Case {
        const char* what;
        int32_t rows;
        Order order;
        bool taken_back;  // the aside itself comes back
    } cases[] = {
        {"as inserted, one block", 12, kAsInserted, true},
        {"reversed, one block", 12, kReversed, false},
        {"two tied ids swapped, one block", 12, kTwoTiedSwapped, false},
        {"as inserted, runs across blocks", 5000, kAsInserted, true},
        {"reversed, runs across blocks", 5000, kReversed, false},
        {"two tied ids swapped across blocks", 5000, kTwoTiedSwapped, false},
        {"shuffled, runs across blocks", 5000, kShuffled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // A1 of 3 values, A3 of 2: many ties in both indexes.
        for (int32_t i = 0; i < c.rows; i++) Insert_RowAttribIdxs(&t, NewRow(i % 3, 0, i % 2), nullptr, 0);
        IDXSORT_HoldBegin(&t, IDXSORT_HOLD_DELETE);
        for (int32_t id = 0; id < c.rows; id++) IDXSORT_Hold(&t, id, -1);
        IDXSORT_HoldEnd();
        int32_t** aside_blocks[3] = {};
        for (int i : {0, 2}) {
            ASSERT_NE(ix[i].aside, nullptr);
            EXPECT_EQ(IDXSORT_Count(&ix[i]), 0);
            aside_blocks[i] = ix[i].aside->blocks;
        }
        std::vector<int32_t> entering(size_t(c.rows));
        for (int32_t k = 0; k < c.rows; k++) entering[size_t(k)] = k;
        if (c.order == kReversed) std::reverse(entering.begin(), entering.end());
        if (c.order ==
            kTwoTiedSwapped)  // 3 and the last id of its keys (A1 0, A3 1) enter in each other's turn
            std::swap(entering[3], entering[size_t(c.rows - 1 - (c.rows - 4) % 6)]);
        if (c.order == kShuffled) std::shuffle(entering.begin(), entering.end(), std::mt19937(42));
        IDXSORT_HoldBegin(&t, IDXSORT_HOLD_UNDO);
        for (int32_t id : entering) IDXSORT_Hold(&t, -1, id);
        IDXSORT_HoldEnd();
        for (int i : {0, 2}) {
            // The tie rule: by key, and among equal keys the last entered first.
            std::vector<int32_t> want(entering.rbegin(), entering.rend());
            std::stable_sort(want.begin(), want.end(),
                             [&](int32_t x, int32_t y) { return KeyOf(x, i) < KeyOf(y, i); });
            INTLIST l;
            INTLIST_Init(&l);
            const int32_t below = -1;
            ASSERT_EQ(IDXSORT_Search(&ix[i], 'O', &below, &l), 1);
            EXPECT_EQ(std::vector<int32_t>(l.items, l.items + l.count), want) << "A" << i + 1;
            INTLIST_Free(&l);
            EXPECT_EQ(ix[i].aside, nullptr);
            EXPECT_EQ(ix[i].blocks == aside_blocks[i], c.taken_back) << "A" << i + 1;
            char msg[256];
            EXPECT_EQ(IDXSORT_Check(&ix[i], msg, sizeof msg), 1) << msg;
        }
    }
}

// ---- FLOAT keys -------------------------------------------------------------------

// FLOAT keys under the tolerance of CmpDouble: every search must give the
// rows that a scan with CmpValues gives, whatever the order of inserts and
// deletes. The values sit in clusters of near-equal values around the
// magnitude thresholds of the tolerance, in chains of steps of half a
// tolerance (each equal to its neighbours, the ends not equal), inserted
// rising, falling and shuffled.
struct IdxSortFloat : KeyedStore<DBTK_FLOAT, 12> {
    std::vector<int32_t> live;  // ids in the index

    const char* KeyAt(int32_t id) const { return STORE_Data(&s, id) + 4; }
    double Key(int32_t id) const {
        double v;
        memcpy(&v, KeyAt(id), 8);
        return v;
    }
    void Insert(double v) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        memcpy(STORE_SlotData(&s, r) + 4, &v, 8);
        IDXSORT_Insert(&x, STORE_SlotData(&s, r) + 4, STORE_IdOf(&s, r));
        live.push_back(STORE_IdOf(&s, r));
    }
    void Delete(size_t i) {
        int32_t id = live[i];
        ASSERT_EQ(IDXSORT_Delete(&x, KeyAt(id), id), 1);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The literal rule: every row whose value stands in the relation.
    std::vector<int32_t> Scan(char op, double key) const {
        std::vector<int32_t> out;
        for (int32_t id : live)
            if (CmpValues(op, DBTK_FLOAT, KeyAt(id), &key)) out.push_back(id);
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<int32_t> Sorted(std::vector<int32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<int32_t> Search(char op, double key, int* served) {
        INTLIST l;
        INTLIST_Init(&l);
        *served = IDXSORT_Search(&x, op, &key, &l);
        std::vector<int32_t> out(l.items, l.items + l.count);
        INTLIST_Free(&l);
        return out;
    }
    // Plain order of the values, NaN last.
    static bool Before(double a, double b) {
        if (std::isnan(a)) return false;
        return std::isnan(b) || a < b;
    }
    // Checks the search against the scan and the order of what it gives:
    // ascending for =, >=, >; descending for <; for <= the equal ones
    // ascending, then the smaller ones descending.
    void Check(double key) {
        for (char op : {'R', 'N', 'O', 'P', 'Q'}) {
            int served = 0;
            std::vector<int32_t> got = Search(op, key, &served);
            ASSERT_EQ(served, 1);
            ASSERT_EQ(Sorted(got), Scan(op, key)) << op << " " << key;
            size_t first_less = got.size();
            if (op == 'P')
                for (size_t i = 0; i < got.size(); i++)
                    if (CmpDouble(Key(got[i]), key) < 0) {
                        first_less = i;
                        break;
                    }
            for (size_t i = 1; i < got.size(); i++) {
                double a = Key(got[i - 1]), b = Key(got[i]);
                bool descending = op == 'N' || (op == 'P' && i > first_less);
                if (op == 'P' && i == first_less) continue;
                if (descending)
                    ASSERT_FALSE(Before(a, b)) << op << " " << key << " at " << i;
                else
                    ASSERT_FALSE(Before(b, a)) << op << " " << key << " at " << i;
            }
        }
        for (double hi : {key, key + CmpDoubleTolerance(std::fabs(key)), key * 2 + 1}) {
            INTLIST l;
            INTLIST_Init(&l);
            ASSERT_EQ(IDXSORT_Between(&x, &key, &hi, &l), 1);
            std::vector<int32_t> got(l.items, l.items + l.count);
            INTLIST_Free(&l);
            std::vector<int32_t> want;
            for (int32_t id : live)
                if (CmpValues('Q', DBTK_FLOAT, KeyAt(id), &key) && CmpValues('P', DBTK_FLOAT, KeyAt(id), &hi))
                    want.push_back(id);
            std::sort(want.begin(), want.end());
            ASSERT_EQ(Sorted(got), want) << "between " << key << " and " << hi;
        }
    }
};

TEST_F(IdxSortFloat, SearchesGiveTheScansRows) {
    std::mt19937 rng(20240615);
    const double bases[] = {0.3,  1.0, -1.0, 99.99999999999997, 100.0, 1000.5, 123456.789, 1e15,
                            2e15, 0.0, 1e-15};
    std::vector<double> probes;  // chain values, sampled below
    std::vector<double> edges;   // always probed
    auto chain = [&](double base, int n, bool rising) {
        const double step = CmpDoubleTolerance(std::fabs(base) * 1.01 + 1e-300) / 2;
        for (int k = 0; k < n; k++) {
            double v = base + (rising ? k : -k) * step;
            Insert(v);
            probes.push_back(v);
        }
    };
    for (double b : bases) {
        chain(b, 40, true);
        chain(b, 40, false);
    }
    // Shuffled clusters and the exact neighbours of each base value.
    std::vector<double> more;
    for (double b : bases) {
        const double t = CmpDoubleTolerance(std::fabs(b) + 1);
        for (int k = -30; k <= 30; k++) more.push_back(b + k * t / 8);
        double up = b, down = b;
        for (int k = 0; k < 20; k++) {
            up = std::nextafter(up, HUGE_VAL);
            down = std::nextafter(down, -HUGE_VAL);
            more.push_back(up);
            more.push_back(down);
        }
        edges.push_back(b);
        edges.push_back(b + t / 2);
        edges.push_back(b - t / 2);
        edges.push_back(std::nextafter(b + t / 2, HUGE_VAL));
    }
    std::shuffle(more.begin(), more.end(), rng);
    for (double v : more) Insert(v);
    // Far values, infinities and two NaNs (equal to every value).
    for (double v : {-1e300, 1e300, HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::quiet_NaN(), -0.0}) {
        Insert(v);
        if (!std::isnan(v)) edges.push_back(v);
    }
    // Enough rows for many blocks; then delete a random third.
    for (int i = 0; i < 3000; i++) Insert(bases[rng() % std::size(bases)] + int(rng() % 200 - 100) * 1e-15);
    for (int i = 0; i < 1500; i++) Delete(rng() % live.size());
    ASSERT_GT(x.count, 1);
    ASSERT_EQ(IDXSORT_InOrder(&x), 1);
    // Every edge, a sample of the chains.
    std::shuffle(probes.begin(), probes.end(), rng);
    probes.resize(120);
    for (double p : edges) ASSERT_NO_FATAL_FAILURE(Check(p));
    for (double p : probes) ASSERT_NO_FATAL_FAILURE(Check(p));

    // A NaN search key equals every row: not served, the caller scans.
    int served = 1;
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Search('R', nan, &served).empty());
    EXPECT_EQ(served, 0);
    INTLIST l;
    INTLIST_Init(&l);
    double one = 1;
    EXPECT_EQ(IDXSORT_Between(&x, &nan, &one, &l), 0);
    EXPECT_EQ(l.count, 0);
    INTLIST_Free(&l);
}

TEST(IdxSort, InOrderFindsAKeyOutOfPlace) {
    StoreIndex si(DBTK_FLOAT, 8, 0);
    STORE& s = si.s;
    IDXSORT& x = si.x;
    EXPECT_EQ(IDXSORT_InOrder(&x), 1);  // empty
    for (double v : {1.0, 2.0, 2.0, 3.0}) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        memcpy(STORE_SlotData(&s, r), &v, 8);
        IDXSORT_Insert(&x, STORE_SlotData(&s, r), STORE_IdOf(&s, r));
    }
    EXPECT_EQ(IDXSORT_InOrder(&x), 1);
    std::swap(x.blocks[0][1], x.blocks[0][4]);  // 3.0 first, 1.0 last
    EXPECT_EQ(IDXSORT_InOrder(&x), 0);
    std::swap(x.blocks[0][1], x.blocks[0][4]);
    // Values within the tolerance of each other are still ordered plainly.
    double near = 2.0 + 1e-15;
    memcpy(STORE_Data(&s, x.blocks[0][2]), &near, 8);
    EXPECT_EQ(IDXSORT_InOrder(&x), 0);
}

}  // namespace

namespace {

// The index's ids as one list.
std::vector<int32_t> Flat(const IDXSORT& x) {
    std::vector<int32_t> out;
    for (int32_t b = 0; b < x.count; b++)
        for (int32_t j = 1; j <= x.blocks[b][0]; j++) out.push_back(x.blocks[b][j]);
    return out;
}

// Building an index at once from a list of ids gives the order that
// inserting them one by one, last first, gives: for every key type, with
// many equal keys, FLOATs equal within the tolerance, -0.0, NaN, texts that
// differ in trailing blanks or in bytes above 127, BINARY values of every
// length, and no ids at all; and with as many distinct keys as a build
// groups its ids by, one more, and many more (numbers and texts, equal
// texts written with and without trailing blanks).
TEST(IdxSortBuild, BuildFromMatchesInsertsOneByOne) {
    IDXSORT_InitPool();
    struct Case {
        std::string what;
        char type;
        int32_t size;
        std::function<void(std::mt19937&, char*)> value;
    };
    const double floats[] = {1.0,
                             1.0 + 1e-15,
                             1.0 - 1e-15,
                             0.0,
                             -0.0,
                             std::nan(""),
                             -std::nan(""),
                             1e15,
                             1e15 + 0.25,
                             -3.5,
                             std::numeric_limits<double>::infinity()};
    std::vector<Case> cases = {
        {"INTEGER", DBTK_INTEGER, 4,
         [](std::mt19937& r, char* v) {
             int32_t k = int32_t(r() % 9) - 4;
             memcpy(v, &k, 4);
         }},
        {"INTEGER extremes", DBTK_INTEGER, 4,
         [](std::mt19937& r, char* v) {
             int32_t k = r() % 2 ? INT32_MIN + int32_t(r() % 3) : INT32_MAX - int32_t(r() % 3);
             memcpy(v, &k, 4);
         }},
        {"SMALLINT", DBTK_SMALLINT, 2,
         [](std::mt19937& r, char* v) {
             int16_t k = int16_t(int(r() % 5) * 16000 - 32000);
             memcpy(v, &k, 2);
         }},
        {"FLOAT", DBTK_FLOAT, 8, [&floats](std::mt19937& r, char* v) { memcpy(v, &floats[r() % 11], 8); }},
        {"CHARACTER", DBTK_CHARACTER, 6,
         [](std::mt19937& r, char* v) {
             const char* t[] = {"", "a", "a  ", "a\x01", "\xe9", "b", "a b"};
             memset(v, 0, 6);
             strcpy(v, t[r() % 7]);
         }},
        // Texts that agree in their first word or more, compared a word at a time.
        {"CHARACTER, long common start", DBTK_CHARACTER, 14,
         [](std::mt19937& r, char* v) {
             const char* t[] = {"commonprefix",
                                "commonprefix ",
                                "commonprefiy",
                                "commonpr",
                                "commonpr\x01",
                                "commonpr\xe9",
                                "",
                                "commonprefix\x7f",
                                "commonpr   "};
             memset(v, 0, 14);
             strcpy(v, t[r() % 9]);
         }},
        {"DATE", DBTK_DATE, 4,
         [](std::mt19937& r, char* v) {
             unsigned char d[4] = {0xD0, 0x07, uint8_t(1 + r() % 3), uint8_t(1 + r() % 2)};
             memcpy(v, d, 4);
         }},
        {"TIME", DBTK_TIME, 3,
         [](std::mt19937& r, char* v) {
             unsigned char t[3] = {uint8_t(r() % 2), uint8_t(r() % 3), 0};
             memcpy(v, t, 3);
         }},
        {"TIMESTAMP", DBTK_TIMESTAMP, 12,
         [](std::mt19937& r, char* v) {
             unsigned char t[12] = {0xD0, 0x07, 1, uint8_t(1 + r() % 2), 0, 0, 0, 0};
             int32_t us = int32_t(r() % 3);
             memcpy(t + 8, &us, 4);
             memcpy(v, t, 12);
         }},
        {"BINARY", DBTK_BINARY, 6,
         [](std::mt19937& r, char* v) {
             int16_t n = int16_t(r() % 5);
             memset(v, 0, 6);
             memcpy(v, &n, 2);
             for (int k = 0; k < n; k++) v[2 + k] = char(r() % 2 ? 0xFF : 'a');
         }},
    };
    // Every one of `keys` distinct keys turns up (the ids are shuffled after).
    auto counted_ints = [](int keys) {
        return [keys, i = 0](std::mt19937&, char* v) mutable {
            const int32_t k = (i++ % keys) * 7919 - 1000000;
            memcpy(v, &k, 4);
        };
    };
    auto counted_texts = [](int keys) {
        return [keys, i = 0](std::mt19937& r, char* v) mutable {
            memset(v, 0, 14);
            snprintf(v, 14, r() % 2 ? "sharedpf%d" : "sharedpf%d ", i++ % keys);
        };
    };
    for (int keys : {256, 257, 2000}) {
        const std::string k = std::to_string(keys);
        cases.push_back({"INTEGER " + k + " keys", DBTK_INTEGER, 4, counted_ints(keys)});
        cases.push_back({"CHARACTER " + k + " keys", DBTK_CHARACTER, 14, counted_texts(keys)});
    }
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        for (int32_t n : {0, 1, 7, 2500}) {
            SCOPED_TRACE(c.what + " " + std::to_string(n));
            STORE s;
            STORE_Init(&s);
            STORE_SetRowSize(&s, 16);
            std::vector<int32_t> ids;
            for (int32_t i = 0; i < n; i++) {
                ROWSLOT* r = STORE_NewRow(&s, 1);
                c.value(rng, STORE_SlotData(&s, r) + 2);
                ids.push_back(STORE_IdOf(&s, r));
            }
            std::shuffle(ids.begin(), ids.end(), rng);
            IDXSORT built, inserted;
            IDXSORT_Init(&built, &s, c.type, 2, c.size);
            IDXSORT_Init(&inserted, &s, c.type, 2, c.size);
            for (size_t k = ids.size(); k-- > 0;)
                IDXSORT_Insert(&inserted, STORE_Data(&s, ids[k]) + 2, ids[k]);
            IDXSORT_BuildFrom(&built, ids.data(), n);
            EXPECT_EQ(Flat(built), Flat(inserted));
            EXPECT_EQ(IDXSORT_InOrder(&built), 1);
            IDXSORT_Free(&built);
            IDXSORT_Free(&inserted);
            STORE_Free(&s);
        }
    }
}

// Inserts, deletes and replacements (keys kept and keys changed) in random
// order give the order of the rule the index keeps, a new id before the ids
// whose key equals its own: checked against that rule applied to the ids in
// the order they entered, for every type whose keys the index holds beside
// its ids and for one whose keys it reads from the rows, with few distinct
// keys, so that runs of equal keys span blocks; also with the index built
// at once half-way, so that the changes after it meet short blocks. A case
// per key type, side by side.
struct HeldKeysCase {
    const char* what;
    char type;
    std::function<void(std::mt19937&, char*)> value;
};

const double kHeldKeysFloats[] = {1.0, 1.0 + 1e-15, -0.0, 0.0, std::nan(""), -3.5, 1e300, -1e300};

const std::vector<HeldKeysCase>& HeldKeysCases() {
    static const std::vector<HeldKeysCase> cases = {
        {"INTEGER", DBTK_INTEGER,
         [](std::mt19937& r, char* v) {
             int32_t k = int32_t(r() % 23) - 11;
             memcpy(v, &k, 4);
         }},
        {"SMALLINT", DBTK_SMALLINT,
         [](std::mt19937& r, char* v) {
             int16_t k = int16_t(int(r() % 7) * 9000 - 32000);
             memcpy(v, &k, 2);
         }},
        {"FLOAT", DBTK_FLOAT, [](std::mt19937& r, char* v) { memcpy(v, &kHeldKeysFloats[r() % 8], 8); }},
        {"CHARACTER", DBTK_CHARACTER,
         [](std::mt19937& r, char* v) {
             const char* t[] = {"a", "a  ", "b", "\xe9", ""};
             memset(v, 0, 8);
             strcpy(v, t[r() % 5]);
         }},
    };
    return cases;
}

class IdxSortHeldKeys : public ::testing::TestWithParam<size_t> {};

TEST_P(IdxSortHeldKeys, ChangesKeepTheOrderOfTheRule) {
    IDXSORT_InitPool();
    const HeldKeysCase& c = HeldKeysCases()[GetParam()];
    std::mt19937 rng(2024 + unsigned(GetParam()));
    for (const bool rebuilt : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (rebuilt ? ", built at once half-way" : ""));
        StoreIndex si(c.type, 12, 2);
        STORE& s = si.s;
        IDXSORT& x = si.x;
        const bool numbers = x.key_width != 0;
        EXPECT_EQ(numbers, c.type != DBTK_CHARACTER);
        auto less = [&](int32_t a, int32_t b) {
            const char* ka = STORE_Data(&s, a) + 2;
            const char* kb = STORE_Data(&s, b) + 2;
            if (numbers) return IDXSORT_KeyImage(&x, ka) < IDXSORT_KeyImage(&x, kb);
            return CmpData(c.type, ka, kb) < 0;
        };
        std::vector<int32_t> entered;  // ids in the index, in the order they entered
        auto enter = [&](int32_t id) { entered.push_back(id); };
        auto leave = [&](int32_t id) { entered.erase(std::find(entered.begin(), entered.end(), id)); };
        auto new_row = [&](const char* like) {
            ROWSLOT* r = STORE_NewRow(&s, 1);
            if (like != nullptr)
                memcpy(STORE_SlotData(&s, r) + 2, like, 8);
            else
                c.value(rng, STORE_SlotData(&s, r) + 2);
            return STORE_IdOf(&s, r);
        };
        for (int step = 0; step < 15000; step++) {
            if (step == 6000 && rebuilt) {
                // Filled at once, into short blocks, in the order the
                // entries made: the changes after it widen them. (With
                // whole blocks waiting, a build would take those.)
                std::vector<int32_t> last_first(entered.rbegin(), entered.rend());
                IDXSORT_Clear(&x);
                const std::vector<int32_t*> drained = DrainPool();
                IDXSORT_BuildFrom(&x, last_first.data(), static_cast<int32_t>(last_first.size()));
                for (int32_t* p : drained) IDXSORT_FreeBlock(p);
                ASSERT_GT(x.count, 2);
                EXPECT_EQ(IDXSORT_BlockRoom(x.blocks[0]), IDXSORT_SHORT_IDS);
            }
            const unsigned op = step < 6000 ? 0 : rng() % 4;
            if (op == 0 || entered.empty()) {
                const int32_t id = new_row(nullptr);
                IDXSORT_Insert(&x, STORE_Data(&s, id) + 2, id);
                enter(id);
                continue;
            }
            const int32_t old = entered[rng() % entered.size()];
            if (op == 1) {
                EXPECT_EQ(IDXSORT_Delete(&x, STORE_Data(&s, old) + 2, old), 1);
                leave(old);
                STORE_FreeRow(&s, old);
                continue;
            }
            // A new version of the row: with the same key (2) or a new one (3),
            // or the row itself back under its own key.
            const int32_t id = rng() % 8 == 0 ? old : new_row(op == 2 ? STORE_Data(&s, old) + 2 : nullptr);
            char was[8];
            memcpy(was, STORE_Data(&s, old) + 2, 8);
            IDXSORT_Replace(&x, was, old, STORE_Data(&s, id) + 2, id);
            leave(old);
            enter(id);
            if (id != old) STORE_FreeRow(&s, old);
        }
        std::vector<int32_t> want(entered.rbegin(), entered.rend());
        std::stable_sort(want.begin(), want.end(), less);
        EXPECT_EQ(Flat(x), want);
        EXPECT_GT(x.count, 2);
        char msg[200];
        EXPECT_EQ(IDXSORT_Check(&x, msg, sizeof msg), 1) << msg;
    }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, IdxSortHeldKeys, ::testing::Range(size_t(0), HeldKeysCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(HeldKeysCases()[info.param].what);
                         });

}  // namespace
