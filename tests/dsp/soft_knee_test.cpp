// The compressors' shared soft-knee gain computer, and the select forms of it
// and of max_num and min_num.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/clamp.h"
#include "dsp/soft_knee.h"

namespace {

using dsp::soft_knee_gain;

TEST(SoftKneeGain, WorkedValues) {
    struct Case {
        float level, threshold, knee, slope, expected;
    };
    const Case cases[] = {
        {-30, -20, 10, 3, 0},         // below the knee
        {-25, -20, 10, 3, 0},         // at -knee/2
        {-20, -20, 10, 3, 3.75f},     // at the threshold: (5)^2 * 3 / 20
        {-17, -20, 10, 3, 9.6f},      // (3 + 5)^2 * 3 / 20
        {-15, -20, 10, 3, 15.0f},     // at +knee/2: 5 * 3, meets the line
        {0, -20, 10, 3, 60.0f},       // above: 20 * 3
        {-10, -20, 4, 1.15f, 11.5f},  // over-compression slope
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(soft_knee_gain(c.level, c.threshold, c.knee, c.slope), c.expected, 1e-5f) << c.level;
    }
}

// The curve meets both lines with their values and slopes at +-knee/2, and
// rises monotonically for a positive slope.
TEST(SoftKneeGain, ContinuousAndMonotonic) {
    for (float knee : {1.0f, 3.0f, 10.0f, 30.0f}) {
        for (float slope : {0.5f, 1.15f, 19.0f}) {
            const float t = -18.0f;
            EXPECT_NEAR(soft_knee_gain(t + knee / 2, t, knee, slope), knee / 2 * slope, 1e-4f);
            EXPECT_NEAR(soft_knee_gain(t - knee / 2 + 1e-3f, t, knee, slope), 0.0f, 1e-4f);
            float previous = 0.0f;
            for (float level = -60.0f; level <= 20.0f; level += 0.01f) {
                const float g = soft_knee_gain(level, t, knee, slope);
                EXPECT_GE(g, previous);
                previous = g;
            }
        }
    }
}

// A knee of 0 is a hard knee and never divides by zero; a NaN level gives no
// reduction rather than a NaN.
TEST(SoftKneeGain, HardKneeAndNaN) {
    EXPECT_EQ(soft_knee_gain(-20.0f, -20.0f, 0.0f, 3.0f), 0.0f);
    EXPECT_EQ(soft_knee_gain(-19.0f, -20.0f, 0.0f, 3.0f), 3.0f);
    EXPECT_EQ(soft_knee_gain(-21.0f, -20.0f, 0.0f, 3.0f), 0.0f);
    EXPECT_EQ(soft_knee_gain(std::nextafter(-20.0f, 0.0f), -20.0f, 0.0f, 1.0f),
              std::nextafter(-20.0f, 0.0f) + 20.0f);
    EXPECT_EQ(soft_knee_gain(std::numeric_limits<float>::quiet_NaN(), -20.0f, 0.0f, 3.0f), 0.0f);
    EXPECT_EQ(soft_knee_gain(std::numeric_limits<float>::quiet_NaN(), -20.0f, 6.0f, 3.0f), 0.0f);
}

// The select forms give the bits of the branching forms they stand in for, at
// the ends of every range: NaN on either side, signed zeros, ties,
// infinities, the knee's ends and a knee of 0.
TEST(SelectForms, GiveTheBitsOfTheBranchingForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, 1e-30f, -2.5f, inf, -inf, nan, -nan};
    for (float a : values) {
        for (float b : values) {
            EXPECT_EQ(bits(dsp::max_num_select(a, b)), bits(dsp::max_num(a, b))) << a << ", " << b;
            EXPECT_EQ(bits(dsp::min_num_select(a, b)), bits(dsp::min_num(a, b))) << a << ", " << b;
        }
    }
    // threshold, knee, slope: a soft knee, a hard knee, British Mode's slope above 1.
    const float curves[][3] = {{-18.0f, 10.0f, 5.0f / 6.0f}, {0.0f, 0.0f, 0.0f}, {-16.0f, 0.0f, 0.999f},
                               {-20.0f, 4.0f, 1.15f}};
    for (const auto& c : curves) {
        const float half = c[1] * 0.5f;
        const float levels[] = {c[0] - half, c[0] + half, c[0], c[0] - half - 0.001f, c[0] + half + 0.001f,
                                c[0] - 2.0f, 30.0f, -120.0f, -inf, inf, nan, -0.0f};
        for (float level : levels) {
            EXPECT_EQ(bits(dsp::soft_knee_gain_select(level, c[0], c[1], c[2])), bits(dsp::soft_knee_gain(level, c[0], c[1], c[2])))
                << "level " << level << ", threshold " << c[0] << ", knee " << c[1];
        }
    }
}

// The knee-first form gives the bits of the branching form everywhere: the
// quadratic piece it takes first is the same expression, and its strict test
// hands both ends of the knee, NaN and a knee of 0 to the branching form.
TEST(SelectForms, KneeFirstGivesTheBitsOfTheBranchingForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    // threshold, knee, slope: every ratio row of the pump compressor, and a hard knee.
    const float curves[][3] = {{-20.0f, 20.0f, 1.0f}, {-20.0f, 16.0f, 2.0f}, {-16.0f, 10.0f, 3.0f},
                               {-18.0f, 10.0f, 3.0f}, {-16.0f, 8.0f, 5.0f},  {-18.0f, 6.0f, 7.0f},
                               {-14.0f, 4.0f, 11.0f}, {-16.0f, 3.0f, 19.0f}, {-16.0f, 0.0f, 3.0f}};
    for (const auto& c : curves) {
        const float lo = c[0] - c[1] * 0.5f, hi = c[0] + c[1] * 0.5f;
        const float ends[] = {lo, hi, std::nextafter(lo, -inf), std::nextafter(lo, inf), std::nextafter(hi, -inf),
                              std::nextafter(hi, inf), -inf, inf, nan, -0.0f};
        for (float level : ends) {
            EXPECT_EQ(bits(dsp::soft_knee_gain_knee_first(level, c[0], c[1], c[2])),
                      bits(soft_knee_gain(level, c[0], c[1], c[2])))
                << "level " << level << ", threshold " << c[0] << ", knee " << c[1];
        }
        for (float level = lo - 3.0f; level <= hi + 3.0f; level += 0.0137f) {
            ASSERT_EQ(bits(dsp::soft_knee_gain_knee_first(level, c[0], c[1], c[2])),
                      bits(soft_knee_gain(level, c[0], c[1], c[2])))
                << "level " << level << ", threshold " << c[0] << ", knee " << c[1];
        }
    }
}

}  // namespace
