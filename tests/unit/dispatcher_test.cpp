/*
 * Tests the C entry points that the kiv wrapper gives a host: creating the effect record through
 * Hosted<T>, the dispatcher's opcodes, setParameter and getParameter, processReplacing, and the
 * barrier that stops exceptions from leaving them. Most tests declare a RecordingHost and then a
 * Hosted plug-in, and send opcodes through its dispatch and text helpers. They then read what the
 * fixture plug-ins from unit_support.h record: parameter changes, prepare and reset counts, and
 * plain and normalised values. Small subclasses in this file add what the fixtures lack: a
 * constructor that throws or counts, a synth, extra integer ranges, and operations that throw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "unit_support.h"

namespace vst = kiv::vst;

namespace {

// Counts CountingPlugin constructions; the test sets it to zero just before creating the plug-in,
// so a zero afterwards proves the constructor never ran.
int constructed = 0;
class CountingPlugin : public FixturePlugin {
public:
    CountingPlugin() { ++constructed; }
};

// A host that answers version 0 gets a null effect, and creation is refused before any plug-in
// object is built.
TEST(Creation, VersionZeroCreatesNothing) {
    RecordingHost host;
    host.versionAnswer = 0;
    constructed = 0;
    Hosted<CountingPlugin> p;
    EXPECT_EQ(p.effect, nullptr);
    EXPECT_EQ(constructed, 0);
}

TEST(Creation, WithoutCallbackThePluginIsCreated) {
    // With a null host callback the plug-in is still created and its host pointer stays null, so
    // processing must not depend on asking a host for time.
    Hosted<FixturePlugin> p(nullptr);
    ASSERT_NE(p.effect, nullptr);
    EXPECT_EQ(p.plugin->host, nullptr);
    float in[4] = {1, 1, 1, 1}, out[4];
    // Inputs and outputs each name the same buffer twice for the two channels, four frames long.
    float* ins[2] = {in, in};
    float* outs[2] = {out, out};
    p.effect->processReplacing(p.effect, ins, outs, 4);  // no host to ask for time
    EXPECT_EQ(p.plugin->processCalls, 1);
}

class ThrowingConstructor : public FixturePlugin {
public:
    ThrowingConstructor() { throw std::runtime_error("no"); }
};

// The exception from the plug-in's constructor is caught during creation and shows up only as a
// null effect.
TEST(Creation, ConstructorExceptionGivesNull) {
    RecordingHost host;
    Hosted<ThrowingConstructor> p;
    EXPECT_EQ(p.effect, nullptr);
}

TEST(Creation, EffectRecordIsFilledFromThePlugin) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    ASSERT_NE(p.effect, nullptr);
    const vst::Effect& e = *p.effect;
    EXPECT_EQ(e.magic, 0x56737450);
    EXPECT_EQ(e.dispatcher, &kiv::vstDispatcher);
    // Both process and processDoubleReplacing are null, so only float replacing processing is
    // offered; this matches kOpSetProcessPrecision refusing 1 further down.
    EXPECT_EQ(e.process, nullptr);
    EXPECT_EQ(e.setParameter, &kiv::vstSetParameter);
    EXPECT_EQ(e.getParameter, &kiv::vstGetParameter);
    EXPECT_EQ(e.processReplacing, &kiv::vstProcessReplacing);
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
    // The fixture has three programs, while BypassFixture, which has no program list, still
    // reports one program.
    EXPECT_EQ(e.numPrograms, 3);
    EXPECT_EQ(e.numParams, FixturePlugin::kCount);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.flags, 0x30);
    EXPECT_EQ(e.initialDelay, 3);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_EQ(e.object, p.plugin);
    EXPECT_EQ(e.uniqueID, 0x51566678);  // 'QVfx'
    EXPECT_EQ(e.version, 1000);
    // The plug-in keeps a pointer back to its own effect record, and object points to the plug-in,
    // so each entry point can find its plug-in from the record alone.
    EXPECT_EQ(p.plugin->effect, p.effect);

    Hosted<BypassFixture> b;
    EXPECT_EQ(b.effect->numPrograms, 1);
}

class Synth : public BypassFixture {
public:
    // Setting isSynth changes several answers: flags go from 0x30 to 0x130, the category from 1 to
    // 2, MIDI input channels from 0 to 16, and canDo "receiveVstMidiEvent" from -1 to 1.
    Synth() { isSynth = true; }
};

TEST(Dispatcher, SynthFlagCategoryAndMidiChannels) {
    RecordingHost host;
    Hosted<Synth> s;
    EXPECT_EQ(s.effect->flags, 0x130);
    EXPECT_EQ(s.dispatch(vst::kOpGetPlugCategory), 2);
    EXPECT_EQ(s.dispatch(vst::kOpGetNumMidiInputChannels), 16);
    EXPECT_EQ(s.dispatch(vst::kOpGetNumMidiOutputChannels), 0);
    char text[] = "receiveVstMidiEvent";
    EXPECT_EQ(s.dispatch(vst::kOpCanDo, 0, 0, text), 1);
}

// Without a program list there is one program named Default at index 0. Other indexes answer 0
// with an empty name, and the answer for index 0 does not depend on a text buffer being given.
TEST(Dispatcher, ProgramsWithoutAProgramList) {
    RecordingHost host;
    Hosted<BypassFixture> p;
    EXPECT_EQ(p.dispatch(vst::kOpGetProgram), 0);
    EXPECT_EQ(p.text(vst::kOpGetProgramName), "Default");
    intptr_t answer = 0;
    EXPECT_EQ(p.text(vst::kOpGetProgramNameIndexed, 0, &answer), "Default");
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(p.text(vst::kOpGetProgramNameIndexed, 1, &answer), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(p.dispatch(vst::kOpGetProgramNameIndexed, 0, 0, nullptr), 1);
    EXPECT_EQ(p.dispatch(vst::kOpGetProgramNameIndexed, -1, 0, nullptr), 0);
    // Selecting the only program is not a program change, so no reset is requested.
    p.dispatch(vst::kOpSetProgram, 0, 0);
    EXPECT_FALSE(p.plugin->resetPending.load());
}

// A program change goes through the parameters' plain values. Program 1 sets three parameters,
// records one change for each, leaves kLongName alone and requests a reset.
TEST(Dispatcher, ProgramChangeAppliesPlainValues) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    const float longNameBefore = f.normalizedValue(FixturePlugin::kLongName);

    p.dispatch(vst::kOpSetProgram, 0, 1);  // "Short": three values
    EXPECT_EQ(p.dispatch(vst::kOpGetProgram), 1);
    EXPECT_EQ(p.text(vst::kOpGetProgramName), "Short");
    ASSERT_EQ(f.changes.size(), 3u);
    EXPECT_FLOAT_EQ(f.changes[0].plain, 6.0f);
    EXPECT_NEAR(f.changes[1].plain, 200.0f, 0.01f);
    EXPECT_NEAR(f.changes[2].plain, 50.0f, 1e-4f);
    EXPECT_EQ(f.normalizedValue(FixturePlugin::kLongName), longNameBefore);
    EXPECT_TRUE(f.resetPending.load());

    // Out-of-range program values are clamped through the parameter's range.
    f.changes.clear();
    // Program 2 stores out-of-range plain values, which the ranges clamp to -24, 20000 and 10. It
    // writes six parameters, and its name is cut to 24 characters in both name opcodes.
    p.dispatch(vst::kOpSetProgram, 0, 2);
    EXPECT_FLOAT_EQ(f.plainValue(FixturePlugin::kGain), -24.0f);
    EXPECT_FLOAT_EQ(f.plainValue(FixturePlugin::kFrequency), 20000.0f);
    EXPECT_FLOAT_EQ(f.plainValue(FixturePlugin::kSteps), 10.0f);
    EXPECT_EQ(f.changes.size(), 6u);
    EXPECT_EQ(p.text(vst::kOpGetProgramName).size(), 24u);
    EXPECT_EQ(p.text(vst::kOpGetProgramNameIndexed, 2), "A program name longer th");

    // Indexes outside the list, also beyond int range, change nothing.
    for (intptr_t bad : {intptr_t{3}, intptr_t{-1}, intptr_t{INT32_MIN}}) {
        p.dispatch(vst::kOpSetProgram, 0, bad);
        EXPECT_EQ(p.dispatch(vst::kOpGetProgram), 2);
    }
    // On 64-bit builds 2^32 + 1 would become 1 if narrowed to int; the program count stays 2, so
    // the index is checked at full width.
    if (sizeof(intptr_t) > 4) {
        p.dispatch(vst::kOpSetProgram, 0, static_cast<intptr_t>((int64_t{1} << 32) + 1));  // would narrow to 1
        EXPECT_EQ(p.dispatch(vst::kOpGetProgram), 2);
    }
}

TEST(Dispatcher, ParameterTextsAreCutAndBadIndexesWriteNothing) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    // Parameter names and labels are cut to 31 characters.
    EXPECT_EQ(p.text(vst::kOpGetParamName, FixturePlugin::kLongName), "A parameter name of forty chara");
    EXPECT_EQ(p.text(vst::kOpGetParamName, FixturePlugin::kLongName).size(), 31u);
    EXPECT_EQ(p.text(vst::kOpGetParamLabel, FixturePlugin::kLongName).size(), 31u);
    EXPECT_EQ(p.text(vst::kOpGetParamLabel, FixturePlugin::kGain), "dB");
    EXPECT_EQ(p.text(vst::kOpGetParamDisplay, FixturePlugin::kGain), "0.0");
    EXPECT_EQ(p.text(vst::kOpGetParamDisplay, FixturePlugin::kFrequency), "1000");
    EXPECT_EQ(p.text(vst::kOpGetParamDisplay, FixturePlugin::kMode), "LP");
    EXPECT_EQ(p.text(vst::kOpGetParamDisplay, FixturePlugin::kSwitch), "On");
    for (int32_t op : {vst::kOpGetParamName, vst::kOpGetParamLabel, vst::kOpGetParamDisplay}) {
        for (int32_t bad : {-1, int32_t{FixturePlugin::kCount}, INT32_MAX}) {
            EXPECT_EQ(p.text(op, bad), "") << op << " " << bad;
        }
        // A null text pointer answers 0 for each of the three opcodes and writes nothing.
        EXPECT_EQ(p.dispatch(op, 0, 0, nullptr), 0);  // null text pointer: nothing written
    }
}

// Preparation runs on the dispatcher's thread: at creation with the defaults,
// and at once for a rate or block size that differs from the prepared one.
// Resume prepares only what is not prepared, then resets.
TEST(Dispatcher, SampleRateBlockSizeAndResume) {
    // Counts traced: creation prepares once at 44100 Hz and 128. NaN, infinite and negative rates
    // are ignored. A rate of 0 is accepted and prepares (2). 96000 twice prepares once (3), and
    // block size 256 makes it 4.
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    EXPECT_EQ(f.prepareCalls, 1);
    EXPECT_EQ(f.preparedRate, 44100.0);
    EXPECT_EQ(f.preparedBlock, 128);
    EXPECT_TRUE(f.prepared);
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -48000.0f}) {
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, bad);
        EXPECT_EQ(f.sampleRate, 44100.0);
    }
    EXPECT_EQ(f.prepareCalls, 1);
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(f.sampleRate, 0.0);
    EXPECT_EQ(f.prepareCalls, 2);
    EXPECT_EQ(f.preparedRate, 0.0);
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 96000.0f);
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 96000.0f);  // the same rate again: nothing to do
    EXPECT_EQ(f.prepareCalls, 3);
    p.dispatch(vst::kOpSetBlockSize, 0, 256);
    EXPECT_EQ(f.blockSize, 256);
    EXPECT_EQ(f.prepareCalls, 4);
    EXPECT_EQ(f.preparedRate, 96000.0);
    EXPECT_EQ(f.preparedBlock, 256);

    // Turning off does nothing; each turn-on resets without preparing, because rate and block size
    // are already prepared.
    p.dispatch(vst::kOpMainsChanged, 0, 0);
    EXPECT_EQ(f.prepareCalls, 4);
    EXPECT_EQ(f.resetCalls, 0);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    EXPECT_EQ(f.prepareCalls, 4);
    EXPECT_EQ(f.resetCalls, 2);

    // A new block size prepares at once (5), so the resume after it only resets.
    p.dispatch(vst::kOpSetBlockSize, 0, 512);
    EXPECT_EQ(f.prepareCalls, 5);
    EXPECT_EQ(f.preparedBlock, 512);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    EXPECT_EQ(f.prepareCalls, 5);
    EXPECT_EQ(f.resetCalls, 3);

    // No block size named: the default is prepared, the driver raises it.
    p.dispatch(vst::kOpSetBlockSize, 0, -5);
    // The negative size is stored as 0, and the prepare uses the default block of 128.
    EXPECT_EQ(f.blockSize, 0);
    EXPECT_EQ(f.prepareCalls, 6);
    EXPECT_EQ(f.preparedBlock, 128);
    EXPECT_TRUE(f.prepared);
}

// Each case gives the dispatcher's answer and, when that answer is 1, the plain value expected
// afterwards; a refused string must leave the normalised value unchanged.
TEST(Dispatcher, StringToParameter) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    struct Case {
        int index;
        const char* text;
        intptr_t answer;
        float plain;  // expected plain value afterwards when answered 1
    } cases[] = {
        {FixturePlugin::kMode, "HP", 1, 1.0f},
        {FixturePlugin::kMode, "HP+Band", 1, 0.0f},
        {FixturePlugin::kMode, "hp", 0, 0.0f},
        {FixturePlugin::kMode, "HP ", 0, 0.0f},
        {FixturePlugin::kGain, "-3.5 dB", 1, -3.5f},
        {FixturePlugin::kGain, "12dB", 1, 12.0f},
        {FixturePlugin::kGain, "abc", 0, 0.0f},
        {FixturePlugin::kGain, "", 0, 0.0f},
        {FixturePlugin::kGain, "nan", 0, 0.0f},
        {FixturePlugin::kGain, "1e9", 1, 24.0f},
        {FixturePlugin::kSteps, "7", 1, 7.0f},
        {FixturePlugin::kEmptyChoice, "x", 0, 0.0f},
        {-1, "1", 0, 0.0f},
        {FixturePlugin::kCount, "1", 0, 0.0f},
    };
    for (const auto& c : cases) {
        // The value before is read only for valid indexes, so -1 and kCount never reach
        // normalizedValue.
        const float before = f.isValidParameter(c.index) ? f.normalizedValue(c.index) : 0.0f;
        char text[64];
        // Each literal is copied into a writable local buffer before it is passed as the
        // dispatcher's pointer argument.
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(p.dispatch(vst::kOpStringToParameter, c.index, 0, text), c.answer) << c.text;
        if (c.answer == 1) {
            EXPECT_NEAR(f.plainValue(c.index), c.plain, 1e-4f) << c.text;
        } else if (f.isValidParameter(c.index)) {
            EXPECT_EQ(f.normalizedValue(c.index), before) << c.text;
        }
    }
    EXPECT_EQ(p.dispatch(vst::kOpStringToParameter, 0, 0, nullptr), 0);
}

TEST(Dispatcher, PinProperties) {
    RecordingHost host;
    // Index 5 is below the parameter count yet refused, which shows the pin opcodes use the index
    // as a channel number.
    Hosted<FixturePlugin> p;  // ten parameters: the index is checked against the two channels
    struct Case {
        int32_t opcode;
        int32_t index;
        intptr_t answer;
        const char* label;
        const char* shortLabel;
        int32_t flags;
    } cases[] = {
        {vst::kOpGetInputProperties, 0, 1, "In 1", "In1", 3},
        {vst::kOpGetInputProperties, 1, 1, "In 2", "In2", 1},
        {vst::kOpGetOutputProperties, 0, 1, "Out 1", "Out1", 3},
        {vst::kOpGetOutputProperties, 1, 1, "Out 2", "Out2", 1},
        {vst::kOpGetInputProperties, 2, 0, "", "", 0},
        {vst::kOpGetOutputProperties, 5, 0, "", "", 0},
        {vst::kOpGetInputProperties, -1, 0, "", "", 0},
    };
    for (const auto& c : cases) {
        vst::PinProperties pin;
        // Filling with 0x5A shows which fields were written: answered pins must have zeroed
        // arrangementType and future[47], and refused ones keep 0x5A5A5A5A in flags.
        std::memset(&pin, 0x5A, sizeof pin);
        EXPECT_EQ(p.dispatch(c.opcode, c.index, 0, &pin), c.answer);
        if (c.answer) {
            EXPECT_STREQ(pin.label, c.label);
            EXPECT_STREQ(pin.shortLabel, c.shortLabel);
            EXPECT_EQ(pin.flags, c.flags);
            EXPECT_EQ(pin.arrangementType, 0);
            EXPECT_EQ(pin.future[47], 0);
        } else {
            EXPECT_EQ(pin.flags, 0x5A5A5A5A);  // untouched
        }
    }
    EXPECT_EQ(p.dispatch(vst::kOpGetInputProperties, 0, 0, nullptr), 0);
}

// Integer ranges the fixture lacks: centred on zero, reversed, a single value.
class IntegerRanges : public FixturePlugin {
public:
    // The extra enumerators continue after kCount, so they name the three parameters added below
    // in order, and kSingle + 1 is past the end.
    enum Extra { kPan = FixturePlugin::kCount, kFalling, kSingle };
    IntegerRanges() {
        // falling has its minimum above its maximum and single has both equal, giving a reversed
        // range and a range with no width.
        for (const auto& [id, lo, hi] : {std::tuple{"pan", -50.0f, 50.0f}, {"falling", 5.0f, -5.0f}, {"single", 3.0f, 3.0f}}) {
            kiv::Parameter p;
            p.kind = kiv::ParamKind::Integer;
            p.id = p.name = id;
            p.min = lo;
            p.max = hi;
            addParameter(p);
        }
    }
};

TEST(Dispatcher, ParameterProperties) {
    RecordingHost host;
    Hosted<IntegerRanges> p;
    vst::ParameterProperties props;
    std::memset(&props, 0x5A, sizeof props);
    // The property label carries the whole 40-character name, unlike kOpGetParamName, which cuts
    // it to 31, and the short label has seven characters.
    ASSERT_EQ(p.dispatch(vst::kOpGetParameterProperties, FixturePlugin::kLongName, 0, &props), 1);
    EXPECT_EQ(props.flags, 0);
    EXPECT_STREQ(props.label, "A parameter name of forty characters ...");
    EXPECT_STREQ(props.shortLabel, "A param");
    EXPECT_EQ(props.stepFloat, 0.0f);
    EXPECT_EQ(props.displayIndex, 0);
    EXPECT_EQ(props.future[15], 0);

    // Integer and choice parameters stay on the host's 0..1 scale (no integer
    // minimum and maximum, which a host would take as its control's range) and
    // step by one value: 1 / (max - min), or 1 / (choices - 1).
    struct Case {
        int32_t index;
        int32_t flags;
        float step;
        std::vector<float> plains;  // what the host's control means at 0, step, 2 step ... 1
        const char* label;
    };
    // Mode has four choices, so its step is 1/3; Steps covers 0..10, so 0.1; pan covers -50..50,
    // so 0.01. falling gets 0.1 and walks from 5 down to -5. Switch has flags 0x1 and no step.
    const Case cases[] = {
        {FixturePlugin::kMode, 0x4, 1.0f / 3.0f, {0, 1, 2, 3}, "Mode"},
        {FixturePlugin::kSteps, 0x4, 0.1f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "Steps"},
        {IntegerRanges::kPan, 0x4, 0.01f, {}, "pan"},
        {IntegerRanges::kFalling, 0x4, 0.1f, {5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5}, "falling"},
        {FixturePlugin::kSwitch, 0x1, 0.0f, {}, "Switch"},
        {FixturePlugin::kEmptyChoice, 0, 0.0f, {}, "Empty"},  // a single value: nothing to step
        {IntegerRanges::kSingle, 0, 0.0f, {}, "single"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::memset(&props, 0x5A, sizeof props);
        ASSERT_EQ(p.dispatch(vst::kOpGetParameterProperties, c.index, 0, &props), 1);
        EXPECT_EQ(props.flags, c.flags);
        EXPECT_STREQ(props.label, c.label);
        EXPECT_FLOAT_EQ(props.stepFloat, c.step);
        EXPECT_EQ(props.smallStepFloat, props.stepFloat);
        EXPECT_EQ(props.largeStepFloat, props.stepFloat);
        EXPECT_EQ(props.minInteger, 0);
        EXPECT_EQ(props.maxInteger, 0);
        EXPECT_EQ(props.stepInteger, 0);
        EXPECT_EQ(props.largeStepInteger, 0);
        for (size_t k = 0; k < c.plains.size(); ++k) {
            // Each step multiple is sent as a host value; for Mode, k = 2 gives 2/3, which must
            // read back as plain 2.
            kiv::vstSetParameter(p.effect, c.index, static_cast<float>(k) * props.stepFloat);
            EXPECT_EQ(p.plugin->plainValue(c.index), c.plains[k]) << "step " << k;
        }
    }
    // The pan's centre is the middle of the host's control, its edges the ends.
    for (const auto& [position, plain] : {std::pair{0.0f, -50.0f}, {0.5f, 0.0f}, {1.0f, 50.0f}, {0.51f, 1.0f}}) {
        kiv::vstSetParameter(p.effect, IntegerRanges::kPan, position);
        EXPECT_EQ(p.plugin->plainValue(IntegerRanges::kPan), plain) << position;
    }

    // The first index past kSingle is refused.
    EXPECT_EQ(p.dispatch(vst::kOpGetParameterProperties, IntegerRanges::kSingle + 1, 0, &props), 0);
    EXPECT_EQ(p.dispatch(vst::kOpGetParameterProperties, 0, 0, nullptr), 0);
}

TEST(Dispatcher, IdentityCapabilitiesAndFixedAnswers) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    intptr_t answer = 0;
    // The effect name is cut to 32 characters, but the product string comes back whole; a null
    // buffer for the effect name still answers 1.
    EXPECT_EQ(p.text(vst::kOpGetEffectName, 0, &answer), "QV-Fixture with a name longer th");
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(p.text(vst::kOpGetVendorString, 0, &answer), "Quill Varden");
    EXPECT_EQ(p.text(vst::kOpGetProductString, 0, &answer), "QV-Fixture with a name longer than thirty-two characters");
    EXPECT_EQ(p.dispatch(vst::kOpGetEffectName, 0, 0, nullptr), 1);
    // The vendor version matches the record's version field (1000); the tail size is 77 and the
    // VST version 2400.
    EXPECT_EQ(p.dispatch(vst::kOpGetVendorVersion), 1000);
    EXPECT_EQ(p.dispatch(vst::kOpGetTailSize), 77);
    EXPECT_EQ(p.dispatch(vst::kOpGetVstVersion), 2400);
    EXPECT_EQ(p.dispatch(vst::kOpGetPlugCategory), 1);
    // Only precision 0 is accepted, consistent with the record offering only float processing.
    EXPECT_EQ(p.dispatch(vst::kOpSetProcessPrecision, 0, 0), 1);
    EXPECT_EQ(p.dispatch(vst::kOpSetProcessPrecision, 0, 1), 0);
    EXPECT_EQ(p.dispatch(vst::kOpGetNumMidiInputChannels), 0);
    EXPECT_EQ(p.dispatch(vst::kOpGetNumMidiOutputChannels), 0);
    EXPECT_EQ(p.dispatch(vst::kOpCanBeAutomated, FixturePlugin::kGain), 1);
    // kMeterLike is reported as not automatable, and an invalid index answers 0.
    EXPECT_EQ(p.dispatch(vst::kOpCanBeAutomated, FixturePlugin::kMeterLike), 0);
    EXPECT_EQ(p.dispatch(vst::kOpCanBeAutomated, -1), 0);
    EXPECT_EQ(p.dispatch(vst::kOpSetBypass, 0, 1), 0);
    // Opcodes the dispatcher does not handle, including 1000 and -1, answer 0.
    for (int32_t op : {0, 4, 9, 13, 22, 28, 30, 46, 50, 57, 76, 80, 1000, -1}) {
        EXPECT_EQ(p.dispatch(op, 0, 0, nullptr), 0) << op;
    }

    // canDo answers -1 for capabilities refused, 1 for receiveVstTimeInfo, and 0 for strings it
    // does not know; "Bypass" answers 0 because matching is case-sensitive.
    const struct {
        const char* text;
        intptr_t answer;
    } cans[] = {{"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
                {"sendVstMidiEvent", -1}, {"receiveVstTimeInfo", 1}, {"bypass", -1},
                {"offline", -1},          {"midiProgramNames", 0},   {"Bypass", 0}};
    for (const auto& c : cans) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(p.dispatch(vst::kOpCanDo, 0, 0, text), c.answer) << c.text;
    }
    EXPECT_EQ(p.dispatch(vst::kOpCanDo, 0, 0, nullptr), 0);

    // BypassFixture accepts bypass, and kOpSetBypass sets and clears its bypassed flag.
    Hosted<BypassFixture> b;
    char bypass[] = "bypass";
    EXPECT_EQ(b.dispatch(vst::kOpCanDo, 0, 0, bypass), 1);
    EXPECT_EQ(b.dispatch(vst::kOpSetBypass, 0, 1), 1);
    EXPECT_TRUE(b.plugin->bypassed);
    EXPECT_EQ(b.dispatch(vst::kOpSetBypass, 0, 0), 1);
    EXPECT_FALSE(b.plugin->bypassed);
}

TEST(ParameterEntryPoints, ClampAndRefuseNonFinite) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    vst::Effect* e = p.effect;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        float stored;
    } cases[] = {{0.25f, 0.25f}, {1.7f, 1.0f}, {-0.2f, 0.0f}, {inf, 1.0f}, {-inf, 0.0f}};
    for (const auto& c : cases) {
        e->setParameter(e, FixturePlugin::kGain, c.value);
        EXPECT_EQ(e->getParameter(e, FixturePlugin::kGain), c.stored) << c.value;
        EXPECT_FLOAT_EQ(f.changes.back().plain, -24.0f + 48.0f * c.stored);
    }
    const size_t changes = f.changes.size();
    // The 0.5 gives the NaN a known value to leave unchanged: the change count grows by one, for
    // the 0.5 only.
    e->setParameter(e, FixturePlugin::kGain, 0.5f);
    e->setParameter(e, FixturePlugin::kGain, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(e->getParameter(e, FixturePlugin::kGain), 0.5f);
    EXPECT_EQ(f.changes.size(), changes + 1);
    // Out-of-range indexes record no change, and getParameter answers 0.0 for them.
    e->setParameter(e, -1, 0.5f);
    e->setParameter(e, FixturePlugin::kCount, 0.5f);
    EXPECT_EQ(f.changes.size(), changes + 1);
    EXPECT_EQ(e->getParameter(e, -1), 0.0f);
    EXPECT_EQ(e->getParameter(e, FixturePlugin::kCount), 0.0f);
}

// Plain values are computed again only when a cell changes: whatever writes
// the cell (host, program, plain set, state load, a direct store), the plain
// value read afterwards is toPlain of the cell, for every kind of parameter.
TEST(ParameterEntryPoints, PlainValuesFollowEveryCellWrite) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    // Plain values are compared by their bits, so a 0 where -0 was expected, or a NaN, fails even
    // where float equality would pass.
    const auto expectFresh = [&](const char* after) {
        for (int i = 0; i < f.numParameters(); ++i) {
            const float expected = f.parameters[static_cast<size_t>(i)].toPlain(f.normalizedValue(i));
            EXPECT_EQ(std::bit_cast<uint32_t>(f.plainValue(i)), std::bit_cast<uint32_t>(expected))
                << after << ", parameter " << i;
        }
    };
    expectFresh("construction");
    // Repeated values write the same number again, which must still leave every plain value fresh.
    const float values[] = {0.0f, 0.3f, 0.3f, 1.0f, 0.5f, 0.0f, 0.77f};
    for (float v : values) {
        for (int i = 0; i < f.numParameters(); ++i) p.effect->setParameter(p.effect, i, v);
        expectFresh("host set");
    }
    p.dispatch(vst::kOpSetProgram, 0, 2);
    expectFresh("program");
    f.setParameterPlain(1, 440.0f);
    expectFresh("plain set");
    // Every parameter is moved to 0.125 after saving, so a load that did not refresh the plain
    // values would be detected.
    const std::vector<uint8_t> saved = f.saveState();
    for (int i = 0; i < f.numParameters(); ++i) p.effect->setParameter(p.effect, i, 0.125f);
    ASSERT_TRUE(f.loadState(saved.data(), saved.size()));
    expectFresh("state load");
    // A cell written past the clamp reads as the value it clamps to, and -0 as 0.
    *f.cells[0] = 1.5f;
    EXPECT_EQ(f.plainValue(0), f.parameters[0].toPlain(1.0f));
    *f.cells[0] = -0.0f;
    EXPECT_EQ(f.plainValue(0), f.parameters[0].toPlain(0.0f));
}

// The host writes cells on its thread while the audio thread reads plain
// values: every read is the plain value of one of the values written, never
// a normalised value paired with another's plain value.
TEST(ParameterEntryPoints, PlainValuesStayPairedAcrossThreads) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    constexpr int kFreq = 1;  // logarithmic 20..20000
    // a and b are the only plain values the writer can produce; the cell is set to 0.25 first, so
    // even the first read has a valid value.
    const float a = f.parameters[kFreq].toPlain(0.25f), b = f.parameters[kFreq].toPlain(0.75f);
    p.effect->setParameter(p.effect, kFreq, 0.25f);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The writer alternates 200000 times while this thread keeps reading until done is set,
        // counting any read that is neither a nor b.
        for (int k = 0; k < 200000; ++k) p.effect->setParameter(p.effect, kFreq, k % 2 ? 0.25f : 0.75f);
        done.store(true);
    });
    int64_t reads = 0, odd = 0;
    while (!done.load()) {
        const float plain = f.plainValue(kFreq);
        odd += plain != a && plain != b;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(odd, 0) << "of " << reads << " reads";
}

TEST(ParameterEntryPoints, MissingObjectAnswersZero) {
    // The value-initialised record has a null object, so every entry point must answer 0 or do
    // nothing, and the dispatcher must also accept a null effect.
    vst::Effect effect{};
    EXPECT_EQ(kiv::vstDispatcher(&effect, vst::kOpGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(kiv::vstDispatcher(nullptr, vst::kOpGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    kiv::vstSetParameter(&effect, 0, 0.5f);
    EXPECT_EQ(kiv::vstGetParameter(&effect, 0), 0.0f);
    // Null buffer arrays with a nonzero frame count must not be touched when there is no plug-in.
    kiv::vstProcessReplacing(&effect, nullptr, nullptr, 64);
}

// Exceptions thrown by a plug-in's own operations stop at the entry point.
class ThrowingOperations : public FixturePlugin {
public:
    // Each override throws, and one throws bad_alloc instead of runtime_error, so the entry points
    // must catch more than one kind of exception.
    bool formatParameter(int, std::string&, float) override { throw std::runtime_error("format"); }
    void parameterChanged(int, float) override { throw std::bad_alloc(); }
    void process(kiv::ProcessContext&) override { throw std::runtime_error("process"); }
    void prepare(double, int) override { throw std::runtime_error("prepare"); }
};

TEST(ExceptionWall, NothingLeavesAnEntryPoint) {
    RecordingHost host;
    // Creation succeeds even though prepare throws, and creation prepares, as the sample-rate test
    // shows.
    Hosted<ThrowingOperations> p;
    ASSERT_NE(p.effect, nullptr);
    EXPECT_EQ(p.text(vst::kOpGetParamDisplay, 0), "");
    p.effect->setParameter(p.effect, 0, 0.3f);
    // The cell keeps 0.3 although parameterChanged throws.
    EXPECT_EQ(p.effect->getParameter(p.effect, 0), 0.3f);
    // A program change and a resume answer 0, and processReplacing returns normally, even though
    // parameterChanged, prepare and process all throw.
    EXPECT_EQ(p.dispatch(vst::kOpSetProgram, 0, 0), 0);
    EXPECT_EQ(p.dispatch(vst::kOpMainsChanged, 0, 1), 0);
    float buffer[8] = {};
    float* channels[2] = {buffer, buffer};
    p.effect->processReplacing(p.effect, channels, channels, 8);
    char text[] = "3";
    EXPECT_EQ(p.dispatch(vst::kOpStringToParameter, 0, 0, text), 0);
}

}  // namespace
