// Single-precision transcendental functions that give the same bits on every
// target: plain IEEE additions, multiplications, divisions, comparisons,
// conversions and bit reinterpretation, never a C library call and never a
// fused multiply-add (the build compiles with -ffp-contract=off).
//
// exp2, exp, expm1, log, log2, log10, log1p and tanh stay in float throughout
// (shorter dependency chains than a trip through double, and four lanes per
// vector instead of two): an exact argument reduction, a polynomial with float
// coefficients, and the parts that carry the result's leading bits kept exact
// (split constants, an error-free sum) so that only the small correction terms
// round. The other functions widen their argument to double, evaluate a
// polynomial whose relative error is below 2^-32 and round once to float.
// Coefficients and their errors are in maths_coefficients.h, made by
// fit_maths.py. Every result lies within 1.5 units in the last place of the
// exact value (2 of the correctly rounded float); tools/mathcheck measures
// this over every float argument and prints the largest error per function
// (for the float kernels: exp2 1.13, exp 1.22, expm1 1.06, log 0.89,
// log2 1.24, log10 1.11, log1p 0.94 and tanh 1.23 units of the exact value).
// Special values (infinities, NaN, signed zeros, overflow to infinity,
// underflow through the subnormals to zero) are those of the C library's
// float functions; a NaN argument is returned unchanged.
// Under flush-to-zero (the audio thread) subnormal arguments and results are
// zeros, as the processor flushes them on every target.
//
// Range handling uses selects rather than branches, so loops that call these
// functions can be vectorised.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/maths_coefficients.h"

namespace dsp {
namespace maths_detail {

// Horner's rule, unrolled: c[0] + z (c[1] + z (c[2] + ...)).
template <std::size_t I = 0, std::size_t N>
inline double poly(const double (&c)[N], double z) {
  if constexpr (I + 1 == N) {
    return c[I];
  } else {
    return poly<I + 1>(c, z) * z + c[I];
  }
}

template <std::size_t I = 0, std::size_t N>
inline float poly(const float (&c)[N], float z) {
  if constexpr (I + 1 == N) {
    return c[I];
  } else {
    return poly<I + 1>(c, z) * z + c[I];
  }
}

inline constexpr float kQuietNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer,
// which then sits in the low bits of the sum's representation.
inline constexpr double kRoundShift = 0x1.8p52;

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Quiet comparisons: they raise no exception on a NaN, so the compiler may
// evaluate them unconditionally and turn the selects below into vector blends
// (an ordinary < may trap, which keeps a loop scalar).
template <typename T>
inline bool less(T a, T b) { return __builtin_isless(a, b); }
template <typename T>
inline bool lessEq(T a, T b) { return __builtin_islessequal(a, b); }

// condition ? a : b, written with a bit mask: the compiler keeps both values
// computed and blends them, where a ?: may become a branch that moves the work
// into one path and keeps the loop scalar.
inline float pick(bool condition, float a, float b) {
  const std::uint32_t mask = std::uint32_t{0} - std::uint32_t{condition};
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}
inline double blend(std::uint64_t mask, double a, double b) {  // a where mask bits are set
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}
// All ones where d is negative (-0 included), else zero. Range checks on
// doubles use it on a difference (d = limit - t) rather than a comparison:
// x86-64's baseline vector set cannot widen a comparison's mask to 64 bits.
inline std::uint64_t negativeMask(double d) { return std::uint64_t{0} - (bits(d) >> 63); }
// Conditions are never combined with & or | on bools, which the vectoriser
// cannot follow: nested picks instead.


// |x| with the sign of s (both floats), by bits so that zeros keep their sign.
inline float withSignOf(float magnitude, float s) {
  return std::bit_cast<float>(bits(magnitude) | (bits(s) & 0x80000000u));
}

// 2^t = scale * (1 + m), with scale = 2^k, k = nearest integer to t and
// m = 2^(t - k) - 1 computed without cancellation. Meaningful for |t| <= 1000;
// other t (infinities, NaN included) give finite or NaN values, no fault.
struct Exp2Parts {
  double scale;
  double m;
};

inline Exp2Parts exp2Parts(double t) {
  const double shifted = t + kRoundShift;
  const double k = shifted - kRoundShift;
  const double r = t - k;  // exact, |r| <= 1/2
  const std::uint64_t kBits = bits(shifted) - bits(kRoundShift);  // k modulo 2^64
  return {std::bit_cast<double>((kBits + 1023) << 52), r * poly(kExp2M1, r)};
}

// 2^t in double, for t beyond +-200 the values that round to float inf and 0.
// A NaN t gives an unspecified value: the callers select their own result.
inline double exp2Wide(double t) {
  const Exp2Parts p = exp2Parts(t);
  const double v = p.scale + p.scale * p.m;
  return blend(negativeMask(200.0 - t), static_cast<double>(kInf), blend(negativeMask(t + 200.0), 0.0, v));
}

// ln v = e ln 2 + ln m for a positive finite double v, m in [sqrt(1/2), sqrt 2).
struct LogParts {
  double e;
  double lnm;
};

inline LogParts logParts(double v) {
  // Subtracting the representation of sqrt(1/2) puts the exponent step where
  // the mantissa crosses sqrt(1/2); the added 2048 keeps the difference
  // positive for every v from 2^-1074 up, so only logical shifts are needed.
  const std::uint64_t off = bits(v) - bits(kSqrtHalf) + (std::uint64_t{2048} << 52);
  const double e = std::bit_cast<double>((off >> 52) | bits(0x1p52)) - (0x1p52 + 2048.0);
  const double m = std::bit_cast<double>((off & ((std::uint64_t{1} << 52) - 1)) + bits(kSqrtHalf));
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716; m - 1 is exact.
  const double s = (m - 1.0) / (m + 1.0);
  return {e, 2.0 * s * poly(kLogAtanh, s * s)};
}

// Selects the C library's results at the ends of the logarithms' domain.
inline float logSpecials(float x, float result) {
  result = pick(x == kInf, kInf, result);
  result = pick(x == 0.0f, -kInf, result);
  result = pick(less(x, 0.0f), kQuietNaN, result);
  return pick(x != x, x, result);
}

// Adding 1.5 * 2^23 rounds a float of magnitude below 2^22 to an integer,
// which then sits in the low bits of the sum's representation.
inline constexpr float kRoundShiftF = 0x1.8p23f;

// p * 2^k for p in [1/2, 2] and k in [-152, 129] (k as the low 32 bits of a
// two's complement integer). 2^k is outside the float range at both ends, so
// it is applied in two halves: p * 2^floor(k/2) is exact (a normal float),
// the second product rounds once, to a subnormal, a normal or infinity.
inline float scaleByPowerOf2(float p, std::uint32_t k) {
  const std::uint32_t k1 = static_cast<std::uint32_t>(static_cast<std::int32_t>(k) >> 1);
  const float s1 = std::bit_cast<float>((k1 + 127u) << 23);
  const float s2 = std::bit_cast<float>((k - k1 + 127u) << 23);
  return (p * s1) * s2;
}

// The result of 2^x or e^x from k and the reduced argument's 2^r - 1 = r q:
// 1 + r q rounds once; its error and q's add at most 0.3 units.
inline float exp2Finish(float shifted, float rq) {
  return scaleByPowerOf2(1.0f + rq, bits(shifted) - bits(kRoundShiftF));
}

// x held in [lo, hi]; a NaN passes through (the callers return it).
inline float clampArg(float x, float lo, float hi) {
  return pick(less(hi, x), hi, pick(less(x, lo), lo, x));
}

// ln x = e ln 2 + f + c for a positive finite float x: x = 2^e m with m in
// [sqrt(1/2), sqrt 2), f = m - 1 (exact), and c = ln(1 + f) - f, which is
// at most a fifth of f in magnitude and carries an error of about 1.5 units
// of its own size. With s = f / (2 + f): ln(1 + f) = 2 atanh s
// = f - f^2/2 + s (f^2/2 + z P(z)), z = s^2, where the division's rounding
// reaches only the last term, below f^3/4.
struct LogPartsF {
  float e;
  float f;
  float c;
};

// ln(1 + f) - f for f in [sqrt(1/2) - 1, sqrt 2 - 1].
inline float logTail(float f) {
  const float s = f / (2.0f + f);
  const float z = s * s;
  const float halfSquare = 0.5f * (f * f);
  return s * (halfSquare + z * poly(kLogF, z)) - halfSquare;
}

// x = 2^e m for a positive normal float x, m in [sqrt(1/2), sqrt 2).
struct MantissaSplit {
  std::int32_t e;
  float m;
};

inline MantissaSplit splitMantissa(float x) {
  // Subtracting the representation of sqrt(1/2) (rounded down) moves the
  // exponent step to where the mantissa crosses it; the arithmetic shift
  // gives the floor for the binades below.
  const std::uint32_t off = bits(x) - 0x3f3504f3u;
  return {static_cast<std::int32_t>(off) >> 23, std::bit_cast<float>((off & 0x007fffffu) + 0x3f3504f3u)};
}

inline LogPartsF logPartsF(float x) {
  // Subnormals are scaled into the normals first (2^23 x is exact).
  const bool subnormal = less(x, 0x1p-126f);
  const MantissaSplit split = splitMantissa(pick(subnormal, x * 0x1p23f, x));
  const float f = split.m - 1.0f;
  return {static_cast<float>(split.e) - pick(subnormal, 23.0f, 0.0f), f, logTail(f)};
}

// e (kHi + kLo) + (f + c) (aHi + aLo) for the logarithm to the base whose
// ln-factor is a = aHi + aLo and whose log of 2 is k = kHi + kLo. e kHi
// (8 by 16 bits) and fHi aHi (12 by 12 bits) are exact products, and their sum
// is split exactly into a head and an error (|e kHi| >= |fHi aHi| whenever e is
// not zero), so only the small terms round before the final sum.
inline float logCombine(const LogPartsF& p, float kHi, float kLo, float aHi, float aLo) {
  const float fHi = std::bit_cast<float>(bits(p.f) & 0xfffff000u);
  const float fLo = p.f - fHi;
  const float a = aHi + aLo;
  const float main = p.e * kHi;
  const float lead = fHi * aHi;
  const float head = main + lead;
  const float error = lead - (head - main);
  const float tail = (p.e * kLo + fLo * a) + (fHi * aLo + p.c * a);
  return head + (error + tail);
}

// e^x = 2^k e^r with k the nearest integer to x log2 e and r = x - k ln 2,
// for x in [-104, 89]; e^r - 1 = rHi + t. rHi = x - k kLn2HiF is exact
// wherever |k| <= 29 (k kLn2HiF has 24 bits, and rHi needs no more bits
// than x has below |r|), and t = rLo + r^2 Q(r) carries the rest: it is below
// a sixth of |r|, so its rounding errors reach the sum at a few hundredths of
// a unit.
struct ExpReduced {
  float shifted;  // k in the low bits
  float rHi;
  float t;
};

inline ExpReduced reduceExp(float xc) {
  const float shifted = xc * kLog2eF + kRoundShiftF;
  const float k = shifted - kRoundShiftF;
  const float rHi = xc - k * kLn2HiF;
  const float rLo = -(k * kLn2LoF);
  const float r = rHi + rLo;
  return {shifted, rHi, rLo + (r * r) * poly(kExpm1F, r)};
}

// e^x - 1 = head + tail for x in [-18, 20] (k in [-26, 29]), head the float
// nearest to it and tail what remains: 2^k - 1 and 2^k rHi are exact up to
// k = 24 (beyond, the first rounds by less than 2^-24 of the result), and
// their sum is split exactly into a head and an error.
struct SplitSum {
  float head;
  float tail;
};

inline SplitSum expm1Split(const ExpReduced& p) {
  const std::uint32_t k = bits(p.shifted) - bits(kRoundShiftF);
  const float scale = std::bit_cast<float>((k + 127u) << 23);
  const float a = scale - 1.0f;
  const float b = scale * p.rHi;
  const float head = a + b;
  const float bPart = head - a;
  const float error = (a - (head - bPart)) + (b - bPart);
  return {head, error + scale * p.t};
}

// x reduced by the nearest multiple k of pi/2: r = x - k pi/2, |r| <= pi/4.
// k * kPi2Hi is exact and x - k * kPi2Hi too for |x| < 2^20; with the 86 bits
// of pi/2 in the two parts r keeps a relative error below 2^-50 there.
struct Quadrant {
  double r;
  std::uint64_t k;  // modulo 4 is what counts
};

inline Quadrant reduceHalfPi(double x) {
  const double shifted = x * kTwoOverPi + kRoundShift;
  const double k = shifted - kRoundShift;
  return {(x - k * kPi2Hi) - k * kPi2Lo, bits(shifted) - bits(kRoundShift)};
}

// sin(r) and cos(r) for |r| <= pi/4.
inline double sinKernel(double r) { return r * poly(kSin, r * r); }
inline double cosKernel(double r) { return poly(kCos, r * r); }

// sin or cos of r + k pi/2: `even` (sin r for sin, cos r for cos) in even
// quadrants, `odd` (the other) in odd ones; bit 1 of k + shift gives the sign.
inline double quadrantValue(std::uint64_t k, std::uint64_t shift, double even, double odd) {
  const double v = blend(std::uint64_t{0} - (k & 1), odd, even);
  return std::bit_cast<double>(bits(v) ^ (((k + shift) & 2) << 62));
}

}  // namespace maths_detail

// Arguments of sin, cos and tan for which the error bound holds: |x| <= 2^20
// (about 10^6 radians). The audio paths pass phases of at most a few turns and
// filter angles below pi. Beyond it, finite arguments give sin and tan a zero
// with the sign of x and cos 1, on every target; infinities give NaN.
inline constexpr float kTrigRange = 0x1p20f;

inline float exp2(float x) {
  using namespace maths_detail;
  // 2^x is infinite from x = 128 and rounds to zero below -150.
  const float xc = clampArg(x, -152.0f, 129.0f);
  const float shifted = xc + kRoundShiftF;
  const float k = shifted - kRoundShiftF;
  const float r = xc - k;  // exact, |r| <= 1/2
  const float result = exp2Finish(shifted, r * poly(kExp2F, r));
  return pick(x != x, x, result);
}

// exp2 for |x| <= 120, bit for bit: there the clamp does nothing and 2^k is
// a normal float, so the scaling is one exact product. For loop-carried
// chains (a feedback detector) where the steps only extremes need would
// lengthen every sample's chain.
inline float exp2_moderate(float x) {
  using namespace maths_detail;
  const float shifted = x + kRoundShiftF;
  const float k = shifted - kRoundShiftF;
  const float r = x - k;
  const float p = 1.0f + r * poly(kExp2F, r);
  return p * std::bit_cast<float>((bits(shifted) - bits(kRoundShiftF) + 127u) << 23);
}

inline float exp(float x) {
  using namespace maths_detail;
  // e^x is infinite from x = 88.73 and rounds to zero below -103.98; k stays
  // within [-150, 129].
  const float xc = clampArg(x, -104.0f, 89.0f);
  const float shifted = xc * kLog2eF + kRoundShiftF;
  const float k = shifted - kRoundShiftF;
  // r = x - k ln 2: k kLn2HiF is exact (8 by 16 bits) and so, nearly always,
  // is the difference; kLn2LoF brings ln 2 to 40 bits.
  const float r = (xc - k * kLn2HiF) - k * kLn2LoF;
  const float result = exp2Finish(shifted, r * poly(kExpF, r));
  return pick(x != x, x, result);
}

inline float expm1(float x) {
  using namespace maths_detail;
  // Below -18 e^x is under a tenth of a unit of -1; above 20 (k >= 29) the 1
  // subtracted is below a thirtieth of a unit, and e^x is formed as exp forms
  // it, with the overflow to infinity from 88.73 on.
  const float xc = clampArg(x, -18.0f, 89.0f);
  const ExpReduced p = reduceExp(xc);
  const SplitSum near = expm1Split(p);
  // 1 + rHi is exact there (x has no bits below 2^-19), so 1 + (e^r - 1)
  // rounds once.
  const float large = scaleByPowerOf2((1.0f + p.rHi) + p.t, bits(p.shifted) - bits(kRoundShiftF));
  const float result = pick(less(20.0f, xc), large, near.head + near.tail);
  return pick(x != x, x, pick(x == 0.0f, x, result));  // keeps the sign of a zero
}

inline float log(float x) {
  using namespace maths_detail;
  return logSpecials(x, logCombine(logPartsF(x), kLn2HiF, kLn2LoF, 1.0f, 0.0f));
}

inline float log2(float x) {
  using namespace maths_detail;
  return logSpecials(x, logCombine(logPartsF(x), 1.0f, 0.0f, kLog2eHiF, kLog2eLoF));
}

inline float log10(float x) {
  using namespace maths_detail;
  return logSpecials(x, logCombine(logPartsF(x), kLog10of2HiF, kLog10of2LoF, kLog10eHiF, kLog10eLoF));
}

// log10 for a normal finite x > 0, bit for bit: no subnormal scaling, no
// infinity or NaN, for the same loop-carried chains as exp2_moderate.
inline float log10_normal(float x) {
  using namespace maths_detail;
  const MantissaSplit split = splitMantissa(x);
  const float f = split.m - 1.0f;
  return logCombine({static_cast<float>(split.e), f, logTail(f)}, kLog10of2HiF, kLog10of2LoF, kLog10eHiF, kLog10eLoF);
}

inline float log1p(float x) {
  using namespace maths_detail;
  // Near zero (1 + x in [0.71, 1.41]) x itself is the reduced argument f, with
  // e = 0, and the sum 1 + x is never rounded. Elsewhere u = 1 + x rounds;
  // its error d (exact, the larger addend first) enters the tail as
  // ln(u + d) - ln u = d / u, whose own error is below 2^-24 of d / u.
  const float u = 1.0f + x;
  const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const float d = pick(less(1.0f, ax), 1.0f - (u - x), x - (u - 1.0f));
  const MantissaSplit split = splitMantissa(u);
  // x in (-0.29, 0.41), by one comparison (the bound's rounding is harmless).
  const bool near = less(std::bit_cast<float>(bits(x - 0.06f) & 0x7fffffffu), 0.35f);
  const float f = pick(near, x, split.m - 1.0f);
  const float e = pick(near, 0.0f, static_cast<float>(split.e));
  const float correction = pick(near, 0.0f, d / u);
  const LogPartsF p{e, f, logTail(f) + correction};
  const float result = logCombine(p, kLn2HiF, kLn2LoF, 1.0f, 0.0f);
  // x + 1 in float is zero, negative or infinite exactly where 1 + x is; below
  // 2^-25 log1p(x) = x - x^2/2 rounds to x, which keeps the sign of a zero.
  const float special = logSpecials(u, result);
  return pick(x != x, x, pick(less(ax, 0x1p-25f), x, special));
}

inline float tanh(float x) {
  using namespace maths_detail;
  // Up to |x| = 9/16: x + x z P(z), z = x^2, where the sum with x rounds once
  // and the correction is below a tenth of the result. Above: 1 - 2 / D with
  // D = e^(2|x|) + 1 = (E + 2) + tail from e^(2|x|) - 1 = E + tail, D >= 4,
  // so D and the quotient add at most 0.75 units before the last rounding.
  // From |x| = 9.01 on the result rounds to 1; 2|x| is held at 20.
  const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const float z = ax * ax;
  const float small = ax + ax * (z * poly(kTanhF, z));
  const SplitSum e = expm1Split(reduceExp(pick(less(ax, 10.0f), ax + ax, 20.0f)));
  const float sum = e.head + 2.0f;  // e.head >= 2.08: an exact split
  const float d = sum + ((2.0f - (sum - e.head)) + e.tail);
  const float large = 1.0f - 2.0f / d;
  const float result = withSignOf(pick(less(ax, 0.5625f), small, large), x);
  return pick(x != x, x, result);
}

inline float pow(float x, float y) {
  using namespace maths_detail;
  const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const float ay = std::bit_cast<float>(bits(y) & 0x7fffffffu);
  const LogParts p = logParts(ax);
  const double lg = p.e + p.lnm * kLog2e;  // log2 |x|, relative error below 2^-37
  // Where the result is a finite float |y log2|x|| <= 150, so its error stays
  // below 2^-30.
  float result = static_cast<float>(exp2Wide(static_cast<double>(y) * lg));
  const float belowZero = pick(less(y, 0.0f), kInf, 0.0f);  // |x| = 0: log2 is -inf
  result = pick(ax == 0.0f, belowZero, result);
  result = pick(ax == kInf, pick(less(y, 0.0f), 0.0f, kInf), result);

  // Parity of y: floats from 2^24 up are even integers; below 2^23, adding
  // 2^23 rounds to the nearest integer and leaves its parity in the last bit.
  const bool small = less(ay, 0x1p23f);
  const float rounded = ay + 0x1p23f;
  const bool isInteger = pick(small, rounded - 0x1p23f, ay) == ay;  // inf counts as even
  // The parity bit moved to the sign position, kept for odd integers only.
  float oddSign = std::bit_cast<float>(bits(pick(small, rounded, ay)) << 31);
  oddSign = pick(isInteger, oddSign, 0.0f);
  oddSign = pick(less(ay, 0x1p24f), oddSign, 0.0f);
  result = std::bit_cast<float>(bits(result) | (bits(x) & bits(oddSign)));  // result >= 0 here
  const float negativeBase = pick(x != -kInf, pick(isInteger, result, kQuietNaN), result);
  result = pick(less(x, 0.0f), negativeBase, result);
  result = pick(ax == 1.0f, pick(ay == kInf, 1.0f, result), result);  // (-1)^inf and 1^inf
  result = pick(x != x, x, result);
  result = pick(y != y, y, result);
  result = pick(x == 1.0f, 1.0f, result);
  return pick(y == 0.0f, 1.0f, result);
}

// Audio arguments: oscillator phases 2 pi p with p in [0, 1.25] (at most
// 2 pi + 2.5 with phase modulation) and filter angles in [0, pi]; within 2 ulp
// for every |x| <= kTrigRange.
inline float sin(float x) {
  using namespace maths_detail;
  const Quadrant q = reduceHalfPi(x);
  const double s = sinKernel(q.r);
  const double c = cosKernel(q.r);
  const float result = static_cast<float>(quadrantValue(q.k, 0, s, c));
  const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const float beyond = pick(ax == kInf, kQuietNaN, withSignOf(0.0f, x));
  return pick(x != x, x, pick(lessEq(ax, kTrigRange), result, beyond));
}

// Audio arguments: pan laws p pi/2 with |p| <= 1, filter angles in [0, pi],
// oscillator phases as for sin; within 2 ulp for every |x| <= kTrigRange.
inline float cos(float x) {
  using namespace maths_detail;
  const Quadrant q = reduceHalfPi(x);
  const double s = sinKernel(q.r);
  const double c = cosKernel(q.r);
  const float result = static_cast<float>(quadrantValue(q.k, 1, c, s));
  const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const float beyond = pick(ax == kInf, kQuietNaN, 1.0f);
  return pick(x != x, x, pick(lessEq(ax, kTrigRange), result, beyond));
}

// Audio arguments: pre-warped filter angles pi f / fs with f <= 0.475 fs
// (|x| < 1.5); within 2 ulp for every |x| <= kTrigRange.
inline float tan(float x) {
  using namespace maths_detail;
  const Quadrant q = reduceHalfPi(x);
  const double s = sinKernel(q.r);
  const double c = cosKernel(q.r);
  // Odd quadrants: tan(r + pi/2) = -cos r / sin r; r is never zero there.
  const std::uint64_t odd = std::uint64_t{0} - (q.k & 1);
  const float result = static_cast<float>(blend(odd, -c, s) / blend(odd, s, c));
  const float ax = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const float beyond = pick(ax == kInf, kQuietNaN, withSignOf(0.0f, x));
  return pick(x != x, x, pick(lessEq(ax, kTrigRange), result, beyond));
}

// a * b + c rounded once, as a fused multiply-add does, from plain double
// arithmetic (a library fmaf is a call on x86-64 and a slow software routine on
// armhf). The product of two floats is exact in double, so only the double
// sum s = a b + c is rounded before the float. Float midpoints are doubles, so
// that first rounding never carries s across one: float(s) is the correctly
// rounded result unless s sits exactly on a midpoint (or in the float
// subnormal range, where the midpoint test below does not hold). Those rare
// cases take the exact path: s rounded to odd (its last bit set when the
// two-sum error e shows it inexact), which with 53 bits against 24 rounds to
// float correctly. Recursions (envelopes, smoothers) keep only the short path
// in their loop-carried chain. Infinities and NaN arguments give the C
// library's values; the NaN returned for two NaN operands is one of them.
inline float fma(float a, float b, float c) {
  using namespace maths_detail;
  const double p = static_cast<double>(a) * static_cast<double>(b);
  const double s = p + static_cast<double>(c);
  const bool midpoint = (bits(s) & 0x1fffffffu) == 0x10000000u;
  // A zero s is exact (p = -c), so it needs no check.
  const double as = std::bit_cast<double>(bits(s) & 0x7fffffffffffffffu);
  const bool subnormal = less(0.0, as) && less(as, 0x1p-126);
  if (__builtin_expect(!midpoint && !subnormal, 1)) return static_cast<float>(s);
  const double back = s - p;
  const double e = (p - (s - back)) + (static_cast<double>(c) - back);  // exactly a b + c - s
  const bool inexact = less(0.0, e) || less(e, 0.0);
  const bool even = (bits(s) & 1) == 0;
  // Towards e: one unit up in magnitude where e has the sign of s, else down.
  const std::uint64_t step = ((bits(s) ^ bits(e)) >> 63) == 0 ? 1 : std::uint64_t(-1);
  return static_cast<float>(std::bit_cast<double>(bits(s) + (inexact && even ? step : 0)));
}

inline float atan(float x) {
  using namespace maths_detail;
  // atan a = pi/2 - atan(1/a) above 1, and atan t = pi/4 + atan((t - 1) / (t + 1))
  // above tan(pi/8), leaving |u| <= tan(pi/8) for the polynomial.
  const double a = std::bit_cast<float>(bits(x) & 0x7fffffffu);
  const std::uint64_t inverted = negativeMask(1.0 - a);  // a > 1
  const double t = blend(inverted, 1.0 / a, a);
  const std::uint64_t shiftedByPi4 = negativeMask(kTanPi8 - t);  // t > tan(pi/8)
  const double u = blend(shiftedByPi4, (t - 1.0) / (t + 1.0), t);
  double v = blend(shiftedByPi4, kPi4, 0.0) + u * poly(kAtan, u * u);
  v = blend(inverted, kPi2 - v, v);
  const float result = withSignOf(static_cast<float>(v), x);
  return pick(x != x, x, result);
}

// exp for x <= 0 and log1p for x in [0, 1], bit for bit: there exp's upper
// clamp and log1p's other branch and end-of-domain selects do nothing, so
// they are left out (NaN is outside both domains). For a vectorised pass
// over many values, where every select costs: ln cosh u = |u| +
// log1p(e^(-2|u|)) - ln 2 chains the two over exactly these domains.
inline float exp_nonpositive(float x) {
  using namespace maths_detail;
  const float xc = pick(less(x, -104.0f), -104.0f, x);
  const float shifted = xc * kLog2eF + kRoundShiftF;
  const float k = shifted - kRoundShiftF;
  const float r = (xc - k * kLn2HiF) - k * kLn2LoF;
  return exp2Finish(shifted, r * poly(kExpF, r));
}

inline float log1p_unit(float x) {
  using namespace maths_detail;
  const float u = 1.0f + x;  // in [1, 2]
  const float d = x - (u - 1.0f);
  const MantissaSplit split = splitMantissa(u);
  const bool near = less(std::bit_cast<float>(bits(x - 0.06f) & 0x7fffffffu), 0.35f);
  const float f = pick(near, x, split.m - 1.0f);
  const float e = pick(near, 0.0f, static_cast<float>(split.e));
  const float correction = pick(near, 0.0f, d / u);
  const float result = logCombine({e, f, logTail(f) + correction}, kLn2HiF, kLn2LoF, 1.0f, 0.0f);
  return pick(less(x, 0x1p-25f), x, result);
}

// pow for a positive finite base x, bit for bit: the selects for a zero,
// infinite, negative or NaN base and the odd-integer sign (a positive base
// has none) change nothing there and are left out. For vectorised passes of
// a decibel gain (base 10) or a power of an envelope in (0, 1].
inline float pow_positive(float x, float y) {
  using namespace maths_detail;
  const LogParts p = logParts(x);
  const double lg = p.e + p.lnm * kLog2e;
  const float result = static_cast<float>(exp2Wide(static_cast<double>(y) * lg));
  return pick(y == 0.0f, 1.0f, pick(x == 1.0f, 1.0f, pick(y != y, y, result)));
}

// expm1 for x <= 20, bit for bit: there the branch of large arguments and the
// upper clamp do nothing and are left out. For vectorised passes of one-pole
// coefficients, whose arguments are negative.
inline float expm1_moderate(float x) {
  using namespace maths_detail;
  const float xc = pick(less(x, -18.0f), -18.0f, x);
  const SplitSum near = expm1Split(reduceExp(xc));
  return pick(x != x, x, pick(x == 0.0f, x, near.head + near.tail));
}

}  // namespace dsp
