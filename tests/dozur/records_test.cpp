// Records, ARRAY containers and the DIFF / GROUPNUM report records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dozur/alloc.h"
#include "dozur/records.h"
#include "dozur/support/messages.h"
#include "foundation/msg.h"

namespace {

using dozur_test::g_messages;
using dozur_test::MessageCapture;

// A small record of the DOZUR convention with one key.
struct KEYREC {
    // The first word of a record must hold its length in bytes, because ARRAY reads it from there
    // to know how much to copy; the record types in these tests all begin with it.
    int32_t size;
    int32_t iDB;
    int32_t table_id;
    int32_t key;
    int32_t tag;
};

// Zeroing the whole record first leaves iDB at 0, and the size is then set to the real length, 20
// bytes for five int32 fields. Without that size word ARRAY_Add would warn about an uninitialized
// struct.
KEYREC Key(int32_t key, int32_t tag = 0) {
    KEYREC r;
    memset(&r, 0, sizeof r);
    r.size = sizeof(KEYREC);
    r.table_id = 7;
    r.key = key;
    r.tag = tag;
    return r;
}

// Receives the records themselves, not pointers to the slots that hold them. The sign of the
// difference gives the order: keys 1 and 3 give -2, so 1 comes first. The difference must fit in
// an int, which holds for the small keys used here.
int CompareKeys(const void* a, const void* b) {
    return static_cast<const KEYREC*>(a)->key - static_cast<const KEYREC*>(b)->key;
}

// Goes through ARRAY_GetPtr, so a bad index ends the program instead of returning null. The
// pointer leads to the stored element, not to a copy, and must not be used after that element is
// freed.
const KEYREC* At(const ARRAY& a, int i) { return static_cast<const KEYREC*>(ARRAY_GetPtr(&a, i)); }

// Lists the keys in index order so that one comparison checks count and order together. An empty
// ARRAY gives an empty vector.
std::vector<int> Keys(const ARRAY& a) {
    std::vector<int> out;
    for (int i = 0; i < a.count; i++) out.push_back(At(a, i)->key);
    return out;
}

TEST(Array, InitSetsHeader) {
    ARRAY a;
    a.compare = CompareKeys;
    ARRAY_Init(&a);
    EXPECT_EQ(a.marker, -2);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.table_id, -2);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.compare, CompareKeys);  // left as the caller set it

    // The heap form comes back with its header already set. It holds no elements and no vector
    // yet, so releasing the struct alone is enough.
    ARRAY* n = ARRAY_New();
    EXPECT_EQ(n->marker, -2);
    EXPECT_EQ(n->count, 0);
    EXPECT_EQ(n->table_id, -2);
    EXPECT_EQ(n->items, nullptr);
    myfree(n);
}

TEST(Array, AddCopiesAndGrowsBy250NeverShrinking) {
    ARRAY a;
    ARRAY_Init(&a);
    KEYREC r = Key(0);
    void* first = ARRAY_Add(&a, &r);
    EXPECT_NE(first, &r);
    EXPECT_EQ(a.capacity, 250);
    r.key = 99;  // the ARRAY holds its own copy
    EXPECT_EQ(At(a, 0)->key, 0);
    // Element 0 is already in, so this loop brings the count to exactly 250. A full block does not
    // grow in advance; the next add, number 251, raises the capacity to 500.
    for (int i = 1; i < 250; i++) {
        r.key = i;
        ARRAY_Add(&a, &r);
    }
    EXPECT_EQ(a.capacity, 250);
    r.key = 250;
    ARRAY_Add(&a, &r);
    EXPECT_EQ(a.count, 251);
    EXPECT_EQ(a.capacity, 500);
    for (int i = 0; i < 251; i++) ASSERT_EQ(At(a, i)->key, i);
    // Removing index 0 two hundred times drops keys 0 to 199, as the rest moves down after each
    // call. Of 251 elements 51 remain, the first with key 200, while the vector keeps its 500
    // slots.
    for (int i = 0; i < 200; i++) ARRAY_Delete(&a, 0);
    EXPECT_EQ(a.count, 51);
    EXPECT_EQ(a.capacity, 500);
    EXPECT_EQ(At(a, 0)->key, 200);
    ARRAY_Free(&a);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
}

TEST(Array, GetCopiesOverCallerRecord) {
    ARRAY a;
    ARRAY_Init(&a);
    KEYREC r1 = Key(1, 11), r2 = Key(2, 22);
    ARRAY_Add(&a, &r1);
    ARRAY_Add(&a, &r2);
    KEYREC out = Key(0);
    // The number of bytes written comes from the stored element's size word, not from the caller's
    // record, so the target must be at least as large as that element. The return value is the
    // caller's own pointer.
    EXPECT_EQ(ARRAY_Get(&a, &out, 1), &out);
    EXPECT_EQ(out.key, 2);
    EXPECT_EQ(out.tag, 22);
    ARRAY_Free(&a);
}

// EXPECT_EXIT runs its statement in a child process, so the ARRAY here survives each fatal call
// and can be freed at the end. With one element index 0 is valid, and both 1 (equal to the count)
// and -1 must be refused.
TEST(ArrayDeathTest, IndexOutOfRangeEndsProgram) {
    ARRAY a;
    ARRAY_Init(&a);
    KEYREC r = Key(1);
    ARRAY_Add(&a, &r);
    KEYREC out;
    EXPECT_EXIT(ARRAY_Get(&a, &out, 1), testing::ExitedWithCode(1), "\\(ARRAY_Get\\) Index out of range!");
    EXPECT_EXIT(ARRAY_Get(&a, &out, -1), testing::ExitedWithCode(1), "\\(ARRAY_Get\\) Index out of range!");
    EXPECT_EXIT(ARRAY_GetPtr(&a, 1), testing::ExitedWithCode(1), "\\(ARRAY_GetPtr\\) Index out of range!");
    // Both delete functions report a bad index under the ARRAY_Get tag, so the text does not tell
    // which of the three was called.
    EXPECT_EXIT(ARRAY_Delete(&a, 1), testing::ExitedWithCode(1), "\\(ARRAY_Get\\) Index out of range!");
    EXPECT_EXIT(ARRAY_CompDelete(&a, -1, myfree), testing::ExitedWithCode(1),
                "\\(ARRAY_Get\\) Index out of range!");
    ARRAY_Free(&a);
}

// A size outside the accepted range causes a warning but does not stop the copy. Here 10000 is
// still accepted in silence and 20000 is not.
TEST(Array, SizeOutsideRangeWarnsAndStillCopies) {
    std::vector<unsigned char> big(20000, 0xAB);
    const int32_t size = 20000;
    // The length is written over the first four filler bytes, where ARRAY looks for it. memcpy
    // does this without treating the byte buffer as an int32 object.
    memcpy(big.data(), &size, sizeof size);
    std::vector<unsigned char> edge(10000, 0xCD);
    const int32_t esize = 10000;
    memcpy(edge.data(), &esize, sizeof esize);

    ARRAY a;
    ARRAY_Init(&a);
    {
        // Each capture has its own block, so every check starts with empty messages and sees just
        // the warning of its own call.
        MessageCapture cap;
        const unsigned char* copy = static_cast<const unsigned char*>(ARRAY_Add(&a, big.data()));
        EXPECT_EQ(g_messages, "(ARRAY_Add) Warning: Struct not initialized (size 20000)???\n");
        EXPECT_EQ(memcmp(copy, big.data(), 20000), 0);
    }
    {
        MessageCapture cap;
        ARRAY_Add(&a, edge.data());
        EXPECT_EQ(g_messages, "");
    }
    {
        MessageCapture cap;
        // The target is all zeros, so its own size word is 0. That the full 20000 bytes still
        // arrive shows that the stored element's size decides.
        std::vector<unsigned char> out(20000, 0);
        ARRAY_Get(&a, out.data(), 0);
        EXPECT_EQ(g_messages, "(ARRAY_Get) Warning: Struct not initialized (size 20000)???\n");
        EXPECT_EQ(out, big);
    }
    ARRAY_Free(&a);
}

// A negative length cannot be used as a byte count, so the copy falls back to the four bytes of
// the size word. Both adding and getting follow this rule.
TEST(Array, NegativeSizeCopiesOnlyTheSizeWord) {
    const int32_t rec[3] = {-5, 1, 2};
    ARRAY a;
    ARRAY_Init(&a);
    MessageCapture cap;
    const int32_t* copy = static_cast<const int32_t*>(ARRAY_Add(&a, rec));
    EXPECT_EQ(g_messages, "(ARRAY_Add) Warning: Struct not initialized (size -5)???\n");
    EXPECT_EQ(copy[0], -5);
    int32_t out[3] = {0, 7, 7};
    ARRAY_Get(&a, out, 0);
    EXPECT_EQ(out[0], -5);
    EXPECT_EQ(out[1], 7);  // nothing beyond the size word is written
    ARRAY_Free(&a);
}

// The source has 251 elements so that the copy must need a second block: its capacity is 500, a
// multiple of 250, and not 251. Table id and compare function are set to values that ARRAY_Init
// would not give, so their transfer is visible.
TEST(Array, AssignMakesSeparateDeepCopy) {
    ARRAY src;
    ARRAY_Init(&src);
    src.table_id = 1000;
    src.compare = CompareKeys;
    for (int i = 0; i < 251; i++) {
        KEYREC r = Key(i);
        ARRAY_Add(&src, &r);
    }
    ARRAY dst;
    ARRAY_Init(&dst);
    EXPECT_EQ(ARRAY_Assign(&dst, &src), &dst);
    EXPECT_EQ(dst.marker, -2);
    EXPECT_EQ(dst.count, 251);
    EXPECT_EQ(dst.table_id, 1000);
    EXPECT_EQ(dst.compare, CompareKeys);
    EXPECT_EQ(dst.capacity, 500);
    EXPECT_NE(dst.items, src.items);
    for (int i = 0; i < 251; i++) {
        ASSERT_NE(ARRAY_GetPtr(&dst, i), ARRAY_GetPtr(&src, i));
        ASSERT_EQ(At(dst, i)->key, i);
    }
    // The source is freed first on purpose. If the two shared elements or the vector, the next
    // read would touch freed memory.
    ARRAY_Free(&src);
    EXPECT_EQ(At(dst, 250)->key, 250);  // still alive after the source is gone
    ARRAY_Free(&dst);

    ARRAY empty, dst2;
    ARRAY_Init(&empty);
    ARRAY_Init(&dst2);
    // Assigning an empty ARRAY allocates no vector, so nothing needs to be freed here.
    ARRAY_Assign(&dst2, &empty);
    EXPECT_EQ(dst2.count, 0);
    EXPECT_EQ(dst2.items, nullptr);
}

TEST(Array, AssignWarnsPerElementForBadSize) {
    std::vector<unsigned char> big(12000, 1);
    const int32_t size = 12000;
    memcpy(big.data(), &size, sizeof size);
    ARRAY src, dst;
    ARRAY_Init(&src);
    ARRAY_Init(&dst);
    {
        // This block takes up the two warnings of ARRAY_Add, so that the next capture holds those
        // of the assignment alone.
        MessageCapture cap;
        ARRAY_Add(&src, big.data());
        ARRAY_Add(&src, big.data());
    }
    MessageCapture cap;
    ARRAY_Assign(&dst, &src);
    EXPECT_EQ(g_messages,
              "(ARRAY_Assign) Warning: Struct not initialized (size 12000)???\n"
              "(ARRAY_Assign) Warning: Struct not initialized (size 12000)???\n");
    // The same capture stays active for the second call, so the text collected so far is removed
    // by hand.
    g_messages.clear();
    ARRAY dst2;
    ARRAY_Init(&dst2);
    // The callback changes nothing and returns 1. Two warnings still follow, so a nonzero result
    // does not stop the run after the first element.
    ARRAY_CompAssign(&dst2, &src, [](void*, const void*) { return 1; });
    EXPECT_EQ(g_messages,
              "(ARRAY_CompAssign) Warning: Struct not initialized (size 12000)???\n"
              "(ARRAY_CompAssign) Warning: Struct not initialized (size 12000)???\n");
    ARRAY_Free(&src);
    ARRAY_Free(&dst);
    ARRAY_Free(&dst2);
}

TEST(Array, SortOrdersByCompareFunction) {
    struct Case {
        std::vector<int> keys;
        std::vector<int> sorted;
    };
    const Case cases[] = {
        {{3, 1, 2}, {1, 2, 3}},
        {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
        {{2, 2, 1, 1}, {1, 1, 2, 2}},
        {{}, {}},
        {{7}, {7}},
    };
    // The cases include duplicates, an empty ARRAY, whose items pointer is still null when it is
    // sorted, and a single element.
    for (const Case& c : cases) {
        ARRAY a;
        ARRAY_Init(&a);
        a.compare = CompareKeys;
        for (int k : c.keys) {
            KEYREC r = Key(k);
            ARRAY_Add(&a, &r);
        }
        ARRAY_Sort(&a);
        EXPECT_EQ(Keys(a), c.sorted);
        ARRAY_Free(&a);
    }
    // All keys equal: nothing moves.
    ARRAY a;
    ARRAY_Init(&a);
    a.compare = CompareKeys;
    // Equal keys with tags 0 to 3 make any exchange visible, which the key alone could not show.
    for (int t = 0; t < 4; t++) {
        KEYREC r = Key(5, t);
        ARRAY_Add(&a, &r);
    }
    void* before[4];
    for (int i = 0; i < 4; i++) before[i] = ARRAY_GetPtr(&a, i);
    ARRAY_Sort(&a);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ARRAY_GetPtr(&a, i), before[i]);  // pointers only, never copies
        EXPECT_EQ(At(a, i)->tag, i);
    }
    ARRAY_Free(&a);
}

TEST(Array, DeleteMovesLaterElementsDown) {
    ARRAY a;
    ARRAY_Init(&a);
    for (int k : {10, 20, 30}) {
        KEYREC r = Key(k);
        ARRAY_Add(&a, &r);
    }
    // Pointers taken before the delete stay valid for the surviving elements: the slots move down,
    // the records do not. After the first delete slot 0 holds p1 and slot 1 holds p2.
    void* p1 = ARRAY_GetPtr(&a, 1);
    void* p2 = ARRAY_GetPtr(&a, 2);
    EXPECT_EQ(ARRAY_Delete(&a, 0), &a);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(ARRAY_GetPtr(&a, 0), p1);
    EXPECT_EQ(ARRAY_GetPtr(&a, 1), p2);
    ARRAY_Delete(&a, 1);
    EXPECT_EQ(Keys(a), std::vector<int>({20}));
    ARRAY_Free(&a);
}

// Records that own a text, to exercise the callback forms.
struct OWNREC {
    int32_t size;
    int32_t iDB;
    int32_t table_id;
    // A byte copy of the record would share this pointer between both records, and freeing both
    // would release the text twice. That is why such records need the callback forms.
    char* text;
};

// Both callbacks append to this list, so a test must clear it before it counts calls.
std::vector<const void*> g_seen;
// Runs when the record's bytes are already copied, so the text pointer in the copy still leads to
// the source's text and is replaced by a duplicate. The unusual result 42 shows that ARRAY_CompAdd
// hands the callback's value back.
int DeepCopy(void* copy, const void* source) {
    g_seen.push_back(source);
    OWNREC* c = static_cast<OWNREC*>(copy);
    c->text = mystrdup(c->text);
    return 42;
}
// The callback must release the element as well as its text, since the ARRAY leaves both to it.
// The text goes first because its pointer is inside the element.
void FreeOwned(void* element) {
    OWNREC* r = static_cast<OWNREC*>(element);
    g_seen.push_back(r);
    myfree(r->text);
    myfree(r);
}

TEST(Array, CallbackFormsCopyAndFreeOwnedData) {
    g_seen.clear();
    char text[] = "owned";
    OWNREC src{static_cast<int32_t>(sizeof(OWNREC)), 0, 3, text};
    ARRAY a;
    ARRAY_Init(&a);
    {
        MessageCapture cap;
        EXPECT_EQ(ARRAY_CompAdd(&a, &src, DeepCopy), 42);
        EXPECT_EQ(ARRAY_CompAdd(&a, &src, DeepCopy), 42);
        EXPECT_EQ(g_messages, "");
    }
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], &src);
    const OWNREC* e0 = static_cast<const OWNREC*>(ARRAY_GetPtr(&a, 0));
    EXPECT_NE(e0->text, text);
    EXPECT_STREQ(e0->text, "owned");

    ARRAY b;
    ARRAY_Init(&b);
    g_seen.clear();
    ARRAY_CompAssign(&b, &a, DeepCopy);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1], ARRAY_GetPtr(&a, 1));
    EXPECT_NE(static_cast<const OWNREC*>(ARRAY_GetPtr(&b, 0))->text, e0->text);

    g_seen.clear();
    // The address is kept before the delete and afterwards just compared, never followed. e0 names
    // the same element and is dead from here on as well.
    void* doomed = ARRAY_GetPtr(&a, 0);
    ARRAY_CompDelete(&a, 0, FreeOwned);
    EXPECT_EQ(a.count, 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], doomed);

    ARRAY_CompFree(&a, FreeOwned);
    ARRAY_CompFree(&b, FreeOwned);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.items, nullptr);
    // The delete recorded one element, and the two free calls add the one left in a and the two in
    // b: 1 + 1 + 2 = 4.
    EXPECT_EQ(g_seen.size(), 4u);
}

TEST(Array, CompAddWarnsWithItsOwnTag) {
    const int32_t rec[4] = {0, 0, 0, 0};
    ARRAY a;
    ARRAY_Init(&a);
    MessageCapture cap;
    ARRAY_CompAdd(&a, rec, [](void*, const void*) { return 0; });
    EXPECT_EQ(g_messages, "(ARRAY_CompAdd) Warning: Struct not initialized (size 0)???\n");
    ARRAY_Free(&a);
}

TEST(Array, AddArrayAppendsCopiesInOrder) {
    ARRAY a, b;
    ARRAY_Init(&a);
    ARRAY_Init(&b);
    for (int k : {1, 2}) {
        KEYREC r = Key(k);
        ARRAY_Add(&a, &r);
    }
    for (int k : {3, 4, 5}) {
        KEYREC r = Key(k);
        ARRAY_Add(&b, &r);
    }
    ARRAY_AddArray(&a, &b);
    EXPECT_EQ(Keys(a), std::vector<int>({1, 2, 3, 4, 5}));
    EXPECT_NE(ARRAY_GetPtr(&a, 2), ARRAY_GetPtr(&b, 0));
    // The number of elements to append must be fixed before the first add. A loop that read the
    // growing count again would never reach its end.
    ARRAY_AddArray(&a, &a);  // onto itself: each element once
    EXPECT_EQ(Keys(a), std::vector<int>({1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    ARRAY_Free(&a);
    ARRAY_Free(&b);
}

TEST(Array, AddNewGivesRoomForTheCaller) {
    ARRAY a;
    ARRAY_Init(&a);
    // The new slot counts as an element at once, before it has any content. The caller must fill
    // it, size word included, before other functions copy it.
    KEYREC* r = static_cast<KEYREC*>(ARRAY_AddNew(&a, sizeof(KEYREC)));
    *r = Key(9);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.capacity, 250);
    EXPECT_EQ(At(a, 0)->key, 9);
    ARRAY_Free(&a);
}

TEST(Diff, InitAndCsv) {
    DIFF* d = DIFF_New();
    EXPECT_EQ(d->size, static_cast<int32_t>(sizeof(DIFF)));
    EXPECT_EQ(d->table_id, -1);
    EXPECT_EQ(d->Table, nullptr);
    EXPECT_EQ(d->Actual_Value, nullptr);
    EXPECT_STREQ(DIFF_GetHeader(), "Table,Attribute,Reference-Value,Actual-Value");

    ARRAY a;
    ARRAY_Init(&a);
    // DIFF_Add takes over the four heap texts, and DIFF_Free releases them later, so the caller
    // must not free them or pass literals.
    DIFF_Add(nullptr, &a, mystrdup("TEST"), mystrdup("Name"), mystrdup("Name1"), mystrdup("Name21"));
    ASSERT_EQ(a.count, 1);
    char* line = DIFF_ToCSV(nullptr, static_cast<const DIFF*>(ARRAY_GetPtr(&a, 0)));
    EXPECT_STREQ(line, "\"TEST\",\"Name\",\"Name1\",\"Name21\"");
    // The quoted texts take 6, 6, 7 and 8 characters, and three commas make 30.
    EXPECT_EQ(strlen(line), 30u);
    myfree(line);

    // A DIFF whose texts were never set renders them empty.
    line = DIFF_ToCSV(nullptr, d);
    EXPECT_STREQ(line, "\"\",\"\",\"\",\"\"");
    myfree(line);
    myfree(d);

    DIFF_Free(&a);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
}

TEST(Diff, OverlongLineIsCutAtTheBuffer) {
    std::string longtext(12000, 'x');
    DIFF d;
    DIFF_Init(&d);
    // The record borrows the string's buffer, so it must not go through DIFF_Free. The line stops
    // one character short of REPORT_LINESIZE, which leaves room for the closing zero.
    d.Table = longtext.data();
    char* line = DIFF_ToCSV(nullptr, &d);
    EXPECT_EQ(strlen(line), static_cast<size_t>(REPORT_LINESIZE - 1));
    myfree(line);
}

// The free functions release every owned text, every element and the vector.
TEST(Diff, FreeReleasesTextsElementsAndVector) {
    ARRAY a;
    ARRAY_Init(&a);
    DIFF_Add(nullptr, &a, mystrdup("T"), mystrdup("A"), mystrdup("1"), mystrdup("2"));
    // The missing third text is deliberate: a null text must be accepted and still adds one to the
    // count of free calls.
    DIFF_Add(nullptr, &a, mystrdup("T"), mystrdup("B"), nullptr, mystrdup("3"));
    ARRAY g;
    ARRAY_Init(&g);
    GROUPNUM n;
    GROUPNUM_Init(&n);
    n.Data_Group = mystrdup("G");
    n.Name = mystrdup("N");
    // The stored copy takes over both texts, so n must not free them itself.
    ARRAY_Add(&g, &n);

    mycount_on();
    MYCHECK_STATE before, after;
    mycheck_state(&before);
    DIFF_Free(&a);
    mycheck_state(&after);
    // Two records with four texts each make 8 calls, then 2 for the elements and 1 for the vector:
    // 11 in all.
    EXPECT_EQ(after.count_free - before.count_free, 2 * 4 + 2 + 1);
    mycheck_state(&before);
    GROUPNUM_Free(&g);
    mycheck_state(&after);
    mycount_off();
    // Two texts, one element and the vector make 4. The counter was read again just before, so the
    // DIFF calls are not included.
    EXPECT_EQ(after.count_free - before.count_free, 2 + 1 + 1);
    EXPECT_EQ(g.count, 0);
    EXPECT_EQ(g.items, nullptr);
}

TEST(GroupNum, InitAndCsv) {
    GROUPNUM* g = GROUPNUM_New();
    EXPECT_EQ(g->size, static_cast<int32_t>(sizeof(GROUPNUM)));
    EXPECT_EQ(g->table_id, -1);
    EXPECT_EQ(g->Number, -1);
    EXPECT_STREQ(GROUPNUM_GetHeader(), "Data-Group,Name,Number");
    g->Data_Group = mystrdup("A");
    g->Name = mystrdup("B");
    char* line = GROUPNUM_ToCSV(nullptr, g);
    // The number is written without quotes, unlike the two texts, and an unset one appears as -1.
    EXPECT_STREQ(line, "\"A\",\"B\",-1");
    myfree(line);

    ARRAY a;
    ARRAY_Init(&a);
    ARRAY_Add(&a, g);  // the ARRAY's copy now owns the two texts
    myfree(g);
    GROUPNUM_Free(&a);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
}

}  // namespace
