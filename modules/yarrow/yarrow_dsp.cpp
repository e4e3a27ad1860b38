#include "yarrow/yarrow_dsp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/maths.h"

namespace qv {

namespace {

constexpr float kFullyWet = 0.999f;

YarrowDsp::Values smootherTargets(const YarrowDsp::Values& v) {
    YarrowDsp::Values t = v;
    for (int k : {YarrowDsp::kOutput, YarrowDsp::kDrive, YarrowDsp::kCeiling}) t[k] = dsp::dbToGain(v[k]);
    return t;
}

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

// The block with every smoother settled: the same per-sample formula with the
// parameters constant, over chunks copied into the stack so that the compiler
// sees no aliasing (crossed in-place buffers included) and vectorises the clip.
void processSettled(float wet, float O, float D, float C, const dsp::StereoChannels& io, int frames) {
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
            float* v = x[ch];
            if (wet < kFullyWet) {
                for (int i = 0; i < n; ++i) v[i] = O * yarrowClip(v[i], D, C, wet);
            } else {
                for (int i = 0; i < n; ++i) v[i] = O * yarrowClip(v[i], D, C, 1.0f);
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            float* out = io.out[ch];
            if (out) std::copy(x[ch], x[ch] + n, out + start);
        }
    }
}

}  // namespace

void YarrowDsp::reset(const Values& values) { dsp::init_smoothers(smoothed, smootherTargets(values), sampleRate); }

void YarrowDsp::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    dsp::set_smoother_targets(smoothed, smootherTargets(values));
    if (frames <= 0) return;

    std::array<dsp::ParamSmoother, kParamCount> s = smoothed;
    bool settled = true;
    for (const dsp::ParamSmoother& p : s) settled = settled && p.settled();
    if (settled) {
        processSettled(s[kMix].target * 0.01f * (1.0f - s[kBypass].target), s[kOutput].target, s[kDrive].target,
                       s[kCeiling].target, io, frames);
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
