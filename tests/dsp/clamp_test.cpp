// Holding a value within a range: the min-and-max form against clampf.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "dsp/clamp.h"

namespace {

// clampf_ordered gives clampf's bits for every value against ranges with
// lo < hi, and against the range -0 to +0 that a ceiling of -inf dB makes:
// inside, at both ends, outside, signed zeros, tiny values, infinities, NaN.
TEST(ClampOrdered, GivesTheBitsOfClampf) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const float ranges[][2] = {{-0.966f, 0.966f}, {-1.0f, 3.0f}, {-0.0f, 0.0f},
                               {0.0f, 1.0f},     {-inf, inf},   {2.0f, 2.5f}};
    for (const auto& r : ranges) {
        const float values[] = {r[0], r[1], 0.5f * (r[0] + r[1]), r[0] - 1.0f, r[1] + 1.0f, 0.0f, -0.0f,
                                tiny, -tiny, inf, -inf, nan, -nan};
        for (float v : values) {
            EXPECT_EQ(bits(dsp::clampf_ordered(v, r[0], r[1])), bits(dsp::clampf(v, r[0], r[1])))
                << v << " in " << r[0] << " .. " << r[1];
        }
    }
}

}  // namespace
