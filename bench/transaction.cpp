// One transaction whose logged requests reach about a gigabyte: inside one
// BEGIN ... END, the one row of a secure table TB (ID INTEGER, TXT
// CHARACTER(9000)) is updated again and again with a text of 9,000
// characters, each UPDATE a request of some 9 KB that the connection keeps
// in its redo buffer until END appends them all to redo.log. Printed: the
// time of the UPDATEs, how often the redo buffer grew (a reallocation each;
// seen after every statement), its final size, the resident memory at its
// peak, and the time of the END that writes and syncs the log; SQLite's
// time for the same UPDATEs in one transaction (prepared, ":memory:") for
// scale.
//
// The data root is made in /dev/shm where it can be (else /tmp), so that
// the END's write and sync of the log is not the disk's time.
//
// Usage: tarvel_bench_transaction [megabytes]   (default 1024)
#include <sqlite3.h>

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
#include "engine/catalog/catalog.h"
#include "engine/engine.h"

[[noreturn]] void Fail(const char* what, const char* message) {
    fprintf(stderr, "tarvel_bench_transaction: %s: %s\n", what, message);
    exit(1);
}

namespace {

constexpr int kTextBytes = 9000;  // an SQL text literal holds at most 9,998

// The peak resident memory of this process so far, in MiB.
double PeakMiB() {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) Fail("/proc/self/status", strerror(errno));
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib / 1024.0;
}

// The largest redo buffer of the engine's connections (the bench has one).
int64_t RedoCapacity() {
    int64_t cap = 0;
    for (int i = 0; i < DB_ConnCount; i++)
        if (DB_Conns[i].redo_capacity > cap) cap = DB_Conns[i].redo_capacity;
    return cap;
}

// The text of update k: 9,000 letters that differ from one update to the next.
std::string Text(int k) {
    std::string t(kTextBytes, 'A');
    for (int i = 0; i < kTextBytes; i += 97) t[size_t(i)] = char('A' + (k + i) % 26);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? atol(argv[1]) : 1024;
    if (megabytes <= 0) Fail("megabytes", "usage: tarvel_bench_transaction [megabytes]");
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string root = base + "/tarvel_bench_transaction.XXXXXX";
    if (mkdtemp(root.data()) == nullptr) Fail("mkdtemp", strerror(errno));
    setenv("TARVEL_PATH", root.c_str(), 1);

    if (Tarvel1_Init("TxnBench", "") != 1) Fail("Tarvel1_Init", "failed");
    char dbname[] = "TXNDB";
    DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, dbname);
    if (DBconnstatus(conn) != DBCONN_OK) Fail("connect", conn->message);
    TarvelExec(conn, "CREATE TABLE TB (ID INTEGER, TXT CHARACTER(9000))");
    TarvelExec(conn, "CREATE UNIQUE INDEX TB_ID ON TB (ID)");
    TarvelExec(conn, "SET TABLE TB SECURE");
    TarvelExec(conn, "BEGIN");
    TarvelExec(conn, "INSERT INTO TB VALUES (1, 'start')");
    TarvelExec(conn, "END");

    const std::string prefix = "UPDATE TB SET TXT = '";
    const std::string suffix = "' WHERE ID = 1";
    const long updates = megabytes * 1024 * 1024 / (kTextBytes + 64) + 1;
    std::vector<std::string> texts;
    for (int k = 0; k < 26; k++) texts.push_back(prefix + Text(k) + suffix);

    TarvelExec(conn, "BEGIN");
    int64_t cap = RedoCapacity();
    long growths = 0;
    const double t0 = Now();
    for (long k = 0; k < updates; k++) {
        TarvelExec(conn, texts[size_t(k % 26)].c_str());
        const int64_t now = RedoCapacity();
        if (now != cap) growths++;
        cap = now;
    }
    const double t_updates = Now() - t0;
    int64_t used = 0;
    for (int i = 0; i < DB_ConnCount; i++) used = std::max(used, DB_Conns[i].redo_used);
    const double t1 = Now();
    TarvelExec(conn, "END");
    const double t_end = Now() - t1;
    const double peak = PeakMiB();

    // SQLite: the same updates in one transaction, prepared.
    if (sqlite3_open(":memory:", &g_db) != SQLITE_OK) Fail("sqlite3_open", "failed");
    SqliteExec("CREATE TABLE TB (ID INTEGER, TXT TEXT)");
    SqliteExec("CREATE UNIQUE INDEX TB_ID ON TB (ID)");
    SqliteExec("INSERT INTO TB VALUES (1, 'start')");
    sqlite3_stmt* up = SqlitePrepare("UPDATE TB SET TXT = ? WHERE ID = 1");
    std::vector<std::string> plain;
    for (int k = 0; k < 26; k++) plain.push_back(Text(k));
    const double t2 = Now();
    SqliteExec("BEGIN");
    for (long k = 0; k < updates; k++) {
        const std::string& t = plain[size_t(k % 26)];
        sqlite3_bind_text(up, 1, t.data(), int(t.size()), SQLITE_STATIC);
        if (sqlite3_step(up) != SQLITE_DONE) Fail("sqlite UPDATE", sqlite3_errmsg(g_db));
        sqlite3_reset(up);
    }
    SqliteExec("COMMIT");
    const double t_sqlite = Now() - t2;
    sqlite3_finalize(up);
    sqlite3_close(g_db);

    printf("one transaction of %ld UPDATEs of a %d-character text (%.1f MiB logged)\n", updates, kTextBytes,
           used / 1048576.0);
    printf("%-28s %10.3f s\n", "UPDATEs (Tarvel1)", t_updates);
    printf("%-28s %10ld\n", "redo buffer growths", growths);
    printf("%-28s %10.1f MiB\n", "redo buffer at END", cap / 1048576.0);
    printf("%-28s %10.1f MiB\n", "peak resident memory", peak);
    printf("%-28s %10.3f s\n", "END (write and sync)", t_end);
    printf("%-28s %10.3f s  (ratio %.2f)\n", "UPDATEs (SQLite)", t_sqlite, t_updates / t_sqlite);
    fflush(stdout);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    _exit(0);  // no exit save: the table is secure, the log is gone with the root
}
