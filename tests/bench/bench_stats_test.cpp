// The benchmark's arithmetic: ratio statistics, the signal-change check that
// proves a working setting works, and setting a parameter by its display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace {

using qvbench::Quartiles;

TEST(BenchStats, QuartilesInterpolateBetweenOrderStatistics) {
    struct Case {
        std::vector<double> values;
        double q1, median, q3;
    };
    const Case cases[] = {
        {{5, 1, 4, 2, 3}, 2, 3, 4},           // odd count: quartiles land on samples, order does not matter
        {{4, 3, 2, 1}, 1.75, 2.5, 3.25},      // positions 0.75, 1.5, 2.25
        {{7}, 7, 7, 7},
        {{1, 1, 1, 100}, 1, 1, 25.75},        // one interrupted turn moves q3, not the median
    };
    for (const Case& c : cases) {
        const Quartiles q = qvbench::quartilesOf(c.values);
        EXPECT_EQ(q.count, static_cast<int>(c.values.size()));
        EXPECT_DOUBLE_EQ(q.q1, c.q1);
        EXPECT_DOUBLE_EQ(q.median, c.median);
        EXPECT_DOUBLE_EQ(q.q3, c.q3);
        EXPECT_DOUBLE_EQ(q.spread(), c.q3 - c.q1);
    }
    EXPECT_EQ(qvbench::quartilesOf({}).count, 0);
}

TEST(BenchStats, GoalIsMedianRatioAtMostOne) {
    EXPECT_TRUE(qvbench::meetsGoal(qvbench::quartilesOf({0.5, 1.0, 3.0})));   // exactly 1.0 meets it
    EXPECT_FALSE(qvbench::meetsGoal(qvbench::quartilesOf({0.5, 1.01, 3.0})));
    EXPECT_FALSE(qvbench::meetsGoal(qvbench::quartilesOf({})));  // nothing measured is no success
}

TEST(BenchStats, PeriodicCostSetsTheBurstBlocksAgainstTheOthers) {
    // Blocks in phase 2 of 4 cost 30, the others 10; one interrupted block of
    // 500 elsewhere and one fast burst block move neither median.
    std::vector<double> times;
    for (int n = 0; n < 40; ++n) times.push_back(n % 4 == 2 ? 30.0 : 10.0);
    times[4] = 500.0;
    times[6] = 12.0;
    struct Case {
        int phases, burstPhase;
        bool measured;
        double burst, other;
    };
    const Case cases[] = {
        {4, 2, true, 30.0, 10.0},
        {4, 0, true, 10.0, 10.0},   // a phase without the burst: no extra
        {2, 0, true, 21.0, 10.0},   // even blocks: nine of 10, nine of 30, 12 and 500: median (12 + 30) / 2
        {1, 0, false, 0.0, 0.0},    // no period to speak of
        {4, 4, false, 0.0, 0.0},    // no such phase
        {4, -1, false, 0.0, 0.0},
        {41, 2, false, 0.0, 0.0},   // fewer blocks than phases
    };
    for (const Case& c : cases) {
        const qvbench::PeriodicCost cost = qvbench::periodicCost(times, c.phases, c.burstPhase);
        EXPECT_EQ(cost.measured, c.measured) << c.phases << " " << c.burstPhase;
        EXPECT_DOUBLE_EQ(cost.burstNs, c.burst) << c.phases << " " << c.burstPhase;
        EXPECT_DOUBLE_EQ(cost.otherNs, c.other) << c.phases << " " << c.burstPhase;
    }
}

TEST(BenchStats, SignalChangeOfClosedFormOutputs) {
    std::vector<float> inL(1000), inR(1000);
    for (int i = 0; i < 1000; ++i) {
        inL[i] = static_cast<float>((i % 17) - 8) / 8.0f;
        inR[i] = static_cast<float>((i % 5) - 2) / 4.0f;
    }
    const double half = 20.0 * std::log10(0.5);  // -6.02 dB
    struct Case {
        float scale;
        double differenceDb, gainDb;
        bool measurable;
    };
    // out = scale·in: the difference is (scale - 1)·in, the gain scale itself.
    const Case cases[] = {
        {0.5f, half, half, true},
        {-1.0f, 20.0 * std::log10(2.0), 0.0, true},
        // 1 + 2^-7: exact products, a -42 dB difference, which counts as doing next to nothing.
        {1.0078125f, 20.0 * std::log10(0.0078125), 20.0 * std::log10(1.0078125), false},
    };
    for (const Case& c : cases) {
        std::vector<float> outL(1000), outR(1000);
        for (int i = 0; i < 1000; ++i) {
            outL[i] = inL[i] * c.scale;
            outR[i] = inR[i] * c.scale;
        }
        const auto change = qvbench::signalChange(inL.data(), inR.data(), outL.data(), outR.data(), 1000);
        EXPECT_NEAR(change.differenceDb, c.differenceDb, 1e-3) << c.scale;
        EXPECT_NEAR(change.gainDb, c.gainDb, 1e-3) << c.scale;
        EXPECT_EQ(qvbench::changesMeasurably(change), c.measurable) << c.scale;
    }
    const auto same = qvbench::signalChange(inL.data(), inR.data(), inL.data(), inR.data(), 1000);
    EXPECT_TRUE(std::isinf(same.differenceDb) && same.differenceDb < 0);
    EXPECT_FALSE(qvbench::changesMeasurably(same));
}

TEST(BenchStats, LeadingNumberOfDisplays) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {{"4:1", true, 4}, {"-0.3", true, -0.3}, {"6 ms", true, 6}, {"-12.000000", true, -12},
                          {"Off", false, 0}, {"Auto", false, 0}, {"", false, 0}};
    for (const Case& c : cases) {
        double v = 999;
        EXPECT_EQ(qvbench::leadingNumber(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

std::string oneDecimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

TEST(BenchStats, NormalizedValueForADisplayedNumber) {
    // A threshold shown from -80 to 0 dB with one decimal: -30 dB sits at 50/80.
    auto threshold = [](float x) { return oneDecimal(-80.0 + 80.0 * x); };
    float x = -1;
    ASSERT_TRUE(qvbench::normalizedFor(threshold, -30.0, &x));
    EXPECT_EQ(threshold(x), "-30.0");
    EXPECT_NEAR(x, 0.625, 0.05 / 80.0);
    // A falling display: 20 at 0, 10 at 1.
    auto falling = [](float x) { return oneDecimal(20.0 - 10.0 * x); };
    ASSERT_TRUE(qvbench::normalizedFor(falling, 15.0, &x));
    EXPECT_EQ(falling(x), "15.0");
    // Outside the range, or an end that shows no number: not settable this way.
    EXPECT_FALSE(qvbench::normalizedFor(threshold, 6.0, &x));
    EXPECT_FALSE(qvbench::normalizedFor([](float x) { return x < 1.0f ? oneDecimal(x) : std::string("Opto"); }, 0.5, &x));
}

}  // namespace
