// The delay family of the multi-effect: DELAY>MONO, DELAY>MULTITAP,
// DELAY>PANNING, DELAY>PINGPONG, DELAY>STEREO, DELAY>XOVER and TAPE ECHO.
// Every echo leaves through a line read; the damping one-poles sit in the
// feedback paths only, so the first echo of a sample is never filtered.
#include <cstdint>
#include <cstring>

#include "cedar/cedar_conventions.h"
#include "cedar/cedar_engine.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"

namespace qv {

namespace {

enum : int {
    kDelayMono = 5,
    kDelayMultitap = 6,
    kDelayPanning = 7,
    kDelayPingpong = 8,
    kDelayStereo = 9,
    kDelayXover = 10,
    kTapeEcho = 49,
};

// Lengths asked of the pool: 1.5 s for every line, 1270 ms (Delay 127 of
// MULTITAP's 10 ms units) rounded up to 56448 for MULTITAP, and three 1.5 s
// spacings for PANNING.
constexpr unsigned kLineSamples = 66150;
constexpr unsigned kMultitapSamples = 56448;
constexpr unsigned kPanningSamples = 198450;

constexpr int kTaps = 8;  // MULTITAP's

// MULTITAP's tap delays and side gains, worked out again only when Delay,
// Width, Shape or Slope moves (they take nine powers and eight cosines).
struct MultitapTaps {
    std::uint32_t valid;    // 0 until a call has worked them out
    std::uint32_t key[4];   // the bits of P1..P4 they are for
    std::uint32_t d[kTaps];
    float gainA[kTaps], gainB[kTaps];
};

// The two damping states, copied to a local for a call (a local the size
// of the whole record would not stay in registers).
struct DelayState {
    float lp0;
    float lp1;
};

// The family record: the damping states, then MULTITAP's taps.
struct DelayRecord {
    DelayState damping;
    MultitapTaps taps;
};

// An input sample as the lines may hold it: an infinite, NaN or absurdly
// large one (beyond any real signal) enters as silence, so it can neither
// come back out of a line nor, summed with the feedback, overflow it. All
// else the lines hold stays within a fixed multiple of this bound, as every
// feedback gain is below 1.
inline float line_input(float x) { return dsp::storable_sample(x); }

// A one-pole damping step; its state flushed below the floor.
inline float damp_step(float& lp, float c, float x) {
    lp = cedar_flush(lp + c * (x - lp));
    return lp;
}

// Writes input + g fed[i] for the n samples of a call, then moves the
// line's write position past them.
void write_fed(CedarDelayLine& line, const float* in, float g, const float* fed, unsigned n) {
    float v[kCedarSubBlock];
    for (unsigned i = 0; i < n; ++i) v[i] = cedar_flush(line_input(in[i]) + g * fed[i]);
    cedar_ring_write(line, line.write, v, n);
    line.write += n;
}

// The n samples a tap at delay d gives over a call (d at least n).
inline void read_run(const CedarDelayLine& line, std::uint32_t d, float* out, unsigned n) {
    cedar_ring_read(line, line.write - d, out, n);
}

// clamp(v, 0, 127) / 127, the width law of PANNING, PINGPONG and XOVER.
inline float unit_of_127(float v) { return (v >= 0.0f ? (v <= 127.0f ? v : 127.0f) : 0.0f) / 127.0f; }

inline float clamp_pm10(float v) { return v >= -10.0f ? (v <= 10.0f ? v : 10.0f) : -10.0f; }

void run_mono(const float* p, CedarDelayLine& line, DelayState& s, const float* in, float* outA, float* outB,
              unsigned n) {
    const std::uint32_t d = cedar_samples(p[0], line.mask);
    const float g = cedar_feedback(p[1]);
    const float c = cedar_damping(p[2]);
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        const float y = line.tap(d);
        line.push(cedar_flush(x + g * damp_step(s.lp0, c, y)));
        outA[i] = y;
        outB[i] = y;
    }
}

void run_tape_echo(const float* p, CedarDelayLine& line, DelayState& s, const float* in, float* outA,
                   float* outB, unsigned n) {
    const std::uint32_t d1 = cedar_samples(p[0], line.mask);
    const std::uint32_t d2 = cedar_samples(p[1], line.mask);
    const std::uint32_t d3 = cedar_samples(p[2], line.mask);
    const float g = cedar_feedback(p[3]);
    const float c = cedar_damping(p[4]);
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        const float heads = line.tap(d1) + line.tap(d2) + line.tap(d3);
        line.push(cedar_flush(x + g * damp_step(s.lp0, c, heads / 3.0f)));
        // The three heads summed, not averaged: the tape's echoes add up.
        outA[i] = heads;
        outB[i] = heads;
    }
}

void multitap_taps(const float* p, std::uint32_t mask, MultitapTaps& t) {
    std::uint32_t key[4];
    std::memcpy(key, p, sizeof key);
    if (t.valid != 0 && std::memcmp(key, t.key, sizeof key) == 0) return;
    const float base = p[0] < 1.0f ? 10.0f : (p[0] < 127.0f ? p[0] : 127.0f) * 10.0f;
    const float power = dsp::pow(3.0f, clamp_pm10(p[2]) / 10.0f);
    const float width = p[1] >= 2.0f ? ((p[1] < 15.0f ? p[1] : 15.0f) - 2.0f) / 13.0f : 0.0f;
    const float slope = clamp_pm10(p[3]) / 10.0f;
    for (int m = 0; m < kTaps; ++m) {
        const float along = static_cast<float>(m) / 7.0f;
        t.d[m] = cedar_samples(base * dsp::pow(static_cast<float>(m + 1) / 8.0f, power), mask);
        const float level = slope < 0.0f ? 1.0f + 0.95f * slope * along : 1.0f - 0.95f * slope * (1.0f - along);
        const CedarSideGains side = cedar_side_gains(m % 2 == 0 ? -width : width);
        t.gainA[m] = level * side.a;
        t.gainB[m] = level * side.b;
    }
    std::memcpy(t.key, key, sizeof key);
    t.valid = 1;
}

void run_multitap(const float* p, CedarDelayLine& line, MultitapTaps& taps, const float* in, float* outA,
                  float* outB, unsigned n) {
    multitap_taps(p, line.mask, taps);
    const std::uint32_t* d = taps.d;
    const float* gainA = taps.gainA;
    const float* gainB = taps.gainB;
    const float g = cedar_feedback(p[4]);
    std::uint32_t nearest = d[0];
    for (int m = 1; m < kTaps; ++m) nearest = d[m] < nearest ? d[m] : nearest;
    // Where every tap lies at least a call back, no read meets a sample the
    // call writes: the call runs in passes over plain arrays (the reads, the
    // sums, the writes), each sample's operations in the same order as one
    // step at a time. (The damped delays keep one loop: their damping
    // recursion is the longest chain of a step, and the rest of the step
    // runs in its shadow, where passes would only add to it.)
    if (nearest >= n) {
        float t[kTaps][kCedarSubBlock];
        for (int m = 0; m < kTaps; ++m) read_run(line, d[m], t[m], n);
        for (unsigned i = 0; i < n; ++i) {
            float a = 0.0f, b = 0.0f;
            for (int m = 0; m < kTaps; ++m) {
                a += gainA[m] * t[m][i];
                b += gainB[m] * t[m][i];
            }
            outA[i] = a;
            outB[i] = b;
        }
        write_fed(line, in, g, t[kTaps - 1], n);
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        float t[kTaps];
        for (int m = 0; m < kTaps; ++m) t[m] = line.tap(d[m]);
        line.push(cedar_flush(x + g * t[kTaps - 1]));
        float a = 0.0f, b = 0.0f;
        for (int m = 0; m < kTaps; ++m) {
            a += gainA[m] * t[m];
            b += gainB[m] * t[m];
        }
        outA[i] = a;
        outB[i] = b;
    }
}

void run_panning(const float* p, CedarDelayLine& line, DelayState& s, const float* in, float* outA, float* outB,
                 unsigned n) {
    std::uint32_t d = cedar_samples(p[0], line.mask);
    if (std::uint64_t{d} * 3 > line.mask) d = line.mask / 3;  // three spacings fit the line
    const float J = cedar_feedback(p[1]);
    const float H = J * J;
    const float c = cedar_damping(p[2]);
    const float width = unit_of_127(p[4]);
    const CedarSideGains side = cedar_side_gains(cedar_int(p[3]) == 0 ? -width : width);  // Mode 0: "LCR"
    const float E = side.a, F = side.b;
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        const float t1 = line.tap(d), t2 = line.tap(2 * d), t3 = line.tap(3 * d);
        line.push(cedar_flush(x + J * damp_step(s.lp0, c, H * t3)));
        outA[i] = J * t2 + E * t1 + F * H * t3;
        outB[i] = J * t2 + F * t1 + E * H * t3;
    }
}

// Mid and side of the two line reads, the side scaled by the width.
inline void mid_side(float a, float b, float width, float& outA, float& outB) {
    const float mid = (a + b) / 2.0f;
    const float side = width * (a - b) / 2.0f;
    outA = mid + side;
    outB = mid - side;
}

void run_pingpong(const float* p, CedarDelayLine& left, CedarDelayLine& right, DelayState& s, const float* in,
                  float* outA, float* outB, unsigned n) {
    const std::uint32_t d = cedar_samples(p[0], left.mask);
    const float g = cedar_feedback(p[1]);
    const float c = cedar_damping(p[2]);
    const float width = unit_of_127(p[3]);
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        const float a = left.tap(d), b = right.tap(d);
        // Each line feeds the other; the input enters line 0 only.
        left.push(cedar_flush(x + g * damp_step(s.lp1, c, b)));
        right.push(cedar_flush(g * damp_step(s.lp0, c, a)));
        mid_side(a, b, width, outA[i], outB[i]);
    }
}

void run_stereo(const float* p, CedarDelayLine& left, CedarDelayLine& right, DelayState& s, const float* in,
                float* outA, float* outB, unsigned n) {
    const std::uint32_t dL = cedar_samples(p[0], left.mask);
    const std::uint32_t dR = cedar_samples(p[3], right.mask);
    const float gL = cedar_feedback(p[1]), gR = cedar_feedback(p[4]);
    const float cL = cedar_damping(p[2]), cR = cedar_damping(p[5]);
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        const float a = left.tap(dL), b = right.tap(dR);
        left.push(cedar_flush(x + gL * damp_step(s.lp0, cL, a)));
        right.push(cedar_flush(x + gR * damp_step(s.lp1, cR, b)));
        outA[i] = a;
        outB[i] = b;
    }
}

void run_xover(const float* p, CedarDelayLine& left, CedarDelayLine& right, DelayState& s, const float* in,
               float* outA, float* outB, unsigned n) {
    const std::uint32_t dL = cedar_samples(p[0], left.mask);
    const std::uint32_t dR = cedar_samples(p[3], right.mask);
    const float g = cedar_feedback(p[1]);
    const float c = cedar_damping(p[2]);
    const float width = unit_of_127(p[4]);
    for (unsigned i = 0; i < n; ++i) {
        const float x = line_input(in[i]);
        const float a = left.tap(dL), b = right.tap(dR);
        const float fromLeft = damp_step(s.lp0, c, a);
        const float fromRight = damp_step(s.lp1, c, b);
        // Crossed: each line recirculates the other's echo.
        left.push(cedar_flush(x + g * fromRight));
        right.push(cedar_flush(x + g * fromLeft));
        mid_side(a, b, width, outA[i], outB[i]);
    }
}

}  // namespace

void cedar_delay_init(CedarContext* context, CedarChannel* channel) {
    switch (context->algorithm) {
        case kDelayMono:
        case kTapeEcho:
            cedar_line_alloc(channel, &channel->lines[0], kLineSamples);
            break;
        case kDelayMultitap:
            cedar_line_alloc(channel, &channel->lines[0], kMultitapSamples);
            break;
        case kDelayPanning:
            cedar_line_alloc(channel, &channel->lines[0], kPanningSamples);
            break;
        default:
            cedar_line_alloc(channel, &channel->lines[0], kLineSamples);
            cedar_line_alloc(channel, &channel->lines[1], kLineSamples);
            break;
    }
}

void cedar_delay_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                         unsigned n) {
    const float* p = context->params;
    DelayRecord* record = cedar_family_state<DelayRecord>(channel);
    if (context->algorithm == kDelayMultitap) {
        // Undamped, and a call of its own: the locals below stay in registers
        // only while every loop that takes them is inlined.
        run_multitap(p, channel->lines[0], record->taps, in, outA, outB, n);
        return;
    }
    DelayState* state = &record->damping;
    // The lines and states as locals for the loop, written back after it.
    CedarDelayLine line0 = channel->lines[0], line1 = channel->lines[1];
    DelayState s = *state;
    switch (context->algorithm) {
        case kDelayMono: run_mono(p, line0, s, in, outA, outB, n); break;
        case kTapeEcho: run_tape_echo(p, line0, s, in, outA, outB, n); break;
        case kDelayPanning: run_panning(p, line0, s, in, outA, outB, n); break;
        case kDelayPingpong: run_pingpong(p, line0, line1, s, in, outA, outB, n); break;
        case kDelayStereo: run_stereo(p, line0, line1, s, in, outA, outB, n); break;
        default: run_xover(p, line0, line1, s, in, outA, outB, n); break;
    }
    channel->lines[0].write = line0.write;
    channel->lines[1].write = line1.write;
    // Only line reads feed the damping states, and the lines hold finite
    // values only; the check stays as the family's guard for its record.
    state->lp0 = dsp::kept_finite(s.lp0);
    state->lp1 = dsp::kept_finite(s.lp1);
}

}  // namespace qv
