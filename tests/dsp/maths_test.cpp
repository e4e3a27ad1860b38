// dsp/maths.h: the C library's special values, accuracy on a sample of every
// binade against the C library in double precision, and the same bits from
// vectorised and scalar calls. The check over every float argument is
// tools/mathcheck (native only).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/tanh_block.h"
#include "maths_cases.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMinSubnormal = 0x1p-149f;
constexpr float kHalfPi = 0x1.921fb6p+0f;  // pi/2 rounded to float

// Same value, and for zeros the same sign; any NaN matches any NaN.
::testing::AssertionResult sameValue(float got, float expected) {
  if (std::isnan(expected) ? std::isnan(got)
                           : std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(expected)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", expected " << expected;
}

struct UnarySpecial {
  const char* name;
  float (*fn)(float);
  float x;
  float expected;
};

// From the C standard's annex on IEEE arithmetic, and exact closed forms.
const UnarySpecial kUnarySpecials[] = {
    {"exp2", dsp::exp2, kNaN, kNaN},
    {"exp2", dsp::exp2, 0.0f, 1.0f},
    {"exp2", dsp::exp2, -0.0f, 1.0f},
    {"exp2", dsp::exp2, kInf, kInf},
    {"exp2", dsp::exp2, -kInf, 0.0f},
    {"exp2", dsp::exp2, 128.0f, kInf},                 // overflow
    {"exp2", dsp::exp2, 127.0f, 0x1p127f},
    {"exp2", dsp::exp2, 10.0f, 1024.0f},
    {"exp2", dsp::exp2, -1.0f, 0.5f},
    {"exp2", dsp::exp2, -126.0f, 0x1p-126f},           // smallest normal
    {"exp2", dsp::exp2, -149.0f, kMinSubnormal},       // smallest subnormal
    {"exp2", dsp::exp2, -140.5f, 0x1.6ap-141f},        // 2^-140.5 rounded to the subnormal grid (2^-149 steps)
    {"exp2", dsp::exp2, -150.0f, 0.0f},                // half the smallest subnormal: ties to even
    {"exp2", dsp::exp2, -1000.0f, 0.0f},
    {"exp", dsp::exp, kNaN, kNaN},
    {"exp", dsp::exp, 0.0f, 1.0f},
    {"exp", dsp::exp, -0.0f, 1.0f},
    {"exp", dsp::exp, kInf, kInf},
    {"exp", dsp::exp, -kInf, 0.0f},
    {"exp", dsp::exp, 89.0f, kInf},                    // e^89 > 2^128
    {"exp", dsp::exp, -104.0f, 0.0f},                  // e^-104 < 2^-150
    {"expm1", dsp::expm1, kNaN, kNaN},
    {"expm1", dsp::expm1, 0.0f, 0.0f},
    {"expm1", dsp::expm1, -0.0f, -0.0f},
    {"expm1", dsp::expm1, kInf, kInf},
    {"expm1", dsp::expm1, -kInf, -1.0f},
    {"expm1", dsp::expm1, 89.0f, kInf},
    {"expm1", dsp::expm1, -20.0f, -1.0f},              // -1 + 2e-9 rounds to -1
    {"expm1", dsp::expm1, kMinSubnormal, kMinSubnormal},
    {"expm1", dsp::expm1, -0x1p-100f, -0x1p-100f},
    {"log", dsp::log, kNaN, kNaN},
    {"log", dsp::log, 1.0f, 0.0f},
    {"log", dsp::log, 0.0f, -kInf},
    {"log", dsp::log, -0.0f, -kInf},
    {"log", dsp::log, -1.0f, kNaN},
    {"log", dsp::log, -kMinSubnormal, kNaN},
    {"log", dsp::log, -kInf, kNaN},
    {"log", dsp::log, kInf, kInf},
    {"log2", dsp::log2, kNaN, kNaN},
    {"log2", dsp::log2, 1.0f, 0.0f},
    {"log2", dsp::log2, 0.0f, -kInf},
    {"log2", dsp::log2, -0.0f, -kInf},
    {"log2", dsp::log2, -2.0f, kNaN},
    {"log2", dsp::log2, kInf, kInf},
    {"log2", dsp::log2, kMinSubnormal, -149.0f},
    {"log2", dsp::log2, 0x1p-130f, -130.0f},
    {"log2", dsp::log2, 0x1p-126f, -126.0f},
    {"log2", dsp::log2, 0.5f, -1.0f},
    {"log2", dsp::log2, 1024.0f, 10.0f},
    {"log2", dsp::log2, 0x1p127f, 127.0f},
    {"log10", dsp::log10, kNaN, kNaN},
    {"log10", dsp::log10, 1.0f, 0.0f},
    {"log10", dsp::log10, 0.0f, -kInf},
    {"log10", dsp::log10, -0.0f, -kInf},
    {"log10", dsp::log10, -10.0f, kNaN},
    {"log10", dsp::log10, kInf, kInf},
    {"log1p", dsp::log1p, kNaN, kNaN},
    {"log1p", dsp::log1p, 0.0f, 0.0f},
    {"log1p", dsp::log1p, -0.0f, -0.0f},
    {"log1p", dsp::log1p, -1.0f, -kInf},
    {"log1p", dsp::log1p, -1.5f, kNaN},
    {"log1p", dsp::log1p, -kInf, kNaN},
    {"log1p", dsp::log1p, kInf, kInf},
    {"log1p", dsp::log1p, kMinSubnormal, kMinSubnormal},
    {"log1p", dsp::log1p, -0x1p-30f, -0x1p-30f},       // x - x^2/2 rounds to x
    {"log1p", dsp::log1p, 1.0f, 0x1.62e43p-1f},        // ln 2
    {"tanh", dsp::tanh, kNaN, kNaN},
    {"tanh", dsp::tanh, 0.0f, 0.0f},
    {"tanh", dsp::tanh, -0.0f, -0.0f},
    {"tanh", dsp::tanh, kInf, 1.0f},
    {"tanh", dsp::tanh, -kInf, -1.0f},
    {"tanh", dsp::tanh, 20.0f, 1.0f},
    {"tanh", dsp::tanh, -9.5f, -1.0f},                 // 1 - tanh < 2^-25
    {"tanh", dsp::tanh, kMinSubnormal, kMinSubnormal},
    {"tanh", dsp::tanh, -0x1p-20f, -0x1p-20f},         // x - x^3/3 rounds to x
    {"atan", dsp::atan, kNaN, kNaN},
    {"atan", dsp::atan, 0.0f, 0.0f},
    {"atan", dsp::atan, -0.0f, -0.0f},
    {"atan", dsp::atan, kInf, kHalfPi},
    {"atan", dsp::atan, -kInf, -kHalfPi},
    {"atan", dsp::atan, 0x1p100f, kHalfPi},
    {"atan", dsp::atan, 1.0f, 0x1.921fb6p-1f},         // pi/4
    {"atan", dsp::atan, -kMinSubnormal, -kMinSubnormal},
    {"sin", dsp::sin, kNaN, kNaN},
    {"sin", dsp::sin, 0.0f, 0.0f},
    {"sin", dsp::sin, -0.0f, -0.0f},
    {"sin", dsp::sin, kInf, kNaN},
    {"sin", dsp::sin, -kInf, kNaN},
    {"sin", dsp::sin, kMinSubnormal, kMinSubnormal},
    {"sin", dsp::sin, kHalfPi, 1.0f},
    {"sin", dsp::sin, 0x1p21f, 0.0f},                  // beyond the covered range: defined values
    {"sin", dsp::sin, -0x1p100f, -0.0f},
    {"cos", dsp::cos, kNaN, kNaN},
    {"cos", dsp::cos, 0.0f, 1.0f},
    {"cos", dsp::cos, -0.0f, 1.0f},
    {"cos", dsp::cos, kInf, kNaN},
    {"cos", dsp::cos, -kInf, kNaN},
    {"cos", dsp::cos, kMinSubnormal, 1.0f},
    {"cos", dsp::cos, 0x1p21f, 1.0f},
    {"cos", dsp::cos, -3.4e38f, 1.0f},
    {"tan", dsp::tan, kNaN, kNaN},
    {"tan", dsp::tan, 0.0f, 0.0f},
    {"tan", dsp::tan, -0.0f, -0.0f},
    {"tan", dsp::tan, kInf, kNaN},
    {"tan", dsp::tan, -kInf, kNaN},
    {"tan", dsp::tan, -kMinSubnormal, -kMinSubnormal},
    {"tan", dsp::tan, 0x1p21f, 0.0f},
    {"tan", dsp::tan, -0x1p21f, -0.0f},
};

TEST(Maths, UnarySpecialValues) {
  for (const auto& c : kUnarySpecials) {
    EXPECT_TRUE(sameValue(c.fn(c.x), c.expected)) << c.name << "(" << std::hexfloat << c.x << ")";
  }
}

TEST(Maths, NaNArgumentComesBackUnchanged) {
  const float payloadNaN = std::bit_cast<float>(0xffc01234u);  // negative, with a payload
  for (const auto& c : mathcheck::kUnaryCases) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.ours(payloadNaN)), 0xffc01234u) << c.name;
  }
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dsp::pow(payloadNaN, 2.0f)), 0xffc01234u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dsp::pow(2.0f, payloadNaN)), 0xffc01234u);
}

TEST(Maths, PowSpecialValues) {
  struct Case {
    float x, y, expected;
  };
  const Case cases[] = {
      {kNaN, 0.0f, 1.0f},       {kNaN, -0.0f, 1.0f},     {1.0f, kNaN, 1.0f},      {1.0f, kInf, 1.0f},
      {-1.0f, kInf, 1.0f},      {-1.0f, -kInf, 1.0f},    {kNaN, 1.0f, kNaN},      {2.0f, kNaN, kNaN},
      {0.0f, -3.0f, kInf},      {-0.0f, -3.0f, -kInf},   {-0.0f, -2.0f, kInf},    {-0.0f, -0.5f, kInf},
      {0.0f, -kInf, kInf},      {-0.0f, -kInf, kInf},    {0.0f, 3.0f, 0.0f},      {-0.0f, 3.0f, -0.0f},
      {-0.0f, 2.0f, 0.0f},      {-0.0f, 0.5f, 0.0f},     {-0.0f, kInf, 0.0f},     {-2.0f, 0.5f, kNaN},
      {-8.0f, 1.0f / 3.0f, kNaN}, {0.5f, -kInf, kInf},   {-0.5f, -kInf, kInf},    {2.0f, -kInf, 0.0f},
      {-2.0f, -kInf, 0.0f},     {0.5f, kInf, 0.0f},      {-2.0f, kInf, kInf},     {-kInf, -3.0f, -0.0f},
      {-kInf, -2.0f, 0.0f},     {-kInf, -0.5f, 0.0f},    {-kInf, 3.0f, -kInf},    {-kInf, 2.0f, kInf},
      {-kInf, 0.5f, kInf},      {kInf, -1.0f, 0.0f},     {kInf, 0.5f, kInf},      {-2.0f, 3.0f, -8.0f},
      {-2.0f, -1.0f, -0.5f},    {-2.0f, 2.0f, 4.0f},     {-1.0f, 0x1p24f + 2.0f, 1.0f},
      {-1.0f, 0x1p23f + 1.0f, -1.0f},                    // the largest odd floats
      {-1.0f, 0x1p24f - 1.0f, -1.0f},  {-1.0f, 0.5f, kNaN},
      {2.0f, 128.0f, kInf},     {-2.0f, 129.0f, -kInf},  {2.0f, -149.0f, kMinSubnormal},
      {-2.0f, -149.0f, -kMinSubnormal}, {2.0f, -150.0f, 0.0f}, {-2.0f, -151.0f, -0.0f},
      {4.0f, 0.5f, 2.0f},       {10.0f, 2.0f, 100.0f},   {0x1p-100f, 0.25f, 0x1p-25f},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(sameValue(dsp::pow(c.x, c.y), c.expected)) << "pow(" << std::hexfloat << c.x << ", " << c.y << ")";
  }
}

// Arguments across every binade and sign (a fixed stride through the bit
// patterns) plus a dense sample of the range the audio paths use.
std::vector<float> sampleArguments(std::uint32_t stride, float denseLo, float denseHi, int dense) {
  std::vector<float> xs;
  for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += stride) {
    xs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(denseLo, denseHi);
  for (int i = 0; i < dense; ++i) xs.push_back(d(rng));
  return xs;
}

TEST(Maths, WithinTwoUnitsOfTheCorrectlyRoundedResult) {
  // 1.5 units from the exact value is 2 from the correctly rounded result.
  const std::vector<float> xs = sampleArguments(40009, -12.0f, 12.0f, 20000);
  for (const auto& c : mathcheck::kUnaryCases) {
    double worst = 0.0;
    float worstX = 0.0f;
    for (float x : xs) {
      if (std::isnan(x) || (c.trig && !(std::fabs(x) <= dsp::kTrigRange))) continue;
      const double err = mathcheck::ulpError(c.ours(x), c.reference(x));
      if (err > worst) {
        worst = err;
        worstX = x;
      }
    }
    EXPECT_LE(worst, 1.5) << c.name << " at x = " << std::hexfloat << worstX;
  }
}

TEST(Maths, PowWithinTwoUnitsOfTheCorrectlyRoundedResult) {
  const std::vector<float> xs = sampleArguments(400009, 0.0f, 10.0f, 4000);
  // Squares, roots, reciprocals, decibel-style exponents, and exponents that
  // take the result through overflow and the subnormals.
  const float ys[] = {2.0f, 0.5f, -1.0f, 3.0f, 1.0f / 3.0f, -2.5f, 0.05f, 7.25f, -37.75f, 123.456f, -0.3f};
  double worst = 0.0;
  float worstX = 0.0f, worstY = 0.0f;
  for (float y : ys) {
    for (float x : xs) {
      if (std::isnan(x)) continue;
      const double err = mathcheck::ulpError(dsp::pow(x, y), std::pow(static_cast<double>(x), static_cast<double>(y)));
      if (err > worst) {
        worst = err;
        worstX = x;
        worstY = y;
      }
    }
  }
  EXPECT_LE(worst, 1.5) << "pow(" << std::hexfloat << worstX << ", " << worstY << ")";
}

// a b + c rounded once. The product of two floats is exact in double; the
// cases put the exact sum just beside, or on, a float midpoint, where rounding
// the double sum to float would round twice and land on the wrong side.
TEST(Maths, FmaRoundsOnce) {
  const float up = 1.0f + 0x1p-23f, down = 1.0f - 0x1p-23f;
  struct Case {
    float a, b, c, expected;
  } const cases[] = {
      // 1 + 2^-23 + 2^-24 - 2^-70: just below the midpoint above 1 + 2^-23,
      // whose double rounds onto it (and then to even, 1 + 2^-22).
      {0x1p-24f * up, down, up, up},
      {-0x1p-24f * up, down, -up, -up},
      // Exact ties go to even.
      {0x1p-24f, 1.0f, 1.0f, 1.0f},
      {0x1p-24f, 1.0f, up, 1.0f + 0x1p-22f},
      // Half the smallest subnormal: a tie to 0; a little above it: 2^-149.
      {0x1p-75f, 0x1p-75f, 0.0f, 0.0f},
      {0x1p-75f * up, 0x1p-75f, 0.0f, 0x1p-149f},
      {0x1p-75f * up, -0x1p-75f, 0.0f, -0x1p-149f},
      // Signed zeros: an exact zero sum is +0 unless both terms are -0.
      {2.0f, 3.0f, -6.0f, 0.0f},
      {-0.0f, 1.0f, -0.0f, -0.0f},
      {0.0f, 1.0f, -0.0f, 0.0f},
      // Plain values and the ends of the range.
      {0.5f, 0.25f, 3.0f, 3.125f},
      {0x1p127f, 2.0f, -0x1p127f, 0x1p127f},
      {0x1p127f, 4.0f, 0.0f, kInf},
      {kInf, 1.0f, 1.0f, kInf},
      {kInf, 0.0f, 1.0f, kNaN},
      {kInf, 1.0f, -kInf, kNaN},
      {kNaN, 1.0f, 1.0f, kNaN},
      {1.0f, 1.0f, kNaN, kNaN},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(sameValue(dsp::fma(k.a, k.b, k.c), k.expected))
        << std::hexfloat << k.a << " * " << k.b << " + " << k.c;
  }
}

// The selects must blend in vector code exactly as they choose in scalar code:
// a loop the compiler vectorises against calls it cannot inline.
TEST(Maths, VectorisedLoopsGiveTheScalarBits) {
  std::vector<float> xs = sampleArguments(1000003, -20.0f, 20.0f, 4096);
  const float specials[] = {0.0f, -0.0f, kInf, -kInf, kNaN, kMinSubnormal, -kMinSubnormal, 1.0f, -1.0f, 0x1p21f};
  xs.insert(xs.end(), std::begin(specials), std::end(specials));
  std::vector<float> ys(xs.size());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-40.0f, 40.0f);
  for (auto& y : ys) y = d(rng);
  ys[0] = 0.0f;
  ys[1] = kInf;
  ys[2] = -1.0f;
  ys[3] = 3.0f;
  std::vector<float> out(xs.size());

  const std::size_t n = xs.size();
#define QV_CHECK_LOOP(fn)                                                                  \
  do {                                                                                     \
    for (std::size_t i = 0; i < n; ++i) out[i] = dsp::fn(xs[i]);                           \
    float (*volatile scalar)(float) = dsp::fn;                                             \
    for (std::size_t i = 0; i < n; ++i) {                                                  \
      const float s = scalar(xs[i]);                                                       \
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(s))     \
          << #fn "(" << std::hexfloat << xs[i] << ")";                                     \
    }                                                                                      \
  } while (false)
  QV_CHECK_LOOP(exp2);
  QV_CHECK_LOOP(exp);
  QV_CHECK_LOOP(expm1);
  QV_CHECK_LOOP(log);
  QV_CHECK_LOOP(log2);
  QV_CHECK_LOOP(log10);
  QV_CHECK_LOOP(log1p);
  QV_CHECK_LOOP(tanh);
  QV_CHECK_LOOP(atan);
  QV_CHECK_LOOP(sin);
  QV_CHECK_LOOP(cos);
  QV_CHECK_LOOP(tan);
#undef QV_CHECK_LOOP
  for (std::size_t i = 0; i < n; ++i) out[i] = dsp::pow(xs[i], ys[i]);
  float (*volatile scalarPow)(float, float) = dsp::pow;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(scalarPow(xs[i], ys[i])))
        << "pow(" << std::hexfloat << xs[i] << ", " << ys[i] << ")";
  }
}

}  // namespace

// The restricted forms give the full functions' bits over their whole
// domain: exp2 for |x| <= 120 (floats there, stepped), log10 for the
// normal positive float (stepped through all exponents and mantissas).
TEST(Maths, RestrictedFormsGiveTheFullFunctionsBits) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (std::uint32_t b = 0; b <= 0x42f00000u; b += 997u) {  // 0 to 120, both signs
        for (float x : {std::bit_cast<float>(b), -std::bit_cast<float>(b)})
            ASSERT_EQ(bits(dsp::exp2_moderate(x)), bits(dsp::exp2(x))) << x;
    }
    for (std::uint32_t b = 0x00800000u; b < 0x7f800000u; b += 1009u) {
        const float x = std::bit_cast<float>(b);
        ASSERT_EQ(bits(dsp::log10_normal(x)), bits(dsp::log10(x))) << x;
    }
}

// exp_nonpositive and log1p_unit give exp's and log1p's bits over their
// whole domains: x <= 0 down to -inf (floats stepped, both ends and the
// clamp at -104 included) and x in [0, 1] (subnormals included).
TEST(Maths, ExpOfNonPositiveAndLog1pOfUnitGiveTheFullFunctionsBits) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const auto expAgrees = [&](float x) { return bits(dsp::exp_nonpositive(x)) == bits(dsp::exp(x)); };
    for (std::uint32_t b = 0x80000000u; b <= 0xff800000u; b += 991u) {
        const float x = std::bit_cast<float>(b);
        ASSERT_TRUE(expAgrees(x)) << x;
    }
    for (float x : {-0.0f, 0.0f, -104.0f, std::nextafter(-104.0f, 0.0f), -std::numeric_limits<float>::infinity()})
        EXPECT_TRUE(expAgrees(x)) << x;
    const auto log1pAgrees = [&](float x) { return bits(dsp::log1p_unit(x)) == bits(dsp::log1p(x)); };
    for (std::uint32_t b = 0; b <= 0x3f800000u; b += 997u) {
        const float x = std::bit_cast<float>(b);
        ASSERT_TRUE(log1pAgrees(x)) << x;
    }
    for (float x : {0.0f, 0x1p-25f, std::nextafter(0x1p-25f, 0.0f), 0.41f, 0.4100001f, 1.0f}) EXPECT_TRUE(log1pAgrees(x)) << x;
}

// tanh_small gives tanh's bits below its bound (floats stepped, both signs);
// tanh_scaled_block gives tanh(x) * scale for every sample whichever way it
// takes: no sample outside the polynomial range, a few (packed), most (the
// whole block), with lengths that leave partial groups of eight, and with
// infinities, NaN, signed zeros and subnormals among them.
TEST(Maths, TanhBlockGivesTanhsBits) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (std::uint32_t b = 0; b < std::bit_cast<std::uint32_t>(dsp::kTanhSmallBound); b += 331u) {
        for (float x : {std::bit_cast<float>(b), -std::bit_cast<float>(b)})
            ASSERT_EQ(bits(dsp::tanh_small(x)), bits(dsp::tanh(x))) << x;
    }
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int n;
        int outsideEvery;  // every k-th sample outside the polynomial range (0: none)
    };
    const Case cases[] = {
        {"none outside", 64, 0},       {"one in 7 outside, packed", 61, 7}, {"one in 4 outside", 64, 4},
        {"every other outside", 37, 2}, {"all outside", 13, 1},              {"single sample outside", 1, 1},
        {"empty", 0, 1},
    };
    const float oddOutside[] = {inf, -inf, std::nanf(""), 0.5625f, -0.5625f, 9.5f, -30.0f};
    const float oddInside[] = {-0.0f, 0.0f, 1e-40f, -0.56249994f};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> small(-0.56f, 0.56f), large(0.5625f, 12.0f);
    for (const Case& c : cases) {
        std::vector<float> x(c.n), y(c.n), packed(c.n + 8);
        std::vector<int> index(c.n);
        int outsideCount = 0, insideCount = 0;
        for (int i = 0; i < c.n; ++i) {
            if (c.outsideEvery > 0 && i % c.outsideEvery == 0) {
                const int k = outsideCount++;
                x[i] = k % 2 == 0 ? oddOutside[(k / 2) % 7] : (k % 4 == 1 ? -large(random) : large(random));
            } else {
                const int k = insideCount++;
                x[i] = k % 3 == 0 ? oddInside[(k / 3) % 4] : small(random);
            }
        }
        for (float scale : {1.0f, 0.7943282f}) {
            dsp::tanh_scaled_block(x.data(), y.data(), c.n, scale, packed.data(), index.data());
            for (int i = 0; i < c.n; ++i)
                ASSERT_EQ(bits(y[i]), bits(dsp::tanh(x[i]) * scale)) << c.name << ", sample " << i << ": " << x[i];
        }
    }
}
