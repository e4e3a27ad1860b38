// tanh over a block of samples, bit for bit dsp::tanh, where the exponential
// branch is worked out only for the samples that take it. dsp::tanh computes
// both of its branches for every sample so that a loop of it vectorises; most
// samples of a gently driven signal lie in the polynomial branch, which costs a
// small part of the whole.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/maths.h"

namespace dsp {

// Where tanh_small gives tanh's bits: |x| below this. NaN is outside.
inline constexpr float kTanhSmallBound = 0.5625f;

// tanh(x) bit for bit for |x| < kTanhSmallBound: the polynomial branch alone,
// x + x z P(z) with z = x^2, with the sign of x.
inline float tanh_small(float x) {
    using namespace maths_detail;
    const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
    const float z = ax * ax;
    return withSignOf(ax + ax * (z * poly(kTanhF, z)), x);
}

// y[i] = tanh(x[i]) * scale for i < n, bit for bit. A vectorised pass of the
// polynomial branch counts the samples outside its range; where they are at
// most a quarter of the block, they are gathered into packed (n + 7 floats)
// by their indexes (n ints), run through tanh in whole groups of eight (no
// scalar remainder) and put back; else tanh runs over the block.
inline void tanh_scaled_block(const float* x, float* y, int n, float scale, float* packed, int* index) {
    int outside = 0;
    for (int i = 0; i < n; ++i) {
        y[i] = tanh_small(x[i]) * scale;
        outside += !__builtin_isless(std::fabs(x[i]), kTanhSmallBound);
    }
    if (outside == 0) return;
    if (4 * outside > n) {
        for (int i = 0; i < n; ++i) y[i] = dsp::tanh(x[i]) * scale;
        return;
    }
    int m = 0;
    for (int i = 0; i < n; ++i) {
        index[m] = i;
        m += !__builtin_isless(std::fabs(x[i]), kTanhSmallBound);
    }
    for (int j = 0; j < m; ++j) packed[j] = x[index[j]];
    for (int k = 0; k < 8; ++k) packed[m + k] = 0.0f;  // the last group's remainder
    const int whole = (m + 7) & ~7;
    for (int b = 0; b < whole; b += 8)
        for (int k = 0; k < 8; ++k) packed[b + k] = dsp::tanh(packed[b + k]) * scale;
    for (int j = 0; j < m; ++j) y[index[j]] = packed[j];
}

}  // namespace dsp
