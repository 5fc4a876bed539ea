// Decoding of engine replies into DBRESULT handles and access to the result's
// headers and values. A result keeps the bytes of its table reply and reads
// its cells where they lie in them, in the binary form in which the engine
// sends them: the reply is held once, not again as decoded cells, and a
// large reply is taken over from the engine rather than copied. Display
// texts are made on first use and kept in chunks that never move, found
// again through a 32-bit place per cell.
#include "client/result.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/client_internal.h"
#include "client/valuetext.h"
#include "engine/codec.h"
#include "foundation/growth.h"
#include "foundation/mem.h"
#include "foundation/msg.h"
#include "foundation/resdata_internal.h"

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

// ---- the body: reply bytes, row starts, display texts -----------------------------

// A table reply of at least this many bytes is taken over from the engine
// instead of copied.
constexpr int32_t kTakeOverMin = 64 * 1024;
// A result given back keeps buffers up to these sizes for the next one.
constexpr int32_t kKeepBytes = 64 * 1024;
constexpr int32_t kKeepStarts = 4096;
constexpr int32_t kKeepTexts = 16384;
constexpr int32_t kKeepWidths = 256;

// Texts lie in chunks of 4 KB at first, doubling up to 2^kChunkBits bytes;
// a text's place is (chunk + 1) << kChunkBits | offset, so 0 is no place.
constexpr int kChunkBits = 18;
constexpr int32_t kChunkFirst = 4096;
constexpr int32_t kChunkMax = int32_t{1} << kChunkBits;
constexpr int32_t kPlacedChunks = (int32_t{1} << (32 - kChunkBits)) - 1;

void BodyClear(DBRESBODY* b) {
    memset(b, 0, sizeof *b);
    b->last_row = -1;
}

// Frees every buffer of the body and clears it.
void BodyFree(DBRESBODY* b) {
    MEM_Free(b->bytes);
    MEM_Free(b->starts);
    MEM_Free(b->widths);
    MEM_Free(b->text_col);
    MEM_Free(b->texts);
    for (int32_t i = 0; i < b->chunk_count; i++) MEM_Free(b->chunks[i]);
    MEM_Free(b->chunks);
    MEM_Free(b->chunk_sizes);
    BodyClear(b);
}

// Drops the rows and the texts (all but the first text chunk given back);
// the other buffers stay for the next rows.
void BodyReset(DBRESBODY* b) {
    for (int32_t i = 1; i < b->chunk_count; i++) MEM_Free(b->chunks[i]);
    if (b->chunk_count > 1) b->chunk_count = 1;
    b->chunk_used = 0;
    b->count = 0;
    b->text_cells = 0;
    b->last_row = -1;
}

// Gives back the buffers of a large result; a small one's stay for the next.
void BodyTrim(DBRESBODY* b) {
    auto drop = [](void** p, int32_t* size, int32_t keep) {
        if (*size > keep) {
            MEM_Free(*p);
            *p = nullptr;
            *size = 0;
        }
    };
    drop(reinterpret_cast<void**>(&b->bytes), &b->bytes_size, kKeepBytes);
    drop(reinterpret_cast<void**>(&b->starts), &b->starts_size, kKeepStarts);
    drop(reinterpret_cast<void**>(&b->widths), &b->widths_size, kKeepWidths);
    drop(reinterpret_cast<void**>(&b->text_col), &b->text_col_size, kKeepWidths);
    drop(reinterpret_cast<void**>(&b->texts), &b->texts_size, kKeepTexts);
    BodyReset(b);
}

// Room for n int32 entries at *p (contents not kept).
void Room(int32_t** p, int32_t* size, int64_t n) {
    if (n <= *size) return;
    MEM_Free(*p);
    *p = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    *size = static_cast<int32_t>(n);
}

// Makes the result's bytes a copy of the reply's.
void KeepCopy(DBRESBODY* b, const char* reply, int length) {
    if (b->bytes_size < length) {
        MEM_Free(b->bytes);
        b->bytes = static_cast<char*>(MEM_Malloc(static_cast<size_t>(length)));
        b->bytes_size = length;
    }
    memcpy(b->bytes, reply, static_cast<size_t>(length));
}

// Where a text of up to n bytes (n at most kChunkMax) can be written: the
// rest of the last chunk, or a new one. TextPlace then keeps what was used.
char* TextRoom(DBRESBODY* b, int32_t n) {
    if (b->chunk_count > 0 && b->chunk_used + n <= b->chunk_sizes[b->chunk_count - 1])
        return b->chunks[b->chunk_count - 1] + b->chunk_used;
    if (b->chunk_count == b->chunk_cap) {
        const int32_t cap =
            static_cast<int32_t>(MEM_GrowSize(b->chunk_cap, std::max(b->chunk_count + 1, 4), INT32_MAX));
        b->chunks = static_cast<char**>(MEM_Realloc(b->chunks, sizeof(char*) * static_cast<size_t>(cap)));
        b->chunk_sizes =
            static_cast<int32_t*>(MEM_Realloc(b->chunk_sizes, sizeof(int32_t) * static_cast<size_t>(cap)));
        b->chunk_cap = cap;
    }
    int32_t size = b->chunk_count == 0 ? kChunkFirst : b->chunk_sizes[b->chunk_count - 1] * 2;
    if (size > kChunkMax) size = kChunkMax;
    if (size < n) size = n;
    b->chunks[b->chunk_count] = static_cast<char*>(MEM_Malloc(static_cast<size_t>(size)));
    b->chunk_sizes[b->chunk_count] = size;
    b->chunk_count++;
    b->chunk_used = 0;
    return b->chunks[b->chunk_count - 1];
}

// Keeps the n bytes just written at TextRoom; gives their place (0 when
// the chunks are too many to be told by a place).
uint32_t TextPlace(DBRESBODY* b, int32_t n) {
    const int32_t chunk = b->chunk_count - 1;
    const int32_t offset = b->chunk_used;
    b->chunk_used += n;
    if (chunk >= kPlacedChunks - 1) return 0;
    return static_cast<uint32_t>(chunk + 1) << kChunkBits | static_cast<uint32_t>(offset);
}

const char* TextAt(const DBRESBODY* b, uint32_t place) {
    return b->chunks[(place >> kChunkBits) - 1] + (place & (static_cast<uint32_t>(kChunkMax) - 1));
}

// The place of a cell's display text, the places made on first use.
uint32_t* TextSlot(DBRESULT* res, int row, int col) {
    DBRESBODY* b = &res->body;
    const int64_t cols = b->text_cols;
    if (b->text_cells == 0) {
        const int64_t n = b->count * cols;
        if (n > b->texts_size) {
            MEM_Free(b->texts);
            b->texts = static_cast<uint32_t*>(MEM_Malloc(sizeof(uint32_t) * static_cast<size_t>(n)));
            b->texts_size = static_cast<int32_t>(n);
        }
        memset(b->texts, 0, sizeof(uint32_t) * static_cast<size_t>(n));
        b->text_cells = static_cast<int32_t>(n);
    }
    return b->texts + row * cols + b->text_col[col];
}

// The offset in the body's bytes of a cell's length field; the cell's
// bytes follow it.
int32_t CellOffset(const DBRESULT* res, int row, int col) {
    const DBRESBODY* b = &res->body;
    int32_t off = b->starts[row];
    int32_t k = 0;
    if (b->last_row == row && b->last_col <= col) {
        off = b->last_off;
        k = b->last_col;
    }
    for (; k < col; k++) {
        const int32_t w = b->widths[k];
        off += w != 0 ? w : 2 + ReadI16(b->bytes + off);
    }
    b->last_row = row;
    b->last_col = col;
    b->last_off = off;
    return off;
}

const char* Cell(const DBRESULT* res, int row, int col) {
    return res->body.bytes + CellOffset(res, row, col) + 2;
}

// Decodes the table reply lying in the body's bytes.
int DecodeTable(DBRESULT* res, int off, int length, bool complete) {
    char msg[DBTOK_MSGSIZE];
    RESDATA* t = &res->rows;
    DBRESBODY* b = &res->body;
    const char* reply = b->bytes;
    RESDATA_Renew(t);
    BodyReset(b);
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
    // Every cell of a fixed-size column has its column's size: rows are
    // walked by those widths, the others by their length fields.
    Room(&b->widths, &b->widths_size, cols);
    Room(&b->text_col, &b->text_col_size, cols);
    b->text_cols = 0;
    for (int32_t c = 0; c < cols; c++) {
        b->widths[c] = FixedSize(t->types[c]) > 0 ? 2 + t->sizes[c] : 0;
        b->text_col[c] = t->types[c] == RESDATA_TYPE_CHARACTER ? -1 : b->text_cols++;
    }
    // Each cell takes at least its length field: a row count beyond what
    // the bytes can hold is not believed before the rows are there.
    const int64_t fit = (static_cast<int64_t>(length) - off) / (2 * static_cast<int64_t>(cols)) + 1;
    Room(&b->starts, &b->starts_size, rows < fit ? rows : fit);
    for (int32_t r = 0; r < rows; r++) {
        if (r == b->starts_size) {
            // Reached only with a malformed reply: its cells are cut short.
            b->starts =
                static_cast<int32_t*>(MEM_Realloc(b->starts, sizeof(int32_t) * (static_cast<size_t>(r) + 1)));
            b->starts_size = r + 1;
        }
        b->starts[r] = off;
        for (int32_t c = 0; c < cols; c++) {
            int n = 0;
            const char* bytes = nullptr;
            if (off <= length - 2 && (n = ReadI16(reply + off)) >= 0 && n <= length - (off + 2)) {
                bytes = reply + off + 2;
                off += 2 + n;
            } else {
                off = DBtok_getdataref(off, reply, length, &n, &bytes, msg);
                if (off < 0) {
                    Fail(res, msg);
                    return -2;
                }
            }
            if (!CellValid(t->types[c], t->sizes[c], bytes, n)) {
                snprintf(msg, sizeof msg,
                         "Syntax error: <result value> expected (invalid cell in row %d, column %d)",
                         static_cast<int>(r), static_cast<int>(c));
                Fail(res, msg);
                return -2;
            }
        }
        b->count = r + 1;
    }
    return off;
}

const char kHex[] = "0123456789ABCDEF";

// DBres_BinaryToText, giving the text's length.
int BinaryText(char* out, const void* bytes, int n) {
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
    return static_cast<int>(o - out);
}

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
        case '2':
        case '4':
            KeepCopy(&res->body, reply, length);
            return DecodeTable(res, offset, length, reply[offset - 1] == '2');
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

int DBres_DecodeEngineReply(DBRESULT* res) {
    DBBUFFER* r = &DB_ResultBuffer;
    const char status = r->used > 0 ? r->data[0] : '\0';
    if ((status != '2' && status != '4') || r->used < kTakeOverMin)
        return DBres_Decode(res, 1, r->data, r->used);
    DBRESBODY* b = &res->body;
    MEM_Free(b->bytes);
    // A buffer grown in large steps may hold much more than the reply.
    if (r->capacity - r->used > kTakeOverMin) {
        r->data = static_cast<char*>(MEM_Realloc(r->data, static_cast<size_t>(r->used)));
        r->capacity = r->used;
    }
    b->bytes = r->data;
    b->bytes_size = r->capacity;
    const int length = r->used;
    *r = DBBUFFER{nullptr, 0, -1};
    return DecodeTable(res, 1, length, status == '2');
}

int DBresstatus(const DBRESULT* res) { return res->status; }

char* DBreserror(DBRESULT* res) { return DB_MessageWithNewline(res->message); }

int DBrescount(const DBRESULT* res) {
    // A count reply's count stands in the row count of rows without storage.
    return res->rows.no_storage ? res->rows.row_count : res->body.count;
}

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

const char* DBresrawvalue(const DBRESULT* res, int row, int col) { return Cell(res, row, col); }

const char* DBresvalue(DBRESULT* res, int row, int col) {
    const char* cell = Cell(res, row, col);
    const char type = res->rows.types[col];
    if (type == RESDATA_TYPE_CHARACTER) return cell;
    DBRESBODY* b = &res->body;
    uint32_t* slot = TextSlot(res, row, col);
    if (*slot != 0) return TextAt(b, *slot);
    char* out = nullptr;
    int n = 0;
    if (type == RESDATA_TYPE_BINARY) {
        int bytes = ReadI16(cell);
        if (bytes < 0) bytes = 0;
        out = TextRoom(b, bytes * 3 + 1);
        n = BinaryText(out, cell + 2, bytes);
    } else {
        out = TextRoom(b, DB_VALUETEXTSIZE);
        n = DBTEXT_Value(type, cell, out);
    }
    *slot = TextPlace(b, n + 1);
    return out;
}

void DBres_BinaryToText(char* out, const void* bytes, int n) { BinaryText(out, bytes, n); }

void DBres_ValueToText(char type, int /*size*/, const void* value, char* out) {
    DBTEXT_Value(type, value, out);
}

void DBfillbinary(DBRESULT* res, void* dest, int row, int col) {
    const RESDATA* t = &res->rows;
    const char* cell = Cell(res, row, col);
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
        BodyClear(&res->body);
    }
    res->status = DB_COMMAND_OK;
    res->message[0] = '\0';
    return res;
}

void DBresfree(DBRESULT* res) {
    if (res == nullptr) return;
    if (g_nkept == kKeptResults) {
        RESDATA_Free(&res->rows);
        BodyFree(&res->body);
        MEM_Free(res);
        return;
    }
    // Rows with storage are renewed now, so that a large result gives its
    // memory back at once; rows without (a count) are emptied.
    if (res->rows.no_storage)
        RESDATA_Preset(&res->rows);
    else
        RESDATA_Renew(&res->rows);
    BodyTrim(&res->body);
    g_kept[g_nkept++] = res;
}
