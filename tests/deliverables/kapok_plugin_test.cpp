// QV-Kapok loaded the way a host loads it: parameter table and programs, the
// pass-through at the defaults, the stage crossfades, Mix, Bypass and Output,
// sub-blocks, and stages that cannot be prepared or misbehave.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "param_table.h"
#include "smoother_law.h"
#include "test_host.h"
#include "test_signals.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

enum Param {
    kOutput, kTone, kGlue, kSatDrive, kMix, kCeiling, kTubeDrive, kBass, kAir, kLowCut,
    kTube, kBusComp, kSaturation, kPeakGuard, kBypass, kEqFirst, kOpto, kParamCount
};

// The ceiling's default, -0.3 dB.
const double kDefaultCeiling = std::pow(10.0, -0.3 / 20.0);

Channels loudNoise(size_t frames) { return {testsignal::noise(frames, 1.5f, 7), testsignal::noise(frames, 1.5f, 8)}; }

Channels sine(size_t frames, double amplitude, double cycles) {
    Channels s(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        s[0][i] = static_cast<float>(amplitude * std::sin(cycles * static_cast<double>(i)));
        s[1][i] = static_cast<float>(0.8 * amplitude * std::cos(cycles * static_cast<double>(i)));
    }
    return s;
}

// An instance with some normalised values set before processing starts (the
// reset applies them without a glide).
std::unique_ptr<Instance> kapok(std::vector<std::pair<int, float>> settings, float rate = 48000.0f, int block = 512,
                                const char* name = "QV-Kapok") {
    std::unique_ptr<Instance> p;
    if (std::string(name) == "QV-Kapok") {
        p = qvtest::openDeliverable(name);
    } else {
        auto library = qvtest::Library::load(qvtest::testPluginPath(name));
        if (library) p = Instance::create(library);
    }
    if (!p) return p;
    p->setSampleRate(rate);
    p->setBlockSize(block);
    for (const auto& [index, value] : settings) p->setParameter(index, value);
    p->resume();
    return p;
}

// Every stage on at the "Drum Print" values.
std::vector<std::pair<int, float>> allStagesOn() {
    return {{kGlue, 0.55f}, {kSatDrive, 0.125f}, {kTubeDrive, 0.2f}, {kOpto, 0.25f},
            {kTube, 1.0f},  {kBusComp, 1.0f},    {kSaturation, 1.0f}};
}

void expectClipped(const Channels& out, const Channels& in, double gain, double ceiling) {
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < in[ch].size(); ++i) {
            const double expected = gain * std::fmax(-ceiling, std::fmin(ceiling, static_cast<double>(in[ch][i])));
            ASSERT_NEAR(out[ch][i], expected, 2e-7 * std::fabs(expected) + 1e-9) << ch << " " << i;
        }
    }
}

paramtable::Row row(const char* id, const char* name, const char* label, const char* defaultText, float normalized,
                    std::vector<std::string> texts = {}) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .normalized = normalized,
            .texts = std::move(texts)};
}

TEST(Kapok, ParameterTable) {
    auto p = qvtest::openDeliverable("QV-Kapok");
    ASSERT_TRUE(p);
    const std::vector<std::string> toggle = {"Off", "On"};
    paramtable::expectParameterTable(
        *p, {row("output_db", "Output", "dB", "0.0", 1.0f, {"0.0"}),
             row("tone_pct", "Tone", "%", "0", 0.5f, {"100"}),
             row("glue_pct", "Glue", "%", "0", 0.0f),
             row("sat_drive_db", "Sat Drive", "dB", "0.0", 0.0f, {"24.0"}),
             row("mix_pct", "Mix", "%", "100", 1.0f),
             row("ceiling_db", "Ceiling", "dB", "-0.3", 0.975f),  // 11.7 / 12
             row("tube_drive", "Tube Drive", "", "0.0", 0.0f, {"10.0"}),
             row("bass_db", "Bass", "dB", "0.0", 0.5f),
             row("air_db", "Air", "dB", "0.0", 0.5f),
             row("low_cut_hz", "Low Cut", "Hz", "20", 0.0f, {"140"}),
             row("tube_on", "Tube", "", "Off", 0.0f, toggle),
             row("bus_on", "Bus Comp", "", "Off", 0.0f, toggle),
             row("sat_on", "Saturation", "", "Off", 0.0f, toggle),
             row("clip_on", "Peak Guard", "", "On", 1.0f),
             row("bypass", "Bypass", "", "Off", 0.0f, toggle),
             row("eq_first", "EQ First", "", "Off", 0.0f),
             row("opto_pct", "Opto", "%", "0", 0.0f)});
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 0);  // bypass is a parameter, not the host's
}

// Each program's plain values as normalised cells: linear ranges
// (v - min) / (max - min), Low Cut geometric ln(v / 20) / ln 7.
TEST(Kapok, ProgramsSetTheirValues) {
    struct Range {
        double min, max;
        bool logarithmic;
    };
    const Range ranges[kParamCount] = {{-24, 0, false}, {-100, 100, false}, {0, 100, false}, {0, 24, false},
                                       {0, 100, false}, {-12, 0, false},    {0, 10, false},  {-6, 6, false},
                                       {-6, 6, false},  {20, 140, true},    {0, 1, false},   {0, 1, false},
                                       {0, 1, false},   {0, 1, false},      {0, 1, false},   {0, 1, false},
                                       {0, 100, false}};
    struct Program {
        const char* name;
        std::array<double, kParamCount> values;
    };
    const Program programs[] = {
        {"Clean Print", {0, 0, 0, 0, 100, -0.3, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0}},
        {"Tube Finish", {-2, 0, 0, 0, 100, -0.3, 2, 0, 1, 20, 1, 0, 0, 1, 0, 0, 25}},
        {"Drum Print", {-2, 0, 55, 3, 100, -0.3, 2, 0, 1, 20, 0, 1, 1, 1, 0, 0, 25}},
        {"Sample Warm", {-2, 0, 55, 2, 100, -0.3, 1, 1, 0, 20, 1, 0, 1, 1, 0, 0, 25}},
    };
    auto p = qvtest::openDeliverable("QV-Kapok");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->effect()->numPrograms, 4);
    // The programs in reverse, so that each one has to move the cells.
    for (int k = 3; k >= 0; --k) {
        const Program& program = programs[k];
        SCOPED_TRACE(program.name);
        EXPECT_EQ(p->textQuery(vst::kOpGetProgramNameIndexed, k), program.name);
        p->dispatch(vst::kOpSetProgram, 0, k);
        EXPECT_EQ(p->programName(), program.name);
        for (int i = 0; i < kParamCount; ++i) {
            const Range& r = ranges[i];
            const double v = program.values[i];
            const double expected = r.logarithmic ? std::log(v / r.min) / std::log(r.max / r.min)
                                                  : (v - r.min) / (r.max - r.min);
            EXPECT_NEAR(p->getParameter(i), expected, 1e-6) << i;
        }
    }
}

// All stages off, Mix 100, Peak Guard on at -0.3 dB, Output 0 dB: the input
// bit for bit below the ceiling and the ceiling above it, separate and in
// place, at a rate no stage accepts too.
TEST(Kapok, DefaultsPassTheInputThroughTheCeilingClip) {
    const Channels in = loudNoise(6000);
    for (float rate : {44100.0f, 96000.0f, 0.0f}) {
        SCOPED_TRACE(rate);
        auto p = kapok({}, rate, 512);
        ASSERT_TRUE(p);
        const Channels out = qvtest::render(*p, in, 512);
        expectClipped(out, in, 1.0, kDefaultCeiling);
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < in[ch].size(); ++i) {
                if (std::fabs(in[ch][i]) < 0.96f) {
                    ASSERT_EQ(out[ch][i], in[ch][i]) << i;
                }
            }
        }
        Channels io = in;
        p->processInPlace(io, 6000);
        EXPECT_EQ(io, out);
    }
}

// Switching a stage on between blocks fades it in with the smoother's law:
// after the switch, frame j holds pre + s (stage - pre) with
// s = 1 - (1 - k)^(j + 1), k = 1 - e^(-1/480) at 48 kHz, 63 % after 10 ms.
// The stage runs while it is off too, so its state, and so its output, is the
// same as in an instance where it was on all along.
TEST(Kapok, StageSwitchesFadeOverTenMilliseconds) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> settings;  // what makes the stage audible
        int toggle;
    };
    const Case cases[] = {
        {"Tube", {{kTubeDrive, 1.0f}, {kBass, 1.0f}}, kTube},
        {"Bus Comp", {{kGlue, 1.0f}}, kBusComp},
        {"Saturation", {{kSatDrive, 0.75f}}, kSaturation},
    };
    constexpr int kBlock = 256;
    constexpr size_t kSwitch = 8 * kBlock;
    const Channels in = sine(kSwitch + 4800, 0.5, 0.05);
    const double k = smootherShare(48000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = c.settings;
        settings.push_back({kPeakGuard, 0.0f});
        auto off = kapok(settings, 48000.0f, kBlock);
        auto switching = kapok(settings, 48000.0f, kBlock);
        settings.push_back({c.toggle, 1.0f});
        auto on = kapok(settings, 48000.0f, kBlock);
        ASSERT_TRUE(off && switching && on);
        const Channels pre = qvtest::render(*off, in, kBlock);
        const Channels work = qvtest::render(*on, in, kBlock);
        EXPECT_EQ(pre, in);  // an Off stage leaves the signal as it was

        const auto [head, tail] = splitAt(in, kSwitch);
        EXPECT_EQ(qvtest::render(*switching, head, kBlock), head);
        switching->setParameter(c.toggle, 1.0f);
        const Channels y = qvtest::render(*switching, tail, kBlock);

        int checked = 0;
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t j = 0; j < tail[ch].size(); ++j) {
                const double p = pre[ch][kSwitch + j];
                const double w = work[ch][kSwitch + j];
                const double s = 1.0 - std::pow(1.0 - k, static_cast<double>(j + 1));
                ASSERT_NEAR(y[ch][j], p + s * (w - p), 1e-6) << ch << " " << j;
                if (std::fabs(w - p) > 0.05 && j < 2400) {
                    EXPECT_NEAR((y[ch][j] - p) / (w - p), s, 1e-4) << j;
                    ++checked;
                }
            }
        }
        EXPECT_GT(checked, 200);  // the stage is audible through most of the fade
        EXPECT_NEAR(1.0 - std::pow(1.0 - k, 480.0), 1.0 - std::exp(-1.0), 1e-3);
    }
}

// Mix 0 gives the dry input through the peak guard and the output gain;
// Bypass gives the dry input times the output gain, the ceiling ignored.
// Every stage is on, Output -6 dB.
TEST(Kapok, MixZeroAndBypassKeepOnlyTheOutputGain) {
    const Channels in = loudNoise(4096);
    const double gain = std::pow(10.0, -6.0 / 20.0);
    auto settings = allStagesOn();
    settings.push_back({kOutput, 0.75f});  // -6 dB
    auto mixed = settings;
    mixed.push_back({kMix, 0.0f});
    auto bypassed = settings;
    bypassed.push_back({kBypass, 1.0f});
    auto dry = kapok(mixed);
    auto through = kapok(bypassed);
    ASSERT_TRUE(dry && through);
    expectClipped(qvtest::render(*dry, in, 512), in, gain, kDefaultCeiling);
    expectClipped(qvtest::render(*through, in, 512), in, gain, 1e30);
}

// Mix, Peak Guard, Bypass, the output gain and the ceiling glide with the
// smoothers: a value moved between blocks is used at frame j after the move
// as to + (from - to) (1 - k)^(j + 1), k = 1 - e^(-1/480) at 48 kHz, the
// gains in the linear domain. The stages' output ("work") comes from an
// instance at Mix 100, Peak Guard off, Output 0 dB, which passes it as it is.
// Mix and Bypass need the stages on to tell work from the dry input; the
// peak guard needs a signal above the ceiling, which the stages would tame,
// so its cases run with them off (work is then the input).
TEST(Kapok, MixPeakGuardBypassOutputAndCeilingGlide) {
    enum Law { kMixLaw, kGuardLaw, kBypassLaw, kOutputLaw, kCeilingLaw };
    struct Case {
        const char* name;
        int param;
        float from, to;  // normalised
        double plainFrom, plainTo;
        Law law;
        bool stagesOn;
    };
    const Case cases[] = {
        {"Mix", kMix, 1.0f, 0.0f, 100, 0, kMixLaw, true},
        {"Peak Guard", kPeakGuard, 0.0f, 1.0f, 0, 1, kGuardLaw, false},
        {"Bypass", kBypass, 0.0f, 1.0f, 0, 1, kBypassLaw, true},
        {"Output", kOutput, 1.0f, 0.5f, 1.0, std::pow(10.0, -12.0 / 20.0), kOutputLaw, true},
        {"Ceiling", kCeiling, 0.975f, 0.5f, kDefaultCeiling, std::pow(10.0, -6.0 / 20.0), kCeilingLaw, false},
    };
    constexpr int kBlock = 256;
    constexpr size_t kSwitch = 8 * kBlock;
    const Channels in = sine(kSwitch + 2400, 1.5, 0.05);
    const double k = smootherShare(48000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wetSettings = c.stagesOn ? allStagesOn() : std::vector<std::pair<int, float>>{};
        wetSettings.push_back({kPeakGuard, 0.0f});
        auto wet = kapok(wetSettings, 48000.0f, kBlock);
        ASSERT_TRUE(wet);
        const Channels work = qvtest::render(*wet, in, kBlock);
        auto settings = wetSettings;
        if (c.law == kCeilingLaw) settings.push_back({kPeakGuard, 1.0f});
        settings.push_back({c.param, c.from});
        auto switching = kapok(settings, 48000.0f, kBlock);
        ASSERT_TRUE(switching);
        const auto [head, tail] = splitAt(in, kSwitch);
        qvtest::render(*switching, head, kBlock);
        switching->setParameter(c.param, c.to);
        const Channels y = qvtest::render(*switching, tail, kBlock);
        int audible = 0;
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t j = 0; j < tail[ch].size(); ++j) {
                const double v = glidedValue(c.plainFrom, c.plainTo, k, j);
                const double x = in[ch][kSwitch + j], w = work[ch][kSwitch + j];
                const double clipped = std::fmax(-kDefaultCeiling, std::fmin(kDefaultCeiling, w));
                double expected = w;
                switch (c.law) {
                    case kMixLaw: expected = x + 0.01 * v * (w - x); break;
                    case kGuardLaw: expected = w + v * (clipped - w); break;
                    case kBypassLaw: expected = w + v * (x - w); break;
                    case kOutputLaw: expected = v * w; break;
                    case kCeilingLaw: expected = std::fmax(-v, std::fmin(v, w)); break;
                }
                // A glide's single-precision steps add up to a few units in
                // the last place; a value read unsmoothed is off by up to 0.5.
                ASSERT_NEAR(y[ch][j], expected, 1e-5) << ch << " " << j;
                if (std::fabs(expected - w) > 0.05 && j < 960) ++audible;
            }
        }
        EXPECT_GT(audible, 100);  // the value shapes the output through the glide
    }
}

// The stages give the same output whatever sub-blocks the host's blocks are
// cut into: blocks of 1000 frames after a prepare with 256 (256, 256, 256,
// 232), with 4096 (one piece) and with 0 (single frames).
TEST(Kapok, SubBlocksDoNotChangeTheSound) {
    const Channels in = loudNoise(8000);
    Channels reference;
    for (int prepared : {4096, 256, 0}) {
        SCOPED_TRACE(prepared);
        auto p = kapok(allStagesOn(), 44100.0f, prepared);
        ASSERT_TRUE(p);
        const Channels out = qvtest::render(*p, in, 1000);
        for (const auto& ch : out) {
            for (float y : ch) ASSERT_TRUE(std::isfinite(y));
        }
        if (reference.empty()) {
            reference = out;
            EXPECT_NE(out, qvtest::render(*kapok({}, 44100.0f, prepared), in, 1000));  // the stages do work
        } else {
            EXPECT_EQ(out, reference);
        }
    }
}

// A saturator stage with three ports cannot be prepared: its slot passes the
// signal through, the tube strip and the bus compressor still work, and
// nothing is written to standard error.
TEST(Kapok, StageThatCannotBePreparedPassesThrough) {
    const Channels in = loudNoise(4096);
    testing::internal::CaptureStderr();
    auto broken = kapok({{kSatDrive, 1.0f}, {kSaturation, 1.0f}}, 48000.0f, 512, "QV-Kapok-BrokenStage");
    auto real = kapok({{kSatDrive, 1.0f}, {kSaturation, 1.0f}}, 48000.0f, 512);
    ASSERT_TRUE(broken && real);
    const Channels out = qvtest::render(*broken, in, 512);
    expectClipped(out, in, 1.0, kDefaultCeiling);
    EXPECT_NE(qvtest::render(*real, in, 512), out);  // the real saturator changes the sound

    auto brokenChain = kapok(allStagesOn(), 48000.0f, 512, "QV-Kapok-BrokenStage");
    auto withoutSaturation = allStagesOn();
    withoutSaturation.push_back({kSaturation, 0.0f});
    auto realChain = kapok(withoutSaturation, 48000.0f, 512);
    ASSERT_TRUE(brokenChain && realChain);
    EXPECT_EQ(qvtest::render(*brokenChain, in, 512), qvtest::render(*realChain, in, 512));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A stage whose output is not a number: switched off (and once its fade has
// ended) the chain takes the stage's input exactly, so nothing of it leaks
// through a zero crossfade weight.
TEST(Kapok, OffStageLeaksNothing) {
    const Channels in = loudNoise(48000);
    auto p = kapok({}, 48000.0f, 512, "QV-Kapok-NanStage");
    ASSERT_TRUE(p);
    expectClipped(qvtest::render(*p, in, 512), in, 1.0, kDefaultCeiling);

    p->setParameter(kSaturation, 1.0f);
    const Channels on = qvtest::render(*p, in, 512);
    EXPECT_TRUE(std::isnan(on[0][0]));
    EXPECT_TRUE(std::isnan(on[1][47999]));

    // Mix 0 and Bypass take the dry input exactly, whatever the stages give.
    p->setParameter(kMix, 0.0f);
    p->resume();  // no glide
    expectClipped(qvtest::render(*p, in, 512), in, 1.0, kDefaultCeiling);
    p->setParameter(kMix, 1.0f);
    p->setParameter(kBypass, 1.0f);
    p->resume();
    expectClipped(qvtest::render(*p, in, 512), in, 1.0, 1e30);
    p->setParameter(kBypass, 0.0f);
    p->resume();

    // Falling from 1 to 0 the switch reaches 0 exactly within about 6,000
    // samples at 44.1 kHz and 6,600 at 48 kHz; after one second it has.
    p->setParameter(kSaturation, 0.0f);
    qvtest::render(*p, in, 512);
    expectClipped(qvtest::render(*p, in, 512), in, 1.0, kDefaultCeiling);
}

}  // namespace
