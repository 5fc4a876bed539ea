// Chunked binary values and serialisation (see chunks.h).
#include "dozur/chunks.h"

#include <cstdlib>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/assign.h"
#include "dozur/records.h"
#include "dozur/vorla.h"
#include "foundation/msg.h"

namespace {

// Shared by all COMPR objects and overwritten by each COMPR_Init, which also changes how buffers
// set up earlier grow. FirstSize counts only when a piece size is negative; otherwise add_memory
// starts with the piece size.
int FirstSize = 10000;
int Growth = 100000;

// The "#50" stream being emitted, one for COMPR_GetBin and one for
// COMPR_GetBinCopy (the compressor is process-wide anyway).
struct Stream {
    // Comes from Compress_Finish and is released with free, not myfree.
    unsigned char* bytes = nullptr;
    int len = 0;
    // Bytes of the stream already handed out as pieces; the stream is used up when this reaches
    // len.
    int emitted = 0;
};
// Starting a "#50" emission discards what the same function still had pending, so one COMPR must
// be drained before another starts through that function. Changing from COMPR_GetBin to
// COMPR_GetBinCopy midway finds the other stream, not the rest of this one.
Stream BinStream, CopyStream;

// Opens a run (escape, count byte, value) and, doubled, stands for a single byte 0xB0.
constexpr unsigned char ESC = 0xB0;
// A coded run takes 3 bytes, so 4 equal bytes are the first length that saves anything.
constexpr int RUN_MIN = 4;
// The count byte holds the length less RUN_MIN, so the longest run is 255 + 4.
constexpr int RUN_MAX = 259;

[[noreturn]] void Fail(const char* text) {
    MSG_Print("%s", text);
    MSG_Exit(1);
}

int32_t ReadInt(const unsigned char* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Grows until the capacity is strictly above the new length: with cap 100 and len 60, adding 40
// bytes already grows the buffer. The buffer may move, so bytes must not point into c->data.
void Append(COMPR* c, const void* bytes, int n) {
    if (n <= 0) return;
    while (int64_t(c->len) + n >= c->cap) add_memory(c);
    memcpy(c->data + c->len, bytes, size_t(n));
    c->len += n;
}

// Codes input from c->pos into out (at most limit bytes); the bytes of
// input taken go to *consumed, the payload length is returned.
int Encode01(const COMPR* c, unsigned char* out, int limit, int* consumed) {
    const unsigned char* in = c->data;
    int i = c->pos;
    const int end = c->len;
    int w = 0;
    while (i < end && w < limit) {
        const unsigned char b = in[i];
        // A run needs four equal bytes inside the data and room for its 3 output bytes; otherwise
        // the byte goes out as a literal.
        if (i + 4 <= end && in[i + 1] == b && in[i + 2] == b && in[i + 3] == b && w + 3 < limit) {
            int n = RUN_MIN;
            while (n < RUN_MAX && i + n < end && in[i + n] == b) n++;
            // A count byte equal to the escape would read as an escaped 0xB0.
            if (n - RUN_MIN == ESC) n--;
            // Five bytes 'A' become B0 01 41. A run of 180 would need the count 176, which is B0
            // itself, so 179 are coded here with count AF and the last byte is left for the next
            // round.
            out[w++] = ESC;
            out[w++] = static_cast<unsigned char>(n - RUN_MIN);
            out[w++] = b;
            i += n;
            continue;
        }
        if (b == ESC) {
            // The pair is not split between pieces: the byte stays unconsumed and opens the next
            // one, so each piece can be decoded by itself.
            if (w + 2 > limit) break;
            out[w++] = ESC;
            out[w++] = ESC;
        } else {
            out[w++] = b;
        }
        i++;
    }
    *consumed = i - c->pos;
    return w;
}

void CheckPieceSize(const COMPR* c) {
    // Smaller pieces could not carry a byte 0xB0 and would never end.
    if (c->piece_size < COMPR_MINPIECE) {
        MSG_Print("(COMPR_GetBin) Data-size %d too small (min = %d)!\n", c->piece_size, COMPR_MINPIECE);
        MSG_Exit(1);
    }
}

// Emits the next piece into out (2 + L bytes, room for piece_size + 2);
// 0 when nothing is left.
int NextPiece(COMPR* c, unsigned char* out, Stream* st) {
    // Ends "#01" output, and "#50" output of an empty buffer. Once a "#50" stream runs, pos is -1
    // and the end is found from the stream instead.
    if (c->pos == c->len) return 0;
    CheckPieceSize(c);
    // The tag takes 3 of the piece_size bytes, the length word none: a piece size of 4000 allows
    // 3997 payload bytes and fills up to 4002 bytes of out.
    const int limit = c->piece_size - 3;
    int payload = 0;
    if (c->mode != 2) {
        int consumed = 0;
        payload = Encode01(c, out + 5, limit, &consumed);
        c->pos += consumed;
        memcpy(out + 2, "#01", 3);
    } else {
        // The first call compresses the whole buffer at once; later calls only cut slices off the
        // result. A second pass therefore needs COMPR_Reset to bring pos back to 0.
        if (c->pos == 0) {
            free(st->bytes);
            st->bytes = nullptr;
            st->len = 0;
            st->emitted = 0;
            if (!Compress_Init(0, 5, 64) || !Compress_AddData(c->data, c->len) ||
                !Compress_Finish(&st->bytes, &st->len))
                Fail("(add_memory) Error: Out of memory!\n");
            // Marks the stream as running. It also keeps get_int and get_struct from reading until
            // COMPR_Reset, as they refuse a negative position.
            c->pos = -1;
        }
        // The call after the last piece releases the stream; pos stays -1, so further calls keep
        // giving 0.
        if (st->bytes == nullptr || st->emitted >= st->len) {
            free(st->bytes);
            st->bytes = nullptr;
            return 0;
        }
        payload = st->len - st->emitted;
        if (payload > limit) payload = limit;
        memcpy(out + 2, "#50", 3);
        memcpy(out + 5, st->bytes + st->emitted, size_t(payload));
        st->emitted += payload;
    }
    // Counts tag and payload but not itself, low byte first: a payload of 300 gives 303 = 0x012F,
    // stored as 2F 01.
    const uint16_t l = uint16_t(payload + 3);
    out[0] = static_cast<unsigned char>(l & 0xFF);
    out[1] = static_cast<unsigned char>(l >> 8);
    return 1;
}

// Checks the stored size at c->pos; 0 (after the report) when it cannot be read.
int CheckStoredStruct(const COMPR* c, int32_t* size) {
    // Summed in 64 bits, so a position near INT32_MAX cannot wrap past the test. The position
    // itself is left for the caller to move.
    if (c->pos < 0 || int64_t(c->pos) + 4 > c->len) {
        MSG_Print("(get_struct) Out of data!\n");
        return 0;
    }
    const int32_t s = ReadInt(c->data + c->pos);
    *size = s;
    if (s <= 0) {
        MSG_Print("(get_struct) Invalid data!\n");
        return 0;
    }
    if (int64_t(c->pos) + s > c->len) {
        MSG_Print("(get_struct) Out of data!\n");
        return 0;
    }
    if (s > COMPR_MAXSTRUCT - 1) {
        MSG_Print("(get_struct) Size (%d) of struct too big (max = %d)!\n", s, COMPR_MAXSTRUCT);
        return 0;
    }
    return 1;
}

// Ends the program (the message naming fn) for a piece size above
// COMPR_MAXPIECE: callers size their BINARY values for it, and a larger
// piece would be written past them.
void RequirePieceSize(const char* fn, int size) {
    // Looks at the upper limit only; a size too small is reported by CheckPieceSize when the first
    // piece is made.
    if (size <= COMPR_MAXPIECE) return;
    MSG_Print("(%s) Data-size %d too long (max = %d)!\n", fn, size, COMPR_MAXPIECE);
    MSG_Exit(1);
}

}  // namespace

// Allocates nothing; the first append does. An old buffer is dropped, not freed, so a COMPR that
// holds data needs COMPR_Free first. Size and growth arguments of 0 or less select the defaults.
void COMPR_Init(COMPR* c, int piece_size, int first_size, int growth, int out_first, int out_growth) {
    RequirePieceSize("COMPR_Init", piece_size);
    FirstSize = first_size > 0 ? first_size : 10000;
    Growth = growth > 0 ? growth : 100000;
    Compress_SetOutputSizes(out_first, out_growth);
    c->len = 0;
    c->pos = 0;
    c->cap = 0;
    c->piece_size = piece_size;
    c->data = nullptr;
    c->mode = 1;
    c->init_func = nullptr;
}

void COMPR_SetPieceSize(COMPR* c, int size) {
    // Odd sizes are rounded down before the limit is checked, so 4001 becomes 4000; COMPR_Init
    // takes its size as given.
    if (size > 0 && size % 2 == 1) size--;
    RequirePieceSize("COMPR_SetPieceSize", size);
    c->piece_size = size;
}

void COMPR_SetInitFunc(COMPR* c, COMPR_INITFUNC fn) { c->init_func = fn; }
void COMPR_Use01(COMPR* c) { c->mode = 1; }
// Besides the coding of new pieces, this mode lets COMPR_Reset unpack "#50" data that was added.
// COMPR_AddBin ignores it and goes by each value's own tag.
void COMPR_Use50(COMPR* c) { c->mode = 2; }

// The object stays usable: piece size, mode and init function remain, and the next append
// allocates again.
void COMPR_Free(COMPR* c) {
    myfree(c->data);
    c->data = nullptr;
    c->cap = 0;
    // Nothing is held any more: a length or position left behind would
    // send the next read or piece into the missing buffer.
    c->len = 0;
    c->pos = 0;
}

void add_memory(COMPR* c) {
    if (c->data == nullptr) {
        // A piece size of 0 gets a 1-byte block but a capacity of 0, so the loop in Append comes
        // back and grows it. Growth is at least 1, which makes that loop end.
        const int size = c->piece_size >= 0 ? c->piece_size : FirstSize;
        c->data = static_cast<unsigned char*>(mymalloc(size > 0 ? size : 1));
        c->cap = size;
        return;
    }
    const int64_t cap = int64_t(c->cap) + Growth;
    if (cap > INT32_MAX) Fail("(add_memory) Error: Out of memory!\n");
    c->data = static_cast<unsigned char*>(myrealloc(c->data, int32_t(cap)));
    c->cap = int(cap);
}

void add_int(COMPR* c, int32_t v) {
    unsigned char b[4];
    memcpy(b, &v, 4);
    Append(c, b, 4);
}

void add_struct(COMPR* c, const void* record, int32_t size) {
    if (size <= 0) Fail("(add_struct) Error: Invalid data (array of arrays!)\n");
    Append(c, record, size);
}

// The first int32 tells the two kinds apart: ARRAY_MARKER or the size of a record. An array is
// stored as marker, count and table id, then its records one after another, so two records of 40
// bytes take 12 + 80 = 92 bytes.
int add_item(COMPR* c, const void* item) {
    const int32_t first = ReadInt(static_cast<const unsigned char*>(item));
    if (first == ARRAY_MARKER) {
        const ARRAY* a = static_cast<const ARRAY*>(item);
        add_int(c, ARRAY_MARKER);
        add_int(c, a->count);
        add_int(c, a->table_id);
        for (int32_t i = 0; i < a->count; i++) {
            const void* e = a->items[i];
            // The size word is stored as part of the record, which is how get_struct and
            // skip_struct find its end.
            add_struct(c, e, ReadInt(static_cast<const unsigned char*>(e)));
        }
        return 1;
    }
    add_struct(c, item, first);
    return 1;
}

int COMPR_GetBin(COMPR* c, void* value) {
    return NextPiece(c, static_cast<unsigned char*>(value), &BinStream);
}

// The piece is built in a block of full size and then shrunk to the 2 + L bytes used; the caller
// owns it and releases it with myfree.
void* COMPR_GetBinCopy(COMPR* c) {
    if (c->pos == c->len) return nullptr;
    CheckPieceSize(c);
    unsigned char* piece = static_cast<unsigned char*>(mymalloc(c->piece_size + 2));
    if (!NextPiece(c, piece, &CopyStream)) {
        myfree(piece);
        return nullptr;
    }
    uint16_t l;
    memcpy(&l, piece, 2);
    return myrealloc(piece, int32_t(l) + 2);
}

void COMPR_AddBin(COMPR* c, const void* value) {
    const unsigned char* v = static_cast<const unsigned char*>(value);
    // Read as signed, so a length from 32768 up turns negative and ends in the error below.
    int16_t l;
    memcpy(&l, v, 2);
    if (l == 0) return;
    if (l < 3 || v[2] != '#') {
        // Prints only tag bytes that the length covers, with '?' for the others.
        char tag[3] = {l >= 2 ? char(v[3]) : '?', l >= 3 ? char(v[4]) : '?', '\0'};
        MSG_Print("(COMPR_AddBin) Invalid '#%s'-encoded data!\n", tag);
        MSG_Exit(1);
    }
    const unsigned char* p = v + 5;
    const int n = l - 3;
    if (v[3] == '0' && v[4] == '1') {
        // Decoded into a bounded stack buffer, appended in portions.
        unsigned char out[4096];
        int w = 0;
        for (int i = 0; i < n;) {
            // One step adds at most RUN_MAX bytes, so the buffer is emptied once w passes 4096 -
            // 259 = 3837; a full run written at 3837 ends exactly at 4096.
            if (w > int(sizeof out) - RUN_MAX) {
                Append(c, out, w);
                w = 0;
            }
            if (p[i] != ESC) {
                out[w++] = p[i++];
                continue;
            }
            if (i + 1 >= n) Fail("(COMPR_AddBin) Invalid '#01'-encoded data!\n");
            // Unambiguous because Encode01 does not write a count byte equal to the escape.
            if (p[i + 1] == ESC) {
                out[w++] = ESC;
                i += 2;
                continue;
            }
            if (i + 2 >= n) Fail("(COMPR_AddBin) Invalid '#01'-encoded data!\n");
            // Undoes the coding above: B0 01 41 gives 1 + 4 = 5 bytes 'A'.
            const int count = p[i + 1] + RUN_MIN;
            memset(out + w, p[i + 2], size_t(count));
            w += count;
            i += 3;
        }
        Append(c, out, w);
        return;
    }
    if (v[3] == '5' && v[4] == '0') {
        // These payloads are slices of one stream and stay packed until COMPR_Reset. The tag goes
        // in once, ahead of the first slice, and tells COMPR_Reset that the buffer is still
        // packed, so the pieces must be added in their original order.
        if (c->len == 0) Append(c, "#50", 3);
        Append(c, p, n);
        return;
    }
    const char tag[3] = {char(v[3]), char(v[4]), '\0'};
    MSG_Print("(COMPR_AddBin) Invalid '#%s'-encoded data!\n", tag);
    MSG_Exit(1);
}

void COMPR_Reset(COMPR* c) {
    if (c->mode == 2 && c->data != nullptr && c->len >= 3 && memcmp(c->data, "#50", 3) == 0) {
        if (!Uncompress_Init(c->data + 3, c->len - 3)) Fail("(COMPR_Reset) Invalid '#50'-encoded data!\n");
        c->len = 0;
        unsigned char portion[10000];
        for (;;) {
            const int got = Uncompress_Read(portion, int(sizeof portion));
            if (got < 0) Fail("(COMPR_Reset) Invalid '#50'-encoded data!\n");
            if (got == 0) break;
            Append(c, portion, got);
        }
    }
    // Rewinds in both modes, for reading the items as well as for emitting the pieces again.
    c->pos = 0;
}

int32_t get_int(COMPR* c) {
    if (c->pos < 0 || int64_t(c->pos) + 4 > c->len) Fail("(get_int) Out of data!\n");
    const int32_t v = ReadInt(c->data + c->pos);
    c->pos += 4;
    return v;
}

// Returns work itself, which the next call with the same buffer overwrites. A record that cannot
// be read ends the program here, while skip_struct only reports it.
void* get_struct(COMPR* c, void* work) {
    int32_t s = 0;
    if (!CheckStoredStruct(c, &s)) MSG_Exit(1);
    const unsigned char* src = c->data + c->pos;
    c->pos += s;
    unsigned char* buf = static_cast<unsigned char*>(work);
    // The defaults go in first and the stored bytes over them, so fields the stored record lacks
    // keep their defaults. With a stored size of 40 and a current one of 48, bytes 40 to 47 stay
    // as set and the size word is put back to 48.
    if (c->init_func != nullptr) {
        c->init_func(buf);
        const int32_t current = ReadInt(buf);
        memcpy(buf, src, size_t(s));
        memcpy(buf, &current, 4);
    } else {
        // Without an init function, up to 100 bytes behind the record are cleared, so fields just
        // past a shorter stored record read as 0. A size of 40 clears bytes 40 to 139; the end is
        // capped at COMPR_MAXSTRUCT.
        int64_t zero_end = int64_t(s) + 100;
        if (zero_end > COMPR_MAXSTRUCT) zero_end = COMPR_MAXSTRUCT;
        memset(buf + s, 0, size_t(zero_end - s));
        memcpy(buf, src, size_t(s));
    }
    return work;
}

int get_item(COMPR* c, void* item) {
    void* work = mymalloc(COMPR_WORKSIZE);
    // Only looks at the marker; get_int below then steps over it.
    if (c->pos >= 0 && int64_t(c->pos) + 4 <= c->len && ReadInt(c->data + c->pos) == ARRAY_MARKER) {
        ARRAY* a = static_cast<ARRAY*>(item);
        ARRAY_Init(a);
        get_int(c);
        const int32_t count = get_int(c);
        a->table_id = get_int(c);
        for (int32_t i = 0; i < count; i++) ARRAY_Add(a, get_struct(c, work));
    } else {
        get_struct(c, work);
        // Without defaults of the current type, a stored record longer than
        // the caller's (by the size in its first int32) is cut to it.
        const int32_t stored = ReadInt(static_cast<const unsigned char*>(work));
        // The caller's item must have its size word set before the call. With 40 there and 48
        // stored, the first 40 bytes are copied and the size goes back to 40; a 0 there takes the
        // stored record whole.
        const int32_t have = ReadInt(static_cast<const unsigned char*>(item));
        if (c->init_func == nullptr && have > 0 && have < stored) {
            memcpy(item, work, size_t(have));
            memcpy(item, &have, 4);
        } else {
            STRUCT_Assign(item, work);
        }
    }
    myfree(work);
    return 1;
}

// A skip never passes the end of the data: one that would (a size word or a
// record cut short) ends at len, so a caller reading while pos != len stops.
void skip_struct(COMPR* c) {
    if (c->pos < 0) {
        MSG_Print("(get_struct) Out of data!\n");
        return;
    }
    if (int64_t(c->pos) + 4 > c->len) {
        MSG_Print("(get_struct) Out of data!\n");
        c->pos = c->len;
        return;
    }
    const int32_t s = ReadInt(c->data + c->pos);
    // Leaves pos alone, which skip_item relies on to notice that it cannot get further.
    if (s <= 0) {
        MSG_Print("(get_struct) Invalid data!\n");
        return;
    }
    if (int64_t(c->pos) + s > c->len) {
        MSG_Print("(get_struct) Out of data!\n");
        c->pos = c->len;
        return;
    }
    // An oversized record is passed before it is reported, so reading can go on behind it.
    c->pos += s;
    if (s > COMPR_MAXSTRUCT - 1)
        MSG_Print("(get_struct) Size (%d) of struct too big (max = %d)!\n", s, COMPR_MAXSTRUCT);
}

void skip_item(COMPR* c) {
    if (c->pos >= 0 && int64_t(c->pos) + 4 <= c->len && ReadInt(c->data + c->pos) == ARRAY_MARKER) {
        if (int64_t(c->pos) + 12 > c->len) {
            MSG_Print("(get_int) Out of data!\n");
            c->pos = c->len;
            return;
        }
        // The count follows the marker; the 12 bytes stepped over next are marker, count and table
        // id.
        const int32_t count = ReadInt(c->data + c->pos + 4);
        c->pos += 12;
        // An element that cannot be passed (a size of 0 or less) leaves pos
        // where it is; the ones after it could not be passed either.
        for (int32_t i = 0; i < count && c->pos < c->len; i++) {
            const int32_t before = c->pos;
            skip_struct(c);
            if (c->pos == before) break;
        }
        return;
    }
    skip_struct(c);
}

// Looks at the third int32 of the next item without moving pos; in an array that is the table id,
// cut to 16 bits. Fewer than 12 bytes left give 0.
int16_t peek_tableid(const COMPR* c) {
    if (c->pos < 0 || int64_t(c->pos) + 12 > c->len) return 0;
    return int16_t(ReadInt(c->data + c->pos + 8));
}

// Collects data in the caller's fixed buffer until it no longer fits, then in a heap block; a
// *heap_size of 0 or less means the fixed one is still in use. The returned length is the offset
// for the next call.
int append_buffer(int offset, const void* data, int length, char* fixed, int fixed_size, char** heap,
                  int* heap_size, int first_heap_size, int growth, COMPR_ALLOCFUNC alloc_fn,
                  COMPR_REALLOCFUNC realloc_fn) {
    const int64_t newlen = int64_t(offset) + length;
    if (offset < 0 || length < 0 || newlen > INT32_MAX) Fail("(append_buffer) Invalid data!\n");
    // One byte always stays spare: 40 bytes at offset 60 do not fit a fixed buffer of 100 and move
    // to the heap.
    if (*heap_size <= 0 && newlen < fixed_size) {
        memcpy(fixed + offset, data, size_t(length));
        return int(newlen);
    }
    if (*heap_size <= 0) {
        // With a first size of 1000 and a growth of 500, a new length of 100 gets 1000 bytes and
        // one of 1500 gets 2000.
        const int64_t size = newlen < first_heap_size ? first_heap_size : newlen + (growth > 0 ? growth : 1);
        if (size > INT32_MAX) Fail("(append_buffer) Out of memory!\n");
        char* h = static_cast<char*>(alloc_fn != nullptr ? alloc_fn(int32_t(size)) : malloc(size_t(size)));
        if (h == nullptr) Fail("(append_buffer) Out of memory!\n");
        memcpy(h, fixed, size_t(offset < fixed_size ? offset : fixed_size));
        *heap = h;
        *heap_size = int(size);
    } else if (newlen >= *heap_size) {
        // From 1000 in steps of 500, a new length of 2100 leads to 2500. With a growth of 0, 100
        // bytes and a length of 150, the step is 51 and the loop ends at 151.
        int64_t size = *heap_size;
        // A growth step of 0 would never reach the new length.
        while (newlen >= size) size += growth > 0 ? growth : newlen + 1 - size;
        if (size > INT32_MAX) Fail("(append_buffer) Out of memory!\n");
        // The block must come from the matching allocator, so alloc_fn and realloc_fn have to be
        // given as a pair or both left null. It may move, so data must not point into *heap.
        char* h = static_cast<char*>(realloc_fn != nullptr ? realloc_fn(*heap, int32_t(size))
                                                           : realloc(*heap, size_t(size)));
        if (h == nullptr) Fail("(append_buffer) Out of memory!\n");
        *heap = h;
        *heap_size = int(size);
    }
    memcpy(*heap + offset, data, size_t(length));
    return int(newlen);
}
