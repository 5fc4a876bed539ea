// What the benchmark programs share: the clock, and statements run or
// prepared on the program's one SQLite database. A failure ends the program
// through the program's own Fail.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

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

// Runs this program again, with the arguments after its own name, in a
// process of its own whose standard output is caught; gives what it printed.
// A child that cannot start or does not end with status 0 ends the program
// through Fail, with `what` as the thing that failed.
inline std::string RunSelf(const std::vector<std::string>& args, const char* what) {
    static std::string self = [] {
        char path[4096];
        ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
        if (len <= 0) Fail("readlink", strerror(errno));
        return std::string(path, static_cast<size_t>(len));
    }();
    int fd[2];
    if (pipe(fd) != 0) Fail("pipe", strerror(errno));
    pid_t pid = fork();
    if (pid < 0) Fail("fork", strerror(errno));
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        std::vector<char*> argv = {const_cast<char*>(self.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(fd[1]);
    std::string out;
    char buf[256];
    for (ssize_t k; (k = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(k));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(what, "child failed");
    return out;
}
