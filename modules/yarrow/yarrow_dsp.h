// Final clipper: each channel driven into a hard ceiling, blended with the
// dry signal and scaled by the output gain; no knee, no oversampling.
#pragma once

#include <array>

#include "dsp/decibels.h"
#include "dsp/param_smoother.h"
#include "dsp/stereo.h"

namespace qv {

struct YarrowDsp {
    enum Param { kOutput, kDrive, kCeiling, kMix, kBypass, kParamCount };
    using Values = std::array<float, kParamCount>;  // plain values in parameter order

    double sampleRate = 44100.0;
    // One per parameter in parameter order; the three dB values glide as
    // linear gains.
    std::array<dsp::ParamSmoother, kParamCount> smoothed{};
    // Output, Drive and Ceiling as linear values, computed when they change.
    std::array<dsp::DbToGainCache, 3> gains{};

    // Every frame of both outputs is written (DirectPlugin).
    static constexpr bool kWritesEveryOutput = true;

    void reset(const Values& values);
    void process(const Values& values, const dsp::StereoChannels& io, int frames);

private:
    Values smootherTargets(const Values& values);
};

// One sample: drive, clip at +-ceiling, blend with the dry sample by `wet`
// (0..1). With wet 1 the result never exceeds the ceiling, and a NaN sample
// gives 0.
float yarrowClip(float x, float drive, float ceiling, float wet);

}  // namespace qv
