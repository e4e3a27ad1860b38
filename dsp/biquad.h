// Biquad designs (RBJ high-pass, low-pass, peaking and shelves, the bilinear
// first-order high-pass) and the transposed direct form II step that runs them.
#pragma once

#include <cmath>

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

}  // namespace dsp
