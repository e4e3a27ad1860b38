// QV-Maple loaded the way a host loads it: its parameters and programs, a
// sung-like signal tracked and sung again at its pitch, the dry path at Mix 0
// and the soft limit.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_host.h"

using qvtest::Channels;

namespace {

enum : int32_t { kKey, kScale, kSynth, kOctave, kHarmony, kGlide, kBright, kAir, kHeat, kGate, kMix, kLevel, kVibrato };

std::unique_ptr<qvtest::Instance> open(float rate = 44100.0f) { return qvtest::openRunning("QV-Maple", rate, 512); }

}  // namespace

TEST(Maple, ParameterTableProgramsAndNoWarning) {
    testing::internal::CaptureStderr();
    auto p = qvtest::openDeliverable("QV-Maple");
    ASSERT_TRUE(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("parameter count mismatch"), std::string::npos);
    const std::vector<paramtable::Row> rows = {
        {"key", "Key", "", "A", 9.0f / 11, 9, {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
        {"scale", "Scale", "", "Minor", 0.5f, 2, {"Chromatic", "Major", "Minor", "Min Pent", "Dorian"}},
        {"synth", "Synth", "", "Saw", 0, 0, {"Saw", "Square", "Stack", "Pulse", "FM Reed"}},
        {"octave", "Octave", "", "0", 0.5f, 0, {"2"}},
        {"harmony", "Harmony", "", "Off", 0, 0, {"Off", "3rd Up", "5th Up", "Oct Down", "Choir", "Power"}},
        {"glide", "Glide", "ms", "150", 0.5f, 150, {"300"}, "150"},
        {"bright", "Bright", "%", "40", 0.4f, 40, {"100"}, "50"},
        {"air", "Air", "%", "30", 0.3f, 30, {"100"}, "50"},
        {"heat", "Heat", "%", "15", 0.15f, 15, {"100"}, "50"},
        {"gate", "Gate", "dB", "-50", 0.5f, -50, {"-20"}, "-50"},
        {"mix", "Mix", "%", "100", 1, 100, {"100"}, "50"},
        {"level", "Level", "dB", "0.0", 24.0f / 36, 0, {"12.0"}, "-6.0"},
        {"vibrato", "Vibrato", "%", "40", 0.4f, 40, {"100"}, "50"},
    };
    paramtable::expectParameterTable(*p, rows);
    EXPECT_EQ(p->effect()->numPrograms, 11);
}

TEST(Maple, ProgramNamesAndPowerRobot) {
    auto p = qvtest::openDeliverable("QV-Maple");
    ASSERT_TRUE(p);
    const char* names[] = {"Talk Lead", "Brask Saw", "Brask Pulse", "West Coast", "WC Low Double", "Robot Choir",
                           "Talk Bass", "Thirds", "Fifths", "FM Keys", "Power Robot"};
    for (int i = 0; i < 11; ++i) {
        p->dispatch(qvtest::vst::kOpSetProgram, 0, i);
        EXPECT_EQ(p->programName(), names[i]);
    }
    // Power Robot: Min Pent, Pulse, Power, glide 0, heat 60, level -4 dB.
    struct Expect {
        int32_t index;
        const char* text;
    } expected[] = {{kKey, "A"},   {kScale, "Min Pent"}, {kSynth, "Pulse"}, {kOctave, "0"},  {kHarmony, "Power"},
                    {kGlide, "0"}, {kBright, "50"},       {kAir, "10"},      {kHeat, "60"},   {kGate, "-50"},
                    {kMix, "100"}, {kLevel, "-4.0"},      {kVibrato, "0"}};
    for (const Expect& e : expected) EXPECT_EQ(p->parameterDisplay(e.index), e.text) << e.index;
}

TEST(Maple, EveryProgramSetsItsValues) {
    // Plain values in parameter order, and each parameter's range: a program
    // change leaves (plain - min)/(max - min) in the normalised cells (a
    // choice's range is 0 to its last index).
    const float lower[13] = {0, 0, 0, -2, 0, 0, 0, 0, 0, -80, 0, -24, 0};
    const float upper[13] = {11, 4, 4, 2, 5, 300, 100, 100, 100, -20, 100, 12, 100};
    struct Program {
        const char* name;
        float values[13];  // key scale synth octave harmony glide bright air heat gate mix level vibrato
    } programs[] = {
        {"Talk Lead", {9, 2, 0, 0, 0, 40, 60, 30, 20, -50, 100, 0, 15}},
        {"Brask Saw", {9, 2, 0, 0, 0, 60, 100, 15, 25, -50, 100, 0, 35}},
        {"Brask Pulse", {9, 2, 3, 0, 0, 60, 100, 15, 25, -50, 100, 0, 35}},
        {"West Coast", {9, 2, 4, 0, 0, 30, 90, 15, 30, -50, 100, 0, 25}},
        {"WC Low Double", {9, 2, 1, -1, 3, 90, 85, 15, 45, -50, 100, 0, 20}},
        {"Robot Choir", {9, 2, 2, 0, 4, 10, 70, 20, 25, -50, 100, -3, 0}},
        {"Talk Bass", {9, 2, 1, -1, 3, 60, 40, 15, 45, -50, 100, 0, 0}},
        {"Thirds", {0, 1, 0, 0, 1, 40, 60, 30, 20, -50, 100, -2, 15}},
        {"Fifths", {0, 1, 2, 0, 2, 40, 60, 30, 20, -50, 100, -2, 15}},
        {"FM Keys", {0, 1, 4, 0, 0, 20, 75, 25, 10, -50, 100, 0, 10}},
        {"Power Robot", {9, 3, 3, 0, 5, 0, 50, 10, 60, -50, 100, -4, 0}},
    };
    auto p = qvtest::openDeliverable("QV-Maple");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->effect()->numPrograms, static_cast<int32_t>(std::size(programs)));
    // In reverse, so that no program's values are left over from the one before.
    for (int i = static_cast<int>(std::size(programs)) - 1; i >= 0; --i) {
        const Program& program = programs[i];
        SCOPED_TRACE(program.name);
        p->dispatch(qvtest::vst::kOpSetProgram, 0, i);
        EXPECT_EQ(p->programName(), program.name);
        for (int32_t k = 0; k < 13; ++k) {
            const float expected = (program.values[k] - lower[k]) / (upper[k] - lower[k]);
            EXPECT_NEAR(p->getParameter(k), expected, 1e-6f) << k;
        }
    }
}

TEST(Maple, MixZeroGivesTheMonoSumTimesTheLevelOnBothChannels) {
    auto p = open();
    ASSERT_TRUE(p);
    p->setParameter(kMix, 0.0f);
    p->setParameter(kLevel, 18.0f / 36);  // -6 dB
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    Channels in(2, std::vector<float>(4096));
    for (size_t n = 0; n < 4096; ++n) {
        in[0][n] = 0.6f * std::sin(0.013f * n);
        in[1][n] = 0.3f * std::cos(0.007f * n);
    }
    const Channels out = qvtest::render(*p, in, 512);
    for (size_t n = 0; n < 4096; ++n) {
        const float mono = (in[0][n] + in[1][n]) * 0.5f;
        EXPECT_NEAR(out[0][n], mono * gain, 1e-6f);
        EXPECT_NEAR(out[1][n], mono * gain, 1e-6f);
    }
}

TEST(Maple, AboveFullScaleIsLimitedSoftlyTowardsTwo) {
    auto p = open();
    ASSERT_TRUE(p);
    p->setParameter(kMix, 0.0f);
    p->setParameter(kLevel, 1.0f);  // +12 dB: 10^(12/20) = 3.981
    const float gain = static_cast<float>(std::pow(10.0, 12.0 / 20.0));
    const float levels[] = {0.2f, 0.5f, -0.5f, 5.0f};
    Channels in(2, std::vector<float>(std::size(levels)));
    for (size_t n = 0; n < std::size(levels); ++n) in[0][n] = in[1][n] = levels[n];
    const Channels out = qvtest::render(*p, in, 4);
    for (size_t n = 0; n < std::size(levels); ++n) {
        const float v = levels[n] * gain;
        const float expected = v > 1.0f ? 1.0f + std::tanh(v - 1.0f) : v < -1.0f ? -1.0f - std::tanh(-1.0f - v) : v;
        EXPECT_NEAR(out[0][n], expected, 2e-6f) << levels[n];
        EXPECT_LE(std::fabs(out[1][n]), 2.0f);  // never clipped past 2
    }
}

TEST(Maple, ASungNoteIsTrackedAndSungAgainAtItsPitch) {
    // A pulse every 150 samples at 44.1 kHz (294 Hz, note 62.02) through a
    // fixed two-pole formant at 700 Hz (radius 0.97). Chromatic, no vibrato
    // or noise: the synthesiser settles on note 62, 293.66 Hz, a period of
    // 150.17 samples, which the output's autocorrelation shows.
    auto p = open(44100.0f);
    ASSERT_TRUE(p);
    p->setParameter(kScale, 0.0f);
    p->setParameter(kGlide, 0.0f);
    p->setParameter(kAir, 0.0f);
    p->setParameter(kHeat, 0.0f);
    p->setParameter(kVibrato, 0.0f);
    constexpr size_t kFrames = 44100;
    const double r = 0.97, w = 2.0 * 3.14159265358979 * 700.0 / 44100.0;
    const double a1 = 2.0 * r * std::cos(w), a2 = -r * r;
    Channels in(2, std::vector<float>(kFrames));
    double y1 = 0.0, y2 = 0.0;
    for (size_t n = 0; n < kFrames; ++n) {
        const double y = (n % 150 == 0 ? 0.1 : 0.0) + a1 * y1 + a2 * y2;
        y2 = y1, y1 = y;
        in[0][n] = in[1][n] = static_cast<float>(y);
    }
    const Channels out = qvtest::render(*p, in, 512);
    // The last 8192 samples: the lag of the largest autocorrelation past the
    // zero-lag lobe (lags 100..250).
    const size_t from = kFrames - 8192;
    int bestLag = 0;
    double best = -1e30;
    for (int lag = 100; lag <= 250; ++lag) {
        double sum = 0.0;
        for (size_t n = from; n + static_cast<size_t>(lag) < kFrames; ++n) sum += out[0][n] * out[0][n + lag];
        if (sum > best) best = sum, bestLag = lag;
    }
    EXPECT_NEAR(bestLag, 150, 1);
    EXPECT_GT(best, 0.0);
}

TEST(Maple, OneBufferForBothOutputsTakesTheRightSample) {
    // Two voices panned apart (3rd Up) make the channels differ once the
    // first analyses have set a gain; a single buffer given as both outputs
    // receives what the right output of a twin instance receives.
    auto separate = open(44100.0f), shared = open(44100.0f);
    ASSERT_TRUE(separate && shared);
    for (auto* p : {separate.get(), shared.get()}) {
        p->setParameter(kHarmony, 0.2f);  // 3rd Up
        p->setParameter(kLevel, 1.0f);    // +12 dB: some samples pass full scale
    }
    constexpr int kFrames = 512, kBlocks = 8;
    std::vector<float> in(kFrames), left(kFrames), right(kFrames), both(kFrames);
    bool differ = false;
    for (int block = 0; block < kBlocks; ++block) {
        for (int n = 0; n < kFrames; ++n) in[n] = 0.4f * std::sin(0.0427f * (block * kFrames + n));
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        separate->processReplacing(inputs, outputs, kFrames);
        float* one[2] = {both.data(), both.data()};
        shared->processReplacing(inputs, one, kFrames);
        ASSERT_EQ(both, right) << block;
        differ = differ || left != right;
    }
    EXPECT_TRUE(differ);
}
