#include "kapok/kapok_chain.h"

#include <algorithm>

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

std::array<float, KapokChain::kSmoothedCount> smootherTargets(const V& v) {
    return {v[P::kMix],     v[P::kPeakGuard],  v[P::kBypass],          dsp::dbToGain(v[P::kOutput]),
            dsp::dbToGain(v[P::kCeiling]), v[P::kTube], v[P::kBusComp], v[P::kSaturation]};
}

// Whether every smoother of the final blend is settled, so that each step
// returns its target.
bool settled(const std::array<dsp::ParamSmoother, KapokChain::kSmoothedCount>& s) {
    return s[KapokChain::kSmMix].settled() && s[KapokChain::kSmPeakGuard].settled() &&
           s[KapokChain::kSmBypass].settled() && s[KapokChain::kSmGain].settled() &&
           s[KapokChain::kSmCeiling].settled();
}

// The final blend of a sub-block with every smoother settled: the same
// operations as the per-sample loop with its values fixed, one pass each so
// that they vectorise; a blend by 0 keeps its first signal as it does.
void finishSettled(std::array<dsp::ParamSmoother, KapokChain::kSmoothedCount>& s, const float* dL,
                   const float* dR, float* wL, float* wR, int n) {
    const float mix = 0.01f * s[KapokChain::kSmMix].step();
    const float c = s[KapokChain::kSmPeakGuard].step();
    const float b = s[KapokChain::kSmBypass].step();
    const float g = s[KapokChain::kSmGain].step();
    const float L = s[KapokChain::kSmCeiling].step();
    if (mix != 1.0f) {
        for (int i = 0; i < n; ++i) {
            wL[i] = dsp::blend(dL[i], wL[i], mix);
            wR[i] = dsp::blend(dR[i], wR[i], mix);
        }
    }
    if (c != 0.0f) {
        for (int i = 0; i < n; ++i) {
            wL[i] = dsp::blend(wL[i], dsp::clampf(wL[i], -L, L), c);
            wR[i] = dsp::blend(wR[i], dsp::clampf(wR[i], -L, L), c);
        }
    }
    if (b != 0.0f) {
        for (int i = 0; i < n; ++i) {
            wL[i] = dsp::blend(wL[i], dL[i], b);
            wR[i] = dsp::blend(wR[i], dR[i], b);
        }
    }
    for (int i = 0; i < n; ++i) {
        wL[i] = g * wL[i];
        wR[i] = g * wR[i];
    }
}

}  // namespace

KapokChain::KapokChain(const ladspa::Descriptor* tubeStrip, const ladspa::Descriptor* busCompressor,
                       const ladspa::Descriptor* saturator)
    : stages{StageSlot(tubeStrip), StageSlot(busCompressor), StageSlot(saturator)} {
    for (std::size_t k = 0; k < kControlCount; ++k) controls[k] = stages[kControls[k].stage].control(kControls[k].port);
}

void KapokChain::prepare(double rate, int maxBlock) { chain.prepare(rate, maxBlock, {&stages[0], &stages[1], &stages[2]}); }

void KapokChain::reset(const Values& values) {
    for (StageSlot& stage : stages) stage.activate();
    dsp::init_smoothers(smoothed, smootherTargets(values), chain.sampleRate);
}

void KapokChain::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    dsp::set_smoother_targets(smoothed, smootherTargets(values));
    const auto controlValues = stageControls(values);
    for (std::size_t k = 0; k < kControlCount; ++k) {
        if (controls[k]) *controls[k] = controlValues[k];
    }
    if (frames < 1) return;

    std::array<dsp::ParamSmoother, kSmoothedCount> s = smoothed;
    chain.forEachSubBlock(frames, [&](int offset, int n) {
        const auto frameCount = static_cast<std::size_t>(n);
        dsp::StereoBuffer& work = chain.work;
        dsp::StereoBuffer& pre = chain.pre;
        StageChain::readInput(io, offset, n, chain.dry);
        std::copy_n(chain.dry.left.data(), n, work.left.data());
        std::copy_n(chain.dry.right.data(), n, work.right.data());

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
                stage.run(work, pre, frameCount);
                continue;
            }
            if (fade.settled() && fade.current == 1.0f) {
                stage.run(work, frameCount);
                continue;
            }
            stage.run(work, pre, frameCount);  // the input stays in work, the output in pre
            float* wL = work.left.data();
            float* wR = work.right.data();
            const float* pL = pre.left.data();
            const float* pR = pre.right.data();
            for (int i = 0; i < n; ++i) {
                const float a = fade.step();
                wL[i] = dsp::blend(wL[i], pL[i], a);
                wR[i] = dsp::blend(wR[i], pR[i], a);
            }
        }

        float* wL = work.left.data();
        float* wR = work.right.data();
        const float* dL = chain.dry.left.data();
        const float* dR = chain.dry.right.data();
        if (settled(s)) {
            finishSettled(s, dL, dR, wL, wR, n);
            StageChain::writeOutput(io, offset, n, work);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const float m = s[kSmMix].step();
            const float c = s[kSmPeakGuard].step();
            const float b = s[kSmBypass].step();
            const float g = s[kSmGain].step();
            const float L = s[kSmCeiling].step();
            const float mix = 0.01f * m;
            float uL = dsp::blend(dL[i], wL[i], mix);
            float uR = dsp::blend(dR[i], wR[i], mix);
            uL = dsp::blend(uL, dsp::clampf(uL, -L, L), c);
            uR = dsp::blend(uR, dsp::clampf(uR, -L, L), c);
            wL[i] = g * dsp::blend(uL, dL[i], b);
            wR[i] = g * dsp::blend(uR, dR[i], b);
        }
        StageChain::writeOutput(io, offset, n, work);
    });
    smoothed = s;
}

}  // namespace qv
