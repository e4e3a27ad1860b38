#include "key_modulation.h"

#include <cmath>

#include "dsp/maths.h"
#include "kiv/key_bus.h"

float qv::key_modulation_input(float level) {
    if (!(level > 0.001f)) return 0.0f;
    const float x = 20.0f * dsp::log10(level) / 60.0f + 1.0f;  // never NaN: level > 0.001
    return x < 1.0f ? x : 1.0f;
}

void key_modulation(float* controls, const qv::ladspa::RangeHint* ranges, int tmax, unsigned long sampleRate,
                    unsigned long frames, float& envelope) {
    const float* mod = controls + tmax + 1;
    // Nearest integers, halves away from zero; compared as floats so that no
    // value, however large, is converted out of an integer's range.
    const float source = std::round(mod[0]);
    const float target = std::round(mod[1]);
    const float depth = mod[2], attack = mod[3], release = mod[4];
    if (!(source != 0.0f) || !(target >= 0.0f) || target > static_cast<float>(tmax) || sampleRate == 0 ||
        frames == 0)
        return;  // the envelope holds its value

    const bool onBus = source >= 1.0f && source <= static_cast<float>(kiv::kKeyBusCount);
    const float x = qv::key_modulation_input(onBus ? kiv::KeyBus::read(static_cast<unsigned>(source)) : 0.0f);

    // One step per block whatever its length: the block's frames enter the
    // coefficient, so the time constants hold in milliseconds. 1 - exp(a) is
    // computed as -expm1(a) for precision at short blocks and long times.
    const float tau = x > envelope ? attack : release;
    const float coeff = -dsp::expm1(-1000.0f * static_cast<float>(frames) /
                                    (tau * static_cast<float>(sampleRate)));
    float env = envelope + coeff * (x - envelope);
    if (!(env >= 1e-6f)) env = 0.0f;  // also clears a NaN
    envelope = env;

    const int t = static_cast<int>(target);
    const qv::ladspa::RangeHint& range = ranges[t];
    const int bounded = qv::ladspa::kHintBoundedBelow | qv::ladspa::kHintBoundedAbove;
    if ((range.hintDescriptor & bounded) != bounded) return;
    const float lo = range.lowerBound, hi = range.upperBound;
    const float v = controls[t];
    const float amount = env * depth * 0.01f;
    float moved = ((range.hintDescriptor & qv::ladspa::kHintLogarithmic) && lo > 0.0f && v > 0.0f)
                      ? v * dsp::pow(hi / lo, amount)  // depth as a share of the range's ratio
                      : v + amount * (hi - lo);
    if (!(moved >= lo)) moved = lo;
    if (moved > hi) moved = hi;
    controls[t] = moved;
}
