// Three-tap delay module: one 65536-sample line fed with the mono sum of the
// input and, per tap, the tap's feedback; both outputs carry the one tap the
// Tap control selects, never the dry input.
#pragma once

#include <cstdint>

#include "qv/ladspa_abi.h"

constexpr unsigned long kSorrelModuleId = 0x515630;

enum SorrelPort : unsigned long {
    kSorrelInL = 0,
    kSorrelInR = 1,
    kSorrelOutL = 2,
    kSorrelOutR = 3,
    kSorrelTap = 4,        // 0 to 2: which tap the outputs carry
    kSorrelTime1 = 5,      // Time 1 to 3 (ms), ports 5 to 7
    kSorrelFeedback1 = 8,  // Feedback 1 to 3 (%), ports 8 to 10
    kSorrelPortCount = 11
};

// The line: a power of two so the write counter wraps by a mask, and the
// longest delay two samples short of it.
constexpr std::uint32_t kSorrelLineLength = 65536;
constexpr std::uint32_t kSorrelLongestDelay = 65534;

// Index 0 the module, null past it.
const qv::ladspa::Descriptor* qv_sorrel_descriptor(unsigned long index);

qv::ladspa::Handle qv_sorrel_instantiate(const qv::ladspa::Descriptor* descriptor, unsigned long sampleRate);
void qv_sorrel_connect_port(qv::ladspa::Handle instance, unsigned long port, float* data);
void qv_sorrel_run(qv::ladspa::Handle instance, unsigned long frames);

// A plug-in that wants every tap runs one instance with one of the two runs
// below rather than three instances whose lines would be the same. Both run
// the line as qv_sorrel_run does, with the inputs given here rather than
// through ports 0 and 1, and write nothing when a pointer is null.

// All three taps, each `frames` long, instead of the selected one.
void qv_sorrel_run_taps(qv::ladspa::Handle instance, const float* inL, const float* inR, float* const taps[3],
                        unsigned long frames);

// The taps mixed with the dry input, sorrel_mix on each side, a NaN written
// as dsp::one_nan writes it. The outputs must not overlap the inputs.
struct SorrelTapMix {
    float left[3], right[3];  // each tap's gain on that side
    float dry, wet;
};
void qv_sorrel_run_mixed(qv::ladspa::Handle instance, const float* inL, const float* inR, float* outL, float* outR,
                         const SorrelTapMix& mix, unsigned long frames);

// One output sample: dry in + wet (g1 t1 + g2 t2 + g3 t3). The line never
// holds a non-finite value, so a non-finite input reaches the output through
// the dry term only; a NaN it makes is to be written as dsp::one_nan does,
// the one way on every target.
inline float sorrel_mix(float dry, float wet, const float* g, float in, float t1, float t2, float t3) {
    return dry * in + wet * (g[0] * t1 + g[1] * t2 + g[2] * t3);
}

// Silences the line and restarts its write counter, in place: what a fresh
// instance holds, without an allocation. The descriptor has no activate (a
// host that re-activates keeps the echoes); a plug-in that hosts the module
// calls this on its reset.
void qv_sorrel_clear(qv::ladspa::Handle instance);

// The delay in samples for a time in ms at rate fs: fs time / 1000 rounded
// (+0.5, truncated), held to 1..kSorrelLongestDelay before the conversion, so
// a NaN, negative or huge product never reaches an unsigned integer.
std::uint32_t sorrel_delay_samples(float fs, float timeMs);
