#include "yarrow/yarrow_dsp.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/maths.h"

namespace qv {

namespace {

constexpr float kFullyWet = 0.999f;

}  // namespace

float yarrowClip(float x, float drive, float ceiling, float wet) {
    // A NaN sample reads as silence; an infinite one as the largest finite
    // sample, so that the dry term below stays finite (inf - inf is NaN).
    // One select per step, each of the form a < b ? b : a, which x86-64 does
    // in one vector instruction.
    x = x != x ? 0.0f : x;
    x = x < -FLT_MAX ? -FLT_MAX : x;
    x = FLT_MAX < x ? FLT_MAX : x;
    const float v = drive * x;
    // The ceiling is a gain, above 0: clipping below, then above, is the
    // same as either test alone.
    float y = v < -ceiling ? -ceiling : v;
    y = ceiling < y ? ceiling : y;
    // Fully wet the result is y itself: x + (y - x) loses y once |x| is far
    // above the ceiling (y - x rounds to -x, and 1e7 + (0.97 - 1e7) gives 1).
    // A Mix that glided up to 100 % stalls a few ulps short of it (the step
    // rounds to nothing), so the last 0.1 % counts as fully wet too: otherwise
    // that sliver of dry signal would carry a loud input past the ceiling.
    if (!(wet < kFullyWet)) return y;
    return dsp::fma(wet, y - x, x);
}

namespace {

// Fully wet, the clip alone, as yarrowClip(x, drive, ceiling, 1) computes it
// for a drive of at least 1 (10^(dB/20) of 0 to 24 dB): an infinite sample
// needs no holding at the largest finite one here, since drive times either is
// beyond the ceiling and clips to it; a NaN sample still reads as silence.
// Without those two selects the loop is half as long.
inline float clipFullyWet(float x, float drive, float ceiling) {
    x = x == x ? x : 0.0f;
    const float v = drive * x;
    const float y = v < -ceiling ? -ceiling : v;
    return ceiling < y ? ceiling : y;
}

// One channel of a settled block straight from its input to its output: in
// place (the usual host case) as one pointer, so the compiler vectorises
// without an aliasing check; a missing input is silence.
template <class Clip>
void clipChannel(const float* in, float* out, int n, Clip clip) {
    if (!out) return;
    if (!in) {
        std::fill(out, out + n, clip(0.0f));
    } else if (in == out) {
        for (int i = 0; i < n; ++i) out[i] = clip(out[i]);
    } else {
        for (int i = 0; i < n; ++i) out[i] = clip(in[i]);
    }
}

// The block with every smoother settled: the same per-sample formula with the
// parameters constant. Channel 0 is written before channel 1 is read; when
// its output shares memory with channel 1's input (crossed in-place buffers)
// the block goes through chunks copied into the stack instead, both inputs
// read before either output is written.
template <class Clip>
void processSettled(const dsp::StereoChannels& io, int frames, Clip clip) {
    if (!(io.out[0] && io.in[1] && dsp::overlaps(io.out[0], io.in[1], frames))) {
        clipChannel(io.in[0], io.out[0], frames, clip);
        clipChannel(io.in[1], io.out[1], frames, clip);
        return;
    }
    constexpr int kChunk = 64;
    float x[2][kChunk];
    for (int start = 0; start < frames; start += kChunk) {
        const int n = frames - start < kChunk ? frames - start : kChunk;
        for (int ch = 0; ch < 2; ++ch) {
            const float* in = io.in[ch];
            if (in) {
                std::copy(in + start, in + start + n, x[ch]);
            } else {
                std::fill(x[ch], x[ch] + n, 0.0f);
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            float* out = io.out[ch];
            if (out) clipChannel(x[ch], out + start, n, clip);
        }
    }
}

// A sample as the blend reads it: NaN as +0, an infinity as the largest
// finite sample of its sign. In integer masks, so the loops vectorise (a
// comparison with the constant FLT_MAX is folded into a test for infinity
// that the compiler does not vectorise).
inline float heldSample(float x) {
    const auto u = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t magnitude = u & 0x7fffffffu;
    const std::uint32_t nan = 0u - static_cast<std::uint32_t>(magnitude > 0x7f800000u);
    const std::uint32_t inf = 0u - static_cast<std::uint32_t>(magnitude == 0x7f800000u);
    const std::uint32_t held = (u & ~nan & ~inf) | (((u & 0x80000000u) | 0x7f7fffffu) & inf);
    return std::bit_cast<float>(held);
}

// yarrowClip(x, D, C, 0), the dry sample alone (Mix 0 or Bypass on): the
// held sample plus a zero, so -0 leaves as +0 exactly as the blend's
// 0 × (y - x) + x gives it.
inline float dryOnly(float x) { return heldSample(x) + 0.0f; }

// The fused multiply-add w × (y - x) + x of the blend, as three doubles: the
// exact product, its sum s with x and the sum's rounding error e (two-sum,
// exact).
struct BlendSum {
    double s;
    double e;
};
inline BlendSum blendSum(double w, float x, float D, float C) {
    const float v = D * x;
    float y = v < -C ? -C : v;
    y = C < y ? C : y;
    const double p = w * static_cast<double>(y - x);  // exact: 24 × 24 bits
    const double xd = x;
    const double s = p + xd;
    const double back = s - p;
    return {s, (p - (s - back)) + (xd - back)};
}

// The partly wet blend of a settled block, O × yarrowClip(x, D, C, wet) for
// 0 < wet < kFullyWet, without a branch per sample and with the same bits as
// dsp::fma. Where the double sum is exact (e = 0: the usual case, whenever
// the product and x lie within a few binades of each other) it rounds to the
// fused result; a chunk with an inexact sum goes through a second loop, where
// a sum lying exactly midway between two floats takes the float on e's side.
void blendChannel(const float* in, float* out, int n, float O, float D, float C, float wet) {
    if (!out) return;
    constexpr int kChunk = 64;
    static constexpr float kSilence[kChunk] = {};
    float dry[kChunk];
    const double w = wet;
    for (int start = 0; start < n; start += kChunk) {
        const int m = n - start < kChunk ? n - start : kChunk;
        const float* src = in ? in + start : kSilence;
        float* dst = out + start;
        // Held in a pass of its own: inside the blend's loop the selects
        // become branches.
        for (int i = 0; i < m; ++i) dry[i] = heldSample(src[i]);
        std::uint64_t error = 0;  // the errors' bits without their signs, or-ed
        for (int i = 0; i < m; ++i) {
            const BlendSum b = blendSum(w, dry[i], D, C);
            error |= std::bit_cast<std::uint64_t>(b.e) << 1;
            dst[i] = O * static_cast<float>(b.s);
        }
        if (error == 0) continue;
        for (int i = 0; i < m; ++i) {
            const BlendSum b = blendSum(w, dry[i], D, C);
            const float r = static_cast<float>(b.s);
            const double toR = b.s - static_cast<double>(r);  // exact
            // s is a midpoint exactly when its mirror image across r is a float.
            const double mirror = static_cast<double>(r) + 2.0 * toR;
            const bool midpoint = (toR != 0.0) & (static_cast<double>(static_cast<float>(mirror)) == mirror);
            const bool beyond = ((b.e > 0.0) & (toR > 0.0)) | ((b.e < 0.0) & (toR < 0.0));
            dst[i] = O * ((midpoint & beyond) ? static_cast<float>(mirror) : r);
        }
    }
}

}  // namespace

YarrowDsp::Values YarrowDsp::smootherTargets(const Values& v) {
    Values t = v;
    t[kOutput] = gains[0](v[kOutput]);
    t[kDrive] = gains[1](v[kDrive]);
    t[kCeiling] = gains[2](v[kCeiling]);
    return t;
}

void YarrowDsp::reset(const Values& values) { dsp::init_smoothers(smoothed, smootherTargets(values), sampleRate); }

void YarrowDsp::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    dsp::set_smoother_targets(smoothed, smootherTargets(values));
    if (frames <= 0) return;

    std::array<dsp::ParamSmoother, kParamCount> s = smoothed;
    bool settled = true;
    for (const dsp::ParamSmoother& p : s) settled = settled && p.settled();
    if (settled) {
        const float wet = s[kMix].target * 0.01f * (1.0f - s[kBypass].target);
        const float O = s[kOutput].target, D = s[kDrive].target, C = s[kCeiling].target;
        if (wet == 0.0f) {
            processSettled(io, frames, [=](float x) { return O * dryOnly(x); });
        } else if (wet < kFullyWet) {
            if (io.out[0] && io.in[1] && dsp::overlaps(io.out[0], io.in[1], frames)) {
                processSettled(io, frames, [=](float x) { return O * yarrowClip(x, D, C, wet); });
            } else {
                blendChannel(io.in[0], io.out[0], frames, O, D, C, wet);
                blendChannel(io.in[1], io.out[1], frames, O, D, C, wet);
            }
        } else {
            processSettled(io, frames, [=](float x) { return O * clipFullyWet(x, D, C); });
        }
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const float mixPct = s[kMix].step();
        const float bypassOn = s[kBypass].step();
        const float O = s[kOutput].step();
        const float D = s[kDrive].step();
        const float C = s[kCeiling].step();
        const float wet = mixPct * 0.01f * (1.0f - bypassOn);
        // Both inputs are read before either output is written, in case the
        // host hands crossed in-place buffers.
        const float x0 = io.in[0] ? io.in[0][i] : 0.0f;
        const float x1 = io.in[1] ? io.in[1][i] : 0.0f;
        if (io.out[0]) io.out[0][i] = O * yarrowClip(x0, D, C, wet);
        if (io.out[1]) io.out[1][i] = O * yarrowClip(x1, D, C, wet);
    }
    smoothed = s;
}

}  // namespace qv
