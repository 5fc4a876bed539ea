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
// transaction under a sorted index of two blocks, and every row of a table
// changed, deleted and taken back while its index holds a run of equal keys
// across many blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/client.h"
#include "client/support/db_fixture.h"
#include "differential/values.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"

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
        DBquery_reset();
        DBquery_addcmd(cmd);
        DBquery_addtokname(DBTK_Name, table.c_str());
        for (size_t i = 0; i < attrs.size() && cmd != DBCMD_StdDelete; i++) {
            const std::string b = tarvel_values::Bytes(attrs[i], vals[i]);
            DBquery_addtokdata(attrs[i].type, b.data(), static_cast<int>(b.size()));
        }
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

}  // namespace
