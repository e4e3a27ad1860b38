// The three-tap delay's signal path: a qv_sorrel line and its three taps, the
// taps' levels and pans, the dry/wet law, gains that ramp over the first
// sub-block after a change, and sub-blocks of at most 256 frames through
// scratch of its own.
//
// Three instances, one per tap, each fed the same input, times and feedbacks,
// would hold three identical lines and each show one tap; one instance whose
// runs use all three taps (qv_sorrel_run_mixed, and qv_sorrel_run_taps while
// the gains move) gives the same samples for a third of the work and memory.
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

    // Creates the instance for a new rate (outside the audio path's reset);
    // the same rate keeps it and its echoes. A rate that is not finite and
    // positive is refused: no instance, and process writes nothing.
    void prepare(double rate);
    // Silences the line in place, without an allocation, and lets the next
    // block's gains apply at once, as a fresh instance would.
    void reset();
    // Writes every frame of both outputs and answers true; without both
    // inputs and both outputs, or without an instance, writes nothing and
    // answers false.
    bool process(const Values& values, const dsp::StereoChannels& io, int frames);

    bool ready() const { return line.instance() != nullptr; }
    void release();

    ModuleHost line;
    double instanceRate = 0.0;  // 0 while there is no instance
    float longestTime = 0.0f;   // ms
    bool gainsValid = false;
    Gains gains{};  // the current gains
    // The values the line's controls and the target gains were last set
    // from, and those targets.
    bool settingsValid = false;
    Values settledValues{};
    Gains target{};

    // Scratch, fixed in the object: both inputs of a sub-block processed in
    // place and, while the gains move, each tap's output.
    float inL[kSubBlock], inR[kSubBlock];
    float tapOut[kTaps][kSubBlock];

private:
    // A sub-block's output from its inputs and the taps' scratch while the
    // gains move from `gains` to `target`.
    void ramp(const float* xL, const float* xR, float* outL, float* outR, int n) const;
};

// The gains the settings ask for. A tap's level is Vol / 100 while it is on;
// its pan p = Pan / 50 lowers only the far side, by cos(p pi / 2) (-3 dB at
// half way, silent at the end). Mix m / 100 keeps the dry signal full up to
// 0.5 and the wet full from 0.5, each falling linearly to 0 at its far end.
SorrelTaps::Gains sorrel_target_gains(const SorrelTaps::Values& values);

}  // namespace qv
