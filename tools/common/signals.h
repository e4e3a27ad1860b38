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

struct ParamSet {
    enum Kind { Default, Minimum, Maximum, Random } kind;
    uint32_t seed;  // for Random
    std::string name;
};

// default, min, max and two random sets.
std::vector<ParamSet> standardParamSets();

// Sets every parameter through setParameter (Default leaves the plug-in's own
// values). Parameters that read the machine-wide key bus ("Mod Source",
// "Key In") stay at 0 (off), so results never depend on other processes.
void applyParamSet(qvtest::Instance& instance, const ParamSet& set);

}  // namespace qvtools
