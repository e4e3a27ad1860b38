// qv::StageSlot hosts one LADSPA-layout module as a stage of a chain plug-in
// (a plug-in that runs several modules one after another on its own scratch
// buffers): one instance with its own control values, created for the chain's
// rate, run in place on the chain's work pair. Built on qv::ModuleHost.
#pragma once

#include <cstddef>
#include <stdexcept>

#include "dsp/stereo_buffer.h"
#include "qv/ladspa_abi.h"
#include "qv/module_host.h"

namespace qv {

// The two texts of a stage that cannot be prepared.
inline constexpr const char* kStageLayoutFailure = "Unsupported QV stage port layout";
inline constexpr const char* kStageAllocationFailure = "QV hybrid stage allocation failed";

// A stage's preparation failure; what() is one of the two texts above.
class StageFailure : public std::runtime_error {
public:
    explicit StageFailure(const char* text) : std::runtime_error(text) {}
};

class StageSlot {
public:
    // A stage module has ports 0 to 3 for its stereo audio (input left and
    // right, output left and right) and at most 124 control inputs after them.
    static constexpr unsigned long kMinPorts = 4;
    static constexpr unsigned long kMaxPorts = 128;

    explicit StageSlot(const ladspa::Descriptor* descriptor);
    StageSlot(const StageSlot&) = delete;
    StageSlot& operator=(const StageSlot&) = delete;

    // Releases the instance there is, then creates one for the rate rounded
    // to an integer, every control at its hint default, and activates it.
    // Throws StageFailure, leaving no instance: kStageLayoutFailure for a
    // missing descriptor or one with fewer than 4 or more than 128 ports,
    // kStageAllocationFailure for a rate that is not finite and positive or
    // one the module refuses (its instantiate answers null).
    void prepare(double sampleRate);
    // The cleanup of the instance, when there is one.
    void release() { module_.release(); }
    // The module's activate (it clears the module's signal state), when it
    // has one and there is an instance.
    void activate() { module_.activate(); }

    bool ready() const { return module_.instance() != nullptr; }
    // The text of the last preparation's failure; null after a success.
    const char* failure() const { return failure_; }
    const ladspa::Descriptor* descriptor() const { return module_.descriptor(); }

    // The value connected to the control input named `portName`, for the
    // instance's whole life and every later one (the chain writes it before
    // a run; prepare sets it to its hint default); null when the module has
    // no control input of that name.
    float* control(const char* portName);
    // The same by port number, for a module whose control names repeat; null
    // when that port is not a control input.
    float* controlAt(unsigned long port);

    // Runs the instance in place on the first `frames` samples of a pair;
    // nothing without an instance. frames never exceeds the pair's length.
    void run(dsp::StereoBuffer& pair, std::size_t frames);
    // The same from one pair into another, the input pair left as it is.
    void run(const dsp::StereoBuffer& in, dsp::StereoBuffer& out, std::size_t frames);

private:
    ModuleHost module_;
    const char* failure_ = nullptr;
};

}  // namespace qv
