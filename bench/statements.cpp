// Long statements beside SQLite: what one statement of many items costs in
// time and memory, and what the process keeps after it. Every measurement
// runs in a process of its own (this program started again with --case), so
// that one case's heap never counts towards another's.
//
// Each process loads the same table into its engine first,
//   TT (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)
// with 100,000 rows (ID 0..99999) and a unique index on ID, then runs one
// statement, given as SQL text (Tarvel1: DBexec, every cell read with
// DBresvalue; SQLite: sqlite3_exec, whose callback gets every cell as text):
//   in       SELECT * FROM TT WHERE ID IN (k1, ..., kn): n distinct keys in
//            a scattered order, every one a row of TT;
//   columns  SELECT ID, GRP, NAME, VAL, ID, ... FROM TT WHERE ID = 4711: n
//            items (SQLite refuses more than 2,000 result columns, so its
//            time beyond that is that of the refusal);
//   create   CREATE TABLE WIDE (A00001 INTEGER, ..., An INTEGER), dropped
//            again untimed (SQLite refuses more than 2,000 columns too;
//            Tarvel1's time includes writing and syncing the database's
//            definition file, as every CREATE TABLE does).
// Sizes: IN lists and select lists of 1,000, 10,000 and 100,000 items,
// CREATE TABLE of 1,000 and 10,000 attributes.
// Figures per engine, after one statement of the same kind with a single
// item (so that what a first statement sets up once is not counted): the
// median time of the statement (at least 3 runs, more while a second
// lasts), the peak resident memory of its first run above the process's
// resident memory just before it, the resident memory after that run and
// after the last one above the same start, and the heap the allocator has
// handed out and not got back after the last run above what it was before
// the first (resident memory also holds what the allocator keeps for reuse).
//
// Usage: tarvel_bench_statements [in|columns|create ...]   (default: every case and size)
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common.h"
#include "client/client.h"
#include "engine/engine.h"

[[noreturn]] void Fail(const char* what, const char* message) {
    fprintf(stderr, "tarvel_bench_statements: %s: %s\n", what, message);
    _exit(2);
}

namespace {

constexpr int kRows = 100000;
constexpr int kCommitEvery = 10000;
constexpr double kBudget = 1.0;  // seconds of timed runs per engine and case, after the first
constexpr int kMinRuns = 3;
constexpr int kMaxRuns = 25;
double g_sink = 0;  // keeps the reads of result values

// A line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB.
long StatusKiB(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) Fail("/proc/self/status", strerror(errno));
    char line[256];
    long kib = -1;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, key, n) == 0) kib = atol(line + n);
    fclose(f);
    if (kib < 0) Fail("/proc/self/status", key);
    return kib;
}

// The bytes the allocator has handed out and not got back, in KiB: what the
// process itself holds, without what the allocator keeps for reuse.
long HeapKiB() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Sets the peak resident memory (VmHWM) back to the resident memory now.
void ResetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f == nullptr || fputs("5", f) < 0 || fclose(f) != 0) Fail("/proc/self/clear_refs", strerror(errno));
}

// Keys in a scattered order over 0..kRows-1, each once for n <= kRows.
int KeyAt(long long step) { return static_cast<int>((step * 7919) % kRows); }

std::string InSql(int n) {
    std::string sql = "SELECT * FROM TT WHERE ID IN (";
    for (int i = 0; i < n; i++) {
        if (i > 0) sql += ", ";
        sql += std::to_string(KeyAt(i));
    }
    return sql + ")";
}

std::string ColumnsSql(int n) {
    static const char* const kCols[] = {"ID", "GRP", "NAME", "VAL"};
    std::string sql = "SELECT ";
    for (int i = 0; i < n; i++) {
        if (i > 0) sql += ", ";
        sql += kCols[i % 4];
    }
    return sql + " FROM TT WHERE ID = 4711";
}

std::string CreateSql(int n) {
    std::string sql = "CREATE TABLE WIDE (";
    char name[32];
    for (int i = 1; i <= n; i++) {
        snprintf(name, sizeof name, "%sA%05d INTEGER", i > 1 ? ", " : "", i);
        sql += name;
    }
    return sql + ")";
}

// ---- Tarvel1 ----------------------------------------------------------------------

DBCONNECTION* g_conn = nullptr;

void TRun(const char* sql) { TarvelExec(g_conn, sql); }

void TLoad() {
    if (Tarvel1_Init("StmtBench", "") != 1) Fail("Tarvel1_Init", "failed");
    char name[] = "STMTDB";
    g_conn = DBcreatedb(nullptr, nullptr, nullptr, name);
    if (DBconnstatus(g_conn) != DBCONN_OK) Fail("connect", g_conn->message);
    TRun("MAX 2000000000");
    TRun("CREATE TABLE TT (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)");
    TRun("CREATE UNIQUE INDEX TT_ID ON TT (ID)");
    for (int from = 0; from < kRows; from += kCommitEvery) {
        TRun("BEGIN");
        for (int id = from; id < from + kCommitEvery; id++) {
            char text[24];
            snprintf(text, sizeof text, "name%08d", id);
            TarvelInsertRow(g_conn, "TT", id, id % 1000, text, id * 0.25, true);
        }
        TRun("END");
    }
}

// Runs the statement and reads every cell as text; gives the rows (-1:
// refused, which only the wide CREATE TABLE may be).
long TStatement(const char* what, const std::string& sql) {
    DBRESULT* r = DBexec(g_conn, sql.c_str());
    long rows = 0;
    int s = DBresstatus(r);
    if (s == DB_TUPLES_OK) {
        rows = DBrescount(r);
        int cols = DBrescolumns(r);
        for (long i = 0; i < rows; i++)
            for (int c = 0; c < cols; c++) g_sink += DBresvalue(r, static_cast<int>(i), c)[0];
    } else if (s != DB_COMMAND_OK) {
        if (strcmp(what, "create") != 0) Fail(what, r->message);
        rows = -1;
    }
    DBresfree(r);
    if (strcmp(what, "create") == 0 && rows == 0) TRun("DROP TABLE WIDE");
    return rows;
}

// ---- SQLite -----------------------------------------------------------------------

void SLoad() {
    if (sqlite3_open(":memory:", &g_db) != SQLITE_OK) Fail("sqlite3_open", sqlite3_errmsg(g_db));
    SqliteExec("CREATE TABLE TT (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)");
    SqliteExec("CREATE UNIQUE INDEX TT_ID ON TT (ID)");
    sqlite3_stmt* s = SqlitePrepare("INSERT INTO TT VALUES (?, ?, ?, ?)");
    for (int from = 0; from < kRows; from += kCommitEvery) {
        SqliteExec("BEGIN");
        for (int id = from; id < from + kCommitEvery; id++) {
            char text[24];
            snprintf(text, sizeof text, "name%08d", id);
            sqlite3_bind_int(s, 1, id);
            sqlite3_bind_int(s, 2, id % 1000);
            sqlite3_bind_text(s, 3, text, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(s, 4, id * 0.25);
            if (sqlite3_step(s) != SQLITE_DONE) Fail("INSERT", sqlite3_errmsg(g_db));
            sqlite3_reset(s);
        }
        SqliteExec("COMMIT");
    }
    sqlite3_finalize(s);
}

long SStatement(const char* what, const std::string& sql) {
    long rows = 0;
    auto each = [](void* count, int cols, char** values, char**) {
        for (int c = 0; c < cols; c++)
            if (values[c] != nullptr) g_sink += values[c][0];
        ++*static_cast<long*>(count);
        return 0;
    };
    char* err = nullptr;
    if (sqlite3_exec(g_db, sql.c_str(), each, &rows, &err) != SQLITE_OK) {
        // Only its limit on columns may refuse a statement of these cases.
        if (strcmp(what, "in") == 0) Fail(what, err);
        sqlite3_free(err);
        return -1;
    }
    if (strcmp(what, "create") == 0) SqliteExec("DROP TABLE WIDE");
    return rows;
}

// ---- one case in a child ------------------------------------------------------------

// Prints "<median s> <peak KiB> <KiB after the first run> <KiB after the
// last> <heap KiB after the last> <rows>": the first three resident memory
// above the resident memory before the first run, the heap figure the
// allocator's bytes in use above those before it.
int RunCase(const char* what, bool tarvel, int n) {
    std::string sql = strcmp(what, "in") == 0        ? InSql(n)
                      : strcmp(what, "columns") == 0 ? ColumnsSql(n)
                      : strcmp(what, "create") == 0  ? CreateSql(n)
                                                     : std::string();
    if (sql.empty()) Fail("case", what);
    if (tarvel)
        TLoad();
    else
        SLoad();
    auto run = [&] { return tarvel ? TStatement(what, sql) : SStatement(what, sql); };
    // One statement of the same kind and a single item first, so that what
    // the first statement of a kind sets up once is not counted.
    const std::string small = strcmp(what, "in") == 0        ? InSql(1)
                              : strcmp(what, "columns") == 0 ? ColumnsSql(1)
                                                             : CreateSql(1);
    if (tarvel)
        TStatement(what, small);
    else
        SStatement(what, small);
    malloc_trim(0);
    long before = StatusKiB("VmRSS:");
    const long heap_before = HeapKiB();
    ResetPeak();
    double t0 = Now();
    long rows = run();
    std::vector<double> times = {Now() - t0};
    long peak = StatusKiB("VmHWM:") - before;
    long after_first = StatusKiB("VmRSS:") - before;
    double start = Now();
    while (static_cast<int>(times.size()) < kMinRuns ||
           (static_cast<int>(times.size()) < kMaxRuns && Now() - start < kBudget)) {
        double a = Now();
        if (run() != rows) Fail(what, "rows differ between runs");
        times.push_back(Now() - a);
    }
    long after_last = StatusKiB("VmRSS:") - before;
    long heap_after = HeapKiB() - heap_before;
    std::sort(times.begin(), times.end());
    printf("%.6f %ld %ld %ld %ld %ld\n", times[times.size() / 2], peak, after_first, after_last, heap_after,
           rows);
    fflush(stdout);
    // No exit handlers: nothing of the run needs saving.
    _exit(0);
}

// ---- the parent ---------------------------------------------------------------------

std::string g_root;

struct Figures {
    double seconds = 0;
    long peak = 0, after_first = 0, after_last = 0, heap_after = 0, rows = 0;
};

// Runs one case in a new process, its data root in a directory of its own.
Figures Child(const char* what, bool tarvel, int n) {
    const std::string dir = g_root + "/" + what + "_" + std::to_string(n) + (tarvel ? "_t" : "_s");
    const std::string out =
        RunChild({"--case", what, tarvel ? "tarvel" : "sqlite", std::to_string(n), dir}, what);
    Figures f;
    if (sscanf(out.c_str(), "%lf %ld %ld %ld %ld %ld", &f.seconds, &f.peak, &f.after_first, &f.after_last,
               &f.heap_after, &f.rows) != 6)
        Fail(what, "no figures");
    return f;
}

std::string Ms(double seconds) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", seconds * 1e3);
    return buf;
}

std::string MiB(long kib) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", kib / 1024.0);
    return buf;
}

std::string Rows(long rows) { return rows < 0 ? "refused" : std::to_string(rows); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "--case") == 0) {
        std::error_code ec;
        std::filesystem::create_directories(argv[5], ec);
        setenv("TARVEL_PATH", argv[5], 1);
        return RunCase(argv[2], strcmp(argv[3], "tarvel") == 0, atoi(argv[4]));
    }
    struct Size {
        const char* what;
        int n;
        const char* label;
    };
    const std::vector<Size> all = {
        {"in", 1000, "IN list"},           {"in", 10000, "IN list"},
        {"in", 100000, "IN list"},         {"columns", 1000, "select list"},
        {"columns", 10000, "select list"}, {"columns", 100000, "select list"},
        {"create", 1000, "CREATE TABLE"},  {"create", 10000, "CREATE TABLE"},
    };
    std::vector<Size> sizes;
    for (const Size& s : all) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; i++) wanted = wanted || strcmp(argv[i], s.what) == 0;
        if (wanted) sizes.push_back(s);
    }
    // The data roots lie in memory where the system has a tmpfs, so that
    // CREATE TABLE's definition file and its syncs are timed as the work
    // they are, not as the disk's latency (SQLite's database is in memory).
    char shm_root[] = "/dev/shm/tarvel_bench_statements.XXXXXX";
    char tmp_root[] = "/tmp/tarvel_bench_statements.XXXXXX";
    char* root = mkdtemp(shm_root);
    if (root == nullptr) root = mkdtemp(tmp_root);
    if (root == nullptr) Fail("mkdtemp", strerror(errno));
    g_root = root;

    printf("Data roots under %s\n", root);
    printf("One statement of n items on a table of %d rows (times in ms, memory in MiB above the\n", kRows);
    printf("resident memory before the statement; \"after\": resident after its first run, after the last\n");
    printf("run, and the allocator's bytes in use after the last run)\n\n");
    printf(
        "| statement | n | T1 ms | SQLite ms | ratio | T1 peak | SQLite peak | ratio | T1 after | "
        "SQLite after | T1 rows | SQLite rows |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---|---|---:|---:|\n");
    for (const Size& s : sizes) {
        Figures t = Child(s.what, true, s.n);
        Figures q = Child(s.what, false, s.n);
        printf("| %s | %d | %s | %s | %.2f | %s | %s | %.2f | %s / %s / %s | %s / %s / %s | %s | %s |\n",
               s.label, s.n, Ms(t.seconds).c_str(), Ms(q.seconds).c_str(), t.seconds / q.seconds,
               MiB(t.peak).c_str(), MiB(q.peak).c_str(), q.peak > 0 ? double(t.peak) / double(q.peak) : 0.0,
               MiB(t.after_first).c_str(), MiB(t.after_last).c_str(), MiB(t.heap_after).c_str(),
               MiB(q.after_first).c_str(), MiB(q.after_last).c_str(), MiB(q.heap_after).c_str(),
               Rows(t.rows).c_str(), Rows(q.rows).c_str());
        fflush(stdout);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return g_sink == 42 ? 1 : 0;
}
