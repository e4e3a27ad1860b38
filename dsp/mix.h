// Per-sample level and blend helpers.
#pragma once

#include <cmath>

namespace dsp {

// The larger of a peak and a sample's magnitude; a NaN never raises the peak.
inline float peak_of(float peak, float x) {
    const float a = std::fabs(x);
    return a > peak ? a : peak;
}

// The output: the raw input plus the mix share of the wet signal's difference
// from it. Mix 0 gives the input bit for bit, also its negative zeros and
// non-finite samples, as the formula alone would not.
inline float dry_wet(float x, float wet, float mix) { return mix == 0.0f ? x : x + mix * (wet - x); }

}  // namespace dsp
