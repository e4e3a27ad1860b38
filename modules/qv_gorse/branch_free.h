// Branch-free forms of per-sample selects, for loops over a block that
// should vectorise: quiet comparisons and bit-mask picks (an ordinary >= may
// trap on a NaN and a ?: may become a branch, either of which keeps the loop
// scalar). A detector that follows noise crosses the knee's ends, and its two
// channels' order, from sample to sample, where branches mispredict.
#pragma once

#include "dsp/maths.h"

namespace gorse {

// dsp::max_num and dsp::min_num, bit for bit: a NaN operand yields the
// other, and of two equal values the first.
inline float larger(float a, float b) {
    using dsp::maths_detail::pick;
    return pick(b != b, a, pick(__builtin_isgreaterequal(a, b), a, b));
}
inline float smaller(float a, float b) {
    using dsp::maths_detail::pick;
    return pick(b != b, a, pick(__builtin_islessequal(a, b), a, b));
}

// The soft-knee curve of dsp::soft_knee_gain, bit for bit, with all three
// pieces computed and one picked (a knee of 0 divides by zero in the quadratic
// piece, which is then never picked).
inline float knee_curve(float level, float threshold, float knee, float slope) {
    const float over = level - threshold;
    const float half = knee * 0.5f;
    const float inside = over + half;
    const float quadratic = inside * inside * slope / (2.0f * knee);
    using dsp::maths_detail::pick;
    return pick(__builtin_isgreater(over, -half), pick(__builtin_isgreaterequal(over, half), over * slope, quadratic),
                0.0f);
}

}  // namespace gorse
