// Tests of the Vorla coder and decoder: exact streams for small inputs, the
// codes chosen for runs, matches and rare bytes (read back by a bit parser
// written here from the stream layout, independent of the decoder), block
// boundaries, round trips, and damaged streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "dozur/vorla.h"

namespace {

std::string Compress(const std::string& in, int mode = 0, int cmin = 5, int cache = 64, size_t piece = 0) {
    EXPECT_EQ(Compress_Init(mode, cmin, cache), 1);
    if (piece == 0) piece = in.size() == 0 ? 1 : in.size();
    for (size_t off = 0; off < in.size(); off += piece) {
        const size_t n = std::min(piece, in.size() - off);
        EXPECT_EQ(Compress_AddData(in.data() + off, int(n)), 1);
    }
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(Compress_Finish(&out, &len), 1);
    std::string s(reinterpret_cast<char*>(out), size_t(len));
    free(out);
    return s;
}

std::string Decompress(const std::string& z, int portion = 100000, int* status = nullptr) {
    std::string out;
    if (Uncompress_Init(z.data(), int(z.size())) != 1) {
        if (status) *status = -2;
        return out;
    }
    std::vector<char> buf(static_cast<size_t>(portion));
    for (;;) {
        const int got = Uncompress_Read(buf.data(), portion);
        if (got < 0) {
            if (status) *status = -1;
            return out;
        }
        out.append(buf.data(), size_t(got));
        if (got < portion) break;
    }
    if (status) *status = 0;
    return out;
}

// One code of a stream; its text is "L<byte>" literal, "R<count>x<byte>"
// run, "M<dist>,<len>" match, "E" end, "?" anything else. Kept as numbers
// (texts only when asked for): a long stream has millions of codes.
struct Code {
    char kind;
    int a = 0, b = 0;  // L: byte; R: count, byte; M: distance, length
    std::string Text() const {
        switch (kind) {
            case 'L': return "L" + std::to_string(a);
            case 'R': return "R" + std::to_string(a) + "x" + std::to_string(b);
            case 'M': return "M" + std::to_string(a) + "," + std::to_string(b);
            default: return std::string(1, kind);
        }
    }
};

// Reads the codes of a stream straight from its layout. Also checks that no
// match reaches before its block's start.
struct Parsed {
    std::vector<Code> codes;
    std::vector<int> literal_bits;  // bit length of every literal code
    bool reaches_back = false;
};

Parsed ParseCodes(const std::string& z) {
    Parsed r;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(z.data());
    int32_t cmin;
    memcpy(&cmin, s + 9, 4);
    const unsigned char* order = s + 13;
    size_t pos = 269;
    uint64_t acc = 0;
    int bits = 0;
    auto get = [&](int n) -> uint32_t {
        while (bits < n) {
            if (pos + 4 > z.size()) return 0xFFFFFFFFu;
            uint32_t w = uint32_t(s[pos]) | uint32_t(s[pos + 1]) << 8 | uint32_t(s[pos + 2]) << 16 |
                         uint32_t(s[pos + 3]) << 24;
            pos += 4;
            acc = (acc << 32) | w;
            bits += 32;
        }
        bits -= n;
        return uint32_t((acc >> bits) & ((uint64_t(1) << n) - 1));
    };
    long inblock = 0;
    auto literal = [&](int* nbits) -> int {
        // Longest code first: the 11-bit class begins with 111.
        uint32_t p = get(3);
        if (p <= 3) {
            *nbits = 3;
            return order[255 - p];
        }
        if (p == 4) {
            *nbits = 6;
            return order[251 - get(3)];
        }
        if (p == 5) {
            *nbits = 7;
            return order[243 - get(4)];
        }
        if (p == 6) {
            *nbits = 8;
            return order[227 - get(5)];
        }
        uint32_t v = get(8);
        if (v <= 195) {
            *nbits = 11;
            return order[195 - v];
        }
        return -1000 - int(v);
    };
    for (int guard = 0; guard < 10000000; guard++) {
        int nb = 0;
        const int lit = literal(&nb);
        if (lit >= 0) {
            r.codes.push_back({'L', lit});
            r.literal_bits.push_back(nb);
            inblock++;
        } else {
            const int v = -1000 - lit;
            if (v >= 196 && v <= 205) {
                const int w = 12 - (v - 196);
                const int f = int(get(w));
                int lb = 0;
                const int b = literal(&lb);
                r.literal_bits.push_back(lb);
                r.codes.push_back({'R', f + 3, b});
                inblock += f + 3;
            } else if (v == 210) {
                r.codes.push_back({'E'});
                break;
            } else if (v >= 217 && v <= 255) {
                const int x = v - 217;
                const int d = int(get(8 + x / 3));
                const int lenbits[3] = {4, 5, 8};
                const int m = int(get(lenbits[x % 3])) + cmin;
                if (d > inblock) r.reaches_back = true;
                r.codes.push_back({'M', d, m});
                inblock += m;
            } else {
                r.codes.push_back({'?'});
                break;
            }
        }
        if (inblock >= VORLA_BLOCKSIZE) inblock -= VORLA_BLOCKSIZE;
    }
    return r;
}

std::string Lits(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += "L" + std::to_string(int(c)) + " ";
    return out;
}

std::string Join(const std::vector<Code>& v) {
    std::string out;
    for (const Code& x : v) out += x.Text() + " ";
    return out;
}

std::string Pseudo(size_t n, uint32_t seed, int alphabet) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char('a' + (x >> 16) % uint32_t(alphabet));
    }
    return s;
}

TEST(Vorla, EmptyInputIsHeaderGradeTableAndEndWord) {
    const std::string z = Compress("");
    ASSERT_EQ(z.size(), 273u);
    EXPECT_EQ(z.substr(0, 9), "z01lumbra");
    EXPECT_EQ(tarvel_test::Hex(z.substr(9, 4)), "05000000");
    for (int i = 0; i < 256; i++) EXPECT_EQ((unsigned char)z[13 + i], i);
    EXPECT_EQ(tarvel_test::Hex(z.substr(269)), "000040fa");
    int st = 1;
    EXPECT_EQ(Decompress(z, 10, &st), "");
    EXPECT_EQ(st, 0);
}

TEST(Vorla, AbcGivesExactStream) {
    const std::string z = Compress("abc");
    ASSERT_EQ(z.size(), 273u);
    EXPECT_EQ(tarvel_test::Hex(z.substr(9, 4)), "05000000");
    std::string expect_order;
    for (int b = 0; b < 256; b++)
        if (b < 'a' || b > 'c') expect_order += char(b);
    expect_order += "abc";
    EXPECT_EQ(z.substr(13, 256), expect_order);
    EXPECT_EQ(tarvel_test::Hex(z.substr(269)), "00207d44");
    EXPECT_EQ(Decompress(z), "abc");
}

TEST(Vorla, RunsNeverTakeTheBlocksLastByte) {
    struct Case {
        std::string in;
        std::string codes;
    } cases[] = {
        // Four equal bytes at the end: four literals.
        {"xAAAA", Lits("xAAAA") + "E "},
        // Five: a run of four, then the last byte as a literal.
        {"xAAAAA", "L120 R4x65 L65 E "},
        // A run inside the data is taken whole (up to the byte before the end).
        {"BBBBBBBBBBq", "R10x66 L113 E "},
    };
    for (const auto& c : cases) {
        const std::string z = Compress(c.in);
        EXPECT_EQ(Join(ParseCodes(z).codes), c.codes) << c.in;
        EXPECT_EQ(Decompress(z), c.in) << c.in;
    }
}

TEST(Vorla, RareByteUsesElevenBitLiteralAlsoInsideRuns) {
    // Every byte but 0x07 occurs ten times; 0x07 seven times, so it gets grade 0.
    std::string in;
    for (int rep = 0; rep < 10; rep++)
        for (int b = 0; b < 256; b++)
            if (b != 7) in += char(b);
    in += "\x07Q" + std::string(6, '\x07') + "Q";
    const std::string z = Compress(in);
    ASSERT_EQ((unsigned char)z[13], 7);
    const Parsed p = ParseCodes(z);
    int lit7 = -1, run7 = -1;
    size_t li = 0;
    for (const Code& c : p.codes) {
        if (c.Text() == "L7") lit7 = p.literal_bits[li];
        if (c.Text() == "R6x7") run7 = p.literal_bits[li];
        if (c.kind == 'L' || c.kind == 'R') li++;
    }
    EXPECT_EQ(lit7, 11);
    EXPECT_EQ(run7, 11);
    // The 11-bit literal of grade 0 is 0x7C3.
    EXPECT_EQ(Decompress(z), in);
}

TEST(Vorla, MatchesByMode) {
    const std::string in = std::string("abcdefghij") + "abcdeQ" + "abcdefghij" + "Z!Z!Z!Z!";
    // Mode 0 takes the most recent candidate (5 bytes back at distance 6);
    // mode 1 the longest (10 bytes at distance 16).
    const Parsed p0 = ParseCodes(Compress(in, 0));
    const Parsed p1 = ParseCodes(Compress(in, 1));
    EXPECT_NE(Join(p0.codes).find("M6,5"), std::string::npos) << Join(p0.codes);
    EXPECT_NE(Join(p1.codes).find("M16,10"), std::string::npos) << Join(p1.codes);
    EXPECT_EQ(Decompress(Compress(in, 0)), in);
    EXPECT_EQ(Decompress(Compress(in, 1)), in);

    // A match of a repeated stretch, followed by literals.
    const std::string in2 = "abcdefghabcdefghXYZ";
    for (int mode : {0, 1})
        EXPECT_EQ(Join(ParseCodes(Compress(in2, mode)).codes),
                  Lits("abcdefgh") + "M8,8 " + Lits("XYZ") + "E ");
}

TEST(Vorla, LongRunsAreCodedInPieces) {
    for (size_t n : {size_t(4092), size_t(4095), size_t(4096), size_t(10000)}) {
        const std::string in = "<" + std::string(n, 'r') + ">";
        const std::string z = Compress(in);
        const Parsed p = ParseCodes(z);
        long total = 0;
        for (const Code& c : p.codes)
            if (c.kind == 'R') total += c.a;
        EXPECT_GE(total, long(n) - 4) << n;
        EXPECT_EQ(Decompress(z), in) << n;
    }
}

// An input of more than two blocks, with some long repeats and runs to
// exercise every code.
std::string BlocksInput() {
    std::string in = Pseudo(VORLA_BLOCKSIZE * 2 + 12345, 7, 12);
    in.replace(500000, 3000, std::string(3000, 'q'));
    in.replace(VORLA_BLOCKSIZE + 10, 200000, in.substr(10, 200000));
    return in;
}

TEST(Vorla, RoundTripsAcrossBlocks) {
    const std::string in = BlocksInput();
    const std::string whole = Compress(in, 1, 5, 64);
    EXPECT_LT(whole.size(), in.size());
    const Parsed p = ParseCodes(whole);
    EXPECT_FALSE(p.reaches_back);
    EXPECT_EQ(p.codes.back().Text(), "E");
    for (int portion : {1000, 100000, 5000000}) EXPECT_EQ(Decompress(whole, portion), in) << portion;
}

// Mode 0 and another Comp_Min round-trip as well.
TEST(Vorla, RoundTripsAcrossBlocksInModeZero) {
    const std::string in = BlocksInput();
    EXPECT_EQ(Decompress(Compress(in, 0, 9, 16)), in);
}

// The input fed in pieces (one that ends inside a block, one a block each)
// gives the stream of the whole; a case per piece size, side by side.
class VorlaPieces : public ::testing::TestWithParam<size_t> {};

TEST_P(VorlaPieces, GiveTheStreamOfTheWhole) {
    const std::string in = BlocksInput();
    EXPECT_EQ(Compress(in, 1, 5, 64, GetParam()), Compress(in, 1, 5, 64));
}

INSTANTIATE_TEST_SUITE_P(Sizes, VorlaPieces, ::testing::Values(size_t{777777}, size_t{VORLA_BLOCKSIZE}));

TEST(Vorla, IdenticalBlocksDoNotReferToEachOther) {
    const std::string blk = Pseudo(VORLA_BLOCKSIZE, 3, 20);
    const std::string in = blk + blk;
    const std::string z = Compress(in, 0, 5, 16);
    const Parsed p = ParseCodes(z);
    EXPECT_FALSE(p.reaches_back);
    // Both blocks are coded alike, so the stream is about twice one block's.
    const std::string z1 = Compress(blk, 0, 5, 16);
    EXPECT_GT(z.size(), 2 * (z1.size() - 269) - 8);
    EXPECT_EQ(Decompress(z), in);
}

TEST(Vorla, ReadPastTheEndGivesLengthThenZero) {
    const std::string in = Pseudo(3000, 11, 5);
    const std::string z = Compress(in);
    ASSERT_EQ(Uncompress_Init(z.data(), int(z.size())), 1);
    std::vector<char> buf(10000);
    EXPECT_EQ(Uncompress_Read(buf.data(), 10000), 3000);
    EXPECT_EQ(std::string(buf.data(), 3000), in);
    EXPECT_EQ(Uncompress_Read(buf.data(), 10000), 0);
    Uncompress_Free();
}

TEST(Vorla, InvalidSettingsFallBack) {
    testing::internal::CaptureStderr();
    const std::string z = Compress("hello hello hello", 0, 3, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("(Compress_Init) Warning: Comp_Min = 3 invalid (must be between 5 and 256) -> using 5.\n"),
        std::string::npos);
    EXPECT_NE(
        err.find(
            "(Compress_Init) Warning: Comp_Cache = 2 invalid (must be between 5 and 4096) -> using 256.\n"),
        std::string::npos);
    EXPECT_EQ(tarvel_test::Hex(z.substr(9, 4)), "05000000");
    EXPECT_EQ(Decompress(z), "hello hello hello");
}

TEST(Vorla, DamagedStreams) {
    const std::string good = Compress(Pseudo(5000, 5, 30) + "repeat repeat repeat repeat");
    // Not a Vorla stream, or too short: refused at Init.
    testing::internal::CaptureStderr();
    std::string bad = good;
    bad[0] = 'Z';
    EXPECT_EQ(Uncompress_Init(bad.data(), int(bad.size())), 0);
    EXPECT_EQ(Uncompress_Init(good.data(), 13), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "(Uncompress_Init) Not in Vorla-format!\n(Uncompress_Init) Not in Vorla-format!\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Uncompress_Init(good.data(), 200), 0);  // inside the grade table
    EXPECT_EQ(Uncompress_Init(good.data(), 269), 0);  // right behind it
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // An unused code: 0x7CE (111 11001110) at the start of the codes.
    std::string unused = good.substr(0, 269);
    const uint32_t w = 0x7CEu << 21;
    unused += std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
    int st = 0;
    Decompress(unused, 100, &st);
    EXPECT_EQ(st, -1);

    // A match that reaches before the block's start: first code M(8,5).
    std::string back = good.substr(0, 269);
    const uint32_t m = (0x7D9u << 21) | (8u << 13);
    back += std::string{char(m), char(m >> 8), char(m >> 16), char(m >> 24)};
    Decompress(back, 100, &st);
    EXPECT_EQ(st, -1);

    // A run that would pass the block's end, repeated: refused, not written past.
    std::string over = good.substr(0, 269);
    for (int i = 0; i < 300; i++) {
        // run code 0x7C4 (w = 12), field 4095, literal of grade 255 (000), padding.
        uint64_t bits = (uint64_t(0x7C4) << 21) | (uint64_t(4095) << 9) | 0;
        const uint32_t word = uint32_t(bits);
        over += std::string{char(word), char(word >> 8), char(word >> 16), char(word >> 24)};
    }
    Decompress(over, VORLA_BLOCKSIZE, &st);
    EXPECT_NE(st, 0);

    // A stream cut after whole words decodes as if the end code followed.
    const std::string plain = Pseudo(5000, 5, 30) + "repeat repeat repeat repeat";
    for (size_t words : {size_t(1), size_t(2), size_t(7), size_t(40)}) {
        const std::string cut = good.substr(0, 269 + 4 * words);
        const std::string got = Decompress(cut, 100000, &st);
        EXPECT_EQ(st, 0) << words;
        EXPECT_EQ(got, plain.substr(0, got.size())) << words;
        EXPECT_LT(got.size(), plain.size());
    }
    Uncompress_Free();
}

}  // namespace
