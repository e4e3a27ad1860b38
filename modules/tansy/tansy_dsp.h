// Phase aligner: a fractional delay of up to 20 ms, a first-order all-pass
// around a chosen frequency, polarity inversion and a dry/wet blend, every
// value gliding through a 10 ms smoother.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "dsp/decibels.h"
#include "dsp/param_smoother.h"
#include "dsp/stereo.h"
#include "dsp/stereo_buffer.h"

namespace qv {

struct TansyDsp {
    enum Param { kOutput, kDelay, kPhaseFreq, kAllPass, kInvert, kMix, kBypass, kParamCount };
    using Values = std::array<float, kParamCount>;  // plain values in parameter order

    // What glides per sample: five parameters as they are, the output level as
    // its linear gain and Phase Freq as the all-pass coefficient.
    enum Smoothed { kSmDelay, kSmAllPass, kSmInvert, kSmMix, kSmBypass, kSmGain, kSmCoefficient, kSmoothedCount };

    double sampleRate = 44100.0;
    dsp::StereoBuffer lines;  // each ceil(0.02 fs) + 2 samples; empty while unprepared
    uint32_t write = 0;       // shared by both lines
    float sL = 0.0f, sR = 0.0f;  // all-pass states
    std::array<dsp::ParamSmoother, kSmoothedCount> smoothed{};
    // Frames per pass of a settled block (its scratch rows live on the stack).
    static constexpr uint32_t kChunk = 64;
    // The output gain and the all-pass coefficient of the values last asked
    // for: Phase Freq and the rate in coefficientFor (NaN: none yet).
    dsp::DbToGainCache outputGain;
    float coefficientFor[2] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    float coefficient = 0.0f;

    TansyDsp() = default;
    TansyDsp(const TansyDsp&) = default;
    TansyDsp& operator=(const TansyDsp&) = default;
    ~TansyDsp() { lines.release(); }

    // Sizes the lines for a rate (outside the audio path). A rate that is not
    // finite and positive, one below the smallest normal float, or one whose
    // lines would not fit, leaves them empty: then reset and process do nothing.
    void prepare(double rate);
    void reset(const Values& values);
    void process(const Values& values, const dsp::StereoChannels& io, int frames);
    // The same block frame by frame with every smoother stepped, the path
    // process takes while any value glides (and the reference for the other).
    void processFrameByFrame(const Values& values, const dsp::StereoChannels& io, int frames);

    uint32_t lineLength() const { return static_cast<uint32_t>(lines.left.size()); }

private:
    std::array<float, kSmoothedCount> smootherTargets(const Values& values);
    bool begin(const Values& values);
    void processFrames(const dsp::StereoChannels& io, int frames);
    void processSettled(const dsp::StereoChannels& io, int frames);
    void keepStates(float stateL, float stateR);
};

// The all-pass coefficient for Phase Freq f: (t - 1) / (t + 1) with
// t = tan(pi min(0.45 fs, f) / fs); the section's phase passes -90 degrees at f.
float tansy_allpass_coefficient(float f, float fs);

}  // namespace qv
