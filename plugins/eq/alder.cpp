// QV-Alder: the 24-band equaliser module offering bands 1 to 8 to the host.
#include <deque>
#include <string>
#include <vector>

#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_alder/qv_alder.h"

namespace {

// The specifications and the texts their ids and names point into (a deque
// never moves what it holds).
struct AlderSpecs {
    // The specs keep only pointers into these strings, so the texts must stay alive as long as the
    // specs are read.
    std::deque<std::string> texts;
    std::vector<qv::ParamSpec> specs;

    // Returns a pointer into the stored copy, not into the argument, whose text has been moved
    // away.
    const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
};

struct BandControl {
    const char* suffix;
    const char* name;  // null: hidden on bands 1 to 8 too
    std::vector<std::string> choices;
    int32_t decimals;
};

// Three global specs, then the ten controls for each band, with ids band_<n>_<suffix>. Band 3's Q
// becomes id band_3_q, named "B3 Q" with 2 decimals, while band 9's Q has id band_9_q and is
// hidden.
AlderSpecs alder_parameter_specs() {
    const BandControl controls[] = {
        {"frequency_hz", "Freq", {}, -1},
        {"gain_db", "Gain", {}, -1},
        {"q", "Q", {}, 2},
        {"type", "Type", {"High Pass", "Low Pass", "Low Shelf", "High Shelf", "Bell"}, -1},
        {"on", "On", {}, -1},
        {"bypass", nullptr, {}, -1},
        {"bell_shape", nullptr, {}, -1},
        {"filter_type", "Filter", {"Custom Q", "Critical", "Bessel", "Gaussian", "Butterworth", "Chebyshev"}, -1},
        {"rolloff", "Slope",
         {"Off", "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "30 dB/oct", "36 dB/oct", "42 dB/oct",
          "48 dB/oct"},
         -1},
        {"stereo_position", "Stereo", {"Left/Mid", "Right/Side", "Stereo"}, -1},
    };
    AlderSpecs s;
    s.specs = {{"input_gain_db", "Input"}, {"output_gain_db", "Output"}, {"mid_side", "Mid/Side"}};
    for (int band = 1; band <= kAlderBands; ++band) {
        const std::string number = std::to_string(band);
        for (const BandControl& c : controls) {
            qv::ParamSpec spec;
            spec.id = s.keep("band_" + number + "_" + c.suffix);
            // Bands past 8, and controls with a null name, get only an id and the hidden flag;
            // their other fields keep ParamSpec's defaults.
            if (band <= 8 && c.name) {
                spec.name = s.keep("B" + number + " " + c.name);
                spec.choices = c.choices;
                spec.decimals = c.decimals;
            } else {
                spec.hidden = true;
            }
            s.specs.push_back(std::move(spec));
        }
    }
    return s;
}

}  // namespace

class QVAlder final : public qv::LadspaEffect {
public:
    // Delegating keeps the temporary AlderSpecs, and the strings its specs point to, alive until
    // the private constructor has returned.
    QVAlder() : QVAlder(alder_parameter_specs()) {}

private:
    explicit QVAlder(const AlderSpecs& s)
        : LadspaEffect(&qv_alder_descriptor, kAlderModuleId, "QV-Alder", kiv::vst::fourCC("QVal"), s.specs) {}
};

KIV_PLUGIN_ENTRY(QVAlder)
