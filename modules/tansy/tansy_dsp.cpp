#include "tansy/tansy_dsp.h"

#include <cmath>
#include <new>

#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/mix.h"

namespace qv {

namespace {

// 20 ms at 838 MHz: beyond it a rate is not audio, and its lines would not fit.
constexpr double kLongestLine = 16777216.0;

std::array<float, TansyDsp::kSmoothedCount> smootherTargets(const TansyDsp::Values& v, float fs) {
    return {v[TansyDsp::kDelay],
            v[TansyDsp::kAllPass],
            v[TansyDsp::kInvert],
            v[TansyDsp::kMix],
            v[TansyDsp::kBypass],
            dsp::pow(10.0f, v[TansyDsp::kOutput] / 20.0f),
            tansy_allpass_coefficient(v[TansyDsp::kPhaseFreq], fs)};
}

// A settled smoother's step would hand back its value unchanged; skipping it
// saves the fused multiply-add, which is a library call on the x86-64
// development build.
inline float advance(dsp::ParamSmoother& s) { return s.current == s.target ? s.current : s.step(); }

}  // namespace

float tansy_allpass_coefficient(float f, float fs) {
    const float t = dsp::tan(3.1415927f * std::fmin(0.45f * fs, f) / fs);
    return (t - 1.0f) / (t + 1.0f);
}

void TansyDsp::prepare(double rate) {
    sampleRate = rate;
    const double longest = std::ceil(0.02 * rate);
    if (!(rate > 0.0) || !(longest <= kLongestLine)) {  // also false for NaN and infinity
        lines.release();
        return;
    }
    try {
        lines.assign(static_cast<std::size_t>(longest) + 2);
    } catch (const std::bad_alloc&) {
        lines.release();
    }
}

void TansyDsp::reset(const Values& values) {
    if (lineLength() == 0) return;
    lines.clear();
    write = 0;
    sL = sR = 0.0f;
    dsp::init_smoothers(smoothed, smootherTargets(values, static_cast<float>(sampleRate)), sampleRate);
}

void TansyDsp::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    const uint32_t length = lineLength();
    if (length == 0) return;  // unprepared: the outputs stay as the host's driver left them
    const float fs = static_cast<float>(sampleRate);
    dsp::set_smoother_targets(smoothed, smootherTargets(values, fs));
    if (frames <= 0) return;

    std::array<dsp::ParamSmoother, kSmoothedCount> s = smoothed;
    float* lineL = lines.left.data();
    float* lineR = lines.right.data();
    uint32_t w = write;
    float stateL = sL, stateR = sR;
    // The longest delay the lines hold with room for the interpolation's
    // second sample; 20 ms in single precision can land a hair above
    // ceil(0.02 fs).
    const float longest = static_cast<float>(length - 2);
    for (int i = 0; i < frames; ++i) {
        const float delayMs = advance(s[kSmDelay]);
        const float allPass = advance(s[kSmAllPass]);
        const float invert = advance(s[kSmInvert]);
        const float mix = advance(s[kSmMix]);
        const float bypass = advance(s[kSmBypass]);
        const float c = advance(s[kSmCoefficient]);
        const float xL = io.in[0] ? io.in[0][i] : 0.0f;
        const float xR = io.in[1] ? io.in[1][i] : 0.0f;
        const float G = advance(s[kSmGain]);

        // Only what a real signal could carry enters the lines (up to 20 ms
        // back), so no input poisons the interpolation and the all-pass later.
        lineL[w] = dsp::kept_plausible(xL);
        lineR[w] = dsp::kept_plausible(xR);
        const float wanted = delayMs * 0.001f * fs;  // finite: the smoother glides between plain values
        const float d = wanted < longest ? wanted : longest;
        const uint32_t n = static_cast<uint32_t>(d);
        const float q = d - static_cast<float>(n);
        // n <= length - 2, so both positions stay inside the line without an
        // unsigned wrap-around: i0 = (w - n) mod length, i1 = (i0 - 1) mod length.
        const uint32_t i0 = w >= n ? w - n : w + length - n;
        const uint32_t i1 = i0 == 0 ? length - 1 : i0 - 1;

        const float m = mix * 0.01f * (1.0f - bypass);
        const float p = 1.0f - 2.0f * invert;

        const float yL = lineL[i0] * (1.0f - q) + q * lineL[i1];
        const float aL = c * yL + stateL;
        stateL = yL - c * aL;
        const float wetL = p * (yL + allPass * (aL - yL));
        if (io.out[0]) io.out[0][i] = G * dsp::dry_wet(xL, wetL, m);

        const float yR = lineR[i0] * (1.0f - q) + q * lineR[i1];
        const float aR = c * yR + stateR;
        stateR = yR - c * aR;
        const float wetR = p * (yR + allPass * (aR - yR));
        if (io.out[1]) io.out[1][i] = G * dsp::dry_wet(xR, wetR, m);

        w = w + 1 == length ? 0 : w + 1;
    }
    smoothed = s;
    write = w;
    // The lines hold only plausible samples, so the all-pass states stay
    // finite; one left huge by a Phase Freq near 20 Hz (c close to -1, a gain
    // of about 1 / (1 + c) on the state) or decayed to a tail is cleared.
    sL = dsp::kept_state(stateL);
    sR = dsp::kept_state(stateR);
}

}  // namespace qv
