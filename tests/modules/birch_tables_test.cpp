// The channel strip's equaliser correction tables: the measured values at
// their places, the interior smooth and monotonic along every axis the
// measured values do not bend, and the lookup's interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qv_birch/birch_tables.h"
#include "qv_birch/qv_birch.h"

using namespace birch;

namespace {

struct Rows {
    const char* name;
    const float* low;
    const float* high;
};
struct Table {
    const char* name;
    const float* values;
    bool grid;   // 5 x 3 x 3, else 5 x 3
    bool isQ;    // Q falls with gain; a gain table has its 15 dB column largest
};

const Rows kRows[] = {
    {"LF bell", kLfBellShape.lowRow, kLfBellShape.highRow}, {"LF shelf", kLfShelfShape.lowRow, kLfShelfShape.highRow},
    {"LM", kLmShape.lowRow, kLmShape.highRow},               {"HM", kHmShape.lowRow, kHmShape.highRow},
    {"HF bell", kHfBellShape.lowRow, kHfBellShape.highRow}, {"HF shelf", kHfShelfShape.lowRow, kHfShelfShape.highRow},
};
const Table kTables[] = {
    {"LF bell gain", kLfBellShape.gain, false, false}, {"LF bell Q", kLfBellShape.q, false, true},
    {"LF shelf gain", kLfShelfShape.gain, false, false}, {"LF shelf Q", kLfShelfShape.q, false, true},
    {"LM gain", kLmShape.gain, true, false},           {"LM Q", kLmShape.q, true, true},
    {"HM gain", kHmShape.gain, true, false},           {"HM Q", kHmShape.q, true, true},
    {"HF bell gain", kHfBellShape.gain, false, false}, {"HF bell Q", kHfBellShape.q, false, true},
    {"HF shelf gain", kHfShelfShape.gain, false, false}, {"HF shelf Q", kHfShelfShape.q, false, true},
};

int entries(const Table& t) { return t.grid ? 45 : 15; }
// Entry of frequency node f, Q node q (grids only) and gain node g.
float entry(const Table& t, int f, int q, int g) { return t.values[t.grid ? 9 * f + 3 * q + g : 3 * f + g]; }

// The measured values, verbatim.
TEST(BirchTables, MeasuredValuesAreKeptExactly) {
    struct Given {
        const float* at;
        float value;
    };
    const Given given[] = {
        {&kLfBellShape.lowRow[0], 1.21802f},  {&kLfBellShape.lowRow[13], 0.8788f},  {&kLfBellShape.highRow[0], 1.22441f},
        {&kLfBellShape.highRow[3], 1.41431f}, {&kLfBellShape.highRow[13], 0.92727f},
        {&kLfShelfShape.lowRow[0], 2.126f},   {&kLfShelfShape.lowRow[13], 1.60642f}, {&kLfShelfShape.highRow[0], 3.33123f},
        {&kLfShelfShape.highRow[13], 2.57246f},
        {&kLmShape.lowRow[0], 0.69488f},      {&kLmShape.lowRow[13], 0.74099f},     {&kLmShape.highRow[0], 0.70074f},
        {&kLmShape.highRow[13], 0.80427f},
        {&kHmShape.lowRow[0], 1.07039f},      {&kHmShape.lowRow[13], 1.35788f},     {&kHmShape.highRow[0], 1.07141f},
        {&kHmShape.highRow[13], 1.39443f},
        {&kHfBellShape.lowRow[0], 0.97127f},  {&kHfBellShape.lowRow[13], 1.01733f}, {&kHfBellShape.highRow[0], 1.00178f},
        {&kHfBellShape.highRow[13], 1.0421f},
        {&kHfShelfShape.lowRow[0], 0.43055f}, {&kHfShelfShape.lowRow[13], 0.46107f}, {&kHfShelfShape.highRow[0], 0.28321f},
        {&kHfShelfShape.highRow[13], 0.32839f},
        // LF bell, 30 Hz rows at 3, 9 and 15 dB, and the 450 Hz 15 dB corners.
        {&kLfBellShape.gain[0], 0.99884f},    {&kLfBellShape.gain[1], 0.96105f},    {&kLfBellShape.gain[2], 1.18188f},
        {&kLfBellShape.gain[14], 1.15311f},   {&kLfBellShape.q[0], 1.32497f},       {&kLfBellShape.q[1], 1.1111f},
        {&kLfBellShape.q[2], 0.76875f},       {&kLfBellShape.q[14], 0.75503f},
        {&kLfShelfShape.gain[0], 0.91249f},   {&kLfShelfShape.gain[14], 1.09035f},  {&kLfShelfShape.q[0], 0.49188f},
        {&kLfShelfShape.q[14], 0.45621f},
        {&kLmShape.gain[0], 0.8384f},         {&kLmShape.gain[44], 1.21367f},       {&kLmShape.q[0], 0.74115f},
        {&kLmShape.q[44], 0.51116f},
        {&kHmShape.gain[0], 0.81038f},        {&kHmShape.gain[44], 1.2415f},        {&kHmShape.q[0], 0.66231f},
        {&kHmShape.q[44], 0.40312f},
        {&kHfBellShape.gain[0], 0.98416f},    {&kHfBellShape.gain[14], 1.20171f},   {&kHfBellShape.q[0], 0.46136f},
        {&kHfBellShape.q[14], 0.20822f},
        {&kHfShelfShape.gain[0], 0.84f},      {&kHfShelfShape.gain[14], 0.93297f},  {&kHfShelfShape.q[0], 0.54346f},
        {&kHfShelfShape.q[14], 0.47582f},
    };
    for (const Given& g : given) EXPECT_EQ(*g.at, g.value);
}

// The axes: 14 fine nodes evenly spaced in ln f from the range's minimum to
// its maximum (to five decimals), the coarse nodes at the given frequencies.
TEST(BirchTables, Axes) {
    struct Band {
        const BandNodes& nodes;
        double lo, hi;
        double coarse[5];
    };
    const Band bands[] = {
        {kLFNodes, 30, 450, {30, 60, 100, 200, 450}},
        {kLMNodes, 200, 2500, {300, 700, 1000, 1500, 2500}},
        {kHMNodes, 600, 7000, {600, 1500, 3000, 5000, 7000}},
        {kHFNodes, 1500, 16000, {1500, 3000, 8000, 12000, 16000}},
    };
    for (const Band& b : bands) {
        SCOPED_TRACE(b.lo);
        for (int k = 0; k < 14; ++k)
            EXPECT_NEAR(b.nodes.fine[k], std::log(b.lo) + (std::log(b.hi) - std::log(b.lo)) * k / 13.0, 6e-6);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(b.nodes.coarse[k], std::log(b.coarse[k]), 6e-6);
    }
}

// Rows: monotonic from end to end, except the LF bell's large-gain row, which
// rises to its peak at the fourth node and falls after it; smooth: the step
// in ln F changes by little from one node to the next.
TEST(BirchTables, FrequencyRowsAreSmoothAndMonotonic) {
    for (const Rows& r : kRows) {
        for (const float* row : {r.low, r.high}) {
            SCOPED_TRACE(testing::Message() << r.name << (row == r.low ? " low" : " high"));
            const bool hump = row == kLfBellShape.highRow;
            for (int k = 0; k < 13; ++k) {
                const double step = std::log(row[k + 1] / row[k]);
                const double direction = hump ? (k < 3 ? 1.0 : -1.0) : (row[13] > row[0] ? 1.0 : -1.0);
                EXPECT_GT(step * direction, 0.0) << k;
                if (k > 0) {
                    EXPECT_LT(std::fabs(step - std::log(row[k] / row[k - 1])), 0.04) << k;
                }
            }
            if (hump) {
                for (int k = 0; k < 14; ++k) EXPECT_LE(row[k], row[3]);
            }
        }
    }
}

// Gain tables: the 15 dB column is the largest in every row; Q tables: Q falls
// with gain in every row (the LF bell's measured rows show both). Along
// frequency and along Q every line of a table is strictly monotonic.
TEST(BirchTables, TablesKeepTheirOrder) {
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        const int qs = t.grid ? 3 : 1;
        for (int f = 0; f < 5; ++f) {
            for (int q = 0; q < qs; ++q) {
                const float g3 = entry(t, f, q, 0), g9 = entry(t, f, q, 1), g15 = entry(t, f, q, 2);
                if (t.isQ) {
                    EXPECT_GT(g3, g9);
                    EXPECT_GT(g9, g15);
                } else {
                    EXPECT_GT(g15, g3);
                    EXPECT_GT(g15, g9);
                }
            }
        }
        for (int g = 0; g < 3; ++g) {
            for (int q = 0; q < qs; ++q) {
                const double direction = entry(t, 4, q, g) > entry(t, 0, q, g) ? 1.0 : -1.0;
                for (int f = 0; f < 4; ++f)
                    EXPECT_GT((entry(t, f + 1, q, g) - entry(t, f, q, g)) * direction, 0.0) << f << q << g;
            }
            if (!t.grid) continue;
            for (int f = 0; f < 5; ++f) {
                const double direction = entry(t, f, 2, g) > entry(t, f, 0, g) ? 1.0 : -1.0;
                for (int q = 0; q < 2; ++q)
                    EXPECT_GT((entry(t, f, q + 1, g) - entry(t, f, q, g)) * direction, 0.0) << f << q << g;
            }
        }
        for (int k = 0; k < entries(t); ++k) EXPECT_TRUE(t.values[k] > 0.1f && t.values[k] < 4.0f);
    }
}

// The trilinear lookup: node values at the nodes and held beyond the ends;
// between nodes linear along gain, then Q, then frequency.
TEST(BirchTables, TrilinearLookup) {
    const float* f = kLMNodes.coarse;
    const float lnQ[3] = {-0.69315f, 0.40547f, 1.09861f};
    const float* grid = kLmShape.gain;
    EXPECT_EQ(birch_table_lookup(f, lnQ, grid, f[0], lnQ[0], 3.0f), 0.8384f);
    EXPECT_EQ(birch_table_lookup(f, lnQ, grid, f[0] - 1.0f, -5.0f, 0.0f), 0.8384f);
    EXPECT_EQ(birch_table_lookup(f, lnQ, grid, f[4], lnQ[2], 15.0f), 1.21367f);
    EXPECT_EQ(birch_table_lookup(f, lnQ, grid, f[4] + 1.0f, 5.0f, 40.0f), 1.21367f);
    // Halfway along gain (6 dB) at a node of frequency and Q.
    EXPECT_NEAR(birch_table_lookup(f, lnQ, grid, f[2], lnQ[1], 6.0f), 0.5f * (grid[21] + grid[22]), 1e-6f);
    // A quarter along each axis between nodes 1-2 (frequency), 0-1 (Q), 1-2 (gain).
    const float uf = f[1] + 0.25f * (f[2] - f[1]), uq = lnQ[0] + 0.25f * (lnQ[1] - lnQ[0]);
    double expected = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
                expected += (a ? 0.25 : 0.75) * (b ? 0.25 : 0.75) * (c ? 0.25 : 0.75) * grid[9 * (1 + a) + 3 * b + 1 + c];
    EXPECT_NEAR(birch_table_lookup(f, lnQ, grid, uf, uq, 10.5f), expected, 1e-5);
}

}  // namespace
