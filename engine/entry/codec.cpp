// The token codec: buffer growth, writers of both buffers, readers in the
// client's and the engine's message flavour, and the printable token names.
#include "engine/codec.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "engine/entry/codec_internal.h"
#include "foundation/foundation.h"
#include "foundation/growth.h"

// Encodes typed tokens into two process-wide byte buffers, one for requests and one for replies,
// and decodes such streams again. A token is a code byte followed by its payload; numbers go low
// byte first, and text and data carry their length in front. A message starts with a reset of its
// buffer, after which the writers append, growing the memory as needed. Readers hold no state:
// they take an offset and return the next one, or a negative value on failure, so calls are
// chained by passing the result on. Text and data are handed out as pointers into the stream,
// which must outlive them.
DBBUFFER DB_QueryBuffer = {nullptr, 0, -1};
DBBUFFER DB_ResultBuffer = {nullptr, 0, -1};

// ---- buffers --------------------------------------------------------------

void DBBUF_Grow(DBBUFFER* b, int32_t n) {
    // Here n is the number of bytes about to be appended, not a new total. The used length is left
    // as it is, since the writer moves it once its bytes are in place.
    assert(n >= 0);
    assert(b->capacity < 0 || (b->used >= 0 && b->used <= b->capacity));
    // A capacity below 0 marks a buffer that owns no memory yet, which is its state at start-up
    // and after DBBUF_Trim has freed it. The first block is sized for n alone, and used starts
    // from 0.
    if (b->capacity < 0) {
        int32_t cap = n > DBBUF_FIRST_CAPACITY ? n : DBBUF_FIRST_CAPACITY;
        b->data = static_cast<char*>(MEM_Malloc(static_cast<size_t>(cap)));
        b->capacity = cap;
        b->used = 0;
        return;
    }
    // The sum is formed in 64 bits because two valid int32 lengths can exceed the range:
    // 2,000,000,000 used plus 200,000,000 more would wrap to a negative number and pass the check
    // below.
    int64_t need = static_cast<int64_t>(b->used) + n;
    if (need <= b->capacity) return;
    // The used length and capacity are int32 in the formats; a stream beyond
    // that cannot be described, so it ends like exhausted memory.
    const int64_t cap = MEM_TryGrowSize(b->capacity, need, INT32_MAX);
    // A negative size means the need does not fit the int32 limit. The writers return no status,
    // so the process ends here instead of going on with too little room.
    if (cap < 0) {
        MSG_Print("(TARVEL) Out of memory!\n");
        MSG_Exit(1);
    }
    // The block may move, so a pointer into the buffer taken before a growth must not be used
    // after it. Offsets stay valid.
    b->data = static_cast<char*>(MEM_Realloc(b->data, static_cast<size_t>(cap)));
    b->capacity = static_cast<int32_t>(cap);
}

// Splitting by shifts fixes the byte order whatever the host uses: 258 is stored as 02 01 00 00,
// and -2 as FE FF FF FF.
void DBBUF_AddInt(DBBUFFER* b, int32_t v) {
    unsigned char le[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                           static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    DBBUF_Add(b, le, 4);
}

// The bit pattern is copied into an integer so that it can be shifted out low byte first like the
// integers; 1.0 ends in the bytes F0 3F. Copying with memcpy avoids reading a double through an
// integer pointer.
void DBBUF_AddDouble(DBBUFFER* b, double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    unsigned char le[8];
    for (int i = 0; i < 8; i++) le[i] = static_cast<unsigned char>(bits >> (8 * i));
    DBBUF_Add(b, le, 8);
}

// Keeps a data length within what its int16 length field may state: negative counts become 0 and
// longer ones are cut without a report.
static int ClampData(int n) {
    if (n < 0) return 0;
    return n > DBTOK_MAXDATA ? DBTOK_MAXDATA : n;
}

// Returns the position after the two bytes, so that the Put functions can be chained. The cast to
// unsigned before the shift makes the high byte of a negative value well defined.
static char* PutShort(char* p, int16_t v) {
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(static_cast<uint16_t>(v) >> 8);
    return p + 2;
}

// A text payload of the text's first n characters.
static char* PutText(char* p, const char* text, size_t n) {
    // The stored length counts the NUL: "abc" becomes 04 00, the three letters and 00, which is n
    // + 3 = 6 bytes. GetText relies on both the count and the closing NUL.
    p = PutShort(p, static_cast<int16_t>(n + 1));
    memcpy(p, text, n);
    p[n] = '\0';
    return p + n + 1;
}

// Writes straight to p without checking for room: the caller must provide the text's length plus 3
// bytes. A null text is written as an empty one, and text beyond DBTOK_MAXTEXT characters is cut.
char* DBBUF_PutString(char* p, const char* text) {
    if (text == nullptr) text = "";
    return PutText(p, text, strnlen(text, DBTOK_MAXTEXT));
}

// Needs room for the clamped length plus 2 bytes at p. No NUL is added, as the bytes may hold
// zeros of their own.
char* DBBUF_PutData(char* p, const void* bytes, int n) {
    n = ClampData(n);
    p = PutShort(p, static_cast<int16_t>(n));
    memcpy(p, bytes, static_cast<size_t>(n));
    return p + n;
}

// The value's length as a BINARY cell holds it: below 0 as 0, cut so that
// the cell's length (the value's and its own length field) fits an int16.
static int BinaryLength(const unsigned char* v) {
    // The value begins with its own length, low byte first, read here as signed: 05 00 gives 5,
    // while FF FF gives -1 and is then taken as 0.
    int n = static_cast<int16_t>(v[0] | (v[1] << 8));
    if (n < 0) n = 0;
    return n > DBTOK_MAXDATA - 2 ? DBTOK_MAXDATA - 2 : n;
}

// Writes two lengths, the cell's and then the value's. A value of 3 bytes gives 05 00, 03 00 and
// the bytes, n + 4 = 7 in all. The inner length is written from n and not copied from the value,
// so it still matches the bytes when the value was cut.
char* DBBUF_PutBinary(char* p, const void* value) {
    const unsigned char* v = static_cast<const unsigned char*>(value);
    const int n = BinaryLength(v);
    p = PutShort(p, static_cast<int16_t>(n + 2));
    p = PutShort(p, static_cast<int16_t>(n));
    memcpy(p, v + 2, static_cast<size_t>(n));
    return p + n;
}

void DBBUF_AddString(DBBUFFER* b, const char* text) {
    if (text == nullptr) text = "";
    const size_t n = strnlen(text, DBTOK_MAXTEXT);
    // The 3 extra bytes are the int16 length and the NUL. The text is measured once, and the same
    // n serves for the room and for the writing, so the two cannot differ.
    char* p = DBBUF_Room(b, static_cast<int32_t>(n) + 3);
    b->used += static_cast<int32_t>(PutText(p, text, n) - p);
}

void DBBUF_AddData(DBBUFFER* b, const void* bytes, int n) {
    // The room is computed with the same clamp that DBBUF_PutData applies, so a negative or too
    // large n reserves exactly what is written.
    char* p = DBBUF_Room(b, ClampData(n) + 2);
    b->used += static_cast<int32_t>(DBBUF_PutData(p, bytes, n) - p);
}

// For payloads that may be longer than an int16 can state: the length takes 4 bytes and there is
// no upper cut. A negative n is written as length 0 with no bytes.
void DBBUF_AddData32(DBBUFFER* b, const void* bytes, int32_t n) {
    if (n < 0) n = 0;
    DBBUF_AddInt(b, n);
    DBBUF_Add(b, bytes, n);
}

void DBBUF_AddBinary(DBBUFFER* b, const void* value) {
    // BinaryLength is used for the room and again inside DBBUF_PutBinary; a change to its limits
    // therefore reaches both, and the 4 covers the two length fields.
    char* p = DBBUF_Room(b, BinaryLength(static_cast<const unsigned char*>(value)) + 4);
    b->used += static_cast<int32_t>(DBBUF_PutBinary(p, value) - p);
}

// ---- writers ----------------------------------------------------------------------

// A code byte and its payload, for both buffers' token writers.
static void AddTokName(DBBUFFER* b, char code, const char* text) {
    DBBUF_AddByte(b, code);
    DBBUF_AddString(b, text);
}
static void AddTokInt(DBBUFFER* b, char code, int32_t v) {
    DBBUF_AddByte(b, code);
    DBBUF_AddInt(b, v);
}
static void AddTokDouble(DBBUFFER* b, char code, double v) {
    DBBUF_AddByte(b, code);
    DBBUF_AddDouble(b, v);
}
static void AddTokData(DBBUFFER* b, char code, const void* bytes, int n) {
    DBBUF_AddByte(b, code);
    DBBUF_AddData(b, bytes, n);
}
static void AddTokData32(DBBUFFER* b, char code, const void* bytes, int32_t n) {
    DBBUF_AddByte(b, code);
    DBBUF_AddData32(b, bytes, n);
}

// Gives the whole block back when it is larger than keep, contents included, so it suits only a
// buffer whose message is finished. A buffer of at most keep bytes is left untouched, with its
// used length.
void DBBUF_Trim(DBBUFFER* b, int32_t keep) {
    if (b->capacity <= keep) return;
    MEM_Free(b->data);
    *b = DBBUFFER{nullptr, 0, -1};
}

// Memory up to DBBUF_KEEP stays allocated for the next request, while one huge request does not
// hold its memory for good. The used length must be cleared separately, because DBBUF_Trim leaves
// a small buffer as it was.
void DBquery_reset() {
    DBBUF_Trim(&DB_QueryBuffer, DBBUF_KEEP);
    DB_QueryBuffer.used = 0;
}
void DBquery_add(const void* bytes, int32_t n) { DBBUF_Add(&DB_QueryBuffer, bytes, n); }
void DBquery_addcmd(char code) { DBBUF_AddByte(&DB_QueryBuffer, code); }
void DBquery_addtok(char code) { DBBUF_AddByte(&DB_QueryBuffer, code); }
void DBquery_addint(int32_t v) { DBBUF_AddInt(&DB_QueryBuffer, v); }
void DBquery_addstring(const char* text) { DBBUF_AddString(&DB_QueryBuffer, text); }
void DBquery_addbinary(const void* value) { DBBUF_AddBinary(&DB_QueryBuffer, value); }
void DBquery_adddata32(const void* bytes, int32_t n) { DBBUF_AddData32(&DB_QueryBuffer, bytes, n); }
void DBquery_addtokname(char code, const char* text) { AddTokName(&DB_QueryBuffer, code, text); }
// Names and strings share one payload form; only the code byte tells the reader which of the two
// it has.
void DBquery_addtokstring(char code, const char* text) { DBquery_addtokname(code, text); }
void DBquery_addtokint(char code, int32_t v) { AddTokInt(&DB_QueryBuffer, code, v); }
void DBquery_addtokfloat(char code, double v) { AddTokDouble(&DB_QueryBuffer, code, v); }
void DBquery_addtokdata(char code, const void* bytes, int n) { AddTokData(&DB_QueryBuffer, code, bytes, n); }
void DBquery_addtokdata32(char code, const void* bytes, int32_t n) {
    AddTokData32(&DB_QueryBuffer, code, bytes, n);
}

// Ends the life of the previous reply: its bytes may be freed here or overwritten by the next
// writer. process_sql calls this before each request and afterwards takes a used length of 0 as a
// sign that the handler wrote no reply.
void DBresult_reset() {
    DBBUF_Trim(&DB_ResultBuffer, DBBUF_KEEP);
    DB_ResultBuffer.used = 0;
}
void DBresult_add(const void* bytes, int32_t n) { DBBUF_Add(&DB_ResultBuffer, bytes, n); }
void DBresult_addtok(char code) { DBBUF_AddByte(&DB_ResultBuffer, code); }
void DBresult_addint(int32_t v) { DBBUF_AddInt(&DB_ResultBuffer, v); }
void DBresult_addstring(const char* text) { DBBUF_AddString(&DB_ResultBuffer, text); }
void DBresult_addbinary(const void* value) { DBBUF_AddBinary(&DB_ResultBuffer, value); }
void DBresult_adddata(const void* bytes, int n) { DBBUF_AddData(&DB_ResultBuffer, bytes, n); }
void DBresult_adddata32(const void* bytes, int32_t n) { DBBUF_AddData32(&DB_ResultBuffer, bytes, n); }
void DBresult_addtokname(char code, const char* text) { AddTokName(&DB_ResultBuffer, code, text); }
void DBresult_addtokstring(char code, const char* text) { DBresult_addtokname(code, text); }
void DBresult_addtokint(char code, int32_t v) { AddTokInt(&DB_ResultBuffer, code, v); }
void DBresult_addtokfloat(char code, double v) { AddTokDouble(&DB_ResultBuffer, code, v); }
void DBresult_addtokdata(char code, const void* bytes, int n) {
    AddTokData(&DB_ResultBuffer, code, bytes, n);
}
void DBresult_addtokdata32(char code, const void* bytes, int32_t n) {
    AddTokData32(&DB_ResultBuffer, code, bytes, n);
}

void DBresult_ok() { DBBUF_AddByte(&DB_ResultBuffer, DBRS_Ok); }
void DBresult_rows() { DBBUF_AddByte(&DB_ResultBuffer, DBRS_Rows); }
void DBresult_count(int32_t n) { AddTokInt(&DB_ResultBuffer, DBRS_Count, n); }
void DBresult_rowspartial() { DBBUF_AddByte(&DB_ResultBuffer, DBRS_RowsPartial); }
// Appends the error status and then a message token, the form DBtok_geterror reads after the
// status byte. Nothing written earlier is removed, so a handler that has already begun a reply
// must reset the buffer first if the error is to stand alone.
void DBresult_error(const char* text) {
    DBBUF_AddByte(&DB_ResultBuffer, DBRS_Error);
    DBresult_addtokname(DBTK_ErrorMsg, text);
}

// ---- readers ------------------------------------------------------------------------

namespace {

// The two message flavours differ only in the word that names the stream.
enum Flavour { CLIENT, ENGINE };

// A null msg means the caller wants no message; otherwise it must hold DBTOK_MSGSIZE bytes. The
// text is passed as an argument and not as the format, so a "%s" inside it is copied as it stands.
void SetMsg(char* msg, const char* text) {
    if (msg == nullptr) return;
    snprintf(msg, DBTOK_MSGSIZE, "%s", text);
}

void EndMsg(char* msg, const char* what, Flavour f) {
    if (msg == nullptr) return;
    snprintf(msg, DBTOK_MSGSIZE, "Syntax error: %s expected (unexpected end of %s)", what,
             f == CLIENT ? "query" : "squery");
}

// Readers call this first, so that after a success msg is empty instead of holding the message of
// an earlier failure.
void Clear(char* msg) {
    if (msg != nullptr) msg[0] = '\0';
}

// Each byte goes through unsigned char, since a signed char such as 0xFF would spread its sign
// over the higher bytes. The top byte is widened to uint32_t before its shift so that it never
// moves into an int's sign bit.
inline int32_t LoadI32(const char* p) {
    uint32_t v = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8) |
                 (static_cast<unsigned char>(p[2]) << 16) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24);
    return static_cast<int32_t>(v);
}

inline int16_t LoadI16(const char* p) {
    return static_cast<int16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

// A fixed-size payload of w bytes fits when off < len and off <= len - w.
inline bool Fits(int off, int len, int w) { return off >= 0 && off < len && off <= len - w; }

int GetCode(int off, const char* s, int len, char* code, char* msg, Flavour f) {
    Clear(msg);
    // The end of the stream is a result here, not an error: the offset stays where it is, and
    // reading again gives DBTK_End again. The test comes before the null check, so a null stream
    // of length 0 also counts as ended.
    if (off == len && off >= 0) {
        *code = DBTK_End;
        return off;
    }
    if (s == nullptr || off < 0 || off > len) {
        // The code readers keep the "%s" of their message unfilled.
        SetMsg(msg, f == CLIENT ? "Syntax error: %s expected (unexpected end of query)"
                                : "Syntax error: %s expected (unexpected end of squery)");
        return -2;
    }
    *code = s[off];
    return off + 1;
}

// The caller names the expected value through what, for use in the message. On failure *v is left
// unchanged.
int GetShort(int off, const char* s, int len, int16_t* v, char* msg, const char* what, Flavour f) {
    Clear(msg);
    if (s == nullptr || !Fits(off, len, 2)) {
        EndMsg(msg, what, f);
        return -2;
    }
    *v = LoadI16(s + off);
    return off + 2;
}

int GetInt(int off, const char* s, int len, int32_t* v, char* msg, Flavour f) {
    Clear(msg);
    // The whole payload must lie inside the stream. With len 10, offset 6 is the last that fits 4
    // bytes; at offset 7 the check 7 <= 10 - 4 fails and nothing is read.
    if (s == nullptr || !Fits(off, len, 4)) {
        EndMsg(msg, "<integer value>", f);
        return -2;
    }
    *v = LoadI32(s + off);
    return off + 4;
}

int GetDouble(int off, const char* s, int len, double* v, char* msg, Flavour f) {
    Clear(msg);
    if (s == nullptr || !Fits(off, len, 8)) {
        EndMsg(msg, "<float value>", f);
        return -2;
    }
    // Rebuilds the pattern DBBUF_AddDouble wrote, lowest byte first, and copies it into the double
    // unchanged, so infinities and NaNs are not refused here.
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits |= static_cast<uint64_t>(static_cast<unsigned char>(s[off + i])) << (8 * i);
    memcpy(v, &bits, 8);
    return off + 8;
}

// Text payload: int16 L counting the NUL, then L bytes ending in the NUL.
int GetText(int off, const char* s, int len, const char** text, char* msg, const char* what, Flavour f) {
    Clear(msg);
    if (s == nullptr || !Fits(off, len, 2)) {
        EndMsg(msg, what, f);
        return -2;
    }
    int n = LoadI16(s + off);
    int start = off + 2;
    // The length is compared with the bytes left, and only then is the last byte looked at.
    // Because that byte must be NUL, the text can be used as a C string in place. For "abc" at
    // offset 10 the length is 4, the text starts at 12 and the next token at 16.
    if (n < 1 || n > len - start || s[start + n - 1] != '\0') {
        EndMsg(msg, what, f);
        return -2;
    }
    *text = s + start;
    return start + n;
}

// Data payload: int16 (or int32) n, then n bytes.
int GetData(int off, const char* s, int len, int w, int32_t* n, const char** bytes, char* msg, Flavour f) {
    Clear(msg);
    if (s == nullptr || !Fits(off, len, w)) {
        EndMsg(msg, "<name>", f);
        return -2;
    }
    // w is the width of the length field, 2 or 4, and must match the writer used: DBBUF_AddData
    // and DBBUF_AddBinary write 2, DBBUF_AddData32 writes 4.
    int32_t m = w == 2 ? LoadI16(s + off) : LoadI32(s + off);
    int start = off + w;
    // A length of 0 is valid and gives a pointer to no bytes. Unlike text, data has no closing
    // NUL, so its user must go by *n.
    if (m < 0 || m > len - start) {
        EndMsg(msg, "<name>", f);
        return -2;
    }
    *n = m;
    *bytes = s + start;
    return start + m;
}

}  // namespace

int DBtok_getcode(int off, const char* s, int len, char* code, char* msg) {
    return GetCode(off, s, len, code, msg, CLIENT);
}
int DBtok_getshort(int off, const char* s, int len, int16_t* v, char* msg) {
    return GetShort(off, s, len, v, msg, "<short value>", CLIENT);
}
int DBtok_getint32(int off, const char* s, int len, int32_t* v, char* msg) {
    return GetInt(off, s, len, v, msg, CLIENT);
}
int DBtok_getdouble(int off, const char* s, int len, double* v, char* msg) {
    return GetDouble(off, s, len, v, msg, CLIENT);
}
int DBtok_getnameref(int off, const char* s, int len, const char** text, char* msg) {
    return GetText(off, s, len, text, msg, "<name>", CLIENT);
}
int DBtok_getstringref(int off, const char* s, int len, const char** text, char* msg) {
    return GetText(off, s, len, text, msg, "<string value>", CLIENT);
}
// The count passes through a local int32_t, and the caller's *n is set only when the read
// succeeded.
int DBtok_getdataref(int off, const char* s, int len, int* n, const char** bytes, char* msg) {
    int32_t m = 0;
    int r = GetData(off, s, len, 2, &m, bytes, msg, CLIENT);
    if (r >= 0) *n = m;
    return r;
}
int DBtok_getdataref32(int off, const char* s, int len, int32_t* n, const char** bytes, char* msg) {
    return GetData(off, s, len, 4, n, bytes, msg, CLIENT);
}

// Sets *text on failure too, so a caller can show it without testing the result. It then points to
// one static buffer, which the next failing call overwrites.
int DBtok_geterror(int off, const char* s, int len, const char** text, char* msg) {
    static char failure[256];
    int r = DBtok_expect(off, s, len, DBTK_ErrorMsg, msg);
    if (r >= 0) r = DBtok_getstringref(r, s, len, text, msg);
    if (r < 0) {
        snprintf(failure, sizeof failure, "%s", msg != nullptr ? msg : "");
        *text = failure;
    }
    return r;
}

int DBtok_gettoken(int off, const char* s, int len, char* code, char* msg) {
    return GetCode(off, s, len, code, msg, ENGINE);
}
int DBtok_getint(int off, const char* s, int len, int32_t* v, char* msg) {
    return GetInt(off, s, len, v, msg, ENGINE);
}
int DBtok_getfloat(int off, const char* s, int len, double* v, char* msg) {
    return GetDouble(off, s, len, v, msg, ENGINE);
}
int DBtok_getname(int off, const char* s, int len, const char** text, char* msg) {
    return GetText(off, s, len, text, msg, "<name>", ENGINE);
}
int DBtok_getstring(int off, const char* s, int len, const char** text, char* msg) {
    return GetText(off, s, len, text, msg, "<string value>", ENGINE);
}
int SQUERY_GetValue(int off, const char* s, int len, int* n, const char** bytes, char* msg) {
    int32_t m = 0;
    int r = GetData(off, s, len, 2, &m, bytes, msg, ENGINE);
    if (r >= 0) *n = m;
    return r;
}

// Tells two failures apart: -1 when the stream ends where the token should begin, -2 when another
// code stands there or the offset lies outside the stream. Only a wrong code leaves a message. On
// success the result is the offset of the payload.
int DBtok_expect(int off, const char* s, int len, char code, char* msg) {
    Clear(msg);
    if (off == len) return -1;
    if (s == nullptr || off < 0 || off > len) return -2;
    if (s[off] == code) return off + 1;
    if (msg != nullptr)
        snprintf(msg, DBTOK_MSGSIZE, "Syntax error: %s expected (found %s)", DBtok_namestr(code),
                 DBtok_namestr(s[off]));
    return -2;
}

// This and the read functions below check the code and then read its payload. A negative result of
// the first step is passed on as it is, so -1 still means that the stream had ended before the
// token; a stream that stops inside the payload gives -2.
int DBtok_readshort(int off, const char* s, int len, int16_t* v, char* msg) {
    off = DBtok_expect(off, s, len, DBTK_ShortValue, msg);
    return off < 0 ? off : DBtok_getshort(off, s, len, v, msg);
}
int DBtok_readint(int off, const char* s, int len, int32_t* v, char* msg) {
    off = DBtok_expect(off, s, len, DBTK_IntValue, msg);
    return off < 0 ? off : DBtok_getint(off, s, len, v, msg);
}
int DBtok_readfloat(int off, const char* s, int len, double* v, char* msg) {
    off = DBtok_expect(off, s, len, DBTK_FloatValue, msg);
    return off < 0 ? off : DBtok_getfloat(off, s, len, v, msg);
}
int DBtok_readname(int off, const char* s, int len, const char** text, char* msg) {
    off = DBtok_expect(off, s, len, DBTK_Name, msg);
    return off < 0 ? off : DBtok_getname(off, s, len, text, msg);
}
int DBtok_readstring(int off, const char* s, int len, const char** text, char* msg) {
    off = DBtok_expect(off, s, len, DBTK_StringValue, msg);
    return off < 0 ? off : DBtok_getstring(off, s, len, text, msg);
}

// ---- printable names ------------------------------------------------------------------

namespace {

// Holds one entry for each value of a byte, so a lookup needs no range check. Entries the list
// does not fill stay null, which DBtok_namestr turns into a fixed text. If a code were listed
// twice, the later name would win.
struct NameTable {
    const char* names[256];
    constexpr NameTable() : names{} {
        struct {
            // Unsigned because some codes lie above 127, such as 0xA7, and the code is used
            // directly as an index.
            unsigned char code;
            const char* name;
        } const list[] = {
            {'!', "FOR"},
            {'$', "DECLARE"},
            {'%', "ALL"},
            {'&', "CLOSE"},
            {'(', "ABORT"},
            {')', "BEGIN"},
            {'/', "COMMIT"},
            {'0', "CHARACTER"},
            {'1', "SMALLINT"},
            {'2', "INTEGER"},
            {'3', "FLOAT"},
            {'4', "DATE"},
            {'5', "TIME"},
            {'6', "TIMESTAMP"},
            {'7', "DISTINCT"},
            {'8', "SHOW"},
            {'9', "INDEX"},
            {'=', "SELECT EXISTS"},
            {'?', "TABLE"},
            {'A', "("},
            {'B', ")"},
            {'C', "COUNT"},
            {'D', "DOT"},
            {'E', "COMMA"},
            {'F', "NULL"},
            {'I', "MIN"},
            {'J', "MAX"},
            {'L', "EXISTS"},
            {'M', "IN"},
            {'N', "<"},
            {'O', ">"},
            {'P', "<="},
            {'Q', ">="},
            {'R', "="},
            {'S', "<>"},
            {'T', "NOT"},
            {'U', "SET"},
            {'V', "LIKE"},
            {'W', "*"},
            {'X', "VALUES"},
            {'Y', "BETWEEN"},
            {'Z', "CURSOR"},
            {'[', "ASC"},
            {']', "DESC"},
            {'a', "<identifier value>"},
            {'b', "Fehlermeldung"},
            {'c', "<smallint value>"},
            {'d', "<integer value>"},
            {'e', "<float value>"},
            {'f', "<string value>"},
            {'h', "<result value>"},
            {'i', "<bool value>"},
            {'k', "CREATE DATABASE"},
            {'l', "CREATE TABLE"},
            {'m', "CREATE INDEX"},
            {'n', "CREATE UNIQUE INDEX"},
            {'o', "DROP DATABASE"},
            {'p', "DROP TABLE"},
            {'q', "DROP INDEX"},
            {'r', "INSERT INTO"},
            {'s', "UPDATE"},
            {'t', "DELETE FROM"},
            {'u', "SELECT"},
            {'v', "FROM"},
            {'w', "WHERE"},
            {'x', ";"},
            {'y', "AND"},
            {'z', "OR"},
            {'{', "SAVE"},
            {'}', "DATABASE"},
            {0xA7, "FETCH"},
            {0xC4, "SECURE"},
            {0xDF, "STATIC"},
            {0xE4, "INDICES"},
            {0xF6, "DATABASES"},
            {0xFC, "TABLES"},
        };
        for (const auto& e : list) names[e.code] = e.name;
    }
};

// Built at compile time, so the names are ready even for code that runs during static
// initialization.
constexpr NameTable kNames;

}  // namespace

const char* DBtok_namestr(char code) {
    // Where char is signed, the code 0xA7 arrives as -89; the cast turns it back into 167 before
    // it is used as an index.
    const char* n = kNames.names[static_cast<unsigned char>(code)];
    return n != nullptr ? n : "<unknown token>";
}

// buf must hold DBTOK_NAMESIZE bytes; a longer name is cut and still ends in a NUL.
void DBtok_name(char code, char* buf) { snprintf(buf, DBTOK_NAMESIZE, "%s", DBtok_namestr(code)); }
