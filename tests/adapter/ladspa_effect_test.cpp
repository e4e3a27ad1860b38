// The module adapter over the fixture module, in process behind a real effect record.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <vector>

#include "fixture_module.h"
#include "qv/ladspa_effect.h"
#include "unit_support.h"

namespace vst = kiv::vst;
namespace ladspa = qv::ladspa;
using kiv::ParamKind;

namespace {

// Adapter over the fixture layout with no refinements, so each of the eight control inputs becomes
// a parameter as parsed from the ports.
class PlainFixture : public qv::LadspaEffect {
public:
    PlainFixture() : LadspaEffect(&fixture::descriptor, fixture::kModuleId, "Plain", vst::fourCC("QVfp"), {}) {}
};

// Exercises one refinement rule per entry: a choice list over Mode, a repeated id where only the
// later entry counts, a hidden port with its own default, an id matching no port, a default
// override, decimals on an integer port, and a null id.
std::vector<qv::ParamSpec> refinements() {
    return {
        {.id = "mode", .name = "Mode", .choices = {"a", "b", "c", "d", "e", "f", "g"}, .defaultValue = 0.0f},
        {.id = "gain_db__2", .name = "Ignored", .decimals = 3},
        {.id = "gain_db__2", .name = "Second Gain"},  // the last refinement of an id wins
        {.id = "hidden_level", .hidden = true, .defaultValue = 25.0f},
        {.id = "no_such_port", .name = "Nothing", .hidden = true},
        {.id = "frequency_hz", .defaultValue = 1000.0f},
        {.id = "steps", .decimals = 2},
        {.id = nullptr, .name = "No id"},
    };
}

class RefinedFixture : public qv::LadspaEffect {
public:
    RefinedFixture()
        : LadspaEffect(&fixture::descriptor, fixture::kModuleId, "Refined", vst::fourCC("QVfr"), refinements()) {}
};

// This id matches neither descriptor, so the adapter ends up with no descriptor and no parameters.
class MissingModule : public qv::LadspaEffect {
public:
    MissingModule() : LadspaEffect(&fixture::descriptor, 0x515699, "Missing", vst::fourCC("QVfm"), {}) {}
};

// Selects the port-less descriptor at index 0, leaving the adapter with nothing to process.
class NoAudioModule : public qv::LadspaEffect {
public:
    NoAudioModule() : LadspaEffect(&fixture::descriptor, fixture::kOtherModuleId, "No audio", vst::fourCC("QVfn"), {}) {}
};

// Outputs start at 7 so a test can tell whether the driver or the module wrote them. inPtrs and
// outPtrs are declared after in and out, so the vectors exist when their data() pointers are
// taken.
struct Stereo {
    Stereo(int frames, float inValue, float outValue = 7.0f)
        : in(2, std::vector<float>(static_cast<size_t>(frames), inValue)),
          out(2, std::vector<float>(static_cast<size_t>(frames), outValue)),
          inPtrs{in[0].data(), in[1].data()},
          outPtrs{out[0].data(), out[1].data()} {}
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtrs, outPtrs;
};

template <class T>
void run(Hosted<T>& p, float** in, float** out, int frames) {
    p.effect->processReplacing(p.effect, in, out, frames);
}

// calls() and gainReduction() persist across tests in one process. Each test builds this before
// its Hosted object, so counts made at creation start from zero.
struct ResetCalls {
    ResetCalls() { fixture::calls() = fixture::Calls{}; fixture::gainReduction() = 0.0f; }
};

TEST(PortNames, ParsedIntoNameUnitAndId) {
    struct Case {
        const char* port;
        const char* name;
        const char* unit;
        const char* id;
    };
    // Traced from the first case: the name is the text before " (", the unit is the text inside
    // the final parentheses, and the id lowercases the letters and digits of the whole string and
    // joins each run with one underscore. Leading and trailing symbols add nothing, as "+6dB
    // Headroom" and "--" show.
    const Case cases[] = {
        {"HPF (Hz, <30 off)", "HPF", "Hz, <30 off", "hpf_hz_30_off"},
        {"Dry/Wet Mix (%)", "Dry/Wet Mix", "%", "dry_wet_mix"},
        {"Mod Source (Off,A,B,C,D)", "Mod Source", "Off,A,B,C,D", "mod_source_off_a_b_c_d"},
        {"+6dB Headroom", "+6dB Headroom", "", "6db_headroom"},
        {"Ratio step", "Ratio step", "", "ratio_step"},
        // Only the first " (" is tried, and only when the name ends with ")".
        {"Gain (dB) (x)", "Gain", "dB) (x", "gain_db_x"},
        {"Gain (dB) x", "Gain (dB) x", "", "gain_db_x"},
        {"Gain(dB)", "Gain(dB)", "", "gain_db"},
        {"Empty ()", "Empty", "", "empty"},
        {" (x)", "", "x", "x"},
        {"", "", "", ""},
        {"--", "--", "", ""},
        // Bytes above 127 are not letters in the C class, whatever the locale.
        {"Ma\xC3\x9F (\xC2\xB0)", "Ma\xC3\x9F", "\xC2\xB0", "ma"},
        {"ABC xyz 09", "ABC xyz 09", "", "abc_xyz_09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // The stale starting values show that parsing overwrites all three outputs, even with an
        // empty result.
        std::string name = "stale", unit = "stale", id = "stale";
        qv::parsePortName(c.port, name, unit, id);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(id, c.id);
    }
    std::string name, unit, id;
    // A null port name yields three empty strings.
    qv::parsePortName(nullptr, name, unit, id);
    EXPECT_EQ(name + unit + id, "");
}

TEST(PortDefault, EveryDefaultPattern) {
    constexpr int B = ladspa::kHintBoundedBelow | ladspa::kHintBoundedAbove;
    constexpr int LOG = ladspa::kHintLogarithmic;
    struct Case {
        int hint;
        float lo, hi;
        double expected;
    };
    const Case cases[] = {
        {B | 0x040, -2.0f, 6.0f, -2.0},
        {B | 0x080, -2.0f, 6.0f, 0.0},
        {B | 0x0C0, -2.0f, 6.0f, 2.0},
        {B | 0x100, -2.0f, 6.0f, 4.0},
        {B | 0x140, -2.0f, 6.0f, 6.0},
        {B | 0x200, -2.0f, 6.0f, 0.0},
        {B | 0x240, -2.0f, 6.0f, 1.0},
        {B | 0x280, -2.0f, 6.0f, 100.0},
        {B | 0x2C0, -2.0f, 6.0f, 440.0},
        // Geometric between positive bounds.
        {B | LOG | 0x080, 1.0f, 1000.0f, std::pow(1000.0, 0.25)},
        {B | LOG | 0x0C0, 10.0f, 5000.0f, std::sqrt(10.0 * 5000.0)},
        {B | LOG | 0x100, 2.0f, 32.0f, 16.0},
        {B | LOG | 0x040, 2.0f, 32.0f, 2.0},
        // Logarithmic with a bound at or below zero: arithmetic.
        {B | LOG | 0x0C0, 0.0f, 100.0f, 50.0},
        {B | LOG | 0x080, -10.0f, 10.0f, -5.0},
        // No default, or a pattern that names none: the lower bound when bounded below.
        {B, 3.0f, 9.0f, 3.0},
        {ladspa::kHintBoundedAbove, 3.0f, 9.0f, 0.0},
        {ladspa::kHintBoundedBelow | 0x300, 3.0f, 9.0f, 3.0},
        {ladspa::kHintBoundedBelow | 0x340, 3.0f, 9.0f, 3.0},
        {ladspa::kHintBoundedBelow | 0x380, 3.0f, 9.0f, 3.0},
        {ladspa::kHintBoundedBelow | 0x3C0, 3.0f, 9.0f, 3.0},
        {0x3C0, 3.0f, 9.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hint);
        // The tolerance scales with the expected value: 440 allows 0.0044, while values below 1
        // allow 1e-5.
        const float v = qv::portDefault({c.hint, c.lo, c.hi});
        EXPECT_NEAR(v, c.expected, 1e-5 * std::max(1.0, std::fabs(c.expected)));
    }
}

// Rounds to nearest with halves going up (44100.5 gives 44101). Zero, negative and NaN rates give
// 0, and rates too large for a long, infinity among them, give LONG_MAX.
TEST(ModuleSampleRate, RoundedAndHeldInRange) {
    EXPECT_EQ(qv::moduleSampleRate(48000.0), 48000ul);
    EXPECT_EQ(qv::moduleSampleRate(44100.4), 44100ul);
    EXPECT_EQ(qv::moduleSampleRate(44100.5), 44101ul);
    EXPECT_EQ(qv::moduleSampleRate(0.0), 0ul);
    EXPECT_EQ(qv::moduleSampleRate(-5.0), 0ul);
    EXPECT_EQ(qv::moduleSampleRate(NAN), 0ul);
    EXPECT_EQ(qv::moduleSampleRate(3.4e38), static_cast<unsigned long>(LONG_MAX));
    EXPECT_EQ(qv::moduleSampleRate(INFINITY), static_cast<unsigned long>(LONG_MAX));
}

// Magnitudes up to 1 pass unchanged. Above that, the excess is bent by tanh: 3 gives 1 + tanh(2),
// about 1.964, so outputs stay below 2 and infinities land exactly on ±2.
TEST(SoftLimit, AboveFullScaleOnly) {
    std::vector<float> x = {3.0f, -3.0f, 1.0f, -1.0f, 0.5f, -0.25f, 1.0001f, INFINITY, -INFINITY, 1e30f};
    qv::softLimit(x.data(), static_cast<int>(x.size()));
    EXPECT_NEAR(x[0], 1.0 + std::tanh(2.0), 1e-6);
    EXPECT_NEAR(x[0], 1.964, 1e-3);
    EXPECT_NEAR(x[1], -1.0 - std::tanh(2.0), 1e-6);
    EXPECT_EQ(x[2], 1.0f);
    EXPECT_EQ(x[3], -1.0f);
    EXPECT_EQ(x[4], 0.5f);
    EXPECT_EQ(x[5], -0.25f);
    EXPECT_NEAR(x[6], 1.0001f, 1e-6);  // slope 1 at the knee
    EXPECT_EQ(x[7], 2.0f);
    EXPECT_EQ(x[8], -2.0f);
    EXPECT_LE(x[9], 2.0f);
}

// A NaN of either sign and any payload leaves as the positive quiet NaN
// 0x7fc00000, whatever block it is in.
TEST(SoftLimit, EveryNaNBecomesTheQuietPositiveNaN) {
    const std::uint32_t nanBits[] = {0x7fc00000u, 0xffc00000u, 0x7fc00123u, 0xffd00001u, 0x7fa00000u};
    for (const std::uint32_t bits : nanBits) {
        // The neighbouring samples check that only the NaN changes.
        std::vector<float> x = {0.5f, std::bit_cast<float>(bits), -0.25f};
        qv::softLimit(x.data(), static_cast<int>(x.size()));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(x[1]), 0x7fc00000u) << std::hex << bits;
        EXPECT_EQ(x[0], 0.5f);
        EXPECT_EQ(x[2], -0.25f);
    }
}

// host() exposes how the adapter sorted the ports; the unused third audio output still appears
// among the audio outputs.
TEST(Adapter, ParametersFromThePorts) {
    RecordingHost host;
    ResetCalls resetCalls;
    Hosted<PlainFixture> p;
    const auto& a = *p.plugin;
    ASSERT_EQ(a.host().descriptor(), fixture::descriptor(1));
    EXPECT_EQ(a.host().audioInPorts(), (std::vector<unsigned long>{0, 1}));
    EXPECT_EQ(a.host().audioOutPorts(), (std::vector<unsigned long>{2, 3, fixture::kExtraOut}));
    EXPECT_EQ(a.host().controlOutPorts(), (std::vector<unsigned long>{fixture::kReductionOut}));
    EXPECT_EQ(a.portIds, (std::vector<std::string>{"gain_db", "gain_db__2", "gain_db__3", "steps", "mode",
                                                   "frequency_hz", "switch", "hidden_level"}));
    struct Expected {
        ParamKind kind;
        const char* name;
        const char* label;
        float min, max, defaultValue;
        bool logarithmic;
        int decimals;
        const char* display;
    };
    // Gain's default 0 is the middle of -24..24. Frequency's 632.455532 is the geometric middle of
    // its logarithmic range, sqrt(20 × 20000). The toggled Switch with default 1 shows as "On".
    const Expected expected[] = {
        {ParamKind::Continuous, "Gain", "dB", -24, 24, 0, false, 1, "0.0"},
        {ParamKind::Continuous, "Gain", "dB", -24, 24, 0, false, 1, "0.0"},
        {ParamKind::Continuous, "Gain", "dB", -24, 24, 0, false, 1, "0.0"},
        // Bounds -0.5..3.7 truncate to 0..3; the default 3.7 rounds to 4 and shows as 3.
        {ParamKind::Integer, "Steps", "", 0, 3, 4, false, 0, "3"},
        {ParamKind::Integer, "Mode", "", -4, 2, 0, false, 0, "0"},
        {ParamKind::Continuous, "Frequency", "Hz", 20, 20000, 632.455532f, true, 1, "632.5"},
        {ParamKind::Toggle, "Switch", "", 0, 1, 1, false, 2, "On"},
        {ParamKind::Continuous, "Hidden Level", "%", 0, 100, 100, false, 1, "100.0"},
    };
    ASSERT_EQ(a.numParameters(), 8);
    EXPECT_EQ(p.effect->numParams, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const kiv::Parameter& param = a.parameters[static_cast<size_t>(i)];
        const Expected& e = expected[i];
        EXPECT_EQ(param.id, a.portIds[static_cast<size_t>(i)]);
        EXPECT_EQ(param.kind, e.kind);
        EXPECT_EQ(param.name, e.name);
        EXPECT_EQ(param.label, e.label);
        EXPECT_EQ(param.min, e.min);
        EXPECT_EQ(param.max, e.max);
        EXPECT_NEAR(param.defaultValue, e.defaultValue, 1e-3);
        EXPECT_EQ(param.logarithmic, e.logarithmic);
        EXPECT_EQ(param.decimals, e.decimals);
        EXPECT_EQ(param.skew, 1.0f);
        EXPECT_TRUE(param.automatable);
        EXPECT_EQ(p.text(vst::kOpGetParamDisplay, i), e.display);
        // With no refinements, each port maps to the parameter of the same index with no value
        // offset.
        EXPECT_EQ(a.paramIndex[static_cast<size_t>(i)], i);
        EXPECT_EQ(a.valueOffsets[static_cast<size_t>(i)], 0.0f);
    }
    EXPECT_EQ(a.host().controlCount(), 8u);
    EXPECT_EQ(a.host().controlOutCount(), 1u);
    // Identity of every adapter plug-in.
    EXPECT_EQ(a.version, 1000);
    EXPECT_EQ(a.tailSize, 1);
    EXPECT_STREQ(a.vendor, "Quill Varden");
    EXPECT_EQ(p.effect->uniqueID, vst::fourCC("QVfp"));
    // This plain fixture refuses host bypass.
    EXPECT_EQ(p.dispatch(vst::kOpSetBypass, 0, 1), 0);
    EXPECT_FALSE(p.plugin->canBypass());
}

TEST(Adapter, RefinementsOverrideAndHide) {
    RecordingHost host;
    ResetCalls resetCalls;
    Hosted<RefinedFixture> p;
    const auto& a = *p.plugin;
    ASSERT_EQ(a.numParameters(), 7);
    // Port 7, hidden_level, is hidden, so it maps to -1 and the parameter count drops to seven.
    EXPECT_EQ(a.paramIndex, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, -1}));
    EXPECT_EQ(a.parameters[1].name, "Second Gain");
    EXPECT_EQ(a.parameters[1].decimals, 1);
    EXPECT_EQ(a.parameters[3].decimals, 2);  // decimals override any kind
    EXPECT_EQ(a.parameters[3].kind, ParamKind::Integer);
    // Seven choices over a -4..2 port with default 0: index 4, offset -4.
    const kiv::Parameter& mode = a.parameters[4];
    EXPECT_EQ(mode.kind, ParamKind::Choice);
    EXPECT_EQ(mode.id, "mode");
    EXPECT_EQ(mode.choices.size(), 7u);
    EXPECT_EQ(mode.defaultValue, 4.0f);
    EXPECT_EQ(a.valueOffsets[4], -4.0f);
    EXPECT_EQ(p.text(vst::kOpGetParamDisplay, 4), "e");
    EXPECT_FLOAT_EQ(a.parameters[5].defaultValue, 1000.0f);
    // fixedValues is indexed by port and carries the refined default for the frequency port and
    // the hidden port alike.
    EXPECT_EQ(a.fixedValues[5], 1000.0f);
    EXPECT_EQ(a.fixedValues[7], 25.0f);
    for (const auto& param : a.parameters) EXPECT_NE(param.name, "Nothing");

    // The module sees lower bound + choice index, and the hidden port's default.
    Stereo b(16, 0.5f);
    // Normalized 0 picks choice 0, which reaches the module as -4 + 0 = -4; the hidden port stays
    // at its refined 25.
    p.effect->setParameter(p.effect, 4, 0.0f);
    run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
    EXPECT_EQ(fixture::calls().controls[fixture::kMode], -4.0f);
    EXPECT_EQ(fixture::calls().controls[fixture::kHiddenPort], 25.0f);
    EXPECT_EQ(fixture::calls().controls[fixture::kSwitch], 1.0f);
    // Normalized 1 picks choice 6, giving -4 + 6 = 2.
    p.effect->setParameter(p.effect, 4, 1.0f);
    // Over -24..24, 0.625 maps to -24 + 0.625 × 48 = 6 dB.
    p.effect->setParameter(p.effect, 0, 0.625f);  // +6 dB
    run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
    EXPECT_EQ(fixture::calls().controls[fixture::kMode], 2.0f);
    EXPECT_EQ(fixture::calls().controls[fixture::kGain], 6.0f);
    EXPECT_EQ(fixture::calls().controls[fixture::kHiddenPort], 25.0f);
    // 0.5 × 10^(6/20) is about 0.998, below full scale, so the soft limit leaves it exact.
    EXPECT_NEAR(b.out[0][15], 0.5 * std::pow(10.0, 6.0 / 20.0), 1e-6);
}

// The controls are written only after a parameter store, yet every new
// instance (a rate change connects fresh controls at the ports' defaults) and
// every reset runs with the parameters' values, as does the block after a store.
TEST(Adapter, ControlsFollowTheParametersAcrossNewInstances) {
    RecordingHost host;
    ResetCalls resetCalls;
    Hosted<RefinedFixture> p;
    Stereo b(16, 0.5f);
    p.effect->setParameter(p.effect, 4, 1.0f);
    p.effect->setParameter(p.effect, 0, 0.625f);  // +6 dB
    run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
    // Each rate change makes a new instance. The following block must still see mode 2 and +6 dB,
    // and so must the block after a reset.
    for (float rate : {96000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rate);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
        EXPECT_EQ(fixture::calls().lastRate, static_cast<unsigned long>(rate));
        EXPECT_EQ(fixture::calls().controls[fixture::kMode], 2.0f);
        EXPECT_EQ(fixture::calls().controls[fixture::kGain], 6.0f);
        p.dispatch(vst::kOpMainsChanged, 0, 1);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
        EXPECT_EQ(fixture::calls().controls[fixture::kGain], 6.0f);
    }
    p.effect->setParameter(p.effect, 4, 0.0f);
    // A later store still reaches the module at the next block.
    run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
    EXPECT_EQ(fixture::calls().controls[fixture::kMode], -4.0f);
}

TEST(Adapter, MissingModuleOrAudioPortsLeaveTheDriversOutput) {
    RecordingHost host;
    ResetCalls resetCalls;
    {
        Hosted<MissingModule> p;
        EXPECT_EQ(p.plugin->host().descriptor(), nullptr);
        EXPECT_EQ(p.effect->numParams, 0);
        Stereo b(8, 0.5f);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 8);
        // Outputs that started at 7 are zeroed, though no module ran.
        EXPECT_EQ(b.out[1][7], 0.0f);  // cleared by the driver
        // In place, the driver leaves the shared buffers holding the input.
        run(p, b.inPtrs.data(), b.inPtrs.data(), 8);
        EXPECT_EQ(b.in[1][7], 0.5f);  // in place: the input stays
    }
    {
        Hosted<NoAudioModule> p;
        ASSERT_EQ(p.plugin->host().descriptor(), fixture::descriptor(0));
        Stereo b(8, 0.5f);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 8);
        EXPECT_EQ(b.out[0][0], 0.0f);
    }
    // Neither adapter ever creates an instance.
    EXPECT_EQ(fixture::calls().instantiate, 0);
}

TEST(Adapter, InstanceLifecycle) {
    RecordingHost host;
    ResetCalls resetCalls;
    const auto& calls = fixture::calls();
    {
        Hosted<PlainFixture> p;
        // Creation, 44100 Hz: instantiate 1, activate 1. Rate 48000: cleanup 1, instantiate 2,
        // activate 2. Reset: activate 3.
        EXPECT_EQ(calls.instantiate, 1);  // prepared at creation, at the default rate
        EXPECT_EQ(calls.lastRate, 44100ul);
        EXPECT_EQ(calls.activate, 1);
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.0f);  // prepared again (instantiate, activate)
        EXPECT_EQ(calls.cleanup, 1);
        p.dispatch(vst::kOpMainsChanged, 0, 1);  // reset (activate)
        EXPECT_EQ(calls.instantiate, 2);
        EXPECT_EQ(calls.lastRate, 48000ul);
        EXPECT_EQ(calls.activate, 3);
        Stereo b(64, 0.25f);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 64);
        EXPECT_EQ(calls.run, 1);
        EXPECT_EQ(calls.lastFrames, 64ul);
        // The gain port defaults to 0 dB, a factor of 1, so 0.25 passes through unchanged.
        EXPECT_EQ(b.out[0][63], 0.25f);

        // A block-size change prepares again with the same rate: the instance stays.
        p.dispatch(vst::kOpSetBlockSize, 0, 32);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 32);
        EXPECT_EQ(calls.instantiate, 2);
        EXPECT_EQ(calls.activate, 3);

        // A rate change replaces it.
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 96000.0f);
        run(p, b.inPtrs.data(), b.outPtrs.data(), 32);
        EXPECT_EQ(calls.cleanup, 2);
        EXPECT_EQ(calls.instantiate, 3);
        EXPECT_EQ(calls.lastRate, 96000ul);
        EXPECT_EQ(calls.activate, 4);

        // Rate 0 is refused by this module: no instance, the driver's output stays.
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 0.0f);
        Stereo c(32, 0.5f);
        run(p, c.inPtrs.data(), c.outPtrs.data(), 32);
        EXPECT_EQ(calls.cleanup, 3);
        EXPECT_EQ(calls.instantiate, 4);
        EXPECT_EQ(p.plugin->host().instance(), nullptr);
        EXPECT_EQ(c.out[0][0], 0.0f);
        run(p, c.inPtrs.data(), c.inPtrs.data(), 32);
        EXPECT_EQ(c.in[0][0], 0.5f);
        // Neither block at rate 0 ran the module, so the count stays at the 3 from the earlier
        // blocks.
        EXPECT_EQ(calls.run, 3);
        p.dispatch(vst::kOpMainsChanged, 0, 1);  // reset without an instance
        // The largest rate a host can send is held in range.
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 3.4e38f);
        run(p, c.inPtrs.data(), c.outPtrs.data(), 32);
        EXPECT_EQ(calls.lastRate, static_cast<unsigned long>(LONG_MAX));
        EXPECT_EQ(calls.run, 4);
    }
    // Five instantiations, one refused, and four releases including the last instance at
    // destruction.
    EXPECT_EQ(calls.cleanup, calls.instantiate - 1);  // every instance made was released
}

// The module always gets four channels: a null channel of the host's arrays
// reads as silence or writes nowhere (the block driver's rule); without a
// channel array the outputs stay as the driver leaves them.
TEST(Adapter, NullChannelsReadAsSilenceOrAreNotWritten) {
    RecordingHost host;
    ResetCalls resetCalls;
    Hosted<PlainFixture> p;
    Stereo b(16, 0.5f);
    // The null second input reads as silence, so the second output becomes 0 × gain.
    float* ins[2] = {b.in[0].data(), nullptr};
    run(p, ins, b.outPtrs.data(), 16);
    EXPECT_EQ(fixture::calls().run, 1);
    EXPECT_EQ(b.out[0][0], 0.5f);
    EXPECT_EQ(b.out[1][0], 0.0f);
    // The module still runs with no first output, and the second output, preset to 9, gets 0.5.
    float* outs[2] = {nullptr, b.out[1].data()};
    b.out[1].assign(16, 9.0f);
    run(p, b.inPtrs.data(), outs, 16);
    EXPECT_EQ(fixture::calls().run, 2);
    EXPECT_EQ(b.out[1][15], 0.5f);
    run(p, nullptr, b.outPtrs.data(), 16);
    run(p, b.inPtrs.data(), nullptr, 16);
    // Neither block with a null channel array ran the module; the block without inputs left the
    // first output at 0.
    EXPECT_EQ(fixture::calls().run, 2);
    EXPECT_EQ(b.out[0][0], 0.0f);
    run(p, b.inPtrs.data(), b.outPtrs.data(), 16);
    EXPECT_EQ(fixture::calls().run, 3);
}

TEST(Adapter, OutputIsSoftlyLimited) {
    RecordingHost host;
    ResetCalls resetCalls;
    Hosted<PlainFixture> p;
    Stereo b(4, 0.0f);
    // At the default 0 dB gain the output is the input after softLimit alone: ±3 bend to about
    // ±1.964, while 1 and -0.5 pass unchanged.
    const float in[4] = {3.0f, -3.0f, 1.0f, -0.5f};
    for (int i = 0; i < 4; ++i) b.in[0][i] = b.in[1][i] = in[i];
    run(p, b.inPtrs.data(), b.outPtrs.data(), 4);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(b.out[ch][0], 1.0 + std::tanh(2.0), 1e-6);
        EXPECT_NEAR(b.out[ch][1], -1.0 - std::tanh(2.0), 1e-6);
        EXPECT_EQ(b.out[ch][2], 1.0f);
        EXPECT_EQ(b.out[ch][3], -0.5f);
    }
}

}  // namespace
