// qv::ModuleHost runs one LADSPA-layout module instance for a plug-in: it
// sorts the module's ports, instantiates at the host's rate rounded, keeps
// one value per control port connected for the instance's whole life (the
// inputs start at their hint defaults), activates when the module has an
// activate entry, connects the stereo audio of a block, runs, and releases.
// qv::LadspaEffect hosts its module through it, and so can any plug-in that
// runs modules itself.
#pragma once

#include <cstddef>
#include <vector>

#include "qv/ladspa_abi.h"

namespace qv {

// The value a range hint's default bits select.
float portDefault(const ladspa::RangeHint& hint);

// The unsigned rate handed to a module's instantiate: the host's rate rounded,
// 0 for a rate that is not positive, and held within the type's range so that
// no conversion overflows.
unsigned long moduleSampleRate(double sampleRate);

class ModuleHost {
public:
    explicit ModuleHost(const ladspa::Descriptor* descriptor = nullptr);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    const ladspa::Descriptor* descriptor() const { return descriptor_; }
    ladspa::Handle instance() const { return instance_; }

    // Port numbers by kind, in port order.
    const std::vector<unsigned long>& audioInPorts() const { return audioIn_; }
    const std::vector<unsigned long>& audioOutPorts() const { return audioOut_; }
    const std::vector<unsigned long>& controlInPorts() const { return controlIn_; }
    const std::vector<unsigned long>& controlOutPorts() const { return controlOut_; }
    // Whether the module has two audio inputs and two audio outputs.
    bool isStereo() const { return stereo_; }

    // The value connected to control input k (controlInPorts()[k]); the
    // module reads it at its next run.
    float& control(std::size_t k) { return controlValues_[k]; }
    float control(std::size_t k) const { return controlValues_[k]; }
    std::size_t controlCount() const { return controlValues_.size(); }
    // The value connected to control output k (controlOutPorts()[k]).
    float controlOut(std::size_t k) const { return controlOutValues_[k]; }
    std::size_t controlOutCount() const { return controlOutValues_.size(); }

    // Releases any instance, then instantiates at moduleSampleRate(rate),
    // sets every control input to its hint default and connects every control
    // port. False, with no instance, when the module lacks an instantiate,
    // connect-port or run entry or instantiate answers null.
    bool instantiate(double sampleRate);
    // The module's activate, when it has one and there is an instance.
    void activate();
    // The cleanup of the instance, when there is one.
    void release();

    // Connects the first two audio inputs and outputs and runs the instance.
    void run(const float* inL, const float* inR, float* outL, float* outR, unsigned long frames);

private:
    const ladspa::Descriptor* descriptor_;
    ladspa::Handle instance_ = nullptr;
    std::vector<unsigned long> audioIn_, audioOut_, controlIn_, controlOut_;
    // Sized once: connect-port keeps pointers into these for the instance's life.
    std::vector<float> controlValues_, controlOutValues_;
    // Known at construction, read by every run: whether the module is stereo
    // and its first two audio inputs and outputs.
    bool stereo_ = false;
    unsigned long stereoPorts_[4] = {};
};

}  // namespace qv
