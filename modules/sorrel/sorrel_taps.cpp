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

// Each side's share of a tap panned p (-1 left .. 1 right): full up to the
// centre, then cos(p pi/2) as the tap moves away, 0 at the far end.
float leftShare(float p) { return p >= 1.0f ? 0.0f : (p <= 0.0f ? 1.0f : dsp::cos(p * kHalfPi)); }
float rightShare(float p) { return p <= -1.0f ? 0.0f : (p >= 0.0f ? 1.0f : dsp::cos(p * kHalfPi)); }

}  // namespace

SorrelTaps::Gains sorrel_target_gains(const SorrelTaps::Values& v) {
    SorrelTaps::Gains g{};
    for (int k = 0; k < SorrelTaps::kTaps; ++k) {
        const int at = k * SorrelTaps::kParamsPerTap;
        const float level = v[SorrelTaps::kOn1 + at] >= 0.5f ? v[SorrelTaps::kVol1 + at] / 100.0f : 0.0f;
        const float p = v[SorrelTaps::kPan1 + at] / 50.0f;
        g[SorrelTaps::kLeft1 + k] = level * leftShare(p);
        g[SorrelTaps::kRight1 + k] = level * rightShare(p);
    }
    const float m = v[SorrelTaps::kMix] / 100.0f;
    g[SorrelTaps::kDry] = m <= 0.5f ? 1.0f : 2.0f * (1.0f - m);
    g[SorrelTaps::kWet] = m >= 0.5f ? 1.0f : 2.0f * m;
    return g;
}

SorrelTaps::SorrelTaps() : line(qv_sorrel_descriptor(0)) {}

void SorrelTaps::release() {
    line.release();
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
    if (!line.instantiate(rate)) return;
    instanceRate = rate;
    // The longest time the 65536-sample line holds at this rate: 65534
    // samples, or the controls' 1486 ms where that is shorter (below 44.1 kHz).
    longestTime = static_cast<float>(std::min(65534000.0 / rate, 1486.0));
    settingsValid = false;
    gainsValid = false;
}

void SorrelTaps::reset() {
    if (!ready()) return;
    qv_sorrel_clear(line.instance());
    gainsValid = false;
}

bool SorrelTaps::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    if (!ready() || !io.in[0] || !io.in[1] || !io.out[0] || !io.out[1]) return false;

    // The line's controls and the target gains follow the values alone:
    // set again when one changed, or for a new instance.
    if (values != settledValues || !settingsValid) {
        for (int k = 0; k < kTaps; ++k) {
            const int at = k * kParamsPerTap;
            line.control(controlIndex(kSorrelTime1) + k) = std::min(longestTime, values[kTime1 + at]);
            line.control(controlIndex(kSorrelFeedback1) + k) = values[kFeedback1 + at];
        }
        target = sorrel_target_gains(values);
        settledValues = values;
        settingsValid = true;
    }
    if (!gainsValid) {
        gains = target;
        gainsValid = true;
    }

    // Inputs that share memory with an output (processing in place) are
    // copied first, so every output frame is computed from the input as it
    // came.
    bool copyInputs = false;
    for (float* out : io.out) {
        for (const float* in : io.in) copyInputs = copyInputs || dsp::overlaps(out, in, frames);
    }
    for (int done = 0; done < frames;) {
        const auto n = static_cast<unsigned long>(std::min(kSubBlock, frames - done));
        const float* xL = io.in[0] + done;
        const float* xR = io.in[1] + done;
        if (copyInputs) {
            std::memcpy(inL, xL, sizeof(float) * n);
            std::memcpy(inR, xR, sizeof(float) * n);
            xL = inL;
            xR = inR;
        }
        float* outL = io.out[0] + done;
        float* outR = io.out[1] + done;
        if (gains == target) {
            const SorrelTapMix mix = {{gains[kLeft1], gains[kLeft1 + 1], gains[kLeft1 + 2]},
                                      {gains[kRight1], gains[kRight1 + 1], gains[kRight1 + 2]},
                                      gains[kDry],
                                      gains[kWet]};
            qv_sorrel_run_mixed(line.instance(), xL, xR, outL, outR, mix, n);
        } else {
            float* const taps[kTaps] = {tapOut[0], tapOut[1], tapOut[2]};
            qv_sorrel_run_taps(line.instance(), xL, xR, taps, n);
            ramp(xL, xR, outL, outR, static_cast<int>(n));
            gains = target;
        }
        done += static_cast<int>(n);
    }
    return true;
}

// The mix while the gains move: each moves from where it stands to its
// target in n equal steps, the step taken before the frame uses it (a
// settled gain's step is 0 and leaves it exact).
void SorrelTaps::ramp(const float* xL, const float* xR, float* outL, float* outR, int n) const {
    Gains g = gains;
    Gains step;
    for (int j = 0; j < kGainCount; ++j) step[j] = (target[j] - g[j]) / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < kGainCount; ++j) g[j] += step[j];
        const float t1 = tapOut[0][i], t2 = tapOut[1][i], t3 = tapOut[2][i];
        outL[i] = dsp::one_nan(sorrel_mix(g[kDry], g[kWet], &g[kLeft1], xL[i], t1, t2, t3));
        outR[i] = dsp::one_nan(sorrel_mix(g[kDry], g[kWet], &g[kRight1], xR[i], t1, t2, t3));
    }
}

}  // namespace qv
