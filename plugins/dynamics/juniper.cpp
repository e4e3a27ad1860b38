// QV-Juniper: the bus compressor module with its stepped controls and meter.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_juniper/qv_juniper.h"

class QVJuniper final : public qv::LadspaEffect {
public:
    // Twelve specs inline, id and name first. The stepped controls Ratio, Attack and Release each
    // label seven steps as choices, and Mod Source names the four key buses after Off. SC HPF, Mix
    // and the three Mod values pass 0 after an empty choice list.
    QVJuniper()
        : LadspaEffect(&qv_juniper_descriptor, 0x515606, "QV-Juniper", kiv::vst::fourCC("QVju"),
                       {
                           {"threshold_db", "Threshold"},
                           {"ratio_step", "Ratio", {"1.5:1", "2:1", "3:1", "4:1", "10:1", "20:1", "X"}},
                           {"makeup_db", "Makeup"},
                           {"attack_step", "Attack", {"0.1 ms", "0.3 ms", "1 ms", "3 ms", "10 ms", "20 ms", "30 ms"}},
                           {"release_step", "Release", {"0.1 s", "0.3 s", "0.4 s", "0.6 s", "0.8 s", "1.2 s", "Auto"}},
                           {"sidechain_hpf_hz", "SC HPF", {}, 0},
                           {"dry_wet_mix", "Mix", {}, 0},
                           {"mod_source_off_a_b_c_d", "Mod Source", {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}},
                           {"mod_target", "Mod Target",
                            {"Threshold", "Ratio", "Makeup", "Attack", "Release", "SC HPF", "Mix", "(Unused)"}},
                           {"mod_depth", "Mod Depth", {}, 0},
                           {"mod_attack_ms", "Mod Attack", {}, 0},
                           {"mod_release_ms", "Mod Release", {}, 0},
                       }) {
        // No spec here has the id "bypass", so the meter gets a null id where Gorse and Hazel give
        // "bypass"; the reading function is passed by address.
        qv::register_gr_meter(*this, &qv_juniper_gain_reduction, nullptr, 24.0f);
    }
};

KIV_PLUGIN_ENTRY(QVJuniper)
