// The table-access module of the table TEST (see test_table.h).
#include "testprog/test_table.h"

#include <cstdio>
#include <cstring>

namespace {

// A module array and its read position: one for TEST_SelectAll/TEST_Fetch,
// one for TEST_SelectByIVal/TEST_FetchByIVal.
struct TESTLIST {
    ARRAY rows;
    int32_t pos;
};

TESTLIST g_all;
TESTLIST g_byival;
char* g_definition = nullptr;

// Text buffers of the select conditions: the escaped key or name (at most
// twice its length) and the fixed words fit with room to spare.
constexpr int TEST_CONDSIZE = 256;
static_assert(TEST_CONDSIZE > 2 * TEST_NAMELEN + 64);

// Every database function but the selects into the module arrays and the
// fetches runs inside the session's nested BEGIN/END; a bracket that cannot
// be opened or closed leaves the program in an unknown transaction state.
void Begin(DBHANDLE* h) {
    if (!dbbegin(h->session)) MSG_Exit(1);
}

int End(DBHANDLE* h, int result) {
    if (!dbend(h->session)) MSG_Exit(1);
    return result;
}

// The result's columns must be TEST's, else DBfillbinary would write past
// the record's fields.
bool FitsRecord(const DBRESULT* res) {
    if (DBrescolumns(res) < 4) return false;
    return DBrescoltype(res, 0) == DBCOL_CHARACTER && DBrescolsize(res, 0) == TEST_IDLEN + 1 &&
           DBrescoltype(res, 1) == DBCOL_CHARACTER && DBrescolsize(res, 1) == TEST_NAMELEN + 1 &&
           DBrescoltype(res, 2) == DBCOL_INTEGER && DBrescoltype(res, 3) == DBCOL_FLOAT;
}

// Starts a request on the table TEST: command byte and table name.
void StartRequest(char cmd) {
    DBquery_reset();
    DBquery_addcmd(cmd);
    DBquery_addtokname(DBTK_Name, "TEST");
}

// Sends the request built so far; the reply is not needed beyond its success.
int SendRequest(DBHANDLE* h) {
    MYDB_RESULT r = {0, nullptr};
    int status = MYDB_EMPTY;
    const int result = dbbinexec1(h->session, &r, &status);
    dbclear(&r);
    return result;
}

// The four attributes in definition order, as INSERT STD and UPDATE STD take them.
void AddValues(const TEST* rec) {
    DBquery_addtokstring(DBTK_CHARACTER, rec->TEST_Id);
    DBquery_addtokstring(DBTK_CHARACTER, rec->Name);
    unsigned char ival[4];
    memcpy(ival, &rec->IVal, sizeof ival);
    DBquery_addtokdata(DBTK_INTEGER, ival, sizeof ival);
    unsigned char dval[8];
    memcpy(dval, &rec->DVal, sizeof dval);
    DBquery_addtokdata(DBTK_FLOAT, dval, sizeof dval);
}

// Runs a select into a module array: every row is filled into the caller's
// record (which ends up holding the last row) and copied into the array.
int SelectInto(TESTLIST* list, TEST* rec, DBHANDLE* h, const char* sql) {
    Free_ValueStrings();
    list->pos = 0;
    // A selection whose fetches were not run to the end still owns its copies.
    ARRAY_Free(&list->rows);
    TEST_ArrayInit(&list->rows);
    if (!DBHANDLE_IsOpen(h)) return 0;
    MYDB_RESULT r = {0, nullptr};
    int status = MYDB_EMPTY;
    int result = dbexec1(h->session, sql, &r, &status);
    if (result) {
        const int n = DBrescount(r.result);
        for (int i = 0; i < n; i++) {
            if (!TEST_Fill(rec, r.result, i, status, h)) {
                result = 0;
                break;
            }
            ARRAY_Add(&list->rows, rec);
        }
    }
    dbclear(&r);
    return result;
}

int FetchFrom(TESTLIST* list, TEST* rec) {
    if (list->pos < list->rows.count) {
        ARRAY_Get(&list->rows, rec, list->pos);
        list->pos++;
        return 1;
    }
    ARRAY_Free(&list->rows);
    list->pos = 0;
    return 0;
}

// Reads the one row that the condition selects into the record.
int SelectOne(TEST* rec, DBHANDLE* h, const char* condition) {
    if (!DBHANDLE_IsOpen(h)) return 0;
    Begin(h);
    MYDB_RESULT r = {0, nullptr};
    int status = MYDB_EMPTY;
    int result = dbexec(h->session, "SELECT", condition, &r, &status);
    if (result) result = TEST_Fill(rec, r.result, -1, status, h);
    Free_ValueStrings();
    dbclear(&r);
    return End(h, result);
}

// "<lead><column>='<value>'": the value as an SQL string literal, so a name
// may hold quotes and backslashes (the literal is at most twice as long).
void Condition(char* out, int size, const char* lead, const char* column, const char* value, int n) {
    snprintf(out, size_t(size), "%s%s='%s'", lead, column, Make_DbValueString(value, n));
}

// "<lead>TEST_Id='<key>'": the condition on the record's key.
void KeyCondition(char* out, int size, const char* lead, const TEST* rec) {
    Condition(out, size, lead, "TEST_Id", rec->TEST_Id, TEST_IDLEN);
}

// One DIFF; the value texts are unpooled copies that the DIFF owns.
void AddDiff(DBHANDLE* h, ARRAY* diffs, const char* attribute, char* reference, char* actual) {
    DIFF_Add(h, diffs, mystrdup("TEST"), mystrdup(attribute), reference, actual);
}

}  // namespace

int TEST_Size(void) { return static_cast<int>(sizeof(TEST)); }

TEST* TEST_New(void) { return TEST_Init(static_cast<TEST*>(mymalloc(sizeof(TEST)))); }

TEST* TEST_Init(TEST* rec) {
    rec->size = static_cast<int32_t>(sizeof(TEST));
    rec->table_id = TEST_TABLEID;
    rec->KeyEqual = TEST_FUNC_KEYEQUAL;
    rec->LkEqual = TEST_FUNC_LKEQUAL;
    memset(rec->TEST_Id, ' ', TEST_IDLEN);
    rec->TEST_Id[TEST_IDLEN] = '\0';
    memset(rec->Name, 0, sizeof rec->Name);
    memset(rec->pad, 0, sizeof rec->pad);
    rec->IVal = NULL_LONG;
    rec->DVal = NULL_DOUBLE;
    return rec;
}

ARRAY* TEST_ArrayInit(ARRAY* a) {
    ARRAY_Init(a);
    a->table_id = TEST_TABLEID;
    return a;
}

const char* TEST_GetDefinition(void) {
    if (g_definition == nullptr) {
        char text[200];
        snprintf(text, sizeof text, "%d,%d|TEST_Id,%d,%d,%d|Name,%d,%d,%d|IVal,%d,%d,%d|DVal,%d,%d,%d",
                 TEST_TABLEID, static_cast<int>(sizeof(TEST)), TYPEID_STRING,
                 static_cast<int>(sizeof(TEST::TEST_Id)), static_cast<int>(offsetof(TEST, TEST_Id)),
                 TYPEID_STRING, static_cast<int>(sizeof(TEST::Name)), static_cast<int>(offsetof(TEST, Name)),
                 TYPEID_LONG, static_cast<int>(sizeof(TEST::IVal)), static_cast<int>(offsetof(TEST, IVal)),
                 TYPEID_DOUBLE, static_cast<int>(sizeof(TEST::DVal)), static_cast<int>(offsetof(TEST, DVal)));
        g_definition = mystrdup(text);
    }
    return g_definition;
}

TEST_KEYEQUALFUNC TEST_KeyEqualFunc(const TEST* rec) {
    return rec->KeyEqual == TEST_FUNC_KEYEQUAL ? TEST_KeyEqual : nullptr;
}

TEST_LKEQUALFUNC TEST_LkEqualFunc(const TEST* rec) {
    return rec->LkEqual == TEST_FUNC_LKEQUAL ? TEST_LkEqual : nullptr;
}

int TEST_Fill(TEST* rec, DBRESULT* res, int row, int status, DBHANDLE* /*h*/) {
    if (status != MYDB_TUPLES_OK || res == nullptr) {
        MSG_Print("%s", "TEST_Fill: Status is not DB_TUPLES_OK!\n");
        return 0;
    }
    const int count = DBrescount(res);
    if (row == -1) {
        if (count != 1) {
            if (count > 1) MSG_Print("%s", "TEST_Fill: None or more than one resulttuple!\n");
            return 0;
        }
        row = 0;
    }
    if (row < 0 || row >= count) return 0;
    if (!FitsRecord(res)) {
        MSG_Print("%s", "TEST_Fill: Result does not match the table TEST!\n");
        return 0;
    }
    DBfillbinary(res, rec->TEST_Id, row, 0);
    DBfillbinary(res, rec->Name, row, 1);
    DBfillbinary(res, &rec->IVal, row, 2);
    DBfillbinary(res, &rec->DVal, row, 3);
    return 1;
}

const char* TEST_GetHeader(void) { return "TEST_Id,Name,IVal,DVal"; }

const char* TEST_GetAttribList(int /*flag*/) { return "TEST_Id,Name,IVal,DVal"; }

int TEST_Check(void) { return 1; }

char* TEST_ToCSV(DBHANDLE* /*h*/, const TEST* rec) {
    Hold_ValueStrings();
    const char* id = Reduce_String(Make_ValueString(rec->TEST_Id, TEST_IDLEN));
    const char* name = Reduce_String(Make_ValueString(rec->Name, TEST_NAMELEN));
    const char* ival = Reduce_NumString(Make_LongString(rec->IVal));
    const char* dval = Reduce_NumString(Make_DoubleString(rec->DVal));
    // A double near 1e300 prints with hundreds of digits: size the line first.
    const int n = snprintf(nullptr, 0, "\"%s\",\"%s\",\"%s\",\"%s\"", id, name, ival, dval);
    char* line = static_cast<char*>(mymalloc(n + 1));
    snprintf(line, static_cast<size_t>(n) + 1, "\"%s\",\"%s\",\"%s\",\"%s\"", id, name, ival, dval);
    Release_ValueStrings();
    Free_ValueStrings();
    return line;
}

int TEST_Select(TEST* rec, DBHANDLE* h) {
    char condition[TEST_CONDSIZE];
    KeyCondition(condition, sizeof condition, "* FROM test WHERE ", rec);
    return SelectOne(rec, h, condition);
}

int TEST_SelectLk(TEST* rec, DBHANDLE* h) {
    char condition[TEST_CONDSIZE];
    Condition(condition, sizeof condition, "* FROM test WHERE ", "Name", rec->Name, TEST_NAMELEN);
    return SelectOne(rec, h, condition);
}

int TEST_Insert(TEST* rec, DBHANDLE* h) {
    if (!DBHANDLE_IsOpen(h)) return 0;
    Begin(h);
    for (int attempt = 0; attempt < TEST_MAXTRIES; attempt++) {
        DATA_GetKey(rec->TEST_Id);
        StartRequest(DBCMD_StdInsert);
        AddValues(rec);
        MYDB_RESULT r = {0, nullptr};
        int status = MYDB_EMPTY;
        // A refused attempt is most often a key already taken: try another.
        const int ok = dbbinexec_silent(h->session, &r, &status, 0);
        dbclear(&r);
        if (ok) return End(h, 1);
    }
    MSG_Print("TEST_Insert: Insert not possible (%d tries)\n", TEST_MAXTRIES);
    return End(h, 0);
}

int TEST_InsertLoad(TEST* rec, DBHANDLE* h) {
    if (!DBHANDLE_IsOpen(h)) return 0;
    Begin(h);
    StartRequest(DBCMD_InsertLoad);
    AddValues(rec);
    return End(h, SendRequest(h));
}

int TEST_Update(TEST* rec, DBHANDLE* h) {
    if (!DBHANDLE_IsOpen(h)) return 0;
    Begin(h);
    StartRequest(DBCMD_StdUpdate);
    AddValues(rec);
    // DBquery_addwhere upper-cases the words of its text in place.
    char where[TEST_CONDSIZE];
    KeyCondition(where, sizeof where, "WHERE ", rec);
    Free_ValueStrings();
    int result = DBquery_addwhere(where, nullptr);
    if (result) result = SendRequest(h);
    return End(h, result);
}

int TEST_Delete(TEST* rec, DBHANDLE* h) {
    Begin(h);
    char condition[TEST_CONDSIZE];
    KeyCondition(condition, sizeof condition, "", rec);
    int status = MYDB_EMPTY;
    const int result = dbdelete(h->session, "test", condition, &status);
    Free_ValueStrings();
    return End(h, result);
}

int TEST_DeleteAll(DBHANDLE* h) {
    if (!DBHANDLE_IsOpen(h)) return 0;
    Begin(h);
    StartRequest(DBCMD_StdDelete);
    return End(h, SendRequest(h));
}

int TEST_Do(TEST* rec, DBHANDLE* h) {
    switch (rec->iDB) {
        case TEST_DO_NOTHING: return 1;
        case TEST_DO_SELECT: return TEST_Select(rec, h);
        case TEST_DO_SELECTLK: return TEST_SelectLk(rec, h);
        case TEST_DO_INSERT: return TEST_Insert(rec, h);
        case TEST_DO_UPDATE: return TEST_Update(rec, h);
        case TEST_DO_DELETE: return TEST_Delete(rec, h);
        default: MSG_Print("%s", "TEST_Do: 'iDB'-code unknown!\n"); return 0;
    }
}

int TEST_CopyKey(TEST* dest, const TEST* src) {
    my_strncpy(dest->TEST_Id, src->TEST_Id, TEST_IDLEN);
    return 1;
}

int TEST_KeyEqual(const char* key, const TEST* rec) { return my_strequal(key, rec->TEST_Id) ? 1 : 0; }

int TEST_LkEqual(const TEST* a, const TEST* b) {
    return DATA_Compare(a->Name, TYPEID_STRING, b->Name, TYPEID_STRING) == 0 ? 1 : 0;
}

int TEST_SelectAll(TEST* rec, DBHANDLE* h) { return SelectInto(&g_all, rec, h, "SELECT * FROM TEST "); }

int TEST_Fetch(TEST* rec, DBHANDLE* /*h*/) { return FetchFrom(&g_all, rec); }

int TEST_SelectByIVal(TEST* rec, DBHANDLE* h) {
    char sql[TEST_CONDSIZE];
    snprintf(sql, sizeof sql, "SELECT * FROM TEST WHERE  IVAL = %d", static_cast<int>(rec->IVal));
    return SelectInto(&g_byival, rec, h, sql);
}

int TEST_FetchByIVal(TEST* rec) { return FetchFrom(&g_byival, rec); }

int TEST_Compare(DBHANDLE* h, const TEST* reference, const TEST* actual, ARRAY* diffs) {
    Hold_ValueStrings();
    int count = 0;
    if (!my_strequal(reference->Name, actual->Name)) {
        count++;
        if (diffs != nullptr) {
            AddDiff(h, diffs, "Name", Make_Reduce_String(Make_ValueString(reference->Name, TEST_NAMELEN)),
                    Make_Reduce_String(Make_ValueString(actual->Name, TEST_NAMELEN)));
        }
    }
    if (reference->IVal != actual->IVal) {
        count++;
        if (diffs != nullptr) {
            AddDiff(h, diffs, "IVal", Make_Reduce_NumString(Make_LongString(reference->IVal)),
                    Make_Reduce_NumString(Make_LongString(actual->IVal)));
        }
    }
    if (DOUBLE_CompareEps(reference->DVal, actual->DVal, 1e-7) != 0) {
        count++;
        if (diffs != nullptr) {
            AddDiff(h, diffs, "DVal", Make_Reduce_NumString(Make_DoubleString(reference->DVal)),
                    Make_Reduce_NumString(Make_DoubleString(actual->DVal)));
        }
    }
    Release_ValueStrings();
    Free_ValueStrings();
    return count;
}
