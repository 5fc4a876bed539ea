// The MT19937 generator against the reference generator of the standard
// library, the 1998 seeding, mt_real's ends, and irand's range and reseeding.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dozur/random.h"
#include "dozur/support/messages.h"
#include "foundation/msg.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

// The reseed source: a fixed value, or one that moves on with every call.
int g_counter_calls = 0;
int64_t g_counter_value = 0;
bool g_counter_moves = false;
// With g_counter_moves set, call n gives the value plus n * 7919, so successive reseeds get
// different seeds; otherwise the same seed comes back each time. The call count tells the tests
// how often irand has reseeded.
int64_t FakeCounter() {
    ++g_counter_calls;
    return g_counter_moves ? g_counter_value + g_counter_calls * 7919 : g_counter_value;
}

class RandomTest : public ::testing::Test {
   protected:
    // Puts the messages and the fake counter back, but not the generator's words, index or draw
    // count, so each test seeds or sets those itself.
    void SetUp() override {
        g_messages.clear();
        MSG_SetOutputFunc(CollectMessage);
        g_counter_calls = 0;
        g_counter_value = 0x1234567800000000LL + 777;  // only the low 32 bits seed
        g_counter_moves = false;
        MT_State.read_counter = FakeCounter;
    }
    void TearDown() override { MSG_SetOutputFunc(nullptr); }
};

// The state that the 2002 reference seeding (init_genrand) gives a seed; the
// generator's core must then reproduce the published outputs.
std::vector<uint32_t> InitGenrandState(uint32_t seed) {
    std::vector<uint32_t> mt(MT_N);
    mt[0] = seed;
    // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on.
    for (int i = 1; i < MT_N; ++i)
        mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    return mt;
}

// Loads the words through the text form that std::mt19937 reads, which holds the last MT_N state
// words in order. Its outputs can be compared with mt_rand only when the words are taken at index
// MT_N, before the first draw.
std::mt19937 ReferenceFromWords(const uint32_t* words) {
    std::ostringstream text;
    for (int i = 0; i < MT_N; ++i) text << words[i] << ' ';
    std::istringstream in(text.str());
    std::mt19937 ref;
    in >> ref;
    return ref;
}

// Inverse of the output tempering, to plant a chosen output in the state.
uint32_t Untemper(uint32_t y) {
    // The steps are undone in reverse order. This one and the next are their own inverses: the
    // shifted part cannot feed back into itself, as 18 is over half the width and the mask's
    // lowest bit, 17, moved by 15 leaves the word.
    y ^= y >> 18;
    y ^= (y << 15) & 0xefc60000U;
    uint32_t x = y;
    // Each pass gets seven more low bits right, so five passes cover all 32; the loop below does
    // the same from the top, eleven bits at a time.
    for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680U);
    y = x;
    x = y;
    for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
    return x;
}

TEST_F(RandomTest, CoreReproducesThePublishedOutputsForTheStandardSeed) {
    const std::vector<uint32_t> state = InitGenrandState(5489);
    // Replaces the whole state, so the generator's core is tested apart from mt_seed's own way of
    // filling it.
    mt_seed_array(state.data());
    std::mt19937 ref(5489);
    uint32_t first = mt_rand();
    EXPECT_EQ(first, 3499211612U);
    EXPECT_EQ(first, ref());
    uint32_t last = 0;
    for (int i = 2; i <= 10000; ++i) {
        last = mt_rand();
        ASSERT_EQ(last, ref()) << "output " << i;
    }
    EXPECT_EQ(last, 4123659995U);  // the 10000th output of the published generator
}

TEST_F(RandomTest, SeedingFollowsTheLinearCongruentialMethod) {
    mt_seed(MT_DEFAULT_SEED);
    // An index of MT_N means that all words are used up, so the first draw regenerates them.
    EXPECT_EQ(MT_State.index, MT_N);
    EXPECT_EQ(MT_State.words[0], 4591U);
    EXPECT_EQ(MT_State.words[1], 1838438985U);
    EXPECT_EQ(MT_State.words[2], 804641551U);
    std::mt19937 ref = ReferenceFromWords(MT_State.words);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(mt_rand(), ref()) << "output " << i;  // crosses two regenerations
}

TEST_F(RandomTest, UnseededGeneratorStartsFromTheDefaultSeed) {
    mt_seed(MT_DEFAULT_SEED);
    const uint32_t a = mt_rand();
    const uint32_t b = mt_rand();
    // MT_N + 1 marks a generator that was never seeded. The next draw must seed it with the
    // default, giving a and b again instead of carrying on.
    MT_State.index = MT_N + 1;  // as at program start
    EXPECT_EQ(mt_rand(), a);
    EXPECT_EQ(mt_rand(), b);
}

TEST_F(RandomTest, RealCoversBothEndsAndScalesTheOutput) {
    mt_seed(99);
    mt_rand();  // regenerate now, so the loop below never does
    for (int i = 0; i < 100; ++i) {
        // Setting the index back makes mt_real use the same word as mt_rand did. This works only
        // while no regeneration overwrites the words.
        const int32_t idx = MT_State.index;
        const uint32_t r = mt_rand();
        MT_State.index = idx;
        EXPECT_EQ(mt_real(), static_cast<double>(r) * 2.3283064370807974e-10);
    }
    // The next two draws read words 10 and 11, which are planted to give the largest and the
    // smallest output, so both 1.0 and 0.0 can occur.
    MT_State.index = 10;
    MT_State.words[10] = Untemper(0xFFFFFFFFU);
    MT_State.words[11] = Untemper(0);
    EXPECT_EQ(mt_real(), 1.0);
    EXPECT_EQ(mt_real(), 0.0);
}

// Equal bounds count as not valid too, although they name one value: the upper bound comes back,
// with a message.
TEST_F(RandomTest, EmptyOrReversedRangeGivesTheUpperBoundWithAMessage) {
    struct Case {
        int32_t lo, hi, expected;
        const char* message;
    } cases[] = {
        {5, 5, 5, "(irand) Value-range (5 - 5) not valid!\n"},
        {7, 3, 3, "(irand) Value-range (7 - 3) not valid!\n"},
        {-2, -9, -9, "(irand) Value-range (-2 - -9) not valid!\n"},
    };
    irand_init(1000);
    for (const Case& c : cases) {
        g_messages.clear();
        EXPECT_EQ(irand(c.lo, c.hi), c.expected);
        EXPECT_EQ(g_messages, c.message);
    }
}

TEST_F(RandomTest, ValuesStayWithinTheClosedRange) {
    struct Case {
        int32_t lo, hi;
    } cases[] = {{32, 126}, {-3, 3}, {0, 1}, {2147483600, 2147483647}, {-2147483647 - 1, -2147483600}};
    // Needed for the search below: irand reseeds every 21 draws here, and with a fixed counter the
    // same short sequence would repeat, perhaps without ever reaching a bound.
    g_counter_moves = true;
    irand_init(20);
    for (const Case& c : cases) {
        bool saw_lo = false, saw_hi = false;
        for (int i = 0; i < 20000; ++i) {
            const int32_t v = irand(c.lo, c.hi);
            ASSERT_GE(v, c.lo);
            ASSERT_LE(v, c.hi);
            saw_lo |= (v == c.lo);
            saw_hi |= (v == c.hi);
        }
        EXPECT_TRUE(saw_lo && saw_hi) << c.lo << ".." << c.hi;
    }
    EXPECT_EQ(g_messages, "");
}

// The number of values, hi - lo + 1, is 2^32 here and becomes 0 in 32 bits, so it cannot serve as
// a divisor.
TEST_F(RandomTest, FullInt32RangeDoesNotDivideByZero) {
    irand_init(1000);
    // Seeded after irand_init, which seeds from the counter itself; the interval of 1000 keeps the
    // single draw below from reseeding.
    mt_seed(4242);
    const uint32_t expected = mt_rand();
    mt_seed(4242);
    // lo + r taken modulo 2^32: every output is valid, none is favoured.
    EXPECT_EQ(irand(-2147483647 - 1, 2147483647), static_cast<int32_t>(0x80000000U + expected));
}

TEST_F(RandomTest, ReseedsAfterTheIntervalPlusOneDraws) {
    // An argument of 0 or less selects the interval 50.
    struct Case {
        int32_t arg, interval;
    } cases[] = {{0, 50}, {-4, 50}, {20, 20}, {1, 1}};
    for (const Case& c : cases) {
        g_counter_calls = 0;
        irand_init(c.arg);
        EXPECT_EQ(MT_State.interval, c.interval);
        EXPECT_EQ(MT_State.draws, 0);
        // irand_init reads the counter once itself, so round 1 starts at one call.
        EXPECT_EQ(g_counter_calls, 1);
        for (int round = 1; round <= 3; ++round) {
            for (int i = 0; i < c.interval; ++i) irand(1, 6);
            EXPECT_EQ(g_counter_calls, round) << "interval " << c.interval;
            // With interval 20, draws 1 to 20 leave the counter alone and draw 21 reads it. That
            // draw is not counted towards the next interval, so each round has the same length.
            irand(1, 6);  // draw number interval + 1 reseeds
            EXPECT_EQ(g_counter_calls, round + 1) << "interval " << c.interval;
        }
    }
    // A reseed restarts the generator from the counter's low 32 bits.
    irand_init(20);
    mt_seed(777);
    const uint32_t first = mt_rand();
    irand_init(20);
    // The fixed counter has 777 in its low 32 bits. The range holds 2^31 values, so the result is
    // the output modulo 2^31.
    EXPECT_EQ(static_cast<uint32_t>(irand(0, 2147483647)), first % 2147483648U);
}

TEST_F(RandomTest, FreshProcessDrawsFromTheDefaultSeedThenReseeds) {
    mt_seed(MT_DEFAULT_SEED);
    const uint32_t first = mt_rand();
    // Rebuilds the state at program start: generator unseeded and the draw count already at the
    // interval, so the very first irand reseeds.
    MT_State.index = MT_N + 1;
    MT_State.draws = IRAND_DEFAULT_INTERVAL;
    MT_State.interval = IRAND_DEFAULT_INTERVAL;
    g_counter_calls = 0;
    // The value still comes from the default seed, as irand draws first and reseeds afterwards;
    // the other order would give a value that depends on the counter.
    EXPECT_EQ(irand(0, 999), static_cast<int32_t>(first % 1000));
    EXPECT_EQ(g_counter_calls, 1);
    EXPECT_EQ(MT_State.draws, 0);
}

}  // namespace
