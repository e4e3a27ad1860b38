#include "qv_sorrel/qv_sorrel.h"

#include <array>

#include "dsp/clamp.h"
#include "dsp/delay_line.h"
#include "dsp/hygiene.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

constexpr int kFeedbackTaps = 3;

// One zeroed record, released whole by free: the line's samples live inside
// it and `line` points at them, so the record is never copied.
struct SorrelInstance {
    float* ports[kSorrelPortCount];
    float fs;
    dsp::DelayLine line;  // its write counter is the module's, used modulo 65536
    float samples[kSorrelLineLength];
};

// Full feedback (100 %) gives 0.99 per pass, so even three taps at full
// feedback decay once the input stops.
constexpr float kFeedbackPerPercent = 0.0099f;

// What the line stores: the sum held to -1..1, and 0 for an infinite or NaN
// sum (a non-finite input sample), so no echo ever carries a non-finite value
// or one beyond full scale, however the feedbacks add up.
inline float line_value(float y) { return dsp::clampf(dsp::kept_finite(y), -1.0f, 1.0f); }

using qv::control;
constexpr int kBounded = qv::kBounded;

// Control ports carry no default hint; the fallbacks are what an unconnected
// or non-finite control reads as.
constexpr qv::PortTable kPorts(std::array<qv::PortRow, kSorrelPortCount>{{
    {qv::kAudioIn, "In L", {0, 0.0f, 0.0f}, 0.0f},
    {qv::kAudioIn, "In R", {0, 0.0f, 0.0f}, 0.0f},
    {qv::kAudioOut, "Out L", {0, 0.0f, 0.0f}, 0.0f},
    {qv::kAudioOut, "Out R", {0, 0.0f, 0.0f}, 0.0f},
    control("Tap", {kBounded, 0.0f, 2.0f}, 0.0f),
    control("Time 1", {kBounded, 1.0f, 1486.0f}, 1.0f),
    control("Time 2", {kBounded, 1.0f, 1486.0f}, 1.0f),
    control("Time 3", {kBounded, 1.0f, 1486.0f}, 1.0f),
    control("Feedback 1", {kBounded, 0.0f, 100.0f}, 0.0f),
    control("Feedback 2", {kBounded, 0.0f, 100.0f}, 0.0f),
    control("Feedback 3", {kBounded, 0.0f, 100.0f}, 0.0f),
}});

constexpr ladspa::Descriptor makeDescriptor() {
    ladspa::Descriptor d = qv::module_descriptor(
        kSorrelModuleId, "qv_sorrel", 0, "QV Sorrel", "Quill Varden", kPorts,
        {&qv_sorrel_instantiate, &qv_sorrel_connect_port, nullptr, &qv_sorrel_run});
    d.copyright = "QV OS";
    return d;
}
const ladspa::Descriptor kDescriptor = makeDescriptor();

}  // namespace

const ladspa::Descriptor* qv_sorrel_descriptor(unsigned long index) { return index == 0 ? &kDescriptor : nullptr; }

std::uint32_t sorrel_delay_samples(float fs, float timeMs) {
    const float d = fs * timeMs / 1000.0f + 0.5f;
    // NaN fails the first comparison and takes the shortest delay.
    const float held = d >= 1.0f ? (d <= static_cast<float>(kSorrelLongestDelay) ? d : kSorrelLongestDelay) : 1.0f;
    return static_cast<std::uint32_t>(held);
}

ladspa::Handle qv_sorrel_instantiate(const ladspa::Descriptor*, unsigned long sampleRate) {
    auto* s = qv::allocate_instance<SorrelInstance>();
    if (!s) return nullptr;
    s->fs = static_cast<float>(sampleRate);
    s->line.attach(s->samples, kSorrelLineLength);
    return s;
}

void qv_sorrel_connect_port(ladspa::Handle instance, unsigned long port, float* data) {
    qv::connect_port<SorrelInstance>(instance, port, data);
}

void qv_sorrel_clear(ladspa::Handle instance) {
    if (!instance) return;
    auto* s = static_cast<SorrelInstance*>(instance);
    s->line.clear();
    s->line.write = 0;
}

void qv_sorrel_run(ladspa::Handle instance, unsigned long frames) {
    if (!instance) return;
    auto* s = static_cast<SorrelInstance*>(instance);
    if (!qv::stereo_connected(s->ports)) return;  // no audio to touch

    float c[kSorrelPortCount - kSorrelTap];
    qv::read_controls(s->ports, kPorts, kSorrelTap, c);
    const auto tap = static_cast<int>(c[0]);  // held to 0..2, truncated
    std::uint32_t d[kFeedbackTaps];
    float g[kFeedbackTaps];
    for (int k = 0; k < kFeedbackTaps; ++k) {
        d[k] = sorrel_delay_samples(s->fs, c[1 + k]);
        g[k] = c[4 + k] * kFeedbackPerPercent;
    }

    const float* inL = s->ports[kSorrelInL];
    const float* inR = s->ports[kSorrelInR];
    float* outL = s->ports[kSorrelOutL];
    float* outR = s->ports[kSorrelOutR];
    dsp::DelayLine line = s->line;
    for (unsigned long i = 0; i < frames; ++i) {
        // Every tap reads before the frame's write, so a delay of 1 is the
        // previous frame's line value.
        const float t[kFeedbackTaps] = {line.tap(d[0]), line.tap(d[1]), line.tap(d[2])};
        const float y = (inL[i] + inR[i]) * 0.5f + g[0] * t[0] + g[1] * t[1] + g[2] * t[2];
        line.push(line_value(y));
        outL[i] = t[tap];
        outR[i] = t[tap];
    }
    s->line.write = line.write;
}
