// Chorus and Flanger: one modulated delay per channel, fs x (u + t d + v s2)
// samples with d = 0.5 + 0.5 w from the main oscillator (sine on the left,
// cosine a quarter period and one frame ahead on the right) and s2 the
// vibrato's sine, read with linear interpolation before the frame's write
// and mixed half and half with the input. The Flanger writes half the echo
// back into its line.
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "larch_engine.h"

namespace larch {

namespace {

inline float delaySamples(const Controls& c, float w, float vibrato, float fs) {
    const float d = 0.5f + 0.5f * w;
    return fs * (c.baseDelay + c.sweepDelay * d + c.vibratoDelay * vibrato);
}

// DelayLine::linear reads tap(i) (1 - f) + tap(i + 1) f at delay i + f, that is
// line[counter - i] (1 - f) + line[counter - i - 1] f before the write at
// counter, with the delay held to [1, length - 1]: a Chorus delay fits the
// line at every rate (see larch_line_length), only a Flanger delay below one
// sample (rates under 2 kHz) is held to one. Both channels run in one loop,
// so that their reads and writes overlap.
template <bool kFeedback>
void delayChannels(dsp::DelayLine (&lines)[2], const Chunk& chunk, const float (&delay)[2][kChunk]) {
    const float* xL = chunk.audio[0];
    const float* xR = chunk.audio[1];
    float* yL = chunk.out[0];
    float* yR = chunk.out[1];
    const int n = chunk.n;
    dsp::DelayLine left = lines[0], right = lines[1];
    for (int i = 0; i < n; ++i) {
        const float echoL = left.linear(delay[0][i]);
        const float echoR = right.linear(delay[1][i]);
        left.push(dsp::storable_sample(kFeedback ? xL[i] + echoL * 0.5f : xL[i]));
        right.push(dsp::storable_sample(kFeedback ? xR[i] + echoR * 0.5f : xR[i]));
        yL[i] = (xL[i] + echoL) * 0.5f;
        yR[i] = (xR[i] + echoR) * 0.5f;
    }
    lines[0].write = left.write;
    lines[1].write = right.write;
}

}  // namespace

void chorus_flanger(Instance& instance, const Controls& c, const Chunk& chunk) {
    const int n = chunk.n;
    const float fs = instance.fs;
    float sine[kChunk + 1], cosine[kChunk + 1];
    main_quadrature(chunk, sine, cosine);
    float vibratoSine[kChunk];
    dsp::lfo_sine_run(chunk.vibratoPhase, vibratoSine, n);
    float delay[2][kChunk];
    for (int i = 0; i < n; ++i) {
        const float vibrato = vibratoSine[i];
        delay[0][i] = delaySamples(c, sine[i], vibrato, fs);
        delay[1][i] = delaySamples(c, cosine[i + 1], vibrato, fs);
    }
    if (c.mode == kLarchFlanger) {
        delayChannels<true>(instance.lines, chunk, delay);
    } else {
        delayChannels<false>(instance.lines, chunk, delay);
    }
}

}  // namespace larch
