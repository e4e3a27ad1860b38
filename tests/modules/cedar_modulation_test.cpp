// The multi-effect's modulation family: its line table, chorus, flanger and
// phaser delays and sweeps over time, the echo of the combinations, the
// clamps of their amounts and the hygiene of states and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "cedar/cedar_conventions.h"
#include "cedar/pan_wah_rotary.h"
#include "cedar_family_rig.h"
#include "frequency_response.h"
#include "test_signals.h"

namespace {

using cedartest::CedarFamilyRig;
using namespace qv;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFs = 44100.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Algorithm indices of the family's own effects.
enum : int {
    kChorusMono = 0, kChorusStereo = 1, kChorusXover = 2, kChorusDelay = 3,
    kFlangerMono = 15, kFlangerPan = 16, kFlangerStereo = 17, kFlangerXover = 18, kFlangerDelay = 19,
    kPhaserMono = 23, kPhaserPan = 24, kPhaserStereo = 25, kPhaserXover = 26, kPhaserDelay = 27,
};

struct Output {
    std::vector<float> a, b;
};

// One channel of the family on `in` with the algorithm freshly selected.
Output render(int algorithm, std::initializer_list<float> params, const std::vector<float>& in,
              unsigned block = kCedarSubBlock) {
    CedarFamilyRig rig;
    rig.select(algorithm, params);
    Output out;
    rig.run(in, out.a, out.b, block);
    return out;
}

std::vector<float> impulses(std::size_t frames, std::size_t first, std::size_t spacing) {
    std::vector<float> x(frames, 0.0f);
    for (std::size_t t = first; t < frames; t += spacing) x[t] = 1.0f;
    return x;
}

// The LFO's cycles per sample for a Rate in tenths of a hertz, as the family
// rounds it, and its phase after t samples from selection.
double increment(float rate) { return static_cast<double>(rate / 10.0f / 44100.0f); }
double lfo(double inc, double t, double offset = 0.0) {
    const double phase = inc * t;
    return std::sin(kTwoPi * (phase - std::floor(phase) + offset));
}

// Line sizes (mask + 1) per algorithm, after rounding to powers of two, and
// whether PAN>TRIGGERPAN's armed flag is set.
TEST(CedarModulationInit, LineTableForEveryAlgorithmOfTheFamily) {
    struct Row {
        std::vector<int> algorithms;
        std::vector<std::uint32_t> lengths;
    };
    const Row rows[] = {
        {{3, 19, 27}, {2048, 131072, 131072}},
        {{48}, {512}},
        {{0, 1, 2, 15, 16, 17, 18, 21, 22, 23, 24, 25, 26, 50, 51}, {2048, 2048}},
    };
    CedarFamilyRig rig;
    int served = 0;
    for (const Row& row : rows) {
        for (int algorithm : row.algorithms) {
            SCOPED_TRACE(algorithm);
            ASSERT_EQ(cedar_family_of(algorithm), kCedarModulation);
            rig.select(algorithm, {});
            std::uint32_t offset = 0;
            for (std::size_t k = 0; k < row.lengths.size(); ++k) {
                EXPECT_EQ(rig.channel.lines[k].mask + 1, row.lengths[k]) << "line " << k;
                EXPECT_EQ(rig.channel.lines[k].data, rig.pool.data() + offset) << "line " << k;
                EXPECT_EQ(rig.channel.lines[k].write, 0u);
                offset += row.lengths[k];
            }
            EXPECT_EQ(rig.channel.used, offset);
            EXPECT_EQ(rig.channel.lines[row.lengths.size()].data, nullptr);
            EXPECT_EQ(rig.channel.integer[kCedarTriggerArmedSlot], algorithm == 22 ? 1u : 0u);
            ++served;
        }
    }
    EXPECT_EQ(served, 19);
}

}  // namespace

namespace {

// The delay a voice reads at sample t, from the design: a centre plus the
// swings of one or two sine LFOs started at phase 0 (the quadrature voice a
// quarter cycle on).
struct Sweep {
    double centre, swing1, inc1, swing2 = 0.0, inc2 = 0.0, offset = 0.0;
    double at(double t) const { return centre + swing1 * lfo(inc1, t, offset) + swing2 * lfo(inc2, t); }
};

// Each impulse of a sparse train comes back once per voice (Feedback 0): the
// centroid of its echo sits where the delay read at that moment puts it
// (linear interpolation keeps the centroid at the fractional delay). Over
// the run the echoes follow the LFOs through their whole range.
TEST(CedarModulationDelay, EchoFollowsTheLfoThroughItsRange) {
    const float kChorusDepth64 = 64.0f / 127.0f;
    const double flangerSweep = 198.45 * 0.5;
    struct Case {
        const char* name;
        int algorithm;
        std::initializer_list<float> params;
        Sweep a, b;
        unsigned block;
    };
    const Case cases[] = {
        {"chorus mono, one LFO", kChorusMono, {10, 127, 13, 0, 0, 0},
         {529.2, 220.5, increment(10)}, {529.2, 220.5, increment(10)}, 128},
        {"chorus mono, two LFOs", kChorusMono, {10, 127, 37, 64, 0, 0},
         {529.2, 220.5, increment(10), 220.5 * kChorusDepth64, increment(37)},
         {529.2, 220.5, increment(10), 220.5 * kChorusDepth64, increment(37)}, 37},
        {"chorus stereo, a voice per LFO", kChorusStereo, {10, 127, 23, 64, 0, 127},
         {529.2, 220.5, increment(10)}, {529.2, 220.5 * kChorusDepth64, increment(23)}, 128},
        {"flanger mono, full depth", kFlangerMono, {10, 127, 0, 0, 0},
         {22.05 + flangerSweep, flangerSweep, increment(10)}, {22.05 + flangerSweep, flangerSweep, increment(10)}, 128},
        {"flanger stereo, quadrature voice", kFlangerStereo, {25, 64, 0, 0, 127},
         {22.05 + flangerSweep * 64 / 127, flangerSweep * 64 / 127, increment(25)},
         {22.05 + flangerSweep * 64 / 127, flangerSweep * 64 / 127, increment(25), 0.0, 0.0, 0.25}, 1},
        {"flanger mono, Depth above range as 127", kFlangerMono, {10, 900, 0, 0, 0},
         {22.05 + flangerSweep, flangerSweep, increment(10)}, {22.05 + flangerSweep, flangerSweep, increment(10)}, 128},
        {"chorus+delay, chorus stage", kChorusDelay, {10, 127, 0, 1500, 0, 0},
         {529.2, 220.5, increment(10)}, {529.2, 220.5, increment(10)}, 128},
    };
    constexpr std::size_t kSpacing = 1024, kFrames = 2 * 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Output out = render(c.algorithm, c.params, impulses(kFrames, 64, kSpacing), c.block);
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& y = side == 0 ? out.a : out.b;
            const Sweep& sweep = side == 0 ? c.a : c.b;
            double shortest = 1e9, longest = 0.0;
            for (std::size_t t0 = 64; t0 + kSpacing <= 66150 && t0 + kSpacing <= kFrames; t0 += kSpacing) {
                double weight = 0.0, moment = 0.0;
                for (std::size_t k = 1; k < kSpacing; ++k) {
                    weight += y[t0 + k];
                    moment += y[t0 + k] * static_cast<double>(k);
                }
                ASSERT_GT(weight, 0.2) << "at " << t0;
                const double measured = moment / weight;
                double predicted = sweep.centre;
                for (int it = 0; it < 4; ++it) predicted = sweep.at(static_cast<double>(t0) + predicted);
                EXPECT_NEAR(measured, predicted, 0.25) << (side == 0 ? "A" : "B") << " at " << t0;
                shortest = std::min(shortest, measured);
                longest = std::max(longest, measured);
            }
            if (sweep.swing2 != 0.0) continue;  // two LFOs need not peak together within the run
            EXPECT_NEAR(shortest, sweep.centre - sweep.swing1, 1.5);
            EXPECT_NEAR(longest, sweep.centre + sweep.swing1, 1.5);
        }
    }
}

}  // namespace

namespace {

// The sum of an impulse response is the gain at DC, which the feedback laws
// give in closed form at Depth 0: a loop of gain g around the line passes
// 1 / (1 - g); flanger and phaser add the dry signal and halve; the echo of
// the combinations adds 1 / (1 - f) behind the modulated signal (Bounce off),
// or splits the train between A (1, f^2, f^4 ...) and B (f, f^3 ...).
// Out-of-range amounts act as the nearest end of their range.
TEST(CedarModulationFeedback, DcGainFollowsTheFeedbackLaws) {
    const auto loop = [](double g) { return 1.0 / (1.0 - g); };
    const auto halfDry = [&](double g) { return 0.5 * (1.0 + loop(g)); };
    const double chorusFull = 0.9, flangerFull = 0.95, echoFull = 0.98;
    const double echo30 = 30.0 / 127.0 * 0.98;
    struct Case {
        const char* name;
        int algorithm;
        std::initializer_list<float> params;
        double a, b;
    };
    const Case cases[] = {
        {"chorus mono", kChorusMono, {5, 0, 13, 0, 64, 0}, loop(64.0 / 127 * chorusFull), loop(64.0 / 127 * chorusFull)},
        {"chorus feedback above range", kChorusMono, {5, 0, 13, 0, 900, 0}, loop(chorusFull), loop(chorusFull)},
        {"chorus feedback below range", kChorusStereo, {5, 0, 13, 0, -40, 127}, 1.0, 1.0},
        {"chorus xover", kChorusXover, {5, 0, 13, 0, 127, 127}, loop(chorusFull), loop(chorusFull)},
        {"flanger", kFlangerMono, {3, 0, 0, 127, 0}, halfDry(flangerFull), halfDry(flangerFull)},
        {"flanger inverted", kFlangerMono, {3, 0, 1, 127, 0}, halfDry(-flangerFull), halfDry(-flangerFull)},
        {"flanger inverted, above range", kFlangerStereo, {3, 0, 1, 400, 127}, halfDry(-flangerFull), halfDry(-flangerFull)},
        {"phaser", kPhaserMono, {5, 0, 40, 0}, halfDry(40.0 / 127 * chorusFull), halfDry(40.0 / 127 * chorusFull)},
        {"phaser above range", kPhaserXover, {5, 0, 1000, 127}, halfDry(chorusFull), halfDry(chorusFull)},
        {"chorus+delay", kChorusDelay, {8, 0, 40, 20, 30, 0},
         loop(40.0 / 127 * chorusFull) * (1.0 + loop(echo30)), loop(40.0 / 127 * chorusFull) * (1.0 + loop(echo30))},
        {"flanger+delay, never inverted", kFlangerDelay, {3, 0, 127, 5, 127, 0},
         halfDry(flangerFull) * (1.0 + loop(echoFull)), halfDry(flangerFull) * (1.0 + loop(echoFull))},
        {"phaser+delay, echo above range", kPhaserDelay, {5, 0, -3, 5, 500, 0},
         1.0 + loop(echoFull), 1.0 + loop(echoFull)},
        {"chorus+delay bounced", kChorusDelay, {8, 0, 0, 20, 30, 1},
         1.0 + 1.0 / (1.0 - echo30 * echo30), 1.0 + echo30 / (1.0 - echo30 * echo30)},
        {"phaser+delay bounced, echo below range", kPhaserDelay, {5, 0, 0, 20, -9, 1}, 2.0, 1.0},
    };
    std::vector<float> in(200000, 0.0f);
    in[0] = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Output out = render(c.algorithm, c.params, in);
        double sumA = 0.0, sumB = 0.0;
        for (std::size_t t = 0; t < in.size(); ++t) {
            sumA += out.a[t];
            sumB += out.b[t];
        }
        EXPECT_NEAR(sumA, c.a, 1e-3 * c.a);
        EXPECT_NEAR(sumB, c.b, 1e-3 * c.b);
    }
}

}  // namespace

namespace {

// CHORUS+DELAY at Depth 0 turns an impulse into a fixed chorus echo m at
// 529.2 samples (about 0.8 at 529, 0.2 at 530); the echo line repeats m every c =
// "Delay" in samples (1 for 0 and below, at most the line's mask): on both
// sides with gains 1, f, f^2 ... (Bounce off), or alternating A, B, A ...
// (Bounce on). Parameters reach the line at once from the first sample.
TEST(CedarModulationCombination, EchoesLandWhereTheDelaySaysOnTheRightSide) {
    struct Case {
        float delayMs, dfeedback, bounce;
        std::size_t c;  // echo spacing in samples
    };
    const Case cases[] = {
        {10, 64, 0, 441}, {10, 64, 1, 441}, {10, 0, 1, 441}, {1500, 127, 0, 66150}, {1500, 90, 1, 66150},
        {0, 64, 0, 1}, {-10, 64, 1, 1}, {5000, 64, 1, 131071}, {7, 300, 1, 309},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Delay " << c.delayMs << " DFeedback " << c.dfeedback << " Bounce " << c.bounce);
        const std::size_t frames = 531 + 3 * c.c + 2;
        std::vector<float> in(frames, 0.0f);
        in[0] = 1.0f;
        const Output out = render(kChorusDelay, {8, 0, 0, c.delayMs, c.dfeedback, c.bounce}, in);
        const double f = std::min(std::max(c.dfeedback, 0.0f), 127.0f) / 127.0 * 0.98;
        std::vector<double> a(frames, 0.0), b(frames, 0.0);
        const double fr = 529.2f - 529.0f;  // the fraction as the family holds it in single precision
        double gain = 1.0;
        for (std::size_t k = 0; 529 + k * c.c < frames; ++k) {
            const bool toA = k == 0 || c.bounce == 0 || (k % 2) == 1;
            const bool toB = k == 0 || c.bounce == 0 || (k % 2) == 0;
            for (const auto& [tap, weight] : {std::pair{529u, 1.0 - fr}, std::pair{530u, fr}}) {
                if (tap + k * c.c >= frames) continue;
                if (toA) a[tap + k * c.c] += gain * weight;
                if (toB) b[tap + k * c.c] += gain * weight;
            }
            if (k > 0) gain *= f;
        }
        double worst = 0.0;
        for (std::size_t t = 0; t < frames; ++t)
            worst = std::max({worst, std::fabs(out.a[t] - a[t]), std::fabs(out.b[t] - b[t])});
        EXPECT_LT(worst, 1e-6);
    }
}

}  // namespace

namespace {

// The phaser's response at w (radians per sample) for all-pass coefficient
// a, from its design: six stages A = ((a + z^-1) / (1 + a z^-1))^6 in a loop
// with gain g and one sample of delay, mixed half and half with the dry
// signal.
double phaserMagnitude(double w, double a, double g) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> stage = (a + z1) / (1.0 + a * z1);
    const std::complex<double> chain = std::pow(stage, 6);
    return std::abs(0.5 * (1.0 + chain / (1.0 - g * z1 * chain)));
}

// The coefficient the design gives for break frequency f.
double allpassCoefficient(double f) {
    const double t = std::tan(response::kPi * f / kFs);
    return (t - 1.0) / (t + 1.0);
}

double phaserBreak(double depth, double s) { return 400.0 * std::exp2(2.5 * depth / 127.0 * s); }

// At Depth 0 the break frequency rests at 400 Hz, where the six stages turn
// the phase by three half turns: without feedback the dry and chain signals
// cancel there, and the whole response is the design's.
TEST(CedarModulationPhaser, RestingResponseIsTheDesignsWithItsNotchAt400Hz) {
    std::vector<float> in(1 << 16, 0.0f);
    in[0] = 1.0f;
    for (float feedback : {0.0f, 40.0f, 127.0f}) {
        SCOPED_TRACE(feedback);
        const Output out = render(kPhaserMono, {5, 0, feedback, 0}, in);
        const double a = allpassCoefficient(400.0), g = feedback / 127.0 * 0.9;
        for (double f : {50.0, 150.0, 400.0, 1000.0, 3000.0, 12000.0}) {
            const double expected = phaserMagnitude(kTwoPi * f / kFs, a, g);
            EXPECT_NEAR(response::magnitudeAt(out.a, f, kFs), expected, 1e-4 * std::max(1.0, expected)) << f << " Hz";
        }
        if (feedback == 0.0f) {
            EXPECT_LT(response::magnitudeAt(out.a, 400.0, kFs), 1e-4);
        }
    }
}

// A steady 800 Hz tone through a slowly swept phaser: the level of each
// 10 ms stretch is the design's response at the break frequency the LFO
// gives at that moment (voice B on the quadrature LFO), so the notches pass
// the tone where 400 Hz x 2^(2.5 s) puts them, and nowhere else.
TEST(CedarModulationPhaser, NotchesFollowTheLfoOverACycle) {
    struct Case {
        int algorithm;
        std::initializer_list<float> params;
        float depth, rate;
    };
    const Case cases[] = {
        {kPhaserMono, {2, 127, 0, 0}, 127, 2},
        {kPhaserStereo, {2, 80, 0, 127}, 80, 2},
        {kPhaserXover, {3, 127, 0, 127}, 127, 3},
        {kPhaserMono, {2, 400, 0, 0}, 127, 2},  // Depth above its range acts as 127
    };
    const double tone = 800.0, w = kTwoPi * tone / kFs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const double inc = increment(c.rate);
        const auto frames = static_cast<std::size_t>(1.0 / inc) + 4410;
        std::vector<float> in(frames);
        for (std::size_t t = 0; t < frames; ++t) in[t] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(t)));
        const Output out = render(c.algorithm, c.params, in);
        double deepest = 1.0;
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& y = side == 0 ? out.a : out.b;
            for (std::size_t centre = 4410; centre + 220 < frames; centre += 1103) {
                std::complex<double> sum = 0.0;
                for (std::size_t t = centre - 220; t <= centre + 220; ++t)
                    sum += static_cast<double>(y[t]) * std::polar(1.0, -w * static_cast<double>(t));
                const double level = 2.0 * std::abs(sum) / 441.0 / 0.5;
                const bool quadrature = side == 1 && c.algorithm != kPhaserMono;
                const double s = lfo(inc, static_cast<double>(centre), quadrature ? 0.25 : 0.0);
                const double expected = phaserMagnitude(w, allpassCoefficient(phaserBreak(c.depth, s)), 0.0);
                EXPECT_NEAR(level, expected, 0.03) << (side == 0 ? "A" : "B") << " at " << centre;
                deepest = std::min(deepest, level);
            }
        }
        EXPECT_LT(deepest, 0.1);  // the tone was caught in a notch
    }
}

// PHASER>STEREO and PHASER>XOVER with feedback: each chain on its own LFO
// value takes its feedback from its own last output (STEREO) or the other
// chain's (XOVER). A double-precision model of the two chains, sample by
// sample, gives both sides within rounding, while the LFO sweeps them apart.
TEST(CedarModulationPhaser, FeedbackTakesEachFormsRoute) {
    const struct {
        int algorithm;
        float feedback;
    } cases[] = {{kPhaserStereo, 127}, {kPhaserXover, 127}, {kPhaserXover, 50}};
    const float rate = 50, depth = 127;
    std::vector<float> in = impulses(6000, 0, 700);
    for (std::size_t t = 0; t < in.size(); t += 3) in[t] -= 0.25f;  // a busier input than the impulses alone
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        SCOPED_TRACE(c.feedback);
        const Output out = render(c.algorithm, {rate, depth, c.feedback, 127}, in, 64);
        const bool crossed = c.algorithm == kPhaserXover;
        const double g = c.feedback / 127.0 * 0.9, inc = increment(rate);
        double sA[6] = {}, sB[6] = {}, lastA = 0.0, lastB = 0.0, worst = 0.0;
        const auto chain = [](double u, double a, double* state) {
            for (int k = 0; k < 6; ++k) {
                const double y = a * u + state[k];
                state[k] = u - a * y;
                u = y;
            }
            return u;
        };
        for (std::size_t t = 0; t < in.size(); ++t) {
            const double x = in[t], time = static_cast<double>(t);
            const double aA = allpassCoefficient(phaserBreak(depth, lfo(inc, time)));
            const double aB = allpassCoefficient(phaserBreak(depth, lfo(inc, time, 0.25)));
            const double yA = chain(x + g * (crossed ? lastB : lastA), aA, sA);
            const double yB = chain(x + g * (crossed ? lastA : lastB), aB, sB);
            lastA = yA, lastB = yB;
            worst = std::max({worst, std::fabs(out.a[t] - (yA + x) * 0.5), std::fabs(out.b[t] - (yB + x) * 0.5)});
        }
        EXPECT_LT(worst, 1e-4);
    }
}

// FLANGER>PAN and PHASER>PAN at Depth 0 pass a steady level unchanged and
// then pan it with the LFO: the side the LFO points away from is scaled by
// cos(W s pi/2), the other keeps the level.
TEST(CedarModulationPan, LevelMovesBetweenTheSidesWithTheLfo) {
    for (int algorithm : {kFlangerPan, kPhaserPan}) {
        for (float width : {127.0f, 64.0f, 0.0f, 500.0f, -5.0f}) {
            SCOPED_TRACE(testing::Message() << algorithm << " Width " << width);
            const bool flanger = algorithm == kFlangerPan;
            const Output out = render(algorithm,
                                      flanger ? std::initializer_list<float>{10, 0, 0, 0, width}
                                              : std::initializer_list<float>{10, 0, 0, width},
                                      std::vector<float>(60000, 1.0f));
            const double w = std::clamp(width, 0.0f, 127.0f) / 127.0, inc = increment(10);
            for (std::size_t t = 6000; t < 60000; t += 97) {
                const double p = w * lfo(inc, static_cast<double>(t));
                const double a = p > 0 ? std::cos(p * response::kPi / 2) : 1.0;
                const double b = p < 0 ? std::cos(-p * response::kPi / 2) : 1.0;
                ASSERT_NEAR(out.a[t], a, 2e-5) << t;
                ASSERT_NEAR(out.b[t], b, 2e-5) << t;
            }
        }
    }
}

// The stereo and cross-fed forms: Width keeps the mid of the two voices and
// scales their side by clamp(Width, 0, 127) / 127, so Width 0 gives the same
// signal on both sides.
TEST(CedarModulationWidth, WidthScalesTheSideAndHoldsItsRange) {
    struct Case {
        int algorithm;
        std::vector<float> params;  // the last one is Width
    };
    const Case cases[] = {
        {kChorusStereo, {5, 40, 13, 20, 60, 0}}, {kChorusXover, {5, 40, 13, 20, 60, 0}},
        {kFlangerStereo, {30, 64, 0, 64, 0}},    {kFlangerXover, {30, 64, 1, 64, 0}},
        {kPhaserStereo, {50, 64, 40, 0}},        {kPhaserXover, {50, 64, 40, 0}},
    };
    const std::vector<float> in = testsignal::noise(6000, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const auto run = [&](float width) {
            CedarFamilyRig rig;
            rig.select(c.algorithm, {});
            std::copy(c.params.begin(), c.params.end(), rig.params);
            rig.params[c.params.size() - 1] = width;
            Output out;
            rig.run(in, out.a, out.b, 100);
            return out;
        };
        const Output full = run(127), none = run(0);
        EXPECT_EQ(none.a, none.b);
        EXPECT_EQ(run(300).a, full.a);
        EXPECT_EQ(run(-5).b, none.b);
        const Output half = run(50);
        double side = 0.0;
        for (std::size_t t = 0; t < in.size(); ++t) {
            ASSERT_NEAR(half.a[t] + half.b[t], full.a[t] + full.b[t], 1e-5) << t;
            ASSERT_NEAR(half.a[t] - half.b[t], 50.0 / 127.0 * (full.a[t] - full.b[t]), 1e-5) << t;
            side += std::fabs(full.a[t] - full.b[t]);
        }
        EXPECT_GT(side, 10.0);  // the voices do differ
    }
}

}  // namespace

namespace {

// Line positions hold the value of their delay (a ramp), so a read returns
// the delay it was actually taken at: any requested delay, however absurd,
// is read at clamp(d, 1, mask - 2), NaN at 1, and never outside the line
// (NaN guards on both sides of it would show).
TEST(CedarModulationRead, DelayIsHeldInsideTheLine) {
    constexpr std::uint32_t kLength = 16;
    std::vector<float> storage(3 * kLength, kNan);
    CedarDelayLine line{};
    line.data = storage.data() + kLength;
    line.mask = kLength - 1;
    for (std::uint32_t write : {0u, 5u, 0xfffffff9u}) {
        line.write = write;
        for (std::uint32_t k = 1; k <= kLength; ++k) line.data[(write - k) & line.mask] = static_cast<float>(k);
        const float top = static_cast<float>(kLength - 3);
        const std::pair<float, float> cases[] = {
            {1.0f, 1.0f},   {1.25f, 1.25f}, {7.5f, 7.5f},  {top, top},         {top + 0.5f, top},
            {15.9f, top},   {1e30f, top},   {kInf, top},   {0.5f, 1.0f},       {0.0f, 1.0f},
            {-3.0f, 1.0f},  {-kInf, 1.0f},  {kNan, 1.0f},  {-1e30f, 1.0f},
        };
        for (const auto& [delay, heldAt] : cases)
            EXPECT_EQ(cedar_modulated_read(line, delay), heldAt) << "write " << write << ", delay " << delay;
    }
}

// The LFO values and coefficients of a sub-block are worked out ahead of its
// samples: the output does not depend on how the host splits its blocks, down
// to the bit, and the LFO carries on across every sub-block boundary.
TEST(CedarModulationBlocks, OutputIsTheSameForEverySubBlockLength) {
    struct Case {
        int algorithm;
        std::initializer_list<float> params;
    };
    const Case cases[] = {
        {kChorusMono, {37, 90, 61, 50, 80}},         {kChorusStereo, {37, 90, 61, 50, 80, 100}},
        {kChorusXover, {37, 90, 61, 50, 80, 64}},    {kChorusDelay, {43, 100, 70, 20, 60, 1}},
        {kFlangerMono, {53, 127, 1, 100}},           {kFlangerPan, {53, 127, 0, 100, 127}},
        {kFlangerStereo, {53, 127, 1, 100, 90}},     {kFlangerXover, {53, 127, 0, 100, 40}},
        {kFlangerDelay, {61, 110, 90, 15, 50, 0}},   {kPhaserMono, {71, 127, 100}},
        {kPhaserPan, {71, 127, 100, 127}},           {kPhaserStereo, {71, 127, 100, 90}},
        {kPhaserXover, {71, 127, 100, 64}},          {kPhaserDelay, {71, 120, 90, 25, 70, 1}},
    };
    const std::vector<float> in = testsignal::noise(3000, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm);
        const Output whole = render(c.algorithm, c.params, in, kCedarSubBlock);
        for (unsigned block : {1u, 37u, 64u}) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const Output split = render(c.algorithm, c.params, in, block);
            ASSERT_EQ(0, std::memcmp(whole.a.data(), split.a.data(), in.size() * sizeof(float)));
            ASSERT_EQ(0, std::memcmp(whole.b.data(), split.b.data(), in.size() * sizeof(float)));
        }
    }
}

// Every algorithm of the family with every parameter at absurd values
// (beyond both ends of its range, huge, fractional): the output stays finite
// and bounded, as the clamps on Rate, Depth, Feedback, Width and the delay
// keep every read inside its line, every tangent below Nyquist and every
// loop gain below 1.
TEST(CedarModulationRobustness, AbsurdParametersKeepTheOutputBounded) {
    const int algorithms[] = {0, 1, 2, 3, 15, 16, 17, 18, 19, 23, 24, 25, 26, 27};
    const float extremes[] = {-3e38f, -1e6f, -1.0f, 0.0f, 0.5f, 1.0f, 101.0f, 128.0f, 1501.0f, 1e9f, 3e38f};
    const std::vector<float> in = testsignal::noise(4096, 1.0f);
    testsignal::Lcg pick{7};
    for (int algorithm : algorithms) {
        for (int trial = 0; trial < 24; ++trial) {
            CedarFamilyRig rig;
            rig.select(algorithm, {});
            // The first trials set every parameter to one extreme, the rest mix them.
            for (float& p : rig.params)
                p = trial < 11 ? extremes[trial] : extremes[pick.next24() % std::size(extremes)];
            SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " P1 " << rig.params[0] << " P2 "
                                            << rig.params[1] << " P3 " << rig.params[2] << " P4 " << rig.params[3]
                                            << " P5 " << rig.params[4] << " P6 " << rig.params[5]);
            Output out;
            rig.run(in, out.a, out.b, 128);
            float peak = 0.0f;
            for (std::size_t t = 0; t < in.size(); ++t) peak = std::max({peak, std::fabs(out.a[t]), std::fabs(out.b[t])});
            ASSERT_TRUE(std::isfinite(peak));
            // At most 1 / (1 - 0.95) through the modulated loop, times 1 / (1 - 0.98) for the echo, plus the dry.
            ASSERT_LT(peak, 1100.0f);
        }
    }
}

// Whether every sample from `from` on is finite and within `limit`.
bool allWithin(const std::vector<float>& v, float limit, std::size_t from = 0) {
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(),
                       [limit](float x) { return std::fabs(x) <= limit; });
}

// One infinite, NaN or absurdly large input sample: the sub-block it arrives
// in may be lost, but from the next sub-block on the output is that of a
// signal of its level again, every line and state of the channel is finite,
// and the effect still sounds.
TEST(CedarModulationRobustness, FaultyInputSampleCostsOnlyItsSubBlock) {
    struct Case {
        int algorithm;
        std::initializer_list<float> params;
    };
    const Case cases[] = {
        {0, {5, 40, 13, 20, 127, 0}},  {1, {5, 40, 13, 20, 127, 127}}, {2, {5, 40, 13, 20, 127, 100}},
        {3, {8, 64, 127, 3, 127, 0}},  {3, {8, 64, 127, 3, 127, 1}},   {15, {3, 64, 1, 127, 0}},
        {16, {3, 64, 0, 127, 127}},    {17, {3, 64, 0, 127, 127}},     {18, {3, 64, 1, 127, 127}},
        {19, {3, 64, 127, 2, 127, 1}}, {23, {5, 64, 127, 0}},          {24, {5, 64, 127, 127}},
        {25, {5, 64, 127, 127}},       {26, {5, 64, 127, 127}},        {27, {5, 64, 127, 4, 127, 1}},
    };
    for (const Case& c : cases) {
        for (float fault : {kInf, -kInf, kNan, 1e30f, -3e38f}) {
            for (unsigned block : {128u, 37u}) {
                SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << ", sample " << fault << ", block " << block);
                std::vector<float> in = testsignal::noise(12000, 0.5f);
                const std::size_t at = 3000;
                in[at] = fault;
                CedarFamilyRig rig;
                rig.select(c.algorithm, c.params);
                Output out;
                rig.run(in, out.a, out.b, block);
                const std::size_t nextBlock = (at / block + 1) * block;
                // 0.5 through loops of gain 0.95 and 0.98 stays below 25 x 50 x 0.5.
                EXPECT_TRUE(allWithin(out.a, 700.0f, nextBlock));
                EXPECT_TRUE(allWithin(out.b, 700.0f, nextBlock));
                EXPECT_TRUE(allWithin(rig.pool, 700.0f));
                const auto* words = reinterpret_cast<const float*>(rig.channel.family);
                EXPECT_TRUE(std::all_of(words + 4, words + kCedarFamilyWords, [](float x) { return std::isfinite(x); }));
                double tail = 0.0;
                for (std::size_t t = in.size() - 2000; t < in.size(); ++t) tail += std::fabs(out.a[t]) + std::fabs(out.b[t]);
                EXPECT_GT(tail, 100.0);
            }
        }
    }
}

// Selecting an algorithm takes its lines from the pool; processing then
// allocates nothing, whatever the algorithm and block length.
TEST(CedarModulationRobustness, ProcessingAllocatesNothing) {
    CedarFamilyRig rig;
    const std::vector<float> in = testsignal::noise(kCedarSubBlock, 0.5f);
    float a[kCedarSubBlock], b[kCedarSubBlock];
    for (int algorithm : {0, 1, 2, 3, 15, 16, 17, 18, 19, 23, 24, 25, 26, 27}) {
        rig.select(algorithm, {5, 64, 64, 64, 64, 1});
        const long before = allocationCount();
        for (unsigned n : {128u, 1u, 77u}) cedar_mod_process(&rig.context, &rig.channel, in.data(), a, b, n);
        EXPECT_EQ(allocationCount(), before) << algorithm;
    }
}

}  // namespace

namespace {

// The delay D at which a sample stored at time tau comes out of a voice:
// D = sweep(tau + D), which converges at once as the sweeps move slowly.
double transit(const Sweep& voice, double tau) {
    double d = voice.centre;
    for (int it = 0; it < 6; ++it) d = voice.at(tau + d);
    return d;
}

// The feedback of STEREO returns each voice into its own line; XOVER crosses
// it: an impulse's second echo on A comes through voice 0 twice (STEREO) or
// through voice 1 and then voice 0 (XOVER), and the mirror on B. The voices
// here have clearly different delays, so the second echo's place tells the
// route. Each hop restarts one sample after the echo leaves.
TEST(CedarModulationXover, SecondEchoTakesTheCrossedRoute) {
    const double sweep = 198.45 * 0.5;
    const Sweep chorus0{529.2, 0.0, 0.0}, chorus1{529.2, 220.5, increment(10)};
    const Sweep flanger0{22.05 + sweep, sweep, increment(10)}, flanger1{22.05 + sweep, sweep, increment(10), 0, 0, 0.25};
    struct Case {
        int algorithm;
        std::initializer_list<float> params;
        const Sweep *voice0, *voice1;
        bool crossed;
        double gain;  // of the second echo
    };
    const Case cases[] = {
        {kChorusStereo, {10, 0, 10, 127, 127, 127}, &chorus0, &chorus1, false, 0.9},
        {kChorusXover, {10, 0, 10, 127, 127, 127}, &chorus0, &chorus1, true, 0.9},
        {kFlangerStereo, {10, 127, 0, 127, 127}, &flanger0, &flanger1, false, 0.5 * 0.95},
        {kFlangerXover, {10, 127, 0, 127, 127}, &flanger0, &flanger1, true, 0.5 * 0.95},
        {kFlangerXover, {10, 127, 1, 127, 127}, &flanger0, &flanger1, true, -0.5 * 0.95},
    };
    const std::size_t t0 = 8000;
    std::vector<float> in(12000, 0.0f);
    in[t0] = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << (c.params.begin()[2] != 0 ? " inverted" : ""));
        const Output out = render(c.algorithm, c.params, in);
        for (int side = 0; side < 2; ++side) {
            const Sweep& own = side == 0 ? *c.voice0 : *c.voice1;
            const Sweep& other = side == 0 ? *c.voice1 : *c.voice0;
            const Sweep& first = c.crossed ? other : own;
            const double e1 = static_cast<double>(t0) + transit(first, static_cast<double>(t0));
            const double e2 = e1 + 1.0 + transit(own, e1 + 1.0);
            const std::vector<float>& y = side == 0 ? out.a : out.b;
            double weight = 0.0, moment = 0.0;
            for (auto t = static_cast<std::size_t>(e2) - 5; t <= static_cast<std::size_t>(e2) + 6; ++t) {
                weight += y[t];
                moment += y[t] * static_cast<double>(t);
            }
            EXPECT_NEAR(weight, c.gain, 0.02) << (side == 0 ? "A" : "B");
            EXPECT_NEAR(moment / weight, e2, 0.3) << (side == 0 ? "A" : "B");
        }
    }
}

}  // namespace

// The check of the samples a call wrote: for every ring position of a bad
// sample, every write position and every count (also beyond the length),
// it fails exactly when the bad sample is among the last n written.
TEST(CedarModulationRobustness, RecentWritesCheckSeesExactlyTheLastSamplesWritten) {
    constexpr std::uint32_t kLength = 16;
    float storage[kLength];
    CedarDelayLine line{};
    line.data = storage;
    line.mask = kLength - 1;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2e10f}) {
        for (std::uint32_t write = 0; write < 3 * kLength; ++write) {
            for (std::uint32_t position = 0; position < kLength; ++position) {
                std::fill(std::begin(storage), std::end(storage), 0.5f);
                storage[position] = bad;
                line.write = write;
                // How many writes ago the bad sample went in: 1 for the newest.
                const std::uint32_t age = ((write - position - 1) & line.mask) + 1;
                for (unsigned n = 0; n <= kLength + 3; ++n) {
                    EXPECT_EQ(cedar_line_recent_plausible(line, n), n < age)
                        << "bad " << bad << " write " << write << " at " << position << " n " << n;
                }
            }
        }
    }
}
