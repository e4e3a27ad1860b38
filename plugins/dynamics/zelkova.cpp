// QV-Zelkova: passes audio through and publishes its input peak on a key bus.
#include <algorithm>
#include <cmath>

#include "dsp/mix.h"

#include "kiv/entry.h"
#include "kiv/key_bus.h"

class QVZelkova final : public kiv::Plugin {
public:
    QVZelkova() {
        effectName = "QV-Zelkova";
        uniqueId = kiv::vst::fourCC("QVzk");
        version = 100;
        tailSize = 0;
        addParameter(kiv::makeChoiceParameter("key_send_off_a_b_c_d", "Key Send",
                                              {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}, 1));
        writesEveryOutput = true;  // a copy of the input, or zeros
    }

    void process(kiv::ProcessContext& c) override {
        float peak = 0.0f;
        for (int ch = 0; ch < c.numOutputs; ++ch) {
            float* out = c.outputs[ch];
            const float* in = (c.inputs && ch < c.numInputs) ? c.inputs[ch] : nullptr;
            if (!in) {
                if (out) std::fill(out, out + c.frames, 0.0f);  // silence: raises no peak
                continue;
            }
            // The driver hands over inputs that are the output itself or
            // do not meet it.
            peak = (out && out != in) ? dsp::copy_block_peak(peak, in, out, c.frames)
                                      : dsp::block_peak(peak, in, c.frames);
        }
        // The plain value is the bus number; 0 sends nothing. A choice's plain
        // value is its whole index, so the conversion is exact: the rounding
        // lroundf would do, without its call. The bus takes only finite
        // levels, so an infinite peak leaves the bus to go stale.
        const auto bus = static_cast<unsigned>(plainValue(0));
        if (bus >= 1) kiv::KeyBus::write(bus, peak);
    }
};

KIV_PLUGIN_ENTRY(QVZelkova)
