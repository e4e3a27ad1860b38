// Bus compressor module: stereo-linked, tabulated gain computer, stepped
// attack and release with an automatic (program-dependent) release mode.
#pragma once

#include "qv/ladspa_abi.h"

extern "C" {
const qv::ladspa::Descriptor* qv_juniper_descriptor(unsigned long index);
// The gain reduction of the last block in dB, for the gain-reduction meter.
float qv_juniper_gain_reduction(void* instance);
}
