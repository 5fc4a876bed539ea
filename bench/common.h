// What the benchmark programs share: the clock, statements run or prepared
// on the program's one SQLite database, statements run on Tarvel1 and a row
// of the benchmark tables sent to it as generated code sends it, and a case
// run in a process of its own. A failure ends the program through the program's own Fail.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"

// Reports what failed with its message and ends the program; each program
// has its own (the memory benchmark's children end without exit handlers).
[[noreturn]] void Fail(const char* what, const char* message);

// Seconds on a steady clock.
inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline sqlite3* g_db = nullptr;

// Runs SQL text that gives no rows.
inline void SqliteExec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(g_db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(sql, err);
}

inline sqlite3_stmt* SqlitePrepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(g_db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql, sqlite3_errmsg(g_db));
    return s;
}

// Runs SQL text on the connection; a reply other than done or a table
// fails the program with the engine's message. Gives the rows of a table.
inline int TarvelExec(DBCONNECTION* conn, const char* sql) {
    DBRESULT* r = DBexec(conn, sql);
    const int status = DBresstatus(r);
    if (status != DB_COMMAND_OK && status != DB_TUPLES_OK) Fail(sql, r->message);
    const int n = DBrescount(r);
    DBresfree(r);
    return n;
}

// One row (ID INTEGER, GRP INTEGER, NAME CHARACTER(n), VAL FLOAT) of the
// table through an INSERT STD request, built as generated table-access code
// builds it; the reply's status. A refusal fails the program with the
// engine's message when it must succeed.
inline int TarvelInsertRow(DBCONNECTION* conn, const char* table, int id, int grp, const char* name,
                           double val, bool must_succeed) {
    DBquery_reset();
    DBquery_addcmd(DBCMD_StdInsert);
    DBquery_addtokname(DBTK_Name, table);
    DBquery_addtokdata(DBTK_INTEGER, &id, 4);
    DBquery_addtokdata(DBTK_INTEGER, &grp, 4);
    DBquery_addtokstring(DBTK_CHARACTER, name);
    DBquery_addtokdata(DBTK_FLOAT, &val, 8);
    DBRESULT* r = DBbinexec(conn);
    const int status = DBresstatus(r);
    if (must_succeed && status != DB_COMMAND_OK) Fail("INSERT STD", r->message);
    DBresfree(r);
    return status;
}

// Starts this program again with the arguments, in a process of its own
// (so that one case's heap never counts towards another's), and gives back
// what it printed; a child that does not end with status 0 fails the
// program, named by `what`.
inline std::string RunChild(const std::vector<std::string>& args, const char* what) {
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) Fail("readlink", strerror(errno));
    self[len] = '\0';
    std::vector<char*> argv{self};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fd[2];
    if (pipe(fd) != 0) Fail("pipe", strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) Fail("fork", strerror(errno));
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        execv(self, argv.data());
        _exit(127);
    }
    close(fd[1]);
    std::string out;
    char buf[256];
    for (ssize_t k; (k = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(k));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(what, "child failed");
    return out;
}
