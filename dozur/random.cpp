// The MT19937 generator and irand. One generator serves the whole process.
#include "dozur/random.h"

#include "foundation/msg.h"
#include "foundation/platform.h"

namespace {

// Produces MT19937 output from one shared state and turns it into ranged integers and reals.
// Seeding only fills the words and sets index to MT_N, so the next mt_rand rebuilds the whole
// block, and calls then hand out one tempered word each. irand and irand_real also count their
// draws and reseed from the counter, while direct mt_rand and mt_real calls are not counted.
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;

void Regenerate() {
    uint32_t* mt = MT_State.words;
    for (int i = 0; i < MT_N; ++i) {
        const uint32_t y = (mt[i] & kUpperMask) | (mt[(i + 1) % MT_N] & kLowerMask);
        // The order must ascend: from i = 227 on, the word kM ahead wraps to one already rebuilt,
        // which the recurrence needs.
        mt[i] = mt[(i + kM) % MT_N] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
    }
    MT_State.index = 0;
}

// One draw counted by irand and irand_real; reseeds past the interval.
void CountDraw() {
    // The test follows the draw, so with interval 50 the 51st draw is the last from its seed.
    if (++MT_State.draws > MT_State.interval) {
        irand_reseed();
        MT_State.draws = 0;
    }
}

}  // namespace

// draws starts at the interval, so in an unseeded process the first irand uses the default seed
// and the counter reseed comes right after it.
MT_STATE MT_State = {{0}, MT_N + 1, IRAND_DEFAULT_INTERVAL, IRAND_DEFAULT_INTERVAL, PLAT_Counter};

void mt_seed(uint32_t seed) {
    uint32_t s = seed;
    for (int i = 0; i < MT_N; ++i) {
        uint32_t w = s & 0xffff0000U;
        s = s * 69069U + 1U;
        w |= (s & 0xffff0000U) >> 16;
        s = s * 69069U + 1U;
        MT_State.words[i] = w;
    }
    MT_State.index = MT_N;
}

void mt_seed_array(const uint32_t words[MT_N]) {
    for (int i = 0; i < MT_N; ++i) MT_State.words[i] = words[i];
    MT_State.index = MT_N;
}

uint32_t mt_rand(void) {
    if (MT_State.index >= MT_N) {
        if (MT_State.index == MT_N + 1) mt_seed(MT_DEFAULT_SEED);
        Regenerate();
    }
    uint32_t y = MT_State.words[MT_State.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

double mt_real(void) { return static_cast<double>(mt_rand()) * 2.3283064370807974e-10; }

void irand_reseed(void) { mt_seed(static_cast<uint32_t>(static_cast<uint64_t>(MT_State.read_counter()))); }

void irand_init(int32_t interval) {
    irand_reseed();
    MT_State.draws = 0;
    MT_State.interval = interval > 0 ? interval : IRAND_DEFAULT_INTERVAL;
}

int32_t irand(int32_t lo, int32_t hi) {
    if (lo >= hi) {
        MSG_Print("(irand) Value-range (%d - %d) not valid!\n", lo, hi);
        // The width becomes 1 and the offset 0, so hi comes back, though a draw is still used and
        // counted.
        lo = hi;
    }
    const uint32_t r = mt_rand();
    // Unsigned arithmetic throughout: the width of the full int32 range wraps
    // to 0, and then every output is in range.
    const uint32_t width = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1U;
    // For -2..3 the width is 6, so r = 10 gives offset 4 and result 2.
    const uint32_t offset = width == 0 ? r : r % width;
    const int32_t result = static_cast<int32_t>(static_cast<uint32_t>(lo) + offset);
    CountDraw();
    return result;
}

double irand_real(void) {
    const double r = mt_real();
    CountDraw();
    return r;
}
