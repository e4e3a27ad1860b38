// The multi-effect's modulation family: its line table, chorus, flanger and
// phaser delays and sweeps over time, the echo of the combinations, the
// clamps of their amounts and the hygiene of states and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
