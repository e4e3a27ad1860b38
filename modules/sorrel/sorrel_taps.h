// The three-tap delay's signal path: three qv_sorrel instances, one per tap,
// fed the same input, times and feedbacks (so their lines are identical),
// each contributing the tap its Tap control selects; the taps' levels and
// pans, the dry/wet law, gains that ramp over the first sub-block after a
// change, and sub-blocks of at most 256 frames through scratch of its own.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/stereo.h"
#include "qv/module_host.h"

namespace qv {

struct SorrelTaps {
    enum Param {
        kOn1, kTime1, kFeedback1, kVol1, kPan1,
        kOn2, kTime2, kFeedback2, kVol2, kPan2,
        kOn3, kTime3, kFeedback3, kVol3, kPan3,
        kMix, kParamCount
    };
    static constexpr int kParamsPerTap = kOn2 - kOn1;
    using Values = std::array<float, kParamCount>;  // plain values in parameter order

    static constexpr int kTaps = 3;
    static constexpr int kSubBlock = 256;

    // Left gains of taps 1 to 3, right gains of taps 1 to 3, dry, wet.
    enum Gain { kLeft1 = 0, kRight1 = 3, kDry = 6, kWet = 7, kGainCount = 8 };
    using Gains = std::array<float, kGainCount>;

    SorrelTaps();
    SorrelTaps(const SorrelTaps&) = delete;
    SorrelTaps& operator=(const SorrelTaps&) = delete;

    // Creates the three instances for a new rate (outside the audio path's
    // reset); the same rate keeps them and their echoes. A rate that is not
    // finite and positive is refused: no instances, and process writes nothing.
    void prepare(double rate);
    // Silences the lines in place, without an allocation, and lets the next
    // block's gains apply at once, as fresh instances would.
    void reset();
    // Needs both inputs and both outputs; with one missing, or without
    // instances, nothing is written.
    void process(const Values& values, const dsp::StereoChannels& io, int frames);

    bool ready() const { return taps[0].instance() != nullptr; }
    void release();

    std::array<ModuleHost, kTaps> taps;
    double instanceRate = 0.0;  // 0 while there are no instances
    bool gainsValid = false;
    Gains gains{};  // the current gains

    // Scratch, fixed in the object: both inputs of a sub-block, each tap's
    // output, and the right outputs (a copy of the left) that nothing reads.
    float inL[kSubBlock], inR[kSubBlock];
    float tapOut[kTaps][kSubBlock];
    float discard[kSubBlock];
};

// The gains the settings ask for. A tap's level is Vol / 100 while it is on;
// its pan p = Pan / 50 lowers only the far side, by cos(p pi / 2) (-3 dB at
// half way, silent at the end). Mix m / 100 keeps the dry signal full up to
// 0.5 and the wet full from 0.5, each falling linearly to 0 at its far end.
SorrelTaps::Gains sorrel_target_gains(const SorrelTaps::Values& values);

}  // namespace qv
