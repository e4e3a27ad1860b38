// Holding a value within a range.
#pragma once

namespace dsp {

// v held within [lo, hi] by two comparisons; a NaN passes through unchanged,
// so callers that must not see one test for it first.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace dsp
