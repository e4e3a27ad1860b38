// The six-mode modulation effect (qv_larch): Phaser, Tremolo, Flying Pan,
// Bit Grunger, Chorus and Flanger on a stereo pair, each mode reading the four
// generic controls P1..P4 in its own way. No activate entry: oscillators,
// filters and delay lines keep running across resets and mode changes.
#pragma once

#include <cstdint>

#include "qv/ladspa_abi.h"

constexpr unsigned long kLarchModuleId = 0x515625;

enum LarchPort : unsigned long {
    kLarchInputL = 0,
    kLarchInputR = 1,
    kLarchOutputL = 2,
    kLarchOutputR = 3,
    kLarchMode = 4,  // 0..5, a LarchMode
    kLarchP1 = 5,    // P1..P4: 0..100
    kLarchP2 = 6,
    kLarchP3 = 7,
    kLarchP4 = 8,
    kLarchPortCount = 9
};

enum LarchMode : int {
    kLarchPhaser = 0,
    kLarchTremolo = 1,
    kLarchFlyingPan = 2,
    kLarchBitGrunger = 3,
    kLarchChorus = 4,
    kLarchFlanger = 5,
};

// Index 0, null past it.
const qv::ladspa::Descriptor* qv_larch_descriptor(unsigned long index);

// Null for a rate of 0 or one whose delay lines cannot be sized or allocated.
qv::ladspa::Handle qv_larch_instantiate(const qv::ladspa::Descriptor* descriptor, unsigned long sampleRate);
void qv_larch_connect_port(qv::ladspa::Handle instance, unsigned long port, float* data);
void qv_larch_run(qv::ladspa::Handle instance, unsigned long frames);
// Frees the delay lines' storage and the record.
void qv_larch_cleanup(qv::ladspa::Handle instance);

// Samples in each delay line at a rate: 4096, or the power of two that holds
// the longest Chorus delay (fs x 21.5 ms) with its interpolation; 0 when no
// line can (rate 0, or beyond 2^31 samples).
std::uint32_t larch_line_length(unsigned long sampleRate);

// The display of knob P1..P4 (knob 0..3) at p = 0..1 in a mode: prefix, the
// value with its decimals, suffix; a null prefix for a knob the mode does not
// use ("--"). Modes 0..3 have their own rows, 4 is Chorus and every other
// value Flanger.
struct LarchKnobText {
    const char* prefix;
    double value;
    int decimals;
    const char* suffix;
};
LarchKnobText larch_knob_text(long mode, int knob, float p);
