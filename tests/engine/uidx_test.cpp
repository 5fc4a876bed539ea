// Unique hash indexes: the key hash and its worked values, duplicate checks
// (also on reused slots), removal, look-up by value, refill and rebuilds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/catalog.h"
#include "engine/engine.h"

namespace {

TEST(UidxHash, WorkedValues) {
    EXPECT_EQ(Hash_String("abc", 4), 97805542u);
    EXPECT_EQ(Hash_String("abc", 11), 165009350u);
    EXPECT_EQ(Hash_String("abc   ", 11), 165009350u) << "trailing blanks hash like the text's end";
    int32_t one = 1;
    EXPECT_EQ(Hash_Data(&one, 4), 2u);
    int16_t minus_one = -1;
    EXPECT_EQ(Hash_Data(&minus_one, 2), 510u);
}

TEST(UidxHash, CharacterUsesAtMostFifteenBytes) {
    // Texts that differ only after their 15th character hash alike.
    EXPECT_EQ(Hash_String("abcdefghijklmnoXYZ", 30), Hash_String("abcdefghijklmnoQ", 30));
    EXPECT_NE(Hash_String("abcdefghijklmnX", 30), Hash_String("abcdefghijklmnY", 30));
}

// A table's row: A CHARACTER(20) @0, B INTEGER @24, C FLOAT @28, D BINARY(8) @36,
// E SMALLINT @48, F TIMESTAMP @52; 64 bytes.
struct UidxRows : ::testing::Test {
    STORE s;
    ATTRIB a{}, b{}, c{}, d{}, e{}, f{};

    void SetUp() override {
        STORE_Init(&s);
        STORE_SetRowSize(&s, 64);
        Attr(&a, 0, DBTK_CHARACTER, 21);
        Attr(&b, 24, DBTK_INTEGER, 4);
        Attr(&c, 28, DBTK_FLOAT, 8);
        Attr(&d, 36, DBTK_BINARY, 10);
        Attr(&e, 48, DBTK_SMALLINT, 2);
        Attr(&f, 52, DBTK_TIMESTAMP, 12);
    }
    void TearDown() override { STORE_Free(&s); }
    static void Attr(ATTRIB* at, int32_t off, char type, int32_t size) {
        at->offset = off;
        at->type = type;
        at->size = size;
    }
    UIDX* AddIndex(const char* name, std::vector<ATTRIB*> key, int32_t buckets = UIDX_NEW_BUCKETS) {
        UIDX* u = static_cast<UIDX*>(MEM_Malloc(sizeof(UIDX)));
        PTRLIST_Init(&u->attribs);
        for (ATTRIB* at : key) PTRLIST_Add(&u->attribs, at);
        IDXHASH_New(&u->hash, buckets);
        IDXARRAY_Add(&s.uindexes, name, u);
        return u;
    }
    // Writes a row the way the statement writers do: CHARACTER blank-padded
    // with its NUL last, BINARY as length and bytes.
    ROWSLOT* Row(const char* text, int32_t n, double x = 0.0, const std::string& bin = "", int32_t ts = 1) {
        ROWSLOT* r = STORE_NewRow(&s, ts);
        memset(r->data, ' ', 20);
        memcpy(r->data, text, strlen(text));
        r->data[20] = '\0';
        memcpy(r->data + 24, &n, 4);
        memcpy(r->data + 28, &x, 8);
        int16_t len = static_cast<int16_t>(bin.size());
        memcpy(r->data + 36, &len, 2);
        memcpy(r->data + 38, bin.data(), bin.size());
        return r;
    }
};

TEST_F(UidxRows, RowHashMatchesValueHash) {
    UIDX* ua = AddIndex("UA", {&a});
    UIDX* ub = AddIndex("UB", {&b});
    UIDX* ue = AddIndex("UE", {&e});
    UIDX* uf = AddIndex("UF", {&f});
    UIDX* uc = AddIndex("UC", {&c});
    ROWSLOT* r = Row("hello", -77, 2.5);
    int16_t sv = 300;
    memcpy(r->data + 48, &sv, 2);
    const unsigned char dati[12] = {0xD0, 0x07, 12, 31, 23, 59, 58, 0, 0x40, 0xE2, 0x01, 0x00};
    memcpy(r->data + 52, dati, 12);
    EXPECT_EQ(UIDX_Hash(ua, r->data), Hash_String("hello", 21));
    int32_t n = -77;
    EXPECT_EQ(UIDX_Hash(ub, r->data), Hash_Data(&n, 4));
    EXPECT_EQ(UIDX_Hash(ue, r->data), Hash_Data(&sv, 2));
    EXPECT_EQ(UIDX_Hash(uf, r->data), Hash_Data(dati, 12));
    double x = 2.5;
    EXPECT_EQ(UIDX_Hash(uc, r->data), Hash_Data(&x, 8));
    // Two attributes: the hash goes on from the first attribute's value.
    UIDX* uab = AddIndex("UAB", {&a, &b});
    EXPECT_NE(UIDX_Hash(uab, r->data), UIDX_Hash(ua, r->data));
}

TEST_F(UidxRows, OddSizedValuesCountTheLastWordsBytesTwice) {
    // 5 bytes: the word at 0 is XORed, then bytes 0..4 are added.
    const unsigned char v[5] = {1, 2, 3, 4, 5};
    uint32_t want = (1u | 2u << 8 | 3u << 16 | 4u << 24) + 1 + 2 + 3 + 4 + 5;
    EXPECT_EQ(Hash_Data(v, 5), want);
    // 3 bytes: no word, the bytes are added.
    EXPECT_EQ(Hash_Data(v, 3), 6u);
}

TEST_F(UidxRows, DuplicatesAndTheirExceptions) {
    AddIndex("UA", {&a});
    AddIndex("UC", {&c});
    ROWSLOT* r0 = Row("key", 1, 0.0);
    ASSERT_EQ(UIDX_CheckRow(&s, r0), 1) << "an empty index has no clash";
    UIDX_AddRow(&s, r0);
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[r0->row_id]), 1) << "a row does not clash with itself";
    int32_t id1 = Row("key   ", 2, 1.0)->row_id;  // same text, trailing blanks
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id1]), 0);
    int32_t id2 = Row("kez", 3, -0.0)->row_id;  // -0.0 differs from 0.0 byte for byte
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id2]), 1);
    int32_t id3 = Row("kez", 4, 0.0)->row_id;
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id3]), 0) << "the FLOAT index clashes";
    // Texts equal in their first 15 bytes share a bucket but are not duplicates.
    int32_t id4 = Row("abcdefghijklmnoP", 5, 5.0)->row_id;
    UIDX_AddRow(&s, &s.slots[id4]);
    int32_t id5 = Row("abcdefghijklmnoQ", 6, 6.0)->row_id;
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id5]), 1);
}

TEST_F(UidxRows, ReusedSlotsStillDetectDuplicates) {
    AddIndex("UD", {&d});
    ROWSLOT* junk = Row("x", 0, 0.0, "QRSTUVWX");
    int32_t jid = junk->row_id;
    memset(junk->data, 0x7E, 64);  // a row that leaves every byte set
    STORE_FreeRow(&s, jid);
    ROWSLOT* r1 = Row("y", 1, 0.0, "ab");  // reuses the slot: its tail must be clean
    ASSERT_EQ(r1->row_id, jid);
    UIDX_AddRow(&s, r1);
    ROWSLOT* r2 = Row("z", 2, 0.0, "ab");
    EXPECT_EQ(UIDX_CheckRow(&s, r2), 0) << "equal BINARY values must clash whatever the slot held";
    EXPECT_EQ(Find_UniqueRow(&s, &d, r2->data + 36), jid);
}

TEST_F(UidxRows, DeleteAndFind) {
    AddIndex("UB", {&b});
    AddIndex("UA", {&a});
    std::vector<int32_t> ids;
    for (int i = 0; i < 50; i++) {
        std::string t = "name" + std::to_string(i);
        ROWSLOT* r = Row(t.c_str(), i * 10);
        UIDX_AddRow(&s, r);
        ids.push_back(r->row_id);
    }
    for (int i = 0; i < 50; i++) {
        int32_t v = i * 10;
        EXPECT_EQ(Find_UniqueRow(&s, &b, &v), ids[i]);
        std::string t = "name" + std::to_string(i);
        EXPECT_EQ(Find_UniqueRow(&s, &a, t.c_str()), ids[i]);
        t += "   ";
        EXPECT_EQ(Find_UniqueRow(&s, &a, t.c_str()), ids[i]) << "trailing blanks do not count";
    }
    int32_t absent = 5;
    EXPECT_EQ(Find_UniqueRow(&s, &b, &absent), -1);
    EXPECT_EQ(Find_UniqueRow(&s, &a, "name"), -1);
    EXPECT_EQ(Find_UniqueRow(&s, &c, &absent), -2) << "no index over C";
    UIDX_DeleteRow(&s, &s.slots[ids[7]]);
    int32_t seventy = 70;
    EXPECT_EQ(Find_UniqueRow(&s, &b, &seventy), -1);
    EXPECT_EQ(Find_UniqueRow(&s, &a, "name7"), -1);
    EXPECT_EQ(Find_UniqueRow(&s, &a, "name8"), ids[8]);
}

TEST_F(UidxRows, TwoAttributeIndexServesNoSingleLookup) {
    AddIndex("UAB", {&a, &b});
    ROWSLOT* r = Row("k", 1);
    UIDX_AddRow(&s, r);
    int32_t one = 1;
    EXPECT_EQ(Find_UniqueRow(&s, &a, "k"), -2);
    EXPECT_EQ(Find_UniqueRow(&s, &b, &one), -2);
    // Both attributes must be equal for a duplicate.
    EXPECT_EQ(UIDX_CheckRow(&s, Row("k", 2)), 1);
    EXPECT_EQ(UIDX_CheckRow(&s, Row("k", 1)), 0);
}

TEST_F(UidxRows, MissingEntryOnDeleteIsFatal) {
    AddIndex("UB", {&b});
    ROWSLOT* r = Row("k", 1);
    tarvel_test::TempRoot root;
    EXPECT_EXIT(UIDX_DeleteRow(&s, r), ::testing::ExitedWithCode(1), "");
}

TEST_F(UidxRows, BucketsGrowThroughRebuilds) {
    UIDX* u = AddIndex("UB", {&b});
    int first_overflow = -1;
    for (int i = 0; i < 1004; i++) {
        ROWSLOT* r = Row("", i);
        if (UIDX_AddRow(&s, r) == 0 && first_overflow < 0) first_overflow = i + 1;
    }
    EXPECT_EQ(first_overflow, 1004) << "more entries than 1003 buckets";
    UIDX_Rebuild(&s, 1);
    EXPECT_EQ(u->hash.size, 30011);
    EXPECT_EQ(u->hash.count, 1004);
    for (int32_t i = 0; i < 1004; i++) ASSERT_NE(Find_UniqueRow(&s, &b, &i), -1) << i;
    int overflow = -1;
    for (int i = 1004; i < 30012; i++)
        if (UIDX_AddRow(&s, Row("", i)) == 0 && overflow < 0) overflow = i + 1;
    EXPECT_EQ(overflow, 30012);
    UIDX_Rebuild(&s, 1);
    EXPECT_EQ(u->hash.size, 300017);
    EXPECT_EQ(UIDX_AddRow(&s, Row("", 999999)), 1) << "no further growth is asked for";
    int32_t probe = 29999;
    EXPECT_NE(Find_UniqueRow(&s, &b, &probe), -1);
}

TEST_F(UidxRows, RefillTakesTheRowsVisibleAtTheTimestamp) {
    UIDX_Refill(&s, 1);  // no unique index: nothing happens
    UIDX* u = AddIndex("UB", {&b});
    Row("", 1, 0, "", 1);
    Row("", 2, 0, "", 3);  // invisible at 2
    ROWSLOT* gone = Row("", 3, 0, "", 1);
    gone->delete_ts = 2;  // deleted at 2
    UIDX_Refill(&s, 2);
    EXPECT_EQ(u->hash.count, 1);
    int32_t one = 1, two = 2;
    EXPECT_EQ(Find_UniqueRow(&s, &b, &one), 0);
    EXPECT_EQ(Find_UniqueRow(&s, &b, &two), -1);
    UIDX_Clear(&s);
    EXPECT_EQ(u->hash.count, 0);
    EXPECT_EQ(Find_UniqueRow(&s, &b, &one), -1);
}

}  // namespace
