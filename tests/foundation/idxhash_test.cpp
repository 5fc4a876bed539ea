// IDXHASH: sizes, buckets shared by keys, bucket growth and shrinking in
// order, delete by moving the last value in, clear, unsigned keys, random
// operations against a plain model (also on tagged buckets, whose filings by
// value and by tag must follow every move of the order), and the structure
// check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/idxhash_buckets.h"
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
        for (int32_t i = 0; i < h.size; i++) ASSERT_EQ(h.buckets[i], IDXHASH_EMPTY);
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

    // A bucket without values: 0 values, pointer left alone.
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
    EXPECT_EQ(IDXHASH_Delete(&h, 0x80000000u, 42), 0);  // 2^31 is bucket 2
    EXPECT_EQ(IDXHASH_Delete(&h, 4294967295u, 42), 1);
    IDXHASH_Free(&h);
}

// The bucket of a key is key modulo size, for every key and every size.
TEST(IdxHash, BucketIsKeyModuloSize) {
    std::mt19937 rng(5);
    const int32_t sizes[] = {11, 12, 13, 64, 1003, 30011, 300017, 1200109, 4800451};
    for (int32_t size : sizes) {
        IDXHASH h;
        IDXHASH_New(&h, size);
        const uint32_t usize = static_cast<uint32_t>(size);
        const uint32_t edges[] = {0u,          1u,          usize - 1,   usize,      usize + 1,
                                  0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (uint32_t k : edges) ASSERT_EQ(IDXHASH_BucketOf(&h, k), k % usize) << size << " " << k;
        for (int i = 0; i < 20000; i++) {
            uint32_t k = static_cast<uint32_t>(rng());
            ASSERT_EQ(IDXHASH_BucketOf(&h, k), k % usize) << size << " " << k;
        }
        IDXHASH_Free(&h);
    }
}

// One bucket filled far past every block size (past a shared segment too)
// and emptied again keeps its values in order at every step.
TEST(IdxHash, OneBucketGrowsAndShrinksInOrder) {
    IDXHASH h;
    IDXHASH_New(&h, 11);
    std::vector<int32_t> want;
    const int32_t kMany = 70000;  // more words than a shared segment holds
    for (int32_t v = 0; v < kMany; v++) {
        IDXHASH_Add(&h, 1, v);
        want.push_back(v);
        if ((v & (v - 1)) == 0 || v == kMany - 1) {
            ASSERT_EQ(GetValues(h, 12), want) << v;
        }
    }
    char msg[200];
    ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
    // Deleting from the front moves the last value into the hole each time.
    for (int32_t k = 0; k < kMany; k++) {
        int32_t v = want[0];
        ASSERT_EQ(IDXHASH_Delete(&h, 1, v), 1);
        want[0] = want.back();
        want.pop_back();
        int32_t n = static_cast<int32_t>(want.size());
        if ((n & (n - 1)) == 0 || n < 5) {
            ASSERT_EQ(GetValues(h, 1), want) << n;
            ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
        }
    }
    EXPECT_EQ(h.count, 0);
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

TEST(IdxHash, ClearEmptiesEveryBucket) {
    IDXHASH h;
    IDXHASH_New(&h, 13);
    for (int32_t v = 0; v < 50; v++) IDXHASH_Add(&h, static_cast<uint32_t>(v), v);
    IDXHASH_Clear(&h);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.size, 13);
    for (uint32_t k = 0; k < 13; k++) EXPECT_TRUE(GetValues(h, k).empty()) << k;
    for (int32_t v = 0; v < 5; v++) IDXHASH_Add(&h, 3, 77 + v);
    EXPECT_EQ(GetValues(h, 3), (std::vector<int32_t>{77, 78, 79, 80, 81}));
    EXPECT_EQ(h.count, 5);
    char msg[200];
    EXPECT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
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

// The model: each bucket a plain vector, appended to and deleted from by
// moving the last value into the hole, as the hash promises.
struct Model {
    std::vector<std::vector<int32_t>> buckets;
    int32_t count = 0;
    explicit Model(int32_t size) : buckets(static_cast<size_t>(size)) {}
    std::vector<int32_t>& Of(uint32_t key) { return buckets[key % buckets.size()]; }
    int Delete(uint32_t key, int32_t v) {
        std::vector<int32_t>& b = Of(key);
        auto it = std::find(b.begin(), b.end(), v);
        if (it == b.end()) return 0;
        *it = b.back();
        b.pop_back();
        count--;
        return 1;
    }
};

TEST(IdxHash, RandomOperationsMatchAPlainModel) {
    struct Case {
        int32_t size;
        uint32_t keys;    // keys drawn from 0..keys-1 (0: any key)
        int32_t values;   // values drawn from this many: few means many repeats
        int32_t lowest;   // the smallest value drawn
        int adds_in_ten;  // share of adds among the changes
    } cases[] = {
        {11, 40, 5, 0, 6},                    // crowded buckets, repeated values
        {1003, 0, 1 << 30, 0, 7},             // sparse, spread keys
        {101, 5000, 50, -25, 5},              // growth and shrinking around every block size, negative values
        {13, 2, 100000, -50000, 8},           // two keys only: one long bucket each
        {1009, 3000, 1 << 30, INT32_MIN, 6},  // lone negative values take blocks of their own
    };
    std::mt19937 rng(20240611);
    for (const Case& c : cases) {
        IDXHASH h;
        IDXHASH_New(&h, c.size);
        Model m(c.size);
        std::vector<std::pair<uint32_t, int32_t>> held;
        char msg[200];
        for (int op = 0; op < 40000; op++) {
            uint32_t key = c.keys == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % c.keys);
            if (op % 10000 == 9999) {
                IDXHASH_Clear(&h);
                m = Model(c.size);
                held.clear();
            } else if (static_cast<int>(rng() % 10) < c.adds_in_ten || held.empty()) {
                int32_t v = static_cast<int32_t>(c.lowest + int64_t(rng() % static_cast<uint32_t>(c.values)));
                IDXHASH_Add(&h, key, v);
                m.Of(key).push_back(v);
                m.count++;
                held.push_back({key, v});
            } else if (rng() % 4 == 0) {
                // Possibly absent: a fresh value under a random key.
                int32_t v = static_cast<int32_t>(c.lowest + int64_t(rng() % static_cast<uint32_t>(c.values)));
                ASSERT_EQ(IDXHASH_Delete(&h, key, v), m.Delete(key, v)) << op;
            } else {
                size_t k = rng() % held.size();
                auto [hk, hv] = held[k];
                held[k] = held.back();
                held.pop_back();
                int r = m.Delete(hk, hv);
                ASSERT_EQ(IDXHASH_Delete(&h, hk, hv), r) << op;
            }
            ASSERT_EQ(h.count, m.count) << op;
            ASSERT_EQ(GetValues(h, key), m.Of(key)) << op;
            if (op % 997 == 0) {
                ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
                for (uint32_t b = 0; b < static_cast<uint32_t>(c.size); b++)
                    ASSERT_EQ(GetValues(h, b), m.Of(b)) << b;
            }
        }
        for (uint32_t b = 0; b < static_cast<uint32_t>(c.size); b++) ASSERT_EQ(GetValues(h, b), m.Of(b)) << b;
        IDXHASH_Free(&h);
    }
}

// The check finds a count that disagrees, a block that two buckets share, a
// reference outside the pool, a free list that runs into a used block and a
// block holding what its bucket word should.
TEST(IdxHash, CheckFindsDamage) {
    struct Case {
        const char* what;
        void (*damage)(IDXHASH*);
        const char* says;
    } cases[] = {
        {"count", [](IDXHASH* h) { h->count++; }, "count"},
        {"shared block", [](IDXHASH* h) { h->buckets[2] = h->buckets[1]; }, "shared"},
        {"outside", [](IDXHASH* h) { h->buckets[1] = IDXHASH_BlockWord(0x7FFF0000u); }, "outside"},
        {"free list", [](IDXHASH* h) { h->free_head[2] = IDXHASH_BlockRef(h->buckets[1]); }, "in use"},
        {"lone value",
         [](IDXHASH* h) {
             // A block with one value of 0 or more: the bucket word's own job.
             h->buckets[3] = h->buckets[4];
             h->buckets[4] = IDXHASH_EMPTY;
             int32_t* v = nullptr;
             int32_t n = 0;
             IDXHASH_Get(h, 3, &v, &n);
             v[0] = 5;
         },
         "count 1"},
    };
    for (const Case& c : cases) {
        IDXHASH h;
        IDXHASH_New(&h, 11);
        for (int32_t v = 0; v < 3; v++) IDXHASH_Add(&h, 1, v);
        IDXHASH_Add(&h, 2, 9);
        IDXHASH_Add(&h, 4, -5);  // a negative value has a block of its own
        char msg[200];
        ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
        int32_t* v = nullptr;
        int32_t n = 0;
        IDXHASH_Get(&h, 4, &v, &n);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(*v, -5);
        int32_t keep[11];
        std::copy(h.buckets, h.buckets + 11, keep);
        int32_t count = h.count;
        uint32_t free2 = h.free_head[2];
        c.damage(&h);
        EXPECT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 0) << c.what;
        EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.what << ": " << msg;
        std::copy(keep, keep + 11, h.buckets);
        h.count = count;
        h.free_head[2] = free2;
        IDXHASH_Free(&h);
    }
}

// ---- tagged buckets ----------------------------------------------------------------------

// The model of a bucket with tags: its values in the order the plain model
// keeps, each with its tag, and whether the hash has it tagged. An owner
// tags a bucket once it reaches IDXHASH_TAG_FROM values, as the unique
// indexes do.
struct TaggedModel {
    struct Bucket {
        std::vector<int32_t> values;
        std::vector<uint32_t> tags;
        bool tagged = false;
    };
    std::vector<Bucket> buckets;
    explicit TaggedModel(int32_t size) : buckets(static_cast<size_t>(size)) {}

    bool Holds(const Bucket& b, int32_t v) const {
        return std::find(b.values.begin(), b.values.end(), v) != b.values.end();
    }
    // The places of the bucket's values with the tag, in order.
    static std::vector<int32_t> Places(const Bucket& b, uint32_t tag) {
        std::vector<int32_t> out;
        for (size_t i = 0; i < b.tags.size(); i++)
            if (b.tags[i] == tag) out.push_back(static_cast<int32_t>(i));
        return out;
    }
};

std::vector<int32_t> TaggedPlaces(const IDXHASH& h, uint32_t bucket, uint32_t tag, int32_t* first) {
    int32_t* places = nullptr;
    int32_t n = 0;
    IDXHASH_GetTagged(&h, bucket, tag, &places, &n);
    *first = n > 0 ? places[0] : -1;
    std::vector<int32_t> out(places, places + n);
    std::sort(out.begin(), out.end());
    return out;
}

// Random appends with tags, plain appends (which untag), deletes (present
// and absent, down below IDXHASH_TAG_LEAST, which untags), values repeated
// in a bucket (which untags), and clears, against the model: after every
// change the bucket's values in their order, whether it is tagged and the
// places of a few tags (the lowest handed out first); now
// and then every value's tag and the whole structure.
// Few tags make large groups of one tag, whose lowest place must follow
// every delete; many make nearly every value alone with its tag.
// A kind of random run: its name, the seed of its stream, and its shape.
struct TaggedRun {
    const char* name;
    uint32_t seed;
    int32_t buckets;    // keys are 0 .. buckets-1, so each its own bucket
    uint32_t tags;      // tags drawn from this many (0: any)
    int32_t values;     // values drawn from this many
    int32_t peak;       // a bucket grows to about this many values, then is emptied
    int plain_in_100;   // appends without a tag
    int repeat_in_100;  // appends of a value the bucket holds
};

void PrintTo(const TaggedRun& c, std::ostream* os) { *os << c.name; }

// Each kind of run is a test case of its own, so that they run side by side.
class TaggedBuckets : public ::testing::TestWithParam<TaggedRun> {};

TEST_P(TaggedBuckets, FollowTheOrderOfThePlainModel) {
    const TaggedRun& c = GetParam();
    std::mt19937 rng(c.seed);
    IDXHASH h;
    IDXHASH_New(&h, c.buckets);
    TaggedModel m(c.buckets);
    std::vector<int> growing(static_cast<size_t>(c.buckets), 1);
    char msg[200];
    auto tag_of = [&] {
        return c.tags == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % c.tags);
    };
    for (int op = 0; op < 24000; op++) {
        const uint32_t b = static_cast<uint32_t>(rng() % static_cast<uint32_t>(c.buckets));
        TaggedModel::Bucket& mb = m.buckets[b];
        const int32_t n = static_cast<int32_t>(mb.values.size());
        if (n >= c.peak) growing[b] = 0;
        if (n == 0) growing[b] = 1;
        uint32_t probe = tag_of();
        if (op % 12000 == 11999) {
            IDXHASH_Clear(&h);
            m = TaggedModel(c.buckets);
            continue;
        }
        if (growing[b] ? rng() % 10 < 8 : rng() % 10 < 3) {
            int32_t v = static_cast<int32_t>(rng() % static_cast<uint32_t>(c.values));
            if (n > 0 && static_cast<int>(rng() % 100) < c.repeat_in_100)
                v = mb.values[rng() % mb.values.size()];
            const uint32_t tag = tag_of();
            probe = tag;
            if (static_cast<int>(rng() % 100) < c.plain_in_100) {
                IDXHASH_AddIn(&h, b, v);
                mb.tagged = false;
            } else if (mb.tagged) {
                if (m.Holds(mb, v)) mb.tagged = false;
                IDXHASH_AddTagged(&h, b, v, tag);
            } else {
                ASSERT_EQ(IDXHASH_AddIn(&h, b, v), n + 1);
            }
            mb.values.push_back(v);
            mb.tags.push_back(tag);
            if (!mb.tagged && n + 1 >= IDXHASH_TAG_FROM) {
                std::vector<int32_t> sorted = mb.values;
                std::sort(sorted.begin(), sorted.end());
                const bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
                ASSERT_EQ(IDXHASH_TagBucket(&h, b, mb.tags.data()), distinct ? 1 : 0) << op;
                mb.tagged = distinct;
            }
        } else {
            // Mostly a value the bucket holds; else one it may not.
            const int32_t v = n > 0 && rng() % 5 != 0
                                  ? mb.values[rng() % mb.values.size()]
                                  : static_cast<int32_t>(rng() % static_cast<uint32_t>(c.values));
            auto it = std::find(mb.values.begin(), mb.values.end(), v);
            const int held = it != mb.values.end();
            if (held) {
                const size_t i = static_cast<size_t>(it - mb.values.begin());
                probe = mb.tags[i];
                mb.values[i] = mb.values.back();
                mb.tags[i] = mb.tags.back();
                mb.values.pop_back();
                mb.tags.pop_back();
                if (static_cast<int32_t>(mb.values.size()) < IDXHASH_TAG_LEAST) mb.tagged = false;
            }
            ASSERT_EQ(IDXHASH_Delete(&h, b, v), held) << op;
        }
        ASSERT_EQ(GetValues(h, b), mb.values) << op;
        ASSERT_EQ(IDXHASH_IsTagged(&h, b), mb.tagged) << op;
        if (mb.tagged) {
            // Every tag now and then; the places of a few tags each time.
            for (size_t i = 0; op % 64 == 0 && i < mb.tags.size(); i++)
                ASSERT_EQ(IDXHASH_TagAt(&h, b, static_cast<int32_t>(i)), mb.tags[i]) << op;
            for (uint32_t tag : {probe, tag_of()}) {
                const std::vector<int32_t> want = TaggedModel::Places(mb, tag);
                int32_t first = -1;
                ASSERT_EQ(TaggedPlaces(h, b, tag, &first), want) << op << " tag " << tag;
                ASSERT_EQ(first, want.empty() ? -1 : want[0]) << op << " tag " << tag;
            }
        } else {
            int32_t first = 0;
            EXPECT_TRUE(TaggedPlaces(h, b, probe, &first).empty()) << op;
        }
        if (op % 500 == 0) {
            ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << op << ": " << msg;
        }
    }
    ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
    IDXHASH_Free(&h);
    IDXHASH_Free(&h);  // twice: nothing left to give back
}

INSTANTIATE_TEST_SUITE_P(IdxHash, TaggedBuckets,
                         ::testing::Values(  // large groups of one tag
                             TaggedRun{"LargeGroupsOfOneTag", 7, 11, 4, 1 << 30, 300, 0, 0},
                             // nearly every tag alone; untags now and then
                             TaggedRun{"NearlyEveryTagAlone", 8, 11, 0, 1 << 30, 600, 1, 1},
                             // grows and shrinks through many capacities
                             TaggedRun{"ManyCapacities", 9, 13, 40, 1 << 30, 1200, 0, 0},
                             // values drawn from few: deletes of absent ones
                             TaggedRun{"FewValues", 10, 11, 2, 500, 150, 2, 0}),
                         [](const ::testing::TestParamInfo<TaggedRun>& info) {
                             return std::string(info.param.name);
                         });

// The check follows a tagged bucket's filings: a value changed behind the
// side's back, or two values swapped, is found no more where its filing
// says.
TEST(IdxHash, CheckFindsATaggedBucketOutOfStep) {
    struct Case {
        const char* what;
        void (*damage)(int32_t* values);
    } cases[] = {
        {"value changed", [](int32_t* values) { values[3] = 100000; }},
        {"values swapped", [](int32_t* values) { std::swap(values[0], values[40]); }},
    };
    for (const Case& c : cases) {
        IDXHASH h;
        IDXHASH_New(&h, 11);
        std::vector<uint32_t> tags;
        for (int32_t v = 0; v < IDXHASH_TAG_FROM; v++) {
            IDXHASH_AddIn(&h, 5, v);
            tags.push_back(static_cast<uint32_t>(v % 3));
        }
        ASSERT_EQ(IDXHASH_TagBucket(&h, 5, tags.data()), 1);
        char msg[200];
        ASSERT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 1) << msg;
        int32_t* values = nullptr;
        int32_t n = 0;
        IDXHASH_GetIn(&h, 5, &values, &n);
        c.damage(values);
        EXPECT_EQ(IDXHASH_Check(&h, msg, sizeof msg), 0) << c.what;
        EXPECT_NE(std::string(msg).find("not filed by value"), std::string::npos) << c.what << ": " << msg;
        IDXHASH_Free(&h);
    }
}

}  // namespace
