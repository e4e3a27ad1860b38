// The panners, the two wahs and the rotary speaker of the modulation family.
// Mono in, stereo out like every family; all constants at 44100 Hz.
//
// State hygiene: phases and speeds come from parameters alone and stay
// finite. The states that carry audio (the wah's envelope and filter, the
// rotary crossover) are checked once per call and cleared when a
// non-finite or absurd input left them beyond dsp::plausible_state; the
// rotary line is cleared when such a value was written into it, so a bad
// sample costs its own sub-block and no more.
#include "cedar/pan_wah_rotary.h"

#include <cmath>
#include <cstdint>

#include "cedar/cedar_conventions.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/trig_runs.h"

namespace qv {

namespace {

// One record for the five algorithms over the family state; each uses only
// its own items, all zero when the algorithm is selected.
struct PanWahRotaryState {
    double phase;       // cycles, [0, 1): pan, auto-wah, the rotary horn
    double drumPhase;   // cycles, [0, 1): the rotary drum
    float envelope;     // touch wah
    float ic1, ic2;     // wah filter integrators
    float hornSpeed;    // Hz
    float drumSpeed;    // Hz
    float lp1, lp2;     // rotary crossover
    std::uint32_t running;           // TRIGGERPAN: a sweep is under way
    std::uint32_t lastManualCounter;  // TRIGGERPAN
};

constexpr double kTwoPi = 6.283185307179586;
constexpr float kHalfPi = kCedarPi * 0.5f;

// The angle of a phase in cycles, taken in double and rounded once.
inline float angle(double cycles) { return static_cast<float>(cycles * kTwoPi); }

// v within [lo, hi]; NaN as lo.
inline float held(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// A rate in tenths of a hertz as cycles per sample. The rate is held to its
// table range (1..100) so every phase stays within [0, 1) with one wrap.
inline float rate_increment(float tenthsHz) { return held(tenthsHz, 1.0f, 100.0f) / 10.0f / 44100.0f; }

// phase + inc, less 1 when the sum reaches 1.
inline double advanced(double phase, float inc) {
    const double next = phase + static_cast<double>(inc);
    return next >= 1.0 ? next - 1.0 : next;
}

// TRIGGERPAN's decision, once per sub-block: a level crossing of the key
// (armed) or a change of the manual counter restarts the sweep.
void trigger(CedarContext* context, CedarChannel* channel, PanWahRotaryState* st) {
    const float* P = context->params;
    const int source = cedar_int(P[2]);
    // 10^(Threshold × 0.05), the exponent as that product: the quotient
    // Threshold / 20 rounds otherwise at some thresholds and sets the level
    // a few ulps higher there, where a key just above it must trigger.
    const float threshold = dsp::pow(10.0f, P[3] * 0.05f);
    std::uint32_t& armed = channel->integer[kCedarTriggerArmedSlot];
    const bool manualChanged = context->manualCounter != st->lastManualCounter;
    bool restart;
    if (context->keyPeak > threshold && source >= 0 && source <= 3) {
        restart = armed != 0 || manualChanged;
        armed = 0;
    } else {
        restart = manualChanged;
        armed = 1;
    }
    st->lastManualCounter = context->manualCounter;
    if (restart) {
        st->phase = 0.0;
        st->running = 1;
    }
}

// The wah's band-pass around the centre frequency given by the control value
// S in [0, 1]; k is 1/Q. Returns k × bp, unity gain at the centre.
struct Wah {
    float k;
    float depth;  // 3.3 × Depth / 127, in that order

    Wah(float resonance, float depthParam)
        // Resonance held to its range: below -9.56 the Q term would reach 0.
        // Depth too, so that 3.3 × Depth stays finite and the centre within
        // 250 Hz .. 2462 Hz.
        : k(1.0f / (0.7f + 9.3f * held(resonance, 0.0f, 127.0f) / 127.0f)),
          depth(3.3f * held(depthParam, 0.0f, 127.0f) / 127.0f) {}

    float centre(float control) const { return 250.0f * dsp::exp2(depth * control); }

    // The tangent gains and the denominators of a sub-block from its control
    // values: no recursion, so the loops vectorise (as two passes; joined,
    // the compiler keeps it scalar). g and den may be control.
    void coefficients(const float* control, float* g, float* den, unsigned n) const {
        // Held to 20..19845 Hz before the tangent, so that any Depth gives a
        // stable filter below Nyquist.
        for (unsigned i = 0; i < n; ++i) g[i] = held(centre(control[i]), 20.0f, 19845.0f);
        const float q = k;
        for (unsigned i = 0; i < n; ++i) {
            const float gi = dsp::tan(kCedarPi * g[i] / 44100.0f);
            g[i] = gi;
            den[i] = 1.0f + gi * (q + gi);
        }
    }

    // The recursive part, one sample at a time; out is k × bp.
    void run(const float* in, const float* g, const float* den, float* out, unsigned n, float& ic1,
             float& ic2) const {
        float s1 = ic1, s2 = ic2;
        for (unsigned i = 0; i < n; ++i) {
            const float bp = (s1 + g[i] * (in[i] - s2)) / den[i];
            const float lo = s2 + g[i] * bp;
            s1 = cedar_flush(2.0f * bp - s1);
            s2 = cedar_flush(2.0f * lo - s2);
            out[i] = k * bp;
        }
        ic1 = s1, ic2 = s2;
    }
};

void keep_wah_states(PanWahRotaryState* st) {
    if (!dsp::plausible_state(st->ic1) || !dsp::plausible_state(st->ic2)) st->ic1 = st->ic2 = 0.0f;
    if (!dsp::plausible_state(st->envelope)) st->envelope = 0.0f;
}

// The wah over a sub-block from its control values, the same on both sides.
void run_wah(const Wah& wah, const float* control, const float* in, float* outA, float* outB, unsigned n,
             PanWahRotaryState* st) {
    float g[kCedarSubBlock], den[kCedarSubBlock];
    wah.coefficients(control, g, den, n);
    wah.run(in, g, den, outA, n, st->ic1, st->ic2);
    for (unsigned i = 0; i < n; ++i) outB[i] = outA[i];
    keep_wah_states(st);
}

}  // namespace

void cedar_pan_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                       unsigned n) {
    auto* st = cedar_family_state<PanWahRotaryState>(channel);
    const float* P = context->params;
    const bool triggered = context->algorithm == 22;
    if (triggered) trigger(context, channel, st);
    const float inc = rate_increment(P[0]);
    const int mode = cedar_int(held(P[1], 0.0f, 2.0f));
    const float R = held(triggered ? P[4] : P[2], 0.0f, 127.0f) / 127.0f;

    if (n > kCedarSubBlock) n = kCedarSubBlock;  // the passes' buffers hold one sub-block

    // The phases first (a short sequential pass), then the sines, levels and
    // pan laws over the whole sub-block in plain loops the compiler can
    // vectorise.
    double u[kCedarSubBlock];
    double phase = st->phase;
    std::uint32_t running = st->running;
    // A wrap (or a sweep's end) comes at most once in a sub-block and only
    // the phases after it differ: the plain sum runs first, the steps that
    // test each sum again only when the last one reached 1 (the sums rise,
    // inc being positive). The sum alone is the shorter chain of steps a
    // sample must wait for.
    bool wrapped = false;
    if (!triggered || running) {
        for (unsigned i = 0; i < n; ++i) u[i] = phase, phase += static_cast<double>(inc);
        wrapped = phase >= 1.0;
        if (wrapped) phase = st->phase;
    }
    if (wrapped && !triggered) {
        for (unsigned i = 0; i < n; ++i) u[i] = phase, phase = advanced(phase, inc);
    } else if (wrapped) {
        for (unsigned i = 0; i < n; ++i) {
            u[i] = phase;
            if (running) {
                phase += static_cast<double>(inc);
                if (phase >= 1.0) phase = 0.0, running = 0;  // one cycle per trigger
            }
        }
    } else if (triggered && !running) {
        for (unsigned i = 0; i < n; ++i) u[i] = phase;
    }
    st->phase = phase;
    st->running = running;

    // The LFO's angles, their sines as positions and, but in mode 0, their
    // cosines as levels. Between wraps the angles only rise (R>L: fall), so
    // the runs take one reduction and one kernel per value where the first
    // and last angle share a quadrant.
    float theta[kCedarSubBlock], s[kCedarSubBlock], g[kCedarSubBlock];
    if (mode == 0) {
        for (unsigned i = 0; i < n; ++i) theta[i] = angle(u[i]);
        dsp::monotone_sin_run(theta, s, static_cast<int>(n));
    } else {
        // L>R starts at the A side; R>L mirrors it. The level dips on the
        // return sweep (phase 0.75).
        const float sign = mode == 2 ? -1.0f : 1.0f;
        for (unsigned i = 0; i < n; ++i) theta[i] = sign * (angle(u[i]) - kHalfPi);
        dsp::monotone_sin_cos_run(theta, s, g, static_cast<int>(n));
        for (unsigned i = 0; i < n; ++i) g[i] = 0.75f + 0.25f * g[i];
    }
    float pos[kCedarSubBlock], gain[kCedarSubBlock];
    for (unsigned i = 0; i < n; ++i) pos[i] = R * s[i];
    cedar_pan_gains(pos, gain, n);
    if (mode == 0) {
        // g = 1: R × g is R, so the level is one number for the sub-block.
        const float level = R + 1.0f - R;
        for (unsigned i = 0; i < n; ++i) cedar_pan(level * in[i], pos[i], gain[i], outA[i], outB[i]);
    } else {
        for (unsigned i = 0; i < n; ++i) {
            const float v = (R * g[i] + 1.0f - R) * in[i];
            cedar_pan(v, pos[i], gain[i], outA[i], outB[i]);
        }
    }
}

void cedar_autowah_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                           unsigned n) {
    auto* st = cedar_family_state<PanWahRotaryState>(channel);
    const float* P = context->params;
    const float inc = rate_increment(P[0]);
    const Wah wah(P[2], P[1]);
    if (n > kCedarSubBlock) n = kCedarSubBlock;  // the passes' buffers hold one sub-block
    double u[kCedarSubBlock];
    double phase = st->phase;
    for (unsigned i = 0; i < n; ++i) u[i] = phase, phase = advanced(phase, inc);
    st->phase = phase;
    float control[kCedarSubBlock];
    for (unsigned i = 0; i < n; ++i) control[i] = (dsp::sin(angle(u[i])) + 1.0f) * 0.5f;
    run_wah(wah, control, in, outA, outB, n, st);
}

void cedar_touchwah_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                            unsigned n) {
    auto* st = cedar_family_state<PanWahRotaryState>(channel);
    const float* P = context->params;
    const float threshold = P[0];
    const Wah wah(P[2], P[1]);
    const float attack = 1.0f - dsp::exp(-1.0f / (0.005f * 44100.0f));   // 5 ms
    const float release = 1.0f - dsp::exp(-1.0f / (0.1f * 44100.0f));   // 100 ms
    if (n > kCedarSubBlock) n = kCedarSubBlock;  // the passes' buffers hold one sub-block
    float control[kCedarSubBlock];
    float e = st->envelope;
    for (unsigned i = 0; i < n; ++i) {
        const float level = std::fabs(in[i]);
        e = cedar_flush(e + (level > e ? attack : release) * (level - e));
        control[i] = e;
    }
    st->envelope = e;
    // The filter opens over the 24 dB above the threshold.
    for (unsigned i = 0; i < n; ++i)
        control[i] = held((20.0f * dsp::log10(control[i] + 1e-9f) - threshold) / 24.0f, 0.0f, 1.0f);
    run_wah(wah, control, in, outA, outB, n, st);
}

void cedar_rotary_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                          unsigned n) {
    auto* st = cedar_family_state<PanWahRotaryState>(channel);
    const float* P = context->params;
    CedarDelayLine& line = channel->lines[0];
    // Rates held to their range so the speeds stay positive and the phases
    // within [0, 1) with one wrap.
    const float target = held(context->rotaryState > 0 ? P[1] : P[0], 1.0f, 100.0f) / 10.0f;
    const float T = held(P[2], 1.0f, 100.0f) / 10.0f;
    // 95 % of a new speed in about T seconds; the drum at half the rate.
    const float follow = 1.0f - dsp::exp(-3.0f / (T * 44100.0f));
    if (!(st->hornSpeed > 0.0f)) st->hornSpeed = st->drumSpeed = target;

    constexpr float kCrossover = 0.107724786f;  // 1 - exp(-2π 800 / 44100)
    float horn = st->hornSpeed, drum = st->drumSpeed, lp1 = st->lp1, lp2 = st->lp2;
    double hp = st->phase, dp = st->drumPhase;
    if (n > kCedarSubBlock) n = kCedarSubBlock;  // the passes' buffers hold one sub-block

    // The speeds and phases first (a short sequential pass), then the horn's
    // delays and levels and the drum's levels in loops that vectorise, then
    // the crossover and the line, sample by sample.
    double hps[kCedarSubBlock], dps[kCedarSubBlock];
    for (unsigned i = 0; i < n; ++i) {
        horn = horn + (target - horn) * follow;
        drum = drum + (target - drum) * follow * 0.5f;
        hps[i] = hp, dps[i] = dp;
        hp = advanced(hp, horn / 44100.0f);
        dp = advanced(dp, drum * 0.85f / 44100.0f);
    }
    // The horn: a Doppler read of the high band and its level, at two angles
    // a quarter turn apart for the two sides.
    float delay[2][kCedarSubBlock], level[2][kCedarSubBlock];
    for (int side = 0; side < 2; ++side) {
        for (unsigned i = 0; i < n; ++i) {
            const float a = angle(hps[i] + 0.25 * side);
            delay[side][i] = 44.1f + 11.025f * dsp::sin(a);  // 33..55 samples, inside the 512 line
            level[side][i] = 0.7f + 0.3f * dsp::cos(a);
        }
    }
    float drumA[kCedarSubBlock], drumB[kCedarSubBlock];
    for (unsigned i = 0; i < n; ++i) {
        drumA[i] = 0.8f + 0.2f * dsp::cos(angle(dps[i]));
        drumB[i] = 0.8f + 0.2f * dsp::cos(angle(dps[i] + 0.25));
    }

    bool writtenPlausible = true;
    for (unsigned i = 0; i < n; ++i) {
        const float x = in[i];
        lp1 = cedar_flush(lp1 + kCrossover * (x - lp1));
        lp2 = cedar_flush(lp2 + kCrossover * (lp1 - lp2));
        const float high = cedar_flush(x - lp2);
        writtenPlausible = writtenPlausible && dsp::plausible_state(high);
        line.push(high);
        float hornTerm[2];
        for (int side = 0; side < 2; ++side) {
            const float d = delay[side][i];
            const auto taps = static_cast<std::uint32_t>(d);
            const float fr = d - static_cast<float>(taps);
            const float t0 = line.tap(taps);
            hornTerm[side] = (t0 + fr * (line.tap(taps + 1) - t0)) * level[side][i];
        }
        outA[i] = lp2 * drumA[i] + hornTerm[0];
        outB[i] = lp2 * drumB[i] + hornTerm[1];
    }
    if (!dsp::plausible_state(lp1) || !dsp::plausible_state(lp2)) lp1 = lp2 = 0.0f;
    if (!writtenPlausible) line.clear();
    st->hornSpeed = horn, st->drumSpeed = drum, st->lp1 = lp1, st->lp2 = lp2;
    st->phase = hp, st->drumPhase = dp;
}

}  // namespace qv
