// Unique hash indexes: the key hash and its worked values, duplicate checks
// (also on reused slots), removal, look-up by value, refill, rebuilds and
// their steps, random operations against a map, long buckets against the
// literal walk, and the consistency check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/catalog/catalog.h"
#include "engine/engine.h"
#include "foundation/idxhash_buckets.h"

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
        PTRLIST list;
        PTRLIST_Init(&list);
        for (ATTRIB* at : key) PTRLIST_Add(&list, at);
        UIDX* u = UIDX_New(list);
        if (buckets != UIDX_NEW_BUCKETS) {
            IDXHASH_Free(&u->hash);
            IDXHASH_New(&u->hash, buckets);
        }
        IDXARRAY_Add(&s.uindexes, name, u);
        return u;
    }
    // Writes a row the way the statement writers do: CHARACTER blank-padded
    // with its NUL last, BINARY as length and bytes.
    ROWSLOT* Row(const char* text, int32_t n, double x = 0.0, const std::string& bin = "", int32_t ts = 1) {
        ROWSLOT* r = STORE_NewRow(&s, ts);
        memset(STORE_SlotData(&s, r), ' ', 20);
        memcpy(STORE_SlotData(&s, r), text, strlen(text));
        STORE_SlotData(&s, r)[20] = '\0';
        memcpy(STORE_SlotData(&s, r) + 24, &n, 4);
        memcpy(STORE_SlotData(&s, r) + 28, &x, 8);
        int16_t len = static_cast<int16_t>(bin.size());
        memcpy(STORE_SlotData(&s, r) + 36, &len, 2);
        memcpy(STORE_SlotData(&s, r) + 38, bin.data(), bin.size());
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
    memcpy(STORE_SlotData(&s, r) + 48, &sv, 2);
    const unsigned char dati[12] = {0xD0, 0x07, 12, 31, 23, 59, 58, 0, 0x40, 0xE2, 0x01, 0x00};
    memcpy(STORE_SlotData(&s, r) + 52, dati, 12);
    EXPECT_EQ(UIDX_Hash(ua, STORE_SlotData(&s, r)), Hash_String("hello", 21));
    int32_t n = -77;
    EXPECT_EQ(UIDX_Hash(ub, STORE_SlotData(&s, r)), Hash_Data(&n, 4));
    EXPECT_EQ(UIDX_Hash(ue, STORE_SlotData(&s, r)), Hash_Data(&sv, 2));
    EXPECT_EQ(UIDX_Hash(uf, STORE_SlotData(&s, r)), Hash_Data(dati, 12));
    double x = 2.5;
    EXPECT_EQ(UIDX_Hash(uc, STORE_SlotData(&s, r)), Hash_Data(&x, 8));
    // Two attributes: the hash goes on from the first attribute's value.
    UIDX* uab = AddIndex("UAB", {&a, &b});
    EXPECT_NE(UIDX_Hash(uab, STORE_SlotData(&s, r)), UIDX_Hash(ua, STORE_SlotData(&s, r)));
}

TEST_F(UidxRows, OddSizedValuesCountTheLastWordsBytesTwice) {
    // 5 bytes: the word at 0 is XORed, then bytes 0..4 are added.
    const unsigned char v[5] = {1, 2, 3, 4, 5};
    uint32_t want = (1u | 2u << 8 | 3u << 16 | 4u << 24) + 1 + 2 + 3 + 4 + 5;
    EXPECT_EQ(Hash_Data(v, 5), want);
    // 3 bytes: no word, the bytes are added.
    EXPECT_EQ(Hash_Data(v, 3), 6u);
}

// A changed version's check that knows the bytes the row left the indexes
// under answers as the full check: a table of changes of one row (none, to
// a key no row holds, to another row's key, in the key or only in another
// attribute), with and without keys that repeat (a loaded row holding the
// changed row's key).
TEST_F(UidxRows, CheckOfAChangeAnswersAsTheFullCheck) {
    struct Case {
        const char* text;  // the version's A
        int32_t n;         // its B
        double x;          // its C, no key of its own but part of UBC
        bool repeats;      // a loaded row holds the row's key
    };
    const Case cases[] = {
        {"row", 1, 0.5, false},  {"row", 1, 0.5, true},    {"new", 1, 0.5, false},  {"other", 1, 0.5, false},
        {"row", 2, 0.25, false}, {"row", 2, 0.25, true},   {"row", 1, 0.75, false}, {"row   ", 1, 0.5, true},
        {"new", 9, 0.0, true},   {"other", 2, 0.25, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text) + " " + std::to_string(k.n) + (k.repeats ? " with a repeat" : ""));
        STORE_Free(&s);
        SetUp();
        AddIndex("UA", {&a});
        AddIndex("UBC", {&b, &c});
        ROWSLOT* row = Row("row", 1, 0.5);
        UIDX_AddRow(&s, row);
        UIDX_AddRow(&s, Row("other", 2, 0.25));
        if (k.repeats) {
            UIDX_AddRow(&s, Row("row", 1, 0.5));
            s.equal_keys = 1;
        }
        const int32_t id = 0;
        std::string before(STORE_Data(&s, id), 64);
        UIDX_DeleteId(&s, id);
        ROWSLOT* v = STORE_Change(&s, id, 2);
        char* data = STORE_SlotData(&s, v);
        memset(data, ' ', 20);
        memcpy(data, k.text, strlen(k.text));
        data[20] = '\0';
        memcpy(data + 24, &k.n, 4);
        memcpy(data + 28, &k.x, 8);
        EXPECT_EQ(UIDX_CheckChange(&s, v, before.data()), UIDX_CheckRow(&s, v));
    }
}

TEST_F(UidxRows, DuplicatesAndTheirExceptions) {
    AddIndex("UA", {&a});
    AddIndex("UC", {&c});
    ROWSLOT* r0 = Row("key", 1, 0.0);
    ASSERT_EQ(UIDX_CheckRow(&s, r0), 1) << "an empty index has no clash";
    UIDX_AddRow(&s, r0);
    EXPECT_EQ(UIDX_CheckRow(&s, r0), 1) << "a row does not clash with itself";
    int32_t id1 = STORE_IdOf(&s, Row("key   ", 2, 1.0));  // same text, trailing blanks
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id1]), 0);
    int32_t id2 = STORE_IdOf(&s, Row("kez", 3, -0.0));  // -0.0 differs from 0.0 byte for byte
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id2]), 1);
    int32_t id3 = STORE_IdOf(&s, Row("kez", 4, 0.0));
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id3]), 0) << "the FLOAT index clashes";
    // Texts equal in their first 15 bytes share a bucket but are not duplicates.
    int32_t id4 = STORE_IdOf(&s, Row("abcdefghijklmnoP", 5, 5.0));
    UIDX_AddRow(&s, &s.slots[id4]);
    int32_t id5 = STORE_IdOf(&s, Row("abcdefghijklmnoQ", 6, 6.0));
    EXPECT_EQ(UIDX_CheckRow(&s, &s.slots[id5]), 1);
}

TEST_F(UidxRows, ReusedSlotsStillDetectDuplicates) {
    AddIndex("UD", {&d});
    ROWSLOT* junk = Row("x", 0, 0.0, "QRSTUVWX");
    int32_t jid = STORE_IdOf(&s, junk);
    memset(STORE_SlotData(&s, junk), 0x7E, 64);  // a row that leaves every byte set
    STORE_FreeRow(&s, jid);
    ROWSLOT* r1 = Row("y", 1, 0.0, "ab");  // reuses the slot: its tail must be clean
    ASSERT_EQ(STORE_IdOf(&s, r1), jid);
    UIDX_AddRow(&s, r1);
    ROWSLOT* r2 = Row("z", 2, 0.0, "ab");
    EXPECT_EQ(UIDX_CheckRow(&s, r2), 0) << "equal BINARY values must clash whatever the slot held";
    EXPECT_EQ(Find_UniqueRow(&s, &d, STORE_SlotData(&s, r2) + 36), jid);
}

// A key wider than the bytes Hash_Data reads (only BINARY has one) is
// still found: the look-up hashes the whole field, as the index does.
TEST_F(UidxRows, WideBinaryKeysAreFound) {
    ATTRIB w;
    Attr(&w, 28, DBTK_BINARY, 34);
    AddIndex("UW", {&w});
    std::vector<std::string> keys = {"0123456789abcdefghij", "0123456789abcdefghiX", "0123456789abcdX",
                                     "0123456789abcdefghijklmnopqrstuvwxyz01"};
    keys.back().resize(32);
    std::vector<int32_t> ids;
    for (const std::string& k : keys) {
        ROWSLOT* r = STORE_NewRow(&s, 1);
        memset(STORE_SlotData(&s, r), 0, 64);
        const int16_t len = static_cast<int16_t>(k.size());
        memcpy(STORE_SlotData(&s, r) + 28, &len, 2);
        memcpy(STORE_SlotData(&s, r) + 30, k.data(), k.size());
        ASSERT_EQ(UIDX_CheckRow(&s, r), 1);
        UIDX_AddRow(&s, r);
        ids.push_back(STORE_IdOf(&s, r));
    }
    for (size_t i = 0; i < keys.size(); i++) {
        unsigned char value[34] = {};
        const int16_t len = static_cast<int16_t>(keys[i].size());
        memcpy(value, &len, 2);
        memcpy(value + 2, keys[i].data(), keys[i].size());
        EXPECT_EQ(Find_UniqueRow(&s, &w, value), ids[i]) << keys[i];
        value[33] ^= 1;
        EXPECT_EQ(Find_UniqueRow(&s, &w, value), -1) << keys[i];
    }
}

TEST_F(UidxRows, DeleteAndFind) {
    AddIndex("UB", {&b});
    AddIndex("UA", {&a});
    std::vector<int32_t> ids;
    for (int i = 0; i < 50; i++) {
        std::string t = "name" + std::to_string(i);
        ROWSLOT* r = Row(t.c_str(), i * 10);
        UIDX_AddRow(&s, r);
        ids.push_back(STORE_IdOf(&s, r));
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
    int32_t probe = 29999;
    EXPECT_NE(Find_UniqueRow(&s, &b, &probe), -1);
    // Past 300017 the buckets keep up with the rows, about doubling each time.
    overflow = -1;
    for (int i = 30012; i < 300018; i++)
        if (UIDX_AddRow(&s, Row("", i)) == 0 && overflow < 0) overflow = i + 1;
    EXPECT_EQ(overflow, 300018);
    UIDX_Rebuild(&s, 1);
    EXPECT_EQ(u->hash.size, 600043);
    char msg[200];
    EXPECT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
}

// Runs of rows entered at once (a load) stop where entering them one by one
// would: before a row whose key repeats, which the load enters on its own,
// and after the row with which an index outgrows its buckets.
TEST_F(UidxRows, RunsStopAtAClashAndAfterOutgrowing) {
    UIDX* ub = AddIndex("UB", {&b});
    AddIndex("UAB", {&a, &b});
    for (int i = 0; i < 10; i++) Row("t", i == 6 ? 3 : i);  // row 6 repeats row 3's B
    int outgrown = 0;
    EXPECT_EQ(UIDX_AddNewRows(&s, 0, 10, &outgrown), 6);
    EXPECT_EQ(outgrown, 0);
    // The load enters the repeating row on its own, without the check, and
    // learns that it repeats a key.
    EXPECT_EQ(UIDX_AddLoadedRow(&s, 6, 1, &outgrown), 1);
    EXPECT_EQ(UIDX_AddNewRows(&s, 7, 3, &outgrown), 3);
    int32_t* ids = nullptr;
    int32_t n = 0;
    for (int32_t id = 0; id < 10; id++) {
        IDXHASH_Get(&ub->hash, UIDX_Hash(ub, STORE_Data(&s, id)), &ids, &n);
        EXPECT_EQ(std::count(ids, ids + n, id), 1) << id;
    }
    // 1003 buckets hold 1003 entries; the 1004th outgrows them.
    for (int32_t i = 10; i < 1100; i++) Row("t", i);
    EXPECT_EQ(UIDX_AddNewRows(&s, 10, 1090, &outgrown), 1004 - 10);
    EXPECT_EQ(outgrown, 1);
}

TEST(UidxSteps, BucketsForRowsFollowTheRebuilds) {
    struct Case {
        int64_t rows;
        int32_t buckets;
    } cases[] = {{0, 1003},          {1003, 1003},           {1004, 30011},    {30011, 30011},
                 {30012, 300017},    {300017, 300017},       {300018, 600043}, {1000000, 1200109},
                 {1200110, 2400221}, {INT32_MAX, 1228918883}};
    for (const Case& c : cases) EXPECT_EQ(UIDX_BucketsFor(c.rows), c.buckets) << c.rows;
}

// Random inserts (with their duplicate checks), deletes and look-ups against
// a plain map from key to row, across the rebuild steps, on an INTEGER key
// and on CHARACTER keys of which many share their first 15 bytes.
TEST_F(UidxRows, RandomOperationsMatchAMap) {
    struct Case {
        bool text;
        int32_t keys;  // keys drawn from this many
        int32_t grow;  // rows to reach before the mixed operations
        int ops;
    } cases[] = {
        {false, 2000000, 1100, 20000},
        {true, 5000, 1100, 20000},
        {false, 400000, 30100, 20000},
    };
    std::mt19937 rng(77);
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        UIDX* u = AddIndex("UK", {c.text ? &a : &b});
        ATTRIB* key_attr = c.text ? &a : &b;
        std::map<std::string, int32_t> ref;  // key text -> row id
        auto key_of = [&](int32_t k) {
            // Texts: a 15-byte prefix shared by many, then what tells them apart.
            if (c.text)
                return (k % 3 == 0 ? std::string("commonprefix15_") : std::string("k")) + std::to_string(k);
            return std::to_string(k);
        };
        auto insert = [&](int32_t k) {
            std::string key = key_of(k);
            ROWSLOT* r = c.text ? Row(key.c_str(), 0) : Row("", k);
            int32_t id = STORE_IdOf(&s, r);
            int ok = UIDX_CheckRow(&s, r);
            ASSERT_EQ(ok, ref.count(key) ? 0 : 1) << key;
            if (!ok) {
                STORE_FreeRow(&s, id);
                return;
            }
            if (!UIDX_AddRow(&s, &s.slots[id])) UIDX_Rebuild(&s, 1);
            ref[key] = id;
        };
        auto erase = [&](const std::string& key) {
            int32_t id = ref[key];
            UIDX_DeleteRow(&s, &s.slots[id]);
            STORE_FreeRow(&s, id);
            ref.erase(key);
        };
        auto find = [&](int32_t k) {
            std::string key = key_of(k);
            int32_t got =
                c.text ? Find_UniqueRow(&s, key_attr, key.c_str()) : Find_UniqueRow(&s, key_attr, &k);
            auto it = ref.find(key);
            ASSERT_EQ(got, it == ref.end() ? -1 : it->second) << key;
        };
        while (static_cast<int32_t>(ref.size()) < c.grow) insert(static_cast<int32_t>(rng() % c.keys));
        EXPECT_EQ(u->hash.size, UIDX_BucketsFor(static_cast<int64_t>(ref.size()))) << "grown one by one";
        char msg[200];
        for (int op = 0; op < c.ops; op++) {
            int32_t k = static_cast<int32_t>(rng() % c.keys);
            switch (rng() % 4) {
                case 0:
                case 1: insert(k); break;
                case 2:
                    if (!ref.empty()) {
                        auto it = ref.lower_bound(key_of(k));
                        erase(it == ref.end() ? ref.begin()->first : it->first);
                    }
                    break;
                default: find(k); break;
            }
            if (op % 2000 == 0) {
                ASSERT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
            }
        }
        ASSERT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
        for (const auto& [key, id] : ref) {
            int32_t got = c.text ? Find_UniqueRow(&s, key_attr, key.c_str())
                                 : Find_UniqueRow(&s, key_attr, STORE_Data(&s, id) + 24);
            ASSERT_EQ(got, id) << key;
        }
    }
}

// The literal unique index kept as the reference: each bucket a plain
// vector in the order the index promises (a row appended at the end, a
// delete moving the last row into the hole), and the answers of a walk over
// it: the first row of the bucket whose key the row repeats, or that holds
// the value.
struct LiteralUidx {
    const UIDX* u;
    std::vector<std::vector<int32_t>> buckets;

    std::vector<int32_t>& Of(STORE* s, int32_t id) {
        return buckets[UIDX_Hash(u, STORE_Data(s, id)) % buckets.size()];
    }
    void Add(STORE* s, int32_t id) { Of(s, id).push_back(id); }
    void Delete(STORE* s, int32_t id) {
        std::vector<int32_t>& b = Of(s, id);
        auto it = std::find(b.begin(), b.end(), id);
        ASSERT_NE(it, b.end()) << "row " << id;
        *it = b.back();
        b.pop_back();
    }
    // Emptied at the index's bucket count and filled from the rows visible
    // at 1, as a refill or a rebuild does.
    void Refill(STORE* s) {
        for (std::vector<int32_t>& b : buckets) b.clear();
        buckets.resize(static_cast<size_t>(u->hash.size));
        STORE_SetCursor(s, s->head);
        while (ROWSLOT* r = STORE_Next(s, 1)) Add(s, STORE_IdOf(s, r));
    }
    int32_t Clash(STORE* s, int32_t id) {
        for (int32_t other : Of(s, id)) {
            if (other == id) continue;
            bool same = true;
            for (int32_t k = 0; k < u->attribs.count && same; k++) {
                const ATTRIB* at = static_cast<const ATTRIB*>(u->attribs.items[k]);
                same = memcmp(STORE_Data(s, id) + at->offset, STORE_Data(s, other) + at->offset,
                              static_cast<size_t>(at->size)) == 0;
            }
            if (same) return other;
        }
        return -1;
    }
    int32_t FindText(STORE* s, const ATTRIB* at, const char* value) {
        for (int32_t id : buckets[Hash_String(value, at->size) % buckets.size()])
            if (CmpStrg(STORE_Data(s, id) + at->offset, value) == 0) return id;
        return -1;
    }
    // Every bucket of the index holds the rows of the reference in its order.
    void ExpectSame(const char* when) {
        for (size_t b = 0; b < buckets.size(); b++) {
            int32_t* ids = nullptr;
            int32_t n = 0;
            IDXHASH_GetIn(&u->hash, static_cast<uint32_t>(b), &ids, &n);
            const std::vector<int32_t>& want = buckets[b];
            if (static_cast<size_t>(n) != want.size() || !std::equal(want.begin(), want.end(), ids)) {
                ASSERT_EQ(std::vector<int32_t>(ids, ids + n), want) << when << ", bucket " << b;
            }
        }
    }
};

// Unique indexes whose keys the key hash lumps together (texts of the same
// characters in another order, texts equal in their first 15 characters,
// digit strings of equal digit sums), so that buckets hold hundreds of rows,
// against the literal index: rows entered with their duplicate checks (or,
// in a store that allows equal keys, as a load enters them, so that equal
// keys stand in one bucket), deleted, their keys changed several times over
// (the same row left and entered again, as a version changed twice in one
// transaction is; a change refused by a clash taken back), looked up by
// values with and without trailing blanks, refilled as a reload does, and
// grown through rebuilds; the rows shrink to a few now and then, so that
// buckets cross the lengths at which they are tagged and untagged. Every
// answer is that of the walk over the literal buckets, and every bucket
// holds the same rows in the same order.
TEST_F(UidxRows, LongBucketsAnswerAsTheLiteralWalk) {
    auto key_of = [](int32_t k) {
        const int32_t v = k / 3;
        switch (k % 3) {
            case 0: {  // the v-th order of "abcdefg": one key hash for all
                std::string t = "abcdefg";
                for (int32_t i = 0, r = v; i < 7; i++) {
                    int32_t f = 1;
                    for (int32_t j = 2; j < 7 - i; j++) f *= j;
                    std::swap(t[static_cast<size_t>(i)], t[static_cast<size_t>(i + (r / f) % (7 - i))]);
                    r %= f;
                }
                return t;
            }
            case 1: return "commonprefix15_" + std::to_string(v);
            default: {
                char t[16];
                snprintf(t, sizeof t, "k%06d", v * 7919 % 1000000);
                return std::string(t);
            }
        }
    };
    for (const bool equal_keys : {false, true}) {
        TearDown();
        SetUp();
        s.equal_keys = equal_keys ? 1 : 0;
        std::vector<LiteralUidx> lit = {
            {AddIndex("UA", {&a}), {}}, {AddIndex("UAE", {&a, &e}), {}}, {AddIndex("UB", {&b}), {}}};
        for (LiteralUidx& l : lit) l.Refill(&s);
        std::mt19937 rng(equal_keys ? 41 : 40);
        std::vector<int32_t> live;
        int32_t serial = 0;
        int clashes = 0, repeats = 0, found = 0, most = 0;
        auto write_key = [&](int32_t id, int32_t k) {
            char* row = STORE_Data(&s, id);
            const std::string t = key_of(k);
            memset(row, ' ', 20);
            memcpy(row, t.data(), t.size());
            const int16_t ev = static_cast<int16_t>(k % 3 == 0 ? rng() % 2 : rng() % 3);
            memcpy(row + 48, &ev, 2);
        };
        auto clash_of = [&](int32_t id) {
            for (LiteralUidx& l : lit) {
                const int32_t other = l.Clash(&s, id);
                if (other >= 0) return other;
            }
            return int32_t{-1};
        };
        // Enters the row as the engine does: a rebuild when an index outgrew
        // its buckets.
        auto enter = [&](int32_t id) {
            int outgrown = 0;
            if (equal_keys) {
                const int32_t want = clash_of(id);
                repeats += want >= 0;
                EXPECT_EQ(UIDX_AddLoadedRow(&s, id, 1, &outgrown), want >= 0 ? 1 : 0) << "row " << id;
            } else {
                outgrown = !UIDX_AddRow(&s, &s.slots[id]);
            }
            for (LiteralUidx& l : lit) l.Add(&s, id);
            if (outgrown) {
                UIDX_Rebuild(&s, 1);
                for (LiteralUidx& l : lit) l.Refill(&s);
            }
        };
        auto leave = [&](int32_t id) {
            UIDX_DeleteRow(&s, &s.slots[id]);
            for (LiteralUidx& l : lit) l.Delete(&s, id);
        };
        // May the row's key stand? Without equal keys the check must name the
        // row the walk meets first.
        auto may_enter = [&](int32_t id) {
            if (equal_keys) return true;
            const int32_t want = clash_of(id);
            EXPECT_EQ(UIDX_FindClash(&s, &s.slots[id]), want) << "row " << id;
            clashes += want >= 0;
            return want < 0;
        };
        const int32_t keys = 2400;
        bool growing = true;
        char msg[300];
        for (int op = 0; op < 8000; op++) {
            const int n = static_cast<int>(live.size());
            most = std::max(most, n);
            if (n > 1100) growing = false;
            if (n < 8) growing = true;
            const unsigned r = rng() % 100;
            const unsigned adds = growing ? 55 : 10;
            if (r < adds || n == 0) {
                ROWSLOT* slot = Row("", serial++);
                const int32_t id = STORE_IdOf(&s, slot);
                write_key(id, static_cast<int32_t>(rng() % keys));
                if (may_enter(id)) {
                    enter(id);
                    live.push_back(id);
                } else {
                    STORE_FreeRow(&s, id);
                }
            } else if (r < adds + 20) {
                const size_t i = rng() % live.size();
                leave(live[i]);
                STORE_FreeRow(&s, live[i]);
                live[i] = live.back();
                live.pop_back();
            } else if (r < adds + 35) {
                // One row's key changed one to three times over.
                const int32_t id = live[rng() % live.size()];
                for (unsigned times = 1 + rng() % 3; times > 0; times--) {
                    leave(id);
                    char before[64];
                    memcpy(before, STORE_Data(&s, id), 64);
                    write_key(id, static_cast<int32_t>(rng() % keys));
                    if (!may_enter(id)) memcpy(STORE_Data(&s, id), before, 64);
                    enter(id);
                }
            } else if (r < 98) {
                // A look-up by value, trailing blanks or none; now and then a
                // key no row holds.
                std::string v = key_of(static_cast<int32_t>(rng() % (keys + 100)));
                v.append(rng() % 3, ' ');
                const int32_t want = lit[0].FindText(&s, &a, v.c_str());
                found += want >= 0;
                ASSERT_EQ(Find_UniqueRow(&s, &a, v.c_str()), want) << "'" << v << "'";
            } else {
                UIDX_Refill(&s, 1);
                for (LiteralUidx& l : lit) l.Refill(&s);
            }
            if (op % 80 == 0 || op + 1 == 8000) {
                for (LiteralUidx& l : lit) ASSERT_NO_FATAL_FAILURE(l.ExpectSame(std::to_string(op).c_str()));
                ASSERT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << op << ": " << msg;
            }
        }
        // The hard cases were met: long buckets, answers found, and equal keys
        // refused or, where allowed, entered side by side.
        size_t longest = 0;
        for (const auto& bucket : lit[0].buckets) longest = std::max(longest, bucket.size());
        EXPECT_GE(longest, 2u * IDXHASH_TAG_FROM);
        EXPECT_GT(most, 1100);
        EXPECT_GT(found, 300);
        EXPECT_GT(equal_keys ? repeats : clashes, 300);
    }
}

// The check finds an entry for a row that is gone, a row whose entry is
// missing, an entry in the wrong bucket and two rows with equal keys (the
// last only when equal keys are not allowed).
TEST_F(UidxRows, CheckFindsEntriesThatDisagreeWithTheRows) {
    struct Case {
        const char* what;
        void (*damage)(UidxRows*, UIDX*, int32_t);
        const char* says;
    } cases[] = {
        {"stale", [](UidxRows* f, UIDX*, int32_t id) { STORE_FreeRow(&f->s, id); },
         "holds 3 entries for 2 rows"},
        {"missing", [](UidxRows* f, UIDX*, int32_t) { f->Row("", 99); }, "holds 3 entries for 4 rows"},
        {"wrong bucket",
         [](UidxRows* f, UIDX*, int32_t id) {
             int32_t v = 12345;
             memcpy(STORE_Data(&f->s, id) + 24, &v, 4);
         },
         "found 0 times"},
        {"equal keys",
         [](UidxRows* f, UIDX* u, int32_t id) {
             ROWSLOT* r = f->Row("", 0);
             memcpy(STORE_SlotData(&f->s, r) + 24, STORE_Data(&f->s, id) + 24, 4);
             IDXHASH_Add(&u->hash, UIDX_Hash(u, STORE_SlotData(&f->s, r)), STORE_IdOf(&f->s, r));
         },
         "equal keys"},
        {"deleted row kept", [](UidxRows* f, UIDX*, int32_t id) { f->s.slots[id].delete_ts = 1; },
         "holds 3 entries for 2 rows"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        UIDX* u = AddIndex("UB", {&b});
        int32_t ids[3];
        for (int i = 0; i < 3; i++) {
            ids[i] = STORE_IdOf(&s, Row("", i + 1));
            UIDX_AddRow(&s, &s.slots[ids[i]]);
        }
        char msg[200];
        ASSERT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
        c.damage(this, u, ids[1]);
        EXPECT_EQ(UIDX_Check(&s, msg, sizeof msg), 0) << c.what;
        EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << c.what << ": " << msg;
        // Equal keys are what INSERT LOAD may leave, in a store that records
        // it; every other fault stays one.
        bool equal = std::string(c.says) == "equal keys";
        s.equal_keys = 1;
        EXPECT_EQ(UIDX_Check(&s, msg, sizeof msg), equal ? 1 : 0) << c.what << ": " << msg;
    }
}

// A long bucket files its rows by their keys' tags: a key changed in place
// without leaving the index (its bucket the same, as for the same
// characters in another order) is one the check finds, though a walk over
// the bucket would still meet it.
TEST_F(UidxRows, CheckFindsAKeyChangedBehindALongBucket) {
    UIDX* u = AddIndex("UA", {&a});
    std::string t = "abcdefg";
    std::vector<int32_t> ids;
    for (int i = 0; i < 2 * IDXHASH_TAG_FROM; i++) {
        ids.push_back(STORE_IdOf(&s, Row(t.c_str(), i)));
        ASSERT_EQ(UIDX_CheckRow(&s, &s.slots[ids.back()]), 1);
        UIDX_AddRow(&s, &s.slots[ids.back()]);
        std::next_permutation(t.begin(), t.end());
    }
    const uint32_t bucket = IDXHASH_BucketOf(&u->hash, Hash_String("abcdefg", 21));
    ASSERT_TRUE(IDXHASH_IsTagged(&u->hash, bucket));
    char msg[200];
    ASSERT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(Find_UniqueRow(&s, &a, "abcdegf  "), ids[1]);
    memcpy(STORE_Data(&s, ids[5]), t.data(), t.size());  // a key no row had
    EXPECT_EQ(UIDX_Check(&s, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("tagged"), std::string::npos) << msg;
}

// Every bucket of the index with its ids in order, by bucket number.
std::vector<std::vector<int32_t>> BucketsOf(const UIDX* u) {
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(u->hash.size));
    for (uint32_t b = 0; b < static_cast<uint32_t>(u->hash.size); b++) {
        int32_t* ids = nullptr;
        int32_t n = 0;
        IDXHASH_GetIn(&u->hash, b, &ids, &n);
        out[b].assign(ids, ids + n);
    }
    return out;
}

// A statement that takes every row out sets the indexes aside whole; an
// undo entering the same rows takes them back with each bucket's ids in the
// order entering them one by one gives (the literal adds, made here after
// an emptying, are the reference), also for a long, tagged bucket and for
// keys that repeat. Anything else leaves the aside where it is and changes
// nothing: another count at setting aside, an id missing from those
// entering, another number of them, or a change of the index meanwhile
// (a row entered and taken out again).
TEST_F(UidxRows, SetAsideComesBackOnlyWholeAndUnchanged) {
    UIDX* ua = AddIndex("UA", {&a});
    UIDX* ub = AddIndex("UB", {&b}, 11);  // many ids to a bucket
    const int32_t rows = 300;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < rows; i++) {
        // The first 15 characters alike: one bucket; every tenth key repeats another's.
        const std::string key = "sharedprefix15_" + std::to_string(i % 10 == 9 ? i - 1 : i);
        ids.push_back(STORE_IdOf(&s, Row(key.c_str(), i)));
        UIDX_AddId(&s, ids.back());
    }
    s.equal_keys = 1;
    ASSERT_TRUE(IDXHASH_IsTagged(&ua->hash, IDXHASH_BucketOf(&ua->hash, Hash_String("sharedprefix15_", 21))));
    std::mt19937 rng(3);
    enum Meanwhile { kNothing, kCountDiffers, kOneMissing, kFewerEnter, kChangedAndEmptied };
    struct Case {
        const char* what;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"nothing between", kNothing},
        {"another count at setting aside", kCountDiffers},
        {"an id missing from those entering", kOneMissing},
        {"fewer ids entering", kFewerEnter},
        {"a row entered and taken out again", kChangedAndEmptied},
        {"nothing between, again", kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::vector<int32_t>> held[2] = {BucketsOf(ua), BucketsOf(ub)};
        std::vector<int32_t> order = ids;
        std::shuffle(order.begin(), order.end(), rng);
        if (c.meanwhile == kCountDiffers) {
            EXPECT_EQ(UIDX_SetAside(&s, order.data(), rows - 1), 0);
            EXPECT_EQ(ua->aside, nullptr);
            EXPECT_EQ(BucketsOf(ua), held[0]);
            continue;
        }
        ASSERT_EQ(UIDX_SetAside(&s, order.data(), rows), 1);
        EXPECT_EQ(ua->hash.count, 0);
        EXPECT_EQ(ub->hash.count, 0);
        EXPECT_EQ(UIDX_Check(&s, nullptr, 0), 0) << "the rows are not in the emptied indexes";
        if (c.meanwhile == kChangedAndEmptied) {
            const int32_t extra = STORE_IdOf(&s, Row("extra", -1));
            UIDX_AddId(&s, extra);
            UIDX_DeleteId(&s, extra);
            STORE_Slot(&s, extra)->delete_ts = 1;  // gone again: only the change itself tells
        }
        // The turns of the undo: a new order.
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<int32_t> turn(static_cast<size_t>(s.used), -1);
        for (size_t k = 0; k < order.size(); k++) turn[size_t(order[k])] = static_cast<int32_t>(k);
        int32_t entering = rows;
        if (c.meanwhile == kOneMissing) turn[size_t(order[0])] = -1;
        if (c.meanwhile == kFewerEnter) entering = rows - 1;
        const bool whole = c.meanwhile == kNothing;
        EXPECT_EQ(UIDX_TakeBack(&s, turn.data(), entering), whole ? 1 : 0);
        EXPECT_EQ(ua->aside == nullptr, whole);
        UIDX_DropAsides(&s);
        EXPECT_EQ(ua->aside, nullptr);
        EXPECT_EQ(ub->aside, nullptr);
        char msg[256] = "";
        if (whole) {
            EXPECT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
        }
        const std::vector<std::vector<int32_t>> got[2] = {BucketsOf(ua), BucketsOf(ub)};
        // The literal undo: the rows entered one by one in their turns.
        UIDX_Clear(&s);
        for (int32_t id : order) UIDX_AddId(&s, id);
        if (whole) {
            EXPECT_EQ(got[0], BucketsOf(ua));
            EXPECT_EQ(got[1], BucketsOf(ub));
        } else {
            EXPECT_EQ(got[0], std::vector<std::vector<int32_t>>(got[0].size())) << "nothing taken back";
        }
        EXPECT_EQ(UIDX_Check(&s, msg, sizeof msg), 1) << msg;
    }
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
