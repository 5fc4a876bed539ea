// DOZUR database sessions (see session.h).
#include "dozur/session.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/msgcache.h"
#include "engine/catalog/names.h"
#include "foundation/cnumbers.h"

namespace {

// Process-wide: the BEGIN depth and the reconnect data of the last dbopen.
int BeginDepth = 0;
// This is the address of the caller's session pointer, not a session: dbbegin opens a new session
// through it. The variable it names must therefore outlive its use here, and dbopen_forget has to
// be called before that variable goes away.
MYDB_CONN** ReconnectSlot = nullptr;
char ReconnectConnStr[MYDB_CONNSTRLEN + 1];
// Tells a kept connection string from one too long to keep. dbbegin tests it before it uses the
// buffer, so the buffer's content counts only while this is true.
bool ReconnectKnown = false;

// Who runs the status check: the first line of its report differs.
enum Caller { BY_STATEMENT, BY_DBEXEC, BY_DBEXEC1, BY_DBBINEXEC1 };

// The switch ties the two numberings together by name, so neither side depends on the other's
// values. A status added to the client lands in MYDB_BAD_RESPONSE until it gets a case here.
int MapStatus(int client_status) {
    switch (client_status) {
        case 0: return MYDB_EMPTY;
        case DB_COMMAND_OK: return MYDB_COMMAND_OK;
        case DB_TUPLES_OK: return MYDB_TUPLES_OK;
        case DB_TUPLES_PARTIAL: return MYDB_TUPLES_PARTIAL;
        case DB_NONFATAL_ERROR: return MYDB_NONFATAL_ERROR;
        case DB_FATAL_ERROR: return MYDB_FATAL_ERROR;
        default: return MYDB_BAD_RESPONSE;
    }
}

// A null result gives MYDB_EMPTY, which CheckStatus lets pass as success. The statement functions
// therefore test for null themselves before they call CheckStatus.
int StatusOf(const DBRESULT* res) { return res == nullptr ? MYDB_EMPTY : MapStatus(DBresstatus(res)); }

// Reports a failed status; 1 for the statuses that count as success.
int CheckStatus(int status, DBRESULT* res, Caller caller, const char* text) {
    // MYDB_EMPTY and MYDB_TUPLES_PARTIAL pass as success too, so a table cut at a limit is not
    // reported here. The caller learns of it from the status or from a negative count.
    if (status != MYDB_BAD_RESPONSE && status != MYDB_FATAL_ERROR && status != MYDB_NONFATAL_ERROR) return 1;
    const char* kind = status == MYDB_BAD_RESPONSE  ? "BAD RESPONSE to"
                       : status == MYDB_FATAL_ERROR ? "FATAL ERROR occured in"
                                                    : "NONFATAL ERROR occured in";
    // BY_STATEMENT prints the whole SQL text, BY_DBEXEC only the command word in quotes. The other
    // two do not use text, which is why their callers may pass null.
    switch (caller) {
        case BY_STATEMENT: dberror("%s %s command.\n", kind, text); break;
        case BY_DBEXEC: dberror("%s '%s' command.\n", kind, text); break;
        case BY_DBEXEC1: dberror("%s dbexec1 command.\n", kind); break;
        case BY_DBBINEXEC1: dberror("%s dbbinexec1 command.\n", kind); break;
    }
    // The engine's text is passed as an argument and not as the pattern, so a '%' inside it is not
    // taken for a conversion.
    dberror("Error: %s", res != nullptr ? DBreserror(res) : "");
    return 0;
}

// Builds a statement into buf (MYDB_SQLSIZE bytes). A statement that does
// not fit is refused with a report, never sent cut short: a cut condition
// could change what the statement touches.
__attribute__((format(printf, 3, 4))) int BuildSql(char* buf, const char* fn, const char* pattern, ...) {
    va_list ap;
    va_start(ap, pattern);
    // vsnprintf returns the length the whole text needs, even when it had to cut it, and that is
    // what the size test relies on. A text of 9999 characters fits with its NUL; one of 10000
    // gives n == MYDB_SQLSIZE and is refused.
    const int n = vsnprintf(buf, MYDB_SQLSIZE, pattern, ap);
    va_end(ap);
    if (n < 0 || n >= MYDB_SQLSIZE) {
        dberror("(%s) Statement too long (max = %d characters)!\n", fn, MYDB_SQLSIZE - 1);
        // Emptied so that the cut text does not stay behind in the caller's static buffer.
        buf[0] = '\0';
        return 0;
    }
    return 1;
}

// Table and cursor names go into statements as they are, so they must be
// plain names; anything else could change the statement's meaning.
int CheckName(const char* fn, const char* what, const char* name) {
    // Only the first letter of what decides: "cursor" selects the cursor rules, any other word the
    // table rules. A new kind of name whose word begins with 'c' would be checked as a cursor.
    const NAMEKIND kind = what[0] == 'c' ? NAME_CURSOR : NAME_TABLE;
    if (name != nullptr && NAME_Check(name, kind, nullptr)) return 1;
    // At most 40 characters of the refused name are shown, which keeps a long text passed by
    // mistake from filling the report.
    dberror("(%s) Invalid %s name '%.40s'!\n", fn, what, name != nullptr ? name : "");
    return 0;
}

// Gate for the functions that read a cell. The status test is needed beside the bounds, because
// DBrescount also gives the count of a change: an UPDATE of 3 rows has a count of 3 but no cells
// to read.
bool HasRow(const DBRESULT* res, int row, int col) {
    return res != nullptr && row >= 0 && col >= 0 && row < DBrescount(res) && col < DBrescolumns(res) &&
           (DBresstatus(res) == DB_TUPLES_OK || DBresstatus(res) == DB_TUPLES_PARTIAL);
}

// Shared body of the four row-changing statements.
int ChangeRows(MYDB_CONN* s, const char* fn, const char* table, int* status, int kind, const char* arg) {
    dberror_clear();
    // Comes before the nodb test and before anything is sent, so the table is recorded for a
    // session without a database and for a statement that fails later.
    dbcache_add(table);
    // Succeeds without writing *status, so a caller that reads it afterwards must have set it
    // beforehand.
    if (s->nodb != 0) return 1;
    if (!CheckName(fn, "table", table)) {
        if (status) *status = MYDB_NONFATAL_ERROR;
        return 0;
    }
    // One buffer serves all four statements, and its text holds only until the next call. It is
    // still needed after the send, because CheckStatus prints it.
    static char sql[MYDB_SQLSIZE];
    int built = 0;
    // The kinds are those passed by dbinsert (0), dbupdate (1), dbdelete (2) and dbdeleteall (3);
    // the switch for the failure reports below must keep the same numbers. For example, dbupdate
    // with table "t" and setlist "a = 1" builds "UPDATE t SET a = 1".
    switch (kind) {
        case 0: built = BuildSql(sql, fn, "INSERT INTO %s %s", table, arg); break;
        case 1: built = BuildSql(sql, fn, "UPDATE %s SET %s", table, arg); break;
        // WHERE is part of the pattern, so a null or empty condition leaves a statement that ends
        // in WHERE. It does not turn into the DELETE without a condition that dbdeleteall sends.
        case 2: built = BuildSql(sql, fn, "DELETE FROM %s WHERE %s", table, arg); break;
        default: built = BuildSql(sql, fn, "DELETE FROM %s", table); break;
    }
    if (!built) {
        if (status) *status = MYDB_NONFATAL_ERROR;
        return 0;
    }
    DBRESULT* res = DBexec(s->conn, sql);
    if (res == nullptr) {
        const char* err = DBconnerror(s->conn);
        switch (kind) {
            case 0: dberror("INSERT command failed for table '%s':\n  %s", table, err); break;
            case 1: dberror("UPDATE command failed for table '%s':\n  %s", table, err); break;
            case 2: dberror("DELETE command failed for table '%s':\n  %s", table, err); break;
            default: dberror("DELETEALL command failed for table '%s':\n  %s", table, err); break;
        }
        // There is no result whose status could be mapped, so a fixed error status stands in for
        // it.
        if (status) *status = MYDB_NONFATAL_ERROR;
        return 0;
    }
    const int st = StatusOf(res);
    // Stored before the check, so the caller gets the exact status of a refused statement as well.
    if (status) *status = st;
    // Must come before DBresfree, since the report reads the error text out of the result.
    const int ok = CheckStatus(st, res, BY_STATEMENT, sql);
    DBresfree(res);
    return ok;
}

// Name part of a connection string: behind "prefix/" the first word, else
// the whole string. Written into out (size bytes); a longer name is cut,
// which keeps it invalid for the client (names have at most 31 characters).
void ConnStrName(const char* cs, char* out, size_t size) {
    const char* slash = strchr(cs, '/');
    const size_t len = strlen(cs);
    const char* name = cs;
    size_t n = len;
    // A slash at the very start does not count as a prefix: "/db" is used whole. With "x/db rest"
    // the name is "db", and with "x/" it is empty. Only the first slash divides, so "x/a/b" gives
    // "a/b".
    if (slash != nullptr && slash != cs) {
        if (len > 0 && cs[len - 1] == '/') {
            n = 0;
        } else {
            const char* p = slash + 1;
            while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) p++;
            // When only white space follows the slash, name and n keep their starting values and
            // the whole string is used.
            if (*p != '\0') {
                name = p;
                n = 0;
                while (p[n] != '\0' && !isspace(static_cast<unsigned char>(p[n]))) n++;
            }
        }
    }
    // size must be at least 1: size - 1 is unsigned and would wrap at 0. With the 256 bytes dbopen
    // passes, up to 255 characters are kept and the NUL still fits.
    if (n > size - 1) n = size - 1;
    memcpy(out, name, n);
    out[n] = '\0';
}

}  // namespace

// ---- sessions ----

int dbopen(MYDB_CONN** slot, const char* connstr) {
    dberror_clear();
    if (connstr == nullptr) connstr = "";
    MYDB_CONN* s = static_cast<MYDB_CONN*>(mymalloc(sizeof(MYDB_CONN)));
    // Both fields are set before the session is handed out through *slot, so the caller finds a
    // complete session there even when the connection fails.
    s->nodb = 0;
    s->conn = nullptr;
    *slot = s;

    char name[256];
    ConnStrName(connstr, name, sizeof name);
    char shown[256];
    memcpy(shown, name, sizeof name);  // DBconnectdb upper-cases name in place
    s->conn = DBconnectdb(nullptr, nullptr, nullptr, name);
    int result = 1;
    // A failed connection does not free the session. It stays in *slot for the caller, who still
    // has to pass it to dbshut.
    if (s->conn == nullptr || DBconnstatus(s->conn) == DBCONN_FAILED) {
        if (shown[0] != '\0')
            dberror("Connection to TARVEL1-database '%s' failed:\n", shown);
        else
            dberror("Connection to TARVEL1-database failed:\n");
        dberror("  %s", s->conn != nullptr ? DBconnerror(s->conn) : "");
        result = 0;
    }
    // A connection string too long to keep cannot be reopened under its
    // own name, so none is kept rather than a cut one.
    ReconnectSlot = slot;
    // The limit is inclusive: 19 characters are kept, 20 are not, and then dbbegin does not try to
    // reconnect. This is also recorded after a failed open, so a later dbbegin may try the same
    // string again.
    ReconnectKnown = strlen(connstr) <= size_t(MYDB_CONNSTRLEN);
    snprintf(ReconnectConnStr, sizeof ReconnectConnStr, "%s", ReconnectKnown ? connstr : "");
    return result;
}

void dbopen_forget(MYDB_CONN** slot) {
    // Data belonging to another slot stays, so closing an older session does not take the
    // reconnect away from the one opened last. The string itself may remain, as ReconnectKnown
    // guards its use.
    if (ReconnectSlot == slot) {
        ReconnectSlot = nullptr;
        ReconnectKnown = false;
    }
}

int dbshut(MYDB_CONN* s) {
    if (s == nullptr) return 0;
    // The handle is read out of the session, so this has to come before myfree. The caller's own
    // pointer is not reset.
    if (s->nodb == 0 && s->conn != nullptr) DBclosedb(s->conn);
    myfree(s);
    return 1;
}

// ---- transactions ----

int dbbegin_depth(void) { return BeginDepth; }

int dbbegin(MYDB_CONN* s) {
    dberror_clear();
    // The depth goes up before anything can fail or return early, and before keeps the old value.
    // At depth 1 a further call sees before == 1, raises the depth to 2 and sends nothing.
    const int before = BeginDepth++;
    if (before != 0 || s->nodb != 0) return 1;
    DBCONNECTION* conn = s->conn;
    DBRESULT* res = DBexec(conn, "BEGIN");
    // Only a missing result leads to a reconnect. When the engine answers with an error the
    // connection works, and the error is reported below instead.
    if (res == nullptr && ReconnectSlot != nullptr && ReconnectKnown) {
        char cs[MYDB_CONNSTRLEN + 1];
        // dbopen writes its connection string into ReconnectConnStr. Passing that same buffer
        // would make snprintf read and write overlapping memory, so a copy is handed over.
        memcpy(cs, ReconnectConnStr, sizeof cs);
        if (dbopen(ReconnectSlot, cs)) {
            // dbopen has put a new session into the slot, while s still holds the old handle. conn
            // therefore moves to the new connection, for the second BEGIN and for the error text
            // below.
            conn = (*ReconnectSlot)->conn;
            res = DBexec(conn, "BEGIN");
        }
    }
    if (res == nullptr) {
        dberror("BEGIN command failed:\n  %s", DBconnerror(conn));
        return 0;
    }
    // Only a plain OK counts. On a refusal the depth is not lowered again, so that the caller's
    // dbend still finds its level.
    if (DBresstatus(res) == DB_COMMAND_OK) {
        DBresfree(res);
        return 1;
    }
    dberror("BEGIN command failed.\n");
    dberror("Error: %s", DBreserror(res));
    DBresfree(res);
    return 0;
}

// Sends END, COMMIT or ABORT (`statement`; `label` names it in the
// messages) and frees the answer: 1 when the engine closed the transaction
// as asked. A refusal (a commit whose redo log could not be written, which
// the engine has rolled back; no transaction open) is reported with the
// engine's text and gives 0: the caller must not take it for a commit.
// After either answer the connection has no open transaction.
static int CloseTransaction(MYDB_CONN* s, const char* label, const char* statement) {
    DBRESULT* res = DBexec(s->conn, statement);
    if (res == nullptr) {
        dberror("%s command failed:\n  %s", label, DBconnerror(s->conn));
        return 0;
    }
    // Taken before the result is freed. Only DB_COMMAND_OK means the transaction was closed as
    // asked; any other status is reported and gives 0.
    const int ok = DBresstatus(res) == DB_COMMAND_OK ? 1 : 0;
    if (!ok) {
        dberror("%s command failed.\n", label);
        dberror("Error: %s", DBreserror(res));
    }
    DBresfree(res);
    return ok;
}

int dbend(MYDB_CONN* s) {
    dberror_clear();
    int result = 1;
    BeginDepth--;
    // From depth 2 the count falls to 1 and nothing is sent; from 1 it falls to 0 and END goes
    // out. The depth is lowered first, so a refused END still leaves the level closed.
    if (BeginDepth == 0 && s->nodb == 0) result = CloseTransaction(s, "END", "END");
    if (BeginDepth < 0) {
        dberror("BEGIN-stack underflow (too many dbends).\n");
        // A depth left below 0 would make the next dbbegin skip its BEGIN
        // and answer 1 with no transaction open.
        BeginDepth = 0;
    }
    return result;
}

// Ends the outermost transaction with `statement`; `label` names the
// command in the messages. Inner levels only succeed; a session without a
// database closes the outermost level without sending anything.
static int EndTransaction(MYDB_CONN* s, const char* label, const char* statement) {
    dberror_clear();
    if (BeginDepth <= 0) {
        dberror("%s command without BEGIN", label);
        return 0;
    }
    // The depth stays as it is, because the inner level is still to be closed by its own dbend.
    if (BeginDepth > 1) return 1;
    // Set before the nodb test and before the send, so neither a missing database nor a refusal
    // leaves the level open. The call takes the place of the outermost dbend: another dbend after
    // it would go below 0 and report an underflow.
    BeginDepth = 0;
    if (s->nodb != 0) return 1;
    return CloseTransaction(s, label, statement);
}

int dbcommit(MYDB_CONN* s) { return EndTransaction(s, "COMMIT", "COMMIT"); }

int dbrollback(MYDB_CONN* s) { return EndTransaction(s, "ROLLBACK", "ABORT"); }

// ---- statements ----

int dbdeclare(MYDB_CONN* s, const char* cursor, const char* select) {
    dberror_clear();
    if (s->nodb != 0) return 1;
    if (!CheckName("dbdeclare", "cursor", cursor)) return 0;
    static char sql[MYDB_SQLSIZE];
    if (!BuildSql(sql, "dbdeclare", "DECLARE %s CURSOR FOR %s", cursor, select != nullptr ? select : ""))
        return 0;
    DBRESULT* res = DBexec(s->conn, sql);
    if (res == nullptr) {
        dberror("DECLARE CURSOR command failed:\n  %s", DBconnerror(s->conn));
        return 0;
    }
    int ok = 1;
    // Stricter than CheckStatus: a result with any status but DB_COMMAND_OK is a failure here,
    // even one that CheckStatus would let pass.
    if (DBresstatus(res) != DB_COMMAND_OK) {
        dberror("DECLARE CURSOR command failed (%s/%s).\n", cursor, select != nullptr ? select : "");
        dberror("Error: %s", DBreserror(res));
        ok = 0;
    }
    DBresfree(res);
    return ok;
}

int dbclose(MYDB_CONN* s, const char* cursor) {
    dberror_clear();
    if (s->nodb != 0) return 1;
    if (!CheckName("dbclose", "cursor", cursor)) return 0;
    static char sql[MYDB_SQLSIZE];
    if (!BuildSql(sql, "dbclose", "CLOSE %s", cursor)) return 0;
    DBRESULT* res = DBexec(s->conn, sql);
    if (res == nullptr) {
        dberror("CLOSE CURSOR command failed: %s\n", DBconnerror(s->conn));
        return 0;
    }
    int ok = 1;
    // As in dbdeclare, only the plain OK passes, and the result is freed on both ways out because
    // no holder takes it over.
    if (DBresstatus(res) != DB_COMMAND_OK) {
        dberror("CLOSE CURSOR command failed %s.\n", cursor);
        dberror("Error: %s", DBreserror(res));
        ok = 0;
    }
    DBresfree(res);
    return ok;
}

// rest is everything behind the table name: "(a) VALUES (1)" for table "t" gives "INSERT INTO t
// (a) VALUES (1)". A null text becomes an empty one, since the pattern's %s needs a string.
int dbinsert(MYDB_CONN* s, const char* table, const char* rest, int* status) {
    return ChangeRows(s, "dbinsert", table, status, 0, rest != nullptr ? rest : "");
}

int dbupdate(MYDB_CONN* s, const char* table, const char* setlist, int* status) {
    return ChangeRows(s, "dbupdate", table, status, 1, setlist != nullptr ? setlist : "");
}

int dbdelete(MYDB_CONN* s, const char* table, const char* condition, int* status) {
    return ChangeRows(s, "dbdelete", table, status, 2, condition != nullptr ? condition : "");
}

int dbdeleteall(MYDB_CONN* s, const char* table, int* status) {
    return ChangeRows(s, "dbdeleteall", table, status, 3, "");
}

int dbexec(MYDB_CONN* s, const char* command, const char* args, MYDB_RESULT* r, int* status) {
    dberror_clear();
    // The holder gets its own copy of nodb, so functions that see only the holder can tell that
    // there was no database. They test it before they look at result, which is not written in that
    // case.
    r->nodb = s->nodb;
    if (s->nodb != 0) return 1;
    if (command == nullptr) command = "";
    static char sql[MYDB_SQLSIZE];
    // Cleared before the statement is built, so a refused one leaves an empty holder and dbclear
    // finds nothing to free. A result held from an earlier call is not freed here: the caller
    // clears the holder before using it again.
    r->result = nullptr;
    if (!BuildSql(sql, "dbexec", "%s %s", command, args != nullptr ? args : "")) {
        if (status) *status = MYDB_NONFATAL_ERROR;
        return 0;
    }
    r->result = DBexec(s->conn, sql);
    if (r->result == nullptr) {
        dberror("(dbexec) '%s' command failed:\n  %s", command, DBconnerror(s->conn));
        return 0;
    }
    const int st = StatusOf(r->result);
    if (status) *status = st;
    // The result stays in the holder on an error too, so the caller can still read it and has to
    // call dbclear either way.
    return CheckStatus(st, r->result, BY_DBEXEC, command);
}

int dbexec1(MYDB_CONN* s, const char* sql, MYDB_RESULT* r, int* status) {
    dberror_clear();
    r->nodb = s->nodb;
    if (s->nodb != 0) return 1;
    // The text goes to the client as it is, without BuildSql, so MYDB_SQLSIZE sets no limit on it
    // here.
    r->result = DBexec(s->conn, sql != nullptr ? sql : "");
    if (r->result == nullptr) {
        dberror("dbexec1 command failed:\n  %s", DBconnerror(s->conn));
        return 0;
    }
    const int st = StatusOf(r->result);
    if (status) *status = st;
    return CheckStatus(st, r->result, BY_DBEXEC1, nullptr);
}

int dbbinexec1(MYDB_CONN* s, MYDB_RESULT* r, int* status) {
    dberror_clear();
    r->nodb = s->nodb;
    if (s->nodb != 0) return 1;
    // The request comes from the client's query buffer and there is no SQL text at hand, so the
    // reports name only the function.
    r->result = DBbinexec(s->conn);
    if (r->result == nullptr) {
        dberror("dbbinexec1 command failed:\n  %s", DBconnerror(s->conn));
        return 0;
    }
    const int st = StatusOf(r->result);
    if (status) *status = st;
    return CheckStatus(st, r->result, BY_DBBINEXEC1, nullptr);
}

int dbbinexec_silent(MYDB_CONN* s, MYDB_RESULT* r, int* status, int verbose) {
    if (verbose != 0) return dbbinexec1(s, r, status);
    dberror_clear();
    r->nodb = s->nodb;
    if (s->nodb != 0) return 1;
    // DBbinexec answers a non-fatal error when no request was built since the
    // last send (each send consumes its request): nothing ran, so that is no
    // success here, whatever else a non-fatal error counts as.
    const bool built = DB_QueryBuffer.used > 0;
    // The send consumes the request, so whether one had been built must be known before this line.
    r->result = DBbinexec(s->conn);
    if (r->result == nullptr) return 0;
    const int st = StatusOf(r->result);
    if (status) *status = st;
    // Tested after the status is stored, so the caller sees the client's status although the call
    // fails.
    if (!built) return 0;
    return (st == MYDB_BAD_RESPONSE || st == MYDB_FATAL_ERROR) ? 0 : 1;
}

int dbsqlcommand(MYDB_CONN* s, const char* sql, MYDB_RESULT* r, int* count) {
    dberror_clear();
    if (count) *count = 0;
    MYDB_RESULT own = {0, nullptr};
    const bool prints = r == nullptr;
    // From here on r is never null; prints alone remembers that the holder is local and that its
    // result must be freed before returning.
    if (prints) r = &own;
    if (sql == nullptr) sql = "";

    // The statement up to its first ';', newlines as blanks.
    static char stmt[MYDB_SQLSIZE];
    const char* semi = strchr(sql, ';');
    // n counts the ';' when there is one: "SELECT 1;" gives 9, and "SELECT 1" gives 8, with the
    // ';' added below.
    const size_t n = semi != nullptr ? size_t(semi - sql) + 1 : strlen(sql);
    // Without a ';' in the text one more place is needed for the added one. So 9999 characters
    // ending in ';' just fit beside the NUL, as do 9998 without it.
    if (n + (semi != nullptr ? 0 : 1) >= size_t(MYDB_SQLSIZE)) {
        dberror("(dbsqlcommand) SQL-command too long (max = %d characters)!\n", MYDB_SQLSIZE - 1);
        return 0;
    }
    for (size_t i = 0; i < n; i++) stmt[i] = sql[i] == '\n' ? ' ' : sql[i];
    size_t len = n;
    if (semi != nullptr) {
        for (const char* p = semi + 1; *p != '\0'; p++) {
            if (!isspace(static_cast<unsigned char>(*p))) {
                dberror("syntax error in SQL-command (characters after ';')!\n");
                return 0;
            }
        }
    } else {
        stmt[len++] = ';';
    }
    stmt[len] = '\0';

    // The text is checked before the holder is touched, so a malformed command fails even without
    // a database and leaves the holder as it was.
    r->nodb = s->nodb;
    if (s->nodb != 0) return 1;
    r->result = DBexec(s->conn, stmt);
    DBRESULT* res = r->result;
    // May run on a null result: that gives MYDB_EMPTY, which skips the printing, and the null test
    // below then reports the failure.
    const int st = StatusOf(res);
    if (prints && res != nullptr && (st == MYDB_TUPLES_OK || st == MYDB_TUPLES_PARTIAL)) {
        const int cols = DBrescolumns(res);
        for (int c = 0; c < cols; c++) {
            if (c > 0) fputs(", ", stdout);
            fputs(DBrescolname(res, c), stdout);
        }
        fputs("\n", stdout);
        const int rows = DBrescount(res);
        for (int row = 0; row < rows; row++) {
            for (int c = 0; c < cols; c++) {
                if (c > 0) fputs(", ", stdout);
                const char* v = DBresvalue(res, row, c);
                // Trailing white space is left out of the printed value only; the value in the
                // result is not changed. The shortened length is why fwrite is used below instead
                // of fputs.
                size_t vl = strlen(v);
                while (vl > 0 && isspace(static_cast<unsigned char>(v[vl - 1]))) vl--;
                fwrite(v, 1, vl, stdout);
            }
            fputs("\n", stdout);
        }
        if (st == MYDB_TUPLES_PARTIAL) fputs("not all results evaluated!\n", stdout);
    }
    if (res == nullptr) {
        dberror("%s: an error occurred (no result)\n", stmt);
        return 0;
    }
    if (!CheckStatus(st, res, BY_STATEMENT, stmt)) {
        // Nobody else can reach the result of a holder of our own.
        if (prints) dbclear(r);
        return 0;
    }
    int rows = 0;
    // The sign carries the cut: 40 rows of a complete table give 40, 40 rows of a cut one give
    // -40. MYDB_EMPTY keeps the 0 set above.
    if (st == MYDB_COMMAND_OK || st == MYDB_TUPLES_OK)
        rows = DBrescount(res);
    else if (st == MYDB_TUPLES_PARTIAL)
        rows = -DBrescount(res);
    if (count) *count = rows;
    if (prints) {
        // The plain line covers a count of 0 and also a cut table, whose count is negative and
        // which has already been announced as incomplete above.
        if (rows <= 0)
            fputs("sql-command successfully executed\n", stdout);
        else
            fprintf(stdout, "sql-command successfully evaluated %d items\n", rows);
        dbclear(r);
    }
    return 1;
}

// ---- results ----

int dbstatus(const MYDB_RESULT* r) {
    if (r->nodb != 0) return MYDB_BAD_RESPONSE;
    return StatusOf(r->result);
}

void dbclear(MYDB_RESULT* r) {
    if (r->nodb != 0) return;
    if (r->result != nullptr) DBresfree(r->result);
    r->result = nullptr;
}

int dbcmdtuples(MYDB_CONN* s, MYDB_RESULT* r, int status, int* n) {
    if (s->nodb != 0 || r->nodb != 0) return 1;
    const int count = r->result != nullptr ? DBrescount(r->result) : 0;
    switch (status) {
        case MYDB_EMPTY: *n = 0; return 1;
        case MYDB_COMMAND_OK:
        case MYDB_TUPLES_OK: *n = count; return 1;
        case MYDB_TUPLES_PARTIAL: *n = -count; return 1;
        default: return 0;
    }
}

int dbfill_count(MYDB_CONN* s, MYDB_RESULT* r, int status, int* value) {
    if (s->nodb != 0 || r->nodb != 0) return 1;
    if (status != MYDB_TUPLES_OK) {
        dberror("(dbfill_count) Status is not MYDB_TUPLES_OK!\n");
        return 0;
    }
    const int rows = r->result != nullptr ? DBrescount(r->result) : 0;
    // Only more than one row is reported. An empty result passes this test and is turned away by
    // HasRow without a report.
    if (rows > 1) {
        dberror("(dbfill_count) More than one resulttuple!\n");
        return 0;
    }
    if (!HasRow(r->result, 0, 0)) return 0;
    // A value that is no number is no count: the caller's int stays.
    int v = 0;
    // Scanned into a local first, so *value changes only after a number was really read.
    if (CNUM_Scan(DBresvalue(r->result, 0, 0), "%d", &v) != 1) return 0;
    *value = v;
    return 1;
}

int dbfill_string(MYDB_CONN* s, MYDB_RESULT* r, int status, char* buf, int size) {
    if (s->nodb != 0 || r->nodb != 0) return 1;
    if (status != MYDB_TUPLES_OK) {
        dberror("(dbfill_string) Status is not MYDB_TUPLES_OK!\n");
        return 0;
    }
    const int rows = r->result != nullptr ? DBrescount(r->result) : 0;
    if (rows > 1) {
        dberror("(dbfill_string) More than one resulttuple!\n");
        return 0;
    }
    if (!HasRow(r->result, 0, 0)) return 0;
    const char* v = DBresvalue(r->result, 0, 0);
    const size_t n = strlen(v);
    // The sign of size is tested before the cast, because a negative size would become a huge
    // unsigned one and let any value through. With size 4, "abc" fits, while "abcd" has n == 4 and
    // leaves no room for the NUL.
    if (size <= 0 || n >= size_t(size)) {
        dberror("(dbfill_string) Value too long (max = %d characters)!\n", size > 0 ? size - 1 : 0);
        return 0;
    }
    memcpy(buf, v, n + 1);
    return 1;
}

int dbnfields(const MYDB_RESULT* r) {
    if (r->nodb != 0 || r->result == nullptr) return -1;
    return DBrescolumns(r->result);
}

int dbntuples(const MYDB_RESULT* r) {
    if (r->nodb != 0 || r->result == nullptr) return -1;
    return DBrescount(r->result);
}

const char* dbfname(const MYDB_RESULT* r, int col) {
    if (r->nodb != 0 || r->result == nullptr || col < 0 || col >= DBrescolumns(r->result)) return nullptr;
    return DBrescolname(r->result, col);
}

int dbftype(const MYDB_RESULT* r, int col) {
    if (r->nodb != 0 || r->result == nullptr || col < 0 || col >= DBrescolumns(r->result)) return 0;
    // CHARACTER is translated by its own case, but the next six types are returned with the
    // client's own number. The DBCOL_ constants must therefore keep the values 2 to 7 listed for
    // dbftype in session.h.
    const int t = DBrescoltype(r->result, col);
    switch (t) {
        case DBCOL_CHARACTER: return 1;
        case DBCOL_SMALLINT:
        case DBCOL_INTEGER:
        case DBCOL_FLOAT:
        case DBCOL_TIME:
        case DBCOL_DATE:
        case DBCOL_TIMESTAMP: return t;
        default: return 0;
    }
}

const char* dbgetvalue(MYDB_RESULT* r, int row, int col) {
    // nodb is tested first because the statement functions leave result unwritten for a session
    // without a database, and HasRow would read through it.
    if (r->nodb != 0 || !HasRow(r->result, row, col)) return nullptr;
    return DBresvalue(r->result, row, col);
}

const char* dbgetrawvalue(const MYDB_RESULT* r, int row, int col) {
    if (r->nodb != 0 || !HasRow(r->result, row, col)) return nullptr;
    return DBresrawvalue(r->result, row, col);
}

int dbgetlength(void) {
    dberror("(dbgetlength) Not yet implemented\n");
    return -1;
}
