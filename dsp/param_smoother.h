// The one-pole parameter smoother of the direct plug-ins: every value a
// plug-in reads per sample glides towards the host's value with a 10 ms time
// constant instead of jumping between blocks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/maths.h"

namespace dsp {

struct ParamSmoother {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;  // share of the remaining distance covered per sample, in (0, 1]

    // Jumps to a value without a glide.
    void set(float value) { current = target = value; }

    // Whether step() returns the target without stepping.
    bool settled() const { return current == target; }

    // Whether step() leaves current as it is, bit for bit: settled, or
    // stalled short of the target where the rounded step no longer moves it
    // (and the rest is above the snap). Then every later step in the block
    // gives the same value, so a block may read current throughout.
    bool holds() const {
        if (current == target) return true;
        const float next = dsp::fma(coefficient, target - current, current);
        return std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(current) &&
               !(std::fabs(target - next) < 1e-6f);
    }

    // What every step() gives while holds(), stored as step() stores it: the
    // target when settled (its bits, where the two differ only in a zero's
    // sign), else current.
    float held() {
        if (current == target) current = target;
        return current;
    }

    // Advances one sample. The step is rounded once (fma), so a rising value
    // can stop short of its target by less than half a unit in the last
    // place divided by the coefficient; the absolute snap below ends the glide
    // once the rest is under 1e-6 in the value's own unit.
    float step() {
        // Settled: the step below would give the target (fma(c, 0, t) = t),
        // and -0 against +0 snaps to it as well.
        if (current == target) return current = target;
        float next = dsp::fma(coefficient, target - current, current);
        if (std::fabs(target - next) < 1e-6f) next = target;
        current = next;
        return next;
    }
};

// Coefficient for a sample rate: 1 - e^(-1/n) with n = fs x 10 ms in samples;
// 1 (follow at once) when n <= 1, i.e. below 100 Hz, and for a rate that is
// not a number. Above about 3.4 GHz, and for an infinite rate, 1 - e^(-1/n)
// rounds to 0 and the smoother would never move: there too it follows at once.
inline float smoother_coefficient(double sampleRate) {
    // 10 x 0.001 rounded to single precision: one unit in the last place
    // above the float nearest to 0.01.
    const float n = static_cast<float>(sampleRate) * 0.010000001f;
    if (!(n > 1.0f)) return 1.0f;
    const float coefficient = 1.0f - dsp::exp(-1.0f / n);
    return coefficient > 0.0f ? coefficient : 1.0f;
}

// Smoother k gets the coefficient for the rate and sits at values[k] without a
// glide; called from a plug-in's reset.
inline void init_smoothers(std::span<ParamSmoother> smoothers, std::span<const float> values, double sampleRate) {
    const float coefficient = smoother_coefficient(sampleRate);
    const std::size_t n = std::min(smoothers.size(), values.size());
    for (std::size_t k = 0; k < n; ++k) {
        smoothers[k].coefficient = coefficient;
        smoothers[k].set(values[k]);
    }
}

// Smoother k moves towards values[k]; called once per block before the loop.
inline void set_smoother_targets(std::span<ParamSmoother> smoothers, std::span<const float> values) {
    const std::size_t n = std::min(smoothers.size(), values.size());
    for (std::size_t k = 0; k < n; ++k) smoothers[k].target = values[k];
}

}  // namespace dsp
