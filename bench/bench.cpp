// Side-by-side timings of Tarvel1 and SQLite's in-memory database on the same
// work, each through its ordinary SQL interface: Tarvel1 through DBexec (and,
// for loading, requests built with the DBquery_ writers as generated code
// sends them), SQLite through prepared statements on ":memory:".
//
// Every size builds the same tables in both engines, all of the form
//   (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)
// with a unique index on ID and an ordinary index on GRP:
//   TM  n rows inserted in a scattered order: GRP has 10 rows per value, NAME
//       1,000 rows per value, VAL is a distinct FLOAT per row;
//   TK  n rows inserted in ID order with GRP = ID / 10 (ties side by side);
//   JA, JB  3% of n rows each, for the two-table join on ID;
//   TA, TB, TC  n / 5 rows each, for the three-table join with a constant
//       restriction on every table;
//   TS  100 rows (IDs 0..99, GRP = ID % 10), joined to TM through its indexes;
//   TF  n rows with GRP and NAME of 4 values each, both indexed (made by the
//       first case that needs it).
// Each case runs both engines in turn (Tarvel1, SQLite, Tarvel1, ...) until
// its time budget is spent, and reports the median time of each and their
// ratio. The rows of a select are read cell by cell on both sides.
//
//   tarvel_bench [--sizes=10000,100000,1000000] [--filter=TEXT] [--budget=SECONDS]
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common.h"
#include "client/client.h"
#include "engine/catalog/catalog.h"
#include "engine/engine.h"
#include "engine/entry/startup.h"

[[noreturn]] void Fail(const char* what, const char* message) {
    fprintf(stderr, "tarvel_bench: %s: %s\n", what, message);
    exit(1);
}

namespace {

int g_sink = 0;  // keeps the reads of result cells alive

// The ID stored at insertion step i of a table of n rows: a scattered
// permutation of 0..n-1 (7919 is prime and divides none of the sizes).
int Scattered(long long i, int n) { return static_cast<int>((i * 7919) % n); }

struct Row {
    int id;
    int grp;
    char name[24];
    double val;
};

// The row of ID id in a table of n rows whose GRP is ID % groups, or ID / 10
// when groups is 0.
Row MakeRow(int id, int n, int groups) {
    Row r;
    r.id = id;
    r.grp = groups > 0 ? id % groups : id / 10;
    int names = std::max(1, n / 1000);
    snprintf(r.name, sizeof r.name, "name%07d", id % names);
    r.val = Scattered(id, n) * 1.25 + 0.125;
    return r;
}

// ---- Tarvel1 ------------------------------------------------------------------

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
        // A machine with more than 2 GB of memory keeps the default result
        // limit of 24 MB, which cuts the million-row results short; take
        // the largest the engine allows.
        Result_MemLimit = STARTUP_MEMLIMIT_MAX;
        char name[] = "BENCH";
        DBCONNECTION* c = DBcreatedb(nullptr, nullptr, nullptr, name);
        if (DBconnstatus(c) != DBCONN_OK) Fail("DBcreatedb", c->message);
        return c;
    }();
    return conn;
}

int TarvelRun(const char* sql) { return TarvelExec(TarvelConn(), sql); }

// Runs a select and touches every cell, as a program reading the rows
// would: raw, or as text (DBresvalue), as the shell and most programs read
// their rows.
int TarvelRead(const char* sql, bool text) {
    DBRESULT* r = DBexec(TarvelConn(), sql);
    if (DBresstatus(r) == DB_TUPLES_PARTIAL) Fail(sql, "result cut short");
    if (DBresstatus(r) != DB_TUPLES_OK) Fail(sql, r->message);
    int rows = DBrescount(r);
    int cols = DBrescolumns(r);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) g_sink += (text ? DBresvalue(r, i, j) : DBresrawvalue(r, i, j))[0];
    DBresfree(r);
    return rows;
}

int TarvelQuery(const char* sql) { return TarvelRead(sql, false); }
int TarvelQueryText(const char* sql) { return TarvelRead(sql, true); }

// The statements that make a bench table and its two indexes, each handed to run.
template <class Run>
void CreateTable(const char* table, Run run) {
    char sql[256];
    snprintf(sql, sizeof sql, "CREATE TABLE %s (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)",
             table);
    run(sql);
    snprintf(sql, sizeof sql, "CREATE UNIQUE INDEX %s_ID ON %s (ID)", table, table);
    run(sql);
    snprintf(sql, sizeof sql, "CREATE INDEX %s_GRP ON %s (GRP)", table, table);
    run(sql);
}

void TarvelCreate(const char* table) {
    CreateTable(table, [](const char* sql) { TarvelRun(sql); });
}

// One row through a request built as generated code builds it.
void TarvelInsert(const char* table, const Row& row) {
    TarvelInsertRow(TarvelConn(), table, row.id, row.grp, row.name, row.val, true);
}

// ---- SQLite -------------------------------------------------------------------

// Steps the bound statement to its end, reading every column of every row.
int SqliteRows(sqlite3_stmt* s) {
    int rows = 0;
    int rc;
    int cols = sqlite3_column_count(s);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int j = 0; j < cols; j++) {
            switch (sqlite3_column_type(s, j)) {
                case SQLITE_TEXT: g_sink += sqlite3_column_text(s, j)[0]; break;
                case SQLITE_FLOAT: g_sink += static_cast<int>(sqlite3_column_double(s, j)); break;
                default: g_sink += sqlite3_column_int(s, j); break;
            }
        }
        rows++;
    }
    if (rc != SQLITE_DONE) Fail("sqlite3_step", sqlite3_errmsg(g_db));
    sqlite3_reset(s);
    return rows;
}

// Prepared statements live as long as the size's database.
std::map<std::string, sqlite3_stmt*> g_stmts;
sqlite3_stmt* Stmt(const char* sql) {
    auto it = g_stmts.find(sql);
    if (it != g_stmts.end()) return it->second;
    return g_stmts[sql] = SqlitePrepare(sql);
}

int SqliteQuery(const char* sql) { return SqliteRows(Stmt(sql)); }

// Runs SQL text through sqlite3_exec, whose callback gets every cell as
// text, and touches every cell; gives the number of rows.
int SqliteExecText(const char* sql) {
    int rows = 0;
    auto each = [](void* count, int cols, char** values, char**) {
        for (int j = 0; j < cols; j++)
            if (values[j] != nullptr) g_sink += values[j][0];
        ++*static_cast<int*>(count);
        return 0;
    };
    char* err = nullptr;
    if (sqlite3_exec(g_db, sql, each, &rows, &err) != SQLITE_OK) Fail(sql, err);
    return rows;
}

void SqliteCreate(const char* table) { CreateTable(table, SqliteExec); }

void SqliteInsert(sqlite3_stmt* s, const Row& row) {
    sqlite3_bind_int(s, 1, row.id);
    sqlite3_bind_int(s, 2, row.grp);
    sqlite3_bind_text(s, 3, row.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 4, row.val);
    if (sqlite3_step(s) != SQLITE_DONE) Fail("INSERT", sqlite3_errmsg(g_db));
    sqlite3_reset(s);
}

// ---- tables of both engines -----------------------------------------------------

// The ids of a table in insertion order.
std::vector<int> Ids(int n, bool scattered) {
    std::vector<int> ids(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) ids[static_cast<size_t>(i)] = scattered ? Scattered(i, n) : i;
    return ids;
}

// The row of ID id as MakeRow makes it, but with a NAME of its own:
// 'k0000000', 'k0000001', ..., keys that differ only in their last
// characters.
Row KeyedRow(int id, int n, int groups) {
    Row r = MakeRow(id, n, groups);
    snprintf(r.name, sizeof r.name, "k%07d", id);
    return r;
}

void TarvelFill(const char* table, const std::vector<int>& ids, int n, int groups,
                Row (*make)(int, int, int) = MakeRow) {
    TarvelRun("BEGIN");
    for (int id : ids) TarvelInsert(table, make(id, n, groups));
    TarvelRun("END");
}

void SqliteFill(const char* table, const std::vector<int>& ids, int n, int groups,
                Row (*make)(int, int, int) = MakeRow) {
    char sql[128];
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (?, ?, ?, ?)", table);
    sqlite3_stmt* s = SqlitePrepare(sql);
    SqliteExec("BEGIN");
    for (int id : ids) SqliteInsert(s, make(id, n, groups));
    SqliteExec("COMMIT");
    sqlite3_finalize(s);
}

struct TableSpec {
    const char* name;
    int rows;
    int groups;
    bool scattered;
};

// Both engines start the size with the same fresh tables.
void BuildTables(const std::vector<TableSpec>& specs) {
    static std::vector<std::string> made;
    for (auto& t : made) {
        TarvelRun(("DROP TABLE " + t).c_str());
    }
    made.clear();
    for (auto& [sql, s] : g_stmts) sqlite3_finalize(s);
    g_stmts.clear();
    if (g_db != nullptr) sqlite3_close(g_db);
    if (sqlite3_open(":memory:", &g_db) != SQLITE_OK) Fail("sqlite3_open", sqlite3_errmsg(g_db));
    for (auto& t : specs) {
        std::vector<int> ids = Ids(t.rows, t.scattered);
        TarvelCreate(t.name);
        TarvelFill(t.name, ids, t.rows, t.groups);
        SqliteCreate(t.name);
        SqliteFill(t.name, ids, t.rows, t.groups);
        made.push_back(t.name);
    }
}

// ---- timing ---------------------------------------------------------------------

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Case {
    std::string name;
    int ops;  // operations per run (times are reported per run / ops)
    std::function<void()> tarvel;
    std::function<void()> sqlite;
    // The same work read as text, when the case has a text column: Tarvel1's
    // cells through DBresvalue, SQLite's through sqlite3_exec.
    std::function<void()> tarvel_text = {};
    std::function<void()> sqlite_text = {};
};

struct Outcome {
    double tarvel;  // seconds per run
    double sqlite;
};

double g_budget = 1.0;  // seconds per case and size

// Runs the two sides in turn, one warm-up run each first, until the budget
// is spent (at least 3 and at most 51 timed runs of each).
Outcome Measure(const std::function<void()>& tarvel, const std::function<void()>& sqlite) {
    tarvel();
    sqlite();
    std::vector<double> t, s;
    double start = Now();
    while (t.size() < 3 || (t.size() < 51 && Now() - start < g_budget)) {
        double a = Now();
        tarvel();
        double b = Now();
        sqlite();
        double e = Now();
        t.push_back(b - a);
        s.push_back(e - b);
    }
    return Outcome{Median(t), Median(s)};
}

std::string Time(double seconds) {
    char buf[32];
    if (seconds >= 1)
        snprintf(buf, sizeof buf, "%.2f s", seconds);
    else if (seconds >= 1e-3)
        snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
    else
        snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
    return buf;
}

// ---- cases ------------------------------------------------------------------------

// A select that must return `rows` rows in both engines, read raw and as text.
Case Query(const std::string& name, const std::string& tarvel_sql, const std::string& sqlite_sql, int rows) {
    return Case{name,
                1,
                [=] {
                    if (TarvelQuery(tarvel_sql.c_str()) != rows) Fail(name.c_str(), "Tarvel1 row count");
                },
                [=] {
                    if (SqliteQuery(sqlite_sql.c_str()) != rows) Fail(name.c_str(), "SQLite row count");
                },
                [=] {
                    if (TarvelQueryText(tarvel_sql.c_str()) != rows) Fail(name.c_str(), "Tarvel1 row count");
                },
                [=] {
                    if (SqliteExecText(sqlite_sql.c_str()) != rows) Fail(name.c_str(), "SQLite row count");
                }};
}

Case Query(const std::string& name, const std::string& sql, int rows) { return Query(name, sql, sql, rows); }

constexpr int kBatch = 2000;        // statements per run of the per-statement cases
constexpr int kCommitEvery = 1000;  // statements per transaction in the change cases

// A batch of changes by scattered keys as SQL text (a counter and a key
// filled into fmt) through `exec`, in transactions of kCommitEvery
// statements or one each, ended by the engine's word `commit`.
void ChangeBatch(const char* fmt, int n, bool commit_each, long long* step, void (*exec)(const char*),
                 const char* commit) {
    char text[256];
    if (!commit_each) exec("BEGIN");
    for (int i = 0; i < kBatch; i++) {
        long long k = (*step)++;
// fmt is one of the literals of the change cases below, taking a long long and an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(text, sizeof text, fmt, k % 100000, Scattered(k, n));
#pragma GCC diagnostic pop
        if (commit_each) exec("BEGIN");
        exec(text);
        if (commit_each || (i + 1) % kCommitEvery == 0) exec(commit);
        if (!commit_each && (i + 1) % kCommitEvery == 0 && i + 1 < kBatch) exec("BEGIN");
    }
}

// A batch of selects by scattered keys as SQL text (keys k and k + 2 filled
// into fmt), each run by `run`, which gives the rows read as text. Each
// engine's text side keeps its own walk over the keys.
void PerKeyText(const char* fmt, int spread, int want, const std::string& name, int (*run)(const char*)) {
    static std::map<std::pair<std::string, int (*)(const char*)>, long long> steps;
    long long& step = steps[{name, run}];
    char text[256];
    for (int i = 0; i < kBatch; i++) {
        int k = Scattered(step++, spread);
// fmt is one of the literals of the per-key cases below, taking two ints.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(text, sizeof text, fmt, k, k + 2);
#pragma GCC diagnostic pop
        if (run(text) != want) Fail(name.c_str(), "row count");
    }
}

// SAVE DATABASE of a static table of n rows with its two indexes (as TM),
// against SQLite writing a database of the same table into a new file with
// the backup API: both leave every row in files, synced. The table is made
// at the first run of a size (the warm-up run) in both engines: in
// Tarvel1's database as SV, made static; in SQLite as the only table of an
// attached in-memory database, which alone is written out.
Case SaveCase(int n) {
    static char dir[] = "/tmp/tarvel_bench_save.XXXXXX";
    static bool made_dir = false;
    static int built = 0;  // the size the table SV holds now
    if (!made_dir) {
        if (mkdtemp(dir) == nullptr) Fail("mkdtemp", strerror(errno));
        made_dir = true;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    auto build = [n] {
        if (built == n) return;
        if (built != 0) TarvelRun("DROP TABLE SV");
        TarvelCreate("SV");
        TarvelFill("SV", Ids(n, true), n, n / 10);
        TarvelRun("SET TABLE SV STATIC");
        SqliteExec("ATTACH DATABASE ':memory:' AS SAVED");
        SqliteExec("CREATE TABLE SAVED.SV (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)");
        SqliteExec("CREATE UNIQUE INDEX SAVED.SV_ID ON SV (ID)");
        SqliteExec("CREATE INDEX SAVED.SV_GRP ON SV (GRP)");
        sqlite3_stmt* s = SqlitePrepare("INSERT INTO SAVED.SV VALUES (?, ?, ?, ?)");
        SqliteExec("BEGIN");
        for (int id : Ids(n, true)) SqliteInsert(s, MakeRow(id, n, n / 10));
        SqliteExec("COMMIT");
        sqlite3_finalize(s);
        built = n;
    };
    return Case{"SAVE DATABASE (whole table)", 1,
                [build] {
                    build();
                    TarvelRun("SAVE DATABASE");
                },
                [build] {
                    build();
                    std::string path = std::string(dir) + "/saved.db";
                    std::remove(path.c_str());
                    sqlite3* file = nullptr;
                    if (sqlite3_open(path.c_str(), &file) != SQLITE_OK) Fail("sqlite3_open", path.c_str());
                    sqlite3_backup* b = sqlite3_backup_init(file, "main", g_db, "SAVED");
                    if (b == nullptr) Fail("sqlite3_backup_init", sqlite3_errmsg(file));
                    sqlite3_backup_step(b, -1);
                    if (sqlite3_backup_finish(b) != SQLITE_OK) Fail("backup", sqlite3_errmsg(file));
                    sqlite3_close(file);
                }};
}

// END of a transaction that changed one row of a secure table of n rows
// (as TM): logged (its UPDATE reads only that table, so END appends it to
// the redo log), or saved (its UPDATE reads a memory-only table, whose rows
// a replay would not find: END saves the database with the transaction
// before it commits); against SQLite committing the same one-row UPDATE to
// a file database holding the same table (rollback journal, synchronous
// FULL). Each side makes its commit durable. Tarvel1's table is ES in a
// database of its own, beside the memory-only EM holding one ID, so that
// nothing else is saved with it; both sides make their table at the first
// run of a size (the warm-up run).
std::vector<Case> EndCases(int n) {
    static char dir[] = "/tmp/tarvel_bench_end.XXXXXX";
    static DBCONNECTION* conn = nullptr;
    static sqlite3* file = nullptr;
    static sqlite3_stmt* update = nullptr;
    static int built = 0;  // the size the tables hold now
    if (conn == nullptr) {
        if (mkdtemp(dir) == nullptr) Fail("mkdtemp", strerror(errno));
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        TarvelConn();  // the engine first
        char name[] = "ENDS";
        conn = DBcreatedb(nullptr, nullptr, nullptr, name);
        if (DBconnstatus(conn) != DBCONN_OK) Fail("DBcreatedb", conn->message);
        TarvelExec(conn, "CREATE TABLE EM (ID INTEGER)");
        TarvelExec(conn, "BEGIN");
        TarvelExec(conn, "INSERT INTO EM VALUES (1)");
        TarvelExec(conn, "END");
    }
    auto build = [n] {
        if (built == n) return;
        if (built != 0) TarvelExec(conn, "DROP TABLE ES");
        CreateTable("ES", [](const char* sql) { TarvelExec(conn, sql); });
        TarvelExec(conn, "SET TABLE ES SECURE");
        TarvelExec(conn, "BEGIN");
        for (int id : Ids(n, true)) {
            const Row r = MakeRow(id, n, n / 10);
            TarvelInsertRow(conn, "ES", r.id, r.grp, r.name, r.val, true);
        }
        TarvelExec(conn, "END");
        TarvelExec(conn, "SAVE DATABASE");
        if (update != nullptr) sqlite3_finalize(update);
        if (file != nullptr) sqlite3_close(file);
        const std::string path = std::string(dir) + "/end.db";
        std::remove(path.c_str());
        if (sqlite3_open(path.c_str(), &file) != SQLITE_OK) Fail("sqlite3_open", path.c_str());
        sqlite3* memory = g_db;  // the helpers run on g_db
        g_db = file;
        SqliteExec("PRAGMA synchronous = FULL");
        SqliteCreate("ES");
        SqliteFill("ES", Ids(n, true), n, n / 10);
        update = SqlitePrepare("UPDATE ES SET VAL = ? WHERE ID = 1");
        g_db = memory;
        built = n;
    };
    auto step = std::make_shared<int>(0);
    auto tarvel = [build, step](const char* where) {
        build();
        char sql[128];
        snprintf(sql, sizeof sql, "UPDATE ES SET VAL = %d WHERE %s", (*step)++, where);
        TarvelExec(conn, "BEGIN");
        TarvelExec(conn, sql);
        TarvelExec(conn, "END");
    };
    auto sqlite = [build, step] {
        build();
        sqlite3* memory = g_db;
        g_db = file;
        SqliteExec("BEGIN");
        sqlite3_bind_int(update, 1, (*step)++);
        SqliteRows(update);
        SqliteExec("COMMIT");
        g_db = memory;
    };
    return {Case{"END logging 1 changed row (secure)", 1, [tarvel] { tarvel("ID = 1"); }, sqlite},
            Case{"END saving 1 changed row (secure)", 1, [tarvel] { tarvel("ID IN (SELECT ID FROM EM)"); },
                 sqlite}};
}

// The table TF of n rows whose ordinary indexes hold 4 values each, GRP
// (INTEGER, ID % 4) and NAME (CHARACTER, the same), so that every run of
// equal keys spans many blocks, in both engines; made at the first run of a
// size (the warm-up run), as SaveCase makes its table.
void FewValuesTable(int n) {
    static int built = 0;  // the size TF holds now
    if (built == n) return;
    if (built != 0) TarvelRun("DROP TABLE TF");
    auto create = [](auto run) {
        CreateTable("TF", run);
        run("CREATE INDEX TF_NAME ON TF (NAME)");
    };
    create([](const char* sql) { TarvelRun(sql); });
    create(SqliteExec);
    auto row = [n](int id) {
        Row r = MakeRow(id, n, 4);
        snprintf(r.name, sizeof r.name, "name%07d", id % 4);
        return r;
    };
    sqlite3_stmt* s = SqlitePrepare("INSERT INTO TF VALUES (?, ?, ?, ?)");
    TarvelRun("BEGIN");
    SqliteExec("BEGIN");
    for (int id : Ids(n, true)) {
        TarvelInsert("TF", row(id));
        SqliteInsert(s, row(id));
    }
    TarvelRun("END");
    SqliteExec("COMMIT");
    sqlite3_finalize(s);
    built = n;
}

// Every row of TF changed (a column no index holds, so that every index
// keeps its keys and moves each row within its run), or deleted and taken
// back, in one transaction.
std::vector<Case> FewValuesCases(int n) {
    auto step = std::make_shared<int>(0);
    auto sstep = std::make_shared<int>(0);
    Case update{"UPDATE all rows, indexes of 4 values", 1,
                [n, step] {
                    FewValuesTable(n);
                    char text[64];
                    snprintf(text, sizeof text, "UPDATE TF SET VAL = %d", (*step)++);
                    TarvelRun("BEGIN");
                    if (TarvelRun(text) != n) Fail("UPDATE TF", "Tarvel1 row count");
                    TarvelRun("END");
                },
                [n, sstep] {
                    FewValuesTable(n);
                    sqlite3_stmt* s = Stmt("UPDATE TF SET VAL = ?");
                    sqlite3_bind_int(s, 1, (*sstep)++);
                    SqliteExec("BEGIN");
                    SqliteRows(s);
                    if (sqlite3_changes(g_db) != n) Fail("UPDATE TF", "SQLite row count");
                    SqliteExec("COMMIT");
                }};
    Case undo{"DELETE all rows + ABORT, indexes of 4 values", 1,
              [n] {
                  FewValuesTable(n);
                  TarvelRun("BEGIN");
                  if (TarvelRun("DELETE FROM TF") != n) Fail("DELETE TF", "Tarvel1 row count");
                  TarvelRun("ABORT");
              },
              [n] {
                  FewValuesTable(n);
                  SqliteExec("BEGIN");
                  SqliteExec("DELETE FROM TF");
                  if (sqlite3_changes(g_db) != n) Fail("DELETE TF", "SQLite row count");
                  SqliteExec("ROLLBACK");
              }};
    return {update, undo};
}

std::vector<Case> Cases(int n) {
    const int groups = n / 10;
    const int join_rows = n * 3 / 100;
    const int three_rows = n / 5;
    std::vector<Case> cases;
    char sql[512];

    cases.push_back(Case{"bulk insert", 1,
                         [n, groups] {
                             TarvelCreate("BULK");
                             TarvelFill("BULK", Ids(n, true), n, groups);
                             TarvelRun("DROP TABLE BULK");
                         },
                         [n, groups] {
                             SqliteCreate("BULK");
                             SqliteFill("BULK", Ids(n, true), n, groups);
                             SqliteExec("DROP TABLE BULK");
                         }});

    // The same with a second unique index, on NAME, whose keys share all
    // but their last characters.
    cases.push_back(Case{"bulk insert, unique CHARACTER key", 1,
                         [n, groups] {
                             TarvelCreate("BULKC");
                             TarvelRun("CREATE UNIQUE INDEX BULKC_NAME ON BULKC (NAME)");
                             TarvelFill("BULKC", Ids(n, true), n, groups, KeyedRow);
                             TarvelRun("DROP TABLE BULKC");
                         },
                         [n, groups] {
                             SqliteCreate("BULKC");
                             SqliteExec("CREATE UNIQUE INDEX BULKC_NAME ON BULKC (NAME)");
                             SqliteFill("BULKC", Ids(n, true), n, groups, KeyedRow);
                             SqliteExec("DROP TABLE BULKC");
                         }});

    // Single-row and small selects, one statement text per key.
    auto per_key = [n](const std::string& name, const char* tarvel_fmt, const char* sqlite_sql, int want,
                       int spread) {
        auto step = std::make_shared<long long>(0);
        auto sstep = std::make_shared<long long>(0);
        return Case{name,
                    kBatch,
                    [=] {
                        char text[256];
                        for (int i = 0; i < kBatch; i++) {
                            int k = Scattered((*step)++, spread);
// The formats are the literals of the cases below, each taking two ints.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                            snprintf(text, sizeof text, tarvel_fmt, k, k + 2);
#pragma GCC diagnostic pop
                            if (TarvelQuery(text) != want) Fail(name.c_str(), "Tarvel1 row count");
                        }
                    },
                    [=] {
                        sqlite3_stmt* s = Stmt(sqlite_sql);
                        for (int i = 0; i < kBatch; i++) {
                            int k = Scattered((*sstep)++, spread);
                            sqlite3_bind_int(s, 1, k);
                            if (sqlite3_bind_parameter_count(s) > 1) sqlite3_bind_int(s, 2, k + 2);
                            if (SqliteRows(s) != want) Fail(name.c_str(), "SQLite row count");
                        }
                    },
                    [=] { PerKeyText(tarvel_fmt, spread, want, name, TarvelQueryText); },
                    [=] { PerKeyText(tarvel_fmt, spread, want, name, SqliteExecText); }};
        (void)n;
    };
    cases.push_back(
        per_key("point select", "SELECT * FROM TM WHERE ID = %d", "SELECT * FROM TM WHERE ID = ?", 1, n));
    cases.push_back(per_key("range select (30 rows)", "SELECT * FROM TM WHERE GRP BETWEEN %d AND %d",
                            "SELECT * FROM TM WHERE GRP BETWEEN ? AND ?", 30, groups - 2));

    // A condition on the unindexed FLOAT: a scan in both engines.
    cases.push_back(Case{"scan (unindexed condition)", 1,
                         [=] {
                             char text[128];
                             snprintf(text, sizeof text, "SELECT * FROM TM WHERE VAL = %.3f",
                                      MakeRow(n / 2, n, groups).val);
                             if (TarvelQuery(text) != 1) Fail("scan", "Tarvel1 row count");
                         },
                         [=] {
                             sqlite3_stmt* s = Stmt("SELECT * FROM TM WHERE VAL = ?");
                             sqlite3_bind_double(s, 1, MakeRow(n / 2, n, groups).val);
                             if (SqliteRows(s) != 1) Fail("scan", "SQLite row count");
                         }});
    cases.push_back(Query("COUNT(*)", "SELECT COUNT(*) FROM TM", 1));
    // A condition between two attributes: evaluated row by row in both.
    cases.push_back(
        Query("COUNT(*) of a two-attribute condition", "SELECT COUNT(*) FROM TM WHERE VAL > ID", 1));

    cases.push_back(Query("SELECT * (whole table)", "SELECT * FROM TM", n));
    cases.push_back(Query("ORDER BY GRP (10 rows per value)", "SELECT * FROM TM ORDER BY GRP", n));
    cases.push_back(Query("ORDER BY GRP DESC, NAME", "SELECT * FROM TM ORDER BY GRP DESC, NAME", n));
    cases.push_back(Query("ORDER BY NAME (1,000 rows per value)", "SELECT * FROM TM ORDER BY NAME", n));
    cases.push_back(Query("ORDER BY GRP, table in key order", "SELECT * FROM TK ORDER BY GRP", n));
    cases.push_back(Query("ORDER BY VAL (FLOAT, distinct)", "SELECT * FROM TM ORDER BY VAL", n));

    cases.push_back(Query("DISTINCT GRP (INTEGER)", "SELECT DISTINCT GRP FROM TM", groups));
    cases.push_back(
        Query("DISTINCT NAME (CHARACTER)", "SELECT DISTINCT NAME FROM TM", std::max(1, n / 1000)));
    cases.push_back(Query("DISTINCT VAL (FLOAT)", "SELECT DISTINCT VAL FROM TM", n));

    cases.push_back(Query("join A.ID = B.ID (3% x 3% of n)",
                          "SELECT A.ID, A.NAME, B.VAL FROM JA A, JB B WHERE A.ID = B.ID", join_rows));
    // Restrictions: A keeps 1 row in 20 (GRP index), B half (scan of VAL),
    // C the names without a 4 (LIKE); every one a separate AND.
    {
        const int three_groups = three_rows / 10;
        const int a_limit = three_groups / 20;
        const double b_limit = three_rows * 1.25 / 2;
        snprintf(sql, sizeof sql,
                 "SELECT A.ID, B.NAME, C.VAL FROM TA A, TB B, TC C WHERE A.GRP < %d AND A.ID = B.ID "
                 "AND B.VAL < %.3f AND B.ID = C.ID AND NOT C.NAME LIKE 'name%%4%%'",
                 a_limit, b_limit);
        std::string text = sql;
        int want = 0;
        for (int id = 0; id < three_rows; id++) {
            Row r = MakeRow(id, three_rows, three_groups);
            if (r.grp < a_limit && r.val < b_limit && strchr(r.name + 4, '4') == nullptr) want++;
        }
        cases.push_back(Query("3-table join, restriction per table", text, want));
    }
    // A small table joined to TM, whose rows are found through TM's indexes:
    // the cost should follow the small table, not TM.
    cases.push_back(Query("join 100 rows x n on ID (unique index)",
                          "SELECT S.ID, T.NAME FROM TS S, TM T WHERE S.ID = T.ID", 100));
    cases.push_back(Query("join n x 100 rows on GRP (ordinary index)",
                          "SELECT T.ID, S.NAME FROM TM T, TS S WHERE T.GRP = S.GRP", 1000));

    auto change = [n](const std::string& name, const char* tarvel_fmt, const char* sqlite_sql,
                      bool commit_each) {
        auto step = std::make_shared<long long>(0);
        auto sstep = std::make_shared<long long>(0);
        auto text_step = std::make_shared<long long>(0);
        auto tarvel = [=] {
            ChangeBatch(
                tarvel_fmt, n, commit_each, step.get(), [](const char* sql) { TarvelRun(sql); }, "END");
        };
        return Case{name, kBatch, tarvel,
                    [=] {
                        sqlite3_stmt* s = Stmt(sqlite_sql);
                        char text[32];
                        if (!commit_each) SqliteExec("BEGIN");
                        for (int i = 0; i < kBatch; i++) {
                            long long k = (*sstep)++;
                            snprintf(text, sizeof text, "upd%06lld", k % 100000);
                            sqlite3_bind_text(s, 1, text, -1, SQLITE_TRANSIENT);
                            sqlite3_bind_int(s, 2, Scattered(k, n));
                            SqliteRows(s);
                            if (!commit_each && (i + 1) % kCommitEvery == 0) {
                                SqliteExec("COMMIT");
                                if (i + 1 < kBatch) SqliteExec("BEGIN");
                            }
                        }
                    },
                    // Tarvel1's statements are SQL text already.
                    tarvel,
                    [=] { ChangeBatch(tarvel_fmt, n, commit_each, text_step.get(), SqliteExec, "COMMIT"); }};
    };
    cases.push_back(change("UPDATE by key", "UPDATE TM SET NAME = 'upd%06lld' WHERE ID = %d",
                           "UPDATE TM SET NAME = ? WHERE ID = ?", false));
    cases.push_back(change("UPDATE by key, commit each", "UPDATE TM SET NAME = 'upd%06lld' WHERE ID = %d",
                           "UPDATE TM SET NAME = ? WHERE ID = ?", true));

    // Deletes a batch of rows by key and inserts them again in the same
    // transaction, so that every run finds the table whole.
    cases.push_back(Case{"DELETE by key + re-insert", kBatch,
                         [n, groups] {
                             static long long step = 0;
                             char text[128];
                             std::vector<int> ids;
                             TarvelRun("BEGIN");
                             for (int i = 0; i < kBatch; i++) {
                                 int id = Scattered(step++, n);
                                 ids.push_back(id);
                                 snprintf(text, sizeof text, "DELETE FROM TM WHERE ID = %d", id);
                                 TarvelRun(text);
                             }
                             for (int id : ids) TarvelInsert("TM", MakeRow(id, n, groups));
                             TarvelRun("END");
                         },
                         [n, groups] {
                             static long long step = 0;
                             sqlite3_stmt* del = Stmt("DELETE FROM TM WHERE ID = ?");
                             sqlite3_stmt* ins = Stmt("INSERT INTO TM VALUES (?, ?, ?, ?)");
                             std::vector<int> ids;
                             SqliteExec("BEGIN");
                             for (int i = 0; i < kBatch; i++) {
                                 int id = Scattered(step++, n);
                                 ids.push_back(id);
                                 sqlite3_bind_int(del, 1, id);
                                 SqliteRows(del);
                             }
                             for (int id : ids) SqliteInsert(ins, MakeRow(id, n, groups));
                             SqliteExec("COMMIT");
                         }});
    cases.push_back(SaveCase(n));
    for (Case& c : EndCases(n)) cases.push_back(c);
    for (Case& c : FewValuesCases(n)) cases.push_back(c);
    return cases;
}

std::vector<int> ParseSizes(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p || v < 1000 || v > 100000000) Fail("--sizes", "sizes from 1000 up");
        out.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {10000, 100000, 1000000};
    std::string filter;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--sizes=", 8) == 0)
            sizes = ParseSizes(argv[i] + 8);
        else if (strncmp(argv[i], "--filter=", 9) == 0)
            filter = argv[i] + 9;
        else if (strncmp(argv[i], "--budget=", 9) == 0)
            g_budget = atof(argv[i] + 9);
        else
            Fail(argv[i], "usage: tarvel_bench [--sizes=N,N,...] [--filter=TEXT] [--budget=SECONDS]");
    }
    TarvelConn();
    TarvelRun("MAX 2000000000");

    std::vector<std::string> order;
    std::map<std::string, std::map<int, double>> ratios, text_ratios;
    for (int n : sizes) {
        double t0 = Now();
        BuildTables({{"TM", n, n / 10, true},
                     {"TK", n, 0, false},
                     {"JA", n * 3 / 100, n * 3 / 1000, true},
                     {"JB", n * 3 / 100, n * 3 / 1000, true},
                     {"TA", n / 5, n / 50, true},
                     {"TB", n / 5, n / 50, true},
                     {"TC", n / 5, n / 50, true},
                     {"TS", 100, 10, true}});
        printf("\n%d rows (tables built in %.1f s)\n", n, Now() - t0);
        printf("%-40s %12s %12s %8s | %12s %12s %8s\n", "case", "Tarvel1", "SQLite", "ratio", "T1 text",
               "sqlite3_exec", "ratio");
        for (const Case& c : Cases(n)) {
            if (!filter.empty() && c.name.find(filter) == std::string::npos) continue;
            Outcome o = Measure(c.tarvel, c.sqlite);
            double ratio = o.tarvel / o.sqlite;
            printf("%-40s %12s %12s %8.2f", c.name.c_str(), Time(o.tarvel / c.ops).c_str(),
                   Time(o.sqlite / c.ops).c_str(), ratio);
            if (ratios.find(c.name) == ratios.end()) order.push_back(c.name);
            ratios[c.name][n] = ratio;
            if (c.tarvel_text) {
                Outcome t = Measure(c.tarvel_text, c.sqlite_text);
                printf(" | %12s %12s %8.2f", Time(t.tarvel / c.ops).c_str(), Time(t.sqlite / c.ops).c_str(),
                       t.tarvel / t.sqlite);
                text_ratios[c.name][n] = t.tarvel / t.sqlite;
            }
            printf("\n");
            fflush(stdout);
        }
    }

    printf(
        "\nTime ratio Tarvel1 / SQLite (below 1: Tarvel1 is faster); per size the cells read raw\n"
        "against prepared statements, then read as text against sqlite3_exec\n\n| case |");
    for (int n : sizes) printf(" %d | text |", n);
    printf("\n|---|");
    for (size_t i = 0; i < sizes.size(); i++) printf("---:|---:|");
    printf("\n");
    for (auto& name : order) {
        printf("| %s |", name.c_str());
        for (int n : sizes) {
            for (auto* table : {&ratios, &text_ratios}) {
                auto& row = (*table)[name];
                auto it = row.find(n);
                if (it == row.end())
                    printf(" |");
                else
                    printf(" %.2f |", it->second);
            }
        }
        printf("\n");
    }
    return g_sink == 42 ? 1 : 0;
}
