// Loading a static table's files: against the literal row-by-row load (kept
// here as the reference) on a table with an index over every type, for each
// form the files can take; rows that repeat a unique key (INSERT LOAD) load
// back whole; and damaged data files: each kind of damage is reported by
// the file's name, the sound rows load, a copy of the file is kept, the
// indexes agree with a full scan and no later statement or save trips over
// a stored value.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/forkchild.h"
#include "engine/support/requests.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

// TL (II INTEGER, SS SMALLINT, FF FLOAT, CC CHARACTER(6), DD DATE, TT TIME,
// TS TIMESTAMP, BB BINARY(5)): an ordinary index over every attribute, a
// unique index over II and one over (CC, II).
const char* const kAttribs[] = {"II", "SS", "FF", "CC", "DD", "TT", "TS", "BB"};

struct TableLoad : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("TL", {{"II", DBTK_INTEGER},
                                                  {"SS", DBTK_SMALLINT},
                                                  {"FF", DBTK_FLOAT},
                                                  {"CC", DBTK_CHARACTER, 6},
                                                  {"DD", DBTK_DATE},
                                                  {"TT", DBTK_TIME},
                                                  {"TS", DBTK_TIMESTAMP},
                                                  {"BB", DBTK_BINARY, 5}}))
                        .ok());
        for (const char* a : kAttribs)
            ASSERT_TRUE(Send(1, ReqCreateIndex(std::string("X") + a, "TL", {a})).ok()) << a;
        ASSERT_TRUE(Send(1, ReqCreateIndex("UII", "TL", {"II"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("UCI", "TL", {"CC", "II"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqSetTable("TL")).ok());
    }

    TABLE* Table() { return FindTable(Db(), "TL"); }
    ATTRIB* Attrib(const char* name) { return FindAttrib(Table(), name); }
    int32_t RowSize() { return Table()->store.row_size; }
    std::string DatPath() { return DbFilePath("DB1", "TL.dat"); }
    std::string IdxPath() { return DbFilePath("DB1", "TL.idx"); }

    // A row of values drawn to give many ties, near-equal FLOATs, texts that
    // differ in trailing blanks and bytes above 127, and BINARY values of
    // every length.
    std::string RandomRow(std::mt19937& rng, int32_t ii) {
        TABLE* t = Table();
        std::string r(size_t(t->store.row_size), '\0');
        auto put = [&](const char* name, const void* v, size_t n) {
            memcpy(&r[size_t(Attrib(name)->offset)], v, n);
        };
        put("II", &ii, 4);
        int16_t ss = static_cast<int16_t>(int(rng() % 7) - 3);
        put("SS", &ss, 2);
        const double floats[] = {1.0, 1.0 + 1e-15, 1.0 - 1e-15, -0.0, 0.0, 2.5, -1e20, 1e300};
        double ff = floats[rng() % 8];
        put("FF", &ff, 8);
        const char* texts[] = {"", "a", "a b", "ab", "\xe9t\xe9", "zz"};
        std::string cc = texts[rng() % 6];
        cc.resize(6, ' ');  // stored padded, its NUL last
        put("CC", cc.c_str(), 7);
        const unsigned char dd[4] = {static_cast<unsigned char>(0xD0 + rng() % 3), 0x07,
                                     static_cast<unsigned char>(1 + rng() % 12),
                                     static_cast<unsigned char>(1 + rng() % 3)};
        put("DD", dd, 4);
        const unsigned char tt[3] = {static_cast<unsigned char>(rng() % 3),
                                     static_cast<unsigned char>(rng() % 2), 0};
        put("TT", tt, 3);
        unsigned char ts[12] = {0xD0,
                                0x07,
                                1,
                                static_cast<unsigned char>(1 + rng() % 2),
                                0,
                                0,
                                static_cast<unsigned char>(rng() % 2),
                                0};
        int32_t micro = static_cast<int32_t>(rng() % 3);
        memcpy(ts + 8, &micro, 4);
        put("TS", ts, 12);
        int16_t bl = static_cast<int16_t>(rng() % 6);
        std::string bb(2 + 5, '\0');
        memcpy(&bb[0], &bl, 2);
        for (int k = 0; k < bl; k++)
            bb[size_t(2 + k)] = static_cast<char>(rng() % 3 == 0 ? 0xFF : 'a' + rng() % 2);
        put("BB", bb.data(), bb.size());
        return r;
    }

    // Fills the table with n random rows as INSERT enters them (rows whose
    // unique keys repeat are left out), deletes some, and saves.
    void FillAndSave(int n, uint32_t seed) {
        std::mt19937 rng(seed);
        TABLE* t = Table();
        for (int i = 0; i < n; i++) {
            ROWSLOT* s = STORE_NewRow(&t->store, 0);
            std::string r = RandomRow(rng, int32_t(rng() % 100000));
            memcpy(STORE_SlotData(&t->store, s), r.data(), r.size());
            int32_t id = STORE_IdOf(&t->store, s);
            if (!UIDX_CheckRow(&t->store, s)) {
                STORE_FreeRow(&t->store, id);
                continue;
            }
            if (!UIDX_AddRow(&t->store, &t->store.slots[id])) UIDX_Rebuild(&t->store, 0);
            Insert_RowAttribIdxs(t, &t->store.slots[id], nullptr, 0);
        }
        for (int32_t id = t->store.head, k = 0; id != -1; k++) {
            int32_t next = t->store.slots[id].next;
            if (k % 5 == 2) {
                UIDX_DeleteRow(&t->store, &t->store.slots[id]);
                Delete_RowAttribIdxs(t, &t->store.slots[id], nullptr, 0);
                STORE_FreeRow(&t->store, id);
            }
            id = next;
        }
        ASSERT_EQ(TABLE_SaveData(Db(), t), 1) << g_msgs;
    }

    void Restart() {
        EngineFresh("TSYS");
        ASSERT_EQ(DEF_LoadAll(), 1) << g_msgs;
    }

    // Row bytes in chain order.
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        STORE* s = &Table()->store;
        for (int32_t id = s->head; id != -1; id = s->slots[id].next)
            out.emplace_back(STORE_Data(s, id), size_t(s->row_size));
        return out;
    }
    std::vector<int32_t> IndexIds(const char* attrib) {
        std::vector<int32_t> out;
        const IDXSORT* x = Attrib(attrib)->sortidx;
        for (int32_t b = 0; b < x->count; b++)
            for (int32_t j = 1; j <= x->blocks[b][0]; j++) out.push_back(x->blocks[b][j]);
        return out;
    }
    int32_t II(int32_t id) {
        int32_t v;
        memcpy(&v, STORE_Data(&Table()->store, id) + Attrib("II")->offset, 4);
        return v;
    }
    std::string Bytes(int32_t id) {
        STORE* s = &Table()->store;
        return std::string(STORE_Data(s, id), size_t(s->row_size));
    }
    std::vector<std::string> IndexRows(const char* attrib) {
        std::vector<std::string> out;
        for (int32_t id : IndexIds(attrib)) out.push_back(Bytes(id));
        return out;
    }
};

// ---- the literal load, as the engine read the files row by row --------------------

// Every row into the store in file order, each into the unique indexes at
// once (rebuilt when they outgrow their buckets; the store notes a key that
// repeats, as the engine records it); the older form's rows also into the
// attribute indexes at once. With the "##" form the attribute
// indexes come from the index file when it fits (use_index_file), else from
// inserting every row, newest first, one by one.
void LiteralLoad(DATABASE* db, TABLE* t, const std::string& dat, const std::string& idx,
                 bool use_index_file) {
    STORE* store = &t->store;
    const bool framed = dat.compare(0, 2, "##") == 0;
    const size_t size = size_t(store->row_size);
    std::vector<int32_t> ids;
    for (size_t off = framed ? 6 : 0; off + size <= dat.size(); off += size) {
        ROWSLOT* s = STORE_NewRow(store, db->timestamp);
        memcpy(STORE_SlotData(store, s), dat.data() + off, size);
        int32_t id = STORE_IdOf(store, s);
        ids.push_back(id);
        if (!UIDX_CheckRow(store, s)) store->equal_keys = 1;
        if (!UIDX_AddRow(store, s)) UIDX_Rebuild(store, db->timestamp);
        if (!framed) {
            for (const char* a : kAttribs) {
                ATTRIB* at = FindAttrib(t, a);
                IDXSORT_Insert(at->sortidx, STORE_Data(store, id) + at->offset, id);
            }
        }
    }
    if (!framed) return;
    size_t pos = 6;
    for (const char* a : kAttribs) {
        ATTRIB* at = FindAttrib(t, a);
        IDXSORT_Clear(at->sortidx);
        if (use_index_file) {
            // The ids as the file lists them, 1333 to a block.
            pos += 9;
            std::vector<int32_t> listed;
            for (size_t k = 0; k < ids.size(); k++, pos += 4) {
                int32_t sn;
                memcpy(&sn, idx.data() + pos, 4);
                listed.push_back(ids[size_t(sn)]);
            }
            for (size_t k = 0; k < listed.size(); k += 1333) {
                int32_t* block = IDXSORT_NewBlock();
                block[0] = static_cast<int32_t>(std::min<size_t>(1333, listed.size() - k));
                memcpy(block + 1, listed.data() + k, sizeof(int32_t) * size_t(block[0]));
                IDXSORT_AppendBlock(at->sortidx, block);
            }
        } else {
            STORE_SetCursor(store, store->head);
            for (int32_t id; (id = STORE_NextIdx(store, db->timestamp)) != -1;)
                IDXSORT_Insert(at->sortidx, STORE_Data(store, id) + at->offset, id);
        }
    }
}

// What a loaded table shows: its rows, every index's order, searches
// through every index and SQL answers, and the bytes a save then writes.
// Rows are named by their II, which the unique index keeps apart.
struct Seen {
    std::vector<std::string> rows;
    std::vector<std::vector<int32_t>> indexes;
    std::vector<std::vector<int32_t>> searches;
    std::vector<int32_t> unique;  // the row a look-up of each row's II meets
    std::vector<std::string> replies;
    std::string dat, idx;
};

TEST_F(TableLoad, LoadsAsTheLiteralLoadDoesInEveryFileForm) {
    FillAndSave(2600, 11);  // past the 1003 buckets of a new unique index and a full index block
    const std::string dat = ReadFile(DatPath()), idx = ReadFile(IdxPath());
    ASSERT_GT(dat.size(), 6u + 2000u * size_t(RowSize()));

    std::string legacy = dat.substr(6);  // the older form: rows only
    std::string unordered = idx;         // two ids of the SS section exchanged
    const size_t n = (dat.size() - 6) / size_t(RowSize());
    const size_t ss = 6 + (9 + 4 * n) + 9;
    std::string first = unordered.substr(ss, 4);
    unordered.replace(ss, 4, unordered.substr(ss + 4 * (n - 1), 4));
    unordered.replace(ss + 4 * (n - 1), 4, first);
    // Every third row repeats the II of the row before it, as INSERT LOAD
    // may leave it; the look-up of such a key meets the row that the order
    // of the load put first.
    std::string repeats = dat;
    for (size_t r = 2; r < n; r += 3) {
        const size_t at = 6 + r * size_t(RowSize()) + size_t(Attrib("II")->offset);
        repeats.replace(at, 4, repeats.substr(at - size_t(RowSize()), 4));
    }
    struct Case {
        const char* what;
        std::string dat, idx;  // idx "": no index file
        bool index_file_used;
    } cases[] = {
        {"data and index file", dat, idx, true},
        {"rows that repeat a unique key", repeats, "", false},
        {"no index file", dat, "", false},
        {"index file out of key order", dat, unordered, false},
        {"older form of the data file", legacy, "", false},
    };

    auto look = [&](Seen* out) {
        TABLE* t = Table();
        out->rows = Rows();
        char msg[200];
        ASSERT_EQ(UIDX_Check(&t->store, msg, sizeof msg), 1) << msg;
        std::mt19937 rng(3);
        for (const char* a : kAttribs) {
            std::vector<int32_t> named;
            for (int32_t id : IndexIds(a)) named.push_back(II(id));
            out->indexes.push_back(named);
            ATTRIB* at = Attrib(a);
            for (int k = 0; k < 4; k++) {
                const std::string& probe = out->rows[rng() % out->rows.size()];
                for (char op : {'N', 'O', 'P', 'Q', 'R'}) {
                    INTLIST l;
                    INTLIST_Init(&l);
                    IDXSORT_Search(at->sortidx, op, probe.data() + at->offset, &l);
                    std::vector<int32_t> found;
                    for (int32_t i = 0; i < l.count; i++) found.push_back(II(l.items[i]));
                    INTLIST_Free(&l);
                    out->searches.push_back(found);
                }
            }
        }
        // Statements whose rows come from the indexes, in their order.
        auto where = [&](const char* a, char op, auto value) {
            Request q(DBCMD_Select);
            q.Tok(DBTK_Star).Tok(DBTK_From).Name("TL").Tok(DBTK_Where).Name(a);
            value(q);
            Reply r = Send(1, q.Tok(op).Tok(DBTK_Where).End());
            EXPECT_EQ(r.status, DBRS_Rows) << a << " " << op << ": " << r.message;
            out->replies.push_back(r.raw);
        };
        for (char op : {DBTK_EQ, DBTK_LT, DBTK_GE}) {
            where("II", op, [](Request& q) { q.Int(90000); });
            where("SS", op, [](Request& q) { q.Int(-2); });
        }
        for (int32_t v : {0, 2}) where("SS", DBTK_EQ, [v](Request& q) { q.Int(v); });
        where("CC", DBTK_EQ, [](Request& q) { q.Str("a b"); });
        for (const std::string& r : out->rows) {
            int32_t ii;
            memcpy(&ii, r.data() + Attrib("II")->offset, 4);
            out->unique.push_back(Find_UniqueRow(&t->store, Attrib("II"), &ii));
            ASSERT_GE(out->unique.back(), 0);
        }
        ASSERT_EQ(TABLE_SaveData(Db(), t), 1) << g_msgs;
        out->dat = ReadFile(DatPath());
        out->idx = ReadFile(IdxPath());
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen loaded, literal;
        for (bool reference : {false, true}) {
            Restart();
            WriteFile(DatPath(), c.dat);
            unlink(IdxPath().c_str());
            if (!c.idx.empty()) WriteFile(IdxPath(), c.idx);
            if (reference) {
                // The same files through the literal load; CONNECT then finds the table loaded.
                LiteralLoad(Db(), Table(), c.dat, c.idx, c.index_file_used);
                Table()->loaded = '1';
            }
            ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
            look(reference ? &literal : &loaded);
            ASSERT_TRUE(Disconnect(1).status == DBRS_Disconnected);
        }
        EXPECT_EQ(loaded.rows, literal.rows);
        EXPECT_EQ(loaded.indexes, literal.indexes);
        EXPECT_EQ(loaded.searches, literal.searches);
        EXPECT_EQ(loaded.unique, literal.unique);
        EXPECT_EQ(loaded.replies, literal.replies);
        EXPECT_EQ(Hex(loaded.dat), Hex(literal.dat));
        EXPECT_EQ(Hex(loaded.idx), Hex(literal.idx));
    }
}

// ---- damaged data files --------------------------------------------------------------------

TEST_F(TableLoad, DamagedDataFilesLoadTheirSoundRowsAndAreKept) {
    FillAndSave(40, 5);
    const std::string good = ReadFile(DatPath());
    const size_t size = size_t(RowSize());
    const size_t n = (good.size() - 6) / size;
    ASSERT_GE(n, 20u);
    auto at = [&](size_t row, const char* attrib) { return 6 + row * size + size_t(Attrib(attrib)->offset); };
    auto with = [&](size_t row, const char* attrib, const std::string& bytes) {
        std::string d = good;
        d.replace(at(row, attrib), bytes.size(), bytes);
        return d;
    };
    auto i16 = [](int16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const std::string path = DatPath();
    std::string many = good;  // 15 texts without their end
    for (size_t r = 0; r < 15; r++) many.replace(at(r, "CC"), 7, "xxxxxxx");

    struct Case {
        const char* what;
        std::string bytes;
        std::vector<size_t> lost;  // rows (from 0) not loaded
        std::vector<std::string> warnings;
    } cases[] = {
        {"cut inside a row",
         good.substr(0, good.size() - size / 2),
         {n - 1},
         {"Data-file '" + path + "' ends inside a row (" + std::to_string(size - size / 2) +
          " bytes after row " + std::to_string(n - 1) + ")!"}},
        {"text without its end",
         with(2, "CC", "abcdefg"),
         {2},
         {"Data-file '" + path + "' row 3: value of 'CC' does not end within its 7 bytes (row not loaded)!"}},
        {"BINARY length past its field",
         with(0, "BB", i16(1059)),
         {0},
         {"Data-file '" + path + "' row 1: length 1059 of 'BB' lies outside its 5 bytes (row not loaded)!"}},
        {"negative BINARY length",
         with(n - 1, "BB", i16(-1)),
         {n - 1},
         {"row " + std::to_string(n) + ": length -1 of 'BB' lies outside its 5 bytes"}},
        {"many damaged rows",
         many,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         {"row 10: value of 'CC'", "Data-file '" + path + "': 5 more damaged rows not loaded!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        unlink((path + ".damaged").c_str());
        unlink(IdxPath().c_str());
        WriteFile(path, c.bytes);
        g_msgs.clear();
        ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
        for (const std::string& w : c.warnings) EXPECT_NE(g_msgs.find(w), std::string::npos) << g_msgs;
        EXPECT_NE(
            g_msgs.find("Data-file '" + path + "' is damaged: its " + std::to_string(n - c.lost.size()) +
                        " sound rows are loaded, the file is kept as '" + path + ".damaged'!"),
            std::string::npos)
            << g_msgs;
        EXPECT_EQ(ReadFile(path + ".damaged"), c.bytes);

        // The sound rows, newest (last in the file) first.
        std::vector<std::string> want;
        for (size_t r = n; r-- > 0;)
            if (std::find(c.lost.begin(), c.lost.end(), r) == c.lost.end())
                want.push_back(good.substr(6 + r * size, size));
        EXPECT_EQ(Rows(), want);
        // Every index holds each row once, in key order.
        char msg[200];
        EXPECT_EQ(UIDX_Check(&Table()->store, msg, sizeof msg), 1) << msg;
        for (const char* a : kAttribs) {
            std::vector<std::string> idx = IndexRows(a);
            std::vector<std::string> sorted_idx = idx, sorted_rows = want;
            std::sort(sorted_idx.begin(), sorted_idx.end());
            std::sort(sorted_rows.begin(), sorted_rows.end());
            EXPECT_EQ(sorted_idx, sorted_rows) << a;
            EXPECT_EQ(IDXSORT_InOrder(Attrib(a)->sortidx), 1) << a;
        }
        // Statements read every stored value without trouble.
        for (const char* a : kAttribs) {
            Request q(DBCMD_Select);
            q.Tok(DBTK_Star).Tok(DBTK_From).Name("TL").Tok(DBTK_OrderBy).Name(a).Tok(DBTK_OrderBy);
            Reply r = Send(1, q.End());
            ASSERT_EQ(r.status, DBRS_Rows) << a << ": " << r.message;
            EXPECT_EQ(r.rows.size(), want.size()) << a;
        }
        // The next save writes the sound rows; the copy stays as it was.
        ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1) << g_msgs;
        std::string saved = "##" + Le32(RowSize());
        for (const std::string& r : want) saved += r;
        EXPECT_EQ(Hex(ReadFile(path)), Hex(saved));
        EXPECT_EQ(ReadFile(path + ".damaged"), c.bytes);
        ASSERT_TRUE(Disconnect(1).status == DBRS_Disconnected);
    }
}

// Rows that INSERT LOAD stored with a repeated unique key are rows of the
// table like any other: a save writes them and a load takes them back
// whole, each load reversing the order of the chain as it does for every
// table, with no warning and no kept copy. The store records the equal
// keys, so the checkers pass, and a checked insert of such a key is still
// refused.
TEST_F(TableLoad, EqualUniqueKeysFromInsertLoadLoadBackWhole) {
    // The request of one row: its bytes attribute by attribute.
    auto request = [&](char cmd, const std::string& row) {
        Request q(cmd);
        q.Name("TL");
        for (const char* a : kAttribs) {
            std::string v = row.substr(size_t(Attrib(a)->offset), size_t(Attrib(a)->size));
            if (Attrib(a)->type == DBTK_BINARY) {  // its length and as many bytes
                int16_t n;
                memcpy(&n, v.data(), 2);
                v.resize(size_t(2 + n));
            }
            q.Data(Attrib(a)->type, v);
        }
        return std::string(q.End());
    };
    std::mt19937 rng(8);
    // A loaded row stays after ABORT when nothing else listed its table (it
    // becomes visible with the next transaction that ends).
    std::string last = RandomRow(rng, 1000);
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    ASSERT_EQ(Msg(Send(1, request(DBCMD_InsertLoad, last))), "1");
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    for (int32_t i = 0; i < 30; i++) {
        // Every third row repeats the key of the row before it: its II, or
        // every byte (then both unique keys repeat).
        const bool repeat = i % 3 == 2;
        std::string row = RandomRow(rng, i);
        if (repeat) row = i % 2 ? last : RandomRow(rng, II(Table()->store.head));
        ASSERT_EQ(Msg(Send(1, request(repeat || i % 2 ? DBCMD_InsertLoad : DBCMD_StdInsert, row))), "1");
        last = row;
    }
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(Table()->store.equal_keys, 1);

    std::vector<std::string> want = rows;
    for (int cycle = 1; cycle <= 2; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok()) << g_msgs;
        Restart();
        g_msgs.clear();
        ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
        EXPECT_EQ(g_msgs.find("Warning"), std::string::npos) << g_msgs;
        EXPECT_FALSE(FileExists(DatPath() + ".damaged"));
        std::reverse(want.begin(), want.end());
        EXPECT_EQ(Rows(), want);
        EXPECT_EQ(Table()->store.equal_keys, 1);
        EXPECT_EQ(EngineFault(), "");
        std::vector<std::string> sorted_rows = want;
        std::sort(sorted_rows.begin(), sorted_rows.end());
        for (const char* a : kAttribs) {
            std::vector<std::string> held = IndexRows(a);
            std::sort(held.begin(), held.end());
            EXPECT_EQ(held, sorted_rows) << a;
        }
    }
    EXPECT_EQ(want, rows);
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    EXPECT_EQ(Msg(Send(1, request(DBCMD_StdInsert, last))), "(INSERT STD) Unique index violation");
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
}

// A damaged file met again at the next start (no save came between) is
// kept once; another damaged file goes beside the first copy.
TEST_F(TableLoad, EachDamagedFileIsKeptOnce) {
    FillAndSave(10, 6);
    const std::string good = ReadFile(DatPath());
    const std::string path = DatPath();
    const std::string cut1 = good.substr(0, good.size() - 1), cut2 = good.substr(0, good.size() - 2);
    struct Step {
        std::string bytes;
        std::string kept_as;
    } steps[] = {{cut1, ".damaged"}, {cut1, ".damaged"}, {cut2, ".damaged.2"}, {cut1, ".damaged"}};
    for (const Step& s : steps) {
        Restart();
        WriteFile(path, s.bytes);
        g_msgs.clear();
        ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
        EXPECT_NE(g_msgs.find("the file is kept as '" + path + s.kept_as + "'"), std::string::npos) << g_msgs;
        EXPECT_EQ(ReadFile(path + s.kept_as), s.bytes);
    }
    EXPECT_FALSE(FileExists(path + ".damaged.3"));
}

// A data file of no bytes at all (the writer always writes its header) is
// what a crash left: it is reported and kept like other damage, and the
// table loads empty; the next save writes the empty table.
TEST_F(TableLoad, EmptiedDataFileIsKeptAndTheTableLoadsEmpty) {
    FillAndSave(10, 8);
    const std::string path = DatPath();
    Restart();
    WriteFile(path, "");
    g_msgs.clear();
    ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
    EXPECT_EQ(CountOf(g_msgs, "(TARVEL) Warning: Data-file '" + path + "' is empty (0 bytes); kept as '" +
                                  path + ".damaged'\n"),
              1)
        << g_msgs;
    EXPECT_TRUE(FileExists(path + ".damaged"));
    EXPECT_EQ(ReadFile(path + ".damaged"), "");
    EXPECT_EQ(Table()->store.head, -1);
    for (const char* a : kAttribs) EXPECT_EQ(IDXSORT_Count(Attrib(a)->sortidx), 0) << a;
    ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1) << g_msgs;
    EXPECT_EQ(ReadFile(path), "##" + Le32(RowSize()));
}

// When no copy can be made (here its rename fails for want of space) a
// damaged or emptied file is not loaded: CONNECT refuses, the message says
// why, and nothing can be saved over it.
TEST_F(TableLoad, DamagedFileThatCannotBeKeptIsNotLoaded) {
    FillAndSave(10, 7);
    const std::string path = DatPath();
    const std::string cut = ReadFile(path).substr(0, 6 + 3);
    for (const std::string& bytes : {cut, std::string()}) {
        SCOPED_TRACE(bytes.size());
        Restart();
        WriteFile(path, bytes);
        PLAT_SetFsHook([](PlatFsOp op, const char* p, const char*, size_t*) {
            return op == PLAT_OP_RENAME && p != nullptr && strstr(p, ".damaged") != nullptr ? ENOSPC : 0;
        });
        g_msgs.clear();
        Reply r = Connect(1, "DB1");
        PLAT_SetFsHook(nullptr);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(g_msgs.find("Data-file '" + path + "' is damaged and could not be kept as '" + path +
                              ".damaged'!\n  (No space left on device)\n"),
                  std::string::npos)
            << g_msgs;
        EXPECT_EQ(Table()->store.head, -1);
        EXPECT_EQ(Table()->loaded, '0');
        EXPECT_EQ(DB_SaveAll(), 1);
        EXPECT_EQ(ReadFile(path), bytes);
        EXPECT_FALSE(FileExists(path + ".damaged"));
    }
}

// ---- large tables: a load and a save give the files back byte for byte ---------------

// Tables big enough that their rows span many slot chunks and index blocks,
// pass the unique hash's first bucket steps and are copied out of a view of
// the file, in two layouts: rows of a multiple of 8 bytes are read straight
// into their buffers, other rows through a buffer of the loader's own.
struct BigTable {
    const char* what;
    std::vector<AttrDef> attrs;  // II INTEGER first; an ordinary index over every attribute
    int rows;
};

// Two files' bytes equal; else where they first differ (large files are
// not printed whole).
::testing::AssertionResult SameFile(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) k++;
    return ::testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << k;
}

void PrintTo(const BigTable& t, std::ostream* os) { *os << t.what; }

struct BigLoad : EngineTest, ::testing::WithParamInterface<BigTable> {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("TB", GetParam().attrs)).ok());
        for (const AttrDef& a : GetParam().attrs)
            ASSERT_TRUE(Send(1, ReqCreateIndex("X" + a.name, "TB", {a.name})).ok()) << a.name;
        ASSERT_TRUE(Send(1, ReqCreateIndex("UII", "TB", {"II"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqSetTable("TB")).ok());
    }
    TABLE* Table() { return FindTable(Db(), "TB"); }
    size_t RowSize() { return size_t(Table()->store.row_size); }
    std::string DatPath() { return DbFilePath("DB1", "TB.dat"); }
    std::string IdxPath() { return DbFilePath("DB1", "TB.idx"); }

    // n rows with distinct II and many ties elsewhere, entered as INSERT
    // enters them, then saved.
    void FillAndSave(int n, uint32_t seed) {
        std::mt19937 rng(seed);
        TABLE* t = Table();
        STORE* st = &t->store;
        for (int i = 0; i < n; i++) {
            const int32_t id = STORE_IdOf(st, STORE_NewRow(st, 0));
            char* row = STORE_Data(st, id);
            for (const AttrDef& d : GetParam().attrs) {
                const ATTRIB* a = FindAttrib(t, d.name.c_str());
                char* v = row + a->offset;
                if (d.name == "II") {
                    const int32_t ii = i * 7 + int32_t(rng() % 7);
                    memcpy(v, &ii, 4);
                } else if (a->type == DBTK_CHARACTER) {
                    std::string text = "k" + std::to_string(rng() % 50);
                    text.resize(size_t(a->size - 1), ' ');
                    memcpy(v, text.c_str(), size_t(a->size));
                } else if (a->type == DBTK_FLOAT) {
                    const double f = double(rng() % 100) * 0.5;
                    memcpy(v, &f, 8);
                } else if (a->type == DBTK_SMALLINT) {
                    const int16_t g = static_cast<int16_t>(rng() % 300);
                    memcpy(v, &g, 2);
                } else {
                    const int32_t g = int32_t(rng() % 300);
                    memcpy(v, &g, 4);
                }
            }
            ASSERT_TRUE(UIDX_CheckRow(st, STORE_Slot(st, id)));
            if (!UIDX_AddRow(st, STORE_Slot(st, id))) UIDX_Rebuild(st, 0);
            Insert_RowAttribIdxs(t, STORE_Slot(st, id), nullptr, 0);
        }
        ASSERT_EQ(TABLE_SaveData(Db(), t), 1) << g_msgs;
    }

    // A new process: the files are read at CONNECT, then saved again.
    std::pair<std::string, std::string> LoadAndSave() {
        EngineFresh("TSYS");
        EXPECT_EQ(DEF_LoadAll(), 1) << g_msgs;
        EXPECT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
        EXPECT_EQ(TABLE_SaveData(Db(), Table()), 1) << g_msgs;
        ExpectEngineSound();
        std::pair<std::string, std::string> files{ReadFile(DatPath()), ReadFile(IdxPath())};
        EXPECT_TRUE(Disconnect(1).status == DBRS_Disconnected);
        return files;
    }
};

// Each load and save reverses the rows; the index file names the same rows
// in the same order by their new positions. Twice gives the first files.
TEST_P(BigLoad, LoadAndSaveGiveTheFilesBackByteForByte) {
    FillAndSave(GetParam().rows, 41);
    const std::string dat = ReadFile(DatPath()), idx = ReadFile(IdxPath());
    const size_t size = RowSize(), n = (dat.size() - 6) / size;
    ASSERT_EQ(n, size_t(GetParam().rows));

    auto [dat2, idx2] = LoadAndSave();
    std::string reversed = dat.substr(0, 6);
    for (size_t r = n; r-- > 0;) reversed += dat.substr(6 + r * size, size);
    EXPECT_TRUE(SameFile(dat2, reversed));
    std::string renumbered = idx;
    for (size_t s = 0; s < GetParam().attrs.size(); s++) {
        const size_t section = 6 + s * (9 + 4 * n) + 9;
        for (size_t k = 0; k < n; k++) {
            int32_t pos;
            memcpy(&pos, idx.data() + section + 4 * k, 4);
            renumbered.replace(section + 4 * k, 4, Le32(int32_t(n) - 1 - pos));
        }
    }
    EXPECT_TRUE(SameFile(idx2, renumbered));

    auto [dat3, idx3] = LoadAndSave();
    EXPECT_TRUE(SameFile(dat3, dat));
    EXPECT_TRUE(SameFile(idx3, idx));
}

// Damaged rows anywhere in a large file (texts without their end, a cut last
// row) among rows that repeat a unique key, which are no damage: the table
// loads as the file without the damaged rows loads, and saves the same files.
TEST_P(BigLoad, DamagedRowsLeaveTheTableTheSoundRowsMake) {
    FillAndSave(GetParam().rows, 42);
    const std::string dat = ReadFile(DatPath());
    const size_t size = RowSize(), n = (dat.size() - 6) / size;
    const ATTRIB* ii = FindAttrib(Table(), "II");
    const ATTRIB* text = nullptr;
    for (const AttrDef& d : GetParam().attrs)
        if (d.type == DBTK_CHARACTER) text = FindAttrib(Table(), d.name.c_str());
    ASSERT_NE(text, nullptr);

    // Texts without their end, and rows that repeat the unique key of the
    // (sound) row before them, which load like the others.
    auto no_end = [n](size_t r) { return r % 997 == 3 || r == n - 2; };
    auto repeats = [&](size_t r) { return r % 1499 == 700 && !no_end(r) && !no_end(r - 1); };
    std::string damaged = dat, sound = dat.substr(0, 6);
    for (size_t r = 0; r < n; r++) {
        std::string row = dat.substr(6 + r * size, size);
        if (no_end(r)) {
            row.replace(size_t(text->offset), size_t(text->size), std::string(size_t(text->size), 'x'));
        } else {
            if (repeats(r))
                row.replace(size_t(ii->offset), 4, dat.substr(6 + (r - 1) * size + size_t(ii->offset), 4));
            sound += row;
        }
        damaged.replace(6 + r * size, size, row);
    }
    damaged += dat.substr(6, size / 2);  // and a cut last row

    std::pair<std::string, std::string> from_sound, from_damaged;
    for (bool with_damage : {false, true}) {
        WriteFile(DatPath(), with_damage ? damaged : sound);
        unlink(IdxPath().c_str());
        unlink((DatPath() + ".damaged").c_str());
        g_msgs.clear();
        (with_damage ? from_damaged : from_sound) = LoadAndSave();
        EXPECT_EQ(g_msgs.find("is damaged") != std::string::npos, with_damage) << g_msgs;
    }
    EXPECT_TRUE(SameFile(from_damaged.first, from_sound.first));
    EXPECT_TRUE(SameFile(from_damaged.second, from_sound.second));
    EXPECT_TRUE(SameFile(ReadFile(DatPath() + ".damaged"), damaged));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BigLoad,
    ::testing::Values(
        BigTable{"rows of 32 bytes, read in place",
                 {{"II", DBTK_INTEGER}, {"GG", DBTK_INTEGER}, {"NN", DBTK_CHARACTER, 15}, {"FF", DBTK_FLOAT}},
                 40000},
        BigTable{"rows of 14 bytes, read through a buffer",
                 {{"II", DBTK_INTEGER}, {"NN", DBTK_CHARACTER, 6}, {"GG", DBTK_SMALLINT}},
                 80000}),
    [](const ::testing::TestParamInfo<BigTable>& info) { return info.index == 0 ? "InPlace" : "Buffered"; });

}  // namespace
