// Restoration chain DSP around its cleanup stage: a click repair on a
// one-sample delay, three hum notches at a mains frequency and its second and
// third harmonics, and the output blend of cleanup, mix, residue, bypass and
// output gain. The chain runs the cleanup stage between the two passes.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/param_smoother.h"

namespace qv {

struct ElderDsp {
    enum Param {
        kOutput, kClickSens, kHum, kHumDepth, kLowCut, kHighCut, kGateDial, kGateRange, kGateRelease,
        kCleanup, kMix, kResidue, kBypass, kParamCount
    };
    using Values = std::array<float, kParamCount>;  // plain values in parameter order

    // What glides per frame: the four blend controls as they are, the output
    // level as its linear gain, and the hum depth (0..1, 0 while Hum is Off).
    enum Smoothed { kSmCleanup, kSmMix, kSmResidue, kSmBypass, kSmGain, kSmoothedCount };

    static constexpr int kNotches = 3;  // at f0, 2 f0 and 3 f0

    double sampleRate = 44100.0;
    float x1[2] = {0.0f, 0.0f};  // the input one frame back (the delayed sample), left and right
    float x2[2] = {0.0f, 0.0f};  // and two frames back
    // The three sections' design, the same for both channels (pass-through
    // until designed), and each channel's states z1, z2 per section in
    // series order, as the series of dsp/biquad_pair.h keep them.
    dsp::Biquad notches[kNotches] = {{1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                     {1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                     {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    float notchStates[2][2 * kNotches] = {};
    // The mains frequency and rate the notches were last designed for: the
    // design is the same while neither changes (0 before the first).
    double designedF0 = 0.0, designedRate = 0.0;
    std::array<dsp::ParamSmoother, kSmoothedCount> smoothed{};
    dsp::ParamSmoother humDepth;
    int32_t humInitialised = 0;

    // Clears the click and notch histories and sets every smoother without a
    // glide at sampleRate; the hum depth starts at its value too.
    void reset(const Values& values);

    // Once per host block before its first frame: the smoothers' targets and
    // the notch design for the block's values.
    void beginBlock(const Values& values);

    // The pass before the stage, over n frames: raw takes the input delayed
    // by one frame, work and pre the repaired and notched signal (work for
    // the stage to process in place, pre to keep what it was given). A null
    // input reads as silence.
    void repairAndNotch(float clickSens, const float* const in[2], float* const raw[2], float* const work[2],
                        float* const pre[2], int n);

    // The pass after the stage, over n frames: pre is the signal the stage
    // was given, strip what it made of it. A null output is not written;
    // every NaN is written as the one quiet NaN.
    void blendOut(const float* const raw[2], const float* const pre[2], const float* const strip[2],
                  float* const out[2], int n);

    // Once per host block after its last frame: a history or notch state that
    // a non-finite or absurd input left behind is cleared, so the fault ends
    // with its block; decayed notch states are flushed to 0.
    void endBlock();

    // Notch design (double precision, rounded once; pass-through at a rate
    // below 1 / 0.49 Hz, where no notch can be stable) and the hum-depth target.
    void designHum(const Values& values);
};

// One notch at fd Hz for the rate fs with Q 30: RBJ notch, designed in double
// precision and rounded to single; a2 is taken as 2 b0 - 1 from the rounded
// b0, the same value as (1 - alpha) / (1 + alpha) in exact arithmetic.
dsp::Biquad elder_notch(double fd, double fs);

// The click repair of one frame: x0 the new input, x1 and x2 the two before
// it; returns the delayed sample x1, or the mean of its neighbours when it is
// a single-sample spike above the threshold of sensitivity s (0..100).
float elder_repair(float s, float x0, float x1, float x2);

}  // namespace qv
