// A small random generator for audio paths: PCG32, the 32-bit output (xorshift
// then a data-dependent rotation) of a 64-bit linear congruential state. Plain
// integer arithmetic, so every target draws the same sequence; the state is
// the owner's, so a draw takes no lock and nothing else in the process moves
// it, and two runs from the same seed agree.
#pragma once

#include <cstdint>

namespace dsp {

struct Pcg32 {
    uint64_t state;
    uint64_t increment;  // odd: selects one of the 2^63 streams
};

// The next 32 bits. The output permutes the state before the step.
inline uint32_t pcg32_next(Pcg32& g) {
    const uint64_t old = g.state;
    g.state = old * 6364136223846793005ull + g.increment;
    const uint32_t shifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    const uint32_t rotation = static_cast<uint32_t>(old >> 59);
    return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
}

// The generator's usual seeding: the stream's increment, one step, the seed
// added, one more step.
inline Pcg32 pcg32_seeded(uint64_t seed, uint64_t stream) {
    Pcg32 g{0, (stream << 1) | 1u};
    pcg32_next(g);
    g.state += seed;
    pcg32_next(g);
    return g;
}

// Uniform over 0 to 2^31 - 1: the top 31 bits, the better mixed ones.
inline uint32_t pcg32_next31(Pcg32& g) { return pcg32_next(g) >> 1; }

}  // namespace dsp
