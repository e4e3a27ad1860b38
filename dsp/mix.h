// Per-sample level and blend helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace dsp {

// An output sample with every NaN written as the one positive quiet NaN.
// Which NaN an operation on NaN operands returns differs between processors
// and with the operand order a compiler picks, so outputs that may carry a
// NaN pass through here to give the same bits on every target.
inline float one_nan(float x) { return x == x ? x : std::numeric_limits<float>::quiet_NaN(); }

// The larger of a peak and a sample's magnitude; a NaN never raises the peak.
inline float peak_of(float peak, float x) {
    const float a = std::fabs(x);
    return a > peak ? a : peak;
}

namespace mix_detail {

// block_peak's pass; with kCopy each chunk read is also stored to `out`.
template <bool kCopy>
inline float peak_pass(float peak, const float* x, float* out, int n) {
    typedef float Lanes __attribute__((vector_size(16)));
    typedef std::uint32_t LaneBits __attribute__((vector_size(16)));
    Lanes low = {peak, peak, peak, peak}, high = low;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + 4, sizeof b);
        if constexpr (kCopy) {
            std::memcpy(out + i, &a, sizeof a);
            std::memcpy(out + i + 4, &b, sizeof b);
        }
        a = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(a) & 0x7fffffffu);
        b = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(b) & 0x7fffffffu);
        low = low < a ? a : low;
        high = high < b ? b : high;
    }
    for (; i < n; ++i) {
        const float v = x[i];
        if constexpr (kCopy) out[i] = v;
        peak = peak_of(peak, v);
    }
    float lane[8];
    std::memcpy(lane, &low, sizeof low);
    std::memcpy(lane + 4, &high, sizeof high);
    for (int k = 0; k < 8; ++k) peak = peak_of(peak, lane[k]);
    return peak;
}

}  // namespace mix_detail

// The peak of a block from a starting peak of 0 or more: peak_of over every
// sample, in eight running maxima kept as two vectors of four (the compiler's
// generic vectors: SSE on x86-64, NEON on aarch64, scalar operations on armhf
// without NEON). A lane takes |x| where lane < |x|, the comparison peak_of
// makes, so each lane skips NaN as peak_of does; the magnitudes carry no
// sign, so the lanes' order does not change the result. Written as scalar
// lanes, the compiler keeps them in general registers with a conditional move
// each.
inline float block_peak(float peak, const float* x, int n) { return mix_detail::peak_pass<false>(peak, x, nullptr, n); }

// block_peak of x, with x copied to `out` in the same pass (each sample read
// once). `out` is x itself or does not meet it.
inline float copy_block_peak(float peak, const float* x, float* out, int n) {
    return mix_detail::peak_pass<true>(peak, x, out, n);
}

// The output: the raw input plus the mix share of the wet signal's difference
// from it. Mix 0 gives the input bit for bit, also its negative zeros and
// non-finite samples, as the formula alone would not.
inline float dry_wet(float x, float wet, float mix) { return mix == 0.0f ? x : x + mix * (wet - x); }

// A crossfade from a to b by s in [0, 1]: a + s (b - a) between the ends, and
// at the ends a or b bit for bit. The formula alone would let a non-finite b
// through at s = 0 (0 x inf is NaN) and round a + (b - a) away from b at s = 1.
inline float blend(float a, float b, float s) {
    if (s == 0.0f) return a;
    if (s == 1.0f) return b;
    return a + s * (b - a);
}

}  // namespace dsp
