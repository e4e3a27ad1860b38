// QV-Kapok: mastering chain of three module stages (tube strip, bus
// compressor, saturator) with dry/wet, peak guard, bypass and output gain;
// the signal path is KapokChain. It carries the key bus, but the stages'
// modulation sources stay off.
#include "kapok/kapok_chain.h"
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "qv_hazel/qv_hazel.h"
#include "qv_juniper/qv_juniper.h"
#include "qv_quince/qv_quince.h"

namespace {

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kToggle = kiv::ParamKind::Toggle;

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic
    {"output_db", "Output", kContinuous, -24, 0, 0, "dB", 1, false},
    {"tone_pct", "Tone", kContinuous, -100, 100, 0, "%", 0, false},
    {"glue_pct", "Glue", kContinuous, 0, 100, 0, "%", 0, false},
    {"sat_drive_db", "Sat Drive", kContinuous, 0, 24, 0, "dB", 1, false},
    {"mix_pct", "Mix", kContinuous, 0, 100, 100, "%", 0, false},
    {"ceiling_db", "Ceiling", kContinuous, -12, 0, -0.3f, "dB", 1, false},
    {"tube_drive", "Tube Drive", kContinuous, 0, 10, 0, "", 1, false},
    {"bass_db", "Bass", kContinuous, -6, 6, 0, "dB", 1, false},
    {"air_db", "Air", kContinuous, -6, 6, 0, "dB", 1, false},
    {"low_cut_hz", "Low Cut", kContinuous, 20, 140, 20, "Hz", 0, true},
    {"tube_on", "Tube", kToggle, 0, 1, 0, "", 2, false},
    {"bus_on", "Bus Comp", kToggle, 0, 1, 0, "", 2, false},
    {"sat_on", "Saturation", kToggle, 0, 1, 0, "", 2, false},
    {"clip_on", "Peak Guard", kToggle, 0, 1, 1, "", 2, false},
    {"bypass", "Bypass", kToggle, 0, 1, 0, "", 2, false},
    {"eq_first", "EQ First", kToggle, 0, 1, 0, "", 2, false},
    {"opto_pct", "Opto", kContinuous, 0, 100, 0, "%", 0, false},
};
static_assert(std::size(kParameters) == qv::KapokChain::kParamCount);

// Output, Tone, Glue, Sat Drive, Mix, Ceiling, Tube Drive, Bass, Air, Low Cut,
// Tube, Bus Comp, Saturation, Peak Guard, Bypass, EQ First, Opto.
constexpr float kCleanPrint[] = {0, 0, 0, 0, 100, -0.3f, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0};
constexpr float kTubeFinish[] = {-2, 0, 0, 0, 100, -0.3f, 2, 0, 1, 20, 1, 0, 0, 1, 0, 0, 25};
constexpr float kDrumPrint[] = {-2, 0, 55, 3, 100, -0.3f, 2, 0, 1, 20, 0, 1, 1, 1, 0, 0, 25};
constexpr float kSampleWarm[] = {-2, 0, 55, 2, 100, -0.3f, 1, 1, 0, 20, 1, 0, 1, 1, 0, 0, 25};
const kiv::ProgramRow kPrograms[] = {{"Clean Print", kCleanPrint},
                                     {"Tube Finish", kTubeFinish},
                                     {"Drum Print", kDrumPrint},
                                     {"Sample Warm", kSampleWarm}};

}  // namespace

class QVKapok final : public kiv::Plugin {
public:
    QVKapok() : chain(qv_hazel_descriptor(0), qv_juniper_descriptor(0), qv_saturator_descriptor()) {
        effectName = "QV-Kapok";
        uniqueId = kiv::vst::fourCC("QVka");
        version = 100;
        tailSize = 1;
        kiv::addParameters(*this, kParameters);
        kiv::addPrograms(*this, kPrograms);
    }

    // Also at a rate no stage accepts: every slot then passes through, and
    // the mix, peak guard, bypass and output gain still work.
    void prepare(double rate, int maxBlockSize) override {
        chain.prepare(rate, maxBlockSize);
        reset();
    }
    void reset() override { chain.reset(values.read(*this)); }
    void process(kiv::ProcessContext& context) override {
        chain.process(values.read(*this), kiv::stereoChannels(context), context.frames);
    }

private:
    qv::KapokChain chain;
    kiv::PlainValueCache<qv::KapokChain::Values> values;
};

KIV_PLUGIN_ENTRY(QVKapok)
