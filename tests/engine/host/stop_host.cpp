// A program that embeds the engine as host programs do, for the tests of
// how it ends under stop signals (tests/engine/stopsignals_test.cpp runs it
// with TARVEL_PATH naming a fresh data root). It talks to the engine through
// the client alone, but for the seams a few modes set to put a signal at an
// exact place.
//
//   stop_host run <STATIC|SECURE> <rows> <work> [<signal>]
//     starts the engine (system STOPSYS), makes database DB1 with table
//     TS (ID INTEGER, PAD CHARACTER(40)) of that kind, commits the rows with
//     IDs 1..rows in one transaction, prints "READY" and does its work, which
//     goes on until a signal ends the process:
//       busy1    allocates, fills and frees memory of its own, on one thread
//       busy2    the same on two threads
//       idle     waits in pause()
//       stream   commits transactions of 10 rows, printing "ACK <last ID>"
//                once each END has returned
//       inside   sends itself <signal> in the middle of the END of a
//                transaction of 500 more rows (IDs rows+1..): the END must
//                still commit them before the process ends; "RETURNED" if
//                the END came back
//       second   waits; once the save at the end writes its first file,
//                sends itself <signal> (the second signal) and lets the
//                save go on
//       throw, segv
//                works on two threads for <signal> milliseconds, then
//                fails with an exception that nothing catches (which
//                aborts), or writes through a null pointer
//       fork-idle, fork-request
//                forks a child that waits (after one request of its own,
//                refused on the connection it inherited, for fork-request:
//                "CHILD-REQUEST <status>"), prints "CHILD <pid>", waits for
//                it and prints "CHILD-ENDED <status> <files>" where <files>
//                is SAME when the data root is as it was before the fork,
//                then commits 100 more rows, prints "READY2" and waits
//   stop_host count
//     starts the engine and prints "ROWS <n> <whole>": the rows of TS, and
//     whether their IDs are exactly 1..n.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "engine/engine.h"
#include "engine/testhooks.h"
#include "foundation/testhooks.h"

namespace {

DBCONNECTION* g_conn = nullptr;
volatile size_t g_sink = 0;
void* volatile g_null = nullptr;

[[noreturn]] void Fail(const char* what, const char* why) {
    std::fprintf(stderr, "stop_host: %s: %s\n", what, why);
    std::fflush(stderr);
    _exit(2);
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Exec(const std::string& sql) {
    DBRESULT* r = DBexec(g_conn, sql.c_str());
    const int status = DBresstatus(r);
    if (status != DB_COMMAND_OK && status != DB_TUPLES_OK) Fail(sql.c_str(), r->message);
    DBresfree(r);
}

// One transaction with the rows of IDs first..last.
void Commit(int first, int last) {
    Exec("BEGIN;");
    for (int id = first; id <= last; id++) Exec("INSERT INTO TS VALUES (" + std::to_string(id) + ", 'row');");
    Exec("END;");
}

// Allocates, fills and frees blocks of many sizes, as a program's own work
// does between its requests: for ever, or for the milliseconds given.
void Churn(unsigned seed, int ms = -1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::minstd_rand rng(seed);
    std::vector<char*> blocks(1024, nullptr);
    for (int round = 0;; round++) {
        if (ms >= 0 && round % 256 == 0 && std::chrono::steady_clock::now() > until) return;
        const size_t i = rng() % blocks.size();
        std::free(blocks[i]);
        // Mostly small blocks, and now and then one large enough that the
        // allocator maps it for itself.
        const size_t n = rng() % 8 == 0 ? 131072 + rng() % 400000 : 1 + rng() % 300;
        blocks[i] = static_cast<char*>(std::malloc(n));
        blocks[i][0] = static_cast<char>(i);
        blocks[i][n - 1] = static_cast<char>(i);
        if (rng() % 64 == 0) {
            std::string s = std::to_string(rng());
            for (int k = 0; k < 5; k++) s += s;
            g_sink = g_sink + s.size();
        }
    }
}

[[noreturn]] void Idle() {
    for (;;) pause();
}

// ---- inside: a signal in the middle of END -----------------------------------------

int g_inside_signal = 0;
DBHANDLER g_real_end = nullptr;

int EndWithSignal(int conn, const char* squery, int length) {
    if (g_inside_signal != 0) {
        kill(getpid(), g_inside_signal);
        // Time for the saver to wake: it must wait for this request.
        usleep(100000);
    }
    return g_real_end(conn, squery, length);
}

// ---- second: a second signal while the save writes ------------------------------

int g_second_signal = 0;

int SecondSignalAtFirstWrite(PlatFsOp op, const char*, const char*, size_t*) {
    if (op == PLAT_OP_WRITE && g_second_signal != 0) {
        const int sig = g_second_signal;
        g_second_signal = 0;
        kill(getpid(), sig);
        usleep(50000);
    }
    return 0;
}

// ---- fork: what the data root holds --------------------------------------------------

void ListTree(const std::string& dir, std::map<std::string, std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        (*out)[path] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISDIR(st.st_mode)) ListTree(path, out);
    }
    closedir(d);
}

std::map<std::string, std::string> DataRoot() {
    std::map<std::string, std::string> tree;
    const char* root = std::getenv("TARVEL_PATH");
    ListTree(std::string(root != nullptr ? root : ".") + "/STOPSYS.dat", &tree);
    return tree;
}

[[noreturn]] void ForkAndWait(int rows, bool request) {
    const std::map<std::string, std::string> before = DataRoot();
    const pid_t pid = fork();
    if (pid < 0) Fail("fork", std::strerror(errno));
    if (pid == 0) {
        if (request) {
            DBRESULT* r = DBexec(g_conn, "SELECT ID FROM TS;");
            Say("CHILD-REQUEST " + std::to_string(DBresstatus(r)));
            DBresfree(r);
        }
        Say("CHILD " + std::to_string(getpid()));
        Idle();
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) Fail("waitpid", std::strerror(errno));
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    Say("CHILD-ENDED " + std::to_string(status) + (DataRoot() == before ? " SAME" : " CHANGED"));
    Commit(rows + 1, rows + 100);
    Say("READY2");
    Idle();
}

int Run(const std::string& kind, int rows, const std::string& work, int sig) {
    if (Tarvel1_Init("STOPSYS", "") != 1) Fail("Tarvel1_Init", "refused");
    char name[] = "DB1";
    g_conn = DBcreatedb(nullptr, nullptr, nullptr, name);
    if (DBconnstatus(g_conn) != DBCONN_OK) Fail("CREATE DATABASE", g_conn->message);
    Exec("CREATE TABLE TS (ID INTEGER, PAD CHARACTER(40));");
    Exec(kind == "SECURE" ? "SET TABLE TS SECURE;" : "SET TABLE TS STATIC;");
    Commit(1, rows);

    if (work == "inside") {
        g_real_end = DB_SetCommandHandler(DBCMD_End, EndWithSignal);
        Say("READY");
        Exec("BEGIN;");
        for (int id = rows + 1; id <= rows + 500; id++)
            Exec("INSERT INTO TS VALUES (" + std::to_string(id) + ", 'row');");
        g_inside_signal = sig;
        Exec("END;");
        Say("RETURNED");
        Idle();
    }
    if (work == "second") {
        g_second_signal = sig;
        PLAT_SetFsHook(SecondSignalAtFirstWrite);
        Say("READY");
        Idle();
    }
    Say("READY");
    if (work == "busy1") Churn(1);
    if (work == "busy2") {
        std::thread([] { Churn(2); }).detach();
        Churn(3);
    }
    if (work == "throw" || work == "segv") {
        // A fault of the program's own, while another of its threads works.
        std::thread([] { Churn(4); }).detach();
        Churn(5, sig);
        if (work == "throw") throw std::runtime_error("the program's own failure");
        *static_cast<volatile int*>(g_null) = 1;
    }
    if (work == "idle") Idle();
    if (work == "stream") {
        for (int last = rows;; last += 10) {
            Commit(last + 1, last + 10);
            Say("ACK " + std::to_string(last + 10));
        }
    }
    if (work == "fork-idle" || work == "fork-request") ForkAndWait(rows, work == "fork-request");
    Fail("work", work.c_str());
}

int Count() {
    if (Tarvel1_Init("STOPSYS", "") != 1) Fail("Tarvel1_Init", "refused");
    char name[] = "DB1";
    g_conn = DBconnectdb(nullptr, nullptr, nullptr, name);
    if (DBconnstatus(g_conn) != DBCONN_OK) Fail("CONNECT", g_conn->message);
    Exec("MAX 1000000;");
    DBRESULT* r = DBexec(g_conn, "SELECT ID FROM TS;");
    if (DBresstatus(r) != DB_TUPLES_OK) Fail("SELECT", r->message);
    const int n = DBrescount(r);
    std::vector<char> seen(static_cast<size_t>(n) + 1, 0);
    bool whole = true;
    for (int i = 0; i < n; i++) {
        const int id = std::atoi(DBresvalue(r, i, 0));
        if (id < 1 || id > n || seen[static_cast<size_t>(id)] != 0) whole = false;
        if (id >= 1 && id <= n) seen[static_cast<size_t>(id)] = 1;
    }
    DBresfree(r);
    Say("ROWS " + std::to_string(n) + (whole ? " whole" : " broken"));
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "count") return Count();
    if ((args.size() == 4 || args.size() == 5) && args[0] == "run")
        return Run(args[1], std::atoi(args[2].c_str()), args[3],
                   args.size() == 5 ? std::atoi(args[4].c_str()) : 0);
    std::fputs("usage: stop_host run <STATIC|SECURE> <rows> <work> [<signal>] | stop_host count\n", stderr);
    return 2;
}
