// The parameter smoother against its closed form: coefficient 1 - e^(-1/n)
// with n = fs x 10 ms, so after n samples 1 - 1/e of a step is covered.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/param_smoother.h"

namespace {

using dsp::init_smoothers;
using dsp::ParamSmoother;
using dsp::set_smoother_targets;
using dsp::smoother_coefficient;

ParamSmoother at(float value, double fs) {
    ParamSmoother s;
    s.coefficient = smoother_coefficient(fs);
    s.set(value);
    return s;
}

TEST(ParamSmoother, CoefficientFromTheSampleRate) {
    struct Case {
        double fs;
        double expected;
    };
    // The four rates with their documented single-precision coefficients;
    // 100 Hz is the first rate with a glide at all.
    const Case cases[] = {{44100, 0.0022649765}, {48000, 0.0020811558}, {96000, 0.0010411143},
                          {8000, 0.012422204},   {100, 0.63212}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        const float k = smoother_coefficient(c.fs);
        EXPECT_NEAR(k, c.expected, c.expected * 2e-6);
        // 1 - e^(-1/n) in single precision keeps the rounding of e^(-1/n)
        // near 1 (one unit in the last place there, 6e-8) and n = 1.0000001 at 100 Hz.
        EXPECT_NEAR(k, 1.0 - std::exp(-1.0 / (c.fs * 0.01)), 1.2e-7);
    }
    for (double fs : {99.0, 50.0, 1.0, 0.0, -44100.0, std::nan("")}) EXPECT_EQ(smoother_coefficient(fs), 1.0f) << fs;
    // Where 1 - e^(-1/n) rounds to 0 (1/n below 2^-25, half a unit in the
    // last place under 1) the smoother would never move; it follows at once.
    for (double fs : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(smoother_coefficient(fs), 1.0f) << fs;
    }
    EXPECT_GT(smoother_coefficient(1e9), 0.0f);
}

TEST(ParamSmoother, TenMillisecondTimeConstant) {
    for (double fs : {22050.0, 44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        ParamSmoother s = at(0.0f, fs);
        s.target = 1.0f;
        const int n = static_cast<int>(std::lround(fs * 0.01));
        float v = 0.0f;
        for (int i = 0; i < n; ++i) v = s.step();
        const double covered = 1.0 - std::exp(-n / (fs * 0.01));  // 1 - 1/e when n = fs x 10 ms
        EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 2e-3);
        EXPECT_NEAR(v, covered, 1e-4);
        // The same from above: a fall covers the same share.
        ParamSmoother d = at(1.0f, fs);
        d.target = 0.0f;
        for (int i = 0; i < n; ++i) v = d.step();
        EXPECT_NEAR(v, 1.0 - covered, 1e-4);
    }
}

TEST(ParamSmoother, FollowsTheClosedFormSampleBySample) {
    // current_n = target - (target - start) (1 - c)^n; the first step already moves.
    ParamSmoother s = at(-24.0f, 48000);
    s.target = 6.0f;
    const double c = s.coefficient;
    for (int n = 1; n <= 2000; ++n) {
        const float v = s.step();
        ASSERT_NEAR(v, 6.0 - 30.0 * std::pow(1.0 - c, n), 2e-4) << n;
    }
    // Half way at 44.1 kHz: ln 2 x 441 = 305.7 samples.
    ParamSmoother h = at(0.0f, 44100);
    h.target = 1.0f;
    int steps = 0;
    while (h.step() < 0.5f) ++steps;
    EXPECT_EQ(steps + 1, 306);
}

TEST(ParamSmoother, SettlesShortRisingAndExactlyFalling) {
    // Rising, the rounded step becomes zero before the snap threshold is met.
    ParamSmoother up = at(0.0f, 44100);
    up.target = 1.0f;
    for (int i = 0; i < 20000; ++i) up.step();
    EXPECT_NEAR(up.current, 0.99998689, 1e-8);
    const float stuck = up.current;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(up.step(), stuck);

    ParamSmoother down = at(1.0f, 44100);
    down.target = 0.0f;
    int steps = 0;
    while (down.step() != 0.0f) ++steps;
    EXPECT_GT(steps, 5800);
    EXPECT_LT(steps, 6400);
}

TEST(ParamSmoother, SnapsWithinAMillionthAndHoldsStill) {
    ParamSmoother s = at(0.5f, 44100);
    s.target = 0.5f + 9e-7f;
    EXPECT_EQ(s.step(), s.target);
    ParamSmoother still = at(120.0f, 44100);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(still.step(), 120.0f);
    ParamSmoother slow = at(0.0f, 50);  // below 100 Hz: no glide
    slow.target = 7.0f;
    EXPECT_EQ(slow.step(), 7.0f);
}

TEST(ParamSmoother, InitAndTargetsCoverTheShorterList) {
    ParamSmoother s[3];
    const float values[] = {1.0f, -2.0f, 3.0f, 99.0f};
    init_smoothers(std::span(s, 2), values, 48000);
    EXPECT_EQ(s[0].current, 1.0f);
    EXPECT_EQ(s[1].target, -2.0f);
    EXPECT_EQ(s[1].coefficient, smoother_coefficient(48000));
    EXPECT_EQ(s[2].current, 0.0f);   // untouched: constructed values
    EXPECT_EQ(s[2].coefficient, 1.0f);
    const float targets[] = {5.0f};
    set_smoother_targets(s, targets);
    EXPECT_EQ(s[0].target, 5.0f);
    EXPECT_EQ(s[0].current, 1.0f);
    EXPECT_EQ(s[1].target, -2.0f);
}

}  // namespace
