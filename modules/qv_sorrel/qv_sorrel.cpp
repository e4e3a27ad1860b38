#include "qv_sorrel/qv_sorrel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/clamp.h"
#include "dsp/delay_line.h"
#include "dsp/mix.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

constexpr int kFeedbackTaps = 3;
constexpr std::size_t kControlCount = kSorrelPortCount - kSorrelTap;

// The run's settings from its controls.
struct LineSettings {
    int tap;                             // 0 to 2: the tap the outputs carry
    std::uint32_t delay[kFeedbackTaps];  // samples, 1 to 65534
    float feedback[kFeedbackTaps];       // 0 to 0.99
};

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

// The controls, read once per run.
LineSettings read_settings(const SorrelInstance& s) {
    float c[kControlCount];
    qv::read_controls(s.ports, kPorts, kSorrelTap, c);
    LineSettings l;
    l.tap = static_cast<int>(c[0]);  // held to 0..2, truncated
    for (int k = 0; k < kFeedbackTaps; ++k) {
        l.delay[k] = sorrel_delay_samples(s.fs, c[1 + k]);
        l.feedback[k] = c[4 + k] * kFeedbackPerPercent;
    }
    return l;
}

// Stretches: frames in which no tap reads a sample written in them and
// neither the write nor any read wraps around the ring. The frames then need
// not wait for one another and the loops vectorise; each frame computes
// exactly what the frame-by-frame recursion does.
//
// A read may still cover slots the stretch writes further on: a delay d
// reads slot w - d, which for d near the ring's length lies just ahead of
// the write position w, the oldest samples, which the writes of the next
// 65536 - d frames replace. Those frames must read them before they are
// replaced, so such a stretch writes its samples to scratch first and into
// the line after every read.
constexpr std::uint32_t kStretch = 256;

// The line's new samples: the mono sum and the three taps' feedback, held to
// -1..1, and 0 for an infinite or NaN sum (a non-finite input sample), so no
// echo ever carries a non-finite value or one beyond full scale, however the
// feedbacks add up: clampf(kept_finite(y), -1, 1) written as one select per
// bound and a mask, which vectorise. Answers whether any sum was not finite.
bool feed_stretch(float* __restrict write, const float* __restrict read1, const float* __restrict read2,
                  const float* __restrict read3, const float* __restrict inL, const float* __restrict inR,
                  const LineSettings& l, std::uint32_t n) {
    const float g1 = l.feedback[0], g2 = l.feedback[1], g3 = l.feedback[2];
    int nonFinite = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float y = (inL[i] + inR[i]) * 0.5f + g1 * read1[i] + g2 * read2[i] + g3 * read3[i];
        const bool finite = std::fabs(y) <= std::numeric_limits<float>::max();
        const float held = dsp::clampf(y, -1.0f, 1.0f);
        write[i] = finite ? held : 0.0f;
        nonFinite |= !finite;
    }
    return nonFinite != 0;
}

// The taps mixed with the dry input, in a pass of its own: with the feed in
// the same loop, the sixteen vector registers of x86-64 spill.
void mix_stretch(const float* __restrict read1, const float* __restrict read2, const float* __restrict read3,
                 const float* __restrict inL, const float* __restrict inR, float* __restrict outL,
                 float* __restrict outR, const SorrelTapMix& m, std::uint32_t n) {
    const SorrelTapMix k = m;
    for (std::uint32_t i = 0; i < n; ++i) {
        outL[i] = sorrel_mix(k.dry, k.wet, k.left, inL[i], read1[i], read2[i], read3[i]);
        outR[i] = sorrel_mix(k.dry, k.wet, k.right, inR[i], read1[i], read2[i], read3[i]);
    }
}

// An output can only be NaN where a sum was not finite: the taps are finite
// and at most 1, so only a non-finite input makes one. Its NaN is written the
// one way on every target, in a pass only over stretches that had one.
void one_nan_stretch(float* outL, float* outR, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        outL[i] = dsp::one_nan(outL[i]);
        outR[i] = dsp::one_nan(outR[i]);
    }
}

// The line over `frames`, stretch by stretch: `stretch(write, reads, done, n)`
// runs frames done .. done + n - 1, its new line samples into `write`, its
// reads from `reads`. Every tap reads before the frame's write (a delay of 1
// is the previous frame's line value), so a stretch is at most the shortest
// delay long.
template <class Stretch>
void run_line(dsp::DelayLine& line, const LineSettings& l, unsigned long frames, Stretch stretch) {
    const std::uint32_t length = line.length();
    const std::uint32_t shortest = std::min({l.delay[0], l.delay[1], l.delay[2]});
    const std::uint32_t longest = std::max({l.delay[0], l.delay[1], l.delay[2]});
    float ahead[kStretch];
    for (unsigned long done = 0; done < frames;) {
        const std::uint32_t at = line.write & line.mask;
        std::uint32_t n = std::min<unsigned long>(frames - done, std::min({kStretch, shortest, length - at}));
        const float* read[kFeedbackTaps];
        for (int k = 0; k < kFeedbackTaps; ++k) {
            const std::uint32_t from = (line.write - l.delay[k]) & line.mask;
            n = std::min(n, length - from);
            read[k] = line.data + from;
        }
        // A read within n of the write position from ahead: length - d < n.
        if (length - longest < n) {
            stretch(ahead, read, done, n);
            std::memcpy(line.data + at, ahead, sizeof(float) * n);
        } else {
            stretch(line.data + at, read, done, n);
        }
        line.write += n;
        done += n;
    }
}

SorrelInstance* instance_of(ladspa::Handle h) { return static_cast<SorrelInstance*>(h); }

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
    dsp::DelayLine& line = instance_of(instance)->line;
    line.clear();
    line.write = 0;
}

void qv_sorrel_run_taps(ladspa::Handle instance, const float* inL, const float* inR, float* const taps[3],
                        unsigned long frames) {
    if (!instance || !inL || !inR || !taps || !taps[0] || !taps[1] || !taps[2]) return;
    SorrelInstance& s = *instance_of(instance);
    const LineSettings l = read_settings(s);
    run_line(s.line, l, frames, [&](float* write, const float* const* read, unsigned long at, std::uint32_t n) {
        feed_stretch(write, read[0], read[1], read[2], inL + at, inR + at, l, n);
        for (int k = 0; k < kFeedbackTaps; ++k) std::memcpy(taps[k] + at, read[k], sizeof(float) * n);
    });
}

void qv_sorrel_run_mixed(ladspa::Handle instance, const float* inL, const float* inR, float* outL, float* outR,
                         const SorrelTapMix& mix, unsigned long frames) {
    if (!instance || !inL || !inR || !outL || !outR) return;
    SorrelInstance& s = *instance_of(instance);
    const LineSettings l = read_settings(s);
    run_line(s.line, l, frames, [&](float* write, const float* const* read, unsigned long at, std::uint32_t n) {
        const bool nonFinite = feed_stretch(write, read[0], read[1], read[2], inL + at, inR + at, l, n);
        mix_stretch(read[0], read[1], read[2], inL + at, inR + at, outL + at, outR + at, mix, n);
        if (nonFinite) one_nan_stretch(outL + at, outR + at, n);
    });
}

void qv_sorrel_run(ladspa::Handle instance, unsigned long frames) {
    if (!instance) return;
    SorrelInstance& s = *instance_of(instance);
    if (!qv::stereo_connected(s.ports)) return;  // no audio to touch
    const float* inL = s.ports[kSorrelInL];
    const float* inR = s.ports[kSorrelInR];
    float* outL = s.ports[kSorrelOutL];
    float* outR = s.ports[kSorrelOutR];
    const int tap = read_settings(s).tap;
    // Through taps of its own, so the outputs may be the input buffers.
    constexpr unsigned long kChunk = 256;
    float buffers[kFeedbackTaps][kChunk];
    float* const taps[kFeedbackTaps] = {buffers[0], buffers[1], buffers[2]};
    for (unsigned long done = 0; done < frames; done += kChunk) {
        const unsigned long n = std::min(frames - done, kChunk);
        qv_sorrel_run_taps(instance, inL + done, inR + done, taps, n);
        std::memcpy(outL + done, taps[tap], sizeof(float) * n);
        std::memcpy(outR + done, taps[tap], sizeof(float) * n);
    }
}
