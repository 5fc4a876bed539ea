/*
 * Turns test statements into request bytes and engine replies into Reply values. Each Request
 * method lets a codec writer fill the shared DB_QueryBuffer, and Take moves that piece into the
 * request's own string. Send runs the finished string through process_sql, then Decode walks
 * DB_ResultBuffer with a Cursor that remembers the first failed read. EngineFresh resets the
 * engine's global state and sets SysName, which the path functions read at each call, so paths
 * follow the latest EngineFresh.
 */
#include "engine/support/requests.h"

#include <cstdio>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/catalog/databases.h"
#include "engine/codec.h"
#include "engine/entry/dispatch.h"
#include "foundation/platform.h"

namespace tarvel_test {

namespace {

// Moves what the writers just put into the query buffer onto the request.
void Take(std::string* out) {
    // Copied by length, because binary payloads such as integers contain zero bytes. Without the
    // reset that follows, the next Take would append this piece a second time.
    out->append(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used));
    DBquery_reset();
}

// Little-endian reads that stop at the end of the reply.
struct Cursor {
    const char* p;
    size_t n;
    size_t off = 0;
    // Stays set after the first failed read: later reads return zero or empty and leave off where
    // it is, so Decode can read several fields and check once.
    bool bad = false;

    bool Need(size_t k) {
        // off moves only after a successful check, so it never passes n and the subtraction cannot
        // wrap. Testing off + k against n could overflow for a large k.
        if (bad || n - off < k) bad = true;
        return !bad;
    }
    int32_t I32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        // Starts at the highest byte; the unsigned char cast prevents sign extension. Bytes 05 01
        // 00 00 give 0x105, which is 261.
        for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(p[off + i]);
        off += 4;
        return static_cast<int32_t>(v);
    }
    int16_t I16() {
        if (!Need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(p[off]) |
                                           (static_cast<unsigned char>(p[off + 1]) << 8));
        off += 2;
        return static_cast<int16_t>(v);
    }
    char Byte() {
        if (!Need(1)) return 0;
        return p[off++];
    }
    std::string Bytes(size_t k) {
        if (!Need(k)) return {};
        std::string s(p + off, k);
        off += k;
        return s;
    }
    // Text payload: the characters without their NUL.
    std::string Text() {
        // The length includes the NUL, so "AB" arrives as 03 00 41 42 00 and an empty text has
        // length 1. A smaller length is malformed; a cut-off length also ends here, since I16 then
        // returns 0.
        int16_t len = I16();
        if (len < 1) {
            bad = true;
            return {};
        }
        std::string s = Bytes(static_cast<size_t>(len));
        // bad must be tested first: after a short read the string is empty, and back() on an empty
        // string is undefined.
        if (bad || s.back() != '\0') {
            bad = true;
            return {};
        }
        s.pop_back();
        return s;
    }
};

}  // namespace

// ---- Request ------------------------------------------------------------------------

Request::Request(char command) {
    // Drops whatever another user of the shared buffer left there, so the command is the first
    // byte of the request.
    DBquery_reset();
    DBquery_addcmd(command);
    Take(&bytes_);
}

Request& Request::Tok(char code) {
    DBquery_addtok(code);
    Take(&bytes_);
    return *this;
}

Request& Request::Name(const std::string& name) { return TokText(DBTK_Name, name); }
Request& Request::Str(const std::string& text) { return TokText(DBTK_StringValue, text); }

Request& Request::TokText(char code, const std::string& text) {
    DBquery_addtokname(code, text.c_str());
    Take(&bytes_);
    return *this;
}

Request& Request::Int(int32_t v) {
    DBquery_addtokint(DBTK_IntValue, v);
    Take(&bytes_);
    return *this;
}

Request& Request::Float(double v) {
    DBquery_addtokfloat(DBTK_FloatValue, v);
    Take(&bytes_);
    return *this;
}

Request& Request::Data(char code, const std::string& bytes) {
    // The size is passed explicitly, so zero bytes inside the value are kept.
    DBquery_addtokdata(code, bytes.data(), static_cast<int>(bytes.size()));
    Take(&bytes_);
    return *this;
}

Request& Request::Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

// ---- replies ------------------------------------------------------------------------

std::string Reply::Text(size_t row, size_t col) const {
    // A reply cut part-way can leave a row shorter than the column list, so row, cell and column
    // are checked separately.
    if (row >= rows.size() || col >= rows[row].size() || col >= columns.size()) return "<none>";
    const std::string& cell = rows[row][col];
    char type = columns[col].type;
    if (type == DBTK_CHARACTER) return cell;
    // A cell whose size does not match its type falls through to the hex form instead of being
    // read past its end.
    if (type == DBTK_INTEGER && cell.size() == 4) {
        int32_t v;
        memcpy(&v, cell.data(), 4);
        return std::to_string(v);
    }
    if (type == DBTK_SMALLINT && cell.size() == 2) {
        int16_t v;
        memcpy(&v, cell.data(), 2);
        return std::to_string(v);
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : cell) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

Reply Decode(const char* bytes, size_t n) {
    Reply r;
    r.raw.assign(bytes, n);
    if (n == 0) return r;
    Cursor c{bytes, n};
    r.status = c.Byte();
    switch (r.status) {
        case DBRS_Error:
            // Returning early leaves decoded false; a reply that ends after the status byte also
            // lands here, since Byte then gives 0.
            if (c.Byte() != DBTK_ErrorMsg) return r;
            r.message = c.Text();
            break;
        case DBRS_Count: r.count = c.I32(); break;
        case DBRS_Rows:
        case DBRS_RowsPartial: {
            int32_t ncols = c.I32();
            int32_t nrows = c.I32();
            if (c.bad || ncols < 0 || nrows < 0) return r;
            // The count comes from the reply itself, so the loop also stops at the first failed
            // read. The column being read at that point is still added.
            for (int32_t i = 0; i < ncols && !c.bad; i++) {
                Column col;
                col.name = c.Text();
                col.type = c.Byte();
                col.size = c.I32();
                r.columns.push_back(col);
            }
            for (int32_t row = 0; row < nrows && !c.bad; row++) {
                std::vector<std::string> cells;
                for (int32_t i = 0; i < ncols && !c.bad; i++) {
                    // Indexing is in range: rows are read only if the column loop finished without
                    // a failure, which means ncols entries exist.
                    if (r.columns[i].type == DBTK_CHARACTER) {
                        cells.push_back(c.Text());
                    } else {
                        int16_t len = c.I16();
                        if (len < 0) c.bad = true;
                        // A negative length cast to size_t would become huge, so it is replaced by
                        // 0 after marking the reply bad.
                        std::string cell = c.Bytes(static_cast<size_t>(len < 0 ? 0 : len));
                        cells.push_back(cell);
                    }
                }
                r.rows.push_back(std::move(cells));
            }
            break;
        }
        default: break;
    }
    // Leftover bytes count as a layout error too: a status without a case above decodes only when
    // the reply is exactly one byte long.
    r.decoded = !c.bad && c.off == n;
    return r;
}

Reply Send(int conn, const std::string& request) {
    process_sql(conn, request.data(), static_cast<int>(request.size()));
    // Decode copies everything it keeps, so the Reply stays valid when the next statement reuses
    // the buffer.
    return Decode(DB_ResultBuffer.data, static_cast<size_t>(DB_ResultBuffer.used));
}

// ---- builders -----------------------------------------------------------------------

std::string ReqConnect(const std::string& db) { return Request(DBCMD_Connect).Name(db).bytes(); }
std::string ReqDisconnect() { return Request(DBCMD_Disconnect).bytes(); }
std::string ReqCreateDatabase(const std::string& db) {
    return Request(DBCMD_CreateDatabase).Name(db).bytes();
}
std::string ReqDropDatabase() { return Request(DBCMD_DropDatabase).bytes(); }
std::string ReqSetDatabase(const std::string& db) { return Request(DBCMD_SetDatabase).Name(db).bytes(); }

std::string ReqCreateTable(const std::string& table, const std::vector<AttrDef>& attrs) {
    Request r(DBCMD_CreateTable);
    r.Name(table);
    for (const AttrDef& a : attrs) {
        r.Name(a.name).Tok(a.type);
        if (a.type == DBTK_CHARACTER || a.type == DBTK_BINARY) r.Int(a.n);
        // DBTK_NULL here marks an attribute as NOT NULL; a nullable one gets no code. {"B",
        // DBTK_CHARACTER, 8, true} becomes name B, the type code, integer 8, DBTK_NULL.
        if (a.not_null) r.Tok(DBTK_NULL);
    }
    return r.End().bytes();
}

std::string ReqDropTable(const std::string& table) { return Request(DBCMD_DropTable).Name(table).bytes(); }

std::string ReqCreateIndex(const std::string& index, const std::string& table,
                           const std::vector<std::string>& attrs, bool unique) {
    // Uniqueness travels in the command byte alone; the body is the same for both kinds.
    Request r(unique ? DBCMD_CreateUniqueIndex : DBCMD_CreateIndex);
    r.Name(index).Name(table);
    for (const std::string& a : attrs) r.Name(a);
    return r.End().bytes();
}

std::string ReqDropIndex(const std::string& index) { return Request(DBCMD_DropIndex).Name(index).bytes(); }

std::string ReqSetTable(const std::string& table, bool secure) {
    return Request(secure ? DBCMD_SetTableSecure : DBCMD_SetTable).Name(table).bytes();
}

std::string ReqBare(char command) { return Request(command).bytes(); }

// The statement is taken by value, so a caller's own Request stays unended and can be used again.
std::string WithWhere(Request statement, const std::string& attr, int32_t v, char op) {
    return statement.Tok(DBTK_Where).Name(attr).Int(v).Tok(op).Tok(DBTK_Where).End();
}

Reply Connect(int conn, const std::string& db) { return Send(conn, ReqConnect(db)); }
Reply Disconnect(int conn) { return Send(conn, ReqDisconnect()); }
Reply CreateDatabase(int conn, const std::string& db) { return Send(conn, ReqCreateDatabase(db)); }

// ---- engine state -------------------------------------------------------------------

void EngineFresh(const char* sysname) {
    static bool prepared = false;
    if (!prepared) {
        CATALOG_InitSlots();
        IDXSORT_InitPool();
        prepared = true;
    }
    // All tables are freed while the database indexes are still unchanged. The removals then take
    // the last entry each time and finish when the counts reach 0.
    for (int i = 0; i < DB_DbCount; i++) DB_FreeTables(DB_Get(i));
    while (DB_DbCount > 0) DB_Remove(DB_DbCount - 1);
    while (DB_ConnCount > 0) CONN_Remove(DB_ConnCount - 1);
    snprintf(SysName, sizeof SysName, "%s", sysname);
    Redo_Replaying = 0;
}

// ---- paths --------------------------------------------------------------------------

namespace {
std::string Path(PlatPathKind kind, const std::string& db, const std::string& leaf) {
    char buf[4096];
    // On failure the marker text is returned in place of a path. On success buf is copied into the
    // result, as it is local.
    if (!PLAT_DataPath(buf, sizeof buf, kind, SysName, db.c_str(), leaf.c_str())) return "<no path>";
    return buf;
}
}  // namespace

std::string DataRootPath() { return Path(PLAT_PATH_ROOT, "", ""); }
std::string DefPath(const std::string& db) { return Path(PLAT_PATH_DEF, db, ""); }
std::string DbDirPath(const std::string& db) { return Path(PLAT_PATH_DBDIR, db, ""); }
// leaf is the whole file name with its extension, such as "T1.dat".
std::string DbFilePath(const std::string& db, const std::string& leaf) {
    return Path(PLAT_PATH_FILE, db, leaf);
}

}  // namespace tarvel_test
