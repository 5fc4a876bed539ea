// What END acknowledged is what a restart finds, whatever the transaction's
// changes of secure tables read. A host program on the real library (SQL
// text through DBexec, binary requests through DBbinexec) commits a
// transaction, is killed with SIGKILL, and a fresh process starts on the
// same data root: the start must succeed, the secure table must hold
// exactly the rows it held right after END, and another database of the
// root must open. One table of cases per way a logged change could be
// replayed into other rows than it made: what it read of other tables,
// choices among values or rows that compare equal, rows that no log holds,
// and the limits the statement ran under. Besides: a failed save at such an
// END changes no file and takes the transaction back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/faults.h"
#include "engine/support/requests.h"
#include "engine/testhooks.h"

using namespace tarvel_test;

namespace {

constexpr const char* kSys = "RX";
constexpr const char* kDb = "RDB";
constexpr const char* kOther = "OTHER";

// One statement of a case: SQL text, or a request built as bytes (the STD
// and LOAD requests of generated code), on connection 1 or 2 of RDB.
struct Step {
    int conn;
    std::string sql;
    std::string binary;    // used when sql is empty
    bool refused = false;  // the step must be refused
};

Step Sql(const std::string& sql, int conn = 1) { return Step{conn, sql, ""}; }
Step Binary(const std::string& bytes, int conn = 1) { return Step{conn, "", bytes}; }
Step Refused(const std::string& sql) { return Step{1, sql, "", true}; }

std::string DbPath(const TempRoot& root, const std::string& db, const std::string& leaf) {
    return root.path() + "/" + kSys + ".dat/" + db + (leaf.empty() ? "" : "/" + leaf);
}

// ---- the host program (in a child) ---------------------------------------------------

struct Host {
    DBCONNECTION* conn[3] = {nullptr, nullptr, nullptr};

    DBCONNECTION* Conn(int k) {
        if (conn[k] == nullptr) {
            std::string name = kDb;
            conn[k] = DBconnect(nullptr, nullptr, nullptr, 0, name.data());
            EXPECT_EQ(DBconnstatus(conn[k]), DBCONN_OK) << conn[k]->message;
        }
        return conn[k];
    }

    // Runs a step; "" when it succeeded, else its message.
    std::string Run(const Step& s) {
        DBRESULT* r = nullptr;
        if (!s.sql.empty()) {
            r = DBexec(Conn(s.conn), s.sql.c_str());
        } else {
            DBCONNECTION* c = Conn(s.conn);
            DBquery_reset();
            DBquery_add(s.binary.data(), int32_t(s.binary.size()));
            r = DBbinexec(c);
        }
        const int st = DBresstatus(r);
        std::string out =
            st == DB_COMMAND_OK || st == DB_TUPLES_OK ? "" : std::string("error: ") + r->message;
        DBresfree(r);
        return out;
    }
    void Ok(const Step& s) {
        const std::string what = s.sql.empty() ? Hex(s.binary) : s.sql;
        if (s.refused) {
            EXPECT_NE(Run(s), "") << what;
        } else {
            EXPECT_EQ(Run(s), "") << what;
        }
    }
};

// The rows of a query as "cell|cell|...", in the order given.
std::vector<std::string> Rows(DBCONNECTION* c, const char* sql) {
    std::vector<std::string> out;
    DBRESULT* r = DBexec(c, sql);
    EXPECT_EQ(DBresstatus(r), DB_TUPLES_OK) << sql << ": " << r->message;
    for (int i = 0; i < DBrescount(r); i++) {
        std::string row;
        for (int k = 0; k < DBrescolumns(r); k++)
            row += (k > 0 ? "|" : "") + std::string(DBresvalue(r, i, k));
        out.push_back(row);
    }
    DBresfree(r);
    return out;
}

const char kSecRows[] = "SELECT ID, VAL FROM SEC ORDER BY ID";

// The tables every case starts from, in RDB: SEC (secure) holds (1,0),
// (2,0), (3,0); MEMT (memory only), STA (static) and SEC2 (secure) are
// empty. OTHER holds a secure table OT with one logged row, so that its
// start needs a replay too.
void MakeTables(Host* h) {
    std::string other = kOther;
    DBCONNECTION* o = DBcreatedb(nullptr, nullptr, nullptr, other.data());
    ASSERT_EQ(DBconnstatus(o), DBCONN_OK) << o->message;
    for (const char* sql : {"CREATE TABLE OT (ID INTEGER)", "SET TABLE OT SECURE", "BEGIN",
                            "INSERT INTO OT VALUES (7)", "END"}) {
        DBRESULT* r = DBexec(o, sql);
        EXPECT_EQ(DBresstatus(r), DB_COMMAND_OK) << sql << ": " << r->message;
        DBresfree(r);
    }
    std::string name = kDb;
    h->conn[1] = DBcreatedb(nullptr, nullptr, nullptr, name.data());
    ASSERT_EQ(DBconnstatus(h->conn[1]), DBCONN_OK) << h->conn[1]->message;
    for (const char* sql :
         {"CREATE TABLE SEC (ID INTEGER, VAL INTEGER, GRP INTEGER, FV FLOAT)",
          "CREATE INDEX SECG ON SEC (GRP)", "SET TABLE SEC SECURE", "CREATE TABLE MEMT (ID INTEGER)",
          "CREATE TABLE STA (ID INTEGER)", "SET TABLE STA STATIC", "CREATE TABLE SEC2 (ID INTEGER)",
          "SET TABLE SEC2 SECURE", "BEGIN", "INSERT INTO SEC (ID, VAL) VALUES (1, 0)",
          "INSERT INTO SEC (ID, VAL) VALUES (2, 0)", "INSERT INTO SEC (ID, VAL) VALUES (3, 0)", "END"})
        h->Ok(Sql(sql));
}

// Starts the engine on the data root and checks what the start finds: it
// must not end the process, rows_sql must answer `rows`, and OTHER must
// open with its row. Ends the child.
void ExpectRestartFinds(const char* rows_sql, const std::vector<std::string>& rows) {
    PLAT_SetFsHook(SkipSyncs);
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    Host h;
    EXPECT_EQ(Rows(h.Conn(1), rows_sql), rows);
    std::string other = kOther;
    DBCONNECTION* o = DBconnect(nullptr, nullptr, nullptr, 0, other.data());
    ASSERT_EQ(DBconnstatus(o), DBCONN_OK) << o->message;
    EXPECT_EQ(Rows(o, "SELECT ID FROM OT"), std::vector<std::string>{"7"});
    EndChildNow();
}

// ---- the cases -------------------------------------------------------------------------

struct Case {
    const char* name;
    std::vector<Step> setup;        // committed before the transaction under test
    std::vector<Step> txn;          // the transaction under test; every step succeeds
    bool saves;                     // its END saved the database instead of logging
    std::vector<std::string> rows;  // what rows_sql answers right after that END
    const char* rows_sql = kSecRows;
    // The machine's memory (bytes, 0: the real one) that the process that
    // commits and the one that starts again see; it sets the memory cut.
    uint64_t memory_first = 0;
    uint64_t memory_restart = 0;
};

uint64_t g_memory = 0;  // what MemorySource gives

int MemorySource(uint64_t* phys, uint64_t* swap) {
    *phys = g_memory;
    *swap = 0;
    return 1;
}

// Lets the engine that starts next see `total` bytes of memory (0: the real).
void SeeMemory(uint64_t total) {
    g_memory = total;
    STARTUP_SetMemorySource(total == 0 ? nullptr : MemorySource);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs a case: the host commits it and is killed; a fresh process must find
// what END acknowledged.
void RunCase(const Case& c) {
    TempRoot root;
    ChildResult first = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        SeeMemory(c.memory_first);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        Host h;
        ASSERT_NO_FATAL_FAILURE(MakeTables(&h));
        for (const Step& s : c.setup) h.Ok(s);
        for (const Step& s : c.txn) h.Ok(s);
        EXPECT_EQ(Rows(h.Conn(1), c.rows_sql), c.rows);
        if (::testing::Test::HasFailure()) EndChildNow();
        raise(SIGKILL);
    });
    ASSERT_EQ(first.status, 128 + SIGKILL) << first.output;
    // (Before the restart, which replays and saves the log away.)
    const bool logged = FileExists(DbPath(root, kDb, "redo.log"));
    ChildResult again = RunEngineChild([&] {
        SeeMemory(c.memory_restart);
        ExpectRestartFinds(c.rows_sql, c.rows);
    });
    EXPECT_EQ(again.status, 0) << again.output;
    // The log holds the transaction, or the save at its END removed it.
    EXPECT_EQ(logged, !c.saves);
}

class ReplayReads : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayReads, RestartFindsWhatEndAcknowledged) { RunCase(GetParam()); }

const std::vector<std::string> kAll0 = {"1|0", "2|0", "3|0"};

// UPDATE STD of SEC to the row (id, val) for the rows whose ID MEMT holds,
// as generated code sends it: the row image, then the WHERE that
// DBquery_addwhere appends.
std::string UpdateStdWhereInMemt(int32_t id, int32_t val) {
    return Request(DBCMD_StdUpdate)
        .Name("SEC")
        .Data(DBTK_INTEGER, Le32(id))
        .Data(DBTK_INTEGER, Le32(val))
        .Data(DBTK_INTEGER, Le32(0))
        .Data(DBTK_FLOAT, std::string(8, '\0'))
        .Tok(DBTK_Where)
        .Name("ID")
        .Tok(DBTK_Select)
        .Name("ID")
        .Tok(DBTK_From)
        .Name("MEMT")
        .Int(1)
        .Tok(DBTK_IN)
        .Tok(DBTK_Where)
        .End();
}

// What a change of SEC reads of other tables: the replay finds SEC2 (secure)
// as the log rebuilds it, STA as its files hold it and MEMT empty; a change
// that read anything else is saved at END, one that did not is logged.
const Case kReadCases[] = {
    {"MemoryTableInAndNotExists",
     {Sql("BEGIN"), Sql("INSERT INTO MEMT VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM MEMT)"),
      Sql("UPDATE SEC SET VAL = 99 WHERE NOT EXISTS (SELECT * FROM MEMT M WHERE M.ID = 1)"), Sql("END")},
     true,
     {"1|99", "3|99"}},
    {"MemoryTableInAComparison",
     {Sql("BEGIN"), Sql("INSERT INTO MEMT VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("UPDATE SEC SET VAL = 5 WHERE ID = (SELECT ID FROM MEMT)"), Sql("END")},
     true,
     {"1|0", "2|5", "3|0"}},
    // Replayed against an empty MEMT, the UPDATE would meet every row and
    // clash on the unique index: the start would end with status 1.
    {"MemoryTableWithAUniqueIndex",
     {Sql("CREATE TABLE SECU (ID INTEGER, VAL INTEGER)"), Sql("CREATE UNIQUE INDEX SECUV ON SECU (VAL)"),
      Sql("SET TABLE SECU SECURE"), Sql("BEGIN"), Sql("INSERT INTO SECU VALUES (1, 1)"),
      Sql("INSERT INTO SECU VALUES (2, 2)"), Sql("INSERT INTO SECU VALUES (3, 3)"),
      Sql("INSERT INTO MEMT VALUES (1)"), Sql("INSERT INTO MEMT VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("UPDATE SECU SET VAL = 7 WHERE NOT ID IN (SELECT ID FROM MEMT)"), Sql("END")},
     true,
     {"1|1", "2|2", "3|7"},
     "SELECT ID, VAL FROM SECU ORDER BY ID"},
    // Generated code's UPDATE STD, its WHERE appended to the row image.
    {"MemoryTableInAnUpdateStd",
     {Sql("BEGIN"), Sql("INSERT INTO MEMT VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Binary(UpdateStdWhereInMemt(2, 6)), Sql("END")},
     true,
     {"1|0", "2|6", "3|0"}},
    {"MemoryTableAnotherConnectionFilled",
     {Sql("BEGIN", 2), Sql("INSERT INTO MEMT VALUES (3)", 2), Sql("END", 2)},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM MEMT)"), Sql("END")},
     true,
     {"1|0", "2|0"}},
    {"StaticTableWithACommitNotSaved",
     {Sql("BEGIN"), Sql("INSERT INTO STA VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM STA)"), Sql("END")},
     true,
     {"1|0", "3|0"}},
    {"StaticTableWithADeleteNotSaved",
     {Sql("BEGIN"), Sql("INSERT INTO STA VALUES (2)"), Sql("INSERT INTO STA VALUES (3)"), Sql("END"),
      Sql("SAVE DATABASE"), Sql("BEGIN"), Sql("DELETE FROM STA WHERE ID = 3"), Sql("END")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM STA)"), Sql("END")},
     true,
     {"1|0", "3|0"}},
    {"StaticTableTheTransactionChanged",
     {Sql("BEGIN"), Sql("INSERT INTO STA VALUES (1)"), Sql("END"), Sql("SAVE DATABASE")},
     {Sql("BEGIN"), Sql("INSERT INTO STA VALUES (3)"),
      Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM STA)"), Sql("END")},
     true,
     {"2|0"}},
    // A table made static between the statement and END: its files are
    // written when it becomes static, and what it held when read counts.
    {"MemoryTableMadeStaticBeforeEnd",
     {Sql("BEGIN"), Sql("INSERT INTO MEMT VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM MEMT)"), Sql("SET TABLE MEMT STATIC", 2),
      Sql("END")},
     true,
     {"1|0", "3|0"}},
    // What a replay finds as it was: the log carries these.
    {"SecureTableIsLogged",
     {Sql("BEGIN"), Sql("INSERT INTO SEC2 VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("INSERT INTO SEC2 VALUES (3)"),
      Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM SEC2)"), Sql("END")},
     false,
     {"1|0"}},
    {"SavedStaticTableIsLogged",
     {Sql("BEGIN"), Sql("INSERT INTO STA VALUES (2)"), Sql("END"), Sql("SAVE DATABASE")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM STA)"), Sql("END")},
     false,
     {"1|0", "3|0"}},
    {"EmptyMemoryTableIsLogged",
     {},
     {Sql("BEGIN"), Sql("UPDATE SEC SET VAL = 4 WHERE NOT EXISTS (SELECT * FROM MEMT)"), Sql("END")},
     false,
     {"1|4", "2|4", "3|4"}},
    // A cursor holds a copy of what it read; no change reads through it.
    {"CursorOverAMemoryTableIsLogged",
     {Sql("BEGIN"), Sql("INSERT INTO MEMT VALUES (2)"), Sql("END")},
     {Sql("BEGIN"), Sql("DECLARE CM CURSOR FOR SELECT ID FROM MEMT"), Sql("DELETE FROM SEC WHERE ID = 2"),
      Sql("FETCH ALL IN CM"), Sql("END")},
     false,
     {"1|0", "3|0"}},
    // A table read while secure, made static-only before END: the files
    // written when it changes kind hold what the statement read.
    {"SecureTableMadeStaticBeforeEndIsLogged",
     {Sql("BEGIN"), Sql("INSERT INTO SEC2 VALUES (1)"), Sql("END")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM SEC2)"), Sql("SET TABLE SEC2 STATIC", 2),
      Sql("INSERT INTO SEC2 VALUES (2)"), Sql("END")},
     false,
     {"2|0", "3|0"}},
};

INSTANTIATE_TEST_SUITE_P(WhatTheChangeRead, ReplayReads, ::testing::ValuesIn(kReadCases), CaseName);

// ---- choices among equals ----------------------------------------------------------------

// Three FLOAT values near 200 where a = b and b = c within the tolerance,
// but a <> c: which of a and b a MIN, MAX or DISTINCT keeps decides
// whether c matches.
std::string FloatText(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
const double kA = 200.0;
const double kB = std::nextafter(kA, 300.0);
const double kC = std::nextafter(kB, 300.0);

// SEC rows 1, 2, 3 get FV = a, b, c and GRP = 1, 1, 2, saved with their
// index on GRP, whose run of GRP = 1 then lists row 2 before row 1 (the
// last entered first). A rolled-back delete of row 1 enters it again in
// front, which the log does not record: this process meets the rows of
// GRP = 1 in another order than a restart that replays the log.
std::vector<Step> EqualFloatsReordered() {
    return {Sql("BEGIN"),
            Sql("UPDATE SEC SET GRP = 1, FV = " + FloatText(kA) + " WHERE ID = 1"),
            Sql("UPDATE SEC SET GRP = 1, FV = " + FloatText(kB) + " WHERE ID = 2"),
            Sql("UPDATE SEC SET GRP = 2, FV = " + FloatText(kC) + " WHERE ID = 3"),
            Sql("END"),
            Sql("SAVE DATABASE"),
            Sql("BEGIN"),
            Sql("DELETE FROM SEC WHERE ID = 1"),
            Sql("ABORT")};
}

// The same, with FV = NaN, 5, 7 (a NaN equals every value, and a MIN or
// MAX kept in an aggregate slot compares FLOAT values by plain < and >:
// after a NaN nothing replaces it, before it nothing is replaced by it).
// The NaN goes in as generated code sends values: UPDATE STD.
std::vector<Step> NanReordered() {
    auto row = [](int32_t id, int32_t grp, double fv) {
        std::string f(8, '\0');
        memcpy(f.data(), &fv, 8);
        return Request(DBCMD_StdUpdate)
            .Name("SEC")
            .Data(DBTK_INTEGER, Le32(id))
            .Data(DBTK_INTEGER, Le32(0))
            .Data(DBTK_INTEGER, Le32(grp))
            .Data(DBTK_FLOAT, f)
            .Tok(DBTK_Where)
            .Name("ID")
            .Int(id)
            .Tok(DBTK_EQ)
            .Tok(DBTK_Where)
            .End();
    };
    return {Sql("BEGIN"),
            Binary(row(1, 1, std::nan(""))),
            Binary(row(2, 1, 5.0)),
            Binary(row(3, 2, 7.0)),
            Sql("END"),
            Sql("SAVE DATABASE"),
            Sql("BEGIN"),
            Sql("DELETE FROM SEC WHERE ID = 1"),
            Sql("ABORT")};
}

// INSERT LOAD of SEC2-like rows into SEC5 (ID unique, VAL), which enters
// them without the duplicate check.
std::string LoadRow(int32_t id, int32_t val) {
    return Request(DBCMD_InsertLoad)
        .Name("SEC5")
        .Data(DBTK_INTEGER, Le32(id))
        .Data(DBTK_INTEGER, Le32(val))
        .End();
}

const Case kChoiceCases[] = {
    {"MaxAmongEqualFloats",
     EqualFloatsReordered(),
     {Sql("BEGIN"), Sql("UPDATE SEC SET VAL = 8 WHERE FV = (SELECT MAX(FV) FROM SEC WHERE GRP = 1)"),
      Sql("END")},
     true,
     {"1|8", "2|8", "3|0"}},
    // A condition between two attributes: the evaluating path, whose MAX
    // is kept in an aggregate slot.
    {"MaxWithANaNInAnAggregateSlot",
     NanReordered(),
     {Sql("BEGIN"),
      Sql("UPDATE SEC SET VAL = 8 WHERE FV = (SELECT MAX(FV) FROM SEC WHERE GRP = 1 AND ID <> VAL)"),
      Sql("END")},
     true,
     {"1|8", "2|8", "3|0"}},
    {"DistinctOfEqualFloats",
     EqualFloatsReordered(),
     {Sql("BEGIN"), Sql("UPDATE SEC SET VAL = 8 WHERE FV IN (SELECT DISTINCT FV FROM SEC WHERE GRP = 1)"),
      Sql("END")},
     true,
     {"1|8", "2|8", "3|8"}},
    // Rows of one unique key (entered by INSERT LOAD): a look-up by value
    // meets the first entered, and a rolled-back delete enters it again
    // last. The DELETE below copies SEC5's rows it meets into SEC.
    {"LookUpAmongRepeatedUniqueKeys",
     {Sql("CREATE TABLE SEC5 (ID INTEGER, VAL INTEGER)"), Sql("CREATE UNIQUE INDEX SEC5ID ON SEC5 (ID)"),
      Sql("SET TABLE SEC5 SECURE"), Sql("BEGIN"), Binary(LoadRow(5, 1)), Binary(LoadRow(5, 2)), Sql("END"),
      Sql("BEGIN"), Sql("DELETE FROM SEC5 WHERE ID = 5"), Sql("ABORT")},
     {Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT VAL FROM SEC5 WHERE ID = 5)"), Sql("END")},
     true,
     {"1|0", "3|0"}},
};

INSTANTIATE_TEST_SUITE_P(ChoicesAmongEquals, ReplayReads, ::testing::ValuesIn(kChoiceCases), CaseName);

// ---- rows no log holds ---------------------------------------------------------------------

// INSERT LOAD's rows stay when their transaction is rolled back, and the
// log's record of them goes; the next END commits them.
std::string LoadSec(int32_t id, int32_t val) {
    return Request(DBCMD_InsertLoad)
        .Name("SEC")
        .Data(DBTK_INTEGER, Le32(id))
        .Data(DBTK_INTEGER, Le32(val))
        .Data(DBTK_INTEGER, Le32(0))
        .Data(DBTK_FLOAT, std::string(8, '\0'))
        .End();
}

const Case kUnloggedCases[] = {
    {"LoadRolledBackThenAnEmptyTransaction",
     {Sql("BEGIN"), Binary(LoadSec(4, 4)), Sql("ABORT")},
     {Sql("BEGIN", 2), Sql("END", 2)},
     true,
     {"1|0", "2|0", "3|0", "4|4"}},
    {"LoadRolledBackThenAChange",
     {Sql("BEGIN"), Binary(LoadSec(4, 4)), Sql("ABORT")},
     {Sql("BEGIN"), Sql("UPDATE SEC SET VAL = 9"), Sql("END")},
     true,
     {"1|9", "2|9", "3|9", "4|9"}},
    // Another change of the same transaction listed the table: the rollback
    // took the LOAD's rows too, and the log carries what follows.
    {"LoadRolledBackWithItsTableListedIsLogged",
     {Sql("BEGIN"), Binary(LoadSec(4, 4)), Sql("UPDATE SEC SET VAL = 1 WHERE ID = 1"), Sql("ABORT")},
     {Sql("BEGIN"), Sql("UPDATE SEC SET VAL = 9 WHERE ID = 2"), Sql("END")},
     false,
     {"1|0", "2|9", "3|0"}},
    {"LoadCommittedIsLogged",
     {},
     {Sql("BEGIN"), Binary(LoadSec(4, 4)), Sql("END")},
     false,
     {"1|0", "2|0", "3|0", "4|4"}},
};

INSTANTIATE_TEST_SUITE_P(RowsNoLogHolds, ReplayReads, ::testing::ValuesIn(kUnloggedCases), CaseName);

// ---- the limits a change ran under ----------------------------------------------------------

// n rows inserted into a table in one transaction, then saved (so that the
// log the case leaves holds only what it is about).
std::vector<Step> InsertMany(const char* table, int n, const std::string& text = "") {
    std::vector<Step> out = {Sql("BEGIN")};
    for (int i = 1; i <= n; i++)
        out.push_back(Sql(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) +
                          (text.empty() ? "" : ", '" + text + std::to_string(i) + "'") + ")"));
    out.push_back(Sql("END"));
    out.push_back(Sql("SAVE DATABASE"));
    return out;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kLongText(990, 'n');

// A change that passed under its connection's limits is logged and replayed
// under none; one that its limits refused is never logged. SEC2 (secure)
// holds 30,010 rows, past the default MAX of 30,000; BIG (secure) holds
// 10,000 texts of 1,000 characters, whose subselect passes the memory cut
// of a machine of 4 GiB but not that of one of 80 MiB.
const Case kLimitCases[] = {
    {"RaisedMax",
     InsertMany("SEC2", 30010),
     {Sql("MAX 100000"), Sql("BEGIN"), Sql("DELETE FROM SEC WHERE ID IN (SELECT ID FROM SEC2)"), Sql("END")},
     false,
     {}},
    {"RefusedForItsMaxIsNotLogged",
     InsertMany("SEC2", 30010),
     {Sql("BEGIN"), Refused("UPDATE SEC SET VAL = 5 WHERE ID IN (SELECT ID FROM SEC2)"),
      Sql("DELETE FROM SEC WHERE ID = 3"), Sql("END")},
     false,
     {"1|0", "2|0"}},
    {"MemoryCutOfTheRestartLower",
     Then({Sql("CREATE TABLE BIG (ID INTEGER, NM CHARACTER(1000))"), Sql("SET TABLE BIG SECURE"),
           Sql("CREATE TABLE SECN (ID INTEGER, NM CHARACTER(1000))"), Sql("SET TABLE SECN SECURE"),
           Sql("BEGIN"), Sql("INSERT INTO SECN VALUES (1, '" + kLongText + "1')"),
           Sql("INSERT INTO SECN VALUES (2, 'other')"), Sql("END")},
          InsertMany("BIG", 10000, kLongText)),
     {Sql("BEGIN"), Sql("DELETE FROM SECN WHERE NM IN (SELECT NM FROM BIG)"), Sql("END")},
     false,
     {"2"},
     "SELECT ID FROM SECN ORDER BY ID",
     uint64_t{4} << 30,
     uint64_t{80} << 20},
};

INSTANTIATE_TEST_SUITE_P(LimitsAtReplay, ReplayReads, ::testing::ValuesIn(kLimitCases), CaseName);

// ---- a save at END that fails --------------------------------------------------------------

// Every file under the data root, by path.
std::map<std::string, std::string> FilesUnder(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out[e.path().string()] = ReadFile(e.path().string());
    return out;
}

// Commits a logged transaction (SEC2 gets 5) and one on MEMT, then runs a
// transaction whose DELETE reads MEMT, so that its END saves; `plan` puts a
// fault at one file operation of that END. An END refused must leave every
// file as it was and the transaction rolled back; the side file says
// "ack" when END answered success. Ends with SIGKILL.
void EndThatSaves(const TempRoot& root, const FaultPlan& plan, const std::string& side) {
    PLAT_SetFsHook(SkipSyncs);
    g_fault_side = side;
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    Host h;
    ASSERT_NO_FATAL_FAILURE(MakeTables(&h));
    for (const char* sql :
         {"BEGIN", "INSERT INTO SEC2 VALUES (5)", "INSERT INTO STA VALUES (6)", "END", "BEGIN",
          "INSERT INTO MEMT VALUES (2)", "END", "BEGIN", "DELETE FROM SEC WHERE ID IN (SELECT ID FROM MEMT)"})
        h.Ok(Sql(sql));
    const std::string data = root.path() + "/" + kSys + ".dat";
    const std::map<std::string, std::string> before = FilesUnder(data);
    FaultArm(plan);
    DBRESULT* r = DBexec(h.Conn(1), "END");
    FaultDisarm();
    if (DBresstatus(r) == DB_COMMAND_OK) {
        SideNote("ack");
    } else {
        EXPECT_EQ(
            std::string(r->message).rfind("(END) Database could not be saved; transaction rolled back", 0),
            0u)
            << r->message;
        EXPECT_TRUE(FilesUnder(data) == before) << "a refused END changed files";
        EXPECT_EQ(Rows(h.Conn(1), kSecRows), kAll0);
        // The transaction is over: the next one runs.
        h.Ok(Sql("BEGIN"));
        h.Ok(Sql("ABORT"));
    }
    DBresfree(r);
    if (::testing::Test::HasFailure()) EndChildNow();
    raise(SIGKILL);
}

// A failure (EIO) at each file operation of the save in turn: an END that
// answered success is there after a restart (the save passed its commit
// point; the start finishes it), a refused one changed no file.
TEST(EndSaveFailure, RefusedEndChangesNoFileAndAnAcknowledgedOneLasts) {
    long count = 0;
    {
        TempRoot root;
        const std::string side = root.path() + "/side";
        ChildResult counting = RunEngineChild([&] { EndThatSaves(root, FaultPlan{}, side); });
        ASSERT_EQ(counting.status, 128 + SIGKILL) << counting.output;
        count = SideCount(SideLines(side));
        ASSERT_GT(count, 0);
    }
    int refused = 0;
    for (long at = 1; at <= count; at++) {
        SCOPED_TRACE("EIO at file operation " + std::to_string(at));
        TempRoot root;
        const std::string side = root.path() + "/side";
        FaultPlan plan;
        plan.at = at;
        plan.action = Fault::kFail;
        plan.err = EIO;
        ChildResult run = RunEngineChild([&] { EndThatSaves(root, plan, side); });
        ASSERT_EQ(run.status, 128 + SIGKILL) << run.output;
        const std::vector<std::string> lines = SideLines(side);
        const bool acked = std::find(lines.begin(), lines.end(), "ack") != lines.end();
        if (!acked) refused++;
        ChildResult again = RunEngineChild([&] {
            PLAT_SetFsHook(SkipSyncs);
            ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
            Host h;
            const std::vector<std::string> without2 = {"1|0", "3|0"};
            EXPECT_EQ(Rows(h.Conn(1), kSecRows), acked ? without2 : kAll0);
            EXPECT_EQ(Rows(h.Conn(1), "SELECT ID FROM SEC2"), std::vector<std::string>{"5"});
        });
        EXPECT_EQ(again.status, 0) << again.output;
    }
    // The operations before the commit point can only refuse; after it, END
    // answers success.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, count);
}

}  // namespace
