// Per-sample level and blend helpers.
#pragma once

#include <cmath>

namespace dsp {

// The larger of a peak and a sample's magnitude; a NaN never raises the peak.
inline float peak_of(float peak, float x) {
    const float a = std::fabs(x);
    return a > peak ? a : peak;
}

// The peak of a block: peak_of over every sample, in eight running maxima
// that the compiler keeps in vector registers. Each lane skips NaN as
// peak_of does and the magnitudes carry no sign, so the lanes' order does not
// change the result.
inline float block_peak(float peak, const float* x, int n) {
    float lane[8] = {peak, peak, peak, peak, peak, peak, peak, peak};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            const float a = std::fabs(x[i + k]);
            lane[k] = __builtin_isless(lane[k], a) ? a : lane[k];
        }
    }
    for (; i < n; ++i) peak = peak_of(peak, x[i]);
    for (int k = 0; k < 8; ++k) peak = peak_of(peak, lane[k]);
    return peak;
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
