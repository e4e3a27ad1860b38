#include "qv_alder/qv_alder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alder_design.h"
#include "dsp/design_maths.h"
#include "dsp/hygiene.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

constexpr int kGlobals = 5;  // input gain, output gain, Mid/Side, Parallel, Bypass
constexpr int kControls = kGlobals + kAlderBands * kAlderBandControls;
constexpr int kChunk = 256;
// Outputs are held to +-16 (+24 dBFS) before the adapter's soft limiter.
constexpr double kOutputLimit = 16.0;

// "Band 1 Frequency (Hz)" ... "Band 24 Stereo Position", made at compile time.
struct BandNames {
    char text[kAlderBands * kAlderBandControls][32];
};

constexpr BandNames makeBandNames() {
    constexpr const char* kSuffixes[kAlderBandControls] = {
        "Frequency (Hz)", "Gain (dB)", "Q", "Type", "On", "Bypass", "Bell Shape", "Filter Type", "Rolloff",
        "Stereo Position"};
    BandNames names{};
    for (int b = 1; b <= kAlderBands; ++b) {
        for (int k = 0; k < kAlderBandControls; ++k) {
            char* out = names.text[(b - 1) * kAlderBandControls + k];
            int at = 0;
            for (const char* p = "Band "; *p;) out[at++] = *p++;
            if (b >= 10) out[at++] = static_cast<char>('0' + b / 10);
            out[at++] = static_cast<char>('0' + b % 10);
            out[at++] = ' ';
            for (const char* p = kSuffixes[k]; *p;) out[at++] = *p++;
        }
    }
    return names;
}

constexpr BandNames kBandNames = makeBandNames();

using qv::control;
constexpr int kBounded = qv::kBounded;

constexpr std::array<qv::PortRow, kControls> controlRows() {
    std::array<qv::PortRow, kControls> rows{};
    rows[0] = control("Input Gain (dB)", {kBounded | ladspa::kHintDefaultHigh, -36.0f, 12.0f}, 0.0f);
    rows[1] = control("Output Gain (dB)", {kBounded | ladspa::kHintDefaultHigh, -36.0f, 12.0f}, 0.0f);
    rows[2] = control("Mid/Side", {qv::kToggle, 0.0f, 1.0f}, 0.0f);
    rows[3] = control("Parallel", {qv::kToggle, 0.0f, 1.0f}, 0.0f);
    rows[4] = control("Bypass", {qv::kToggle, 0.0f, 1.0f}, 0.0f);
    // Hints and fallbacks of one band's controls, in port order.
    const ladspa::RangeHint hints[kAlderBandControls] = {
        {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultMiddle, 20.0f, 20000.0f},
        {kBounded | ladspa::kHintDefault0, -20.0f, 20.0f},
        {kBounded | ladspa::kHintDefault1, 0.3f, 10.3f},
        {qv::kInteger | ladspa::kHintDefaultMaximum, 0.0f, 4.0f},
        {qv::kToggle, 0.0f, 1.0f},
        {qv::kToggle, 0.0f, 1.0f},
        {qv::kInteger | ladspa::kHintDefault0, 0.0f, 8.0f},
        {qv::kInteger | ladspa::kHintDefault0, 0.0f, 5.0f},
        {qv::kInteger | ladspa::kHintDefault0, 0.0f, 8.0f},
        {qv::kInteger | ladspa::kHintDefaultMaximum, 0.0f, 2.0f},
    };
    // 632.456 Hz: the geometric middle of 20 Hz and 20 kHz.
    const float fallbacks[kAlderBandControls] = {632.456f, 0.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f};
    for (int k = 0; k < kAlderBands * kAlderBandControls; ++k) {
        const int c = k % kAlderBandControls;
        rows[kGlobals + k] = control(kBandNames.text[k], hints[c], fallbacks[c]);
    }
    return rows;
}

constexpr qv::PortTable kPorts(qv::join_ports(qv::kStereoAudioPorts, controlRows()));
static_assert(kPorts.kCount == kAlderPortCount);

// Both channels as one vector of two doubles (A, B). Element-wise IEEE
// arithmetic gives the same bits as the scalar code on every target; where a
// target has no double-precision vectors the compiler splits the operations.
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));

// The serial cascade, section k in lane k: the sections of every active band
// in order (the parallel bells run apart), each on both channels at once, a
// channel its band does not filter passed through by a mask. Laid out by lane
// so the cascade can run as a pipeline, section k on sample t - k while
// section k + 1 takes sample t - k - 1: the lanes of one step do not wait on
// each other, so their recursions overlap, and each section still sees its
// samples in order and computes exactly what it would alone.
constexpr int kMaxChain = kAlderBands * 4;
struct AlderChain {
    int32_t count;
    Pair b0[kMaxChain], b1[kMaxChain], b2[kMaxChain], a1[kMaxChain], a2[kMaxChain];
    Pair s1[kMaxChain], s2[kMaxChain];
    PairMask filters[kMaxChain];                          // all bits set: the lane filters that channel
    Pair stageA[kMaxChain + 1], stageB[kMaxChain + 1];  // lane inputs of one step, outputs of the next
    AlderSection* owner[kMaxChain];
};

struct AlderInstance {
    float* ports[kAlderPortCount];
    float globals[kGlobals];                                // as last read
    float bandControls[kAlderBands][kAlderBandControls];    // as last designed
    AlderBand bands[kAlderBands];
    int32_t active[kAlderBands];  // band indexes with sections, in band order
    int32_t activeCount;
    unsigned long fs;
    double inputGain, outputGain;  // linear
    int32_t midSide, parallel, bypass;
    int32_t controlsValid;
    // One chunk of channels A and B, the input of the parallel bells, their
    // summed differences and one bell's output.
    double a[kChunk], b[kChunk];
    double dryA[kChunk], dryB[kChunk];
    double sumA[kChunk], sumB[kChunk];
    double bellA[kChunk], bellB[kChunk];
    AlderChain chain;
};

// One section over a chunk of one channel, in place: y = b0 x + s1;
// s1 = s2 + b1 x - a1 y; s2 = b2 x - a2 y.
void runSection(const AlderSection& s, double* x, int n, double& s1State, double& s2State) {
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    double s1 = s1State, s2 = s2State;
    for (int i = 0; i < n; ++i) {
        const double in = x[i];
        const double y = b0 * in + s1;
        s1 = s2 + b1 * in - a1 * y;
        s2 = b2 * in - a2 * y;
        x[i] = y;
    }
    s1State = s1;
    s2State = s2;
}

// The same on both channels at once: two independent recursions in one loop.
void runSectionBoth(AlderSection& s, double* xa, double* xb, int n) {
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    double s1a = s.s1A, s2a = s.s2A, s1b = s.s1B, s2b = s.s2B;
    for (int i = 0; i < n; ++i) {
        const double ina = xa[i];
        const double inb = xb[i];
        const double ya = b0 * ina + s1a;
        const double yb = b0 * inb + s1b;
        s1a = s2a + b1 * ina - a1 * ya;
        s1b = s2b + b1 * inb - a1 * yb;
        s2a = b2 * ina - a2 * ya;
        s2b = b2 * inb - a2 * yb;
        xa[i] = ya;
        xb[i] = yb;
    }
    s.s1A = s1a;
    s.s2A = s2a;
    s.s1B = s1b;
    s.s2B = s2b;
}

// A band's sections in order, on the channels its stereo position selects.
void runBand(AlderBand& band, double* xa, double* xb, int n) {
    for (int k = 0; k < band.count; ++k) {
        AlderSection& s = band.sections[k];
        if (band.stereo == kAlderBothChannels) {
            runSectionBoth(s, xa, xb, n);
        } else if (band.stereo == kAlderChannelA) {
            runSection(s, xa, n, s.s1A, s.s2A);
        } else {
            runSection(s, xb, n, s.s1B, s.s2B);
        }
    }
}

// Lanes lo..hi of the cascade take one step: lane k filters prev[k] with
// its section's y = b0 x + s1; s1 = s2 + b1 x - a1 y; s2 = b2 x - a2 y and
// leaves y (or x, on a channel it does not filter) in next[k + 1], the input
// of lane k + 1 at the following step.
inline void stepLanes(AlderChain& c, const Pair* __restrict prev, Pair* __restrict next, int lo, int hi) {
    for (int k = lo; k <= hi; ++k) {
        const Pair x = prev[k];
        const Pair y = c.b0[k] * x + c.s1[k];
        c.s1[k] = c.s2[k] + c.b1[k] * x - c.a1[k] * y;
        c.s2[k] = c.b2[k] * x - c.a2[k] * y;
        // Bitwise select (vector casts reinterpret): no branch, and x passes bit for bit.
        next[k + 1] = (Pair)(((PairMask)y & c.filters[k]) | ((PairMask)x & ~c.filters[k]));
    }
}

// The cascade over one chunk, in place. Step t feeds sample t into lane 0
// while lane k works on sample t - k; sample t leaves the last lane at step
// t + count - 1. The first and last count - 1 steps fill and drain the
// pipeline with only the lanes that hold a sample of this chunk, so nothing
// is delayed past the chunk.
// The steady part of the pipeline for a cascade of S sections (all lanes
// busy), with the states held in locals so they can stay in registers.
template <int S>
int runSteady(AlderChain& c, double* a, double* b, int n, Pair* prevRef) {
    Pair s1[S], s2[S], stage[S + 1];
    for (int k = 0; k < S; ++k) {
        s1[k] = c.s1[k];
        s2[k] = c.s2[k];
        stage[k] = prevRef[k];
    }
    for (int t = S - 1; t < n; ++t) {
        stage[0] = Pair{a[t], b[t]};
        Pair out[S];
        for (int k = 0; k < S; ++k) {
            const Pair x = stage[k];
            const Pair y = c.b0[k] * x + s1[k];
            s1[k] = s2[k] + c.b1[k] * x - c.a1[k] * y;
            s2[k] = c.b2[k] * x - c.a2[k] * y;
            out[k] = (Pair)(((PairMask)y & c.filters[k]) | ((PairMask)x & ~c.filters[k]));
        }
        for (int k = 0; k < S; ++k) stage[k + 1] = out[k];
        a[t - S + 1] = stage[S][0];
        b[t - S + 1] = stage[S][1];
    }
    for (int k = 0; k < S; ++k) {
        c.s1[k] = s1[k];
        c.s2[k] = s2[k];
        prevRef[k + 1] = stage[k + 1];  // the next step reads lane k's output as lane k + 1's input
    }
    return n;
}

void runChain(AlderChain& c, double* a, double* b, int n) {
    const int last = c.count - 1;
    if (last < 0) return;
    Pair* prev = c.stageA;
    Pair* next = c.stageB;
    for (int t = 0; t < n + last; ++t) {
        if (t == last && t < n) {
            int done = 0;
            switch (c.count) {
                case 1: done = runSteady<1>(c, a, b, n, prev); break;
                case 2: done = runSteady<2>(c, a, b, n, prev); break;
                case 3: done = runSteady<3>(c, a, b, n, prev); break;
                case 4: done = runSteady<4>(c, a, b, n, prev); break;
                case 5: done = runSteady<5>(c, a, b, n, prev); break;
                case 6: done = runSteady<6>(c, a, b, n, prev); break;
                case 7: done = runSteady<7>(c, a, b, n, prev); break;
                case 8: done = runSteady<8>(c, a, b, n, prev); break;
                default: break;
            }
            if (done) {
                t = n - 1;
                continue;
            }
        }
        if (t < n) prev[0] = Pair{a[t], b[t]};
        const int lo = t < n ? 0 : t - n + 1;
        const int hi = t < last ? t : last;
        stepLanes(c, prev, next, lo, hi);
        if (t >= last) {
            a[t - last] = next[last + 1][0];
            b[t - last] = next[last + 1][1];
        }
        Pair* const swap = prev;
        prev = next;
        next = swap;
    }
}

// The chain of this run's active bands, their states taken from the sections;
// a channel a band does not filter gets zero coefficients and states.
void gatherChain(AlderInstance& q) {
    AlderChain& c = q.chain;
    c.count = 0;
    for (int j = 0; j < q.activeCount; ++j) {
        AlderBand& band = q.bands[q.active[j]];
        if (q.parallel && band.type == kAlderBell) continue;
        const double onA = band.stereo != kAlderChannelB ? 1.0 : 0.0;
        const double onB = band.stereo != kAlderChannelA ? 1.0 : 0.0;
        const Pair on{onA, onB};
        for (int k = 0; k < band.count; ++k) {
            AlderSection& s = band.sections[k];
            const int lane = c.count++;
            c.b0[lane] = s.b0 * on;
            c.b1[lane] = s.b1 * on;
            c.b2[lane] = s.b2 * on;
            c.a1[lane] = s.a1 * on;
            c.a2[lane] = s.a2 * on;
            c.s1[lane] = Pair{s.s1A, s.s1B} * on;
            c.s2[lane] = Pair{s.s2A, s.s2B} * on;
            c.filters[lane] = PairMask{onA != 0.0 ? -1 : 0, onB != 0.0 ? -1 : 0};
            c.owner[lane] = &s;
        }
    }
}

// The states of the filtered channels back into their sections.
void scatterChain(AlderInstance& q) {
    const AlderChain& c = q.chain;
    for (int lane = 0; lane < c.count; ++lane) {
        AlderSection& s = *c.owner[lane];
        if (c.filters[lane][0]) {
            s.s1A = c.s1[lane][0];
            s.s2A = c.s2[lane][0];
        }
        if (c.filters[lane][1]) {
            s.s1B = c.s1[lane][1];
            s.s2B = c.s2[lane][1];
        }
    }
}

// Parallel bells: each reads the output of the other bands and adds its
// difference, A = A0 + sum (bell(A0) - A0); a channel that no bell filters
// stays A0.
void runParallelBells(AlderInstance& q, int n) {
    bool touchedA = false, touchedB = false;
    for (int j = 0; j < q.activeCount; ++j) {
        AlderBand& band = q.bands[q.active[j]];
        if (band.type != kAlderBell) continue;
        if (!touchedA && !touchedB) {
            std::memcpy(q.dryA, q.a, sizeof(double) * static_cast<size_t>(n));
            std::memcpy(q.dryB, q.b, sizeof(double) * static_cast<size_t>(n));
            std::memset(q.sumA, 0, sizeof(double) * static_cast<size_t>(n));
            std::memset(q.sumB, 0, sizeof(double) * static_cast<size_t>(n));
        }
        std::memcpy(q.bellA, q.dryA, sizeof(double) * static_cast<size_t>(n));
        std::memcpy(q.bellB, q.dryB, sizeof(double) * static_cast<size_t>(n));
        runBand(band, q.bellA, q.bellB, n);
        if (band.stereo != kAlderChannelB) {
            touchedA = true;
            for (int i = 0; i < n; ++i) q.sumA[i] += q.bellA[i] - q.dryA[i];
        }
        if (band.stereo != kAlderChannelA) {
            touchedB = true;
            for (int i = 0; i < n; ++i) q.sumB[i] += q.bellB[i] - q.dryB[i];
        }
    }
    if (touchedA) {
        for (int i = 0; i < n; ++i) q.a[i] = q.dryA[i] + q.sumA[i];
    }
    if (touchedB) {
        for (int i = 0; i < n; ++i) q.b[i] = q.dryB[i] + q.sumB[i];
    }
}

// Within +-16; a sample that is not a number is written as 0 (a comparison
// with NaN is false, so the limit alone would pass it on).
float limited(double y) {
    if (!(y == y)) return 0.0f;
    return static_cast<float>(y > kOutputLimit ? kOutputLimit : (y < -kOutputLimit ? -kOutputLimit : y));
}

void processChunk(AlderInstance& q, const float* inL, const float* inR, float* outL, float* outR, int n) {
    const double gi = q.inputGain;
    for (int i = 0; i < n; ++i) {
        const double l = gi * static_cast<double>(inL[i]);
        const double r = gi * static_cast<double>(inR[i]);
        if (q.midSide) {
            q.a[i] = (l + r) * 0.5;
            q.b[i] = (l - r) * 0.5;
        } else {
            q.a[i] = l;
            q.b[i] = r;
        }
    }
    runChain(q.chain, q.a, q.b, n);
    if (q.parallel) runParallelBells(q, n);
    const double go = q.outputGain;
    for (int i = 0; i < n; ++i) {
        const double a = q.a[i];
        const double b = q.b[i];
        outL[i] = limited(go * (q.midSide ? a + b : a));
        outR[i] = limited(go * (q.midSide ? a - b : b));
    }
}

// Reads the global controls; a change of Mid/Side, Parallel or Bypass
// restarts every band from silence.
void readGlobals(AlderInstance& q, const float* values) {
    if (q.controlsValid && std::memcmp(values, q.globals, sizeof q.globals) == 0) return;
    std::memcpy(q.globals, values, sizeof q.globals);
    q.inputGain = dsp::design::pow(10.0, 0.05 * static_cast<double>(values[0]));
    q.outputGain = dsp::design::pow(10.0, 0.05 * static_cast<double>(values[1]));
    const int32_t midSide = values[2] >= 0.5f ? 1 : 0;
    const int32_t parallel = values[3] >= 0.5f ? 1 : 0;
    const int32_t bypass = values[4] >= 0.5f ? 1 : 0;
    if (midSide != q.midSide || parallel != q.parallel || bypass != q.bypass) {
        for (AlderBand& band : q.bands) band.count = 0;
        q.controlsValid = 0;
    }
    q.midSide = midSide;
    q.parallel = parallel;
    q.bypass = bypass;
}

void designBands(AlderInstance& q, const float* values) {
    q.activeCount = 0;
    for (int b = 0; b < kAlderBands; ++b) {
        const float* c = values + b * kAlderBandControls;
        if (qv::controls_changed(c, q.bandControls[b], kAlderBandControls, q.controlsValid != 0)) {
            std::memcpy(q.bandControls[b], c, sizeof q.bandControls[b]);
            qv_alder_design_band(q.bands[b], c, q.fs);
        }
        if (q.bands[b].count) q.active[q.activeCount++] = b;
    }
    q.controlsValid = 1;
}

// States end each block either audible or exactly 0: tiny ones are flushed so
// a decaying tail never reaches denormal numbers, and those an infinite, NaN
// or absurd input left behind are cleared so the fault lasts one block.
void settleStates(AlderInstance& q) {
    for (int j = 0; j < q.activeCount; ++j) {
        AlderBand& band = q.bands[q.active[j]];
        for (int k = 0; k < band.count; ++k) {
            AlderSection& s = band.sections[k];
            s.s1A = dsp::kept_double_state(s.s1A);
            s.s2A = dsp::kept_double_state(s.s2A);
            s.s1B = dsp::kept_double_state(s.s1B);
            s.s2B = dsp::kept_double_state(s.s2B);
        }
    }
}

constexpr qv::ModuleEntries kEntries{&qv_alder_instantiate, &qv_alder_connect_port, &qv_alder_activate,
                                     &qv_alder_run, &qv_alder_cleanup};
constexpr ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kAlderModuleId, "qv_alder", ladspa::kPropertyHardRtCapable, "QV Alder", "Quill Varden",
                          kPorts, kEntries);

}  // namespace

const ladspa::Descriptor* qv_alder_descriptor(unsigned long index) { return index == 0 ? &kDescriptor : nullptr; }

ladspa::Handle qv_alder_instantiate(const ladspa::Descriptor*, unsigned long sampleRate) {
    return qv::allocate_instance<AlderInstance>(sampleRate);
}

void qv_alder_connect_port(ladspa::Handle instance, unsigned long port, float* data) {
    qv::connect_port<AlderInstance>(instance, port, data);
}

void qv_alder_activate(ladspa::Handle instance) {
    if (!instance) return;
    auto* q = static_cast<AlderInstance*>(instance);
    q->controlsValid = 0;
    std::memset(q->bands, 0, sizeof q->bands);
}

void qv_alder_cleanup(ladspa::Handle instance) { std::free(instance); }

void qv_alder_run(ladspa::Handle instance, unsigned long frames) {
    if (!instance) return;
    auto* q = static_cast<AlderInstance*>(instance);
    if (!qv::stereo_connected(q->ports)) return;

    float values[kControls];
    qv::read_controls(q->ports, kPorts, kAlderInputGain, values);
    readGlobals(*q, values);
    designBands(*q, values + kGlobals);

    const float* inL = q->ports[kAlderInputL];
    const float* inR = q->ports[kAlderInputR];
    float* outL = q->ports[kAlderOutputL];
    float* outR = q->ports[kAlderOutputR];
    // Bypass, and nothing to do at unity gain, are exact copies (memmove: an
    // output may be its own input).
    if (q->bypass || (q->activeCount == 0 && q->inputGain * q->outputGain == 1.0)) {
        const size_t bytes = sizeof(float) * frames;
        if (outL != inL) std::memmove(outL, inL, bytes);
        if (outR != inR) std::memmove(outR, inR, bytes);
        return;
    }
    // Chunk by chunk: a chunk's inputs are read before its outputs are written.
    gatherChain(*q);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long remaining = frames - done;
        const int n = remaining < static_cast<unsigned long>(kChunk) ? static_cast<int>(remaining) : kChunk;
        processChunk(*q, inL + done, inR + done, outL + done, outR + done, n);
        done += static_cast<unsigned long>(n);
    }
    scatterChain(*q);
    settleStates(*q);
}
