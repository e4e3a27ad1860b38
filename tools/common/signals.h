// Test signals and parameter sets shared by the render tool and the benchmark.
// Everything here is computed with integer and plain IEEE arithmetic only (no
// library maths), so every target produces bit-identical inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {
class Instance;
}

namespace qvtools {

// xorshift32: small, fast and the same on every target.
class Rng {
public:
    explicit Rng(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [-1, 1): a 24-bit integer scaled by a power of two, exact in float.
    float bipolar() { return static_cast<float>(static_cast<int32_t>(next() >> 8) - (1 << 23)) * (1.0f / 8388608.0f); }
    // Uniform in [0, 1).
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }

private:
    uint32_t state_;
};

// sin(2π·turns) from a Taylor series on a reduced argument; about 1e-11 accurate,
// computed identically everywhere (the C library's sin may round differently).
double sineOfTurns(double turns);

enum class SignalKind {
    Impulse,           // left: 1.0 at frame 0; right: 0.5 at frame 7; then silence
    Noise,             // uniform white noise at -6 dBFS, independent channels
    Sweep,             // linear chirp 20 Hz to 20 kHz at -6 dBFS, right channel in quadrature
    NoiseThenSilence,  // noise for the first quarter, then silence: a decaying tail
};

struct StereoSignal {
    std::string name;
    std::vector<float> left, right;
};

StereoSignal makeSignal(SignalKind kind, int frames, double sampleRate, uint32_t seed = 1);
const char* signalName(SignalKind kind);

// A part of the stress signal, for telling where a difference arose.
struct StressSegment {
    int start = 0, frames = 0;
    std::string what;           // e.g. "noise -42.1dB", "specials -12.0dB", "denormals"
    std::vector<float> levels;  // the peak levels it uses, linear
};

struct StressSignal {
    StereoSignal signal;
    std::vector<StressSegment> segments;
};

// A long signal that reaches what fixed noise never does: segments of 512 to
// 8192 frames of noise, sines, level ramps and bursts at peak levels from
// 2^-13 (-78.3 dBFS) to 8 (+18.1 dBFS) in steps of 1.9 dB or less, runs of signed
// zeros, of denormals and of exact silence, and noise sprinkled with +-inf and
// NaNs of both signs (one with a payload).
StressSignal makeStressSignal(int frames, double sampleRate, uint32_t seed);

// The numbers 1 to n once each, in an order drawn from rng (Fisher-Yates): block
// sizes, and the order in which the stress signal uses its levels.
std::vector<int> shuffledOneTo(int n, Rng& rng);

struct ParamSet {
    enum Kind { Default, Minimum, Maximum, Random } kind;
    uint32_t seed;  // for Random
    std::string name;
};

// default, min, max and two random sets.
std::vector<ParamSet> standardParamSets();

// "Mod Source" and "Key In" read the machine-wide key bus, which other processes
// may write: renders and timings keep them off, their default.
bool readsKeyBus(const std::string& parameterName);

// Sets every parameter through setParameter (Default leaves the plug-in's own
// values). Parameters that read the machine-wide key bus ("Mod Source",
// "Key In") stay at 0 (off), so results never depend on other processes.
void applyParamSet(qvtest::Instance& instance, const ParamSet& set);

}  // namespace qvtools
