// Tube-style strip module: asymmetric drive with its own DC blocker, a
// switchable one-pole high-pass, a four-band EQ before or after a linked
// soft-knee compressor, and the option to move the two mid bells into the
// compressor's detector. Also a stage of the mastering chain, so its
// descriptor getter stands on its own.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kHazelModuleId = 0x51560D;

extern "C" {
const qv::ladspa::Descriptor* qv_hazel_descriptor(unsigned long index);
// The gain-reduction state in dB (0 or more), 0 for a null instance.
float qv_hazel_gain_reduction(void* instance);
}
