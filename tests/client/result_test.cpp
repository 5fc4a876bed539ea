// Decoding of replies into result handles, and the value texts: every reply
// status, every cell type, malformed and truncated replies, the FLOAT display
// table, dates and times, and the BINARY literal text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_internal.h"
#include "common/testutil.h"
#include "engine/values/binlit.h"
#include "foundation/mem.h"

namespace {

// Builds reply bytes by hand, independent of the engine's writers.
struct Reply {
    // Starts with the status byte. Each writer appends to it and returns the same object, so a
    // whole reply chains in one expression that ends in .b.
    std::string b;
    explicit Reply(char status) { b.push_back(status); }
    Reply& byte(char c) {
        b.push_back(c);
        return *this;
    }
    // Takes an int so that tests can pass lengths directly, then narrows it to two bytes in the
    // host's byte order. Negative values go through unchanged, and the malformed-reply tests rely
    // on that.
    Reply& i16(int v) {
        int16_t x = static_cast<int16_t>(v);
        b.append(reinterpret_cast<const char*>(&x), 2);
        return *this;
    }
    Reply& i32(int32_t v) {
        b.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    // Appends bytes with no length in front. Paired with i16() it builds cells whose stated length
    // disagrees with what follows, such as i16(9) before two bytes.
    Reply& raw(const void* p, size_t n) {
        b.append(static_cast<const char*>(p), n);
        return *this;
    }
    Reply& text(const std::string& s) {  // text payload: length counts the NUL
        // "ab" becomes the length 3, then a, b and the NUL. An empty text still has length 1, so a
        // length of 0 can't come from here.
        i16(static_cast<int>(s.size()) + 1);
        b.append(s);
        b.push_back('\0');
        return *this;
    }
    // A column header is the name as a text, one type byte and a four-byte size. For the name "A"
    // that makes 2 + 2 + 1 + 4 = 9 bytes.
    Reply& col(const std::string& name, char type, int32_t size) { return text(name).byte(type).i32(size); }
    Reply& cell(const void* p, int n) { return i16(n).raw(p, static_cast<size_t>(n)); }
    Reply& chr(const std::string& s) { return text(s); }
    Reply& bin(const std::string& bytes) {  // BINARY cell: n+2, then n and the bytes
        // "xyz" gives the outer length 5, the inner length 3 and then the three bytes. A BINARY
        // column's size counts the inner length field too, so size 12 holds at most 10 bytes of
        // value.
        i16(static_cast<int>(bytes.size()) + 2).i16(static_cast<int>(bytes.size()));
        b.append(bytes);
        return *this;
    }
};

// A result as DBexec makes it, freed at scope end.
struct Result {
    // Owned by this struct from constructor to destructor. The loops below declare a new Result
    // for each case, so no rows, message or cached texts carry over.
    DBRESULT* r;
    Result() : r(DBres_New()) {}
    ~Result() { DBresfree(r); }
    // Gives back the offset reached in the reply, or a negative number when the reply couldn't be
    // read. An error reply that is itself well formed gives a positive offset, so the sign doesn't
    // replace the status check.
    int decode(const std::string& bytes) {
        return DBres_Decode(r, 1, bytes.data(), static_cast<int>(bytes.size()));
    }
};

// The cast gives the type byte the same char value whether char is signed or not, so it can be
// passed to col() like the digit types.
const char kBinary = static_cast<char>(0xA6);

// Four bytes: the year as a 16-bit integer in host order, then month and day in one byte each. On
// a little-endian machine 2003-07-13 is D3 07 07 0D.
std::string Date(int y, int m, int d) {
    unsigned char v[4];
    int16_t yy = static_cast<int16_t>(y);
    memcpy(v, &yy, 2);
    v[2] = static_cast<unsigned char>(m);
    v[3] = static_cast<unsigned char>(d);
    return std::string(reinterpret_cast<char*>(v), 4);
}
// Three bytes with no padding, matching the size 3 of the TIME columns below.
std::string Time(int h, int mi, int s) {
    unsigned char v[3] = {static_cast<unsigned char>(h), static_cast<unsigned char>(mi),
                          static_cast<unsigned char>(s)};
    return std::string(reinterpret_cast<char*>(v), 3);
}
// Date and time take 7 bytes, and the pad byte brings the microseconds to offset 8, for 12 bytes
// in all. The pad is not zero, so it would stand out if it reached a text.
std::string Stamp(int y, int m, int d, int h, int mi, int s, int32_t us) {
    std::string v = Date(y, m, d) + Time(h, mi, s);
    v.push_back('\x55');  // pad byte: never shown
    v.append(reinterpret_cast<const char*>(&us), 4);
    return v;
}
// Copies the value's bytes as they lie in memory. Callers name T because it sets the cell's width:
// a plain 7 would be an int of four bytes, while a SMALLINT cell needs two.
template <typename T>
std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string BinaryText(const std::string& bytes) {
    // Three characters per byte plus the NUL is the bound that the worst-case test below checks.
    // The '?' filling means the terminating NUL has to come from the conversion itself.
    std::vector<char> out(bytes.size() * 3 + 1, '?');
    DBres_BinaryToText(out.data(), bytes.data(), static_cast<int>(bytes.size()));
    return out.data();
}

// ---- statuses without a table ---------------------------------------------------------

TEST(ClientDecode, StatusesWithoutTable) {
    struct Case {
        std::string reply;
        int status;
        int count;
        const char* message;
    };
    // Every reply here is complete except the reader failures (BAD_RESPONSE other than "abcd").
    const Case cases[] = {
        {Reply('1').b, DB_COMMAND_OK, 0, ""},
        {Reply('3').i32(5).b, DB_COMMAND_OK, 5, ""},
        {Reply('3').i32(0).b, DB_COMMAND_OK, 0, ""},
        {Reply('-').b, DB_COMMAND_OK, 0, ""},   // BEGIN must wait
        {Reply('\\').b, DB_COMMAND_OK, 0, ""},  // answer to DISCONNECT
        {Reply('Z').b, DB_COMMAND_OK, 0, ""},   // no meaning here
        {Reply('0').byte('b').text("abcd").b, DB_BAD_RESPONSE, 0, "abcd"},
        {Reply('0').b, DB_BAD_RESPONSE, 0, "(DBreset) Result error message missing\n"},
        {Reply('0').byte('a').text("abcd").b, DB_BAD_RESPONSE, 0, "(DBreset) Result error message missing\n"},
        {Reply('0').byte('b').i16(9).raw("ab", 2).b, DB_BAD_RESPONSE, 0,
         "(DBreset) Result error message missing\n"},
        {Reply('3').i16(5).b, DB_BAD_RESPONSE, 0,
         "Syntax error: <integer value> expected (unexpected end of query)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tarvel_test::Hex(c.reply));
        Result res;
        int off = res.decode(c.reply);
        EXPECT_EQ(DBresstatus(res.r), c.status);
        EXPECT_EQ(DBrescount(res.r), c.count);
        EXPECT_EQ(DBrescolumns(res.r), 0);
        EXPECT_STREQ(res.r->message, c.message);
        // An error reply carrying "abcd" is read to its end although its status is
        // DB_BAD_RESPONSE. The other bad responses are failures of the reader, and those give a
        // negative offset.
        if (c.status == DB_BAD_RESPONSE && strcmp(c.message, "abcd") != 0) {
            EXPECT_LT(off, 0);
        } else {
            EXPECT_EQ(off, static_cast<int>(c.reply.size()));
        }
    }
}

TEST(ClientDecode, EmptyTableReadsNoHeaders) {
    // Both table statuses take the same path and differ in the resulting status: '2' is a complete
    // table, '4' a partial one.
    for (char status : {'2', '4'}) {
        Result res;
        // The headers are present but a decoder with 0 rows skips them.
        std::string reply = Reply(status).i32(2).i32(0).col("A", '2', 4).col("B", '0', 9).b;
        // One status byte and two four-byte counts make 9, so the offset stops right before the
        // first header.
        EXPECT_EQ(res.decode(reply), 9);
        EXPECT_EQ(DBresstatus(res.r), status == '2' ? DB_TUPLES_OK : DB_TUPLES_PARTIAL);
        EXPECT_EQ(DBrescount(res.r), 0);
        EXPECT_EQ(DBrescolumns(res.r), 0);
        EXPECT_STREQ(res.r->message, "");
    }
}

// ---- a table of every cell type --------------------------------------------------------

TEST(ClientDecode, TableOfEveryTypeGivesHeadersTextsAndRawValues) {
    const std::string binval("a\x01\x02", 3);
    Reply r('4');
    // The column count comes first, then the row count. The headers and cells below have to match
    // both numbers.
    r.i32(8).i32(2);
    r.col("NAME", '0', 9).col("DATA", kBinary, 12).col("S", '1', 2).col("I", '2', 4);
    r.col("F", '3', 8).col("D", '4', 4).col("T", '5', 3).col("TS", '6', 12);
    // The fixed-width cells S to TS of a row, each as long as its value's bytes.
    auto fixed = [&r](const std::vector<std::string>& cells) {
        for (const std::string& c : cells) r.cell(c.data(), static_cast<int>(c.size()));
    };
    // row 0
    r.chr("Meier").bin(binval);
    std::string s = Bytes<int16_t>(-32768), i = Bytes<int32_t>(123456), f = Bytes<double>(-1234.5);
    // 42 microseconds show the padding to six digits, ".000042", and 9:05:00 shows the leading
    // zeros of a time.
    std::string d = Date(2003, 7, 13), t = Time(9, 5, 0), ts = Stamp(2003, 7, 13, 23, 59, 1, 42);
    fixed({s, i, f, d, t, ts});
    // row 1: empty text and empty BINARY
    r.chr("").bin("");
    std::string s1 = Bytes<int16_t>(7), i1 = Bytes<int32_t>(-1), f1 = Bytes<double>(0.1);
    std::string d1 = Date(1800, 1, 1), t1 = Time(0, 0, 0), ts1 = Stamp(1800, 1, 1, 0, 0, 0, 0);
    fixed({s1, i1, f1, d1, t1, ts1});

    Result res;
    // Reaching exactly the end shows that every header and cell was consumed at its right width.
    // On failure the decoder's own message is printed.
    ASSERT_EQ(res.decode(r.b), static_cast<int>(r.b.size())) << res.r->message;
    EXPECT_EQ(DBresstatus(res.r), DB_TUPLES_PARTIAL);
    // The counts are asserted rather than expected because the loops below index two rows and
    // eight columns.
    ASSERT_EQ(DBrescount(res.r), 2);
    ASSERT_EQ(DBrescolumns(res.r), 8);

    const char* names[] = {"NAME", "DATA", "S", "I", "F", "D", "T", "TS"};
    const int types[] = {DBCOL_CHARACTER, DBCOL_BINARY, DBCOL_SMALLINT, DBCOL_INTEGER,
                         DBCOL_FLOAT,     DBCOL_DATE,   DBCOL_TIME,     DBCOL_TIMESTAMP};
    const int sizes[] = {9, 12, 2, 4, 8, 4, 3, 12};
    for (int c = 0; c < 8; c++) {
        EXPECT_STREQ(DBrescolname(res.r, c), names[c]);
        EXPECT_EQ(DBrescoltype(res.r, c), types[c]);
        EXPECT_EQ(DBrescolsize(res.r, c), sizes[c]);
    }
    // The literals are split because a hex escape in C++ takes in all hex digits that follow, so
    // "\xA70102" would be read as one escape. The cell itself is a printable "a" followed by two
    // unprintable bytes as hex digits between two 0xA7 marks.
    const char* row0[] = {"Meier",
                          "a\xA7"
                          "0102"
                          "\xA7",
                          "-32768",
                          "123456",
                          "-1234.5",
                          "2003-07-13",
                          "09:05:00",
                          "2003-07-13-23.59.01.000042"};
    // An empty text and an empty BINARY both display as an empty string.
    const char* row1[] = {"", "", "7", "-1", "0.1", "1800-01-01", "00:00:00", "1800-01-01-00.00.00.000000"};
    for (int c = 0; c < 8; c++) {
        EXPECT_STREQ(DBresvalue(res.r, 0, c), row0[c]) << "column " << c;
        EXPECT_STREQ(DBresvalue(res.r, 1, c), row1[c]) << "column " << c;
    }
    // Raw values are the bytes as the engine sent them.
    EXPECT_EQ(memcmp(DBresrawvalue(res.r, 0, 4), f.data(), 8), 0);
    // All 12 bytes are compared, so the pad byte that the display text leaves out must still be
    // there in the raw value.
    EXPECT_EQ(memcmp(DBresrawvalue(res.r, 0, 7), ts.data(), 12), 0);
    // The raw BINARY value starts at its inner length, 3 in little-endian order, and not at the
    // outer cell length of 5. The literal is split so that the "a" isn't taken as part of the \x00
    // escape.
    EXPECT_EQ(memcmp(DBresrawvalue(res.r, 0, 1),
                     "\x03\x00"
                     "a\x01\x02",
                     5),
              0);
    EXPECT_STREQ(DBresrawvalue(res.r, 0, 0), "Meier");
}

TEST(ClientDecode, DisplayTextsAreMadeOnceAndCached) {
    std::string i = Bytes<int32_t>(42);
    Reply r('2');
    // The BINARY value is given with an explicit length because its first byte is a NUL, which
    // would end a plain C string at once.
    r.i32(2).i32(1).col("I", '2', 4).col("B", kBinary, 10).cell(i.data(), 4).bin(std::string("\x00\xFF", 2));
    Result res;
    ASSERT_GE(res.decode(r.b), 0);
    for (int c = 0; c < 2; c++) {
        const char* first = DBresvalue(res.r, 0, c);
        // Taken after the first read, which may use space for the new text. From here on the body
        // must not grow.
        int32_t used = res.r->body.chunk_used;
        int32_t chunks = res.r->body.chunk_count;
        // Both sides are char pointers, so this compares addresses: each read must return the very
        // same text, not just an equal one.
        for (int k = 0; k < 1000; k++) ASSERT_EQ(DBresvalue(res.r, 0, c), first);
        // Repeated reads keep nothing more.
        EXPECT_EQ(res.r->body.chunk_used, used);
        EXPECT_EQ(res.r->body.chunk_count, chunks);
    }
    EXPECT_STREQ(DBresvalue(res.r, 0, 0), "42");
    EXPECT_STREQ(DBresvalue(res.r, 0, 1),
                 "\xA7"
                 "00FF"
                 "\xA7");
}

TEST(ClientDecode, ManyRowsAndTheirTextsSpanSeveralChunks) {
    const int rows = 20000;
    Reply r('2');
    // The BINARY values below run from 0 to 10 bytes (k % 11). With the two-byte length field the
    // longest fills the column size of 12 exactly.
    r.i32(3).i32(rows).col("ID", '2', 4).col("NAME", '0', 21).col("B", kBinary, 12);
    for (int k = 0; k < rows; k++) {
        std::string v = Bytes<int32_t>(k);
        r.cell(v.data(), 4)
            .chr("name-" + std::to_string(k))
            .bin(std::string(static_cast<size_t>(k % 11), '\x01'));
    }
    Result res;
    ASSERT_EQ(res.decode(r.b), static_cast<int>(r.b.size()));
    ASSERT_EQ(DBrescount(res.r), rows);
    // Texts made early stay where they are while later ones fill new chunks;
    // cells are found in any order.
    const char* first = DBresvalue(res.r, 0, 0);
    // Runs from the last row back to row 0, so cells are looked up out of order while their texts
    // are being made.
    for (int k = rows - 1; k >= 0; k--) {
        // The expected text comes from the same conversion called directly, so this checks that
        // each cell finds its own bytes. The literal forms are checked in BinaryLiteralText.
        ASSERT_EQ(std::string(DBresvalue(res.r, k, 2)),
                  BinaryText(std::string(static_cast<size_t>(k % 11), '\x01')));
        ASSERT_EQ(std::string(DBresvalue(res.r, k, 1)), "name-" + std::to_string(k));
        ASSERT_EQ(std::string(DBresvalue(res.r, k, 0)), std::to_string(k));
    }
    // Confirms that the data really went past one chunk. Otherwise the pointer checks below would
    // prove little.
    EXPECT_GT(res.r->body.chunk_count, 1);
    EXPECT_STREQ(first, "0");
    // Row 0's text was made before some 60,000 further reads, and its address must still be the
    // same.
    EXPECT_EQ(DBresvalue(res.r, 0, 0), first);
}

// ---- malformed replies ------------------------------------------------------------------

TEST(ClientDecode, MalformedTablesAreBadResponsesAndKeepCompleteRows) {
    std::string i = Bytes<int32_t>(1), s = Bytes<int16_t>(1);
    // The argument is the number of rows the header promises, whatever follows. The columns are an
    // INTEGER and a CHARACTER of size 5.
    auto head = [](int rows) { return Reply('2').i32(2).i32(rows).col("I", '2', 4).col("C", '0', 5); };
    std::string good = head(3).b;
    // Reply has to start with a status byte, so a throwaway 'x' is written and substr(1) drops it
    // again, leaving just the cell bytes to append. The header promises three rows and this
    // supplies the first.
    good += Reply('x').cell(i.data(), 4).chr("ab").b.substr(1);  // one complete row
    struct Case {
        const char* what;
        std::string reply;
        // Rows that were complete before the error. A row that breaks off in its second cell
        // doesn't count, even if its first cell was good.
        int rows_kept;
        const char* message;  // exact, or null: any "Syntax error:" text
    };
    // The entries built on "good" fail in the second row and keep one row. The others fail in the
    // counts, the headers or the first row and keep none.
    const Case cases[] = {
        {"no counts", Reply('2').i16(1).b, 0,
         "Syntax error: <integer value> expected (unexpected end of query)"},
        {"no row count", Reply('2').i32(1).b, 0,
         "Syntax error: <integer value> expected (unexpected end of query)"},
        {"rows without columns", Reply('2').i32(0).i32(1).b, 0, nullptr},
        {"negative columns", Reply('2').i32(-3).i32(1).b, 0, nullptr},
        {"cut in a column name", Reply('2').i32(1).i32(1).i16(5).raw("AB", 2).b, 0,
         "Syntax error: <string value> expected (unexpected end of query)"},
        {"cut before a column size", Reply('2').i32(1).i32(1).text("A").byte('2').i16(4).b, 0,
         "Syntax error: <integer value> expected (unexpected end of query)"},
        {"INTEGER column of size 2", Reply('2').i32(1).i32(1).col("A", '2', 2).cell(s.data(), 2).b, 0,
         nullptr},
        {"TIMESTAMP column of size 8", Reply('2').i32(1).i32(1).col("A", '6', 8).b, 0, nullptr},
        {"CHARACTER column of size 0", Reply('2').i32(1).i32(1).col("A", '0', 0).b, 0, nullptr},
        {"BINARY column of size 1", Reply('2').i32(1).i32(1).col("A", kBinary, 1).b, 0, nullptr},
        {"column of an unknown type", Reply('2').i32(1).i32(1).col("A", 'Z', 1).cell("Z", 1).b, 0,
         "Syntax error: <result value> expected (column 0: type 0x5A, size 1)"},
        {"cut inside a cell", good + Reply('x').i16(4).raw("\x01\x00", 2).b.substr(1), 1,
         "Syntax error: <name> expected (unexpected end of query)"},
        {"cut before a row", good, 1, "Syntax error: <name> expected (unexpected end of query)"},
        {"INTEGER cell of 2 bytes", good + Reply('x').cell(s.data(), 2).chr("x").b.substr(1), 1, nullptr},
        {"CHARACTER cell without NUL", good + Reply('x').cell(i.data(), 4).i16(2).raw("ab", 2).b.substr(1), 1,
         nullptr},
        {"empty CHARACTER cell", good + Reply('x').cell(i.data(), 4).i16(0).b.substr(1), 1, nullptr},
        {"negative cell length", good + Reply('x').i16(-4).raw("abcd", 4).b.substr(1), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result res;
        EXPECT_LT(res.decode(c.reply), 0);
        EXPECT_EQ(DBresstatus(res.r), DB_BAD_RESPONSE);
        EXPECT_EQ(DBrescount(res.r), c.rows_kept);
        if (c.message != nullptr) {
            EXPECT_STREQ(res.r->message, c.message);
        } else {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // "starts with" test.
            EXPECT_EQ(std::string(res.r->message).rfind("Syntax error: ", 0), 0u) << res.r->message;
        }
        // After a failed decode the kept row must still give its texts, although the status is
        // DB_BAD_RESPONSE.
        if (c.rows_kept > 0) {
            EXPECT_STREQ(DBresvalue(res.r, 0, 0), "1");
            EXPECT_STREQ(DBresvalue(res.r, 0, 1), "ab");
        }
    }
}

TEST(ClientDecode, MalformedBinaryCellsAreRefused) {
    // Size 6 leaves room for four bytes of value after the two-byte length field.
    auto head = []() { return Reply('2').i32(1).i32(1).col("B", kBinary, 6); };
    struct Case {
        const char* what;
        std::string reply;
    };
    // The inner length must be the outer length less 2. With an outer length of 5 that is 3, so 7,
    // 1 and -1 are all refused. The last entry agrees with itself, but its 2 + 7 = 9 bytes exceed
    // the column's 6.
    const Case cases[] = {
        {"inner length too long", head().i16(5).i16(7).raw("abc", 3).b},
        {"inner length too short", head().i16(5).i16(1).raw("abc", 3).b},
        {"negative inner length", head().i16(5).i16(-1).raw("abc", 3).b},
        {"cell shorter than its length field", head().i16(1).raw("a", 1).b},
        {"value larger than the column", head().bin("abcdefg").b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result res;
        EXPECT_LT(res.decode(c.reply), 0);
        EXPECT_EQ(DBresstatus(res.r), DB_BAD_RESPONSE);
        EXPECT_EQ(DBrescount(res.r), 0);
    }
    // Exactly the column's size is fine.
    Result ok;
    // Four bytes and their length field take 6, the full column size, so the limit itself is
    // included.
    ASSERT_GE(ok.decode(head().bin("abcd").b), 0) << ok.r->message;
    EXPECT_STREQ(DBresvalue(ok.r, 0, 0), "abcd");
}

TEST(ClientDecode, LongCharacterCellsBeyondTheHeaderSizeAreKept) {
    // Catalogue answers size their columns loosely: a cell may be longer.
    std::string reply = Reply('2').i32(1).i32(1).col("Type", '0', 9).chr("TIMESTAMP").b;
    // "TIMESTAMP" with its NUL takes 10 bytes against a size of 9 and is still accepted. A BINARY
    // cell over its column size is refused, as the test above shows.
    Result res;
    ASSERT_GE(res.decode(reply), 0) << res.r->message;
    EXPECT_STREQ(DBresvalue(res.r, 0, 0), "TIMESTAMP");
}

TEST(ClientDecode, LongErrorMessageIsCutWithMarker) {
    // Twice the length that DB_MSGSIZE allows, so the text has to be cut while it is decoded.
    std::string text(20000, 'x');
    Result res;
    res.decode(Reply('0').byte('b').text(text).b);
    EXPECT_EQ(DBresstatus(res.r), DB_BAD_RESPONSE);
    std::string msg = DBreserror(res.r);
    // One place is left for the NUL. The marker's six characters, newline included, lie within
    // this length and are not added to it.
    EXPECT_EQ(msg.size(), static_cast<size_t>(DB_MSGSIZE - 1));
    EXPECT_EQ(msg.substr(msg.size() - 6), "[...]\n");
}

// ---- error texts ------------------------------------------------------------------------

TEST(ClientResultError, NewlineIsAddedOnce) {
    struct Case {
        std::string message;
        std::string expected;
    };
    std::string longest(DB_MSGSIZE - 1, 'm');  // 9,999 characters: no room left
    // With DB_MSGSIZE at 10,000 this keeps 9,993 characters and adds the six of the marker, 9,999
    // in all. The newline has to be there, so message text gives way to it.
    std::string cut = longest.substr(0, DB_MSGSIZE - 2 - 5) + "[...]\n";
    const Case cases[] = {
        {"abc", "abc\n"},
        {"abc\n", "abc\n"},
        {"", "\n"},
        {"two\nlines", "two\nlines\n"},
        {std::string(DB_MSGSIZE - 2, 'm'), std::string(DB_MSGSIZE - 2, 'm') + "\n"},
        {longest, cut},
    };
    for (const Case& c : cases) {
        Result res;
        // Writes the message straight into the result, without a decode, so that DBreserror is
        // tested alone. The + 1 copies the NUL as well.
        memcpy(res.r->message, c.message.c_str(), c.message.size() + 1);
        EXPECT_EQ(std::string(DBreserror(res.r)), c.expected);
        EXPECT_EQ(std::string(DBreserror(res.r)), c.expected);  // a second call adds nothing
    }
}

// ---- value texts --------------------------------------------------------------------------

std::string FloatText(double v) {
    char out[DB_VALUETEXTSIZE];
    // Type '3' with size 8 is a FLOAT cell, the same pair as the F column in the table test.
    DBres_ValueToText('3', 8, &v, out);
    return out;
}

TEST(ClientValueText, FloatDisplayTable) {
    struct Case {
        double v;
        const char* text;
    };
    // The number of decimals shrinks as the value grows, and trailing zeros go, along with a point
    // that has nothing after it. So 100 prints as "100", while 2.0 / 3 is rounded in its 14th
    // decimal and ends in 7.
    const Case cases[] = {
        {2.5, "2.5"},
        {0.1, "0.1"},
        {100, "100"},
        {0, "0"},
        {-1234.5, "-1234.5"},
        {1e15, "1000000000000000"},
        {1.0 / 3, "0.33333333333333"},  // below 1: 14 decimals
        {2.0 / 3, "0.66666666666667"},
        {10.0 / 3, "3.3333333333333"},   // 1 to 10: 13 decimals
        {100.0 / 3, "33.333333333333"},  // 12
        {1e5 / 3, "33333.333333333"},    // below 1e5: 9
        {1e11 / 3, "33333333333.333"},   // below 1e11: 3
        {1e12 / 3, "333333333333.33"},   // below 1e12: 2
        {1e13 / 3, "3333333333333.3"},   // from 1e12: 1
        {1e-15, "0"},                    // rounds to zero decimals
        {-0.25, "-0.25"},
        {1e12, "1000000000000"},
        {999999999999.5, "999999999999.5"},
        {1e20, "100000000000000000000"},
        {-1e20, "-100000000000000000000"},  // the stored null of FLOAT
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatText(c.v), c.text) << c.v;
    // The largest doubles still fit the text buffer.
    std::string big = FloatText(-1.7976931348623157e308);
    // The minus sign and 309 digits before the point, with no decimals.
    EXPECT_EQ(big.size(), 310u);
}

TEST(ClientValueText, IntegersDatesTimesAndUnknownTypes) {
    struct Case {
        char type;
        std::string value;
        const char* text;
    };
    // The smallest and largest integers check sign and width, and year 5 checks the padding to
    // four digits. A CHARACTER cell, type '0', has no conversion in this function and gets the
    // same text as an unknown type.
    const Case cases[] = {
        {'1', Bytes<int16_t>(-32768), "-32768"},
        {'1', Bytes<int16_t>(32767), "32767"},
        {'2', Bytes<int32_t>(INT32_MIN), "-2147483648"},
        {'2', Bytes<int32_t>(0x7fffffff), "2147483647"},
        {'4', Date(2003, 7, 13), "2003-07-13"},
        {'4', Date(5, 1, 2), "0005-01-02"},
        {'5', Time(9, 5, 0), "09:05:00"},
        {'5', Time(23, 59, 59), "23:59:59"},
        {'6', Stamp(2003, 7, 13, 9, 5, 0, 42), "2003-07-13-09.05.00.000042"},
        {'6', Stamp(2800, 12, 31, 23, 59, 59, 999999), "2800-12-31-23.59.59.999999"},
        {'Z', std::string(8, '\0'), "<datatype unknown>"},
        {'0', std::string("abc", 4), "<datatype unknown>"},
    };
    for (const Case& c : cases) {
        char out[DB_VALUETEXTSIZE];
        // The size is the value's own byte count, so it matches the width of each known type: 2,
        // 4, 4, 3 and 12.
        DBres_ValueToText(c.type, static_cast<int>(c.value.size()), c.value.data(), out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(ClientValueText, BinaryLiteralText) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Printable bytes, from space to '~', stand for themselves and '$' is doubled. A lone
    // unprintable byte becomes '$' and two hex digits, and a run of two or more goes as hex
    // between 0xA7 marks. The byte 0xA7 itself counts as unprintable, so alone it gives "$A7".
    const Case cases[] = {
        {"ab$", "ab$$"},
        {"x\n", "x$0A"},
        {std::string("\x00\xFF\x10", 3),
         "\xA7"
         "00FF10"
         "\xA7"},
        {"", ""},
        {"\xA7", "$A7"},
        {"\xA7\xA7",
         "\xA7"
         "A7A7"
         "\xA7"},
        {" ~", " ~"},
        {"\x1F\x7F",
         "\xA7"
         "1F7F"
         "\xA7"},
        {"a\x01"
         "b\x02"
         "c",
         "a$01b$02c"},
        {"$$\x80", "$$$$$80"},
    };
    for (const Case& c : cases) EXPECT_EQ(BinaryText(c.bytes), c.text) << tarvel_test::Hex(c.bytes);
}

TEST(ClientValueText, BinaryTextReadsBackAsTheSameValue) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 gen(1234);
    for (int round = 0; round < 300; round++) {
        // At most 63 bytes, which fits the 64-byte buffer that the text is read back into.
        int n = static_cast<int>(gen() % 64);
        std::string bytes;
        for (int k = 0; k < n; k++) {
            // Mostly printable with runs of others, to reach every form.
            unsigned r = gen() % 10;
            // Half of the bytes are printable (' ' plus 0 to 94 ends at '~'), a fifth are '$' and
            // the rest can be any value, NUL included.
            bytes.push_back(static_cast<char>(r < 5 ? ' ' + gen() % 95 : (r < 7 ? '$' : gen() % 256)));
        }
        std::string text = BinaryText(bytes);
        // Checks the bound that BinaryText sizes its buffer by. For an empty value both sides are
        // 0.
        ASSERT_LE(text.size(), bytes.size() * 3);
        struct {
            int16_t len;
            char data[64];
        } value;
        // A result of 1 means the text was read. It is asserted because the length and data below
        // mean nothing otherwise.
        ASSERT_EQ(BINARY_FromString(text.c_str(), value.data, &value.len, 64), 1) << tarvel_test::Hex(text);
        ASSERT_EQ(value.len, n);
        // Built with an explicit length, since the value may contain NUL bytes.
        EXPECT_EQ(std::string(value.data, static_cast<size_t>(n)), bytes);
    }
}

TEST(ClientValueText, WorstCaseBinaryTextFitsThreeCharactersPerByte) {
    // Printable and non-printable bytes alternate: every other byte takes 3.
    std::string bytes;
    // Each pair is "$01" and "a", four characters for two bytes, so 500 pairs give 2,000.
    for (int k = 0; k < 1000; k++) bytes += k % 2 ? "a" : "\x01";
    EXPECT_EQ(BinaryText(bytes).size(), 2000u);
    std::string all(1000, '\x05');
    // A single run: two hex digits for each of 1,000 bytes plus the two marks. The full three
    // characters per byte are reached by a lone unprintable byte, as below.
    EXPECT_EQ(BinaryText(all).size(), 2002u);
    std::string single(1, '\x05');
    EXPECT_EQ(BinaryText(single), "$05");
}

// ---- DBfillbinary -----------------------------------------------------------------------------

// A CHARACTER cell longer than its column (SHOW's cells can be) is cut to
// the column's size, NUL included, in the program variable; DBresvalue
// still gives the whole text.
TEST(ClientFillBinary, NeverWritesMoreThanTheColumnsSize) {
    Reply r('2');
    r.i32(3).i32(1);
    r.col("Type", '0', 9).col("Yes", '0', 3).col("Fits", '0', 9);
    r.chr("TIMESTAMP").chr("Yes").chr("INTEGER");
    Result res;
    ASSERT_GE(res.decode(r.b), 0) << res.r->message;
    struct Case {
        int col;
        const char* cut;
        const char* whole;
    } cases[] = {{0, "TIMESTAM", "TIMESTAMP"}, {1, "Ye", "Yes"}, {2, "INTEGER", "INTEGER"}};
    for (const Case& c : cases) {
        const size_t size = static_cast<size_t>(DBrescolsize(res.r, c.col));
        // Larger than any of the column sizes, so a write past the size lands in the '#' filling,
        // where the loop below finds it.
        char out[16];
        memset(out, '#', sizeof out);
        DBfillbinary(res.r, out, 0, c.col);
        EXPECT_STREQ(out, c.cut) << c.col;
        // The size counts the NUL: size 9 leaves eight characters, "TIMESTAM", and size 3 leaves
        // "Ye". From byte 9 or byte 3 on, nothing may have changed.
        for (size_t k = size; k < sizeof out; k++) EXPECT_EQ(out[k], '#') << c.col << " byte " << k;
        EXPECT_STREQ(DBresvalue(res.r, 0, c.col), c.whole);
    }
}

TEST(ClientFillBinary, CopiesEachTypeIntoProgramVariables) {
    std::string i = Bytes<int32_t>(-7), s = Bytes<int16_t>(300), f = Bytes<double>(2.25);
    std::string d = Date(2003, 7, 13), ts = Stamp(2003, 7, 13, 9, 5, 1, 42);
    Reply r('2');
    r.i32(11).i32(1);
    // Size 2 is one character and its NUL. Such a column goes into a single char variable, unlike
    // the longer CN column, which is copied as a C string.
    r.col("C1", '0', 2).col("C1B", '0', 2).col("C1C", '0', 2).col("C1D", '0', 2).col("CN", '0', 9);
    r.col("B", kBinary, 12)
        .col("S", '1', 2)
        .col("I", '2', 4)
        .col("F", '3', 8)
        .col("D", '4', 4)
        .col("TS", '6', 12);
    // Four one-character cases: the code 1, an empty text whose first byte is the NUL (code 0), a
    // letter, and the digit '0', which must stay as it is.
    r.chr(std::string("\x01", 1)).chr("").chr("A").chr("0");
    r.chr("Meier").bin("xyz").cell(s.data(), 2).cell(i.data(), 4).cell(f.data(), 8).cell(d.data(), 4);
    r.cell(ts.data(), 12);
    Result res;
    ASSERT_GE(res.decode(r.b), 0) << res.r->message;

    char c[4] = {'#', '#', '#', '#'};
    DBfillbinary(res.r, &c[0], 0, 0);
    DBfillbinary(res.r, &c[1], 0, 1);
    DBfillbinary(res.r, &c[2], 0, 2);
    DBfillbinary(res.r, &c[3], 0, 3);
    EXPECT_EQ(std::string(c, 4), "10A0");  // codes 1 and 0 become '1' and '0'; no NUL written

    char name[9];
    memset(name, '#', sizeof name);
    DBfillbinary(res.r, name, 0, 4);
    EXPECT_STREQ(name, "Meier");
    // "Meier" and its NUL fill bytes 0 to 5. Byte 6 must be untouched, so a short text isn't
    // padded to the column size.
    EXPECT_EQ(name[6], '#');

    char bin[8];
    memset(bin, '#', sizeof bin);
    DBfillbinary(res.r, bin, 0, 5);
    // The variable receives the inner length 3 and then "xyz", the same layout as the raw value.
    // The sixth byte is still '#'.
    EXPECT_EQ(std::string(bin, 6), std::string("\x03\x00xyz#", 6));  // 5 bytes copied, no more

    int16_t sv = 0;
    int32_t iv = 0;
    double fv = 0;
    // Dates and timestamps arrive in their 4- and 12-byte binary forms, not as text, and the
    // timestamp keeps its pad byte.
    char dv[4], tsv[12];
    DBfillbinary(res.r, &sv, 0, 6);
    DBfillbinary(res.r, &iv, 0, 7);
    DBfillbinary(res.r, &fv, 0, 8);
    DBfillbinary(res.r, dv, 0, 9);
    DBfillbinary(res.r, tsv, 0, 10);
    EXPECT_EQ(sv, 300);
    EXPECT_EQ(iv, -7);
    EXPECT_EQ(fv, 2.25);
    EXPECT_EQ(std::string(dv, 4), d);
    EXPECT_EQ(std::string(tsv, 12), ts);
}

TEST(ClientFillBinaryDeathTest, UnknownTypeEndsTheProgram) {
    // No reply decodes into such a column; a result built by hand has one.
    std::string v = Bytes<int32_t>(1);
    // The block runs in a child process, so the exit ends that process and not the test program.
    // The test passes if the exit code is 1 and the error output matches the pattern. The type is
    // overwritten after a normal decode because the decoder itself refuses 'Z'.
    EXPECT_EXIT(
        {
            Result res;
            ASSERT_GE(res.decode(Reply('2').i32(1).i32(1).col("X", '2', 4).cell(v.data(), 4).b), 0);
            res.r->rows.types[0] = 'Z';
            EXPECT_STREQ(DBresvalue(res.r, 0, 0), "<datatype unknown>");
            int32_t out = 0;
            DBfillbinary(res.r, &out, 0, 0);
        },
        ::testing::ExitedWithCode(1), "\\(DBfillbinary\\) Unknown datatype!");
}

}  // namespace
