#include "qv_poplar/qv_poplar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsp/clamp.h"
#include "dsp/delay_line.h"
#include "dsp/design_maths.h"
#include "dsp/hygiene.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

using qv::control;
constexpr int kBounded = qv::kBounded;

constexpr ladspa::RangeHint kTravelHint{kBounded | ladspa::kHintDefaultLow, 0.05f, 2.0f};      // 0.5375 s
constexpr ladspa::RangeHint kReleaseHint{kBounded | ladspa::kHintDefaultLow, 50.0f, 800.0f};   // 237.5 ms
constexpr ladspa::RangeHint kSmoothHint{kBounded | ladspa::kHintDefaultMiddle, 2.0f, 20.0f};   // 11 ms

// The run's own fallbacks for an unconnected or non-finite control: 0.5 s,
// 237.5 ms and 11 ms.
constexpr qv::PortTable kInnerPorts(qv::join_ports(
    qv::kStereoAudioPorts, std::array<qv::PortRow, 3>{{
                               control("Travel (s per fader throw)", kTravelHint, 0.5f),
                               control("Release (ms)", kReleaseHint, 237.5f),
                               control("Smooth (ms)", kSmoothHint, 11.0f),
                           }}));
constexpr qv::PortTable kScrubPorts(qv::join_ports(
    qv::kStereoAudioPorts, std::array<qv::PortRow, 4>{{
                               control("Scrub", {kBounded | ladspa::kHintDefault0, 0.0f, 1.0f}, 0.0f),
                               control("Travel (s)", kTravelHint, 0.5f),
                               control("Release (ms)", kReleaseHint, 237.5f),
                               control("Smooth (ms)", kSmoothHint, 11.0f),
                           }}));
static_assert(kInnerPorts.kCount == kPoplarPortCount && kScrubPorts.kCount == kPoplarScrubPortCount);

constexpr ladspa::Descriptor kInnerDescriptor = qv::module_descriptor(
    kPoplarModuleId, "qv_poplar", ladspa::kPropertyHardRtCapable, "QV Poplar", "Ferrowick", kInnerPorts,
    {&qv_poplar_instantiate, &qv_poplar_connect_port, &qv_poplar_activate, &qv_poplar_run, &qv_poplar_cleanup});

// The inner descriptor's identity with the eight ports and entries of its own.
constexpr ladspa::Descriptor withScrubPorts(ladspa::Descriptor d) {
    d.portCount = kScrubPorts.kCount;
    d.portDescriptors = kScrubPorts.kinds.data();
    d.portNames = kScrubPorts.names.data();
    d.portRangeHints = kScrubPorts.hints.data();
    d.instantiate = &qv_poplar_scrub_instantiate;
    d.connectPort = &qv_poplar_scrub_connect_port;
    d.activate = &qv_poplar_scrub_activate;
    d.run = &qv_poplar_scrub_run;
    d.cleanup = &qv_poplar_scrub_cleanup;
    return d;
}

// Both built at compile time: no first call has anything to build, so two
// threads asking at once cannot race.
constinit const ladspa::Descriptor kScrubDescriptor = withScrubPorts(kInnerDescriptor);

// The largest history, both channels in one block: 2 x 2^23 floats, 64 MiB,
// so its size in bytes fits armhf's 32-bit size_t.
constexpr std::uint64_t kMaxHistoryFloats =
    std::uint64_t{2} * dsp::delay_length_for(std::uint64_t{kPoplarHistorySeconds} * kPoplarMaxRate);
static_assert(kMaxHistoryFloats * sizeof(float) <= SIZE_MAX);

// The fader, 0..127 in steps of 1/127; 0 when unconnected or not finite.
std::int32_t faderValue(const float* port) {
    if (!port || !std::isfinite(*port)) return 0;
    return static_cast<std::int32_t>(std::lrintf(dsp::clampf(*port, 0.0f, 1.0f) * 127.0f));
}

// A run of a resting block that lies inside both rings: into the rings as it
// came, except that a sample no real signal carries (not finite, or beyond
// 1e10) is kept as 0, so that no gesture plays it back or overflows the
// interpolation across it; to the outputs as it came. Four frames at a time
// through the compiler's generic vectors, each chunk loaded before it is
// stored, so an output that is its own input (in place) reads the same.
void restRun(const float* inL, const float* inR, float* toL, float* toR, float* outL, float* outR,
             std::uint32_t run) {
    typedef float Lanes __attribute__((vector_size(16)));
    typedef std::int32_t LaneBits __attribute__((vector_size(16)));
    const auto storable = [](Lanes x) {
        const LaneBits bits = reinterpret_cast<LaneBits>(x);
        const Lanes magnitude = reinterpret_cast<Lanes>(bits & 0x7fffffff);
        return reinterpret_cast<Lanes>(bits & (magnitude <= dsp::kStateLimit));  // NaN compares false
    };
    std::uint32_t k = 0;
    for (; k + 4 <= run; k += 4) {
        Lanes l, r;
        std::memcpy(&l, inL + k, sizeof l);
        std::memcpy(&r, inR + k, sizeof r);
        const Lanes keptL = storable(l), keptR = storable(r);
        std::memcpy(toL + k, &keptL, sizeof keptL);
        std::memcpy(toR + k, &keptR, sizeof keptR);
        std::memcpy(outL + k, &l, sizeof l);
        std::memcpy(outR + k, &r, sizeof r);
    }
    for (; k < run; ++k) {
        const float l = inL[k], r = inR[k];
        toL[k] = dsp::storable_sample(l);
        toR[k] = dsp::storable_sample(r);
        outL[k] = l;
        outR[k] = r;
    }
}

// The Catmull-Rom value at i + t from the samples at i - 1 to i + 2.
// Positions before 0 were not written since activate and read as silence,
// as a cleared ring would give, without clearing megabytes on the thread
// that resets.
float readHistory(const dsp::DelayLine& line, std::int64_t i, float t) {
    if (i >= 1) {
        const auto at = static_cast<std::uint64_t>(i);
        return dsp::catmull_rom(line.at(at - 1), line.at(at), line.at(at + 1), line.at(at + 2), t);
    }
    const auto sample = [&line](std::int64_t q) { return q >= 0 ? line.at(static_cast<std::uint64_t>(q)) : 0.0f; };
    return dsp::catmull_rom(sample(i - 1), sample(i), sample(i + 1), sample(i + 2), t);
}

// Resting (no gesture, no wet signal left): history and a copy, nothing
// else. The two rings have one length and are written together, so one
// position serves both: at most two runs around them.
void rest(PoplarInstance& q, const float* inL, const float* inR, float* outL, float* outR, unsigned long frames) {
    q.writeCounter += static_cast<std::int64_t>(frames);
    dsp::DelayLine& left = q.historyL;
    dsp::DelayLine& right = q.historyR;
    while (frames > 0) {
        const std::uint32_t at = left.write & left.mask;
        const std::uint32_t room = left.mask - at + 1;
        const std::uint32_t run = frames < room ? static_cast<std::uint32_t>(frames) : room;
        restRun(inL, inR, left.data + at, right.data + at, outL, outR, run);
        left.write += run;
        right.write += run;
        inL += run;
        inR += run;
        outL += run;
        outR += run;
        frames -= run;
    }
}

}  // namespace

const ladspa::Descriptor* qv_poplar_descriptor(unsigned long index) { return index == 0 ? &kInnerDescriptor : nullptr; }

const ladspa::Descriptor* qv_poplar_scrub_descriptor(unsigned long index) {
    return index == 0 ? &kScrubDescriptor : nullptr;
}

ladspa::Handle qv_poplar_instantiate(const ladspa::Descriptor*, unsigned long sampleRate) {
    // Rate 0 has no history; above 768 kHz the history is refused before it
    // is sized, in 64 bits (8 fs overflows a 32-bit size for absurd rates).
    if (sampleRate > kPoplarMaxRate) return nullptr;
    auto* q = qv::allocate_instance<PoplarInstance>(sampleRate);  // null for rate 0
    if (!q) return nullptr;
    const std::uint64_t span = std::uint64_t{kPoplarHistorySeconds} * sampleRate;
    const std::uint32_t length = dsp::delay_length_for(span);
    const std::size_t floats = std::size_t{2} * length;
    auto* storage = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (!storage) {
        std::free(q);
        return nullptr;
    }
    // Every page written once here, where allocating is allowed: calloc's
    // fresh pages would otherwise each fault on the audio thread's first
    // write to them during the first seconds (a thousand faults at 48 kHz).
    // Through a volatile pointer, so that no compiler takes the writes for a
    // calloc's zeros and drops them; a stride of 4 KiB, the smallest page.
    volatile float* const touch = storage;
    for (std::size_t k = 0; k < floats; k += 1024) touch[k] = 0.0f;
    q->historyL.attach(storage, length);
    q->historyR.attach(storage + length, length);
    q->historyLength = static_cast<std::uint32_t>(span);
    const double fs = static_cast<double>(sampleRate);
    q->speedStep = static_cast<float>(1.0 - dsp::design::exp(-1000.0 / (2.0 * fs)));
    q->fadeStep = static_cast<float>(1000.0 / (5.0 * fs));
    return q;
}

void qv_poplar_connect_port(ladspa::Handle instance, unsigned long port, float* data) {
    qv::connect_port<PoplarInstance>(instance, port, data);
}

void qv_poplar_activate(ladspa::Handle instance) {
    if (!instance) return;
    auto* q = static_cast<PoplarInstance*>(instance);
    // The history is forgotten rather than cleared: every position before
    // the new write counter's 0 reads as silence (readHistory).
    q->historyL.write = 0;
    q->historyR.write = 0;
    q->writeCounter = 0;
    q->active = 0;
    q->speedGain = 0.0f;
    q->wetFade = 0.0f;
    q->lastScrub = q->scrubValue;
    q->restingPending = 1;
}

void qv_poplar_run(ladspa::Handle instance, unsigned long frames) {
    if (!instance) return;
    auto* q = static_cast<PoplarInstance*>(instance);
    if (!qv::stereo_connected(q->ports)) return;  // no audio to touch
    const float* inL = q->ports[kPoplarInputL];
    const float* inR = q->ports[kPoplarInputR];
    float* outL = q->ports[kPoplarOutputL];
    float* outR = q->ports[kPoplarOutputR];

    const std::int32_t v = q->scrubValue;
    if (q->restingPending) {
        q->lastScrub = v;
        q->restingPending = 0;
    }
    if (v == q->lastScrub && !q->active && q->wetFade <= 0.0f) {
        rest(*q, inL, inR, outL, outR, frames);
        return;
    }

    float controls[3];  // travel (s), release (ms), smooth (ms)
    qv::read_controls(q->ports, kInnerPorts, kPoplarTravel, controls);
    const double fs = static_cast<double>(q->fs);
    if (controls[2] != q->smoothFor) {
        q->positionStep = 1.0 - dsp::design::exp(-1000.0 / (static_cast<double>(controls[2]) * fs));
        q->smoothFor = controls[2];
    }
    // ms x fs / 1000: whole milliseconds at whole rates give whole frames exactly.
    const auto releaseFrames = static_cast<std::int64_t>(static_cast<double>(controls[1]) * fs / 1000.0);

    if (v != q->lastScrub) {
        if (!q->active) {
            q->anchorScrub = q->lastScrub;
            const auto now = static_cast<double>(q->writeCounter);
            q->anchorPosition = q->stage1 = q->stage2 = q->readPosition = now;
            q->active = 1;
        }
        q->idleCount = 0;
        q->lastScrub = v;
    }
    // A full throw (127 steps) moves the target by travel seconds. Computed
    // in every block that is not resting, so that after the gesture ends the
    // head keeps heading for its last target while the wet signal fades.
    double target = q->anchorPosition +
                    static_cast<double>(controls[0]) * fs * static_cast<double>(v - q->anchorScrub) / 127.0;

    const double positionStep = q->positionStep;
    const float speedStep = q->speedStep;
    const float fadeStep = q->fadeStep;
    const auto span = static_cast<std::int64_t>(q->historyLength);
    dsp::DelayLine historyL = q->historyL;
    dsp::DelayLine historyR = q->historyR;
    std::int64_t c = q->writeCounter;
    double stage1 = q->stage1;
    double stage2 = q->stage2;
    double read = q->readPosition;
    float gain = q->speedGain;
    float fade = q->wetFade;
    std::int32_t active = q->active;
    std::int64_t idle = q->idleCount;

    for (unsigned long n = 0; n < frames; ++n, ++c) {
        const float xL = inL[n];
        const float xR = inR[n];
        historyL.push(dsp::storable_sample(xL));
        historyR.push(dsp::storable_sample(xR));
        if (active) {
            if (idle >= releaseFrames) active = 0;  // this frame already fades out
            ++idle;
        } else if (fade <= 0.0f) {
            outL[n] = xL;
            outR[n] = xR;
            continue;
        }
        // The head stays 2 samples behind the newest write and 4 inside the
        // oldest of the last L, so that all four samples it reads are there.
        const auto newest = static_cast<double>(c - 2);
        const auto oldest = static_cast<double>(c - span + 4);
        target = std::max(std::min(target, newest), oldest);
        stage1 += positionStep * (target - stage1);
        stage2 += positionStep * (stage1 - stage2);
        const double p = std::min(newest, std::max(oldest, stage2));  // a NaN stage reads as the oldest

        fade = active ? std::min(fade + fadeStep, 1.0f) : std::max(fade - fadeStep, 0.0f);
        // Full level from half the normal speed up; a head that stands is silent.
        const auto speed = static_cast<float>(std::min(2.0 * std::fabs(p - read), 1.0));
        gain += speedStep * (speed - gain);
        read = p;

        const double whole = std::floor(p);
        const auto i = static_cast<std::int64_t>(whole);
        const auto t = static_cast<float>(p - whole);
        const float yL = readHistory(historyL, i, t);
        const float yR = readHistory(historyR, i, t);
        outL[n] = xL + fade * (gain * yL - xL);
        outR[n] = xR + fade * (gain * yR - xR);
    }

    q->historyL.write = historyL.write;
    q->historyR.write = historyR.write;
    q->writeCounter = c;
    q->active = active;
    q->idleCount = idle;
    q->wetFade = fade;
    // Positions come from the controls alone and stay finite; should one not,
    // the head restarts at the newest write. The gain decays geometrically
    // while the head stands, and is flushed before it turns denormal.
    if (!std::isfinite(stage1) || !std::isfinite(stage2)) stage1 = stage2 = read = static_cast<double>(c);
    q->stage1 = stage1;
    q->stage2 = stage2;
    q->readPosition = read;
    q->speedGain = dsp::kept_above(gain, dsp::kSpeedGainFloor);
}

void qv_poplar_cleanup(ladspa::Handle instance) {
    if (!instance) return;
    auto* q = static_cast<PoplarInstance*>(instance);
    std::free(q->historyL.data);  // both channels' block
    std::free(q);
}

ladspa::Handle qv_poplar_scrub_instantiate(const ladspa::Descriptor*, unsigned long sampleRate) {
    ladspa::Handle inner = qv_poplar_instantiate(&kInnerDescriptor, sampleRate);
    if (!inner) return nullptr;
    auto* holder = qv::allocate_instance<PoplarScrubHolder>();
    if (!holder) {
        qv_poplar_cleanup(inner);
        return nullptr;
    }
    holder->inner = static_cast<PoplarInstance*>(inner);
    return holder;
}

void qv_poplar_scrub_connect_port(ladspa::Handle h, unsigned long port, float* data) {
    if (!h) return;
    auto* holder = static_cast<PoplarScrubHolder*>(h);
    if (port < kPoplarScrub) {
        qv_poplar_connect_port(holder->inner, port, data);
    } else if (port == kPoplarScrub) {
        holder->scrub = data;
    } else if (port < kPoplarScrubPortCount) {
        qv_poplar_connect_port(holder->inner, port - 1, data);
    }
}

// The fader goes to this holder's own inner instance, on the calling thread:
// no other instance reads it, so nothing is shared and nothing waits.
void qv_poplar_scrub_activate(ladspa::Handle h) {
    if (!h) return;
    auto* holder = static_cast<PoplarScrubHolder*>(h);
    holder->inner->scrubValue = faderValue(holder->scrub);
    qv_poplar_activate(holder->inner);
}

void qv_poplar_scrub_run(ladspa::Handle h, unsigned long frames) {
    if (!h) return;
    auto* holder = static_cast<PoplarScrubHolder*>(h);
    holder->inner->scrubValue = faderValue(holder->scrub);
    qv_poplar_run(holder->inner, frames);
}

void qv_poplar_scrub_cleanup(ladspa::Handle h) {
    if (!h) return;
    auto* holder = static_cast<PoplarScrubHolder*>(h);
    qv_poplar_cleanup(holder->inner);
    std::free(holder);
}
