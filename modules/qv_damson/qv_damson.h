// Eight-circuit saturation module: per circuit a pre-emphasis, a drive range,
// a bias, an anti-aliased waveshaper, a post low-pass and a post gain; behind
// it a resonant filter swept by an envelope follower and an LFO, two tone
// shelves, wet/dry/volume, and key-bus modulation of one control.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kDamsonModuleId = 0x515609;

extern "C" {
const qv::ladspa::Descriptor* qv_damson_descriptor(unsigned long index);
}
