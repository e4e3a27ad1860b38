// The compressors' shared soft-knee gain computer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
