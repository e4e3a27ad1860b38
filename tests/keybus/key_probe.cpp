// A test-only plug-in that carries the key bus the way a module with the five
// "Mod ..." ports does: each block it builds its local control array from the
// parameters, runs key_modulation on it and puts out the raw level of the
// "Key In" bus on channel 0 and the modulated target on channel 1.
#include <cmath>

#include "kiv/direct_plugin.h"
#include "key_modulation.h"
#include "kiv/entry.h"
#include "kiv/key_bus.h"

namespace {

enum { kKeyIn, kGain, kFreq, kModSource, kModTarget, kModDepth, kModAttack, kModRelease, kCount };
constexpr int kControls = kCount - 1;  // every parameter after Key In
constexpr int kTmax = 1;               // Gain and Freq can be targets

// Ranges of the control array, as a module's range hints give them.
constexpr qv::ladspa::RangeHint kRanges[kControls] = {
    {0x3, -20.0f, 20.0f},     // Gain (dB)
    {0x13, 20.0f, 20000.0f},  // Freq (Hz), logarithmic
    {0x23, 0.0f, 4.0f},       // Mod Source
    {0x23, 0.0f, 1.0f},       // Mod Target
    {0x3, -100.0f, 100.0f},   // Mod Depth (%)
    {0x13, 1.0f, 1000.0f},    // Mod Attack (ms)
    {0x13, 10.0f, 5000.0f},   // Mod Release (ms)
};

using kiv::ParamKind;
// Bus choices as integers 0 (off) to 4 (bus D): the same normalised values.
constexpr kiv::ParamRow kParams[kCount] = {
    {"key_in", "Key In", ParamKind::Integer, 0.0f, 4.0f, 0.0f, "", 0, false},
    {"gain", "Gain", ParamKind::Continuous, -20.0f, 20.0f, 0.0f, "dB", 2, false},
    {"freq", "Freq", ParamKind::Continuous, 20.0f, 20000.0f, 1000.0f, "Hz", 0, true},
    {"mod_source", "Mod Source", ParamKind::Integer, 0.0f, 4.0f, 0.0f, "", 0, false},
    {"mod_target", "Mod Target", ParamKind::Integer, 0.0f, 1.0f, 0.0f, "", 0, false},
    {"mod_depth", "Mod Depth", ParamKind::Continuous, -100.0f, 100.0f, 0.0f, "%", 0, false},
    {"mod_attack", "Mod Attack", ParamKind::Continuous, 1.0f, 1000.0f, 5.623f, "ms", 0, true},
    {"mod_release", "Mod Release", ParamKind::Continuous, 10.0f, 5000.0f, 223.6f, "ms", 0, true},
};

}  // namespace

class KeyProbe final : public kiv::Plugin {
public:
    KeyProbe() {
        effectName = "QV-KeyProbe";
        uniqueId = kiv::vst::fourCC("QVkp");
        version = 1;
        kiv::addParameters(*this, kParams);
    }

    void process(kiv::ProcessContext& c) override {
        float values[kCount];
        kiv::readPlainValues(*this, values);
        float* controls = values + 1;  // the module's control array: all but Key In
        key_modulation(controls, kRanges, kTmax, static_cast<unsigned long>(c.sampleRate),
                       static_cast<unsigned long>(c.frames), envelope);
        const float level = kiv::KeyBus::read(static_cast<unsigned>(std::lround(values[kKeyIn])));
        const float target = controls[std::lround(controls[kModTarget - 1])];
        for (int i = 0; i < c.frames; ++i) {
            if (c.numOutputs > 0 && c.outputs[0]) c.outputs[0][i] = level;
            if (c.numOutputs > 1 && c.outputs[1]) c.outputs[1][i] = target;
        }
    }

private:
    float envelope = 0.0f;
};

KIV_PLUGIN_ENTRY(KeyProbe)
