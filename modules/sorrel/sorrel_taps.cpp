#include "sorrel/sorrel_taps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/maths.h"
#include "dsp/mix.h"
#include "qv_sorrel/qv_sorrel.h"

namespace qv {

namespace {

constexpr float kHalfPi = 1.5707964f;

// Index of a control in a ModuleHost: the module's control inputs are ports
// 4 to 10 in port order.
constexpr std::size_t controlIndex(unsigned long port) { return port - kSorrelTap; }

// The far side's share of a tap panned by p in -1..1 towards the near side:
// full while the tap is not past the centre towards the near side, cos(p pi/2)
// on the way, 0 at the end.
float panShare(float towards) {
    if (towards >= 1.0f) return 0.0f;
    if (towards <= 0.0f) return 1.0f;
    return dsp::cos(towards * kHalfPi);
}

}  // namespace

SorrelTaps::Gains sorrel_target_gains(const SorrelTaps::Values& v) {
    SorrelTaps::Gains g{};
    for (int k = 0; k < SorrelTaps::kTaps; ++k) {
        const int at = k * SorrelTaps::kParamsPerTap;
        const float level = v[SorrelTaps::kOn1 + at] >= 0.5f ? v[SorrelTaps::kVol1 + at] / 100.0f : 0.0f;
        const float p = v[SorrelTaps::kPan1 + at] / 50.0f;
        g[SorrelTaps::kLeft1 + k] = level * panShare(p);
        g[SorrelTaps::kRight1 + k] = level * panShare(-p);
    }
    const float m = v[SorrelTaps::kMix] / 100.0f;
    g[SorrelTaps::kDry] = m <= 0.5f ? 1.0f : 2.0f * (1.0f - m);
    g[SorrelTaps::kWet] = m >= 0.5f ? 1.0f : 2.0f * m;
    return g;
}

SorrelTaps::SorrelTaps()
    : taps{ModuleHost(qv_sorrel_descriptor(0)), ModuleHost(qv_sorrel_descriptor(0)),
           ModuleHost(qv_sorrel_descriptor(0))} {}

void SorrelTaps::release() {
    for (ModuleHost& t : taps) t.release();
    instanceRate = 0.0;
}

void SorrelTaps::prepare(double rate) {
    // Rounding a rate that is not finite and positive would hand the module 0
    // or the type's largest value; no delay means anything at such a rate.
    if (!(std::isfinite(rate) && rate > 0.0)) {
        release();
        return;
    }
    if (ready() && rate == instanceRate) return;
    release();
    instanceRate = rate;
    for (int k = 0; k < kTaps; ++k) {
        if (!taps[k].instantiate(rate)) {
            release();
            return;
        }
        taps[k].control(controlIndex(kSorrelTap)) = static_cast<float>(k);
    }
    gainsValid = false;
}

void SorrelTaps::reset() {
    if (!ready()) return;
    for (ModuleHost& t : taps) qv_sorrel_clear(t.instance());
    gainsValid = false;
}

void SorrelTaps::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    if (!ready() || !io.in[0] || !io.in[1] || !io.out[0] || !io.out[1]) return;

    // The longest time the 65536-sample line holds at this rate: 65534
    // samples, or the controls' 1486 ms where that is shorter (below 44.1 kHz).
    const auto longest = static_cast<float>(std::min(65534000.0 / instanceRate, 1486.0));
    for (ModuleHost& t : taps) {
        for (int k = 0; k < kTaps; ++k) {
            const int at = k * kParamsPerTap;
            t.control(controlIndex(kSorrelTime1) + k) = std::min(longest, values[kTime1 + at]);
            t.control(controlIndex(kSorrelFeedback1) + k) = values[kFeedback1 + at];
        }
    }
    const Gains target = sorrel_target_gains(values);
    if (!gainsValid) {
        gains = target;
        gainsValid = true;
    }

    for (int done = 0; done < frames;) {
        const int n = std::min(kSubBlock, frames - done);
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
        // Copied first, so the outputs may be the input buffers.
        std::memcpy(inL, io.in[0] + done, bytes);
        std::memcpy(inR, io.in[1] + done, bytes);
        for (int k = 0; k < kTaps; ++k) taps[k].run(inL, inR, tapOut[k], discard, static_cast<unsigned long>(n));

        // Each gain moves from where it stands to its target in n equal
        // steps, the step taken before the frame uses it; a settled gain's
        // step is 0 and leaves it exact.
        Gains g = gains;
        Gains step;
        for (int j = 0; j < kGainCount; ++j) step[j] = (target[j] - g[j]) / static_cast<float>(n);
        float* outL = io.out[0] + done;
        float* outR = io.out[1] + done;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < kGainCount; ++j) g[j] += step[j];
            const float t1 = tapOut[0][i], t2 = tapOut[1][i], t3 = tapOut[2][i];
            const float wetL = g[kLeft1] * t1 + g[kLeft1 + 1] * t2 + g[kLeft1 + 2] * t3;
            const float wetR = g[kRight1] * t1 + g[kRight1 + 1] * t2 + g[kRight1 + 2] * t3;
            // A non-finite input reaches the output through the dry path
            // only; its NaN is written the one way on every target.
            outL[i] = dsp::one_nan(g[kDry] * inL[i] + g[kWet] * wetL);
            outR[i] = dsp::one_nan(g[kDry] * inR[i] + g[kWet] * wetR);
        }
        gains = target;
        done += n;
    }
}

}  // namespace qv
