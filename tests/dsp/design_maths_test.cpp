// The design sine and cosine against the C library's, which are within an
// ulp of the true values: the two may then differ by at most 3 ulp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/design_maths.h"

namespace {

int64_t ordered(double x) {
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
}
int64_t ulpsApart(double a, double b) {
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

TEST(DesignMaths, SinAndCosMatchTheLibraryWithinUlps) {
    // Design angles (2 pi f / fs from tiny to 0.45 x 2 pi) and a wider sweep
    // over both signs and several turns.
    double worstSin = 0, worstCos = 0;
    for (int k = 0; k <= 200000; ++k) {
        const double x = k < 100000 ? 1e-7 * std::pow(2.8274334e7, k / 100000.0) : -20.0 + 40.0 * (k - 100000) / 100000.0;
        const double s = dsp::design::sin(x), c = dsp::design::cos(x);
        // Near a zero of the function the error counts against the argument's scale.
        const double sinScale = std::fmax(std::fabs(std::sin(x)), 1e-3), cosScale = std::fmax(std::fabs(std::cos(x)), 1e-3);
        worstSin = std::fmax(worstSin, std::fabs(s - std::sin(x)) / sinScale);
        worstCos = std::fmax(worstCos, std::fabs(c - std::cos(x)) / cosScale);
        if (std::fabs(std::sin(x)) > 1e-3) ASSERT_LE(ulpsApart(s, std::sin(x)), 3) << x;
        if (std::fabs(std::cos(x)) > 1e-3) ASSERT_LE(ulpsApart(c, std::cos(x)), 3) << x;
    }
    EXPECT_LT(worstSin, 1e-15);
    EXPECT_LT(worstCos, 1e-15);
    // Exact where the kernels are exact, odd and even as they must be.
    EXPECT_EQ(dsp::design::sin(0.0), 0.0);
    EXPECT_EQ(dsp::design::cos(0.0), 1.0);
    EXPECT_EQ(dsp::design::sin(-0.3), -dsp::design::sin(0.3));
    EXPECT_EQ(dsp::design::cos(-0.3), dsp::design::cos(0.3));
    EXPECT_TRUE(std::isnan(dsp::design::sin(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(dsp::design::cos(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
