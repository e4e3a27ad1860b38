#include "yarrow/yarrow_dsp.h"

#include <algorithm>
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
        if (wet < kFullyWet) {
            processSettled(io, frames, [=](float x) { return O * yarrowClip(x, D, C, wet); });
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
