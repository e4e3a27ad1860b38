// QV-Tansy: phase aligner with its own Bypass; the signal path is TansyDsp.
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "tansy/tansy_dsp.h"

namespace {

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kToggle = kiv::ParamKind::Toggle;

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic
    {"output_db", "Output", kContinuous, -24, 6, 0, "dB", 1, false},
    {"delay_ms", "Delay", kContinuous, 0, 20, 0, "ms", 3, false},
    {"phase_hz", "Phase Freq", kContinuous, 20, 20000, 1000, "Hz", 0, true},
    {"phase_on", "All Pass", kToggle, 0, 1, 0, "", 2, false},
    {"invert", "Invert", kToggle, 0, 1, 0, "", 2, false},
    {"mix_pct", "Mix", kContinuous, 0, 100, 100, "%", 0, false},
    {"bypass", "Bypass", kToggle, 0, 1, 0, "", 2, false},
};
static_assert(std::size(kParameters) == qv::TansyDsp::kParamCount);

// Output, Delay, Phase Freq, All Pass, Invert, Mix, Bypass.
constexpr float kNeutral[] = {0, 0, 1000, 0, 0, 100, 0};
constexpr float kKickOffset[] = {0, 0.32f, 1000, 0, 0, 100, 0};
constexpr float kPolarity[] = {0, 0, 1000, 0, 1, 100, 0};
const kiv::ProgramRow kPrograms[] = {{"Neutral", kNeutral}, {"Kick Offset", kKickOffset}, {"Polarity", kPolarity}};

}  // namespace

class QVTansy final : public kiv::DirectPlugin<qv::TansyDsp> {
public:
    QVTansy() {
        effectName = "QV-Tansy";
        uniqueId = kiv::vst::fourCC("QVta");
        version = 100;
        tailSize = 1;
        kiv::addParameters(*this, kParameters);
        kiv::addPrograms(*this, kPrograms);
    }

    // The lines are sized here, never in a block; the delay they add is not
    // reported (the initial delay stays 0).
    void prepare(double rate, int maxBlockSize) override {
        dsp.prepare(rate);
        DirectPlugin::prepare(rate, maxBlockSize);
    }
};

KIV_PLUGIN_ENTRY(QVTansy)
