// Tests of chunked binary values: the exact "#01" pieces, round trips in
// both modes, reading records over the defaults of a changed record type,
// ARRAY items, the refusals that end the program, and append_buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "dozur/alloc.h"
#include "dozur/chunks.h"
#include "dozur/records.h"
#include "engine/support/forkchild.h"

namespace {

// A record of n bytes: int32 size, int32 iDB, int32 table id, then fill.
std::string Record(int32_t n, int32_t table_id, char fill) {
    // Every byte gets the fill first, then the first 12 are overwritten, so n must be at least 12.
    // The size field equals the real length, which lets a record be read back from a byte stream
    // without any other length.
    std::string r(size_t(n), fill);
    const int32_t idb = 0;
    memcpy(&r[0], &n, 4);
    memcpy(&r[4], &idb, 4);
    memcpy(&r[8], &table_id, 4);
    return r;
}

// Copies from the start of data up to len whatever pos is, so bytes already read are included.
std::string Raw(const COMPR& c) { return std::string(reinterpret_cast<const char*>(c.data), size_t(c.len)); }

// Drains c until COMPR_GetBin returns 0. Each piece keeps its two-byte length in front, so it can
// go straight into COMPR_AddBin.
std::vector<std::string> Pieces(COMPR* c) {
    std::vector<std::string> out;
    // The stored length does not count its own two bytes, hence room for piece_size + 2.
    std::vector<unsigned char> v(size_t(c->piece_size) + 2);
    while (COMPR_GetBin(c, v.data())) {
        uint16_t l;
        memcpy(&l, v.data(), 2);
        out.emplace_back(reinterpret_cast<const char*>(v.data()), size_t(l) + 2);
    }
    return out;
}

// Writes bytes as one STRUCT-free blob: appends raw through add_struct of
// a fake record whose size says the whole length.
void AddBytes(COMPR* c, const std::string& bytes) {
    // The bytes go straight into data with len moved along, so the content needs no size field or
    // record shape. Cutting the input into parts of 1000 does not change the result.
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = std::min<size_t>(1000, bytes.size() - i);
        for (size_t k = 0; k < n; k++) {
            const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
            // Room is checked before each single byte, so one add_memory call per check is enough
            // however long the input is.
            if (c->len + 1 >= c->cap) add_memory(c);
            c->data[c->len++] = b;
        }
        i += n;
    }
}

// Does the reader's side in the order it needs: choose the mode before the first piece, add all
// pieces in sequence, then call COMPR_Reset, which leaves the plain serialised bytes in data. The
// result is copied out before COMPR_Free releases the buffer.
std::string ReadBack(const std::vector<std::string>& pieces, int mode) {
    COMPR r;
    COMPR_Init(&r, -1, -1, -1, -1, -1);
    if (mode == 2) COMPR_Use50(&r);
    for (const auto& p : pieces) COMPR_AddBin(&r, p.data());
    COMPR_Reset(&r);
    std::string out = Raw(r);
    COMPR_Free(&r);
    return out;
}

TEST(Chunks, RunLengthPieceIsExact) {
    COMPR c;
    COMPR_Init(&c, 100, -1, -1, -1, -1);
    AddBytes(&c, std::string(10, 'A') + "B");
    const auto pieces = Pieces(&c);
    ASSERT_EQ(pieces.size(), 1u);
    // Length 7, low byte first, is the three-byte tag, the three-byte run code and one literal.
    // The ten A's become b0 06 41: escape, a count 4 below the run length, then the byte to
    // repeat.
    EXPECT_EQ(tarvel_test::Hex(pieces[0]), "0700" + tarvel_test::Hex("#01") + "b00641" + "42");
    EXPECT_EQ(ReadBack(pieces, 1), std::string(10, 'A') + "B");
    COMPR_Free(&c);

    COMPR e;
    COMPR_Init(&e, 100, -1, -1, -1, -1);
    AddBytes(&e, "\xB0");
    const auto esc = Pieces(&e);
    ASSERT_EQ(esc.size(), 1u);
    // A literal byte equal to the escape is written twice, so the length is 3 + 2 = 5 and the
    // reader cannot take it for the start of a run.
    EXPECT_EQ(tarvel_test::Hex(esc[0]), "0500" + tarvel_test::Hex("#01") + "b0b0");
    EXPECT_EQ(ReadBack(esc, 1), "\xB0");
    COMPR_Free(&e);
}

// Random bytes with some runs (up to 30 long) and escape bytes among them.
std::string Mixed(size_t n) {
    std::string s;
    // The fixed seed gives the same bytes on every call, so a failure can be repeated and two
    // calls with the same n agree.
    std::mt19937 gen(99);
    while (s.size() < n) {
        const uint32_t x = gen();
        // One draw supplies everything: the low five bits pick the kind, so runs and escape bytes
        // each come up about once in 32 draws, and higher bits give the run length and the byte
        // value.
        const int kind = int(x % 32);
        if (kind == 0)
            s += std::string(1 + (x >> 8) % 30, char(x >> 20));
        else if (kind == 1)
            s += "\xB0";
        else
            s += char(x >> 24);
    }
    // The last run may overshoot n, so the surplus is cut off.
    s.resize(n);
    return s;
}

TEST(Chunks, RoundTripsInBothModes) {
    // The tails aim at the edges of the run code. A run of 180 has the count 180 - 4 = 176 = 0xB0,
    // which is the escape byte itself. 439 is 259 + 180, so taking off a longest run of 255 + 4
    // leaves 180 again. Three z's are no longer than a run code, so coding them as a run saves
    // nothing.
    const std::string data = Mixed(10000) + std::string(180, '\xB0') + std::string(180, 'r') +
                             std::string(439, 'q') + std::string(3, 'z');
    for (int mode : {1, 2}) {
        COMPR c;
        COMPR_Init(&c, 4000, -1, -1, -1, -1);
        // The mode is chosen while the buffer is still empty.
        if (mode == 2) COMPR_Use50(&c);
        AddBytes(&c, data);
        const auto pieces = Pieces(&c);
        // With a single piece the check for full pieces below would have nothing to look at.
        ASSERT_GE(pieces.size(), 2u);
        for (size_t i = 0; i < pieces.size(); i++) {
            const std::string& p = pieces[i];
            uint16_t l;
            memcpy(&l, p.data(), 2);
            // The length counts the three tag bytes, so a piece size of 4000 leaves at most 3997
            // for content.
            EXPECT_LE(int(l) - 3, 3997);
            // Every piece but the last is full, short only of a code that did not fit.
            if (i + 1 < pieces.size()) {
                // The longest code takes three bytes, so at most two can stay unused: 3997 - 2 =
                // 3995.
                EXPECT_GE(int(l) - 3, 3995);
            }
            EXPECT_EQ(p.substr(2, 3), mode == 1 ? "#01" : "#50");
        }
        EXPECT_EQ(ReadBack(pieces, mode), data) << mode;
        // No target is needed here, because a call that has nothing to deliver returns 0 without
        // writing.
        EXPECT_EQ(COMPR_GetBin(&c, nullptr), 0);  // nothing left
        COMPR_Free(&c);
    }
}

TEST(Chunks, FiftyModeKeepsOnlyTheFirstTag) {
    COMPR c;
    COMPR_Init(&c, 200, -1, -1, -1, -1);
    COMPR_Use50(&c);
    const std::string rec = Record(3000, 7, 'x') + Record(500, 8, 'y');
    AddBytes(&c, Mixed(3000) + rec);
    // Taken before any piece is drawn, this is the plain serialised form that the reader must
    // arrive at after COMPR_Reset.
    const std::string serial = Raw(c);
    const auto pieces = Pieces(&c);
    // Later pieces are needed, since theirs are the tags that have to be dropped.
    ASSERT_GT(pieces.size(), 2u);
    COMPR r;
    COMPR_Init(&r, -1, -1, -1, -1, -1);
    COMPR_Use50(&r);
    size_t stream = 0;
    for (const auto& p : pieces) {
        COMPR_AddBin(&r, p.data());
        // Five bytes of each piece are not stream: the two-byte length and the three-byte tag.
        stream += p.size() - 5;
    }
    // The three extra bytes are the first piece's tag. Three pieces of 202 bytes, for example,
    // would give 3 * 197 + 3 = 594.
    EXPECT_EQ(size_t(r.len), stream + 3);
    EXPECT_EQ(Raw(r).substr(0, 3), "#50");
    // Until COMPR_Reset the buffer still holds the encoded stream, which opens with this marker
    // right after the tag.
    EXPECT_EQ(Raw(r).substr(3, 9), "z01lumbra");
    COMPR_Reset(&r);
    EXPECT_EQ(Raw(r), serial);
    // Reading has to start at the front of the decoded data.
    EXPECT_EQ(r.pos, 0);
    COMPR_Free(&r);
    COMPR_Free(&c);
}

// Two objects get the same settings and data because drawing pieces uses an object up. One is
// drained through the caller's buffer and the other through allocated copies, and the pieces must
// agree in content, order and number.
TEST(Chunks, CopiesMatchThePieces) {
    for (int mode : {1, 2}) {
        COMPR a, b;
        COMPR_Init(&a, 300, -1, -1, -1, -1);
        COMPR_Init(&b, 300, -1, -1, -1, -1);
        if (mode == 2) {
            COMPR_Use50(&a);
            COMPR_Use50(&b);
        }
        const std::string data = Mixed(2000);
        AddBytes(&a, data);
        AddBytes(&b, data);
        const auto pieces = Pieces(&a);
        size_t i = 0;
        // A null pointer marks the end. Each copy belongs to the caller, who gives it back with
        // myfree.
        while (void* copy = COMPR_GetBinCopy(&b)) {
            uint16_t l;
            memcpy(&l, copy, 2);
            // Checked before pieces[i] is used, so a surplus copy fails the test instead of
            // reading past the vector.
            ASSERT_LT(i, pieces.size());
            EXPECT_EQ(std::string(static_cast<char*>(copy), size_t(l) + 2), pieces[i++]);
            myfree(copy);
        }
        EXPECT_EQ(i, pieces.size());
        COMPR_Free(&a);
        COMPR_Free(&b);
    }
}

// The current record type: 80 bytes, default fill 'D'.
void Init80(void* rec) {
    // Writes the full 80 bytes including the size field, so rec must have room for them.
    const std::string r = Record(80, 5, 'D');
    memcpy(rec, r.data(), r.size());
}

TEST(Chunks, ItemsReadBackOverCurrentDefaults) {
    COMPR c;
    COMPR_Init(&c, 1000, -1, -1, -1, -1);
    const std::string old60 = Record(60, 5, 'o');
    add_item(&c, old60.data());
    ARRAY a;
    ARRAY_Init(&a);
    a.table_id = 9;
    for (char f : {'a', 'b', 'c'}) {
        const std::string r = Record(40, 9, f);
        // r is gone after each turn while add_item reads the items later, so the test relies on
        // the array holding its own copies.
        ARRAY_Add(&a, r.data());
    }
    add_item(&c, &a);
    // 254 is FE 00 00 00 in memory and the ARRAY marker -2 is FE FF FF FF. Their first bytes are
    // equal, so the two can be told apart only by looking at the whole int32.
    const std::string big = Record(254, 6, 'g');  // first byte 0xFE: still a STRUCT
    add_item(&c, big.data());
    // The serialised form: the record, then -2, 3, 9 and the three records.
    std::string expect = old60;
    const int32_t head[3] = {-2, 3, 9};
    expect.append(reinterpret_cast<const char*>(head), 12);
    for (char f : {'a', 'b', 'c'}) expect += Record(40, 9, f);
    expect += big;
    EXPECT_EQ(Raw(c), expect);

    const auto pieces = Pieces(&c);
    COMPR r;
    COMPR_Init(&r, -1, -1, -1, -1, -1);
    for (const auto& p : pieces) COMPR_AddBin(&r, p.data());
    COMPR_Reset(&r);
    COMPR_SetInitFunc(&r, Init80);
    // Peeking does not move pos: the get_item below still reads this same record.
    EXPECT_EQ(peek_tableid(&r), 5);
    unsigned char rec[80];
    // The init function first fills rec with the 80-byte defaults, then the 60 stored bytes are
    // laid over them. The size field stays at 80, the current type's size, although the stored
    // record says 60.
    get_item(&r, rec);
    int32_t size;
    memcpy(&size, rec, 4);
    EXPECT_EQ(size, 80);
    // Bytes 12 to 59 come from the stored record.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 12, 48), std::string(48, 'o'));
    // Bytes 60 to 79 lie beyond the stored record and keep their defaults.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 60, 20), std::string(20, 'D'));

    // Init80 fits only the first record. Without an init function, get_item goes by the size field
    // in the caller's own record.
    COMPR_SetInitFunc(&r, nullptr);
    EXPECT_EQ(peek_tableid(&r), 9);
    ARRAY got;
    // The stored -2 tells get_item to build an ARRAY here, so got is not prepared with ARRAY_Init.
    // The items it receives must be released with ARRAY_Free.
    get_item(&r, &got);
    ASSERT_EQ(got.count, 3);
    EXPECT_EQ(got.table_id, 9);
    EXPECT_EQ(std::string(static_cast<char*>(got.items[2]), 40), Record(40, 9, 'c'));
    ARRAY_Free(&got);
    ARRAY_Free(&a);

    EXPECT_EQ(peek_tableid(&r), 6);
    std::vector<unsigned char> gbuf(254);
    memcpy(gbuf.data(), big.data(), 4);  // the caller's record holds 254 bytes
    get_item(&r, gbuf.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gbuf.data()), 254), big);
    EXPECT_EQ(peek_tableid(&r), 0);  // end of the data
    EXPECT_EQ(r.pos, r.len);
    COMPR_Free(&r);
    COMPR_Free(&c);
}

TEST(Chunks, StructReadingWithoutDefaults) {
    COMPR c;
    COMPR_Init(&c, 1000, -1, -1, -1, -1);
    const std::string r60 = Record(60, 5, 'o');
    add_item(&c, r60.data());
    add_item(&c, r60.data());
    add_int(&c, 1234);
    // get_struct zeroes the 100 bytes behind the stored record.
    std::vector<unsigned char> work(COMPR_WORKSIZE, 0xFF);
    // The length comes from the stored record alone, since the target's first four bytes are 0xFF
    // and hold no usable size. The 0xFF fill also shows how far the zeroing goes: 60 + 100 = 160,
    // so work[160] is the first byte left alone.
    get_struct(&c, work.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(work.data()), 60), r60);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(work.data()) + 60, 100), std::string(100, '\0'));
    EXPECT_EQ(work[160], 0xFF);
    // A caller's record shorter than the stored one (by its size field) is
    // filled only as far as it reaches.
    unsigned char mine[48];
    memset(mine, 'm', sizeof mine);
    const int32_t have = 40;
    // The record declares 40 of its 48 bytes, so the last 8 serve as a guard against writing too
    // far.
    memcpy(mine, &have, 4);
    get_item(&c, mine);
    int32_t size;
    memcpy(&size, mine, 4);
    EXPECT_EQ(size, 40);
    // Of the 60 stored bytes, those from 12 to 39 arrive: 40 - 12 = 28.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine) + 12, 28), std::string(28, 'o'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine) + 40, 8), std::string(8, 'm'));
    // Reading 1234 proves that pos moved over all 60 stored bytes, not just the 40 that were
    // copied.
    EXPECT_EQ(get_int(&c), 1234);
    COMPR_Free(&c);
}

// Skipping walks the same layout as reading, but on bad data it prints a message and returns,
// where get_item ends the program.
TEST(Chunks, SkippingOnlyReports) {
    std::string printed;
    COMPR c;
    COMPR_Init(&c, 1000, -1, -1, -1, -1);
    ARRAY a;
    ARRAY_Init(&a);
    a.table_id = 3;
    const std::string e = Record(20, 3, 'e');
    ARRAY_Add(&a, e.data());
    ARRAY_Add(&a, e.data());
    add_item(&c, &a);
    const std::string r = Record(16, 4, 'r');
    add_item(&c, r.data());
    skip_item(&c);
    // The ARRAY takes three int32 words of header and two records of 20 bytes.
    EXPECT_EQ(c.pos, 12 + 40);
    EXPECT_EQ(peek_tableid(&c), 4);
    skip_item(&c);
    EXPECT_EQ(c.pos, c.len);
    // Invalid data: reported, pos kept.
    add_int(&c, 0);
    testing::internal::CaptureStderr();
    skip_struct(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(get_struct) Invalid data!\n");
    // pos still stands before the four bytes of the bad size word.
    EXPECT_EQ(c.pos, c.len - 4);
    ARRAY_Free(&a);
    COMPR_Free(&c);
}

// A skip never takes pos past len, so a reader looping while pos != len ends:
// data cut short ends the skip at len with "Out of data".
TEST(Chunks, SkippingPastTheEndStopsAtTheEnd) {
    // Offsets in the cases count bytes, four for each entry of ints, so {100, 0} is a buffer of 8
    // bytes whose record claims 100.
    struct Case {
        const char* what;
        std::vector<int32_t> ints;  // the buffer, as int32 words
        int extra;                  // further bytes after them
        int32_t pos;                // where the skip starts
        bool item;                  // skip_item rather than skip_struct
        int32_t want_pos;           // -1: len
        const char* message;
    } cases[] = {
        {"a size reaching past the end", {100, 0}, 0, 0, false, -1, "(get_struct) Out of data!\n"},
        {"the same as an item", {100, 0}, 0, 0, true, -1, "(get_struct) Out of data!\n"},
        {"a size word cut short", {8, 0}, 2, 8, false, -1, "(get_struct) Out of data!\n"},
        {"an ARRAY whose last element runs past the end",
         {-2, 2, 7, 8, 0, 50, 0},
         0,
         0,
         true,
         -1,
         "(get_struct) Out of data!\n"},
        {"an ARRAY header cut short", {-2, 2}, 0, 0, true, -1, "(get_int) Out of data!\n"},
        {"a size that fits exactly", {8, 0}, 0, 0, false, -1, ""},
        {"a size of 0 stays put", {0, 0}, 0, 0, false, 0, "(get_struct) Invalid data!\n"},
        // An element that cannot be passed ends the ARRAY's skip at once,
        // with one message, not one per element it claims.
        {"an ARRAY of a million elements of size 0",
         {-2, 1000000, 7, 0},
         0,
         0,
         true,
         12,
         "(get_struct) Invalid data!\n"},
    };
    // In the ARRAY that runs past the end, the header ends at 12 and the first element at 20; the
    // second claims 50 bytes, up to 70, but len is 28, so pos stops at 28. In the size word cut
    // short, len is 10 and pos 8, which leaves two bytes where four are needed.
    for (const Case& k : cases) {
        COMPR c;
        COMPR_Init(&c, 1000, -1, -1, -1, -1);
        for (int32_t v : k.ints) add_int(&c, v);
        const std::string tail(size_t(k.extra), 'x');
        AddBytes(&c, tail);
        // Set only after all data has been appended, so the skip can start in the middle of the
        // buffer.
        c.pos = k.pos;
        testing::internal::CaptureStderr();
        if (k.item)
            skip_item(&c);
        else
            skip_struct(&c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message) << k.what;
        EXPECT_EQ(c.pos, k.want_pos < 0 ? c.len : k.want_pos) << k.what;
        EXPECT_LE(c.pos, c.len) << k.what;
        COMPR_Free(&c);
    }

    // The loop of a reader that trusts pos ends.
    COMPR c;
    COMPR_Init(&c, 1000, -1, -1, -1, -1);
    add_int(&c, 100);
    add_int(&c, 0);
    testing::internal::CaptureStderr();
    int rounds = 0;
    // The limit of 10 rounds makes a skip that stands still fail the test instead of hanging it.
    // Here the first skip already goes from 0 to len = 8.
    while (c.pos != c.len && rounds < 10) {
        skip_item(&c);
        rounds++;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(c.pos, 8);
    COMPR_Free(&c);
}

TEST(Chunks, PieceSizes) {
    COMPR c;
    COMPR_Init(&c, 4000, -1, -1, -1, -1);
    // Odd positive sizes are rounded down to even ones before the limit of 4000 is applied, so
    // 4001 is accepted as 4000. Negative values are kept as they are.
    struct Case {
        int in, out;
    } cases[] = {{3999, 3998}, {4000, 4000}, {4001, 4000}, {1, 0}, {-3, -3}};
    for (const auto& k : cases) {
        COMPR_SetPieceSize(&c, k.in);
        EXPECT_EQ(c.piece_size, k.out);
    }
    // An empty buffer gives no piece in either mode.
    COMPR_SetPieceSize(&c, 100);
    unsigned char v[110];
    EXPECT_EQ(COMPR_GetBin(&c, v), 0);
    COMPR_Use50(&c);
    EXPECT_EQ(COMPR_GetBin(&c, v), 0);
    EXPECT_EQ(COMPR_GetBinCopy(&c), nullptr);
    // An empty stored value changes nothing.
    const unsigned char empty[2] = {0, 0};
    // A length of 0 means that not even a tag follows, so this must be passed over rather than
    // refused for its missing tag.
    COMPR_AddBin(&c, empty);
    EXPECT_EQ(c.len, 0);
}

// A freed object is empty and can be filled again without COMPR_Init.
TEST(Chunks, FreedObjectIsEmpty) {
    for (int16_t mode : {1, 2}) {
        COMPR c;
        COMPR_Init(&c, 100, -1, -1, -1, -1);
        // Set directly in the field, without COMPR_Use50, so both modes go through the same lines.
        c.mode = mode;
        add_int(&c, 7);
        unsigned char v[110];
        // Drawing a piece first means that COMPR_Free meets an object already in the middle of
        // writing, not a fresh one.
        ASSERT_EQ(COMPR_GetBin(&c, v), 1);
        COMPR_Free(&c);
        EXPECT_EQ(c.len, 0);
        EXPECT_EQ(COMPR_GetBin(&c, v), 0);
        EXPECT_EQ(peek_tableid(&c), 0);
        add_int(&c, 5);
        COMPR_Reset(&c);
        // The plain int32 must come through COMPR_Reset unchanged in both rounds, also when mode
        // was 2 before the object was freed.
        EXPECT_EQ(c.len, 4);
        EXPECT_EQ(get_int(&c), 5);
        COMPR_Free(&c);
        // A second COMPR_Free in a row must find nothing left to release.
        COMPR_Free(&c);
    }
}

TEST(Chunks, DataThatCannotBeReadEndsTheProgram) {
    // Each refusal ends the process, so each case runs in a child. fn is a plain function pointer,
    // which means the lambdas cannot capture anything and must build their own objects.
    struct Case {
        const char* message;
        void (*fn)();
    } cases[] = {
        {"(COMPR_Init) Data-size 4001 too long (max = 4000)!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, 4001, -1, -1, -1, -1);
         }},
        {"(COMPR_SetPieceSize) Data-size 4002 too long (max = 4000)!\n",
         [] {
             COMPR c;
             // COMPR_SetPieceSize rounds before it checks, so 4003 is reported as 4002. COMPR_Init
             // in the case above reports its 4001 unrounded.
             COMPR_Init(&c, 4000, -1, -1, -1, -1);
             COMPR_SetPieceSize(&c, 4003);
         }},
        {"(COMPR_AddBin) Invalid '#99'-encoded data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             const unsigned char v[] = {4, 0, '#', '9', '9', 'x'};
             COMPR_AddBin(&c, v);
         }},
        {"(COMPR_AddBin) Invalid '#01'-encoded data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             // The escape is the last byte, with neither a count nor a second escape behind it.
             const unsigned char v[] = {5, 0, '#', '0', '1', 'a', 0xB0};
             COMPR_AddBin(&c, v);
         }},
        {"(COMPR_AddBin) Invalid '#01'-encoded data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             // The run has its count but lacks the byte to repeat.
             const unsigned char v[] = {5, 0, '#', '0', '1', 0xB0, 7};
             COMPR_AddBin(&c, v);
         }},
        {"(COMPR_Reset) Invalid '#50'-encoded data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             COMPR_Use50(&c);
             const unsigned char v[] = {8, 0, '#', '5', '0', 'n', 'o', 't', 'v', 'z'};
             // In this mode adding a piece only collects the stream. The wrong opening is noticed
             // when COMPR_Reset decodes it.
             COMPR_AddBin(&c, v);
             COMPR_Reset(&c);
         }},
        {"(add_struct) Error: Invalid data (array of arrays!)\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             ARRAY inner;
             ARRAY_Init(&inner);
             ARRAY outer;
             ARRAY_Init(&outer);
             ARRAY_AddNew(&outer, sizeof(ARRAY));
             // The new item has the size of an ARRAY and gets the bytes of an initialised one,
             // which is how add_item can recognise the nesting.
             memcpy(outer.items[0], &inner, sizeof inner);
             add_item(&c, &outer);
         }},
        {"(get_int) Out of data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             add_memory(&c);
             // Three bytes are one short of an int32. What they contain does not matter, since len
             // alone decides.
             c.len = 3;
             get_int(&c);
         }},
        {"(get_struct) Invalid data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             // -7 is neither a usable size nor the ARRAY marker -2.
             add_int(&c, -7);
             unsigned char rec[16];
             get_item(&c, rec);
         }},
        {"(get_struct) Out of data!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, -1, -1, -1, -1);
             add_int(&c, 100);
             unsigned char rec[16];
             get_item(&c, rec);
         }},
        {"(get_struct) Size (2000000) of struct too big (max = 2000000)!\n",
         [] {
             COMPR c;
             COMPR_Init(&c, -1, 2100000, -1, -1, -1);
             // The limit itself is already refused: a record has to be smaller than 2000000 bytes.
             const std::string r = Record(2000000, 1, 'x');
             add_struct(&c, r.data(), 2000000);
             static unsigned char rec[16];
             get_item(&c, rec);
         }},
        {"(COMPR_GetBin) Data-size 4 too small (min = 5)!\n",
         [] {
             COMPR c;
             // COMPR_Init accepts a size of 4, and the refusal comes only when a piece is drawn.
             // The minimum of 5 is the three-byte tag plus two bytes, enough for a doubled escape.
             COMPR_Init(&c, 4, -1, -1, -1, -1);
             add_int(&c, 1);
             unsigned char v[8];
             COMPR_GetBin(&c, v);
         }},
    };
    for (const auto& k : cases) {
        const auto r = tarvel_test::RunInChild(k.fn);
        EXPECT_EQ(r.status, 1) << k.message;
        // The message is searched for within the output, so other text around it does not matter.
        EXPECT_NE(r.output.find(k.message), std::string::npos) << k.message << " got: " << r.output;
    }
}

// Counts calls of both functions below, to show that append_buffer uses the functions passed in
// and does not allocate before it must.
int Allocs = 0;
void* CountingAlloc(int32_t n) {
    Allocs++;
    return malloc(size_t(n));
}
void* CountingRealloc(void* p, int32_t n) {
    Allocs++;
    return realloc(p, size_t(n));
}

TEST(Chunks, AppendBufferMovesToTheHeapOnFirstOverflow) {
    char fixed[10];
    char* heap = nullptr;
    int heap_size = 0;
    // The last numbers are the first heap size, 20, and the growth, 8. The returned length has to
    // be passed into the next call, as append_buffer is told the current length each time.
    int len = append_buffer(0, "abcd", 4, fixed, sizeof fixed, &heap, &heap_size, 20, 8, CountingAlloc,
                            CountingRealloc);
    len = append_buffer(len, "efgh", 4, fixed, sizeof fixed, &heap, &heap_size, 20, 8, CountingAlloc,
                        CountingRealloc);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(std::string(fixed, 8), "abcdefgh");
    len = append_buffer(len, "ij", 2, fixed, sizeof fixed, &heap, &heap_size, 20, 8, CountingAlloc,
                        CountingRealloc);  // 10 does not stay below 10
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap_size, 20);
    EXPECT_EQ(Allocs, 1);
    EXPECT_EQ(std::string(heap, 10), "abcdefghij");
    const std::string more(15, 'k');
    // 10 + 15 = 25 no longer fits in 20, so the heap buffer grows by 8 to 28 and keeps what it
    // held.
    len = append_buffer(len, more.data(), 15, fixed, sizeof fixed, &heap, &heap_size, 20, 8, CountingAlloc,
                        CountingRealloc);
    EXPECT_EQ(len, 25);
    EXPECT_EQ(heap_size, 28);
    EXPECT_EQ(std::string(heap, 25), "abcdefghij" + more);
    free(heap);

    // A first overflow beyond the first heap size: new length plus growth;
    // the runtime's functions by default.
    heap = nullptr;
    // Pointer and size go back to their starting state together, so the next call begins in the
    // fixed buffer again and does not touch the freed block.
    heap_size = 0;
    const std::string big(50, 'b');
    len = append_buffer(0, big.data(), 50, fixed, sizeof fixed, &heap, &heap_size, 20, 8, nullptr, nullptr);
    EXPECT_EQ(len, 50);
    EXPECT_EQ(heap_size, 58);
    EXPECT_EQ(std::string(heap, 50), big);
    free(heap);
}

}  // namespace
