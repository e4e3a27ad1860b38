// QV-Hazel: the tube-style strip module as a plug-in, with its gain-reduction
// meter, which reads 0 while Bypass is on.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_hazel/qv_hazel.h"

// Unlike Juniper and Olive, its Mod Target list has no "(Unused)" entry. The nineteen names there
// are the display names of the nineteen controls, Drive to Bypass, in the same order.
class QVHazel final : public qv::LadspaEffect {
public:
    // Twenty-four specs inline: the nineteen controls, then the five key-bus ones. Stepped ids
    // such as bass_hz_15_30_60_150 and treble_hz_10k_15k_20k_32k carry choice labels for the steps
    // their ids list. HPF, Release and the two mid frequencies pass 0 after an empty choice list,
    // as do the three Mod values.
    QVHazel()
        : LadspaEffect(&qv_hazel_descriptor, kHazelModuleId, "QV-Hazel", kiv::vst::fourCC("QVhz"),
                       {
                           {"drive", "Drive"},
                           {"hpf_hz_30_off", "HPF", {}, 0},
                           {"output_db", "Output"},
                           {"threshold_db", "Threshold"},
                           {"ratio", "Ratio"},
                           {"attack_ms", "Attack"},
                           {"release_ms", "Release", {}, 0},
                           {"eq_before_comp", "EQ First", {"Comp > EQ", "EQ > Comp"}},
                           {"sc_eq", "SC EQ"},
                           {"bass_hz_15_30_60_150", "Bass Freq", {"15 Hz", "30 Hz", "60 Hz", "150 Hz"}},
                           {"bass_db", "Bass Gain"},
                           {"low_mid_db", "LM Gain"},
                           {"low_mid_hz", "LM Freq", {}, 0},
                           {"high_mid_hz", "HM Freq", {}, 0},
                           {"high_mid_db", "HM Gain"},
                           {"treble_hz_10k_15k_20k_32k", "Treble Freq", {"10 kHz", "15 kHz", "20 kHz", "32 kHz"}},
                           {"treble_db", "Treble Gain"},
                           {"high_q", "High Q", {"Low", "High"}},
                           {"bypass", "Bypass"},
                           {"mod_source_off_a_b_c_d", "Mod Source", {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}},
                           {"mod_target", "Mod Target",
                            {"Drive", "HPF", "Output", "Threshold", "Ratio", "Attack", "Release", "EQ First", "SC EQ",
                             "Bass Freq", "Bass Gain", "LM Gain", "LM Freq", "HM Freq", "HM Gain", "Treble Freq",
                             "Treble Gain", "High Q", "Bypass"}},
                           {"mod_depth", "Mod Depth", {}, 0},
                           {"mod_attack_ms", "Mod Attack", {}, 0},
                           {"mod_release_ms", "Mod Release", {}, 0},
                       }) {
        // The meter is tied to the spec with id "bypass", the last of the nineteen controls, in
        // the same way Gorse ties its meter; Juniper passes null.
        qv::register_gr_meter(*this, &qv_hazel_gain_reduction, "bypass", 24.0f);
    }
};

KIV_PLUGIN_ENTRY(QVHazel)
