// Coefficients of one-pole sections: the exponential time constant of
// envelopes and smoothers, and the pole of the 5 Hz DC blocker.
#pragma once

#include "dsp/clamp.h"
#include "dsp/maths.h"

namespace dsp {

// c(T) = 1 - exp(-1000 / (T fs)) for T in ms: the share of the remaining
// distance an exponential follower covers per sample. Computed as -expm1 so
// that long times at high rates keep their precision.
inline float time_coefficient(float ms, unsigned long fs) {
    return -dsp::expm1(-1000.0f / (ms * static_cast<float>(fs)));
}

// The 5 Hz DC blocker y = R y' + (x - x') has its pole at R = 1 - 2 pi 5 / fs.
// Below a rate of 2 pi 5 Hz R would turn negative and, below half that, leave
// the unit circle; it is held at 0 there (no real host runs that slowly).
inline float dc_block_coefficient(unsigned long fs) {
    return max_num(1.0f - 31.415928f / static_cast<float>(fs), 0.0f);
}

// time_coefficient for T > 0 ms, bit for bit: its argument is then negative,
// where expm1_moderate drops the branch of large arguments. For vectorised
// passes over many times.
inline float time_coefficient_positive(float ms, unsigned long fs) {
    return -dsp::expm1_moderate(-1000.0f / (ms * static_cast<float>(fs)));
}

}  // namespace dsp
