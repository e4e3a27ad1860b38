// Holding a value within a range.
#pragma once

#include "dsp/maths.h"

namespace dsp {

// v held within [lo, hi] by two comparisons; a NaN passes through unchanged,
// so callers that must not see one test for it first.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The larger and the smaller of two values by comparisons, inlined where the
// C library's fmaxf/fminf are calls: a NaN operand yields the other operand,
// and of two equal values (also -0 and +0) the first is returned.
inline float max_num(float a, float b) { return (a >= b || b != b) ? a : b; }
inline float min_num(float a, float b) { return (a <= b || b != b) ? a : b; }

// max_num and min_num bit for bit as quiet comparisons and bit-mask picks,
// for loops over a block that should vectorise (an ordinary >= may trap on a
// NaN and a ?: may become a branch, either of which keeps the loop scalar)
// and for selects that change from sample to sample, where branches mispredict.
inline float max_num_select(float a, float b) {
    using maths_detail::pick;
    return pick(b != b, a, pick(__builtin_isgreaterequal(a, b), a, b));
}
inline float min_num_select(float a, float b) {
    using maths_detail::pick;
    return pick(b != b, a, pick(__builtin_islessequal(a, b), a, b));
}

// clampf bit for bit when lo < hi (a NaN still passes through unchanged), as
// two selects that compilers map to single min and max instructions on
// x86-64, where clampf's nested form costs masks and blends: below lo the
// value is below hi too, so the second select may look at the first one's
// result instead of v.
inline float clampf_ordered(float v, float lo, float hi) {
    const float t = hi < v ? hi : v;
    return lo > t ? lo : t;
}

}  // namespace dsp
