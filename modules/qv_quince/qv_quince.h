// The saturator (qv_quince) and the air exciter (qv_rowan): one module unit,
// two LADSPA-layout descriptors, one instance record and entry points shared
// by both, the DSP routines picked per instance by the descriptor it came from.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kQuinceModuleId = 0x515601;
constexpr unsigned long kRowanModuleId = 0x515602;

// Port numbers of both modules: stereo audio, then three controls.
enum QuincePort : unsigned long {
    kQuinceInputL = 0,
    kQuinceInputR = 1,
    kQuinceOutputL = 2,
    kQuinceOutputR = 3,
    kQuinceControl0 = 4,  // saturator: Drive (dB); exciter: Frequency (Hz)
    kQuinceControl1 = 5,  // saturator: Tone; exciter: Drive (dB)
    kQuinceControl2 = 6,  // saturator: Mix; exciter: Amount
    kQuincePortCount = 7
};

// Index 0 the saturator, 1 the exciter, null past them.
const qv::ladspa::Descriptor* qv_quince_descriptor(unsigned long index);
// The saturator alone, for a chain that holds it as a stage.
const qv::ladspa::Descriptor* qv_saturator_descriptor();

qv::ladspa::Handle qv_quince_instantiate(const qv::ladspa::Descriptor* descriptor, unsigned long sampleRate);
void qv_quince_connect_port(qv::ladspa::Handle instance, unsigned long port, float* data);
void qv_quince_activate(qv::ladspa::Handle instance);
void qv_quince_run(qv::ladspa::Handle instance, unsigned long frames);

// Seven floats shared by the two processors.
// Saturator: [0] drive gain G, [1] tone coefficient k, [2] mix, [3] zL, [4] zR.
// Exciter: [0] filter coefficient k, [1] drive gain G, [2] amount m,
//          [3] lpL, [4] lpR (input low-pass), [5] sL, [6] sR (output smoother).
struct QuinceDsp {
    float v[7];
};

// Each process routine works in place on a stereo pair of at most a chunk.
void quince_setup(QuinceDsp& dsp, unsigned long sampleRate, float drive, float tone, float mix);
void quince_process(QuinceDsp& dsp, float* left, float* right, int frames);
void rowan_setup(QuinceDsp& dsp, unsigned long sampleRate, float frequency, float drive, float amount);
void rowan_process(QuinceDsp& dsp, float* left, float* right, int frames);
