// A test-only plug-in that carries the key bus the way a module with the five
// "Mod ..." ports does: each block it builds its local control array from the
// parameters, runs key_modulation on it and puts out the raw level of the
// "Key In" bus on channel 0 and the modulated target on channel 1.
#include <cmath>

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

kiv::Parameter continuous(const char* id, const char* name, float min, float max, float def, bool log) {
    kiv::Parameter p;
    p.id = id;
    p.name = name;
    p.min = min;
    p.max = max;
    p.defaultValue = def;
    p.logarithmic = log;
    return p;
}

}  // namespace

class KeyProbe final : public kiv::Plugin {
public:
    KeyProbe() {
        effectName = "QV-KeyProbe";
        uniqueId = kiv::vst::fourCC("QVkp");
        version = 1;
        const std::vector<std::string> buses = {"Off", "Bus A", "Bus B", "Bus C", "Bus D"};
        addParameter(kiv::makeChoiceParameter("key_in", "Key In", buses, 0));
        addParameter(continuous("gain", "Gain", -20.0f, 20.0f, 0.0f, false));
        addParameter(continuous("freq", "Freq", 20.0f, 20000.0f, 1000.0f, true));
        addParameter(kiv::makeChoiceParameter("mod_source", "Mod Source", buses, 0));
        addParameter(kiv::makeChoiceParameter("mod_target", "Mod Target", {"Gain", "Freq"}, 0));
        addParameter(continuous("mod_depth", "Mod Depth", -100.0f, 100.0f, 0.0f, false));
        addParameter(continuous("mod_attack", "Mod Attack", 1.0f, 1000.0f, 5.623f, true));
        addParameter(continuous("mod_release", "Mod Release", 10.0f, 5000.0f, 223.6f, true));
    }

    void process(kiv::ProcessContext& c) override {
        float controls[kControls];
        for (int i = 0; i < kControls; ++i) controls[i] = plainValue(i + 1);
        key_modulation(controls, kRanges, kTmax, static_cast<unsigned long>(c.sampleRate),
                       static_cast<unsigned long>(c.frames), envelope);
        const float level = kiv::KeyBus::read(static_cast<unsigned>(std::lround(plainValue(kKeyIn))));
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
