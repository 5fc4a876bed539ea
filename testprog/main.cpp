// Nalvek, the test program: starts the engine with a database of its own,
// makes the table TEST through DOZUR and runs one fixed sequence of inserts,
// a committed and a rolled-back transaction, listings, a lookup by name, an
// update and a comparison of two rows, printing what it finds. Any failing
// step prints its message on standard error and ends the program with 1.
#include <cstdio>
#include <cstdlib>

#include "dozur/dozur.h"
#include "engine/api.h"
#include "testprog/test_table.h"

namespace {

DBHANDLE* g_handle = nullptr;

// Ends through the standard exit, so the engine's exit handler runs.
[[noreturn]] void Fail(const char* message) {
    MSG_Print("%s", message);
    MSG_Exit(1);
}

// Failures of the handle and of table or index creation show the DOZUR
// messages collected meanwhile first.
[[noreturn]] void FailWithErrors(const char* message) {
    DOZUR_PrintErrors();
    Fail(message);
}

void SetName(TEST* rec, const char* name) { my_strncpy(rec->Name, name, TEST_NAMELEN); }

void Insert(TEST* rec, const char* name) {
    SetName(rec, name);
    if (!TEST_Insert(rec, g_handle)) Fail("TEST_Insert error!\n");
}

void Begin() {
    if (!DB_Begin(g_handle)) Fail("DB_Begin error!\n");
}

// Every row of TEST as CSV under its header; a listing that cannot be read
// is skipped.
void PrintListing(TEST* rec) {
    if (!TEST_SelectAll(rec, g_handle)) return;
    printf("%s\n", TEST_GetHeader());
    while (TEST_Fetch(rec, g_handle)) {
        char* line = TEST_ToCSV(g_handle, rec);
        printf("%s\n", line);
        myfree(line);
    }
}

void SelectByName(TEST* rec, const char* name) {
    SetName(rec, name);
    if (!TEST_SelectLk(rec, g_handle)) Fail("TEST_SelectLk error!\n");
}

}  // namespace

int main() {
    TEST first;
    TEST second;
    TEST_Init(&first);
    TEST_Init(&second);

    printf("Nalvek version 1.1\n");
    fflush(stdout);

    if (!Tarvel1_Init("", "TESTDB")) Fail("Tarvel1_Init error!\n");
    DOZUR_ErrorOutputOff();
    if (!DBHANDLE_Init(&g_handle, "TESTDB")) FailWithErrors("DBHANDLE_Init error!");

    if (!DB_Exist_Table(g_handle, "TEST") &&
        !DB_Create_Table(
            g_handle,
            "CREATE TABLE TEST (  TEST_ID CHARACTER(8),  NAME CHARACTER(35),  IVAL INTEGER,  DVAL FLOAT);")) {
        FailWithErrors("DB_Create_Table 'TEST' error!\n");
    }
    if (!DB_Exist_Index(g_handle, "XTEST01") &&
        !DB_Create_Index(g_handle, "CREATE UNIQUE INDEX XTEST01 ON TEST (  TEST_ID);")) {
        FailWithErrors("DB_Create_Index 'XTEST01' error!\n");
    }
    if (!DB_Exist_Index(g_handle, "XTEST02") &&
        !DB_Create_Index(g_handle, "CREATE UNIQUE INDEX XTEST02 ON TEST (  NAME);")) {
        FailWithErrors("DB_Create_Index 'XTEST02' error!\n");
    }

    if (!TEST_DeleteAll(g_handle)) Fail("TEST_DeleteAll error!\n");

    // The values travel with the record from here on.
    first.IVal = 1000;
    first.DVal = 1000.0;
    Insert(&first, "Name1");

    Begin();
    Insert(&first, "Name2");
    Insert(&first, "Name3");
    if (!DB_Commit(g_handle)) Fail("DB_Commit error!\n");

    Begin();
    Insert(&first, "Name4");
    Insert(&first, "Name5");
    if (!DB_RollBack(g_handle)) Fail("DB_RollBack error!\n");

    PrintListing(&first);

    Begin();
    SelectByName(&first, "Name2");
    SetName(&first, "Name21");
    if (!TEST_Update(&first, g_handle)) Fail("TEST_Update error!\n");
    if (!DB_Commit(g_handle)) Fail("DB_Commit error!\n");

    PrintListing(&first);

    ARRAY diffs;
    ARRAY_Init(&diffs);
    SelectByName(&first, "Name1");
    SelectByName(&second, "Name21");

    const int differences = TEST_Compare(g_handle, &first, &second, &diffs);
    if (differences == 0) {
        printf("No differences!\n");
    } else {
        printf("%d differences\n", differences);
        printf("%s\n", DIFF_GetHeader());
        for (int32_t i = 0; i < diffs.count; i++) {
            char* line = DIFF_ToCSV(g_handle, static_cast<const DIFF*>(ARRAY_GetPtr(&diffs, i)));
            printf("%s\n", line);
            myfree(line);
        }
    }
    DIFF_Free(&diffs);
    fflush(stdout);
    exit(0);
}
