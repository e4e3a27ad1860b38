// The crossfade's ends: either signal bit for bit, whatever the other holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/mix.h"

namespace {

TEST(Blend, EndsAreExact) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0 x inf and 0 x NaN are NaN, so the plain formula would lose a.
    EXPECT_EQ(dsp::blend(0.25f, inf, 0.0f), 0.25f);
    EXPECT_EQ(dsp::blend(0.25f, nan, 0.0f), 0.25f);
    EXPECT_EQ(dsp::blend(-inf, 0.5f, 1.0f), 0.5f);
    // 1e8 + (1 - 1e8) rounds to 0 in single precision: the end is b itself.
    EXPECT_EQ(1e8f + (1.0f - 1e8f), 0.0f);
    EXPECT_EQ(dsp::blend(1e8f, 1.0f, 1.0f), 1.0f);
    EXPECT_TRUE(std::signbit(dsp::blend(-0.0f, 1.0f, 0.0f)));
    // Between the ends, a + s (b - a).
    EXPECT_EQ(dsp::blend(1.0f, 3.0f, 0.25f), 1.5f);
    EXPECT_TRUE(std::isnan(dsp::blend(0.25f, nan, 0.5f)));
}

}  // namespace
