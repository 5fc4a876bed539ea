// What the benchmark programs share: the clock, and statements run or
// prepared on the program's one SQLite database. A failure ends the program
// through the program's own Fail.
#pragma once

#include <sqlite3.h>

#include <chrono>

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
