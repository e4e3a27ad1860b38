// Phaser: four first-order all-pass stages per channel around a feedback
// path, their corner swept +-2 p3 octaves about 200 x 20^p4 Hz by the main
// oscillator (sine on the left, cosine a quarter period and one frame ahead
// on the right), mixed half and half with the input.
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "larch_engine.h"

namespace larch {

namespace {

// The coefficients of a chunk first, in a pass without a recursion so that
// it vectorises: fc = min(centre x 2^(2 p3 w), 0.45 fs), then
// k = (tan(pi fc / fs) - 1) / (tan(pi fc / fs) + 1), in this order.
inline float coefficient(const Controls& c, float w, float fs, float highest) {
    const float swept = c.centre * dsp::exp2(c.sweepOctaves * w);
    const float fc = swept < highest ? swept : highest;
    const float t = dsp::tan(kPi * fc / fs);
    return (t - 1.0f) / (t + 1.0f);
}

// One channel's chain: four stages y = k u + s, s = u - k y, the chain's
// input taking the feedback share of the last frame's chain output.
struct Chain {
    float s0, s1, s2, s3, fb;

    float step(float x, float k, float feedback) {
        const float u = x + feedback * fb;
        const float y0 = k * u + s0;
        s0 = u - k * y0;
        const float y1 = k * y0 + s1;
        s1 = y0 - k * y1;
        const float y2 = k * y1 + s2;
        s2 = y1 - k * y2;
        const float y3 = k * y2 + s3;
        s3 = y2 - k * y3;
        fb = y3;
        return (x + y3) * 0.5f;
    }
};

Chain load(const Instance& instance, int ch) {
    const float* s = instance.phaserStates[ch];
    return {s[0], s[1], s[2], s[3], instance.phaserFeedback[ch]};
}

// A non-finite or huge input leaves states that would ring on for good: they
// go at the chunk's end, so the fault lasts no longer; tails that decayed
// below 1e-24 go too.
void keep(Instance& instance, int ch, const Chain& c) {
    float* s = instance.phaserStates[ch];
    s[0] = dsp::kept_state(c.s0);
    s[1] = dsp::kept_state(c.s1);
    s[2] = dsp::kept_state(c.s2);
    s[3] = dsp::kept_state(c.s3);
    instance.phaserFeedback[ch] = dsp::kept_state(c.fb);
}

}  // namespace

void phaser(Instance& instance, const Controls& c, Chunk& chunk) {
    const int n = chunk.n;
    const float fs = instance.fs;
    const float highest = 0.45f * fs;
    float sine[kChunk + 1], cosine[kChunk + 1];
    main_quadrature(chunk, sine, cosine);
    float k[2][kChunk];
    for (int i = 0; i < n; ++i) {
        k[0][i] = coefficient(c, sine[i], fs, highest);
        k[1][i] = coefficient(c, cosine[i + 1], fs, highest);
    }
    // Both channels in one loop: each chain is a long dependency chain per
    // frame (five multiply-adds), and the two overlap.
    Chain left = load(instance, 0), right = load(instance, 1);
    float* xL = chunk.audio[0];
    float* xR = chunk.audio[1];
    for (int i = 0; i < n; ++i) {
        xL[i] = left.step(xL[i], k[0][i], c.feedback);
        xR[i] = right.step(xR[i], k[1][i], c.feedback);
    }
    keep(instance, 0, left);
    keep(instance, 1, right);
}

}  // namespace larch
