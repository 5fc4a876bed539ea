// DBHANDLE and the DB_ wrappers (see handle.h).
#include "dozur/handle.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/clock.h"
#include "dozur/msgcache.h"
#include "dozur/random.h"
#include "engine/catalog/names.h"
#include "foundation/msg.h"

namespace {

// The existence and drop statements are built in a buffer of this size.
constexpr int WRAPPER_SQLSIZE = 100;

// Length of the prefix when text has the form prefix '/' word (a
// non-empty prefix free of '/'); 0 otherwise.
size_t PrefixLength(const char* text) {
    const char* slash = strchr(text, '/');
    if (slash == nullptr || slash == text) return 0;
    const char* p = slash + 1;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '\0') return 0;
    return size_t(slash - text);
}

// A DOZUR value is only a label in front of the name; one with a '/' or a
// blank would make the part after it the database name, so such a value
// is not used.
bool UsablePrefix(const char* v) {
    if (v == nullptr || v[0] == '\0') return false;
    for (const char* p = v; *p != '\0'; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || isspace(c) || iscntrl(c)) return false;
    }
    return true;
}

// Runs a statement; 1 exactly when it ends with the wanted status. The
// result is always released.
int RunStatement(DBHANDLE* h, const char* sql, int wanted) {
    MYDB_RESULT r = {0, nullptr};
    int status = MYDB_EMPTY;
    const int ok = dbexec1(h->session, sql, &r, &status);
    const int yes = ok && status == wanted;
    dbclear(&r);
    return yes;
}

// Runs a statement whose only argument is a plain name; 1 exactly when it
// ends with the wanted status. The result is always released.
int RunNamed(DBHANDLE* h, const char* fn, const char* pattern_kind, const char* name, NAMEKIND kind,
             int wanted) {
    char sql[WRAPPER_SQLSIZE];
    if (name == nullptr || !NAME_Check(name, kind, nullptr)) {
        dberror_clear();
        dberror("(%s) Invalid name '%.40s'!\n", fn, name != nullptr ? name : "");
        return 0;
    }
    // NAME_Check keeps names to 31 characters, far below the buffer's 87.
    if (pattern_kind[0] == 'S') {
        snprintf(sql, sizeof sql, kind == NAME_TABLE ? "SHOW TABLE %s;" : "SHOW INDEX %s;", name);
    } else {
        snprintf(sql, sizeof sql, kind == NAME_TABLE ? "DROP TABLE %s;" : "DROP INDEX %s;", name);
    }
    return RunStatement(h, sql, wanted);
}

}  // namespace

int DBHANDLE_Init(DBHANDLE** handle, const char* name) {
    irand_init(20);
    DBHANDLE* h = static_cast<DBHANDLE*>(mymalloc(sizeof(DBHANDLE)));
    h->session = nullptr;
    h->path[0] = '\0';
    *handle = h;
    if (name == nullptr) name = "";

    const size_t nlen = strlen(name);
    if (nlen >= size_t(DBHANDLE_PATHSIZE)) {
        // A cut name would select another database.
        MSG_Print("(DBHANDLE_Init) Database name '%.40s' too long (max = %d)!\n", name,
                  DBHANDLE_PATHSIZE - 1);
    } else {
        const char* prefix = getenv("DOZUR");
        if (PrefixLength(name) == 0 && prefix != nullptr && prefix[0] != '\0' && !UsablePrefix(prefix)) {
            MSG_Print("(DBHANDLE_Init) Warning: DOZUR value not used (a '/' or blank in it)!\n");
            prefix = nullptr;
        }
        if (PrefixLength(name) == 0 && UsablePrefix(prefix) &&
            strlen(prefix) + 1 + nlen < size_t(DBHANDLE_PATHSIZE)) {
            snprintf(h->path, sizeof h->path, "%s/%s", prefix, name);
        } else {
            // The prefix selects nothing, so a path too long for it keeps the name alone.
            memcpy(h->path, name, nlen + 1);
        }
    }
    const int result = dbopen(&h->session, h->path);

    DATE_ResetToday();
    TIME_ResetNow();
    return h->path[0] == '\0' && nlen > 0 ? 0 : result;
}

void DBHANDLE_Free(DBHANDLE* h) {
    if (h == nullptr) return;
    dbopen_forget(&h->session);
    dbshut(h->session);
    myfree(h);
}

int DBHANDLE_IsOpen(const DBHANDLE* h) {
    // A session whose connection the engine refused talks to no database:
    // counting it open would keep DBHANDLE_Check from reopening it.
    const MYDB_CONN* s = h->session;
    return s != nullptr && s->nodb == 0 && s->conn != nullptr && DBconnstatus(s->conn) == DBCONN_OK ? 1 : 0;
}

void DBHANDLE_Check(DBHANDLE* h) {
    if (DBHANDLE_IsOpen(h)) return;
    dbshut(h->session);
    h->session = nullptr;
    if (!dbopen(&h->session, h->path)) {
        MSG_Print("Database-connection lost!\n");
        MSG_Exit(1);
    }
}

const char* DBHANDLE_GetPath(const DBHANDLE* h) { return h->path; }

const char* DBHANDLE_GetDBName(const DBHANDLE* h) {
    const size_t n = PrefixLength(h->path);
    return n > 0 ? h->path + n + 1 : h->path;
}

void DOZUR_ErrorOutputOn(void) { dberror_print = 1; }
void DOZUR_ErrorOutputOff(void) { dberror_print = 0; }
void DOZUR_PrintErrors(void) { MSG_Print("%s", dberror_text); }

int DB_Begin(DBHANDLE* h) { return dbbegin(h->session); }
int DB_Commit(DBHANDLE* h) { return dbcommit(h->session); }
int DB_RollBack(DBHANDLE* h) { return dbrollback(h->session); }

int DB_Exist_Table(DBHANDLE* h, const char* table) {
    return RunNamed(h, "DB_Exist_Table", "S", table, NAME_TABLE, MYDB_TUPLES_OK);
}

int DB_Exist_Index(DBHANDLE* h, const char* index) {
    return RunNamed(h, "DB_Exist_Index", "S", index, NAME_INDEX, MYDB_TUPLES_OK);
}

int DB_Drop_Table(DBHANDLE* h, const char* table) {
    return RunNamed(h, "DB_Drop_Table", "D", table, NAME_TABLE, MYDB_COMMAND_OK);
}

int DB_Drop_Index(DBHANDLE* h, const char* index) {
    return RunNamed(h, "DB_Drop_Index", "D", index, NAME_INDEX, MYDB_COMMAND_OK);
}

int DB_Create_Table(DBHANDLE* h, const char* create_statement) {
    return RunStatement(h, create_statement, MYDB_COMMAND_OK);
}

int DB_Create_Index(DBHANDLE* h, const char* create_statement) {
    return RunStatement(h, create_statement, MYDB_COMMAND_OK);
}

int DB_Exec_Sql(DBHANDLE* h, const char* sql, int* count, int print) {
    if (print != 0) return dbsqlcommand(h->session, sql, nullptr, count);
    MYDB_RESULT r = {0, nullptr};
    const int ok = dbsqlcommand(h->session, sql, &r, count);
    dbclear(&r);
    return ok;
}
