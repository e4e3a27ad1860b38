// The reverb family: sixteen room reverbs on one structure (pre-delay, four
// all-pass diffusers, an eight-line feedback network with a Householder
// matrix and one-pole damping, six early reflections) and two tapped-line
// effects, the gated NON LINEAR and the swelling REVERSE, that read 24 taps
// per side from one long line of diffused input.
//
// Every line of a channel advances once per sample from the same selection,
// so one write counter serves them all within a block and is stored back
// into each line afterwards.
#include "cedar/reverb_family.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cedar/cedar_conventions.h"
#include "dsp/hygiene.h"

namespace qv {

namespace {

struct ReverbState {
    float damping[kCedarCombs];  // lp_k, the one-pole state of each comb line
    // The comb gains for the T60 `gainTime` (0 until first computed): eight
    // powers a sub-block are a tenth of a 64-frame block's work, and Time
    // seldom moves.
    float gainTime;
    float gain[kCedarCombs];
};

// v within [lo, hi]; NaN as lo (the engine hands no NaN, a caller might).
inline float held(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

bool is_tapped(int algorithm) { return algorithm == kCedarNonLinear || algorithm == kCedarReverse; }

bool is_plate(int algorithm) { return algorithm == 38 || algorithm == 39 || algorithm == 44; }

// Pre-delay P1 (1..100 ms) as N samples, 44..4410.
std::uint32_t pre_delay(const CedarContext* context, const CedarChannel* channel) {
    return cedar_samples(held(context->params[0], 1.0f, 100.0f), channel->lines[kCedarInputLine].mask);
}

// The four all-pass diffusers in series over a block of x, in place. Every
// stage is longer than a block (159 samples and more), so all its reads of
// a block come from earlier blocks and each stage runs as one pass.
void diffuse(const CedarChannel* channel, float diffuse, std::uint32_t w, float* x, unsigned n) {
    const float g = held(diffuse, 0.0f, 127.0f) * 0.75f / 127.0f;
    float a[kCedarSubBlock], s[kCedarSubBlock];
    for (int stage = 0; stage < kCedarAllpasses; ++stage) {
        const CedarDelayLine& line = channel->lines[kCedarFirstAllpassLine + stage];
        cedar_ring_read(line, w - kCedarAllpassDelay[stage], a, n);
        for (unsigned j = 0; j < n; ++j) {
            s[j] = cedar_flush(x[j] - g * a[j]);
            x[j] = a[j] + g * s[j];
        }
        cedar_ring_write(line, w, s, n);
    }
}

// Width W (0..127 as 0..1) on the pair: the side signal scaled, the mid kept.
void apply_width(float width, float* a, float* b, unsigned n) {
    const float w = held(width, 0.0f, 127.0f) / 127.0f;
    for (unsigned j = 0; j < n; ++j) {
        const float mid = (a[j] + b[j]) * 0.5f;
        const float side = w * (a[j] - b[j]) * 0.5f;
        a[j] = mid + side;
        b[j] = mid - side;
    }
}

// The lines this algorithm uses, in request order: the combs (rooms only),
// the all-passes, the input line.
int first_line(int algorithm) { return is_tapped(algorithm) ? kCedarFirstAllpassLine : 0; }

void store_write_counter(CedarChannel* channel, int algorithm, std::uint32_t w) {
    for (int k = first_line(algorithm); k < kCedarLines; ++k) channel->lines[k].write = w;
}

// One block of at most kCedarSubBlock samples. Sample j is stored at write
// position w + j; the comb lines (309 samples and more) are longer than a
// block too, so their outputs for the block are read before it starts and
// only the damping recursion runs sample by sample.
void room_block(const CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                unsigned n) {
    const float* p = context->params;
    const int algorithm = context->algorithm;
    const float x = cedar_room_factor(algorithm);
    const std::uint32_t N = pre_delay(context, channel);
    const CedarDelayLine& input = channel->lines[kCedarInputLine];
    const std::uint32_t w = input.write;

    // T60 in samples, 0.1 s .. 10 s; each comb loses 60 dB over it.
    const float tt = p[1] >= 1.0f ? held(p[1], 1.0f, 100.0f) / 10.0f * 44100.0f : 4410.0f;
    const float damp = cedar_damping(held(p[3], 20.0f, 20000.0f));
    const float near = held(p[4], 0.0f, 127.0f);
    const float early = is_plate(algorithm) ? 0.0f : near / 127.0f;
    const float late = (1.0f - 0.5f * near / 127.0f) * 0.5f;

    // The input N - 1 samples back (the sample just stored is position w + j,
    // read back at w + j + 1 - N), diffused, scaled to the network's input.
    float injected[kCedarSubBlock];
    cedar_ring_write(input, w, in, n);
    cedar_ring_read(input, w + 1 - N, injected, n);
    diffuse(channel, p[2], w, injected, n);
    for (unsigned j = 0; j < n; ++j) injected[j] *= 0.35f;

    ReverbState* state = cedar_family_state<ReverbState>(channel);
    if (state->gainTime != tt) {
        state->gainTime = tt;
        for (int k = 0; k < kCedarCombs; ++k)
            state->gain[k] = dsp::pow(10.0f, -3.0f * static_cast<float>(channel->integer[k]) / tt);
    }
    float gain[kCedarCombs];
    float c[kCedarCombs][kCedarSubBlock];
    for (int k = 0; k < kCedarCombs; ++k) {
        gain[k] = state->gain[k];
        cedar_ring_read(channel->lines[k], w - channel->integer[k], c[k], n);
    }
    // Householder mixing: each line gets its own output less a quarter of
    // the sum of all eight, an orthogonal matrix, so no energy is made.
    float quarter[kCedarSubBlock];
    for (unsigned j = 0; j < n; ++j)
        quarter[j] = (c[0][j] + c[1][j] + c[2][j] + c[3][j] + c[4][j] + c[5][j] + c[6][j] + c[7][j]) * 0.25f;

    float lp[kCedarCombs];
    for (int k = 0; k < kCedarCombs; ++k) lp[k] = state->damping[k];
    float fed[kCedarCombs][kCedarSubBlock];
    for (unsigned j = 0; j < n; ++j) {
        // The input enters with alternating signs.
#pragma GCC unroll 8
        for (int k = 0; k < kCedarCombs; ++k) {
            lp[k] = cedar_flush(lp[k] + damp * ((c[k][j] - quarter[j]) - lp[k]));
            const float g = gain[k] * lp[k];
            fed[k][j] = cedar_flush((k & 1) ? g - injected[j] : g + injected[j]);
        }
    }
    for (int k = 0; k < kCedarCombs; ++k) {
        state->damping[k] = lp[k];
        cedar_ring_write(channel->lines[k], w, fed[k], n);
    }

    // Early reflections: taps t = N + trunc(ms × factor × 44.1) read at
    // w + j + 1 - t, weighted per side.
    float earlyA[kCedarSubBlock] = {}, earlyB[kCedarSubBlock] = {};
    for (int t = 0; t < kCedarEarlyTaps; ++t) {
        const auto tapA = N + static_cast<std::uint32_t>(kCedarEarlyMsA[t] * x * 44100.0f / 1000.0f);
        const auto tapB = N + static_cast<std::uint32_t>(kCedarEarlyMsB[t] * x * 44100.0f / 1000.0f);
        cedar_ring_accumulate(input, w + 1 - tapA, kCedarEarlyGainA[t], earlyA, n);
        cedar_ring_accumulate(input, w + 1 - tapB, kCedarEarlyGainB[t], earlyB, n);
    }
    for (unsigned j = 0; j < n; ++j) {
        outA[j] = early * earlyA[j] + late * (c[0][j] + c[2][j] + c[4][j] + c[6][j]);
        outB[j] = early * earlyB[j] + late * (c[1][j] + c[3][j] + c[5][j] + c[7][j]);
    }
    apply_width(p[5], outA, outB, n);
    store_write_counter(channel, algorithm, w + n);
}

// One block of at most kCedarSubBlock samples: the diffused input stored at
// w + j, then each of the 24 taps per side added over the whole block (every
// tap is at least the 44-sample pre-delay back, so it reads samples stored
// before it, in this block or earlier ones).
void tapped_block(const CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                  unsigned n) {
    const float* p = context->params;
    const bool reverse = context->algorithm == kCedarReverse;
    const std::uint32_t N = pre_delay(context, channel);
    const float h = held(p[1], 0.0f, 127.0f) / 127.0f;
    const float lengthMs = reverse ? 50.0f + 950.0f * h : 30.0f + 470.0f * h;
    const CedarDelayLine& input = channel->lines[kCedarInputLine];
    const std::uint32_t w = input.write;

    float y[kCedarSubBlock];
    std::memcpy(y, in, sizeof(float) * n);
    diffuse(channel, p[2], w, y, n);
    cedar_ring_write(input, w, y, n);

    // Taps spread evenly over the length, side B 1.3 % later; NON LINEAR at
    // one level, REVERSE rising towards the last tap. After sample j the
    // line has advanced to w + j + 1, so a delay d reads w + j + 1 - d.
    std::fill(outA, outA + n, 0.0f);
    std::fill(outB, outB + n, 0.0f);
    for (int i = 0; i < kCedarTaps; ++i) {
        const float positionA = (static_cast<float>(i) + 0.5f) / 24.0f;
        float positionB = positionA + 0.013f;
        if (positionB >= 1.0f) positionB -= 1.0f;
        const auto delayA = N + static_cast<std::uint32_t>(lengthMs * positionA * 44100.0f / 1000.0f);
        const auto delayB = N + static_cast<std::uint32_t>(lengthMs * positionB * 44100.0f / 1000.0f);
        const float q = reverse ? static_cast<float>(i + 1) / 24.0f * 0.35f : 0.35f;
        cedar_ring_accumulate(input, w + 1 - delayA, (i & 1) ? -q : q, outA, n);
        cedar_ring_accumulate(input, w + 1 - delayB, (i % 3 == 0) ? -q : q, outB, n);
    }
    apply_width(p[3], outA, outB, n);
    store_write_counter(channel, context->algorithm, w + n);
}

// Whether every input sample of a block is one a real signal can carry
// (|x| ≤ 1e10). Fed only such samples the network cannot overflow: its gain
// is far below the 1e28 the float range leaves to spare.
bool plausible_block(const float* in, unsigned n) {
    unsigned implausible = 0;  // a count rather than a flag, so the loop vectorises
    for (unsigned j = 0; j < n; ++j) implausible += !dsp::plausible_state(in[j]);
    return implausible == 0;
}

// After a block: on an implausible input, or a damping state that is not
// finite, every line and state is cleared, since the non-finite or absurd
// value is still in the input line or a diffuser line and would come back
// in later blocks.
void keep_finite(const CedarContext* context, CedarChannel* channel, bool plausible) {
    ReverbState* state = cedar_family_state<ReverbState>(channel);
    for (float s : state->damping) plausible &= std::isfinite(s);
    if (plausible) return;
    for (int k = first_line(context->algorithm); k < kCedarLines; ++k) channel->lines[k].clear();
    std::memset(state->damping, 0, sizeof(state->damping));
}

}  // namespace

void cedar_reverb_init(CedarContext* context, CedarChannel* channel) {
    const int algorithm = context->algorithm;
    const bool tapped = is_tapped(algorithm);
    if (!tapped) {
        const float x = cedar_room_factor(algorithm);
        for (int k = 0; k < kCedarCombs; ++k) {
            const auto length = static_cast<std::uint32_t>(x * static_cast<float>(kCedarCombBase[k]));
            channel->integer[k] = length;
            cedar_line_alloc(channel, &channel->lines[k], length);
        }
    }
    for (int s = 0; s < kCedarAllpasses; ++s)
        cedar_line_alloc(channel, &channel->lines[kCedarFirstAllpassLine + s], kCedarAllpassDelay[s]);
    cedar_line_alloc(channel, &channel->lines[kCedarInputLine],
                     tapped ? kCedarTappedInputSamples : kCedarRoomInputSamples);
}

void cedar_reverb_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                          unsigned n) {
    // The engine's sub-blocks are at most 128 samples; a longer call runs as
    // several, so no block is longer than the shortest diffuser or comb delay
    // (159 samples), which the block passes rely on.
    for (unsigned at = 0; at < n; at += kCedarSubBlock) {
        const unsigned m = std::min(n - at, kCedarSubBlock);
        const bool plausible = plausible_block(in + at, m);  // before an output may overwrite the input
        if (is_tapped(context->algorithm)) tapped_block(context, channel, in + at, outA + at, outB + at, m);
        else room_block(context, channel, in + at, outA + at, outB + at, m);
        keep_finite(context, channel, plausible);
    }
}

}  // namespace qv
