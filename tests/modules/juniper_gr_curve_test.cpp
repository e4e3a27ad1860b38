// The gain-reduction table holds to the rules its curves were measured by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "juniper_gr_curve.h"

namespace {

// t reads the table as t[node][step][point]: 9 nodes, where a higher node never compresses more, 7
// steps and 25 level points, each entry a reduction in thousandths of a dB (160 is 0.16 dB).
const auto& t = juniper_gr_curve;

// Pins all of node 4 and step 3 of the two end nodes, so a table that changes any of these entries
// fails and reports the node, step and point.
TEST(JuniperCurve, GivenCurvesAreKeptExactly) {
    const uint16_t node4[7][25] = {
        {4, 6, 9, 13, 18, 25, 36, 50, 71, 99, 140, 196, 274, 383, 532, 734, 1005, 1362, 1824, 2409, 3131, 4001, 5024, 6199, 7521},
        {19, 27, 38, 54, 75, 106, 149, 209, 293, 408, 566, 780, 1066, 1442, 1927, 2537, 3287, 4186, 5239, 6442, 7791, 9276, 10886, 12609, 14435},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1565, 3455, 5472, 7569, 9742, 11968, 14251, 16578, 18946},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2027, 4272, 6595, 8978, 11405, 13861, 16350, 18867},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 293, 2808, 5422, 8059, 10720, 13395, 16095, 18808},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1700, 4392, 7135, 9894, 12661, 15441, 18216},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1725, 4449, 7211, 9997, 12788, 15588, 18368},
    };
    for (int r = 0; r < 7; ++r) {
        for (int i = 0; i < 25; ++i) EXPECT_EQ(t[4][r][i], node4[r][i]) << r << " " << i;
    }
    const uint16_t node0Step3[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1260, 3477, 5771, 8140, 10551, 12998,
                                     15475, 17983, 20514, 22885, 24751, 26062, 26805, 27335, 27650};
    const uint16_t node8Step3[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 640, 2802};
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(t[0][3][i], node0Step3[i]) << i;
        EXPECT_EQ(t[8][3][i], node8Step3[i]) << i;
    }
}

// Neighbouring points may be equal, as in the runs of zeros under a knee, so the check is
// less-or-equal over the 24 pairs.
TEST(JuniperCurve, EveryCurveRisesWithLevel) {
    for (int j = 0; j < 9; ++j)
        for (int r = 0; r < 7; ++r)
            for (int i = 0; i < 24; ++i) EXPECT_LE(t[j][r][i], t[j][r][i + 1]) << j << " " << r << " " << i;
}

// Compares each node with the next one up, so j stops at 7.
TEST(JuniperCurve, HigherThresholdNeverCompressesMore) {
    for (int j = 0; j < 8; ++j)
        for (int r = 0; r < 7; ++r)
            for (int i = 0; i < 25; ++i) EXPECT_GE(t[j][r][i], t[j + 1][r][i]) << j << " " << r << " " << i;
}

TEST(JuniperCurve, KneeStartMovesUpOneOrTwoPointsPerNode) {
    // Returns the first point above zero, or 25 for a row that is all zeros.
    auto kneeStart = [](int j, int r) {
        int i = 0;
        while (i < 25 && t[j][r][i] == 0) ++i;
        return i;
    };
    // Only steps 2 to 6 have a run of zeros to measure: in step 3 the knee starts at point 10 on
    // node 0, 17 on node 4 and 23 on node 8.
    for (int r = 2; r < 7; ++r) {
        for (int j = 0; j < 9; ++j) EXPECT_EQ(t[j][r][0], 0) << "node " << j << " step " << r;
        for (int j = 0; j < 8; ++j) {
            const int step = kneeStart(j + 1, r) - kneeStart(j, r);
            EXPECT_GE(step, 1) << "node " << j << " step " << r;
            EXPECT_LE(step, 2) << "node " << j << " step " << r;
        }
    }
}

// Steps 2 to 6 flatten toward the ceiling: above 20 dB no rise is larger than
// the one before it.
TEST(JuniperCurve, CompressingCurvesFlattenTowardTheCeiling) {
    for (int j = 0; j < 9; ++j)
        for (int r = 2; r < 7; ++r)
            for (int i = 1; i < 24; ++i) {
                // Below 20000 the curves are still bending into the knee, where the rises grow. In
                // node 0, step 3, the rise into 20514 is 2531 and the rise after it is 2371.
                if (t[j][r][i] < 20000) continue;
                EXPECT_LE(t[j][r][i + 1] - t[j][r][i], t[j][r][i] - t[j][r][i - 1]) << j << " " << r << " " << i;
            }
}

TEST(JuniperCurve, CeilingAndSoftCurves) {
    int largest = 0;
    for (int j = 0; j < 9; ++j)
        for (int r = 0; r < 7; ++r)
            for (int i = 0; i < 25; ++i) largest = std::max<int>(largest, t[j][r][i]);
    EXPECT_EQ(largest, 27692);
    // The ceiling is reached only at the lowest thresholds.
    for (int j = 2; j < 9; ++j)
        for (int r = 0; r < 7; ++r) EXPECT_LT(t[j][r][24], 27692) << j << " " << r;
    // 1.5:1 and 2:1 are above 0 from the first point on, but for the first point of node 8 at 1.5:1.
    for (int j = 0; j < 9; ++j)
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 25; ++i) {
                // The one soft-step entry held at zero is the lowest level at the highest node.
                if (j == 8 && r == 0 && i == 0) {
                    EXPECT_EQ(t[j][r][i], 0);
                } else {
                    EXPECT_GT(t[j][r][i], 0) << j << " " << r << " " << i;
                }
            }
    // 20:1 and X differ by at most 0.16 dB.
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 25; ++i) EXPECT_LE(std::abs(t[j][5][i] - t[j][6][i]), 160) << j << " " << i;
}

}  // namespace
