#include "cedar/pitch_family.h"

#include <cmath>

#include "cedar/cedar_conventions.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"

namespace qv {

namespace {

constexpr int kPitchCorrector = 28;
constexpr int kPitchShifter = 29;

// 1 - exp(-2π × 2000 / 44100): the corrector's pre-filter ahead of decimation.
constexpr float kPreFilterCoeff = 0.24794942f;
// The smoothing law's frequency at Smoothing 0 (a 301 ms time constant),
// which negative values take too.
constexpr float kSlowestSmoothingHz = 0.52875394f;

// v within [lo, hi]; a NaN as lo, so no parameter can carry one into a state.
inline float held(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
inline int held(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A tap at phase q: delay 1764 q + 2 from the advanced write index,
// interpolated linearly towards the older neighbour. The delay lies in
// [2, 1766], well inside the 8192-sample line.
inline float sweep_tap(const dsp::DelayLine& line, double q) {
    const double d = static_cast<double>(kCedarPitchSpan) * q + 2.0;
    const auto n = static_cast<std::uint32_t>(d);
    const float fr = static_cast<float>(d - static_cast<double>(n));
    const float nearer = line.tap(n);
    return nearer + fr * (line.tap(n + 1) - nearer);
}

// One sample of a shifter voice: v enters the line, two taps half a sweep
// apart read it back under sin² windows that add to 1 (each tap is silent
// where its delay jumps), and the sawtooth moves by inc = (1 - r) / 1764.
// The phase is kept in double so that the tiny increments of ratios near 1
// are not lost.
inline float shifter_voice(dsp::DelayLine& line, double& phase, float inc, float v) {
    line.push(v);
    double phase2 = phase + 0.5;
    if (phase2 >= 1.0) phase2 -= 1.0;
    const float tap0 = sweep_tap(line, phase);
    const float tap1 = sweep_tap(line, phase2);
    const float s0 = dsp::sin(kCedarPi * static_cast<float>(phase));
    const float s1 = dsp::sin(kCedarPi * static_cast<float>(phase2));
    const float out = s0 * s0 * tap0 + s1 * s1 * tap1;
    phase += static_cast<double>(inc);
    phase -= std::floor(phase);  // a falling phase wraps upwards
    if (phase >= 1.0) phase = 0.0;  // -tiny - floor(-tiny) rounds to 1
    return out;
}

inline float increment_for(float ratio) { return (1.0f - ratio) / static_cast<float>(kCedarPitchSpan); }

// Hands a line the loop ran on back to the channel. One that took a
// non-finite or implausibly large sample in this call is cleared as a whole,
// so the fault leaves with the sub-block that brought it.
inline void put_back(CedarChannel* channel, int index, dsp::DelayLine& line, bool tainted) {
    if (tainted) line.clear();
    channel->lines[index].write = line.write;
}

void shift(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
           unsigned n) {
    auto* state = cedar_family_state<CedarPitchState>(channel);
    const float* p = context->params;
    const float inc0 = increment_for(dsp::exp2(held(p[0], -1299.0f, 1299.0f) / 1200.0f));
    const float inc1 = increment_for(dsp::exp2(held(p[2], -1299.0f, 1299.0f) / 1200.0f));
    const float fb0 = held(p[1], 0.0f, 127.0f) / 127.0f * 0.9f;
    const float fb1 = held(p[3], 0.0f, 127.0f) / 127.0f * 0.9f;

    dsp::DelayLine line0 = channel->lines[0];
    dsp::DelayLine line1 = channel->lines[1];
    double phase0 = state->phase[0];
    double phase1 = state->phase[1];
    float last0 = state->lastOutput[0];
    float last1 = state->lastOutput[1];
    bool tainted0 = false;
    bool tainted1 = false;
    for (unsigned i = 0; i < n; ++i) {
        const float v0 = cedar_flush(in[i] + fb0 * last0);
        const float v1 = cedar_flush(in[i] + fb1 * last1);
        tainted0 |= !dsp::plausible_state(v0);
        tainted1 |= !dsp::plausible_state(v1);
        last0 = shifter_voice(line0, phase0, inc0, v0);
        last1 = shifter_voice(line1, phase1, inc1, v1);
        outA[i] = last0;
        outB[i] = last1;
    }
    // A feedback memory that is not plausible would write the fault back in.
    tainted0 |= !dsp::plausible_state(last0);
    tainted1 |= !dsp::plausible_state(last1);
    put_back(channel, 0, line0, tainted0);
    put_back(channel, 1, line1, tainted1);
    state->phase[0] = phase0;
    state->phase[1] = phase1;
    state->lastOutput[0] = tainted0 ? 0.0f : last0;
    state->lastOutput[1] = tainted1 ? 0.0f : last1;
}

}  // namespace

float cedar_pitch_lag(const float* history) {
    // difference[k] and normalised[k] belong to lag k + 1.
    float difference[kCedarPitchMaxLag] = {};
    // Lags innermost: each lane accumulates its own lag over m in order, so
    // the loop vectorises without reassociating any sum.
    for (unsigned m = 0; m < kCedarPitchWindow; ++m) {
        const float bm = history[m];
        const float* later = history + m + 1;
        for (unsigned k = 0; k < kCedarPitchMaxLag; ++k) {
            const float e = bm - later[k];
            difference[k] += e * e;
        }
    }
    float normalised[kCedarPitchMaxLag];
    float sum = 0.0f;
    for (unsigned k = 0; k < kCedarPitchMaxLag; ++k) {
        sum += difference[k];
        normalised[k] = sum > 0.0f ? difference[k] * static_cast<float>(k + 1) / sum : 1.0f;
    }
    const auto at = [&normalised](unsigned lag) { return normalised[lag - 1]; };

    constexpr unsigned kLastStart = kCedarPitchMaxLag - 1;  // 275: the parabola needs lag + 1
    unsigned t = kCedarPitchMinLag;
    while (t <= kLastStart && !(at(t) < kCedarPitchThreshold)) ++t;
    if (t > kLastStart) return 0.0f;
    while (t < kLastStart && at(t + 1) < at(t)) ++t;

    const float a = at(t - 1);
    const float b = at(t);
    const float c = at(t + 1);
    const float den = a - 2.0f * b + c;
    float lag = static_cast<float>(t);
    if (std::fabs(den) > 1e-9f) lag += 0.5f * (a - c) / den;
    return lag > 0.0f ? lag : 0.0f;  // NaN too
}

bool cedar_pitch_snap(float o, std::uint32_t mask, int key, int* note) {
    // Detected notes lie within a few thousand of 0 whatever the lag (the
    // float range bounds 11025 / lag); the bound keeps floor(o) an int.
    if (!(o > -1e6f && o < 1e6f)) return false;
    const int base = static_cast<int>(std::floor(o));
    float best = 99.0f;
    bool found = false;
    for (int l = base - 7; l <= base + 7; ++l) {
        const int pc = ((l - key) % 12 + 12) % 12;
        const float distance = std::fabs(static_cast<float>(l) - o);
        if (((mask >> pc) & 1u) != 0 && distance < best) {  // strict: a tie keeps the lower note
            best = distance;
            *note = l;
            found = true;
        }
    }
    return found;
}

float cedar_pitch_target(float lag, const float* params, const std::uint16_t* scaleMasks) {
    if (!(lag > 0.0f)) return 0.0f;
    const float f0 = kCedarPitchAnalysisRate / lag;
    const float reference = held(params[2], 415.0f, 466.0f);
    const float o = 69.0f + 12.0f * dsp::log2(f0 / reference);
    const int scale = held(cedar_int(params[3]), 0, kCedarScaleCount - 1);
    const int key = held(cedar_int(params[4]), 0, 11);
    int note = 0;
    // A lag so short or long that o is no longer finite counts as no pitch.
    if (!cedar_pitch_snap(o, scaleMasks[scale], key, &note)) return 0.0f;
    return (static_cast<float>(note) - o) * held(params[0], 0.0f, 100.0f) / 100.0f;
}

void cedar_pitch_correct(CedarContext* context, CedarChannel* channel, const float* in, float* outA,
                         float* outB, unsigned n, const std::uint16_t* scaleMasks) {
    auto* state = cedar_family_state<CedarPitchState>(channel);
    const float* p = context->params;
    // Time constant 0.001 + 0.3 V s, V = (100 - Smoothing) / 100.
    float smoothingHz = kSlowestSmoothingHz;
    if (!(p[1] < 0.0f)) {
        const float v = (100.0f - held(p[1], 0.0f, 100.0f)) / 100.0f;
        smoothingHz = 1.0f / (2.0f * kCedarPi * (0.3f * v + 0.001f));
    }
    const float smoothingCoeff = cedar_damping(smoothingHz);

    dsp::DelayLine line0 = channel->lines[0];
    dsp::DelayLine line2 = channel->lines[2];
    double phase = state->phase[0];
    float pre = state->preFilter;
    std::uint32_t counter = state->counter;
    float target = state->targetShift;
    float smoothed = state->smoothedShift;
    bool tainted0 = false;
    bool tainted2 = false;
    for (unsigned i = 0; i < n; ++i) {
        const float x = in[i];
        pre = cedar_flush(pre + kPreFilterCoeff * (x - pre));
        ++counter;  // wraps at 2^32, a multiple of 128: the cadence holds
        if (counter % kCedarPitchDecimation == 0) {
            line2.push(pre);
            tainted2 |= !dsp::plausible_state(pre);
            if (counter % kCedarPitchInterval == 0) {
                float history[kCedarPitchHistory];
                for (unsigned k = 0; k < kCedarPitchHistory; ++k) history[k] = line2.tap(kCedarPitchHistory - k);
                target = cedar_pitch_target(cedar_pitch_lag(history), p, scaleMasks);
            }
        }
        smoothed = smoothed + smoothingCoeff * (target - smoothed);
        const float ratio = dsp::exp2(smoothed / 12.0f);
        tainted0 |= !dsp::plausible_state(x);
        const float out = shifter_voice(line0, phase, increment_for(ratio), x);
        outA[i] = out;
        outB[i] = out;
    }
    tainted2 |= !dsp::plausible_state(pre);
    put_back(channel, 0, line0, tainted0);
    put_back(channel, 2, line2, tainted2);
    state->phase[0] = phase;
    state->preFilter = tainted2 ? 0.0f : pre;
    state->counter = counter;
    state->targetShift = target;  // finite by construction: 0 for every failed analysis
    state->smoothedShift = cedar_flush(smoothed);
}

void cedar_pitch_init(CedarContext* context, CedarChannel* channel) {
    cedar_line_alloc(channel, &channel->lines[0], 4096);
    cedar_line_alloc(channel, &channel->lines[1], 4096);
    if (context->algorithm == kPitchCorrector) cedar_line_alloc(channel, &channel->lines[2], 1024);
}

void cedar_pitch_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA,
                         float* outB, unsigned n) {
    if (context->algorithm == kPitchShifter) shift(context, channel, in, outA, outB, n);
    else cedar_pitch_correct(context, channel, in, outA, outB, n, cedar_scale_masks);
}

}  // namespace qv
