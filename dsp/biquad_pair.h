// Biquad sections in series over a stereo pair, the two channels as the two
// lanes of one short vector: each lane makes the operations of biquad_step in
// its order, so every sample has the bits the scalar step gives, in half the
// instructions where the target has vector registers (SSE, NEON); on armhf,
// without NEON, the compiler splits each operation into its two lanes.
#pragma once

#include "dsp/biquad.h"

namespace dsp {

namespace biquad_pair_detail {

typedef float Pair __attribute__((vector_size(8)));

inline Pair both(float v) { return Pair{v, v}; }

}  // namespace biquad_pair_detail

// Count sections f[0..Count) in series over n frames of both channels, from x
// to y (which may be x), each channel's states in pairs (z1, z2) from sl and
// sr, as biquad_series_stereo keeps them. Every section runs: for sections
// that never pass through (b0 != 1, as a notch or a filter designed to cut),
// where biquad_series_stereo's skip would not apply.
template <int Count>
[[gnu::always_inline]] inline void biquad_series_pair(const Biquad* f, float* sl, float* sr, const float* xl,
                                                     const float* xr, float* yl, float* yr, int n) {
    using biquad_pair_detail::both;
    using biquad_pair_detail::Pair;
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
            const Pair y = b0[k] * v + z1[k];
            z1[k] = z2[k] + b1[k] * v - a1[k] * y;
            z2[k] = b2[k] * v - a2[k] * y;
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

}  // namespace dsp
