// The benchmark's own arithmetic, kept apart from the timing so it can be
// tested: quartiles of the per-turn ratios, how much a setting changes a
// signal, and finding the normalised value that displays a wanted number.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qvbench {

// Median and the quartiles around it. The spread is q3 - q1 (the
// interquartile range): unlike the extremes it ignores one turn that the
// scheduler interrupted.
struct Quartiles {
    double q1 = 0, median = 0, q3 = 0;
    int count = 0;
    double spread() const { return q3 - q1; }
};

// Linear interpolation between order statistics at position p·(n-1), so a
// quartile of an odd count lands on a sample; all zero for no values.
Quartiles quartilesOf(std::vector<double> values);

// The goal for every pair: our time at most the peer's, judged on the median.
inline bool meetsGoal(const Quartiles& ratio) { return ratio.count > 0 && ratio.median <= 1.0; }

// Work that comes in bursts every `phases` blocks (an analysis every 256
// samples is one in four blocks of 64): `burstNs` is the median time of the
// blocks that hold a burst (block n with n % phases == burstPhase), `otherNs`
// the median of every other block; medians, so a block the scheduler
// interrupted does not count. All zero unless there are at least two phases
// and a block of each.
struct PeriodicCost {
    double burstNs = 0, otherNs = 0;
    bool measured = false;
    double extraNs() const { return burstNs - otherNs; }
};
PeriodicCost periodicCost(const std::vector<double>& blockNs, int phases, int burstPhase);

// How a processor changed a stereo signal over the same frames of input and
// output: `differenceDb` is the level of (out - in) relative to the input (-inf
// for an untouched signal; -6 dB for half the input subtracted), `gainDb` the
// output level relative to the input (negative when a compressor pulls down).
struct SignalChange {
    double differenceDb = 0, gainDb = 0;
};
SignalChange signalChange(const float* inL, const float* inR, const float* outL, const float* outR, int frames);

// A difference this far below the input is a setting that does next to
// nothing: compressors at their defaults leave -111 dB here, a 0.1 dB gain
// step leaves -39 dB.
constexpr double kMeasurableDifferenceDb = -40.0;
inline bool changesMeasurably(const SignalChange& c) { return c.differenceDb > kMeasurableDifferenceDb; }

// The number at the start of a parameter display ("4:1" is 4, "-0.3 dB" is
// -0.3); false when the text starts with none ("Off", "Auto").
bool leadingNumber(const std::string& text, double* value);

// The normalised value in [0, 1] whose display is `target`, by bisection on a
// display that is monotonic from 0 to 1 (rising or falling; both ends must
// parse). False when the target is outside the display's range or an end does
// not parse.
bool normalizedFor(const std::function<std::string(float)>& displayAt, double target, float* normalized);

}  // namespace qvbench
