// The reverb family: sixteen room reverbs on one structure (pre-delay, four
// all-pass diffusers, an eight-line feedback network with a Householder
// matrix and one-pole damping, six early reflections) and two tapped-line
// effects, the gated NON LINEAR and the swelling REVERSE, that read 24 taps
// per side from one long line of diffused input.
//
// Every line of a channel advances once per sample from the same selection,
// so one write counter serves them all inside the loop and is stored back
// into each line afterwards.
#include "cedar/reverb_family.h"

#include <cmath>
#include <cstring>

#include "cedar/cedar_conventions.h"
#include "dsp/hygiene.h"

namespace qv {

namespace {

struct ReverbState {
    float damping[kCedarCombs];  // lp_k, the one-pole state of each comb line
};

// v within [lo, hi]; NaN as lo (the engine hands no NaN, a caller might).
inline float held(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

bool is_tapped(int algorithm) { return algorithm == kCedarNonLinear || algorithm == kCedarReverse; }

bool is_plate(int algorithm) { return algorithm == 38 || algorithm == 39 || algorithm == 44; }

// Pre-delay P1 (1..100 ms) as N samples, 44..4410.
std::uint32_t pre_delay(const CedarContext* context, const CedarChannel* channel) {
    return cedar_samples(held(context->params[0], 1.0f, 100.0f), channel->lines[kCedarInputLine].mask);
}

// The four diffusers in series, their lines and coefficient in locals for
// the sub-block.
struct Diffusers {
    float* data[kCedarAllpasses];
    std::uint32_t mask[kCedarAllpasses];
    float g;

    Diffusers(const CedarChannel* channel, float diffuse) : g(held(diffuse, 0.0f, 127.0f) * 0.75f / 127.0f) {
        for (int s = 0; s < kCedarAllpasses; ++s) {
            data[s] = channel->lines[kCedarFirstAllpassLine + s].data;
            mask[s] = channel->lines[kCedarFirstAllpassLine + s].mask;
        }
    }

    // One sample through the four stages at write position w.
    float run(float u, std::uint32_t w) const {
#pragma GCC unroll 4
        for (int s = 0; s < kCedarAllpasses; ++s) {
            const float a = data[s][(w - kCedarAllpassDelay[s]) & mask[s]];
            const float v = cedar_flush(u - g * a);
            data[s][w & mask[s]] = v;
            u = a + g * v;
        }
        return u;
    }
};

// Width W (0..127 as 0..1) on the pair: the side signal scaled, the mid kept.
struct WidthStep {
    float w;
    explicit WidthStep(float width) : w(held(width, 0.0f, 127.0f) / 127.0f) {}
    void apply(float& a, float& b) const {
        const float mid = (a + b) * 0.5f;
        const float side = w * (a - b) * 0.5f;
        a = mid + side;
        b = mid - side;
    }
};

// The lines this algorithm uses, in request order: the combs (rooms only),
// the all-passes, the input line.
int first_line(int algorithm) { return is_tapped(algorithm) ? kCedarFirstAllpassLine : 0; }

void store_write_counter(CedarChannel* channel, int algorithm, std::uint32_t w) {
    for (int k = first_line(algorithm); k < kCedarLines; ++k) channel->lines[k].write = w;
}

void room_process(const CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                  unsigned n) {
    const float* p = context->params;
    const int algorithm = context->algorithm;
    const float x = cedar_room_factor(algorithm);
    const std::uint32_t N = pre_delay(context, channel);

    // T60 in samples, 0.1 s .. 10 s; each comb loses 60 dB over it.
    const float tt = p[1] >= 1.0f ? held(p[1], 1.0f, 100.0f) / 10.0f * 44100.0f : 4410.0f;
    float* comb[kCedarCombs];
    std::uint32_t combMask[kCedarCombs], combLength[kCedarCombs];
    float gain[kCedarCombs], lp[kCedarCombs];
    ReverbState* state = cedar_family_state<ReverbState>(channel);
    for (int k = 0; k < kCedarCombs; ++k) {
        comb[k] = channel->lines[k].data;
        combMask[k] = channel->lines[k].mask;
        combLength[k] = channel->integer[k];
        gain[k] = dsp::pow(10.0f, -3.0f * static_cast<float>(combLength[k]) / tt);
        lp[k] = state->damping[k];
    }
    const float damp = cedar_damping(held(p[3], 20.0f, 20000.0f));
    const float near = held(p[4], 0.0f, 127.0f);
    const float early = is_plate(algorithm) ? 0.0f : near / 127.0f;
    const float late = (1.0f - 0.5f * near / 127.0f) * 0.5f;
    const Diffusers diffusers(channel, p[2]);
    const WidthStep width(p[5]);

    // Early taps relative to the advanced write position; the sample just
    // stored is tap 1, so the pre-delayed input N - 1 samples back is tap N.
    std::uint32_t tapA[kCedarEarlyTaps], tapB[kCedarEarlyTaps];
    for (int j = 0; j < kCedarEarlyTaps; ++j) {
        tapA[j] = N + static_cast<std::uint32_t>(kCedarEarlyMsA[j] * x * 44100.0f / 1000.0f);
        tapB[j] = N + static_cast<std::uint32_t>(kCedarEarlyMsB[j] * x * 44100.0f / 1000.0f);
    }

    float* input = channel->lines[kCedarInputLine].data;
    const std::uint32_t inputMask = channel->lines[kCedarInputLine].mask;
    std::uint32_t w = channel->lines[kCedarInputLine].write;
    for (unsigned j = 0; j < n; ++j) {
        input[w & inputMask] = in[j];
        const std::uint32_t next = w + 1;
        const float injected = 0.35f * diffusers.run(input[(next - N) & inputMask], w);

        float c[kCedarCombs];
#pragma GCC unroll 8
        for (int k = 0; k < kCedarCombs; ++k) c[k] = comb[k][(w - combLength[k]) & combMask[k]];
        // Householder mixing: each line gets its own output less a quarter of
        // the sum of all eight, an orthogonal matrix, so no energy is made.
        const float u = (c[0] + c[1] + c[2] + c[3] + c[4] + c[5] + c[6] + c[7]) * 0.25f;
#pragma GCC unroll 8
        for (int k = 0; k < kCedarCombs; ++k) {
            lp[k] = cedar_flush(lp[k] + damp * ((c[k] - u) - lp[k]));
            const float g = gain[k] * lp[k];
            comb[k][w & combMask[k]] = cedar_flush((k & 1) ? g - injected : g + injected);
        }

        const float earlyA = kCedarEarlyGainA[0] * input[(next - tapA[0]) & inputMask] +
                             kCedarEarlyGainA[1] * input[(next - tapA[1]) & inputMask] +
                             kCedarEarlyGainA[2] * input[(next - tapA[2]) & inputMask];
        const float earlyB = kCedarEarlyGainB[0] * input[(next - tapB[0]) & inputMask] +
                             kCedarEarlyGainB[1] * input[(next - tapB[1]) & inputMask] +
                             kCedarEarlyGainB[2] * input[(next - tapB[2]) & inputMask];
        float a = early * earlyA + late * (c[0] + c[2] + c[4] + c[6]);
        float b = early * earlyB + late * (c[1] + c[3] + c[5] + c[7]);
        width.apply(a, b);
        outA[j] = a;
        outB[j] = b;
        w = next;
    }

    for (int k = 0; k < kCedarCombs; ++k) state->damping[k] = lp[k];
    store_write_counter(channel, algorithm, w);
}

void tapped_process(const CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                    unsigned n) {
    const float* p = context->params;
    const bool reverse = context->algorithm == kCedarReverse;
    const std::uint32_t N = pre_delay(context, channel);
    const float h = held(p[1], 0.0f, 127.0f) / 127.0f;
    const float lengthMs = reverse ? 50.0f + 950.0f * h : 30.0f + 470.0f * h;

    // Taps spread evenly over the length, side B 1.3 % later; NON LINEAR at
    // one level, REVERSE rising towards the last tap.
    std::uint32_t delayA[kCedarTaps], delayB[kCedarTaps];
    float gainA[kCedarTaps], gainB[kCedarTaps];
    for (int i = 0; i < kCedarTaps; ++i) {
        const float positionA = (static_cast<float>(i) + 0.5f) / 24.0f;
        float positionB = positionA + 0.013f;
        if (positionB >= 1.0f) positionB -= 1.0f;
        delayA[i] = N + static_cast<std::uint32_t>(lengthMs * positionA * 44100.0f / 1000.0f);
        delayB[i] = N + static_cast<std::uint32_t>(lengthMs * positionB * 44100.0f / 1000.0f);
        const float q = reverse ? static_cast<float>(i + 1) / 24.0f * 0.35f : 0.35f;
        gainA[i] = (i & 1) ? -q : q;
        gainB[i] = (i % 3 == 0) ? -q : q;
    }
    const Diffusers diffusers(channel, p[2]);
    const WidthStep width(p[3]);

    float* input = channel->lines[kCedarInputLine].data;
    const std::uint32_t inputMask = channel->lines[kCedarInputLine].mask;
    std::uint32_t w = channel->lines[kCedarInputLine].write;
    for (unsigned j = 0; j < n; ++j) {
        input[w & inputMask] = diffusers.run(in[j], w);
        ++w;
        float a = 0.0f, b = 0.0f;
        for (int i = 0; i < kCedarTaps; ++i) {
            a += gainA[i] * input[(w - delayA[i]) & inputMask];
            b += gainB[i] * input[(w - delayB[i]) & inputMask];
        }
        width.apply(a, b);
        outA[j] = a;
        outB[j] = b;
    }
    store_write_counter(channel, context->algorithm, w);
}

// After a sub-block: a network fed only plausible samples (|x| ≤ 1e10) cannot
// overflow, its gain being far below the float range's 1e28 to spare, so a
// check of the input and of the eight damping states finds every fault. On
// one, every line and state is cleared: the non-finite or absurd value is
// still in the input line or a diffuser line and would come back later.
void keep_finite(const CedarContext* context, CedarChannel* channel, const float* in, unsigned n) {
    bool plausible = true;
    for (unsigned j = 0; j < n; ++j) plausible &= dsp::plausible_state(in[j]);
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
    if (is_tapped(context->algorithm)) tapped_process(context, channel, in, outA, outB, n);
    else room_process(context, channel, in, outA, outB, n);
    keep_finite(context, channel, in, n);
}

}  // namespace qv
