// QV-Damson: the eight-circuit saturation module as a plug-in. No meter, so
// the host's bypass is not offered.
#include "key_bus_parameters.h"
#include "kiv/entry.h"
#include "qv_damson/qv_damson.h"

namespace {

using qv::kPortDefault;

// Eighteen control specs come first, then every spec modulationSpecs returns, so the control
// indexes do not depend on what is appended.
std::vector<qv::ParamSpec> damsonSpecs() {
    // Circuit, Filter and LFO Wave give fixed defaults of 1, 0 and 0 instead of kPortDefault. The
    // ids env_freq and lfo_freq are shown as Env Depth and LFO Depth.
    std::vector<qv::ParamSpec> specs{
        {"circuit", "Circuit",
         {"Clean Boost", "Saturation", "Enhancement", "Mid Drive", "Rough Crunch", "Classic Dist", "Round Fuzz",
          "High Gain"},
         -1, false, 1.0f},
        // Drive 2 rather than the port's 31.75: a new instance starts almost clean.
        {"drive", "Drive", {}, 0, false, 2.0f},
        {"wet_db", "Wet", {}, -1, false, kPortDefault},
        {"filter_type", "Filter",
         {"Off", "LP2 12 dB", "LP1 6 dB", "Band Pass", "HP1 6 dB", "HP2 12 dB", "Notch", "Peak"}, -1, false, 0.0f},
        {"filter_freq", "Freq", {}, 0, false, kPortDefault},
        {"resonance", "Reso", {}, 0, false, kPortDefault},
        {"dirt", "Dirt", {}, 0, false, kPortDefault},
        {"eq_low", "EQ Low", {}, 0, false, kPortDefault},
        {"eq_high", "EQ High", {}, 0, false, kPortDefault},
        {"env_freq", "Env Depth", {}, 0, false, kPortDefault},
        {"env_attack", "Env Attack", {}, 0, false, kPortDefault},
        {"env_release", "Env Release", {}, 0, false, kPortDefault},
        {"lfo_freq", "LFO Depth", {}, 0, false, kPortDefault},
        {"lfo_speed", "LFO Speed", {}, 0, false, kPortDefault},
        {"lfo_wave", "LFO Wave", {"TRI", "SINE", "SQR", "SAW", "EXP", "RAMP", "RND"}, -1, false, 0.0f},
        {"freq_pan", "Freq Pan", {}, 0, false, kPortDefault},
        {"mix", "Mix", {}, 0, false, kPortDefault},
        {"volume_db", "Volume", {}, -1, false, kPortDefault},
    };
    // The eighteen display names passed here follow the specs above in the same order; each
    // returned spec is moved onto the end of the vector.
    for (auto& spec : qv::modulationSpecs({"Circuit", "Drive", "Wet", "Filter", "Freq", "Reso", "Dirt", "EQ Low",
                                           "EQ High", "Env Depth", "Env Attack", "Env Release", "LFO Depth",
                                           "LFO Speed", "LFO Wave", "Freq Pan", "Mix", "Volume"}))
        specs.push_back(std::move(spec));
    // The ids and names written above are string literals, which live for the whole program, so
    // unlike Alder's built names they need no owner.
    return specs;
}

}  // namespace

class QVDamson final : public qv::LadspaEffect {
public:
    QVDamson()
        : LadspaEffect(&qv_damson_descriptor, kDamsonModuleId, "QV-Damson", kiv::vst::fourCC("QVdm"), damsonSpecs()) {}
};

KIV_PLUGIN_ENTRY(QVDamson)
