// Biquad designs (RBJ high-pass, peaking and the two shelves) and the
// transposed direct form II step that runs them.
#pragma once

#include <cmath>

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
    return std::fmin(twoPiF / static_cast<float>(fs), 2.8274334f);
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

// RBJ shelves with amplitude A (10^(gain dB / 40)) and the given alpha
// (sin w / sqrt 2 for slope 1); the gain applies below the corner for the low
// shelf and above it for the high shelf, so shelving by -g mirrors +g.
inline Biquad rbj_low_shelf(float w, float alpha, float A) {
    const float c = dsp::cos(w);
    const float r = 2.0f * std::sqrt(A) * alpha;
    const float n = (A + 1.0f) + (A - 1.0f) * c + r;
    return {A * ((A + 1.0f) - (A - 1.0f) * c + r) / n, 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / n,
            A * ((A + 1.0f) - (A - 1.0f) * c - r) / n, -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / n,
            ((A + 1.0f) + (A - 1.0f) * c - r) / n};
}

inline Biquad rbj_high_shelf(float w, float alpha, float A) {
    const float c = dsp::cos(w);
    const float r = 2.0f * std::sqrt(A) * alpha;
    const float n = (A + 1.0f) - (A - 1.0f) * c + r;
    return {A * ((A + 1.0f) + (A - 1.0f) * c + r) / n, -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / n,
            A * ((A + 1.0f) + (A - 1.0f) * c - r) / n, 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / n,
            ((A + 1.0f) - (A - 1.0f) * c - r) / n};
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

}  // namespace dsp
