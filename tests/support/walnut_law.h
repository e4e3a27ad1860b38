// The transient shaper's gain law and its envelopes on a step, worked in
// double precision for expectations.
#pragma once

#include <algorithm>
#include <cmath>

// The transient shaper's gain for envelopes S (fast) and R (slow).
inline double walnutGainLaw(double attack, double sustain, double S, double R) {
    const double g = 1.0 + 0.02 * attack * std::max(S - R, 0.0) / (S + 1e-6) + 0.02 * sustain * R / (S + R + 1e-6);
    return std::max(g, 0.0);
}

// Its envelopes n samples into a step of height p from silence: both rise
// (p above them), S by kF = 1 - e^(-1/(fs x 1 ms)) per sample, R by 0.05 kF.
inline double walnutFastOnStep(double p, double fs, int n) {
    return p * (1.0 - std::pow(std::exp(-1.0 / (fs * 0.001)), n));
}
inline double walnutSlowOnStep(double p, double fs, int n) {
    return p * (1.0 - std::pow(1.0 - 0.05 * (1.0 - std::exp(-1.0 / (fs * 0.001))), n));
}
