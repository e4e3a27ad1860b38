// QV-Walnut: transient shaper with its own Bypass; the signal path is WalnutDsp.
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "walnut/walnut_dsp.h"

namespace {

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kToggle = kiv::ParamKind::Toggle;

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic
    {"output_db", "Output", kContinuous, -24, 6, 0, "dB", 1, false},
    {"attack_pct", "Attack", kContinuous, -100, 100, 0, "%", 0, false},
    {"sustain_pct", "Sustain", kContinuous, -100, 100, 0, "%", 0, false},
    {"release_ms", "Release", kContinuous, 20, 500, 120, "ms", 0, true},
    {"mix_pct", "Mix", kContinuous, 0, 100, 100, "%", 0, false},
    {"bypass", "Bypass", kToggle, 0, 1, 0, "", 2, false},
};
static_assert(std::size(kParameters) == qv::WalnutDsp::kParamCount);

// Output, Attack, Sustain, Release, Mix, Bypass.
constexpr float kNeutral[] = {0, 0, 0, 120, 100, 0};
constexpr float kDrumPunch[] = {0, 40, -20, 120, 100, 0};
constexpr float kSoftRoom[] = {0, -35, 15, 120, 100, 0};
const kiv::ProgramRow kPrograms[] = {{"Neutral", kNeutral}, {"Drum Punch", kDrumPunch}, {"Soft Room", kSoftRoom}};

}  // namespace

class QVWalnut final : public kiv::DirectPlugin<qv::WalnutDsp> {
public:
    QVWalnut() {
        effectName = "QV-Walnut";
        uniqueId = kiv::vst::fourCC("QVwa");
        version = 100;
        tailSize = 1;
        kiv::addParameters(*this, kParameters);
        kiv::addPrograms(*this, kPrograms);
    }
};

KIV_PLUGIN_ENTRY(QVWalnut)
