/*
 * Supplies the default value of a range hint and the rate handed to a module, and manages one
 * module instance. Construction sorts the ports by kind and sizes the control storage; instantiate
 * creates the instance, resets the control inputs to their defaults and connects every control
 * port; run connects the stereo audio of each block and runs. Because instantiate first releases,
 * at most one instance lives at a time, and activate, run and release do nothing without one, so
 * instantiate must succeed before they have any effect.
 */
#include "qv/module_host.h"

#include <cmath>
#include <limits>

#include "dsp/design_maths.h"

namespace qv {

float portDefault(const ladspa::RangeHint& hint) {
    const float lo = hint.lowerBound;
    const float hi = hint.upperBound;
    // Logarithmic interpolation needs both bounds positive, since the log of zero or a negative
    // bound is undefined; otherwise the weights apply linearly.
    const bool geometric = (hint.hintDescriptor & ladspa::kHintLogarithmic) && lo > 0.0f && hi > 0.0f;
    // Low weights the bounds 0.75 and 0.25: with lo 20 and hi 20000 it gives 15 + 5000 = 5015
    // linearly, or 20 * 1000^0.25, about 112.5, geometrically.
    const auto between = [&](float wLo, float wHi) {
        // In double through the design functions, which round alike on every target.
        if (geometric)
            return static_cast<float>(dsp::design::exp(dsp::design::log(lo) * wLo + dsp::design::log(hi) * wHi));
        return lo * wLo + hi * wHi;
    };
    // The mask isolates the default field, so each case is matched by equality; kHintDefaultNone
    // (0) and any unlisted pattern fall to the default case.
    switch (hint.hintDescriptor & ladspa::kHintDefaultMask) {
        case ladspa::kHintDefaultMinimum: return lo;
        case ladspa::kHintDefaultLow: return between(0.75f, 0.25f);
        case ladspa::kHintDefaultMiddle: return between(0.5f, 0.5f);
        case ladspa::kHintDefaultHigh: return between(0.25f, 0.75f);
        case ladspa::kHintDefaultMaximum: return hi;
        case ladspa::kHintDefault0: return 0.0f;
        case ladspa::kHintDefault1: return 1.0f;
        case ladspa::kHintDefault100: return 100.0f;
        case ladspa::kHintDefault440: return 440.0f;
        // With no chosen default, a port bounded below starts at its lower bound and any other
        // port starts at 0.
        default: return (hint.hintDescriptor & ladspa::kHintBoundedBelow) ? lo : 0.0f;
    }
}

unsigned long moduleSampleRate(double sampleRate) {
    // The negated test also catches NaN, which compares false with 0.
    if (!(sampleRate > 0.0)) return 0;
    // lround answers a long: 32 bits on armhf. LONG_MAX is exact in a double
    // there and rounds up to 2^63 on 64-bit targets, so the test is exact.
    constexpr long kMax = std::numeric_limits<long>::max();
    if (sampleRate >= static_cast<double>(kMax)) return static_cast<unsigned long>(kMax);
    // lround rounds halves away from zero: 44100.4 gives 44100 and 48000.5 gives 48001.
    return static_cast<unsigned long>(std::lround(sampleRate));
}

ModuleHost::ModuleHost(const ladspa::Descriptor* descriptor) : descriptor_(descriptor) {
    if (!descriptor_) return;
    for (unsigned long port = 0; port < descriptor_->portCount; ++port) {
        // A null port-descriptor table gives kind 0 to every port, so each is sorted as a control
        // output.
        const int kind = descriptor_->portDescriptors ? descriptor_->portDescriptors[port] : 0;
        const bool input = (kind & ladspa::kPortInput) != 0;
        if (kind & ladspa::kPortAudio) {
            (input ? audioIn_ : audioOut_).push_back(port);
        } else {
            (input ? controlIn_ : controlOut_).push_back(port);
        }
    }
    // These are sized only here, so the pointers handed to connectPort stay valid while an
    // instance lives.
    controlValues_.assign(controlIn_.size(), 0.0f);
    controlOutValues_.assign(controlOut_.size(), 0.0f);
    // Only the first two audio inputs and outputs are used; any further audio ports are never
    // connected.
    stereo_ = audioIn_.size() >= 2 && audioOut_.size() >= 2;
    if (stereo_) {
        stereoPorts_[0] = audioIn_[0];
        stereoPorts_[1] = audioIn_[1];
        stereoPorts_[2] = audioOut_[0];
        stereoPorts_[3] = audioOut_[1];
    }
}

ModuleHost::~ModuleHost() { release(); }

bool ModuleHost::instantiate(double sampleRate) {
    // Re-instantiating at a new rate cleans up the old instance first.
    release();
    const ladspa::Descriptor* d = descriptor_;
    if (!d || !d->instantiate || !d->connectPort || !d->run) return false;
    instance_ = d->instantiate(d, moduleSampleRate(sampleRate));
    if (!instance_) return false;
    for (std::size_t k = 0; k < controlIn_.size(); ++k) {
        const unsigned long port = controlIn_[k];
        // The defaults are written on every instantiate, so values left by an earlier instance are
        // lost.
        controlValues_[k] = d->portRangeHints ? portDefault(d->portRangeHints[port]) : 0.0f;
        d->connectPort(instance_, port, &controlValues_[k]);
    }
    // Control outputs are connected to scratch values so that the module always has somewhere to
    // write them.
    for (std::size_t k = 0; k < controlOut_.size(); ++k) d->connectPort(instance_, controlOut_[k], &controlOutValues_[k]);
    return true;
}

void ModuleHost::activate() {
    // descriptor_ cannot be null here, since an instance exists only after instantiate checked it.
    if (instance_ && descriptor_->activate) descriptor_->activate(instance_);
}

void ModuleHost::release() {
    if (instance_ && descriptor_->cleanup) descriptor_->cleanup(instance_);
    // Clearing the handle makes a second call do nothing, which the destructor depends on after an
    // explicit release.
    instance_ = nullptr;
}

void ModuleHost::run(const float* inL, const float* inR, float* outL, float* outR, unsigned long frames) {
    // Without an instance or stereo ports the outputs are left untouched.
    if (!instance_ || !stereo_) return;
    const ladspa::Descriptor& d = *descriptor_;
    ladspa::Handle h = instance_;
    // The layout's connect-port takes writable pointers; a module never writes its inputs.
    d.connectPort(h, stereoPorts_[0], const_cast<float*>(inL));
    d.connectPort(h, stereoPorts_[1], const_cast<float*>(inR));
    d.connectPort(h, stereoPorts_[2], outL);
    d.connectPort(h, stereoPorts_[3], outR);
    d.run(h, frames);
}

}  // namespace qv
