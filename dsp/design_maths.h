// Double-precision functions for coefficient designs (set-up work, run only
// when a control changes), never for per-sample processing, which uses
// dsp/maths.h. The C library's double functions differ in the last bit between
// aarch64 and armhf on some arguments, so these are the project's own: plain
// IEEE additions, multiplications, divisions, square roots and exact
// operations (frexp, ldexp, nearbyint, trunc, fmod), no fused multiply-add and
// no long double, so every target rounds them alike. Every design calls these
// names, never the C library's.
#pragma once

#include <cmath>
#include <limits>

namespace dsp::design {

namespace detail {

// pi / 2 in two parts: the first has 33 significant bits, so k times it is
// exact for |k| < 2^20, and the second carries the rest to about 1e-21.
inline constexpr double kHalfPiHi = 1.5707963267341256e+00;
inline constexpr double kHalfPiLo = 6.0771005065061922e-11;
inline constexpr double kTwoOverPi = 0.63661977236758134;

// Taylor polynomials on |r| <= pi / 4, where the first omitted terms
// (r^23 / 23! and r^22 / 22!) stay below 1e-23: sin r = r (1 - r^2 / 3! + ...),
// cos r = 1 - r^2 / 2! + ..., evaluated by Horner in r^2 with plain IEEE
// operations, so every target rounds them alike.
inline double sinKernel(double r) {
    const double z = r * r;
    double p = -1.0 / 51090942171709440000.0;            // -1 / 21!
    p = p * z + 1.0 / 121645100408832000.0;               //  1 / 19!
    p = p * z - 1.0 / 355687428096000.0;                  // -1 / 17!
    p = p * z + 1.0 / 1307674368000.0;                    //  1 / 15!
    p = p * z - 1.0 / 6227020800.0;                       // -1 / 13!
    p = p * z + 1.0 / 39916800.0;                         //  1 / 11!
    p = p * z - 1.0 / 362880.0;                           // -1 / 9!
    p = p * z + 1.0 / 5040.0;                             //  1 / 7!
    p = p * z - 1.0 / 120.0;                              // -1 / 5!
    p = p * z + 1.0 / 6.0;                                //  1 / 3!
    return r - r * z * p;
}
inline double cosKernel(double r) {
    const double z = r * r;
    double p = 1.0 / 2432902008176640000.0;               //  1 / 20!
    p = p * z - 1.0 / 6402373705728000.0;                 // -1 / 18!
    p = p * z + 1.0 / 20922789888000.0;                   //  1 / 16!
    p = p * z - 1.0 / 87178291200.0;                      // -1 / 14!
    p = p * z + 1.0 / 479001600.0;                        //  1 / 12!
    p = p * z - 1.0 / 3628800.0;                          // -1 / 10!
    p = p * z + 1.0 / 40320.0;                            //  1 / 8!
    p = p * z - 1.0 / 720.0;                              // -1 / 6!
    p = p * z + 1.0 / 24.0;                               //  1 / 4!
    p = p * z - 0.5;                                      // -1 / 2!
    return 1.0 + z * p;
}

// x = k pi / 2 + r with |r| <= pi / 4 (a little more for |x| near 2^20 pi / 2,
// beyond any design angle); the quadrant is k mod 4.
struct Reduced {
    double r;
    unsigned quadrant;
};
inline Reduced reduce(double x) {
    const double k = std::nearbyint(x * kTwoOverPi);
    const double r = (x - k * kHalfPiHi) - k * kHalfPiLo;
    const long long n = static_cast<long long>(std::fmod(k, 4.0));  // exact
    return {r, static_cast<unsigned>(n & 3)};
}

}  // namespace detail

// Within 2 units in the last place of the true value for |x| <= 2^20 pi / 2;
// not a number for an argument that is not finite.
inline double sin(double x) {
    if (!std::isfinite(x)) return x - x;
    const detail::Reduced q = detail::reduce(x);
    const double s = detail::sinKernel(q.r), c = detail::cosKernel(q.r);
    switch (q.quadrant) {
        case 0: return s;
        case 1: return c;
        case 2: return -s;
        default: return -c;
    }
}
inline double cos(double x) {
    if (!std::isfinite(x)) return x - x;
    const detail::Reduced q = detail::reduce(x);
    const double s = detail::sinKernel(q.r), c = detail::cosKernel(q.r);
    switch (q.quadrant) {
        case 0: return c;
        case 1: return -s;
        case 2: return -c;
        default: return s;
    }
}
namespace detail {

// Double-double helpers: plain IEEE operations that return a sum or product
// together with its exact rounding error, so the functions below can carry
// about 100 bits where a double would lose its last one.
struct Dd {
    double hi, lo;
};
inline Dd twoSum(double a, double b) {
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
inline Dd fastTwoSum(double a, double b) {  // |a| >= |b| or a == 0
    const double s = a + b;
    return {s, b - (s - a)};
}
// Exact product by splitting each factor into 26-bit halves (no fused
// multiply-add); both factors below 2^995 in magnitude.
inline Dd twoProd(double a, double b) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ta = kSplit * a, ah = ta - (ta - a), al = a - ah;
    const double tb = kSplit * b, bh = tb - (tb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
// a / b for double-double a and b, to about 100 bits.
inline Dd divide(Dd a, Dd b) {
    const double q = a.hi / b.hi;
    const Dd p = twoProd(q, b.hi);
    return fastTwoSum(q, ((((a.hi - p.hi) - p.lo) + a.lo) - q * b.lo) / b.hi);
}

// ln 2 as a head of 32 significant bits (so k times it is exact for
// |k| < 2^21) and a tail; pi / 2 as a double-double; atan(k / 8) for
// k = 1..32 as double-doubles. All from dsp/gen_design_constants.py.
inline constexpr double kLn2Hi = 0.6931471803691238;
inline constexpr double kLn2Lo = 1.9082149292705877e-10;
inline constexpr double kHalfPi = 1.5707963267948966, kHalfPiTail = 6.123233995736766e-17;
inline constexpr double kAtanEighths[32][2] = {
    {0.12435499454676144, -3.1253241424539383e-18},  // atan(1 / 8)
    {0.24497866312686414, 1.0698755618734451e-17},  // atan(2 / 8)
    {0.35877067027057225, -2.4623815582638635e-17},  // atan(3 / 8)
    {0.4636476090008061, 2.2698777452961687e-17},  // atan(4 / 8)
    {0.5585993153435624, -5.4556305485916264e-18},  // atan(5 / 8)
    {0.6435011087932844, 1.5834785051444286e-17},  // atan(6 / 8)
    {0.7188299996216245, -2.1478388444456983e-17},  // atan(7 / 8)
    {0.7853981633974483, 3.061616997868383e-17},  // atan(8 / 8)
    {0.844153986113171, -4.841337011934917e-17},  // atan(9 / 8)
    {0.8960553845713439, 2.923876285774305e-17},  // atan(10 / 8)
    {0.9420000403794636, 5.4608374858466876e-17},  // atan(11 / 8)
    {0.982793723247329, 1.3903311031230998e-17},  // atan(12 / 8)
    {1.0191413442663497, 1.0004018869366799e-17},  // atan(13 / 8)
    {1.0516502125483738, -9.650564731467514e-17},  // atan(14 / 8)
    {1.0808390005411683, -1.5676322511359073e-17},  // atan(15 / 8)
    {1.1071487177940904, 9.40447137356638e-17},  // atan(16 / 8)
    {1.1309537439791604, 7.123833804538446e-17},  // atan(17 / 8)
    {1.1525719972156676, -9.159738508900379e-17},  // atan(18 / 8)
    {1.1722738811284763, 8.385188614028674e-17},  // atan(19 / 8)
    {1.1902899496825317, 7.683333629842069e-17},  // atan(20 / 8)
    {1.2068173702852525, 4.172467638861439e-17},  // atan(21 / 8)
    {1.2220253232109897, -2.979162864892849e-17},  // atan(22 / 8)
    {1.2360594894780819, 7.879752739459421e-17},  // atan(23 / 8)
    {1.2490457723982544, -2.196203799612311e-18},  // atan(24 / 8)
    {1.2610933822524404, 3.2421396215349605e-17},  // atan(25 / 8)
    {1.2722973952087173, 2.245875015034507e-17},  // atan(26 / 8)
    {1.2827408797442708, -9.28318875426613e-18},  // atan(27 / 8)
    {1.2924966677897853, -6.83080476892666e-17},  // atan(28 / 8)
    {1.3016288340091962, -1.2369184998246267e-17},  // atan(29 / 8)
    {1.3101939350475555, 8.745413734780279e-17},  // atan(30 / 8)
    {1.3182420510168371, -6.319394031144676e-17},  // atan(31 / 8)
    {1.3258176636680326, -8.824429373951136e-17},  // atan(32 / 8)
};

// ln x for finite x > 0 as a double-double, relative error below 2^-62:
// x = m 2^e with m in [sqrt(1/2), sqrt(2)), f = m - 1 (exact), and
// ln m = 2 atanh s = 2 (s + s^3 / 3 + s^5 / 5 + ...) with s = f / (2 + f),
// |s| <= 0.1716, so the terms after s^25 / 25 stay below 2^-66 of 2 s. s is
// carried as a double-double, the series tail (below 1 % of 2 s) in a double.
inline Dd logDd(double x) {
    int e;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    const double f = m - 1.0;
    const Dd d = fastTwoSum(2.0, f);
    const Dd s = divide({f, 0.0}, d);
    const double z = s.hi * s.hi;
    double p = 1.0 / 25.0;
    p = p * z + 1.0 / 23.0;
    p = p * z + 1.0 / 21.0;
    p = p * z + 1.0 / 19.0;
    p = p * z + 1.0 / 17.0;
    p = p * z + 1.0 / 15.0;
    p = p * z + 1.0 / 13.0;
    p = p * z + 1.0 / 11.0;
    p = p * z + 1.0 / 9.0;
    p = p * z + 1.0 / 7.0;
    p = p * z + 1.0 / 5.0;
    p = p * z + 1.0 / 3.0;
    const double tail = 2.0 * s.hi * z * p;
    const double k = static_cast<double>(e);
    const Dd head = twoSum(k * kLn2Hi, 2.0 * s.hi);
    return fastTwoSum(head.hi, head.lo + ((2.0 * s.lo + tail) + k * kLn2Lo));
}

// e^(hi + lo) for |hi| <= 746, |lo| <= 2^-40 |hi| or so: hi + lo = k ln 2 + r
// with |r| <= ln 2 / 2 + a little, e^r = 1 + r + r^2 / 2 + r^3 (1/3! + r / 4!
// + ...) up to r^17 / 17! (the next term is below 2^-72), r and r^2 / 2
// carried as double-doubles, so e^r comes out to about 2^-60; then 2^k by
// ldexp, which rounds once more only where the result is subnormal.
struct Scaled {
    Dd y;  // e^r
    int k;
};
inline Scaled expKernel(double hi, double lo) {
    const double k = std::nearbyint(hi * 1.4426950408889634);  // 1 / ln 2
    const Dd r = twoSum(hi - k * kLn2Hi, lo - k * kLn2Lo);       // the first difference is exact
    double p = 1.0 / 355687428096000.0;           // 1 / 17!
    p = p * r.hi + 1.0 / 20922789888000.0;        // 1 / 16!
    p = p * r.hi + 1.0 / 1307674368000.0;         // 1 / 15!
    p = p * r.hi + 1.0 / 87178291200.0;           // 1 / 14!
    p = p * r.hi + 1.0 / 6227020800.0;            // 1 / 13!
    p = p * r.hi + 1.0 / 479001600.0;             // 1 / 12!
    p = p * r.hi + 1.0 / 39916800.0;              // 1 / 11!
    p = p * r.hi + 1.0 / 3628800.0;               // 1 / 10!
    p = p * r.hi + 1.0 / 362880.0;                // 1 / 9!
    p = p * r.hi + 1.0 / 40320.0;                 // 1 / 8!
    p = p * r.hi + 1.0 / 5040.0;                  // 1 / 7!
    p = p * r.hi + 1.0 / 720.0;                   // 1 / 6!
    p = p * r.hi + 1.0 / 120.0;                   // 1 / 5!
    p = p * r.hi + 1.0 / 24.0;                    // 1 / 4!
    p = p * r.hi + 1.0 / 6.0;                     // 1 / 3!
    const Dd sq = twoProd(r.hi, r.hi);
    // (r + t)^2 / 2 = r^2 / 2 + r t for the tail t; the small parts summed first.
    const double small = ((r.lo + r.hi * r.lo) + 0.5 * sq.lo) + r.hi * sq.hi * p;
    const Dd head = twoSum(r.hi, 0.5 * sq.hi);
    const Dd y = fastTwoSum(1.0, head.hi);
    return {fastTwoSum(y.hi, y.lo + (head.lo + small)), static_cast<int>(k)};
}
inline double expDd(double hi, double lo) {
    const Scaled e = expKernel(hi, lo);
    return std::ldexp(e.y.hi, e.k);
}

// tan(r + w) for |r| <= pi / 4 plus a little and its tail w (below 2^-53 r),
// or -1 / tan(r + w) (odd): sin and cos as double-doubles, with r^2 exact,
// r^3 / 6 and r^2 / 2 as double-doubles and the rest of each Taylor series
// (below 1 % of the result) in a double, then their double-double quotient.
inline double tanKernel(Dd r, bool odd) {
    const Dd z = twoProd(r.hi, r.hi);
    double ps = 1.0 / 51090942171709440000.0;            //  1 / 21!
    ps = ps * z.hi - 1.0 / 121645100408832000.0;          // -1 / 19!
    ps = ps * z.hi + 1.0 / 355687428096000.0;             //  1 / 17!
    ps = ps * z.hi - 1.0 / 1307674368000.0;               // -1 / 15!
    ps = ps * z.hi + 1.0 / 6227020800.0;                  //  1 / 13!
    ps = ps * z.hi - 1.0 / 39916800.0;                    // -1 / 11!
    ps = ps * z.hi + 1.0 / 362880.0;                      //  1 / 9!
    ps = ps * z.hi - 1.0 / 5040.0;                        // -1 / 7!
    ps = ps * z.hi + 1.0 / 120.0;                         //  1 / 5!
    double pc = 1.0 / 2432902008176640000.0;              //  1 / 20!
    pc = pc * z.hi - 1.0 / 6402373705728000.0;            // -1 / 18!
    pc = pc * z.hi + 1.0 / 20922789888000.0;              //  1 / 16!
    pc = pc * z.hi - 1.0 / 87178291200.0;                 // -1 / 14!
    pc = pc * z.hi + 1.0 / 479001600.0;                   //  1 / 12!
    pc = pc * z.hi - 1.0 / 3628800.0;                     // -1 / 10!
    pc = pc * z.hi + 1.0 / 40320.0;                       //  1 / 8!
    pc = pc * z.hi - 1.0 / 720.0;                         // -1 / 6!
    pc = pc * z.hi + 1.0 / 24.0;                          //  1 / 4!
    // sin(r + w) = r - r^3 / 6 + r^5 ps + w cos r.
    const Dd cube = twoProd(r.hi, z.hi);
    const Dd sixth = divide({cube.hi, cube.lo + r.hi * z.lo}, {6.0, 0.0});
    const Dd s0 = twoSum(r.hi, -sixth.hi);
    const Dd s = fastTwoSum(s0.hi, s0.lo + ((r.hi * z.hi * z.hi * ps - sixth.lo) + r.lo * (1.0 - 0.5 * z.hi)));
    // cos(r + w) = 1 - r^2 / 2 + r^4 pc - w sin r.
    const Dd c0 = fastTwoSum(1.0, -0.5 * z.hi);
    const Dd c = fastTwoSum(c0.hi, c0.lo + ((z.hi * z.hi * pc - 0.5 * z.lo) - r.lo * r.hi));
    if (odd) return -divide(c, s).hi;
    return divide(s, c).hi;
}

inline bool isOddInteger(double y) {
    return std::trunc(y) == y && std::fabs(y) < 9007199254740992.0 && std::fmod(y, 2.0) != 0.0;
}

}  // namespace detail

// Within 1 ulp of the true value for |x| < pi / 2 (the designs' pi f / fs);
// for larger |x| up to 2^20 pi / 2 the same, except within about 1e-5 of a
// multiple of pi / 2, where the reduction's 1e-21 grows relative to the
// remainder. Not a number for an argument that is not finite; tan(+-0) = +-0.
inline double tan(double x) {
    if (x == 0.0 || !std::isfinite(x)) return x == 0.0 ? x : x - x;
    // x = k pi / 2 + r, with r as a double-double.
    const double k = std::nearbyint(x * detail::kTwoOverPi);
    const double a = x - k * detail::kHalfPiHi;  // exact
    const detail::Dd r = detail::twoSum(a, -(k * detail::kHalfPiLo));
    return detail::tanKernel(r, std::fmod(k, 2.0) != 0.0);
}

// Within 1 ulp of the true value for every x; atan(+-inf) = +-pi / 2.
// Below 3/16, atan x = x - x^3 / 3 + ...; up to 4, |x| is taken to the
// nearest c = k / 8: atan x = atan c + atan u with u = (x - c) / (1 + x c),
// |u| <= 1/16; beyond 4, atan x = pi / 2 + atan u with u = -1 / x, |u| <= 1/4.
// u is a double-double, atan u = u - u^3 / 3 + ... up to u^39 / 39 (the next
// term is below 2^-80 of u).
inline double atan(double x) {
    if (std::isnan(x)) return x + x;
    const double t = std::fabs(x);
    double headHi = 0.0, headLo = 0.0;
    detail::Dd u = {t, 0.0};
    if (t > 4.0625) {
        headHi = detail::kHalfPi;
        headLo = detail::kHalfPiTail;
        u = t < 0x1p500 ? detail::divide({-1.0, 0.0}, {t, 0.0}) : detail::Dd{-1.0 / t, 0.0};
    } else if (t >= 0.1875) {
        const double k = std::nearbyint(t * 8.0);
        const double c = k * 0.125;
        headHi = detail::kAtanEighths[static_cast<int>(k) - 1][0];
        headLo = detail::kAtanEighths[static_cast<int>(k) - 1][1];
        const detail::Dd tc = detail::twoProd(t, c);
        const detail::Dd d = detail::fastTwoSum(1.0, tc.hi);
        u = detail::divide({t - c, 0.0}, {d.hi, d.lo + tc.lo});  // t - c exact
    }
    const double z = u.hi * u.hi;
    double p = -1.0 / 39.0;
    for (int n = 37; n >= 3; n -= 2) p = p * z + ((n & 2) ? -1.0 : 1.0) / n;  // -1/3 + z / 5 - ...
    // atan(u + w) = atan u + w / (1 + u^2), w the tail, below 2^-53 u.
    const double v = headHi + (u.hi + (headLo + (u.lo + u.hi * z * p)));
    return std::signbit(x) ? -v : v;
}

// Within 1 ulp of the true value for |x| <= 708 (designs: -60 to 60);
// +inf above 709.79, +0 below -745.14, subnormal between (rounded twice).
inline double exp(double x) {
    if (std::isnan(x)) return x + x;
    if (x > 709.8) return std::numeric_limits<double>::infinity();
    if (x < -746.0) return 0.0;
    return detail::expDd(x, 0.0);
}

// Within 1 ulp of the true value for every finite x > 0 (subnormal too);
// -inf at +-0, not a number below 0, +inf at +inf.
inline double log(double x) {
    if (std::isnan(x) || x < 0.0) return x < 0.0 ? std::numeric_limits<double>::quiet_NaN() : x + x;
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    return detail::logDd(x).hi;
}

// x^y within 1 ulp of the true value wherever it is a normal double (designs:
// 10^(-4 .. 4) and the like), through e^(y ln x) with ln x as a double-double;
// at zeros, ones, infinities and NaN the C library's results: pow(x, +-0) = 1
// and pow(1, y) = 1 even for a NaN, a finite negative base only with an
// integer exponent (-inf takes any), pow(-1, y) = +-1 by the parity of an
// integer y however large, signed zeros and infinities by the parity of an
// odd integer y, overflow to +-inf, underflow to +-0.
inline double pow(double x, double y) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (y == 0.0 || x == 1.0) return 1.0;
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const bool negative = std::signbit(x) && detail::isOddInteger(y);
    const double t = std::fabs(x);
    if (std::isinf(y)) {
        if (t == 1.0) return 1.0;
        return (t > 1.0) == (y > 0.0) ? kInf : 0.0;
    }
    if (std::isfinite(x) && x < 0.0 && std::trunc(y) != y) return std::numeric_limits<double>::quiet_NaN();
    // Here x = -1 with an integer y: exactly +-1. Through e^(y ln x) a y
    // beyond 2^995 would overflow the exact product's split.
    if (t == 1.0) return negative ? -1.0 : 1.0;
    if (t == 0.0 || std::isinf(t)) {
        const double v = (t == 0.0) == (y < 0.0) ? kInf : 0.0;
        return negative ? -v : v;
    }
    const detail::Dd l = detail::logDd(t);
    const double guess = y * l.hi;
    double v;
    if (guess > 709.8) {
        v = kInf;
    } else if (guess < -746.0) {
        v = 0.0;
    } else {
        const detail::Dd p = detail::twoProd(y, l.hi);
        const detail::Dd q = detail::fastTwoSum(p.hi, p.lo + y * l.lo);
        v = detail::expDd(q.hi, q.lo);
    }
    return negative ? -v : v;
}

// Within 1 ulp of the true value for every x up to the overflow at |x| =
// 710.48 (designs: |x| <= 20), odd. Below 1 the series x + x^3 / 3! + ... up
// to x^21 / 21! (the next term below 2^-68 of x); up to 40, (e^x - e^-x) / 2
// with both as double-doubles; beyond, e^x / 2 (e^-2x is below 2^-115).
inline double sinh(double x) {
    if (x == 0.0 || !std::isfinite(x)) return x;
    const double t = std::fabs(x);
    double v;
    if (t < 1.0) {
        const double z = t * t;
        double p = 1.0 / 51090942171709440000.0;         // 1 / 21!
        p = p * z + 1.0 / 121645100408832000.0;          // 1 / 19!
        p = p * z + 1.0 / 355687428096000.0;             // 1 / 17!
        p = p * z + 1.0 / 1307674368000.0;               // 1 / 15!
        p = p * z + 1.0 / 6227020800.0;                  // 1 / 13!
        p = p * z + 1.0 / 39916800.0;                    // 1 / 11!
        p = p * z + 1.0 / 362880.0;                      // 1 / 9!
        p = p * z + 1.0 / 5040.0;                        // 1 / 7!
        p = p * z + 1.0 / 120.0;                         // 1 / 5!
        p = p * z + 1.0 / 6.0;                           // 1 / 3!
        v = t + t * z * p;
    } else if (t < 40.0) {
        const detail::Scaled m = detail::expKernel(t, 0.0);
        const detail::Dd e = {std::ldexp(m.y.hi, m.k), std::ldexp(m.y.lo, m.k)};
        const detail::Dd inv = detail::divide({1.0, 0.0}, e);
        const detail::Dd d = detail::twoSum(e.hi, -inv.hi);
        v = 0.5 * (d.hi + (d.lo + (e.lo - inv.lo)));
    } else if (t < 711.0) {
        const detail::Scaled m = detail::expKernel(t, 0.0);
        v = std::ldexp(m.y.hi, m.k - 1);
    } else {
        v = std::numeric_limits<double>::infinity();
    }
    return x < 0.0 ? -v : v;
}

// Within 1 ulp of the true value for every finite x; odd, +-inf at +-inf.
// ln(t + sqrt(t^2 + 1)) for t = |x| with t^2 + 1, its root and the sum as
// double-doubles, so small t loses nothing to the cancellation in ln(1 + ...);
// below 2^-28 the result is x itself (x^3 / 6 is below 2^-57 of it), above
// 2^28 it is ln 2t (1 / 4t^2 below 2^-58).
inline double asinh(double x) {
    if (x == 0.0 || !std::isfinite(x)) return x;
    const double t = std::fabs(x);
    if (t < 3.725290298461914e-09) return x;
    if (t > 268435456.0) {
        const detail::Dd l = detail::logDd(t);
        const detail::Dd h = detail::twoSum(l.hi, detail::kLn2Hi);
        const double v = h.hi + (h.lo + (l.lo + detail::kLn2Lo));
        return x < 0.0 ? -v : v;
    }
    const detail::Dd sq = detail::twoProd(t, t);
    const detail::Dd a = detail::fastTwoSum(1.0, sq.hi);
    const double aLo = a.lo + sq.lo;
    const double root = std::sqrt(a.hi);
    const detail::Dd rr = detail::twoProd(root, root);
    const double rootLo = (((a.hi - rr.hi) - rr.lo) + aLo) / (2.0 * root);
    detail::Dd w = detail::twoSum(t, root);
    w = detail::fastTwoSum(w.hi, w.lo + rootLo);
    // ln(w.hi + w.lo) = ln w.hi + w.lo / w.hi.
    const detail::Dd l = detail::logDd(w.hi);
    const double v = l.hi + (l.lo + w.lo / w.hi);
    return x < 0.0 ? -v : v;
}

}  // namespace dsp::design
