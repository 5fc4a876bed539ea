// Side-by-side timings of Tarvel1 and SQLite's in-memory database on the same
// work, each through its ordinary SQL interface: Tarvel1 through DBexec (and,
// for the bulk load, requests built with the DBquery_ writers as generated
// code sends them), SQLite through prepared statements on ":memory:".
//
// Every case works on a table of kRows rows with a unique index on ID and an
// ordinary index on GRP:
//   TM (ID INTEGER, GRP INTEGER, VAL INTEGER, NAME CHARACTER(20))
// ID runs 0..kRows-1, GRP is ID % kGroups, VAL a permutation of the IDs and
// NAME a text made from the ID. Changes run inside transactions that are
// committed every kCommitEvery statements in both engines.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "client/client.h"
#include "engine/engine.h"

namespace {

constexpr int kRows = 30000;
constexpr int kGroups = 1000;       // 30 rows per group
constexpr int kRangeGroups = 3;     // a range select finds 90 rows
constexpr int kCommitEvery = 1000;  // statements per transaction in the change cases

int ValOf(int id) {
    return static_cast<int>((static_cast<long long>(id) * 7919) % kRows);
}
void NameOf(int id, char* out, size_t size) {
    snprintf(out, size, "name%06d", id);
}
// Walks the keys in a scattered order so that no case profits from locality.
int KeyAt(long long step) {
    return static_cast<int>((step * 12347) % kRows);
}

[[noreturn]] void Fail(const char* what, const char* message) {
    fprintf(stderr, "tarvel_bench: %s: %s\n", what, message);
    exit(1);
}

// ---- Tarvel1 ----------------------------------------------------------------

DBCONNECTION* TarvelConn() {
    static DBCONNECTION* conn = [] {
        // A fresh data root, so that nothing stored earlier is loaded.
        static char root[] = "/tmp/tarvel_bench.XXXXXX";
        if (mkdtemp(root) == nullptr) Fail("mkdtemp", strerror(errno));
        setenv("TARVEL_PATH", root, 1);
        // Registered before the engine's own exit work, so it runs after it.
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        Tarvel1_Init("TarvelBench", "");
        char name[] = "BENCH";
        DBCONNECTION* c = DBcreatedb(nullptr, nullptr, nullptr, name);
        if (DBconnstatus(c) != DBCONN_OK) Fail("DBcreatedb", c->message);
        return c;
    }();
    return conn;
}

int TarvelRun(const char* sql) {
    DBRESULT* r = DBexec(TarvelConn(), sql);
    int status = DBresstatus(r);
    if (status != DB_COMMAND_OK && status != DB_TUPLES_OK) Fail(sql, r->message);
    int n = DBrescount(r);
    DBresfree(r);
    return n;
}

// Runs a select and touches every cell, as a program reading the rows would.
int TarvelQuery(const char* sql) {
    DBRESULT* r = DBexec(TarvelConn(), sql);
    if (DBresstatus(r) != DB_TUPLES_OK) Fail(sql, r->message);
    int rows = DBrescount(r);
    int cols = DBrescolumns(r);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) benchmark::DoNotOptimize(DBresrawvalue(r, i, j)[0]);
    DBresfree(r);
    return rows;
}

void TarvelCreate(const char* table) {
    char sql[256];
    snprintf(sql, sizeof sql,
             "CREATE TABLE %s (ID INTEGER, GRP INTEGER, VAL INTEGER, NAME CHARACTER(20))", table);
    TarvelRun(sql);
    snprintf(sql, sizeof sql, "CREATE UNIQUE INDEX %s_ID ON %s (ID)", table, table);
    TarvelRun(sql);
    snprintf(sql, sizeof sql, "CREATE INDEX %s_GRP ON %s (GRP)", table, table);
    TarvelRun(sql);
}

// One row through a request built as generated code builds it.
void TarvelInsert(const char* table, int id) {
    int grp = id % kGroups;
    int val = ValOf(id);
    char name[24];
    NameOf(id, name, sizeof name);
    DBquery_reset();
    DBquery_addcmd(DBCMD_StdInsert);
    DBquery_addtokname(DBTK_Name, table);
    DBquery_addtokdata(DBTK_INTEGER, &id, 4);
    DBquery_addtokdata(DBTK_INTEGER, &grp, 4);
    DBquery_addtokdata(DBTK_INTEGER, &val, 4);
    DBquery_addtokstring(DBTK_CHARACTER, name);
    DBRESULT* r = DBbinexec(TarvelConn());
    if (DBresstatus(r) != DB_COMMAND_OK) Fail("INSERT", r->message);
    DBresfree(r);
}

void TarvelFill(const char* table, int from, int to) {
    TarvelRun("BEGIN");
    for (int id = from; id < to; id++) TarvelInsert(table, id);
    TarvelRun("END");
}

// The shared table of the read cases, made once.
void TarvelMainTable() {
    static bool made = [] {
        TarvelConn();
        TarvelRun("MAX 1000000");
        TarvelCreate("TM");
        TarvelFill("TM", 0, kRows);
        return true;
    }();
    (void)made;
}

// ---- SQLite -----------------------------------------------------------------

sqlite3* SqliteDb() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) Fail("sqlite3_open", sqlite3_errmsg(d));
        return d;
    }();
    return db;
}

void SqliteExec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(SqliteDb(), sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(sql, err);
}

sqlite3_stmt* SqlitePrepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(SqliteDb(), sql, -1, &s, nullptr) != SQLITE_OK)
        Fail(sql, sqlite3_errmsg(SqliteDb()));
    return s;
}

// Steps the bound statement to its end, reading every column of every row.
int SqliteRows(sqlite3_stmt* s) {
    int rows = 0;
    int rc;
    int cols = sqlite3_column_count(s);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int j = 0; j < cols; j++) {
            if (sqlite3_column_type(s, j) == SQLITE_TEXT)
                benchmark::DoNotOptimize(sqlite3_column_text(s, j)[0]);
            else
                benchmark::DoNotOptimize(sqlite3_column_int(s, j));
        }
        rows++;
    }
    if (rc != SQLITE_DONE) Fail("sqlite3_step", sqlite3_errmsg(SqliteDb()));
    sqlite3_reset(s);
    return rows;
}

void SqliteCreate(const char* table) {
    char sql[256];
    snprintf(sql, sizeof sql,
             "CREATE TABLE %s (ID INTEGER, GRP INTEGER, VAL INTEGER, NAME CHARACTER(20))", table);
    SqliteExec(sql);
    snprintf(sql, sizeof sql, "CREATE UNIQUE INDEX %s_ID ON %s (ID)", table, table);
    SqliteExec(sql);
    snprintf(sql, sizeof sql, "CREATE INDEX %s_GRP ON %s (GRP)", table, table);
    SqliteExec(sql);
}

void SqliteFill(const char* table, int from, int to) {
    char sql[128];
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (?, ?, ?, ?)", table);
    sqlite3_stmt* s = SqlitePrepare(sql);
    SqliteExec("BEGIN");
    char name[24];
    for (int id = from; id < to; id++) {
        NameOf(id, name, sizeof name);
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_int(s, 2, id % kGroups);
        sqlite3_bind_int(s, 3, ValOf(id));
        sqlite3_bind_text(s, 4, name, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) Fail("INSERT", sqlite3_errmsg(SqliteDb()));
        sqlite3_reset(s);
    }
    SqliteExec("COMMIT");
    sqlite3_finalize(s);
}

void SqliteMainTable() {
    static bool made = [] {
        SqliteCreate("TM");
        SqliteFill("TM", 0, kRows);
        return true;
    }();
    (void)made;
}

// ---- cases --------------------------------------------------------------------

void BM_Tarvel_BulkInsert(benchmark::State& state) {
    TarvelConn();
    for (auto _ : state) {
        state.PauseTiming();
        TarvelCreate("BULK");
        state.ResumeTiming();
        TarvelFill("BULK", 0, kRows);
        state.PauseTiming();
        TarvelRun("DROP TABLE BULK");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_BulkInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        SqliteCreate("BULK");
        state.ResumeTiming();
        SqliteFill("BULK", 0, kRows);
        state.PauseTiming();
        SqliteExec("DROP TABLE BULK");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// A select of the one row whose attribute holds the next key; `attrib` picks
// the access path (unique index or scan).
void TarvelOneRowByKey(benchmark::State& state, const char* attrib, const char* what) {
    TarvelMainTable();
    long long step = 0;
    char sql[128];
    for (auto _ : state) {
        snprintf(sql, sizeof sql, "SELECT * FROM TM WHERE %s = %d", attrib, KeyAt(step++));
        if (TarvelQuery(sql) != 1) Fail(what, "not one row");
    }
}

void SqliteOneRowByKey(benchmark::State& state, const char* attrib, const char* what) {
    SqliteMainTable();
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT * FROM TM WHERE %s = ?", attrib);
    sqlite3_stmt* s = SqlitePrepare(sql);
    long long step = 0;
    for (auto _ : state) {
        sqlite3_bind_int(s, 1, KeyAt(step++));
        if (SqliteRows(s) != 1) Fail(what, "not one row");
    }
    sqlite3_finalize(s);
}

void BM_Tarvel_PointSelect(benchmark::State& state) { TarvelOneRowByKey(state, "ID", "point select"); }
void BM_Sqlite_PointSelect(benchmark::State& state) { SqliteOneRowByKey(state, "ID", "point select"); }

void BM_Tarvel_RangeSelect(benchmark::State& state) {
    TarvelMainTable();
    long long step = 0;
    char sql[128];
    for (auto _ : state) {
        int g = KeyAt(step++) % (kGroups - kRangeGroups);
        snprintf(sql, sizeof sql, "SELECT * FROM TM WHERE GRP BETWEEN %d AND %d", g,
                 g + kRangeGroups - 1);
        if (TarvelQuery(sql) != kRangeGroups * kRows / kGroups)
            Fail("range select", "wrong row count");
    }
}

void BM_Sqlite_RangeSelect(benchmark::State& state) {
    SqliteMainTable();
    sqlite3_stmt* s = SqlitePrepare("SELECT * FROM TM WHERE GRP BETWEEN ? AND ?");
    long long step = 0;
    for (auto _ : state) {
        int g = KeyAt(step++) % (kGroups - kRangeGroups);
        sqlite3_bind_int(s, 1, g);
        sqlite3_bind_int(s, 2, g + kRangeGroups - 1);
        if (SqliteRows(s) != kRangeGroups * kRows / kGroups)
            Fail("range select", "wrong row count");
    }
    sqlite3_finalize(s);
}

void BM_Tarvel_ScanWhere(benchmark::State& state) { TarvelOneRowByKey(state, "VAL", "scan"); }
void BM_Sqlite_ScanWhere(benchmark::State& state) { SqliteOneRowByKey(state, "VAL", "scan"); }

void BM_Tarvel_Count(benchmark::State& state) {
    TarvelMainTable();
    for (auto _ : state) {
        DBRESULT* r = DBexec(TarvelConn(), "SELECT COUNT(*) FROM TM");
        if (DBresstatus(r) != DB_TUPLES_OK) Fail("count", r->message);
        benchmark::DoNotOptimize(DBresrawvalue(r, 0, 0)[0]);
        DBresfree(r);
    }
}

void BM_Sqlite_Count(benchmark::State& state) {
    SqliteMainTable();
    sqlite3_stmt* s = SqlitePrepare("SELECT COUNT(*) FROM TM");
    for (auto _ : state) {
        if (SqliteRows(s) != 1) Fail("count", "not one row");
    }
    sqlite3_finalize(s);
}

void BM_Tarvel_OrderBy(benchmark::State& state) {
    TarvelMainTable();
    for (auto _ : state) {
        if (TarvelQuery("SELECT * FROM TM ORDER BY VAL") != kRows)
            Fail("order by", "wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_OrderBy(benchmark::State& state) {
    SqliteMainTable();
    sqlite3_stmt* s = SqlitePrepare("SELECT * FROM TM ORDER BY VAL");
    for (auto _ : state) {
        if (SqliteRows(s) != kRows) Fail("order by", "wrong row count");
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// UPDATE and DELETE commit every kCommitEvery statements.
void BM_Tarvel_UpdateByKey(benchmark::State& state) {
    TarvelMainTable();
    long long step = 0;
    char sql[128];
    TarvelRun("BEGIN");
    for (auto _ : state) {
        int id = KeyAt(step++);
        snprintf(sql, sizeof sql, "UPDATE TM SET NAME = 'upd%06lld' WHERE ID = %d", step, id);
        TarvelRun(sql);
        if (step % kCommitEvery == 0) {
            TarvelRun("END");
            TarvelRun("BEGIN");
        }
    }
    TarvelRun("END");
}

void BM_Sqlite_UpdateByKey(benchmark::State& state) {
    SqliteMainTable();
    sqlite3_stmt* s = SqlitePrepare("UPDATE TM SET NAME = ? WHERE ID = ?");
    long long step = 0;
    char name[24];
    SqliteExec("BEGIN");
    for (auto _ : state) {
        int id = KeyAt(step++);
        snprintf(name, sizeof name, "upd%06lld", step);
        sqlite3_bind_text(s, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, id);
        SqliteRows(s);
        if (step % kCommitEvery == 0) {
            SqliteExec("COMMIT");
            SqliteExec("BEGIN");
        }
    }
    SqliteExec("COMMIT");
    sqlite3_finalize(s);
}

// The same with one transaction per statement, as a program that commits
// every change at once runs it (SQLite: its autocommit).
void BM_Tarvel_UpdateByKeyCommitEach(benchmark::State& state) {
    TarvelMainTable();
    long long step = 0;
    char sql[128];
    for (auto _ : state) {
        int id = KeyAt(step++);
        snprintf(sql, sizeof sql, "UPDATE TM SET NAME = 'one%06lld' WHERE ID = %d", step, id);
        TarvelRun("BEGIN");
        TarvelRun(sql);
        TarvelRun("END");
    }
}

void BM_Sqlite_UpdateByKeyCommitEach(benchmark::State& state) {
    SqliteMainTable();
    sqlite3_stmt* s = SqlitePrepare("UPDATE TM SET NAME = ? WHERE ID = ?");
    long long step = 0;
    char name[24];
    for (auto _ : state) {
        int id = KeyAt(step++);
        snprintf(name, sizeof name, "one%06lld", step);
        sqlite3_bind_text(s, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, id);
        SqliteRows(s);
    }
    sqlite3_finalize(s);
}

// Deletes from a table DEL of its own, refilled (untimed) whenever it is empty.
void BM_Tarvel_DeleteByKey(benchmark::State& state) {
    TarvelMainTable();
    static bool made = [] {
        TarvelCreate("DEL");
        return true;
    }();
    (void)made;
    long long step = 0;
    char sql[128];
    for (auto _ : state) {
        if (step % kRows == 0) {
            state.PauseTiming();
            TarvelRun("BEGIN");
            TarvelRun("DELETE FROM DEL");
            TarvelRun("END");
            TarvelFill("DEL", 0, kRows);
            TarvelRun("BEGIN");
            state.ResumeTiming();
        }
        snprintf(sql, sizeof sql, "DELETE FROM DEL WHERE ID = %d", KeyAt(step++));
        TarvelRun(sql);
        if (step % kCommitEvery == 0 || step % kRows == 0) {
            TarvelRun("END");
            if (step % kRows != 0) TarvelRun("BEGIN");
        }
    }
    if (step % kRows != 0) TarvelRun("END");
}

void BM_Sqlite_DeleteByKey(benchmark::State& state) {
    SqliteMainTable();
    static bool made = [] {
        SqliteCreate("DEL");
        return true;
    }();
    (void)made;
    sqlite3_stmt* s = SqlitePrepare("DELETE FROM DEL WHERE ID = ?");
    long long step = 0;
    for (auto _ : state) {
        if (step % kRows == 0) {
            state.PauseTiming();
            SqliteExec("DELETE FROM DEL");
            SqliteFill("DEL", 0, kRows);
            SqliteExec("BEGIN");
            state.ResumeTiming();
        }
        sqlite3_bind_int(s, 1, KeyAt(step++));
        SqliteRows(s);
        if (step % kCommitEvery == 0 || step % kRows == 0) {
            SqliteExec("COMMIT");
            if (step % kRows != 0) SqliteExec("BEGIN");
        }
    }
    if (step % kRows != 0) SqliteExec("COMMIT");
    sqlite3_finalize(s);
}

}  // namespace

BENCHMARK(BM_Tarvel_BulkInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_BulkInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tarvel_PointSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_PointSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tarvel_RangeSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_RangeSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tarvel_ScanWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_ScanWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tarvel_Count)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_Count)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tarvel_OrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_OrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tarvel_UpdateByKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_UpdateByKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tarvel_UpdateByKeyCommitEach)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_UpdateByKeyCommitEach)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tarvel_DeleteByKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_DeleteByKey)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
