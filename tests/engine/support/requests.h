// Test helper: builds requests with the codec's query-buffer writers, sends
// them through process_sql and decodes the reply into a plain structure.
// Shared by every engine test that drives statements end to end.
//
//   Reply r = Send(1, ReqCreateTable("T1", {{"A", DBTK_INTEGER}, {"B", DBTK_CHARACTER, 8, true}}));
//   EXPECT_EQ(r.status, DBRS_Ok) << r.message;
//
// For kinds without a Req* function, Request builds any body token by token:
//   Send(1, Request(DBCMD_Insert).Name("T1").Name("A").Tok(DBTK_VALUES).Int(5).End());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codes.h"

namespace tarvel_test {

// A request under construction. Every method appends through the codec's
// DBquery_* writers (the query buffer is reset per piece and copied out), so
// requests are byte for byte what the client would send.
class Request {
   public:
    explicit Request(char command);
    Request& Tok(char code);                               // bare code byte
    Request& Name(const std::string& name);                // 'a' + text payload
    Request& Str(const std::string& text);                 // 'f' + text payload
    Request& TokText(char code, const std::string& text);  // code + text payload
    Request& Int(int32_t v);                               // 'd' + int32
    Request& Float(double v);                              // 'e' + double
    Request& Data(char code, const std::string& bytes);    // code + int16 n + bytes (STD values)
    Request& Raw(const std::string& bytes);                // bytes as they are
    Request& End() { return Tok(DBTK_End); }
    const std::string& bytes() const { return bytes_; }
    operator const std::string&() const { return bytes_; }

   private:
    std::string bytes_;
};

struct Column {
    std::string name;
    char type = 0;
    int32_t size = 0;
};

// A reply taken apart. status is the reply's first byte (0 for an empty
// reply); message the text of an error reply; count the number of a '3'
// reply (-1 otherwise); for '2' and '4' the columns and rows, each cell as
// its payload bytes (a CHARACTER cell without its NUL, a BINARY cell as the
// value's int16 n and n bytes, any other cell as the row's raw bytes).
// decoded is false when the reply does not follow the layout.
struct Reply {
    char status = 0;
    std::string message;
    int32_t count = -1;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    std::string raw;
    bool decoded = false;

    bool ok() const { return status == DBRS_Ok; }
    bool error() const { return status == DBRS_Error; }
    // Cell as text: CHARACTER cells as they are, INTEGER/SMALLINT in decimal,
    // anything else in lower-case hex.
    std::string Text(size_t row, size_t col) const;
};

Reply Decode(const char* bytes, size_t n);
// process_sql with the request as the connection id, then Decode of the reply buffer.
Reply Send(int conn, const std::string& request);

// ---- one builder per statement kind -------------------------------------------

struct AttrDef {
    std::string name;
    char type = DBTK_INTEGER;
    int32_t n = 0;  // CHARACTER(n) / BINARY(n); written only for those two types
    bool not_null = false;
};

std::string ReqConnect(const std::string& db);
std::string ReqDisconnect();
std::string ReqCreateDatabase(const std::string& db);
std::string ReqDropDatabase();
std::string ReqSetDatabase(const std::string& db);
std::string ReqCreateTable(const std::string& table, const std::vector<AttrDef>& attrs);
std::string ReqDropTable(const std::string& table);
std::string ReqCreateIndex(const std::string& index, const std::string& table,
                           const std::vector<std::string>& attrs, bool unique = false);
std::string ReqDropIndex(const std::string& index);
std::string ReqSetTable(const std::string& table, bool secure = false);
// Statements without a body: BEGIN, END, ABORT, SAVE DATABASE, STOP DATABASE, ...
std::string ReqBare(char command);
// The statement with WHERE <attr> <op> <v> appended (postfix, between the
// two DBTK_Where codes) and ended:
//   WithWhere(Request(DBCMD_Delete).Name("T1"), "A", 5, DBTK_LT)
std::string WithWhere(Request statement, const std::string& attr, int32_t v, char op = DBTK_EQ);

// Shorthands that send and return the reply.
Reply Connect(int conn, const std::string& db);
Reply Disconnect(int conn);
Reply CreateDatabase(int conn, const std::string& db);

// ---- engine state ---------------------------------------------------------------

// Brings the engine into the state that start-up leaves when no database is
// stored: connection slots and the sorted-index block pool prepared (once per
// process), SysName set, no connection, no database, Redo_Replaying 0.
// Databases of an earlier call are freed first (their files stay on disk).
void EngineFresh(const char* sysname = "TSYS");

// ---- data paths (the engine's layout, built by the platform layer) -------------

// <root>/<SysName>.dat, <root>/<SysName>.dat/<db>.def, <root>/<SysName>.dat/<db>/<leaf>
std::string DataRootPath();
std::string DefPath(const std::string& db);
std::string DbDirPath(const std::string& db);
std::string DbFilePath(const std::string& db, const std::string& leaf);

}  // namespace tarvel_test
