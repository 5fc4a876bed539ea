// Byte-level tests of the token codec: buffer growth, exact bytes of every
// writer, every reader against every truncation point and malformed payload,
// and the printable token names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/entry/codec_internal.h"

using tarvel_test::Hex;

namespace {

// Takes a list of ints so that a stream can hold zero bytes and values such as 0xff. Each is
// narrowed to one char and appended by count, so an embedded 0 does not end the string as it would
// in a C literal.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Copies by the used count and not up to a NUL, because lengths and text endings put zero bytes
// inside the stream. Bytes beyond used are leftover storage and stay out of the comparison.
std::string QueryBytes() { return std::string(DB_QueryBuffer.data, DB_QueryBuffer.used); }
std::string ReplyBytes() { return std::string(DB_ResultBuffer.data, DB_ResultBuffer.used); }

// ---- buffer growth ---------------------------------------------------------------------

TEST(CodecBuffer, GrowthIsHalfAgainOrWhatIsNeeded) {
    // Each row gives the state before one write and the capacity it must lead to. The new capacity
    // is the larger of half again the old one and the bytes needed, and a first write gets at
    // least 100000.
    struct Case {
        const char* what;
        int32_t prefill;       // bytes written first (-1: buffer never written)
        int32_t capacity_was;  // capacity after the prefill (checked)
        int32_t write;
        int32_t capacity;
    };
    // Full at 100000, a write of 10 needs 100010, so half again wins with 150000. A write of 50001
    // needs 150001, one more than half again, so the need wins. Filling 99990 + 10 fits exactly
    // and must not grow.
    const Case cases[] = {
        {"first small write", -1, -1, 5, 100000},
        {"first large write", -1, -1, 150000, 150000},
        {"full buffer, small write", 100000, 100000, 10, 150000},
        {"nearly empty, huge write", 10, 100000, 2000000, 2000010},
        {"exactly fills", 99990, 100000, 10, 100000},
        {"past half again", 100000, 100000, 50001, 150001},
        {"large buffer, small write", 3000000, 3000000, 1, 4500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Null data, nothing used and capacity -1 is the state of a buffer before its first write.
        // The large-buffer reset test expects the same capacity again after a reset.
        DBBUFFER b = {nullptr, 0, -1};
        // A prefill of -1 means no write at all, so it is mapped to 0 here; passed on as it is, it
        // would become a huge unsigned vector size.
        std::vector<char> pre(c.prefill > 0 ? c.prefill : 0, 'p');
        if (c.prefill >= 0) {
            // The prefill goes in as one write, so its capacity follows from the first-write rule:
            // 10 bytes give 100000, while 3000000 bytes give exactly 3000000.
            DBBUF_Add(&b, pre.data(), c.prefill);
            EXPECT_EQ(b.capacity, c.capacity_was);
        }
        std::vector<char> w(c.write);
        // A changing pattern shows shifted bytes, which a constant fill would hide. As 7 is odd,
        // the low byte runs through all 256 values before it repeats.
        for (int32_t i = 0; i < c.write; i++) w[i] = static_cast<char>(i * 7);
        DBBUF_Add(&b, w.data(), c.write);
        EXPECT_EQ(b.capacity, c.capacity);
        // Fatal on purpose: the comparison below reads c.write bytes behind the prefill and relies
        // on that many being there.
        ASSERT_EQ(b.used, (c.prefill > 0 ? c.prefill : 0) + c.write);
        // Old and new bytes both survive the reallocation.
        if (c.prefill > 0) {
            // The last prefilled byte borders on the new data, so it shows both a copy that
            // stopped short and a new write that began too early.
            EXPECT_EQ(b.data[c.prefill - 1], 'p');
        }
        EXPECT_EQ(0, memcmp(b.data + (c.prefill > 0 ? c.prefill : 0), w.data(), c.write));
        MEM_Free(b.data);
    }
}

TEST(CodecBuffer, ALongStreamIsCopiedAFewTimesInAll) {
    // 64 MB written a kilobyte at a time: the buffer grows some twenty
    // times, and all its moves together copy no more than three times what
    // it holds.
    DBBUFFER b = {nullptr, 0, -1};
    // 64 * 1024 pieces of 1024 bytes make 67108864 bytes. Growth by a fixed 100000 would take over
    // 600 steps, while growth by half reaches the size in fewer than twenty.
    std::vector<char> piece(1024, 'x');
    int grows = 0;
    int64_t moved = 0;
    for (int i = 0; i < 64 * 1024; i++) {
        // The capacity is taken before the write, since a change across the call is the sign of a
        // growth.
        const int32_t cap = b.capacity;
        DBBUF_Add(&b, piece.data(), static_cast<int32_t>(piece.size()));
        if (b.capacity != cap) {
            grows++;
            // The old capacity is an upper bound for the bytes a growth has to copy. The first
            // allocation starts from -1 and moves nothing, so it adds 0.
            moved += cap > 0 ? cap : 0;
        }
    }
    EXPECT_LE(grows, 30);
    // Each old capacity is at least 1.5 times the one before, so their sum stays below three times
    // the largest (1 + 2/3 + 4/9 + ... = 3). That largest one was outgrown, so it is less than
    // what the buffer now holds.
    EXPECT_LE(moved, 3 * static_cast<int64_t>(b.used));
    MEM_Free(b.data);
}

TEST(CodecBuffer, ResetGivesBackALargeBuffer) {
    // Query and reply each have a global buffer with its own reset function. Pairing them here
    // puts both through the same steps.
    struct Case {
        void (*reset)();
        DBBUFFER* buffer;
    };
    for (const Case& c : {Case{DBquery_reset, &DB_QueryBuffer}, Case{DBresult_reset, &DB_ResultBuffer}}) {
        void (*reset)() = c.reset;
        DBBUFFER* buffer = c.buffer;
        // Earlier tests write to the same global buffer, so it is emptied before its size is
        // measured.
        reset();
        // One byte more than DBBUF_KEEP forces the capacity over the limit, whatever storage the
        // buffer had before.
        std::vector<char> big(DBBUF_KEEP + 1, 'b');
        DBBUF_Add(buffer, big.data(), static_cast<int32_t>(big.size()));
        EXPECT_GT(buffer->capacity, DBBUF_KEEP);
        reset();
        EXPECT_EQ(buffer->used, 0);
        EXPECT_EQ(buffer->capacity, -1) << "given back, made anew by the next write";
        // A write after the release shows that the buffer is usable again and starts from the
        // first capacity, not from its former large one.
        DBBUF_AddByte(buffer, 'z');
        EXPECT_EQ(buffer->capacity, DBBUF_FIRST_CAPACITY);
    }
}

TEST(CodecBuffer, ResetKeepsStorage) {
    // Starting from a reset puts the capacity at or below the keep limit even if an earlier test
    // left a large buffer, so the second reset has no reason to release it.
    DBquery_reset();
    DBquery_addcmd(DBCMD_Begin);
    // The address is remembered because equal capacity alone would not tell kept storage from
    // storage freed and allocated anew.
    char* storage = DB_QueryBuffer.data;
    int32_t cap = DB_QueryBuffer.capacity;
    DBquery_reset();
    EXPECT_EQ(DB_QueryBuffer.used, 0);
    EXPECT_EQ(DB_QueryBuffer.data, storage);
    EXPECT_EQ(DB_QueryBuffer.capacity, cap);

    // The reply buffer follows the same rule through its own reset, so the check is repeated with
    // the storage variable reused.
    DBresult_reset();
    DBresult_ok();
    storage = DB_ResultBuffer.data;
    DBresult_reset();
    EXPECT_EQ(DB_ResultBuffer.used, 0);
    EXPECT_EQ(DB_ResultBuffer.data, storage);
}

// ---- writers ------------------------------------------------------------------------------

TEST(CodecWriters, ExactBytes) {
    // A binary value carries its own 2-byte length, low byte first: 3, then the bytes 'x', 0 and
    // 0xFF. The writer puts the total size in front, 2 + 3 = 5, which gives 0500 0300 7800ff. The
    // inner 0 shows that the copy goes by length and not by NUL.
    const char bin3[] = {3, 0, 'x', 0, static_cast<char>(0xFF)};
    const char raw[] = {1, 2, 3};
    struct Case {
        const char* what;
        // std::function holds both the lambdas without captures and those that refer to the local
        // arrays, which a plain function pointer could not.
        std::function<void()> write;
        std::string hex;
    };
    // Numbers are written low byte first and a text length counts its NUL: "ABCD" becomes 61,
    // 0500, 41424344, 00, and the empty text has length 1. Data tokens have a 2-byte length and
    // data32 tokens a 4-byte one; the variants without a code leave out just the first byte.
    const std::vector<Case> cases = {
        {"name token", [] { DBquery_addtokname(DBTK_Name, "ABCD"); },
         "61050041424344"
         "00"},
        {"string token, empty text", [] { DBquery_addtokstring(DBTK_StringValue, ""); }, "66010000"},
        {"command and bare token",
         [] {
             // A command and a bare token take one byte each with nothing between them, here 'C'
             // (43) and 'W' (57).
             DBquery_addcmd(DBCMD_Select);
             DBquery_addtok(DBTK_Star);
         },
         "4357"},
        {"int token", [] { DBquery_addtokint(DBTK_IntValue, 0x01020304); }, "6404030201"},
        {"negative int", [] { DBquery_addint(-2); }, "feffffff"},
        {"float token", [] { DBquery_addtokfloat(DBTK_FloatValue, 1.0); }, "65000000000000f03f"},
        {"string without code", [] { DBquery_addstring("AB"); }, "0300414200"},
        {"binary cell of 3 bytes", [&] { DBquery_addbinary(bin3); },
         "05000300"
         "7800ff"},
        {"data token", [&] { DBquery_addtokdata(DBTK_INTEGER, raw, 3); },
         "32"
         "0300"
         "010203"},
        {"data32 token", [&] { DBquery_addtokdata32(DBTK_BINARY, raw, 2); },
         "a6"
         "02000000"
         "0102"},
        {"data32 without code", [&] { DBquery_adddata32(raw, 1); },
         "01000000"
         "01"},
        {"data without code", [&] { DBBUF_AddData(&DB_QueryBuffer, raw, 2); },
         "0200"
         "0102"},
        {"raw add", [&] { DBquery_add(raw, 3); }, "010203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The writers append to the global buffer, so without this reset each case would also show
        // the bytes of the cases before it.
        DBquery_reset();
        c.write();
        EXPECT_EQ(Hex(QueryBytes()), c.hex);
    }
}

TEST(CodecWriters, ReplyStatuses) {
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string hex;
    };
    // A reply begins with a status digit in ASCII, so a count of 7 is 33 followed by 07000000. An
    // error is 30, then an error token: code 62, a 2-byte length that includes the NUL, and the
    // text. The wait byte stands alone, without a status.
    const std::vector<Case> cases = {
        {"ok", [] { DBresult_ok(); }, "31"},
        {"rows", [] { DBresult_rows(); }, "32"},
        {"count", [] { DBresult_count(7); }, "3307000000"},
        {"partial", [] { DBresult_rowspartial(); }, "34"},
        {"error", [] { DBresult_error("abcd"); },
         "3062"
         "0500"
         "6162636400"},
        // An error text is plain text, never a format.
        {"error with percent", [] { DBresult_error("%s%n"); },
         "3062"
         "0500"
         "25732"
         "56e00"},
        {"wait byte", [] { DBresult_add("-", 1); }, "2d"},
        {"binary cell",
         [] {
             // The value is a length of 1 and the byte 9, three bytes together, so the cell reads
             // 0300, 0100, 09 with both lengths in it.
             const char v[] = {1, 0, 9};
             DBresult_addbinary(v);
         },
         "0300"
         "0100"
         "09"},
        {"fixed cell",
         [] {
             // A fixed-size value has no length of its own; the cell's outer length of 4 is the
             // one in front of it.
             const char v[] = {4, 3, 2, 1};
             DBresult_adddata(v, 4);
         },
         "0400"
         "04030201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DBresult_reset();
        c.write();
        EXPECT_EQ(Hex(ReplyBytes()), c.hex);
    }
}

TEST(CodecWriters, OverlongTextIsCutToAWellFormedPayload) {
    // Lengths are read as signed 16-bit numbers, so 40000 written uncut would come back as 40000 -
    // 65536 = -25536, which the readers refuse as negative.
    std::string big(40000, 'q');
    DBquery_reset();
    DBquery_addtokstring(DBTK_StringValue, big.c_str());
    char msg[DBTOK_MSGSIZE];
    const char* text = nullptr;
    // Offset 1 steps over the token code, because this reader expects to start at the length.
    int off = DBtok_getstring(1, DB_QueryBuffer.data, DB_QueryBuffer.used, &text, msg);
    // Landing exactly on the end proves that the stored length agrees with the bytes written. It
    // is fatal because text stays null when the read fails.
    ASSERT_EQ(off, DB_QueryBuffer.used);
    EXPECT_EQ(strlen(text), static_cast<size_t>(DBTOK_MAXTEXT));
}

TEST(CodecWriters, ResultTableWithNoRowsKeepsHeaders) {
    DBresult_reset();
    DBresult_rows();
    DBresult_addint(1);
    DBresult_addint(0);
    DBresult_addstring("ID");
    DBresult_addtok(DBTK_INTEGER);
    DBresult_addint(4);
    // After the status come the numbers 1 and 0, then one column: "ID" with length 3 including its
    // NUL, the type code, and 4. The status and the INTEGER code are both the byte 32, so a reader
    // can tell them apart by position alone.
    EXPECT_EQ(Hex(ReplyBytes()),
              "32"
              "01000000"
              "00000000"
              "0300494400"
              "32"
              "04000000");
}

// ---- readers ------------------------------------------------------------------------------

struct ReaderCase {
    // Each row wraps one reader in a common signature, so that a single test can run readers with
    // different value types over every cut of their streams.
    const char* what;
    std::string stream;  // a complete, valid token
    // Runs the reader from offset 0 on the first len bytes; gives its result
    // and describes the value read.
    std::function<int(const char* s, int len, char* msg, std::string* value)> read;
    std::string value;  // expected description of the value read
    // Expected message of a truncated stream; nullptr where the exact end of
    // the stream (length 0) is no failure of its own (checked separately).
    const char* truncated;
    // Expected result and message at length 0 when the reader checks a code first.
    int at_end = -2;
    // Null means that length 0 is treated like any other cut. A non-null text, even an empty one,
    // makes the test compare at_end and this message at length 0 instead.
    const char* at_end_msg = nullptr;
};

// Building a std::string from a null pointer is undefined, and a reader that fails may leave its
// pointer null, so null gets a printable form.
std::string Str(const char* p) { return p ? std::string(p) : std::string("(null)"); }

std::vector<ReaderCase> ReaderCases() {
    // The length 5 counts the four letters and the closing NUL, so the whole payload is 7 bytes
    // and there are 7 shorter cuts to try.
    const std::string text5 = Bytes({5, 0, 'A', 'B', 'C', 'D', 0});
    // Low byte first this is 0x01020304, in decimal the 16909060 expected below.
    const std::string i32 = Bytes({0x04, 0x03, 0x02, 0x01});
    const std::string dbl = Bytes({0, 0, 0, 0, 0, 0, 0xf8, 0x3f});  // 1.5
    const std::string sh = Bytes({0xfe, 0xff});                     // -2
    const std::string data3 = Bytes({3, 0, 7, 8, 9});
    // The same three bytes as data3 behind a 4-byte length, so both data readers must describe
    // them alike as "3:070809".
    const std::string data3_32 = Bytes({3, 0, 0, 0, 7, 8, 9});
    // The readers come in two families whose messages differ in the last word, "query" or
    // "squery". The data readers report a missing <name> too, so they share these texts with the
    // name readers.
    const char* endq_name = "Syntax error: <name> expected (unexpected end of query)";
    const char* ends_name = "Syntax error: <name> expected (unexpected end of squery)";
    // The lambdas below capture this helper by value, since they are called after this function
    // has returned; a reference to it would dangle by then.
    auto text = [](const char* t) { return Str(t); };
    std::vector<ReaderCase> v = {
        {"getshort", sh,
         [](const char* s, int len, char* msg, std::string* out) {
             int16_t x = 0;
             int r = DBtok_getshort(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         "-2", "Syntax error: <short value> expected (unexpected end of query)"},
        {"getint32", i32,
         [](const char* s, int len, char* msg, std::string* out) {
             int32_t x = 0;
             int r = DBtok_getint32(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         "16909060", "Syntax error: <integer value> expected (unexpected end of query)"},
        {"getint", i32,
         [](const char* s, int len, char* msg, std::string* out) {
             int32_t x = 0;
             int r = DBtok_getint(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         "16909060", "Syntax error: <integer value> expected (unexpected end of squery)"},
        {"getdouble", dbl,
         [](const char* s, int len, char* msg, std::string* out) {
             // std::to_string prints six decimals, so the expected text is built with the same
             // call on 1.5 instead of being spelled out.
             double x = 0;
             int r = DBtok_getdouble(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         std::to_string(1.5), "Syntax error: <float value> expected (unexpected end of query)"},
        {"getfloat", dbl,
         [](const char* s, int len, char* msg, std::string* out) {
             double x = 0;
             int r = DBtok_getfloat(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         std::to_string(1.5), "Syntax error: <float value> expected (unexpected end of squery)"},
        {"getnameref", text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             const char* t = nullptr;
             int r = DBtok_getnameref(0, s, len, &t, msg);
             *out = text(t);
             return r;
         },
         "ABCD", endq_name},
        {"getname", text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             const char* t = nullptr;
             int r = DBtok_getname(0, s, len, &t, msg);
             *out = text(t);
             return r;
         },
         "ABCD", ends_name},
        {"getstringref", text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             const char* t = nullptr;
             int r = DBtok_getstringref(0, s, len, &t, msg);
             *out = text(t);
             return r;
         },
         "ABCD", "Syntax error: <string value> expected (unexpected end of query)"},
        {"getstring", text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             const char* t = nullptr;
             int r = DBtok_getstring(0, s, len, &t, msg);
             *out = text(t);
             return r;
         },
         "ABCD", "Syntax error: <string value> expected (unexpected end of squery)"},
        {"getdataref", data3,
         [](const char* s, int len, char* msg, std::string* out) {
             // After a failed read n may still be -1 and p null, so the description is formed from
             // them just when the result is not negative.
             int n = -1;
             const char* p = nullptr;
             int r = DBtok_getdataref(0, s, len, &n, &p, msg);
             *out = r < 0 ? "" : std::to_string(n) + ":" + Hex(p, n);
             return r;
         },
         "3:070809", endq_name},
        {"SQUERY_GetValue", data3,
         [](const char* s, int len, char* msg, std::string* out) {
             int n = -1;
             const char* p = nullptr;
             int r = SQUERY_GetValue(0, s, len, &n, &p, msg);
             *out = r < 0 ? "" : std::to_string(n) + ":" + Hex(p, n);
             return r;
         },
         "3:070809", ends_name},
        {"getdataref32", data3_32,
         [](const char* s, int len, char* msg, std::string* out) {
             int32_t n = -1;
             const char* p = nullptr;
             int r = DBtok_getdataref32(0, s, len, &n, &p, msg);
             *out = r < 0 ? "" : std::to_string(n) + ":" + Hex(p, n);
             return r;
         },
         "3:070809", endq_name},
        {"readshort", "c" + sh,
         [](const char* s, int len, char* msg, std::string* out) {
             // This reader and those below check a code byte before the payload. With no byte at
             // all they give -1 and an empty message; with the code there and the payload cut they
             // give the payload's message.
             int16_t x = 0;
             int r = DBtok_readshort(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         "-2", "Syntax error: <short value> expected (unexpected end of query)", -1, ""},
        {"readint", "d" + i32,
         [](const char* s, int len, char* msg, std::string* out) {
             int32_t x = 0;
             int r = DBtok_readint(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         "16909060", "Syntax error: <integer value> expected (unexpected end of squery)", -1, ""},
        {"readfloat", "e" + dbl,
         [](const char* s, int len, char* msg, std::string* out) {
             double x = 0;
             int r = DBtok_readfloat(0, s, len, &x, msg);
             *out = std::to_string(x);
             return r;
         },
         std::to_string(1.5), "Syntax error: <float value> expected (unexpected end of squery)", -1, ""},
        {"readname", "a" + text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             const char* t = nullptr;
             int r = DBtok_readname(0, s, len, &t, msg);
             *out = text(t);
             return r;
         },
         "ABCD", ends_name, -1, ""},
        {"readstring", "f" + text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             const char* t = nullptr;
             int r = DBtok_readstring(0, s, len, &t, msg);
             *out = text(t);
             return r;
         },
         "ABCD", "Syntax error: <string value> expected (unexpected end of squery)", -1, ""},
        {"geterror", "b" + text5,
         [=](const char* s, int len, char* msg, std::string* out) {
             // Unlike the other text readers, this one is checked for its pointer after a failure
             // as well, so the value built from t matters in both outcomes.
             const char* t = nullptr;
             int r = DBtok_geterror(0, s, len, &t, msg);
             // On failure the out-parameter carries the failure text.
             *out = text(t);
             return r;
         },
         "ABCD", "Syntax error: <string value> expected (unexpected end of query)", -1, ""},
    };
    return v;
}

TEST(CodecReaders, EveryTruncationPointFails) {
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.what);
        const int full = static_cast<int>(c.stream.size());
        // The complete token reads back and the offset lands behind it.
        {
            // The buffer starts with old text so that a reader which leaves it alone is noticed; a
            // good read has to clear it.
            char msg[DBTOK_MSGSIZE] = "stale";
            std::string value;
            // The result of a good read is the offset of the next unread byte. Reading from 0,
            // that equals the stream size, for example 5 for a code and a 4-byte integer.
            EXPECT_EQ(c.read(c.stream.data(), full, msg, &value), full);
            EXPECT_EQ(value, c.value);
            EXPECT_STREQ(msg, "") << "a successful read leaves no stale message";
        }
        // Any shorter stream fails with the reader's own message. The stream
        // is copied to a buffer of exactly len bytes so that ASan catches any
        // read past its end.
        for (int len = 0; len < full; len++) {
            SCOPED_TRACE("length " + std::to_string(len));
            std::vector<char> cut(c.stream.begin(), c.stream.begin() + len);
            char msg[DBTOK_MSGSIZE] = "stale";
            std::string value;
            // data() of an empty vector may be null, so length 0 passes a valid pointer to an
            // empty text instead.
            int r = c.read(len ? cut.data() : "", len, msg, &value);
            if (len == 0 && c.at_end_msg != nullptr) {
                EXPECT_EQ(r, c.at_end);
                EXPECT_STREQ(msg, c.at_end_msg);
                // The checks below ask for the truncation message, which the code-checking readers
                // do not give when nothing at all is left.
                continue;
            }
            EXPECT_LT(r, 0);
            EXPECT_STREQ(msg, c.truncated);
            // c.what is turned into a std::string because == on two char pointers would compare
            // addresses and not the names.
            if (std::string(c.what) == "geterror") {
                EXPECT_EQ(value, c.truncated);
            }
        }
    }
}

TEST(CodecReaders, MalformedPayloadsAreRefused) {
    struct Case {
        const char* what;
        std::string stream;
        bool data;  // a data payload rather than a text payload
    };
    // 0xff 0xff reads as -1 and 0xfe 0xff as -2. A text needs at least length 1 for its NUL, so 0
    // is refused. In the third case the length 3 fits the stream, but the last counted byte is 'C'
    // and not NUL.
    const Case cases[] = {
        {"text of length 0", Bytes({0, 0, 'A'}), false},
        {"negative text length", Bytes({0xff, 0xff, 'A', 0}), false},
        {"text without its NUL last", Bytes({3, 0, 'A', 'B', 'C'}), false},
        {"text longer than the stream", Bytes({9, 0, 'A', 0}), false},
        {"negative data length", Bytes({0xfe, 0xff, 1, 2}), true},
        {"data longer than the stream", Bytes({5, 0, 1, 2}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy lets the address sanitizer catch a reader that trusts a length
        // of 9 or 5 with just two payload bytes there.
        std::vector<char> s(c.stream.begin(), c.stream.end());
        char msg[DBTOK_MSGSIZE] = "stale";
        int len = static_cast<int>(s.size());
        if (c.data) {
            // 42 occurs in none of the streams as a length, so finding it afterwards shows that
            // nothing was stored.
            int n = 42;
            const char* p = nullptr;
            EXPECT_EQ(SQUERY_GetValue(0, s.data(), len, &n, &p, msg), -2);
            EXPECT_STREQ(msg, "Syntax error: <name> expected (unexpected end of squery)");
            EXPECT_EQ(n, 42) << "out-parameter untouched";
        } else {
            const char* t = nullptr;
            EXPECT_EQ(DBtok_getname(0, s.data(), len, &t, msg), -2);
            EXPECT_STREQ(msg, "Syntax error: <name> expected (unexpected end of squery)");
            EXPECT_EQ(t, nullptr);
        }
    }
    // A data payload of length 0 is a valid empty value.
    const std::string empty = Bytes({0, 0});
    // Starting from -1 proves that the 0 checked below was written by the reader. The returned
    // offset is 2 because the length field is all there is to consume.
    int n = -1;
    const char* p = nullptr;
    char msg[DBTOK_MSGSIZE];
    EXPECT_EQ(SQUERY_GetValue(0, empty.data(), 2, &n, &p, msg), 2);
    EXPECT_EQ(n, 0);
}

TEST(CodecReaders, CodeReadersAtAndBeyondTheEnd) {
    const std::string s = "Cx";
    struct Case {
        const char* what;
        // Both code readers share this signature and differ in the message they give beyond the
        // end, so one set of checks serves for both.
        int (*read)(int, const char*, int, char*, char*);
        const char* beyond;
    };
    const Case cases[] = {
        {"getcode", DBtok_getcode, "Syntax error: %s expected (unexpected end of query)"},
        {"gettoken", DBtok_gettoken, "Syntax error: %s expected (unexpected end of squery)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char code = 0;
        char msg[DBTOK_MSGSIZE] = "stale";
        EXPECT_EQ(c.read(0, s.data(), 2, &code, msg), 1);
        EXPECT_EQ(code, 'C');
        EXPECT_STREQ(msg, "");
        // At the exact end: 'x' without moving.
        code = 0;
        // An offset equal to the length is still legal and can be asked for again: the reader
        // supplies an end code that is not in the stream and returns the same offset.
        EXPECT_EQ(c.read(2, s.data(), 2, &code, msg), 2);
        EXPECT_EQ(code, DBTK_End);
        // Beyond the end: failure with the "%s" left unfilled.
        code = 0;
        // Offset 3 is past a stream of 2 bytes. The message keeps its "%s" because the reader does
        // not know which token its caller wanted, and code keeps the 0 set before the call.
        EXPECT_LT(c.read(3, s.data(), 2, &code, msg), 0);
        EXPECT_STREQ(msg, c.beyond);
        EXPECT_EQ(code, 0);
    }
}

TEST(CodecReaders, SelectBodyWithoutFinalEndReadsComplete) {
    DBquery_reset();
    DBquery_addcmd(DBCMD_Select);
    DBquery_addtok(DBTK_Star);
    DBquery_addtok(DBTK_From);
    DBquery_addtokname(DBTK_Name, "T1");
    // s points straight into the global query buffer, so nothing may be written to or reset in it
    // while the loop reads.
    const char* s = DB_QueryBuffer.data;
    int len = DB_QueryBuffer.used;
    char msg[DBTOK_MSGSIZE];
    char code;
    std::string codes;
    // Offset 1 skips the command byte. The rest is 'W' at 1, 'v' at 2, 'a' at 3, the length in 4
    // and 5, and "T1" with its NUL in 6 to 8, so len is 9.
    int off = 1;
    for (;;) {
        off = DBtok_gettoken(off, s, len, &code, msg);
        ASSERT_GE(off, 0) << msg;
        codes.push_back(code);
        // The end code does not move the offset, so without this break the loop would read it
        // forever.
        if (code == DBTK_End) break;
        if (code == DBTK_Name) {
            const char* name;
            // A name token has a payload that must be consumed before the next code is read;
            // otherwise the length byte 3 would be taken for a code.
            off = DBtok_getname(off, s, len, &name, msg);
            ASSERT_GE(off, 0);
            EXPECT_STREQ(name, "T1");
            EXPECT_EQ(name, s + 6) << "readers point into the stream";
        }
    }
    // The final 'x' comes from the reader and not from the stream, which is why off still equals
    // len afterwards.
    EXPECT_EQ(codes, "Wvax");
    EXPECT_EQ(off, len);
}

TEST(CodecReaders, ExpectResults) {
    // Two bare codes are enough here, 'a' for a name and 'd' for an integer, since the check looks
    // at the code and not at a payload.
    const std::string s = "ad";
    char msg[DBTOK_MSGSIZE] = "stale";
    EXPECT_EQ(DBtok_expect(0, s.data(), 2, DBTK_Name, msg), 1);
    EXPECT_STREQ(msg, "");

    // The call before has cleared msg, so it is filled again; otherwise an empty result would
    // prove nothing.
    strcpy(msg, "stale");
    EXPECT_EQ(DBtok_expect(1, s.data(), 2, DBTK_Name, msg), -2);
    EXPECT_STREQ(msg, "Syntax error: <identifier value> expected (found <integer value>)");

    strcpy(msg, "stale");
    EXPECT_EQ(DBtok_expect(2, s.data(), 2, DBTK_Name, msg), -1);
    EXPECT_STREQ(msg, "") << "no message at the exact end, and no stale one either";

    strcpy(msg, "stale");
    // Beyond the end the result is -2, as for a wrong code, but without a message. A caller that
    // must tell the two apart has to look at the text as well.
    EXPECT_EQ(DBtok_expect(3, s.data(), 2, DBTK_Name, msg), -2);
    EXPECT_STREQ(msg, "");

    // Codes of 0x80 and above are named and compared as bytes.
    const std::string t = Bytes({0xF6});
    // As a signed char 0xF6 is -10, so a comparison or name lookup that does not go through
    // unsigned bytes would miss it.
    EXPECT_EQ(DBtok_expect(0, t.data(), 1, DBTK_DATABASES, msg), 1);
    EXPECT_EQ(DBtok_expect(0, t.data(), 1, DBTK_TABLES, msg), -2);
    EXPECT_STREQ(msg, "Syntax error: TABLES expected (found DATABASES)");
}

TEST(CodecReaders, ErrorReplyDecodes) {
    const std::string reply = Bytes({'0', 'b', 5, 0, 'a', 'b', 'c', 'd', 0});
    const char* text = nullptr;
    char msg[DBTOK_MSGSIZE];
    // Reading starts behind the status byte: 1 for the code, 2 for the length and 5 for the text
    // bring the offset from 1 to 9, the full size.
    EXPECT_EQ(DBtok_geterror(1, reply.data(), static_cast<int>(reply.size()), &text, msg), 9);
    EXPECT_STREQ(text, "abcd");

    // A wrong code: the failure text is given through the out-parameter.
    const std::string bad = Bytes({'0', 'a', 1, 0, 0});
    // Apart from its code this reply is well formed, with an empty text of length 1, so the
    // refusal can come from the code alone.
    EXPECT_EQ(DBtok_geterror(1, bad.data(), static_cast<int>(bad.size()), &text, msg), -2);
    EXPECT_STREQ(text, "Syntax error: Fehlermeldung expected (found <identifier value>)");
}

// ---- printable names ----------------------------------------------------------------------

TEST(CodecNames, AllNamedCodes) {
    struct Case {
        // The code is kept as an int because it also serves as an index below; as a signed char,
        // 0xA7 and the codes above it would be negative.
        int code;
        const char* name;
    };
    const Case named[] = {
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
    // Adding or dropping a row means changing this number too, so a named code cannot vanish from
    // the table unnoticed and then be expected as unknown below.
    ASSERT_EQ(sizeof named / sizeof named[0], 76u);
    bool is_named[256] = {};
    for (const Case& c : named) {
        SCOPED_TRACE(c.code);
        char buf[DBTOK_NAMESIZE];
        DBtok_name(static_cast<char>(c.code), buf);
        EXPECT_STREQ(buf, c.name);
        // Marking the codes seen here lets the next loop cover the rest of the 256 byte values, 0
        // included, without a second list.
        is_named[c.code] = true;
    }
    // Every other byte, among them the codes in use without a name, prints
    // as unknown.
    for (int code = 0; code < 256; code++) {
        if (is_named[code]) continue;
        SCOPED_TRACE(code);
        char buf[DBTOK_NAMESIZE];
        DBtok_name(static_cast<char>(code), buf);
        EXPECT_STREQ(buf, "<unknown token>");
    }
    // These codes are used in streams but have no printable name. They go through DBtok_namestr,
    // which returns the text instead of filling a buffer, so both ways of asking must agree.
    for (char code : {DBTK_OrderBy, DBTK_ON, DBTK_BINARY, DBTK_STOP, DBTK_Unknown})
        EXPECT_STREQ(DBtok_namestr(code), "<unknown token>");
}

}  // namespace
