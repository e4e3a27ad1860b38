/*
 * Implements two stereo effects behind one set of LADSPA-style entry points, a soft-clipping
 * saturator and a high-band exciter, chosen per instance at instantiate by the descriptor's unique
 * id. Each run reads the three controls and re-derives coefficients into the shared seven-float
 * QuinceDsp only when a control differs from the cached ones. It then copies audio through
 * 128-frame local chunks that the chosen process routine changes in place. activate zeroes the
 * filter states and fills the cache with NaN, so the next run always sets up.
 */
#include "qv_quince/qv_quince.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// Size of the stack buffers in run, and so the most frames any process call receives.
constexpr int kChunk = 128;

struct QuinceInstance {
    unsigned long sampleRate;
    int32_t isExciter;
    // Indexed by QuincePort, the same layout for both modules.
    float* ports[kQuincePortCount];
    float cached[3];  // controls of the last set-up; NaN forces one
    QuinceDsp dsp;
};

// Coefficients hold for 8 kHz to 192 kHz; a rate outside (0 included) is
// designed as the nearest end.
float designRate(unsigned long sampleRate) {
    const float fs = static_cast<float>(sampleRate);
    return dsp::min_num(dsp::max_num(fs, 8000.0f), 192000.0f);
}

using dsp::clampf;
using dsp::dbToGain;

// Filter states end each chunk either clearly audible or exactly 0: tiny
// values are flushed so decaying tails cost nothing, and a state that an
// infinite, NaN or huge input made non-finite or implausibly large is
// cleared so it lasts one block.
float settledState(float s) { return dsp::kept_settled(s, dsp::kOnePoleStateFloor); }

// Soft clip s = u / (1 + |u|) stays inside (-1, 1), and z low-passes the difference between
// clipped and dry signal with coefficient k. Only that filtered difference, scaled by mix, is
// added to the dry sample. Example: gain 2, dry 0.25 gives u 0.5, s 0.333 and a difference of
// 0.083; dry 0.5 gives s 0.5 and no difference.
void saturateChannel(float* x, int n, float gain, float k, float mix, float& zState) {
    float z = zState;
    for (int i = 0; i < n; ++i) {
        const float dry = x[i];
        const float u = gain * dry;
        const float s = u / (1.0f + std::fabs(u));
        z += k * (s - dry - z);
        x[i] = dry + mix * z;
    }
    // State is settled once per chunk rather than per sample.
    zState = settledState(z);
}

// lp tracks the band below fc, so dry - lp is the band above it, which is driven and soft-clipped
// into h. s low-passes h with the same k, so h - s is again the upper band, and that band scaled
// by amount is added to the dry sample.
void exciteChannel(float* x, int n, float k, float gain, float amount, float& lpState, float& sState) {
    float lp = lpState;
    float s = sState;
    for (int i = 0; i < n; ++i) {
        const float dry = x[i];
        lp += k * (dry - lp);
        const float u = gain * (dry - lp);
        const float h = u / (1.0f + std::fabs(u));
        s += k * (h - s);
        x[i] = dry + amount * (h - s);
    }
    lpState = settledState(lp);
    sState = settledState(s);
}

using qv::control;
constexpr int kBounded = qv::kBounded;

// The two modules share their port kinds, not their names, hints and
// fallbacks.
constexpr qv::PortTable kSaturatorPorts(qv::join_ports(
    qv::kStereoAudioPorts, std::array<qv::PortRow, 3>{{
                               control("Drive (dB)", {kBounded | ladspa::kHintDefaultLow, 0.0f, 24.0f}, 6.0f),
                               control("Tone", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 1.0f}, 0.5f),
                               control("Mix", {kBounded | ladspa::kHintDefault1, 0.0f, 1.0f}, 1.0f),
                           }}));
constexpr qv::PortTable kExciterPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 3>{{
        control("Frequency (Hz)",
                {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultMiddle, 2000.0f, 12000.0f}, 4899.0f),
        control("Drive (dB)", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 18.0f}, 9.0f),
        control("Amount", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 1.0f}, 0.5f),
    }}));
// Both tables must match the shared port enum so that one ports array and one connect_port serve
// either module.
static_assert(kSaturatorPorts.kCount == kQuincePortCount && kExciterPorts.kCount == kQuincePortCount);

constexpr qv::ModuleEntries kEntries{&qv_quince_instantiate, &qv_quince_connect_port, &qv_quince_activate,
                                     &qv_quince_run};
const ladspa::Descriptor kDescriptors[2] = {
    qv::module_descriptor(kQuinceModuleId, "qv_quince", 0, "QV Quince", "Quill Varden", kSaturatorPorts, kEntries),
    qv::module_descriptor(kRowanModuleId, "qv_rowan", 0, "QV Rowan", "Quill Varden", kExciterPorts, kEntries),
};

}  // namespace

const ladspa::Descriptor* qv_quince_descriptor(unsigned long index) {
    return index < 2 ? &kDescriptors[index] : nullptr;
}

const ladspa::Descriptor* qv_saturator_descriptor() { return &kDescriptors[0]; }

void quince_setup(QuinceDsp& dsp, unsigned long sampleRate, float drive, float tone, float mix) {
    const float fs = designRate(sampleRate);
    // 900 Hz at tone 0 up to 14.4 kHz at tone 1, kept below 0.45 fs.
    const float fc = dsp::min_num(900.0f * dsp::exp2(4.0f * clampf(tone, 0.0f, 1.0f)), 0.45f * fs);
    dsp.v[0] = dbToGain(clampf(drive, 0.0f, 24.0f));
    // One-pole coefficient 1 - exp(-2 pi fc / fs). Example: tone 0.5 gives fc 3600 Hz, and at 48
    // kHz k is about 0.376.
    dsp.v[1] = 1.0f - dsp::exp(-kTwoPi * fc / fs);
    dsp.v[2] = clampf(mix, 0.0f, 1.0f);
}

void quince_process(QuinceDsp& dsp, float* left, float* right, int frames) {
    const float gain = dsp.v[0];
    const float mix = dsp.v[2];
    // The state is zeroed so that a later non-trivial setting starts the filter from rest.
    if (mix == 0.0f || gain <= 1.0f) {  // nothing to add: pass through exactly
        dsp.v[3] = 0.0f;
        dsp.v[4] = 0.0f;
        return;
    }
    saturateChannel(left, frames, gain, dsp.v[1], mix, dsp.v[3]);
    saturateChannel(right, frames, gain, dsp.v[1], mix, dsp.v[4]);
}

void rowan_setup(QuinceDsp& dsp, unsigned long sampleRate, float frequency, float drive, float amount) {
    const float fs = designRate(sampleRate);
    // Frequency is held to at least 2000 Hz and at most the smaller of 12 kHz and 0.4 fs. Example:
    // 20000 Hz at 48 kHz gives 12000; at an 8 kHz rate the ceiling is 3200.
    const float fc = dsp::min_num(dsp::min_num(0.4f * fs, 12000.0f), dsp::max_num(frequency, 2000.0f));
    dsp.v[0] = 1.0f - dsp::exp(-kTwoPi * fc / fs);
    dsp.v[1] = dbToGain(clampf(drive, 0.0f, 18.0f));
    // Since |h - s| stays below 2, Amount 1 adds at most 0.7 to a sample.
    dsp.v[2] = 0.35f * clampf(amount, 0.0f, 1.0f);
}

void rowan_process(QuinceDsp& dsp, float* left, float* right, int frames) {
    const float amount = dsp.v[2];
    if (amount == 0.0f) {
        // All four filter states are cleared while the exciter is silent, so its tails do not
        // resume later.
        dsp.v[3] = dsp.v[4] = dsp.v[5] = dsp.v[6] = 0.0f;
        return;
    }
    exciteChannel(left, frames, dsp.v[0], dsp.v[1], amount, dsp.v[3], dsp.v[5]);
    exciteChannel(right, frames, dsp.v[0], dsp.v[1], amount, dsp.v[4], dsp.v[6]);
}

ladspa::Handle qv_quince_instantiate(const ladspa::Descriptor* descriptor, unsigned long sampleRate) {
    auto* q = qv::allocate_instance<QuinceInstance>();
    if (!q) return nullptr;
    q->sampleRate = sampleRate;
    // A null descriptor or any other id gives the saturator.
    q->isExciter = (descriptor && descriptor->uniqueId == kRowanModuleId) ? 1 : 0;
    return q;
}

void qv_quince_connect_port(ladspa::Handle instance, unsigned long port, float* data) {
    qv::connect_port<QuinceInstance>(instance, port, data);
}

void qv_quince_activate(ladspa::Handle instance) {
    if (!instance) return;
    auto* q = static_cast<QuinceInstance*>(instance);
    for (float& v : q->dsp.v) v = 0.0f;
    for (float& c : q->cached) c = std::numeric_limits<float>::quiet_NaN();
}

void qv_quince_run(ladspa::Handle instance, unsigned long frames) {
    if (!instance) return;
    auto* q = static_cast<QuinceInstance*>(instance);
    // Clamped here as the set-up would clamp them, so equal settings compare equal.
    float controls[3];
    qv::read_controls(q->ports, q->isExciter ? kExciterPorts : kSaturatorPorts, kQuinceControl0, controls);
    // Setup happens before the port check below, so coefficients follow the controls even in a run
    // with no audio connected.
    if (qv::controls_changed(controls, q->cached, 3, true)) {  // a NaN cache always differs
        if (q->isExciter) {
            rowan_setup(q->dsp, q->sampleRate, controls[0], controls[1], controls[2]);
        } else {
            quince_setup(q->dsp, q->sampleRate, controls[0], controls[1], controls[2]);
        }
        // The cache stores the clamped values, so an unchanged setting skips setup next run.
        for (int j = 0; j < 3; ++j) q->cached[j] = controls[j];
    }

    const float* inL = q->ports[kQuinceInputL];
    const float* inR = q->ports[kQuinceInputR];
    float* outL = q->ports[kQuinceOutputL];
    float* outR = q->ports[kQuinceOutputR];
    // The outputs are left untouched, not zeroed.
    if (!inL || !inR || !outL || !outR) return;  // an unconnected channel: no audio to touch

    // Through two local chunks, so inputs may be the output buffers.
    float left[kChunk];
    float right[kChunk];
    for (unsigned long done = 0; done < frames;) {
        const unsigned long remaining = frames - done;
        // Example: 300 frames are processed as chunks of 128, 128 and 44.
        const int n = remaining < static_cast<unsigned long>(kChunk) ? static_cast<int>(remaining) : kChunk;
        const size_t bytes = sizeof(float) * static_cast<size_t>(n);
        std::memcpy(left, inL + done, bytes);
        std::memcpy(right, inR + done, bytes);
        if (q->isExciter) {
            rowan_process(q->dsp, left, right, n);
        } else {
            quince_process(q->dsp, left, right, n);
        }
        std::memcpy(outL + done, left, bytes);
        std::memcpy(outR + done, right, bytes);
        // Filter state carries over from one chunk to the next in dsp, so chunking does not change
        // the result.
        done += static_cast<unsigned long>(n);
    }
}
