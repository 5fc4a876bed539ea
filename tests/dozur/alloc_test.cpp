// DOZUR's allocator: the out-of-memory exits, call counting, the allocation
// record and its listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dozur/alloc.h"
#include "dozur/support/messages.h"
#include "foundation/msg.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes held (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
// Without a quarantine the sanitizer's allocator hands a freed address out
// again, which the reused-address case needs.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

class AllocTest : public ::testing::Test {
   protected:
    void SetUp() override {
        g_messages.clear();
        MSG_SetOutputFunc(CollectMessage);
        mycount_off();
        mycheck_off();
        mycheck_reset();
    }
    void TearDown() override {
        mycount_off();
        mycheck_off();
        mycheck_reset();
        MSG_SetOutputFunc(nullptr);
    }
};

MYCHECK_STATE State() {
    MYCHECK_STATE s;
    mycheck_state(&s);
    return s;
}

TEST_F(AllocTest, WithAidsOffBehavesAsTheRuntime) {
    const MYCHECK_STATE before = State();
    char* p = static_cast<char*>(mymalloc(10));
    std::memcpy(p, "abcdefghi", 10);
    p = static_cast<char*>(myrealloc(p, 100000));
    EXPECT_STREQ(p, "abcdefghi");
    char* d = mystrdup("copy me");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "copy me");
    EXPECT_NE(d, static_cast<const void*>("copy me"));
    EXPECT_EQ(mystrdup(nullptr), nullptr);
    void* z = mymalloc(0);  // a size of 0 still gives a usable, freeable block
    EXPECT_NE(z, nullptr);
    z = myrealloc(z, 0);
    EXPECT_NE(z, nullptr);
    myfree(z);
    myfree(p);
    myfree(d);
    myfree(nullptr);
    const MYCHECK_STATE after = State();
    EXPECT_EQ(after.count_malloc, before.count_malloc);
    EXPECT_EQ(after.count_realloc, before.count_realloc);
    EXPECT_EQ(after.count_free, before.count_free);
    EXPECT_EQ(after.count_strdup, before.count_strdup);
    EXPECT_EQ(after.record_count, 0);
    EXPECT_EQ(after.free_count, 0);
    EXPECT_EQ(g_messages, "");
}

TEST_F(AllocTest, CountingCountsEachFunctionIncludingNullFree) {
    const MYCHECK_STATE before = State();
    mycount_on();
    void* a = mymalloc(8);
    void* b = mymalloc(8);
    a = myrealloc(a, 64);
    char* s = mystrdup("x");
    myfree(a);
    myfree(b);
    myfree(s);
    myfree(nullptr);
    mycount_off();
    myfree(mymalloc(4));  // not counted
    const MYCHECK_STATE after = State();
    EXPECT_EQ(after.count_malloc - before.count_malloc, 2);
    EXPECT_EQ(after.count_realloc - before.count_realloc, 1);
    EXPECT_EQ(after.count_free - before.count_free, 4);
    EXPECT_EQ(after.count_strdup - before.count_strdup, 1);

    g_messages.clear();
    mycount_print();
    const std::string expected = "mymalloc  (" + std::to_string(after.count_malloc) + ")\n" + "myrealloc (" +
                                 std::to_string(after.count_realloc) + ")\n" + "myfree    (" +
                                 std::to_string(after.count_free) + ")\n" + "mystrdup  (" +
                                 std::to_string(after.count_strdup) + ")\n";
    EXPECT_EQ(g_messages, expected);
}

TEST_F(AllocTest, ListingGroupsFreedAndKeptBlocksBySize) {
    mycheck_on();
    void* a = mymalloc(16);
    void* b = mymalloc(16);
    void* c = mymalloc(40);
    myfree(c);
    g_messages.clear();
    mycheck_list();
    EXPECT_EQ(g_messages,
              "Check-Listing:\n"
              "  3 calls to malloc\n"
              "  total allocated memory is 72 bytes\n"
              "  1 calls to malloc with call to free\n"
              "    1 times of size 40\n"
              "  2 calls to malloc without call to free\n"
              "    2 times of size 16\n"
              "  1 calls to free\n"
              "    0 calls with unknown pointer\n");
    myfree(a);
    myfree(b);
}

TEST_F(AllocTest, SizesAreListedInOrderOfFirstAppearance) {
    mycheck_on();
    std::vector<void*> blocks;
    for (int size : {24, 8, 24, 100, 8, 24}) blocks.push_back(mymalloc(size));
    myfree(blocks[3]);
    g_messages.clear();
    mycheck_list();
    EXPECT_NE(g_messages.find("  5 calls to malloc without call to free\n"
                              "    3 times of size 24\n"
                              "    2 times of size 8\n"
                              "  1 calls to free\n"),
              std::string::npos)
        << g_messages;
    EXPECT_NE(g_messages.find("total allocated memory is 188 bytes"), std::string::npos) << g_messages;
    mycheck_freeall();
}

TEST_F(AllocTest, UnknownAndNullPointersOnFree) {
    mycheck_on();
    void* recorded = mymalloc(12);
    mycheck_off();
    void* unrecorded = mymalloc(12);
    char* dup = mystrdup("never recorded");
    void* moved = mymalloc(1);
    mycheck_on();
    myfree(unrecorded);
    myfree(dup);
    myfree(nullptr);
    myfree(recorded);
    MYCHECK_STATE s = State();
    EXPECT_EQ(s.record_count, 1);
    EXPECT_EQ(s.free_count, 3);
    EXPECT_EQ(s.unknown_count, 2);
    moved = myrealloc(moved, 4096);
    myfree(moved);
    s = State();
    EXPECT_EQ(s.free_count, 4);
    EXPECT_EQ(s.unknown_count, 3);
    mycheck_reset();
    s = State();
    EXPECT_EQ(s.record_count, 0);
    EXPECT_EQ(s.free_count, 0);
    EXPECT_EQ(s.unknown_count, 0);
}

TEST_F(AllocTest, BeyondTheRecordCapacityWarnsOnceAndListsTheFirstBlocks) {
    mycheck_on();
    std::vector<void*> blocks;
    for (int i = 0; i < MYCHECK_SLOTS; ++i) blocks.push_back(mymalloc(2));
    EXPECT_EQ(g_messages, "");
    blocks.push_back(mymalloc(3));
    blocks.push_back(mymalloc(3));
    const std::string warning = "(mymalloc) Warning: Too many mallocs for checking!\n";
    EXPECT_EQ(g_messages, warning);
    g_messages.clear();
    mycheck_list();
    EXPECT_EQ(g_messages,
              "Check-Listing:\n"
              "  10002 calls to malloc\n"
              "    !!! listing only contains first 10000 calls !!!\n"
              "  total allocated memory is 20000 bytes\n"
              "  0 calls to malloc with call to free\n"
              "  10000 calls to malloc without call to free\n"
              "    10000 times of size 2\n"
              "  0 calls to free\n"
              "    0 calls with unknown pointer\n");
    // The two blocks past the record are unknown to it.
    myfree(blocks.back());
    blocks.pop_back();
    myfree(blocks.back());
    blocks.pop_back();
    EXPECT_EQ(State().unknown_count, 2);
    mycheck_freeall();
    EXPECT_EQ(State().record_count, 0);
}

TEST_F(AllocTest, FreeAllFreesOnlyTheBlocksStillInUse) {
    mycheck_on();
    void* a = mymalloc(5);
    void* b = mymalloc(6);
    void* c = mymalloc(7);
    myfree(b);
    mycheck_freeall();  // frees a and c; freeing b again would be a double free
    MYCHECK_STATE s = State();
    EXPECT_EQ(s.record_count, 0);
    EXPECT_EQ(s.free_count, 3);
    EXPECT_EQ(s.unknown_count, 0);
    (void)a;
    (void)c;
    g_messages.clear();
    mycheck_list();
    EXPECT_NE(g_messages.find("  0 calls to malloc\n  total allocated memory is 0 bytes\n"),
              std::string::npos)
        << g_messages;
}

// An address handed out again after its free sits in two slots; the free of
// the live block must mark the live slot, or freeall frees it twice.
TEST_F(AllocTest, ReusedAddressMarksTheSlotStillInUse) {
    mycheck_on();
    void* first = mymalloc(48);
    myfree(first);
    void* again = nullptr;
    for (int i = 0; i < 4096 && again != first; ++i) {
        void* p = mymalloc(48);
        if (p == first) {
            again = p;
            break;
        }
        myfree(p);
    }
    if (again != first) GTEST_SKIP() << "the runtime did not hand the address out again";
    myfree(again);
    mycheck_freeall();  // must free nothing: every slot is marked
    EXPECT_EQ(State().unknown_count, 0);
}

// Bytes the runtime holds for the program now, where the sanitizer counts
// them; -1 elsewhere.
long long HeldBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}

// freeall must give back exactly the recorded blocks still in use: a block
// freed twice aborts under the sanitizer, a block left over (or a live
// block of someone else's freed) shows in the bytes the runtime holds.
void ExpectFreeAllGivesBack(long long live_bytes) {
    const long long before = HeldBytes();
    mycheck_freeall();
    const long long after = HeldBytes();
    EXPECT_EQ(State().record_count, 0);
    if (before < 0) return;
    // The record's own index gives back a few small nodes as well.
    EXPECT_GE(before - after, live_bytes);
    EXPECT_LT(before - after, live_bytes + 4096);
}

// The record follows a block through myrealloc, recording on or off, so the
// listing shows its size now and freeall frees it where it lives.
TEST_F(AllocTest, ReallocMovesTheRecordWithTheBlock) {
    mycheck_on();
    void* r = mymalloc(8);
    r = myrealloc(r, 100000);
    void* s = mymalloc(16);
    mycheck_off();
    s = myrealloc(s, 50000);  // recording off: the record still follows
    void* gone = nullptr;
    mycheck_on();
    gone = mymalloc(24);
    gone = myrealloc(gone, 70000);
    myfree(gone);  // found at its new address: marked, not unknown
    void* unrecorded = nullptr;
    unrecorded = myrealloc(unrecorded, 32);  // made by realloc: never recorded
    g_messages.clear();
    mycheck_list();
    EXPECT_EQ(g_messages,
              "Check-Listing:\n"
              "  3 calls to malloc\n"
              "  total allocated memory is 220000 bytes\n"
              "  1 calls to malloc with call to free\n"
              "    1 times of size 70000\n"
              "  2 calls to malloc without call to free\n"
              "    1 times of size 100000\n"
              "    1 times of size 50000\n"
              "  1 calls to free\n"
              "    0 calls with unknown pointer\n");
    ExpectFreeAllGivesBack(150000);
    myfree(unrecorded);
    EXPECT_EQ(State().unknown_count, 1);
}

// A recorded block freed while recording is off is marked all the same (the
// counts of frees run only while recording); freeall then leaves it alone.
TEST_F(AllocTest, FreeWhileRecordingIsOffMarksTheRecord) {
    mycheck_on();
    void* a = mymalloc(16000);
    void* b = mymalloc(32000);
    mycheck_off();
    myfree(a);
    MYCHECK_STATE st = State();
    EXPECT_EQ(st.free_count, 0);
    EXPECT_EQ(st.unknown_count, 0);
    mycheck_on();
    g_messages.clear();
    mycheck_list();
    EXPECT_NE(g_messages.find("  1 calls to malloc with call to free\n"
                              "    1 times of size 16000\n"
                              "  1 calls to malloc without call to free\n"
                              "    1 times of size 32000\n"),
              std::string::npos)
        << g_messages;
    ExpectFreeAllGivesBack(32000);
    st = State();
    EXPECT_EQ(st.free_count, 1);  // b, given to myfree by freeall while recording
    (void)b;
}

// Every way a recorded block can end: kept, freed on, freed off, grown on,
// grown off, freed after growing, its address handed out again to a block
// outside the record. freeall frees each live one exactly once, whether
// recording is on or off when it runs.
TEST_F(AllocTest, FreeAllFreesEachLiveBlockExactlyOnce) {
    for (bool on_at_end : {true, false}) {
        mycheck_reset();
        mycheck_on();
        void* kept = mymalloc(10000);
        void* freed_on = mymalloc(11000);
        void* freed_off = mymalloc(12000);
        void* grown_on = mymalloc(8);
        void* grown_off = mymalloc(8);
        void* grown_freed = mymalloc(8);
        void* reused = mymalloc(13000);
        myfree(freed_on);
        grown_on = myrealloc(grown_on, 20000);
        grown_freed = myrealloc(grown_freed, 30000);
        myfree(grown_freed);
        myfree(reused);
        mycheck_off();
        myfree(freed_off);
        grown_off = myrealloc(grown_off, 40000);
        // Outside the record, and quite possibly at the address just freed.
        void* outsider = mymalloc(13000);
        if (on_at_end) mycheck_on();
        ExpectFreeAllGivesBack(10000 + 20000 + 40000);
        std::memset(outsider, 1, 13000);  // still ours
        myfree(outsider);
        (void)kept;
    }
}

TEST_F(AllocTest, ImpossibleRequestsEndTheProgramWithStatusOne) {
    EXPECT_EXIT(
        {
            MSG_SetOutputFunc(nullptr);
            mymalloc(-1);
        },
        ::testing::ExitedWithCode(1), "\\(malloc\\) Out of memory!");
    EXPECT_EXIT(
        {
            MSG_SetOutputFunc(nullptr);
            void* p = mymalloc(8);
            myrealloc(p, -5);
        },
        ::testing::ExitedWithCode(1), "\\(realloc\\) Out of memory!");
    EXPECT_EXIT(
        {
            MSG_SetOutputFunc(nullptr);
            mystrdup_or_exit(nullptr);
        },
        ::testing::ExitedWithCode(1), "\\(mystrdup\\) Out of memory!");
}

TEST_F(AllocTest, StrdupOrExitCopiesAndCountsAsStrdup) {
    const MYCHECK_STATE before = State();
    mycount_on();
    char* copy = mystrdup_or_exit("abc");
    mycount_off();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(State().count_strdup - before.count_strdup, 1);
    myfree(copy);
}

}  // namespace
