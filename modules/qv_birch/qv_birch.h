// Channel-strip module: input gain and drive, 18 dB/octave high-pass and a
// low-pass, a four-band equaliser whose band shapes are corrected by measured
// tables, a compressor and a gate/expander (before or after the equaliser), a
// de-esser and the output gain; one "Mod ..." control follows a key bus.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kBirchModuleId = 0x515604;

// The trilinear correction lookup of the LM and HM bands: a 5 x 3 x 3 grid
// (entry 9 x frequency node + 3 x Q node + gain node) at ln f, ln Q and |gain|
// dB, interpolated along gain, then Q, then frequency, held at the ends.
float birch_table_lookup(const float* frequencyNodes, const float* qNodes, const float* grid, float lnF, float lnQ,
                         float gain);

extern "C" {
const qv::ladspa::Descriptor* qv_birch_descriptor(unsigned long index);
// The compressor's gain reduction in dB, for the gain-reduction meter: 0
// while the compressor is off (ratio 1) or not yet set up, and never a value
// that is not finite.
float qv_birch_gain_reduction(void* instance);
}
