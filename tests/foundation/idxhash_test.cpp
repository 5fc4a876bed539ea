// IDXHASH: sizes, buckets shared by keys, bucket growth in words, delete by
// moving the last value in, clear, and unsigned keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/support/foundation_testutil.h"

namespace {

std::vector<int32_t> GetValues(const IDXHASH& h, uint32_t key) {
    int32_t* values = nullptr;
    int32_t n = -1;
    IDXHASH_Get(&h, key, &values, &n);
    return n > 0 ? std::vector<int32_t>(values, values + n) : std::vector<int32_t>{};
}

TEST(IdxHash, SizesBelowElevenWarnAndUseEleven) {
    struct Case {
        int32_t asked, size;
        const char* message;
    } cases[] = {
        {0, 11, "(IDXHASH_New) Warning: HashSize 0 is too small (11 used)\n"},
        {10, 11, "(IDXHASH_New) Warning: HashSize 10 is too small (11 used)\n"},
        {-3, 11, "(IDXHASH_New) Warning: HashSize -3 is too small (11 used)\n"},
        {11, 11, ""},
        {997, 997, ""},
    };
    for (const Case& c : cases) {
        foundation_test::StartCapture();
        IDXHASH h;
        IDXHASH_New(&h, c.asked);
        foundation_test::StopCapture();
        EXPECT_EQ(foundation_test::Messages(), c.message) << c.asked;
        EXPECT_EQ(h.size, c.size);
        EXPECT_EQ(h.count, 0);
        for (int32_t i = 0; i < h.size; i++) ASSERT_EQ(h.buckets[i], nullptr);
        IDXHASH_Free(&h);
        EXPECT_EQ(h.size, -1);
    }
}

TEST(IdxHash, KeysOfOneBucketShareTheirValues) {
    IDXHASH h;
    IDXHASH_New(&h, 11);
    IDXHASH_Add(&h, 5, 100);
    IDXHASH_Add(&h, 16, 200);
    IDXHASH_Add(&h, 6, 300);
    EXPECT_EQ(h.count, 3);
    EXPECT_EQ(GetValues(h, 5), (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(GetValues(h, 16), (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(GetValues(h, 6), (std::vector<int32_t>{300}));
    EXPECT_EQ(h.buckets[5][0], 100);  // capacity in words
    EXPECT_EQ(h.buckets[5][1], 4);    // words in use, header included

    // A bucket that never existed: 0 values, pointer left alone.
    int32_t sentinel = 0;
    int32_t* values = &sentinel;
    int32_t n = -1;
    IDXHASH_Get(&h, 7, &values, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(values, &sentinel);
    IDXHASH_Free(&h);
}

TEST(IdxHash, LargestKeyIsUnsigned) {
    IDXHASH h;
    IDXHASH_New(&h, 11);
    IDXHASH_Add(&h, 4294967295u, 42);  // 2^32 - 1 = 11 * 390451572 + 3
    EXPECT_EQ(GetValues(h, 3), (std::vector<int32_t>{42}));
    EXPECT_NE(h.buckets[3], nullptr);
    EXPECT_EQ(IDXHASH_Delete(&h, 0x80000000u, 42), 0);  // 2^31 is bucket 2
    EXPECT_EQ(IDXHASH_Delete(&h, 4294967295u, 42), 1);
    IDXHASH_Free(&h);
}

TEST(IdxHash, BucketGrowsByOneThousandWords) {
    IDXHASH h;
    IDXHASH_New(&h, 11);
    for (int32_t v = 0; v < 98; v++) IDXHASH_Add(&h, 1, v);
    EXPECT_EQ(h.buckets[1][0], 100);
    EXPECT_EQ(h.buckets[1][1], 100);
    IDXHASH_Add(&h, 1, 98);  // the 99th
    EXPECT_EQ(h.buckets[1][0], 1100);
    EXPECT_EQ(h.buckets[1][1], 101);
    std::vector<int32_t> got = GetValues(h, 12);
    ASSERT_EQ(got.size(), 99u);
    for (int32_t v = 0; v < 99; v++) EXPECT_EQ(got[v], v);
    EXPECT_EQ(h.count, 99);
    IDXHASH_Free(&h);
}

TEST(IdxHash, DeleteMovesTheLastValueIn) {
    IDXHASH h;
    IDXHASH_New(&h, 11);
    for (int32_t v : {7, 8, 9}) IDXHASH_Add(&h, 2, v);
    EXPECT_EQ(IDXHASH_Delete(&h, 2, 7), 1);
    EXPECT_EQ(GetValues(h, 2), (std::vector<int32_t>{9, 8}));
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(IDXHASH_Delete(&h, 2, 7), 0);
    EXPECT_EQ(IDXHASH_Delete(&h, 4, 7), 0);  // bucket never made
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(IDXHASH_Delete(&h, 13, 8), 1);  // last value: nothing moves
    EXPECT_EQ(GetValues(h, 2), (std::vector<int32_t>{9}));
    // Only one occurrence of a repeated value goes.
    IDXHASH_Add(&h, 2, 9);
    EXPECT_EQ(IDXHASH_Delete(&h, 2, 9), 1);
    EXPECT_EQ(GetValues(h, 2), (std::vector<int32_t>{9}));
    IDXHASH_Free(&h);
}

TEST(IdxHash, ClearEmptiesAndKeepsBuckets) {
    IDXHASH h;
    IDXHASH_New(&h, 13);
    for (int32_t v = 0; v < 50; v++) IDXHASH_Add(&h, static_cast<uint32_t>(v), v);
    int32_t* bucket3 = h.buckets[3];
    IDXHASH_Clear(&h);
    EXPECT_EQ(h.count, 0);
    for (uint32_t k = 0; k < 13; k++) EXPECT_TRUE(GetValues(h, k).empty()) << k;
    IDXHASH_Add(&h, 3, 77);
    EXPECT_EQ(h.buckets[3], bucket3);
    EXPECT_EQ(GetValues(h, 3), (std::vector<int32_t>{77}));
    EXPECT_EQ(h.count, 1);
    IDXHASH_Free(&h);
}

TEST(IdxHash, FreeGivesEverythingBack) {
    size_t before = foundation_test::HeapBytes();
    IDXHASH h;
    IDXHASH_New(&h, 101);
    for (int32_t v = 0; v < 3000; v++) IDXHASH_Add(&h, static_cast<uint32_t>(v * 7), v);
    IDXHASH_Free(&h);
    EXPECT_EQ(h.size, -1);
    EXPECT_HEAP_BACK(before);
    // Started again after a free.
    IDXHASH_New(&h, 11);
    IDXHASH_Add(&h, 1, 1);
    EXPECT_EQ(GetValues(h, 1), (std::vector<int32_t>{1}));
    IDXHASH_Free(&h);
}

}  // namespace
