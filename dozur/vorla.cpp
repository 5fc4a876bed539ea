// The Vorla coder and decoder (see vorla.h). The coder keeps one block of
// input, a ring of recent positions per first byte for the match search,
// a 32-bit bit accumulator and a word buffer that goes to the output 65,532
// bytes at a time; the decoder keeps its own copy of the stream and one
// decoded block.
#include "dozur/vorla.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/msg.h"

namespace {

// Shared by both sides: Compress_Init sets it from its argument,
// Uncompress_Init from the stream.
int Comp_Min = 5;

// Largest run one code may take: the decoder writes field + 3 bytes and
// the field holds at most 4,095, so a longer run is coded in pieces.
constexpr int RUN_MAX = 4095;
constexpr int WORDBUF_WORDS = 16383;  // 65,532 bytes
constexpr int BLOCKBUF_SIZE = 1114111;
constexpr int CODE_END = 0x7D2;

// ---- coder state ----
int C_Mode = 0;
int C_Cache = 256;
int32_t C_Counts[256];
unsigned char C_Order[256];
unsigned char C_Grade[256];
bool C_GradesWritten = false;
uint32_t C_LitCode[256];  // literal code of each byte value
int C_LitBits[256];
unsigned char* C_Block = nullptr;
int C_BlockLen = 0;
int32_t* C_RingPos = nullptr;  // 256 x C_Cache
int32_t* C_RingKey = nullptr;
int C_RingHead[256];   // slot the next entry goes to
int C_RingCount[256];  // entries held, up to C_Cache
uint64_t C_Acc = 0;    // pending bits in the low C_AccBits bits
int C_AccBits = 0;
uint32_t* C_Words = nullptr;
int C_WordCount = 0;
unsigned char* C_Out = nullptr;
int C_OutLen = 0;
int C_OutCap = 0;
bool C_OutFailed = false;
int C_OutFirst = 10000;
int C_OutGrowth = 100000;

// ---- decoder state ----
unsigned char* U_In = nullptr;
int U_InCap = 0;
int U_InLen = 0;
int U_Pos = 0;  // next input byte
uint64_t U_Acc = 0;
int U_AccBits = 0;
unsigned char U_ByteOfGrade[256];
unsigned char* U_Block = nullptr;
int U_BlockLen = 0;
int U_BlockOut = 0;  // bytes of the block handed out
bool U_End = false;
bool U_Ready = false;
bool U_RanOut = false;  // a read found the input used up

// Hands the collected words to the output as little-endian bytes.
void FlushWords() {
    static unsigned char bytes[WORDBUF_WORDS * 4];
    for (int i = 0; i < C_WordCount; i++) {
        const uint32_t v = C_Words[i];
        bytes[4 * i] = static_cast<unsigned char>(v);
        bytes[4 * i + 1] = static_cast<unsigned char>(v >> 8);
        bytes[4 * i + 2] = static_cast<unsigned char>(v >> 16);
        bytes[4 * i + 3] = static_cast<unsigned char>(v >> 24);
    }
    write_data(bytes, C_WordCount * 4);
    C_WordCount = 0;
}

inline void PutWord(uint32_t w) {
    C_Words[C_WordCount++] = w;
    if (C_WordCount == WORDBUF_WORDS) FlushWords();
}

// Appends the c low bits of value, most significant first.
inline void PutBits(uint32_t value, int c) {
    assert(c > 0 && c <= 20);
    if (C_AccBits + c < 32) {
        C_Acc = (C_Acc << c) | value;
        C_AccBits += c;
        return;
    }
    const int rest = C_AccBits + c - 32;
    const uint32_t word = static_cast<uint32_t>((C_Acc << (c - rest)) | (value >> rest));
    PutWord(word);
    C_Acc = value & ((1u << rest) - 1u);
    C_AccBits = rest;
}

void SetLiteralCodes() {
    for (int b = 0; b < 256; b++) {
        const int r = C_Grade[b];
        if (r >= 252) {
            C_LitCode[b] = uint32_t(255 - r), C_LitBits[b] = 3;
        } else if (r >= 244) {
            C_LitCode[b] = uint32_t(0x20 + (251 - r)), C_LitBits[b] = 6;
        } else if (r >= 228) {
            C_LitCode[b] = uint32_t(0x50 + (243 - r)), C_LitBits[b] = 7;
        } else if (r >= 196) {
            C_LitCode[b] = uint32_t(0xC0 + (227 - r)), C_LitBits[b] = 8;
        } else {
            C_LitCode[b] = uint32_t(0x700 + (195 - r)), C_LitBits[b] = 11;
        }
    }
}

inline void PutLiteral(unsigned char b) { PutBits(C_LitCode[b], C_LitBits[b]); }

inline int RunWidth(int f) {
    int w = 3;
    while (w < 12 && f >= (1 << w)) w++;
    return w;
}

inline int DistWidth(int d) {
    int w = 8;
    while (w < 20 && d >= (1 << w)) w++;
    return w;
}

inline int LenFieldClass(int lf) { return lf < 16 ? 0 : (lf < 32 ? 1 : 2); }
constexpr int LEN_BITS[3] = {4, 5, 8};

inline int32_t Key4(const unsigned char* p) {
    int32_t k;
    memcpy(&k, p, 4);
    return k;
}

void FreeDecoderBlock() {
    free(U_Block);
    U_Block = nullptr;
}

}  // namespace

void Compress_SetOutputSizes(int first, int growth) {
    C_OutFirst = first > 0 ? first : 10000;
    C_OutGrowth = growth > 0 ? growth : 100000;
}

void Compress_FreeBuffers(void) {
    free(C_Block);
    free(C_Words);
    free(C_RingPos);
    free(C_RingKey);
    C_Block = nullptr;
    C_Words = nullptr;
    C_RingPos = nullptr;
    C_RingKey = nullptr;
}

void write_data(const void* bytes, int count) {
    if (C_OutFailed || count <= 0) return;
    if (C_Out == nullptr || C_OutLen + count >= C_OutCap) {
        int64_t cap = C_Out == nullptr ? C_OutFirst : C_OutCap;
        while (C_OutLen + int64_t(count) >= cap) cap += C_OutGrowth;
        unsigned char* grown =
            cap > INT32_MAX ? nullptr : static_cast<unsigned char*>(realloc(C_Out, size_t(cap)));
        if (grown == nullptr) {
            // The stream is lost; Compress_Finish reports it instead of
            // handing out a truncated one.
            MSG_Print("(write_data) Out of memory!\n");
            C_OutFailed = true;
            return;
        }
        C_Out = grown;
        C_OutCap = int(cap);
    }
    memcpy(C_Out + C_OutLen, bytes, size_t(count));
    C_OutLen += count;
}

int Compress_Init(int mode, int comp_min, int comp_cache) {
    if (comp_min < 5 || comp_min > 256) {
        fprintf(stderr,
                "(Compress_Init) Warning: Comp_Min = %d invalid (must be between 5 and 256) -> using 5.\n",
                comp_min);
        comp_min = 5;
    }
    if (comp_cache < 5 || comp_cache > 4096) {
        fprintf(stderr,
                "(Compress_Init) Warning: Comp_Cache = %d invalid (must be between 5 and 4096) -> using "
                "256.\n",
                comp_cache);
        comp_cache = 256;
    }
    C_Mode = mode;
    Comp_Min = comp_min;
    C_Cache = comp_cache;
    C_Acc = 0;
    C_AccBits = 0;
    C_WordCount = 0;
    C_BlockLen = 0;
    C_GradesWritten = false;

    Compress_FreeBuffers();
    C_Block = static_cast<unsigned char*>(malloc(BLOCKBUF_SIZE));
    C_Words = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * WORDBUF_WORDS));
    C_RingPos = static_cast<int32_t*>(malloc(sizeof(int32_t) * 256 * size_t(C_Cache)));
    C_RingKey = static_cast<int32_t*>(malloc(sizeof(int32_t) * 256 * size_t(C_Cache)));
    if (C_Block == nullptr || C_Words == nullptr || C_RingPos == nullptr || C_RingKey == nullptr) {
        Compress_FreeBuffers();
        return 0;
    }

    // A new output buffer; one handed out earlier belongs to its caller,
    // one never handed out is dropped.
    free(C_Out);
    C_Out = nullptr;
    C_OutLen = 0;
    C_OutCap = 0;
    C_OutFailed = false;
    unsigned char head[13];
    memcpy(head, VORLA_MAGIC, VORLA_MAGICLEN);
    const uint32_t cm = uint32_t(Comp_Min);
    head[9] = static_cast<unsigned char>(cm);
    head[10] = static_cast<unsigned char>(cm >> 8);
    head[11] = static_cast<unsigned char>(cm >> 16);
    head[12] = static_cast<unsigned char>(cm >> 24);
    write_data(head, 13);

    for (int i = 0; i < 256; i++) {
        C_Counts[i] = 0;
        C_Order[i] = static_cast<unsigned char>(i);
    }
    return 1;
}

int Compress_AddData(const void* bytes, int count) {
    if (C_Block == nullptr || C_OutFailed) return 0;
    if (count <= 0) return 1;
    // A block never holds more than VORLA_BLOCKSIZE bytes, so the block
    // buffer keeps its first size whatever the size of the piece.
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        int take = VORLA_BLOCKSIZE - C_BlockLen;
        if (take > count) take = count;
        unsigned char* dst = C_Block + C_BlockLen;
        memcpy(dst, in, size_t(take));
        for (int i = 0; i < take; i++) C_Counts[in[i]]++;
        C_BlockLen += take;
        in += take;
        count -= take;
        if (C_BlockLen == VORLA_BLOCKSIZE) {
            Compress_Block();
            C_BlockLen = 0;
        }
    }
    return C_OutFailed ? 0 : 1;
}

void Compress_SortCounts(const int32_t* counts, unsigned char* order) {
    // Stable insertion by count; equal counts keep their order.
    for (int i = 1; i < 256; i++) {
        const unsigned char b = order[i];
        int j = i - 1;
        while (j >= 0 && counts[order[j]] > counts[b]) {
            order[j + 1] = order[j];
            j--;
        }
        order[j + 1] = b;
    }
}

void Compress_Block(void) {
    if (!C_GradesWritten) {
        Compress_SortCounts(C_Counts, C_Order);
        write_data(C_Order, 256);
        for (int i = 0; i < 256; i++) C_Grade[C_Order[i]] = static_cast<unsigned char>(i);
        SetLiteralCodes();
        C_GradesWritten = true;
    }
    for (int i = 0; i < 256; i++) {
        C_RingHead[i] = 0;
        C_RingCount[i] = 0;
    }

    const unsigned char* blk = C_Block;
    const int len = C_BlockLen;
    const int cmin = Comp_Min;
    const int mlimit = cmin + 255;
    int p = 0;
    while (p < len) {
        const unsigned char u = blk[p];
        // Run of at least four equal bytes that stops short of the block's last byte.
        if (p + 4 < len && blk[p + 1] == u && blk[p + 2] == u && blk[p + 3] == u) {
            int n = 4;
            while (n < RUN_MAX && p + n + 1 < len && blk[p + n] == u) n++;
            const int f = n - 3;
            const int w = RunWidth(f);
            PutBits(uint32_t(0x7C4 + (12 - w)), 11);
            PutBits(uint32_t(f), w);
            PutLiteral(u);
            p += n;
            continue;
        }
        if (!(p < len - cmin - 1)) {
            PutLiteral(u);
            p++;
            continue;
        }
        const int32_t k = Key4(blk + p + 1);
        int32_t* rpos = C_RingPos + size_t(u) * size_t(C_Cache);
        int32_t* rkey = C_RingKey + size_t(u) * size_t(C_Cache);
        int best_m = 0, best_q = -1;
        const int held = C_RingCount[u];
        int idx = C_RingHead[u];
        for (int i = 0; i < held; i++) {
            idx = idx == 0 ? C_Cache - 1 : idx - 1;  // most recent first
            if (rkey[idx] != k) continue;
            const int q = rpos[idx];
            if (!(q < p - cmin)) continue;
            int m = 5;
            while (m < mlimit && p + m < len && q + m < p && blk[q + m] == blk[p + m]) m++;
            if (C_Mode == 0) {
                best_m = m;
                best_q = q;
                break;
            }
            if (m > best_m) {
                best_m = m;
                best_q = q;
            }
        }
        if (best_q >= 0 && C_Mode != 0 && best_m < 10) {
            int lit = 0;
            for (int i = 0; i < best_m; i++) lit += C_LitBits[blk[p + i]];
            const int lf = best_m - cmin;
            const int cost = 11 + DistWidth(p - best_q) + (lf < 0 ? 4 : LEN_BITS[LenFieldClass(lf)]);
            if (lit < cost) best_q = -1;
        }
        if (best_q >= 0 && best_m < cmin) best_q = -1;
        if (best_q >= 0 && p + best_m >= len) best_m = len - p - 1;

        // Remember this position in u's ring, replacing its oldest entry when full.
        rpos[C_RingHead[u]] = p;
        rkey[C_RingHead[u]] = k;
        C_RingHead[u] = C_RingHead[u] + 1 == C_Cache ? 0 : C_RingHead[u] + 1;
        if (C_RingCount[u] < C_Cache) C_RingCount[u]++;

        if (best_q >= 0) {
            const int d = p - best_q;
            const int dw = DistWidth(d);
            const int lf = best_m - cmin;
            const int lc = LenFieldClass(lf);
            PutBits(uint32_t(0x7D9 + 3 * (dw - 8) + lc), 11);
            PutBits(uint32_t(d), dw);
            PutBits(uint32_t(lf), LEN_BITS[lc]);
            p += best_m;
        } else {
            PutLiteral(u);
            p++;
        }
    }
}

int Compress_Finish(unsigned char** out, int* length) {
    *out = nullptr;
    *length = 0;
    if (C_Block == nullptr) return 0;
    Compress_Block();
    C_BlockLen = 0;
    PutBits(CODE_END, 11);
    if (C_AccBits > 0) {
        PutWord(static_cast<uint32_t>(C_Acc << (32 - C_AccBits)));
        C_Acc = 0;
        C_AccBits = 0;
    }
    FlushWords();
    Compress_FreeBuffers();
    if (C_OutFailed) {
        free(C_Out);
        C_Out = nullptr;
        C_OutLen = C_OutCap = 0;
        return 0;
    }
    *out = C_Out;
    *length = C_OutLen;
    C_Out = nullptr;
    C_OutLen = C_OutCap = 0;
    return 1;
}

// ---- decoder ----

namespace {

// The next n bits (n <= 20). At the end of the input the read gives the
// bits of an end code, so a stream that ends after whole words decodes as
// if the end code followed.
uint32_t Uncompress_GetBits(int n) {
    if (U_AccBits < n) {
        if (U_InLen - U_Pos < 4) {
            const int missing = n - U_AccBits;
            U_RanOut = true;
            U_Acc = 0;
            U_AccBits = 0;
            return missing == 3 ? 7u : 210u;
        }
        const uint32_t w = uint32_t(U_In[U_Pos]) | (uint32_t(U_In[U_Pos + 1]) << 8) |
                           (uint32_t(U_In[U_Pos + 2]) << 16) | (uint32_t(U_In[U_Pos + 3]) << 24);
        U_Pos += 4;
        U_Acc = ((U_Acc & ((uint64_t(1) << U_AccBits) - 1)) << 32) | w;
        U_AccBits += 32;
    }
    U_AccBits -= n;
    return static_cast<uint32_t>((U_Acc >> U_AccBits) & ((uint64_t(1) << n) - 1));
}

// Kinds of code.
enum { CODE_LIT, CODE_RUN, CODE_MATCH, CODE_ENDMARK, CODE_BAD };

// Reads one code: a literal's grade, a run's field width or a match's class
// in *arg.
int Uncompress_ReadCodeBits(int* arg) {
    const uint32_t pre = Uncompress_GetBits(3);
    if (pre <= 3) {
        *arg = 255 - int(pre);
        return CODE_LIT;
    }
    if (pre == 4) {
        *arg = 251 - int(Uncompress_GetBits(3));
        return CODE_LIT;
    }
    if (pre == 5) {
        *arg = 243 - int(Uncompress_GetBits(4));
        return CODE_LIT;
    }
    if (pre == 6) {
        *arg = 227 - int(Uncompress_GetBits(5));
        return CODE_LIT;
    }
    if (pre != 7) return CODE_BAD;
    const int v = int(Uncompress_GetBits(8));
    if (v <= 195) {
        *arg = 195 - v;
        return CODE_LIT;
    }
    if (v <= 205) {
        *arg = 12 - (v - 196);
        return CODE_RUN;
    }
    if (v == 210) return CODE_ENDMARK;
    if (v >= 217 && v <= 255) {
        *arg = v - 217;
        return CODE_MATCH;
    }
    return CODE_BAD;
}

// Input that runs out inside a code reads as the end code.
int Uncompress_ReadCode(int* arg) {
    const int kind = Uncompress_ReadCodeBits(arg);
    return U_RanOut ? CODE_ENDMARK : kind;
}

// The byte of the literal behind a run code; -1 for any other code.
int Uncompress_ReadLiteral() {
    int arg = 0;
    if (Uncompress_ReadCode(&arg) != CODE_LIT) return -1;
    return U_ByteOfGrade[arg];
}

}  // namespace

int Uncompress_Init(const void* bytes, int size) {
    U_Ready = false;
    if (size < 0) size = 0;
    if (size > U_InCap) {
        unsigned char* grown = static_cast<unsigned char*>(realloc(U_In, size_t(size)));
        if (grown == nullptr) return 0;
        U_In = grown;
        U_InCap = size;
    }
    if (size > 0) memcpy(U_In, bytes, size_t(size));
    U_InLen = size;
    if (size <= VORLA_MAGICLEN + 4 || memcmp(U_In, VORLA_MAGIC, VORLA_MAGICLEN) != 0) {
        fputs("(Uncompress_Init) Not in Vorla-format!\n", stderr);
        return 0;
    }
    if (size <= VORLA_HEADERSIZE) return 0;
    int32_t cm;
    memcpy(&cm, U_In + 9, 4);
    // A Comp_Min that no coder writes would make match lengths meaningless.
    if (cm < 5 || cm > 256) return 0;
    Comp_Min = cm;
    memcpy(U_ByteOfGrade, U_In + 13, 256);
    if (U_Block == nullptr) {
        U_Block = static_cast<unsigned char*>(malloc(VORLA_BLOCKSIZE));
        if (U_Block == nullptr) return 0;
    }
    U_Pos = VORLA_HEADERSIZE;
    U_Acc = 0;
    U_AccBits = 0;
    U_BlockLen = 0;
    U_BlockOut = 0;
    U_End = false;
    U_RanOut = false;
    U_Ready = true;
    return 1;
}

int Uncompress_Block(void) {
    if (!U_Ready) return -1;
    if (U_End) return 0;
    int len = 0;
    unsigned char* blk = U_Block;
    while (len < VORLA_BLOCKSIZE) {
        int arg = 0;
        const int kind = Uncompress_ReadCode(&arg);
        if (kind == CODE_LIT) {
            blk[len++] = U_ByteOfGrade[arg];
        } else if (kind == CODE_RUN) {
            const int n = int(Uncompress_GetBits(arg)) + 3;
            const int b = Uncompress_ReadLiteral();
            if (U_RanOut) {
                U_End = true;
                break;
            }
            if (b < 0 || n > VORLA_BLOCKSIZE - len) return -1;
            memset(blk + len, b, size_t(n));
            len += n;
        } else if (kind == CODE_MATCH) {
            const int dw = 8 + arg / 3;
            const int d = int(Uncompress_GetBits(dw));
            const int m = int(Uncompress_GetBits(LEN_BITS[arg % 3])) + Comp_Min;
            if (U_RanOut) {
                U_End = true;
                break;
            }
            if (d <= 0 || d > len || m > VORLA_BLOCKSIZE - len) return -1;
            const unsigned char* src = blk + len - d;
            if (d >= m) {
                memcpy(blk + len, src, size_t(m));
            } else {
                for (int i = 0; i < m; i++) blk[len + i] = src[i];
            }
            len += m;
        } else if (kind == CODE_ENDMARK) {
            U_End = true;
            break;
        } else {
            return -1;
        }
    }
    U_BlockLen = len;
    U_BlockOut = 0;
    return len;
}

int Uncompress_Read(void* buf, int n) {
    if (!U_Ready) return -1;
    unsigned char* out = static_cast<unsigned char*>(buf);
    int done = 0;
    while (done < n) {
        if (U_BlockOut == U_BlockLen) {
            if (U_End) break;
            const int got = Uncompress_Block();
            if (got < 0) {
                U_Ready = false;
                return -1;
            }
            if (got == 0) break;
        }
        int take = U_BlockLen - U_BlockOut;
        if (take > n - done) take = n - done;
        memcpy(out + done, U_Block + U_BlockOut, size_t(take));
        U_BlockOut += take;
        done += take;
    }
    return done;
}

void Uncompress_Free(void) {
    free(U_In);
    U_In = nullptr;
    U_InCap = 0;
    U_InLen = 0;
    U_Ready = false;
    FreeDecoderBlock();
}
