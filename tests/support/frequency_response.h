// Magnitude responses measured from a rendered impulse response, and the
// closed forms they are checked against.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace response {

inline constexpr double kPi = 3.14159265358979323846;

// |DFT| of a decayed impulse response at f Hz: its magnitude response there.
inline double magnitudeAt(const std::vector<float>& h, double f, double fs) {
    // The phasor e^(-j w n) by recurrence: after 2e5 steps its rounding error
    // is still near 1e-11.
    const std::complex<double> rotation = std::polar(1.0, -2.0 * kPi * f / fs);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float x : h) {
        sum += static_cast<double>(x) * phasor;
        phasor *= rotation;
    }
    return std::abs(sum);
}

// The bilinear (prewarped) fourth-order Linkwitz-Riley pair at fc: with
// W = tan(pi f / fs) / tan(pi fc / fs), low = 1 / D^2 and high = W^4 / D^2,
// where |D|^2 = (1 - W^2)^2 + 2 W^2 = 1 + W^4, and both share the phase of
// 1 / D^2. A channel whose low band carries `low` times an impulse, scaled by
// g, and whose high band `high` times it has the magnitude
// |g low + W^4 high| / (1 + W^4).
inline double linkwitzRileyMagnitude(double f, double fc, double fs, double g, double low, double high) {
    const double W = std::tan(kPi * f / fs) / std::tan(kPi * fc / fs);
    const double W4 = W * W * W * W;
    return std::fabs(g * low + W4 * high) / (1.0 + W4);
}

}  // namespace response
