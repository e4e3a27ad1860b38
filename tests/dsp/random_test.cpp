// The audio paths' random generator: the generator's published reference
// sequence, streams apart, and the 31-bit draw as the top bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "dsp/random.h"

namespace {

// The generator's reference demonstration: seed 42, stream 54.
TEST(Pcg32, ReferenceSequence) {
    dsp::Pcg32 g = dsp::pcg32_seeded(42u, 54u);
    const uint32_t expected[] = {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu};
    for (uint32_t e : expected) EXPECT_EQ(dsp::pcg32_next(g), e);
}

// The 31-bit draw is the top 31 bits of the next output, below 2^31.
TEST(Pcg32, ThirtyOneBitsAreTheTopBits) {
    dsp::Pcg32 a = dsp::pcg32_seeded(42u, 54u), b = a;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t r = dsp::pcg32_next31(a);
        EXPECT_LT(r, 0x80000000u);
        EXPECT_EQ(r, dsp::pcg32_next(b) >> 1);
    }
}

// Another stream from the same seed is another sequence: two 32-bit outputs
// agree by chance once in 2^32.
TEST(Pcg32, StreamsDiffer) {
    dsp::Pcg32 a = dsp::pcg32_seeded(42u, 54u), b = dsp::pcg32_seeded(42u, 55u);
    int same = 0;
    for (int i = 0; i < 1000; ++i) same += dsp::pcg32_next(a) == dsp::pcg32_next(b);
    EXPECT_EQ(same, 0);
}

}  // namespace
