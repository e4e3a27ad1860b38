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

// Silences the line and restarts its write counter, in place: what a fresh
// instance holds, without an allocation. The descriptor has no activate (a
// host that re-activates keeps the echoes); a plug-in that hosts the module
// calls this on its reset.
void qv_sorrel_clear(qv::ladspa::Handle instance);

// The delay in samples for a time in ms at rate fs: fs time / 1000 rounded
// (+0.5, truncated), held to 1..kSorrelLongestDelay before the conversion, so
// a NaN, negative or huge product never reaches an unsigned integer.
std::uint32_t sorrel_delay_samples(float fs, float timeMs);
