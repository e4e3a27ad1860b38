// Pump compressor module: feedback detector with a wide quadratic soft knee,
// optional two-stage opto release, AtMod smoothing and ceiling, a saturation
// stage, and a key bus both ways ("Key In" drives the reduction from a bus,
// "Key Send" publishes the input peak).
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kFennelModuleId = 0x515608;

extern "C" {
const qv::ladspa::Descriptor* qv_fennel_descriptor(unsigned long index);
// The reduction the gain uses, in dB, for the gain-reduction meter.
float qv_fennel_gain_reduction(void* instance);
}
