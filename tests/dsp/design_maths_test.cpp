// The design functions against the true values. Where long double is wider
// than double (80 bits on x86-64, 128 on aarch64) the reference is the C
// library's long double function and the error is measured in units in the
// last place of the double result; on armhf, where long double is double, the
// C library's double function (itself within an ulp) stands in, with the
// tolerance widened by one ulp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "dsp/design_maths.h"

namespace {

// Checks the double-precision design functions in dsp::design (sin, cos, exp, log, pow, tan, atan,
// sinh, asinh) for accuracy and special values. Argument lists come from uniform or logUniform,
// both driven by the fixed-seed Uniform generator, so every run tests the same arguments.
// worstError runs each Function over a list and measures it in one of two ways. When
// kWideReference holds it compares against the long double reference through ulpError. Otherwise
// it compares against the double C library through ulpsApart, allowing one more ulp. Special-value
// tests compare value and sign exactly, with NaN matching NaN.
int64_t ordered(double x) {
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    // Maps the bit pattern to an integer that rises with the double, so adjacent doubles differ by
    // 1. A negative double has the sign bit set, so i < 0 and min - i flips its order. For
    // example, -0.0 has the bits of min and maps to 0, the same as +0.0, and -denorm_min maps to
    // -1.
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
}
int64_t ulpsApart(double a, double b) {
    // Counts the representable doubles between a and b. For example, 1.0 and the next double above
    // it are 1 apart, and -denorm_min and +denorm_min are 2 apart across the shared zero.
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

TEST(DesignMaths, SinAndCosMatchTheLibraryWithinUlps) {
    // Design angles (2 pi f / fs from tiny to 0.45 x 2 pi) and a wider sweep
    // over both signs and several turns.
    double worstSin = 0, worstCos = 0;
    for (int k = 0; k <= 200000; ++k) {
        // The first half sweeps log-uniformly from 1e-7 (k = 0) towards 2.8274334, which is 0.45 x
        // 2 pi. The second half sweeps linearly from -20 to 20 in steps of 4e-4.
        const double x = k < 100000 ? 1e-7 * std::pow(2.8274334e7, k / 100000.0) : -20.0 + 40.0 * (k - 100000) / 100000.0;
        const double s = dsp::design::sin(x), c = dsp::design::cos(x);
        // Near a zero of the function the error counts against the argument's scale.
        const double sinScale = std::fmax(std::fabs(std::sin(x)), 1e-3), cosScale = std::fmax(std::fabs(std::cos(x)), 1e-3);
        worstSin = std::fmax(worstSin, std::fabs(s - std::sin(x)) / sinScale);
        worstCos = std::fmax(worstCos, std::fabs(c - std::cos(x)) / cosScale);
        // The ulp bound applies only where the true value exceeds 1e-3 in magnitude. Closer to a
        // zero the ulp of the result shrinks, so only the scaled error above bounds it there.
        if (std::fabs(std::sin(x)) > 1e-3) ASSERT_LE(ulpsApart(s, std::sin(x)), 3) << x;
        if (std::fabs(std::cos(x)) > 1e-3) ASSERT_LE(ulpsApart(c, std::cos(x)), 3) << x;
    }
    // A relative error of 1e-15 is about 4.5 ulps of a value near 1, since 2^-52 is about 2.2e-16.
    EXPECT_LT(worstSin, 1e-15);
    EXPECT_LT(worstCos, 1e-15);
    // Exact where the kernels are exact, odd and even as they must be.
    EXPECT_EQ(dsp::design::sin(0.0), 0.0);
    EXPECT_EQ(dsp::design::cos(0.0), 1.0);
    // Exact equality checks that the symmetry holds bit for bit, not merely within an ulp.
    EXPECT_EQ(dsp::design::sin(-0.3), -dsp::design::sin(0.3));
    EXPECT_EQ(dsp::design::cos(-0.3), dsp::design::cos(0.3));
    // An infinite or NaN argument gives NaN, as the C library does.
    EXPECT_TRUE(std::isnan(dsp::design::sin(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(dsp::design::cos(std::numeric_limits<double>::quiet_NaN())));
}

// True where long double carries more than double's 53 significand bits, for example 64 or 113. It
// picks which branch of worstError measures the error.
constexpr bool kWideReference = std::numeric_limits<long double>::digits > 53;
constexpr double kInf = std::numeric_limits<double>::infinity();

// |v - ref| in units in the last place of the double nearest ref.
double ulpError(double v, long double ref) {
    // The ulp is 2^(e - 52), where e is the exponent of ref rounded to double. Clamping e at -1022
    // gives subnormal and zero references the fixed ulp 2^-1074. For example, ref = 1.0 gives e =
    // 0, so an error of 2^-53 counts as 0.5 ulp.
    const int e = std::max(std::ilogb(static_cast<double>(ref)), -1022);  // subnormals: 2^-1074
    return static_cast<double>(std::fabs(static_cast<long double>(v) - ref) / std::ldexp(1.0L, e - 52));
}

// Deterministic arguments: xorshift, uniform in [0, 1).
struct Uniform {
    // Every Uniform starts from this same seed, so each call to uniform or logUniform draws the
    // same sequence.
    uint64_t s = 88172645463325252ull;
    double operator()() {
        // A xorshift64 step with shifts 13, 7 and 17.
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits scaled by 2^-53 fill [0, 1) with every value exactly representable as a
        // double.
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    }
};

// Bundles the function under test with both references, so worstError can pick one by
// kWideReference without knowing the function.
struct Function {
    const char* name;
    std::function<double(double)> ours;
    // Takes and returns long double, so the reference is computed at the wider precision before
    // ulpError rounds its exponent.
    std::function<long double(long double)> reference;  // wide
    std::function<double(double)> library;               // double
};

// The worst error over the arguments; each one checked on the way so a
// failure names the argument.
double worstError(const Function& f, const std::vector<double>& xs, double bound) {
    double worst = 0.0;
    int failures = 0;
    for (const double x : xs) {
        const double v = f.ours(x);
        // With a wide reference the bound is strict in ulps. Because the test is !(err < bound), a
        // NaN error also counts as a failure.
        if (kWideReference) {
            const double err = ulpError(v, f.reference(static_cast<long double>(x)));
            if (!(err < bound)) ++failures;
            EXPECT_LT(err, bound) << f.name << '(' << std::hexfloat << x << ") = " << v;
            worst = std::fmax(worst, err);
        } else {
            // With a double reference the library itself may be up to an ulp off, so the allowed
            // distance is bound + 1 whole ulps.
            const double lib = f.library(x);
            if (ulpsApart(v, lib) > static_cast<int64_t>(bound) + 1) ++failures;
            EXPECT_LE(ulpsApart(v, lib), static_cast<int64_t>(bound) + 1) << f.name << '(' << std::hexfloat << x << ") = " << v;
            worst = std::fmax(worst, static_cast<double>(ulpsApart(v, lib)));
        }
        // Stops after six failures, so a broken function reports a few named arguments instead of
        // failing on every one of up to 200000.
        if (failures > 5) break;
    }
    return worst;
}

// Arguments uniform in [lo, hi], or log-uniform in magnitude over
// [2^loExp, 2^hiExp] with both signs, plus the given edges.
std::vector<double> uniform(double lo, double hi, int n, std::vector<double> edges = {}) {
    Uniform u;
    // The edges come first and the n random arguments are appended after them.
    for (int i = 0; i < n; ++i) edges.push_back(lo + (hi - lo) * u());
    return edges;
}
std::vector<double> logUniform(int loExp, int hiExp, int n, bool bothSigns, std::vector<double> edges = {}) {
    Uniform u;
    for (int i = 0; i < n; ++i) {
        // The significand 1 + u lies in [1, 2), and the exponent is loExp + floor(u x (hiExp -
        // loExp)), which falls in [loExp, hiExp - 1]. For example, -40..40 gives magnitudes in
        // [2^-40, 2^40). Each argument uses two draws.
        const double x = std::ldexp(1.0 + u(), loExp + static_cast<int>(u() * (hiExp - loExp)));
        // When both signs are asked for, every odd-indexed argument is negated, so signs
        // alternate.
        edges.push_back(bothSigns && (i & 1) ? -x : x);
    }
    return edges;
}

// The lambdas choose each overload explicitly, so the wide reference runs the long double function
// and the library reference runs the double one.
const Function kExp{"exp", [](double x) { return dsp::design::exp(x); }, [](long double x) { return std::exp(x); },
                    [](double x) { return std::exp(x); }};
const Function kLog{"log", [](double x) { return dsp::design::log(x); }, [](long double x) { return std::log(x); },
                    [](double x) { return std::log(x); }};
const Function kPow10{"pow(10, y)", [](double y) { return dsp::design::pow(10.0, y); },
                      [](long double y) { return std::pow(10.0L, y); }, [](double y) { return std::pow(10.0, y); }};
// The exponent is cast from the double -2.3 rather than written as -2.3L, so the reference raises
// to exactly the exponent that ours receives.
const Function kPowFraction{"pow(x, -2.3)", [](double x) { return dsp::design::pow(x, -2.3); },
                            [](long double x) { return std::pow(x, static_cast<long double>(-2.3)); }, [](double x) { return std::pow(x, -2.3); }};
const Function kTan{"tan", [](double x) { return dsp::design::tan(x); }, [](long double x) { return std::tan(x); },
                    [](double x) { return std::tan(x); }};
const Function kAtan{"atan", [](double x) { return dsp::design::atan(x); }, [](long double x) { return std::atan(x); },
                     [](double x) { return std::atan(x); }};
const Function kSinh{"sinh", [](double x) { return dsp::design::sinh(x); }, [](long double x) { return std::sinh(x); },
                     [](double x) { return std::sinh(x); }};
const Function kAsinh{"asinh", [](double x) { return dsp::design::asinh(x); },
                      [](long double x) { return std::asinh(x); }, [](double x) { return std::asinh(x); }};

TEST(DesignMaths, WithinAnUlpOverTheDesignRanges) {
    // The tan range stops at 0.9999 x halfPi, where tan is large but finite.
    const double halfPi = 1.5707963267948966;
    struct Case {
        const Function& f;
        std::vector<double> xs;
    };
    // Each function gets a sweep over its working range plus hand-picked edges. Where it has a
    // second case, that case is a wider sweep, mostly extended to where the result overflows,
    // underflows or turns subnormal.
    const Case cases[] = {
        // Decibels to gains and interpolations in log space, and the whole range.
        {kExp, uniform(-60.0, 60.0, 150000, {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, -1e-300, 0.34657359027997264, 708.0, -708.0})},
        {kExp, uniform(-745.0, 709.7, 50000, {709.78, -745.0, -740.0, -708.5})},
        {kLog, logUniform(-1074, 1023, 100000, false, {1.0, 2.0, 0.5, 10.0, 0x1p-1074, 0x1p-1022, 1.7976931348623157e308,
                                                       0.7071067811865476, 0.7071067811865475, 1.4142135623730951})},
        {kLog, uniform(0.5, 2.0, 100000, {1.0 - 0x1p-53, 1.0 + 0x1p-52})},
        {kPow10, uniform(-6.0, 6.0, 150000, {0.05, -0.05, 4.0, -4.0, 1e-10})},
        {kPowFraction, logUniform(-300, 300, 50000, false, {1.0, 2.0, 0.1})},
        {kTan, uniform(0.0, halfPi * 0.9999, 150000, {1e-300, 1e-8, 0.7853981633974483, 1.5, 1.57})},
        {kTan, uniform(-1000.0, 1000.0, 50000)},
        {kAtan, logUniform(-40, 40, 200000, true, {1e-300, 0.0625, 0.0625000001, 4.0625, 4.0626, 1.0, -1.0, 1e300})},
        {kSinh, uniform(-20.0, 20.0, 100000, {1e-300, 1.0, 1.0 - 0x1p-53, 40.0, 39.999999999999993})},
        {kSinh, uniform(-710.0, 710.0, 50000, {710.4})},
        {kAsinh, logUniform(-40, 40, 200000, true, {1e-300, 3.725290298461914e-09, 3.7252902984619136e-09, 268435456.0,
                                                    268435456.00000006, 1.0, 0.5, 2.0})},
    };
    for (const Case& c : cases) {
        // A bound of 1.0 means under one ulp from the wide reference, or at most two ulps from the
        // library on narrow targets.
        const double worst = worstError(c.f, c.xs, 1.0);
        // The printed worst value is a measurement, not a check. The checks happen inside
        // worstError.
        std::printf("%-10s %zu arguments: worst %.3f ulp%s\n", c.f.name, c.xs.size(), worst,
                    kWideReference ? "" : " apart from the C library");
    }
}

TEST(DesignMaths, ArgumentsWhereTheTargetsLibrariesDiffer) {
    // Arguments on which the C library's aarch64 and armhf results differ in
    // the last bit; the design functions must be within an ulp of the truth
    // there like anywhere else.
    const std::vector<double> expArgs = {-0x1.dff0e0eb0d98p+2, -0x1.bb385440ee242p+4, -0x1.c30da60b0b11p+0,
                                         0x1.730ef380452f8p+3, -0x1.4f8146430cd8dp+4, 0x1.39721bf59a1eap+4};
    const std::vector<double> pow10Args = {0x1.323b56bced558p+1, 0x1.b7c17873eabcp-1,  0x1.246df6bc0c00ap+1,
                                           0x1.d50f051a667fcp+1, 0x1.2d935f225c5c2p+1, -0x1.d7a8d6695d86fp+1};
    const std::vector<double> atanArgs = {0x1.dabd854516bc4p-4, 0x1.db75511b325aap-5, 0x1.58aa80a65e251p-4,
                                          0x1.e824952ea555fp-4, 0x1.692f239626c66p+2, 0x1.52d4a34b53ab4p-2};
    const std::vector<double> tanArgs = {0x1.8c57b1ccc82e1p+0, 0x1.883160ca80332p+0};
    const std::vector<double> logArgs = {0x1.11f9356f192c5p+0, 0x1.d189cae35cff2p-1, 0x1.d175f9687ee86p-1,
                                         0x1.54d9e8c322b9fp+0, 0x1.a38c62e589d2p+0,  0x1.db141c7e9fa49p+0};
    // The returned worst value is discarded, since the expectations inside worstError do the
    // checking.
    worstError(kExp, expArgs, 1.0);
    worstError(kPow10, pow10Args, 1.0);
    worstError(kAtan, atanArgs, 1.0);
    worstError(kTan, tanArgs, 1.0);
    worstError(kLog, logArgs, 1.0);
}

TEST(DesignMaths, ExactCases) {
    // Powers of two through e^(y ln x) land on the power exactly: the reduced
    // argument is zero to well below an ulp.
    for (int k = -1074; k <= 1023; ++k) ASSERT_EQ(dsp::design::pow(2.0, k), std::ldexp(1.0, k)) << k;
    // Mirrors the loop above through a base below 1. For example, k = -1074 gives pow(0.5, 1074) =
    // denorm_min exactly.
    for (int k = -1074; k <= 1023; ++k) ASSERT_EQ(dsp::design::pow(0.5, -k), std::ldexp(1.0, k)) << k;
    EXPECT_EQ(dsp::design::exp(0.0), 1.0);
    EXPECT_EQ(dsp::design::log(1.0), 0.0);
    EXPECT_EQ(dsp::design::atan(1.0), 0.7853981633974483);  // pi / 4
    EXPECT_EQ(dsp::design::atan(kInf), 1.5707963267948966);  // pi / 2
    EXPECT_EQ(dsp::design::atan(-kInf), -1.5707963267948966);
    // A negative base with an integer exponent takes its sign from the exponent's parity: odd
    // stays negative and even turns positive.
    EXPECT_EQ(dsp::design::pow(-2.0, 3.0), -8.0);
    EXPECT_EQ(dsp::design::pow(-2.0, 2.0), 4.0);
    // 9^0.5 is exactly 3, so the result must carry no rounding error.
    EXPECT_EQ(dsp::design::pow(9.0, 0.5), 3.0);
}

TEST(DesignMaths, SpecialValuesAsTheCLibrary) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Same value and same sign (a NaN matches a NaN).
    const auto same = [](double a, double b) {
        // Matches by value and sign bit, so +0 and -0 differ. Any two NaNs match, whatever their
        // sign or payload.
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    };
    struct Unary {
        const char* name;
        double (*f)(double);
        double x, expected;
    };
    const Unary unary[] = {
        {"exp", dsp::design::exp, kInf, kInf},       {"exp", dsp::design::exp, -kInf, 0.0},
        {"exp", dsp::design::exp, nan, nan},         {"exp", dsp::design::exp, 710.0, kInf},
        {"exp", dsp::design::exp, -746.0, 0.0},      {"exp", dsp::design::exp, -0.0, 1.0},
        {"exp", dsp::design::exp, -745.1, tiny},     {"log", dsp::design::log, 0.0, -kInf},
        {"log", dsp::design::log, -0.0, -kInf},      {"log", dsp::design::log, -1.0, nan},
        {"log", dsp::design::log, kInf, kInf},       {"log", dsp::design::log, -kInf, nan},
        {"log", dsp::design::log, nan, nan},         {"tan", dsp::design::tan, 0.0, 0.0},
        {"tan", dsp::design::tan, -0.0, -0.0},       {"tan", dsp::design::tan, kInf, nan},
        {"tan", dsp::design::tan, nan, nan},         {"atan", dsp::design::atan, -0.0, -0.0},
        {"atan", dsp::design::atan, nan, nan},       {"atan", dsp::design::atan, -tiny, -tiny},
        {"sinh", dsp::design::sinh, -0.0, -0.0},     {"sinh", dsp::design::sinh, kInf, kInf},
        {"sinh", dsp::design::sinh, -kInf, -kInf},   {"sinh", dsp::design::sinh, 711.0, kInf},
        {"sinh", dsp::design::sinh, -711.0, -kInf},  {"sinh", dsp::design::sinh, nan, nan},
        {"sinh", dsp::design::sinh, tiny, tiny},     {"asinh", dsp::design::asinh, -0.0, -0.0},
        {"asinh", dsp::design::asinh, -kInf, -kInf}, {"asinh", dsp::design::asinh, nan, nan},
        {"asinh", dsp::design::asinh, tiny, tiny},
    };
    // On failure the message calls the function again to show the value it gave.
    for (const Unary& c : unary) EXPECT_TRUE(same(c.f(c.x), c.expected)) << c.name << '(' << c.x << ") = " << c.f(c.x);
    struct Binary {
        double x, y, expected;
    };
    // For example, -10 to the odd power -325 underflows to -0, and -10 to the odd power 309
    // overflows to -inf.
    const Binary pows[] = {
        {nan, 0.0, 1.0},    {1.0, nan, 1.0},    {nan, 1.0, nan},     {2.0, nan, nan},    {-1.0, kInf, 1.0},
        {0.5, kInf, 0.0},   {0.5, -kInf, kInf}, {2.0, kInf, kInf},   {2.0, -kInf, 0.0},  {-2.0, 0.5, nan},
        {0.0, -1.0, kInf},  {-0.0, -1.0, -kInf}, {-0.0, -2.0, kInf}, {0.0, 3.0, 0.0},    {-0.0, 3.0, -0.0},
        {-0.0, 2.0, 0.0},   {-0.0, 0.5, 0.0},   {kInf, -1.0, 0.0},   {-kInf, 3.0, -kInf}, {-kInf, -3.0, -0.0},
        {-kInf, 2.0, kInf}, {10.0, 309.0, kInf}, {10.0, -324.0, 0.0}, {-10.0, 309.0, -kInf}, {-10.0, -325.0, -0.0},
        {2.0, 1024.0, kInf}, {2.0, -1075.0, 0.0}, {-1.0, 3.0, -1.0}, {-1.0, 1e300, 1.0},
    };
    for (const Binary& c : pows) {
        const double v = dsp::design::pow(c.x, c.y);
        EXPECT_TRUE(same(v, c.expected)) << "pow(" << c.x << ", " << c.y << ") = " << v;
    }
}

// pow at zeros, ones, infinities and NaN as the C library gives it, one group
// of rows per rule: each of them as base or exponent, a negative base with an
// odd, even or non-integer exponent. Each row is also checked against the
// C library, which gives these values exactly on every target. "Odd" is an
// odd integer: every integer from 2^53 on is even.
TEST(DesignMaths, PowAtZerosOnesInfinitiesAndNaNIsTheCLibrarys) {
    // This local shadows the namespace-scope kInf with the same value.
    const double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double huge = std::numeric_limits<double>::max();
    // At this magnitude doubles are spaced 1 apart, so 2^53 - 1 is still odd. From 2^53 on the
    // spacing is 2, so every larger double is even, as the -huge and 1e300 rows show.
    const double oddMax = 9007199254740991.0;  // 2^53 - 1, the largest odd double
    const double evenMin = 9007199254740992.0; // 2^53
    const auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    };
    struct Row {
        const char* rule;
        double x, y, expected;
    };
    const Row rows[] = {
        {"x^+-0 = 1 for any x, even NaN", nan, 0.0, 1.0},
        {"x^+-0 = 1 for any x, even NaN", nan, -0.0, 1.0},
        {"x^+-0 = 1 for any x, even NaN", -kInf, 0.0, 1.0},
        {"x^+-0 = 1 for any x, even NaN", -0.0, -0.0, 1.0},
        {"x^+-0 = 1 for any x, even NaN", -3.0, 0.0, 1.0},
        {"1^y = 1 for any y, even NaN", 1.0, nan, 1.0},
        {"1^y = 1 for any y, even NaN", 1.0, -kInf, 1.0},
        {"1^y = 1 for any y, even NaN", 1.0, 0.5, 1.0},
        {"1^y = 1 for any y, even NaN", 1.0, -huge, 1.0},
        {"(-1)^+-inf = 1", -1.0, kInf, 1.0},
        {"(-1)^+-inf = 1", -1.0, -kInf, 1.0},
        {"(-1)^y = 1 for even y, however large", -1.0, 2.0, 1.0},
        {"(-1)^y = 1 for even y, however large", -1.0, evenMin, 1.0},
        {"(-1)^y = 1 for even y, however large", -1.0, 1e300, 1.0},
        {"(-1)^y = 1 for even y, however large", -1.0, huge, 1.0},
        {"(-1)^y = 1 for even y, however large", -1.0, -huge, 1.0},
        {"(-1)^y = -1 for odd y", -1.0, -3.0, -1.0},
        {"(-1)^y = -1 for odd y", -1.0, oddMax, -1.0},
        {"(+-0)^y = +-inf for odd y < 0", 0.0, -1.0, kInf},
        {"(+-0)^y = +-inf for odd y < 0", -0.0, -1.0, -kInf},
        {"(+-0)^y = +-inf for odd y < 0", -0.0, -oddMax, -kInf},
        {"(+-0)^y = +inf for finite y < 0 not odd", -0.0, -2.0, kInf},
        {"(+-0)^y = +inf for finite y < 0 not odd", -0.0, -0.5, kInf},
        {"(+-0)^y = +inf for finite y < 0 not odd", -0.0, -evenMin, kInf},
        {"(+-0)^y = +inf for finite y < 0 not odd", 0.0, -huge, kInf},
        {"(+-0)^-inf = +inf", 0.0, -kInf, kInf},
        {"(+-0)^-inf = +inf", -0.0, -kInf, kInf},
        {"(+-0)^y = +-0 for odd y > 0", 0.0, 3.0, 0.0},
        {"(+-0)^y = +-0 for odd y > 0", -0.0, 3.0, -0.0},
        {"(+-0)^y = +-0 for odd y > 0", -0.0, oddMax, -0.0},
        {"(+-0)^y = +0 for y > 0 not odd", -0.0, 2.0, 0.0},
        {"(+-0)^y = +0 for y > 0 not odd", -0.0, 0.5, 0.0},
        {"(+-0)^y = +0 for y > 0 not odd", -0.0, evenMin, 0.0},
        {"(+-0)^y = +0 for y > 0 not odd", -0.0, kInf, 0.0},
        {"x^y = NaN for finite x < 0, finite y not an integer", -2.0, 0.5, nan},
        {"x^y = NaN for finite x < 0, finite y not an integer", -1.0, -0.5, nan},
        {"x^y = NaN for finite x < 0, finite y not an integer", -tiny, 1.5, nan},
        {"x^y = NaN for finite x < 0, finite y not an integer", -huge, 0.25, nan},
        {"x^-inf = +inf for |x| < 1", 0.5, -kInf, kInf},
        {"x^-inf = +inf for |x| < 1", -tiny, -kInf, kInf},
        {"x^-inf = +0 for |x| > 1", -2.0, -kInf, 0.0},
        {"x^-inf = +0 for |x| > 1", -kInf, -kInf, 0.0},
        {"x^-inf = +0 for |x| > 1", kInf, -kInf, 0.0},
        {"x^+inf = +0 for |x| < 1", -0.5, kInf, 0.0},
        {"x^+inf = +0 for |x| < 1", -tiny, kInf, 0.0},
        {"x^+inf = +inf for |x| > 1", -2.0, kInf, kInf},
        {"x^+inf = +inf for |x| > 1", -kInf, kInf, kInf},
        {"x^+inf = +inf for |x| > 1", kInf, kInf, kInf},
        {"(-inf)^y = -0 for odd y < 0", -kInf, -1.0, -0.0},
        {"(-inf)^y = -0 for odd y < 0", -kInf, -oddMax, -0.0},
        {"(-inf)^y = +0 for y < 0 not odd", -kInf, -2.0, 0.0},
        {"(-inf)^y = +0 for y < 0 not odd", -kInf, -0.5, 0.0},
        {"(-inf)^y = +0 for y < 0 not odd", -kInf, -huge, 0.0},
        {"(-inf)^y = -inf for odd y > 0", -kInf, 1.0, -kInf},
        {"(-inf)^y = -inf for odd y > 0", -kInf, 3.0, -kInf},
        {"(-inf)^y = +inf for y > 0 not odd", -kInf, 2.0, kInf},
        {"(-inf)^y = +inf for y > 0 not odd", -kInf, 0.5, kInf},
        {"(-inf)^y = +inf for y > 0 not odd", -kInf, evenMin, kInf},
        {"(+inf)^y = +0 for y < 0", kInf, -1.0, 0.0},
        {"(+inf)^y = +0 for y < 0", kInf, -0.5, 0.0},
        {"(+inf)^y = +inf for y > 0", kInf, 0.5, kInf},
        {"(+inf)^y = +inf for y > 0", kInf, 3.0, kInf},
        {"NaN in, NaN out otherwise", nan, 1.0, nan},
        {"NaN in, NaN out otherwise", -1.0, nan, nan},
        {"NaN in, NaN out otherwise", 0.0, nan, nan},
    };
    for (const Row& r : rows) {
        const double v = dsp::design::pow(r.x, r.y);
        EXPECT_TRUE(same(v, r.expected)) << r.rule << ": pow(" << r.x << ", " << r.y << ") = " << v;
        // Checking std::pow as well confirms each expected value against the C library, so a row
        // with a wrong expectation fails even when ours agrees with it.
        EXPECT_TRUE(same(std::pow(r.x, r.y), r.expected)) << r.rule << ": the C library's pow(" << r.x << ", " << r.y
                                                          << ") = " << std::pow(r.x, r.y);
    }
}

}  // namespace
