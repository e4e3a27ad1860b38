// The parametric equaliser module (qv_alder): 24 bands in series or with the
// bells in parallel, on left and right or on mid and side, between an input
// and an output gain; filtering in double precision.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kAlderModuleId = 0x515607;
constexpr int kAlderBands = 24;

enum AlderPort : unsigned long {
    kAlderInputL = 0,
    kAlderInputR = 1,
    kAlderOutputL = 2,
    kAlderOutputR = 3,
    kAlderInputGain = 4,
    kAlderOutputGain = 5,
    kAlderMidSide = 6,
    kAlderParallel = 7,
    kAlderBypassPort = 8,
    kAlderFirstBandPort = 9,  // band b (1..24), control k: 9 + 10 (b - 1) + k
    kAlderPortCount = 249
};

constexpr unsigned long alder_band_port(int band, int control) {
    return kAlderFirstBandPort + 10ul * static_cast<unsigned long>(band - 1) + static_cast<unsigned long>(control);
}

const qv::ladspa::Descriptor* qv_alder_descriptor(unsigned long index);

qv::ladspa::Handle qv_alder_instantiate(const qv::ladspa::Descriptor* descriptor, unsigned long sampleRate);
void qv_alder_connect_port(qv::ladspa::Handle instance, unsigned long port, float* data);
void qv_alder_activate(qv::ladspa::Handle instance);
void qv_alder_run(qv::ladspa::Handle instance, unsigned long frames);
void qv_alder_cleanup(qv::ladspa::Handle instance);
