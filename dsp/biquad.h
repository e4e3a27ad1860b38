// Biquad designs (RBJ high-pass, low-pass, peaking and shelves, the bilinear
// first-order high-pass) and the transposed direct form II step that runs them.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "dsp/clamp.h"
#include "dsp/maths.h"

namespace dsp {

// Biquad coefficients, normalised so that a0 = 1.
struct Biquad {
    float b0, b1, b2, a1, a2;
};

// A design angle w = 2 pi f / fs from the constant 2 pi f. Above half the rate
// the designs turn unstable (sin w < 0 makes alpha negative), so the design
// frequency stays at most 0.45 fs: w <= 2 pi * 0.45.
inline float design_angle(float twoPiF, unsigned long fs) {
    return min_num(twoPiF / static_cast<float>(fs), 2.8274334f);
}

// RBJ high-pass with the given alpha.
inline Biquad rbj_highpass(float w, float alpha) {
    const float c = dsp::cos(w);
    const float n = 1.0f + alpha;
    const float b0 = (1.0f + c) / 2.0f / n;
    return {b0, -(1.0f + c) / n, b0, -2.0f * c / n, (1.0f - alpha) / n};
}

// RBJ peaking with the given alpha and amplitude A (10^(gain dB / 40)).
inline Biquad rbj_peaking(float w, float alpha, float A) {
    const float c = dsp::cos(w);
    const float n = 1.0f + alpha / A;
    const float b1 = -2.0f * c / n;
    return {(1.0f + alpha * A) / n, b1, (1.0f - alpha * A) / n, b1, (1.0f - alpha / A) / n};
}

// RBJ low-pass with the given alpha.
inline Biquad rbj_lowpass(float w, float alpha) {
    const float c = dsp::cos(w);
    const float n = 1.0f + alpha;
    const float b1 = (1.0f - c) / n;
    const float b0 = b1 / 2.0f;
    return {b0, b1, b0, -2.0f * c / n, (1.0f - alpha) / n};
}

// RBJ low shelf with the given alpha and amplitude A (10^(gain dB / 40)): the
// gain A^2 at DC, 1 at Nyquist.
inline Biquad rbj_lowshelf(float w, float alpha, float A) {
    const float c = dsp::cos(w);
    const float r = 2.0f * std::sqrt(A) * alpha;
    const float p = A + 1.0f, m = A - 1.0f;
    const float n = p + m * c + r;
    return {A * (p - m * c + r) / n, 2.0f * A * (m - p * c) / n, A * (p - m * c - r) / n, -2.0f * (m + p * c) / n,
            (p + m * c - r) / n};
}

// RBJ high shelf with the given alpha and amplitude A: 1 at DC, A^2 at Nyquist.
inline Biquad rbj_highshelf(float w, float alpha, float A) {
    const float c = dsp::cos(w);
    const float r = 2.0f * std::sqrt(A) * alpha;
    const float p = A + 1.0f, m = A - 1.0f;
    const float n = p - m * c + r;
    return {A * (p + m * c + r) / n, -2.0f * A * (m + p * c) / n, A * (p + m * c - r) / n, 2.0f * (m - p * c) / n,
            (p - m * c - r) / n};
}

// First-order high-pass by the bilinear transform with a prewarped corner,
// K = tan(w/2): -3 dB at w; b2 = a2 = 0, so it runs in the biquad step.
inline Biquad first_order_highpass(float w) {
    const float K = dsp::tan(w / 2.0f);
    const float b0 = 1.0f / (1.0f + K);
    return {b0, -b0, 0.0f, (K - 1.0f) / (K + 1.0f), 0.0f};
}

// One sample through a biquad in transposed direct form II: y = b0 x + z1;
// z1 = z2 + b1 x - a1 y; z2 = b2 x - a2 y, summed in that order by every
// biquad of the suite, so the float results agree wherever it runs.
inline float biquad_step(const Biquad& f, float& z1, float& z2, float x) {
    const float y = f.b0 * x + z1;
    z1 = z2 + f.b1 * x - f.a1 * y;
    z2 = f.b2 * x - f.a2 * y;
    return y;
}

// Whether a section passes its input through exactly: unit gain at every
// frequency (b = a, as a shelf or bell of 0 dB is designed), a1 < 0 (a design
// frequency below fs / 4), z2 = 0 and z1 = +0. biquad_step then gives
// y = x + z1 with z1 staying +0 for every input x of magnitude below 1e20 (the
// sum (z2 + a1 x) - a1 y cancels to +0, or for x = 0 subtracts a1 y = -0), so
// y is x + 0, which turns -0 into +0 as the section does; z2 then holds
// a2 x - a2 y of the last sample, 0 of either sign.
inline bool passes_through(const Biquad& f, float z1, float z2) {
    return f.b0 == 1.0f && f.b1 == f.a1 && f.b2 == f.a2 && f.a1 < 0.0f && z1 == 0.0f && !std::signbit(z1) &&
           z2 == 0.0f;
}

// Whether every sample of both channels lies within 1e20, where a section
// that passes through may be skipped: sections of bounded gain keep a chain
// finite there, while a non-finite input would turn a section's states to
// NaN, which a skipped section would not. Quiet comparisons: NaN is outside.
inline bool within_pass_range(const float* xl, const float* xr, int n) {
    int outside = 0;
    for (int i = 0; i < n; ++i)
        outside |= !__builtin_isless(std::fabs(xl[i]), 1e20f) | !__builtin_isless(std::fabs(xr[i]), 1e20f);
    return outside == 0;
}

namespace biquad_detail {

// Count sections in series over both channels, each channel's states in pairs
// from sl and sr; bit k of Run says whether section k runs (else it passes
// through as x + 0). Both channels in one loop, so that their recursions
// overlap, on local copies of the states and coefficients (which the stores
// to y then cannot alias, so they stay in registers). Inlined, as the
// callers' own loops were: out of line the calls cost a few instructions a
// frame.
template <int Count, unsigned Run>
[[gnu::always_inline]] inline void series_run(const Biquad* coefficients, float* sl, float* sr, const float* xl,
                                              const float* xr, float* yl, float* yr, int n) {
    Biquad f[Count];
    float l[Count][2], r[Count][2];
    for (int k = 0; k < Count; ++k) {
        f[k] = coefficients[k];
        l[k][0] = sl[2 * k], l[k][1] = sl[2 * k + 1];
        r[k][0] = sr[2 * k], r[k][1] = sr[2 * k + 1];
    }
    // A skipped section's last input: kept in the loop after a section that
    // runs, else known after it (the chunk's last input, or the skipped
    // section before plus 0), so that a loop with no section running still
    // vectorises. Read before the loop, as y may be x.
    float lastL[Count] = {}, lastR[Count] = {};
    const float inL = n > 0 ? xl[n - 1] : 0.0f, inR = n > 0 ? xr[n - 1] : 0.0f;
    for (int i = 0; i < n; ++i) {
        float vl = xl[i], vr = xr[i];
        for (int k = 0; k < Count; ++k) {
            if ((Run >> k) & 1u) {
                vl = biquad_step(f[k], l[k][0], l[k][1], vl);
                vr = biquad_step(f[k], r[k][0], r[k][1], vr);
            } else {
                if (k > 0 && ((Run >> (k - 1)) & 1u)) lastL[k] = vl, lastR[k] = vr;
                vl = vl + 0.0f;
                vr = vr + 0.0f;
            }
        }
        yl[i] = vl;
        yr[i] = vr;
    }
    // A skipped section's states as its last step leaves them: z1 = +0 and
    // z2 = b2 x - a2 y with y = x + 0.
    for (int k = 0; k < Count; ++k) {
        if (!((Run >> k) & 1u) && n > 0) {
            if (k == 0) {
                lastL[k] = inL, lastR[k] = inR;
            } else if (!((Run >> (k - 1)) & 1u)) {
                lastL[k] = lastL[k - 1] + 0.0f, lastR[k] = lastR[k - 1] + 0.0f;
            }
            l[k][0] = 0.0f, l[k][1] = f[k].b2 * lastL[k] - f[k].a2 * (lastL[k] + 0.0f);
            r[k][0] = 0.0f, r[k][1] = f[k].b2 * lastR[k] - f[k].a2 * (lastR[k] + 0.0f);
        }
    }
    for (int k = 0; k < Count; ++k) {
        sl[2 * k] = l[k][0], sl[2 * k + 1] = l[k][1];
        sr[2 * k] = r[k][0], sr[2 * k + 1] = r[k][1];
    }
}

// The sections of a series that must run, one bit each: a section that
// passes through on both channels is left out while the inputs lie within
// the range where that is exact.
template <int Count>
[[gnu::always_inline]] inline unsigned running_sections(const Biquad* f, const float* sl, const float* sr,
                                                        const float* xl, const float* xr, int n) {
    unsigned run = (1u << Count) - 1u;
    if (within_pass_range(xl, xr, n)) {
        for (int k = 0; k < Count; ++k)
            if (passes_through(f[k], sl[2 * k], sl[2 * k + 1]) && passes_through(f[k], sr[2 * k], sr[2 * k + 1]))
                run &= ~(1u << k);
    }
    return run;
}

}  // namespace biquad_detail

// Count sections f[0..Count) in series over n frames of both channels, from x
// to y (which may be x), each channel's states in pairs (z1, z2) from sl and
// sr; the sections that pass through are skipped while the inputs lie within
// the range where that is exact.
template <int Count>
[[gnu::always_inline]] inline void biquad_series_stereo(const Biquad* f, float* sl, float* sr, const float* xl,
                                                       const float* xr, float* yl, float* yr, int n) {
    constexpr unsigned kAll = (1u << Count) - 1u;
    const unsigned run = biquad_detail::running_sections<Count>(f, sl, sr, xl, xr, n);
    [&]<unsigned... R>(std::integer_sequence<unsigned, R...>) {
        ((run == R ? biquad_detail::series_run<Count, R>(f, sl, sr, xl, xr, yl, yr, n) : void()), ...);
    }(std::make_integer_sequence<unsigned, kAll + 1>{});
}

// Whether a section of unit gain (b = a) with |a1| >= 1e-7, z1 = +0 and
// z2 = 0 of either sign passes through exactly every input that is +0 or
// has 1e-30 <= |x| < 1e20 (within_plain_pass_range), whatever the sign of
// a1. For such an x, y = x + z1 is x + 0, and a1 x is a normal float or +-0:
// z1 = (z2 + a1 x) - a1 y is a1 x - a1 x = +0, or a sum of zeros that is +0
// for x = +0 (z2 + a1 x is -0 only with a1 x = -0, and then a1 y = -0 too);
// z2 = a2 x - a2 y cancels to +0. passes_through needs a1 < 0 (a design
// frequency below fs / 4) instead: with a1 >= 0, inputs of -0 in a row could
// turn z1 to -0 and come out as -0, so they are kept out here.
inline bool passes_through_plain(const Biquad& f, float z1, float z2) {
    return f.b0 == 1.0f && f.b1 == f.a1 && f.b2 == f.a2 && __builtin_isgreaterequal(std::fabs(f.a1), 1e-7f) &&
           z1 == 0.0f && !std::signbit(z1) && z2 == 0.0f;
}

// Whether every sample of both channels is +0 or lies in
// 1e-30 <= |x| < 1e20. On the representations: the magnitude's bits order
// as the magnitudes do, NaN above them all, so one unsigned comparison of the
// difference from 1e-30's bits tells the range, and the loop vectorises.
inline bool within_plain_pass_range(const float* xl, const float* xr, int n) {
    constexpr std::uint32_t kLow = std::bit_cast<std::uint32_t>(1e-30f), kHigh = std::bit_cast<std::uint32_t>(1e20f);
    std::uint32_t outside = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t l = std::bit_cast<std::uint32_t>(xl[i]), r = std::bit_cast<std::uint32_t>(xr[i]);
        const std::uint32_t farL = (l & 0x7fffffffu) - kLow >= kHigh - kLow;
        const std::uint32_t farR = (r & 0x7fffffffu) - kLow >= kHigh - kLow;
        outside |= (farL & static_cast<std::uint32_t>(l != 0u)) | (farR & static_cast<std::uint32_t>(r != 0u));
    }
    return outside == 0;
}

// biquad_series_stereo, where moreover the sections that lead the series
// and pass plain inputs through (passes_through_plain) are skipped while the
// inputs are plain (within_plain_pass_range): their inputs are then the
// block's, plus 0. For a series whose unit-gain sections may lie at or above
// a quarter of the rate.
template <int Count>
[[gnu::always_inline]] inline void biquad_series_stereo_plain(const Biquad* f, float* sl, float* sr, const float* xl,
                                                             const float* xr, float* yl, float* yr, int n) {
    unsigned run = (1u << Count) - 1u;
    if (within_pass_range(xl, xr, n)) {
        int plain = -1;  // unknown until a section needs it
        bool leading = true;
        for (int k = 0; k < Count; ++k) {
            const float *l = sl + 2 * k, *r = sr + 2 * k;
            bool skip = passes_through(f[k], l[0], l[1]) && passes_through(f[k], r[0], r[1]);
            if (!skip && leading && passes_through_plain(f[k], l[0], l[1]) && passes_through_plain(f[k], r[0], r[1])) {
                if (plain < 0) plain = within_plain_pass_range(xl, xr, n);
                skip = plain != 0;
            }
            if (skip) run &= ~(1u << k);
            leading = leading && skip;
        }
    }
    [&]<unsigned... R>(std::integer_sequence<unsigned, R...>) {
        ((run == R ? biquad_detail::series_run<Count, R>(f, sl, sr, xl, xr, yl, yr, n) : void()), ...);
    }(std::make_integer_sequence<unsigned, (1u << Count)>{});
}

}  // namespace dsp
