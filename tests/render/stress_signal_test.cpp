// The stress render's input: it must reach the inputs the comparison is there
// for, whatever the seeds and lengths are changed to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "render.h"
#include "signals.h"

namespace {

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(StressSignal, ReachesLevelsAndSpecialSamples) {
    const auto input = qvrender::stressInput();
    const auto& s = input.signal;
    ASSERT_EQ(s.left.size(), size_t(qvrender::kStressFrames));
    ASSERT_EQ(s.right.size(), size_t(qvrender::kStressFrames));

    // Segments tile the signal.
    ASSERT_FALSE(input.segments.empty());
    int next = 0;
    for (const auto& seg : input.segments) {
        EXPECT_EQ(seg.start, next);
        EXPECT_GT(seg.frames, 0);
        next = seg.start + seg.frames;
    }
    EXPECT_EQ(next, qvrender::kStressFrames);

    // Every level of the ladder 2^(k/4 - 13) * {1, 1.25, 1.5, 1.75}, from 2^-13
    // (-78.3 dBFS) to 8 (+18.1 dBFS), is used.
    std::set<float> used;
    for (const auto& seg : input.segments) used.insert(seg.levels.begin(), seg.levels.end());
    std::set<float> ladder;
    for (int e = -13; e < 3; ++e) {
        for (float m : {1.0f, 1.25f, 1.5f, 1.75f}) ladder.insert(std::ldexp(m, e));
    }
    ladder.insert(8.0f);
    EXPECT_EQ(used, ladder);

    // The loudest finite sample is at most 8 and within 1 % of it.
    float peak = 0.0f;
    std::set<uint32_t> seen;
    int negativeZeros = 0, denormals[2] = {0, 0};
    for (const auto* channel : {&s.left, &s.right}) {
        for (float v : *channel) {
            const uint32_t bits = bitsOf(v);
            if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
            if (!std::isfinite(v)) seen.insert(bits);
            if (bits == 0x80000000u) ++negativeZeros;
            if (std::fpclassify(v) == FP_SUBNORMAL) ++denormals[v < 0.0f];
        }
    }
    EXPECT_LE(peak, 8.0f);
    EXPECT_GT(peak, 7.92f);
    for (uint32_t special : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7FC12345u, 0xFFC54321u}) {
        EXPECT_TRUE(seen.count(special)) << std::hex << special;
    }
    EXPECT_GT(negativeZeros, 0);
    EXPECT_GT(denormals[0], 0);
    EXPECT_GT(denormals[1], 0);
}

TEST(StressSignal, EveryBlockSizeOncePerRound) {
    qvtools::Rng rng(7);
    for (int round = 0; round < 3; ++round) {
        auto sizes = qvtools::shuffledOneTo(qvrender::kStressMaxBlock, rng);
        ASSERT_EQ(sizes.size(), size_t(qvrender::kStressMaxBlock));
        std::sort(sizes.begin(), sizes.end());
        for (int i = 0; i < qvrender::kStressMaxBlock; ++i) EXPECT_EQ(sizes[i], i + 1);
    }
}

}  // namespace
