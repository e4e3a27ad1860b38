#include "kapok/kapok_chain.h"

#include <algorithm>
#include <cstring>

#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/mix.h"

namespace qv {

namespace {

using V = KapokChain::Values;
using P = KapokChain::Param;

struct ControlRow {
    int stage;
    const char* port;
};

// The stage controls in the order stageControls() computes them.
constexpr ControlRow kControls[KapokChain::kControlCount] = {
    {0, "Drive"}, {0, "HPF (Hz, <30 off)"}, {0, "Output (dB)"}, {0, "Threshold (dB)"}, {0, "Ratio"},
    {0, "Attack (ms)"}, {0, "Release (ms)"}, {0, "EQ Before Comp"}, {0, "SC EQ"}, {0, "Bass Hz (15,30,60,150)"},
    {0, "Bass (dB)"}, {0, "Low Mid (dB)"}, {0, "High Mid (dB)"}, {0, "Treble Hz (10k,15k,20k,32k)"},
    {0, "Treble (dB)"}, {0, "Bypass"},
    {1, "Threshold (dB)"}, {1, "Ratio step"}, {1, "Makeup (dB)"}, {1, "Attack step"}, {1, "Release step"},
    {1, "Sidechain HPF (Hz)"}, {1, "Dry/Wet Mix (%)"},
    {2, "Drive (dB)"}, {2, "Tone"}, {2, "Mix"},
};

// Tone tilts the strip's shelves by 3 dB at +-100 %: the 60 Hz shelf (choice
// 2) down, the 15 kHz shelf (choice 1) up. Opto and Glue lower the two
// compressors' thresholds from +20 dB, where they do nothing, to -20 dB.
std::array<float, KapokChain::kControlCount> stageControls(const V& v) {
    return {v[P::kTubeDrive], v[P::kLowCut], 0.0f, 20.0f - 0.4f * v[P::kOpto], 2.0f,
            20.0f, 500.0f, v[P::kEqFirst], 0.0f, 2.0f,
            v[P::kBass] - 0.03f * v[P::kTone], 0.0f, 0.0f, 1.0f,
            v[P::kAir] + 0.03f * v[P::kTone], 0.0f,
            20.0f - 0.4f * v[P::kGlue], 1.0f, 0.0f, 0.0f, 0.0f,
            110.0f, 100.0f,
            v[P::kSatDrive], 0.5f, 1.0f};
}

// The smoother targets; the two levels from their decibels through caches,
// since Output and Ceiling rarely move between blocks.
std::array<float, KapokChain::kSmoothedCount> smootherTargets(const V& v, dsp::DbToGainCache& outputGain,
                                                              dsp::DbToGainCache& ceilingLevel) {
    return {v[P::kMix],     v[P::kPeakGuard],  v[P::kBypass],          outputGain(v[P::kOutput]),
            ceilingLevel(v[P::kCeiling]), v[P::kTube], v[P::kBusComp], v[P::kSaturation]};
}

// Whether every smoother of the final blend is settled, so that each step
// returns its target.
bool settled(const std::array<dsp::ParamSmoother, KapokChain::kSmoothedCount>& s) {
    return s[KapokChain::kSmMix].settled() && s[KapokChain::kSmPeakGuard].settled() &&
           s[KapokChain::kSmBypass].settled() && s[KapokChain::kSmGain].settled() &&
           s[KapokChain::kSmCeiling].settled();
}

// The final blend of a sub-block with every smoother settled, from the
// stages' output w (which may be the dry pair itself) to the host's outputs:
// the same operations as the per-sample loop with its values fixed, in
// passes that vectorise; a blend by 0 keeps its first signal as it does. The
// mix and the bypass, seldom between 0 and 1 for long, have passes of their
// own into the work pair; the peak guard and the gain go straight to the
// outputs (a value stored between the two would be the same float).
void finishSettled(std::array<dsp::ParamSmoother, KapokChain::kSmoothedCount>& s, const dsp::StereoChannels& io,
                   int offset, int n, const dsp::StereoBuffer& dry, const dsp::StereoBuffer& signal,
                   dsp::StereoBuffer& work) {
    const float mix = 0.01f * s[KapokChain::kSmMix].step();
    float c = s[KapokChain::kSmPeakGuard].step();
    const float b = s[KapokChain::kSmBypass].step();
    const float g = s[KapokChain::kSmGain].step();
    const float L = s[KapokChain::kSmCeiling].step();
    const float* const d[2] = {dry.left.data(), dry.right.data()};
    const float* w[2] = {signal.left.data(), signal.right.data()};
    float* const t[2] = {work.left.data(), work.right.data()};
    if (mix != 1.0f) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < n; ++i) t[ch][i] = dsp::blend(d[ch][i], w[ch][i], mix);
            w[ch] = t[ch];
        }
    }
    if (b != 0.0f) {  // the peak guard before it
        for (int ch = 0; ch < 2; ++ch) {
            if (c != 0.0f) {
                for (int i = 0; i < n; ++i) t[ch][i] = dsp::blend(w[ch][i], dsp::clampf_ordered(w[ch][i], -L, L), c);
                w[ch] = t[ch];
            }
            for (int i = 0; i < n; ++i) t[ch][i] = dsp::blend(w[ch][i], d[ch][i], b);
            w[ch] = t[ch];
        }
        c = 0.0f;
    }
    StageChain::forEachOutput(io, offset, [&](int ch, float* y) {
        const float* x = w[ch];
        if (c == 0.0f) {
            for (int i = 0; i < n; ++i) y[i] = dsp::one_nan(g * x[i]);
        } else if (c == 1.0f) {
            for (int i = 0; i < n; ++i) y[i] = dsp::one_nan(g * dsp::clampf_ordered(x[i], -L, L));
        } else {
            for (int i = 0; i < n; ++i) y[i] = dsp::one_nan(g * dsp::blend(x[i], dsp::clampf_ordered(x[i], -L, L), c));
        }
    });
}

}  // namespace

KapokChain::KapokChain(const ladspa::Descriptor* tubeStrip, const ladspa::Descriptor* busCompressor,
                       const ladspa::Descriptor* saturator)
    : stages{StageSlot(tubeStrip), StageSlot(busCompressor), StageSlot(saturator)} {
    for (std::size_t k = 0; k < kControlCount; ++k) controls[k] = stages[kControls[k].stage].control(kControls[k].port);
}

void KapokChain::prepare(double rate, int maxBlock) {
    writtenValid = false;  // new instances hold their hint defaults
    chain.prepare(rate, maxBlock, {&stages[0], &stages[1], &stages[2]});
}

void KapokChain::reset(const Values& values) {
    for (StageSlot& stage : stages) stage.activate();
    dsp::init_smoothers(smoothed, smootherTargets(values, outputGain, ceilingLevel), chain.sampleRate);
}

void KapokChain::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    dsp::set_smoother_targets(smoothed, smootherTargets(values, outputGain, ceilingLevel));
    // The controls follow from the values alone: values the stages already
    // hold need not be written again (their own checks then find nothing
    // changed either).
    if (!writtenValid || std::memcmp(written.data(), values.data(), sizeof written) != 0) {
        const auto controlValues = stageControls(values);
        for (std::size_t k = 0; k < kControlCount; ++k) {
            if (controls[k]) *controls[k] = controlValues[k];
        }
        written = values;
        writtenValid = true;
    }
    if (frames < 1) return;

    std::array<dsp::ParamSmoother, kSmoothedCount> s = smoothed;
    chain.forEachSubBlock(frames, [&](int offset, int n) {
        const auto frameCount = static_cast<std::size_t>(n);
        dsp::StereoBuffer& work = chain.work;
        dsp::StereoBuffer& pre = chain.pre;
        const dsp::StereoBuffer& dry = chain.dry;
        StageChain::readInput(io, offset, n, chain.dry);
        // The signal so far: the dry pair until a stage's output takes its
        // place in the work pair, so that the input needs no second copy.
        const dsp::StereoBuffer* signal = &dry;

        for (std::size_t k = 0; k < stages.size(); ++k) {
            StageSlot& stage = stages[k];
            dsp::ParamSmoother& fade = s[kSmTube + k];
            if (!stage.ready()) {
                // No instance: the slot passes its signal through; the
                // switch still glides so that its timing does not depend on it.
                for (int i = 0; i < n; ++i) fade.step();
                continue;
            }
            // Every stage runs, on or off, so that its state follows the
            // signal and a switch fades between two live signals. A settled
            // switch needs no crossfade: off keeps the input (the stage's
            // output goes to the spare pair), on keeps the stage's output.
            if (fade.settled() && fade.current == 0.0f) {
                stage.run(*signal, pre, frameCount);
                continue;
            }
            if (fade.settled() && fade.current == 1.0f) {
                stage.run(*signal, work, frameCount);
                signal = &work;
                continue;
            }
            stage.run(*signal, pre, frameCount);  // the input stays where it is, the output in pre
            const float* xL = signal->left.data();
            const float* xR = signal->right.data();
            const float* pL = pre.left.data();
            const float* pR = pre.right.data();
            float* wL = work.left.data();
            float* wR = work.right.data();
            for (int i = 0; i < n; ++i) {
                const float a = fade.step();
                wL[i] = dsp::blend(xL[i], pL[i], a);
                wR[i] = dsp::blend(xR[i], pR[i], a);
            }
            signal = &work;
        }

        if (settled(s)) {
            finishSettled(s, io, offset, n, dry, *signal, work);
            return;
        }
        const float* xL = signal->left.data();
        const float* xR = signal->right.data();
        const float* dL = dry.left.data();
        const float* dR = dry.right.data();
        float* wL = work.left.data();
        float* wR = work.right.data();
        for (int i = 0; i < n; ++i) {
            const float m = s[kSmMix].step();
            const float c = s[kSmPeakGuard].step();
            const float b = s[kSmBypass].step();
            const float g = s[kSmGain].step();
            const float L = s[kSmCeiling].step();
            const float mix = 0.01f * m;
            float uL = dsp::blend(dL[i], xL[i], mix);
            float uR = dsp::blend(dR[i], xR[i], mix);
            uL = dsp::blend(uL, dsp::clampf_ordered(uL, -L, L), c);
            uR = dsp::blend(uR, dsp::clampf_ordered(uR, -L, L), c);
            wL[i] = g * dsp::blend(uL, dL[i], b);
            wR[i] = g * dsp::blend(uR, dR[i], b);
        }
        StageChain::writeOutput(io, offset, n, work);
    });
    smoothed = s;
}

}  // namespace qv
