// QV-Sorrel: three-tap delay; the signal path is SorrelTaps, one qv_sorrel
// line with its three taps, their levels, pans and mix.
#include <cmath>
#include <string>

#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "sorrel/sorrel_taps.h"

namespace {

using qv::SorrelTaps;

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kInteger = kiv::ParamKind::Integer;
constexpr auto kToggle = kiv::ParamKind::Toggle;

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic
    {"on1", "Delay 1", kToggle, 0, 1, 1, "", 2, false},
    {"time1", "Time 1", kContinuous, 1, 1486, 100, "ms", 0, true},
    {"feedback1", "Feedback 1", kContinuous, 0, 100, 30, "%", 0, false},
    {"vol1", "Vol 1", kContinuous, 0, 100, 50, "", 0, false},
    {"pan1", "Pan 1", kInteger, -50, 50, 0, "", 0, false},
    {"on2", "Delay 2", kToggle, 0, 1, 0, "", 2, false},
    {"time2", "Time 2", kContinuous, 1, 1486, 200, "ms", 0, true},
    {"feedback2", "Feedback 2", kContinuous, 0, 100, 0, "%", 0, false},
    {"vol2", "Vol 2", kContinuous, 0, 100, 50, "", 0, false},
    {"pan2", "Pan 2", kInteger, -50, 50, 0, "", 0, false},
    {"on3", "Delay 3", kToggle, 0, 1, 0, "", 2, false},
    {"time3", "Time 3", kContinuous, 1, 1486, 400, "ms", 0, true},
    {"feedback3", "Feedback 3", kContinuous, 0, 100, 0, "%", 0, false},
    {"vol3", "Vol 3", kContinuous, 0, 100, 50, "", 0, false},
    {"pan3", "Pan 3", kInteger, -50, 50, 0, "", 0, false},
    {"mix", "Mix", kContinuous, 0, 100, 50, "%", 0, false},
};
static_assert(std::size(kParameters) == SorrelTaps::kParamCount);

bool isPan(int index) {
    return index == SorrelTaps::kPan1 || index == SorrelTaps::kPan2 || index == SorrelTaps::kPan3;
}

}  // namespace

class QVSorrel final : public kiv::Plugin {
public:
    QVSorrel() {
        effectName = "QV-Sorrel";
        uniqueId = kiv::vst::fourCC("QVso");
        version = 1000;
        tailSize = 0;
        writesEveryOutput = true;  // so the block driver clears nothing that process then writes
        kiv::addParameters(*this, kParameters);
    }

    void prepare(double rate, int) override { taps.prepare(rate); }
    void reset() override { taps.reset(); }
    void process(kiv::ProcessContext& context) override {
        // A block it cannot process ends as the block driver would leave it.
        if (!taps.process(values.read(*this), kiv::stereoChannels(context), context.frames))
            kiv::clearOutputs(context);
    }

    // Pans read "C" at the centre, else the side and the distance: "L50", "R25".
    bool formatParameter(int index, std::string& text, float plain) override {
        if (!isPan(index)) return false;
        const long v = std::lround(plain);
        text.assign(1, v == 0 ? 'C' : (v < 0 ? 'L' : 'R'));
        if (v != 0) text += std::to_string(std::labs(v));
        return true;
    }

private:
    SorrelTaps taps;
    kiv::PlainValueCache<SorrelTaps::Values> values;
};

KIV_PLUGIN_ENTRY(QVSorrel)
