// Mastering chain: a tube-style strip (stage A), a bus compressor (stage B)
// and a saturator (stage C) run one after another as module stages, each
// switched in and out by a 10 ms crossfade, then a dry/wet mix, a peak guard
// that clips at a ceiling, a bypass and an output gain.
#pragma once

#include <array>
#include <cstddef>

#include "dsp/decibels.h"
#include "dsp/param_smoother.h"
#include "dsp/stereo.h"
#include "qv/ladspa_abi.h"
#include "qv/stage_chain.h"
#include "qv/stage_slot.h"

namespace qv {

struct KapokChain {
    enum Param {
        kOutput, kTone, kGlue, kSatDrive, kMix, kCeiling, kTubeDrive, kBass, kAir, kLowCut,
        kTube, kBusComp, kSaturation, kPeakGuard, kBypass, kEqFirst, kOpto, kParamCount
    };
    using Values = std::array<float, kParamCount>;  // plain values in parameter order

    // What glides per sample: the three values the output formula reads, the
    // output level as a linear gain, the ceiling as a linear level, and the
    // three stage switches (0 off, 1 on).
    enum Smoothed { kSmMix, kSmPeakGuard, kSmBypass, kSmGain, kSmCeiling, kSmTube, kSmBusComp, kSmSaturation, kSmoothedCount };

    // Every stage control the chain sets, stage A's then B's then C's; the
    // others keep their hint defaults.
    static constexpr std::size_t kControlCount = 26;

    // The stage modules' descriptors: the tube strip, the bus compressor and
    // the saturator.
    KapokChain(const ladspa::Descriptor* tubeStrip, const ladspa::Descriptor* busCompressor,
               const ladspa::Descriptor* saturator);

    // Scratch and stages for a rate and a host's largest block; a stage that
    // cannot be prepared passes its slot's signal through. The caller resets
    // afterwards.
    void prepare(double rate, int maxBlock);
    // Clears the stages' signal state and sets every smoother without a glide.
    void reset(const Values& values);
    void process(const Values& values, const dsp::StereoChannels& io, int frames);

    // A, B, C in chain order; the framing after them, so that it is destroyed
    // first: the scratch is released, then the stages from C back to A.
    std::array<StageSlot, 3> stages;
    StageChain chain;
    std::array<dsp::ParamSmoother, kSmoothedCount> smoothed{};
    // The connected value of each control the chain sets; null for a port the
    // module does not have.
    std::array<float*, kControlCount> controls{};
    // The output gain's and the ceiling's levels for their last values.
    dsp::DbToGainCache outputGain, ceilingLevel;
    // The values the stage controls were last written from; valid until a
    // prepare makes new instances.
    Values written{};
    bool writtenValid = false;
};

}  // namespace qv
