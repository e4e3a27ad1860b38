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

// y = k u + s, s = u - k y per stage; the chain's input takes the feedback
// share of the last sample's chain output.
void allPassChain(float* x, const float* k, int n, float feedback, float* states, float& last) {
    float s0 = states[0], s1 = states[1], s2 = states[2], s3 = states[3];
    float fb = last;
    for (int i = 0; i < n; ++i) {
        const float a = k[i];
        const float u = x[i] + feedback * fb;
        const float y0 = a * u + s0;
        s0 = u - a * y0;
        const float y1 = a * y0 + s1;
        s1 = y0 - a * y1;
        const float y2 = a * y1 + s2;
        s2 = y1 - a * y2;
        const float y3 = a * y2 + s3;
        s3 = y2 - a * y3;
        fb = y3;
        x[i] = (x[i] + y3) * 0.5f;
    }
    // A non-finite or huge input leaves states that would ring on for good:
    // they go at the chunk's end, so the fault lasts no longer; tails that
    // decayed below 1e-24 go too.
    states[0] = dsp::kept_state(s0);
    states[1] = dsp::kept_state(s1);
    states[2] = dsp::kept_state(s2);
    states[3] = dsp::kept_state(s3);
    last = dsp::kept_state(fb);
}

}  // namespace

void phaser(Instance& instance, const Controls& c, Chunk& chunk) {
    const int n = chunk.n;
    const float fs = instance.fs;
    const float highest = 0.45f * fs;
    float k[2][kChunk];
    for (int i = 0; i < n; ++i) {
        k[0][i] = coefficient(c, dsp::lfo_sine(chunk.phase[i]), fs, highest);
        k[1][i] = coefficient(c, dsp::lfo_cosine(chunk.phase[i + 1]), fs, highest);
    }
    for (int ch = 0; ch < 2; ++ch) {
        allPassChain(chunk.audio[ch], k[ch], n, c.feedback, instance.phaserStates[ch], instance.phaserFeedback[ch]);
    }
}

}  // namespace larch
