// Helpers of the conformance suite: the list of libraries under test, how
// long each sweep runs on this target, test signals, output checks and a
// host that answers the plug-in without allocating or locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"

namespace qvtest::conformance {

// Every built deliverable and the fixture plug-in; the environment variable
// QV_CONFORMANCE_TARGET narrows the list to one name (one ctest entry each).
std::vector<Deliverable> targets();
const char* targetFilter();  // null when every library is under test

// Sizes of the sweeps. Emulated ARM runs and sanitizer runs are many times
// slower than native code, so they cover fewer rates, block sizes and frames.
struct SweepPlan {
    std::vector<float> sampleRates;
    std::vector<int32_t> blockSizes;
    int32_t framesPerCase;     // frames per rate, block size, layout and signal
    int32_t maxBlocksPerCase;  // caps the block count for tiny blocks
    int32_t randomTexts;       // random values per parameter in the text checks
    double tailSeconds;        // silence after the signal in the tail check
    int32_t threadBlocks;      // blocks the audio thread runs in the thread check
    int32_t denormalLoudBlocks;  // 256 frames each; five times as many silent ones follow
    int32_t openCloseCycles;
    int32_t libraryLoadCycles;
    int32_t abuseRounds;  // random settings per case in the zero-rate, huge-input and key-level checks
    int32_t blocksPerChoice;  // blocks each choice of an algorithm selector runs (up to 512 frames each)

    int32_t blocksFor(int32_t blockSize) const;
};
const SweepPlan& sweepPlan();

class Rng {
public:
    explicit Rng(uint64_t seed);
    uint32_t next();
    float unit();        // [0, 1)
    float symmetric();   // [-1, 1)
    int32_t below(int32_t n);
private:
    uint64_t state_;
};

// A seed of its own for every library, so a failure repeats.
uint64_t seedFor(const std::string& name);

enum class Signal { Noise, Silence, Impulses, Dc, Square };
inline constexpr Signal kSignals[] = {Signal::Noise, Signal::Silence, Signal::Impulses, Signal::Dc,
                                      Signal::Square};
const char* signalName(Signal signal);

// Produces a stereo test signal block by block. Impulses: full scale ten
// times a second, first frame included. DC: +1 left, -0.5 right. Square:
// full scale at 110 Hz. Noise: uniform in -1..1, independent channels.
class SignalSource {
public:
    SignalSource(Signal signal, double sampleRate, uint64_t seed);
    void fill(float* left, float* right, int32_t frames);
private:
    float sample(int channel);
    Signal signal_;
    Rng rng_;
    int64_t position_ = 0;
    int64_t impulsePeriod_;
    int64_t halfPeriod_;
};

// Two channels with fixed pointer arrays, sized once: processing through
// them allocates nothing on the host side.
struct StereoBuffers {
    explicit StereoBuffers(int32_t maxFrames);
    std::vector<float> in[2];
    std::vector<float> out[2];
    float* inPtr[2];
    float* outPtr[2];
    float* ioPtr[2];  // the input buffers, also used as outputs (in place)
    void process(Instance& instance, int32_t frames, bool inPlace);
    // The inputs into any two output channels, each an input buffer (another
    // channel's, for a host that reuses buffers) or an output buffer; the
    // result is read where the outputs point.
    void process(Instance& instance, int32_t frames, float* const outputs[2]);
    const float* result(int channel, bool inPlace) const { return inPlace ? in[channel].data() : out[channel].data(); }
};

// Largest output magnitude accepted: +60 dBFS. The adapter plug-ins limit
// softly towards 2; a direct plug-in with every gain at its top stays far
// below this, while an unstable filter passes it within a few blocks.
inline constexpr float kOutputBound = 1000.0f;

// Index of the first sample that is not finite, beyond kOutputBound or
// subnormal; -1 when all are fine. Also raises peak.
int32_t firstBadSample(const float* data, int32_t frames, float& peak);
std::string describeSample(float value);

// Host answers for tests that watch the audio thread: version 2400, `time`
// for the time request, null for everything else, nothing recorded
// (recording would allocate).
HostOptions quietHost(const vst::TimeInfo* time = nullptr);

// A transport record as hosts send it, odd ones included: tempo 0 or far
// above any music, negative positions, a time signature of 0/0.
void randomTransport(vst::TimeInfo& time, Rng& rng);

// Sets every parameter to a random value, except those in `hold`.
void randomiseParameters(Instance& instance, Rng& rng, const std::vector<bool>& hold = {});

// Settings for round k of a check: 0 every parameter at its top, 1 every one
// at its bottom, then random values; parameters named "Bypass" stay off, and
// those in `hold` keep their values.
void settingsForRound(Instance& instance, int32_t round, Rng& rng, const std::vector<bool>& hold = {});

// Parameters that select a key bus: another process may publish on the bus
// at any time, so output comparisons keep these at their defaults.
std::vector<bool> keyBusSelectors(Instance& instance);

std::vector<float> parameterValues(Instance& instance);

// The twin of a deliverable that carries the key bus, built on this build's
// own bus file, which the suite writes through kiv::KeyBus; empty for a
// library without the key bus.
std::string privateBusTwin(const std::string& name);

// A text query into a buffer with a guard pattern behind the allowed bytes.
struct GuardedText {
    std::string text;
    bool overran = false;  // a byte past limit + 1 was written
};
GuardedText guardedText(Instance& instance, int32_t opcode, int32_t index, size_t limit);

// Entries of a version-2 state chunk as the framework writes it: id length,
// id, plain f32, normalised f32, then the extra block's length.
struct ChunkEntry {
    size_t offset;  // of the id length byte
    size_t idLength;
    size_t plainOffset;  // the normalised value follows
};
std::vector<ChunkEntry> chunkEntries(const std::vector<uint8_t>& chunk, size_t* extraOffset = nullptr);
void putF32(std::vector<uint8_t>& chunk, size_t offset, float value);

}  // namespace qvtest::conformance
