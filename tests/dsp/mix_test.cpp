// The mix helpers: the crossfade's ends give either signal bit for bit,
// whatever the other holds; the block peak is peak_of over every sample,
// whatever the block's length and wherever NaN and infinite samples sit among
// the vector lanes and the tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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


TEST(BlockPeak, IsPeakOfOverEverySample) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Lengths around the eight lanes; one sample changed at every position.
    for (int n = 0; n <= 35; ++n) {
        for (int at = 0; at < (n > 0 ? n : 1); ++at) {
            for (float odd : {nan, -nan, -0.9f, inf, -inf, 0.25f}) {
                for (float start : {0.0f, 0.5f, 2.0f, nan}) {
                    std::vector<float> x(static_cast<size_t>(n));
                    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = (i % 3 == 1 ? -0.125f : 0.0625f) * static_cast<float>(i % 5);
                    if (n > 0) x[static_cast<size_t>(at)] = odd;
                    float expected = start;
                    for (float v : x) expected = dsp::peak_of(expected, v);
                    const float got = dsp::block_peak(start, x.data(), n);
                    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                        << "n " << n << ", " << odd << " at " << at << ", from " << start << ": " << got;
                }
            }
        }
    }
}

// The pass that also copies: the same peak, the block copied bit for bit
// (NaN and infinities included), also in place.
TEST(BlockPeak, CopyingPassGivesThePeakAndTheCopy) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int n = 0; n <= 35; ++n) {
        for (float odd : {nan, -inf, -0.9f, -0.0f}) {
            std::vector<float> x(static_cast<size_t>(n) + 1, 5.0f);  // one past the block: never empty
            for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 0.03125f * static_cast<float>(i % 7 - 3);
            if (n > 0) x[static_cast<size_t>(n / 2)] = odd;
            const float expected = dsp::block_peak(0.25f, x.data(), n);
            std::vector<float> out(static_cast<size_t>(n) + 1, 7.0f);
            const float got = dsp::copy_block_peak(0.25f, x.data(), out.data(), n);
            ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "n " << n << ", " << odd;
            ASSERT_EQ(std::memcmp(out.data(), x.data(), sizeof(float) * static_cast<size_t>(n)), 0) << "n " << n;
            ASSERT_EQ(out.back(), 7.0f) << "n " << n;  // nothing past the block
            std::vector<float> same = x;
            const float inPlace = dsp::copy_block_peak(0.25f, same.data(), same.data(), n);
            ASSERT_EQ(std::memcmp(&inPlace, &expected, sizeof got), 0) << "n " << n;
            ASSERT_EQ(std::memcmp(same.data(), x.data(), sizeof(float) * static_cast<size_t>(n)), 0) << "n " << n;
        }
    }
}

TEST(BlockPeak, WorkedCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x(64, 0.5f);
    x[37] = -0.8f;
    EXPECT_EQ(dsp::block_peak(0.0f, x.data(), 64), 0.8f);
    std::fill(x.begin(), x.end(), nan);
    EXPECT_EQ(dsp::block_peak(0.0f, x.data(), 64), 0.0f);  // NaN never raises the peak
    EXPECT_EQ(dsp::block_peak(0.3f, x.data(), 0), 0.3f);
}

}  // namespace
