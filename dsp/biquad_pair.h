// Biquad sections in series over a stereo pair, the two channels as the two
// lanes of one short vector: each lane makes the operations of biquad_step in
// its order, so every sample has the bits the scalar step gives, in half the
// instructions where the target has vector registers (SSE, NEON); on armhf,
// without NEON, the compiler splits each operation into its two lanes.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/biquad.h"

namespace dsp {

namespace biquad_pair_detail {

typedef float Pair __attribute__((vector_size(8)));

inline Pair both(float v) { return Pair{v, v}; }

// The series with every section's states in registers. NotchForm: the
// sections have b2 = b0 and a1 = b1, so b2 x is the product b0 x already
// made for y and a1 y the product b1 y: one product fewer per step, and three
// coefficients per section to keep instead of five. A section whose bit in
// Run is clear passes through as v + 0 (as biquad_series_stereo skips it).
template <int Count, bool NotchForm, unsigned Run = (1u << Count) - 1u>
[[gnu::always_inline]] inline void series(const Biquad* f, float* sl, float* sr, const float* xl, const float* xr,
                                          float* yl, float* yr, int n) {
    Pair b0[Count], b1[Count], b2[Count], a1[Count], a2[Count], z1[Count], z2[Count];
    for (int k = 0; k < Count; ++k) {
        b0[k] = both(f[k].b0), b1[k] = both(f[k].b1), b2[k] = both(f[k].b2);
        a1[k] = both(f[k].a1), a2[k] = both(f[k].a2);
        z1[k] = Pair{sl[2 * k], sr[2 * k]};
        z2[k] = Pair{sl[2 * k + 1], sr[2 * k + 1]};
    }
    for (int i = 0; i < n; ++i) {
        Pair v = {xl[i], xr[i]};
        for (int k = 0; k < Count; ++k) {
            if (!((Run >> k) & 1u)) {
                v = v + both(0.0f);
                continue;
            }
            const Pair b0x = b0[k] * v;
            const Pair y = b0x + z1[k];
            if constexpr (NotchForm) {
                z1[k] = z2[k] + b1[k] * v - b1[k] * y;
                z2[k] = b0x - a2[k] * y;
            } else {
                z1[k] = z2[k] + b1[k] * v - a1[k] * y;
                z2[k] = b2[k] * v - a2[k] * y;
            }
            v = y;
        }
        yl[i] = v[0];
        yr[i] = v[1];
    }
    for (int k = 0; k < Count; ++k) {
        sl[2 * k] = z1[k][0], sl[2 * k + 1] = z2[k][0];
        sr[2 * k] = z1[k][1], sr[2 * k + 1] = z2[k][1];
    }
}

}  // namespace biquad_pair_detail

// Count sections f[0..Count) in series over n frames of both channels, from x
// to y (which may be x), each channel's states in pairs (z1, z2) from sl and
// sr, as biquad_series_stereo keeps them. Every section runs: for sections
// that never pass through (b0 != 1, as a notch or a filter designed to cut),
// where biquad_series_stereo's skip would not apply.
template <int Count>
[[gnu::always_inline]] inline void biquad_series_pair(const Biquad* f, float* sl, float* sr, const float* xl,
                                                     const float* xr, float* yl, float* yr, int n) {
    biquad_pair_detail::series<Count, false>(f, sl, sr, xl, xr, yl, yr, n);
}

// Whether a section has the form of a notch's design, b2 = b0 and a1 = b1,
// bit for bit, as biquad_notch_series_pair takes it.
inline bool notch_form(const Biquad& f) {
    return std::bit_cast<std::uint32_t>(f.b2) == std::bit_cast<std::uint32_t>(f.b0) &&
           std::bit_cast<std::uint32_t>(f.a1) == std::bit_cast<std::uint32_t>(f.b1);
}

// biquad_series_pair for sections that all have notch_form: the same
// operations on the same operands, one product fewer, so the same bits.
template <int Count>
[[gnu::always_inline]] inline void biquad_notch_series_pair(const Biquad* f, float* sl, float* sr, const float* xl,
                                                           const float* xr, float* yl, float* yr, int n) {
    biquad_pair_detail::series<Count, true>(f, sl, sr, xl, xr, yl, yr, n);
}

namespace biquad_pair_detail {

// The series over frames 0 to n - 2 in the pair, sections whose bit in Run
// is clear passing through; the last frame through every section by
// biquad_step, one channel at a time.
// For a skipped section that step is the pass (b0 = 1, z1 = +0: y = x + 0)
// and leaves the states the skip leaves (z1 = +0, z2 = b2 x - a2 y), so no
// section needs its last input kept through the loop.
template <int Count, unsigned Run>
[[gnu::always_inline]] inline void masked_series(const Biquad* f, float* sl, float* sr, const float* xl,
                                                 const float* xr, float* yl, float* yr, int n) {
    series<Count, false, Run>(f, sl, sr, xl, xr, yl, yr, n - 1);
    if (n > 0) {
        float vl = xl[n - 1], vr = xr[n - 1];
        for (int k = 0; k < Count; ++k) {
            vl = biquad_step(f[k], sl[2 * k], sl[2 * k + 1], vl);
            vr = biquad_step(f[k], sr[2 * k], sr[2 * k + 1], vr);
        }
        yl[n - 1] = vl;
        yr[n - 1] = vr;
    }
}

}  // namespace biquad_pair_detail

// biquad_series_stereo with the two channels as the lanes of one vector: the
// same sections skipped, the same bits. A series with no section running
// takes biquad_series_stereo's copy, which vectorises over the frames.
template <int Count>
[[gnu::always_inline]] inline void biquad_series_stereo_pair(const Biquad* f, float* sl, float* sr, const float* xl,
                                                            const float* xr, float* yl, float* yr, int n) {
    constexpr unsigned kAll = (1u << Count) - 1u;
    const unsigned run = biquad_detail::running_sections<Count>(f, sl, sr, xl, xr, n);
    if (run == 0) return biquad_detail::series_run<Count, 0>(f, sl, sr, xl, xr, yl, yr, n);
    [&]<unsigned... R>(std::integer_sequence<unsigned, R...>) {
        ((run == R + 1 ? biquad_pair_detail::masked_series<Count, R + 1>(f, sl, sr, xl, xr, yl, yr, n) : void()), ...);
    }(std::make_integer_sequence<unsigned, kAll>{});
}

}  // namespace dsp
