// IDXARRAY: head cells, chains across blocks, stable indexes across deletes,
// growth of entries and pool, iteration, and the fatal paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/idxarray_internal.h"
#include "foundation/support/foundation_testutil.h"
#include "foundation/testhooks.h"

namespace {

// Each test gets a freshly initialised array that is freed afterwards. IDXARRAY_Free leaves the
// data pointers alone, which is why tests on this fixture may store addresses of local variables
// as entry data.
class IdxArrayTest : public ::testing::Test {
   protected:
    void SetUp() override { IDXARRAY_Init(&a_); }
    void TearDown() override { IDXARRAY_Free(&a_); }
    IDXARRAY a_;
};

// The first character gives the row and the second the column; later characters play no part.
// Letters take columns 0 to 25 and digits start at 25, so '5' in "X5Y" gives 30, and 'Z' and '0'
// fall on the same column. '_' gives 36.
TEST(IdxArrayHead, CellsOfEngineNames) {
    struct Case {
        const char* name;
        int row, col;
    } cases[] = {
        {"AB", 0, 1},  {"ZZ", 25, 25}, {"BZ", 1, 25},    {"A0", 0, 25},
        {"A9", 0, 34}, {"Q_", 16, 36}, {"TABLE", 19, 0}, {"X5Y", 23, 30},
    };
    for (const Case& c : cases) {
        int row = -1, col = -1;
        IDXARRAY_HeadCell(c.name, &row, &col);
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(col, c.col) << c.name;
    }
}

// Only the range is checked here, not which cell a name gets. What matters is that characters
// outside A-Z, 0-9 and '_' can't index past the head table. The -1 start values make an output
// that was never set fail as well.
TEST(IdxArrayHead, OddNamesStayInsideTheTable) {
    for (const char* name : {"ab", "a\xff", "\x01\x02", "1A", "__", "Z~", "A!"}) {
        int row = -1, col = -1;
        IDXARRAY_HeadCell(name, &row, &col);
        EXPECT_GE(row, 0) << name;
        EXPECT_LT(row, IDXARRAY_ROWS) << name;
        EXPECT_GE(col, 0) << name;
        EXPECT_LT(col, IDXARRAY_COLS) << name;
    }
}

TEST_F(IdxArrayTest, AddFindAndGet) {
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "NONE"), -1);  // no pool yet
    int data[3];
    EXPECT_EQ(IDXARRAY_Add(&a_, "CUSTOMER", &data[0]), 0);
    // Both names start with "CU", so only a comparison of the whole name tells them apart.
    EXPECT_EQ(IDXARRAY_Add(&a_, "CUSTOMERS", &data[1]), 1);  // same chain
    EXPECT_EQ(IDXARRAY_Add(&a_, "ORDERS", &data[2]), 2);
    // A value that is neither an index nor the -1 of a failed search, so a write to it can be
    // seen.
    int32_t idx = -5;
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&a_, "CUSTOMERS", &idx);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(idx, 1);
    EXPECT_STREQ(e->name, "CUSTOMERS");
    EXPECT_EQ(e->data, &data[1]);
    EXPECT_EQ(IDXARRAY_Find(&a_, "ORDERS", nullptr)->data, &data[2]);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "CUSTOMER"), 0);
    // A stored name matches only in full and in the same case: a shorter prefix, a lower case
    // spelling and a longer name all miss.
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "CUSTOM"), -1);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "customer"), -1);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "CUSTOMERSX"), -1);
    // The result points into the entry array itself, not at a copy.
    EXPECT_EQ(IDXARRAY_Get(&a_, 2), &a_.entries[2]);
    EXPECT_EQ(IDXARRAY_GetName(&a_, 0)->data, &data[0]);
    EXPECT_EQ(IDXARRAY_Get(&a_, 3), nullptr);
    EXPECT_EQ(IDXARRAY_Get(&a_, -1), nullptr);
    EXPECT_EQ(IDXARRAY_Count(&a_), 3);

    idx = -5;
    EXPECT_EQ(IDXARRAY_Find(&a_, "", &idx), nullptr);
    // A name of one character can't select a head cell. A search just reports it as not found,
    // while IDXARRAY_Add ends the program for it.
    EXPECT_EQ(IDXARRAY_Find(&a_, "C", &idx), nullptr);
    EXPECT_EQ(IDXARRAY_Find(&a_, nullptr, &idx), nullptr);
    EXPECT_EQ(IDXARRAY_Find(&a_, "MISSING", &idx), nullptr);
    EXPECT_EQ(idx, -5);  // untouched when not found
}

// A block holds nine slots. "AB0X" to "AB8X" fill block 0 and "AB9X" needs block 1, which is
// reached through the link slot of block 0. The head cell keeps pointing at the first block.
TEST_F(IdxArrayTest, TenNamesOfOneHeadCellSpanTwoBlocks) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++) names.push_back("AB" + std::to_string(i) + "X");
    for (size_t i = 0; i < names.size(); i++) IDXARRAY_Add(&a_, names[i].c_str(), nullptr);
    EXPECT_EQ(a_.pool_count, 2);
    EXPECT_EQ(a_.head[0][1], 0);
    EXPECT_EQ(a_.pool[0].slot[IDXARRAY_LINK], 1);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(IDXARRAY_FindIndex(&a_, names[i].c_str()), static_cast<int32_t>(i)) << names[i];
}

TEST_F(IdxArrayTest, SecondCharacterDigitUnderscoreAndZ) {
    IDXARRAY_Add(&a_, "AZ", nullptr);
    IDXARRAY_Add(&a_, "A0", nullptr);  // shares the head cell of "AZ"
    IDXARRAY_Add(&a_, "A_", nullptr);
    IDXARRAY_Add(&a_, "A1", nullptr);
    EXPECT_EQ(a_.pool_count, 3);  // AZ/A0 chain, A_ chain, A1 chain
    // The column of 'Z' and '0' is 25, and its chain starts in block 0 because "AZ" was the first
    // name added.
    EXPECT_EQ(a_.head[0][25], 0);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "AZ"), 0);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "A0"), 1);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "A_"), 2);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "A1"), 3);
}

TEST_F(IdxArrayTest, DeletedEntriesKeepTheirIndexAndAreSkipped) {
    int d0, d1, d2;
    IDXARRAY_Add(&a_, "ONE", &d0);
    IDXARRAY_Add(&a_, "TWO", &d1);
    IDXARRAY_Add(&a_, "THREE", &d2);  // same chain as TWO
    // Deleting hides the entry from searches and iteration but doesn't move later entries, so
    // indexes held by callers stay valid.
    IDXARRAY_Delete(&a_, 1);
    EXPECT_EQ(IDXARRAY_Find(&a_, "TWO", nullptr), nullptr);
    EXPECT_EQ(IDXARRAY_Get(&a_, 1), nullptr);
    EXPECT_EQ(a_.entries[1].data, &d1);  // kept for FreeAll
    EXPECT_EQ(IDXARRAY_Count(&a_), 2);
    // The field counts every index handed out, deleted ones included, while IDXARRAY_Count gives
    // the live entries only.
    EXPECT_EQ(a_.count, 3);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "THREE"), 2);  // found past the deleted slot

    // Iteration keeps its position in the array, so each pass has to start with a rewind.
    IDXARRAY_Rewind(&a_);
    std::vector<std::string> seen;
    while (IDXARRAY_ENTRY* e = IDXARRAY_Next(&a_)) seen.push_back(e->name);
    EXPECT_EQ(seen, (std::vector<std::string>{"ONE", "THREE"}));
    EXPECT_EQ(IDXARRAY_Next(&a_), nullptr);

    // Added again: a new index at the end; its chain reuses the freed slot.
    int32_t pool_before = a_.pool_count;
    // Index 1 isn't handed out again: the new entry gets 3, the number of indexes used so far.
    // That is also why "TWO" comes last in the second pass.
    EXPECT_EQ(IDXARRAY_Add(&a_, "TWO", &d0), 3);
    EXPECT_EQ(a_.pool_count, pool_before);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "TWO"), 3);
    EXPECT_EQ(IDXARRAY_Count(&a_), 3);

    IDXARRAY_Rewind(&a_);
    seen.clear();
    while (IDXARRAY_ENTRY* e = IDXARRAY_Next(&a_)) seen.push_back(e->name);
    EXPECT_EQ(seen, (std::vector<std::string>{"ONE", "THREE", "TWO"}));
}

TEST_F(IdxArrayTest, DuplicateNamesAreAllowed) {
    IDXARRAY_Add(&a_, "DUP", nullptr);
    IDXARRAY_Add(&a_, "DUP", nullptr);
    // A search returns the first live entry in the chain, so the second "DUP" can be reached by
    // name only once the first is deleted.
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "DUP"), 0);
    IDXARRAY_Delete(&a_, 0);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "DUP"), 1);
}

// Nine names starting with "FU" fill one block exactly, and 99 more names with a pair of first
// letters each take one block apiece. Block 101 is then needed to extend an existing chain, so the
// old last block must be linked to the new one even though the pool has just been enlarged.
TEST_F(IdxArrayTest, EntryArrayAndPoolGrowWithoutLosingChains) {
    // A chain whose only block is full, then 99 single-entry chains: 100 blocks.
    for (int i = 0; i < 9; i++) IDXARRAY_Add(&a_, ("FULL" + std::to_string(i)).c_str(), nullptr);
    std::vector<std::string> others;
    for (int r = 0; r < 26 && others.size() < 99; r++)
        for (char c = 'A'; c <= 'Z' && others.size() < 99; c++) {
            // The names run from "AAQ" to "DUQ": 26 each for A, B and C, then 21 for D. With
            // letters only, no two of them meet in the column that 'Z' shares with '0'.
            std::string n{static_cast<char>('A' + r), c, 'Q'};
            if (n.compare(0, 2, "FU") == 0) continue;
            others.push_back(n);
        }
    for (const std::string& n : others) IDXARRAY_Add(&a_, n.c_str(), nullptr);
    EXPECT_EQ(a_.count, 108);
    EXPECT_EQ(a_.capacity, 600);  // the 101st entry grew it
    EXPECT_EQ(a_.pool_count, 100);
    EXPECT_EQ(a_.pool_capacity, 100);
    // The 101st block belongs to the full chain: the pool moves and grows.
    IDXARRAY_Add(&a_, "FULL9", nullptr);
    EXPECT_EQ(a_.pool_count, 101);
    EXPECT_EQ(a_.pool_capacity, 600);
    // "FULL9" came after 9 + 99 entries and so has index 108; the other names start at index 9.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(IDXARRAY_FindIndex(&a_, ("FULL" + std::to_string(i)).c_str()), i < 9 ? i : 108);
    for (size_t i = 0; i < others.size(); i++)
        ASSERT_EQ(IDXARRAY_FindIndex(&a_, others[i].c_str()), static_cast<int32_t>(9 + i));
}

// The 44 characters are stored as "LONG" and 27 N's. Searches cut the name they are given in the
// same way, so the full name and its first 31 characters both match, while 30 characters are a
// different name. "LOWER" shares the chain and must still be found.
TEST_F(IdxArrayTest, LongNamesAreCutTo31Characters) {
    std::string longname = "LONG" + std::string(40, 'N');
    int32_t i = IDXARRAY_Add(&a_, longname.c_str(), nullptr);
    IDXARRAY_Add(&a_, "LOWER", nullptr);
    EXPECT_EQ(std::string(a_.entries[i].name), longname.substr(0, 31));
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, longname.c_str()), i);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, longname.substr(0, 31).c_str()), i);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, longname.substr(0, 30).c_str()), -1);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "LOWER"), 1);
}

// A reset restarts the indexes at 0 and empties the chains, but the next add writes into the same
// allocation.
TEST_F(IdxArrayTest, ResetForgetsEntriesAndKeepsStorage) {
    IDXARRAY_Add(&a_, "KEEP", nullptr);
    IDXARRAY_ENTRY* storage = a_.entries;
    IDXARRAY_Reset(&a_);
    EXPECT_EQ(a_.count, 0);
    EXPECT_EQ(a_.pool_count, 0);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "KEEP"), -1);
    EXPECT_EQ(IDXARRAY_Add(&a_, "NEW", nullptr), 0);
    EXPECT_EQ(a_.entries, storage);
    EXPECT_EQ(IDXARRAY_FindIndex(&a_, "NEW"), 0);
}

// The array as its rule reads, kept the plain way: per head cell a chain of
// slots (an entry index, or -2 for a deleted one); an add takes the first
// -2 slot or goes to the end; a find walks to the first live entry of the
// name. The array must give the same answers and hold the same chains,
// also once it is large enough to keep its fast index.
struct LiteralArray {
    std::vector<std::vector<int32_t>> chains =
        std::vector<std::vector<int32_t>>(IDXARRAY_ROWS * IDXARRAY_COLS);
    // The position in this vector is the entry's index, so deleted names are blanked rather than
    // erased.
    std::vector<std::string> names;  // "" for a deleted entry

    static int Cell(const std::string& name) {
        int row, col;
        IDXARRAY_HeadCell(name.c_str(), &row, &col);
        // Flattens row and column into one number; ChainOf splits it again with the same column
        // count.
        return row * IDXARRAY_COLS + col;
    }
    int32_t Add(const std::string& name) {
        const int32_t index = static_cast<int32_t>(names.size());
        names.push_back(name.substr(0, IDXARRAY_MAXNAME));
        std::vector<int32_t>& chain = chains[static_cast<size_t>(Cell(name))];
        // Only the first hole is taken, so a later entry can stand before an older one in the
        // chain. With duplicate names this decides which one a search returns.
        auto hole = std::find(chain.begin(), chain.end(), IDXARRAY_DELETED);
        if (hole != chain.end())
            *hole = index;
        else
            chain.push_back(index);
        return index;
    }
    void Delete(int32_t index) {
        // The cell is worked out from the name, so this has to come before the name is cleared.
        // The index must belong to a live entry, because the search result below is used
        // unchecked.
        std::vector<int32_t>& chain = chains[static_cast<size_t>(Cell(names[static_cast<size_t>(index)]))];
        *std::find(chain.begin(), chain.end(), index) = IDXARRAY_DELETED;
        names[static_cast<size_t>(index)].clear();
    }
    int32_t Find(const std::string& name) const {
        for (int32_t slot : chains[static_cast<size_t>(Cell(name))])
            if (slot >= 0 && names[static_cast<size_t>(slot)] == name.substr(0, IDXARRAY_MAXNAME))
                return slot;
        return -1;
    }
};

// The slots of a chain of the array, in order.
std::vector<int32_t> ChainOf(const IDXARRAY& a, int cell) {
    std::vector<int32_t> out;
    // Follows the blocks from the head cell through their link slots. An end mark stops the
    // reading of a block, but deleted slots are copied out too, so holes can be compared with the
    // model.
    for (int32_t b = a.head[cell / IDXARRAY_COLS][cell % IDXARRAY_COLS]; b != IDXARRAY_END;) {
        const int32_t* s = a.pool[b].slot;
        for (int i = 0; i < IDXARRAY_SLOTS && s[i] != IDXARRAY_END; i++) out.push_back(s[i]);
        b = s[IDXARRAY_LINK];
    }
    return out;
}

TEST_F(IdxArrayTest, ManyNamesOfOneChainAreFoundAsTheChainWalkFindsThem) {
    // Names that share their first two characters (one long chain), names
    // added twice, deletes that leave holes an add fills, across the size
    // from which the array keeps its fast index.
    LiteralArray literal;
    // The fixed seed repeats the same operations in every run, so a reported op number can be
    // reproduced.
    std::mt19937 rng(3401);
    std::vector<std::string> pool;
    for (int i = 0; i < 150; i++) pool.push_back("AB" + std::to_string(i));
    for (int i = 0; i < 10; i++) pool.push_back("Q" + std::string(1, static_cast<char>('A' + i)) + "X");
    pool.push_back("AB" + std::string(40, 'L'));  // cut to 31 characters
    std::vector<int32_t> live;
    // A failed ASSERT leaves only this lambda. The callers wrap it in ASSERT_NO_FATAL_FAILURE so
    // that the test itself stops too.
    auto check = [&](const std::string& name, int op) {
        ASSERT_EQ(IDXARRAY_FindIndex(&a_, name.c_str()), literal.Find(name)) << name << " after op " << op;
    };
    for (int op = 0; op < 3000; op++) {
        const uint32_t r = rng() % 100;
        if (r < 30 && !live.empty()) {
            const size_t at = rng() % live.size();
            literal.Delete(live[at]);
            IDXARRAY_Delete(&a_, live[at]);
            // The order of this list doesn't matter, so the last index fills the gap and a random
            // pick always hits a live entry.
            live[at] = live.back();
            live.pop_back();
        } else if (op == 2000) {
            // Model, array and list of live indexes are emptied together; otherwise their indexes
            // would no longer agree.
            literal = LiteralArray();
            IDXARRAY_Reset(&a_);
            live.clear();
        } else {
            const std::string& name = pool[rng() % pool.size()];
            const int32_t index = literal.Add(name);
            ASSERT_EQ(IDXARRAY_Add(&a_, name.c_str(), nullptr), index);
            live.push_back(index);
        }
        // Every name now and then, a few of them after each change.
        if (op % 250 == 0) {
            for (const std::string& name : pool) ASSERT_NO_FATAL_FAILURE(check(name, op));
        } else {
            for (int k = 0; k < 6; k++) ASSERT_NO_FATAL_FAILURE(check(pool[rng() % pool.size()], op));
        }
    }
    for (const std::string& name : pool) ASSERT_NO_FATAL_FAILURE(check(name, 3000));
    EXPECT_NE(a_.fast, nullptr) << "a large array keeps its fast index";
    // Equal search results could hide a hole or an entry in the wrong place, so the chains are
    // also compared slot by slot.
    for (int cell = 0; cell < IDXARRAY_ROWS * IDXARRAY_COLS; cell++)
        ASSERT_EQ(ChainOf(a_, cell), literal.chains[static_cast<size_t>(cell)]) << "chain " << cell;
}

TEST_F(IdxArrayTest, AddsAndFindsInALongChainTakeStepsInProportionToTheirNumber) {
    // 20,000 names of one head cell: walked, each add and find would read the
    // whole chain (200 million slots); the fast index reads a few each.
    const FOUNDATION_WORK at = FOUNDATION_Work;
    for (int i = 0; i < 20000; i++) IDXARRAY_Add(&a_, ("A0" + std::to_string(i)).c_str(), nullptr);
    for (int i = 0; i < 20000; i++) ASSERT_EQ(IDXARRAY_FindIndex(&a_, ("A0" + std::to_string(i)).c_str()), i);
    // 20,000 adds and 20,000 finds at 20 steps each allow 800,000 steps. Counting steps instead of
    // time keeps the result independent of the machine.
    EXPECT_LT(FOUNDATION_Work.name_steps - at.name_steps, 20u * 40000u);
}

TEST(IdxArrayFree, FreeAllFreesDeletedEntriesDataToo) {
    size_t before = foundation_test::HeapBytes();
    IDXARRAY a;
    IDXARRAY_Init(&a);
    IDXARRAY_Add(&a, "T1", MEM_Malloc(40));
    // This entry is deleted below, yet its block must still be released, since a deleted entry
    // keeps its data pointer.
    IDXARRAY_Add(&a, "T2", MEM_Malloc(400));
    IDXARRAY_Add(&a, "T3", nullptr);
    IDXARRAY_Delete(&a, 1);
    IDXARRAY_FreeAll(&a);
    EXPECT_HEAP_BACK(before);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, -1);
    EXPECT_EQ(a.pool_capacity, -1);
    EXPECT_EQ(a.entries, nullptr);
    // Usable again after a free.
    EXPECT_EQ(IDXARRAY_Add(&a, "AGAIN", nullptr), 0);
    EXPECT_EQ(IDXARRAY_FindIndex(&a, "AGAIN"), 0);
    IDXARRAY_Free(&a);
    EXPECT_HEAP_BACK(before);
}

// The data stays the caller's, who has to free it after the array is gone.
TEST(IdxArrayFree, FreeLeavesTheDataAlone) {
    IDXARRAY a;
    IDXARRAY_Init(&a);
    char* data = MEM_StrDup("still mine");
    IDXARRAY_Add(&a, "D1", data);
    IDXARRAY_Free(&a);
    EXPECT_STREQ(data, "still mine");
    MEM_Free(data);
}

// Each EXPECT_EXIT runs its statement in a child process, so the array here is unchanged by it.
// Only the plain calls in between alter it.
TEST(IdxArrayDeath, BadNamesAndUnknownIndexesEndTheProgram) {
    IDXARRAY a;
    IDXARRAY_Init(&a);
    EXPECT_EXIT(IDXARRAY_Add(&a, "", nullptr), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Add\\) Name not defined\n");
    EXPECT_EXIT(IDXARRAY_Add(&a, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Add\\) Name not defined\n");
    EXPECT_EXIT(IDXARRAY_Add(&a, "Q", nullptr), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Add\\) Invalid name 'Q'\n");
    EXPECT_EXIT(IDXARRAY_Delete(&a, 0), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Delete\\) Index not found\n");
    IDXARRAY_Add(&a, "ONLY", nullptr);
    // With one entry only index 0 exists, so 1 and -1 test both sides of the range.
    EXPECT_EXIT(IDXARRAY_Delete(&a, 1), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Delete\\) Index not found\n");
    EXPECT_EXIT(IDXARRAY_Delete(&a, -1), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Delete\\) Index not found\n");
    IDXARRAY_Delete(&a, 0);
    // The index is still in range, but its entry is already deleted, and deleting it twice is
    // fatal.
    EXPECT_EXIT(IDXARRAY_Delete(&a, 0), ::testing::ExitedWithCode(1),
                "\\(IDXARRAY_Delete\\) Index not found\n");
    IDXARRAY_Free(&a);
}

}  // namespace
