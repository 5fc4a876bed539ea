// The sorted index against its literal algorithm, kept here as the
// reference: the block search (linear below 20 blocks, then halving with
// its walks forward and back), the position search (linear up to 10 ids,
// then halving with its walks), inserts that split full blocks, deletes
// that look for the id from the key's block through every block after it
// (where the index holds its keys, taking it out only when it is filed
// under that key), and the searches by operator and range. Random inserts, deletes (also
// under a wrong key, and of ids no block holds), replacements and rebuilds,
// with runs of equal keys across many blocks beside short ones, must leave
// the same blocks and give the same rows; the checker reads the index's
// map of blocks, and a map made wrong in each of its parts is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/store/idxsort_internal.h"
#include "engine/values/compare.h"

namespace {

constexpr int32_t kKeyAt = 2;  // the key's offset in the test rows
constexpr int32_t kRowSize = 16;
constexpr size_t kKeyRoom = 16;  // bytes kept for each key

// The literal algorithm over blocks of ids. It keeps the key each id was
// entered under, as the index must find it again under that key.
struct Literal {
    char type = 0;
    bool images = false;  // number keys: compared by the images the index holds them under
    const IDXSORT* x = nullptr;
    std::vector<std::vector<int32_t>> blocks;
    std::vector<char> keys;  // by id, kKeyRoom bytes each

    // Search key against the key of id: negative, 0 or positive.
    int Cmp(const char* key, int32_t id) const {
        const char* k = &keys[size_t(id) * kKeyRoom];
        if (images) {
            const uint64_t a = IDXSORT_KeyImage(x, key), b = IDXSORT_KeyImage(x, k);
            return (a > b) - (a < b);
        }
        return CmpData(type, key, k);
    }

    int32_t FindBlock(const char* key) const {
        const int32_t n = static_cast<int32_t>(blocks.size());
        auto first = [&](int32_t b) { return blocks[size_t(b)].front(); };
        auto last = [&](int32_t b) { return blocks[size_t(b)].back(); };
        if (n < 20) {
            for (int32_t i = 0; i < n; i++)
                if (Cmp(key, last(i)) <= 0) return i;
            return n - 1;
        }
        if (Cmp(key, first(0)) < 0) return 0;
        if (Cmp(key, last(n - 1)) > 0) return n - 1;
        int32_t lo = 0, hi = n - 1, mid = hi / 2;
        for (;;) {
            if (Cmp(key, first(mid)) < 0)
                hi = mid - 1;
            else if (Cmp(key, last(mid)) > 0)
                lo = mid + 1;
            else
                break;
            mid = lo + (hi - lo) / 2;
            if (mid == lo) break;
        }
        while (mid < n - 1 && Cmp(key, last(mid)) > 0) mid++;
        while (mid > 0 && Cmp(key, last(mid - 1)) == 0) mid--;
        return mid;
    }

    int32_t FindPos(int32_t b, const char* key) const {
        const std::vector<int32_t>& ids = blocks[size_t(b)];
        const int32_t n = static_cast<int32_t>(ids.size());
        auto at = [&](int32_t i) { return ids[size_t(i)]; };
        if (n <= 10) {
            int32_t p = 0;
            while (p < n && Cmp(key, at(p)) > 0) p++;
            return p;
        }
        if (Cmp(key, at(0)) < 0) return 0;
        if (Cmp(key, at(n - 1)) > 0) return n;
        int32_t lo = 0, hi = n - 1, mid = hi / 2;
        for (;;) {
            EXPECT_TRUE(mid >= 0 && mid < n && hi >= lo) << "an inconsistent position search";
            const int r = Cmp(key, at(mid));
            if (r == 0) break;
            if (r > 0)
                lo = mid + 1;
            else
                hi = mid - 1;
            mid = lo + (hi - lo) / 2;
            if (mid == lo) break;
        }
        while (mid > 0 && Cmp(key, at(mid - 1)) == 0) mid--;
        while (mid < n - 1 && Cmp(key, at(mid)) > 0) mid++;
        return mid;
    }

    void Insert(const char* key, int32_t id, int32_t key_size) {
        if (keys.size() < (size_t(id) + 1) * kKeyRoom) keys.resize((size_t(id) + 1) * kKeyRoom * 2);
        memcpy(&keys[size_t(id) * kKeyRoom], key, size_t(key_size));
        if (blocks.empty()) {
            blocks.push_back({id});
            return;
        }
        const int32_t b = FindBlock(key);
        const int32_t p = FindPos(b, key);
        std::vector<int32_t>& B = blocks[size_t(b)];
        if (B.size() < IDXSORT_BLOCK_IDS) {
            B.insert(B.begin() + p, id);
            return;
        }
        std::vector<int32_t> nb;
        if (p == 0) {
            nb = {id};
        } else if (p < IDXSORT_BLOCK_IDS / 2) {
            nb.assign(B.begin(), B.begin() + p);
            nb.push_back(id);
            B.erase(B.begin(), B.begin() + p);
        } else {
            nb = {id};
            nb.insert(nb.end(), B.begin() + p, B.end());
            B.resize(size_t(p));
            blocks.insert(blocks.begin() + b + 1, nb);
            return;
        }
        blocks.insert(blocks.begin() + b, nb);
    }

    int Delete(const char* key, int32_t id) {
        if (blocks.empty()) return 0;
        for (size_t b = size_t(FindBlock(key)); b < blocks.size(); b++) {
            std::vector<int32_t>& B = blocks[b];
            const int32_t* ids = B.data();  // plain reads: this runs in unoptimised test builds too
            const size_t n = B.size();
            size_t i = 0;
            while (i < n && ids[i] != id) i++;
            if (i == n) continue;
            // An index that holds its keys takes out only an id filed
            // under the key it is told; another is missed where it stands.
            if (images && Cmp(key, id) != 0) return 0;
            if (B.size() == 1)
                blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
            else
                B.erase(B.begin() + static_cast<std::ptrdiff_t>(i));
            return 1;
        }
        return 0;
    }

    // Appends from block b, position p on, while keep(Cmp) holds.
    template <typename Keep>
    void AppendWhile(size_t b, size_t p, const char* key, std::vector<int32_t>* out, Keep keep) const {
        for (; b < blocks.size(); b++, p = 0)
            for (; p < blocks[b].size(); p++) {
                if (!keep(Cmp(key, blocks[b][p]))) return;
                out->push_back(blocks[b][p]);
            }
    }

    std::vector<int32_t> Search(char op, const char* key) const {
        std::vector<int32_t> out;
        const size_t b = size_t(FindBlock(key));
        size_t p = size_t(FindPos(int32_t(b), key));
        switch (op) {
            case 'R': AppendWhile(b, p, key, &out, [](int r) { return r == 0; }); break;
            case 'Q':
            case 'O': {
                // The first id from p on that satisfies the operator, then every one after it.
                const bool strict = op == 'O';
                size_t fb = b, fp = p;
                for (; fb < blocks.size(); fb++, fp = 0) {
                    while (fp < blocks[fb].size() &&
                           (strict ? Cmp(key, blocks[fb][fp]) >= 0 : Cmp(key, blocks[fb][fp]) > 0))
                        fp++;
                    if (fp < blocks[fb].size()) break;
                }
                AppendWhile(fb, fp, key, &out, [](int) { return true; });
                break;
            }
            case 'N':
            case 'P': {
                const std::vector<int32_t>& B = blocks[b];
                auto holds = [op](int r) { return op == 'N' ? r > 0 : r >= 0; };
                int64_t q = int64_t(p);
                if (p == B.size())
                    q = int64_t(B.size()) - 1;
                else
                    while (q >= 0 && !holds(Cmp(key, B[size_t(q)]))) q--;
                if (op == 'P') AppendWhile(b, size_t(q + 1), key, &out, [](int r) { return r >= 0; });
                for (int64_t i = q; i >= 0; i--) out.push_back(B[size_t(i)]);
                for (size_t k = b; k-- > 0;)
                    for (size_t i = blocks[k].size(); i-- > 0;) out.push_back(blocks[k][i]);
                break;
            }
        }
        return out;
    }

    std::vector<int32_t> Between(const char* low, const char* high) const {
        std::vector<int32_t> out;
        const int32_t b = FindBlock(low);
        AppendWhile(size_t(b), size_t(FindPos(b, low)), high, &out, [](int r) { return r >= 0; });
        return out;
    }

    std::vector<int32_t> Flat() const {
        std::vector<int32_t> out;
        for (const auto& B : blocks) out.insert(out.end(), B.begin(), B.end());
        return out;
    }
};

std::vector<std::vector<int32_t>> Blocks(const IDXSORT& x) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t b = 0; b < x.count; b++) out.emplace_back(x.blocks[b] + 1, x.blocks[b] + 1 + x.blocks[b][0]);
    return out;
}

std::vector<int32_t> Flat(const IDXSORT& x) {
    std::vector<int32_t> out;
    for (const auto& B : Blocks(x)) out.insert(out.end(), B.begin(), B.end());
    return out;
}

// A key type and the value number k as a key of it: distinct numbers give
// distinct keys, except for CHARACTER, whose trailing blanks do not count.
struct KeyType {
    const char* what;
    char type;
    int32_t size;  // bytes of a key
    std::function<void(int k, std::mt19937& rng, char* out)> value;
};

const std::vector<KeyType>& KeyTypes() {
    static const std::vector<KeyType> types = {
        {"INTEGER", DBTK_INTEGER, 4,
         [](int k, std::mt19937&, char* v) {
             const int32_t n = k * 7 - 100;
             memcpy(v, &n, 4);
         }},
        {"FLOAT", DBTK_FLOAT, 8,
         [](int k, std::mt19937&, char* v) {
             const double d = k * 0.5 - 3;
             memcpy(v, &d, 8);
         }},
        {"CHARACTER", DBTK_CHARACTER, 9,
         [](int k, std::mt19937& rng, char* v) {
             // Blanks after the text, or none, and a byte above 127 in some.
             memset(v, 0, 9);
             snprintf(v, 9, "%s%d", k % 5 == 0 ? "\xe9" : "", k);
             for (size_t n = strlen(v), pad = rng() % 3; pad > 0 && n < 8; pad--) v[n++] = ' ';
         }},
        {"TIMESTAMP", DBTK_TIMESTAMP, 12,
         [](int k, std::mt19937&, char* v) {
             unsigned char t[12] = {0xD0, 0x07, 1, uint8_t(1 + k % 2), uint8_t(k / 2 % 24), 0, 0, 0};
             const int32_t us = k / 48;
             memcpy(t + 8, &us, 4);
             memcpy(v, t, 12);
         }},
        {"BINARY", DBTK_BINARY, 6,
         [](int k, std::mt19937&, char* v) {
             const int16_t n = int16_t(k % 5 == 4 ? 0 : 1 + k % 3);  // 0, 1000, 2000: 1, 2, 3
             memset(v, 0, 6);
             memcpy(v, &n, 2);
             // Bytes on both sides of 127.
             for (int i = 0; i < n; i++) v[2 + i] = char(0x7c + ((k / 3) >> (3 * i)) % 8);
         }},
    };
    return types;
}

// The engine's messages while a run goes on: only reports of deletes that
// missed their row are expected, and counted.
int g_missed_reports = 0;
int CountReport(const char* text) {
    EXPECT_NE(strstr(text, "not in sorted index"), nullptr) << text;
    g_missed_reports++;
    return 1;
}

// One index of each key type in a store of its own, run through random
// changes beside the literal algorithm.
struct RandomRun {
    const KeyType& kt;
    std::mt19937 rng;
    STORE s;
    IDXSORT x;
    Literal lit;
    std::vector<int32_t> held;   // ids in the index
    std::vector<int32_t> where;  // by id: its place in held, or -1
    std::vector<int32_t> freed;  // ids given back to the store
    bool made_places = false;    // the index had a map of blocks at some time
    int misses = 0;              // deletes that found no row

    RandomRun(const KeyType& t, unsigned seed) : kt(t), rng(seed) {
        IDXSORT_InitPool();
        STORE_Init(&s);
        STORE_SetRowSize(&s, kRowSize);
        IDXSORT_Init(&x, &s, kt.type, kKeyAt);
        g_missed_reports = 0;
        MSG_SetOutputFunc(CountReport);
        lit.type = kt.type;
        lit.images = x.key_width != 0;
        lit.x = &x;
    }
    ~RandomRun() {
        MSG_SetOutputFunc(nullptr);
        IDXSORT_Free(&x);
        STORE_Free(&s);
    }

    const char* Key(int32_t id) const { return STORE_Data(&s, id) + kKeyAt; }
    // Half of them value 0, a quarter 1000 or 2000: runs across many blocks;
    // the rest one of many.
    int PickValue() {
        const unsigned r = rng() % 8;
        return r < 4 ? 0 : r < 6 ? int(r - 3) * 1000 : int(rng() % 3000);
    }

    bool Held(int32_t id) const { return size_t(id) < where.size() && where[size_t(id)] >= 0; }
    void Hold(int32_t id) {
        if (where.size() <= size_t(id)) where.resize(size_t(id) + 1, -1);
        where[size_t(id)] = static_cast<int32_t>(held.size());
        held.push_back(id);
    }
    // The id leaves the index, and its row the store.
    void Let(int32_t id) {
        const int32_t at = where[size_t(id)];
        held[size_t(at)] = held.back();
        where[size_t(held.back())] = at;
        held.pop_back();
        where[size_t(id)] = -1;
        STORE_FreeRow(&s, id);
        freed.push_back(id);
    }

    void Insert(int value) {
        const int32_t id = STORE_IdOf(&s, STORE_NewRow(&s, 1));
        kt.value(value, rng, STORE_Data(&s, id) + kKeyAt);
        IDXSORT_Insert(&x, Key(id), id);
        lit.Insert(Key(id), id, kt.size);
        Hold(id);
    }
    void Insert() { Insert(PickValue()); }
    // Takes the id out of both under key; both must agree whether it was there.
    void Delete(int32_t id, const char* key) {
        const int want = lit.Delete(key, id);
        ASSERT_EQ(IDXSORT_Delete(&x, key, id), want) << "row " << id;
        made_places |= x.places != nullptr;
        misses += want == 0;
        EXPECT_EQ(x.missed, want == 0 ? 1 : 0);
        x.missed = 0;  // a missed id is the case under test here, not damage
        if (want == 1) {
            ASSERT_TRUE(Held(id));
            Let(id);
        }
    }
    // A held key's row gets a new key, through the one-step replacement
    // where the index holds its keys (a new version, or the row itself
    // rewritten), else by leaving and entering again.
    void Change(int32_t id) {
        char was[16];
        memcpy(was, Key(id), size_t(kt.size));
        const bool same_key = rng() % 2 == 0;
        const bool in_place = rng() % 3 == 0;
        const int32_t to = in_place ? id : STORE_IdOf(&s, STORE_NewRow(&s, 1));
        if (x.key_width == 0) {  // before the row's bytes change
            ASSERT_EQ(IDXSORT_Delete(&x, was, id), 1);
        }
        if (same_key)
            memcpy(STORE_Data(&s, to) + kKeyAt, was, size_t(kt.size));
        else
            kt.value(PickValue(), rng, STORE_Data(&s, to) + kKeyAt);
        if (x.key_width == 0)
            IDXSORT_Insert(&x, Key(to), to);
        else
            IDXSORT_Replace(&x, was, id, Key(to), to);
        ASSERT_EQ(lit.Delete(was, id), 1);
        lit.Insert(Key(to), to, kt.size);
        // The replacement gives the order of a delete and an insert, not
        // always their blocks: the reference goes on from the index's.
        ASSERT_EQ(Flat(x), lit.Flat()) << "after row " << id << " became row " << to;
        lit.blocks = Blocks(x);
        if (to != id) {
            Let(id);
            Hold(to);
        }
    }

    void CompareSearches() {
        if (x.count == 0) return;
        char key[16], high[16];
        for (int probe = 0; probe < 6; probe++) {
            const int k = probe < 3 ? probe * 1000 + int(rng() % 2) : int(rng() % 3100) - 50;
            kt.value(k < 0 ? 0 : k, rng, key);
            kt.value(k + int(rng() % 1200), rng, high);
            for (char op : {'R', 'N', 'O', 'P', 'Q'}) {
                INTLIST l;
                INTLIST_Init(&l);
                ASSERT_EQ(IDXSORT_Search(&x, op, key, &l), 1);
                std::vector<int32_t> got(l.items, l.items + l.count);
                INTLIST_Free(&l);
                ASSERT_EQ(got, lit.Search(op, key)) << "operator " << op << ", value " << k;
            }
            INTLIST l;
            INTLIST_Init(&l);
            ASSERT_EQ(IDXSORT_Between(&x, key, high, &l), 1);
            std::vector<int32_t> got(l.items, l.items + l.count);
            INTLIST_Free(&l);
            ASSERT_EQ(got, lit.Between(key, high)) << "from value " << k;
        }
    }

    void Check(const char* when) {
        ASSERT_EQ(Blocks(x), lit.blocks) << when;
        char msg[256];
        ASSERT_EQ(IDXSORT_Check(&x, msg, sizeof msg), 1) << when << ": " << msg;
    }

    void Go() {
        // Where keys are read from the rows, enough for more than 20 blocks,
        // where the block search halves.
        const int rows = x.key_width == 0 ? 30000 : 10000;
        for (int i = 0; i < rows; i++) ASSERT_NO_FATAL_FAILURE(Insert());
        if (x.key_width == 0) {
            EXPECT_GE(x.count, 20);
        }
        ASSERT_NO_FATAL_FAILURE(Check("after the inserts"));
        // FLOAT searches use their own tolerance rule, tested elsewhere.
        const bool searches = kt.type != DBTK_FLOAT;
        if (searches) {
            ASSERT_NO_FATAL_FAILURE(CompareSearches());
        }
        for (int step = 1; step <= 8000; step++) {
            const unsigned r = rng() % 100;
            if (r < 44 || held.empty()) {
                ASSERT_NO_FATAL_FAILURE(Insert());
            } else if (r < 88) {
                const int32_t id = held[rng() % held.size()];
                ASSERT_NO_FATAL_FAILURE(Delete(id, Key(id)));
            } else if (r < 94) {
                ASSERT_NO_FATAL_FAILURE(Change(held[rng() % held.size()]));
            } else if (r < 97) {
                // Under another row's key, or another value's.
                char other[16];
                if (rng() % 2)
                    kt.value(PickValue(), rng, other);
                else
                    memcpy(other, Key(held[rng() % held.size()]), size_t(kt.size));
                ASSERT_NO_FATAL_FAILURE(Delete(held[rng() % held.size()], other));
            } else if (!freed.empty()) {
                const int32_t id = freed[rng() % freed.size()];
                if (Held(id)) continue;  // taken again
                char key[16];
                kt.value(PickValue(), rng, key);
                ASSERT_NO_FATAL_FAILURE(Delete(id, key));
            }
            if (step % 3000 == 0) {
                // Built again at once: no map until a delete meets a long run.
                IDXSORT_BuildFrom(&x, held.data(), static_cast<int32_t>(held.size()));
                EXPECT_EQ(x.places, nullptr);
                lit.blocks = Blocks(x);
                ASSERT_EQ(lit.Flat().size(), held.size());
            }
            if (step % 40 == 0) {
                ASSERT_EQ(Blocks(x), lit.blocks) << "step " << step;
            }
            if (step % 2000 == 0) {
                ASSERT_NO_FATAL_FAILURE(Check(("step " + std::to_string(step)).c_str()));
                if (searches) {
                    ASSERT_NO_FATAL_FAILURE(CompareSearches());
                }
            }
        }
        // Everything out again, the last blocks emptied and removed.
        while (!held.empty()) {
            const int32_t id = held[rng() % held.size()];
            ASSERT_NO_FATAL_FAILURE(Delete(id, Key(id)));
            if (held.size() % 500 == 0) {
                ASSERT_EQ(Blocks(x), lit.blocks);
            }
        }
        ASSERT_EQ(x.count, 0);
        ASSERT_NO_FATAL_FAILURE(Check("when empty"));
        EXPECT_GT(misses, 0);
        EXPECT_EQ(g_missed_reports, misses) << "each miss reported once";
    }
};

class IdxSortLiteral : public ::testing::TestWithParam<size_t> {};

TEST_P(IdxSortLiteral, RandomChangesGiveTheBlocksAndRowsOfTheLiteralAlgorithm) {
    RandomRun run(KeyTypes()[GetParam()], 7 + unsigned(GetParam()));
    ASSERT_NO_FATAL_FAILURE(run.Go());
    EXPECT_TRUE(run.made_places) << "no delete met a long run";
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, IdxSortLiteral, ::testing::Range(size_t(0), KeyTypes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(KeyTypes()[info.param].what);
                         });

// The checker reads the map of blocks: each way of making it wrong is named.
TEST(IdxSortPlaces, CheckerFindsAWrongMapOfBlocks) {
    struct Damage {
        const char* what;
        std::function<void(IDXSORT*)> apply;
        const char* message;
    };
    const std::vector<Damage> damages = {
        {"a tag twice", [](IDXSORT* x) { x->places->tags[1] = x->places->tags[0]; }, "has tag"},
        {"a tag's place", [](IDXSORT* x) { x->places->pos[x->places->tags[0]] = 1; }, "puts tag"},
        {"an id in another block",
         [](IDXSORT* x) { x->places->tag_of[x->blocks[0][1]] = x->places->tags[1]; }, "misses row"},
        {"an id not held",
         [](IDXSORT* x) {
             IDXPLACES* p = x->places;
             for (int32_t id = 0; id < p->ids; id++)
                 if (p->tag_of[id] == -1) {
                     p->tag_of[id] = p->tags[0];
                     return;
                 }
         },
         "which no block holds"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        RandomRun run(KeyTypes()[0], 3);
        for (int i = 0; i < 5000; i++) run.Insert(0);
        // A delete of the first row of value 0, at the end of its long run,
        // makes the map.
        char zero[4];
        std::mt19937 unused;
        KeyTypes()[0].value(0, unused, zero);
        run.Delete(run.held[0], zero);
        ASSERT_NE(run.x.places, nullptr);
        run.Insert();  // so that a freed id is among those the map covers
        char msg[256];
        ASSERT_EQ(IDXSORT_Check(&run.x, msg, sizeof msg), 1) << msg;
        d.apply(&run.x);
        EXPECT_EQ(IDXSORT_Check(&run.x, msg, sizeof msg), 0);
        EXPECT_NE(std::string(msg).find(d.message), std::string::npos) << msg;
        IDXPLACES_Free(&run.x);  // the damage goes with it
        EXPECT_EQ(IDXSORT_Check(&run.x, msg, sizeof msg), 1) << msg;
    }
}

// A delete whose way to the id meets what the index does not hold (the map
// of blocks names a block without the id, or the id stands under another
// key than the delete's) takes nothing out in any build: it is a miss,
// counted for the checker, and the blocks stay as they were. Without that
// check a position of -1 was used to write into the block, and an id filed
// under another key was taken out as if it were the one meant. Keys held
// beside the ids and keys read from the rows; with and without the map.
TEST(IdxSortPlaces, DeletesThatMeetAnInconsistencyMissAndWriteNothing) {
    struct Case {
        const char* what;
        size_t type;     // into KeyTypes()
        bool map;        // the map of blocks made first
        bool other_key;  // deleted under value 0's key, though filed under value 1's
        bool misplace;   // the map moved to the block after the id's
    };
    const std::vector<Case> cases = {
        {"map names a block without the id, keys held", 0, true, false, true},
        {"map names a block without the id, keys read", 2, true, false, true},
        {"id under another key through the map", 0, true, true, false},
        {"id under another key in the key's first blocks", 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyType& kt = KeyTypes()[c.type];
        RandomRun run(kt, 5);
        // A run of value 0 over many blocks (only a few ids when no map is
        // wanted), then ids of value 1 after it.
        const int zeros = c.map ? 5000 : 10;
        for (int i = 0; i < zeros; i++) run.Insert(0);
        for (int i = 0; i < 10; i++) run.Insert(1);
        char zero[16];
        std::mt19937 unused;
        kt.value(0, unused, zero);
        if (c.map) {
            // The first id of the run, at the end of the long run: makes the map.
            run.Delete(run.held[0], zero);
            ASSERT_NE(run.x.places, nullptr);
        }
        char msg[256];
        ASSERT_EQ(IDXSORT_Check(&run.x, msg, sizeof msg), 1) << msg;
        int32_t id;
        if (c.other_key) {
            id = run.held.back();  // of value 1, in the last block
        } else {
            id = run.x.blocks[0][1];  // of value 0, in block 0; the map says block 1
            ASSERT_GE(run.x.count, 2);
            run.x.places->tag_of[id] = run.x.places->tags[1];
        }
        const std::vector<std::vector<int32_t>> before = Blocks(run.x);
        run.x.missed = 0;
        g_missed_reports = 0;
        EXPECT_EQ(IDXSORT_Delete(&run.x, zero, id), 0);
        EXPECT_EQ(Blocks(run.x), before) << "the delete wrote into the blocks";
        EXPECT_EQ(run.x.missed, 1);
        EXPECT_EQ(run.x.missed_row, id);
        EXPECT_EQ(g_missed_reports, 1);
        EXPECT_EQ(IDXSORT_Check(&run.x, msg, sizeof msg), 0);
        EXPECT_NE(std::string(msg).find("did not find their row"), std::string::npos) << msg;
        run.x.missed = 0;
        if (c.misplace) IDXPLACES_Free(&run.x);  // the damage goes with it
        EXPECT_EQ(IDXSORT_Check(&run.x, msg, sizeof msg), 1) << msg;
    }
}

}  // namespace
