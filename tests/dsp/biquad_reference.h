// The stereo biquad series' reference for the dsp tests: both channels
// through every section by biquad_step, sample by sample.
#pragma once

#include "dsp/biquad.h"

namespace biquad_test {

inline void reference(const dsp::Biquad* f, int count, float* sl, float* sr, const float* xl, const float* xr,
                      float* yl, float* yr, int n) {
    for (int i = 0; i < n; ++i) {
        float l = xl[i], r = xr[i];
        for (int k = 0; k < count; ++k) {
            l = dsp::biquad_step(f[k], sl[2 * k], sl[2 * k + 1], l);
            r = dsp::biquad_step(f[k], sr[2 * k], sr[2 * k + 1], r);
        }
        yl[i] = l;
        yr[i] = r;
    }
}

}  // namespace biquad_test
