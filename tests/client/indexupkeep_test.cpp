// The indexes of a table through random transactions: for every key type,
// tables of 1 to 5,000 rows with ordinary and unique indexes of one and two
// attributes (so that sorted indexes span one block and many, and some read
// their keys from the rows while others hold them), rows inserted, updated
// several times in one transaction (keys, other attributes, both; to
// smaller, equal and larger values) and deleted, through SQL text and STD
// requests, with saves and restarts between transactions, ABORT and END.
// After every statement every index is checked against a full scan (the
// engine's checkers over the catalogue, on every build type), every sorted
// index against the literal rule of the index kept here, fed with the
// changes the index made, and counts answered through an index against a
// count of the rows. Also the fixed case of a row changed twice in one
// transaction under a sorted index of two blocks, every row of a table
// changed, deleted and taken back while its index holds a run of equal keys
// across many blocks, and unique text keys that the key hash lumps into
// long buckets, looked up against a walk over the bucket. And random
// statement streams run twice, with the sorted indexes' moves of statements
// over every row held and made at once, that must leave the same reply
// bytes and the same order in every index, through unique clashes planted
// at the first, a middle and the last row such a statement reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/client.h"
#include "client/support/compiled.h"
#include "client/support/db_fixture.h"
#include "differential/values.h"
#include "engine/engine.h"
#include "engine/store/idxsort.h"
#include "engine/support/checks.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "engine/testhooks.h"
#include "foundation/idxhash_buckets.h"

using namespace tarvel_test;
using tarvel_values::Attr;

namespace {

// ---- the literal rule of a sorted index ---------------------------------------------

// The order in which the literal algorithm keeps the ids of every sorted
// index of the process: an id that enters goes before the ids whose key
// equals its own, an id that leaves is taken out wherever it stands. So the
// ids stand in the order of their keys, and among equal keys the one that
// entered last first. Kept as each id's entry number, fed through
// IDXSORT_TraceHook with each change an index made: a one-step replacement
// counts as the delete and the insert it stands for, and an index that was
// built or filled as its ids entering one by one from the last.
struct LiteralIndexes {
    struct Entries {
        std::unordered_map<int32_t, int64_t> entered;  // id -> entry number
        bool changed = true;                           // since the last comparison
        int32_t left = -1;                             // the id that left last, until the next change
    };
    std::map<const IDXSORT*, Entries> of;
    int64_t clock = 0;
    std::string fault;  // the first change the rule could not follow
    // Ids that left an index and entered it again in one change: versions
    // rewritten in place, as a second change in one transaction does.
    int rewrites = 0;

    void Enter(Entries* e, int32_t id) {
        if (!e->entered.emplace(id, ++clock).second && fault.empty())
            fault = "row " + std::to_string(id) + " entered an index that held it";
    }
    void Leave(Entries* e, int32_t id) {
        if (e->entered.erase(id) == 0 && fault.empty())
            fault = "row " + std::to_string(id) + " left an index that did not hold it";
    }
    void Change(const IDXSORT* x, char op, const int32_t* ids, int32_t n) {
        Entries* e = &of[x];
        e->changed = true;
        const int32_t left = e->left;
        e->left = -1;
        switch (op) {
            case 'I':
                rewrites += ids[0] == left;
                Enter(e, ids[0]);
                break;
            case 'D':
                Leave(e, ids[0]);
                e->left = ids[0];
                break;
            case 'R':
                rewrites += ids[0] == ids[1];
                Leave(e, ids[0]);
                Enter(e, ids[1]);
                break;
            default:
                e->entered.clear();
                for (int32_t k = n; k-- > 0;) Enter(e, ids[k]);
                break;
        }
    }

    // Whether the ids stand as the rule has them: each id held, once, and
    // each pair in order by key (number keys by the images the index holds
    // them under, which order as the keys do; the others by the comparison
    // of their type), of equal keys the later entry first.
    bool InOrder(const IDXSORT* x, const Entries& e, const std::vector<int32_t>& ids) const {
        if (ids.size() != e.entered.size()) return false;
        auto key = [x](int32_t id) { return STORE_Data(x->store, id) + x->key_offset; };
        for (size_t i = 0; i < ids.size(); i++) {
            auto at = e.entered.find(ids[i]);
            if (at == e.entered.end()) return false;
            if (i == 0) continue;
            const int32_t a = ids[i - 1], b = ids[i];
            int c;
            if (x->key_width != 0) {
                const uint64_t ka = IDXSORT_KeyImage(x, key(a)), kb = IDXSORT_KeyImage(x, key(b));
                c = (ka > kb) - (ka < kb);
            } else {
                c = CmpData(x->key_type, key(a), key(b));
            }
            if (c > 0 || (c == 0 && e.entered.at(a) <= at->second)) return false;
        }
        return true;
    }
};

LiteralIndexes* g_literal = nullptr;

void Traced(const IDXSORT* x, char op, const int32_t* ids, int32_t n) {
    if (g_literal != nullptr) g_literal->Change(x, op, ids, n);
}

std::vector<int32_t> Flat(const IDXSORT* x) {
    std::vector<int32_t> out;
    for (int32_t b = 0; b < x->count; b++)
        out.insert(out.end(), x->blocks[b] + 1, x->blocks[b] + 1 + x->blocks[b][0]);
    return out;
}

// ---- the fixture --------------------------------------------------------------------

constexpr const char* kSys = "UPKEEP";
constexpr const char* kDb = "UK";

class IndexUpkeep : public ClientDatabase {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDatabase(kSys, kDb));
        g_literal = &literal_;
        IDXSORT_TraceHook = Traced;
    }
    void TearDown() override {
        IDXSORT_TraceHook = nullptr;
        g_literal = nullptr;
        ExpectEngineSound();
    }

    // Runs SQL text; its status, and its first value when it gave rows, or
    // the count of a count reply.
    int Exec(const std::string& sql, std::string* value = nullptr) {
        DBRESULT* r = DBexec(conn_, sql.c_str());
        const int status = DBresstatus(r);
        EXPECT_NE(status, DB_NONFATAL_ERROR) << sql << ": " << r->message;
        if (value != nullptr && status == DB_TUPLES_OK && DBrescount(r) > 0) *value = DBresvalue(r, 0, 0);
        if (value != nullptr && status == DB_COMMAND_OK) *value = std::to_string(DBrescount(r));
        DBresfree(r);
        return status;
    }
    // A STD request of table t: command, a value for every attribute, and a
    // WHERE condition as text ("" for none).
    int ExecStd(char cmd, const std::string& table, const std::vector<Attr>& attrs,
                const std::vector<int>& vals, const std::string& where) {
        std::vector<std::pair<char, std::string>> values;
        for (size_t i = 0; i < attrs.size() && cmd != DBCMD_StdDelete; i++)
            values.emplace_back(attrs[i].type, tarvel_values::Bytes(attrs[i], vals[i]));
        return ExecStdBytes(cmd, table, values, where);
    }
    // The same with each value given as its type and its bytes.
    int ExecStdBytes(char cmd, const std::string& table,
                     const std::vector<std::pair<char, std::string>>& values, const std::string& where) {
        DBquery_reset();
        DBquery_addcmd(cmd);
        DBquery_addtokname(DBTK_Name, table.c_str());
        for (const auto& [type, b] : values) DBquery_addtokdata(type, b.data(), static_cast<int>(b.size()));
        if (where.empty()) {
            DBquery_addtok(DBTK_End);
        } else {
            std::string text = "WHERE " + where;
            EXPECT_EQ(DBquery_addwhere(text.data(), nullptr), 1) << where;
        }
        DBRESULT* r = DBbinexec(conn_);
        const int status = DBresstatus(r);
        DBresfree(r);
        return status;
    }

    // The engine started again on what its files hold (after a save of the
    // database when asked), and connected to the database.
    void Restart(bool save) {
        if (save) Ok("SAVE DATABASE");
        EngineFresh(kSys);
        ASSERT_EQ(DEF_LoadAll(), 1);
        std::string name = kDb;
        conn_ = DBconnectdb(nullptr, nullptr, nullptr, name.data());
        ASSERT_EQ(DBconnstatus(conn_), DBCONN_OK) << conn_->message;
    }

    // Every index against a full scan (the checkers) and every sorted index
    // against the literal rule; "" when all agree, else what differs.
    // Notes the most blocks an index had.
    std::string Disagreement() {
        std::string fault = EngineFault();
        if (!fault.empty()) return fault;
        if (!literal_.fault.empty()) return literal_.fault;
        DATABASE* db = DB_Get(DB_Find(kDb));
        for (int32_t i = 0; i < db->tables.count; i++) {
            TABLE* t = static_cast<TABLE*>(IDXARRAY_Get(&db->tables, i)->data);
            for (int32_t j = 0; j < t->attribs.count; j++) {
                ATTRIB* a = static_cast<ATTRIB*>(IDXARRAY_Get(&t->attribs, j)->data);
                if (a->sortidx == nullptr) continue;
                most_blocks_ = std::max(most_blocks_, a->sortidx->count);
                LiteralIndexes::Entries& e = literal_.of[a->sortidx];
                if (!e.changed) continue;
                e.changed = false;
                if (!literal_.InOrder(a->sortidx, e, Flat(a->sortidx)))
                    return std::string(t->name) + "." + a->name +
                           ": the ids are not in the order of the rule";
            }
        }
        return "";
    }

    LiteralIndexes literal_;
    int32_t most_blocks_ = 0;
};

// ---- the fixed case ------------------------------------------------------------------

// A row changed twice in one transaction, its key read from the row, in an
// index of two blocks: the second change rewrites the version the first
// made, which must leave the index under its old key before its bytes
// change. Otherwise the id of a row that ends a block is looked for one
// block late, stays, and is entered again: the table counts rows that do
// not exist, and once the next transaction has replaced those versions and
// END has freed them, a DELETE through the index meets a freed slot, which
// no unique index holds: the process ended ("(UIDX_DeleteRow) Row N not in
// unique index").
TEST_F(IndexUpkeep, RowChangedTwiceInOneTransactionUnderAnIndexOfManyBlocks) {
    Ok("CREATE TABLE T0 (KN INTEGER, KS SMALLINT, KC CHARACTER(2))");
    Ok("CREATE UNIQUE INDEX U0 ON T0 (KN)");
    Ok("CREATE INDEX IX0 ON T0 (KC)");
    Ok("BEGIN");
    for (int i = 0; i < 2001; i++)
        Ok("INSERT INTO T0 VALUES (" + std::to_string(i) + ", 0, '" + (i % 2 ? "a" : "b") + "')");
    Ok("END");
    ASSERT_EQ(Disagreement(), "");
    const std::vector<std::pair<const char*, const char*>> steps = {
        {"BEGIN", nullptr},
        {"UPDATE T0 SET KS = 1", "2001"},    // every row gets an after-version
        {"UPDATE T0 SET KC = '0'", "2001"},  // the same versions changed again
        {"SELECT COUNT(*) FROM T0", "2001"},
        {"SELECT COUNT(*) FROM T0 WHERE KC = '0'", "2001"},
        {"END", nullptr},
        {"BEGIN", nullptr},
        {"UPDATE T0 SET KS = 2", "2001"},  // new versions; END frees the ones before
        {"END", nullptr},
        {"BEGIN", nullptr},
        {"DELETE FROM T0 WHERE KC = '0'", "2001"},
        {"END", nullptr},
        {"SELECT COUNT(*) FROM T0", "0"},
        {"SELECT COUNT(*) FROM T0 WHERE KC < 'z'", "0"},
    };
    for (const auto& [sql, count] : steps) {
        std::string value;
        EXPECT_NE(Exec(sql, &value), DB_BAD_RESPONSE) << sql;
        if (count != nullptr) {
            EXPECT_EQ(value, count) << sql;
        }
        ASSERT_EQ(Disagreement(), "") << "after " << sql;
    }
}

// Statements that move every row of a table (UPDATE and DELETE without
// WHERE, and the ABORT after them) make their sorted indexes' moves in one
// go at the end; the order must be the one the moves made one at a time
// give, also when the statement stops at a unique clash part-way (its
// changes are taken back), when a version is changed a second time in the
// transaction (rewritten in place), and when a key changes in every row.
TEST_F(IndexUpkeep, WholeTableMovesThroughAClashARewriteAndAbort) {
    Ok("CREATE TABLE TH (ID INTEGER, KK CHARACTER(2), GG INTEGER, NN INTEGER)");
    Ok("CREATE UNIQUE INDEX THU ON TH (GG, NN)");
    Ok("CREATE INDEX THK ON TH (KK)");
    Ok("CREATE INDEX THN ON TH (NN)");
    Ok("BEGIN");
    for (int i = 0; i < 5000; i++)
        Ok("INSERT INTO TH VALUES (" + std::to_string(i) + ", '" + (i % 3 ? "a" : "b") + "', " +
           std::to_string(i) + ", " + std::to_string(i % 1200) + ")");
    Ok("END");
    ASSERT_EQ(Disagreement(), "");
    struct Step {
        const char* sql;
        int status;
        const char* count;  // the count answered; null: not looked at
    };
    const std::vector<Step> steps = {
        {"BEGIN", DB_COMMAND_OK, nullptr},
        {"UPDATE TH SET GG = 0", DB_BAD_RESPONSE, nullptr},  // (0, NN) clashes after 1200 rows
        {"SELECT COUNT(*) FROM TH WHERE KK = 'a'", DB_TUPLES_OK, "3333"},
        {"UPDATE TH SET ID = 7", DB_COMMAND_OK, "5000"},
        {"UPDATE TH SET NN = 1", DB_COMMAND_OK, "5000"},  // a key of every row, rewritten in place
        {"ABORT", DB_COMMAND_OK, nullptr},
        {"BEGIN", DB_COMMAND_OK, nullptr},
        {"UPDATE TH SET KK = 'c'", DB_COMMAND_OK, "5000"},  // a key of every row, new versions
        {"SELECT COUNT(*) FROM TH WHERE KK = 'c'", DB_TUPLES_OK, "5000"},
        {"DELETE FROM TH WHERE NN < 600", DB_COMMAND_OK, "2600"},
        {"DELETE FROM TH", DB_COMMAND_OK, "2400"},
        {"SELECT COUNT(*) FROM TH", DB_TUPLES_OK, "0"},
        {"ABORT", DB_COMMAND_OK, nullptr},
        {"SELECT COUNT(*) FROM TH WHERE KK = 'b'", DB_TUPLES_OK, "1667"},
        {"BEGIN", DB_COMMAND_OK, nullptr},
        {"DELETE FROM TH", DB_COMMAND_OK, "5000"},
        {"INSERT INTO TH VALUES (1, 'a', 1, 1)", DB_COMMAND_OK, nullptr},
        {"ABORT", DB_COMMAND_OK, nullptr},
        {"SELECT COUNT(*) FROM TH WHERE KK = 'a'", DB_TUPLES_OK, "3333"},
        {"BEGIN", DB_COMMAND_OK, nullptr},
        {"UPDATE TH SET GG = 5000, NN = 0 WHERE ID = 4", DB_COMMAND_OK, "1"},
        {"UPDATE TH SET NN = 5", DB_COMMAND_OK, "5000"},  // one row rewritten in place part-way
        {"END", DB_COMMAND_OK, nullptr},
        {"SELECT COUNT(*) FROM TH WHERE NN = 5", DB_TUPLES_OK, "5000"},
    };
    for (const Step& st : steps) {
        DBRESULT* r = DBexec(conn_, st.sql);
        EXPECT_EQ(DBresstatus(r), st.status) << st.sql << ": " << r->message;
        if (st.count != nullptr) {
            const std::string got =
                DBresstatus(r) == DB_TUPLES_OK ? DBresvalue(r, 0, 0) : std::to_string(DBrescount(r));
            EXPECT_EQ(got, st.count) << st.sql;
        }
        DBresfree(r);
        ASSERT_EQ(Disagreement(), "") << "after " << st.sql;
    }
}

// ---- held moves against moves made at once ---------------------------------------------

// The ids of a sorted index spread over blocks: how many blocks the longest
// run of one key covers.
int32_t LongestRunBlocks(const IDXSORT* x) {
    auto key = [x](int32_t id) { return STORE_Data(x->store, id) + x->key_offset; };
    int32_t longest = x->count > 0 ? 1 : 0, run = 1;
    for (int32_t b = 1; b < x->count; b++) {
        const int32_t* prev = x->blocks[b - 1];
        run = CmpData(x->key_type, key(prev[prev[0]]), key(x->blocks[b][1])) == 0 ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// The index whose moves a statement makes are counted, and their count: a
// row's move shows as a one-step replacement or as a delete (then an insert).
const IDXSORT* g_counted = nullptr;
int g_moves = 0;

void TracedAndCounted(const IDXSORT* x, char op, const int32_t* ids, int32_t n) {
    Traced(x, op, ids, n);
    if (x == g_counted && (op == 'R' || op == 'D')) g_moves++;
}

// The unique indexes of a table as they stand: per index, each bucket that
// holds ids, as its number and then its ids in their order.
std::vector<std::vector<int32_t>> Buckets(TABLE* t) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; i < t->store.uindexes.count; i++) {
        const UIDX* u = static_cast<const UIDX*>(IDXARRAY_Get(&t->store.uindexes, i)->data);
        std::vector<int32_t> flat;
        for (uint32_t b = 0; b < static_cast<uint32_t>(u->hash.size); b++) {
            int32_t* ids = nullptr;
            int32_t n = 0;
            IDXHASH_GetIn(&u->hash, b, &ids, &n);
            if (n == 0) continue;
            flat.push_back(-1 - static_cast<int32_t>(b));
            flat.insert(flat.end(), ids, ids + n);
        }
        out.push_back(std::move(flat));
    }
    return out;
}

// A statement of the stream and what it left: its reply's bytes, the ids
// of every sorted index of TM in order, and the buckets of its unique indexes.
struct Outcome {
    std::string sql;
    std::string request;  // the request's bytes, when it is sent as they are rather than as SQL
    std::string reply;
    char status = 0;
    int32_t count = -1;                         // of a count reply
    std::vector<std::vector<int32_t>> ids;      // per indexed attribute, in the table's order
    std::vector<std::vector<int32_t>> buckets;  // per unique index
    int moves = 0;                              // of the counted index
};

// A random statement stream over a table of thousands of rows with a unique
// index over (GG, NN) and ordinary ones over a CHARACTER and an INTEGER of
// few values (texts equal but for trailing blanks among them) and over NN,
// a value per row until a statement sets them alike, made once with the moves of whole-table statements held
// (on one database) and once with every move made at once (on another): every reply byte and the order of
// every sorted index agree after each statement. The stream plants unique clashes at the first, a middle and
// the last row a whole-table UPDATE reaches while its moves are held, change every row twice in one
// transaction (versions rewritten in place), change keys and other attributes of every row, delete every row,
// and end in END or ABORT.
class HeldMoves : public IndexUpkeep {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexUpkeep::SetUp());
        IDXSORT_TraceHook = TracedAndCounted;
    }
    void TearDown() override {
        IDXSORT_HoldOff = 0;
        g_counted = nullptr;
        IndexUpkeep::TearDown();
    }

    // Runs one statement on the connection to database db and notes what it
    // left: its reply, and unless it is one row's insert of a fill (whose
    // statements a look at every index would make quadratic), the indexes
    // after it; on the first database each checked against a scan and the
    // literal rule (the second must then match them).
    // A request given as bytes (request not empty) is sent as it is, sql
    // naming it.
    Outcome Run(DBCONNECTION* conn, const char* db, const std::string& sql, bool filling,
                const std::string& request = "") {
        std::string bytes = request;
        if (bytes.empty()) {
            const Compiled c = Compile(sql + ";");
            EXPECT_EQ(c.ok, 1) << sql << ": " << c.error;
            bytes = c.bytes;
        }
        TABLE* t = FindTable(DB_Get(DB_Find(db)), "TM");
        g_counted = t != nullptr ? FindAttrib(t, "HH")->sortidx : nullptr;
        g_moves = 0;
        const Reply r = Send(conn->Conn_Id, bytes);
        Outcome out{sql, request, r.raw, r.status, r.count, {}, {}, g_moves};
        g_counted = nullptr;
        if (filling) return out;
        t = FindTable(DB_Get(DB_Find(db)), "TM");
        for (int32_t j = 0; t != nullptr && j < t->attribs.count; j++) {
            const ATTRIB* a = static_cast<ATTRIB*>(IDXARRAY_Get(&t->attribs, j)->data);
            if (a->sortidx == nullptr) continue;
            out.ids.push_back(Flat(a->sortidx));
            longest_run_ = std::max(longest_run_, LongestRunBlocks(a->sortidx));
        }
        if (t != nullptr) out.buckets = Buckets(t);
        if (strcmp(db, kDb) == 0) {
            EXPECT_EQ(Disagreement(), "") << "after " << sql;
        }
        return out;
    }

    // The rows of TM in the order a whole-table statement reaches them: ID, GG, NN.
    std::vector<std::array<int, 3>> Scan() {
        std::vector<std::array<int, 3>> rows;
        DBRESULT* r = DBexec(conn_, "SELECT ID, GG, NN FROM TM");
        EXPECT_EQ(DBresstatus(r), DB_TUPLES_OK) << r->message;
        for (int i = 0; i < DBrescount(r); i++)
            rows.push_back({atoi(DBresvalue(r, i, 0)), atoi(DBresvalue(r, i, 1)), atoi(DBresvalue(r, i, 2))});
        DBresfree(r);
        return rows;
    }

    // The stream run again on a second database, every move made at once:
    // every reply byte, the order of every sorted index and every bucket
    // of every unique index must be what the held run left.
    void ReplayAtOnce(const std::vector<Outcome>& held, const std::vector<bool>& filling) {
        std::string other = "UKAT";
        DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, other.data());
        ASSERT_EQ(DBconnstatus(conn), DBCONN_OK) << conn->message;
        IDXSORT_HoldOff = 1;
        for (size_t i = 0; i < held.size(); i++) {
            const Outcome at_once = Run(conn, other.c_str(), held[i].sql, filling[i], held[i].request);
            ASSERT_EQ(Hex(at_once.reply), Hex(held[i].reply)) << "statement " << i << ": " << held[i].sql;
            ASSERT_EQ(at_once.moves, held[i].moves) << "statement " << i << ": " << held[i].sql;
            ASSERT_EQ(at_once.ids.size(), held[i].ids.size()) << "statement " << i << ": " << held[i].sql;
            for (size_t j = 0; j < held[i].ids.size(); j++)
                ASSERT_EQ(at_once.ids[j], held[i].ids[j])
                    << "index " << j << " after statement " << i << ": " << held[i].sql;
            ASSERT_EQ(at_once.buckets.size(), held[i].buckets.size())
                << "statement " << i << ": " << held[i].sql;
            for (size_t j = 0; j < held[i].buckets.size(); j++)
                ASSERT_EQ(at_once.buckets[j], held[i].buckets[j])
                    << "unique index " << j << " after statement " << i << ": " << held[i].sql;
        }
        DBdisconnect(conn);
    }

    int32_t longest_run_ = 0;
};

// Each test of held moves runs short streams of statements, each from a
// seed of its own in a test case of its own, so that they run side by side.
// Every stream must reach each kind of statement its test counts: not every
// seed gives such a stream, and the seeds below are ones that do.
class HeldMovesStream : public HeldMoves, public ::testing::WithParamInterface<int> {};

// The seeds of the streams of HeldAndAtOnceLeaveTheSameRepliesAndIndexes,
// 15 steps each.
const uint32_t kHeldMovesSeeds[] = {2, 14, 48, 61, 118, 133, 144, 188};

TEST_P(HeldMovesStream, HeldAndAtOnceLeaveTheSameRepliesAndIndexes) {
    std::mt19937 rng(kHeldMovesSeeds[GetParam()]);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % unsigned(n)); };
    auto num = [](int v) { return std::to_string(v); };
    const int rows = 3000;
    int next_id = 0, next_n = 0, next_g = 1;
    std::vector<Outcome> held;
    std::vector<bool> filling;
    auto run = [&](const std::string& sql, bool fills = false) -> const Outcome& {
        held.push_back(Run(conn_, kDb, sql, fills));
        filling.push_back(fills);
        return held.back();
    };
    auto must = [&](const std::string& sql, bool fills = false) {
        const char status = run(sql, fills).status;
        EXPECT_TRUE(status == DBRS_Ok || status == DBRS_Count) << sql;
    };
    auto fill = [&]() {
        must("BEGIN");
        for (int i = 0; i < rows; i++)
            must("INSERT INTO TM VALUES (" + num(next_id++) + ", 0, " + num(next_n++) + ", '" +
                     (pick(2) ? "a" : "b") + "', " + num(pick(3)) + ", 0)",
                 true);
        must("END");
    };
    must("CREATE TABLE TM (ID INTEGER, GG INTEGER, NN INTEGER, KK CHARACTER(2), HH INTEGER, VV INTEGER)");
    must("CREATE UNIQUE INDEX TU ON TM (GG, NN)");
    must("CREATE INDEX TK ON TM (KK)");
    must("CREATE INDEX TH ON TM (HH)");
    must("CREATE INDEX TN ON TM (NN)");  // a key per row, until every NN is set alike
    fill();

    // Where the planted clashes struck: first, middle and last of the rows reached.
    std::set<std::string> clashes;
    int rewritten = 0, aborted = 0, ended = 0, emptied = 0;
    bool in_tx = false, all_deleted = false, all_changed = false;
    auto begin = [&]() {
        if (in_tx) return;
        run("BEGIN");
        in_tx = true;
        all_deleted = all_changed = false;
    };
    auto finish = [&](bool abort) {
        if (!in_tx) return;
        run(abort ? "ABORT" : "END");
        (abort ? aborted : ended)++;
        in_tx = false;
        if (!abort && all_deleted) fill();
    };
    // Every change of every row: status ok, counted as a rewrite in place
    // when a change of every row came before it in the transaction.
    auto whole = [&](const std::string& sql) {
        begin();
        if (run(sql).status == DBRS_Count && !all_deleted) {
            rewritten += all_changed;
            all_changed = true;
        }
    };
    // A clash planted at the row the kind names, in a transaction of its
    // own before the statement that meets it, which is the first of its
    // transaction (its moves are held up to the clash).
    auto plant = [&](int kind) {
        finish(pick(2) == 0);
        std::vector<std::array<int, 3>> scan = Scan();
        const int n = static_cast<int>(scan.size());
        if (n < 3) return;
        begin();
        // NN is one row's alone again (a clash planted before may be left).
        std::set<int> seen;
        for (auto& r : scan)
            if (!seen.insert(r[2]).second) {
                r[2] = next_n++;
                run("UPDATE TM SET NN = " + num(r[2]) + " WHERE ID = " + num(r[0]));
            }
        const int g = next_g++;
        int p;
        if (kind == 0) {
            // The first row's new key is the key of a row not yet reached.
            p = 0;
            run("UPDATE TM SET GG = " + num(g) + ", NN = " + num(scan[0][2]) +
                " WHERE ID = " + num(scan[size_t(1 + pick(n - 1))][0]));
        } else {
            // Row p's new key is the one an earlier row got.
            p = kind == 1 ? std::max(1, n / 4 + pick(n / 2)) : kind == 2 ? n - 1 : 1 + pick(n - 1);
            run("UPDATE TM SET GG = " + num(next_g++) + ", NN = " + num(scan[size_t(pick(p))][2]) +
                " WHERE ID = " + num(scan[size_t(p)][0]));
        }
        finish(false);
        begin();
        const Outcome& o = run("UPDATE TM SET GG = " + num(g));
        EXPECT_EQ(o.status, DBRS_Error) << o.sql;
        // The rows before it moved, the clashing row left and entered
        // again, and the rows before it moved back.
        EXPECT_EQ(o.moves, 2 * p + 1) << "the clash struck elsewhere than planted, " << o.sql;
        if (o.status == DBRS_Error && o.moves == 2 * p + 1)
            clashes.insert(p == 0 ? "first" : p == n - 1 ? "last" : "middle");
    };

    const char* keys[] = {"a", "b", "c", "a "};  // "a " and "a" are one key
    int planted = 0;  // the clashes planted: first, middle, last and anywhere in turn
    for (int step = 0; step < 15 && !HasFailure(); step++) {
        switch (pick(16)) {
            case 0:
            case 1: plant(planted++ % 4); break;
            case 2: whole("UPDATE TM SET KK = '" + std::string(keys[pick(4)]) + "'"); break;
            case 3: whole("UPDATE TM SET HH = " + num(pick(3))); break;
            case 4:
                whole("UPDATE TM SET KK = '" + std::string(keys[pick(4)]) + "', HH = " + num(pick(3)));
                break;
            case 5: whole("UPDATE TM SET VV = " + num(pick(100))); break;
            case 6: whole("UPDATE TM SET GG = " + num(next_g++)); break;
            case 7: whole("UPDATE TM SET NN = 7"); break;  // clashes where two rows share GG
            case 8:
                begin();
                emptied += run("DELETE FROM TM").count > 0;
                all_deleted = true;
                break;
            case 9:
            case 10: in_tx ? finish(all_deleted ? pick(4) != 0 : pick(2) == 0) : begin(); break;
            case 11:
                begin();
                must("INSERT INTO TM VALUES (" + num(next_id++) + ", 0, " + num(next_n++) + ", 'b', " +
                     num(pick(3)) + ", 1)");
                break;
            case 12:
                begin();
                run("DELETE FROM TM WHERE ID = " + num(pick(next_id)));
                break;
            case 13:
                begin();
                run("UPDATE TM SET KK = 'c', HH = " + num(pick(3)) + " WHERE ID = " + num(pick(next_id)));
                break;
            case 14: run("SELECT ID FROM TM WHERE KK = '" + std::string(keys[pick(4)]) + "'"); break;
            default: run("SELECT ID, HH FROM TM WHERE HH >= " + num(pick(3))); break;
        }
    }
    finish(false);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(clashes, (std::set<std::string>{"first", "last", "middle"}));
    EXPECT_GT(rewritten, 0);
    EXPECT_GT(literal_.rewrites, 0);
    EXPECT_GT(aborted, 0);
    EXPECT_GT(ended, 0);
    EXPECT_GT(emptied, 0);
    EXPECT_GE(longest_run_, 3);

    ASSERT_NO_FATAL_FAILURE(ReplayAtOnce(held, filling));
}

// What the indexes of TM stand on: the block pointers of each sorted index
// and the buckets of each unique index. A statement that sets an index
// aside gives it new ones; an undo that takes it back brings the old ones.
std::vector<const void*> Storage(TABLE* t) {
    std::vector<const void*> out;
    for (int32_t j = 0; j < t->attribs.count; j++) {
        const ATTRIB* a = static_cast<ATTRIB*>(IDXARRAY_Get(&t->attribs, j)->data);
        if (a->sortidx != nullptr) out.push_back(a->sortidx->blocks);
    }
    for (int32_t i = 0; i < t->store.uindexes.count; i++)
        out.push_back(static_cast<const UIDX*>(IDXARRAY_Get(&t->store.uindexes, i)->data)->hash.buckets);
    return out;
}

// Whether any index of TM keeps something set aside.
bool AnythingAside(TABLE* t) {
    for (int32_t j = 0; j < t->attribs.count; j++) {
        const ATTRIB* a = static_cast<ATTRIB*>(IDXARRAY_Get(&t->attribs, j)->data);
        if (a->sortidx != nullptr && a->sortidx->aside != nullptr) return true;
    }
    for (int32_t i = 0; i < t->store.uindexes.count; i++)
        if (static_cast<const UIDX*>(IDXARRAY_Get(&t->store.uindexes, i)->data)->aside != nullptr)
            return true;
    return false;
}

// A DELETE of every row sets every index aside whole, and the ABORT after
// it takes them back when they hold exactly the rows it enters again (each
// unique index with its buckets' ids put in the order entering them one by
// one gives, each sorted index only when its equal keys already stand in
// that order, else it is built). Random transactions over a table with
// unique indexes over an INTEGER, over a CHARACTER whose keys share their
// first 15 characters (one long, tagged bucket) and over two attributes,
// and sorted indexes over keys of few values held beside the ids and read
// from the rows: the DELETE and the ABORT with nothing, an insert, an
// INSERT LOAD repeating a key, a second DELETE or a look-up between them;
// END after the DELETE; changes of tie orders and INSERT LOAD repeats of
// unique keys between such transactions, and a whole-table UPDATE before
// the DELETE in one transaction. Run held and again with every move made
// at once: every reply, every sorted index's order and every unique
// index's buckets agree after each statement; nothing stays set aside once
// a transaction ends; and an index that nothing changed between the
// DELETE and the ABORT is taken back whenever its order allows.
class SetAsideStream : public HeldMoves, public ::testing::WithParamInterface<int> {};

// The seeds of its streams, 15 steps each. (Besides reaching every kind of
// step, a stream must be one this test can follow: where a row loaded with
// a repeated NAME is left, a whole-table UPDATE it expects to pass is
// refused.)
const uint32_t kSetAsideSeeds[] = {1, 68, 70, 107, 152, 162};

TEST_P(SetAsideStream, SetAsideIndexesComeBackAsEnteringThemOneByOne) {
    std::mt19937 rng(kSetAsideSeeds[GetParam()]);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % unsigned(n)); };
    auto num = [](int v) { return std::to_string(v); };
    const int rows = 2500;
    int next_id = 0;
    std::vector<Outcome> held;
    std::vector<bool> filling;
    auto table = [] { return FindTable(DB_Get(DB_Find(kDb)), "TM"); };
    auto run = [&](const std::string& sql, bool fills = false,
                   const std::string& request = "") -> const Outcome& {
        held.push_back(Run(conn_, kDb, sql, fills, request));
        filling.push_back(fills);
        return held.back();
    };
    auto must = [&](const std::string& sql, bool fills = false) {
        const char status = run(sql, fills).status;
        EXPECT_TRUE(status == DBRS_Ok || status == DBRS_Count || status == DBRS_Rows) << sql;
    };
    const char* kinds[] = {"a", "b", "a ", "c"};  // "a " and "a" are one key
    auto name = [](int k) { return "sharedprefix15_" + std::to_string(k); };
    auto values = [&](int id, int k) {
        return num(id) + ", '" + name(k) + "', " + num(pick(3)) + ", '" + kinds[pick(4)] + "', " +
               num(pick(50));
    };
    auto fill = [&]() {
        must("BEGIN");
        for (int i = 0; i < rows; i++, next_id++)
            must("INSERT INTO TM VALUES (" + values(next_id, next_id) + ")", true);
        must("END");
    };
    // An INSERT LOAD of a row repeating the NAME of row k (no duplicate check).
    int loads = 0;
    auto load = [&](int k) {
        const int32_t id = next_id++, hh = pick(3), vv = pick(50);
        const std::string text = name(k);
        const std::string request =
            Request(DBCMD_InsertLoad)
                .Name("TM")
                .Data(DBTK_INTEGER, std::string(reinterpret_cast<const char*>(&id), 4))
                .Data(DBTK_CHARACTER, text + '\0')
                .Data(DBTK_INTEGER, std::string(reinterpret_cast<const char*>(&hh), 4))
                .Data(DBTK_CHARACTER, std::string(kinds[pick(4)]) + '\0')
                .Data(DBTK_INTEGER, std::string(reinterpret_cast<const char*>(&vv), 4))
                .End();
        loads += run("INSERT LOAD (" + num(id) + ", '" + text + "')", false, request).status == DBRS_Ok;
    };
    must("CREATE TABLE TM (ID INTEGER, NAME CHARACTER(24), HH INTEGER, KK CHARACTER(2), VV INTEGER)");
    must("CREATE UNIQUE INDEX TMI ON TM (ID)");
    must("CREATE UNIQUE INDEX TMN ON TM (NAME)");
    must("CREATE UNIQUE INDEX TMHI ON TM (HH, ID)");
    must("CREATE INDEX TMH ON TM (HH)");
    must("CREATE INDEX TMK ON TM (KK)");
    fill();

    // Per kind of what came between the DELETE and the ABORT: how often the
    // unique indexes and the sorted indexes came back, and how often a
    // sorted index was built instead although nothing came between.
    int unique_back = 0, sorted_back = 0, sorted_built = 0, back_with_equal_keys = 0, tagged = 0;
    int ended_after_delete = 0, changed_between = 0, changed_and_emptied = 0, set_aside = 0;
    for (int step = 0; step < 15 && !HasFailure(); step++) {
        const int r = pick(10);
        if (r < 5) {
            must("BEGIN");
            const bool updated = pick(4) == 0;
            if (updated)
                must("UPDATE TM SET VV = " + num(pick(50)));  // new versions leave, old ones come back
            const std::vector<const void*> before = Storage(table());
            TABLE* t = table();
            const UIDX* names = static_cast<const UIDX*>(IDXARRAY_Get(&t->store.uindexes, 1)->data);
            for (uint32_t b = 0; b < static_cast<uint32_t>(names->hash.size); b++)
                tagged += IDXHASH_IsTagged(&names->hash, b);
            const bool equal_keys = t->store.equal_keys != 0;
            must("DELETE FROM TM");
            // Set aside when every row it held left (not so while a row
            // loaded by an aborted transaction waits unseen in the indexes).
            const std::vector<const void*> emptied = Storage(table());
            const int between = pick(7);
            switch (between) {
                case 1: {
                    const int id = next_id++;
                    must("INSERT INTO TM VALUES (" + values(id, 100000 + id) + ")");
                    break;
                }
                case 2: load(pick(next_id)); break;
                case 3: must("DELETE FROM TM"); break;
                case 4: must("SELECT ID FROM TM WHERE NAME = '" + name(pick(next_id)) + "'"); break;
                case 5: {  // every index changed, and empty again
                    changed_and_emptied++;
                    const int id = next_id++;
                    must("INSERT INTO TM VALUES (" + values(id, 100000 + id) + ")");
                    must("DELETE FROM TM WHERE ID = " + num(id));
                    break;
                }
                default: break;
            }
            if (pick(5) == 0) {
                must("END");
                ended_after_delete++;
                EXPECT_FALSE(AnythingAside(table()));
                fill();
                continue;
            }
            must("ABORT");
            EXPECT_FALSE(AnythingAside(table()));
            const std::vector<const void*> after = Storage(table());
            const size_t sorted = after.size() - 3;
            const bool untouched = !updated && between != 1 && between != 2 && between != 5;
            changed_between += !untouched;
            for (size_t j = 0; j < after.size(); j++) {
                if (emptied[j] == before[j]) continue;
                set_aside++;
                const bool back = after[j] == before[j];
                if (between == 5) {
                    EXPECT_FALSE(back) << "index " << j << " changed meanwhile, step " << step;
                }
                if (j < sorted) {
                    sorted_back += back;
                    sorted_built += untouched && !back;
                } else {
                    unique_back += back;
                    back_with_equal_keys += back && equal_keys;
                    // Unique indexes have no order to wait for.
                    EXPECT_EQ(back, untouched) << "unique index " << j - sorted << ", step " << step
                                               << " updated " << updated << " between " << between;
                }
            }
        } else if (r < 7) {
            must("BEGIN");
            // Refused where a row loaded with a repeated NAME is reached.
            run("UPDATE TM SET KK = '" + std::string(kinds[pick(4)]) + "', HH = " + num(pick(3)) +
                " WHERE ID BETWEEN " + num(pick(next_id)) + " AND " + num(next_id));
            must(pick(3) == 0 ? "ABORT" : "END");
        } else if (r < 8) {
            must("BEGIN");
            load(pick(next_id));
            must("END");
        } else if (r < 9) {
            must("SELECT ID, HH FROM TM WHERE KK = '" + std::string(kinds[pick(4)]) + "'");
        } else {
            must("SELECT ID FROM TM WHERE NAME = '" + name(pick(next_id)) + "'");
        }
    }
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(set_aside, 0);
    EXPECT_GT(unique_back, 0);
    EXPECT_GT(back_with_equal_keys, 0);
    EXPECT_GT(sorted_back, 0);
    EXPECT_GT(sorted_built, 0);
    EXPECT_GT(changed_between, 0);
    EXPECT_GT(changed_and_emptied, 0);
    EXPECT_GT(ended_after_delete, 0);
    EXPECT_GT(loads, 0);
    EXPECT_GT(tagged, 0);

    ASSERT_NO_FATAL_FAILURE(ReplayAtOnce(held, filling));
}

INSTANTIATE_TEST_SUITE_P(Streams, HeldMovesStream, ::testing::Range(0, int(std::size(kHeldMovesSeeds))));
INSTANTIATE_TEST_SUITE_P(Streams, SetAsideStream, ::testing::Range(0, int(std::size(kSetAsideSeeds))));

// ---- long runs of equal keys ----------------------------------------------------------------

// A table whose indexed KA takes one value in most rows, so that its run of
// equal keys spans many blocks: every row changed, some of them twice in
// one transaction (a column no index holds, then the key), many deleted,
// taken back by ABORT and kept by END, before and after a restart from the
// saved files. Every index must agree with a scan and every sorted index
// with the literal rule after each statement; on the way the index of the
// long run has looked its rows up by their blocks (its map of blocks made),
// for keys held beside the ids and for keys read from the rows.
class LongRuns : public IndexUpkeep, public ::testing::WithParamInterface<char> {
   protected:
    bool Mapped(const char* attrib) {
        ATTRIB* a = FindAttrib(FindTable(DB_Get(DB_Find(kDb)), "TW"), attrib);
        return a != nullptr && a->sortidx != nullptr && a->sortidx->places != nullptr;
    }
};

TEST_P(LongRuns, EveryRowChangedDeletedAndTakenBack) {
    const char type = GetParam();
    const int size = type == DBTK_CHARACTER ? 2 : type == DBTK_BINARY ? 3 : 0;
    const std::vector<Attr> attrs = {{"ID", DBTK_INTEGER, 0, 100000},
                                     {"KA", type, size, 8},
                                     {"KB", type, size, tarvel_values::WideDomain(type, size)},
                                     {"NN", DBTK_INTEGER, 0, 40}};
    Ok("CREATE TABLE TW (ID INTEGER, KA " + tarvel_values::Declared(attrs[1]) + ", KB " +
       tarvel_values::Declared(attrs[2]) + ", NN INTEGER)");
    Ok("CREATE UNIQUE INDEX TWU ON TW (ID)");
    Ok("CREATE INDEX TWA ON TW (KA)");
    Ok("CREATE INDEX TWB ON TW (KB)");
    Ok("SET TABLE TW STATIC");
    std::mt19937 rng(5);
    const int rows = 7000;
    Ok("BEGIN");
    for (int id = 0; id < rows; id++) {
        const std::vector<int> vals = {id, rng() % 5 != 0 ? 1 : 2 + int(rng() % 6),
                                       int(rng() % unsigned(attrs[2].domain)), int(rng() % 40)};
        ASSERT_EQ(ExecStd(DBCMD_StdInsert, "TW", attrs, vals, ""), DB_COMMAND_OK) << id;
    }
    Ok("END");
    ASSERT_EQ(Disagreement(), "");
    const std::string one = tarvel_values::Literal(attrs[1], 1);
    const std::string other = tarvel_values::Literal(attrs[1], 3);
    const std::string some = tarvel_values::Literal(attrs[2], 7);
    auto id = [&](int k) { return tarvel_values::Literal(attrs[0], k); };
    const std::vector<std::string> steps = {
        "BEGIN",
        "UPDATE TW SET NN = 1",
        "UPDATE TW SET KA = " + other + " WHERE ID < " + id(3000),
        "DELETE FROM TW WHERE KA = " + one,
        "ABORT",
        "BEGIN",
        "UPDATE TW SET NN = 2 WHERE ID >= " + id(1000),
        "UPDATE TW SET KA = " + one + " WHERE ID >= " + id(2000),
        "DELETE FROM TW WHERE ID BETWEEN " + id(500) + " AND " + id(2500),
        "END",
        "(restart)",
        "BEGIN",
        "DELETE FROM TW",
        "ABORT",
        "BEGIN",
        "UPDATE TW SET KA = " + one + ", NN = 3",
        "DELETE FROM TW WHERE ID < " + id(3000),
        "UPDATE TW SET KB = " + some + " WHERE ID < " + id(5000),
        "END",
    };
    bool mapped = false;
    for (const std::string& sql : steps) {
        if (sql == "(restart)") {
            ASSERT_NO_FATAL_FAILURE(Restart(true));
        } else {
            ASSERT_EQ(Exec(sql), DB_COMMAND_OK) << sql;
        }
        ASSERT_EQ(Disagreement(), "") << "after " << sql;
        mapped |= Mapped("KA");
    }
    EXPECT_TRUE(mapped);
    std::string count;
    Exec("SELECT COUNT(*) FROM TW WHERE KA = " + one, &count);
    EXPECT_EQ(count, "4000");
}

INSTANTIATE_TEST_SUITE_P(HeldAndReadKeys, LongRuns,
                         ::testing::Values(DBTK_INTEGER, DBTK_FLOAT, DBTK_CHARACTER, DBTK_TIMESTAMP),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(tarvel_values::TypeName(info.param));
                         });

// ---- unique text keys the key hash lumps together ------------------------------------------

// A unique index over a CHARACTER key whose values the key hash cannot tell
// apart (the same characters in another order, the same first 15
// characters, digit strings of one digit sum), so that its buckets hold
// hundreds of rows, beside a unique index over a second such text and a
// SMALLINT and an ordinary index over the key. Random transactions insert
// (SQL text with trailing blanks, STD, and INSERT LOAD, which may repeat a
// key), change keys of the same rows several times (one row, then the rows
// of a range), change other attributes, delete, and end in END or ABORT,
// with saves and restarts between them. After every statement every index
// agrees with a full scan and the literal rule, and a look-up by value
// through the unique index names the row a walk over its bucket meets
// first.
TEST_F(IndexUpkeep, UniqueTextKeysTheKeyHashLumpsTogether) {
    Ok("CREATE TABLE TU (KT CHARACTER(20), KU CHARACTER(9), EE SMALLINT, NN INTEGER, CC CHARACTER(3))");
    Ok("CREATE UNIQUE INDEX TUK ON TU (KT)");
    Ok("CREATE UNIQUE INDEX TUKE ON TU (KU, EE)");
    Ok("CREATE INDEX TUX ON TU (KT)");
    Ok("SET TABLE TU STATIC");
    std::mt19937 rng(2024);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto text_key = [](int k, size_t width) {
        std::string t;
        const int v = k / 3;
        if (k % 3 == 0) {  // an order of "abcdefg"
            t = "abcdefg";
            for (int i = 0; i < v % 5040; i++) std::next_permutation(t.begin(), t.end());
        } else if (k % 3 == 1) {
            t = "commonprefix15_" + std::to_string(v);
        } else {
            t = "d" + std::to_string(1000000 + v * 7919 % 1000000).substr(1);
        }
        t.resize(std::min(t.size(), width - 1));
        return t;
    };
    const int keys = 4500;
    int serial = 0;
    auto quoted = [](const std::string& t) { return "'" + t + "'"; };
    // A new row: its SQL values, and its STD values.
    auto new_row = [&](std::string* sql, std::string bytes[5]) {
        const std::string k = text_key(pick(keys), 21), k2 = text_key(pick(keys), 10);
        const int16_t e = static_cast<int16_t>(pick(4));
        const int32_t n = serial++;
        *sql = quoted(k + std::string(size_t(pick(3)), ' ')) + ", " + quoted(k2) + ", " + std::to_string(e) +
               ", " + std::to_string(n) + ", 'c'";
        bytes[0] = k + '\0';
        bytes[1] = k2 + '\0';
        bytes[2].assign(reinterpret_cast<const char*>(&e), 2);
        bytes[3].assign(reinterpret_cast<const char*>(&n), 4);
        bytes[4] = std::string("s", 2);
    };
    auto std_request = [&](char cmd, const std::string bytes[5], const std::string& where) {
        return ExecStdBytes(cmd, "TU",
                            {{DBTK_CHARACTER, bytes[0]},
                             {DBTK_CHARACTER, bytes[1]},
                             {DBTK_SMALLINT, bytes[2]},
                             {DBTK_INTEGER, bytes[3]},
                             {DBTK_CHARACTER, bytes[4]}},
                            where);
    };
    int refused = 0, looked = 0, found = 0, loads = 0;
    // The look-up of a key (trailing blanks or none) against the walk.
    auto look_up = [&](const std::string& key) {
        TABLE* t = FindTable(DB_Get(DB_Find(kDb)), "TU");
        ATTRIB* a = FindAttrib(t, "KT");
        UIDX* u = static_cast<UIDX*>(IDXARRAY_Get(&t->store.uindexes, 0)->data);
        int32_t* ids = nullptr;
        int32_t n = 0;
        IDXHASH_Get(&u->hash, Hash_String(key.c_str(), a->size), &ids, &n);
        int32_t want = -1;
        for (int32_t j = 0; j < n && want < 0; j++)
            if (CmpStrg(STORE_Data(&t->store, ids[j]) + a->offset, key.c_str()) == 0) want = ids[j];
        looked++;
        found += want >= 0;
        EXPECT_EQ(Find_UniqueRow(&t->store, a, key.c_str()), want) << "'" << key << "'";
    };
    auto step = [&](const std::string& what, int status) {
        refused += status == DB_BAD_RESPONSE;
        const std::string fault = Disagreement();
        EXPECT_EQ(fault, "") << "after " << what << " (status " << status << ")";
        for (int i = 0; i < 3; i++) look_up(text_key(pick(keys), 21) + std::string(size_t(pick(3)), ' '));
        return fault.empty() && !HasFailure();
    };
    auto run = [&](const std::string& sql) { return step(sql, Exec(sql)); };
    auto insert = [&](int load_percent) {
        std::string sql, bytes[5];
        new_row(&sql, bytes);
        const int r = pick(100);
        if (r < load_percent) {
            loads++;
            return step("INSERT LOAD " + sql, std_request(DBCMD_InsertLoad, bytes, ""));
        }
        if (r < 50) return step("INSERT STD " + sql, std_request(DBCMD_StdInsert, bytes, ""));
        return run("INSERT INTO TU VALUES (" + sql + ")");
    };
    auto some_rows = [&] {
        const int from = pick(serial);
        return "NN BETWEEN " + std::to_string(from) + " AND " + std::to_string(from + pick(40));
    };
    auto one_row = [&] { return "NN = " + std::to_string(pick(serial)); };
    Ok("BEGIN");
    for (int i = 0; i < 2500; i++) {
        std::string sql, bytes[5];
        new_row(&sql, bytes);
        const int status =
            i % 2 ? std_request(DBCMD_StdInsert, bytes, "") : Exec("INSERT INTO TU VALUES (" + sql + ")");
        ASSERT_NE(status, DB_NONFATAL_ERROR) << sql;
        refused += status == DB_BAD_RESPONSE;
    }
    ASSERT_TRUE(run("END"));
    for (int tx = 0; tx < 30; tx++) {
        ASSERT_TRUE(run("BEGIN"));
        // The same rows changed again and again: one row's key several
        // times, then the rows of a range.
        const std::string one = one_row(), range = some_rows();
        for (int i = 0, n = 4 + pick(10); i < n; i++) {
            const int r = pick(100);
            bool ok;
            if (r < 25) {
                ok = insert(4);
            } else if (r < 45) {
                ok = run("UPDATE TU SET KT = " + quoted(text_key(pick(keys), 21)) + " WHERE " + one);
            } else if (r < 55) {
                ok = run("UPDATE TU SET KU = " + quoted(text_key(pick(keys), 10)) +
                         ", EE = " + std::to_string(pick(4)) + " WHERE " + (pick(2) ? one : range));
            } else if (r < 62) {
                ok = run("UPDATE TU SET CC = 'x' WHERE " + range);
            } else if (r < 70) {
                std::string sql, bytes[5];
                new_row(&sql, bytes);
                ok = step("UPDATE STD " + sql, std_request(DBCMD_StdUpdate, bytes, one));
            } else if (r < 80) {
                ok = run("UPDATE TU SET KT = " + quoted(text_key(pick(keys), 21)) + " WHERE " + range);
            } else if (r < 92) {
                ok = run("DELETE FROM TU WHERE " +
                         (pick(3) ? range : "KT = " + quoted(text_key(pick(keys), 21))));
            } else {
                ok = run("SELECT NN FROM TU WHERE KT = " + quoted(text_key(pick(keys), 21) + "  "));
            }
            ASSERT_TRUE(ok);
        }
        ASSERT_TRUE(run(pick(4) ? "END" : "ABORT"));
        if (tx % 4 == 3) {
            ASSERT_NO_FATAL_FAILURE(Restart(tx % 8 == 7 || pick(2)));
            ASSERT_TRUE(step("(restart)", 0));
        } else if (pick(4) == 0) {
            ASSERT_TRUE(run("SAVE DATABASE"));
        }
    }
    // The hard cases were met: the key's buckets long, keys found and
    // missed, statements refused for a repeated key, loads of rows.
    TABLE* t = FindTable(DB_Get(DB_Find(kDb)), "TU");
    UIDX* u = static_cast<UIDX*>(IDXARRAY_Get(&t->store.uindexes, 0)->data);
    int32_t* ids = nullptr;
    int32_t n = 0;
    IDXHASH_Get(&u->hash, Hash_String("abcdefg", 21), &ids, &n);
    EXPECT_GE(n, 2 * IDXHASH_TAG_FROM);
    EXPECT_GT(found, 100);
    EXPECT_GT(looked - found, 100);
    EXPECT_GT(refused, 10);
    EXPECT_GT(loads, 0);
}

// ---- random transactions -----------------------------------------------------------------

// One table of the random run: ID INTEGER (unique), KA and KB of the key
// type (KA from a few values, so its index holds long runs of equal keys;
// KB from many), NN INTEGER and a CHARACTER CC. Indexes: unique over ID and
// over (KB, ID), so that KB can change in many rows at once; ordinary over
// KA, over (KA, KB) and over NN.
struct RandTable {
    std::string name;
    std::vector<Attr> attrs;  // ID, KA, KB, NN, CC
    int rows;                 // rows it is filled with at first

    const Attr& Named(const std::string& n) const {
        for (const Attr& a : attrs)
            if (a.name == n) return a;
        return attrs[0];
    }
};

class RandomTransactions : public IndexUpkeep, public ::testing::WithParamInterface<char> {
   protected:
    std::mt19937 rng_{0};
    std::vector<RandTable> tables_;
    int done_ = 0, refused_ = 0, restarts_ = 0;

    int Pick(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    int Value(const Attr& a) { return Pick(a.domain); }

    void MakeTable(const std::string& name, int rows) {
        const char type = GetParam();
        const int size = type == DBTK_CHARACTER ? 2 : type == DBTK_BINARY ? 3 : 0;
        RandTable t{name,
                    {{"ID", DBTK_INTEGER, 0, 3 * rows + 30},
                     {"KA", type, size, 8},
                     {"KB", type, size, tarvel_values::WideDomain(type, size)},
                     {"NN", DBTK_INTEGER, 0, 40},
                     {"CC", DBTK_CHARACTER, 3, 9}},
                    rows};
        std::string sql = "CREATE TABLE " + name + " (";
        for (size_t i = 0; i < t.attrs.size(); i++)
            sql += (i ? ", " : "") + t.attrs[i].name + " " + tarvel_values::Declared(t.attrs[i]);
        Ok(sql + ")");
        Ok("CREATE UNIQUE INDEX " + name + "UI ON " + name + " (ID)");
        Ok("CREATE UNIQUE INDEX " + name + "UB ON " + name + " (KB, ID)");
        Ok("CREATE INDEX " + name + "XA ON " + name + " (KA)");
        Ok("CREATE INDEX " + name + "XAB ON " + name + " (KA, KB)");
        Ok("CREATE INDEX " + name + "XN ON " + name + " (NN)");
        Ok("SET TABLE " + name + " STATIC");
        tables_.push_back(t);
    }

    // Runs a statement and checks every index after it; false once they disagree.
    bool Step(const std::string& sql, int status) {
        (status == DB_BAD_RESPONSE ? refused_ : done_)++;
        const std::string fault = Disagreement();
        EXPECT_EQ(fault, "") << "after " << sql << " (status " << status << ")";
        return fault.empty();
    }
    bool Run(const std::string& sql) { return Step(sql, Exec(sql)); }

    std::string Values(const RandTable& t, std::vector<int>* vals) {
        std::string s;
        for (size_t i = 0; i < t.attrs.size(); i++) {
            vals->push_back(Value(t.attrs[i]));
            s += (i ? ", " : "") + tarvel_values::Literal(t.attrs[i], vals->back());
        }
        return s;
    }

    // A condition on one attribute (a comparison, IN or BETWEEN), or two.
    // Most pick a fifth of the rows by their ID.
    std::string Condition(const RandTable& t) {
        static const char* ops[] = {"<", ">", "<=", ">=", "=", "<>"};
        const Attr& a = t.attrs[size_t(Chance(50) ? 0 : Pick(4))];
        auto value = [&] { return tarvel_values::Literal(a, Value(a)); };
        std::string c;
        const int r = Pick(10);
        if (a.name == "ID" && r < 7) {
            const int from = Value(a);
            c = "ID BETWEEN " + tarvel_values::Literal(a, from) + " AND " +
                tarvel_values::Literal(a, std::min(a.domain - 1, from + a.domain / 5));
        } else if (r < 2) {
            c = a.name + " IN (" + value() + ", " + value() + ")";
        } else if (r < 4) {
            c = a.name + " BETWEEN " + value() + " AND " + value();
        } else {
            c = a.name + " " + ops[Pick(6)] + " " + value();
        }
        if (Chance(20)) c += (Chance(50) ? " AND " : " OR ") + Condition(t);
        return c;
    }

    bool Insert(const RandTable& t, int load_percent) {
        std::vector<int> vals;
        const std::string text = Values(t, &vals);
        const int r = Pick(100);
        if (r < load_percent)
            return Step("INSERT LOAD " + text, ExecStd(DBCMD_InsertLoad, t.name, t.attrs, vals, ""));
        if (r < 50) return Step("INSERT STD " + text, ExecStd(DBCMD_StdInsert, t.name, t.attrs, vals, ""));
        return Run("INSERT INTO " + t.name + " VALUES (" + text + ")");
    }

    // SET of one or two attributes: keys, the others, or both. ID less
    // often, as most changes of it in several rows are refused.
    std::string SetList(const RandTable& t) {
        static const char* names[] = {"KA", "KA", "KB", "KB", "CC", "CC", "NN", "ID"};
        std::string s;
        const int n = 1 + Pick(2);
        for (int i = 0; i < n; i++) {
            const Attr& a = t.Named(names[Pick(8)]);
            s += (i ? ", " : "") + a.name + " = " + tarvel_values::Literal(a, Value(a));
        }
        return s;
    }

    // A count through the index of KA against a count of the rows that the
    // open transaction sees, compared by the literal comparison.
    bool Count(const RandTable& t) {
        static const char ops[] = {'N', 'O', 'P', 'Q', 'R'};
        static const char* texts[] = {"<", ">", "<=", ">=", "="};
        const int o = Pick(5);
        const Attr& a = t.Named("KA");
        const int k = Value(a);
        const std::string sql =
            "SELECT COUNT(*) FROM " + t.name + " WHERE KA " + texts[o] + " " + tarvel_values::Literal(a, k);
        std::string got;
        const int status = Exec(sql, &got);
        DATABASE* db = DB_Get(DB_Find(kDb));
        TABLE* table = FindTable(db, t.name.c_str());
        ATTRIB* at = FindAttrib(table, "KA");
        const std::string value = tarvel_values::Bytes(a, k);
        const int32_t ts = CONN_Get(CONN_Find(conn_->Conn_Id))->timestamp;
        int rows = 0;
        STORE_SetCursor(&table->store, table->store.head);
        for (ROWSLOT* s = STORE_Next(&table->store, ts); s != nullptr; s = STORE_Next(&table->store, ts))
            rows += CmpValues(ops[o], a.type, STORE_SlotData(&table->store, s) + at->offset, value.data());
        EXPECT_EQ(got, std::to_string(rows)) << sql;
        return Step(sql, status) && got == std::to_string(rows);
    }

    // One statement of a transaction. Conditions come from a few per table
    // and transaction, so that the same rows are changed again and again.
    bool Statement(const std::vector<std::vector<std::string>>& table_conds) {
        const size_t which = size_t(Pick(static_cast<int>(tables_.size())));
        const RandTable& t = tables_[which];
        const std::vector<std::string>& conds = table_conds[which];
        const int r = Pick(100);
        // Every row of the small table now and then (seldom for DELETE).
        const std::string where =
            which == 0 && Chance(r < 60 ? 30 : 5) ? "" : conds[size_t(Pick(static_cast<int>(conds.size())))];
        const std::string suffix = where.empty() ? "" : " WHERE " + where;
        if (r < 20) return Insert(t, 3);
        if (r < 60) return Run("UPDATE " + t.name + " SET " + SetList(t) + suffix);
        if (r < 72) {
            // A whole new row: over one row (by its ID) it usually stands,
            // over several the unique index refuses it part-way.
            std::vector<int> vals;
            Values(t, &vals);
            const Attr& id = t.Named("ID");
            const std::string one = Chance(50) ? "ID = " + tarvel_values::Literal(id, Value(id)) : where;
            return Step("UPDATE STD " + one, ExecStd(DBCMD_StdUpdate, t.name, t.attrs, vals, one));
        }
        if (r < 84) return Run("DELETE FROM " + t.name + suffix);
        if (r < 85) return Step("DELETE STD", ExecStd(DBCMD_StdDelete, t.name, t.attrs, {}, ""));
        return Count(t);
    }

    void RunAll() {
        const char type = GetParam();
        rng_.seed(static_cast<unsigned>(static_cast<unsigned char>(type)) * 7919u + 11u);
        // A small table and a large one: indexes of one block and of many.
        MakeTable("TS", 1 + Pick(60));
        MakeTable("TL", 2100 + Pick(2900));
        // Filled in one transaction, with IDs from a permutation, which the
        // unique indexes take; the checks run once it is whole.
        Ok("BEGIN");
        for (const RandTable& t : tables_) {
            std::vector<int> ids(size_t(t.Named("ID").domain));
            for (size_t i = 0; i < ids.size(); i++) ids[i] = static_cast<int>(i);
            std::shuffle(ids.begin(), ids.end(), rng_);
            for (int i = 0; i < t.rows; i++) {
                std::vector<int> vals;
                Values(t, &vals);
                vals[0] = ids[size_t(i)];
                std::string text;
                for (size_t k = 0; k < vals.size(); k++)
                    text += (k ? ", " : "") + tarvel_values::Literal(t.attrs[k], vals[k]);
                const int status = i % 2 ? ExecStd(DBCMD_StdInsert, t.name, t.attrs, vals, "")
                                         : Exec("INSERT INTO " + t.name + " VALUES (" + text + ")");
                ASSERT_EQ(status, DB_COMMAND_OK) << text;
            }
        }
        if (!Run("END")) return;
        // The case every key type must meet: every row of the large table
        // changed, then the keys of these versions changed again, to the
        // smallest value, which puts the last row of every block but the
        // last below the key it is filed under; then all taken back.
        const RandTable& big = tables_[1];
        const int least = GetParam() == DBTK_FLOAT ? 4 : 0;  // the smallest value of the key type
        if (!Run("BEGIN") || !Run("UPDATE TL SET CC = 'x'") ||
            !Run("UPDATE TL SET KA = " + tarvel_values::Literal(big.Named("KA"), least) +
                 ", KB = " + tarvel_values::Literal(big.Named("KB"), least)) ||
            !Run("ABORT"))
            return;
        for (int tx = 0; tx < 7; tx++) {
            if (!Run("BEGIN")) return;
            // The conditions of each table; the first takes a whole run of
            // equal KA keys, which in the large table crosses blocks.
            std::vector<std::vector<std::string>> conds;
            for (const RandTable& t : tables_) {
                const Attr& ka = t.Named("KA");
                conds.push_back(
                    {"KA = " + tarvel_values::Literal(ka, Value(ka)), Condition(t), Condition(t)});
            }
            // Most transactions change the rows of one condition twice at
            // least: first what no index of theirs holds, later a key.
            const size_t at = Chance(70) ? 1 : 0;
            const RandTable& twice = tables_[at];
            const std::string where = " WHERE " + conds[at][size_t(Chance(60) ? 0 : 1 + Pick(2))];
            const bool again = Chance(70);
            if (again && !Run("UPDATE " + twice.name +
                              " SET CC = " + tarvel_values::Literal(twice.Named("CC"), Pick(9)) + where))
                return;
            const int n = 4 + Pick(9);
            for (int i = 0; i < n; i++) {
                if (!Statement(conds)) return;
                if (again && i == n / 2) {
                    const Attr& key = twice.Named(Chance(50) ? "KA" : "KB");
                    if (!Run("UPDATE " + twice.name + " SET " + key.name + " = " +
                             tarvel_values::Literal(key, Value(key)) + where))
                        return;
                }
            }
            if (!Run(Chance(75) ? "END" : "ABORT")) return;
            // Every third transaction is followed by a restart, after a
            // save or not; the others by a save now and then.
            if (tx % 3 == 1) {
                const bool save = tx % 2 == 1;
                ASSERT_NO_FATAL_FAILURE(Restart(save));
                restarts_++;
                if (!Step(save ? "(restart after a save)" : "(restart)", 0)) return;
            } else if (Chance(30) && !Run("SAVE DATABASE")) {
                return;
            }
        }
    }
};

TEST_P(RandomTransactions, KeepEveryIndexEqualToAScanAndToTheRule) {
    RunAll();
    // The run reaches what matters: indexes of many blocks, versions
    // changed again in one transaction, statements refused part-way (and
    // taken back) beside ones that changed rows, and restarts.
    EXPECT_GT(most_blocks_, 1);
    EXPECT_GT(literal_.rewrites, 20);
    EXPECT_GT(refused_, 0);
    EXPECT_GT(done_, 4 * refused_);
    EXPECT_GT(restarts_, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKeyType, RandomTransactions, ::testing::ValuesIn(tarvel_values::kTypes),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(tarvel_values::TypeName(info.param));
                         });

// What a statement that moves every row keeps of its index upkeep after
// it: the arrays of its held moves at most IDXSORT_HoldKeepLimit bytes (a
// hold that grew them further gives them back as it ends), and of blocks
// only what its indexes hold: the builds at the end of the held UPDATE and
// of the ABORT take the blocks that the indexes they replace gave back,
// whole or short (an index set aside by the DELETE and not taken back
// gives its own back first), so no more blocks exist after the UPDATE than
// before it or than the indexes hold, and after the ABORT as many as after
// the UPDATE. A table with indexes of few values, read
// from the rows and held beside the ids, and a unique index; the held
// arrays of its statements pass a lowered bound, not the usual one.
TEST_F(IndexUpkeep, WholeTableStatementsKeepNoMoreThanTheirBound) {
    constexpr int kRows = 3000;
    constexpr int64_t kLowered = 16 << 10;
    Ok("CREATE TABLE TB (ID INTEGER, GRP INTEGER, NAME CHARACTER(8))");
    Ok("CREATE UNIQUE INDEX TB_ID ON TB (ID)");
    Ok("CREATE INDEX TB_GRP ON TB (GRP)");
    Ok("CREATE INDEX TB_NAME ON TB (NAME)");
    Ok("BEGIN");
    for (int i = 0; i < kRows; i++)
        Ok("INSERT INTO TB VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) + ", 'n" +
           std::to_string(i % 5) + "')");
    Ok("END");
    TABLE* t = FindTable(DB_Get(DB_Find(kDb)), "TB");
    ASSERT_NE(t, nullptr);
    // Blocks in the table's sorted indexes, and with those in what they set
    // aside and in the pools.
    auto in_indexes = [t] {
        int64_t n = 0;
        for (int32_t j = 0; j < t->attribs.count; j++) {
            const ATTRIB* a = static_cast<ATTRIB*>(IDXARRAY_Get(&t->attribs, j)->data);
            if (a->sortidx == nullptr) continue;
            n += a->sortidx->count;
            if (a->sortidx->aside != nullptr) n += a->sortidx->aside->count;
        }
        return n;
    };
    auto blocks = [&in_indexes] { return in_indexes() + IDXSORT_PoolCount() + IDXSORT_ShortPoolCount(); };
    for (const int64_t limit : {IDXSORT_HOLD_KEEP_LIMIT, kLowered}) {
        SCOPED_TRACE(limit == kLowered ? "lowered bound" : "usual bound");
        IDXSORT_HoldKeepLimit = limit;
        Ok("BEGIN");
        const int64_t before = blocks();
        int64_t most = 0;
        int64_t after_update = 0;
        for (const char* sql : {"UPDATE TB SET GRP = 5", "DELETE FROM TB", "ABORT"}) {
            Ok(sql);
            EXPECT_LE(IDXSORT_HeldBytes(), limit) << "after " << sql;
            most = std::max(most, IDXSORT_HeldBytes());
            if (after_update == 0) {
                after_update = blocks();
                EXPECT_LE(after_update, std::max(before, in_indexes()))
                    << "blocks taken anew while others waited";
            }
        }
        EXPECT_EQ(blocks(), after_update) << "blocks taken anew while others waited";
        if (limit != kLowered) {
            EXPECT_GT(most, kLowered) << "the lowered bound would not have been passed";
        }
        std::string count;
        Exec("SELECT COUNT(*) FROM TB WHERE GRP = 3", &count);
        EXPECT_EQ(count, std::to_string((kRows + 3) / 7));
    }
    IDXSORT_HoldKeepLimit = IDXSORT_HOLD_KEEP_LIMIT;
}

}  // namespace
