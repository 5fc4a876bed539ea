// Memory and start-up beside SQLite. Every measurement runs in a process of
// its own (this program started again with --case), so that one case's heap
// never counts towards another's high-water mark.
//
// The table of every case, with a unique index on ID and an ordinary index
// on GRP, in both engines:
//   TAB (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)
// ID runs 0..n-1 in ascending order, GRP is ID % 1000, NAME a text made from
// the ID, VAL a float made from it. Loads commit every 10,000 rows.
//
// Cases, each at 10,000, 100,000 and 1,000,000 rows:
//   memory   peak resident memory of the process above what it held before
//            the engine started, after loading the rows (Tarvel1: INSERT STD
//            requests as generated code sends them; SQLite: a prepared
//            INSERT on ":memory:").
//   start-up the time from nothing to a table ready for queries, with the
//            rows saved by an earlier process: Tarvel1_Init and a CONNECT
//            that loads the data and index files, against SQLite opening the
//            same rows saved in a database file and copying it whole into
//            ":memory:" with the backup API (so that both end with every row
//            in memory, as Tarvel1 keeps them). The file is in the page cache
//            in both cases. Each run is a new process; the two engines run
//            in turn and the median of each counts.
//   point    one SELECT * ... WHERE ID = <key> by scattered keys (Tarvel1:
//            SQL text through DBexec; SQLite: a prepared statement).
//   dup      one INSERT whose ID exists already, refused by the unique index.
//   read     peak resident memory, as for "memory", after loading the rows
//            and then reading SELECT * FROM TAB ORDER BY VAL in full as
//            text (Tarvel1: DBexec and DBresvalue of every cell, the
//            result freed afterwards; SQLite: sqlite3_exec, whose callback
//            gets every cell as text).
//
// Usage: tarvel_bench_memory [max-rows]   (default 1000000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/common.h"
#include "client/client.h"
#include "engine/engine.h"

[[noreturn]] void Fail(const char* what, const char* message) {
    fprintf(stderr, "tarvel_bench_memory: %s: %s\n", what, message);
    _exit(2);
}

namespace {

constexpr int kGroups = 1000;
constexpr int kCommitEvery = 10000;
constexpr int kProbes = 20000;      // point selects and duplicate checks per size
constexpr int kStartupRuns = 7;     // start-ups of each engine, in turn; the median counts
const char kSystem[] = "MemBench";  // Tarvel1's system name (data root MemBench.dat)
const char kDbName[] = "MEMDB";
double g_sink = 0;  // keeps the reads of result values (printed at the end of a case)

// Peak resident set of this process so far, in KiB.
long PeakKiB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double ValOf(int id) { return id * 0.25 + 0.125; }
void NameOf(int id, char* out, size_t size) { snprintf(out, size, "name%08d", id); }
// Keys in a scattered order over 0..n-1.
int KeyAt(long long step, int n) { return static_cast<int>((step * 2654435761LL) % n); }

// ---- Tarvel1 ----------------------------------------------------------------

DBCONNECTION* g_conn = nullptr;

void TStart() {
    if (Tarvel1_Init(kSystem, "") != 1) Fail("Tarvel1_Init", "failed");
}

void TConnect(bool create) {
    char name[sizeof kDbName];
    memcpy(name, kDbName, sizeof name);
    g_conn =
        create ? DBcreatedb(nullptr, nullptr, nullptr, name) : DBconnectdb(nullptr, nullptr, nullptr, name);
    if (DBconnstatus(g_conn) != DBCONN_OK) Fail("connect", g_conn->message);
}

void TRun(const char* sql) { TarvelExec(g_conn, sql); }

// INSERT STD of one row; returns the reply's status.
int TInsert(int id) {
    char name[24];
    NameOf(id, name, sizeof name);
    return TarvelInsertRow(g_conn, "TAB", id, id % kGroups, name, ValOf(id), false);
}

void TLoad(int n) {
    TRun("CREATE TABLE TAB (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)");
    TRun("CREATE UNIQUE INDEX TAB_ID ON TAB (ID)");
    TRun("CREATE INDEX TAB_GRP ON TAB (GRP)");
    for (int from = 0; from < n; from += kCommitEvery) {
        TRun("BEGIN");
        for (int id = from; id < n && id < from + kCommitEvery; id++)
            if (TInsert(id) != DB_COMMAND_OK) Fail("INSERT", "refused");
        TRun("END");
    }
}

double TPoint(int n) {
    char sql[96];
    double t0 = Now();
    for (int i = 0; i < kProbes; i++) {
        snprintf(sql, sizeof sql, "SELECT * FROM TAB WHERE ID = %d", KeyAt(i, n));
        DBRESULT* r = DBexec(g_conn, sql);
        if (DBresstatus(r) != DB_TUPLES_OK || DBrescount(r) != 1) Fail("point select", "not one row");
        for (int c = 0; c < 4; c++) g_sink += DBresrawvalue(r, 0, c)[0];
        DBresfree(r);
    }
    return (Now() - t0) / kProbes;
}

double TDuplicate(int n) {
    TRun("BEGIN");
    double t0 = Now();
    for (int i = 0; i < kProbes; i++)
        if (TInsert(KeyAt(i, n)) == DB_COMMAND_OK) Fail("duplicate", "accepted");
    double t = (Now() - t0) / kProbes;
    TRun("END");
    return t;
}

// ---- SQLite -----------------------------------------------------------------

void SOpen(const char* path) {
    if (sqlite3_open(path, &g_db) != SQLITE_OK) Fail("sqlite3_open", sqlite3_errmsg(g_db));
}

int SInsert(sqlite3_stmt* s, int id) {
    char name[24];
    NameOf(id, name, sizeof name);
    sqlite3_bind_int(s, 1, id);
    sqlite3_bind_int(s, 2, id % kGroups);
    sqlite3_bind_text(s, 3, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 4, ValOf(id));
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
}

void SLoad(int n) {
    SqliteExec("CREATE TABLE TAB (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)");
    SqliteExec("CREATE UNIQUE INDEX TAB_ID ON TAB (ID)");
    SqliteExec("CREATE INDEX TAB_GRP ON TAB (GRP)");
    sqlite3_stmt* s = SqlitePrepare("INSERT INTO TAB VALUES (?, ?, ?, ?)");
    for (int from = 0; from < n; from += kCommitEvery) {
        SqliteExec("BEGIN");
        for (int id = from; id < n && id < from + kCommitEvery; id++)
            if (SInsert(s, id) != SQLITE_DONE) Fail("INSERT", sqlite3_errmsg(g_db));
        SqliteExec("COMMIT");
    }
    sqlite3_finalize(s);
}

double SPoint(int n) {
    sqlite3_stmt* s = SqlitePrepare("SELECT * FROM TAB WHERE ID = ?");
    double t0 = Now();
    for (int i = 0; i < kProbes; i++) {
        sqlite3_bind_int(s, 1, KeyAt(i, n));
        int rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // Each column in its own type, as Tarvel1's rows are read raw.
            g_sink += sqlite3_column_int(s, 0) + sqlite3_column_int(s, 1) + sqlite3_column_text(s, 2)[0] +
                      sqlite3_column_double(s, 3);
            rows++;
        }
        sqlite3_reset(s);
        if (rows != 1) Fail("point select", "not one row");
    }
    double t = (Now() - t0) / kProbes;
    sqlite3_finalize(s);
    return t;
}

double SDuplicate(int n) {
    sqlite3_stmt* s = SqlitePrepare("INSERT INTO TAB VALUES (?, ?, ?, ?)");
    SqliteExec("BEGIN");
    double t0 = Now();
    for (int i = 0; i < kProbes; i++)
        if (SInsert(s, KeyAt(i, n)) != SQLITE_CONSTRAINT) Fail("duplicate", "accepted");
    double t = (Now() - t0) / kProbes;
    SqliteExec("COMMIT");
    sqlite3_finalize(s);
    return t;
}

// ---- the cases, each run in a child ---------------------------------------------

std::string g_root;  // the parent's scratch directory

std::string SqliteFile(int n) { return g_root + "/sqlite_" + std::to_string(n) + ".db"; }

// Loads n rows and prints "<peak KiB above the start> <point s> <dup s>".
void CaseLoad(bool tarvel, int n) {
    long base = PeakKiB();
    if (tarvel) {
        TStart();
        TConnect(true);
        TRun("MAX 1000000");
        TLoad(n);
    } else {
        SOpen(":memory:");
        SLoad(n);
    }
    long peak = PeakKiB() - base;
    double point = tarvel ? TPoint(n) : SPoint(n);
    double dup = tarvel ? TDuplicate(n) : SDuplicate(n);
    printf("%ld %.9f %.9f\n", peak, point, dup);
}

// The select of the read case, in both engines.
const char kReadSql[] = "SELECT * FROM TAB ORDER BY VAL";

// Loads n rows, reads the whole sorted table as text and prints
// "<peak KiB above the start>".
void CaseRead(bool tarvel, int n) {
    long base = PeakKiB();
    long rows = 0;
    if (tarvel) {
        TStart();
        // The million-row result needs more than the default result-size limit.
        Result_MemLimit = STARTUP_MEMLIMIT_MAX;
        TConnect(true);
        TRun("MAX 2000000000");
        TLoad(n);
        DBRESULT* r = DBexec(g_conn, kReadSql);
        if (DBresstatus(r) != DB_TUPLES_OK) Fail(kReadSql, r->message);
        rows = DBrescount(r);
        int cols = DBrescolumns(r);
        for (int i = 0; i < rows; i++)
            for (int c = 0; c < cols; c++) g_sink += DBresvalue(r, i, c)[0];
        DBresfree(r);
    } else {
        SOpen(":memory:");
        SLoad(n);
        auto each = [](void* count, int cols, char** values, char**) {
            for (int c = 0; c < cols; c++) g_sink += values[c][0];
            ++*static_cast<long*>(count);
            return 0;
        };
        char* err = nullptr;
        if (sqlite3_exec(g_db, kReadSql, each, &rows, &err) != SQLITE_OK) Fail(kReadSql, err);
    }
    if (rows != n) Fail("read", "rows missing");
    printf("%ld\n", PeakKiB() - base);
}

// Leaves n rows saved on disk for the start-up case.
void CaseSave(bool tarvel, int n) {
    if (tarvel) {
        TStart();
        TConnect(true);
        TLoad(n);
        TRun("SET TABLE TAB STATIC");
        TRun("SAVE DATABASE");
    } else {
        SOpen(SqliteFile(n).c_str());
        SLoad(n);
        sqlite3_close(g_db);
    }
    printf("0\n");
}

// Starts from the saved rows; prints "<seconds> <peak KiB above the start>".
void CaseStartup(bool tarvel, int n) {
    long base = PeakKiB();
    double t0 = Now();
    if (tarvel) {
        TStart();
        TConnect(false);
    } else {
        sqlite3* file = nullptr;
        if (sqlite3_open_v2(SqliteFile(n).c_str(), &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            Fail("sqlite3_open", "saved file");
        SOpen(":memory:");
        sqlite3_backup* b = sqlite3_backup_init(g_db, "main", file, "main");
        if (b == nullptr) Fail("sqlite3_backup_init", sqlite3_errmsg(g_db));
        sqlite3_backup_step(b, -1);
        if (sqlite3_backup_finish(b) != SQLITE_OK) Fail("backup", sqlite3_errmsg(g_db));
        sqlite3_close(file);
    }
    double t = Now() - t0;
    long peak = PeakKiB() - base;
    // The rows must all be there.
    if (tarvel) {
        DBRESULT* r = DBexec(g_conn, "SELECT COUNT(*) FROM TAB");
        int32_t count = 0;
        if (DBresstatus(r) == DB_TUPLES_OK) memcpy(&count, DBresrawvalue(r, 0, 0), 4);
        DBresfree(r);
        if (count != n) Fail("start-up", "rows missing");
    } else {
        sqlite3_stmt* s = SqlitePrepare("SELECT COUNT(*) FROM TAB");
        if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != n) Fail("start-up", "rows missing");
        sqlite3_finalize(s);
    }
    printf("%.6f %ld\n", t, peak);
}

int RunCase(const char* what, bool tarvel, int n) {
    // Tarvel1's data root: one per size, shared by the save and the start-ups.
    // The load and read cases each create their database afresh.
    const char* kind = strcmp(what, "load") == 0 ? "load_" : strcmp(what, "read") == 0 ? "read_" : "saved_";
    std::string dir = g_root + "/" + kind + std::to_string(n);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    setenv("TARVEL_PATH", dir.c_str(), 1);
    if (strcmp(what, "load") == 0)
        CaseLoad(tarvel, n);
    else if (strcmp(what, "read") == 0)
        CaseRead(tarvel, n);
    else if (strcmp(what, "save") == 0)
        CaseSave(tarvel, n);
    else if (strcmp(what, "startup") == 0)
        CaseStartup(tarvel, n);
    else
        Fail("case", what);
    fflush(stdout);
    // No exit handlers: Tarvel1's would save the table again.
    _exit(0);
}

// ---- the parent ------------------------------------------------------------------------

// Runs one case in a new process and gives back what it printed.
std::string Child(const char* what, bool tarvel, int n) {
    return RunChild({"--case", what, tarvel ? "tarvel" : "sqlite", std::to_string(n), g_root}, what);
}

struct LoadResult {
    long peak = 0;
    double point = 0, dup = 0;
};

LoadResult Load(bool tarvel, int n) {
    LoadResult r;
    if (sscanf(Child("load", tarvel, n).c_str(), "%ld %lf %lf", &r.peak, &r.point, &r.dup) != 3)
        Fail("load", "no figures");
    return r;
}

// Peak KiB of the read case.
long Read(bool tarvel, int n) {
    long peak = 0;
    if (sscanf(Child("read", tarvel, n).c_str(), "%ld", &peak) != 1) Fail("read", "no figures");
    return peak;
}

struct StartupResult {
    double seconds = 0;  // median
    long peak = 0;       // peak memory of the median run
};

// Start-ups of both engines in turn, each in a new process; the median of each.
void Startup(int n, StartupResult* tarvel, StartupResult* sqlite) {
    // Each engine's saved rows live in a data root of their own.
    Child("save", true, n);
    Child("save", false, n);
    std::vector<std::pair<double, long>> runs[2];
    for (int i = 0; i < kStartupRuns; i++) {
        for (int e = 0; e < 2; e++) {
            double t = 0;
            long peak = 0;
            if (sscanf(Child("startup", e == 0, n).c_str(), "%lf %ld", &t, &peak) != 2)
                Fail("startup", "no figures");
            runs[e].emplace_back(t, peak);
        }
    }
    StartupResult* out[2] = {tarvel, sqlite};
    for (int e = 0; e < 2; e++) {
        std::sort(runs[e].begin(), runs[e].end());
        out[e]->seconds = runs[e][runs[e].size() / 2].first;
        out[e]->peak = runs[e][runs[e].size() / 2].second;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "--case") == 0) {
        g_root = argv[5];
        return RunCase(argv[2], strcmp(argv[3], "tarvel") == 0, atoi(argv[4]));
    }
    int max_rows = argc > 1 ? atoi(argv[1]) : 1000000;
    char root[] = "/tmp/tarvel_bench_memory.XXXXXX";
    if (mkdtemp(root) == nullptr) Fail("mkdtemp", strerror(errno));
    g_root = root;

    std::vector<int> sizes;
    for (int n = 10000; n <= max_rows; n *= 10) sizes.push_back(n);

    printf("Peak memory after loading (MiB above the process's start) and per-operation times\n");
    printf("%9s | %9s %9s %6s | %11s %11s %6s | %11s %11s %6s\n", "rows", "Tarvel1", "SQLite", "ratio",
           "point T1", "point SQL", "ratio", "dup T1", "dup SQL", "ratio");
    for (int n : sizes) {
        LoadResult t = Load(true, n), s = Load(false, n);
        printf("%9d | %9.1f %9.1f %6.2f | %9.2fus %9.2fus %6.2f | %9.2fus %9.2fus %6.2f\n", n,
               t.peak / 1024.0, s.peak / 1024.0, double(t.peak) / double(s.peak), t.point * 1e6,
               s.point * 1e6, t.point / s.point, t.dup * 1e6, s.dup * 1e6, t.dup / s.dup);
        fflush(stdout);
    }

    printf("\nPeak memory after loading and reading %s in full as text (MiB above the process's start)\n",
           kReadSql);
    printf("%9s | %9s %9s %6s\n", "rows", "Tarvel1", "SQLite", "ratio");
    for (int n : sizes) {
        long t = Read(true, n), s = Read(false, n);
        printf("%9d | %9.1f %9.1f %6.2f\n", n, t / 1024.0, s / 1024.0, double(t) / double(s));
        fflush(stdout);
    }

    printf(
        "\nStart-up from saved rows, each in a new process (median of %d in turn; SQLite: file copied into "
        ":memory: by the backup API)\n",
        kStartupRuns);
    printf("%9s | %9s %9s %6s | %9s %9s %6s\n", "rows", "T1 ms", "SQL ms", "ratio", "T1 MiB", "SQL MiB",
           "ratio");
    for (int n : sizes) {
        StartupResult t, s;
        Startup(n, &t, &s);
        printf("%9d | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f\n", n, t.seconds * 1e3, s.seconds * 1e3,
               t.seconds / s.seconds, t.peak / 1024.0, s.peak / 1024.0, double(t.peak) / double(s.peak));
        fflush(stdout);
    }

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
