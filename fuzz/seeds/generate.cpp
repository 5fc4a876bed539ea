// Writes the seed corpora of every fuzz target into OUTDIR/<target>/, made
// by the system itself: requests compiled by the client from typical
// statements, the replies the engine wrote to them, data roots the engine
// saved (with and without redo logs), dump files written by
// TABLE_File_Save, Vorla streams, chunked values, and value texts.
//
//   fuzz_seeds OUTDIR
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/compile.h"
#include "dozur/alloc.h"
#include "dozur/chunks.h"
#include "dozur/dump.h"
#include "dozur/handle.h"
#include "dozur/records.h"
#include "dozur/session.h"
#include "dozur/vorla.h"
#include "engine/engine.h"
#include "fuzz/common/harness.h"

namespace {

namespace fs = std::filesystem;

// Set by main before the first Save.
fs::path g_out;
int g_written = 0;

// Writes one seed, replacing a file of the same name. Any failure ends the whole program with
// status 1, so an incomplete corpus does not pass for a good one.
void Save(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows up here too, since writing to a stream without a file sets its failure
    // state.
    if (!out) {
        fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        exit(1);
    }
    g_written++;
}

// Pads to three digits so that sorting by name keeps the order of numbers: 7 becomes 007. Larger
// numbers just get longer, and 16 bytes hold any int.
std::string Num(int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "%03d", i);
    return buf;
}

// Statements against the prologue's tables (T1: CC CHARACTER(12), SS
// SMALLINT, II INTEGER NOT NULL unique, FF FLOAT, DD DATE, TM TIME, TS
// TIMESTAMP, BB BINARY(10); T2: KK INTEGER, VV CHARACTER(5)).
const char* const kStatements[] = {
    "SELECT * FROM T1;",
    "SELECT CC, II FROM T1 WHERE II = 10;",
    "SELECT * FROM T1 WHERE CC LIKE 'a%' ORDER BY II DESC;",
    "SELECT DISTINCT FF FROM T1 ORDER BY FF;",
    "SELECT COUNT(*) FROM T1 WHERE II > 5 AND SS < 3 OR NOT FF = 1.5;",
    "SELECT MIN(CC), MAX(DD), MIN(TS), MAX(BB) FROM T1;",
    "SELECT XA.CC, YB.VV FROM T1 XA, T2 YB WHERE XA.II = YB.KK ORDER BY YB.VV, XA.CC;",
    "SELECT * FROM T1 WHERE II IN (10, 30, 50);",
    "SELECT * FROM T1 WHERE II IN (SELECT KK FROM T2);",
    "SELECT * FROM T1 WHERE EXISTS (SELECT * FROM T2 WHERE KK = T1.II);",
    "SELECT * FROM T1 WHERE II = (SELECT MAX(KK) FROM T2);",
    "SELECT * FROM T1 WHERE DD BETWEEN '2000-01-01' AND '2010-12-31';",
    "SELECT * FROM T1 WHERE TM >= '04:05:06' AND TS < '2001-02-03-04.05.06.000008';",
    "SELECT * FROM T1 WHERE BB = 'ab$$c' OR BB = '$00$FF';",
    "SELECT * FROM T1 WHERE CC <> 'beta' AND FF <= 2.0E0 AND SS >= -2;",
    "SELECT T1.* FROM T1 WHERE CC = 'gamma';",
    "SELECT * FROM T1 ORDER BY DD, TM DESC, TS, BB;",
    "BEGIN;",
    "INSERT INTO T1 VALUES ('delta', 4, 40, 4.5, '2004-02-29', '12:00:00', '2004-02-29-12.00.00.000000', "
    "'\xa7"
    "0102ff\xa7');",
    "INSERT INTO T1 (II, CC) VALUES (50, 'it\\'s');",
    "INSERT INTO T2 VALUES (40, 'z');",
    "UPDATE T1 SET CC = 'changed', FF = 9.75 WHERE II = 10;",
    "UPDATE T1 SET SS = 7 WHERE CC LIKE '%a';",
    "UPDATE T2 SET VV = 'w' WHERE KK IN (SELECT II FROM T1);",
    "DELETE FROM T2 WHERE KK = 30;",
    "DELETE FROM T1 WHERE II > 25;",
    "DECLARE CU CURSOR FOR SELECT * FROM T1 ORDER BY II;",
    "FETCH IN CU;",
    "FETCH ALL IN CU;",
    "CLOSE CU;",
    "END;",
    "COMMIT;",
    "ABORT;",
    "CREATE TABLE T3 (AA INTEGER, BB CHARACTER(3) NOT NULL, ZZ BINARY(4));",
    "CREATE INDEX T3_A ON T3 (AA);",
    "CREATE UNIQUE INDEX T3_AB ON T3 (AA, BB);",
    "DROP INDEX T1_F;",
    "DROP TABLE T2;",
    "SET TABLE T1 STATIC;",
    "SET TABLE T2 SECURE;",
    "SAVE DATABASE;",
    "SHOW TABLES;",
    "SHOW DATABASES;",
    "SHOW INDICES;",
    "SHOW TABLE T1;",
    "SHOW INDICES ON TABLE T1;",
    "SHOW INDEX T1_I;",
    "MAX 1;",
    "MAX;",
    "CREATE DATABASE OTHER;",
    "SET DATABASE OTHER;",
    "DROP DATABASE;",
    "STOP;",
    nullptr,
};

// Compiles one statement into the request bytes; empty when it does not compile.
std::string Compile(const char* sql) {
    // SQL_ParseCommand takes a writable buffer, so it gets a copy, including the terminating null.
    std::vector<char> text(sql, sql + strlen(sql) + 1);
    char err[SQL_ERRTEXT];
    DBquery_reset();
    if (!SQL_ParseCommand(text.data(), err)) return "";
    // The request is copied out because the next one is built in the same global buffer.
    return std::string(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used));
}

// A request part for the request target: connection byte, request.
std::string Part(int conn_index, const std::string& request) {
    // The byte is an index into kConnIds, not the connection id itself: 2 stands for id 3, and 3
    // for id 9.
    return std::string(1, static_cast<char>(conn_index)) + request;
}

// Requests that generated table code builds with the writers: INSERT STD,
// INSERT LOAD, UPDATE STD and DELETE STD on T1's layout.
std::string StdRow(char cmd, int32_t key, bool with_where) {
    // Writes the command, the table name, the eight values in the column order of T1, and then the
    // condition if one is wanted. Adding or moving a column of T1 in the prologue means changing
    // this order too. For DBCMD_StdDelete the values are left out and key is not used.
    DBquery_reset();
    DBquery_addcmd(cmd);
    DBquery_addtokname(DBTK_Name, "T1");
    if (cmd != DBCMD_StdDelete) {
        DBquery_addtokstring(DBTK_CHARACTER, "std");
        const int16_t s = 3;
        DBquery_addtokdata(DBTK_SMALLINT, &s, 2);
        DBquery_addtokdata(DBTK_INTEGER, &key, 4);
        const double f = 0.5;
        DBquery_addtokdata(DBTK_FLOAT, &f, 8);
        unsigned char d[4];
        DBDATE_Set(d, 2020, 5, 6);
        DBquery_addtokdata(DBTK_DATE, d, 4);
        unsigned char t[3];
        DBTIME_Set(t, 7, 8, 9);
        DBquery_addtokdata(DBTK_TIME, t, 3);
        // The timestamp is put together in one 12-byte buffer: the date at its start, the time at
        // DBDATI_TIME_OFFSET, and the microseconds set last.
        unsigned char ts[12];
        DBDATE_Set(ts, 2020, 5, 6);
        DBTIME_Set(ts + DBDATI_TIME_OFFSET, 7, 8, 9);
        DBDATI_SetMicro(ts, 123456);
        DBquery_addtokdata(DBTK_TIMESTAMP, ts, 12);
        // The leading 3 and 0 match a little-endian count of the three bytes that follow. The zero
        // between x and y makes sure the value cannot be handled as a C string.
        const unsigned char b[5] = {3, 0, 'x', 0, 'y'};
        DBquery_addtokdata(DBTK_BINARY, b, 5);
    }
    if (with_where) {
        std::vector<char> where(std::begin("WHERE II = 10;"), std::end("WHERE II = 10;"));
        char err[SQL_ERRTEXT];
        DBquery_addwhere(where.data(), err);
    }
    return std::string(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used));
}

// Must be called before the next request, which writes its reply into the same buffer.
std::string ReplyNow() {
    return std::string(DB_ResultBuffer.data, static_cast<size_t>(DB_ResultBuffer.used));
}

// Compiles all statements, runs each request in several situations to collect the replies, and
// saves the request, sql and reply corpora. It also starts the engine that StartupFiles relies on
// later.
void RequestsSqlReplies() {
    fuzz::StartEngineOnce("FUZZ");
    std::vector<std::string> requests;
    std::vector<std::string> texts;
    for (int i = 0; kStatements[i] != nullptr; i++) {
        // A statement that no longer compiles stops the program, so that a change of the grammar
        // cannot quietly drop seeds.
        requests.push_back(Compile(kStatements[i]));
        if (requests.back().empty()) {
            fprintf(stderr, "does not compile: %s\n", kStatements[i]);
            exit(1);
        }
        texts.push_back(kStatements[i]);
    }
    // These four have no SQL text, so they go into requests only. They come after the statements,
    // which keeps the numbers of single_ and stmt_ files in step for the same statement. The keys
    // 60 to 62 are not used by the prologue, so they do not collide with its unique index.
    requests.push_back(StdRow(DBCMD_StdInsert, 60, false));
    requests.push_back(StdRow(DBCMD_InsertLoad, 61, false));
    requests.push_back(StdRow(DBCMD_StdUpdate, 62, true));
    requests.push_back(StdRow(DBCMD_StdDelete, 0, true));
    const std::string begin = Compile("BEGIN;");
    const std::string end = Compile("END;");

    std::map<std::string, int> replies;  // distinct replies, first come
    auto run = [&](int conn_index, const std::string& req) {
        process_sql(fuzz::kConnIds[conn_index], req.data(), static_cast<int>(req.size()));
        // emplace leaves an existing key alone, so a reply seen before is stored once. The mapped
        // number is not used.
        replies.emplace(ReplyNow(), 0);
    };
    int n = 0;
    for (const std::string& req : requests) {
        if (req.empty()) continue;
        // Alone, and inside a transaction, each from a fresh prologue.
        Save("request", "single_" + Num(n), Part(0, req));
        // The seed holds three parts for the same connection: BEGIN, the request and END.
        Save("request", "tx_" + Num(n), fuzz::Join({Part(0, begin), Part(0, req), Part(0, end)}));
        // Without a fresh engine, an earlier DROP or DELETE would change what this request finds
        // and so which reply it gives.
        fuzz::ResetEngine();
        fuzz::Prologue();
        run(0, req);
        fuzz::ResetEngine();
        fuzz::Prologue();
        // The request is sent on two more connections while the first one's transaction is still
        // open, so replies given in that state are collected too.
        run(0, begin);
        run(0, req);
        run(1, req);  // a second connection on the same database
        run(2, req);  // a connection without a database
        run(0, end);
        n++;
    }
    // Longer sessions: the whole list in order on one connection, and two
    // connections taking turns.
    std::vector<std::string> all, turns;
    for (size_t i = 0; i < requests.size(); i++) {
        if (requests[i].empty()) continue;
        all.push_back(Part(0, requests[i]));
        // The parity of the position picks the connection: request 0 goes to id 1, request 1 to id
        // 2, request 2 to id 1 again.
        turns.push_back(Part(static_cast<int>(i % 2), requests[i]));
    }
    Save("request", "session_all", fuzz::Join(all));
    Save("request", "session_turns", fuzz::Join(turns));
    Save("request", "unknown_command", Part(0, "W"));
    Save("request", "show_unknown", Part(0, "S\x01"));

    // SQL text: one statement per input, and sessions of several.
    for (size_t i = 0; i < texts.size(); i++) Save("sql", "stmt_" + Num(static_cast<int>(i)), texts[i]);
    // Statements in an sql seed are separated by a single null byte, not by kSep. None is put
    // before the first, which would make an empty statement.
    std::string session;
    for (size_t i = 0; i < texts.size(); i++) {
        if (i > 0) session.push_back('\0');
        session += texts[i];
    }
    Save("sql", "session_all", session);
    // Two connections: the second one's BEGIN waits for the first one's END.
    const std::string nul(1, '\0');
    // A statement with a leading byte 2 belongs to the second connection. The literals are split
    // after \x02 because B and E are hexadecimal digits and would otherwise be read as part of the
    // escape.
    Save("sql", "tx_conn2",
         "BEGIN;" + nul +
             "\x02"
             "BEGIN;" +
             nul + "INSERT INTO T2 VALUES (1, 'a');" + nul + "END;" + nul +
             "\x02"
             "END;");

    // The map is walked in byte order of the replies, so the numbers follow that order and not the
    // order of running. One new reply can therefore renumber those after it.
    int r = 0;
    for (const auto& kv : replies) Save("reply", "reply_" + Num(r++), kv.first);
}

// ---- start-up files --------------------------------------------------------------

// Every file below the data root, as one start-up input.
std::string DataRootSeed() {
    // Each part is a path relative to the data root, a newline, and then the file's bytes
    // unchanged. The path ends at the first newline, so later newlines belong to the contents.
    std::vector<std::string> parts;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(fuzz::DataRoot()))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory listings come in no fixed order; sorting makes the order of the parts the same on
    // every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        parts.push_back(fs::relative(p, fuzz::DataRoot()).string() + "\n" + bytes);
    }
    return fuzz::Join(parts);
}

// The engine is reset only before the first step, so the steps build on each other: the root saved
// for redo also holds what the static step did. Moving a step changes the seeds of those after it.
void StartupFiles() {
    // Each step's statements run, then the data root is one input.
    struct Step {
        const char* what;
        std::vector<const char*> statements;
    };
    // The first step has no statements and captures the data root just as the prologue leaves it.
    const Step steps[] = {
        {"definitions", {}},
        {"static", {"SET TABLE T1 STATIC;"}},
        {"redo",
         {"SET TABLE T2 SECURE;", "BEGIN;", "INSERT INTO T2 VALUES (77, 'redo');",
          "UPDATE T2 SET VV = 'upd' WHERE KK = 10;", "DELETE FROM T2 WHERE KK = 30;", "END;"}},
        {"saved",
         {"BEGIN;",
          "INSERT INTO T1 VALUES ('more', 5, 55, 5.5, '2005-05-05', '05:05:05', "
          "'2005-05-05-05.05.05.000005', 'q');",
          "END;", "SAVE DATABASE;"}},
        {"two_secure",
         {"CREATE TABLE T4 (NN CHARACTER(1), MM BINARY(1));", "SET TABLE T4 SECURE;", "BEGIN;",
          "INSERT INTO T4 VALUES ('n', '$01');", "END;"}},
    };
    fuzz::ResetEngine();
    fuzz::Prologue();
    int n = 0;
    for (const Step& step : steps) {
        for (const char* sql : step.statements) fuzz::ExecAll(fuzz::Handle(1), sql);
        // The name joins number and step, as in root_000_definitions and root_003_saved.
        Save("startup", std::string("root_") + Num(n++) + "_" + step.what, DataRootSeed());
    }
    fuzz::ResetEngine();
}

// ---- dump files ----------------------------------------------------------------------

const char* const kTestDef = "1000,80|TEST_Id,11,9,20|Name,11,36,29|IVal,4,4,68|DVal,9,8,72";
// The writer's form of the converting table: texts where the reader has a
// timestamp, a time and a binary.
const char* const kTextDef = "1001,72|When,14,27,12|At,13,9,39|Raw,11,9,48|Count,3,4,60|Gone,3,4,64";

// What Select and Fetch hand to TABLE_File_Save. Block fills the list before each save, and g_next
// is the position of the next record to fetch.
std::vector<std::string> g_records;
size_t g_next = 0;
// Starts again at the first record, so that each save reads the whole list.
int Select(void*, DBHANDLE*) {
    g_next = 0;
    return 1;
}
// Gives 1 with a record copied into buf, and 0 once the list is used up. The size of buf is not
// known here, so Block must supply one large enough for the longest record.
int Fetch(void* buf, DBHANDLE*) {
    if (g_next >= g_records.size()) return 0;
    memcpy(buf, g_records[g_next].data(), g_records[g_next].size());
    g_next++;
    return 1;
}

// A zeroed record of `size` bytes with its size and table id in its header.
std::string NewRecord(int32_t size, int32_t tid) {
    // The size lies at offset 0 and the table id at offset 8, four bytes each, so size must be at
    // least 12. The other bytes stay zero.
    std::string r(size_t(size), '\0');
    memcpy(&r[0], &size, 4);
    memcpy(&r[8], &tid, 4);
    return r;
}

// The offsets are those of kTestDef, and both must change together: the texts at 20 and 29, the
// integer at 68, and the double at 72, ending at the record's 80 bytes. Each text is copied one
// byte short of its field, 8 of 9 and 35 of 36, so the zeroed record always supplies the
// terminating null.
std::string TestRecord(const char* id, const char* name, int32_t ival, double dval) {
    std::string r = NewRecord(80, 1000);
    strncpy(&r[20], id, 8);
    strncpy(&r[29], name, 35);
    memcpy(&r[68], &ival, 4);
    memcpy(&r[72], &dval, 8);
    return r;
}

// Laid out by kTextDef with texts at 12, 39 and 48 and the count at 60, again leaving one zero
// byte after each text. The last field, at 64, is not set and stays zero.
std::string TextRecord(const char* when, const char* at, const char* raw, int32_t count) {
    std::string r = NewRecord(72, 1001);
    strncpy(&r[12], when, 26);
    strncpy(&r[39], at, 8);
    strncpy(&r[48], raw, 8);
    memcpy(&r[60], &count, 4);
    return r;
}

// Has TABLE_File_Save write the records to a temporary file and returns the bytes it wrote. An
// empty list is allowed and gives the form of a block without rows.
std::string Block(const char* def, const std::vector<std::string>& records) {
    g_records = records;
    std::vector<char> buf(4096);
    FILE* f = tmpfile();
    MYDB_CONN session{1, nullptr};
    DBHANDLE handle{};
    handle.session = &session;
    // The buffer that Fetch copies into; 200 bytes are enough for the records of 80 and 72 bytes
    // made here.
    std::vector<unsigned char> rec(200);
    if (!TABLE_File_Save(&handle, f, def, rec.data(), Select, Fetch)) {
        fprintf(stderr, "TABLE_File_Save failed\n");
        exit(1);
    }
    std::string bytes;
    // The file was just written, so its position is at the end; the stream must be repositioned
    // before it can be read.
    rewind(f);
    for (size_t got; (got = fread(buf.data(), 1, buf.size(), f)) > 0;) bytes.append(buf.data(), got);
    // A file from tmpfile disappears when it is closed, so the bytes have to be collected before.
    fclose(f);
    return bytes;
}

void DumpFiles() {
    const std::string test =
        Block(kTestDef, {TestRecord("A1", "first", 1, 1.5), TestRecord("B2", "second", -2, 0.0),
                         TestRecord("C3", "third", 3, -7.25)});
    // The second record holds texts that are no valid timestamp and time, such as hour 25 with
    // minute 99, so the converting reader also meets values it cannot convert.
    const std::string text = Block(kTextDef, {TextRecord("2001-02-03-04.05.06.000007", "04:05:06", "raw", 9),
                                              TextRecord("not a time", "25:99:00", "", -1)});
    const std::string empty = Block(kTestDef, {});
    // First byte: bit 0 picks the reader's definition, bit 1 skips instead of loading.
    Save("dump", "test_load", std::string(1, '\0') + test);
    // The byte 2 has bit 1 set and bit 0 clear: skip, with the first definition. The block appears
    // twice so that something follows the skipped one.
    Save("dump", "test_skip", std::string(1, '\2') + test + test);
    Save("dump", "text_load", std::string(1, '\1') + text);
    // The reader's definition is the one chosen by bit 0, but the first block was written with
    // kTestDef and its other table id; the matching block comes second.
    Save("dump", "other_table_first", std::string(1, '\1') + test + text);
    Save("dump", "empty_block", std::string(1, '\0') + empty + test);
}

// ---- compressed streams and chunked values --------------------------------------

std::string Compressed(const std::string& data, int mode, int comp_min) {
    // The compressor is used without a handle, so its state is shared: the calls must come in the
    // order Init, AddData, Finish, with one stream at a time.
    if (!Compress_Init(mode, comp_min, 64)) exit(1);
    Compress_AddData(data.data(), static_cast<int>(data.size()));
    unsigned char* out = nullptr;
    int len = 0;
    if (!Compress_Finish(&out, &len)) exit(1);
    std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    // The output buffer belongs to the caller after Compress_Finish and is released once its bytes
    // have been copied.
    free(out);
    return s;
}

// The samples cover ordinary text, long and short runs, mixed bytes, a repeated pattern, an empty
// input and a single byte.
std::vector<std::string> SampleData() {
    std::string text;
    for (int i = 0; kStatements[i] != nullptr; i++) text += kStatements[i];
    std::string runs = std::string(300, 'a') + std::string(5, 'b') + std::string(1000, '\0') + "xyz";
    std::string bytes;
    // A fixed formula instead of random numbers keeps the seeds the same on every run. Only the
    // low eight bits are kept: for i = 1, 7919 >> 3 is 989, stored as 0xDD.
    for (int i = 0; i < 2000; i++) bytes.push_back(static_cast<char>((i * 7919) >> 3));
    std::string repeat;
    for (int i = 0; i < 50; i++) repeat += "abcabcabd";
    return {text, runs, bytes, repeat, "", "x"};
}

// Each sample is written twice, once per mode, so sample k gives the streams 2k and 2k + 1. The
// two control bytes are built with an explicit length because one of them is zero and would end a
// plain C string.
void VorlaStreams() {
    int n = 0;
    for (const std::string& d : SampleData()) {
        // Control bytes: portion size, then mode and Comp_Min.
        Save("vorla", "stream_" + Num(n++), std::string("\x10\x00", 2) + Compressed(d, 0, 5));
        Save("vorla", "stream_" + Num(n++), std::string("\x80\x07", 2) + Compressed(d, 1, 8));
    }
    // Control bytes followed by text that did not come from the compressor, so the reader also
    // starts from an input it has to refuse or survive.
    Save("vorla", "plain_text", std::string("\x01\x02", 2) + "plain bytes that are not a stream");
}

// A record of the chunk target's kind: its int32 size first.
std::string Record(int32_t size, unsigned char fill) {
    // All bytes get the fill value first; then the size overwrites the first four and the table id
    // bytes 8 to 11, if the record reaches that far. size must be at least 4.
    std::string r(static_cast<size_t>(size), static_cast<char>(fill));
    memcpy(&r[0], &size, 4);
    const int32_t tid = 7;
    if (size >= 12) memcpy(&r[8], &tid, 4);
    return r;
}

// Writes six seeds, three variants for each of the two modes: pieces_000 to 002 for the first and
// 003 to 005 for the second.
void ChunkValues() {
    int n = 0;
    for (int mode = 1; mode <= 2; mode++) {
        for (int variant = 0; variant < 3; variant++) {
            COMPR c;
            // Variant 2 passes 40 where the others pass COMPR_MAXPIECE, which is less than the
            // 100-byte record added below.
            COMPR_Init(&c, variant == 2 ? 40 : COMPR_MAXPIECE, -1, -1, -1, -1);
            if (mode == 1)
                COMPR_Use01(&c);
            else
                COMPR_Use50(&c);
            const std::string small = Record(32, 0xB0), big = Record(64, 0x41), longer = Record(100, 0x00);
            add_item(&c, small.data());
            // Variant 0 adds a record of 64 bytes as the second item, the other two one of 100
            // bytes.
            add_item(&c, variant == 0 ? big.data() : longer.data());
            ARRAY a;
            ARRAY_Init(&a);
            ARRAY_Add(&a, small.data());
            ARRAY_Add(&a, big.data());
            // The array goes in as one item after the two single records, so a seed holds both
            // kinds. It is freed only after add_item has read it.
            add_item(&c, &a);
            ARRAY_Free(&a);
            std::vector<std::string> parts;
            // Control byte: bit 0 "#50", bit 1 load over defaults.
            parts.push_back(std::string(1, static_cast<char>((mode == 2 ? 1 : 0) | (variant == 1 ? 2 : 0))));
            // Each piece begins with a two-byte length. Only the bytes after it become a part,
            // since kSep marks the borders in the seed. The loop owns every piece it receives and
            // frees it; a null pointer ends the list.
            for (void* piece; (piece = COMPR_GetBinCopy(&c)) != nullptr;) {
                uint16_t l;
                memcpy(&l, piece, 2);
                parts.emplace_back(static_cast<char*>(piece) + 2, l);
                myfree(piece);
            }
            COMPR_Free(&c);
            Save("chunks", "pieces_" + Num(n++), fuzz::Join(parts));
        }
    }
}

// ---- value texts ----------------------------------------------------------------------

void ValueTexts() {
    // First byte: the reader (0 binary literal, 1 engine dates, 2 DOZUR dates
    // with the layout in the upper bits, 3 strings).
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "plain"},
        {0, "a$$b$0A$ff"},
        {0,
         "\xa7"
         "00ff10\xa7"
         "tail"},
        {1, "2004-02-29"},
        {1, "23:59:59"},
        {1, "1999-12-31-23.59.59.999999"},
        {2 + 4 * 0, "20040229"},
        {2 + 4 * 1, "29.02.2004"},
        {2 + 4 * 2, "2004.02.29"},
        {2 + 4 * 2, "2001-02-03-04.05.06.000007"},
        {2, "12:34:56"},
        {3, "  12,345.50  "},
        {3, "it's \"quoted\" <b>&amp;</b>"},
        {3 + 4 * 9, "abc*def?gh%"},
    };
    // The low two bits of the first byte are the reader and the rest is its option: 2 + 4 * 1 is
    // 6, reader 2 with layout 1. The file numbers follow the order of the list, so new cases are
    // best added at its end.
    int n = 0;
    for (const auto& c : cases)
        Save("values", "text_" + Num(n++), std::string(1, static_cast<char>(c.first)) + c.second);
}

}  // namespace

// Returns 2 for a wrong call; a failure while making seeds ends the program with 1 from the place
// where it happens.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    g_out = argv[1];
    // An existing folder is reused. Seeds of the same name are replaced, but files under other
    // names stay.
    fs::create_directories(g_out);
    // Has to come before StartupFiles, which uses the engine without starting it.
    RequestsSqlReplies();
    StartupFiles();
    DumpFiles();
    VorlaStreams();
    ChunkValues();
    ValueTexts();
    printf("%d seed files written to %s\n", g_written, g_out.c_str());
    // _exit does not flush stdio buffers, so without this the summary could be lost when the
    // output goes to a file or a pipe.
    fflush(stdout);
    // Nothing the engine holds needs saving.
    _exit(0);
}
