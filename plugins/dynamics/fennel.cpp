// QV-Fennel: the pump compressor module as a plug-in, with its gain-reduction
// meter.
#include "key_bus_parameters.h"
#include "kiv/entry.h"
#include "qv_fennel/qv_fennel.h"

namespace {

using qv::kPortDefault;

// Builds the ten module controls, then hands them to withKeyBusSpecs with their display names
// repeated in the same order, so editing one list means editing the other to keep them matching.
std::vector<qv::ParamSpec> fennelSpecs() {
    // The three choice rows set an explicit default of 3.0, Output sets 3.7, and the rest keep
    // kPortDefault; AtMod and Mix are the only rows whose fourth field is 0 rather than -1.
    return qv::withKeyBusSpecs(
        {
            {"input_db", "Input", {}, -1, false, kPortDefault},
            {"ratio_1_2_3_4_6_8_10_12_20", "Ratio",
             {"1:1", "2:1", "3:1", "4:1", "6:1", "8:1", "10:1", "12:1", "20:1"}, -1, false, 3.0f},
            {"attack_2_1_3_6_10_20_30_40_ms", "Attack",
             {"0.2 ms", "1 ms", "3 ms", "6 ms", "10 ms", "20 ms", "30 ms", "40 ms"}, -1, false, 3.0f},
            {"release_05_1_15_2_25_3_5_s_opto", "Release",
             {"0.05 s", "0.1 s", "0.15 s", "0.2 s", "0.25 s", "0.3 s", "0.5 s", "Opto"}, -1, false, 3.0f},
            {"atmod", "AtMod", {}, 0, false, kPortDefault},
            {"detector_hp_110_hz", "Det HP 110", {}, -1, false, kPortDefault},
            {"sat", "Sat", {}, -1, false, kPortDefault},
            {"output_db", "Output", {}, -1, false, 3.7f},
            {"mix", "Mix", {}, 0, false, kPortDefault},
            {"bypass", "Bypass", {}, -1, false, kPortDefault},
        },
        {"Input", "Ratio", "Attack", "Release", "AtMod", "Det HP 110", "Sat", "Output", "Mix", "Bypass"});
}

}  // namespace

class QVFennel final : public qv::LadspaEffect {
public:
    QVFennel()
        : LadspaEffect(&qv_fennel_descriptor, kFennelModuleId, "QV-Fennel", kiv::vst::fourCC("QVfe"), fennelSpecs()) {
        // Unlike QV-Birch, it passes the reader function without taking its address; the other
        // arguments match.
        qv::register_gr_meter(*this, qv_fennel_gain_reduction, nullptr, 24.0f);
    }
};

KIV_PLUGIN_ENTRY(QVFennel)
