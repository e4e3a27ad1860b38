#include "walnut/walnut_dsp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"


namespace qv {

namespace {

// std::max(a, b), that is (a < b) ? b : a (a NaN a passes, a NaN b does not),
// as a quiet comparison and a bit-mask blend: a ?: between computed values
// becomes a branch (the divisions around it may trap), which keeps the gain
// loop scalar.
inline float maxOf(float a, float b) {
    using namespace dsp::maths_detail;
    return pick(less(a, b), b, a);
}

// The output G k x. A NaN input also makes k a NaN (through the envelopes),
// and which of two NaN operands a product returns depends on the operand
// order the compiler happens to choose, which differs between targets: the
// input NaN is passed on as it is instead.
inline float shaped(float G, float k, float x) {
    return dsp::maths_detail::pick(x != x, x, G * (k * x));
}

// The largest envelope for which the gain's two ratios stay finite at
// Attack and Sustain of +-100 % (each at most 2 x 1e30 / 1e-6).
constexpr float kTame = 1e30f;

// The envelopes' rise and fall coefficients of a settled block.
struct Coefficients {
    float riseFast, fall, riseSlow, fallSlow;
};

// Both envelopes over n peaks from S and R, each step one dsp::fma: the
// reference form, and the form for any chunk the lanes below do not take.
void followPeaks(const float* peak, int n, const Coefficients& c, float& S, float& R, float* sFast, float* sSlow) {
    float s = S, r = R;
    for (int i = 0; i < n; ++i) {
        const float p = peak[i];
        s = dsp::fma(p - s, p > s ? c.riseFast : c.fall, s);
        r = dsp::fma(p - r, p > r ? c.riseSlow : c.fallSlow, r);
        sFast[i] = s;
        sSlow[i] = r;
    }
    S = s;
    R = r;
}

#if defined(__SSE2__) || defined(__aarch64__)
#define QV_WALNUT_ENVELOPE_LANES 1
// The same steps with S and R as the two lanes of one vector: one chain of
// dependent work for both, the rise-or-fall choice as a mask instead of a
// branch that noise mispredicts. dsp::fma's short path (the float of the
// double sum) is taken for every step, and whether any step needed its exact
// path (a sum on a float midpoint or in the float subnormal range) is only
// collected: then nothing is stored in S and R and the caller runs the chunk
// again through followPeaks. Only for finite peaks and envelopes (the caller
// checks), so no NaN arises whose operand order could matter. Only where two
// doubles fill one vector register (not on 32-bit ARM, whose vector unit has
// no doubles).
bool followPeaksAsLanes(const float* peak, int n, const Coefficients& c, float& S, float& R, float* sFast,
                        float* sSlow) {
    using Floats = float __attribute__((vector_size(8)));
    using Doubles = double __attribute__((vector_size(16)));
    using Bits = std::int64_t __attribute__((vector_size(16)));
    const Doubles rise{c.riseFast, c.riseSlow}, fall{c.fall, c.fallSlow};
    Floats env{S, R};
    Bits onMidpoint{0, 0}, subnormal{0, 0};
    for (int i = 0; i < n; ++i) {
        const Floats p{peak[i], peak[i]};
        const Bits rising = __builtin_convertvector(env < p, Bits);
        const Doubles coefficient = rising ? rise : fall;
        const Doubles sum =
            __builtin_convertvector(p - env, Doubles) * coefficient + __builtin_convertvector(env, Doubles);
        env = __builtin_convertvector(sum, Floats);
        sFast[i] = env[0];
        sSlow[i] = env[1];
        const Bits sumBits = std::bit_cast<Bits>(sum);
        onMidpoint |= (sumBits & 0x1fffffff) == 0x10000000;
        const Bits sizeBits = sumBits & 0x7fffffffffffffff;
        const Doubles size = std::bit_cast<Doubles>(sizeBits);
        subnormal |= (size > 0.0) & (size < 0x1p-126);
    }
    if ((onMidpoint[0] | onMidpoint[1] | subnormal[0] | subnormal[1]) != 0) return false;
    S = env[0];
    R = env[1];
    return true;
}
#endif

}  // namespace

WalnutDsp::Values WalnutDsp::smootherTargets(const Values& v) {
    Values t = v;
    t[kOutput] = outputGain(v[kOutput]);
    return t;
}

void WalnutDsp::updateRise() {
    // 1 ms at the rate: constant until the rate changes.
    if (riseRate == sampleRate) return;
    riseRate = sampleRate;
    const float a = dsp::exp(-1.0f / (static_cast<float>(sampleRate) * 0.001f));
    riseFast = 1.0f - a;
    riseSlow = 0.05f * (1.0f - a);
}

void WalnutDsp::reset(const Values& values) {
    fast = slow = 0.0f;
    dsp::init_smoothers(smoothed, smootherTargets(values), sampleRate);
}

bool WalnutDsp::begin(const Values& values, int frames) {
    dsp::set_smoother_targets(smoothed, smootherTargets(values));
    updateRise();
    return frames > 0;
}

void WalnutDsp::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    if (!begin(values, frames)) return;
    // Settled, or stalled short of the target by the smoother's rounding:
    // either way every value stays as it is for the whole block.
    bool holding = true;
    for (const dsp::ParamSmoother& p : smoothed) holding = holding && p.holds();
    if (holding) {
        processSettled(io, frames);
    } else {
        processFrames(io, frames);
    }
}

void WalnutDsp::processFrameByFrame(const Values& values, const dsp::StereoChannels& io, int frames) {
    if (begin(values, frames)) processFrames(io, frames);
}

void WalnutDsp::processFrames(const dsp::StereoChannels& io, int frames) {
    const float fs = static_cast<float>(sampleRate);
    std::array<dsp::ParamSmoother, kParamCount> s = smoothed;
    float S = fast, R = slow;
    const bool anyOutput = io.out[0] || io.out[1];
    for (int i = 0; i < frames; ++i) {
        const float attackPct = s[kAttack].step();
        const float sustainPct = s[kSustain].step();
        const float releaseMs = s[kRelease].step();
        const float mixPct = s[kMix].step();
        const float bypassOn = s[kBypass].step();
        const float xL = io.in[0] ? io.in[0][i] : 0.0f;
        const float xR = io.in[1] ? io.in[1][i] : 0.0f;
        const float G = s[kOutput].step();

        const float p = std::max(std::fabs(xL), std::fabs(xR));
        const float fall = 1.0f / (1.0f + releaseMs * 0.001f * fs);
        S = dsp::fma(p - S, p > S ? riseFast : fall, S);
        R = dsp::fma(p - R, p > R ? riseSlow : 0.25f * fall, R);
        if (!anyOutput) continue;

        const float transient = 0.02f * attackPct * std::max(S - R, 0.0f) / (S + 1e-6f);
        const float body = 0.02f * sustainPct * R / (S + R + 1e-6f);
        const float g = std::max(1.0f + transient + body, 0.0f);
        const float k = 1.0f + mixPct * 0.01f * (1.0f - bypassOn) * (g - 1.0f);
        if (io.out[0]) io.out[0][i] = shaped(G, k, xL);
        if (io.out[1]) io.out[1][i] = shaped(G, k, xR);
    }

    smoothed = s;
    keepEnvelopes(S, R);
}

void WalnutDsp::keepEnvelopes(float S, float R) {
    // An infinite or NaN input sample leaves an envelope infinite or NaN for
    // good (inf - inf), and a huge one an envelope whose difference times
    // Attack overflows; start it again from silence at the next block.
    fast = dsp::plausible_state(S) ? S : 0.0f;
    slow = dsp::plausible_state(R) ? R : 0.0f;
}

// The same formulas with every parameter holding its value, chunk by chunk:
// the peak of each frame, then the envelopes' recursion alone (the only
// carried work), then the gain and the outputs from the scratch rows in loops
// without a carried value that the compiler vectorises.
void WalnutDsp::processSettled(const dsp::StereoChannels& io, int frames) {
    const float fs = static_cast<float>(sampleRate);
    const float attackPct = smoothed[kAttack].held(), sustainPct = smoothed[kSustain].held();
    const float mixPct = smoothed[kMix].held(), bypassOn = smoothed[kBypass].held();
    const float G = smoothed[kOutput].held();
    const float fall = 1.0f / (1.0f + smoothed[kRelease].held() * 0.001f * fs);
    const Coefficients coefficients{riseFast, fall, riseSlow, 0.25f * fall};
    // The gain's factors as the formulas group them (left to right).
    const float attackScale = 0.02f * attackPct, sustainScale = 0.02f * sustainPct;
    // Where k = 1 + share (g - 1) is exactly 1 while g is finite: no share of
    // the shaped gain (Bypass on or Mix 0), or Attack and Sustain both 0 (then
    // g = 1 + 0 + 0).
    const float share = mixPct * 0.01f * (1.0f - bypassOn);
    const bool inRange = std::fabs(attackPct) <= 100.0f && std::fabs(sustainPct) <= 100.0f;
    const bool plainGain = (share == 0.0f && inRange) || (attackPct == 0.0f && sustainPct == 0.0f && std::isfinite(share));
    // Where k is finite and not below +0 while the envelopes stay tame (share
    // from 0 to 1 keeps k = 1 + share (g - 1) >= 1 - share): a silent chunk's
    // output G (k (+-0)) is then G (+-0), the silence with its signs.
    const bool silenceStays = inRange && share >= 0.0f && share <= 1.0f;
    const bool anyOutput = io.out[0] || io.out[1];
    float* xl = scratch[0];
    float* xr = scratch[1];
    float* peak = scratch[2];  // then the blend k
    float* sFast = scratch[3];
    float* sSlow = scratch[4];
    float S = fast, R = slow;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = frames - start < kChunk ? frames - start : kChunk;
        for (int ch = 0; ch < 2; ++ch) {
            const float* in = io.in[ch];
            float* x = scratch[ch];
            if (in) {
                for (int i = 0; i < n; ++i) x[i] = in[start + i];
            } else {
                for (int i = 0; i < n; ++i) x[i] = 0.0f;
            }
        }
        using dsp::maths_detail::lessEq;
        int loud = !lessEq(S, kTame) | !lessEq(R, kTame);
        int sound = 0;
        for (int i = 0; i < n; ++i) {
            peak[i] = std::max(std::fabs(xl[i]), std::fabs(xr[i]));
            loud |= !lessEq(peak[i], kTame);
            sound |= peak[i] != 0.0f;
        }
        // Peaks and envelopes from 0 to kTame keep every envelope there: each
        // step lands between the envelope and the peak.
#if defined(QV_WALNUT_ENVELOPE_LANES)
        if (loud || !followPeaksAsLanes(peak, n, coefficients, S, R, sFast, sSlow))
            followPeaks(peak, n, coefficients, S, R, sFast, sSlow);
#else
        followPeaks(peak, n, coefficients, S, R, sFast, sSlow);
#endif
        if (!anyOutput) continue;
        // An envelope above kTame (or NaN) in this chunk. A NaN or infinite
        // envelope stays so to the chunk's end (p - S is then NaN), so finite
        // ends mean finite envelopes throughout.
        int wild = 0;
        if (loud)
            for (int i = 0; i < n; ++i) wild |= !lessEq(sFast[i], kTame) | !lessEq(sSlow[i], kTame);
        // k exactly 1 makes the output G x: G (1 x) and G x are the same bits,
        // a NaN x included; so does silence where it stays. Envelopes from 0
        // to kTame and Attack and Sustain within their ranges keep g finite.
        if ((plainGain || (silenceStays && !sound)) && !wild) {
            for (int ch = 0; ch < 2; ++ch) {
                float* out = io.out[ch];
                const float* x = scratch[ch];
                if (out)
                    for (int i = 0; i < n; ++i) out[start + i] = G * x[i];
            }
            continue;
        }
        float* k = peak;
        for (int i = 0; i < n; ++i) {
            const float Si = sFast[i], Ri = sSlow[i];
            const float transient = attackScale * maxOf(Si - Ri, 0.0f) / (Si + 1e-6f);
            const float body = sustainScale * Ri / (Si + Ri + 1e-6f);
            const float g = maxOf(1.0f + transient + body, 0.0f);
            k[i] = 1.0f + share * (g - 1.0f);
        }
        // Finite ends mean finite envelopes throughout, and then k is a NaN
        // only where Attack's term overflows with no share of the gain (0 x
        // inf); otherwise a NaN input is the only NaN of its product, which
        // then gives the same as shaped() and skips its select.
        const bool finiteEnvelopes = std::isfinite(S) && std::isfinite(R);
        for (int ch = 0; ch < 2; ++ch) {
            float* out = io.out[ch];
            const float* x = scratch[ch];
            if (!out) continue;
            if (finiteEnvelopes) {
                for (int i = 0; i < n; ++i) out[start + i] = G * (k[i] * x[i]);
            } else {
                for (int i = 0; i < n; ++i) out[start + i] = shaped(G, k[i], x[i]);
            }
        }
    }
    keepEnvelopes(S, R);
}

}  // namespace qv
