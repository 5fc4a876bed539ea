// The catalogue: row layout, connection and database slots (with ownership
// of redo buffers and cursor result tables across compaction), the name
// check and the data paths.
#include <gtest/gtest.h>

#include <climits>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "foundation/platform.h"

namespace {

// Every TEST_F below starts from empty connection and database tables. There is no TearDown, so
// whatever a test leaves open stays in these process-wide tables until the next SetUp clears it.
class Catalog : public ::testing::Test {
   protected:
    void SetUp() override {
        // Resetting the records and resetting the two counts are separate steps. Opening a
        // connection or database gives the slot numbered by the current count, so a count left
        // over from an earlier test would shift every slot number the tests expect.
        CATALOG_InitSlots();
        DB_ConnCount = 0;
        DB_DbCount = 0;
    }
};

// ---- row layout ------------------------------------------------------------------------

struct Column {
    char type;
    // The table rows pass 0 here for types whose size is fixed.
    int n;  // declared length of CHARACTER and BINARY
};

// Lays out a row as the catalogue does: each attribute at get_offset of the
// previous end, the row ending with its last attribute.
std::vector<int> Layout(const std::vector<Column>& cols, int* row_size) {
    std::vector<int> offs;
    int end = 0;
    for (const Column& c : cols) {
        // get_offset receives the end of the previous attribute and rounds it up as the type
        // requires. For CHARACTER(8), INTEGER, FLOAT: the text takes 9 bytes at 0, INTEGER moves
        // from 9 to 12, FLOAT follows at 16 and ends at 24, which is the row size.
        int off = get_offset(end, c.type);
        offs.push_back(off);
        end = off + get_typesize(c.type, c.n);
    }
    *row_size = end;
    return offs;
}

TEST(RowLayout, OffsetsAndSizes) {
    struct Case {
        const char* what;
        std::vector<Column> cols;
        std::vector<int> offsets;
        int size;
    };
    // The expected numbers fix both size and alignment. FLOAT takes 8 bytes but aligns to 4, as in
    // the TEST table where it sits at 52 and the row ends at 60. SMALLINT takes 2 bytes yet also
    // aligns to 4, so after a one-byte CHARACTER it lands at 4, not 2. BINARY(5) takes 7 bytes, a
    // 2-byte length and the data, so from offset 3 it ends at 10 and the next FLOAT starts at 12.
    const std::vector<Case> cases = {
        {"CHARACTER(8), INTEGER, FLOAT",
         {{DBTK_CHARACTER, 8}, {DBTK_INTEGER, 0}, {DBTK_FLOAT, 0}},
         {0, 12, 16},
         24},
        {"TEST table",
         {{DBTK_CHARACTER, 8}, {DBTK_CHARACTER, 35}, {DBTK_INTEGER, 0}, {DBTK_FLOAT, 0}},
         {0, 9, 48, 52},
         60},
        {"TIME takes 3 bytes and no tail padding", {{DBTK_SMALLINT, 0}, {DBTK_TIME, 0}}, {0, 4}, 7},
        {"every 4-aligned type after one byte",
         {{DBTK_CHARACTER, 0},
          {DBTK_SMALLINT, 0},
          {DBTK_CHARACTER, 0},
          {DBTK_DATE, 0},
          {DBTK_CHARACTER, 0},
          {DBTK_TIMESTAMP, 0},
          {DBTK_CHARACTER, 0},
          {DBTK_TIME, 0}},
         {0, 4, 6, 8, 12, 16, 28, 32},
         35},
        {"BINARY aligns to 1", {{DBTK_TIME, 0}, {DBTK_BINARY, 5}, {DBTK_FLOAT, 0}}, {0, 3, 12}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int size = -1;
        EXPECT_EQ(Layout(c.cols, &size), c.offsets);
        EXPECT_EQ(size, c.size);
    }
}

std::string g_printed;
// Stands in for the message output while a test needs to see what was printed. It appends, so a
// test clears g_printed first.
int Capture(const char* text) {
    g_printed += text;
    return 0;
}

TEST(RowLayout, UnknownTypeIsReported) {
    g_printed.clear();
    // The hook is in place for this one call only and is taken out before the checks, so later
    // messages do not land in g_printed.
    MSG_SetOutputFunc(Capture);
    // An unknown type gives the previous end back unchanged, here 13, while get_typesize answers
    // -1 for the same type. A caller can tell the failure from the size but not from the offset.
    EXPECT_EQ(get_offset(13, 'Z'), 13);
    MSG_SetOutputFunc(nullptr);
    EXPECT_EQ(g_printed, "(get_offset) Unknown datatype\n");
    EXPECT_EQ(get_typesize('Z', 4), -1);
}

// ---- process-wide defaults ------------------------------------------------------------

TEST(CatalogState, Defaults) {
    // No fixture resets these globals first, so the expected values hold only as long as no test
    // run earlier in the process has changed them.
    EXPECT_STREQ(SysName, "Tarvel");
    EXPECT_EQ(Redo_Replaying, 1);
    EXPECT_EQ(Result_MemLimit, 0x1800000);
    EXPECT_EQ(DB_MaxResultsDefault, 30000);
    EXPECT_EQ(DB_Saved, 0);
    EXPECT_EQ(DB_ConnCount, 0);
    EXPECT_EQ(DB_DbCount, 0);
}

// ---- connections -------------------------------------------------------------------------

TEST_F(Catalog, FindGivesTheLowestSlotOrTheCount) {
    // The same connection id may be open more than once: 7 takes slots 0 and 2, and 8 takes slot
    // 1.
    CONN_Open(7, -1);
    CONN_Open(8, -1);
    CONN_Open(7, -1);
    EXPECT_EQ(CONN_Find(7), 0);
    EXPECT_EQ(CONN_Find(8), 1);
    // An id that is not open gives the number of open connections, here 3, and not -1 as DB_Find
    // does. Callers must compare the result with DB_ConnCount before using it as an index.
    EXPECT_EQ(CONN_Find(9), 3);
    CONN_Remove(0);  // the second record of 7 moves into slot 0
    EXPECT_EQ(CONN_Find(7), 0);
    EXPECT_EQ(DB_ConnCount, 2);
}

TEST_F(Catalog, FifteenConnectionsAtMost) {
    for (int i = 0; i < DB_MAXCONNS; i++) ASSERT_EQ(CONN_Open(100 + i, -1), i);
    // A refused open must leave the count and all the existing records as they were, which the
    // next two lines check.
    EXPECT_EQ(CONN_Open(500, -1), -1);
    EXPECT_EQ(DB_ConnCount, DB_MAXCONNS);
    for (int i = 0; i < DB_MAXCONNS; i++) EXPECT_EQ(DB_Conns[i].conn_id, 100 + i);
}

// Gives a connection a redo buffer, a cursor and some state of its own.
void Dirty(CONNECTION* c, const char* cursor, char mark) {
    c->redo_buf = static_cast<char*>(MEM_Malloc(64));
    c->redo_capacity = 64;
    // Only 3 of the 64 bytes are in use and no terminator follows them, so readers must go by
    // length, as the removal test does.
    c->redo_used = 3;
    memset(c->redo_buf, mark, 3);
    strcpy(c->cursors[2].name, cursor);
    // The count is 3 because the named cursor sits at index 2; entries 0 and 1 stay unnamed.
    c->cursor_count = 3;
    RESDATA_Init(&c->cursors[2].result);  // as its first DECLARE does
    RESDATA_Header_Data(&c->cursors[2].result, "COL", DBTK_INTEGER, 4);
    c->timestamp = 9;
    c->upd_count = 1;
    c->ins_count = 1;
    c->max_results = 12;
    snprintf(c->redo_path, DB_PATHSIZE, "somewhere/%c/redo.log", mark);
    // Each mark holds the address of the very array it is stored in. If a move hands over the
    // array itself, the entry still equals its own address. If the contents were copied into
    // another slot's array, the entry would name the old place and the comparison after the move
    // would fail.
    c->upd_tables[0] = reinterpret_cast<TABLE*>(&c->upd_tables[0]);  // marks, never read as tables
    c->ins_tables[0] = reinterpret_cast<TABLE*>(&c->ins_tables[0]);
}

TEST_F(Catalog, RemovingMovesOwnershipNotCopies) {
    for (int id : {1, 2, 3}) CONN_Open(id, -1);
    Dirty(&DB_Conns[0], "C_ONE", 'a');
    Dirty(&DB_Conns[2], "C_THREE", 'c');
    // The addresses are taken before the removal, because afterwards the same slots hold other
    // storage.
    char* buf_one = DB_Conns[0].redo_buf;
    char* buf_three = DB_Conns[2].redo_buf;
    char* block_one = DB_Conns[0].cursors[2].result.blocks[0];
    char* block_three = DB_Conns[2].cursors[2].result.blocks[0];

    // The last record fills the hole, so id 3 goes from slot 2 to slot 0 and id 2 stays in slot 1.
    // Slot numbers held across a removal may therefore name another connection.
    CONN_Remove(0);
    ASSERT_EQ(DB_ConnCount, 2);
    // The former slot-2 connection sits in slot 0 with everything of its own.
    CONNECTION* moved = &DB_Conns[0];
    EXPECT_EQ(moved->conn_id, 3);
    EXPECT_EQ(moved->redo_buf, buf_three);
    EXPECT_EQ(std::string(moved->redo_buf, 3), "ccc");
    EXPECT_STREQ(moved->cursors[2].name, "C_THREE");
    EXPECT_EQ(moved->cursors[2].result.blocks[0], block_three);
    EXPECT_EQ(moved->cursors[2].result.col_count, 1);
    EXPECT_STREQ(moved->redo_path, "somewhere/c/redo.log");
    EXPECT_EQ(moved->upd_count, 1);
    EXPECT_EQ(moved->upd_tables[0], reinterpret_cast<TABLE*>(&moved->upd_tables[0]));
    EXPECT_EQ(moved->ins_tables[0], reinterpret_cast<TABLE*>(&moved->ins_tables[0]));
    EXPECT_EQ(DB_Conns[1].conn_id, 2);

    // A new connection gets slot 2, started afresh, with the storage the
    // removed connection owned: never a second pointer to slot 0's.
    int slot = CONN_Open(4, -1);
    ASSERT_EQ(slot, 2);
    CONNECTION* fresh = &DB_Conns[2];
    EXPECT_EQ(fresh->redo_used, 0);
    EXPECT_EQ(fresh->cursor_count, 0);
    for (int k = 0; k < DB_MAXCURSORS; k++) EXPECT_STREQ(fresh->cursors[k].name, "");
    EXPECT_EQ(fresh->timestamp, -1);
    EXPECT_EQ(fresh->upd_count, 0);
    EXPECT_EQ(fresh->ins_count, 0);
    EXPECT_EQ(fresh->max_results, 30000);
    EXPECT_STREQ(fresh->redo_path, "");
    EXPECT_EQ(fresh->db, -1);
    // Opening resets the state but keeps the memory: redo_used is 0 while the buffer is the one
    // connection 1 had. The two records traded storage on removal, so slot 2 holds what slot 0
    // owned.
    EXPECT_EQ(fresh->redo_buf, buf_one);
    EXPECT_EQ(fresh->cursors[2].result.blocks[0], block_one);

    // No two open connections share a buffer or a result table.
    std::set<const void*> seen;
    for (int i = 0; i < DB_ConnCount; i++) {
        const CONNECTION& c = DB_Conns[i];
        // A null buffer belongs to nobody and is left out of the comparison; slot 1 never received
        // one.
        if (c.redo_buf != nullptr) {
            EXPECT_TRUE(seen.insert(c.redo_buf).second) << "slot " << i;
        }
        for (int k = 0; k < DB_MAXCURSORS; k++) {
            const CURSOR& cur = c.cursors[k];
            if (cur.result.block_count > 0) {
                EXPECT_TRUE(seen.insert(cur.result.blocks[0]).second) << "slot " << i;
            }
        }
    }
}

TEST_F(Catalog, StartingAgainLeavesEveryRecordFreshAndItsOwn) {
    for (int id : {1, 2, 3}) CONN_Open(id, -1);
    Dirty(&DB_Conns[0], "C_ONE", 'a');
    Dirty(&DB_Conns[2], "C_THREE", 'c');
    CONN_Remove(0);  // the records' storage is now in another order than the slots'
    // Starting again sets every redo_buf to null without keeping the old address, so the buffers
    // must be freed before that call. Slot 2 is freed too, although only two connections are open,
    // because the closed slot still holds the buffer that came from slot 0.
    MEM_Free(DB_Conns[0].redo_buf);
    MEM_Free(DB_Conns[2].redo_buf);
    CATALOG_InitSlots();
    DB_ConnCount = 0;
    std::set<const void*> seen;
    for (int i = 0; i < DB_MAXCONNS; i++) {
        // Filling all the slots makes every record visible, including those the earlier part of
        // the test never touched.
        ASSERT_EQ(CONN_Open(10 + i, -1), i);
        const CONNECTION& c = DB_Conns[i];
        EXPECT_EQ(c.cursor_count, 0);
        EXPECT_EQ(c.redo_buf, nullptr);
        EXPECT_EQ(c.redo_capacity, -1);
        EXPECT_STREQ(c.redo_path, "");
        for (int k = 0; k < DB_MAXCURSORS; k++) EXPECT_STREQ(c.cursors[k].name, "") << i << " " << k;
        // The four parts of every record must all have different addresses. Had the restart paired
        // a slot with storage another slot already held after the swap, an insert here would find
        // the address present.
        for (const void* part :
             {static_cast<const void*>(c.upd_tables), static_cast<const void*>(c.ins_tables),
              static_cast<const void*>(c.redo_path), static_cast<const void*>(c.cursors)})
            EXPECT_TRUE(seen.insert(part).second) << "slot " << i;
    }
}

TEST_F(Catalog, RemovingTheLastSlotOnlyCounts) {
    for (int id : {1, 2}) CONN_Open(id, -1);
    CONN_Remove(1);
    EXPECT_EQ(DB_ConnCount, 1);
    EXPECT_EQ(DB_Conns[0].conn_id, 1);
    CONN_Remove(5);  // not an open slot: nothing changes
    EXPECT_EQ(DB_ConnCount, 1);
}

// ---- databases -------------------------------------------------------------------------------

TEST_F(Catalog, DroppingADatabaseKeepsOthersReachable) {
    int a = DB_Open("ALPHA");
    int b = DB_Open("BETA");
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    EXPECT_EQ(DB_Find("BETA"), 1);
    EXPECT_EQ(DB_Find("beta"), -1) << "names match exactly";
    EXPECT_EQ(DB_Find("GAMMA"), -1);
    TABLE* t = static_cast<TABLE*>(MEM_Malloc(sizeof(TABLE)));
    // The table is only a marker: its contents are never filled in or read, and the later check
    // compares its address.
    IDXARRAY_Add(&DB_Dbs[b].tables, "ORDERS", t);
    int on_a = CONN_Open(1, a);
    int on_b = CONN_Open(2, b);
    int none = CONN_Open(3, -1);

    // Removing slot 0 moves BETA from slot 1 to slot 0, so the database numbers stored in
    // connections must be rewritten in the same step. The connection on BETA goes from 1 to 0, the
    // one on ALPHA from 0 to -1, and the one without a database stays at -1.
    DB_Remove(a);  // the caller freed ALPHA's tables; none were made here
    ASSERT_EQ(DB_DbCount, 1);
    EXPECT_STREQ(DB_Dbs[0].name, "BETA");
    EXPECT_EQ(DB_Find("BETA"), 0);
    EXPECT_EQ(DB_Find("ALPHA"), -1);
    // The connection on BETA followed it and still reaches its tables.
    ASSERT_EQ(DB_Conns[on_b].db, 0);
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&DB_Get(DB_Conns[on_b].db)->tables, "ORDERS", nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data, t);
    EXPECT_EQ(DB_Conns[on_a].db, -1) << "no connection keeps naming a removed database";
    EXPECT_EQ(DB_Conns[none].db, -1);
    IDXARRAY_FreeAll(&DB_Dbs[0].tables);
}

TEST_F(Catalog, FifteenDatabasesAtMost) {
    char name[8];
    for (int i = 0; i < DB_MAXDBS; i++) {
        snprintf(name, sizeof name, "DB%d", i);
        ASSERT_EQ(DB_Open(name), i);
        EXPECT_EQ(DB_Dbs[i].timestamp, 0);
        EXPECT_EQ(IDXARRAY_Count(&DB_Dbs[i].tables), 0);
    }
    EXPECT_EQ(DB_Open("MORE"), -1);
    EXPECT_EQ(DB_DbCount, DB_MAXDBS);
}

// ---- names -----------------------------------------------------------------------------------

TEST(Names, Check) {
    struct Case {
        const char* name;
        NAMEKIND kind;
        const char* upper;  // nullptr: refused
    };
    // 31 characters is the longest name accepted, so an output buffer needs 32 bytes with the
    // terminator.
    const std::string longest(31, 'N');
    const std::string too_long(32, 'N');
    // The minimum length depends on the kind: one letter is enough for a database or a cursor, but
    // tables, attributes and indexes need two. The first character must be a letter, and accepted
    // names come back in upper case.
    const Case cases[] = {
        {"ORDERS", NAME_TABLE, "ORDERS"},
        {"orders_2", NAME_TABLE, "ORDERS_2"},
        {"Ab", NAME_ATTRIB, "AB"},
        {"A", NAME_TABLE, nullptr},
        {"A", NAME_ATTRIB, nullptr},
        {"I", NAME_INDEX, nullptr},
        {"D", NAME_DATABASE, "D"},
        {"c", NAME_CURSOR, "C"},
        {"", NAME_DATABASE, nullptr},
        {"", NAME_TABLE, nullptr},
        {"1ABC", NAME_TABLE, nullptr},
        {"_ABC", NAME_TABLE, nullptr},
        {"AB-C", NAME_TABLE, nullptr},
        {"A.B", NAME_DATABASE, nullptr},
        {"..", NAME_DATABASE, nullptr},
        {"A/B", NAME_DATABASE, nullptr},
        {"AB C", NAME_ATTRIB, nullptr},
        {"\xC4X", NAME_TABLE, nullptr},
        {longest.c_str(), NAME_TABLE, longest.c_str()},
        {too_long.c_str(), NAME_TABLE, nullptr},
        {too_long.c_str(), NAME_DATABASE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
        // The filled buffer shows that a refused name leaves the caller's output alone.
        char out[DB_NAMESIZE] = "untouched";
        EXPECT_EQ(NAME_Check(c.name, c.kind, out), c.upper != nullptr ? 1 : 0);
        EXPECT_STREQ(out, c.upper != nullptr ? c.upper : "untouched");
    }
    EXPECT_EQ(NAME_Check(nullptr, NAME_TABLE, nullptr), 0);
}

TEST(Names, RefusalShowsAShortPrintableExcerpt) {
    // The name has 102 characters. The excerpt keeps the first 40, X, a question mark for the
    // control byte and 38 of the Y, and then adds three dots.
    const std::string big = "X\x01" + std::string(100, 'Y');
    // Clearing the shared result buffer makes the refusal its first error, which is the one asked
    // for below.
    DBresult_reset();
    EXPECT_EQ(NAME_Refuse("(CREATE INDEX)", big.c_str(), NAME_INDEX), 0);
    const char* text = nullptr;
    char msg[DBTOK_MSGSIZE];
    ASSERT_GT(DBtok_geterror(1, DB_ResultBuffer.data, DB_ResultBuffer.used, &text, msg), 0);
    EXPECT_EQ(std::string(text), "(CREATE INDEX) Invalid name 'X?" + std::string(38, 'Y') +
                                     "...' (2 to 31 characters: letters, digits, '_')");
}

TEST(Names, ExcerptCutsAtFortyAndMarksTheCut) {
    const std::string forty(40, 'N');
    const std::string forty_one = forty + "Z";
    struct Case {
        const char* raw;
        // Exactly 40 characters are shown whole with no dots; at 41 the final Z is dropped and the
        // dots appear. Space and tilde are kept, while control bytes, 0x7F and bytes above it each
        // become one question mark.
        std::string shown;
    } cases[] = {
        {nullptr, ""},          {"", ""},
        {"ab_C9", "ab_C9"},     {"\x7F\x1F \xC4~", "?? ?~"},
        {forty.c_str(), forty}, {forty_one.c_str(), forty + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw != nullptr ? c.raw : "(null)");
        EXPECT_EQ(std::string(NAME_Excerpt(c.raw).text), c.shown);
    }
}

// ---- data paths --------------------------------------------------------------------------------

void SetOrUnset(const char* var, const char* value) {
    // Unset and empty are different states of the environment, and the cases below try both
    // because the path code must treat them alike.
    if (value == nullptr)
        unsetenv(var);
    else
        setenv(var, value, 1);
}

TEST(DataPaths, RootChoiceAndForms) {
    tarvel_test::TempRoot root;  // restores TARVEL_PATH afterwards
    const char* old_home = getenv("HOME");
    // HOME is copied because the setenv calls below may invalidate the pointer from getenv.
    // Afterwards old_home serves only to tell whether HOME was set at all.
    std::string saved_home = old_home ? old_home : "";
    struct Case {
        const char* what;
        const char* tarvel_path;  // nullptr: unset
        const char* home;
        PlatPathKind kind;
        const char* db;
        const char* leaf;
        const char* path;  // nullptr: refused
    };
    const Case cases[] = {
        {"data root", "/data", "/home/u", PLAT_PATH_ROOT, nullptr, nullptr, "/data/Tarvel1.dat"},
        {"database dir", "/data", "/home/u", PLAT_PATH_DBDIR, "SHOP", nullptr, "/data/Tarvel1.dat/SHOP"},
        {"definition file", "/data", "/home/u", PLAT_PATH_DEF, "SHOP", nullptr, "/data/Tarvel1.dat/SHOP.def"},
        {"table file", "/data", "/home/u", PLAT_PATH_FILE, "SHOP", "ORDERS.dat",
         "/data/Tarvel1.dat/SHOP/ORDERS.dat"},
        {"HOME when TARVEL_PATH unset", nullptr, "/home/u", PLAT_PATH_DEF, "SHOP", nullptr,
         "/home/u/Tarvel1.dat/SHOP.def"},
        {"HOME when TARVEL_PATH empty", "", "/home/u", PLAT_PATH_ROOT, nullptr, nullptr,
         "/home/u/Tarvel1.dat"},
        {"dot when both unset", nullptr, nullptr, PLAT_PATH_DBDIR, "SHOP", nullptr, "./Tarvel1.dat/SHOP"},
        {"dot when both empty", "", "", PLAT_PATH_ROOT, nullptr, nullptr, "./Tarvel1.dat"},
        {"empty database refused", "/data", "/home/u", PLAT_PATH_DBDIR, "", nullptr, nullptr},
        {"no database refused", "/data", "/home/u", PLAT_PATH_DEF, nullptr, nullptr, nullptr},
        {"step up refused", "/data", "/home/u", PLAT_PATH_DBDIR, "..", nullptr, nullptr},
        {"separator refused", "/data", "/home/u", PLAT_PATH_DEF, "A/B", nullptr, nullptr},
        {"empty leaf refused", "/data", "/home/u", PLAT_PATH_FILE, "SHOP", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetOrUnset("TARVEL_PATH", c.tarvel_path);
        SetOrUnset("HOME", c.home);
        // A refused path empties the buffer, unlike NAME_Check, which leaves its output as it was.
        // The old text shows that the clearing really happens.
        char out[256] = "stale";
        int ok = PLAT_DataPath(out, sizeof out, c.kind, "Tarvel1", c.db, c.leaf);
        EXPECT_EQ(ok, c.path != nullptr ? 1 : 0);
        EXPECT_STREQ(out, c.path != nullptr ? c.path : "");
    }
    // Each name, with its extension, must fit one directory entry.
    SetOrUnset("TARVEL_PATH", "/data");
    // The buffer is large so that the refusals below come from the length of a single name and not
    // from lack of room.
    std::vector<char> wide(4096);
    // The four characters of the .dat extension count towards the limit. With a NAME_MAX of 255, a
    // system name of 251 gives exactly 255 and passes, and 252 gives 256 and is refused.
    const std::string fits_sys(NAME_MAX - 4, 's'), long_sys(NAME_MAX - 3, 's');
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_ROOT, fits_sys.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_ROOT, long_sys.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_ROOT, "a/b", nullptr, nullptr), 0);
    EXPECT_STREQ(wide.data(), "");
    const std::string fits_db(NAME_MAX - 4, 'd'), long_db(NAME_MAX - 3, 'd');
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_DEF, "T", fits_db.c_str(), nullptr), 1);
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_DEF, "T", long_db.c_str(), nullptr), 0);
    // The name refused as a definition file is accepted as a directory, since no extension is
    // added there.
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_DBDIR, "T", long_db.c_str(), nullptr), 1);
    // A leaf already carries its extension, so it may use the full NAME_MAX.
    const std::string fits_leaf(NAME_MAX, 'f'), long_leaf(NAME_MAX + 1, 'f');
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_FILE, "T", "D", fits_leaf.c_str()), 1);
    EXPECT_EQ(PLAT_DataPath(wide.data(), wide.size(), PLAT_PATH_FILE, "T", "D", long_leaf.c_str()), 0);

    // An empty system name still gives a data root named ".dat".
    SetOrUnset("TARVEL_PATH", "/data");
    char out[64];
    // Only the system name may be empty; an empty database name or leaf is refused in the cases
    // above.
    EXPECT_EQ(PLAT_DataPath(out, sizeof out, PLAT_PATH_DEF, "", "TESTDB", nullptr), 1);
    EXPECT_STREQ(out, "/data/.dat/TESTDB.def");
    SetOrUnset("HOME", old_home ? saved_home.c_str() : nullptr);
}

TEST(DataPaths, OverlongResultIsRefusedNotCut) {
    tarvel_test::TempRoot root;
    setenv("TARVEL_PATH", "/data", 1);
    // "/data/Tarvel1.dat/SHOP.def" has 26 characters and needs 27 bytes.
    char out[27];
    EXPECT_EQ(PLAT_DataPath(out, sizeof out, PLAT_PATH_DEF, "Tarvel1", "SHOP", nullptr), 1);
    EXPECT_STREQ(out, "/data/Tarvel1.dat/SHOP.def");
    // One byte less than needed, so the terminator no longer fits. The result must be an empty
    // string and not a shortened path, which could name a different file.
    char small[26];
    memset(small, 'z', sizeof small);
    EXPECT_EQ(PLAT_DataPath(small, sizeof small, PLAT_PATH_DEF, "Tarvel1", "SHOP", nullptr), 0);
    EXPECT_STREQ(small, "");
    // A root as long as the system name's buffer cannot make any path fit.
    std::string huge(DB_PATHSIZE, 'r');
    setenv("TARVEL_PATH", ("/" + huge).c_str(), 1);
    std::vector<char> buf(DB_PATHSIZE);
    EXPECT_EQ(PLAT_DataPath(buf.data(), buf.size(), PLAT_PATH_ROOT, "Tarvel1", nullptr, nullptr), 0);
}

}  // namespace
