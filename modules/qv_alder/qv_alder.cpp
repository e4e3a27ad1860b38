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

// Every active section in a lane: first the serial cascade, the sections of
// the active bands in order (without the bells when they run in parallel),
// then the parallel bells in band order. A lane works on both channels at
// once; a channel its band does not filter is passed through or left out by
// a mask. The lanes hold the states of their sections for as long as no
// control changes; the sections get them back before a band is designed
// again.
constexpr int kMaxChain = kAlderBands * 4;
struct AlderChain {
    int32_t count;  // serial lanes: 0 .. count - 1
    int32_t bells;  // parallel bells: count .. count + bells - 1
    int32_t valid;  // the lanes hold the sections' states
    PairMask bellChannels;  // all bits set: a parallel bell filters that channel
    Pair b0[kMaxChain], b1[kMaxChain], b2[kMaxChain], a1[kMaxChain], a2[kMaxChain];
    Pair s1[kMaxChain], s2[kMaxChain];
    PairMask filters[kMaxChain];  // all bits set: the lane filters that channel
    int32_t partial[kMaxChain];   // 1: the lane passes one channel through
    AlderSection* owner[kMaxChain];
};

struct AlderInstance {
    float* ports[kAlderPortCount];
    uint32_t rawControls[kControls];  // the control ports' bits as last read
    int32_t rawValid;                 // every control port connected and rawControls current
    int32_t rawContiguous;            // the control ports are one array, in port order
    float globals[kGlobals];                                // as last read
    float bandControls[kAlderBands][kAlderBandControls];    // as last designed
    AlderBand bands[kAlderBands];
    int32_t active[kAlderBands];  // band indexes with sections, in band order
    int32_t activeCount;
    unsigned long fs;
    double inputGain, outputGain;  // linear
    int32_t midSide, parallel, bypass;
    int32_t controlsValid;
    // One chunk of channels A and B, and the summed differences the parallel
    // bells make to it.
    double a[kChunk], b[kChunk];
    Pair bellSums[kChunk];
    AlderChain chain;
};

// One lane's coefficients and the channels it filters.
struct LaneCoefficients {
    Pair b0, b1, b2, a1, a2;
    PairMask filters;
};

// A lane on one input pair x, its states in s1 and s2: y = b0 x + s1;
// s1 = s2 + b1 x - a1 y; s2 = b2 x - a2 y. Returns y, or x bit for bit on a
// channel the lane does not filter (a bitwise select, no branch; vector
// casts reinterpret).
template <bool Masked>
inline Pair stepLane(const LaneCoefficients& c, Pair x, Pair& s1, Pair& s2) {
    const Pair y = c.b0 * x + s1;
    s1 = s2 + c.b1 * x - c.a1 * y;
    s2 = c.b2 * x - c.a2 * y;
    if (!Masked) return y;
    return (Pair)(((PairMask)y & c.filters) | ((PairMask)x & ~c.filters));
}

LaneCoefficients coefficientsOf(const AlderChain& c, int k) {
    return {c.b0[k], c.b1[k], c.b2[k], c.a1[k], c.a2[k], c.filters[k]};
}

// Lanes first .. first + S - 1 over a chunk of n >= S samples, in place, as
// a pipeline: at step t lane k takes sample t - k, so the lanes of one step
// do not wait on each other and their recursions overlap, while each lane
// still sees its samples in order and computes exactly what it would alone.
// The first S - 1 steps fill the pipeline and the last S - 1 drain it, so
// nothing is delayed past the chunk. stage[k] is lane k's input: lanes run
// from the last to the first, each overwriting the stage its successor has
// read. Coefficients and states are copied into locals, which the chunk's
// stores cannot alias, so they stay in registers or on the stack.
template <int S, bool Masked>
void runGroup(AlderChain& chain, int first, double* a, double* b, int n) {
    LaneCoefficients c[S];
    Pair s1[S], s2[S], stage[S + 1];
    for (int k = 0; k < S; ++k) {
        c[k] = coefficientsOf(chain, first + k);
        s1[k] = chain.s1[first + k];
        s2[k] = chain.s2[first + k];
    }
#pragma GCC unroll 8
    for (int t = 0; t < S - 1; ++t) {
        stage[0] = Pair{a[t], b[t]};
#pragma GCC unroll 8
        for (int k = t; k >= 0; --k) stage[k + 1] = stepLane<Masked>(c[k], stage[k], s1[k], s2[k]);
    }
    for (int t = S - 1; t < n; ++t) {
        stage[0] = Pair{a[t], b[t]};
#pragma GCC unroll 8
        for (int k = S - 1; k >= 0; --k) stage[k + 1] = stepLane<Masked>(c[k], stage[k], s1[k], s2[k]);
        a[t - S + 1] = stage[S][0];
        b[t - S + 1] = stage[S][1];
    }
#pragma GCC unroll 8
    for (int j = 1; j < S; ++j) {
#pragma GCC unroll 8
        for (int k = S - 1; k >= j; --k) stage[k + 1] = stepLane<Masked>(c[k], stage[k], s1[k], s2[k]);
        a[n - S + j] = stage[S][0];
        b[n - S + j] = stage[S][1];
    }
    for (int k = 0; k < S; ++k) {
        chain.s1[first + k] = s1[k];
        chain.s2[first + k] = s2[k];
    }
}

// One lane over a whole chunk, in place: for chunks shorter than a group.
void runLane(AlderChain& chain, int k, double* a, double* b, int n) {
    const LaneCoefficients c = coefficientsOf(chain, k);
    Pair s1 = chain.s1[k], s2 = chain.s2[k];
    for (int t = 0; t < n; ++t) {
        const Pair y = stepLane<true>(c, Pair{a[t], b[t]}, s1, s2);
        a[t] = y[0];
        b[t] = y[1];
    }
    chain.s1[k] = s1;
    chain.s2[k] = s2;
}

// Lanes per pipeline: enough recursions side by side to keep the arithmetic
// busy, few enough that states and stages stay mostly in registers (groups of
// four or six take more instructions per sample on x86-64).
constexpr int kGroup = 8;

template <bool Masked>
void runGroupOf(AlderChain& c, int first, int size, double* a, double* b, int n) {
    switch (size) {
        case 1: runGroup<1, Masked>(c, first, a, b, n); break;
        case 2: runGroup<2, Masked>(c, first, a, b, n); break;
        case 3: runGroup<3, Masked>(c, first, a, b, n); break;
        case 4: runGroup<4, Masked>(c, first, a, b, n); break;
        case 5: runGroup<5, Masked>(c, first, a, b, n); break;
        case 6: runGroup<6, Masked>(c, first, a, b, n); break;
        case 7: runGroup<7, Masked>(c, first, a, b, n); break;
        default: runGroup<8, Masked>(c, first, a, b, n); break;
    }
}

// The cascade over one chunk, in place, kGroup lanes at a time.
void runChain(AlderChain& c, double* a, double* b, int n) {
    for (int first = 0; first < c.count; first += kGroup) {
        const int size = c.count - first < kGroup ? c.count - first : kGroup;
        if (n < size) {
            for (int k = first; k < first + size; ++k) runLane(c, k, a, b, n);
            continue;
        }
        bool masked = false;
        for (int k = first; k < first + size; ++k) masked = masked || c.partial[k];
        if (masked) {
            runGroupOf<true>(c, first, size, a, b, n);
        } else {
            runGroupOf<false>(c, first, size, a, b, n);
        }
    }
}

// The parallel bells of lanes first .. first + S - 1 over a chunk: each reads
// the chunk x (the other bands' output) and adds its difference y - x to the
// sum of each sample, in band order; a channel the lane does not filter adds
// nothing. The bells do not feed each other, so their recursions overlap.
template <int S, bool Masked>
void runBellGroup(AlderChain& chain, int first, const double* a, const double* b, Pair* sums, int n) {
    LaneCoefficients c[S];
    Pair s1[S], s2[S];
    for (int k = 0; k < S; ++k) {
        c[k] = coefficientsOf(chain, first + k);
        s1[k] = chain.s1[first + k];
        s2[k] = chain.s2[first + k];
    }
    for (int t = 0; t < n; ++t) {
        const Pair x = {a[t], b[t]};
        Pair sum = sums[t];
#pragma GCC unroll 8
        for (int k = 0; k < S; ++k) {
            Pair d = stepLane<false>(c[k], x, s1[k], s2[k]) - x;
            if (Masked) d = (Pair)((PairMask)d & c[k].filters);
            sum += d;
        }
        sums[t] = sum;
    }
    for (int k = 0; k < S; ++k) {
        chain.s1[first + k] = s1[k];
        chain.s2[first + k] = s2[k];
    }
}

template <bool Masked>
void runBellGroupOf(AlderChain& c, int first, int size, const double* a, const double* b, Pair* sums, int n) {
    switch (size) {
        case 1: runBellGroup<1, Masked>(c, first, a, b, sums, n); break;
        case 2: runBellGroup<2, Masked>(c, first, a, b, sums, n); break;
        case 3: runBellGroup<3, Masked>(c, first, a, b, sums, n); break;
        case 4: runBellGroup<4, Masked>(c, first, a, b, sums, n); break;
        case 5: runBellGroup<5, Masked>(c, first, a, b, sums, n); break;
        case 6: runBellGroup<6, Masked>(c, first, a, b, sums, n); break;
        case 7: runBellGroup<7, Masked>(c, first, a, b, sums, n); break;
        default: runBellGroup<8, Masked>(c, first, a, b, sums, n); break;
    }
}

// Parallel bells: A = A0 + sum (bell(A0) - A0) with the sum from +0 in band
// order; a channel that no bell filters stays A0. (A sum from +0 is never
// -0, so a bell that adds +0 for a channel it leaves out changes nothing.)
void runParallelBells(AlderInstance& q, int n) {
    AlderChain& c = q.chain;
    if (c.bells == 0) return;
    std::memset(q.bellSums, 0, sizeof(Pair) * static_cast<size_t>(n));
    const int end = c.count + c.bells;
    for (int first = c.count; first < end; first += kGroup) {
        const int size = end - first < kGroup ? end - first : kGroup;
        bool masked = false;
        for (int k = first; k < first + size; ++k) masked = masked || c.partial[k];
        if (masked) {
            runBellGroupOf<true>(c, first, size, q.a, q.b, q.bellSums, n);
        } else {
            runBellGroupOf<false>(c, first, size, q.a, q.b, q.bellSums, n);
        }
    }
    const PairMask on = c.bellChannels;
    for (int t = 0; t < n; ++t) {
        const Pair x = {q.a[t], q.b[t]};
        const Pair y = (Pair)(((PairMask)(x + q.bellSums[t]) & on) | ((PairMask)x & ~on));
        q.a[t] = y[0];
        q.b[t] = y[1];
    }
}

// The band's sections into the next lanes, serial or parallel bell, their
// states taken from the sections; a channel the band does not filter gets
// zero coefficients and states.
void addLanes(AlderChain& c, AlderBand& band, bool parallelBell) {
    const double onA = band.stereo != kAlderChannelB ? 1.0 : 0.0;
    const double onB = band.stereo != kAlderChannelA ? 1.0 : 0.0;
    const Pair on{onA, onB};
    const PairMask filters{onA != 0.0 ? -1 : 0, onB != 0.0 ? -1 : 0};
    for (int k = 0; k < band.count; ++k) {
        AlderSection& s = band.sections[k];
        const int lane = c.count + c.bells;
        c.b0[lane] = s.b0 * on;
        c.b1[lane] = s.b1 * on;
        c.b2[lane] = s.b2 * on;
        c.a1[lane] = s.a1 * on;
        c.a2[lane] = s.a2 * on;
        c.s1[lane] = Pair{s.s1A, s.s1B} * on;
        c.s2[lane] = Pair{s.s2A, s.s2B} * on;
        c.filters[lane] = filters;
        c.partial[lane] = band.stereo != kAlderBothChannels;
        c.owner[lane] = &s;
        if (parallelBell) {
            ++c.bells;
            c.bellChannels |= filters;
        } else {
            ++c.count;
        }
    }
}

// The lanes of the active bands: the serial ones, then the parallel bells.
void gatherChain(AlderInstance& q) {
    AlderChain& c = q.chain;
    c.count = 0;
    c.bells = 0;
    c.bellChannels = PairMask{0, 0};
    for (int j = 0; j < q.activeCount; ++j) {
        AlderBand& band = q.bands[q.active[j]];
        if (!q.parallel || band.type != kAlderBell) addLanes(c, band, false);
    }
    for (int j = 0; j < q.activeCount; ++j) {
        AlderBand& band = q.bands[q.active[j]];
        if (q.parallel && band.type == kAlderBell) addLanes(c, band, true);
    }
    c.valid = 1;
}

// The states of the filtered channels back into their sections.
void scatterChain(AlderInstance& q) {
    AlderChain& c = q.chain;
    if (!c.valid) return;
    for (int lane = 0; lane < c.count + c.bells; ++lane) {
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
    c.valid = 0;
}

// Four output samples as floats, two of each channel, held within +-16; a
// sample that is not a number is written as 0 (a comparison with NaN is
// false, so the limit alone would pass it on). Limiting after the rounding to
// float gives the same floats as limiting before it: the rounding is monotonic
// and +-16 are floats. Vector selects, not branches: the compiler may not turn
// comparisons that can trap into vector code by itself.
typedef float FloatPair __attribute__((vector_size(8)));
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t FloatsMask __attribute__((vector_size(16)));

Floats limited(Pair a, Pair b) {
    const FloatPair fa = __builtin_convertvector(a, FloatPair);
    const FloatPair fb = __builtin_convertvector(b, FloatPair);
    Floats y = {fa[0], fa[1], fb[0], fb[1]};
    const float limit = static_cast<float>(kOutputLimit);
    const Floats top = {limit, limit, limit, limit};
    FloatsMask over = y > top;
    y = (Floats)(((FloatsMask)top & over) | ((FloatsMask)y & ~over));
    over = y < -top;
    y = (Floats)(((FloatsMask)(-top) & over) | ((FloatsMask)y & ~over));
    return (Floats)((FloatsMask)y & (y == y));
}

void processChunk(AlderInstance& q, const float* inL, const float* inR, float* outL, float* outR, int n) {
    const double gi = q.inputGain;
    if (q.midSide) {
        for (int i = 0; i < n; ++i) {
            const double l = gi * static_cast<double>(inL[i]);
            const double r = gi * static_cast<double>(inR[i]);
            q.a[i] = (l + r) * 0.5;
            q.b[i] = (l - r) * 0.5;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            q.a[i] = gi * static_cast<double>(inL[i]);
            q.b[i] = gi * static_cast<double>(inR[i]);
        }
    }
    runChain(q.chain, q.a, q.b, n);
    if (q.parallel) runParallelBells(q, n);
    // Two samples of each channel at a time; an odd last sample fills both
    // elements and is stored once.
    const Pair go = {q.outputGain, q.outputGain};
    const bool midSide = q.midSide != 0;
    auto output = [&](int i, Pair a, Pair b, int count) {
        const Floats y = limited(go * (midSide ? a + b : a), go * (midSide ? a - b : b));
        if (count == 2) {
            const char* bytes = reinterpret_cast<const char*>(&y);
            std::memcpy(outL + i, bytes, 2 * sizeof(float));
            std::memcpy(outR + i, bytes + 2 * sizeof(float), 2 * sizeof(float));
        } else {
            outL[i] = y[0];
            outR[i] = y[2];
        }
    };
    int i = 0;
    for (; i + 1 < n; i += 2) {
        Pair a, b;
        std::memcpy(&a, q.a + i, sizeof a);
        std::memcpy(&b, q.b + i, sizeof b);
        output(i, a, b, 2);
    }
    if (i < n) output(i, Pair{q.a[i], q.a[i]}, Pair{q.b[i], q.b[i]}, 1);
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
void settleStates(AlderChain& c) {
    for (int k = 0; k < c.count + c.bells; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
            c.s1[k][ch] = dsp::kept_double_state(c.s1[k][ch]);
            c.s2[k][ch] = dsp::kept_double_state(c.s2[k][ch]);
        }
    }
}

// Whether every control port holds, bit for bit, what the last full read
// found: one compare per port where a full read clamps each value, and one
// memcmp when the host connected the ports to one array.
bool controlsUnchanged(const AlderInstance& q) {
    if (!q.rawValid) return false;
    if (q.rawContiguous) return std::memcmp(q.ports[kAlderInputGain], q.rawControls, sizeof q.rawControls) == 0;
    uint32_t differ = 0;
#pragma GCC unroll 5
    for (int p = 0; p < kControls; ++p) {
        uint32_t bits;
        std::memcpy(&bits, q.ports[kAlderInputGain + p], sizeof bits);
        differ |= bits ^ q.rawControls[p];
    }
    return differ == 0;
}

// Reads, clamps and applies the controls: the lanes give their states back to
// the sections, changed bands are designed again and the chain is rebuilt.
void applyControls(AlderInstance& q) {
    const float* first = q.ports[kAlderInputGain];
    q.rawValid = 1;
    q.rawContiguous = 1;
    for (int p = 0; p < kControls; ++p) {
        const float* port = q.ports[kAlderInputGain + p];
        if (port) {
            std::memcpy(&q.rawControls[p], port, sizeof q.rawControls[p]);
        } else {
            q.rawValid = 0;
        }
        if (!first || port != first + p) q.rawContiguous = 0;
    }
    float values[kControls];
    qv::read_controls(q.ports, kPorts, kAlderInputGain, values);
    scatterChain(q);
    readGlobals(q, values);
    designBands(q, values + kGlobals);
    gatherChain(q);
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
    if (instance && port >= kAlderInputGain) static_cast<AlderInstance*>(instance)->rawValid = 0;
}

void qv_alder_activate(ladspa::Handle instance) {
    if (!instance) return;
    auto* q = static_cast<AlderInstance*>(instance);
    q->controlsValid = 0;
    q->rawValid = 0;
    q->chain.valid = 0;  // the lanes' states are dropped with the sections'
    std::memset(q->bands, 0, sizeof q->bands);
}

void qv_alder_cleanup(ladspa::Handle instance) { std::free(instance); }

void qv_alder_run(ladspa::Handle instance, unsigned long frames) {
    if (!instance) return;
    auto* q = static_cast<AlderInstance*>(instance);
    if (!qv::stereo_connected(q->ports)) return;

    if (!controlsUnchanged(*q)) applyControls(*q);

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
    for (unsigned long done = 0; done < frames;) {
        const unsigned long remaining = frames - done;
        const int n = remaining < static_cast<unsigned long>(kChunk) ? static_cast<int>(remaining) : kChunk;
        processChunk(*q, inL + done, inR + done, outL + done, outR + done, n);
        done += static_cast<unsigned long>(n);
    }
    settleStates(q->chain);
}
