// QV-Olive: the table-driven drive module as a plug-in, a few parameters
// renamed and the key-bus choices given.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_olive/qv_olive.h"

// The constructor body is empty: no meter is registered, unlike Gorse, Juniper and Hazel.
class QVOlive final : public qv::LadspaEffect {
public:
    // Nine specs: four renamed controls, then the five key-bus ones. Mod Target has nine names,
    // ending in "(Unused)" as Juniper's does, and it names Drive, Shape, Depth and Harmonics,
    // which none of the nine specs here is called.
    QVOlive()
        : LadspaEffect(&qv_olive_descriptor, kOliveModuleId, "QV-Olive", kiv::vst::fourCC("QVol"),
                       {
                           {"dry_wet_mix", "Mix"},
                           {"6db_headroom", "Headroom +6"},
                           {"input_gain_db", "Input"},
                           {"output_gain_db", "Output"},
                           {"mod_source_off_a_b_c_d", "Mod Source", {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}},
                           {"mod_target", "Mod Target",
                            {"Drive", "Shape", "Depth", "Harmonics", "Mix", "Headroom +6", "Input", "Output",
                             "(Unused)"}},
                           {"mod_depth", "Mod Depth", {}, 0},
                           {"mod_attack_ms", "Mod Attack", {}, 0},
                           {"mod_release_ms", "Mod Release", {}, 0},
                       }) {}
};

KIV_PLUGIN_ENTRY(QVOlive)
