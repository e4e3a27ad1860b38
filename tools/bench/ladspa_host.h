// A tiny LADSPA 1.1 host for timing peer plug-ins: our own declaration of the
// descriptor layout, kept private to the benchmark.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvbench {

namespace ladspa {

using Handle = void*;

struct RangeHint {
    int hints;
    float lower;
    float upper;
};

struct Descriptor {
    unsigned long uniqueId;
    const char* label;
    int properties;
    const char* name;
    const char* maker;
    const char* copyright;
    unsigned long portCount;
    const int* portDescriptors;
    const char* const* portNames;
    const RangeHint* rangeHints;
    void* implementationData;
    Handle (*instantiate)(const Descriptor*, unsigned long sampleRate);
    void (*connectPort)(Handle, unsigned long port, float* data);
    void (*activate)(Handle);
    void (*run)(Handle, unsigned long frames);
    void (*runAdding)(Handle, unsigned long frames);
    void (*setRunAddingGain)(Handle, float gain);
    void (*deactivate)(Handle);
    void (*cleanup)(Handle);
};
static_assert(sizeof(RangeHint) == 12);
static_assert(sizeof(Descriptor) == (sizeof(void*) == 8 ? 152 : 76));

constexpr int kPortInput = 0x1, kPortOutput = 0x2, kPortControl = 0x4, kPortAudio = 0x8;
constexpr int kHintBelow = 0x1, kHintAbove = 0x2, kHintToggled = 0x4, kHintSampleRate = 0x8, kHintLog = 0x10,
              kHintInteger = 0x20, kHintDefaultMask = 0x3C0;

// The value a host gives a control port that the user has not set.
float defaultValue(const RangeHint& hint, float sampleRate);

}  // namespace ladspa

// One plug-in of a LADSPA library, instantiated once per channel when it is mono.
class LadspaPlugin {
public:
    // Null with a reason in `error` when the library or label is not found.
    static std::unique_ptr<LadspaPlugin> open(const std::string& path, const std::string& label, float sampleRate,
                                              int maxFrames, std::string* error);
    ~LadspaPlugin();
    LadspaPlugin(const LadspaPlugin&) = delete;
    LadspaPlugin& operator=(const LadspaPlugin&) = delete;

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
