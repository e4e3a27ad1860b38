// Transient shaper: a fast and a slow peak envelope of the louder channel; the
// fast one's excess over the slow one marks a transient, the slow one the
// body. Attack and Sustain scale one gain that both channels share.
#pragma once

#include <array>

#include "dsp/decibels.h"
#include "dsp/param_smoother.h"
#include "dsp/stereo.h"

namespace qv {

struct WalnutDsp {
    enum Param { kOutput, kAttack, kSustain, kRelease, kMix, kBypass, kParamCount };
    using Values = std::array<float, kParamCount>;  // plain values in parameter order

    double sampleRate = 44100.0;
    float fast = 0.0f;  // S: linear peak, 1 ms rise
    float slow = 0.0f;  // R: linear peak, rise 20 times slower, fall 4 times slower
    // One per parameter in parameter order; Output's glides as the linear gain.
    std::array<dsp::ParamSmoother, kParamCount> smoothed{};
    // Per-chunk scratch of a block with settled parameters: the inputs, the
    // peak (then the blend) and both envelopes, from the pass of the
    // recursion for the vector passes of the gain.
    static constexpr int kChunk = 64;
    float scratch[5][kChunk]{};
    // The rise coefficients, 1 - e^(-1/(fs x 1 ms)) and 0.05 times it, for
    // the rate in riseRate (0: none yet); and the output gain, computed when
    // Output changes.
    double riseRate = 0.0;
    float riseFast = 0.0f, riseSlow = 0.0f;
    dsp::DbToGainCache outputGain;

    // Every frame of both outputs is written (DirectPlugin).
    static constexpr bool kWritesEveryOutput = true;

    void reset(const Values& values);
    void process(const Values& values, const dsp::StereoChannels& io, int frames);
    // The same block frame by frame with every smoother stepped, the path
    // process takes while any value glides (and the reference for the other).
    void processFrameByFrame(const Values& values, const dsp::StereoChannels& io, int frames);

private:
    Values smootherTargets(const Values& values);
    void updateRise();
    bool begin(const Values& values, int frames);
    void processFrames(const dsp::StereoChannels& io, int frames);
    void processSettled(const dsp::StereoChannels& io, int frames);
    void keepEnvelopes(float S, float R);
};

}  // namespace qv
