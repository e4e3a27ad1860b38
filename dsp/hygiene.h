// End-of-block state hygiene. A state that an infinite or NaN input made
// non-finite, or a huge finite input made larger than any real signal can, is
// cleared, so the fault costs one block and no more; a state
// that has decayed below audibility is flushed to 0, so a decaying tail never
// reaches denormal numbers. Each use has its own floor, kept here with why.
#pragma once

#include <cmath>

namespace dsp {

// Filter states (biquads, one-pole and DC-blocker memories of the
// compressors): kept from 1e-24 up, about 480 dB below full scale and still
// clear of the denormal range (below 1.2e-38) after the gains a biquad applies.
inline constexpr float kFilterStateFloor = 1e-24f;
// Reductions in dB (envelopes of the compressors' gain computers): a reduction
// of 1e-9 dB changes a gain by 1e-10, far below one unit in the last place.
inline constexpr float kReductionFloor = 1e-9f;
// The one-pole states of the saturator and the exciter, which carry audio:
// above 1e-20 (-400 dB) they stay, at or below it they are flushed.
inline constexpr float kOnePoleStateFloor = 1e-20f;
// The bus compressor's decaying detector peak: flushed at or below 1e-20, far
// below the -72 dBFS where its gain curve starts.
inline constexpr float kPeakFloor = 1e-20f;
// The bus compressor's fast and slow reductions (dB): flushed at or below 1e-12.
inline constexpr float kSlowReductionFloor = 1e-12f;
// The scratch's speed gain (0..1, a gain on the history it plays), which
// decays towards 0 while the head stands: flushed at or below 1e-20 (-400 dB).
inline constexpr float kSpeedGainFloor = 1e-20f;

// No real signal takes a state near this magnitude: +60 dBFS peaks through
// the largest input gain (+30 dB) and a few times of filter gain stay below
// 1e6. A state beyond it was left by a finite but huge input (1e20 and up);
// kept, its square or its product with a gain would overflow in the next
// block, where even 1e10 squared stays far below the float range.
inline constexpr float kStateLimit = 1e10f;

// Whether a state kept after a block is one a real signal can leave: at most
// kStateLimit in magnitude, so false for infinities and NaN too.
inline bool plausible_state(float s) { return std::fabs(s) <= kStateLimit; }

// A filter state: 0 unless plausible and at least kFilterStateFloor in magnitude.
inline float kept_state(float s) { return (std::fabs(s) >= kFilterStateFloor && plausible_state(s)) ? s : 0.0f; }
// The same for a state kept in double precision, with the same bounds.
inline double kept_state(double s) {
    const double a = std::fabs(s);
    return (a >= kFilterStateFloor && a <= kStateLimit) ? s : 0.0;
}

inline void keep_states(float* states, int count) {
    for (int k = 0; k < count; ++k) states[k] = kept_state(states[k]);
}

// A reduction (dB): 0 unless finite and above kReductionFloor.
inline float kept_reduction(float r) { return (std::isfinite(r) && r > kReductionFloor) ? r : 0.0f; }

// A non-negative quantity (peak, envelope): 0 unless plausible and above `floor`.
inline float kept_above(float v, float floor) { return (v > floor && plausible_state(v)) ? v : 0.0f; }

// A signed state: 0 unless plausible and above `floor` in magnitude.
inline float kept_settled(float s, float floor) { return (std::fabs(s) > floor && plausible_state(s)) ? s : 0.0f; }

// A sample to keep in a delay line or history: one a real signal can carry,
// else 0, so a non-finite or implausibly large input can neither come back
// out of the line after its own frame nor overflow an interpolation across it.
inline float storable_sample(float x) { return plausible_state(x) ? x : 0.0f; }

// A state that needs no flushing (it never decays towards a denormal), only
// clearing when not finite.
inline float kept_finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Double-precision filter states (the equaliser's sections): kept from 1e-30
// up, far below audibility and clear of the double denormal range; above
// 1e10 (+200 dBFS) a state can only come from an absurd input and is cleared
// like one that is not finite.
inline constexpr double kDoubleStateFloor = 1e-30;
inline constexpr double kDoubleStateCeiling = 1e10;

inline double kept_double_state(double s) {
    const double m = std::fabs(s);
    return (m >= kDoubleStateFloor && m <= kDoubleStateCeiling) ? s : 0.0;  // NaN fails both
}

}  // namespace dsp
