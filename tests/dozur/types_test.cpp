// The DOZUR type catalogue and the code-text generators.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dozur/alloc.h"
#include "dozur/types.h"
#include "dozur/types_compat.h"

namespace {

// Six characters at run time: backslash, quote, percent, s, backslash, quote. The backslashes
// belong to the expected text, so inside a C string literal it reads as escaped quotes.
const char* const Q = "\\\"%s\\\"";

// One type's expected answers. A -1 or nullptr marks a call that ends the process for this type,
// so the loop below skips it and the death tests check the exit instead.
struct CatalogueRow {
    const char* name;
    int id;
    int size;            // -1: error
    const char* dbtype;  // nullptr: error
    const char* pref;
    const char* where;
    const char* attrib;
    const char* html;  // nullptr: error
};

const CatalogueRow kCatalogue[] = {
    {"LOGICAL", 1, 1, "CHARACTER(1)", "fc", "'%c'", Q, "%s"},
    {"SHORT", 2, 2, "SMALLINT", "fs", "%d", Q, "%s"},
    {"INT", 3, 4, "INTEGER", "fl", "%d", "%d", "%d"},
    {"LONG", 4, 4, "INTEGER", "fl", "%d", Q, "%s"},
    {"USHORT", 5, 2, "SMALLINT", "fs", "%d", "%d", "%d"},
    {"UINT", 6, 4, "INTEGER", "fl", "%d", "%d", "%d"},
    {"ULONG", 7, 4, "INTEGER", "fl", "%d", "%d", "%d"},
    {"FLOAT", 8, 4, "FLOAT", "fd", "%.15g", "%.15g", "%.15g"},
    {"DOUBLE", 9, 8, "FLOAT", "fd", "%.15g", Q, "%s"},
    {"CHAR", 10, 1, "CHARACTER(1)", "fc", "'%c'", Q, "%s"},
    {"STRING", 11, -1, "CHARACTER", "fsz", "'%s'", Q, "%s"},
    {"DATE", 12, 4, "DATE", "fda", "'%s'", Q, "%s"},
    {"TIME", 13, 3, "TIME", "fti", "'%s'", Q, "%s"},
    {"DATI", 14, 12, "TIMESTAMP", "fdt", "'%s'", Q, "%s"},
    {"BINARY", 18, 1, nullptr, "fsz", "'%s'", Q, nullptr},
};

// The names passed in matter: Amount has no lower-case f in front, so the type's prefix comes
// back, and Total does not contain FAmount, so FLOAT keeps its number format.
TEST(TypeCatalogue, EveryTypeIdAnswersItsRow) {
    for (const CatalogueRow& r : kCatalogue) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(TYPE_GetId(r.name), r.id);
        if (r.size >= 0) {
            EXPECT_EQ(TYPE_GetSize(r.id), r.size);
        }
        if (r.dbtype != nullptr) {
            EXPECT_STREQ(TYPE_GenDBType(r.id), r.dbtype);
        }
        EXPECT_STREQ(TYPE_GenVarPref(r.id, "Amount"), r.pref);
        EXPECT_STREQ(TYPE_GenWhereStr(r.id), r.where);
        EXPECT_STREQ(TYPE_GenAttribStr("Total", r.id), r.attrib);
        if (r.html != nullptr) {
            EXPECT_STREQ(TYPE_GenHTMLAttribStr("Total", r.id), r.html);
        }
    }
    EXPECT_EQ(std::string(Q).size(), 6u);
}

TEST(TypeCatalogue, AmountNamesAndPrefixedNames) {
    EXPECT_STREQ(TYPE_GenAttribStr("TotalFAmount", 8), Q);
    EXPECT_STREQ(TYPE_GenAttribStr("Total", 8), "%.15g");
    EXPECT_STREQ(TYPE_GenAttribStr("Total", 9), Q);
    EXPECT_STREQ(TYPE_GenHTMLAttribStr("NetFAmount", 8), "%s");
    EXPECT_STREQ(TYPE_GenAttribStr("NetFAmount", 3), "%d");  // only FLOAT looks at the name
    EXPECT_STREQ(TYPE_GenVarPref(9, "fAmount"), "");
    EXPECT_STREQ(TYPE_GenVarPref(9, "Amount"), "fd");
    // The name is looked at before the id. A name that starts with a lower-case f needs no prefix,
    // so even 99 gives an empty string, whereas id 16 with Amount ends the program.
    EXPECT_STREQ(TYPE_GenVarPref(99, "fX"), "");
}

// Gathers the ids each predicate accepts as letters and compares the whole string, so one extra or
// missing id fails. Classes overlap: LOGICAL also counts as a char.
TEST(TypeCatalogue, TypeClasses) {
    struct Row {
        int (*pred)(int);
        const char* name;
        std::string members;  // type ids 1..18 that answer 1, as letters 'a'+id
    };
    // Ids 1 and 10 give "bk", for example. They must be listed in ascending order, since the loop
    // below collects them that way.
    auto set = [](std::initializer_list<int> ids) {
        std::string s;
        for (int i : ids) s += static_cast<char>('a' + i);
        return s;
    };
    const Row rows[] = {
        {TYPE_IsString, "TYPE_IsString", set({11})},
        {TYPE_IsBinary, "TYPE_IsBinary", set({18})},
        {TYPE_IsTime, "TYPE_IsTime", set({13})},
        {TYPE_IsDate, "TYPE_IsDate", set({12})},
        {TYPE_IsDati, "TYPE_IsDati", set({14})},
        {TYPE_IsLogical, "TYPE_IsLogical", set({1})},
        {TYPE_IsChar, "TYPE_IsChar", set({1, 10})},
        {TYPE_IsShort, "TYPE_IsShort", set({2, 5})},
        {TYPE_IsInteger, "TYPE_IsInteger", set({2, 3, 4, 5, 6, 7})},
        {TYPE_IsFloat, "TYPE_IsFloat", set({8, 9})},
    };
    for (const Row& r : rows) {
        std::string got;
        // Runs past both ends of the catalogue, whose lowest and highest ids are 1 and 18, so
        // accepting 0, 19 or 20 adds a letter and fails.
        for (int id = 0; id <= 20; id++) {
            if (r.pred(id)) got += static_cast<char>('a' + id);
        }
        EXPECT_EQ(got, r.members) << r.name;
    }
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the test run, and
// matches the pattern against the child's standard error.
TEST(TypeCatalogueDeathTest, UnknownNamesAndIdsEndTheProgram) {
    using testing::ExitedWithCode;
    EXPECT_EXIT(TYPE_GetId("dati"), ExitedWithCode(1),
                "\\(_GetTypeId\\) Error: Type-name 'dati' not defined!");
    // STRING is a known type without a fixed size, so it fails just like the unknown id 15.
    EXPECT_EXIT(TYPE_GetSize(11), ExitedWithCode(1),
                "\\(_GetTypeSize\\) Error: Size for type-id '11' not defined!");
    EXPECT_EXIT(TYPE_GetSize(15), ExitedWithCode(1), "type-id '15' not defined");
    EXPECT_EXIT(TYPE_GenVarPref(16, "Amount"), ExitedWithCode(1),
                "\\(_GenVarPref\\) Error: TypeId '16' unknown!");
    EXPECT_EXIT(TYPE_GenWhereStr(17), ExitedWithCode(1), "\\(_GenWhereStr\\) Error: TypeId '17' unknown!");
    EXPECT_EXIT(TYPE_GenAttribStr("X", 0), ExitedWithCode(1),
                "\\(_GenAttribStr\\) Error: TypeId '0' unknown!");
    EXPECT_EXIT(TYPE_GenHTMLAttribStr("X", 18), ExitedWithCode(1),
                "\\(_GenHTMLAttribStr\\) Error: TypeId '18' unknown!");
    EXPECT_EXIT(TYPE_GenDBqueryStr(15, "x"), ExitedWithCode(1), "\\(_GenDBqueryStr\\) Unknown typeid");
}

// Death-test patterns are matched against standard error, but this message goes to standard
// output, so the test forks by hand and checks text and exit status itself.
TEST(TypeCatalogueDeathTest, GenDBTypeErrorGoesToStandardOutput) {
    // Run it in a child whose standard output is a pipe we read.
    std::string out;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        TYPE_GenDBType(18);
    }
    // The parent must drop its own write end. While that stays open, read cannot report end of
    // file and the loop below would wait forever.
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits after the pipe is drained; waiting first could block both processes if the child
    // filled the pipe.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "(_GenDBType) Error: TypeId '18' unknown!\n");
}

// Copies a generated text, then frees the buffer, which the generators leave to their caller. The
// argument must not be null and must not be used afterwards.
std::string Take(char* s) {
    std::string out(s);
    myfree(s);
    return out;
}

// The size 35 appears just in the STRING and BINARY texts. DATE, TIME and DATI go by address, with
// parentheses so that the & applies to the whole expression. Numbers and the unknown id 99 give
// the expression back unchanged.
TEST(Generators, DbValueTexts) {
    struct Row {
        int type;
        const char* want;
    };
    const Row rows[] = {
        {11, "Make_DbValueString(rec.Name, 35)"},
        {18, "Make_DbValueBinary(rec.Name, 35)"},
        {13, "Make_TimeString(&(rec.Name))"},
        {12, "Make_DateString(&(rec.Name))"},
        {14, "Make_DatiString(&(rec.Name))"},
        {10, "Make_CharValue(rec.Name)"},
        {1, "Make_CharValue(rec.Name)"},
        {3, "rec.Name"},
        {9, "rec.Name"},
        {99, "rec.Name"},
    };
    for (const Row& r : rows) EXPECT_EQ(Take(TYPE_GenDbValueStr(r.type, "rec.Name", 35)), r.want) << r.type;
}

// STRING and BINARY pass the expression itself as the pointer, the other types its address.
// BINARY's length is its leading count plus the size of that count: 3 bytes of data are sent as 3
// + 2 = 5 with a two-byte short. An unknown id ends the program here.
TEST(Generators, RequestTokenTexts) {
    struct Row {
        int type;
        const char* want;
    };
    const Row rows[] = {
        {11, "DBquery_addtokstring(DBTK_CHARACTER,r->s)"},
        {18, "DBquery_addtokdata(DBTK_BINARY,r->s,(short)(*(short*)r->s+sizeof(short)))"},
        {13, "DBquery_addtokdata(DBTK_TIME,&r->s,sizeof(DBTIME))"},
        {12, "DBquery_addtokdata(DBTK_DATE,&r->s,sizeof(DBDATE))"},
        {14, "DBquery_addtokdata(DBTK_TIMESTAMP,&r->s,sizeof(DBDATI))"},
        {10, "DBquery_addtokdata(DBTK_CHARACTER,&r->s,1)"},
        {1, "DBquery_addtokdata(DBTK_CHARACTER,&r->s,1)"},
        {2, "DBquery_addtokdata(DBTK_SMALLINT,&r->s,sizeof(short))"},
        {5, "DBquery_addtokdata(DBTK_SMALLINT,&r->s,sizeof(short))"},
        {8, "DBquery_addtokdata(DBTK_FLOAT,&r->s,sizeof(double))"},
        {9, "DBquery_addtokdata(DBTK_FLOAT,&r->s,sizeof(double))"},
        {3, "DBquery_addtokdata(DBTK_INTEGER,&r->s,sizeof(int))"},
        {4, "DBquery_addtokdata(DBTK_INTEGER,&r->s,sizeof(int))"},
        {6, "DBquery_addtokdata(DBTK_INTEGER,&r->s,sizeof(int))"},
        {7, "DBquery_addtokdata(DBTK_INTEGER,&r->s,sizeof(int))"},
    };
    for (const Row& r : rows) EXPECT_EQ(Take(TYPE_GenDBqueryStr(r.type, "r->s")), r.want) << r.type;
}

// Runs four generators on the same variable and size. The plain and HTML texts use the pooled
// Reduce_ functions, the other two their Make_Reduce_ twins, whose results the caller must free.
// BINARY's plain text has no Reduce_ call round it.
TEST(Generators, DisplayTexts) {
    struct Row {
        const char* name;
        int type;
        const char* plain;
        const char* make;
        const char* html;
        const char* make_html;
    };
    // Types with a fixed text come first, then the amount rule, shown for INT, then DOUBLE, LONG
    // and SHORT under plain names. The remaining numeric types and the unknown id 42 come back as
    // the bare variable.
    const Row rows[] = {
        {"Name", 11, "Reduce_String(Make_ValueString(v,9))", "Make_Reduce_String(Make_ValueString(v,9))",
         "Reduce_HTML_String(Make_DbValueString(v,9))", "Make_Reduce_HTML_String(Make_DbValueString(v,9))"},
        {"Blob", 18, "Make_BinaryString(v,9)", "Make_BinaryString(v,9)",
         "Reduce_HTML_String(Make_BinaryString(v,9))", "Make_Reduce_HTML_String(Make_BinaryString(v,9))"},
        {"At", 13, "Reduce_String(Make_FETimeString(&(v)))", "Make_Reduce_String(Make_FETimeString(&(v)))",
         "Reduce_HTML_String(Make_ZeitString(&(v)))", "Make_Reduce_HTML_String(Make_ZeitString(&(v)))"},
        {"On", 12, "Reduce_String(Make_FEDateString(&(v)))", "Make_Reduce_String(Make_FEDateString(&(v)))",
         "Reduce_HTML_String(Make_HTML_DateString(&(v)))",
         "Make_Reduce_HTML_String(Make_HTML_DateString(&(v)))"},
        {"Ts", 14, "Reduce_String(Make_FETimestampString(&(v)))",
         "Make_Reduce_String(Make_FETimestampString(&(v)))",
         "Reduce_HTML_String(Make_HTML_TimestampString(&(v)))",
         "Make_Reduce_HTML_String(Make_HTML_TimestampString(&(v)))"},
        // STRING and the other fixed rows come before the amount rule.
        {"NameFAmount", 11, "Reduce_String(Make_ValueString(v,9))",
         "Make_Reduce_String(Make_ValueString(v,9))", "Reduce_HTML_String(Make_DbValueString(v,9))",
         "Make_Reduce_HTML_String(Make_DbValueString(v,9))"},
        {"Ok", 1, "Reduce_String(Make_LogicalString(v))", "Make_Reduce_String(Make_LogicalString(v))",
         "Reduce_HTML_String(Make_LogicalString(v))", "Make_Reduce_HTML_String(Make_LogicalString(v))"},
        {"C", 10, "Reduce_String(Make_CharString(v))", "Make_Reduce_String(Make_CharString(v))",
         "Reduce_HTML_String(Make_CharString(v))", "Make_Reduce_HTML_String(Make_CharString(v))"},
        {"NetFAmount", 3, "Reduce_String(Make_AmountString(v))", "Make_Reduce_String(Make_AmountString(v))",
         "Reduce_HTML_String(Make_AmountString(v))", "Make_Reduce_HTML_String(Make_AmountString(v))"},
        {"D", 9, "Reduce_NumString(Make_DoubleString(v))", "Make_Reduce_NumString(Make_DoubleString(v))",
         "Reduce_HTML_NumString(Make_DoubleString(v))", "Make_Reduce_HTML_NumString(Make_DoubleString(v))"},
        {"L", 4, "Reduce_NumString(Make_LongString(v))", "Make_Reduce_NumString(Make_LongString(v))",
         "Reduce_HTML_NumString(Make_LongString(v))", "Make_Reduce_HTML_NumString(Make_LongString(v))"},
        {"S", 2, "Reduce_NumString(Make_ShortString(v))", "Make_Reduce_NumString(Make_ShortString(v))",
         "Reduce_HTML_NumString(Make_ShortString(v))", "Make_Reduce_HTML_NumString(Make_ShortString(v))"},
        {"Count", 3, "v", "v", "v", "v"},
        {"U", 5, "v", "v", "v", "v"},
        {"U", 6, "v", "v", "v", "v"},
        {"U", 7, "v", "v", "v", "v"},
        {"F", 8, "v", "v", "v", "v"},
        {"X", 42, "v", "v", "v", "v"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + "/" + std::to_string(r.type));
        EXPECT_EQ(Take(TYPE_GenValueStr(r.name, r.type, "v", 9)), r.plain);
        EXPECT_EQ(Take(TYPE_GenMakeValueStr(r.name, r.type, "v", 9)), r.make);
        EXPECT_EQ(Take(TYPE_GenHTMLValueStr(r.name, r.type, "v", 9)), r.html);
        EXPECT_EQ(Take(TYPE_GenMakeHTMLValueStr(r.name, r.type, "v", 9)), r.make_html);
    }
    EXPECT_EQ(Take(TYPE_GenValueStr("NetFAmount", 3, "rec.NetFAmount", 0)),
              "Reduce_String(Make_AmountString(rec.NetFAmount))");
    EXPECT_EQ(Take(TYPE_GenValueStr("Count", 3, "rec.Count", 0)), "rec.Count");
}

// The variable is pasted in as plain text. Used as a printf format, it would read arguments that
// were never passed.
TEST(Generators, VariableTextIsNeverAFormat) {
    EXPECT_EQ(Take(TYPE_GenDbValueStr(11, "p%s%d%n", 5)), "Make_DbValueString(p%s%d%n, 5)");
    const std::string longvar(20000, 'v');
    // BINARY pastes the variable twice, so the full text would exceed 40,000 characters. It is cut
    // to GEN_TEXTSIZE - 1, which leaves a byte for the NUL, and its start is kept.
    const std::string got = Take(TYPE_GenDBqueryStr(18, longvar.c_str()));
    EXPECT_EQ(got.size(), static_cast<size_t>(GEN_TEXTSIZE - 1));
    EXPECT_EQ(got.substr(0, 30), "DBquery_addtokdata(DBTK_BINARY");
}

// The search is case-sensitive, and an empty part counts as not found, unlike with strstr.
TEST(Generators, StrContains) {
    struct Row {
        const char* text;
        const char* part;
        int want;
    };
    // The last two rows need a fresh start after a partial match: in xFAmFAmount the match begun
    // at index 1 breaks at index 4, where the full one begins.
    const Row rows[] = {
        {"TotalFAmount", "FAmount", 1},
        {"FAmount", "FAmount", 1},
        {"FAmoun", "FAmount", 0},
        {"fAmount", "FAmount", 0},
        {"", "x", 0},
        {"", "", 0},
        {"abc", "", 0},
        {"aab", "ab", 1},
        {"xFAmFAmount", "FAmount", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TYPE_StrContains(r.text, r.part), r.want) << r.text << " / " << r.part;
}

// Accepts names with stars, parentheses, blanks and member access, and refuses indexing, calls,
// arithmetic, numbers and the address operator. A member operator needs a name after it, so a->
// fails.
TEST(Generators, IsVarExpr) {
    struct Row {
        const char* text;
        int want;
    };
    const Row rows[] = {
        {"rec->field", 1},
        {"(*p).x", 1},
        {"a . b", 1},
        {"**pp", 1},
        {"(x)", 1},
        {" _a1 ", 1},
        {"( * ( p ) ) -> q . r", 1},
        {"rec.a.b->c", 1},
        {"a[1]", 0},
        {"f(x)", 0},
        {"12", 0},
        {"a-b", 0},
        {"a->", 0},
        {"a->  ", 0},
        {"", 0},
        {"a.", 0},
        {"a b", 0},
        {"&x", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(TYPE_IsVarExpr(r.text), r.want) << "'" << r.text << "'";
}

// The return value says whether the text suits the type, literal whether it is a constant and not
// a variable. A string constant over the limit still returns 1 and just sets toolong; a malformed
// constant returns 0 with literal 1.
TEST(Generators, CheckValStr) {
    struct Row {
        const char* text;
        // Limits the characters between the quotes of a STRING: 12 letters against 10 set toolong,
        // exactly 10 do not.
        int max;
        const char* type;
        int want;
        int literal;
        int toolong;
    };
    // Variables pass without a check of their own type. After a constant, blanks alone may follow.
    // Dates and times need their leading zeros, so 2003-7-13 fails, and an empty string constant
    // is refused.
    const Row rows[] = {
        {"12 ", 0, "INT", 1, 1, 0},
        {"12 x", 0, "INT", 0, 1, 0},
        {"-7", 0, "SHORT", 1, 1, 0},
        {"x1", 0, "INT", 1, 0, 0},  // a variable, not a literal
        {"&rec.x", 0, "INT", 1, 0, 0},
        {" *p", 0, "DATE", 1, 0, 0},
        {"4294967295", 0, "UINT", 1, 1, 0},
        {"1.5e3 ", 0, "DOUBLE", 1, 1, 0},
        {"1.5.3", 0, "FLOAT", 0, 1, 0},
        {"'x'", 0, "CHAR", 1, 1, 0},
        {" 'y' ", 0, "LOGICAL", 1, 1, 0},
        {"'x' y", 0, "CHAR", 0, 1, 0},
        {"\"abcdefghijkl\"", 10, "STRING", 1, 1, 1},
        {"\"abcdefghij\"", 10, "STRING", 1, 1, 0},
        {"\"\"", 10, "STRING", 0, 1, 0},
        {"\"ab\"c\"", 10, "STRING", 0, 1, 0},
        {"\"2003-07-13\"", 0, "DATE", 1, 1, 0},
        {"\"2003-7-13\"", 0, "DATE", 0, 1, 0},
        {"\"12:00:00\"", 0, "TIME", 1, 1, 0},
        {"\"12:00:0\"", 0, "TIME", 0, 1, 0},
        {"\"2003-07-13-12.00.00.000000\"", 0, "DATI", 1, 1, 0},
        {"\"2003-07-13-12.00.00.00000\"", 0, "DATI", 0, 1, 0},
        {"\"any bytes\"", 0, "BINARY", 1, 1, 0},
    };
    for (const Row& r : rows) {
        // Starting at -1 shows that both outputs are written, even when the call returns 0.
        int literal = -1, toolong = -1;
        EXPECT_EQ(TYPE_CheckValStr(r.text, r.max, r.type, &literal, &toolong), r.want) << r.text;
        EXPECT_EQ(literal, r.literal) << r.text;
        EXPECT_EQ(toolong, r.toolong) << r.text;
    }
}

// Text after the closing quote makes the first call return 0, however long both parts are. Without
// it the same constant is accepted and flagged as too long.
TEST(Generators, CheckValStrLongLiteralDoesNotOverrun) {
    std::string text = "\"" + std::string(30000, 'q') + "\"   " + std::string(30000, 'r');
    int literal = -1, toolong = -1;
    EXPECT_EQ(TYPE_CheckValStr(text.c_str(), 10, "STRING", &literal, &toolong), 0);
    text = "\"" + std::string(30000, 'q') + "\"";
    EXPECT_EQ(TYPE_CheckValStr(text.c_str(), 10, "STRING", &literal, &toolong), 1);
    EXPECT_EQ(toolong, 1);
}

// Programs written against the catalogue's earlier names get, through the
// compatibility header, exactly what the TYPE_ names give.
TEST(Generators, EarlierNamesForwardToTheirNewOnes) {
    // Both names are used without a call, as function pointers, so an earlier name defined as a
    // macro with parameters would not compile here.
    struct Pred {
        int (*old_name)(int);
        int (*new_name)(int);
    };
    const Pred preds[] = {{_IsString, TYPE_IsString},   {_IsBinary, TYPE_IsBinary},
                          {_IsTime, TYPE_IsTime},       {_IsDate, TYPE_IsDate},
                          {_IsDati, TYPE_IsDati},       {_IsLogical, TYPE_IsLogical},
                          {_IsChar, TYPE_IsChar},       {_IsShort, TYPE_IsShort},
                          {_IsInteger, TYPE_IsInteger}, {_IsFloat, TYPE_IsFloat}};
    for (const Pred& p : preds) {
        for (int id = 0; id <= 20; id++) EXPECT_EQ(p.old_name(id), p.new_name(id)) << id;
    }
    const char* const names[] = {"LOGICAL", "SHORT", "INT",    "LONG",   "USHORT", "UINT", "ULONG", "FLOAT",
                                 "DOUBLE",  "CHAR",  "STRING", "BINARY", "DATE",   "TIME", "DATI"};
    for (const char* name : names) {
        const int id = TYPE_GetId(name);
        EXPECT_EQ(_GetTypeId(name), id) << name;
        // STRING has no size, and BINARY neither a database type nor an HTML attribute text;
        // asking would end the test process.
        if (id != TYPEID_STRING) {
            EXPECT_EQ(_GetTypeSize(id), TYPE_GetSize(id)) << name;
        }
        if (id != TYPEID_BINARY) {
            // EXPECT_EQ compares the addresses of C strings, so both names must hand out the very
            // same string, not just equal text.
            EXPECT_EQ(_GenDBType(id), TYPE_GenDBType(id)) << name;
            EXPECT_EQ(_GenHTMLAttribStr("NetFAmount", id), TYPE_GenHTMLAttribStr("NetFAmount", id)) << name;
        }
        EXPECT_EQ(_GenVarPref(id, "Amount"), TYPE_GenVarPref(id, "Amount")) << name;
        EXPECT_EQ(_GenWhereStr(id), TYPE_GenWhereStr(id)) << name;
        EXPECT_EQ(_GenAttribStr("NetFAmount", id), TYPE_GenAttribStr("NetFAmount", id)) << name;
        EXPECT_EQ(Take(_GenDbValueStr(id, "r.v", 7)), Take(TYPE_GenDbValueStr(id, "r.v", 7))) << name;
        EXPECT_EQ(Take(_GenDBqueryStr(id, "r.v")), Take(TYPE_GenDBqueryStr(id, "r.v"))) << name;
        for (const char* attrib : {"Count", "NetFAmount"}) {
            EXPECT_EQ(Take(_GenValueStr(attrib, id, "r.v", 7)), Take(TYPE_GenValueStr(attrib, id, "r.v", 7)));
            EXPECT_EQ(Take(_GenMakeValueStr(attrib, id, "r.v", 7)),
                      Take(TYPE_GenMakeValueStr(attrib, id, "r.v", 7)));
            EXPECT_EQ(Take(_GenHTMLValueStr(attrib, id, "r.v", 7)),
                      Take(TYPE_GenHTMLValueStr(attrib, id, "r.v", 7)));
            EXPECT_EQ(Take(_GenMakeHTMLValueStr(attrib, id, "r.v", 7)),
                      Take(TYPE_GenMakeHTMLValueStr(attrib, id, "r.v", 7)));
        }
        // Both pairs start equal and carry over between texts, so an output that both calls leave
        // alone still compares equal.
        int old_literal = -1, old_toolong = -1, literal = -1, toolong = -1;
        for (const char* text : {"12 ", "&rec.x", "\"abcdefghijkl\"", "'c'", "x y"}) {
            EXPECT_EQ(_ValStrCheckType(text, 10, name, &old_literal, &old_toolong),
                      TYPE_CheckValStr(text, 10, name, &literal, &toolong))
                << name << " " << text;
            EXPECT_EQ(old_literal, literal) << name << " " << text;
            EXPECT_EQ(old_toolong, toolong) << name << " " << text;
        }
    }
    EXPECT_EQ(_StrContains("TotalFAmount", "FAmount"), 1);
    EXPECT_EQ(_StrContains("Total", "FAmount"), 0);
    EXPECT_EQ(_IsVarExpr("rec->field"), 1);
    EXPECT_EQ(_IsVarExpr("a[1]"), 0);
}

}  // namespace
