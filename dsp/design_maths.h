// Double-precision functions for coefficient designs (set-up work, run only
// when a control changes), never for per-sample processing, which uses
// dsp/maths.h. Most call the C library, whose last bit may differ between
// targets; a design that uses them keeps its results identical on aarch64
// and armhf only where the render comparison shows it, so every design goes
// through these names and can be moved to the project's own functions in one
// place when a difference shows. sin and cos have: the C library's differ in
// the last bit on a few arguments in a thousand between the two targets.
#pragma once

#include <cmath>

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
inline double tan(double x) { return std::tan(x); }
inline double atan(double x) { return std::atan(x); }
inline double exp(double x) { return std::exp(x); }
inline double log(double x) { return std::log(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
inline double sinh(double x) { return std::sinh(x); }
inline double asinh(double x) { return std::asinh(x); }

}  // namespace dsp::design
