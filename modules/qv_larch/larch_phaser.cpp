// Phaser: four first-order all-pass stages per channel around a feedback
// path, their corner swept +-2 p3 octaves about 200 x 20^p4 Hz by the main
// oscillator (sine on the left, cosine a quarter period and one frame ahead
// on the right), mixed half and half with the input.
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "larch_engine.h"

namespace larch {

namespace {

// The corner's angle pi fc / fs with fc = min(centre x 2^(2 p3 w), 0.45 fs),
// in this order. The exponent stays within +-2, where exp2_moderate gives
// exp2's bits.
inline float angle(const Controls& c, float w, float fs, float highest) {
    const float swept = c.centre * dsp::exp2_moderate(c.sweepOctaves * w);
    const float fc = swept < highest ? swept : highest;
    return kPi * fc / fs;
}

// Both channels' values side by side, so that each step of the two chains
// is one vector operation: the same operations in each lane as one channel
// alone, so the same bits.
typedef float Pair __attribute__((vector_size(8)));

// A non-finite or huge input leaves states that would ring on for good: they
// go at the chunk's end, so the fault lasts no longer; tails that decayed
// below 1e-24 go too.
void keep(Instance& instance, const Pair (&s)[4], Pair fb) {
    for (int ch = 0; ch < 2; ++ch) {
        for (int stage = 0; stage < 4; ++stage) instance.phaserStates[ch][stage] = dsp::kept_state(s[stage][ch]);
        instance.phaserFeedback[ch] = dsp::kept_state(fb[ch]);
    }
}

}  // namespace

void phaser(Instance& instance, const Controls& c, Chunk& chunk) {
    const int n = chunk.n;
    const float fs = instance.fs;
    const float highest = 0.45f * fs;
    float sine[kChunk + 1], cosine[kChunk + 1];
    main_quadrature(chunk, sine, cosine);
    // The coefficients k = (tan(angle) - 1) / (tan(angle) + 1) first, in
    // passes without a recursion so that they vectorise; the angle and the
    // tangent in passes of their own (as one loop they ran at half the speed
    // on x86-64), the tangent as a run: a chunk whose corners all
    // stay below 0.248 fs (angles up to 0.78) takes the cheaper path.
    float k[2][kChunk];
    for (int i = 0; i < n; ++i) {
        k[0][i] = angle(c, sine[i], fs, highest);
        k[1][i] = angle(c, cosine[i + 1], fs, highest);
    }
    for (float* coefficient : k) {
        dsp::tan_run(coefficient, n);
        for (int i = 0; i < n; ++i) {
            const float t = coefficient[i];
            coefficient[i] = (t - 1.0f) / (t + 1.0f);
        }
    }
    // Each channel's chain: four stages y = k u + s, s = u - k y, the chain's
    // input taking the feedback share of the last frame's chain output.
    Pair s[4], fb = {instance.phaserFeedback[0], instance.phaserFeedback[1]};
    for (int stage = 0; stage < 4; ++stage) s[stage] = Pair{instance.phaserStates[0][stage], instance.phaserStates[1][stage]};
    const Pair feedback = {c.feedback, c.feedback};
    float* xL = chunk.audio[0];
    float* xR = chunk.audio[1];
    for (int i = 0; i < n; ++i) {
        const Pair x = {xL[i], xR[i]};
        const Pair kk = {k[0][i], k[1][i]};
        Pair u = x + feedback * fb;
        for (Pair& state : s) {
            const Pair y = kk * u + state;
            state = u - kk * y;
            u = y;
        }
        fb = u;
        const Pair out = (x + u) * 0.5f;
        xL[i] = out[0];
        xR[i] = out[1];
    }
    keep(instance, s, fb);
}

}  // namespace larch
