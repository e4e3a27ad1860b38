// Low-frequency oscillators: a phase accumulator in cycles, [0, 1), advanced
// by a rate in cycles per sample, and the waves read from a phase. Plain data,
// so a zeroed module record holds an oscillator at phase 0.
#pragma once

#include <cmath>

#include "dsp/maths.h"

namespace dsp {

// 2 pi in single precision, the factor every sine LFO turns its phase into an
// angle with.
inline constexpr float kTwoPiF = 6.2831855f;

// The part of x after flooring, in [0, 1): negative rates wrap backwards, a
// sum that rounds up to 1 becomes 0, and a value that is not finite (a rate
// from an absurd sample rate) restarts the phase at 0 rather than keeping a
// NaN for good.
inline float wrap_phase(float x) {
    const float f = x - std::floor(x);
    return (f >= 0.0f && f < 1.0f) ? f : 0.0f;
}

// wrap_phase(x) for x in [0, 2), where x - 1 is exact: a compare and a
// subtraction, a shorter dependency chain than floor for a phase stepped
// every sample.
inline float wrap_below_two(float x) { return x >= 1.0f ? x - 1.0f : x; }

// Whether phase + rate stays within [0, 2) for every phase in [0, 1), so that
// wrap_below_two gives what wrap_phase gives: a rate in [0, 1) (the sum is at
// most 2 - 2^-23, which a float holds, so it never rounds up to 2). False for
// NaN.
inline bool steps_below_one(float rate) { return rate >= 0.0f && rate < 1.0f; }

struct Lfo {
    float phase;  // cycles, [0, 1)

    // Moves the phase on by `rate` cycles.
    void advance(float rate) { phase = wrap_phase(phase + rate); }
};

// Waves of a phase in cycles, each with its peak at +-1.
inline float lfo_sine(float phase) { return dsp::sin(kTwoPiF * phase); }
inline float lfo_cosine(float phase) { return dsp::cos(kTwoPiF * phase); }
// -1 at phase 0, +1 at 0.5, back to -1 at 1.
inline float lfo_triangle(float phase) { return 1.0f - 4.0f * std::fabs(phase - 0.5f); }
// Rising from -1 at phase 0 towards +1.
inline float lfo_saw(float phase) { return 2.0f * phase - 1.0f; }
// +1 for the first half of the cycle, -1 for the second.
inline float lfo_square(float phase) { return phase < 0.5f ? 1.0f : -1.0f; }
// 0 at phase 0 and 1, 1 at 0.5: a raised cosine for depths that run 0..1.
inline float lfo_unipolar_sine(float phase) { return 0.5f - 0.5f * lfo_cosine(phase); }

}  // namespace dsp
