#include "elder/elder_dsp.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "dsp/biquad_pair.h"
#include "dsp/decibels.h"
#include "dsp/design_maths.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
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

// The click repair for the threshold T. A spike jumps away from the sample
// before it and back to within half the threshold of it; a step or a slope
// does not come back. Every comparison is made and the mean taken whatever
// they say, and the answer picked by a mask of bits: no branch that random
// signs would mispredict, so a block's frames run as one vector pass. The
// comparisons are the quiet ones; a NaN fails each, leaving x1, as the
// ordered ones do.
inline float repaired(float T, float halfT, float x0, float x1, float x2) {
    using dsp::maths_detail::less;
    bool spike = less(T, std::fabs(x1 - x2));
    spike &= less(T, std::fabs(x1 - x0));
    spike &= less(std::fabs(x0 - x2), halfT);
    return dsp::maths_detail::pick(spike, (x0 + x2) / 2.0f, x1);
}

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
    return repaired(T, T / 2.0f, x0, x1, x2);
}

void ElderDsp::designHum(const Values& v) {
    const long hum = std::lround(v[kHum]);
    const double f0 = hum == 2 ? 60.0 : 50.0;
    const double fs = sampleRate;
    // The same mains frequency at the same rate gives the same sections: the
    // three sine and cosine pairs run only when one of them changed.
    if (f0 != designedF0 || fs != designedRate) {
        for (int k = 0; k < kNotches; ++k) {
            // A notch stays at most 0.49 fs and at least 1 Hz. Below a rate of
            // 1 / 0.49 Hz no frequency meets both: nearer half the rate sin w
            // tends to 0 (and beyond it turns negative), and the rounded design
            // puts a pole on or outside the unit circle. There the section passes
            // its input through; the comparison is false for a rate that is not
            // a number too (which is never taken as designed, as NaN equals
            // nothing).
            const double highest = 0.49 * fs;
            const double fd = std::fmin((k + 1) * f0, highest);
            notches[k] = highest >= 1.0 ? elder_notch(fd, fs) : kPassThrough;
        }
        designedF0 = f0;
        designedRate = fs;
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
        for (float& z : notchStates[ch]) z = 0.0f;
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
                              float* const pre[2], int n) {
    // The repair: with sensitivity 0 (or not a number) the repaired signal
    // is the delayed one.
    const bool repairing = clickSens > 0.0f;
    const float T = 0.8f - 0.0075f * clickSens;
    const float halfT = T / 2.0f;
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = in[ch];
        float* __restrict r = raw[ch];
        float* __restrict p = pre[ch];
        float h1 = x1[ch], h2 = x2[ch];
        auto frame = [&](float x0, int i) {
            p[i] = repairing ? repaired(T, halfT, x0, h1, h2) : h1;
            r[i] = h1;
            h2 = h1;
            h1 = x0;
        };
        int i = 0;
        if (x) {
            // From the third frame on both neighbours of the delayed sample
            // are input samples of this sub-block: pointwise passes.
            for (; i < n && i < 2; ++i) frame(x[i], i);
            for (int j = i; j < n; ++j) r[j] = x[j - 1];
            if (repairing) {
                for (int j = i; j < n; ++j) p[j] = repaired(T, halfT, x[j], x[j - 1], x[j - 2]);
            } else {
                std::copy(r + i, r + n, p + i);
            }
            if (n > 2) h1 = x[n - 1], h2 = x[n - 2];
        } else {
            for (; i < n; ++i) frame(0.0f, i);
        }
        x1[ch] = h1;
        x2[ch] = h2;
    }
    // The notches run even while faded out, so a fade-in starts from their
    // settled response instead of a transient: the three sections in series
    // over both channels at once, from the repaired signal in pre to work.
    // Designed, they have the notch form; the pass-through below a rate of
    // 1 / 0.49 Hz does not.
    float* const sl = notchStates[0];
    float* const sr = notchStates[1];
    if (dsp::notch_form(notches[0]) && dsp::notch_form(notches[1]) && dsp::notch_form(notches[2]))
        dsp::biquad_notch_series_pair<kNotches>(notches, sl, sr, pre[0], pre[1], work[0], work[1], n);
    else
        dsp::biquad_series_pair<kNotches>(notches, sl, sr, pre[0], pre[1], work[0], work[1], n);
    // The hum depth: one value for both channels, stepped once per frame.
    // While it holds (at rest, or stalled where a step no longer moves it)
    // every frame takes its current value, and the blend runs as one pass
    // per channel.
    if (humDepth.holds()) {
        const float h = humDepth.current;
        for (int ch = 0; ch < 2; ++ch) {
            const float* __restrict p = pre[ch];
            float* __restrict w = work[ch];
            if (h == 0.0f) {
                std::copy_n(p, n, w);
            } else if (h != 1.0f) {
                for (int i = 0; i < n; ++i) w[i] = dsp::blend(p[i], w[i], h);
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float h = advance(humDepth);
            for (int ch = 0; ch < 2; ++ch) work[ch][i] = dsp::blend(pre[ch][i], work[ch][i], h);
        }
    }
    for (int ch = 0; ch < 2; ++ch) std::copy_n(work[ch], n, pre[ch]);
}

namespace {

// The output of one sample: pre the signal the stage was given, strip what
// it made of it, x the delayed input; c, m, e, b the smoothed Cleanup, Mix
// (as a share), Residue and Bypass, g the output gain.
inline float blended(float x, float pre, float strip, float c, float m, float e, float b, float g) {
    const float K = dsp::blend(pre, strip, c);  // the cleaned signal
    float M = dsp::blend(x, K, m);
    M = dsp::blend(M, x - K, e);  // Residue: what the cleanup removed
    const float y = g * dsp::blend(M, x, b);
    // An input NaN's payload meets NaNs that inf - inf made in the notches
    // or the stage: which one an addition hands on differs by target.
    return dsp::one_nan(y);
}

}  // namespace

void ElderDsp::blendOut(const float* const raw[2], const float* const pre[2], const float* const strip[2],
                        float* const out[2], int n) {
    std::array<dsp::ParamSmoother, kSmoothedCount> s = smoothed;
    bool holding = true;
    for (const dsp::ParamSmoother& one : s) holding = holding && one.holds();
    if (holding) {
        // Every frame of the block takes the smoothers' current values: one
        // pass per channel.
        const float c = s[kSmCleanup].current, m = 0.01f * s[kSmMix].current, e = s[kSmResidue].current,
                    b = s[kSmBypass].current, g = s[kSmGain].current;
        auto atEnd = [](float v) { return v == 0.0f || v == 1.0f; };
        const bool ends = atEnd(c) && atEnd(m) && atEnd(e) && atEnd(b);
        for (int ch = 0; ch < 2; ++ch) {
            if (!out[ch]) continue;
            const float* __restrict x = raw[ch];
            const float* __restrict p = pre[ch];
            const float* __restrict k = strip[ch];
            float* __restrict y = out[ch];
            if (!ends) {
                for (int i = 0; i < n; ++i) y[i] = blended(x[i], p[i], k[i], c, m, e, b, g);
                continue;
            }
            // At the ends each blend hands on one of its inputs whole, so the
            // output is g times x, K or x - K, K being pre or strip.
            const float* __restrict K = c == 0.0f ? p : k;
            if (b == 0.0f && e == 1.0f) {
                for (int i = 0; i < n; ++i) y[i] = dsp::one_nan(g * (x[i] - K[i]));
            } else {
                const float* __restrict v = b == 0.0f && m == 1.0f ? K : x;
                for (int i = 0; i < n; ++i) y[i] = dsp::one_nan(g * v[i]);
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float c = advance(s[kSmCleanup]);
        const float m = 0.01f * advance(s[kSmMix]);
        const float e = advance(s[kSmResidue]);
        const float b = advance(s[kSmBypass]);
        const float g = advance(s[kSmGain]);
        for (int ch = 0; ch < 2; ++ch)
            if (out[ch]) out[ch][i] = blended(raw[ch][i], pre[ch][i], strip[ch][i], c, m, e, b, g);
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
        dsp::keep_states(notchStates[ch], 2 * kNotches);
    }
}

}  // namespace qv
