// QV-Gorse: the crushing compressor module as a plug-in, with its
// gain-reduction meter, muted while the plug-in's own "Bypass" is on.
#include "key_bus_parameters.h"
#include "kiv/entry.h"
#include "qv_gorse/qv_gorse.h"

namespace {

using qv::kPortDefault;

// Ten specs in the order listed, each with kPortDefault as its default; Mix alone has 0 where the
// others have -1.
std::vector<qv::ParamSpec> gorseSpecs() {
    // The second list gives the same ten display names in the same order; withKeyBusSpecs takes
    // both lists, and its result is what the constructor passes on.
    return qv::withKeyBusSpecs(
        {
            {"input", "Input", {}, -1, false, kPortDefault},
            {"attack", "Attack", {}, -1, false, kPortDefault},
            {"release", "Release", {}, -1, false, kPortDefault},
            {"output", "Output", {}, -1, false, kPortDefault},
            {"ratio_1_2_3_4_6_10_opto_20_max", "Ratio",
             {"1:1", "2:1", "3:1", "4:1", "6:1", "10:1 Opto", "20:1", "Max"}, -1, false, kPortDefault},
            {"detector_norm_hp_band_hp_band", "Detector", {"Norm", "HP", "Band", "HP+Band"}, -1, false, kPortDefault},
            {"audio_clean_hp_dist_2_dist_3_hp_d2_hp_d3", "Audio",
             {"Clean", "HP", "Dist 2", "Dist 3", "HP+D2", "HP+D3"}, -1, false, kPortDefault},
            {"british_mode", "British", {}, -1, false, kPortDefault},
            {"mix", "Mix", {}, 0, false, kPortDefault},
            {"bypass", "Bypass", {}, -1, false, kPortDefault},
        },
        {"Input", "Attack", "Release", "Output", "Ratio", "Detector", "Audio", "British", "Mix", "Bypass"});
}

}  // namespace

class QVGorse final : public qv::LadspaEffect {
public:
    QVGorse() : LadspaEffect(&qv_gorse_descriptor, kGorseModuleId, "QV-Gorse", kiv::vst::fourCC("QVgr"), gorseSpecs()) {
        // The meter reads qv_gorse_gain_reduction and is tied to the spec with id "bypass", which
        // the list above contains; Juniper passes null there instead.
        qv::register_gr_meter(*this, qv_gorse_gain_reduction, "bypass", 24.0f);
    }
};

KIV_PLUGIN_ENTRY(QVGorse)
