/*
 * Prepares and runs one stage module through ModuleHost. prepare checks the descriptor's port
 * count and the rate before instantiating, keeps any failure text, throws it, and activates only a
 * new instance. control and controlAt return pointers to ModuleHost's control values, found
 * through controlInPorts. Both run overloads check frames against every channel first, so nothing
 * runs before a successful prepare.
 */
#include "qv/stage_slot.h"

#include <cmath>
#include <cstring>

namespace qv {

StageSlot::StageSlot(const ladspa::Descriptor* descriptor) : module_(descriptor) {}

void StageSlot::prepare(double sampleRate) {
    // Releasing and clearing first means a failed prepare leaves no instance and only the new
    // failure text.
    module_.release();
    failure_ = nullptr;
    const ladspa::Descriptor* d = module_.descriptor();
    if (!d || d->portCount < kMinPorts || d->portCount > kMaxPorts) failure_ = kStageLayoutFailure;
    // A rate that is not finite and positive has no module rate: rounding
    // would hand the module 0 or the type's largest value.
    else if (!(std::isfinite(sampleRate) && sampleRate > 0.0) || !module_.instantiate(sampleRate))
        failure_ = kStageAllocationFailure;
    // failure_ is set before the throw, so failure() still reports the text after the exception.
    if (failure_) throw StageFailure(failure_);
    module_.activate();
}

float* StageSlot::control(const char* portName) {
    const ladspa::Descriptor* d = module_.descriptor();
    if (!d || !d->portNames || !portName) return nullptr;
    const auto& ports = module_.controlInPorts();
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const char* name = d->portNames[ports[k]];
        // k counts control inputs, not ports: the first control input whose name matches gives its
        // value slot.
        if (name && std::strcmp(name, portName) == 0) return &module_.control(k);
    }
    return nullptr;
}

float* StageSlot::controlAt(unsigned long port) {
    const auto& ports = module_.controlInPorts();
    for (std::size_t k = 0; k < ports.size(); ++k) {
        if (ports[k] == port) return &module_.control(k);
    }
    return nullptr;
}

void StageSlot::run(dsp::StereoBuffer& pair, std::size_t frames) {
    if (!ready() || frames == 0 || frames > pair.left.size() || frames > pair.right.size()) return;
    module_.run(pair.left.data(), pair.right.data(), pair.left.data(), pair.right.data(), frames);
}

void StageSlot::run(const dsp::StereoBuffer& in, dsp::StereoBuffer& out, std::size_t frames) {
    if (!ready() || frames == 0 || frames > in.left.size() || frames > in.right.size() || frames > out.left.size() ||
        frames > out.right.size())
        return;
    module_.run(in.left.data(), in.right.data(), out.left.data(), out.right.data(), frames);
}

}  // namespace qv
