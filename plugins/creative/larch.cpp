// QV-Larch: the six-mode modulation module as a plug-in. Beyond the adapter it
// shows P1..P4 in the current mode's units and writes denormal-range output
// samples as exact zeros.
#include <cmath>
#include <string>
#include <vector>

#include "kiv/entry.h"
#include "kiv/text.h"
#include "qv/ladspa_effect.h"
#include "qv_larch/qv_larch.h"

namespace {

// Mode as a choice of the six names; P1..P4 shown in the mode's units (formatParameter).
std::vector<qv::ParamSpec> specs() {
    const std::vector<std::string> modes = {"Phaser", "Tremolo", "Flying Pan", "Bit Grunger", "Chorus", "Flanger"};
    return {
        {.id = "mode", .name = "Mode", .choices = modes, .defaultValue = 0},
        {.id = "p1", .name = "P1", .decimals = 0, .defaultValue = 50},
        {.id = "p2", .name = "P2", .decimals = 0, .defaultValue = 50},
        {.id = "p3", .name = "P3", .decimals = 0, .defaultValue = 50},
        {.id = "p4", .name = "P4", .decimals = 0, .defaultValue = 50},
    };
}

// Below 1e-30 (about -600 dBFS) a sample is no signal, only a tail on its way
// to the denormal range, which a host's next stage may not flush.
void clearTinySamples(float* x, int frames) {
    for (int i = 0; i < frames; ++i) x[i] = std::fabs(x[i]) < 1e-30f ? 0.0f : x[i];
}

}  // namespace

class QVLarch final : public qv::LadspaEffect {
public:
    QVLarch() : LadspaEffect(&qv_larch_descriptor, kLarchModuleId, "QV-Larch", kiv::vst::fourCC("QVla"), specs()) {}

    // The block driver runs process with flush-to-zero on and restores the
    // host's mode after it, so the module runs flushed without a guard here.
    void process(kiv::ProcessContext& context) override {
        LadspaEffect::process(context);
        const int channels = context.numOutputs < 2 ? context.numOutputs : 2;
        for (int ch = 0; ch < channels; ++ch) {
            if (context.outputs[ch]) clearTinySamples(context.outputs[ch], context.frames);
        }
    }

    bool formatParameter(int index, std::string& text, float plain) override {
        if (index < 1 || index > 4 || numParameters() < 5) return false;
        const long mode = std::lroundf(plainValue(0));
        const float p = (plain > 0.0f ? (plain < 100.0f ? plain : 100.0f) : 0.0f) / 100.0f;  // NaN as 0
        const LarchKnobText shown = larch_knob_text(mode, index - 1, p);
        text = shown.prefix ? shown.prefix + kiv::formatFixed(shown.value, shown.decimals) + shown.suffix : "--";
        return true;
    }
};

KIV_PLUGIN_ENTRY(QVLarch)
