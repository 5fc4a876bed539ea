// Decoding of engine replies into DBRESULT handles and access to the result's
// headers and values. Cells stay in the binary form in which the engine sends
// them; display texts are made on first use and cached in the RESDATA.
#include "client/result.h"

#include <cstdio>
#include <cstring>

#include "client/valuetext.h"
#include "engine/codec.h"
#include "foundation/mem.h"
#include "foundation/msg.h"

namespace {

// Longest message text kept in a handle, so that DBreserror/DBconnerror can
// always add their newline.
constexpr int kMaxMessage = DB_MSGSIZE - 2;
constexpr char kCutMarker[] = "[...]";

int16_t ReadI16(const char* p) {
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Size that a cell of each fixed-size type has; -1 for the other codes.
int FixedSize(char type) {
    switch (type) {
        case '1': return 2;   // SMALLINT
        case '2': return 4;   // INTEGER
        case '3': return 8;   // FLOAT
        case '4': return 4;   // DATE
        case '5': return 3;   // TIME
        case '6': return 12;  // TIMESTAMP
        default: return -1;
    }
}

void Fail(DBRESULT* res, const char* readerMsg) {
    res->status = DB_BAD_RESPONSE;
    DB_SetMessage(res->message, readerMsg);
}

// Checks a column header before RESDATA sees it: CHARACTER holds at least
// its NUL, BINARY at least its length field and at most a full data payload,
// the fixed types exactly their size. The engine sends no other type, and a
// column of an unknown type would end the program in DBfillbinary.
bool HeaderValid(char type, int32_t size) {
    if (type == RESDATA_TYPE_CHARACTER) return size >= 1;
    if (type == RESDATA_TYPE_BINARY) return size >= 2 && size <= DBTOK_MAXDATA + 2;
    int fixed = FixedSize(type);
    return fixed > 0 && size == fixed;
}

// Checks a cell of n bytes against its column, so that no later reader of
// the cell (RESDATA, DBresvalue, DBfillbinary) can run past it.
bool CellValid(char type, int32_t size, const char* bytes, int n) {
    if (type == RESDATA_TYPE_CHARACTER) return n >= 1 && memchr(bytes, 0, static_cast<size_t>(n)) != nullptr;
    if (type == RESDATA_TYPE_BINARY) {
        if (n < 2 || n > size) return false;
        int inner = ReadI16(bytes);
        return inner >= 0 && inner + 2 == n;
    }
    return n == size;
}

int DecodeTable(DBRESULT* res, int off, const char* reply, int length, bool complete) {
    char msg[DBTOK_MSGSIZE];
    RESDATA* t = &res->rows;
    RESDATA_Renew(t);
    int32_t cols = 0;
    int32_t rows = 0;
    off = DBtok_getint32(off, reply, length, &cols, msg);
    if (off >= 0) off = DBtok_getint32(off, reply, length, &rows, msg);
    if (off < 0) {
        Fail(res, msg);
        return -2;
    }
    res->status = complete ? DB_TUPLES_OK : DB_TUPLES_PARTIAL;
    // An empty table's headers are not read: it has no columns.
    if (rows <= 0) return off;
    if (cols <= 0) {
        snprintf(msg, sizeof msg, "Syntax error: <integer value> expected (%d columns for %d rows)",
                 static_cast<int>(cols), static_cast<int>(rows));
        Fail(res, msg);
        return -2;
    }
    for (int32_t c = 0; c < cols; c++) {
        const char* name = nullptr;
        char type = 0;
        int32_t size = 0;
        off = DBtok_getstringref(off, reply, length, &name, msg);
        if (off >= 0) off = DBtok_getcode(off, reply, length, &type, msg);
        if (off >= 0) off = DBtok_getint32(off, reply, length, &size, msg);
        if (off < 0) {
            Fail(res, msg);
            return -2;
        }
        if (!HeaderValid(type, size)) {
            snprintf(msg, sizeof msg,
                     "Syntax error: <result value> expected (column %d: type 0x%02X, size %d)",
                     static_cast<int>(c), static_cast<unsigned char>(type), static_cast<int>(size));
            Fail(res, msg);
            return -2;
        }
        RESDATA_Header_Data(t, name, type, size);
    }
    for (int32_t r = 0; r < rows; r++) {
        for (int32_t c = 0; c < cols; c++) {
            int n = 0;
            const char* bytes = nullptr;
            off = DBtok_getdataref(off, reply, length, &n, &bytes, msg);
            if (off < 0) {
                Fail(res, msg);
                return -2;
            }
            if (!CellValid(t->types[c], t->sizes[c], bytes, n)) {
                snprintf(msg, sizeof msg,
                         "Syntax error: <result value> expected (invalid cell in row %d, column %d)",
                         static_cast<int>(r), static_cast<int>(c));
                Fail(res, msg);
                return -2;
            }
            RESDATA_Fill_Binary(t, bytes, n);
        }
    }
    return off;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

void DB_SetMessage(char* message, const char* text) {
    size_t n = strlen(text);
    if (n <= static_cast<size_t>(kMaxMessage)) {
        memcpy(message, text, n + 1);
        return;
    }
    size_t keep = static_cast<size_t>(kMaxMessage) - (sizeof kCutMarker - 1);
    memcpy(message, text, keep);
    memcpy(message + keep, kCutMarker, sizeof kCutMarker);
}

char* DB_MessageWithNewline(char* message) {
    size_t n = strnlen(message, DB_MSGSIZE - 1);
    message[n] = '\0';
    if (n > 0 && message[n - 1] == '\n') return message;
    if (n + 1 >= static_cast<size_t>(DB_MSGSIZE)) {
        // No room for the newline: cut the text and mark the cut.
        n = static_cast<size_t>(kMaxMessage) - (sizeof kCutMarker - 1);
        memcpy(message + n, kCutMarker, sizeof kCutMarker - 1);
        n += sizeof kCutMarker - 1;
    }
    message[n] = '\n';
    message[n + 1] = '\0';
    return message;
}

int DBres_Decode(DBRESULT* res, int offset, const char* reply, int length) {
    if (reply == nullptr || offset < 1 || offset > length) {
        Fail(res, "Syntax error: <result status> expected (unexpected end of query)");
        return -2;
    }
    char msg[DBTOK_MSGSIZE];
    switch (reply[offset - 1]) {
        case '0': {
            const char* text = nullptr;
            int off = DBtok_geterror(offset, reply, length, &text, msg);
            res->status = DB_BAD_RESPONSE;
            DB_SetMessage(res->message, off < 0 ? "(DBreset) Result error message missing\n" : text);
            return off;
        }
        case '2': return DecodeTable(res, offset, reply, length, true);
        case '4': return DecodeTable(res, offset, reply, length, false);
        case '3': {
            int32_t count = 0;
            int off = DBtok_getint32(offset, reply, length, &count, msg);
            if (off < 0) {
                Fail(res, msg);
                return off;
            }
            // The count stands in the row count of a table without storage.
            if (!res->rows.no_storage) {
                RESDATA_Free(&res->rows);
                RESDATA_Preset(&res->rows);
            }
            res->rows.row_count = count;
            return off;
        }
        default:
            // '1', the '-' of a BEGIN that must wait, and bytes without a
            // meaning here: the statement counts as done.
            return offset;
    }
}

int DBresstatus(const DBRESULT* res) { return res->status; }

char* DBreserror(DBRESULT* res) { return DB_MessageWithNewline(res->message); }

int DBrescount(const DBRESULT* res) { return res->rows.row_count; }

int DBrescolumns(const DBRESULT* res) { return res->rows.col_count; }

const char* DBrescolname(const DBRESULT* res, int col) {
    const char* name = res->rows.names[col];
    return name != nullptr ? name : "";
}

int DBrescoltype(const DBRESULT* res, int col) {
    switch (res->rows.types[col]) {
        case '0': return DBCOL_CHARACTER;
        case static_cast<char>(0xA6): return DBCOL_BINARY;
        case '1': return DBCOL_SMALLINT;
        case '2': return DBCOL_INTEGER;
        case '3': return DBCOL_FLOAT;
        case '5': return DBCOL_TIME;
        case '4': return DBCOL_DATE;
        case '6': return DBCOL_TIMESTAMP;
        default: return -1;
    }
}

int DBrescolsize(const DBRESULT* res, int col) { return res->rows.sizes[col]; }

const char* DBresrawvalue(const DBRESULT* res, int row, int col) { return res->rows.rows[row][col]; }

const char* DBresvalue(DBRESULT* res, int row, int col) {
    RESDATA* t = &res->rows;
    const char* cell = t->rows[row][col];
    if (cell == nullptr) return "";
    char type = t->types[col];
    if (type == RESDATA_TYPE_CHARACTER) return cell;
    if (type != RESDATA_TYPE_BINARY && !t->binary_filled) return cell;
    if (t->text != nullptr && row < t->text_rows && t->text[row][col] != nullptr) return t->text[row][col];
    if (type == RESDATA_TYPE_BINARY) {
        int n = ReadI16(cell);
        if (n < 0) n = 0;
        size_t need = static_cast<size_t>(n) * 3 + 1;
        char small[1024];
        char* out = need <= sizeof small ? small : static_cast<char*>(MEM_Malloc(need));
        DBres_BinaryToText(out, cell + 2, n);
        RESDATA_XY_SetText(t, row, col, out);
        if (out != small) MEM_Free(out);
    } else {
        char out[DB_VALUETEXTSIZE];
        DBres_ValueToText(type, t->sizes[col], cell, out);
        RESDATA_XY_SetText(t, row, col, out);
    }
    return t->text[row][col];
}

void DBres_BinaryToText(char* out, const void* bytes, int n) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    char* o = out;
    int i = 0;
    while (i < n) {
        unsigned char c = b[i];
        if (c >= 32 && c <= 126) {
            if (c == '$') *o++ = '$';
            *o++ = static_cast<char>(c);
            i++;
            continue;
        }
        int end = i;
        while (end < n && (b[end] < 32 || b[end] > 126)) end++;
        if (end - i == 1) {
            *o++ = '$';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 15];
        } else {
            *o++ = static_cast<char>(0xA7);
            for (int k = i; k < end; k++) {
                *o++ = kHex[b[k] >> 4];
                *o++ = kHex[b[k] & 15];
            }
            *o++ = static_cast<char>(0xA7);
        }
        i = end;
    }
    *o = '\0';
}

void DBres_ValueToText(char type, int /*size*/, const void* value, char* out) {
    DBTEXT_Value(type, value, out);
}

void DBfillbinary(DBRESULT* res, void* dest, int row, int col) {
    const RESDATA* t = &res->rows;
    const char* cell = t->rows[row][col];
    char type = t->types[col];
    size_t n = 0;
    switch (type) {
        case '0':
            if (t->sizes[col] == 2) {
                char c = cell[0];
                if (c == 0)
                    c = '0';
                else if (c == 1)
                    c = '1';
                *static_cast<char*>(dest) = c;
            } else {
                // The variable holds the column's size: a longer text (SHOW
                // puts "TIMESTAMP" into a size-9 column) is cut to fit,
                // NUL included. DBresvalue still shows it whole.
                const size_t size = t->sizes[col] > 0 ? static_cast<size_t>(t->sizes[col]) : 0;
                if (size == 0) return;
                const size_t len = strnlen(cell, size - 1);
                memcpy(dest, cell, len);
                static_cast<char*>(dest)[len] = '\0';
            }
            return;
        case static_cast<char>(0xA6):
            // The decoder checked that the cell fits its column's size.
            n = static_cast<size_t>(ReadI16(cell)) + 2;
            break;
        default: {
            int fixed = FixedSize(type);
            if (fixed < 0) {
                MSG_Print("%s", "(DBfillbinary) Unknown datatype!\n");
                MSG_Exit(1);
            }
            n = static_cast<size_t>(fixed);
            break;
        }
    }
    memcpy(dest, cell, n);
}

namespace {

// Results given back, kept for the next ones: a program that runs one
// statement after another takes a result's memory (its message and the
// first block and slots of its rows) once, not per statement.
constexpr int kKeptResults = 2;
DBRESULT* g_kept[kKeptResults];
int g_nkept = 0;

}  // namespace

DBRESULT* DBres_New() {
    DBRESULT* res;
    if (g_nkept > 0) {
        res = g_kept[--g_nkept];
    } else {
        res = static_cast<DBRESULT*>(MEM_Malloc(sizeof(DBRESULT)));
        RESDATA_Preset(&res->rows);
    }
    res->status = DB_COMMAND_OK;
    res->message[0] = '\0';
    return res;
}

void DBresfree(DBRESULT* res) {
    if (res == nullptr) return;
    if (g_nkept == kKeptResults) {
        RESDATA_Free(&res->rows);
        MEM_Free(res);
        return;
    }
    // Rows with storage are renewed now, so that a large result gives its
    // memory back at once; rows without (a count) are emptied.
    if (res->rows.no_storage)
        RESDATA_Preset(&res->rows);
    else
        RESDATA_Renew(&res->rows);
    g_kept[g_nkept++] = res;
}
