// Restoration chain: the click repair and hum notches of ElderDsp, the
// channel strip as its cleanup stage (filters and downward expander, the rest
// neutral), then the blend of cleanup, mix, residue, bypass and output, run in
// the chain's sub-blocks.
#pragma once

#include <cstddef>

#include "dsp/stereo.h"
#include "elder/elder_dsp.h"
#include "qv/ladspa_abi.h"
#include "qv/stage_chain.h"
#include "qv/stage_slot.h"

namespace qv {

struct ElderChain {
    using Values = ElderDsp::Values;

    // Every strip control the chain sets; the others keep their hint defaults.
    static constexpr std::size_t kControlCount = 17;

    // The cleanup stage's module: the channel strip.
    explicit ElderChain(const ladspa::Descriptor* channelStrip);

    // Scratch and stage for a rate and a host's largest block. A rate that is
    // not finite and positive prepares nothing, and nothing runs. Outside 8 to
    // 384 kHz the strip refuses to instantiate; its slot keeps the failure
    // text (cleanup.failure()) and passes through. The caller resets
    // afterwards.
    void prepare(double rate, int maxBlock);
    // Clears the stage's and the repair's signal state and sets every
    // smoother without a glide.
    void reset(const Values& values);
    void process(const Values& values, const dsp::StereoChannels& io, int frames);

    // Declared before the framing: the scratch goes first, then the instance.
    StageSlot cleanup;
    StageChain chain;
    ElderDsp dsp;
    // The connected value of each control the chain sets; null for a port the
    // module does not have.
    float* controls[kControlCount] = {};
    bool running = false;
};

}  // namespace qv
