// QV-Elder: restoration chain. Click repair and hum notches, the channel
// strip qv_birch as its cleanup stage (filters and downward expander), then
// cleanup, mix, residue, bypass and output; the signal path is ElderChain.
#include "elder/elder_chain.h"
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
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

}  // namespace

class QVElder final : public kiv::Plugin {
public:
    QVElder() : chain(qv_birch_descriptor(0)) {
        effectName = "QV-Elder";
        uniqueId = kiv::vst::fourCC("QVel");
        version = 100;
        initialDelay = 1;  // the click repair looks one frame ahead
        tailSize = 44100;
        kiv::addParameters(*this, kBeforeHum);
        addParameter(kiv::makeChoiceParameter("hum_mode", "Hum", {"Off", "50 Hz", "60 Hz"}, 0));
        kiv::addParameters(*this, kAfterHum);
        kiv::addPrograms(*this, kPrograms);
    }

    // A rate that is not finite and positive prepares nothing, and nothing
    // runs; a rate the strip refuses leaves its slot passing through.
    void prepare(double rate, int maxBlockSize) override {
        chain.prepare(rate, maxBlockSize);
        reset();
    }
    void reset() override { chain.reset(values.read(*this)); }
    void process(kiv::ProcessContext& context) override {
        chain.process(values.read(*this), kiv::stereoChannels(context), context.frames);
    }

private:
    qv::ElderChain chain;
    kiv::PlainValueCache<ElderDsp::Values> values;
};

KIV_PLUGIN_ENTRY(QVElder)
