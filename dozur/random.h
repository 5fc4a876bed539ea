// DOZUR's random numbers: one process-wide MT19937 generator (Matsumoto and
// Nishimura, 1998 form: seeded by the linear congruential method with the
// multiplier 69069, default seed 4357) and irand, integers in a closed range
// with a reseed from the monotonic counter after every so many draws.
#pragma once

#include <cstdint>

inline constexpr int MT_N = 624;  // words of the generator's state
// Seed taken when mt_rand runs before any seeding.
inline constexpr uint32_t MT_DEFAULT_SEED = 4357;
// Draws of irand and irand_real between two reseeds, unless irand_init sets another.
inline constexpr int32_t IRAND_DEFAULT_INTERVAL = 50;

// The generator's process-wide state; public so tests can inspect it.
struct MT_STATE {
    uint32_t words[MT_N];
    int32_t index;                  // 624: regenerate first; 625: never seeded
    int32_t draws;                  // irand/irand_real draws since the last reseed
    int32_t interval;               // draws after which irand reseeds
    int64_t (*read_counter)(void);  // reseed source (the platform's monotonic counter)
};
extern MT_STATE MT_State;  // the one generator of the process

// Seeds the generator from one word; the next mt_rand regenerates.
void mt_seed(uint32_t seed);
// Takes the MT_N words as the state as they are; the next mt_rand regenerates.
void mt_seed_array(const uint32_t words[MT_N]);
// The next 32-bit output (seeding with MT_DEFAULT_SEED first when never seeded).
uint32_t mt_rand(void);
double mt_real(void);  // mt_rand() / 4294967295, in [0, 1]

void irand_reseed(void);            // mt_seed(low 32 bits of the counter)
void irand_init(int32_t interval);  // reseed; interval 0 or negative means 50
// A number in lo..hi inclusive; every interval draws the generator is
// reseeded from the counter. lo must be below hi: otherwise "(irand)
// Value-range (lo - hi) not valid!" is printed and hi is returned.
int32_t irand(int32_t lo, int32_t hi);
// mt_real, counted as a draw like irand's.
double irand_real(void);
