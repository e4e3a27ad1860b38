// The quadratic soft-knee gain computer of the compressors: the reduction in
// dB for a level in dB, given the threshold, the knee width (dB) and the slope
// (dB of reduction per dB over the threshold).
#pragma once

#include "dsp/maths.h"

namespace dsp {

// over = level - threshold: 0 at -knee/2 and below, over * slope at +knee/2
// and above, (over + knee/2)^2 * slope / (2 knee) between, which meets both
// lines with their value and slope. The quadratic is reached only for
// -knee/2 < over < knee/2, so only with a knee above 0: a knee of 0 is a hard
// knee and never divides by zero. A level that is not a number reduces nothing.
inline float soft_knee_gain(float level, float threshold, float knee, float slope) {
    const float over = level - threshold;
    const float half = knee * 0.5f;
    if (!(over > -half)) return 0.0f;
    if (over >= half) return over * slope;
    const float inside = over + half;
    return inside * inside * slope / (2.0f * knee);
}

// soft_knee_gain bit for bit with all three pieces computed and one picked,
// for loops that should vectorise and detectors that cross the knee's ends
// from sample to sample (a knee of 0 divides by zero in the quadratic piece,
// which is then never picked).
inline float soft_knee_gain_select(float level, float threshold, float knee, float slope) {
    const float over = level - threshold;
    const float half = knee * 0.5f;
    const float inside = over + half;
    const float quadratic = inside * inside * slope / (2.0f * knee);
    using maths_detail::pick;
    return pick(__builtin_isgreater(over, -half), pick(__builtin_isgreaterequal(over, half), over * slope, quadratic),
                0.0f);
}

// soft_knee_gain bit for bit, asking first whether the level falls inside the
// knee. A feedback detector whose chain runs through the knee can guess ahead,
// from its input alone, which piece a sample probably takes, and call this
// where it expects the knee and soft_knee_gain elsewhere: each expectation
// then has branches of its own, which the predictor gets right nearly always.
inline float soft_knee_gain_knee_first(float level, float threshold, float knee, float slope) {
    const float over = level - threshold;
    const float half = knee * 0.5f;
    if (over > -half && over < half) {
        const float inside = over + half;
        return inside * inside * slope / (2.0f * knee);
    }
    return soft_knee_gain(level, threshold, knee, slope);
}

}  // namespace dsp
