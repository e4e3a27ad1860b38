// The modes that change each sample by itself, both channels driven by the
// main oscillator's sine w: Tremolo (a gain), Flying Pan (a constant-power
// pan) and Bit Grunger (a coarser word). Pointwise passes, so they vectorise.
#include <cmath>

#include "dsp/maths.h"
#include "larch_engine.h"

namespace larch {

// Gain 1 - p2 d with d = 0.5 + 0.5 w: from 1 down to 1 - p2, the same on both
// channels.
void tremolo(const Controls& c, const Chunk& chunk) {
    const float* left = chunk.audio[0];
    const float* right = chunk.audio[1];
    float* outL = chunk.out[0];
    float* outR = chunk.out[1];
    float sine[kChunk];
    dsp::lfo_sine_run(chunk.phase, sine, chunk.n);
    for (int i = 0; i < chunk.n; ++i) {
        const float d = 0.5f + 0.5f * sine[i];
        const float gain = 1.0f - c.p2 * d;
        outL[i] = left[i] * gain;
        outR[i] = right[i] * gain;
    }
}

// c = |w|^curve with the sign of w; the pan angle (c p2 + 1) x 0.7854 runs
// from 0 to pi / 2, and the gains 1.4142 cos and 1.4142 sin of it are both
// about 1 at the centre.
void flying_pan(const Controls& c, const Chunk& chunk) {
    const float* left = chunk.audio[0];
    const float* right = chunk.audio[1];
    float* outL = chunk.out[0];
    float* outR = chunk.out[1];
    float sine[kChunk];
    dsp::lfo_sine_run(chunk.phase, sine, chunk.n);
    // The angles in a pass of their own: with the sine and cosine in the
    // same loop it runs at two thirds of the speed (x86-64).
    float angle[kChunk];
    for (int i = 0; i < chunk.n; ++i) {
        const float w = sine[i];
        const float shaped = std::copysign(dsp::pow(std::fabs(w), c.curve), w);
        angle[i] = (shaped * c.p2 + 1.0f) * 0.7854f;
    }
    for (int i = 0; i < chunk.n; ++i) {
        outL[i] = left[i] * 1.4142f * dsp::cos(angle[i]);
        outR[i] = right[i] * 1.4142f * dsp::sin(angle[i]);
    }
}

// x E to the nearest integer, halves away from zero, over E. Rounded in
// floating point: std::round is exact on every target and defined for every
// value, where a conversion to an integer overflows on loud or infinite
// samples.
void bit_grunger(const Controls& c, const Chunk& chunk) {
    const float scale = c.scale;
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = chunk.audio[ch];
        float* y = chunk.out[ch];
        for (int i = 0; i < chunk.n; ++i) y[i] = std::round(x[i] * scale) / scale;
    }
}

}  // namespace larch
