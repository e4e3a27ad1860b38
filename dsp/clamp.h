// Holding a value within a range.
#pragma once

namespace dsp {

// v held within [lo, hi] by two comparisons; a NaN passes through unchanged,
// so callers that must not see one test for it first.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The larger and the smaller of two values by comparisons, inlined where the
// C library's fmaxf/fminf are calls: a NaN operand yields the other operand,
// and of two equal values (also -0 and +0) the first is returned.
inline float max_num(float a, float b) { return (a >= b || b != b) ? a : b; }
inline float min_num(float a, float b) { return (a <= b || b != b) ? a : b; }

}  // namespace dsp
