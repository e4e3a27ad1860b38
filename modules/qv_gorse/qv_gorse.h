// Crushing compressor module: feed-forward, stereo-linked detector with
// optional 100 Hz high-pass and 6 kHz peak, eight ratio settings up to "Max"
// and an opto stage, "British Mode" over-compression, a coloured audio path
// (high-pass, second- and third-harmonic distortion), and the key bus both
// ways ("Key In" drives the detector from a bus, "Key Send" publishes the
// input peak).
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kGorseModuleId = 0x51560B;

extern "C" {
const qv::ladspa::Descriptor* qv_gorse_descriptor(unsigned long index);
// The current reduction M + N in dB, for the gain-reduction meter.
float qv_gorse_gain_reduction(void* instance);
}
