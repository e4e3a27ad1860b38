// The modulation family: chorus, flanger and phaser in their mono, pan,
// stereo and cross-fed forms, their combinations with a stereo echo, and the
// dispatch to the pan, wah and rotary-speaker algorithms that share the
// family's entry points (pan_wah_rotary.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cedar/cedar_conventions.h"
#include "cedar/cedar_engine.h"
#include "cedar/pan_wah_rotary.h"
#include "dsp/lfo.h"
#include "dsp/trig_runs.h"

namespace qv {

namespace {

// Line requests in samples (cedar_line_alloc rounds them up to powers of two).
constexpr unsigned kModLine = 1200;      // 27 ms: the longest modulated delay with room
constexpr unsigned kEchoLine = 66150;    // 1.5 s: the longest "Delay" of the combinations
constexpr unsigned kRotaryLine = 256;    // the horn's Doppler line

// Chorus delays: 12 ms at rest, each LFO adds up to 5 ms either way.
constexpr float kChorusCentre = 529.2f;
constexpr float kChorusSwing = 220.5f;
// Flanger delays: 0.5 ms up to 5 ms.
constexpr float kFlangerMin = 22.05f;
constexpr float kFlangerSpan = 198.45f;
// Phaser break frequency: 400 Hz at rest, 2.5 octaves either way at full depth.
constexpr float kPhaserCentreHz = 400.0f;
constexpr float kPhaserOctaves = 2.5f;
constexpr int kStages = 6;

// The record every chorus, flanger, phaser and combination lays over the
// family state (zero when the algorithm is selected).
struct ModState {
    double phase1, phase2;    // LFO phases, cycles in [0, 1)
    float last0, last1;       // feedback memories of voice 0 and voice 1
    float chainA[kStages];    // all-pass states of chain A (also the combination's chain)
    float chainB[kStages];    // all-pass states of chain B
};

// The mono, pan, stereo and cross-fed forms of one effect.
enum Form { kMono, kPanned, kStereo, kCrossed };

bool is_combination(int algorithm) { return algorithm == 3 || algorithm == 19 || algorithm == 27; }

// A 0..127 amount as 0..1. Depth and Width are held to their range too: they
// scale LFO sweeps and the phaser's exponent, which must stay finite.
float amount(float v) { return (v >= 0.0f ? (v <= 127.0f ? v : 127.0f) : 0.0f) / 127.0f; }

// Rate in tenths of a hertz, held to 1..100 so the phase increment stays
// below one cycle per sample, as cycles per sample.
float rate_increment(float rate) {
    const float held = rate >= 1.0f ? (rate <= 100.0f ? rate : 100.0f) : 1.0f;
    return held / 10.0f / 44100.0f;
}

// (A, B) from voices a and b: W = 1 passes them, W = 0 gives their mid on both.
void width(float a, float b, float w, float& outA, float& outB) {
    const float mid = (a + b) * 0.5f;
    const float side = w * (a - b) * 0.5f;
    outA = mid + side;
    outB = mid - side;
}

// A chain's break frequency f held between 20 Hz and 19845 Hz (NaN as the
// top), so that its all-pass coefficient stays inside (-1, 1) and the chain
// stable.
float held_frequency(float f) { return f < 20.0f ? 20.0f : (f <= 19845.0f ? f : 19845.0f); }

// The all-pass coefficient of a chain from the tangent of its angle
// pi f / 44100, f a held break frequency.
float allpass_coefficient(float t) { return (t - 1.0f) / (t + 1.0f); }

// The phaser's break frequency for LFO value s.
float phaser_frequency(float depth, float s) { return kPhaserCentreHz * dsp::exp2(kPhaserOctaves * depth * s); }

// The per-sample LFO values of a sub-block are worked out ahead of the
// recursive loops, in plain passes over arrays the compiler can vectorise;
// each value comes from the same expression as it would inside the loop.

// The LFO phase as the float each sample's sine takes, for n samples, with
// `phase` advanced past them; `quarter` (when given) gets the phase a quarter
// cycle on, added in double before the rounding.
void lfo_phases(double& phase, float inc, unsigned n, float* at, float* quarter = nullptr) {
    for (unsigned i = 0; i < n; ++i) {
        at[i] = static_cast<float>(phase);
        if (quarter) quarter[i] = static_cast<float>(phase + 0.25);
        cedar_advance_phase(phase, inc);
    }
}

// Phases in, sines out (in place).
void lfo_sines(float* v, unsigned n) { dsp::lfo_sine_run(v, v, static_cast<int>(n)); }

// The chain angles pi f / 44100 for each sine, in passes (frequencies,
// their holds, angles) that each vectorise; as one loop they do not. Whether
// every angle lies in the tangent's first quadrant, where it takes the
// cheaper form: the held frequencies of the sweep (at most 400 Hz 2^2.5)
// keep them all there.
[[gnu::always_inline]] inline bool phaser_angles(float depth, const float* s, float* a, unsigned n) {
    for (unsigned i = 0; i < n; ++i) a[i] = phaser_frequency(depth, s[i]);
    for (unsigned i = 0; i < n; ++i) a[i] = held_frequency(a[i]);
    for (unsigned i = 0; i < n; ++i) a[i] = kCedarPi * a[i] / 44100.0f;
    return dsp::in_first_quadrant(a, static_cast<int>(n));
}

// The chain coefficient of a first-quadrant angle.
inline float first_quadrant_coefficient(float angle) { return allpass_coefficient(dsp::tan_first_quadrant(angle)); }

// The chain coefficient for each sine, in place of its angle.
[[gnu::always_inline]] inline void phaser_coefficients(float depth, const float* s, float* a, unsigned n) {
    if (phaser_angles(depth, s, a, n)) {
        for (unsigned i = 0; i < n; ++i) a[i] = first_quadrant_coefficient(a[i]);
    } else {
        for (unsigned i = 0; i < n; ++i) a[i] = allpass_coefficient(dsp::tan(a[i]));
    }
}

// Pan positions w s and the gain of the attenuated side for each, in passes
// that vectorise; always inlined, as cedar_pan_gains.
[[gnu::always_inline]] inline void pan_gains(float w, const float* s, float* pos, float* gain, unsigned n) {
    for (unsigned i = 0; i < n; ++i) pos[i] = w * s[i];
    cedar_pan_gains(pos, gain, n);
}


// Six first-order all-pass stages sharing coefficient a; the output (not
// flushed) is the last stage's.
float run_chain(float u, float a, float* s) {
    for (int k = 0; k < kStages; ++k) {
        const float y = a * u + s[k];
        s[k] = cedar_flush(u - a * y);
        u = y;
    }
    return u;
}

// The two chains of the stereo and cross-fed phasers as the two lanes of one
// short vector: each lane makes run_chain's operations in its order (the
// flush as its comparison of the magnitude and a mask), so both chains keep
// their bits in half the instructions where the target has vector registers;
// on armhf, without NEON, the compiler splits each operation into its lanes.
typedef float ChainPair __attribute__((vector_size(8)));
typedef std::uint32_t ChainPairBits __attribute__((vector_size(8)));

inline ChainPair flush_pair(ChainPair x) {
    const ChainPair magnitude = reinterpret_cast<ChainPair>(reinterpret_cast<ChainPairBits>(x) & 0x7fffffffu);
    const ChainPairBits tiny = reinterpret_cast<ChainPairBits>(magnitude < kCedarFlushFloor);
    return reinterpret_cast<ChainPair>(reinterpret_cast<ChainPairBits>(x) & ~tiny);
}

// The stereo (Crossed false) or cross-fed phaser's chains A and B over a
// sub-block; coefficients(i) gives both chains' coefficients of sample i; yA
// and yB get the chains' outputs, last0 and last1 follow them.
template <bool Crossed, typename Coefficients>
void run_chain_pair(const float* in, Coefficients coefficients, float fb, ModState& st, float* yA, float* yB,
                    unsigned n) {
    ChainPair s[kStages];
    for (int k = 0; k < kStages; ++k) s[k] = ChainPair{st.chainA[k], st.chainB[k]};
    ChainPair last = {st.last0, st.last1};
    const ChainPair f = {fb, fb};
    for (unsigned i = 0; i < n; ++i) {
        const ChainPair x = {in[i], in[i]};
        const ChainPair a = coefficients(i);
        ChainPair u = x + f * (Crossed ? __builtin_shufflevector(last, last, 1, 0) : last);
        for (int k = 0; k < kStages; ++k) {
            const ChainPair y = a * u + s[k];
            s[k] = flush_pair(u - a * y);
            u = y;
        }
        last = u;
        yA[i] = u[0];
        yB[i] = u[1];
    }
    for (int k = 0; k < kStages; ++k) st.chainA[k] = s[k][0], st.chainB[k] = s[k][1];
    st.last0 = last[0];
    st.last1 = last[1];
}

// Both chains over a sub-block from their angles (in place of which the
// general case leaves coefficients). In the first quadrant the tangents are
// taken inside the recursion: its chain of twelve steps a sample leaves the
// room to work them out beside it, where a pass before it costs its own time.
template <bool Crossed>
void run_chain_pair_from_angles(const float* in, float* angleA, float* angleB, bool firstQuadrant, float fb,
                                ModState& st, float* yA, float* yB, unsigned n) {
    if (firstQuadrant) {
        const auto tangents = [angleA, angleB](unsigned i) {
            return ChainPair{first_quadrant_coefficient(angleA[i]), first_quadrant_coefficient(angleB[i])};
        };
        run_chain_pair<Crossed>(in, tangents, fb, st, yA, yB, n);
        return;
    }
    for (unsigned i = 0; i < n; ++i) angleA[i] = allpass_coefficient(dsp::tan(angleA[i]));
    for (unsigned i = 0; i < n; ++i) angleB[i] = allpass_coefficient(dsp::tan(angleB[i]));
    const auto given = [angleA, angleB](unsigned i) { return ChainPair{angleA[i], angleB[i]}; };
    run_chain_pair<Crossed>(in, given, fb, st, yA, yB, n);
}

void store(CedarDelayLine& line, float x) { line.push(cedar_flush(x)); }

// After a call: when a non-finite or absurd value reached the signal
// memories or one of the lines written (bit k of `lines` for line k), clear
// the memories and those lines, so that such an input sample costs its own
// sub-block and no more. The LFO phases never take input and are kept.
void keep_clean(ModState& st, CedarChannel* channel, unsigned lines, unsigned n) {
    bool plausible = dsp::plausible_state(st.last0) && dsp::plausible_state(st.last1);
    for (int k = 0; k < kStages; ++k)
        plausible = plausible && dsp::plausible_state(st.chainA[k]) && dsp::plausible_state(st.chainB[k]);
    for (unsigned k = 0; k < 3; ++k)
        if (lines & (1u << k)) plausible = plausible && cedar_line_recent_plausible(channel->lines[k], n);
    if (plausible) return;
    st.last0 = st.last1 = 0.0f;
    std::fill(std::begin(st.chainA), std::end(st.chainA), 0.0f);
    std::fill(std::begin(st.chainB), std::end(st.chainB), 0.0f);
    for (unsigned k = 0; k < 3; ++k)
        if (lines & (1u << k)) channel->lines[k].clear();
}

// cedar_modulated_read at delays d[i] over a call, into y: in passes when
// every read lies a whole call back or more (no read meets a sample the call
// writes), the held delays, whole parts and fractions first; false, with
// nothing read, otherwise.
bool modulated_reads(const CedarDelayLine& line, const float* d, float* y, unsigned n) {
    const float hi = line.mask > 2 ? static_cast<float>(line.mask - 2) : 1.0f;
    std::uint32_t whole[kCedarSubBlock];
    float fr[kCedarSubBlock];
    std::uint32_t nearest = ~std::uint32_t{0};
    for (unsigned i = 0; i < n; ++i) {
        const float held = d[i] >= 1.0f ? (d[i] <= hi ? d[i] : hi) : 1.0f;
        whole[i] = static_cast<std::uint32_t>(held);
        fr[i] = held - static_cast<float>(whole[i]);
        nearest = whole[i] < nearest ? whole[i] : nearest;
    }
    if (nearest < n) return false;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t at = line.write + i - whole[i];
        const float near = line.data[at & line.mask];
        y[i] = near + fr[i] * (line.data[(at - 1) & line.mask] - near);
    }
    return true;
}

// v + fb × (the voice's previous output) stored for each sample of a call:
// the first takes the memory `last`, the others the output before them.
void store_fed(CedarDelayLine& line, const float* in, float fb, float last, const float* y, unsigned n) {
    float v[kCedarSubBlock];
    v[0] = cedar_flush(in[0] + fb * last);
    for (unsigned i = 1; i < n; ++i) v[i] = cedar_flush(in[i] + fb * y[i - 1]);
    cedar_ring_write(line, line.write, v, n);
    line.write += n;
}

// The chorus over a call in passes (its delays of 7 ms and more always lie a
// call back): the delays, the reads, the writes and the outputs, the same
// operations per sample as the loop below; false, with nothing done, where
// a read would meet the call's own writes.
bool chorus_in_passes(CedarChannel* channel, Form form, const float* in, const float* s1, const float* s2,
                      float depth1, float depth2, float fb, float w, ModState& st, float* outA, float* outB,
                      unsigned n) {
    if (n < 1 || n > kCedarSubBlock) return false;  // the passes' buffers hold one sub-block
    CedarDelayLine& line0 = channel->lines[0];
    CedarDelayLine& line1 = channel->lines[1];
    float d[kCedarSubBlock], y0[kCedarSubBlock], y1[kCedarSubBlock];
    if (form == kMono) {
        for (unsigned i = 0; i < n; ++i) d[i] = kChorusCentre + kChorusSwing * (depth1 * s1[i] + depth2 * s2[i]);
        if (!modulated_reads(line0, d, outA, n)) return false;
        store_fed(line0, in, fb, st.last0, outA, n);
        st.last0 = outA[n - 1];
        std::memcpy(outB, outA, sizeof(float) * n);
        return true;
    }
    for (unsigned i = 0; i < n; ++i) d[i] = kChorusCentre + kChorusSwing * depth1 * s1[i];
    if (!modulated_reads(line0, d, y0, n)) return false;
    for (unsigned i = 0; i < n; ++i) d[i] = kChorusCentre + kChorusSwing * depth2 * s2[i];
    if (!modulated_reads(line1, d, y1, n)) return false;
    if (form == kCrossed) {
        store_fed(line0, in, fb, st.last1, y1, n);
        store_fed(line1, in, fb, st.last0, y0, n);
    } else {
        store_fed(line0, in, fb, st.last0, y0, n);
        store_fed(line1, in, fb, st.last1, y1, n);
    }
    st.last0 = y0[n - 1];
    st.last1 = y1[n - 1];
    for (unsigned i = 0; i < n; ++i) width(y0[i], y1[i], w, outA[i], outB[i]);
    return true;
}

void chorus(CedarContext* context, CedarChannel* channel, Form form, const float* in, float* outA, float* outB,
            unsigned n) {
    const float* p = context->params;
    const float inc1 = rate_increment(p[0]), depth1 = amount(p[1]);
    const float inc2 = rate_increment(p[2]), depth2 = amount(p[3]);
    const float fb = amount(p[4]) * 0.9f;
    const float w = form == kMono ? 1.0f : amount(p[5]);
    ModState st = *cedar_family_state<ModState>(channel);
    CedarDelayLine& line0 = channel->lines[0];
    CedarDelayLine& line1 = channel->lines[1];
    float sine1[kCedarSubBlock], sine2[kCedarSubBlock];
    lfo_phases(st.phase1, inc1, n, sine1);
    lfo_phases(st.phase2, inc2, n, sine2);
    lfo_sines(sine1, n);
    lfo_sines(sine2, n);
    if (chorus_in_passes(channel, form, in, sine1, sine2, depth1, depth2, fb, w, st, outA, outB, n)) {
        keep_clean(st, channel, form == kMono ? 1u : 3u, n);
        *cedar_family_state<ModState>(channel) = st;
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        const float x = in[i];
        const float s1 = sine1[i];
        const float s2 = sine2[i];
        if (form == kMono) {
            const float y = cedar_modulated_read(line0, kChorusCentre + kChorusSwing * (depth1 * s1 + depth2 * s2));
            store(line0, x + fb * st.last0);
            st.last0 = y;
            outA[i] = outB[i] = y;
        } else {
            const float y0 = cedar_modulated_read(line0, kChorusCentre + kChorusSwing * depth1 * s1);
            const float y1 = cedar_modulated_read(line1, kChorusCentre + kChorusSwing * depth2 * s2);
            const bool crossed = form == kCrossed;
            store(line0, x + fb * (crossed ? st.last1 : st.last0));
            store(line1, x + fb * (crossed ? st.last0 : st.last1));
            st.last0 = y0;
            st.last1 = y1;
            width(y0, y1, w, outA[i], outB[i]);
        }
    }
    keep_clean(st, channel, form == kMono ? 1u : 3u, n);
    *cedar_family_state<ModState>(channel) = st;
}

void flanger(CedarContext* context, CedarChannel* channel, Form form, const float* in, float* outA, float* outB,
             unsigned n) {
    const float* p = context->params;
    const float inc = rate_increment(p[0]);
    const float sweep = amount(p[1]) * kFlangerSpan * 0.5f;
    const float fbAmount = amount(p[3]) * 0.95f;
    const float fb = p[2] != 0.0f ? -fbAmount : fbAmount;
    const float w = form == kMono ? 1.0f : amount(p[4]);
    ModState st = *cedar_family_state<ModState>(channel);
    CedarDelayLine& line0 = channel->lines[0];
    CedarDelayLine& line1 = channel->lines[1];
    const bool single = form == kMono || form == kPanned;
    float sine[kCedarSubBlock], quarter[kCedarSubBlock], pos[kCedarSubBlock], gain[kCedarSubBlock];
    lfo_phases(st.phase1, inc, n, sine, single ? nullptr : quarter);
    lfo_sines(sine, n);
    if (!single) lfo_sines(quarter, n);
    if (form == kPanned) pan_gains(w, sine, pos, gain, n);
    for (unsigned i = 0; i < n; ++i) {
        const float x = in[i];
        const float s = sine[i];
        const float y0 = cedar_modulated_read(line0, kFlangerMin + sweep * (1.0f + s));
        if (single) {
            store(line0, x + fb * st.last0);
            st.last0 = y0;
            const float o = (x + y0) * 0.5f;
            if (form == kMono) outA[i] = outB[i] = o;
            else cedar_pan(o, pos[i], gain[i], outA[i], outB[i]);
        } else {
            const float sq = quarter[i];
            const float y1 = cedar_modulated_read(line1, kFlangerMin + sweep * (1.0f + sq));
            const bool crossed = form == kCrossed;
            store(line0, x + fb * (crossed ? st.last1 : st.last0));
            store(line1, x + fb * (crossed ? st.last0 : st.last1));
            st.last0 = y0;
            st.last1 = y1;
            width((x + y0) * 0.5f, (x + y1) * 0.5f, w, outA[i], outB[i]);
        }
    }
    keep_clean(st, channel, single ? 1u : 3u, n);
    *cedar_family_state<ModState>(channel) = st;
}

void phaser(CedarContext* context, CedarChannel* channel, Form form, const float* in, float* outA, float* outB,
            unsigned n) {
    const float* p = context->params;
    const float inc = rate_increment(p[0]);
    const float depth = amount(p[1]);
    const float fb = amount(p[2]) * 0.9f;
    const float w = form == kMono ? 1.0f : amount(p[3]);
    ModState st = *cedar_family_state<ModState>(channel);
    const bool single = form == kMono || form == kPanned;
    float sine[kCedarSubBlock], quarter[kCedarSubBlock], pos[kCedarSubBlock], gain[kCedarSubBlock];
    float coefA[kCedarSubBlock], coefB[kCedarSubBlock];
    lfo_phases(st.phase1, inc, n, sine, single ? nullptr : quarter);
    lfo_sines(sine, n);
    bool firstQuadrant = true;
    if (single) {
        phaser_coefficients(depth, sine, coefA, n);
    } else {
        lfo_sines(quarter, n);
        firstQuadrant = phaser_angles(depth, sine, coefA, n);
        firstQuadrant = phaser_angles(depth, quarter, coefB, n) && firstQuadrant;
    }
    if (form == kPanned) pan_gains(w, sine, pos, gain, n);
    if (single) {
        for (unsigned i = 0; i < n; ++i) {
            const float x = in[i];
            const float y = run_chain(x + fb * st.last0, coefA[i], st.chainA);
            st.last0 = y;
            const float o = (y + x) * 0.5f;
            if (form == kMono) outA[i] = outB[i] = o;
            else cedar_pan(o, pos[i], gain[i], outA[i], outB[i]);
        }
    } else {
        float yA[kCedarSubBlock], yB[kCedarSubBlock];
        if (form == kCrossed) run_chain_pair_from_angles<true>(in, coefA, coefB, firstQuadrant, fb, st, yA, yB, n);
        else run_chain_pair_from_angles<false>(in, coefA, coefB, firstQuadrant, fb, st, yA, yB, n);
        for (unsigned i = 0; i < n; ++i) {
            const float x = in[i];
            width((yA[i] + x) * 0.5f, (yB[i] + x) * 0.5f, w, outA[i], outB[i]);
        }
    }
    keep_clean(st, channel, 0u, n);
    *cedar_family_state<ModState>(channel) = st;
}

// The stereo echo of the combinations on lines lineA and lineB. Bounce off:
// both outputs carry the echo train of line A at c, 2c, 3c ... Bounce on:
// the echoes alternate, A at c, B at 2c, A at 3c ..., each hop scaled by the
// feedback.
void cedar_bounce_delay(CedarChannel* channel, int lineA, int lineB, int bounce, const float* in, float* outA,
                        float* outB, unsigned n, float delayMs, float feedback) {
    CedarDelayLine& a = channel->lines[lineA];
    CedarDelayLine& b = channel->lines[lineB];
    const std::uint32_t c = cedar_samples(delayMs, a.mask);
    for (unsigned i = 0; i < n; ++i) {
        const float x = in[i];
        const float echoA = a.tap(c);
        if (bounce) {
            const float echoB = b.tap(c);
            store(a, x + feedback * echoB);
            store(b, feedback * echoA);
            outA[i] = echoA;
            outB[i] = echoB;
        } else {
            store(a, x + feedback * echoA);
            outA[i] = outB[i] = echoA;
        }
    }
}

void combination(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                 unsigned n) {
    const int algorithm = context->algorithm;
    const float* p = context->params;
    const float inc = rate_increment(p[0]);
    const float depth = amount(p[1]);
    const float fb = amount(p[2]) * (algorithm == 19 ? 0.95f : 0.9f);
    const float flangerSweep = depth * kFlangerSpan * 0.5f;
    ModState st = *cedar_family_state<ModState>(channel);
    CedarDelayLine& line0 = channel->lines[0];
    float m[kCedarSubBlock], sine[kCedarSubBlock], coef[kCedarSubBlock];
    lfo_phases(st.phase1, inc, n, sine);
    lfo_sines(sine, n);
    if (algorithm == 27) phaser_coefficients(depth, sine, coef, n);
    for (unsigned i = 0; i < n; ++i) {
        const float x = in[i];
        const float s = sine[i];
        if (algorithm == 3) {
            const float y = cedar_modulated_read(line0, kChorusCentre + kChorusSwing * depth * s);
            store(line0, x + fb * st.last0);
            st.last0 = y;
            m[i] = y;
        } else if (algorithm == 19) {
            const float y = cedar_modulated_read(line0, kFlangerMin + flangerSweep * (1.0f + s));
            store(line0, x + fb * st.last0);
            m[i] = (x + y) * 0.5f;
            st.last0 = 2.0f * m[i] - x;
        } else {
            const float y = run_chain(x + fb * st.last0, coef[i], st.chainA);
            m[i] = (x + y) * 0.5f;
            st.last0 = 2.0f * m[i] - x;
        }
    }
    float echoA[kCedarSubBlock], echoB[kCedarSubBlock];
    const int bounce = p[5] != 0.0f;
    cedar_bounce_delay(channel, 1, 2, bounce, m, echoA, echoB, n, p[3], cedar_feedback(p[4]));
    for (unsigned i = 0; i < n; ++i) {
        outA[i] = m[i] + echoA[i];
        outB[i] = m[i] + echoB[i];
    }
    keep_clean(st, channel, (algorithm == 27 ? 0u : 1u) | 2u | (bounce ? 4u : 0u), n);
    *cedar_family_state<ModState>(channel) = st;
}

}  // namespace

void cedar_mod_init(CedarContext* context, CedarChannel* channel) {
    const int algorithm = context->algorithm;
    if (is_combination(algorithm)) {
        cedar_line_alloc(channel, &channel->lines[0], kModLine);
        cedar_line_alloc(channel, &channel->lines[1], kEchoLine);
        cedar_line_alloc(channel, &channel->lines[2], kEchoLine);
    } else if (algorithm == 48) {
        cedar_line_alloc(channel, &channel->lines[0], kRotaryLine);
    } else {
        // The pan and wah algorithms take these two lines too and leave them unused.
        cedar_line_alloc(channel, &channel->lines[0], kModLine);
        cedar_line_alloc(channel, &channel->lines[1], kModLine);
        if (algorithm == 22) channel->integer[kCedarTriggerArmedSlot] = 1;
    }
}

void cedar_mod_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                       unsigned n) {
    const int algorithm = context->algorithm;
    if (algorithm >= 0 && algorithm <= 2) {
        static constexpr Form kChorusForms[] = {kMono, kStereo, kCrossed};
        chorus(context, channel, kChorusForms[algorithm], in, outA, outB, n);
    } else if (algorithm >= 15 && algorithm <= 18) {
        flanger(context, channel, static_cast<Form>(algorithm - 15), in, outA, outB, n);
    } else if (algorithm >= 23 && algorithm <= 26) {
        phaser(context, channel, static_cast<Form>(algorithm - 23), in, outA, outB, n);
    } else if (is_combination(algorithm)) {
        combination(context, channel, in, outA, outB, n);
    } else if (algorithm == 21 || algorithm == 22) {
        cedar_pan_process(context, channel, in, outA, outB, n);
    } else if (algorithm == 48) {
        cedar_rotary_process(context, channel, in, outA, outB, n);
    } else if (algorithm == 50) {
        cedar_autowah_process(context, channel, in, outA, outB, n);
    } else {
        cedar_touchwah_process(context, channel, in, outA, outB, n);
    }
}

}  // namespace qv
