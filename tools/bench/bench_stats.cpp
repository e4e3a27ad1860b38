/*
 * Gives the benchmark its statistics and setting searches. Samples are sorted and interpolated
 * into quartiles, and per-block times are split by phase into the medians of burst and other
 * blocks. Stereo input and output are summed into energies and compared in dB. A leading number is
 * parsed from parameter displays, and that parser drives a bisection over a display function to
 * find a normalised value.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvbench {

Quartiles quartilesOf(std::vector<double> values) {
    Quartiles q;
    q.count = static_cast<int>(values.size());
    if (values.empty()) return q;
    std::sort(values.begin(), values.end());
    auto at = [&](double p) {
        // With 4 values and p = 0.25, pos is 0.75, so the result is values[0] + 0.75·(values[1] -
        // values[0]).
        const double pos = p * static_cast<double>(values.size() - 1);
        const size_t lo = static_cast<size_t>(pos);
        // Clamped so that p = 1 (pos = n-1) reads the last sample twice rather than past the end.
        const size_t hi = std::min(lo + 1, values.size() - 1);
        return values[lo] + (values[hi] - values[lo]) * (pos - static_cast<double>(lo));
    };
    q.q1 = at(0.25);
    q.median = at(0.5);
    q.q3 = at(0.75);
    return q;
}

PeriodicCost periodicCost(const std::vector<double>& blockNs, int phases, int burstPhase) {
    PeriodicCost cost;
    // Below the checked sizes one of the two groups could be empty, so the result stays
    // unmeasured.
    if (phases < 2 || burstPhase < 0 || burstPhase >= phases || static_cast<int>(blockNs.size()) < phases) return cost;
    std::vector<double> bursts, others;
    for (size_t n = 0; n < blockNs.size(); ++n)
        (static_cast<int>(n % phases) == burstPhase ? bursts : others).push_back(blockNs[n]);
    cost.burstNs = quartilesOf(bursts).median;
    cost.otherNs = quartilesOf(others).median;
    cost.measured = true;
    return cost;
}

SignalChange signalChange(const float* inL, const float* inR, const float* outL, const float* outR, int frames) {
    double in = 0, out = 0, diff = 0;
    for (int i = 0; i < frames; ++i) {
        const double l = inL[i], r = inR[i], ol = outL[i], orr = outR[i];
        in += l * l + r * r;
        out += ol * ol + orr * orr;
        diff += (ol - l) * (ol - l) + (orr - r) * (orr - r);
    }
    // Energies, so 10·log10 of their ratio; a zero numerator gives -inf.
    return {10.0 * std::log10(diff / in), 10.0 * std::log10(out / in)};
}

bool leadingNumber(const std::string& text, double* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    // end == start means no digits were read, and infinities and NaN are refused as numbers.
    if (end == start || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool normalizedFor(const std::function<std::string(float)>& displayAt, double target, float* normalized) {
    double lowValue, highValue;
    if (!leadingNumber(displayAt(0.0f), &lowValue) || !leadingNumber(displayAt(1.0f), &highValue)) return false;
    const bool rising = highValue >= lowValue;
    if (target < std::min(lowValue, highValue) || target > std::max(lowValue, highValue)) return false;
    // Invariant: the display at lo is on the low side of the target, at hi on the high side.
    float lo = 0.0f, hi = 1.0f;
    // Each step halves [lo, hi]. The loop stops at 40 steps or once the interval is narrower than
    // 1e-7.
    for (int step = 0; step < 40 && hi - lo > 1e-7f; ++step) {
        const float mid = 0.5f * (lo + hi);
        double v;
        if (!leadingNumber(displayAt(mid), &v)) return false;
        // On a falling display the test flips, so lo still tracks the side of the target that 0
        // starts on.
        if ((v < target) == rising) lo = mid;
        else hi = mid;
    }
    // Of the two ends, the one whose display is nearer the target (displays are rounded).
    double vLo = 0, vHi = 0;
    // The parses are not checked here, and an end that fails to parse is compared as 0.
    leadingNumber(displayAt(lo), &vLo);
    leadingNumber(displayAt(hi), &vHi);
    *normalized = std::fabs(vLo - target) < std::fabs(vHi - target) ? lo : hi;
    return true;
}

}  // namespace qvbench
