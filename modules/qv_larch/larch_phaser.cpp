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

// k = (tan(a) - 1) / (tan(a) + 1) for a corner's angle a, in this order.
template <bool kFirstQuadrant>
inline float coefficient(float a) {
    const float t = kFirstQuadrant ? dsp::tan_first_quadrant(a) : dsp::tan(a);
    return (t - 1.0f) / (t + 1.0f);
}

// Both channels' chains over the chunk: four stages y = k u + s, s = u - k y,
// the chain's input taking the feedback share of the last frame's chain
// output. The coefficients are made in the same loop: they do not depend on
// the chain, so the processor works on them while each frame's chain of
// dependent steps waits (as a pass of their own before it, the two do not
// overlap).
template <bool kFirstQuadrant>
void chains(Instance& instance, const Controls& c, const Chunk& chunk, const float (&angles)[2][kChunk]) {
    Pair s[4], fb = {instance.phaserFeedback[0], instance.phaserFeedback[1]};
    for (int stage = 0; stage < 4; ++stage) s[stage] = Pair{instance.phaserStates[0][stage], instance.phaserStates[1][stage]};
    const Pair feedback = {c.feedback, c.feedback};
    const float* xL = chunk.audio[0];
    const float* xR = chunk.audio[1];
    float* yL = chunk.out[0];
    float* yR = chunk.out[1];
    for (int i = 0; i < chunk.n; ++i) {
        const Pair x = {xL[i], xR[i]};
        const Pair k = {coefficient<kFirstQuadrant>(angles[0][i]), coefficient<kFirstQuadrant>(angles[1][i])};
        Pair u = x + feedback * fb;
        for (Pair& state : s) {
            const Pair y = k * u + state;
            state = u - k * y;
            u = y;
        }
        fb = u;
        const Pair out = (x + u) * 0.5f;
        yL[i] = out[0];
        yR[i] = out[1];
    }
    keep(instance, s, fb);
}

}  // namespace

void phaser(Instance& instance, const Controls& c, const Chunk& chunk) {
    const int n = chunk.n;
    const float fs = instance.fs;
    const float highest = 0.45f * fs;
    float sine[kChunk + 1], cosine[kChunk + 1];
    main_quadrature(chunk, sine, cosine);
    // The angles first, in a pass without a recursion so that it vectorises;
    // a chunk whose corners all stay below 0.248 fs (angles up to 0.78)
    // takes the cheaper tangent.
    float angles[2][kChunk];
    for (int i = 0; i < n; ++i) {
        angles[0][i] = angle(c, sine[i], fs, highest);
        angles[1][i] = angle(c, cosine[i + 1], fs, highest);
    }
    if (dsp::in_first_quadrant(angles[0], n) && dsp::in_first_quadrant(angles[1], n)) {
        chains<true>(instance, c, chunk, angles);
    } else {
        chains<false>(instance, c, chunk, angles);
    }
}

}  // namespace larch
