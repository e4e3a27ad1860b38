// The multi-effect's delay family through one channel: where each echo lands
// and at what level, how the feedback paths recirculate and cross over time,
// the stereo placement of taps and echoes, the lines each algorithm asks for,
// and the samples no line may keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "cedar/cedar_engine.h"
#include "cedar_family_rig.h"
#include "test_signals.h"

namespace {

using cedartest::CedarFamilyRig;

enum Algorithm { kMono = 5, kMultitap = 6, kPanning = 7, kPingpong = 8, kStereo = 9, kXover = 10, kTape = 49 };

constexpr double kPi = 3.14159265358979323846;

std::vector<float> impulse(size_t n) {
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Samples of a time in ms at 44100 Hz.
size_t at(double ms) { return static_cast<size_t>(std::lround(ms * 44.1)); }

double fb(double v) { return v / 127.0 * 0.98; }

// The damping coefficient the family's one-pole takes for f Hz.
double dampCoefficient(double f) { return 1.0 - std::exp(-2.0 * kPi * f / 44100.0); }

// Every sample of `out` is 0 except those listed (position, value).
void expectOnly(const std::vector<float>& out, std::vector<std::pair<size_t, double>> peaks, const char* what) {
    std::vector<double> expected(out.size(), 0.0);
    for (auto [i, v] : peaks) expected[i] += v;
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6 * (1.0 + std::fabs(expected[i]))) << what << " at sample " << i;
}

struct Output {
    std::vector<float> a, b;
};
using Values = std::vector<float>;

// Selects the algorithm, then sets its parameters (the lines depend on the
// algorithm alone).
void selectWith(CedarFamilyRig& rig, int algorithm, const Values& values) {
    rig.select(algorithm, {});
    std::copy(values.begin(), values.end(), rig.params);
}

Output runOf(int algorithm, const Values& values, const std::vector<float>& in, unsigned block = 128) {
    CedarFamilyRig rig;
    selectWith(rig, algorithm, values);
    Output r;
    rig.run(in, r.a, r.b, block);
    return r;
}

// The pool each algorithm takes: one line of 1.5 s (131072) for the mono
// delays, 65536 for the taps up to 1270 ms, 262144 for three 1.5 s spacings,
// and two 1.5 s lines for the two-line delays.
TEST(CedarDelay, EachAlgorithmTakesItsLines) {
    struct Case {
        int algorithm;
        uint32_t line0, line1;
    };
    const Case cases[] = {{kMono, 131072, 0},      {kTape, 131072, 0},       {kMultitap, 65536, 0},
                          {kPanning, 262144, 0},   {kPingpong, 131072, 131072}, {kStereo, 131072, 131072},
                          {kXover, 131072, 131072}};
    for (const Case& c : cases) {
        CedarFamilyRig rig;
        rig.select(c.algorithm, {});
        EXPECT_EQ(rig.channel.lines[0].mask + 1, c.line0) << c.algorithm;
        EXPECT_EQ(rig.channel.lines[0].data, rig.pool.data()) << c.algorithm;
        if (c.line1) {
            EXPECT_EQ(rig.channel.lines[1].mask + 1, c.line1) << c.algorithm;
            EXPECT_EQ(rig.channel.lines[1].data, rig.pool.data() + c.line0) << c.algorithm;
        } else {
            EXPECT_EQ(rig.channel.lines[1].data, nullptr) << c.algorithm;
        }
        EXPECT_EQ(rig.channel.used, c.line0 + c.line1) << c.algorithm;
    }
}

// Feedback 0: one echo of the impulse, undamped, at the delay time (1500 ms
// the longest, 66150 samples), then silence on both results.
TEST(CedarDelay, MonoWithoutFeedbackGivesOneEcho) {
    for (float ms : {1.0f, 10.0f, 250.0f, 1500.0f}) {
        const size_t d = at(ms);
        const Output r = runOf(kMono, {ms, 0, 500, 0}, impulse(3 * d + 300));
        expectOnly(r.a, {{d, 1.0}}, "A");
        EXPECT_EQ(r.a, r.b) << ms;
    }
}

// With feedback each round trip scales the echo by fb; HFdamp 20000 leaves
// the recirculation unfiltered, so every echo is a single sample.
TEST(CedarDelay, MonoFeedbackDecaysByFeedbackPerRound) {
    const size_t d = at(20);
    for (float v : {40.0f, 127.0f}) {
        const Output r = runOf(kMono, {20, v, 20000, 0}, impulse(9 * d));
        std::vector<std::pair<size_t, double>> echoes;
        for (int k = 1; k <= 8; ++k) echoes.push_back({k * d, std::pow(fb(v), k - 1)});
        expectOnly(r.a, echoes, "A");
    }
}

// Below 19845 Hz the damping shapes only what recirculates: the first echo
// stays one sample, the second is the one-pole's impulse response (c, then
// c (1 - c)^j), whose sum is the feedback gain itself.
TEST(CedarDelay, MonoDampsOnlyTheRecirculation) {
    const size_t d = at(30);
    const double g = fb(100), c = dampCoefficient(2000);
    const Output r = runOf(kMono, {30, 100, 2000, 0}, impulse(2 * d + d / 2));
    EXPECT_FLOAT_EQ(r.a[d], 1.0f);
    EXPECT_EQ(r.a[d + 1], 0.0f);
    for (size_t j = 0; j < 5; ++j)
        EXPECT_NEAR(r.a[2 * d + j], g * c * std::pow(1.0 - c, double(j)), 1e-6) << j;
    double sum = 0.0;
    for (size_t i = 2 * d; i < r.a.size(); ++i) sum += r.a[i];
    EXPECT_NEAR(sum, g, 1e-4);
}

// The damping one-pole passes everything from 19845 Hz on (c = 1, the second
// echo a single sample at g); just under it c = 1 - exp(-2π f / 44100), so
// the second echo spreads as g c, g c (1 - c), ...
TEST(CedarDelay, DampingStopsAt19845Hz) {
    struct Case {
        float hz;
        double c;
    };
    const Case cases[] = {{19844, dampCoefficient(19844)}, {19845, 1.0}, {20000, 1.0}, {12000, dampCoefficient(12000)}};
    const size_t d = at(10);
    const double g = fb(90);
    for (const Case& c : cases) {
        const Output r = runOf(kMono, {10, 90, c.hz, 0}, impulse(2 * d + 10));
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(r.a[2 * d + j], g * c.c * std::pow(1.0 - c.c, double(j)), 1e-6) << c.hz << " Hz, " << j;
    }
}

// A value under 1e-20 in magnitude is stored in a line as 0; one at or above
// it is kept, so its echo leaves as it came.
TEST(CedarDelay, LinesStoreValuesUnder1e20AsZero) {
    struct Case {
        float x, echo;
    };
    const Case cases[] = {{1e-20f, 1e-20f},    {1.01e-20f, 1.01e-20f}, {-1.01e-20f, -1.01e-20f},
                          {0.99e-20f, 0.0f},   {-0.99e-20f, 0.0f},     {1e-21f, 0.0f}};
    const size_t d = at(10);
    for (const Case& c : cases) {
        std::vector<float> in(2 * d, 0.0f);
        in[0] = c.x;
        const Output r = runOf(kMono, {10, 0, 20000, 0}, in);
        EXPECT_EQ(r.a[d], c.echo) << c.x;
    }
}

// The tape's three heads sum: at one time they give three times the input,
// and what recirculates is their mean, so the next round is 3 g. Apart, each
// head gives its own echo and every pair of heads a second-round echo.
TEST(CedarDelay, TapeEchoHeadsAddUp) {
    const double g = fb(64);
    {
        const size_t d = at(40);
        const Output r = runOf(kTape, {40, 40, 40, 64, 20000, 0}, impulse(4 * d));
        expectOnly(r.a, {{d, 3.0}, {2 * d, 3.0 * g}, {3 * d, 3.0 * g * g}}, "same heads");
        EXPECT_EQ(r.a, r.b);
    }
    {
        const size_t d1 = at(20), d2 = at(27), d3 = at(31);
        const Output r = runOf(kTape, {20, 27, 31, 64, 20000, 0}, impulse(3 * d1));
        // Second round: each head's echo recirculates at a third (the mean)
        // and is read again by every head, so a pair of different heads
        // meets twice; the third round starts at 3 d1.
        expectOnly(r.a, {{d1, 1.0}, {d2, 1.0}, {d3, 1.0}, {2 * d1, g / 3}, {d1 + d2, 2 * g / 3}, {d1 + d3, 2 * g / 3},
                         {2 * d2, g / 3}, {d2 + d3, 2 * g / 3}},
                   "three heads");
    }
}

// Tap m at base × ((m + 1) / 8)^(3^(Shape / 10)), tap 7 always at the base
// delay (Delay × 10 ms); with Width 2 and Slope 0 every tap is centred at 1.
TEST(CedarDelay, MultitapTapPositions) {
    for (float shape : {-10.0f, -5.0f, 0.0f, 5.0f, 10.0f}) {
        const double power = std::pow(3.0, shape / 10.0);
        std::vector<std::pair<size_t, double>> taps;
        for (int m = 0; m < 8; ++m) taps.push_back({at(80.0 * std::pow((m + 1) / 8.0, power)), 1.0});
        const Output r = runOf(kMultitap, {8, 2, shape, 0, 0, 0}, impulse(at(80) + 100));
        SCOPED_TRACE(shape);
        expectOnly(r.a, taps, "A");
        EXPECT_EQ(r.a, r.b);
    }
    // Delay 127: tap 7 at 1270 ms, 56007 samples, inside the 65536-sample line.
    const Output r = runOf(kMultitap, {127, 2, 0, 0, 0, 0}, impulse(56100));
    EXPECT_FLOAT_EQ(r.a[56007], 1.0f);
}

// Slope fades the later taps (negative) or the earlier ones (positive); Width
// spreads even taps towards A and odd taps towards B, fully at 15.
TEST(CedarDelay, MultitapLevelsAndWidth) {
    struct Case {
        float width, slope;
    };
    for (const Case c : {Case{2, -10}, Case{2, -5}, Case{2, 10}, Case{15, 0}, Case{8, 3}, Case{15, -7}}) {
        const double u = c.slope / 10.0, w = (c.width - 2.0) / 13.0;
        std::vector<std::pair<size_t, double>> onA, onB;
        for (int m = 0; m < 8; ++m) {
            const double level = u < 0 ? 1.0 + 0.95 * u * m / 7.0 : 1.0 - 0.95 * u * (1.0 - m / 7.0);
            const double away = std::cos(w * kPi / 2.0);  // the side the tap moves away from
            const size_t d = at(80.0 * (m + 1) / 8.0);
            onA.push_back({d, level * (m % 2 == 0 ? 1.0 : away)});
            onB.push_back({d, level * (m % 2 == 0 ? away : 1.0)});
        }
        const Output r = runOf(kMultitap, {8, c.width, 0, c.slope, 0, 0}, impulse(at(80) + 100));
        SCOPED_TRACE(testing::Message() << "width " << c.width << " slope " << c.slope);
        expectOnly(r.a, onA, "A");
        expectOnly(r.b, onB, "B");
    }
}

// Taps follow Delay, Width, Shape and Slope when one moves between calls:
// after a silent call at the old value, an impulse meets the taps of the new
// one, as in a delay that had the new value from the start.
TEST(CedarDelay, MultitapFollowsAMovedKnob) {
    const Values before = {8, 8, 0, -5, 0, 0};
    struct Move {
        int param;
        float value;
    };
    for (const Move move : {Move{0, 5}, Move{1, 15}, Move{2, 6}, Move{3, 4}}) {
        Values after = before;
        after[move.param] = move.value;
        std::vector<float> in(128 + at(80) + 100, 0.0f);
        in[128] = 1.0f;
        CedarFamilyRig moved;
        selectWith(moved, kMultitap, before);
        Output first, rest;
        moved.run(std::vector<float>(in.begin(), in.begin() + 128), first.a, first.b);
        std::copy(after.begin(), after.end(), moved.params);
        moved.run(std::vector<float>(in.begin() + 128, in.end()), rest.a, rest.b);
        const Output fresh = runOf(kMultitap, after, in);
        EXPECT_TRUE(std::equal(rest.a.begin(), rest.a.end(), fresh.a.begin() + 128)) << "P" << move.param + 1;
        EXPECT_TRUE(std::equal(rest.b.begin(), rest.b.end(), fresh.b.begin() + 128)) << "P" << move.param + 1;
    }
}

// Only tap 7 recirculates: the second round is the whole tap pattern again,
// starting from the base delay and scaled by g.
TEST(CedarDelay, MultitapFeedsBackTheLastTap) {
    const double g = fb(90);
    std::vector<std::pair<size_t, double>> echoes;
    for (int round = 0; round < 2; ++round)
        for (int m = 0; m < 8; ++m) echoes.push_back({at(80) * round + at(10.0 * (m + 1)), std::pow(g, round)});
    const Output r = runOf(kMultitap, {8, 2, 0, 0, 90, 0}, impulse(2 * at(80) + 1));
    expectOnly(r.a, echoes, "A");
}

// Three echoes at d, 2d and 3d: the first leans to one side, the second sits
// centred at J, the third leans to the other side at J²; "RCL" mirrors "LCR"
// and Width 0 centres all three. The fourth sample period brings the third
// echo's recirculation, J³, back as a first echo.
TEST(CedarDelay, PanningPlacesThreeEchoes) {
    const double J = fb(100), H = J * J;
    struct Case {
        float mode, width;
    };
    for (const Case c : {Case{0, 127}, Case{1, 127}, Case{0, 0}, Case{1, 64}}) {
        double p = c.width / 127.0;
        if (c.mode == 0) p = -p;
        const double E = p > 0 ? std::cos(p * kPi / 2) : 1.0, F = p < 0 ? std::cos(-p * kPi / 2) : 1.0;
        const size_t d = at(24);
        const Output r = runOf(kPanning, {24, 100, 20000, c.mode, c.width}, impulse(4 * d + 1));
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << c.width);
        expectOnly(r.a, {{d, E}, {2 * d, J}, {3 * d, F * H}, {4 * d, E * J * H}}, "A");
        expectOnly(r.b, {{d, F}, {2 * d, J}, {3 * d, E * H}, {4 * d, F * J * H}}, "B");
    }
    // "RCL" at full width: the first echo on B only, the third on A only.
    const Output r = runOf(kPanning, {24, 100, 20000, 1, 127}, impulse(3 * at(24) + 1));
    EXPECT_LT(std::fabs(r.a[at(24)]), 1e-6f);
    EXPECT_LT(std::fabs(r.b[3 * at(24)]), 1e-6f);
}

// Three spacings must fit the 262143 samples the line can give: 2000 ms
// (beyond the range) spaces the echoes by 262143 / 3.
TEST(CedarDelay, PanningHoldsThreeSpacingsInsideTheLine) {
    const size_t d = 262143 / 3;
    const Output r = runOf(kPanning, {2000, 0, 20000, 1, 0}, impulse(d + 1));
    expectOnly(r.a, {{d, 1.0}}, "A");
}

// The echo alternates: line 0 gives d, 3d, 5d..., line 1 gives 2d, 4d...,
// each round scaled by g; at full width each line is one side, at Width 0
// both sides carry their mean.
TEST(CedarDelay, PingpongAlternatesBetweenTheLines) {
    const double g = fb(80);
    const size_t d = at(16);
    const Output full = runOf(kPingpong, {16, 80, 20000, 127}, impulse(5 * d + 1));
    expectOnly(full.a, {{d, 1.0}, {3 * d, g * g}, {5 * d, g * g * g * g}}, "A");
    expectOnly(full.b, {{2 * d, g}, {4 * d, g * g * g}}, "B");
    const Output centre = runOf(kPingpong, {16, 80, 20000, 0}, impulse(5 * d + 1));
    std::vector<std::pair<size_t, double>> mean;
    for (int k = 1; k <= 5; ++k) mean.push_back({k * d, std::pow(g, k - 1) / 2});
    expectOnly(centre.a, mean, "A");
    EXPECT_EQ(centre.a, centre.b);
}

// Each side its own delay, feedback and damping; equal settings give A = B.
TEST(CedarDelay, StereoSidesAreIndependent) {
    const auto in = testsignal::noise(20000, 0.5f);
    const Output same = runOf(kStereo, {120, 90, 3000, 120, 90, 3000}, in, 77);
    EXPECT_EQ(same.a, same.b);
    const double gL = fb(50), gR = fb(110);
    const size_t dL = at(10), dR = at(17);
    const Output r = runOf(kStereo, {10, 50, 20000, 17, 110, 20000}, impulse(3 * dR + 1));
    expectOnly(r.a, {{dL, 1.0}, {2 * dL, gL}, {3 * dL, gL * gL}, {4 * dL, gL * gL * gL}, {5 * dL, std::pow(gL, 4)}},
               "A");
    expectOnly(r.b, {{dR, 1.0}, {2 * dR, gR}, {3 * dR, gR * gR}}, "B");
}

// Each side damps its own recirculation: the second echo on A spreads with
// LHFdamp's coefficient, on B with RHFdamp's (one of them at or above 19845 Hz
// leaves its side's echo a single sample).
TEST(CedarDelay, StereoSidesDampWithTheirOwnCutOff) {
    struct Case {
        float left, right;
    };
    const size_t dL = at(10), dR = at(17);
    const double gL = fb(80), gR = fb(100);
    for (const Case c : {Case{3000, 20000}, Case{20000, 1500}, Case{800, 6000}}) {
        const Output r = runOf(kStereo, {10, 80, c.left, 17, 100, c.right}, impulse(2 * dR + 4));
        const double cL = c.left >= 19845 ? 1.0 : dampCoefficient(c.left);
        const double cR = c.right >= 19845 ? 1.0 : dampCoefficient(c.right);
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(r.a[2 * dL + j], gL * cL * std::pow(1.0 - cL, double(j)), 1e-6) << c.left << " " << j;
            EXPECT_NEAR(r.b[2 * dR + j], gR * cR * std::pow(1.0 - cR, double(j)), 1e-6) << c.right << " " << j;
        }
    }
}

// Crossed feedback: each line's echo returns through the other, so after the
// first echoes at dL and dR every later one lies at a sum of both delays,
// never at 2 dL or 2 dR.
TEST(CedarDelay, XoverCrossesTheFeedback) {
    const double g = fb(100);
    const size_t dL = at(10), dR = at(17);
    const Output r = runOf(kXover, {10, 100, 20000, 17, 127}, impulse(2 * dL + 2 * dR + 1));
    expectOnly(r.a, {{dL, 1.0}, {dL + dR, g}, {2 * dL + dR, g * g}, {2 * dL + 2 * dR, g * g * g}}, "A");
    expectOnly(r.b, {{dR, 1.0}, {dL + dR, g}, {dL + 2 * dR, g * g}, {2 * dL + 2 * dR, g * g * g}}, "B");
    const Output centre = runOf(kXover, {10, 100, 20000, 17, 0}, impulse(2 * dL + 2 * dR + 1));
    EXPECT_EQ(centre.a, centre.b);
    EXPECT_FLOAT_EQ(centre.a[dL], 0.5f);
}

// A parameter change moves the read, never clears the line: an impulse
// already written comes out at the new, shorter delay.
TEST(CedarDelay, ShorterDelayReadsTheSameLine) {
    CedarFamilyRig rig;
    rig.select(kMono, {200, 0, 20000, 0});
    std::vector<float> a, b;
    rig.run(impulse(at(50)), a, b);
    rig.params[0] = 100;
    rig.run(std::vector<float>(at(100), 0.0f), a, b);
    expectOnly(a, {{at(100) - at(50), 1.0}}, "after the change");
}

// Settings with feedback and damping on every algorithm.
struct Setting {
    int algorithm;
    Values values;
};
const Setting kBusy[] = {
    {kMono, {7, 120, 3000, 0}},           {kTape, {3, 7, 11, 120, 3000, 0}},
    {kMultitap, {1, 12, 4, -3, 120, 0}},  {kPanning, {4, 120, 3000, 0, 90}},
    {kPingpong, {6, 120, 3000, 100}},     {kStereo, {5, 120, 3000, 9, 110, 6000}},
    {kXover, {5, 120, 3000, 9, 70}},
};

// Delays of 1 and 2 ms (44 and 88 samples): shorter than a call of 128, so
// those calls read samples they wrote, longer than one of 37, whose reads
// all come from earlier calls.
const Setting kNear[] = {
    {kMono, {2, 120, 3000, 0}},      {kTape, {1, 2, 2, 120, 3000, 0}}, {kPanning, {1, 120, 3000, 1, 90}},
    {kPingpong, {2, 120, 3000, 100}}, {kStereo, {2, 120, 3000, 1, 110, 6000}}, {kXover, {1, 120, 3000, 2, 70}},
};

// The parameters are read once per call and all state carries over between
// calls: any cut into sub-blocks gives the same samples.
TEST(CedarDelay, SubBlockCutsDoNotMatter) {
    const auto in = testsignal::noise(3000, 0.8f, 5);
    std::vector<Setting> settings(std::begin(kBusy), std::end(kBusy));
    settings.insert(settings.end(), std::begin(kNear), std::end(kNear));
    for (const Setting& s : settings) {
        const Output whole = runOf(s.algorithm, s.values, in, 128);
        for (unsigned block : {1u, 37u}) {
            const Output cut = runOf(s.algorithm, s.values, in, block);
            EXPECT_EQ(cut.a, whole.a) << s.algorithm << " in blocks of " << block;
            EXPECT_EQ(cut.b, whole.b) << s.algorithm << " in blocks of " << block;
        }
    }
}

// An infinite, NaN or absurdly large sample enters the lines as silence: the
// output is, sample for sample, that of the same input with 0 there, so it
// neither leaves its sub-block nor returns with the echoes; lines and states
// stay finite. No call allocates.
TEST(CedarDelay, NonFiniteInputNeverEntersALine) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f};
    auto in = testsignal::noise(4000, 0.8f, 9);
    in[300] = 0.0f;
    for (const Setting& s : kBusy) {
        const Output clean = runOf(s.algorithm, s.values, in);
        for (float x : bad) {
            auto dirty = in;
            dirty[300] = x;
            CedarFamilyRig rig;
            selectWith(rig, s.algorithm, s.values);
            Output r{std::vector<float>(dirty.size()), std::vector<float>(dirty.size())};  // the rig's assign keeps them
            const long before = allocationCount();
            rig.run(dirty, r.a, r.b);
            EXPECT_EQ(allocationCount(), before);
            EXPECT_EQ(r.a, clean.a) << s.algorithm << " with " << x;
            EXPECT_EQ(r.b, clean.b) << s.algorithm << " with " << x;
            bool finite = true;
            for (float v : rig.pool) finite = finite && std::isfinite(v);
            const float* state = reinterpret_cast<const float*>(rig.channel.family);
            EXPECT_TRUE(finite && std::isfinite(state[0]) && std::isfinite(state[1])) << s.algorithm << " " << x;
        }
    }
}

// A channel whose pool is spent gets one-sample lines; the family runs on
// them without reading or writing outside.
TEST(CedarDelay, RunsOnTheOneSampleLine) {
    for (const Setting& s : kBusy) {
        CedarFamilyRig rig;
        selectWith(rig, s.algorithm, s.values);
        rig.channel = qv::CedarChannel{};
        rig.channel.base = rig.pool.data();
        rig.channel.used = qv::kCedarChannelFloats;
        rig.family().init(&rig.context, &rig.channel);
        EXPECT_EQ(rig.channel.lines[0].mask, 0u);
        Output r;
        rig.run(testsignal::noise(500, 0.5f), r.a, r.b);
        for (size_t i = 0; i < r.a.size(); ++i) ASSERT_TRUE(std::isfinite(r.a[i]) && std::isfinite(r.b[i]));
    }
}

}  // namespace
