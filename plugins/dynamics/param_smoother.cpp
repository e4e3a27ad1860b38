/*
 * Sets up spans of ParamSmoother: the coefficient comes from the rate, init_smoothers snaps each
 * smoother to its value, and set_smoother_targets only retargets; both stop at the shorter span.
 */
#include "dynamics/param_smoother.h"

#include <algorithm>

float smoother_coefficient(double sampleRate) {
    // 10 x 0.001 rounded to single precision: one unit in the last place
    // above the float nearest to 0.01.
    const float n = static_cast<float>(sampleRate) * 0.010000001f;
    // At 48000 Hz n is about 480, so the coefficient is 1 - e^(-1/480), about 0.00208.
    if (!(n > 1.0f)) return 1.0f;
    return 1.0f - std::exp(-1.0f / n);
}

void init_smoothers(std::span<ParamSmoother> smoothers, std::span<const float> values, double sampleRate) {
    const float coefficient = smoother_coefficient(sampleRate);
    const size_t n = std::min(smoothers.size(), values.size());
    for (size_t k = 0; k < n; ++k) {
        smoothers[k].coefficient = coefficient;
        smoothers[k].set(values[k]);
    }
}

void set_smoother_targets(std::span<ParamSmoother> smoothers, std::span<const float> values) {
    const size_t n = std::min(smoothers.size(), values.size());
    for (size_t k = 0; k < n; ++k) smoothers[k].target = values[k];
}
