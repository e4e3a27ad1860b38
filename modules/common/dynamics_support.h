// Pieces the compressor modules share: control reading, time coefficients,
// the biquad designs and their transposed direct form II step, the end-of-block
// state hygiene and the key-bus send.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "kiv/key_bus.h"
#include "qv/ladspa_abi.h"

namespace dyn {

// The block's control values: each port's value clamped to its range, or the
// module's own default when the port is unconnected or not finite.
inline void read_controls(float* values, float* const* ports, const qv::ladspa::RangeHint* hints,
                          const float* defaults, int count) {
    for (int k = 0; k < count; ++k) {
        const float* port = ports[k];
        if (!port || !std::isfinite(*port)) {
            values[k] = defaults[k];
            continue;
        }
        const float v = *port;
        values[k] = v < hints[k].lowerBound ? hints[k].lowerBound : (v > hints[k].upperBound ? hints[k].upperBound : v);
    }
}

// Index of a clamped integer control, halves away from zero.
inline int rounded(float v) { return static_cast<int>(std::lround(v)); }

// The rate handed to the key-bus modulation step, which counts in 32 bits.
inline uint32_t rate32(unsigned long fs) {
    return fs > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(fs);
}

// c(T) = 1 - exp(-1000 / (T fs)) for T in ms, as -expm1 so that long times at
// high rates keep their precision.
inline float time_coefficient(float ms, unsigned long fs) {
    return -std::expm1(-1000.0f / (ms * static_cast<float>(fs)));
}

// Biquad coefficients in the order the instance records keep them.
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
    const float c = std::cos(w);
    const float n = 1.0f + alpha;
    const float b0 = (1.0f + c) / 2.0f / n;
    return {b0, -(1.0f + c) / n, b0, -2.0f * c / n, (1.0f - alpha) / n};
}

// RBJ peaking with the given alpha and amplitude A (10^(gain dB / 40)).
inline Biquad rbj_peaking(float w, float alpha, float A) {
    const float c = std::cos(w);
    const float n = 1.0f + alpha / A;
    const float b1 = -2.0f * c / n;
    return {(1.0f + alpha * A) / n, b1, (1.0f - alpha * A) / n, b1, (1.0f - alpha / A) / n};
}

// One sample through a biquad in transposed direct form II.
inline float biquad_step(const Biquad& f, float& z1, float& z2, float x) {
    const float y = f.b0 * x + z1;
    z1 = f.b1 * x - f.a1 * y + z2;
    z2 = f.b2 * x - f.a2 * y;
    return y;
}

// A reduction (dB) kept after a block: 0 unless above 1e-9 and finite, so an
// infinite or NaN input costs one block and no more.
inline float kept_reduction(float r) { return (std::isfinite(r) && r > 1e-9f) ? r : 0.0f; }

// A filter state kept after a block: denormal-sized and non-finite values
// become 0, so the next block starts clean.
inline float kept_state(float s) { return (std::isfinite(s) && std::fabs(s) >= 1e-24f) ? s : 0.0f; }

inline void keep_states(float* states, int count) {
    for (int k = 0; k < count; ++k) states[k] = kept_state(states[k]);
}

// The larger of a peak and a sample's magnitude; a NaN never raises the peak.
inline float peak_of(float peak, float x) {
    const float a = std::fabs(x);
    return a > peak ? a : peak;
}

// The output: the raw input (without input gain) plus the mix share of the
// wet signal's difference from it. Mix 0 gives the input bit for bit, also
// its negative zeros and non-finite samples, as the formula alone would not.
inline float dry_wet(float x, float wet, float mix) { return mix == 0.0f ? x : x + mix * (wet - x); }

// "Key Send": the block's input peak on a bus, unless off or bypassed. Only a
// finite level is published, so an infinite input leaves the bus to go stale
// instead of handing readers a level they cannot use.
inline void send_key_level(int bus, bool bypassed, float peak) {
    if (bus != 0 && !bypassed && std::isfinite(peak)) kiv::KeyBus::write(static_cast<unsigned>(bus), peak);
}

}  // namespace dyn
