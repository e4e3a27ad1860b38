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
// sample (rates under 2 kHz) is held to one.
template <bool kFeedback>
void delayChannel(dsp::DelayLine& line, float* x, const float* delay, int n) {
    dsp::DelayLine l = line;
    for (int i = 0; i < n; ++i) {
        const float echo = l.linear(delay[i]);
        l.push(dsp::storable_sample(kFeedback ? x[i] + echo * 0.5f : x[i]));
        x[i] = (x[i] + echo) * 0.5f;
    }
    line.write = l.write;
}

}  // namespace

void chorus_flanger(Instance& instance, const Controls& c, Chunk& chunk) {
    const int n = chunk.n;
    const float fs = instance.fs;
    float delay[2][kChunk];
    for (int i = 0; i < n; ++i) {
        const float vibrato = dsp::lfo_sine(chunk.vibratoPhase[i]);
        delay[0][i] = delaySamples(c, dsp::lfo_sine(chunk.phase[i]), vibrato, fs);
        delay[1][i] = delaySamples(c, dsp::lfo_cosine(chunk.phase[i + 1]), vibrato, fs);
    }
    for (int ch = 0; ch < 2; ++ch) {
        if (c.mode == kLarchFlanger) {
            delayChannel<true>(instance.lines[ch], chunk.audio[ch], delay[ch], n);
        } else {
            delayChannel<false>(instance.lines[ch], chunk.audio[ch], delay[ch], n);
        }
    }
}

}  // namespace larch
