// QV-Elder: restoration chain. Click repair and hum notches (ElderDsp), the
// channel strip qv_birch as its cleanup stage (filters and downward
// expander), then cleanup, mix, residue, bypass and output.
#include <cmath>

#include "elder/elder_dsp.h"
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "qv/stage_chain.h"
#include "qv_birch/birch_instance.h"
#include "qv_birch/qv_birch.h"

namespace {

using qv::ElderDsp;
constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kToggle = kiv::ParamKind::Toggle;

// id, name, kind, min, max, default, unit, decimals, logarithmic; "Hum", a
// choice, goes between the two tables.
const kiv::ParamRow kBeforeHum[] = {
    {"output_db", "Output", kContinuous, -24, 6, 0, "dB", 1, false},
    {"click_sensitivity", "Click Sens", kContinuous, 0, 100, 0, "%", 0, false},
};
const kiv::ParamRow kAfterHum[] = {
    {"hum_depth", "Hum Depth", kContinuous, 0, 100, 100, "%", 0, false},
    {"low_cut_hz", "Low Cut", kContinuous, 20, 150, 20, "Hz", 0, true},
    {"high_cut_hz", "High Cut", kContinuous, 3000, 16000, 16000, "Hz", 0, true},
    {"gate_dial", "Gate Dial", kContinuous, -30, 10, -30, "", 1, false},
    {"gate_range", "Gate Range", kContinuous, 0, 24, 0, "", 1, false},
    {"gate_release_ms", "Gate Release", kContinuous, 100, 2000, 100, "ms", 0, true},
    {"cleanup_on", "Cleanup", kToggle, 0, 1, 0, "", 2, false},
    {"mix_pct", "Mix", kContinuous, 0, 100, 100, "%", 0, false},
    {"residue", "Residue", kToggle, 0, 1, 0, "", 2, false},
    {"bypass", "Bypass", kToggle, 0, 1, 0, "", 2, false},
};
static_assert(std::size(kBeforeHum) + 1 + std::size(kAfterHum) == ElderDsp::kParamCount);

// Output, Click Sens, Hum, Hum Depth, Low Cut, High Cut, Gate Dial, Gate
// Range, Gate Release, Cleanup, Mix, Residue, Bypass.
constexpr float kNeutral[] = {0, 0, 0, 100, 20, 16000, -30, 0, 100, 0, 100, 0, 0};
constexpr float kVinyl50[] = {0, 65, 1, 100, 30, 16000, -30, 0, 100, 1, 100, 0, 0};
constexpr float kVinyl60[] = {0, 65, 2, 100, 30, 16000, -30, 0, 100, 1, 100, 0, 0};
constexpr float kQuietGaps[] = {0, 0, 0, 100, 30, 12000, -30, 8, 100, 1, 100, 0, 0};
const kiv::ProgramRow kPrograms[] = {
    {"Neutral", kNeutral}, {"Vinyl 50", kVinyl50}, {"Vinyl 60", kVinyl60}, {"Quiet Gaps", kQuietGaps}};

// The strip's controls this chain sets: filters, the downward expander, and
// everything else at a neutral value (equaliser flat, compressor at ratio 1,
// de-esser off). The rest keep their hint defaults.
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

}  // namespace

class QVElder final : public kiv::Plugin {
public:
    QVElder() {
        effectName = "QV-Elder";
        uniqueId = kiv::vst::fourCC("QVel");
        version = 100;
        initialDelay = 1;  // the click repair looks one frame ahead
        tailSize = 44100;
        kiv::addParameters(*this, kBeforeHum);
        addParameter(kiv::makeChoiceParameter("hum_mode", "Hum", {"Off", "50 Hz", "60 Hz"}, 0));
        kiv::addParameters(*this, kAfterHum);
        kiv::addPrograms(*this, kPrograms);
        for (const StageControl& c : kStageControls) stageValues[&c - kStageControls] = cleanup.controlAt(c.port);
    }

    // A rate that is not finite and positive prepares nothing, and nothing
    // runs. Outside 8 to 384 kHz the strip refuses to instantiate; the chain
    // keeps the failure text (cleanup.failure()) and its slot passes through.
    void prepare(double rate, int maxBlockSize) override {
        running = std::isfinite(rate) && rate > 0.0;
        if (!running) return;
        chain.prepare(rate, maxBlockSize, {&cleanup});
        dsp.sampleRate = rate;
        reset();
    }

    void reset() override {
        if (!running) return;
        cleanup.activate();
        dsp.reset(values());
    }

    void process(kiv::ProcessContext& context) override {
        if (!running) return;
        const ElderDsp::Values v = values();
        dsp.beginBlock(v);
        for (size_t k = 0; k < std::size(kStageControls); ++k) {
            const StageControl& c = kStageControls[k];
            if (stageValues[k]) *stageValues[k] = c.param < 0 ? c.fixed : v[static_cast<size_t>(c.param)];
        }
        const dsp::StereoChannels io = kiv::stereoChannels(context);
        float* const raw[2] = {chain.dry.left.data(), chain.dry.right.data()};
        float* const work[2] = {chain.work.left.data(), chain.work.right.data()};
        const float* const pre[2] = {chain.pre.left.data(), chain.pre.right.data()};
        chain.forEachSubBlock(context.frames, [&](int offset, int n) {
            const float* const in[2] = {io.in[0] ? io.in[0] + offset : nullptr, io.in[1] ? io.in[1] + offset : nullptr};
            float* const out[2] = {io.out[0] ? io.out[0] + offset : nullptr, io.out[1] ? io.out[1] + offset : nullptr};
            dsp.repairAndNotch(v[ElderDsp::kClickSens], in, raw, work, n);
            std::copy_n(work[0], n, chain.pre.left.data());
            std::copy_n(work[1], n, chain.pre.right.data());
            cleanup.run(chain.work, static_cast<size_t>(n));  // without an instance work stays pre
            dsp.blendOut(raw, pre, work, out, n);
        });
        dsp.endBlock();
    }

private:
    ElderDsp::Values values() const {
        ElderDsp::Values v{};
        kiv::readPlainValues(*this, v);
        return v;
    }

    // Declared before the chain: the scratch goes first, then the instance.
    qv::StageSlot cleanup{qv_birch_descriptor(0)};
    qv::StageChain chain;
    ElderDsp dsp;
    float* stageValues[std::size(kStageControls)] = {};
    bool running = false;
};

KIV_PLUGIN_ENTRY(QVElder)
