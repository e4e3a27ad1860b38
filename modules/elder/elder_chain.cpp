/*
 * Binds a fixed set of channel-strip control ports once at construction, then writes them at the
 * start of each block, either from the module's values or from neutral constants. Nothing happens
 * in reset or process unless prepare saw a finite, positive rate. Each sub-block goes through the
 * same steps: ElderDsp repairs clicks and notches hum into pre, the strip processes the work
 * buffer in place, and the blend mixes the delayed raw input, pre and the strip's output into the
 * host's buffers.
 */
#include "elder/elder_chain.h"

#include <algorithm>
#include <cmath>

#include "qv_birch/birch_instance.h"

namespace qv {

namespace {

// The strip's controls this chain sets: filters, the downward expander, and
// everything else at a neutral value (equaliser flat, compressor at ratio 1,
// de-esser off).
struct StageControl {
    birch::Port port;
    int param;  // the plain value of this parameter, or -1 for `fixed`
    float fixed;
};
constexpr StageControl kStageControls[] = {
    {birch::kInput, -1, 0},  {birch::kDrive, -1, 0},  {birch::kOutput, -1, 0},
    {birch::kHp, ElderDsp::kLowCut, 0},                {birch::kLp, ElderDsp::kHighCut, 0},
    {birch::kLfDb, -1, 0},   {birch::kLmDb, -1, 0},   {birch::kHmDb, -1, 0},  {birch::kHfDb, -1, 0},
    {birch::kCompRatio, -1, 1},                        {birch::kMakeUp, -1, 0},
    {birch::kGateThresh, ElderDsp::kGateDial, 0},      {birch::kGateRange, ElderDsp::kGateRange, 0},
    {birch::kGateRelease, ElderDsp::kGateRelease, 0},  {birch::kExpand, -1, 1},
    {birch::kDsRange, -1, 0}, {birch::kDsMode, -1, 0},
};
// Keeps the table and the controls array the same length, so each row has a slot.
static_assert(std::size(kStageControls) == ElderChain::kControlCount);

}  // namespace

ElderChain::ElderChain(const ladspa::Descriptor* channelStrip) : cleanup(channelStrip) {
    for (std::size_t k = 0; k < kControlCount; ++k) controls[k] = cleanup.controlAt(kStageControls[k].port);
}

void ElderChain::prepare(double rate, int maxBlock) {
    running = std::isfinite(rate) && rate > 0.0;
    if (!running) return;
    chain.prepare(rate, maxBlock, {&cleanup});
    dsp.sampleRate = rate;
}

void ElderChain::reset(const Values& values) {
    if (!running) return;
    cleanup.activate();
    dsp.reset(values);
}

void ElderChain::process(const Values& v, const dsp::StereoChannels& io, int frames) {
    if (!running) return;
    dsp.beginBlock(v);
    for (std::size_t k = 0; k < kControlCount; ++k) {
        const StageControl& c = kStageControls[k];
        // A null slot is a port this strip lacks; its row is skipped.
        if (controls[k]) *controls[k] = c.param < 0 ? c.fixed : v[static_cast<std::size_t>(c.param)];
    }
    float* const raw[2] = {chain.dry.left.data(), chain.dry.right.data()};
    float* const work[2] = {chain.work.left.data(), chain.work.right.data()};
    float* const pre[2] = {chain.pre.left.data(), chain.pre.right.data()};
    // repairAndNotch ends by copying work into pre, so pre holds exactly what the strip receives.
    const float* const given[2] = {pre[0], pre[1]};
    chain.forEachSubBlock(frames, [&](int offset, int n) {
        // A null host buffer stays null instead of being offset into an invalid pointer.
        const float* const in[2] = {io.in[0] ? io.in[0] + offset : nullptr, io.in[1] ? io.in[1] + offset : nullptr};
        float* const out[2] = {io.out[0] ? io.out[0] + offset : nullptr, io.out[1] ? io.out[1] + offset : nullptr};
        dsp.repairAndNotch(v[ElderDsp::kClickSens], in, raw, work, pre, n);
        cleanup.run(chain.work, static_cast<std::size_t>(n));  // without an instance work stays pre
        dsp.blendOut(raw, given, work, out, n);
    });
    // Runs once per block, after every sub-block, so the carried histories are checked only at the
    // block's end.
    dsp.endBlock();
}

}  // namespace qv
