#include "qv/ladspa_effect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/maths.h"
#include "dsp/mix.h"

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

void softLimit(float* samples, int frames) {
    // Most blocks stay within +-1 and hold no NaN: a vectorised scan finds
    // that and skips the per-sample tests (quiet comparisons: no fault on NaN).
    int outside = 0;
    for (int i = 0; i < frames; ++i) outside |= !__builtin_islessequal(std::fabs(samples[i]), 1.0f);
    if (outside == 0) return;
    // Otherwise the positions of the samples beyond +-1 (or NaN) are listed
    // without a branch, since whether a loud signal crosses full scale is not
    // predictable, and only those samples are limited, gathered into a run
    // of their own so that the limiting vectorises.
    constexpr int kRun = 256;
    int beyond[kRun];
    float value[kRun];
    for (int start = 0; start < frames; start += kRun) {
        const int n = frames - start < kRun ? frames - start : kRun;
        float* x = samples + start;
        int count = 0;
        for (int i = 0; i < n; ++i) {
            beyond[count] = i;
            count += !__builtin_islessequal(std::fabs(x[i]), 1.0f);
        }
        for (int k = 0; k < count; ++k) value[k] = x[beyond[k]];
        for (int k = 0; k < count; ++k) {
            const float v = value[k];
            // 1 + tanh(|v| - 1) with the sign of v: -1 - tanh(-1 - v) below -1
            // is its exact negative, rounding to nearest being symmetric.
            value[k] = dsp::one_nan(dsp::maths_detail::withSignOf(1.0f + dsp::tanh(std::fabs(v) - 1.0f), v));
        }
        for (int k = 0; k < count; ++k) x[beyond[k]] = value[k];
    }
}

namespace {

const ladspa::Descriptor* findDescriptor(ladspa::DescriptorGetter getter, unsigned long moduleId) {
    if (!getter) return nullptr;
    for (unsigned long index = 0;; ++index) {
        const ladspa::Descriptor* d = getter(index);
        if (!d || d->uniqueId == moduleId) return d;
    }
}

}  // namespace

LadspaEffect::LadspaEffect(ladspa::DescriptorGetter getter, unsigned long moduleId, const char* name,
                           int32_t vstUniqueId, const std::vector<ParamSpec>& specs)
    : module(findDescriptor(getter, moduleId)) {
    effectName = name ? name : "";
    vendor = "Quill Varden";
    uniqueId = vstUniqueId;
    version = 1000;
    tailSize = 1;
    // A module's run writes every output sample (the layout's contract), the
    // bypass copies, and process clears when it runs neither.
    writesEveryOutput = true;

    const ladspa::Descriptor* d = module.descriptor();
    if (!d) return;
    for (const unsigned long port : module.controlInPorts()) {
        const ladspa::RangeHint hint = d->portRangeHints ? d->portRangeHints[port] : ladspa::RangeHint{0, 0.0f, 0.0f};
        std::string portName, unit, id;
        parsePortName(d->portNames ? d->portNames[port] : nullptr, portName, unit, id);
        id = deduplicatedId(portIds, id);
        portIds.push_back(id);

        const ParamSpec* spec = findSpec(specs, id);
        const float defaultValue =
            (spec && !std::isnan(spec->defaultValue)) ? spec->defaultValue : portDefault(hint);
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
}

LadspaEffect::~LadspaEffect() = default;

// Reads every control again; `stores` is the cells' store count loaded
// (acquire) before, so a store racing with this read shows in the count at
// the next block.
void LadspaEffect::refreshControls(uint32_t stores) {
    refreshedAt = stores;
    controlsCurrent = true;
    // For every control: the lists read through local pointers, since each
    // store to a control could otherwise alias them and reload them.
    const size_t count = module.controlCount();
    if (count == 0) return;
    const int32_t* index = paramIndex.data();
    const float* fixed = fixedValues.data();
    const float* offset = valueOffsets.data();
    float* control = &module.control(0);
    for (size_t i = 0; i < count; ++i) {
        const int32_t param = index[i];
        control[i] = param < 0 ? fixed[i] : plainValue(param) + offset[i];
    }
}

void LadspaEffect::prepare(double rate, int) {
    if (!module.descriptor() || !module.isStereo()) return;
    if (module.instance() && rate == instanceRate) return;
    instanceRate = rate;
    if (!module.instantiate(rate)) return;
    refreshControls(storeCount());
    module.activate();
}

void LadspaEffect::reset() {
    controlsCurrent = false;
    module.activate();
    resetMeter();
}

bool LadspaEffect::canBypass() { return meter.read != nullptr; }

void LadspaEffect::setBypass(bool bypass) { bypassed.store(bypass, std::memory_order_relaxed); }

void LadspaEffect::process(kiv::ProcessContext& c) {
    // Without a module or with a channel missing, outputs are what the block
    // driver would have made of them: silence, or the input where in place.
    if (!module.instance() || c.numInputs < 2 || c.numOutputs < 2 || !c.inputs[0] || !c.inputs[1] ||
        !c.outputs[0] || !c.outputs[1]) {
        kiv::clearOutputs(c);
        return;
    }
    float* inL = c.inputs[0];
    float* inR = c.inputs[1];
    float* outL = c.outputs[0];
    float* outR = c.outputs[1];
    const int frames = c.frames;
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);

    if (bypassed.load(std::memory_order_relaxed)) {
        if (outL != inL) std::memmove(outL, inL, bytes);
        if (outR != inR) std::memmove(outR, inR, bytes);
        updateMeter(frames);
        return;
    }

    // Only when a cell was stored since the last refresh.
    const uint32_t stores = storeCount();
    if (!controlsCurrent || stores != refreshedAt) refreshControls(stores);
    module.run(inL, inR, outL, outR, static_cast<unsigned long>(frames));
    if (meter.read) updateMeter(frames);
    softLimit(outL, frames);
    softLimit(outR, frames);
}

void LadspaEffect::setMeterCell(float shown) {
    // A meter at rest shows the same value block after block: its normalised
    // value is kept with it rather than converted again.
    if (!meter.normalisedValid || std::bit_cast<uint32_t>(shown) != std::bit_cast<uint32_t>(meter.normalisedOf)) {
        meter.normalised = parameters[static_cast<size_t>(meter.param)].toNormalized(shown);
        meter.normalisedOf = shown;
        meter.normalisedValid = true;
    }
    // The meter's cell drives no control: its store leaves the controls current.
    storeShownValue(meter.param, meter.normalised);
    parameterChanged(meter.param, plainValue(meter.param));
}

void LadspaEffect::resetMeter() {
    if (!meter.read || !isValidParameter(meter.param)) return;
    meter.level = 0.0f;
    meter.lastSent = 0.0f;
    setMeterCell(0.0f);
    callHost(kiv::vst::kHostAutomate, meter.param, 0, nullptr, normalizedValue(meter.param));
}

void LadspaEffect::updateMeter(int frames) {
    if (!meter.read || !isValidParameter(meter.param)) return;
    float reduction = 0.0f;
    const bool muted = meter.muteParam >= 0 && plainValue(meter.muteParam) >= 0.5f;
    if (!bypassed.load(std::memory_order_relaxed) && !muted && module.instance()) {
        const float r = meter.read(module.instance());
        if (r > 0.0f) reduction = r;  // NaN and negative values read as no reduction
    }
    const float dt = static_cast<float>(frames) / static_cast<float>(sampleRate);

    // Jumps up at once, falls by at most 30 dB per second.
    const float fall = meter.level - 30.0f * dt;
    meter.level = reduction < fall ? fall : reduction;
    const float shown = std::min(meter.maximum, meter.level);
    setMeterCell(shown);

    const bool changed = std::fabs(shown - meter.lastSent) >= 0.25f || (shown == 0.0f && meter.lastSent != 0.0f);
    meter.timer += dt;
    if (changed && meter.timer >= 1.0f / 30.0f) {
        meter.timer = 0.0f;
        meter.lastSent = shown;
        callHost(kiv::vst::kHostAutomate, meter.param, 0, nullptr, normalizedValue(meter.param));
    }
}

void LadspaEffect::addGainReductionMeter(GainReductionFn gainReduction, const char* muteId, float maximum) {
    const kiv::Parameter gr{.kind = kiv::ParamKind::Continuous,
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
    meter.param = addParameter(gr);
    meter.read = gainReduction;
    meter.maximum = maximum;
    if (!muteId) return;
    for (size_t i = 0; i < portIds.size(); ++i) {
        if (portIds[i] == muteId) meter.muteParam = paramIndex[i];
    }
}

void register_gr_meter(LadspaEffect& plugin, GainReductionFn gainReduction, const char* muteId, float maximum) {
    plugin.addGainReductionMeter(gainReduction, muteId, maximum);
}

}  // namespace qv
