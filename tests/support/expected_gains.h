// Expected levels and gains of the compressors, worked from their curves in
// double precision.
#pragma once

#include <cmath>

namespace dyntest {

inline double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
inline double gainToDb(double g) { return 20.0 * std::log10(g); }

// The soft knee worked in double precision from its definition.
inline double kneeCurve(double level, double threshold, double knee, double slope) {
    const double over = level - threshold;
    if (over <= -knee / 2) return 0.0;
    if (over >= knee / 2) return over * slope;
    return (over + knee / 2) * (over + knee / 2) * slope / (2 * knee);
}

// The reduction t of a feedback detector at rest: t = kneeCurve(level - t).
// Above the knee t = slope (level - threshold) / (1 + slope); inside it the
// quadratic slope / (2 knee) e^2 + e - D = 0 with e = over + knee / 2 and
// D = level - threshold + knee / 2.
inline double feedbackReduction(double level, double threshold, double knee, double slope) {
    const double over = level - threshold;
    if (over <= -knee / 2) return 0.0;
    const double above = slope * over / (1 + slope);
    if (over - above >= knee / 2) return above;
    const double q = slope / (2 * knee), D = over + knee / 2;
    const double e = (-1 + std::sqrt(1 + 4 * q * D)) / (2 * q);
    return q * e * e;
}

// A DC blocker y = R y + (x - x_previous) passes half the sample rate with
// gain 2 / (1 + R).
inline double dcBlockerAtNyquist(double fs) { return 2.0 / (1.0 + (1.0 - 31.415928 / fs)); }

}  // namespace dyntest
