// QV-Larch through the real interface: its parameters, the knob texts of
// each mode, denormal-range outputs written as 0, rate 0 refused, and the
// state that resets and mode changes keep.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

std::unique_ptr<Instance> open(float rate = 48000.0f) { return qvtest::openRunning("QV-Larch", rate, 512); }

// Mode by its name, then P1..P4 as plain values 0..100.
void set(Instance& p, const char* mode, std::vector<float> knobs) {
    ASSERT_TRUE(p.stringToParameter(0, mode));
    for (int32_t k = 0; k < 4; ++k) p.setParameter(k + 1, knobs[static_cast<size_t>(k)] / 100.0f);
}

Channels impulse(size_t frames, float height = 1.0f) {
    Channels c(2, std::vector<float>(frames, 0.0f));
    c[0][0] = c[1][0] = height;
    return c;
}

TEST(LarchPlugin, Parameters) {
    auto p = open();
    ASSERT_TRUE(p);
    // Defaults: Phaser, every knob at 50, shown in Phaser units:
    // 0.05 x 160^0.5 = 0.632 Hz, 90 x 0.5 = 45 %, 2 x 0.5 = 1 octave,
    // 200 x 20^0.5 = 894.4 Hz; at the top 8 Hz, 90 %, 2 octaves, 4000 Hz.
    paramtable::expectParameterTable(
        *p, {
                {.id = "mode", .name = "Mode", .label = "", .defaultText = "Phaser", .normalized = 0.0f, .plain = 0.0f},
                {.id = "p1", .name = "P1", .label = "", .defaultText = "Rate 0.63Hz", .normalized = 0.5f,
                 .plain = 50.0f, .texts = {"Rate 8.00Hz"}},
                {.id = "p2", .name = "P2", .label = "", .defaultText = "Fdbk 45%", .normalized = 0.5f, .plain = 50.0f,
                 .texts = {"Fdbk 90%"}},
                {.id = "p3", .name = "P3", .label = "", .defaultText = "Width 1.0oct", .normalized = 0.5f,
                 .plain = 50.0f, .texts = {"Width 2.0oct"}},
                {.id = "p4", .name = "P4", .label = "", .defaultText = "Mid 894Hz", .normalized = 0.5f,
                 .plain = 50.0f, .texts = {"Mid 4000Hz"}},
            });
    const char* modes[6] = {"Phaser", "Tremolo", "Flying Pan", "Bit Grunger", "Chorus", "Flanger"};
    for (int k = 0; k < 6; ++k) {
        p->setParameter(0, static_cast<float>(k) / 5.0f);
        EXPECT_EQ(p->parameterDisplay(0), modes[k]);
    }
    EXPECT_EQ(p->programName(), "Default");
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 0);  // no meter, no host bypass
    // A knob still takes a typed number; its text does not read back as one.
    ASSERT_TRUE(p->stringToParameter(1, "25"));
    EXPECT_EQ(p->getParameter(1), 0.25f);
    EXPECT_FALSE(p->stringToParameter(1, "Rate 0.63Hz"));
}

TEST(LarchPlugin, KnobTextsFollowTheMode) {
    const struct {
        const char* mode;
        int32_t knob;  // 1..4: P1..P4
        float value;   // plain, 0..100
        const char* text;
    } cases[] = {
        {"Phaser", 1, 0, "Rate 0.05Hz"},         {"Phaser", 2, 50, "Fdbk 45%"},
        {"Phaser", 3, 25, "Width 0.5oct"},       {"Phaser", 4, 0, "Mid 200Hz"},
        // 0.3 x 50^0.5 = 2.121 Hz; 0.3 x 50 = 15 Hz.
        {"Tremolo", 1, 50, "Rate 2.12Hz"},       {"Tremolo", 1, 100, "Rate 15.00Hz"},
        {"Tremolo", 2, 50, "Depth 50%"},         {"Tremolo", 3, 50, "--"},
        {"Tremolo", 4, 100, "--"},               {"Flying Pan", 1, 50, "Rate 0.63Hz"},
        {"Flying Pan", 2, 25, "Width 25%"},      {"Flying Pan", 3, 0, "Curve x0.25"},
        {"Flying Pan", 3, 50, "Curve x1.00"},    {"Flying Pan", 3, 100, "Curve x4.00"},
        {"Flying Pan", 4, 50, "--"},
        // 16 - 14 p bits.
        {"Bit Grunger", 1, 50, "Bits 9.0"},      {"Bit Grunger", 1, 0, "Bits 16.0"},
        {"Bit Grunger", 1, 100, "Bits 2.0"},     {"Bit Grunger", 2, 50, "--"},
        {"Bit Grunger", 3, 50, "--"},            {"Bit Grunger", 4, 50, "--"},
        // 8 x p ms (Chorus) or 3 x p ms (Flanger); 2 x 5^0.5 = 4.47 Hz; 1.5 x p ms.
        {"Chorus", 1, 100, "Rate 8.00Hz"},       {"Chorus", 2, 50, "Depth 4.0ms"},
        {"Chorus", 2, 100, "Depth 8.0ms"},       {"Chorus", 3, 50, "Vib 4.5Hz"},
        {"Chorus", 3, 100, "Vib 10.0Hz"},        {"Chorus", 4, 50, "VibDp 0.75ms"},
        {"Flanger", 2, 50, "Depth 1.5ms"},       {"Flanger", 2, 100, "Depth 3.0ms"},
        {"Flanger", 3, 0, "Vib 2.0Hz"},          {"Flanger", 4, 20, "VibDp 0.30ms"},
    };
    auto p = open();
    ASSERT_TRUE(p);
    for (const auto& c : cases) {
        ASSERT_TRUE(p->stringToParameter(0, c.mode));
        p->setParameter(c.knob, c.value / 100.0f);
        EXPECT_EQ(p->parameterDisplay(c.knob), c.text) << c.mode << " P" << c.knob << " at " << c.value;
    }
}

TEST(LarchPlugin, OutputsBelowTheDenormalRangeAreWrittenAsZero) {
    // Tremolo at depth 0 passes its input unchanged, except that magnitudes
    // below 1e-30 come out as +0.
    auto p = open();
    ASSERT_TRUE(p);
    set(*p, "Tremolo", {50, 0, 50, 50});
    const std::vector<float> in = {1e-35f, -1e-31f, -0.0f, 9.9e-31f, 1e-30f, -2e-30f, 0.25f, -1e-20f};
    const std::vector<float> expected = {0.0f, 0.0f, 0.0f, 0.0f, 1e-30f, -2e-30f, 0.25f, -1e-20f};
    Channels out = qvtest::render(*p, {in, in}, 8);
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(out[static_cast<size_t>(ch)][i], expected[i]) << i;
            EXPECT_FALSE(std::signbit(out[static_cast<size_t>(ch)][i]) && expected[i] == 0.0f) << i;
        }
    }
    // A Flanger tail halves at every pass (96 samples at 48 kHz): 0.5^99 =
    // 1.6e-30 still sounds, 0.5^100 = 7.9e-31 is written as 0, and so is
    // every smaller sample of the tail.
    set(*p, "Flanger", {50, 0, 50, 0});
    out = qvtest::render(*p, impulse(96 * 110), 512);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& y = out[static_cast<size_t>(ch)];
        // Each pass reads 8e-6 of a sample late (D = 96.0000076): 99 passes
        // lose under 1e-3 of the tail.
        EXPECT_NEAR(y[96 * 99], std::ldexp(1.0, -99), std::ldexp(1e-3, -99));
        EXPECT_EQ(y[96 * 100], 0.0f);
        for (size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(y[i] == 0.0f || std::fabs(y[i]) >= 1e-30f) << i;
    }
}

TEST(LarchPlugin, RateZeroIsRefusedAndTheOutputsStayAsTheDriverLeftThem) {
    auto p = open(0.0f);
    ASSERT_TRUE(p);
    set(*p, "Chorus", {0, 0, 0, 0});
    Channels in = impulse(1000);
    Channels out(2, std::vector<float>(1000, 7.0f));
    p->processSeparate(in, out, 1000);
    EXPECT_EQ(out, Channels(2, std::vector<float>(1000, 0.0f)));  // cleared, nothing run
    Channels io = in;
    p->processInPlace(io, 1000);
    EXPECT_EQ(io, in);  // in place: the input stays
    // A real rate later: the module runs (12 ms at 48 kHz = 576 samples).
    p->setSampleRate(48000.0f);
    p->resume();
    out = qvtest::render(*p, impulse(1000), 1000);
    EXPECT_EQ(out[0][0], 0.5f);
    EXPECT_EQ(out[0][576], 0.5f);
}

TEST(LarchPlugin, ResetsAndModeChangesKeepTheLines) {
    // No activate: a reset keeps what the Chorus line holds, and so does a
    // mode change; the echo of an impulse at frame 0 still comes at 576.
    auto p = open();
    ASSERT_TRUE(p);
    set(*p, "Chorus", {0, 0, 0, 0});
    Channels out = qvtest::render(*p, impulse(100), 100);
    EXPECT_EQ(out[1][0], 0.5f);
    p->suspend();
    p->resume();
    set(*p, "Tremolo", {0, 0, 0, 0});  // depth 0: passes the silence through
    qvtest::render(*p, Channels(2, std::vector<float>(200, 0.0f)), 64);
    set(*p, "Chorus", {0, 0, 0, 0});
    out = qvtest::render(*p, Channels(2, std::vector<float>(500, 0.0f)), 128);
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < 500; ++i) EXPECT_EQ(out[static_cast<size_t>(ch)][i], i == 276 ? 0.5f : 0.0f) << i;
    }
}

}  // namespace
