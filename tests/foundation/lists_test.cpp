// Pointer list, int32 list, name list and pointer stack: growth steps,
// delete order, copies, and calls at the edges of the valid range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/support/foundation_testutil.h"

namespace {

int g_cells[8];
void* P(int i) { return &g_cells[i]; }

std::vector<int32_t> Values(const INTLIST& l) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < l.count; i++) v.push_back(INTLIST_Get(&l, i));
    return v;
}

TEST(Ptrlist, InitAddGetAndFree) {
    size_t before = foundation_test::HeapBytes();
    PTRLIST l;
    PTRLIST_Init(&l);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.capacity, -1);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(PTRLIST_Get(&l, 0), nullptr);
    EXPECT_EQ(PTRLIST_Add(&l, P(0)), 0);
    EXPECT_EQ(PTRLIST_Add(&l, P(1)), 1);
    EXPECT_EQ(PTRLIST_Get(&l, 1), P(1));
    EXPECT_EQ(PTRLIST_Get(&l, 2), nullptr);  // index count
    EXPECT_EQ(PTRLIST_Get(&l, -1), nullptr);
    PTRLIST_Reset(&l);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.capacity, 100);
    PTRLIST_Free(&l);
    EXPECT_EQ(l.capacity, -1);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_HEAP_BACK(before);
}

TEST(Ptrlist, DeleteMovesTheLastEntryIn) {
    PTRLIST l;
    PTRLIST_Init(&l);
    PTRLIST_Add(&l, P(0));  // X
    PTRLIST_Add(&l, P(1));  // Y
    PTRLIST_Add(&l, P(2));  // Z
    PTRLIST_Delete(&l, 0);
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(PTRLIST_Get(&l, 0), P(2));
    EXPECT_EQ(PTRLIST_Get(&l, 1), P(1));
    PTRLIST_Delete(&l, 1);  // the last: the other stays
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(PTRLIST_Get(&l, 0), P(2));
    // Outside the valid range nothing changes.
    PTRLIST_Delete(&l, 5);
    PTRLIST_Delete(&l, -1);
    EXPECT_EQ(l.count, 1);
    PTRLIST_Delete(&l, 0);
    PTRLIST_Delete(&l, 0);  // empty list
    EXPECT_EQ(l.count, 0);
    PTRLIST_Free(&l);
}

TEST(Lists, GrowthStepsAreFixed) {
    PTRLIST p;
    INTLIST n;
    NAMELIST names;
    PTRLIST_Init(&p);
    INTLIST_Init(&n);
    NAMELIST_Init(&names);
    for (int32_t i = 0; i < 5101; i++) {
        PTRLIST_Add(&p, P(i % 8));
        INTLIST_Add(&n, i);
        if (i < 1101) NAMELIST_Add(&names, "N");
        if (i == 0) {
            EXPECT_EQ(p.capacity, 100);
            EXPECT_EQ(n.capacity, 100);
            EXPECT_EQ(names.capacity, 100);
        }
        if (i == 99) {
            EXPECT_EQ(p.capacity, 100);
            EXPECT_EQ(n.capacity, 100);
            EXPECT_EQ(names.capacity, 100);
        }
        if (i == 100) {  // the 101st
            EXPECT_EQ(p.capacity, 5100);
            EXPECT_EQ(n.capacity, 5100);
            EXPECT_EQ(names.capacity, 1100);
        }
    }
    EXPECT_EQ(p.capacity, 10100);
    EXPECT_EQ(n.capacity, 10100);
    EXPECT_EQ(names.capacity, 2100);
    // Growth keeps every entry where it was.
    for (int32_t i = 0; i < 5101; i++) ASSERT_EQ(INTLIST_Get(&n, i), i);
    EXPECT_EQ(PTRLIST_Get(&p, 5100), P(5100 % 8));
    PTRLIST_Free(&p);
    INTLIST_Free(&n);
    NAMELIST_Free(&names);
}

TEST(Lists, AssignSizesTheStorage) {
    struct Case {
        int32_t start_capacity;  // -1: no storage; else made by that many adds
        int32_t n;
        int32_t capacity;
    } cases[] = {
        {-1, 0, 100},      {-1, 30, 100},   {-1, 250, 250},     {100, 6000, 6000},
        {100, 3000, 5100}, {100, 100, 100}, {5100, 3000, 5100},
    };
    for (const Case& c : cases) {
        INTLIST src, dst;
        PTRLIST psrc, pdst;
        INTLIST_Init(&src);
        INTLIST_Init(&dst);
        PTRLIST_Init(&psrc);
        PTRLIST_Init(&pdst);
        for (int32_t i = 0; i < c.n; i++) {
            INTLIST_Add(&src, i * 3);
            PTRLIST_Add(&psrc, P(i % 8));
        }
        if (c.start_capacity != -1) {
            // Fill to the wanted capacity with stale entries, then empty it.
            while (dst.capacity != c.start_capacity) {
                INTLIST_Add(&dst, -7);
                PTRLIST_Add(&pdst, nullptr);
            }
            while (dst.count < 5) {
                INTLIST_Add(&dst, -7);
                PTRLIST_Add(&pdst, nullptr);
            }
        }
        INTLIST_Assign(&dst, &src);
        PTRLIST_Assign(&pdst, &psrc);
        EXPECT_EQ(dst.capacity, c.capacity) << c.start_capacity << " " << c.n;
        EXPECT_EQ(pdst.capacity, c.capacity) << c.start_capacity << " " << c.n;
        ASSERT_EQ(dst.count, c.n);
        ASSERT_EQ(pdst.count, c.n);
        EXPECT_EQ(Values(dst), Values(src));
        for (int32_t i = 0; i < c.n; i++) ASSERT_EQ(PTRLIST_Get(&pdst, i), P(i % 8));
        INTLIST_Free(&src);
        INTLIST_Free(&dst);
        PTRLIST_Free(&psrc);
        PTRLIST_Free(&pdst);
    }
}

TEST(Intlist, SetDeleteAndDelFirst) {
    INTLIST l;
    INTLIST_Init(&l);
    for (int32_t v : {1, 2, 3}) INTLIST_Add(&l, v);
    INTLIST_DelFirst(&l);
    EXPECT_EQ(Values(l), (std::vector<int32_t>{2, 3}));
    INTLIST_Set(&l, 1, 30);
    EXPECT_EQ(Values(l), (std::vector<int32_t>{2, 30}));
    for (int32_t v : {4, 5}) INTLIST_Add(&l, v);
    INTLIST_Delete(&l, 0);  // 5 moves into slot 0
    EXPECT_EQ(Values(l), (std::vector<int32_t>{5, 30, 4}));
    INTLIST_Delete(&l, 2);
    EXPECT_EQ(Values(l), (std::vector<int32_t>{5, 30}));

    // Calls outside the valid range change nothing and read nothing outside.
    INTLIST_Set(&l, 2, 99);
    INTLIST_Set(&l, -1, 99);
    INTLIST_Delete(&l, 7);
    EXPECT_EQ(Values(l), (std::vector<int32_t>{5, 30}));
    EXPECT_EQ(INTLIST_Get(&l, 2), 0);
    INTLIST_Reset(&l);
    INTLIST_DelFirst(&l);
    INTLIST_Delete(&l, 0);
    EXPECT_EQ(l.count, 0);
    INTLIST_Free(&l);
    INTLIST_DelFirst(&l);  // no storage at all
    EXPECT_EQ(l.count, 0);
}

TEST(Ptrstack, PushPopTopGet) {
    size_t before = foundation_test::HeapBytes();
    PTRSTACK s;
    PTRSTACK_Init(&s);
    EXPECT_EQ(s.capacity, 50);
    EXPECT_NE(s.items, nullptr);
    EXPECT_EQ(PTRSTACK_Pop(&s), nullptr);
    EXPECT_EQ(PTRSTACK_Top(&s), nullptr);
    EXPECT_EQ(PTRSTACK_Get(&s, 0), nullptr);
    EXPECT_EQ(s.count, 0);
    PTRSTACK_Push(&s, P(0));
    PTRSTACK_Push(&s, P(1));
    PTRSTACK_Push(&s, P(2));
    EXPECT_EQ(PTRSTACK_Top(&s), P(2));
    EXPECT_EQ(PTRSTACK_Get(&s, 0), P(0));
    EXPECT_EQ(PTRSTACK_Get(&s, 2), P(2));
    EXPECT_EQ(PTRSTACK_Get(&s, 3), nullptr);
    EXPECT_EQ(PTRSTACK_Get(&s, -1), nullptr);
    EXPECT_EQ(PTRSTACK_Pop(&s), P(2));
    EXPECT_EQ(PTRSTACK_Pop(&s), P(1));
    EXPECT_EQ(s.count, 1);
    PTRSTACK_Reset(&s);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.capacity, 50);

    for (int i = 0; i < 50; i++) PTRSTACK_Push(&s, P(i % 8));
    EXPECT_EQ(s.capacity, 50);
    PTRSTACK_Push(&s, P(7));  // the 51st
    EXPECT_EQ(s.capacity, 550);
    EXPECT_EQ(PTRSTACK_Get(&s, 49), P(49 % 8));
    EXPECT_EQ(PTRSTACK_Top(&s), P(7));

    PTRSTACK_Free(&s);
    EXPECT_EQ(s.capacity, -1);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(PTRSTACK_Pop(&s), nullptr);
    // A freed stack can be pushed again; its storage comes from the same step.
    PTRSTACK_Push(&s, P(3));
    EXPECT_EQ(s.capacity, 499);
    EXPECT_EQ(PTRSTACK_Pop(&s), P(3));
    PTRSTACK_Free(&s);
    EXPECT_HEAP_BACK(before);
}

// A list of a million entries grows some dozens of times, each time by half
// again once a step is less than that: the copies of all its growth add up
// to a few times its length, where fixed steps would add up to its square
// over twice the step.
TEST(ListGrowth, LongListsGrowByHalfAgain) {
    constexpr int32_t kEntries = 1000000;
    struct Counted {
        int grows = 0;
        int64_t moved = 0;  // entries copied by growth, at most
        void Saw(int32_t before, int32_t after) {
            if (after == before) return;
            grows++;
            moved += before > 0 ? before : 0;
        }
    };
    PTRLIST p;
    INTLIST n;
    PTRSTACK s;
    PTRLIST_Init(&p);
    INTLIST_Init(&n);
    PTRSTACK_Init(&s);
    Counted cp, cn, cs;
    for (int32_t i = 0; i < kEntries; i++) {
        int32_t before = p.capacity;
        PTRLIST_Add(&p, P(i % 8));
        cp.Saw(before, p.capacity);
        before = n.capacity;
        INTLIST_Add(&n, i);
        cn.Saw(before, n.capacity);
        before = s.capacity;
        PTRSTACK_Push(&s, P(i % 8));
        cs.Saw(before, s.capacity);
    }
    for (const Counted* c : {&cp, &cn, &cs}) {
        EXPECT_LE(c->grows, 40);
        EXPECT_LE(c->moved, 3 * int64_t{kEntries});
    }
    EXPECT_EQ(INTLIST_Get(&n, kEntries - 1), kEntries - 1);
    EXPECT_EQ(PTRSTACK_Top(&s), P((kEntries - 1) % 8));
    PTRLIST_Free(&p);
    INTLIST_Free(&n);
    PTRSTACK_Free(&s);
}

TEST(Namelist, AddFindGetAndEmptyNames) {
    NAMELIST l;
    NAMELIST_Init(&l);
    EXPECT_EQ(NAMELIST_Find(&l, "A"), -1);
    EXPECT_EQ(NAMELIST_Add(&l, "ALPHA"), 0);
    EXPECT_EQ(NAMELIST_Add(&l, nullptr), 1);
    EXPECT_EQ(NAMELIST_Add(&l, "beta"), 2);
    EXPECT_STREQ(NAMELIST_Get(&l, 0), "ALPHA");
    EXPECT_EQ(NAMELIST_Get(&l, 1), nullptr);  // the empty name stands for NULL
    EXPECT_EQ(NAMELIST_Get(&l, 3), nullptr);
    EXPECT_EQ(NAMELIST_Find(&l, nullptr), -1);
    EXPECT_EQ(NAMELIST_Find(&l, ""), 1);
    EXPECT_EQ(NAMELIST_Find(&l, "beta"), 2);
    EXPECT_EQ(NAMELIST_Find(&l, "BETA"), -1);  // case matters
    EXPECT_EQ(NAMELIST_Find(&l, "ALPH"), -1);
    EXPECT_EQ(NAMELIST_Find(&l, "ALPHAS"), -1);

    EXPECT_EQ(NAMELIST_AddUnique(&l, "beta"), 2);
    EXPECT_EQ(NAMELIST_AddUnique(&l, nullptr), 1);
    EXPECT_EQ(NAMELIST_AddUnique(&l, "GAMMA"), 3);
    EXPECT_EQ(l.count, 4);

    NAMELIST_Delete(&l, 0);  // GAMMA moves in
    EXPECT_EQ(l.count, 3);
    EXPECT_STREQ(NAMELIST_Get(&l, 0), "GAMMA");
    EXPECT_EQ(NAMELIST_Find(&l, "ALPHA"), -1);
    NAMELIST_Delete(&l, 3);  // outside: nothing
    EXPECT_EQ(l.count, 3);
    NAMELIST_Reset(&l);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(NAMELIST_Find(&l, "GAMMA"), -1);
    NAMELIST_Delete(&l, 0);
    EXPECT_EQ(l.count, 0);
    NAMELIST_Free(&l);
    EXPECT_EQ(l.capacity, -1);
}

TEST(Namelist, LongNamesAreCutTo31Characters) {
    NAMELIST l;
    NAMELIST_Init(&l);
    std::string longname(40, 'K');
    std::string cut(31, 'K');
    ASSERT_EQ(NAMELIST_Add(&l, longname.c_str()), 0);
    EXPECT_EQ(std::string(NAMELIST_Get(&l, 0)), cut);
    EXPECT_EQ(NAMELIST_Add(&l, "NEXT"), 1);
    EXPECT_STREQ(NAMELIST_Get(&l, 1), "NEXT");  // the neighbour is intact
    // Lookups cut the same way, so the long name keeps finding its entry.
    EXPECT_EQ(NAMELIST_Find(&l, longname.c_str()), 0);
    EXPECT_EQ(NAMELIST_Find(&l, cut.c_str()), 0);
    EXPECT_EQ(NAMELIST_AddUnique(&l, longname.c_str()), 0);
    EXPECT_EQ(NAMELIST_Find(&l, std::string(30, 'K').c_str()), -1);
    NAMELIST_Free(&l);
}

}  // namespace
