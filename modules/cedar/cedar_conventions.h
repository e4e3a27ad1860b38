// The conventions every family of the multi-effect follows: times to
// samples, the feedback law, the high-frequency damping one-pole and the
// flush of tiny values, all at the fixed rate of 44100 Hz.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cedar/cedar_engine.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/trig_runs.h"

namespace qv {

inline constexpr float kCedarPi = 3.14159265358979323846f;
inline constexpr float kCedarFlushFloor = 1e-20f;

// lrintf(t_ms × 44100 / 1000), 0 as 1, at most the line's mask. Non-finite
// or huge times are held before they become integers.
inline std::uint32_t cedar_samples(float t_ms, std::uint32_t mask) {
    const float s = t_ms * 44100.0f / 1000.0f;
    long r = 1;
    if (s > static_cast<float>(mask)) r = static_cast<long>(mask);
    else if (s >= 0.0f) r = std::lrintf(s);  // NaN and negative times as 1
    if (r < 1) r = 1;
    if (r > static_cast<long>(mask)) r = static_cast<long>(mask);
    return static_cast<std::uint32_t>(r);
}

// clamp(v, 0, 127) / 127 × 0.98.
inline float cedar_feedback(float v) {
    const float c = v >= 0.0f ? (v <= 127.0f ? v : 127.0f) : 0.0f;
    return c / 127.0f * 0.98f;
}

// 1 at or above 19845 Hz, else 1 - exp(-2π f / 44100).
inline float cedar_damping(float hz) {
    if (!(hz < 19845.0f)) return 1.0f;
    return 1.0f - dsp::exp(-2.0f * kCedarPi * hz / 44100.0f);
}

// Below 1e-20 in magnitude as 0: for filter states and values written into
// lines. One comparison of the magnitude, which compiles without a branch:
// those values take either sign from sample to sample, where a branch
// mispredicts.
inline float cedar_flush(float x) { return std::fabs(x) < kCedarFlushFloor ? 0.0f : x; }

// The parameter value v (whole number, in its own units) as the integer the
// family formulas take (truncated toward zero, held inside int range).
inline int cedar_int(float v) {
    if (!(v > -32768.0f)) return -32768;  // NaN too
    if (v > 32767.0f) return 32767;
    return static_cast<int>(v);
}

// Pieces the families' algorithms share: LFO phases, modulated reads, the
// pan position law and the check of values stored into a line.

// An LFO phase in cycles (double, [0, 1)) moved on by a single-precision
// increment in [0, 1), wrapped once.
inline void cedar_advance_phase(double& phase, float inc) {
    phase += static_cast<double>(inc);
    if (phase >= 1.0) phase -= 1.0;
}

// The read at a real delay d (samples) from a line, taken before the current
// sample is stored: d held to [1, mask - 2] (NaN as 1), then linear
// interpolation L[w - n] + fr (L[w - n - 1] - L[w - n]); both taps are masked.
inline float cedar_modulated_read(const CedarDelayLine& line, float d) {
    const float hi = line.mask > 2 ? static_cast<float>(line.mask - 2) : 1.0f;
    const float held = d >= 1.0f ? (d <= hi ? d : hi) : 1.0f;
    const auto n = static_cast<std::uint32_t>(held);
    const float fr = held - static_cast<float>(n);
    const float near = line.tap(n);
    return near + fr * (line.tap(n + 1) - near);
}

// The pan position law of the engine's Pan and the panning algorithms, for p
// in -1..1: the side the sound moves away from is attenuated by
// cos(|p| pi/2), the other keeps its level; positive p moves towards B.
inline float cedar_pan_gain(float p) { return dsp::cos(std::fabs(p) * kCedarPi * 0.5f); }

// gain[i] = cedar_pan_gain(p[i]) for a sub-block's positions, the same bits,
// with one cosine kernel per value where the run's angles share a quadrant.
// n is at most one sub-block. Always inlined, as dsp::pan_law_cos_run.
[[gnu::always_inline]] inline void cedar_pan_gains(const float* p, float* gain, unsigned n) {
    float angle[kCedarSubBlock];
    for (unsigned i = 0; i < n; ++i) angle[i] = std::fabs(p[i]) * kCedarPi * 0.5f;
    dsp::pan_law_cos_run(angle, gain, static_cast<int>(n));
}

// v placed at p, with gain = cedar_pan_gain(p) (computed apart, so a pass
// over a sub-block can compute the gains alone). The product is formed
// whichever side takes it: a product under a condition is one the compiler
// may not form ahead of it, which keeps a pass over a sub-block scalar.
inline void cedar_pan(float v, float p, float gain, float& a, float& b) {
    const float scaled = v * gain;
    a = p > 0.0f ? scaled : v;
    b = p < 0.0f ? scaled : v;
}

// The two sides' gains of a position p.
struct CedarSideGains {
    float a;
    float b;
};
inline CedarSideGains cedar_side_gains(float p) {
    const float gain = cedar_pan_gain(p);
    return {p > 0.0f ? gain : 1.0f, p < 0.0f ? gain : 1.0f};
}

// Whether the last n values stored into the line are ones a real signal can
// leave (finite, within dsp::kStateLimit): the per-call check that tells a
// family to clear the line after a non-finite or absurd input.
// The last n writes lie in at most two runs of the ring (all of it when n
// reaches its length); each run is checked in one pass without an early exit,
// so that it vectorises.
inline bool cedar_line_recent_plausible(const CedarDelayLine& line, unsigned n) {
    const std::uint32_t length = line.mask + 1;
    const std::uint32_t count = n < length ? n : length;
    const std::uint32_t end = line.write & line.mask;  // one past the newest
    const std::uint32_t before = count < end ? count : end;  // in [end - before, end)
    bool plausible = true;
    for (std::uint32_t i = end - before; i < end; ++i) plausible &= dsp::plausible_state(line.data[i]);
    for (std::uint32_t i = length - (count - before); i < length; ++i) plausible &= dsp::plausible_state(line.data[i]);
    return plausible;
}

// The ring positions start .. start + n - 1 of a line as contiguous runs:
// f(samples, offset in the block, run length) for each, so the maths over a
// block reads and writes plain arrays the compiler can vectorise.
template <typename F>
inline void cedar_ring_runs(const CedarDelayLine& line, std::uint32_t start, unsigned n, F&& f) {
    for (unsigned done = 0; done < n;) {
        const std::uint32_t p = (start + done) & line.mask;
        const unsigned run = std::min<std::uint32_t>(n - done, line.mask + 1 - p);
        f(line.data + p, done, run);
        done += run;
    }
}

inline void cedar_ring_read(const CedarDelayLine& line, std::uint32_t start, float* out, unsigned n) {
    cedar_ring_runs(line, start, n, [out](const float* ring, unsigned at, unsigned run) {
        std::memcpy(out + at, ring, sizeof(float) * run);
    });
}

inline void cedar_ring_write(const CedarDelayLine& line, std::uint32_t start, const float* in, unsigned n) {
    cedar_ring_runs(line, start, n, [in](float* ring, unsigned at, unsigned run) {
        std::memcpy(ring, in + at, sizeof(float) * run);
    });
}

// acc[j] += gain × (the sample at ring position start + j).
inline void cedar_ring_accumulate(const CedarDelayLine& line, std::uint32_t start, float gain, float* acc, unsigned n) {
    cedar_ring_runs(line, start, n, [acc, gain](const float* __restrict ring, unsigned at, unsigned run) {
        float* __restrict out = acc + at;
        for (unsigned j = 0; j < run; ++j) out[j] += gain * ring[j];
    });
}

}  // namespace qv
