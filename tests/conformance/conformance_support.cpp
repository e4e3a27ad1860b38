/*
 * Supplies the shared machinery of the conformance tests: the list of libraries to load, per-build
 * sweep sizes, seeded random numbers, test signals, buffer wrappers around processReplacing,
 * output scanning, a quiet host hook, random transport and parameter settings, guarded text
 * queries, and reading and patching state chunks. Seeds come from seedFor, feed Rng and
 * SignalSource, whose blocks go through StereoBuffers into the plug-in and are checked by
 * firstBadSample. The SweepPlan is built once and shared by every caller.
 */
#include "conformance_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace qvtest::conformance {

// The fixture is always appended before filtering, so a filter naming no library leaves an empty
// list.
std::vector<Deliverable> targets() {
    std::vector<Deliverable> list = builtDeliverables();
    list.push_back({"QV-Fixture", testPluginPath("QV-Fixture")});
    if (const char* only = targetFilter()) {
        std::erase_if(list, [only](const Deliverable& d) { return d.name != only; });
    }
    return list;
}

const char* targetFilter() {
    const char* only = std::getenv("QV_CONFORMANCE_TARGET");
    // An empty value counts as unset, so "QV_CONFORMANCE_TARGET=" runs every library.
    return (only && *only) ? only : nullptr;
}

int32_t SweepPlan::blocksFor(int32_t blockSize) const {
    // Ceiling division, then the cap: on native builds 4096 frames in blocks of 17 gives (4096 +
    // 16) / 17 = 241, clamped to 64; blocks of 4096 give 1. blockSize must be positive.
    const int32_t blocks = (framesPerCase + blockSize - 1) / blockSize;
    return std::clamp(blocks, 1, maxBlocksPerCase);
}

// Built once on first call. The ARM branch is tested first, so a sanitized ARM build gets the ARM
// plan.
const SweepPlan& sweepPlan() {
    // Per rate, layout and signal, native code runs 13440 frames over the
    // block sizes (64 blocks of 1, 17 and 64, 8 of 512, 1 of 4096); sanitized
    // code 8112, emulated code 4680.
    static const SweepPlan plan =
#if defined(__arm__) || defined(__aarch64__)
        {.sampleRates = {22050.0f, 48000.0f, 192000.0f},
         .blockSizes = {1, 17, 512, 4096},
         .framesPerCase = 256,
         .maxBlocksPerCase = 4,
         .randomTexts = 8,
         .tailSeconds = 0.4,
         .threadBlocks = 60,
         .denormalLoudBlocks = 16,
         .openCloseCycles = 100,
         .libraryLoadCycles = 10,
         .abuseRounds = 3,
         .blocksPerChoice = 6};
#elif defined(QV_SANITIZED)
        {.sampleRates = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f},
         .blockSizes = {1, 17, 64, 512, 4096},
         .framesPerCase = 2048,
         .maxBlocksPerCase = 24,
         .randomTexts = 50,
         .tailSeconds = 1.5,
         .threadBlocks = 400,
         .denormalLoudBlocks = 64,
         .openCloseCycles = 100,
         .libraryLoadCycles = 20,
         .abuseRounds = 4,
         .blocksPerChoice = 8};
#else
        {.sampleRates = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f},
         .blockSizes = {1, 17, 64, 512, 4096},
         .framesPerCase = 4096,
         .maxBlocksPerCase = 64,
         .randomTexts = 50,
         .tailSeconds = 3.0,
         .threadBlocks = 2000,
         .denormalLoudBlocks = 200,
         .openCloseCycles = 100,
         .libraryLoadCycles = 100,
         .abuseRounds = 8,
         .blocksPerChoice = 12};
#endif
    return plan;
}

// A zero state would stay zero through every shift and xor, so a zero seed is replaced by a fixed
// nonzero one.
Rng::Rng(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}

uint32_t Rng::next() {
    // xorshift64*: plenty for test signals and parameter values.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The multiplied state is not stored back; only its upper 32 bits are returned.
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

// The top 24 bits fit a float mantissa exactly, so the largest result is 1 - 2^-24 and never
// rounds up to 1.
float Rng::unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
float Rng::symmetric() { return unit() * 2.0f - 1.0f; }
// n of zero or less yields 0, so a range with no members still gives index 0.
int32_t Rng::below(int32_t n) { return n > 0 ? static_cast<int32_t>(next() % static_cast<uint32_t>(n)) : 0; }

uint64_t seedFor(const std::string& name) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    // Each byte is mixed in turn, so the same name gives the same seed on every run.
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

const char* signalName(Signal signal) {
    switch (signal) {
        case Signal::Noise: return "noise";
        case Signal::Silence: return "silence";
        case Signal::Impulses: return "impulses";
        case Signal::Dc: return "DC";
        case Signal::Square: return "square";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// At 48000 Hz the impulse period is 4800 frames and the half period llround(218.18) = 218, a
// 436-frame cycle of about 110 Hz. The floor of 1 keeps the modulo and division below defined when
// the rate is 0 or tiny.
SignalSource::SignalSource(Signal signal, double sampleRate, uint64_t seed)
    : signal_(signal),
      rng_(seed),
      impulsePeriod_(std::max<int64_t>(1, std::llround(sampleRate / 10.0))),
      halfPeriod_(std::max<int64_t>(1, std::llround(sampleRate / 220.0))) {}

// Noise draws once per call, and fill calls left before right, so the channels get different
// values from one shared sequence.
float SignalSource::sample(int channel) {
    switch (signal_) {
        case Signal::Noise: return rng_.symmetric();
        case Signal::Silence: return 0.0f;
        case Signal::Impulses: return position_ % impulsePeriod_ == 0 ? 1.0f : 0.0f;
        case Signal::Dc: return channel == 0 ? 1.0f : -0.5f;
        case Signal::Square: return (position_ / halfPeriod_) % 2 == 0 ? 1.0f : -1.0f;
    }
    return 0.0f;
}

void SignalSource::fill(float* left, float* right, int32_t frames) {
    // position_ is never reset, so impulses and the square wave continue across block boundaries.
    for (int32_t i = 0; i < frames; ++i, ++position_) {
        left[i] = sample(0);
        right[i] = sample(1);
    }
}

StereoBuffers::StereoBuffers(int32_t maxFrames) {
    for (int c = 0; c < 2; ++c) {
        in[c].assign(static_cast<size_t>(maxFrames), 0.0f);
        out[c].assign(static_cast<size_t>(maxFrames), 0.0f);
        inPtr[c] = in[c].data();
        outPtr[c] = out[c].data();
        // ioPtr aliases the inputs, so in-place processing overwrites the input and result() reads
        // from in.
        ioPtr[c] = in[c].data();
    }
}

void StereoBuffers::process(Instance& instance, int32_t frames, bool inPlace) {
    if (inPlace) {
        instance.processReplacing(inPtr, ioPtr, frames);
        return;
    }
    // Stale output contents must never show: the driver clears separate outputs.
    std::fill(out[0].begin(), out[0].begin() + frames, 12345.0f);
    std::fill(out[1].begin(), out[1].begin() + frames, 12345.0f);
    instance.processReplacing(inPtr, outPtr, frames);
}

// Only outputs that point at this object's own out buffers are prefilled; an output pointing into
// an input keeps the input samples, which the plug-in must read before overwriting them.
void StereoBuffers::process(Instance& instance, int32_t frames, float* const outputs[2]) {
    for (int c = 0; c < 2; ++c) {
        if (outputs[c] == out[c].data()) std::fill(out[c].begin(), out[c].begin() + frames, 12345.0f);
    }
    float* channels[2] = {outputs[0], outputs[1]};
    instance.processReplacing(inPtr, channels, frames);
}

int32_t firstBadSample(const float* data, int32_t frames, float& peak) {
    for (int32_t i = 0; i < frames; ++i) {
        const float v = data[i];
        const float a = std::fabs(v);
        // Every comparison with NaN is false, so the negated test rejects NaN as well as
        // infinities and values above the bound. peak is raised only by samples before the first
        // bad one.
        if (!(a <= kOutputBound) || std::fpclassify(v) == FP_SUBNORMAL) return i;
        if (a > peak) peak = a;
    }
    return -1;
}

std::string describeSample(float value) {
    char text[64];
    // %g would print a subnormal like a small normal number, so the label tells them apart.
    if (std::fpclassify(value) == FP_SUBNORMAL) {
        std::snprintf(text, sizeof text, "subnormal %g", static_cast<double>(value));
    } else {
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    }
    return text;
}

HostOptions quietHost(const vst::TimeInfo* time) {
    HostOptions options;
    // Every opcode is answered and reported handled. The pointer is captured rather than the
    // record, so changes the caller makes to *time show in later answers, and *time must outlive
    // the instance.
    options.hook = [time](int32_t opcode, int32_t, intptr_t, void*, float, intptr_t& answer) {
        answer = opcode == vst::kHostVersion ? 2400
                 : opcode == vst::kHostGetTime ? reinterpret_cast<intptr_t>(time)
                                               : 0;
        return true;
    };
    return options;
}

void randomTransport(vst::TimeInfo& time, Rng& rng) {
    const double tempos[] = {0.0, 1.0, 60.0, 120.0, 174.5, 999.0, 1e6};
    const int32_t signatures[][2] = {{4, 4}, {7, 8}, {3, 4}, {0, 0}, {-1, 16}};
    // Both tables are indexed with below() of their own length, 5 and 7.
    const int32_t* signature = signatures[rng.below(5)];
    time = vst::TimeInfo{};
    // One record in three carries a negative sample position.
    time.samplePos = rng.below(3) == 0 ? -1000.0 : static_cast<double>(rng.next());
    time.sampleRate = 48000.0;
    // ppqPos lies in [-250, 750), so negative musical positions occur too.
    time.ppqPos = (rng.unit() - 0.25) * 1000.0;
    time.tempo = tempos[rng.below(7)];
    time.barStartPos = time.ppqPos - rng.unit() * 4.0;
    time.cycleStartPos = rng.unit() * 16.0;
    // The end lies in [start - 4, start + 8).
    time.cycleEndPos = time.cycleStartPos - 4.0 + rng.unit() * 12.0;  // sometimes before the start
    time.timeSigNumerator = signature[0];
    time.timeSigDenominator = signature[1];
    time.flags = static_cast<int32_t>(rng.next()) & 0x3F0E;  // any mix of the flags the driver reads
}

void randomiseParameters(Instance& instance, Rng& rng, const std::vector<bool>& hold) {
    const int32_t count = instance.effect()->numParams;
    for (int32_t i = 0; i < count; ++i) {
        const float value = rng.unit();
        // The value is drawn before the hold check, so held parameters still use up a draw and the
        // values of later parameters do not depend on which are held. Indices past the end of hold
        // count as not held.
        if (static_cast<size_t>(i) < hold.size() && hold[static_cast<size_t>(i)]) continue;
        instance.setParameter(i, value);
    }
}

void settingsForRound(Instance& instance, int32_t round, Rng& rng, const std::vector<bool>& hold) {
    // Rounds 0 and 1 are fixed settings; from round 2 on the values are random.
    if (round >= 2) {
        randomiseParameters(instance, rng, hold);
        return;
    }
    for (int32_t i = 0; i < instance.effect()->numParams; ++i) {
        if (static_cast<size_t>(i) < hold.size() && hold[static_cast<size_t>(i)]) continue;
        // Round 0 puts each parameter at 1 except one named exactly "Bypass", which gets 0; round
        // 1 puts every parameter at 0.
        instance.setParameter(i, (round == 0 && instance.parameterName(i) != "Bypass") ? 1.0f : 0.0f);
    }
}

std::vector<bool> keyBusSelectors(Instance& instance) {
    const int32_t count = instance.effect()->numParams;
    std::vector<bool> selectors(static_cast<size_t>(count), false);
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = instance.parameterName(i);
        // Only exact names match.
        selectors[static_cast<size_t>(i)] = name == "Mod Source" || name == "Key In";
    }
    return selectors;
}

std::string privateBusTwin(const std::string& name) {
    const std::string path = testPluginPath(name + "-PrivateBus");
    // Empty when no file exists at the twin's path.
    return ::access(path.c_str(), F_OK) == 0 ? path : std::string();
}

std::vector<float> parameterValues(Instance& instance) {
    std::vector<float> values;
    for (int32_t i = 0; i < instance.effect()->numParams; ++i) values.push_back(instance.getParameter(i));
    return values;
}

GuardedText guardedText(Instance& instance, int32_t opcode, int32_t index, size_t limit) {
    constexpr unsigned char kGuard = 0xA5;
    // limit + 1 allowed bytes, text plus terminator, followed by 64 guard bytes; with limit 31 the
    // guard covers bytes 32 to 95.
    std::vector<unsigned char> buffer(limit + 65, kGuard);
    // A plug-in that writes nothing then reads as empty text.
    buffer[0] = 0;
    instance.dispatch(opcode, index, 0, buffer.data());
    GuardedText result;
    result.overran = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(limit + 1), buffer.end(),
                                 [](unsigned char b) { return b != kGuard; });
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(limit + 1), 0);
    result.text.assign(buffer.begin(), end);
    // No terminator within the allowed bytes counts as an overrun even if the guard is intact.
    if (end == buffer.begin() + static_cast<std::ptrdiff_t>(limit + 1)) result.overran = true;  // unterminated
    return result;
}

std::vector<ChunkEntry> chunkEntries(const std::vector<uint8_t>& chunk, size_t* extraOffset) {
    std::vector<ChunkEntry> entries;
    // A header shorter than the count field yields no entries and leaves *extraOffset unwritten.
    if (chunk.size() < 12) return entries;
    // The count is read little-endian, byte by byte, whatever the machine's byte order.
    const uint32_t count = static_cast<uint32_t>(chunk[8]) | (static_cast<uint32_t>(chunk[9]) << 8) |
                           (static_cast<uint32_t>(chunk[10]) << 16) | (static_cast<uint32_t>(chunk[11]) << 24);
    size_t pos = 12;
    // Parsing stops at the data's end, so a count such as 0xFFFFFFFF cannot run past the chunk.
    for (uint32_t k = 0; k < count && pos < chunk.size(); ++k) {
        const size_t idLength = chunk[pos];
        // An entry needs its length byte, its id and 8 value bytes; a truncated one ends parsing
        // and is not listed.
        if (pos + 1 + idLength + 8 > chunk.size()) break;
        entries.push_back({pos, idLength, pos + 1 + idLength});
        // With a 4-byte id at offset 12, the plain value sits at 17, the normalised one at 21 and
        // the next entry at 25.
        pos += 1 + idLength + 8;
    }
    // The first byte after the last complete entry, where the extra block's length begins in a
    // well-formed chunk.
    if (extraOffset) *extraOffset = pos;
    return entries;
}

void putF32(std::vector<uint8_t>& chunk, size_t offset, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Written little-endian, matching how the count is read; offset + 3 must lie inside the chunk.
    for (int k = 0; k < 4; ++k) chunk[offset + static_cast<size_t>(k)] = static_cast<uint8_t>(bits >> (8 * k));
}

}  // namespace qvtest::conformance
