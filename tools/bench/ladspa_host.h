// A tiny LADSPA 1.1 host for timing peer plug-ins, on the project's own
// declaration of the layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qv/ladspa_abi.h"

namespace qvbench {

namespace ladspa = qv::ladspa;

// The value a host gives a control port that the user has not set, with the
// bounds of a sample-rate port scaled by the rate (peers use such ports).
float hostDefaultValue(const ladspa::RangeHint& hint, float sampleRate);


// One plug-in of a LADSPA library, instantiated once per channel when it is mono.
class LadspaPlugin {
public:
    // Null with a reason in `error` when the library or label is not found.
    static std::unique_ptr<LadspaPlugin> open(const std::string& path, const std::string& label, float sampleRate,
                                              int maxFrames, std::string* error);
    ~LadspaPlugin();
    LadspaPlugin(const LadspaPlugin&) = delete;
    LadspaPlugin& operator=(const LadspaPlugin&) = delete;

    // Sets the input control port of that name; false when there is none.
    bool setControl(const std::string& portName, float value);
    void run(const float* inL, const float* inR, float* outL, float* outR, int frames);
    std::string name() const { return descriptor_->name; }
    int instanceCount() const { return static_cast<int>(instances_.size()); }

private:
    LadspaPlugin() = default;
    void* library_ = nullptr;
    const ladspa::Descriptor* descriptor_ = nullptr;
    std::vector<ladspa::Handle> instances_;
    std::vector<unsigned long> audioIn_, audioOut_;
    std::vector<float> controls_;           // one cell per port; audio ports unused
    std::vector<std::vector<float>> audio_; // per instance: in and out, each maxFrames
    int maxFrames_ = 0;
};

}  // namespace qvbench
