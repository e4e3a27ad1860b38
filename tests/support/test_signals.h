// Test signals shared by the suites: the deterministic noise generator and a
// few signals whose response some design formula gives in closed form.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testsignal {

// A 32-bit linear congruential generator (multiplier 1664525, increment
// 1013904223); its top 24 bits are exact in a float, so every target draws
// the same values.
struct Lcg {
    uint32_t state = 1;
    uint32_t next24() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    float uniform() { return static_cast<float>(next24()) / 16777216.0f; }           // 0 to 1
    float symmetric() { return static_cast<float>(next24()) / 8388608.0f - 1.0f; }  // -1 to 1
};

// n samples of noise in -amplitude..amplitude.
inline std::vector<float> noise(size_t n, float amplitude, unsigned seed = 1) {
    std::vector<float> v(n);
    Lcg lcg{seed};
    for (float& x : v) x = amplitude * lcg.symmetric();
    return v;
}

// A signal given per frame and channel.
using Signal = std::function<float(unsigned long frame, int channel)>;

// +x, -x, +x, ...: its magnitude is constant, so a peak detector reads it
// without ripple, and every filter of the modules passes it with a gain that
// has a closed form at half the sample rate.
inline Signal alternatingSignal(float x) {
    return [x](unsigned long i, int) { return (i & 1) ? -x : x; };
}

// A slow and a fast sine on the left, an offset sine on the right: samples of
// every size up to about 2.2, both signs, no two frames alike.
inline float twoToneSample(unsigned long i, int channel) {
    const float t = static_cast<float>(i);
    return channel == 0 ? 1.9f * std::sin(0.0123f * t) + 0.3f * std::sin(0.9f * t)
                        : 1.7f * std::sin(0.031f * t + 1.0f) + 0.3f;
}

}  // namespace testsignal
