#include "ladspa_host.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

namespace qvbench {

float hostDefaultValue(const ladspa::RangeHint& hint, float sampleRate) {
    float lo = hint.lowerBound, hi = hint.upperBound;
    if (hint.hintDescriptor & ladspa::kHintSampleRate) {
        lo *= sampleRate;
        hi *= sampleRate;
    }
    // LOW, MIDDLE and HIGH sit a quarter, half and three quarters of the way,
    // measured geometrically on a logarithmic port.
    auto between = [&](float share) {
        if ((hint.hintDescriptor & ladspa::kHintLogarithmic) && lo > 0.0f && hi > 0.0f)
            return std::exp(std::log(lo) * (1.0f - share) + std::log(hi) * share);
        return lo * (1.0f - share) + hi * share;
    };
    float v;
    switch (hint.hintDescriptor & ladspa::kHintDefaultMask) {
        case ladspa::kHintDefaultMinimum: v = lo; break;
        case ladspa::kHintDefaultLow: v = between(0.25f); break;
        case ladspa::kHintDefaultMiddle: v = between(0.5f); break;
        case ladspa::kHintDefaultHigh: v = between(0.75f); break;
        case ladspa::kHintDefaultMaximum: v = hi; break;
        case ladspa::kHintDefault0: v = 0.0f; break;
        case ladspa::kHintDefault1: v = 1.0f; break;
        case ladspa::kHintDefault100: v = 100.0f; break;
        case ladspa::kHintDefault440: v = 440.0f; break;
        default:  // no default: the lower bound, else 0 kept within the upper bound
            v = (hint.hintDescriptor & ladspa::kHintBoundedBelow) ? lo
              : (hint.hintDescriptor & ladspa::kHintBoundedAbove) ? std::min(hi, 0.0f) : 0.0f;
            break;
    }
    if (hint.hintDescriptor & ladspa::kHintInteger) v = std::round(v);
    return v;
}

using ladspa::Descriptor;

namespace {

// Puts the *_finite maths entry points into the global scope once, before the
// first peer: a peer built against an older C library needs them to load.
void loadFiniteMath() {
#ifdef QVBENCH_FINITE_MATH
    static void* const shim = dlopen(QVBENCH_FINITE_MATH, RTLD_NOW | RTLD_GLOBAL);
    (void)shim;  // kept loaded for the process; without it only such peers fail
#endif
}

}  // namespace

std::unique_ptr<LadspaPlugin> LadspaPlugin::open(const std::string& path, const std::string& label, float sampleRate,
                                                 int maxFrames, std::string* error) {
    loadFiniteMath();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        if (error) *error = dlerror();
        return nullptr;
    }
    using Getter = const Descriptor* (*)(unsigned long);
    auto getter = reinterpret_cast<Getter>(dlsym(library, "ladspa_descriptor"));
    const Descriptor* found = nullptr;
    for (unsigned long i = 0; getter; ++i) {
        const Descriptor* d = getter(i);
        if (!d) break;
        if (d->label && label == d->label) {
            found = d;
            break;
        }
    }
    if (!found) {
        if (error) *error = "no plug-in labelled " + label;
        dlclose(library);
        return nullptr;
    }
    std::unique_ptr<LadspaPlugin> p(new LadspaPlugin());
    p->library_ = library;
    p->descriptor_ = found;
    p->maxFrames_ = maxFrames;
    p->controls_.assign(found->portCount, 0.0f);
    for (unsigned long port = 0; port < found->portCount; ++port) {
        const int kind = found->portDescriptors[port];
        if (kind & ladspa::kPortAudio) {
            (kind & ladspa::kPortInput ? p->audioIn_ : p->audioOut_).push_back(port);
        } else if (kind & ladspa::kPortInput) {
            p->controls_[port] = hostDefaultValue(found->portRangeHints[port], sampleRate);
        }
    }
    if (p->audioIn_.empty() || p->audioOut_.empty()) {
        if (error) *error = "not an effect: needs audio inputs and outputs";
        return nullptr;
    }
    // A mono plug-in runs once per channel, so it does the same work as a stereo one.
    const int count = p->audioIn_.size() >= 2 && p->audioOut_.size() >= 2 ? 1 : 2;
    for (int k = 0; k < count; ++k) {
        ladspa::Handle h = found->instantiate(found, static_cast<unsigned long>(sampleRate));
        if (!h) {
            if (error) *error = "instantiate failed";
            return nullptr;
        }
        p->instances_.push_back(h);
        for (unsigned long port = 0; port < found->portCount; ++port)
            if (!(found->portDescriptors[port] & ladspa::kPortAudio)) found->connectPort(h, port, &p->controls_[port]);
        // Audio buffers: every input then every output of this instance.
        for (size_t i = 0; i < p->audioIn_.size() + p->audioOut_.size(); ++i)
            p->audio_.emplace_back(static_cast<size_t>(maxFrames), 0.0f);
        if (found->activate) found->activate(h);
    }
    return p;
}

LadspaPlugin::~LadspaPlugin() {
    for (ladspa::Handle h : instances_) {
        if (descriptor_->deactivate) descriptor_->deactivate(h);
        descriptor_->cleanup(h);
    }
    if (library_) dlclose(library_);
}

bool LadspaPlugin::setControl(const std::string& portName, float value) {
    for (unsigned long port = 0; port < descriptor_->portCount; ++port) {
        const int kind = descriptor_->portDescriptors[port];
        if ((kind & ladspa::kPortControl) && (kind & ladspa::kPortInput) && portName == descriptor_->portNames[port]) {
            controls_[port] = value;  // connected to every instance, read at the next run
            return true;
        }
    }
    return false;
}

void LadspaPlugin::run(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    const Descriptor* d = descriptor_;
    const size_t ports = audioIn_.size() + audioOut_.size();
    const float* ins[2] = {inL, inR};
    float* outs[2] = {outL, outR};
    for (size_t k = 0; k < instances_.size(); ++k) {
        ladspa::Handle h = instances_[k];
        std::vector<float>* buffers = &audio_[k * ports];
        // Inputs are copied so a plug-in that writes to its input cannot change the signal.
        for (size_t i = 0; i < audioIn_.size(); ++i) {
            const float* src = instances_.size() == 1 ? (i < 2 ? ins[i] : nullptr) : (i == 0 ? ins[k] : nullptr);
            if (src) std::memcpy(buffers[i].data(), src, sizeof(float) * frames);
            else std::memset(buffers[i].data(), 0, sizeof(float) * frames);
            d->connectPort(h, audioIn_[i], buffers[i].data());
        }
        for (size_t o = 0; o < audioOut_.size(); ++o) {
            float* dst = instances_.size() == 1 ? (o < 2 ? outs[o] : nullptr) : (o == 0 ? outs[k] : nullptr);
            d->connectPort(h, audioOut_[o], dst ? dst : buffers[audioIn_.size() + o].data());
        }
        d->run(h, static_cast<unsigned long>(frames));
    }
}

}  // namespace qvbench
