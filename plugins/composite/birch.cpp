// QV-Birch: the channel-strip module with named controls and the compressor's
// gain-reduction meter.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_birch/qv_birch.h"

// Adds nothing to LadspaEffect but the control list and the gain-reduction meter, both set up in
// the constructor.
class QVBirch final : public qv::LadspaEffect {
public:
    // Each row gives a control id and its display name; a third braced list turns the control into
    // a choice with those texts, and the trailing 0 on DS Freq and the three Mod rows fills the
    // next field, which the other rows leave at its default. The gate's ids end in __2 so they
    // stay apart from the compressor's release_ms and fast_attack. The Mod Target texts repeat the
    // display names of the 33 controls from Input to DS Mode in the same order, so adding,
    // removing or renaming one of those controls leaves that list out of step unless it is edited
    // too.
    QVBirch()
        : LadspaEffect(&qv_birch_descriptor, kBirchModuleId, "QV-Birch", kiv::vst::fourCC("QVbi"),
                       {
                           {"input_db", "Input"},
                           {"drive", "Drive"},
                           {"output_db", "Output"},
                           {"hp_hz", "HP Freq"},
                           {"lp_hz", "LP Freq"},
                           {"eq_first", "EQ First"},
                           {"lf_hz", "LF Freq"},
                           {"lf_db", "LF Gain"},
                           {"lf_bell", "LF Bell"},
                           {"lm_hz", "LM Freq"},
                           {"lm_db", "LM Gain"},
                           {"lm_q", "LM Q"},
                           {"hm_hz", "HM Freq"},
                           {"hm_db", "HM Gain"},
                           {"hm_q", "HM Q"},
                           {"hf_hz", "HF Freq"},
                           {"hf_db", "HF Gain"},
                           {"hf_bell", "HF Bell"},
                           {"comp_thresh", "Comp Thresh"},
                           {"comp_ratio", "Comp Ratio"},
                           {"make_up_db", "Make-Up"},
                           {"fast_attack", "Comp Fast"},
                           {"release_ms", "Comp Release"},
                           {"hard_knee", "Hard Knee"},
                           {"gate_thresh", "Gate Thresh"},
                           {"gate_range", "Gate Range"},
                           {"release_ms__2", "Gate Release"},
                           {"fast_attack__2", "Gate Fast"},
                           {"expand", "Expand"},
                           {"ds_freq_hz", "DS Freq", {}, 0},
                           {"ds_thresh_db", "DS Thresh"},
                           {"ds_range_db", "DS Range"},
                           {"ds_mode", "DS Mode", {"Split", "Wide", "Listen"}},
                           {"mod_source_off_a_b_c_d", "Mod Source", {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}},
                           {"mod_target", "Mod Target",
                            {"Input", "Drive", "Output", "HP Freq", "LP Freq", "EQ First", "LF Freq", "LF Gain",
                             "LF Bell", "LM Freq", "LM Gain", "LM Q", "HM Freq", "HM Gain", "HM Q", "HF Freq",
                             "HF Gain", "HF Bell", "Comp Thresh", "Comp Ratio", "Make-Up", "Comp Fast",
                             "Comp Release", "Hard Knee", "Gate Thresh", "Gate Range", "Gate Release", "Gate Fast",
                             "Expand", "DS Freq", "DS Thresh", "DS Range", "DS Mode"}},
                           {"mod_depth", "Mod Depth", {}, 0},
                           {"mod_attack_ms", "Mod Attack", {}, 0},
                           {"mod_release_ms", "Mod Release", {}, 0},
                       }) {
        // Registered once the base is built, with the module's own gain-reduction reader; the null
        // argument and 24.0f go straight to register_gr_meter.
        qv::register_gr_meter(*this, &qv_birch_gain_reduction, nullptr, 24.0f);
    }
};

// Makes QVBirch the plug-in this file exports; each plug-in file here ends with its own entry
// line.
KIV_PLUGIN_ENTRY(QVBirch)
