#include "qv/ladspa_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiLower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool hasId(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A repeated id becomes base__2, base__3, ...: the first free one.
std::string deduplicatedId(const std::vector<std::string>& taken, std::string id) {
    if (!hasId(taken, id)) return id;
    const std::string base = id.substr(0, id.find("__"));
    for (int n = 2;; ++n) {
        id = base + "__" + std::to_string(n);
        if (!hasId(taken, id)) return id;
    }
}

const ParamSpec* findSpec(const std::vector<ParamSpec>& specs, const std::string& id) {
    const ParamSpec* found = nullptr;
    for (const ParamSpec& spec : specs) {
        if (spec.id && id == spec.id) found = &spec;  // the last match wins
    }
    return found;
}

kiv::Parameter portParameter(const ladspa::RangeHint& hint, const std::string& id, const std::string& name,
                             const std::string& unit, float defaultValue) {
    kiv::Parameter p;
    p.id = id;
    p.name = name;
    const int bits = hint.hintDescriptor;
    if (bits & ladspa::kHintToggled) {
        p.kind = kiv::ParamKind::Toggle;
        p.min = 0.0f;
        p.max = 1.0f;
        p.defaultValue = defaultValue >= 0.5f ? 1.0f : 0.0f;
        p.decimals = 2;
    } else if (bits & ladspa::kHintInteger) {
        p.kind = kiv::ParamKind::Integer;
        p.min = std::trunc(hint.lowerBound);
        p.max = std::trunc(hint.upperBound);
        p.defaultValue = static_cast<float>(std::lroundf(defaultValue));
        p.label = unit;
        p.decimals = 0;
    } else {
        p.kind = kiv::ParamKind::Continuous;
        p.logarithmic = (bits & ladspa::kHintLogarithmic) && hint.lowerBound > 0.0f;
        p.min = hint.lowerBound;
        p.max = hint.upperBound;
        p.defaultValue = defaultValue;
        p.label = unit;
        p.decimals = 1;
    }
    p.skew = 1.0f;
    p.automatable = true;
    return p;
}

}  // namespace

void parsePortName(const char* portName, std::string& name, std::string& unit, std::string& id) {
    const std::string whole = portName ? portName : "";
    name = whole;
    unit.clear();
    const size_t open = whole.find(" (");
    if (open != std::string::npos && whole.back() == ')') {
        unit = whole.substr(open + 2, whole.size() - open - 3);
        name = whole.substr(0, open);
    }
    id.clear();
    for (const char ch : whole) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlnum(c)) {
            id.push_back(asciiLower(c));
        } else if (!id.empty() && id.back() != '_') {
            id.push_back('_');
        }
    }
    while (!id.empty() && id.back() == '_') id.pop_back();
}

float portDefault(const ladspa::RangeHint& hint) {
    const float lo = hint.lowerBound;
    const float hi = hint.upperBound;
    const bool geometric = (hint.hintDescriptor & ladspa::kHintLogarithmic) && lo > 0.0f && hi > 0.0f;
    const auto between = [&](float wLo, float wHi) {
        if (geometric) return std::exp(std::log(lo) * wLo + std::log(hi) * wHi);
        return lo * wLo + hi * wHi;
    };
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
        default: return (hint.hintDescriptor & ladspa::kHintBoundedBelow) ? lo : 0.0f;
    }
}

unsigned long moduleSampleRate(double sampleRate) {
    if (!(sampleRate > 0.0)) return 0;
    // lround answers a long: 32 bits on armhf. LONG_MAX is exact in a double
    // there and rounds up to 2^63 on 64-bit targets, so the test is exact.
    constexpr long kMax = std::numeric_limits<long>::max();
    if (sampleRate >= static_cast<double>(kMax)) return static_cast<unsigned long>(kMax);
    return static_cast<unsigned long>(std::lround(sampleRate));
}

void softLimit(float* samples, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float x = samples[i];
        if (x > 1.0f) {
            samples[i] = 1.0f + std::tanh(x - 1.0f);
        } else if (x < -1.0f) {
            samples[i] = -1.0f - std::tanh(-1.0f - x);
        }
    }
}

LadspaEffect::LadspaEffect(ladspa::DescriptorGetter getter, unsigned long moduleId, const char* name,
                           int32_t vstUniqueId, const std::vector<ParamSpec>& specs) {
    effectName = name ? name : "";
    vendor = "Quill Varden";
    uniqueId = vstUniqueId;
    version = 1000;
    tailSize = 1;

    if (getter) {
        for (unsigned long index = 0;; ++index) {
            const ladspa::Descriptor* d = getter(index);
            if (!d) break;
            if (d->uniqueId == moduleId) {
                descriptor = d;
                break;
            }
        }
    }
    if (!descriptor) return;

    const ladspa::Descriptor& d = *descriptor;
    for (unsigned long port = 0; port < d.portCount; ++port) {
        const int kind = d.portDescriptors ? d.portDescriptors[port] : 0;
        const bool audio = (kind & ladspa::kPortAudio) != 0;
        const bool input = (kind & ladspa::kPortInput) != 0;
        if (audio) {
            (input ? audioInPorts : audioOutPorts).push_back(port);
            continue;
        }
        if (!input) {
            controlOutPorts.push_back(port);
            continue;
        }
        const ladspa::RangeHint hint = d.portRangeHints ? d.portRangeHints[port] : ladspa::RangeHint{0, 0.0f, 0.0f};
        std::string portName, unit, id;
        parsePortName(d.portNames ? d.portNames[port] : nullptr, portName, unit, id);
        id = deduplicatedId(portIds, id);
        portIds.push_back(id);

        const ParamSpec* spec = findSpec(specs, id);
        const float defaultValue =
            (spec && !std::isnan(spec->defaultValue)) ? spec->defaultValue : portDefault(hint);
        controlInPorts.push_back(port);
        fixedValues.push_back(defaultValue);
        if (spec && spec->hidden) {
            paramIndex.push_back(-1);
            valueOffsets.push_back(0.0f);
            continue;
        }

        const std::string displayName = (spec && spec->name) ? std::string(spec->name) : portName;
        kiv::Parameter param;
        float offset = 0.0f;
        if (spec && !spec->choices.empty()) {
            // Choice k drives the control with lower bound + k.
            param = kiv::makeChoiceParameter(id.c_str(), displayName.c_str(), spec->choices,
                                             static_cast<int>(std::lroundf(defaultValue - hint.lowerBound)));
            offset = hint.lowerBound;
        } else {
            param = portParameter(hint, id, displayName, unit, defaultValue);
        }
        if (spec && spec->decimals >= 0) param.decimals = spec->decimals;
        paramIndex.push_back(addParameter(param));
        valueOffsets.push_back(offset);
    }
    // Sized once: connect-port keeps pointers into these for the instance's life.
    controlValues.assign(controlInPorts.size(), 0.0f);
    controlOutValues.assign(controlOutPorts.size(), 0.0f);
}

LadspaEffect::~LadspaEffect() {
    if (instance && descriptor->cleanup) descriptor->cleanup(instance);
    instance = nullptr;
}

void LadspaEffect::refreshControls() {
    for (size_t i = 0; i < controlValues.size(); ++i) {
        const int32_t param = paramIndex[i];
        controlValues[i] = param < 0 ? fixedValues[i] : plainValue(param) + valueOffsets[i];
    }
}

void LadspaEffect::prepare(double rate, int) {
    if (!descriptor || audioInPorts.size() < 2 || audioOutPorts.size() < 2) return;
    if (instance && rate == instanceRate) return;
    if (instance && descriptor->cleanup) descriptor->cleanup(instance);
    instance = nullptr;
    instanceRate = rate;
    if (!descriptor->instantiate || !descriptor->connectPort || !descriptor->run) return;
    instance = descriptor->instantiate(descriptor, moduleSampleRate(rate));
    if (!instance) return;
    refreshControls();
    for (size_t i = 0; i < controlInPorts.size(); ++i) {
        descriptor->connectPort(instance, controlInPorts[i], &controlValues[i]);
    }
    for (size_t i = 0; i < controlOutPorts.size(); ++i) {
        descriptor->connectPort(instance, controlOutPorts[i], &controlOutValues[i]);
    }
    if (descriptor->activate) descriptor->activate(instance);
}

void LadspaEffect::reset() {
    if (instance && descriptor->activate) descriptor->activate(instance);
    resetMeter();
}

bool LadspaEffect::canBypass() { return meterCallback != nullptr; }

void LadspaEffect::setBypass(bool bypass) { bypassed.store(bypass, std::memory_order_relaxed); }

void LadspaEffect::process(kiv::ProcessContext& c) {
    if (!instance || c.numInputs < 2 || c.numOutputs < 2) return;
    float* inL = c.inputs[0];
    float* inR = c.inputs[1];
    float* outL = c.outputs[0];
    float* outR = c.outputs[1];
    // A missing channel leaves every output as the block driver prepared it.
    if (!inL || !inR || !outL || !outR) return;
    const int frames = c.frames;
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);

    if (bypassed.load(std::memory_order_relaxed)) {
        if (outL != inL) std::memmove(outL, inL, bytes);
        if (outR != inR) std::memmove(outR, inR, bytes);
        updateMeter(frames);
        return;
    }

    refreshControls();
    descriptor->connectPort(instance, audioInPorts[0], inL);
    descriptor->connectPort(instance, audioInPorts[1], inR);
    descriptor->connectPort(instance, audioOutPorts[0], outL);
    descriptor->connectPort(instance, audioOutPorts[1], outR);
    descriptor->run(instance, static_cast<unsigned long>(frames));
    if (meterCallback) updateMeter(frames);
    softLimit(outL, frames);
    softLimit(outR, frames);
}

void LadspaEffect::setMeterCell(float shown) {
    storeNormalized(meterParam, parameters[static_cast<size_t>(meterParam)].toNormalized(shown));
    parameterChanged(meterParam, plainValue(meterParam));
}

void LadspaEffect::resetMeter() {
    if (!meterCallback || !isValidParameter(meterParam)) return;
    meterLevel = 0.0f;
    meterLastSent = 0.0f;
    setMeterCell(0.0f);
    callHost(kiv::vst::kHostAutomate, meterParam, 0, nullptr, normalizedValue(meterParam));
}

void LadspaEffect::updateMeter(int frames) {
    if (!meterCallback || !isValidParameter(meterParam)) return;
    float reduction = 0.0f;
    const bool muted = meterMuteParam >= 0 && plainValue(meterMuteParam) >= 0.5f;
    if (!bypassed.load(std::memory_order_relaxed) && !muted && instance) {
        const float r = meterCallback(instance);
        if (r > 0.0f) reduction = r;  // NaN and negative values read as no reduction
    }
    const float dt = static_cast<float>(frames) / static_cast<float>(sampleRate);

    // Jumps up at once, falls by at most 30 dB per second.
    const float fall = meterLevel - 30.0f * dt;
    meterLevel = reduction < fall ? fall : reduction;
    const float shown = std::min(meterMax, meterLevel);
    setMeterCell(shown);

    const bool changed = std::fabs(shown - meterLastSent) >= 0.25f || (shown == 0.0f && meterLastSent != 0.0f);
    meterTimer += dt;
    if (changed && meterTimer >= 1.0f / 30.0f) {
        meterTimer = 0.0f;
        meterLastSent = shown;
        callHost(kiv::vst::kHostAutomate, meterParam, 0, nullptr, normalizedValue(meterParam));
    }
}

void register_gr_meter(LadspaEffect& plugin, GainReductionFn gainReduction, const char* muteId, float maximum) {
    const kiv::Parameter meter{.kind = kiv::ParamKind::Continuous,
                               .id = "gr_meter",
                               .name = "GR",
                               .label = "dB",
                               .min = 0.0f,
                               .max = maximum,
                               .defaultValue = 0.0f,
                               .skew = 1.0f,
                               .logarithmic = false,
                               .decimals = 1,
                               .automatable = false,
                               .choices = {}};
    plugin.meterParam = plugin.addParameter(meter);
    plugin.meterCallback = gainReduction;
    plugin.meterMax = maximum;
    if (!muteId) return;
    for (size_t i = 0; i < plugin.portIds.size(); ++i) {
        if (plugin.portIds[i] == muteId) plugin.meterMuteParam = plugin.paramIndex[i];
    }
}

}  // namespace qv
