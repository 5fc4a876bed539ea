// What the engine lock costs (engine/entry/exits.cpp): every request that
// process_sql runs holds it, so that the saver thread acts on a stop signal
// only between requests. Measured without contention, beside the cheapest
// requests it brackets, in one run:
//   pair     an EXIT_RequestBegin / EXIT_RequestEnd pair on its own;
//   empty    process_sql of an empty request (reply buffer, lock, the error
//            reply): the least a request costs;
//   point    process_sql of a SELECT of one row by its unique key, the
//            request built once, as generated code sends it;
//   exec     the same SELECT as SQL text through DBexec (compile, request,
//            decode), as most programs send it.
// Each figure is the median of several rounds of at least 0.2 s.
//
//   tarvel_bench_requestlock [--rounds=N]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/client.h"
#include "engine/engine.h"

namespace {

[[noreturn]] void Fail(const char* what, const char* message) {
    std::fprintf(stderr, "tarvel_bench_requestlock: %s: %s\n", what, message);
    std::exit(1);
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

volatile int g_sink = 0;

// Nanoseconds per call of fn: the median over the rounds, each of at least
// 0.2 s, the count of calls per round fixed by a first trial.
template <class Fn>
double NanosPerCall(int rounds, Fn fn) {
    long n = 1;
    for (;;) {
        const double t0 = Now();
        for (long i = 0; i < n; i++) fn();
        if (Now() - t0 > 0.05) break;
        n *= 2;
    }
    n *= 4;
    std::vector<double> per;
    for (int r = 0; r < rounds; r++) {
        const double t0 = Now();
        for (long i = 0; i < n; i++) fn();
        per.push_back((Now() - t0) * 1e9 / static_cast<double>(n));
    }
    std::sort(per.begin(), per.end());
    return per[per.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else {
            std::fprintf(stderr, "usage: tarvel_bench_requestlock [--rounds=N]\n");
            return 2;
        }
    }
    if (rounds < 1) rounds = 1;

    static char root[] = "/tmp/tarvel_bench_lock.XXXXXX";
    if (mkdtemp(root) == nullptr) Fail("mkdtemp", std::strerror(errno));
    setenv("TARVEL_PATH", root, 1);
    // Registered before the engine's own exit work, so it runs after it.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    if (Tarvel1_Init("LockBench", "") != 1) Fail("Tarvel1_Init", "refused");
    char name[] = "LOCKBENCH";
    DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, name);
    if (DBconnstatus(conn) != DBCONN_OK) Fail("DBcreatedb", conn->message);
    auto run = [conn](const char* sql) {
        DBRESULT* r = DBexec(conn, sql);
        if (DBresstatus(r) != DB_COMMAND_OK && DBresstatus(r) != DB_TUPLES_OK) Fail(sql, r->message);
        DBresfree(r);
    };
    run("CREATE TABLE TL (ID INTEGER, NAME CHARACTER(20))");
    run("CREATE UNIQUE INDEX TL_ID ON TL (ID)");
    run("BEGIN");
    for (int id = 0; id < 1000; id++)
        run(("INSERT INTO TL VALUES (" + std::to_string(id) + ", 'name')").c_str());
    run("END");

    const char* select = "SELECT * FROM TL WHERE ID = 500";
    // The request DBexec built for the SELECT (it stays in the query
    // buffer), kept to be sent again.
    DBRESULT* once = DBexec(conn, select);
    if (DBresstatus(once) != DB_TUPLES_OK || DBrescount(once) != 1) Fail(select, once->message);
    DBresfree(once);
    const std::string point(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used));
    const char empty[1] = {DBCMD_None};

    const double pair = NanosPerCall(rounds, [] {
        EXIT_RequestBegin();
        EXIT_RequestEnd();
    });
    const double bare = NanosPerCall(rounds, [&] {
        process_sql(conn->Conn_Id, empty, 1);
        g_sink = g_sink + DB_ResultBuffer.data[0];
    });
    const double one = NanosPerCall(rounds, [&] {
        process_sql(conn->Conn_Id, point.data(), static_cast<int>(point.size()));
        g_sink = g_sink + DB_ResultBuffer.data[0];
    });
    const double exec = NanosPerCall(rounds, [&] {
        DBRESULT* r = DBexec(conn, select);
        g_sink = g_sink + DBrescount(r);
        DBresfree(r);
    });
    std::printf("engine lock, uncontended (median of %d rounds)\n", rounds);
    std::printf("  pair   %8.1f ns\n", pair);
    std::printf("  empty  %8.1f ns  (the pair is %4.1f%% of it)\n", bare, 100 * pair / bare);
    std::printf("  point  %8.1f ns  (the pair is %4.1f%% of it)\n", one, 100 * pair / one);
    std::printf("  exec   %8.1f ns  (the pair is %4.1f%% of it)\n", exec, 100 * pair / exec);
    return 0;
}
