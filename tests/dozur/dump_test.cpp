// Tests of table definition strings and the table dump file: the exact
// block layout, loading under a changed record definition (names in other
// case, moved, missing, resized and converted attributes), blocks of other
// tables, damaged files, and a round trip through a running engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "dozur/dump.h"
#include "dozur/handle.h"
#include "dozur/msgcache.h"
#include "dozur/session.h"
#include "dozur/support/messages.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

// The writer's record: the TEST table's layout.
const char* const kTestDef = "1000,80|TEST_Id,11,9,20|Name,11,36,29|IVal,4,4,68|DVal,9,8,72";
constexpr int kTestSize = 80;

struct Rec {
    unsigned char b[kTestSize];
};

Rec MakeTest(const char* id, const char* name, int32_t ival, double dval) {
    Rec r;
    memset(r.b, 0, sizeof r.b);
    const int32_t size = kTestSize, idb = 0, tid = 1000;
    memcpy(r.b, &size, 4);
    memcpy(r.b + 4, &idb, 4);
    memcpy(r.b + 8, &tid, 4);
    strncpy(reinterpret_cast<char*>(r.b + 20), id, 8);
    strncpy(reinterpret_cast<char*>(r.b + 29), name, 35);
    memcpy(r.b + 68, &ival, 4);
    memcpy(r.b + 72, &dval, 8);
    return r;
}

// Callbacks over an in-memory table.
std::vector<Rec> Source;
size_t SourcePos = 0;
int SelectOk = 1;
int SelectAll(void*, DBHANDLE*) {
    SourcePos = 0;
    return SelectOk;
}
int FetchNext(void* buf, DBHANDLE*) {
    if (SourcePos >= Source.size()) return 0;
    memcpy(buf, Source[SourcePos++].b, kTestSize);
    return 1;
}

std::vector<std::string> Loaded;  // program records as inserted
int LoadedSize = 0;
int InsertFails = 0;
int Insert(void* rec, DBHANDLE*) {
    Loaded.emplace_back(static_cast<const char*>(rec), size_t(LoadedSize));
    return InsertFails ? 0 : 1;
}
// Fills a program record with 0xEE bytes behind a 12-byte header.
void InitEE(void* rec) {
    memset(rec, 0xEE, size_t(LoadedSize));
    memset(rec, 0, 12);
}

// A handle whose session has no database: transactions succeed without an engine.
struct NoDbHandle {
    MYDB_CONN session{1, nullptr};
    DBHANDLE handle{};
    NoDbHandle() { handle.session = &session; }
};

class Dump : public ::testing::Test {
   protected:
    void SetUp() override {
        MSG_SetOutputFunc(CollectMessage);
        g_messages.clear();
        Source.clear();
        Loaded.clear();
        SelectOk = 1;
        InsertFails = 0;
        file_ = tmpfile();
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        fclose(file_);
        MSG_SetOutputFunc(nullptr);
    }
    std::string FileBytes() {
        fflush(file_);
        const long pos = ftell(file_);
        fseek(file_, 0, SEEK_END);
        std::string out(size_t(ftell(file_)), '\0');
        rewind(file_);
        if (!out.empty()) {
            EXPECT_EQ(fread(out.data(), 1, out.size(), file_), out.size());
        }
        fseek(file_, pos, SEEK_SET);
        return out;
    }
    // Saves Source as one block of the test table, then goes back to the
    // file's start for a reader.
    void SaveSource() {
        Rec buf;
        ASSERT_EQ(TABLE_File_Save(&h_.handle, file_, kTestDef, buf.b, SelectAll, FetchNext), 1);
        rewind(file_);
    }
    void PutBytes(const std::string& bytes) {
        fwrite(bytes.data(), 1, bytes.size(), file_);
        rewind(file_);
    }
    std::string Block(const char* def, const std::vector<std::string>& records) {
        char head[8];
        snprintf(head, sizeof head, "%05d,", int(records.size()));
        std::string out = std::string(head) + def + std::string(1, '\0');
        for (const auto& r : records) out += r;
        return out;
    }
    FILE* file_ = nullptr;
    NoDbHandle h_;
};

std::string Bytes(const Rec& r) { return std::string(reinterpret_cast<const char*>(r.b), kTestSize); }

TEST_F(Dump, SaveWritesHeaderDefinitionNulAndRecords) {
    Source = {MakeTest("K1", "Anna", 1, 1.5), MakeTest("K2", "Bert", 2, 2.5), MakeTest("K3", "Cleo", 3, 3.5)};
    Rec buf;
    ASSERT_EQ(TABLE_File_Save(&h_.handle, file_, kTestDef, buf.b, SelectAll, FetchNext), 1);
    std::string expect = std::string("00003,") + kTestDef + std::string(1, '\0');
    for (const auto& r : Source) expect += Bytes(r);
    EXPECT_EQ(FileBytes(), expect);
    EXPECT_EQ(dbbegin_depth(), 0);

    // An empty table: the header alone, appended behind the first block.
    Source.clear();
    ASSERT_EQ(TABLE_File_Save(&h_.handle, file_, kTestDef, buf.b, SelectAll, FetchNext), 1);
    expect += std::string("00000,") + kTestDef + std::string(1, '\0');
    EXPECT_EQ(FileBytes(), expect);
    EXPECT_EQ(g_messages, "");
}

TEST_F(Dump, SaveRefusals) {
    Rec buf;
    struct Case {
        const char* def;
        int select_ok;
        std::string message;
    } cases[] = {
        {"x,80|A,4,4,0", 1, "(TABLE_File_Save) Syntax error in definition 'TBL,SIZE'!\n"},
        {"1000,80|A4,4,0", 1, "(TABLE_File_Save) Syntax error 'NAME,TYP,SIZE,IDX'!\n"},
        {"1000,80", 1, "(TABLE_File_Save) No attributes!\n"},
        {kTestDef, 0, "(TABLE_File_Save) Error in DB-Select!\n"},
        // A block whose attribute lies outside its records could not be loaded.
        {"1000,80|TEST_Id,11,9,20|DVal,9,8,73", 1,
         "(TABLE_File_Save) Attribute 'DVal' does not fit its record (offset 73, size 8, record 80 "
         "bytes)!\n"},
        {"1000,80|A,4,4,-4", 1,
         "(TABLE_File_Save) Attribute 'A' does not fit its record (offset -4, size 4, record 80 bytes)!\n"},
    };
    for (const auto& c : cases) {
        g_messages.clear();
        SelectOk = c.select_ok;
        EXPECT_EQ(TABLE_File_Save(&h_.handle, file_, c.def, buf.b, SelectAll, FetchNext), 0) << c.def;
        EXPECT_EQ(g_messages, c.message);
        EXPECT_EQ(dbbegin_depth(), 0);
    }
    EXPECT_EQ(FileBytes(), "");
}

// A dump file the system cannot write or read: the message says why.
TEST_F(Dump, FileFailuresSayWhy) {
    if (!tarvel_test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    Source = {MakeTest("K1", "Anna", 1, 1.5)};
    Rec buf;
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(TABLE_File_Save(&h_.handle, full, kTestDef, buf.b, SelectAll, FetchNext), 0);
    fclose(full);
    EXPECT_EQ(g_messages, "(TABLE_File_Save) Error writing file!\n  (No space left on device)\n");
    EXPECT_EQ(dbbegin_depth(), 0);

    // A directory opens for reading on this system, but gives no bytes.
    tarvel_test::TempRoot root;
    FILE* dir = fopen(root.path().c_str(), "rb");
    ASSERT_NE(dir, nullptr);
    g_messages.clear();
    EXPECT_EQ(TABLE_File_Load(&h_.handle, dir, kTestDef, nullptr, Insert), 0);
    fclose(dir);
    EXPECT_EQ(g_messages, "(TABLE_File_Load) Unexpected end of file!\n  (Is a directory)\n");
}

// A fetch that delivers more records than the five-digit count can hold.
int CountingFetch(void* buf, DBHANDLE*) {
    memset(buf, 0, 8);
    const int32_t size = 8;
    memcpy(buf, &size, 4);
    return ++SourcePos <= 100000 ? 1 : 0;
}

TEST_F(Dump, SaveRefusesMoreRecordsThanTheCountHolds) {
    unsigned char buf[8];
    EXPECT_EQ(TABLE_File_Save(&h_.handle, file_, "5,8|X,4,4,4", buf, SelectAll, CountingFetch), 0);
    EXPECT_EQ(g_messages, "(TABLE_File_Save) Too many records (max = 99999)!\n");
    EXPECT_EQ(FileBytes(), "");
}

TEST_F(Dump, LoadMatchesAttributesByName) {
    Source = {MakeTest("K1", "Anna", 11, 1.25), MakeTest("K2", "Bert", 22, 2.5)};
    ASSERT_NO_FATAL_FAILURE(SaveSource());
    // The reader's record: names in other case, moved, DVal gone, an extra
    // attribute Extra that the file lacks.
    LoadedSize = 64;
    const char* prog = "1000,64|dval,9,8,12|ival,4,4,20|test_id,11,9,24|EXTRA,4,4,33|NAME,11,20,40";
    ASSERT_EQ(TABLE_File_Load(&h_.handle, file_, prog, InitEE, Insert), 1);
    ASSERT_EQ(Loaded.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const std::string& r = Loaded[i];
        double d;
        memcpy(&d, r.data() + 12, 8);
        EXPECT_EQ(d, i == 0 ? 1.25 : 2.5);
        int32_t iv;
        memcpy(&iv, r.data() + 20, 4);
        EXPECT_EQ(iv, i == 0 ? 11 : 22);
        EXPECT_STREQ(r.data() + 24, i == 0 ? "K1" : "K2");
        EXPECT_EQ((unsigned char)r[33], 0xEE);  // not in the file: initial value kept
        // Name: 36 bytes in the file, 20 in the program: copied with the program's size.
        EXPECT_EQ(r.substr(40, 4), i == 0 ? "Anna" : "Bert");
    }
    const std::string notfound = "(TABLE_File_Load) Warning: Attribute 'EXTRA' not found!\n";
    const std::string sizes =
        "(TABLE_File_Load) Warning: Different sizes for attribute 'NAME' (20 vs. 36)!\n";
    EXPECT_EQ(g_messages, notfound + sizes + notfound + sizes);  // once per record
    EXPECT_EQ(dbbegin_depth(), 0);
}

// An insert callback that changes the record it is given (as generated
// inserts write a new key) leaves nothing behind for the next record.
int InsertAndScribble(void* rec, DBHANDLE* h) {
    Insert(rec, h);
    memset(static_cast<unsigned char*>(rec) + 12, 0x11, size_t(LoadedSize - 12));
    return 1;
}

TEST_F(Dump, LoadStartsEveryRecordFromTheDefaults) {
    Source = {MakeTest("K1", "Anna", 11, 1.25), MakeTest("K2", "Bert", 22, 2.5),
              MakeTest("K3", "Cleo", 33, 3.5)};
    ASSERT_NO_FATAL_FAILURE(SaveSource());
    // EXTRA is not in the file; DVAL cannot be converted from DOUBLE.
    LoadedSize = 40;
    const char* prog = "1000,40|ival,4,4,12|EXTRA,4,4,16|DVal,4,4,20|TEST_Id,11,9,24";
    ASSERT_EQ(TABLE_File_Load(&h_.handle, file_, prog, InitEE, InsertAndScribble), 1);
    ASSERT_EQ(Loaded.size(), 3u);
    for (size_t i = 0; i < Loaded.size(); i++) {
        const std::string& r = Loaded[i];
        int32_t iv;
        memcpy(&iv, r.data() + 12, 4);
        EXPECT_EQ(iv, int32_t(11 * (i + 1))) << i;
        EXPECT_EQ(r.substr(16, 8), std::string(8, '\xEE')) << i;  // defaults, not 0x11
        EXPECT_STREQ(r.data() + 24, ("K" + std::to_string(i + 1)).c_str()) << i;
    }
}

TEST_F(Dump, LoadConversions) {
    // File record (size 60): a timestamp text, a time text, a text to become
    // binary, an int that the program has as double, a bad timestamp text.
    const char* fdef = "77,60|STAMP,14,27,0|TM,13,9,27|TX,11,9,36|NUM,4,4,48|BAD,14,27,0";
    std::string rec(60, '\0');
    memcpy(&rec[0], "2024-02-29-13.14.15.123456", 26);
    memcpy(&rec[27], "12:34:56", 8);
    memcpy(&rec[36], "abc", 3);
    const int32_t num = 5;
    memcpy(&rec[48], &num, 4);
    PutBytes(Block(fdef, {rec}));

    LoadedSize = 64;
    const char* prog = "77,64|STAMP,14,12,12|TM,13,3,24|TX,18,10,28|NUM,9,8,40|BAD,14,8,48";
    // BAD is read from the same bytes as STAMP, but its 8 bytes cannot hold
    // a timestamp: the size warning and a plain copy, never 12 bytes.
    ASSERT_EQ(TABLE_File_Load(&h_.handle, file_, prog, InitEE, Insert), 1);
    ASSERT_EQ(Loaded.size(), 1u);
    const std::string& r = Loaded[0];
    const unsigned char* stamp = reinterpret_cast<const unsigned char*>(r.data() + 12);
    EXPECT_EQ(DBDATE_Year(DBDATI_Date(stamp)), 2024);
    EXPECT_EQ(DBDATE_Month(DBDATI_Date(stamp)), 2);
    EXPECT_EQ(DBDATE_Day(DBDATI_Date(stamp)), 29);
    EXPECT_EQ(DBTIME_Hour(DBDATI_Time(stamp)), 13);
    EXPECT_EQ(DBDATI_Micro(stamp), 123456);
    EXPECT_EQ(DBTIME_Hour(r.data() + 24), 12);
    EXPECT_EQ(DBTIME_Minute(r.data() + 24), 34);
    EXPECT_EQ(DBTIME_Second(r.data() + 24), 56);
    EXPECT_EQ(tarvel_test::Hex(r.substr(28, 5)), "0300616263");  // int16 3, then "abc"
    EXPECT_EQ((unsigned char)r[40], 0xEE);                       // different types: nothing copied
    EXPECT_EQ(r.substr(48, 8), "2024-02-");
    EXPECT_EQ((unsigned char)r[56], 0xEE);
    EXPECT_EQ(g_messages,
              "(TABLE_File_Load) Warning: Attribute 'STAMP' has been converted from string to ADATI!\n"
              "(TABLE_File_Load) Warning: Attribute 'TM' has been converted from string to ATIME!\n"
              "(TABLE_File_Load) Warning: Attribute 'TX' has been converted from string to binary!\n"
              "(TABLE_File_Load) Warning: Different types for attribute 'NUM' 9 vs. 4!\n"
              "(TABLE_File_Load) Warning: Different sizes for attribute 'BAD' (8 vs. 27)!\n");

    // An invalid timestamp text of size 27 is copied plainly with the size warning.
    g_messages.clear();
    Loaded.clear();
    fclose(file_);
    file_ = tmpfile();
    std::string bad(60, '\0');
    memcpy(&bad[0], "2024-13-45-99.99.99.000000", 26);
    PutBytes(Block("77,60|STAMP,14,27,0", {bad}));
    ASSERT_EQ(TABLE_File_Load(&h_.handle, file_, "77,64|STAMP,14,12,12", InitEE, Insert), 1);
    EXPECT_EQ(Loaded[0].substr(12, 12), bad.substr(0, 12));
    EXPECT_EQ(g_messages, "(TABLE_File_Load) Warning: Different sizes for attribute 'STAMP' (12 vs. 27)!\n");
}

TEST_F(Dump, BlocksOfOtherTablesArePassedOver) {
    const std::string other = Block("5,8|X1,4,4,4", {std::string(8, 'o'), std::string(8, 'p')});
    Source = {MakeTest("K1", "Anna", 1, 1.0)};
    fwrite(other.data(), 1, other.size(), file_);
    Rec buf;
    ASSERT_EQ(TABLE_File_Save(&h_.handle, file_, kTestDef, buf.b, SelectAll, FetchNext), 1);
    const std::string tail = "trailing";
    fwrite(tail.data(), 1, tail.size(), file_);
    rewind(file_);
    LoadedSize = kTestSize;
    ASSERT_EQ(TABLE_File_Load(&h_.handle, file_, kTestDef, InitEE, Insert), 1);
    EXPECT_EQ(g_messages, "(TABLE_File_Load) Table 1000 not found (actual table is 5)!\n");
    ASSERT_EQ(Loaded.size(), 1u);
    // The attributes' bytes; the padding between them keeps the initial value.
    EXPECT_EQ(Loaded[0].substr(20, 45), Bytes(Source[0]).substr(20, 45));
    EXPECT_EQ(Loaded[0].substr(68, 12), Bytes(Source[0]).substr(68, 12));
    EXPECT_EQ((unsigned char)Loaded[0][65], 0xEE);
    char rest[9] = {};
    EXPECT_EQ(fread(rest, 1, 8, file_), 8u);  // positioned behind the loaded block
    EXPECT_STREQ(rest, "trailing");

    // Skip behaves alike.
    rewind(file_);
    g_messages.clear();
    EXPECT_EQ(TABLE_File_Skip(file_, kTestDef), 1);
    EXPECT_EQ(g_messages, "(TABLE_File_Skip) Table 1000 not found (actual table 5)!\n");
    memset(rest, 0, sizeof rest);
    EXPECT_EQ(fread(rest, 1, 8, file_), 8u);
    EXPECT_STREQ(rest, "trailing");
    // Without the table in the file: the end of the file.
    rewind(file_);
    g_messages.clear();
    EXPECT_EQ(TABLE_File_Skip(file_, "9,8|X1,4,4,4"), 0);
    EXPECT_NE(g_messages.find("(TABLE_File_Skip) Unexpected end of file!\n"), std::string::npos);
}

TEST_F(Dump, EmptyBlockLoadsWithoutTouchingTheDatabase) {
    PutBytes(Block(kTestDef, {}));
    LoadedSize = kTestSize;
    // A session that would fail every BEGIN is never asked.
    MYDB_CONN dead{0, nullptr};
    DBHANDLE h{&dead, "X"};
    EXPECT_EQ(TABLE_File_Load(&h, file_, kTestDef, InitEE, Insert), 1);
    EXPECT_TRUE(Loaded.empty());
    EXPECT_EQ(dbbegin_depth(), 0);
}

TEST_F(Dump, DamagedFiles) {
    LoadedSize = kTestSize;
    struct Case {
        std::string bytes;
        std::string load_message;
        std::string skip_message;
    } cases[] = {
        // No NUL within 9,999 bytes.
        {std::string(10000, '1'), "(TABLE_File_Load) Definition too long (max = 10000)!\n",
         "(TABLE_File_Skip) Definition too long (max = 10000)!\n"},
        {"00001,1000,80|TEST_Id,11,9,20", "(TABLE_File_Load) Unexpected end of file!\n",
         "(TABLE_File_Skip) Unexpected end of file!\n"},
        {std::string("00001,abc") + '\0', "(TABLE_File_Load) Syntax error in definition 'TBL,SIZE'!\n",
         "(TABLE_File_Skip) Syntax error in definition 'TBL,SIZE'!\n"},
        // More records claimed than the file holds: refused before any is
        // read, so the work stays bounded by the file's size.
        {std::string("00099,1000,80|TEST_Id,11,9,20") + '\0' + std::string(80, 'r'),
         "(TABLE_File_Load) Unexpected end of file!\n", "(TABLE_File_Skip) Unexpected end of file!\n"},
        {std::string("99999,5,80|X,3,4,4") + '\0' + std::string(80, 'r'),
         "(TABLE_File_Load) Unexpected end of file!\n", "(TABLE_File_Skip) Unexpected end of file!\n"},
        // Records of size 0 (15 bytes claiming 2,147,483,647 records): refused.
        {std::string("2147483647,1,0") + '\0', "(TABLE_File_Load) Syntax error in definition 'TBL,SIZE'!\n",
         "(TABLE_File_Skip) Syntax error in definition 'TBL,SIZE'!\n"},
        {std::string("00002,1000,0|TEST_Id,11,0,0") + '\0',
         "(TABLE_File_Load) Syntax error in definition 'TBL,SIZE'!\n",
         "(TABLE_File_Skip) Syntax error in definition 'TBL,SIZE'!\n"},
        // A file attribute reaching past its record.
        {std::string("00001,1000,80|TEST_Id,11,9,76") + '\0' + std::string(80, 'r'),
         "(TABLE_File_Load) Syntax error 'NAME,TYP,SIZE,IDX'!\n", ""},
        {std::string("00001,1000,80|TEST_Id11920") + '\0' + std::string(80, 'r'),
         "(TABLE_File_Load) Syntax error 'NAME,TYP,SIZE,IDX'!\n", ""},
    };
    for (const auto& c : cases) {
        fclose(file_);
        file_ = tmpfile();
        PutBytes(c.bytes);
        g_messages.clear();
        EXPECT_EQ(TABLE_File_Load(&h_.handle, file_, kTestDef, InitEE, Insert), 0);
        EXPECT_EQ(g_messages, c.load_message);
        if (!c.skip_message.empty()) {
            rewind(file_);
            g_messages.clear();
            EXPECT_EQ(TABLE_File_Skip(file_, kTestDef), 0);
            EXPECT_EQ(g_messages, c.skip_message);
        }
    }
    // A header of exactly 9,999 bytes is still read.
    std::string def = "1000,80|TEST_Id,11,9,20|";
    def += std::string(9999 - 7 - def.size(), 'z');
    const std::string ok = "00000," + def + std::string(1, '\0');
    ASSERT_EQ(ok.size(), 9999u);
    fclose(file_);
    file_ = tmpfile();
    PutBytes(ok);
    g_messages.clear();
    EXPECT_EQ(TABLE_File_Skip(file_, kTestDef), 1);
    EXPECT_EQ(g_messages, "");
    EXPECT_TRUE(Loaded.empty());
}

TEST_F(Dump, LoadStopsAtAFailedInsert) {
    Source = {MakeTest("K1", "A", 1, 1), MakeTest("K2", "B", 2, 2)};
    ASSERT_NO_FATAL_FAILURE(SaveSource());
    InsertFails = 1;
    LoadedSize = kTestSize;
    EXPECT_EQ(TABLE_File_Load(&h_.handle, file_, kTestDef, InitEE, Insert), 0);
    EXPECT_EQ(Loaded.size(), 1u);
    EXPECT_EQ(g_messages, "(TABLE_File_Load) Error in table-insert!\n");
    EXPECT_EQ(dbbegin_depth(), 0);
}

TEST(DumpAttribs, DefinitionAccess) {
    int size = 0;
    struct Case {
        int n, type, size;
    } cases[] = {{0, 11, 8}, {1, 11, 35}, {2, 4, 3}, {3, 9, 7}, {4, -1, -1}, {-1, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Get_TABLE_Attrib_Type(kTestDef, c.n, &size), c.type) << c.n;
        EXPECT_EQ(size, c.size) << c.n;
    }
    Rec r = MakeTest("", "", 0, 0);
    const int32_t v = 77;
    EXPECT_EQ(Set_TABLE_Attrib_Value(kTestDef, 2, r.b, &v), 1);
    int32_t got;
    memcpy(&got, r.b + 68, 4);
    EXPECT_EQ(got, 77);
    EXPECT_EQ(Get_TABLE_Attrib_Ptr(kTestDef, 1, r.b), r.b + 29);
    EXPECT_EQ(Get_TABLE_Attrib_Ptr(kTestDef, 4, r.b), nullptr);
    EXPECT_EQ(Set_TABLE_Attrib_Value(kTestDef, 4, r.b, &v), 0);
}

// An attribute that lies outside the definition's record, or outside the
// record given (whose first word says its size), is refused with a message
// before a byte is copied (the sanitizer build would catch a copy past it).
TEST(DumpAttribs, AttributesOutsideTheRecordAreRefused) {
    MSG_SetOutputFunc(CollectMessage);
    struct Case {
        const char* def;
        int32_t own_size;  // the record's first word
        std::string message;
    } cases[] = {
        {"1,16|A,4,4,12", 16, ""},  // the last bytes: fits
        {"1,16|A,4,4,13", 16,
         "(Set_TABLE_Attrib_Value) Attribute 'A' does not fit its record (offset 13, size 4, record 16 "
         "bytes)!\n"},
        {"1,16|A,4,4,2000000000", 16,
         "(Set_TABLE_Attrib_Value) Attribute 'A' does not fit its record (offset 2000000000, size 4, record "
         "16 "
         "bytes)!\n"},
        {"1,16|A,4,2000000000,4", 16,
         "(Set_TABLE_Attrib_Value) Attribute 'A' does not fit its record (offset 4, size 2000000000, record "
         "16 "
         "bytes)!\n"},
        {"1,16|A,4,4,-4", 16, "(Set_TABLE_Attrib_Value) Syntax error 'NAME,TYP,SIZE,IDX'!\n"},
        {"x|A,4,4,4", 16, "(Set_TABLE_Attrib_Value) Syntax error in definition 'TBL,SIZE'!\n"},
        // The record says it is smaller than the definition: it holds 12 bytes.
        {"1,16|A,4,4,12", 12,
         "(Set_TABLE_Attrib_Value) Attribute 'A' does not fit its record (offset 12, size 4, record 12 "
         "bytes)!\n"},
        // A record never set up (size word 0) or an ARRAY header says nothing.
        {"1,16|A,4,4,12", 0, ""},
        {"1,16|A,4,4,12", -2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        // Exactly as large as the record given: any byte past it is the sanitizer's.
        std::vector<unsigned char> rec(size_t(c.own_size > 0 ? c.own_size : 16), 0);
        memcpy(rec.data(), &c.own_size, 4);
        const int32_t v = 0x11223344;
        g_messages.clear();
        const bool fits = c.message.empty();
        EXPECT_EQ(Set_TABLE_Attrib_Value(c.def, 0, rec.data(), &v), fits ? 1 : 0);
        EXPECT_EQ(g_messages, c.message);
        if (fits) {
            EXPECT_EQ(memcmp(rec.data() + 12, &v, 4), 0);
        }
        g_messages.clear();
        EXPECT_EQ(Get_TABLE_Attrib_Ptr(c.def, 0, rec.data()), fits ? rec.data() + 12 : nullptr);
        EXPECT_EQ(g_messages, c.message);
    }
    MSG_SetOutputFunc(nullptr);
}

// ---- through the engine ----

constexpr int kRowSize = 28;  // header 12, ID int32 at 12, NM char[11] at 16
const char* const kRowDef = "7,28|ID,4,4,12|NM,11,11,16";
MYDB_RESULT Selected = {0, nullptr};
int SelectedRow = 0;

int SelectRows(void*, DBHANDLE* h) {
    int st = 0;
    SelectedRow = 0;
    return dbexec1(h->session, "SELECT * FROM SRC", &Selected, &st);
}
int FetchRow(void* buf, DBHANDLE*) {
    if (SelectedRow >= dbntuples(&Selected)) {
        dbclear(&Selected);
        return 0;
    }
    unsigned char* b = static_cast<unsigned char*>(buf);
    memset(b, 0, kRowSize);
    const int32_t size = kRowSize;
    memcpy(b, &size, 4);
    memcpy(b + 12, dbgetrawvalue(&Selected, SelectedRow, 0), 4);
    snprintf(reinterpret_cast<char*>(b + 16), 11, "%s", dbgetrawvalue(&Selected, SelectedRow, 1));
    SelectedRow++;
    return 1;
}
int InsertRow(void* rec, DBHANDLE* h) {
    const unsigned char* b = static_cast<const unsigned char*>(rec);
    int32_t id;
    memcpy(&id, b + 12, 4);
    char rest[100];
    snprintf(rest, sizeof rest, "VALUES (%d, '%s')", int(id), reinterpret_cast<const char*>(b + 16));
    int st = 0;
    return dbinsert(h->session, "DST", rest, &st);
}
void InitRow(void* rec) { memset(rec, 0, kRowSize); }

TEST(DumpEngine, SaveAndLoadThroughTheDatabase) {
    tarvel_test::TempRoot root;
    const std::string path = root.path() + "/dump.bin";
    const auto r = tarvel_test::RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("", "TESTDB"), 1);
        DBHANDLE* h = nullptr;
        ASSERT_EQ(DBHANDLE_Init(&h, "TESTDB"), 1);
        int count = 0;
        ASSERT_EQ(DB_Exec_Sql(h, "CREATE TABLE SRC (ID INTEGER, NM CHARACTER(10))", &count, 0), 1);
        ASSERT_EQ(DB_Exec_Sql(h, "CREATE TABLE DST (ID INTEGER, NM CHARACTER(10))", &count, 0), 1);
        DB_Begin(h);
        DB_Exec_Sql(h, "INSERT INTO SRC VALUES (1, 'one')", &count, 0);
        DB_Exec_Sql(h, "INSERT INTO SRC VALUES (2, 'two')", &count, 0);
        DB_Commit(h);
        FILE* f = fopen(path.c_str(), "wb");
        unsigned char buf[kRowSize];
        ASSERT_EQ(TABLE_File_Save(h, f, kRowDef, buf, SelectRows, FetchRow), 1);
        fclose(f);
        f = fopen(path.c_str(), "rb");
        // Inside the caller's transaction the load's BEGIN/END nest.
        DB_Begin(h);
        ASSERT_EQ(TABLE_File_Load(h, f, kRowDef, InitRow, InsertRow), 1) << dberror_text;
        EXPECT_EQ(dbbegin_depth(), 1);
        DB_Commit(h);
        fclose(f);
        EXPECT_EQ(tarvel_test::CommittedRows("TESTDB", "DST"), (std::vector<std::string>{"1|one", "2|two"}));
        DBHANDLE_Free(h);
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
