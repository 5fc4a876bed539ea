// Tests of the TEST table module against a running engine: record set-up
// and layout, CSV rendering, the selects, inserts, updates and deletes, the
// operation dispatcher, the comparison and a dump-file round trip. Each body
// runs in a child process with a fresh engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/entry/startup.h"
#include "engine/support/forkchild.h"
#include "foundation/msg.h"
#include "testprog/test_table.h"

namespace {

// Holds every message printed since it was last cleared. Tests compare it with exact texts, so a
// test that expects a message must know it was empty before the call. What an InEngine body
// appends stays in its child process.
std::string Printed;
// Appends rather than replaces, so a call that prints two messages, or the same one twice, shows
// up in an exact comparison.
int Capture(const char* text) {
    Printed += text;
    return 1;
}

// Null until StartEngine sets it. The tests that run outside InEngine still pass it, for instance
// to TEST_ToCSV, which ignores its handle.
DBHANDLE* H = nullptr;

// Starts the engine on TESTDB with the table TEST; the unique index on NAME
// only when asked, so that tests can make duplicate names.
void StartEngine(bool name_index = true) {
    // Comes before the first engine call so that the text of a failed set-up step is already in
    // Printed when the assertions below print it.
    MSG_SetOutputFunc(Capture);
    // ASSERT_EQ returns from the function it stands in, which is why this helper must return void.
    ASSERT_EQ(Tarvel1_Init("", "TESTDB"), 1);
    ASSERT_EQ(DBHANDLE_Init(&H, "TESTDB"), 1) << Printed;
    ASSERT_EQ(DB_Create_Table(H,
                              "CREATE TABLE TEST (  TEST_ID CHARACTER(8),  NAME CHARACTER(35),  "
                              "IVAL INTEGER,  DVAL FLOAT);"),
              1)
        << Printed;
    // Made in both modes, since the key index is what lets an insert under a taken key be refused.
    ASSERT_EQ(DB_Create_Index(H, "CREATE UNIQUE INDEX XTEST01 ON TEST (  TEST_ID);"), 1) << Printed;
    if (name_index) {
        ASSERT_EQ(DB_Create_Index(H, "CREATE UNIQUE INDEX XTEST02 ON TEST (  NAME);"), 1) << Printed;
    }
    // Drops whatever the set-up printed, so a body can expect Printed to be empty or to hold just
    // the message it provokes.
    Printed.clear();
}

// Runs the body in a child process and turns the child's exit status into an expectation here.
// Assertions that fail in the child are recorded only in the child's copy of the test state, so
// the status and the captured output are all that the parent gets to see.
template <class Fn>
void InEngine(Fn body) {
    // Declared outside the child's code so that the root outlives the whole run of the child.
    tarvel_test::TempRoot root;
    // Done before the child starts, because the child inherits the environment as it is at that
    // moment.
    unsetenv("DOZUR");
    const auto r = tarvel_test::RunInChild([&] {
        body();
        // _exit does not flush stdio buffers. Without this the text of a failed assertion could be
        // lost and r.output would not explain the failure.
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

// Returns a record with the blank key that TEST_Init sets and with iDB unset, so a test that calls
// TEST_Do has to set iDB itself.
TEST MakeRecord(const char* name, int32_t ival, double dval) {
    TEST rec;
    TEST_Init(&rec);
    my_strncpy(rec.Name, name, TEST_NAMELEN);
    rec.IVal = ival;
    rec.DVal = dval;
    return rec;
}

// Copies the line before freeing it, so callers can compare the text without owning a mymalloc
// block.
std::string Csv(const TEST& rec) {
    char* line = TEST_ToCSV(H, &rec);
    std::string s = line;
    myfree(line);
    return s;
}

// The text without its trailing blanks (CHARACTER values come padded).
std::string Trim(const char* text) {
    std::string s = text;
    // For "Beta  " the last non-blank is at 3 and the erase starts at 4. For a text that is all
    // blanks or empty, find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// "name|ival|dval" of every row, in the order TEST_SelectAll gives them.
std::vector<std::string> AllRows() {
    // Reads through the module array that TEST_SelectAll and TEST_Fetch share, so calling this in
    // the middle of a fetch loop would drop the rows that loop has not read yet.
    std::vector<std::string> out;
    TEST rec;
    TEST_Init(&rec);
    // A failed select gives one odd entry instead of an empty list, so it cannot pass for an empty
    // table in the tests that expect no rows.
    if (!TEST_SelectAll(&rec, H)) return {"<select failed>"};
    // Running to the 0 at the end matters: that last call is the one that frees the module array.
    while (TEST_Fetch(&rec, H)) {
        // The longest line is 35 characters of name, 11 of integer, 13 of %g and two bars, 61 in
        // all, so 100 bytes hold it.
        char buf[100];
        snprintf(buf, sizeof buf, "%s|%d|%g", Trim(rec.Name).c_str(), rec.IVal, rec.DVal);
        out.push_back(buf);
    }
    return out;
}

TEST(TestTable, InitLayoutAndDefinition) {
    TEST rec;
    // Fills the record with a known pattern so that a field TEST_Init skips can be told from one
    // it sets.
    memset(&rec, 0x55, sizeof rec);
    TEST_Init(&rec);
    EXPECT_EQ(TEST_Size(), 80);
    EXPECT_EQ(rec.size, 80);
    EXPECT_EQ(rec.iDB, 0x55555555);  // not TEST_Init's business
    EXPECT_EQ(rec.table_id, 1000);
    EXPECT_STREQ(rec.TEST_Id, "        ");
    EXPECT_STREQ(rec.Name, "");
    // NULL_LONG is negative as an int32_t; the cast lets it be compared with its bit pattern.
    EXPECT_EQ(static_cast<uint32_t>(rec.IVal), 0x80000001u);
    EXPECT_EQ(rec.DVal, -1e20);
    EXPECT_EQ(TEST_KeyEqualFunc(&rec), &TEST_KeyEqual);
    EXPECT_EQ(TEST_LkEqualFunc(&rec), &TEST_LkEqual);
    // 7 is not TEST_FUNC_KEYEQUAL, so the lookup must give null rather than a function.
    rec.KeyEqual = 7;
    EXPECT_EQ(TEST_KeyEqualFunc(&rec), nullptr);

    // A null record renders as four empty fields.
    TEST_Init(&rec);
    EXPECT_EQ(Csv(rec), "\"\",\"\",\"\",\"\"");

    const char* def = TEST_GetDefinition();
    // Each attribute gives type, size and offset, and the offsets follow from the sizes: 20 + 9 =
    // 29 for Name, 29 + 36 + 3 pad bytes = 68 for IVal, 68 + 4 = 72 for DVal, and 72 + 8 = 80 for
    // the record. A change to the struct changes this text and the head of dump files.
    EXPECT_STREQ(def, "1000,80|TEST_Id,11,9,20|Name,11,36,29|IVal,4,4,68|DVal,9,8,72");
    EXPECT_EQ(TEST_GetDefinition(), def);  // made once
    int size = 0;
    EXPECT_EQ(Get_TABLE_Attrib_Type(def, 0, &size), TYPEID_STRING);
    // The definition says 9 for TEST_Id, terminator included; the size reported here is the 8
    // characters without it.
    EXPECT_EQ(size, 8);
    // Attributes count from 0, so 4 is the first index past the four of TEST.
    EXPECT_EQ(Get_TABLE_Attrib_Type(def, 4, &size), -1);

    TEST* fresh = TEST_New();
    EXPECT_EQ(fresh->size, 80);
    EXPECT_EQ(fresh->table_id, 1000);
    myfree(fresh);
    ARRAY a;
    TEST_ArrayInit(&a);
    EXPECT_EQ(a.table_id, 1000);
    EXPECT_EQ(a.count, 0);
    EXPECT_STREQ(TEST_GetHeader(), "TEST_Id,Name,IVal,DVal");
    EXPECT_STREQ(TEST_GetAttribList(0), "TEST_Id,Name,IVal,DVal");
    EXPECT_STREQ(TEST_GetAttribList(1), "TEST_Id,Name,IVal,DVal");
    EXPECT_EQ(TEST_Check(), 1);
}

TEST(TestTable, CsvRendering) {
    // The expected texts pin three rules: trailing blanks of the key are cut, quotes inside a
    // value get a backslash, and a null number becomes an empty field while 0 stays "0".
    struct Case {
        const char* id;
        const char* name;
        int32_t ival;
        double dval;
        const char* csv;
    } cases[] = {
        {"AB      ", "Name1", 1000, 1000.0, "\"AB\",\"Name1\",\"1000\",\"1000\""},
        {"k1", "O'Brien \"x\"", -5, 0.5, "\"k1\",\"O\\'Brien \\\"x\\\"\",\"-5\",\"0.5\""},
        {"12345678", "", 0, 0.0, "\"12345678\",\"\",\"0\",\"0\""},
        {"k", "n", NULL_LONG, 12.25, "\"k\",\"n\",\"\",\"12.25\""},
    };
    for (const auto& c : cases) {
        TEST rec = MakeRecord(c.name, c.ival, c.dval);
        my_strncpy(rec.TEST_Id, c.id, TEST_IDLEN);
        EXPECT_EQ(Csv(rec), c.csv) << c.name;
    }
    // Hundreds of digits still fit the line.
    TEST big = MakeRecord("big", 1, 1e300);
    // 1e300 prints as 301 digits. The other 15 characters are eight quotes, three commas, the
    // three of the name and the one of IVal; the blank key adds nothing.
    EXPECT_EQ(Csv(big).size(), 301u + 15u);
    // TEST_ToCSV builds its pieces in the value-string pool and must leave the pool empty when no
    // caller holds it.
    EXPECT_EQ(ValueStrings_Count(), 0);
}

TEST(TestTable, KeysAndNamesCompare) {
    TEST a = MakeRecord("Alpha", 1, 1.0);
    TEST b = MakeRecord("ALPHA", 1, 1.0);
    my_strncpy(a.TEST_Id, "k1", TEST_IDLEN);
    EXPECT_EQ(TEST_KeyEqual("k1", &a), 1);
    EXPECT_EQ(TEST_KeyEqual("k1   ", &a), 1);
    EXPECT_EQ(TEST_KeyEqual("k2", &a), 0);
    // STRING values: letter case and trailing blanks do not count.
    EXPECT_EQ(TEST_LkEqual(&a, &b), 1);
    TEST padded = MakeRecord("Alpha   ", 1, 1.0);
    EXPECT_EQ(TEST_LkEqual(&a, &padded), 1);
    TEST c = MakeRecord("Alphb", 1, 1.0);
    EXPECT_EQ(TEST_LkEqual(&a, &c), 0);
    // Only the key moves: b keeps its own name and values.
    EXPECT_EQ(TEST_CopyKey(&b, &a), 1);
    EXPECT_STREQ(b.TEST_Id, "k1");
}

TEST(TestTable, CompareCountsAndReports) {
    TEST ref = MakeRecord("Name1", 1000, 1000.0);
    TEST act = ref;
    my_strncpy(act.TEST_Id, "other", TEST_IDLEN);
    EXPECT_EQ(TEST_Compare(H, &ref, &act, nullptr), 0);  // TEST_Id is never compared
    act.DVal = 1000.0 + 1e-9;                            // within the tolerance
    EXPECT_EQ(TEST_Compare(H, &ref, &act, nullptr), 0);

    ARRAY diffs;
    ARRAY_Init(&diffs);
    act = MakeRecord("Name21", 7, 2.5);
    EXPECT_EQ(TEST_Compare(H, &ref, &act, nullptr), 3);
    // The call before passed a null array: differences are then counted but no DIFF is made.
    EXPECT_EQ(diffs.count, 0);
    EXPECT_EQ(TEST_Compare(H, &ref, &act, &diffs), 3);
    ASSERT_EQ(diffs.count, 3);
    // The order is that of the checks in TEST_Compare: Name, IVal, DVal.
    const char* want[] = {"\"TEST\",\"Name\",\"Name1\",\"Name21\"", "\"TEST\",\"IVal\",\"1000\",\"7\"",
                          "\"TEST\",\"DVal\",\"1000\",\"2.5\""};
    for (int i = 0; i < 3; i++) {
        char* line = DIFF_ToCSV(H, static_cast<const DIFF*>(ARRAY_GetPtr(&diffs, i)));
        EXPECT_STREQ(line, want[i]);
        myfree(line);
    }
    DIFF_Free(&diffs);
    // The texts in the DIFFs were copies outside the pool, so the pool is already empty although
    // TEST_Compare rendered six values.
    EXPECT_EQ(ValueStrings_Count(), 0);
}

TEST(TestTable, InsertSelectUpdateDelete) {
    InEngine([] {
        StartEngine();
        TEST rec = MakeRecord("Alpha", 7, 2.5);
        ASSERT_EQ(TEST_Insert(&rec, H), 1) << Printed;
        EXPECT_EQ(strlen(rec.TEST_Id), 8u);
        // A generated key must hold none of these characters.
        for (const char* p = rec.TEST_Id; *p; ++p) EXPECT_EQ(strchr("%'\\;@\",/", *p), nullptr);
        // Kept as a copy so that later lookups do not depend on what happens to rec.
        const std::string key = rec.TEST_Id;

        TEST byKey;
        TEST_Init(&byKey);
        my_strncpy(byKey.TEST_Id, key.c_str(), TEST_IDLEN);
        ASSERT_EQ(TEST_Select(&byKey, H), 1) << Printed;
        EXPECT_EQ(Trim(byKey.Name), "Alpha");
        EXPECT_EQ(byKey.IVal, 7);
        EXPECT_EQ(byKey.DVal, 2.5);

        // IVal and DVal start at values that differ from the stored row, so reading 7 below proves
        // that the select filled the record.
        TEST byName = MakeRecord("Alpha", 0, 0.0);
        ASSERT_EQ(TEST_SelectLk(&byName, H), 1) << Printed;
        // The lookup by name also brings in the row's key, which is what lets the update and the
        // delete below address that row.
        EXPECT_EQ(TEST_KeyEqual(key.c_str(), &byName), 1);
        EXPECT_EQ(byName.IVal, 7);

        // The update writes every attribute of the row with the record's key.
        my_strncpy(byName.Name, "Beta", TEST_NAMELEN);
        byName.IVal = NULL_LONG;
        byName.DVal = -0.25;
        ASSERT_EQ(TEST_Update(&byName, H), 1) << Printed;
        // AllRows prints the raw number, so a null IVal read back from the table appears as
        // -2147483647.
        EXPECT_EQ(AllRows(), std::vector<std::string>{"Beta|-2147483647|-0.25"});
        TEST old = MakeRecord("Alpha", 0, 0.0);
        EXPECT_EQ(TEST_SelectLk(&old, H), 0);

        ASSERT_EQ(TEST_Delete(&byName, H), 1) << Printed;
        EXPECT_EQ(TEST_Select(&byKey, H), 0);
        EXPECT_EQ(AllRows(), std::vector<std::string>{});
        // The two lookups above that found no row must be silent: TEST_Fill prints only when there
        // is more than one.
        EXPECT_EQ(Printed, "");
        // Every Begin in the module was matched by its End, also on the paths that returned 0.
        EXPECT_EQ(dbbegin_depth(), 0);
    });
}

// Names and keys hold any byte but NUL: quotes, backslashes (leading,
// trailing, doubled, alone) and high bytes go through insert, select by key
// and by name, update and delete. "a\b" and "ab" are different rows.
TEST(TestTable, QuotesBackslashesAndHighBytesInNamesAndKeys) {
    InEngine([] {
        StartEngine();
        const std::string names[] = {
            "a\\b",
            "ab",
            "tail\\",
            "\\lead",
            "two\\\\",
            "\\",
            "\\\\",
            "it's",
            "'",
            "''",
            "\\'",
            "say \"hi\"",
            "M\xfcller \xe4\xf6\xdf",
            "\xff\xfe\x80",
            std::string(35, '\\'),
            std::string(35, '\''),
            "x\\'y\\\"z\\",
        };
        // The two names of 35 characters fill the field, and as literals they may double to 70
        // characters, still well inside TEST_CONDSIZE.
        const int n = int(std::size(names));
        std::vector<std::string> keys;
        for (int i = 0; i < n; i++) {
            // IVal carries the index of the name, so a lookup that lands on another row shows in
            // the number it returns.
            TEST rec = MakeRecord(names[i].c_str(), i, i + 0.5);
            ASSERT_EQ(TEST_Insert(&rec, H), 1) << names[i] << Printed;
            keys.push_back(rec.TEST_Id);
        }
        for (int i = 0; i < n; i++) {
            // No row holds -1, so a record left unfilled cannot look like a match.
            TEST byName = MakeRecord(names[i].c_str(), -1, 0.0);
            ASSERT_EQ(TEST_SelectLk(&byName, H), 1) << names[i] << Printed;
            EXPECT_EQ(byName.IVal, i) << names[i];
            EXPECT_EQ(std::string(byName.TEST_Id), keys[i]) << names[i];
            TEST byKey;
            TEST_Init(&byKey);
            my_strncpy(byKey.TEST_Id, keys[i].c_str(), TEST_IDLEN);
            ASSERT_EQ(TEST_Select(&byKey, H), 1) << names[i];
            EXPECT_EQ(Trim(byKey.Name), names[i]);

            byName.IVal = 1000 + i;
            ASSERT_EQ(TEST_Update(&byName, H), 1) << names[i] << Printed;
            TEST again = MakeRecord(names[i].c_str(), -1, 0.0);
            ASSERT_EQ(TEST_SelectLk(&again, H), 1) << names[i];
            EXPECT_EQ(again.IVal, 1000 + i) << names[i];
        }
        // Deleting one row leaves every other.
        for (int i = 0; i < n; i++) {
            TEST rec;
            TEST_Init(&rec);
            my_strncpy(rec.TEST_Id, keys[i].c_str(), TEST_IDLEN);
            ASSERT_EQ(TEST_Delete(&rec, H), 1) << names[i] << Printed;
            TEST gone = MakeRecord(names[i].c_str(), 0, 0.0);
            EXPECT_EQ(TEST_SelectLk(&gone, H), 0) << names[i];
            // With 17 names, 16 rows must remain after the first delete and none after the last; a
            // condition that matched too much would lower the count early.
            EXPECT_EQ(AllRows().size(), size_t(n - 1 - i)) << names[i];
        }

        // Keys of the same kind, through a load with the record's own key.
        const std::string tricky[] = {"a\\b", "ab",       "k\\",    "\\k",         "''",
                                      "\\\\", "\xe9\xff", "q'\"\\", "\\'\\'\\'\\'"};
        for (size_t i = 0; i < std::size(tricky); i++) {
            // The names n0, n1 and so on must differ because the index on NAME is unique.
            TEST rec = MakeRecord(("n" + std::to_string(i)).c_str(), int32_t(i), 0.0);
            my_strncpy(rec.TEST_Id, tricky[i].c_str(), TEST_IDLEN);
            ASSERT_EQ(TEST_InsertLoad(&rec, H), 1) << tricky[i] << Printed;
        }
        // Clears the record before the lookup, so nothing from an earlier row can be mistaken for
        // the result.
        const auto byKey = [](const std::string& key, TEST* rec) {
            TEST_Init(rec);
            my_strncpy(rec->TEST_Id, key.c_str(), TEST_IDLEN);
            return TEST_Select(rec, H);
        };
        for (size_t i = 0; i < std::size(tricky); i++) {
            TEST rec;
            ASSERT_EQ(byKey(tricky[i], &rec), 1) << tricky[i] << Printed;
            EXPECT_EQ(Trim(rec.Name), "n" + std::to_string(i));
            rec.IVal = int32_t(500 + i);
            ASSERT_EQ(TEST_Update(&rec, H), 1) << tricky[i] << Printed;
        }
        // A second pass, after all updates are done, because an update that also changed an
        // earlier row would go unnoticed if each row were checked at once.
        for (size_t i = 0; i < std::size(tricky); i++) {
            TEST rec;
            ASSERT_EQ(byKey(tricky[i], &rec), 1) << tricky[i];
            EXPECT_EQ(rec.IVal, int32_t(500 + i)) << tricky[i];  // each update hit its own row only
            ASSERT_EQ(TEST_Delete(&rec, H), 1) << tricky[i] << Printed;
            EXPECT_EQ(byKey(tricky[i], &rec), 0) << tricky[i];
            EXPECT_EQ(AllRows().size(), std::size(tricky) - 1 - i) << tricky[i];
        }
        EXPECT_EQ(Printed, "");
        EXPECT_EQ(dbbegin_depth(), 0);
    });
}

TEST(TestTable, InsertOfATakenNameGivesUp) {
    InEngine([] {
        StartEngine();
        TEST rec = MakeRecord("Same", 1, 1.0);
        ASSERT_EQ(TEST_Insert(&rec, H), 1);
        TEST again = MakeRecord("Same", 2, 2.0);
        // The name index refuses the row whatever its key, so each new key fails too and the loop
        // in TEST_Insert runs through all its tries.
        EXPECT_EQ(TEST_Insert(&again, H), 0);
        // One message for 100 refusals: the attempts go through dbbinexec_silent and only the end
        // of the loop reports.
        EXPECT_EQ(Printed, "TEST_Insert: Insert not possible (100 tries)\n");
        EXPECT_EQ(AllRows(), std::vector<std::string>{"Same|1|1"});
        EXPECT_EQ(dbbegin_depth(), 0);
    });
}

TEST(TestTable, LookupsThatFindNoneOrSeveralRows) {
    InEngine([] {
        StartEngine(false);  // without the unique index on NAME
        TEST missing = MakeRecord("Nobody", 0, 0.0);
        EXPECT_EQ(TEST_SelectLk(&missing, H), 0);
        EXPECT_EQ(Printed, "");

        TEST a = MakeRecord("Twin", 1, 1.0);
        TEST b = MakeRecord("Twin", 2, 2.0);
        ASSERT_EQ(TEST_Insert(&a, H), 1);
        ASSERT_EQ(TEST_Insert(&b, H), 1);
        TEST look = MakeRecord("Twin", 0, 0.0);
        // The select itself succeeds with two rows. SelectOne passes row -1 to TEST_Fill, which
        // then insists on exactly one and returns 0.
        EXPECT_EQ(TEST_SelectLk(&look, H), 0);
        EXPECT_EQ(Printed, "TEST_Fill: None or more than one resulttuple!\n");
    });
}

TEST(TestTable, SelectAllFetchAndSelectByIVal) {
    InEngine([] {
        StartEngine();
        const struct {
            const char* name;
            int32_t ival;
        } rows[] = {{"A", 1}, {"B", 2}, {"C", 1}};
        std::set<std::string> keys;
        for (const auto& r : rows) {
            TEST rec = MakeRecord(r.name, r.ival, 0.5);
            ASSERT_EQ(TEST_Insert(&rec, H), 1) << Printed;
            keys.insert(rec.TEST_Id);
        }
        EXPECT_EQ(keys.size(), 3u);

        TEST rec;
        TEST_Init(&rec);
        ASSERT_EQ(TEST_SelectAll(&rec, H), 1);
        // The caller's record holds the last row that was read.
        std::vector<std::string> names;
        TEST last = rec;
        while (TEST_Fetch(&rec, H)) {
            names.push_back(Trim(rec.Name));
            last = rec;
        }
        // Sorted because this test does not depend on the order in which the engine returns rows.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"A", "B", "C"}));
        // The call that reported the end freed the array and set the position back to 0, so a
        // further fetch again finds nothing to give.
        EXPECT_EQ(TEST_Fetch(&rec, H), 0);  // stays at the end

        // The record is both input and output: its IVal of 1 is the search value, and the fetched
        // rows then overwrite it.
        TEST probe = MakeRecord("", 1, 0.0);
        ASSERT_EQ(TEST_SelectByIVal(&probe, H), 1);
        std::vector<std::string> ones;
        while (TEST_FetchByIVal(&probe)) ones.push_back(Trim(probe.Name));
        std::sort(ones.begin(), ones.end());
        EXPECT_EQ(ones, (std::vector<std::string>{"A", "C"}));

        // A new select starts over, also when the last one was not fetched to the end.
        ASSERT_EQ(TEST_SelectAll(&rec, H), 1);
        ASSERT_EQ(TEST_Fetch(&rec, H), 1);
        ASSERT_EQ(TEST_SelectAll(&rec, H), 1);
        int n = 0;
        while (TEST_Fetch(&rec, H)) n++;
        // The first select left two rows unread. Had they survived the second select, the count
        // would be 5.
        EXPECT_EQ(n, 3);

        ASSERT_EQ(TEST_DeleteAll(H), 1);
        EXPECT_EQ(AllRows(), std::vector<std::string>{});
    });
}

TEST(TestTable, TransactionsNestAroundTheModule) {
    InEngine([] {
        StartEngine();
        TEST rec = MakeRecord("Kept", 1, 1.0);
        ASSERT_EQ(DB_Begin(H), 1);
        ASSERT_EQ(TEST_Insert(&rec, H), 1);
        EXPECT_EQ(dbbegin_depth(), 1);  // the module's own pair nests inside
        ASSERT_EQ(DB_Commit(H), 1);

        ASSERT_EQ(DB_Begin(H), 1);
        TEST gone = MakeRecord("Gone", 2, 2.0);
        ASSERT_EQ(TEST_Insert(&gone, H), 1);
        // The insert had returned 1 and closed its own pair, yet its row goes: inside an outer
        // transaction only the outer end decides.
        ASSERT_EQ(DB_RollBack(H), 1);
        EXPECT_EQ(AllRows(), std::vector<std::string>{"Kept|1|1"});
        EXPECT_EQ(dbbegin_depth(), 0);
    });
}

TEST(TestTable, InsertLoadKeepsTheKey) {
    InEngine([] {
        StartEngine();
        TEST rec = MakeRecord("Loaded", 3, 3.0);
        // TEST_Insert would overwrite this key with a generated one; TEST_InsertLoad sends it as
        // it stands.
        my_strncpy(rec.TEST_Id, "KEY1", TEST_IDLEN);
        ASSERT_EQ(TEST_InsertLoad(&rec, H), 1) << Printed;
        TEST probe;
        TEST_Init(&probe);
        my_strncpy(probe.TEST_Id, "KEY1", TEST_IDLEN);
        ASSERT_EQ(TEST_Select(&probe, H), 1);
        EXPECT_EQ(Trim(probe.Name), "Loaded");
        // Loading does not look for duplicate keys: the same key is stored again.
        TEST dup = MakeRecord("Other", 4, 4.0);
        my_strncpy(dup.TEST_Id, "KEY1", TEST_IDLEN);
        ASSERT_EQ(TEST_InsertLoad(&dup, H), 1) << Printed;
        // Compared unsorted, so this also pins the order: the row loaded last comes first.
        EXPECT_EQ(AllRows(), (std::vector<std::string>{"Other|4|4", "Loaded|3|3"}));

        // A refused load is reported by the session, once.
        ASSERT_EQ(DB_Drop_Index(H, "XTEST01"), 1);
        ASSERT_EQ(DB_Drop_Index(H, "XTEST02"), 1);
        ASSERT_EQ(DB_Drop_Table(H, "TEST"), 1);
        // The count below must see only what the refused load prints.
        Printed.clear();
        DOZUR_ErrorOutputOn();
        EXPECT_EQ(TEST_InsertLoad(&dup, H), 0);
        EXPECT_EQ(tarvel_test::CountOf(Printed, "BAD RESPONSE to dbbinexec1 command.\n"), 1) << Printed;
        // The request failed between BEGIN and END, and TEST_InsertLoad still closed the pair.
        EXPECT_EQ(dbbegin_depth(), 0);
    });
}

TEST(TestTable, DoDispatchesOnTheOperationCode) {
    InEngine([] {
        StartEngine();
        TEST rec = MakeRecord("Op", 5, 5.0);
        rec.iDB = TEST_DO_INSERT;
        ASSERT_EQ(TEST_Do(&rec, H), 1);
        const std::string key = rec.TEST_Id;
        rec.iDB = TEST_DO_NOTHING;
        EXPECT_EQ(TEST_Do(&rec, H), 1);

        TEST look = MakeRecord("Op", 0, 0.0);
        look.iDB = TEST_DO_SELECTLK;
        ASSERT_EQ(TEST_Do(&look, H), 1);
        EXPECT_EQ(look.IVal, 5);
        look.iDB = TEST_DO_UPDATE;
        // The lookup put the row's key into look, so changing one field and updating is enough;
        // the other attributes are written back unchanged.
        look.IVal = 6;
        ASSERT_EQ(TEST_Do(&look, H), 1);
        TEST byKey;
        TEST_Init(&byKey);
        my_strncpy(byKey.TEST_Id, key.c_str(), TEST_IDLEN);
        byKey.iDB = TEST_DO_SELECT;
        ASSERT_EQ(TEST_Do(&byKey, H), 1);
        EXPECT_EQ(byKey.IVal, 6);

        // 3 and 4 lie in the gap between the select and insert codes, 8 is just past the last
        // code, and -1 is negative.
        for (int32_t code : {3, 4, 8, -1}) {
            Printed.clear();
            rec.iDB = code;
            EXPECT_EQ(TEST_Do(&rec, H), 0) << code;
            EXPECT_EQ(Printed, "TEST_Do: 'iDB'-code unknown!\n") << code;
        }
        byKey.iDB = TEST_DO_DELETE;
        ASSERT_EQ(TEST_Do(&byKey, H), 1);
        EXPECT_EQ(AllRows(), std::vector<std::string>{});
    });
}

TEST(TestTable, FillRefusesResultsThatAreNotTestRows) {
    InEngine([] {
        StartEngine();
        TEST rec = MakeRecord("Row", 1, 1.0);
        ASSERT_EQ(TEST_Insert(&rec, H), 1);
        struct Case {
            const char* sql;
            const char* message;
        } cases[] = {
            // Columns in another order would be copied into the wrong fields.
            {"SELECT NAME, TEST_ID, IVAL, DVAL FROM TEST;",
             "TEST_Fill: Result does not match the table TEST!\n"},
            {"SELECT TEST_ID FROM TEST;", "TEST_Fill: Result does not match the table TEST!\n"},
            {"CREATE TABLE OTHER (AA INTEGER);", "TEST_Fill: Status is not DB_TUPLES_OK!\n"},
        };
        for (const auto& c : cases) {
            MYDB_RESULT r = {0, nullptr};
            int status = MYDB_EMPTY;
            // The statement itself has to succeed, so that the refusal tested below comes from
            // TEST_Fill alone.
            ASSERT_EQ(dbexec1(H->session, c.sql, &r, &status), 1) << c.sql << Printed;
            Printed.clear();
            TEST out;
            TEST_Init(&out);
            EXPECT_EQ(TEST_Fill(&out, r.result, 0, status, H), 0) << c.sql;
            EXPECT_EQ(Printed, c.message) << c.sql;
            // The name was empty before the call, so this shows that the refused result did not
            // reach the field.
            EXPECT_STREQ(out.Name, "");
            dbclear(&r);
        }
        // A row outside the result is no row.
        MYDB_RESULT r = {0, nullptr};
        int status = MYDB_EMPTY;
        ASSERT_EQ(dbexec1(H->session, "SELECT * FROM TEST;", &r, &status), 1);
        TEST out;
        TEST_Init(&out);
        // The result has one row, numbered 0. Row 1 is refused without a message.
        EXPECT_EQ(TEST_Fill(&out, r.result, 1, status, H), 0);
        EXPECT_EQ(TEST_Fill(&out, r.result, 0, status, H), 1);
        EXPECT_EQ(Trim(out.Name), "Row");
        dbclear(&r);
    });
}

TEST(TestTable, DumpFileRoundTrip) {
    InEngine([] {
        StartEngine();
        const char* names[] = {"One", "Two"};
        for (int i = 0; i < 2; i++) {
            TEST rec = MakeRecord(names[i], i + 1, i + 0.5);
            ASSERT_EQ(TEST_Insert(&rec, H), 1);
        }
        const std::vector<std::string> before = AllRows();
        const std::string path = std::string(getenv("TARVEL_PATH")) + "/test.dump";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        TEST buffer;
        TEST_Init(&buffer);
        // TABLE_File_Save works on untyped records, so the lambdas only cast and forward: one
        // starts the selection, the other steps through it with buffer as the record.
        ASSERT_EQ(TABLE_File_Save(
                      H, f, TEST_GetDefinition(), &buffer,
                      [](void* rec, DBHANDLE* h) { return TEST_SelectAll(static_cast<TEST*>(rec), h); },
                      [](void* rec, DBHANDLE* h) { return TEST_Fetch(static_cast<TEST*>(rec), h); }),
                  1)
            << Printed;
        fclose(f);
        bool ok = false;
        const std::string bytes = tarvel_test::ReadFile(path, &ok);
        ASSERT_TRUE(ok);
        const std::string head = std::string("00002,") + TEST_GetDefinition();
        // The file is the head, one more byte, and two records of 80 bytes each in the layout of
        // the struct.
        ASSERT_EQ(bytes.size(), head.size() + 1 + 2 * 80);
        // The head starts with the number of rows in five digits, 00002 here, followed by the
        // definition string.
        EXPECT_EQ(bytes.substr(0, head.size()), head);

        // Empties the table so that the rows found after the load can only have come from the
        // file.
        ASSERT_EQ(TEST_DeleteAll(H), 1);
        f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(TABLE_File_Load(
                      H, f, TEST_GetDefinition(), [](void* rec) { TEST_Init(static_cast<TEST*>(rec)); },
                      [](void* rec, DBHANDLE* h) { return TEST_InsertLoad(static_cast<TEST*>(rec), h); }),
                  1)
            << Printed;
        fclose(f);
        std::vector<std::string> after = AllRows();
        std::vector<std::string> want = before;
        // Both lists are sorted because loading may change the order in which rows are returned.
        std::sort(after.begin(), after.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(after, want);
        EXPECT_EQ(Printed, "");
    });
}

}  // namespace
