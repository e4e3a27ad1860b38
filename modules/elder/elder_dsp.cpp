#include "elder/elder_dsp.h"

#include <cmath>
#include <initializer_list>

#include "dsp/decibels.h"
#include "dsp/design_maths.h"
#include "dsp/hygiene.h"
#include "dsp/mix.h"

namespace qv {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr dsp::Biquad kPassThrough{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

std::array<float, ElderDsp::kSmoothedCount> smootherTargets(const ElderDsp::Values& v) {
    return {v[ElderDsp::kCleanup], v[ElderDsp::kMix], v[ElderDsp::kResidue], v[ElderDsp::kBypass],
            dsp::dbToGain(v[ElderDsp::kOutput])};
}

// A settled smoother hands back its value without the step's arithmetic.
inline float advance(dsp::ParamSmoother& s) { return s.current == s.target ? s.current : s.step(); }

}  // namespace

dsp::Biquad elder_notch(double fd, double fs) {
    const double w = kTwoPi * fd / fs;
    const double alpha = dsp::design::sin(w) / 60.0;  // Q 30
    const double n = 1.0 + alpha;
    const float b0 = static_cast<float>(1.0 / n);
    const float b1 = static_cast<float>(-2.0 * dsp::design::cos(w) / n);
    // With a1 = b1, b2 = b0 and a2 = 2 b0 - 1 (exact in float: 2 b0 lies in
    // [1, 2]) the rounded section is still H = N / (N + a (1 - z^-2)) with
    // N = b0 + b1 z^-1 + b0 z^-2 and a = 1 - b0, whose magnitude never exceeds
    // 1. Rounding (1 - alpha) / (1 + alpha) on its own breaks that balance:
    // at 384 kHz 1 + a1 + a2 is near 1e-6, a few units in the last place, and
    // the section boosts by up to 6 dB beside its notch.
    return {b0, b1, b0, b1, 2.0f * b0 - 1.0f};
}

float elder_repair(float s, float x0, float x1, float x2) {
    if (!(s > 0.0f)) return x1;
    const float T = 0.8f - 0.0075f * s;
    // A spike jumps away from the sample before it and back to within half
    // the threshold of it; a step or a slope does not come back.
    if (std::fabs(x1 - x2) > T && std::fabs(x1 - x0) > T && std::fabs(x0 - x2) < T / 2.0f) return (x0 + x2) / 2.0f;
    return x1;
}

void ElderDsp::designHum(const Values& v) {
    const long hum = std::lround(v[kHum]);
    const double f0 = hum == 2 ? 60.0 : 50.0;
    const double fs = sampleRate;
    for (int k = 0; k < kNotches; ++k) {
        // A notch stays at most 0.49 fs and at least 1 Hz. Below a rate of
        // 1 / 0.49 Hz no frequency meets both: nearer half the rate sin w
        // tends to 0 (and beyond it turns negative), and the rounded design
        // puts a pole on or outside the unit circle. There the section passes
        // its input through; the comparison is false for a rate that is not
        // a number too.
        const double highest = 0.49 * fs;
        const double fd = std::fmin((k + 1) * f0, highest);
        const dsp::Biquad c = highest >= 1.0 ? elder_notch(fd, fs) : kPassThrough;
        notches[0][k].c = c;
        notches[1][k].c = c;
    }
    const float depth = hum != 0 ? 0.01f * v[kHumDepth] : 0.0f;
    if (!humInitialised) {
        humDepth.coefficient = dsp::smoother_coefficient(fs);
        humDepth.set(depth);
        humInitialised = 1;
    } else {
        humDepth.target = depth;
    }
}

void ElderDsp::reset(const Values& values) {
    for (int ch = 0; ch < 2; ++ch) {
        x1[ch] = x2[ch] = 0.0f;
        for (Notch& n : notches[ch]) n.s1 = n.s2 = 0.0f;
    }
    dsp::init_smoothers(smoothed, smootherTargets(values), sampleRate);
    humInitialised = 0;
    designHum(values);
}

void ElderDsp::beginBlock(const Values& values) {
    dsp::set_smoother_targets(smoothed, smootherTargets(values));
    designHum(values);
}

void ElderDsp::repairAndNotch(float clickSens, const float* const in[2], float* const raw[2], float* const work[2],
                              int n) {
    // The hum depth is one value for both channels, stepped once per frame:
    // each channel replays the same glide from the block's start, so the two
    // run one after the other with their histories in registers.
    dsp::ParamSmoother h = humDepth;
    for (int ch = 0; ch < 2; ++ch) {
        h = humDepth;
        const float* x = in[ch];
        float* r = raw[ch];
        float* w = work[ch];
        float p1 = x1[ch], p2 = x2[ch];
        Notch a = notches[ch][0], b = notches[ch][1], c = notches[ch][2];
        for (int i = 0; i < n; ++i) {
            const float x0 = x ? x[i] : 0.0f;
            const float repaired = elder_repair(clickSens, x0, p1, p2);
            r[i] = p1;
            p2 = p1;
            p1 = x0;
            // The notches run even while faded out, so a fade-in starts from
            // their settled response instead of a transient.
            const float notched = dsp::biquad_step(
                c.c, c.s1, c.s2, dsp::biquad_step(b.c, b.s1, b.s2, dsp::biquad_step(a.c, a.s1, a.s2, repaired)));
            w[i] = dsp::blend(repaired, notched, advance(h));
        }
        x1[ch] = p1;
        x2[ch] = p2;
        notches[ch][0] = a;
        notches[ch][1] = b;
        notches[ch][2] = c;
    }
    humDepth = h;
}

void ElderDsp::blendOut(const float* const raw[2], const float* const pre[2], const float* const strip[2],
                        float* const out[2], int n) {
    std::array<dsp::ParamSmoother, kSmoothedCount> s = smoothed;
    for (int i = 0; i < n; ++i) {
        const float c = advance(s[kSmCleanup]);
        const float m = 0.01f * advance(s[kSmMix]);
        const float e = advance(s[kSmResidue]);
        const float b = advance(s[kSmBypass]);
        const float g = advance(s[kSmGain]);
        for (int ch = 0; ch < 2; ++ch) {
            if (!out[ch]) continue;
            const float x = raw[ch][i];
            const float K = dsp::blend(pre[ch][i], strip[ch][i], c);  // the cleaned signal
            float M = dsp::blend(x, K, m);
            M = dsp::blend(M, x - K, e);  // Residue: what the cleanup removed
            const float y = g * dsp::blend(M, x, b);
            // An input NaN's payload meets NaNs that inf - inf made in the notches
            // or the stage: which one an addition hands on differs by target.
            out[ch][i] = dsp::one_nan(y);
        }
    }
    smoothed = s;
}

void ElderDsp::endBlock() {
    for (int ch = 0; ch < 2; ++ch) {
        // The histories are input samples: the delayed one leaves in the next
        // block's first frame, and the repair compares them with that block's
        // first input. Any finite sample, however loud, is kept, so the output
        // does not hang on where a block ends; a non-finite one is cleared.
        for (float* x : {&x1[ch], &x2[ch]}) *x = dsp::kept_finite(*x);
        for (Notch& n : notches[ch]) {
            n.s1 = dsp::kept_state(n.s1);
            n.s2 = dsp::kept_state(n.s2);
        }
    }
}

}  // namespace qv
