// The LFO phase accumulator and its waves, and the envelope follower's
// attack and release over time against their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/envelope_follower.h"
#include "dsp/lfo.h"

namespace {

TEST(Lfo, PhaseWrapsIntoOneCycle) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in, out;
    } cases[] = {{0.0f, 0.0f},  {0.25f, 0.25f}, {1.0f, 0.0f},  {1.75f, 0.75f}, {8.5f, 0.5f},
                 {-0.25f, 0.75f}, {-1e-9f, 0.0f}, {inf, 0.0f},  {-inf, 0.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(dsp::wrap_phase(c.in), c.out) << c.in;
}

TEST(Lfo, TheShortWrapEqualsTheFullOneForRatesBelowOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float below = 1.0f - 0x1p-24f;  // the largest phase and the largest such rate
    const struct {
        float rate;
        bool below;
    } rates[] = {{0.0f, true}, {0x1p-30f, true}, {0.37f, true}, {below, true},
                 {1.0f, false}, {-1e-9f, false}, {nan, false}, {std::numeric_limits<float>::infinity(), false}};
    for (const auto& r : rates) EXPECT_EQ(dsp::steps_below_one(r.rate), r.below) << r.rate;
    // Sums at the edges (one that rounds up to exactly 1, the largest of all,
    // 2 - 2^-23) and a spread of others: the same bits as wrap_phase.
    const float phases[] = {0.0f, 0x1p-30f, 0.25f, 0.5f, 0.75f, below};
    const float steps[] = {0.0f, 0x1p-26f, 1e-6f, 0.3333333f, 0.5f, 0.75f, below};
    for (float p : phases) {
        for (float r : steps) {
            const float x = p + r;
            EXPECT_EQ(dsp::wrap_below_two(x), dsp::wrap_phase(x)) << p << " + " << r;
        }
    }
    std::uint32_t state = 1;
    for (int k = 0; k < 100000; ++k) {
        state = state * 1664525u + 1013904223u;
        const float p = static_cast<float>(state >> 8) * 0x1p-24f;
        state = state * 1664525u + 1013904223u;
        const float r = static_cast<float>(state >> 8) * 0x1p-24f;
        ASSERT_EQ(dsp::wrap_below_two(p + r), dsp::wrap_phase(p + r)) << p << " + " << r;
    }
}

TEST(Lfo, ARateOfOneCycleInNSamplesReturnsAfterN) {
    // 1/64 is exact in binary: after 64 steps the phase is back at 0, and
    // the sine has passed its peak at a quarter of the cycle.
    dsp::Lfo lfo{};
    float peak = -2.0f;
    int peakAt = -1;
    for (int k = 0; k < 64; ++k) {
        const float s = dsp::lfo_sine(lfo.phase);
        if (s > peak) peak = s, peakAt = k;
        lfo.advance(1.0f / 64.0f);
    }
    EXPECT_EQ(lfo.phase, 0.0f);
    EXPECT_EQ(peakAt, 16);
    EXPECT_NEAR(peak, 1.0f, 1e-6f);
}

TEST(Lfo, WavesAtTheirLandmarks) {
    const struct {
        float phase, sine, cosine, triangle, saw, square, unipolar;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, -1.0f, -1.0f, 1.0f, 0.0f},
        {0.25f, 1.0f, 0.0f, 0.0f, -0.5f, 1.0f, 0.5f},
        {0.5f, 0.0f, -1.0f, 1.0f, 0.0f, -1.0f, 1.0f},
        {0.75f, -1.0f, 0.0f, 0.0f, 0.5f, -1.0f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(dsp::lfo_sine(c.phase), c.sine, 1e-6f);
        EXPECT_NEAR(dsp::lfo_cosine(c.phase), c.cosine, 1e-6f);
        EXPECT_EQ(dsp::lfo_triangle(c.phase), c.triangle);
        EXPECT_EQ(dsp::lfo_saw(c.phase), c.saw);
        EXPECT_EQ(dsp::lfo_square(c.phase), c.square);
        EXPECT_NEAR(dsp::lfo_unipolar_sine(c.phase), c.unipolar, 1e-6f);
    }
}

TEST(EnvelopeFollower, AttackAndReleaseFollowTheirOwnCoefficients) {
    // A step up covers 1 - (1 - a)^n of the distance after n samples, a step
    // down 1 - (1 - r)^n with its own coefficient.
    constexpr float kAttack = 0.1f, kRelease = 0.01f;
    dsp::EnvelopeFollower f{0.0f, kAttack, kRelease};
    for (int k = 0; k < 20; ++k) f.step(1.0f);
    EXPECT_NEAR(f.value, 1.0 - std::pow(0.9, 20), 1e-5);
    const float top = f.value;
    for (int k = 0; k < 100; ++k) f.step(0.0f);
    EXPECT_NEAR(f.value, top * std::pow(0.99, 100), 1e-5);
    // Equal coefficients: a plain one-pole smoother in both directions.
    dsp::EnvelopeFollower s{0.5f, 0.25f, 0.25f};
    EXPECT_FLOAT_EQ(s.step(1.0f), 0.625f);
    EXPECT_FLOAT_EQ(s.step(0.0f), 0.46875f);
}

TEST(EnvelopeFollower, SettleClearsWhatNoLevelLeaves) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value, settled;
    } cases[] = {{0.5f, 0.5f}, {1e-30f, 0.0f}, {inf, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                 {1e20f, 0.0f}, {-0.25f, -0.25f}};
    for (const auto& c : cases) {
        dsp::EnvelopeFollower f{c.value, 0.1f, 0.1f};
        f.settle(1e-20f);
        EXPECT_EQ(f.value, c.settled) << c.value;
    }
}

}  // namespace
