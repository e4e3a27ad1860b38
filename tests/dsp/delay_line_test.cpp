// The power-of-two delay line: taps by whole delays, linear and Catmull-Rom
// reads against their closed forms, and reads that stay inside the ring for
// any delay a caller could hand over. The ring sits between guard samples
// holding NaN, so a read outside it shows as a NaN result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/delay_line.h"

namespace {

using dsp::DelayLine;

constexpr std::uint32_t kLength = 16;
constexpr std::size_t kGuard = 64;

// A ring of kLength samples guarded on both sides; after `pushes` pushes of
// the values 1, 2, 3, ... the sample of delay d (1 <= d <= pushes, d <= kLength)
// is pushes + 1 - d.
struct GuardedLine {
    std::vector<float> memory = std::vector<float>(kGuard + kLength + kGuard, std::numeric_limits<float>::quiet_NaN());
    DelayLine line{};

    explicit GuardedLine(int pushes) {
        line.attach(memory.data() + kGuard, kLength);
        line.clear();
        for (int k = 1; k <= pushes; ++k) line.push(static_cast<float>(k));
    }
    bool guardsIntact() const {
        for (std::size_t k = 0; k < kGuard; ++k) {
            if (!std::isnan(memory[k]) || !std::isnan(memory[kGuard + kLength + k])) return false;
        }
        return true;
    }
};

TEST(DelayLine, LengthsArePowersOfTwoThatHoldTheFrames) {
    const struct {
        std::uint64_t frames;
        std::uint32_t length;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4096, 4096}, {4097, 8192}, {65536, 65536},
                 {std::uint64_t{1} << 31, std::uint32_t{1} << 31}, {(std::uint64_t{1} << 31) + 1, 0},
                 {~std::uint64_t{0}, 0}};
    for (const auto& c : cases) EXPECT_EQ(dsp::delay_length_for(c.frames), c.length) << c.frames;
}

TEST(DelayLine, WholeDelaysReadWhatWasWrittenThatLongAgo) {
    GuardedLine g(40);  // wrapped twice and a half: the mask does the wrapping
    for (std::uint32_t d = 1; d <= kLength; ++d) EXPECT_EQ(g.line.tap(d), static_cast<float>(41 - d)) << d;
    // Delay 0 is the slot the next push replaces: the oldest sample.
    EXPECT_EQ(g.line.tap(0), 25.0f);
    // The absolute position of a push reads it back while it is in the ring.
    EXPECT_EQ(g.line.at(39), 40.0f);
    EXPECT_EQ(g.line.at(24), 25.0f);
}

TEST(DelayLine, FractionalReadsFollowTheirClosedForms) {
    GuardedLine g(40);
    // The values fall by 1 per frame of delay, a straight line that both
    // interpolations reproduce exactly: value(d) = 41 - d.
    for (const float d : {2.0f, 2.25f, 2.5f, 7.75f, 13.5f, 14.0f}) {
        EXPECT_FLOAT_EQ(g.line.linear(d), 41.0f - d) << d;
        EXPECT_FLOAT_EQ(g.line.cubic(d), 41.0f - d) << d;
    }
    EXPECT_FLOAT_EQ(g.line.linear(1.5f), 39.5f);
    EXPECT_FLOAT_EQ(g.line.linear(15.0f), 26.0f);
    // Catmull-Rom reproduces a parabola: x^2 sampled at 0..3 gives 1.5^2
    // halfway between 1 and 2, and the end points at t = 0 and 1. Through an
    // alternating 1, 0, 1, 0 it overshoots to 0.5 halfway (linear gives 0).
    EXPECT_FLOAT_EQ(dsp::catmull_rom(0.0f, 1.0f, 4.0f, 9.0f, 0.5f), 2.25f);
    EXPECT_FLOAT_EQ(dsp::catmull_rom(0.0f, 1.0f, 4.0f, 9.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(dsp::catmull_rom(0.0f, 1.0f, 4.0f, 9.0f, 1.0f), 4.0f);
    EXPECT_DOUBLE_EQ(dsp::catmull_rom(1.0, 0.0, 1.0, 0.0, 0.5), 0.5);
}

TEST(DelayLine, AnyDelayReadsInsideTheRing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // delay asked, the delay the linear read uses, the one the cubic read uses
    const struct {
        float delay;
        float linearAt;
        float cubicAt;
    } cases[] = {
        {0.0f, 1.0f, 2.0f},     {0.5f, 1.0f, 2.0f},     {14.0f, 14.0f, 14.0f},   {15.0f, 15.0f, 14.0f},
        {15.5f, 15.0f, 14.0f},  {16.0f, 15.0f, 14.0f},  {1e9f, 15.0f, 14.0f},    {inf, 15.0f, 14.0f},
        {-1.0f, 1.0f, 2.0f},    {-inf, 1.0f, 2.0f},     {nan, 1.0f, 2.0f},       {3e38f, 15.0f, 14.0f},
    };
    GuardedLine g(40);
    GuardedLine reference(40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        const float lin = g.line.linear(c.delay);
        const float cub = g.line.cubic(c.delay);
        EXPECT_TRUE(std::isfinite(lin));
        EXPECT_TRUE(std::isfinite(cub));
        EXPECT_EQ(lin, reference.line.linear(c.linearAt));
        EXPECT_EQ(cub, reference.line.cubic(c.cubicAt));
        // Whole delays of any size wrap by the mask.
        EXPECT_TRUE(std::isfinite(g.line.tap(static_cast<std::uint32_t>(c.linearAt) + 0x80000000u)));
    }
    EXPECT_TRUE(std::isfinite(g.line.at(~std::uint64_t{0})));
    EXPECT_TRUE(g.guardsIntact());
}

TEST(DelayLine, WithoutStorageEveryReadIsSilence) {
    DelayLine line{};
    line.attach(nullptr, 0);
    line.push(5.0f);
    EXPECT_EQ(line.length(), 1u);
    EXPECT_EQ(line.tap(1), 5.0f);  // its one sample
    line.clear();
    EXPECT_EQ(line.linear(3.5f), 0.0f);
    EXPECT_EQ(line.cubic(3.5f), 0.0f);
    float notPowerOfTwo[3] = {7.0f, 7.0f, 7.0f};
    line.attach(notPowerOfTwo, 3);
    EXPECT_EQ(line.length(), 1u);

    dsp::OwnedDelayLine owned;
    EXPECT_TRUE(owned.size_for(1000));
    EXPECT_EQ(owned.line.length(), 1024u);
    owned.line.push(1.0f);
    EXPECT_EQ(owned.line.tap(1), 1.0f);
    EXPECT_FALSE(owned.size_for(~std::uint64_t{0}));
    EXPECT_EQ(owned.line.length(), 1u);
    EXPECT_TRUE(owned.samples.empty());
}

}  // namespace
