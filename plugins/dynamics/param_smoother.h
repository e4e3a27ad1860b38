// The one-pole parameter smoother of the direct plug-ins: every value a
// plug-in reads per sample glides towards the host's value with a 10 ms time
// constant instead of jumping between blocks.
#pragma once

#include <cmath>
#include <span>

struct ParamSmoother {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;  // share of the remaining distance covered per sample, in (0, 1]

    // Jumps to a value without a glide.
    void set(float value) { current = target = value; }

    // Advances one sample. The step is rounded once (fma), so a rising value
    // can stop short of its target by less than half a unit in the last
    // place divided by the coefficient; the absolute snap below ends the glide
    // once the rest is under 1e-6 in the value's own unit.
    float step() {
        float next = std::fma(coefficient, target - current, current);
        if (std::fabs(target - next) < 1e-6f) next = target;
        current = next;
        return next;
    }
};

// Coefficient for a sample rate: 1 - e^(-1/n) with n = fs x 10 ms in samples;
// 1 (follow at once) when n <= 1, i.e. below 100 Hz, and for a rate that is
// not a number.
float smoother_coefficient(double sampleRate);

// Smoother k gets the coefficient for the rate and sits at values[k] without a
// glide; called from a plug-in's reset.
void init_smoothers(std::span<ParamSmoother> smoothers, std::span<const float> values, double sampleRate);

// Smoother k moves towards values[k]; called once per block before the loop.
void set_smoother_targets(std::span<ParamSmoother> smoothers, std::span<const float> values);
