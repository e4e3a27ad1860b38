// QV-Yarrow: final safety clipper with its own Bypass; the signal path is YarrowDsp.
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "yarrow/yarrow_dsp.h"

namespace {

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kToggle = kiv::ParamKind::Toggle;

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic
    {"output_db", "Output", kContinuous, -24, 0, 0, "dB", 1, false},
    {"drive_db", "Drive", kContinuous, 0, 24, 0, "dB", 1, false},
    {"ceiling_db", "Ceiling", kContinuous, -24, 0, -0.3f, "dB", 1, false},
    {"mix_pct", "Mix", kContinuous, 0, 100, 100, "%", 0, false},
    {"bypass", "Bypass", kToggle, 0, 1, 0, "", 2, false},
};
static_assert(std::size(kParameters) == qv::YarrowDsp::kParamCount);

// Output, Drive, Ceiling, Mix, Bypass.
constexpr float kSafety[] = {0, 0, -0.3f, 100, 0};
constexpr float kMixPrint[] = {0, 3, -0.3f, 100, 0};
constexpr float kDrumCrush[] = {0, 9, -1, 100, 0};
const kiv::ProgramRow kPrograms[] = {{"Safety", kSafety}, {"Mix Print", kMixPrint}, {"Drum Crush", kDrumCrush}};

}  // namespace

class QVYarrow final : public kiv::DirectPlugin<qv::YarrowDsp> {
public:
    QVYarrow() {
        effectName = "QV-Yarrow";
        uniqueId = kiv::vst::fourCC("QVya");
        version = 100;
        tailSize = 1;
        kiv::addParameters(*this, kParameters);
        kiv::addPrograms(*this, kPrograms);
    }
};

KIV_PLUGIN_ENTRY(QVYarrow)
