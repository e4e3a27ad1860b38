// Sines and cosines over runs of oscillator phases, and tangents of filter
// angles, bit for bit those of lfo_sine, lfo_cosine and tan one by one, and
// cheaper where a whole run lies in one quadrant of the argument reduction.
// The quadrant's multiple of pi/2 is then one for the run, so the reduction
// needs no rounding step, and which kernel gives the value and its sign are
// known: a sine or a cosine takes one kernel instead of both and a blend.
// Oscillator phases stepped at LFO rates stay in one quadrant for hundreds
// of samples; filter angles pi f / fs up to 0.78 (f below a quarter of fs)
// always do.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/lfo.h"
#include "dsp/maths.h"

namespace dsp {
namespace trig_runs_detail {

using maths_detail::cosKernel;
using maths_detail::kPi2Hi;
using maths_detail::kPi2Lo;
using maths_detail::sinKernel;

// The reduction's quadrant of x (only k modulo 4 counts) and x minus its
// multiple of pi/2, computed as reduceHalfPi computes them with k fixed.
struct FixedQuadrant {
    std::uint64_t k;
    double hi, lo;  // k kPi2Hi and k kPi2Lo, the same products it forms
    double r(double x) const { return (x - hi) - lo; }
};

inline FixedQuadrant fixedQuadrant(double x) {
    const std::uint64_t k = maths_detail::reduceHalfPi(x).k;
    // k is the integer shifted - kRoundShift holds there, exactly.
    const double kd = static_cast<double>(k);
    return {k, kd * kPi2Hi, kd * kPi2Lo};
}

// Whether the angles kTwoPiF phase[i], i < n (n >= 1), share one quadrant:
// the phases rise or stay from phase[0] >= 0 to phase[n - 1] <= 1, and the
// product, the conversion, the reduction's product and its rounding all keep
// that order, so the first and the last angle bound the others' quadrants.
// A wrap, a NaN or a phase out of range takes the general path.
inline bool oneQuadrant(const float* phase, int n, FixedQuadrant& q) {
    int falls = 0;
    for (int i = 1; i < n; ++i) falls |= !maths_detail::lessEq(phase[i - 1], phase[i]);
    if (falls != 0 || !maths_detail::lessEq(0.0f, phase[0]) || !maths_detail::lessEq(phase[n - 1], 1.0f)) return false;
    q = fixedQuadrant(kTwoPiF * phase[0]);
    return q.k == fixedQuadrant(kTwoPiF * phase[n - 1]).k;
}

// The value of a quadrant's kernel with the sign the quadrant gives it; the
// sign flip is exact, as is the one by bits it stands for.
inline float signed_value(double v, bool negative) { return static_cast<float>(negative ? -v : v); }

}  // namespace trig_runs_detail

// out[i] = lfo_sine(phase[i]) for i < n, the same bits.
inline void lfo_sine_run(const float* phase, float* out, int n) {
    using namespace trig_runs_detail;
    FixedQuadrant q;
    if (n > 0 && oneQuadrant(phase, n, q)) {
        const bool negative = (q.k & 2) != 0;
        if (q.k & 1) {
            for (int i = 0; i < n; ++i) out[i] = signed_value(cosKernel(q.r(kTwoPiF * phase[i])), negative);
        } else {
            for (int i = 0; i < n; ++i) out[i] = signed_value(sinKernel(q.r(kTwoPiF * phase[i])), negative);
        }
        return;
    }
    for (int i = 0; i < n; ++i) out[i] = lfo_sine(phase[i]);
}

// sine[i] = lfo_sine(phase[i]) and cosine[i] = lfo_cosine(phase[i]) for
// i < n, the same bits.
inline void lfo_quadrature_run(const float* phase, float* sine, float* cosine, int n) {
    using namespace trig_runs_detail;
    FixedQuadrant q;
    if (n > 0 && oneQuadrant(phase, n, q)) {
        // sin takes the sine kernel in even quadrants, cos the cosine kernel;
        // odd quadrants swap them. The signs come from k and k + 1.
        const bool swap = (q.k & 1) != 0;
        const bool sineNegative = (q.k & 2) != 0;
        const bool cosineNegative = ((q.k + 1) & 2) != 0;
        for (int i = 0; i < n; ++i) {
            const double r = q.r(kTwoPiF * phase[i]);
            const double s = sinKernel(r);
            const double c = cosKernel(r);
            sine[i] = signed_value(swap ? c : s, sineNegative);
            cosine[i] = signed_value(swap ? s : c, cosineNegative);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        sine[i] = lfo_sine(phase[i]);
        cosine[i] = lfo_cosine(phase[i]);
    }
}

// Whether every x[i], i < n, is in [0, 0.78]: below pi / 4 with a margin
// (x 2 / pi <= 0.4966 rounds to the quadrant 0), where tan_first_quadrant
// gives tan's bits.
inline bool in_first_quadrant(const float* x, int n) {
    int outside = 0;
    for (int i = 0; i < n; ++i) {
        outside |= !maths_detail::lessEq(0.0f, x[i]);
        outside |= !maths_detail::lessEq(x[i], 0.78f);
    }
    return outside == 0;
}

// tan(x) for x in [0, 0.78], the same bits: the quotient of the two kernels
// of x itself. For recursions that need one value per sample, after
// in_first_quadrant has passed their run of arguments.
inline float tan_first_quadrant(float x) {
    const double r = x;
    return static_cast<float>(maths_detail::sinKernel(r) / maths_detail::cosKernel(r));
}

// Sines and cosines of runs of angles in any order (a pan law's, an LFO's
// angle rounded from double), bit for bit those of sin and cos one by one:
// where every angle of the run is within kTrigRange and the reduction gives
// them all one quadrant modulo 4 (all that picks the kernel and the sign;
// each value keeps its own reduction), each value takes that quadrant's
// kernel alone. The run is worked out on that assumption and checked in the
// same pass; a run that breaks it is worked out again one by one, so out
// must not be x.

namespace trig_runs_detail {

// Shift 0 for sin, 1 for cos.
template <unsigned Shift>
inline void angleRun(const float* x, float* out, int n) {
    if (n <= 0) return;
    const std::uint64_t k = maths_detail::reduceHalfPi(x[0]).k;
    const bool negative = ((k + Shift) & 2) != 0;
    std::uint64_t differ = 0;
    int outside = 0;
    if (((k + Shift) & 1) != 0) {
        for (int i = 0; i < n; ++i) {
            const maths_detail::Quadrant q = maths_detail::reduceHalfPi(x[i]);
            out[i] = signed_value(cosKernel(q.r), negative);
            differ |= q.k ^ k;
            outside |= !maths_detail::lessEq(std::fabs(x[i]), kTrigRange);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const maths_detail::Quadrant q = maths_detail::reduceHalfPi(x[i]);
            out[i] = signed_value(sinKernel(q.r), negative);
            differ |= q.k ^ k;
            outside |= !maths_detail::lessEq(std::fabs(x[i]), kTrigRange);
        }
    }
    if ((differ & 3) == 0 && outside == 0) return;
    for (int i = 0; i < n; ++i) out[i] = Shift ? cos(x[i]) : sin(x[i]);
}

}  // namespace trig_runs_detail

// out[i] = sin(x[i]) for i < n, the same bits; out is not x.
inline void sin_run(const float* x, float* out, int n) { trig_runs_detail::angleRun<0>(x, out, n); }

// out[i] = cos(x[i]) for i < n, the same bits; out is not x.
inline void cos_run(const float* x, float* out, int n) { trig_runs_detail::angleRun<1>(x, out, n); }

// Runs whose quadrant is found from two values: angles that only rise or
// only fall (an LFO's between its wraps), and angles at or above zero (a pan
// law's |p| pi/2), bit for bit sin and cos one by one. The reduction's
// product and rounding step keep the angles' order, so where the first and
// last angle, or the least and greatest, share a quadrant every angle does:
// each value then takes that quadrant's fixed multiple of pi/2, without the
// rounding step, and the one kernel its function needs there (the two
// kernels of one reduction for both functions). Other runs go the general
// way; outputs must not be x.

namespace trig_runs_detail {

// The quadrant of x with its multiple formed as the reduction forms it (k may
// be negative, so it goes through a signed integer).
inline FixedQuadrant fixedQuadrantOf(float x) {
    const std::uint64_t k = maths_detail::reduceHalfPi(x).k;
    const double kd = static_cast<double>(static_cast<std::int64_t>(k));
    return {k, kd * kPi2Hi, kd * kPi2Lo};
}

// Whether the quadrants of a and b (both within kTrigRange) agree; q is a's.
inline bool sameQuadrant(float a, float b, FixedQuadrant& q) {
    q = fixedQuadrantOf(a);
    return maths_detail::reduceHalfPi(b).k == q.k;
}

// Whether x[i], i < n (n >= 1), only rise or stay, or only fall or stay,
// within kTrigRange (a NaN breaks both orders), with one quadrant, q.
inline bool monotoneQuadrant(const float* x, int n, FixedQuadrant& q) {
    int up = 0, down = 0;
    for (int i = 1; i < n; ++i) {
        up |= !maths_detail::lessEq(x[i], x[i - 1]);
        down |= !maths_detail::lessEq(x[i - 1], x[i]);
    }
    if ((up != 0 && down != 0) || !maths_detail::lessEq(std::fabs(x[0]), kTrigRange) ||
        !maths_detail::lessEq(std::fabs(x[n - 1]), kTrigRange))
        return false;
    return sameQuadrant(x[0], x[n - 1], q);
}

// Whether every x[i], i < n, is in [lo, hi] (a NaN is not).
inline bool allWithin(const float* x, int n, float lo, float hi) {
    int outside = 0;
    for (int i = 0; i < n; ++i) outside |= !maths_detail::lessEq(lo, x[i]) | !maths_detail::lessEq(x[i], hi);
    return outside == 0;
}

// Shift 0: out[i] = sin(x[i]); 1: cos(x[i]), every x[i] in quadrant q.
template <unsigned Shift>
inline void fixedQuadrantRun(const float* x, float* out, int n, const FixedQuadrant& q) {
    const bool negative = ((q.k + Shift) & 2) != 0;
    if (((q.k + Shift) & 1) != 0) {
        for (int i = 0; i < n; ++i) out[i] = signed_value(cosKernel(q.r(x[i])), negative);
    } else {
        for (int i = 0; i < n; ++i) out[i] = signed_value(sinKernel(q.r(x[i])), negative);
    }
}

}  // namespace trig_runs_detail

// sine[i] = sin(x[i]) for i < n, x only rising or only falling; the same
// bits as sin.
inline void monotone_sin_run(const float* x, float* sine, int n) {
    using namespace trig_runs_detail;
    FixedQuadrant q;
    if (n <= 0) return;
    if (monotoneQuadrant(x, n, q)) fixedQuadrantRun<0>(x, sine, n, q);
    else sin_run(x, sine, n);
}

// sine[i] = sin(x[i]) and cosine[i] = cos(x[i]) for i < n, x only rising or
// only falling; the same bits as sin and cos.
inline void monotone_sin_cos_run(const float* x, float* sine, float* cosine, int n) {
    using namespace trig_runs_detail;
    FixedQuadrant q;
    if (n <= 0) return;
    if (!monotoneQuadrant(x, n, q)) {
        sin_run(x, sine, n);
        cos_run(x, cosine, n);
        return;
    }
    // sin takes the sine kernel in even quadrants, cos the cosine kernel;
    // odd quadrants swap them. The signs come from k and k + 1.
    const bool swap = (q.k & 1) != 0;
    const bool sineNegative = (q.k & 2) != 0;
    const bool cosineNegative = ((q.k + 1) & 2) != 0;
    for (int i = 0; i < n; ++i) {
        const double r = q.r(x[i]);
        const double s = sinKernel(r);
        const double c = cosKernel(r);
        sine[i] = signed_value(swap ? c : s, sineNegative);
        cosine[i] = signed_value(swap ? s : c, cosineNegative);
    }
}

// out[i] = cos(x[i]) for i < n, the same bits; the cheaper path for runs of
// a pan law's angles |p| pi/2, all in [0, 0.78] (quadrant 0: x 2 / pi <=
// 0.4966) or all in [0.79, 2.35] (quadrant 1: 0.5029 to 1.4961); a NaN is
// in neither. Always inlined, like the callers that pass it a sub-block's
// angles: a body not inlined makes the compiler take arrays written in a
// loop of n steps for possibly unset ones.
[[gnu::always_inline]] inline void pan_law_cos_run(const float* x, float* out, int n) {
    using namespace trig_runs_detail;
    float inside;
    if (allWithin(x, n, 0.0f, 0.78f)) inside = 0.0f;
    else if (allWithin(x, n, 0.79f, 2.35f)) inside = 0.79f;
    else return cos_run(x, out, n);
    fixedQuadrantRun<1>(x, out, n, fixedQuadrantOf(inside));
}

}  // namespace dsp
