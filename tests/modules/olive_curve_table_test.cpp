// The drive's curve table held to its shape rules: the fixed rows verbatim,
// odd curves monotonic (with headroom up to their peak at x = 1.5), flat
// beyond x = 1 without headroom, peaking near 1.12 and ending near 1.0 with
// it; even curves 0 at x = 0 and at depth 0, in their stated ranges at x = 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qv_olive/olive_curve_table.h"

namespace {

constexpr int kDrives = 7, kPoints = 129;
const int kShapes[3] = {-50, 0, 50};
const int kDepths[3] = {0, 50, 100};

// One curve: odd (0) or even (1) of a record.
std::vector<int> curve(int drive, int shape, int depth, int headroom, int even) {
    const int16_t* r = OliveCurveTable + drive * kOliveDriveStride + shape * kOliveShapeStride +
                       depth * kOliveDepthStride + headroom * kOliveHeadroomStride + even * kOliveCurvePoints;
    return std::vector<int>(r, r + kPoints);
}

TEST(OliveCurveTable, Layout) {
    EXPECT_EQ(kOliveTableSize, 32508u);
    EXPECT_EQ(sizeof OliveCurveTable, 65016u);
    EXPECT_EQ(kOliveDriveStride, 4644u);
    EXPECT_EQ(kOliveShapeStride, 1548u);
    EXPECT_EQ(kOliveDepthStride, 516u);
    EXPECT_EQ(kOliveHeadroomStride, 258u);
}

// Every fixed value, as the design gives it, in every drive slice.
TEST(OliveCurveTable, FixedRowsVerbatim) {
    const int eighths[9] = {0, 8, 16, 24, 32, 40, 48, 56, 64};
    for (int d = 0; d < kDrives; ++d) {
        SCOPED_TRACE(d);
        for (int s = 0; s < 3; ++s) {
            const auto odd = curve(d, s, 0, 0, 0), even = curve(d, s, 0, 0, 1);
            EXPECT_EQ(odd[0], 0);
            EXPECT_EQ(odd[8], 1500);
            EXPECT_EQ(odd[16], 3001);
            EXPECT_EQ(odd[64], 11987);
            for (int k = 65; k < kPoints; ++k) EXPECT_EQ(odd[k], 12004);
            for (int k = 0; k < kPoints; ++k) EXPECT_EQ(even[k], 0);
        }
        const int s0d50Odd[9] = {0, 1865, 3691, 5448, 7104, 8625, 9974, 11114, 11995};
        const int s0d50Even[9] = {0, -11, -37, -77, -134, -207, -299, -409, -532};
        for (int h = 0; h < 2; ++h) {
            const auto odd = curve(d, 1, 1, h, 0), even = curve(d, 1, 1, h, 1);
            for (int n = 0; n < 9; ++n) {
                EXPECT_EQ(odd[eighths[n]], s0d50Odd[n]);
                EXPECT_EQ(even[eighths[n]], s0d50Even[n]);
            }
            if (h == 0) {
                for (int k = 65; k < kPoints; ++k) EXPECT_EQ(odd[k], 12004);
                for (int k = 65; k < kPoints; ++k) EXPECT_EQ(even[k], -534);
            } else {
                EXPECT_EQ(odd[96], 13483);
                EXPECT_EQ(*std::max_element(odd.begin(), odd.end()), 13483);
                EXPECT_EQ(odd[128], 11975);
                EXPECT_EQ(even[120], -1173);
                EXPECT_EQ(*std::min_element(even.begin(), even.end()), -1173);
                EXPECT_EQ(even[128], -889);
            }
        }
        const int s50d100Odd[9] = {0, 2813, 5252, 7315, 9003, 10316, 11254, 11816, 12004};
        const auto odd = curve(d, 2, 2, 0, 0), even = curve(d, 2, 2, 0, 1);
        for (int n = 0; n < 9; ++n) EXPECT_EQ(odd[eighths[n]], s50d100Odd[n]);
        for (int k = 0; k <= 64; ++k) EXPECT_NEAR(even[k], -1397.0 * k / 64, 0.5) << k;  // linear
        for (int k = 65; k < kPoints; ++k) EXPECT_EQ(even[k], -1399);
        const auto rising = curve(d, 0, 2, 0, 1);
        EXPECT_EQ(rising[8], 84);
        EXPECT_EQ(rising[16], 158);
        EXPECT_EQ(rising[24], 182);
        EXPECT_EQ(rising[64], -725);
    }
}

// The shape rules over every record.
TEST(OliveCurveTable, ShapeRules) {
    for (int d = 0; d < kDrives; ++d) {
        for (int s = 0; s < 3; ++s) {
            for (int p = 0; p < 3; ++p) {
                for (int h = 0; h < 2; ++h) {
                    SCOPED_TRACE(testing::Message() << "drive " << d << " shape " << kShapes[s] << " depth "
                                                    << kDepths[p] << " headroom " << h);
                    const auto odd = curve(d, s, p, h, 0), even = curve(d, s, p, h, 1);
                    EXPECT_EQ(odd[0], 0);
                    EXPECT_EQ(even[0], 0);
                    const bool peaked = h == 1 && p > 0;  // depth 0 stays the clean clip
                    const int rising = peaked ? 96 : kPoints - 1;
                    for (int k = 0; k < rising; ++k) ASSERT_LE(odd[k], odd[k + 1]) << k;
                    EXPECT_NEAR(odd[64], 12000, 15);  // 1.0 at x = 1
                    if (peaked) {
                        for (int k = 96; k < kPoints - 1; ++k) ASSERT_GE(odd[k], odd[k + 1]) << k;
                        EXPECT_NEAR(odd[96] / 12000.0, 1.12, 0.01);
                        EXPECT_NEAR(odd[128] / 12000.0, 1.0, 0.01);
                    } else {
                        for (int k = 65; k < kPoints; ++k) EXPECT_EQ(odd[k], odd[65]) << k;
                        for (int k = 65; k < kPoints; ++k) EXPECT_EQ(even[k], even[65]) << k;
                        EXPECT_LE(std::abs(odd[65] - odd[64]), 20);
                        EXPECT_LE(std::abs(even[65] - even[64]), 2);
                    }
                    const double atOne = -even[64] / 12000.0;
                    if (kDepths[p] == 0) {
                        for (int v : even) ASSERT_EQ(v, 0);
                    } else if (kDepths[p] == 50) {
                        EXPECT_GE(atOne, 0.03);
                        EXPECT_LE(atOne, 0.06);
                    } else {
                        EXPECT_GE(atOne, 0.06);
                        EXPECT_LE(atOne, 0.12);
                    }
                    if (p > 0) {  // most negative at shape 50, least at shape -50
                        EXPECT_GE(-even[64], -curve(d, 0, p, h, 1)[64]);
                        EXPECT_LE(-even[64], -curve(d, 2, p, h, 1)[64]);
                    }
                }
            }
        }
    }
}

// Steeper near 0 as depth grows, and at each depth shape 50 steeper than
// shape -50 (the value at x = 1/8 orders them).
TEST(OliveCurveTable, SteepnessOrder) {
    for (int h = 0; h < 2; ++h) {
        for (int s = 0; s < 3; ++s) {
            EXPECT_LT(curve(0, s, 0, h, 0)[8], curve(0, s, 1, h, 0)[8]);
            EXPECT_LT(curve(0, s, 1, h, 0)[8], curve(0, s, 2, h, 0)[8]);
        }
        for (int p = 1; p < 3; ++p) {
            EXPECT_LT(curve(0, 0, p, h, 0)[8], curve(0, 1, p, h, 0)[8]);
            EXPECT_LT(curve(0, 1, p, h, 0)[8], curve(0, 2, p, h, 0)[8]);
        }
    }
}

// The drive is applied as a gain: the seven slices agree within one unit.
TEST(OliveCurveTable, DriveSlicesAgree) {
    for (int d = 1; d < kDrives; ++d)
        for (std::size_t k = 0; k < kOliveDriveStride; ++k)
            ASSERT_LE(std::abs(OliveCurveTable[d * kOliveDriveStride + k] - OliveCurveTable[k]), 1) << d << " " << k;
}

}  // namespace
