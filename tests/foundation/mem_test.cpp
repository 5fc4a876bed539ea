// Size classes, copies, the growth rule of growing buffers, and the
// out-of-memory path of the allocator.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/foundation.h"
#include "foundation/growth.h"
#include "foundation/support/foundation_testutil.h"

// Let an impossible request fail with NULL (as the C library does) instead of
// the sanitizer stopping the process, so the failure path can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr size_t kImpossible = size_t{1} << 62;

TEST(MemSizeClass, Table) {
    struct Case {
        size_t n, bytes;
    } cases[] = {
        {0, 32},    {1, 32},    {31, 32},    {32, 128},    {127, 128},   {128, 256},   {255, 256},
        {256, 512}, {511, 512}, {512, 1024}, {1023, 1024}, {1024, 1024}, {1025, 1025}, {100000, 100000},
    };
    for (const Case& c : cases) EXPECT_EQ(MEM_SizeClass(c.n), c.bytes) << c.n;
}

TEST(MemAlloc, BlocksHoldTheirWholeClass) {
    for (size_t n : {size_t{0}, size_t{31}, size_t{32}, size_t{1023}, size_t{1025}}) {
        size_t cls = MEM_SizeClass(n);
        auto* p = static_cast<unsigned char*>(MEM_Malloc(n));
        ASSERT_NE(p, nullptr);
        EXPECT_GE(malloc_usable_size(p), cls) << n;
        memset(p, 0xAB, cls);  // the sanitizer reports a write past a short block
        MEM_Free(p);
    }
    MEM_Free(nullptr);
}

TEST(MemAlloc, ReallocKeepsContentsAndUsesTheClass) {
    auto* p = static_cast<char*>(MEM_Malloc(10));
    memcpy(p, "abcdefghi", 10);
    p = static_cast<char*>(MEM_Realloc(p, 40));
    EXPECT_STREQ(p, "abcdefghi");
    EXPECT_GE(malloc_usable_size(p), 128u);
    memset(p + 10, 'z', 118);
    p = static_cast<char*>(MEM_Realloc(p, 2000));
    EXPECT_EQ(std::string(p, 10), std::string("abcdefghi", 10));
    EXPECT_EQ(p[127], 'z');
    MEM_Free(p);
    // From NULL it allocates.
    p = static_cast<char*>(MEM_Realloc(nullptr, 5));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(malloc_usable_size(p), 32u);
    MEM_Free(p);
}

TEST(MemAlloc, StrDupCopiesIntoTheClassOfLengthPlusOne) {
    char* e = MEM_StrDup("");
    EXPECT_STREQ(e, "");
    EXPECT_GE(malloc_usable_size(e), 32u);
    memset(e, 1, 32);
    MEM_Free(e);
    std::string s31(31, 'q');
    char* d = MEM_StrDup(s31.c_str());
    EXPECT_EQ(std::string(d), s31);
    EXPECT_GE(malloc_usable_size(d), 128u);
    memset(d, 1, 128);
    MEM_Free(d);
}

// Half again, at least the need, at most the limit, in 64 bits; a need
// beyond the limit cannot be represented.
TEST(MemGrowth, HalfAgainAtLeastTheNeedAtMostTheLimit) {
    constexpr int64_t kMax64 = INT64_MAX;
    struct Case {
        int64_t have, need, limit, size;
    } cases[] = {
        {100, 101, INT32_MAX, 150},                      // half again
        {100, 90, INT32_MAX, 100},                       // it fits already
        {100, 100, INT32_MAX, 100},                      //
        {100, 1000, INT32_MAX, 1000},                    // the need, when more
        {0, 1, INT32_MAX, 1},                            // nothing yet
        {-1, 50, INT32_MAX, 50},                         // nothing yet (a capacity of -1)
        {1, 2, INT32_MAX, 2},                            // 1 + 0 is too little
        {3, 4, INT32_MAX, 4},                            //
        {50000, 50001, INT64_MAX, 75000},                //
        {2000000000, 2000000001, INT32_MAX, INT32_MAX},  // half again passes the limit
        {INT32_MAX, int64_t{INT32_MAX} + 1, INT32_MAX, -1},
        {10, 100, 99, -1},                                           // need beyond the limit
        {int64_t{7} << 60, (int64_t{7} << 60) + 1, kMax64, kMax64},  // half again would overflow
        {kMax64 - 1, kMax64, kMax64, kMax64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MEM_TryGrowSize(c.have, c.need, c.limit), c.size)
            << c.have << " " << c.need << " " << c.limit;
    EXPECT_EQ(MEM_GrowSize(100, 101, 1000), 150);
}

int g_fatal_code = 0;
std::string g_seen_at_fatal;
void returning_fatal(int code) {
    g_fatal_code = code;
    g_seen_at_fatal = foundation_test::Messages();
}

TEST(MemFailure, MessageThenFatalFunctionThenNull) {
    foundation_test::StartCapture();
    MEM_SetFatalFunc(returning_fatal);
    g_fatal_code = 0;
    EXPECT_EQ(MEM_Malloc(kImpossible), nullptr);
    EXPECT_EQ(g_fatal_code, 1);
    EXPECT_EQ(g_seen_at_fatal, "(TARVEL) Out of memory!\n");

    // A failed realloc leaves the old block valid and unchanged.
    char* p = MEM_StrDup("keep me");
    g_fatal_code = 0;
    EXPECT_EQ(MEM_Realloc(p, kImpossible), nullptr);
    EXPECT_EQ(g_fatal_code, 1);
    EXPECT_STREQ(p, "keep me");
    MEM_Free(p);
    MEM_SetFatalFunc(nullptr);
    foundation_test::StopCapture();
}

TEST(MemFailure, WithoutFatalFunctionTheProgramEndsWithOne) {
    EXPECT_EXIT(MEM_Malloc(kImpossible), ::testing::ExitedWithCode(1), "\\(TARVEL\\) Out of memory!\n");
}

[[noreturn]] void exiting_fatal(int code) { _exit(40 + code); }

TEST(MemFailure, RegisteredFatalFunctionEndsTheProgram) {
    EXPECT_EXIT(
        {
            MEM_SetFatalFunc(exiting_fatal);
            MEM_Realloc(nullptr, kImpossible);
        },
        ::testing::ExitedWithCode(41), "Out of memory");
}

// A size the growth rule cannot represent takes the path of a failed
// allocation.
TEST(MemFailure, ASizeBeyondTheGrowthLimitEndsAsOutOfMemory) {
    EXPECT_EXIT(MEM_GrowSize(INT32_MAX, int64_t{INT32_MAX} + 1, INT32_MAX), ::testing::ExitedWithCode(1),
                "\\(TARVEL\\) Out of memory!\n");
    EXPECT_EXIT(
        {
            MEM_SetFatalFunc(exiting_fatal);
            MEM_GrowSize(0, 11, 10);
        },
        ::testing::ExitedWithCode(41), "Out of memory");
    // It never gives a size it could not grant, even when the fatal function returns.
    EXPECT_EXIT(
        {
            MEM_SetFatalFunc(returning_fatal);
            MEM_GrowSize(0, 11, 10);
        },
        ::testing::ExitedWithCode(1), "Out of memory");
}

}  // namespace
