// Statement compiler: dispatch on a statement's first keyword and the
// grammars of the statements without nesting parts.
#include "client/compile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/codec.h"

namespace {

// Turns one SQL statement into a request in a single pass, with no tree in between:
// SQL_ParseCommand reads the first token, picks a grammar by it, and the grammar appends to the
// query buffer while it reads on. The functions share the current token through code and text, and
// a grammar that succeeds leaves the token after its last part current for its caller to judge.
// Writing starts before the statement is known to be right, so after a return of 0 the buffer can
// hold part of a request. SQL_BeginCompile has to come first, as it sets the text that the token
// functions read.
constexpr int kWordQuote = 256;  // buffer for the unknown first word

using Name = char[SQL_MAXNAME + 1];

// Copies at most SQL_MAXNAME characters and ends them with a null byte, so a longer text is cut
// and still fits. The parameter is really a pointer, so sizeof name in here would not give the
// size of the array.
void KeepName(Name name, const char* text) {
    size_t n = strnlen(text, SQL_MAXNAME);
    memcpy(name, text, n);
    name[n] = '\0';
}

// Takes an unsigned char and lists the blanks itself, so the answer does not depend on the locale.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDataType(char code) {
    return code == DBTK_CHARACTER || code == DBTK_SMALLINT || code == DBTK_INTEGER || code == DBTK_FLOAT ||
           code == DBTK_DATE || code == DBTK_TIME || code == DBTK_TIMESTAMP || code == DBTK_BINARY;
}

// A statement without a body beyond its command byte.
int Bare(char cmd, char* code, char* text) {
    // The token read here is not checked to be the end; SQL_ParseCommand does that, which is how
    // "BEGIN x" is refused.
    DBquery_addcmd(cmd);
    return SQL_Read(code, text, "query-end");
}

// A statement whose body is one name.
int Named(char cmd, char* code, char* text) {
    DBquery_addcmd(cmd);
    if (!SQL_ExpectName(code, text)) return 0;
    return SQL_Read(code, text, "query-end");
}

// FETCH [ALL] IN name. ALL goes into the request as a token of its own, while IN is only checked
// and not written.
int ParseFetch(char* code, char* text) {
    DBquery_addcmd(DBCMD_Fetch);
    if (!SQL_Read(code, text, "IN")) return 0;
    if (*code == DBTK_ALL) {
        DBquery_addtok(DBTK_ALL);
        if (!SQL_Expect(code, DBTK_IN, text)) return 0;
    } else if (*code != DBTK_IN) {
        // Without ALL the token just read must itself be IN, so it is compared here; another
        // SQL_Expect would read past it.
        SQL_ErrorExpectedToken(DBTK_IN, *code);
        return 0;
    }
    if (!SQL_ExpectName(code, text)) return 0;
    return SQL_Read(code, text, "query-end");
}

// SET TABLE name STATIC | SET TABLE name SECURE | SET DATABASE name; the
// command byte is known, and written, only once the words are read.
int ParseSet(char* code, char* text) {
    if (!SQL_Read(code, text, "TABLE")) return 0;
    if (*code == DBTK_TABLE) {
        if (!SQL_Expect(code, DBTK_Name, text)) return 0;
        Name name;
        // The next SQL_Read overwrites text, and the name can be written only after the word
        // behind it has decided the command byte, so it is kept in a copy.
        KeepName(name, text);
        if (!SQL_Read(code, text, "STATIC")) return 0;
        char cmd;
        if (*code == DBTK_STATIC)
            cmd = DBCMD_SetTable;
        else if (*code == DBTK_SECURE)
            cmd = DBCMD_SetTableSecure;
        else {
            SQL_ErrorExpected("STATIC", *code);
            return 0;
        }
        DBquery_addcmd(cmd);
        DBquery_addtokname(DBTK_Name, name);
    } else if (*code == DBTK_DATABASE) {
        if (!SQL_Expect(code, DBTK_Name, text)) return 0;
        DBquery_addcmd(DBCMD_SetDatabase);
        // Nothing has been read since the name, so text still holds it and no copy is needed.
        DBquery_addtokname(DBTK_Name, text);
    } else {
        SQL_ErrorExpected("TABLE", *code);
        return 0;
    }
    return SQL_Read(code, text, "query-end");
}

int ParseSave(char* code, char* text) {
    if (!SQL_Expect(code, DBTK_DATABASE, text)) return 0;
    return Bare(DBCMD_SaveDatabase, code, text);
}

// SHOW DATABASES | TABLES | INDICES [ON TABLE name] | TABLE name | INDEX name. The command byte is
// the same for these forms; the tokens after it tell them apart.
int ParseShow(char* code, char* text) {
    DBquery_addcmd(DBCMD_Show);
    if (!SQL_Read(code, text, "SHOW")) return 0;
    switch (*code) {
        case DBTK_DATABASES:
        case DBTK_TABLES: DBquery_addtok(*code); return SQL_Read(code, text, "query-end");
        case DBTK_INDICES:
            if (!SQL_Read(code, text, "SHOW")) return 0;
            // Whether ON follows is known only by reading one token further. For a plain SHOW
            // INDICES that token is already the one SQL_ParseCommand must find to be the end, so
            // reading again here would skip it.
            if (*code != DBTK_ON) {  // SHOW INDICES: the token read stays current
                DBquery_addtok(DBTK_INDICES);
                return 1;
            }
            if (!SQL_Expect(code, DBTK_TABLE, text)) return 0;
            if (!SQL_Expect(code, DBTK_Name, text)) return 0;
            // The request order differs from the SQL order: TABLE, INDICES, name. SHOW TABLE name
            // also begins with TABLE but has no INDICES behind it.
            DBquery_addtok(DBTK_TABLE);
            DBquery_addtok(DBTK_INDICES);
            DBquery_addtokname(DBTK_Name, text);
            return SQL_Read(code, text, "query-end");
        case DBTK_TABLE:
        case DBTK_INDEX:
            DBquery_addtok(*code);
            if (!SQL_ExpectName(code, text)) return 0;
            return SQL_Read(code, text, "query-end");
        default: SQL_ErrorExpected("SHOW", *code); return 0;
    }
}

int ParseMax(char* code, char* text) {
    if (!SQL_Read(code, text, "<max-results>")) return 0;
    // DBTK_NULL stands in the request where the number would be. Another word after MAX also comes
    // this way and is then refused by the end check in SQL_ParseCommand.
    if (*code != DBTK_IntValue) {  // MAX alone shows the limit; the token stays current
        DBquery_addcmd(DBCMD_Max);
        DBquery_addtok(DBTK_NULL);
        return 1;
    }
    int32_t n = SQL_IntOf(text);
    if (n < 0) {
        SQL_ErrorExpected("MAX: negative result row maximum", *code);
        return 0;
    }
    DBquery_addcmd(DBCMD_Max);
    DBquery_addtokint(DBTK_IntValue, n);
    return SQL_Read(code, text, "query-end");
}

// The first word of the text (up to the first blank, at most 255
// characters, then "..." when it was longer) for the message of an unknown
// statement.
void UnknownCommand(const char* sql) {
    char word[kWordQuote];
    int n = 0;
    // The loop stops at 255 characters to leave room for the null byte. A word of exactly 255
    // letters ends with sql[255] blank or null and is not marked as cut; one of 300 letters has a
    // letter there and gets the "...".
    while (n < kWordQuote - 1 && sql[n] != '\0' && !IsBlank(static_cast<unsigned char>(sql[n]))) {
        word[n] = sql[n];
        ++n;
    }
    word[n] = '\0';
    // A longer word is cut, and the cut is marked.
    bool cut = sql[n] != '\0' && !IsBlank(static_cast<unsigned char>(sql[n]));
    SQL_Error("(DBexec) Syntax error: SQL-command %s%s not known", word, cut ? "..." : "");
}

// After the statement's end only blanks and further ";" may follow; other
// text would otherwise be dropped unseen (a second statement never run).
int CheckRest(char* code, char* text) {
    // Looks at the raw character after the blanks before taking a token, so the end of the text is
    // met without asking for a token that is not there. "END; ;" passes, "END; BEGIN" is refused.
    const char* sql = SQL_Text();
    for (;;) {
        SQL_SkipBlanks();
        char c = sql[SQL_Position()];
        if (c == '\0') return 1;
        if (c != ';') break;
        SQL_GetToken(code, text);  // past the ';'
    }
    SQL_GetToken(code, text);  // what stands there, for the message
    SQL_ErrorExpected("end of SQL-command", *code);
    return 0;
}

// ')' as the current token, then the statement's end: the close of
// CREATE TABLE, CREATE INDEX and INSERT.
int CloseThenEnd(char* code, char* text) {
    // The lists before this read one token ahead to look for a comma, so the ')' is already
    // current and is tested, not read. It is not written to the request; only the end token is.
    if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
    if (!SQL_Expect(code, DBTK_End, text)) return 0;
    DBquery_addtok(DBTK_End);
    return 1;
}

// The statement's end as the current token.
int AtEnd(char code) {
    // Reads nothing: the code is passed by value and must already be the token after the
    // statement's last part.
    if (!SQL_Require(code, DBTK_End, "';'")) return 0;
    DBquery_addtok(DBTK_End);
    return 1;
}

// An optional WHERE condition, then the statement's end.
int WhereThenEnd(char* code, char* text) {
    // SQL_Where is called only when WHERE is current, and must leave the token after the condition
    // in code for AtEnd. With no WHERE the request simply goes from the previous part to the end
    // token.
    if (*code == DBTK_Where && !SQL_Where(code, text)) return 0;
    return AtEnd(*code);
}

// Names separated by commas (the first name still to be read); after each
// name the next token is read, with after in the message when there is none.
// *count gets the number of names.
int NameList(char* code, char* text, const char* after, int* count) {
    *count = 0;
    // The token that ends the loop is left current and unjudged: "A, B)" gives a count of 2 with
    // ')' in code, and the caller decides whether ')' is right.
    do {
        if (!SQL_ExpectName(code, text)) return 0;
        if (!SQL_Read(code, text, after)) return 0;
        ++*count;
    } while (*code == DBTK_Comma);
    return 1;
}

// A constant value read and written to the request.
int ReadConstant(char* code, char* text) {
    if (!SQL_Read(code, text, "<value>")) return 0;
    return SQL_WriteConstant(*code, text, "<value>");
}

}  // namespace

// Commas, parentheses and the word NOT are left out of the request. "(ID INTEGER NOT NULL, TXT
// CHARACTER(9000))" adds INTEGER, NULL, CHARACTER, the number 9000 and the end token besides the
// names.
int SQL_ParseCreateTable(char* code, char* text) {
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
    do {
        if (!SQL_ExpectName(code, text)) return 0;
        if (!SQL_Read(code, text, "datatype")) return 0;
        if (!IsDataType(*code)) {
            SQL_ErrorExpected("datatype", *code);
            return 0;
        }
        DBquery_addtok(*code);
        // Only these two types take a length, and for them it is required: CHARACTER without "(n)"
        // is an error.
        if (*code == DBTK_CHARACTER || *code == DBTK_BINARY) {
            if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
            if (!SQL_Expect(code, DBTK_IntValue, text)) return 0;
            DBquery_addtokint(DBTK_IntValue, SQL_IntOf(text));
            if (!SQL_Expect(code, DBTK_RParen, text)) return 0;
        }
        if (!SQL_Read(code, text, "')'")) return 0;
        if (*code == DBTK_NOT) {
            if (!SQL_Expect(code, DBTK_NULL, text)) return 0;
            // In a column definition DBTK_NULL therefore means NOT NULL; a column that may be null
            // has no token for it.
            DBquery_addtok(DBTK_NULL);
            // NOT NULL used up the token read ahead, so one more is read for the comma test of the
            // loop.
            if (!SQL_Read(code, text, "')'")) return 0;
        }
    } while (*code == DBTK_Comma);
    return CloseThenEnd(code, text);
}

int SQL_ParseCreateIndex(char* code, char* text) {
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Expect(code, DBTK_ON, text)) return 0;
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
    int attributes;
    if (!NameList(code, text, "attribute", &attributes)) return 0;
    return CloseThenEnd(code, text);
}

int SQL_ParseInsert(char* code, char* text) {
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Read(code, text, "VALUES")) return 0;
    // Remembers whether attribute names were given, as only then is there a count to compare the
    // values with.
    bool listed = false;
    int attributes = 0;
    if (*code != DBTK_VALUES) {
        if (!SQL_Require(*code, DBTK_LParen, "'('")) return 0;
        listed = true;
        if (!NameList(code, text, "VALUES", &attributes)) return 0;
        if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
        if (!SQL_Expect(code, DBTK_VALUES, text)) return 0;
    }
    // Written with or without a name list, so this token marks in the request where the names stop
    // and the values start.
    DBquery_addtok(DBTK_VALUES);
    if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
    int values = 0;
    do {
        if (!ReadConstant(code, text)) return 0;
        if (!SQL_Read(code, text, "')'")) return 0;
        ++values;
    } while (*code == DBTK_Comma);
    // "INSERT INTO TB (ID) VALUES (1, 'x')" has 1 attribute and 2 values and is refused. Without a
    // list the table's columns would be needed, and they are not looked up here.
    if (listed && attributes != values) {
        SQL_Error("(INSERT) attributes (%d) do not match values (%d)", attributes, values);
        return 0;
    }
    return CloseThenEnd(code, text);
}

int SQL_ParseUpdate(char* code, char* text) {
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Expect(code, DBTK_SET, text)) return 0;
    do {
        if (!SQL_ExpectName(code, text)) return 0;
        if (!SQL_Expect(code, DBTK_EQ, text)) return 0;
        // Only a constant can stand to the right of '=', not an expression or another attribute.
        if (!ReadConstant(code, text)) return 0;
        if (!SQL_Read(code, text, "WHERE")) return 0;
    } while (*code == DBTK_Comma);
    return WhereThenEnd(code, text);
}

int SQL_ParseDelete(char* code, char* text) {
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Read(code, text, "WHERE")) return 0;
    return WhereThenEnd(code, text);
}

// The command byte is the caller's business, which lets DECLARE use the same grammar for the
// SELECT inside it.
int SQL_ParseSelect(char* code, char* text) {
    if (!SQL_SelectBody(code, text)) return 0;
    return AtEnd(*code);
}

int SQL_ParseDeclare(char* code, char* text) {
    if (!SQL_ExpectName(code, text)) return 0;
    if (!SQL_Expect(code, DBTK_CURSOR, text)) return 0;
    if (!SQL_Expect(code, DBTK_FOR, text)) return 0;
    // The SELECT keyword is checked but not written, so the request keeps the Declare command
    // byte, then the cursor's name and the body of the SELECT.
    if (!SQL_Expect(code, DBTK_Select, text)) return 0;
    return SQL_ParseSelect(code, text);
}

int SQL_ParseCommand(char* sql, char* errtext) {
    SQL_BeginCompile(sql, errtext);
    char code = DBTK_Unknown;
    char text[SQL_TOKENTEXT];
    if (!SQL_GetToken(&code, text)) {
        SQL_ErrorEnd(errtext, "SQL-command");
        return 0;
    }
    int ok = 0;
    // Two-word openings such as CREATE TABLE arrive as a single token, so one switch is enough to
    // choose the grammar. Cases that call Bare, Named or a Parse function without DBquery_addcmd
    // leave the command byte to that function.
    switch (code) {
        case DBTK_CreateDatabase: ok = Named(DBCMD_CreateDatabase, &code, text); break;
        case DBTK_CreateTable:
            DBquery_addcmd(DBCMD_CreateTable);
            ok = SQL_ParseCreateTable(&code, text);
            break;
        case DBTK_CreateIndex:
            DBquery_addcmd(DBCMD_CreateIndex);
            ok = SQL_ParseCreateIndex(&code, text);
            break;
        case DBTK_CreateUniqueIndex:
            DBquery_addcmd(DBCMD_CreateUniqueIndex);
            ok = SQL_ParseCreateIndex(&code, text);
            break;
        case DBTK_DropDatabase: ok = Bare(DBCMD_DropDatabase, &code, text); break;
        case DBTK_DropTable: ok = Named(DBCMD_DropTable, &code, text); break;
        case DBTK_DropIndex: ok = Named(DBCMD_DropIndex, &code, text); break;
        case DBTK_BEGIN: ok = Bare(DBCMD_Begin, &code, text); break;
        case DBTK_COMMIT:
        case DBTK_End: ok = Bare(DBCMD_End, &code, text); break;
        case DBTK_ABORT: ok = Bare(DBCMD_Abort, &code, text); break;
        case DBTK_Select:
            DBquery_addcmd(DBCMD_Select);
            ok = SQL_ParseSelect(&code, text);
            break;
        case DBTK_InsertInto:
            DBquery_addcmd(DBCMD_Insert);
            ok = SQL_ParseInsert(&code, text);
            break;
        case DBTK_Update:
            DBquery_addcmd(DBCMD_Update);
            ok = SQL_ParseUpdate(&code, text);
            break;
        case DBTK_DeleteFrom:
            DBquery_addcmd(DBCMD_Delete);
            ok = SQL_ParseDelete(&code, text);
            break;
        case DBTK_DECLARE:
            DBquery_addcmd(DBCMD_Declare);
            ok = SQL_ParseDeclare(&code, text);
            break;
        case DBTK_FETCH: ok = ParseFetch(&code, text); break;
        case DBTK_CLOSE: ok = Named(DBCMD_Close, &code, text); break;
        case DBTK_SET: ok = ParseSet(&code, text); break;
        case DBTK_SAVE: ok = ParseSave(&code, text); break;
        case DBTK_SHOW: ok = ParseShow(&code, text); break;
        case DBTK_MAX: ok = ParseMax(&code, text); break;
        case DBTK_STOP: ok = Bare(DBCMD_StopDatabase, &code, text); break;
        default: UnknownCommand(sql); return 0;
    }
    if (!ok) return 0;
    // Grammars closed by AtEnd or CloseThenEnd have already proved the end. The others return
    // after reading whatever token comes next, or with one they could not use, and this check
    // catches a wrong one.
    if (code != DBTK_End) {
        SQL_ErrorExpected("end of SQL-command", code);
        return 0;
    }
    return CheckRest(&code, text);
}
