// What the index upkeep keeps after statements that change every row: a
// table TB (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT) of n
// rows with one ordinary index, on GRP (ID % 1000), goes through
//   BEGIN; UPDATE TB SET GRP = 5; DELETE FROM TB; ABORT; DROP TABLE TB
// and the process then hands its free memory back to the system
// (malloc_trim). Printed: the resident memory above what the process held
// before the table was made, once with the index moves of those statements
// held and made at once (the engine's way) and once with every move made
// as it comes (IDXSORT_HoldOff, the tests' reference); and the time of each
// statement. What both runs keep is the pools of index blocks, which are
// never given back; what the held run keeps beyond that is the held-move
// state of the index upkeep, which it gives back above its bound.
//
// Every run is a process of its own (this program started again with
// --case), so that one run's heap does not count towards the other's.
//
// Usage: tarvel_bench_upkeep [rows]   (default 1000000)
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/common.h"
#include "client/client.h"
#include "engine/engine.h"
#include "engine/store/idxsort.h"
#include "engine/testhooks.h"

[[noreturn]] void Fail(const char* what, const char* message) {
    fprintf(stderr, "tarvel_bench_upkeep: %s: %s\n", what, message);
    _exit(2);
}

namespace {

constexpr int kGroups = 1000;
constexpr int kCommitEvery = 10000;
char g_dbname[] = "UPKEEPDB";
DBCONNECTION* g_conn = nullptr;

// Resident memory of this process now, in KiB.
long ResidentKiB() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) Fail("/proc/self/statm", strerror(errno));
    long pages = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) Fail("/proc/self/statm", "unreadable");
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void Run(const char* sql) { TarvelExec(g_conn, sql); }

// INSERT STD of one row, as generated table-access code sends it.
void Insert(int id) {
    char name[24];
    snprintf(name, sizeof name, "name%08d", id);
    TarvelInsertRow(g_conn, "TB", id, id % kGroups, name, id * 0.25 + 0.125, true);
}

// One run; prints "<KiB above the start> <seconds of UPDATE> <of DELETE>
// <of ABORT> <bytes of held-move arrays kept> <whole blocks waiting> <short
// blocks waiting>".
void RunCase(bool held, int n) {
    if (Tarvel1_Init("UpkeepBench", "") != 1) Fail("Tarvel1_Init", "failed");
    g_conn = DBcreatedb(nullptr, nullptr, nullptr, g_dbname);
    if (DBconnstatus(g_conn) != DBCONN_OK) Fail("connect", g_conn->message);
    IDXSORT_HoldOff = held ? 0 : 1;
    malloc_trim(0);
    const long base = ResidentKiB();
    Run("CREATE TABLE TB (ID INTEGER, GRP INTEGER, NAME CHARACTER(20), VAL FLOAT)");
    Run("CREATE INDEX TB_GRP ON TB (GRP)");
    for (int from = 0; from < n; from += kCommitEvery) {
        Run("BEGIN");
        for (int id = from; id < n && id < from + kCommitEvery; id++) Insert(id);
        Run("END");
    }
    Run("BEGIN");
    double t0 = Now();
    Run("UPDATE TB SET GRP = 5");
    const double update = Now() - t0;
    t0 = Now();
    Run("DELETE FROM TB");
    const double del = Now() - t0;
    t0 = Now();
    Run("ABORT");
    const double abort = Now() - t0;
    Run("DROP TABLE TB");
    malloc_trim(0);
    printf("%ld %.6f %.6f %.6f %lld %d %d\n", ResidentKiB() - base, update, del, abort,
           static_cast<long long>(IDXSORT_HeldBytes()), IDXSORT_PoolCount(), IDXSORT_ShortPoolCount());
    fflush(stdout);
    _exit(0);  // no exit handlers: nothing is to be saved
}

std::string g_root;

// Runs one case in a new process, in a data root of its own (each run
// creates the database afresh), and gives back what it printed.
std::string Child(bool held, int n) {
    const std::string dir = g_root + (held ? "/held" : "/atonce");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return RunChild({"--case", held ? "held" : "atonce", std::to_string(n), dir}, held ? "held" : "atonce");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--case") == 0) {
        setenv("TARVEL_PATH", argv[4], 1);
        RunCase(strcmp(argv[2], "held") == 0, atoi(argv[3]));
        return 0;
    }
    const int n = argc > 1 ? atoi(argv[1]) : 1000000;
    if (n <= 0) Fail("rows", "usage: tarvel_bench_upkeep [rows]");
    char root[] = "/tmp/tarvel_bench_upkeep.XXXXXX";
    if (mkdtemp(root) == nullptr) Fail("mkdtemp", strerror(errno));
    g_root = root;

    printf(
        "%d rows, one index: BEGIN; UPDATE TB SET GRP = 5; DELETE FROM TB; ABORT; DROP TABLE; malloc_trim\n",
        n);
    printf("%-24s | %8s | %10s | %12s | %9s %9s %9s\n", "index moves", "MiB kept", "held KiB", "blocks w/s",
           "UPDATE s", "DELETE s", "ABORT s");
    for (const bool held : {true, false}) {
        long kib = 0;
        double update = 0, del = 0, abort = 0;
        long long held_bytes = 0;
        int whole = 0, short_blocks = 0;
        if (sscanf(Child(held, n).c_str(), "%ld %lf %lf %lf %lld %d %d", &kib, &update, &del, &abort,
                   &held_bytes, &whole, &short_blocks) != 7)
            Fail("case", "no figures");
        printf("%-24s | %8.1f | %10.1f | %5d/%-6d | %9.3f %9.3f %9.3f\n",
               held ? "held (the engine's way)" : "made at once", kib / 1024.0, held_bytes / 1024.0, whole,
               short_blocks, update, del, abort);
        fflush(stdout);
    }
    printf(
        "(MiB kept: resident memory above the start after DROP TABLE and malloc_trim; held KiB: the\n"
        "held-move arrays kept; blocks w/s: whole and short index blocks waiting in the pools)\n");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
