// The dynamics and tone family of the multi-effect: COMPRESSOR/LIMITER,
// EXPANDER and NOISE GATE (one path), DIGITAL EQ, DISTORTION and ENHANCER.
// Every algorithm is mono per channel: A and B carry the same signal. Each
// runs its recursions (detectors, envelopes, filters) in scalar passes and
// the pointwise maths (levels in dB, gains, saturation) in passes of their
// own over the sub-block.
#include "cedar/dynamics_family.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cedar/cedar_conventions.h"
#include "cedar/cedar_engine.h"
#include "dsp/biquad.h"
#include "dsp/decibels.h"
#include "dsp/envelope_follower.h"
#include "dsp/maths.h"

namespace qv {

namespace {

enum : int {
    kCompressor = 4,
    kDigitalEq = 11,
    kDistortion = 12,
    kEnhancer = 13,
    kExpander = 14,
    kNoiseGate = 20,
};

// The family record; every field is a float, so the record reads as an
// array for the end-of-call check. All zero after an algorithm change.
struct DynState {
    float meanSquare, reduction, gate;  // COMPRESSOR/LIMITER (reduction in dB)
    float envelope, gain, hold;         // EXPANDER and NOISE GATE (hold in samples)
    float eq[6];                        // DIGITAL EQ: z1, z2 of each section
    float section[2];                   // DISTORTION
    float lowpass, harmonics;           // ENHANCER
};
constexpr int kStateFloats = sizeof(DynState) / sizeof(float);
static_assert(sizeof(DynState) == kStateFloats * sizeof(float), "the record is floats only");

// The started flag of EXPANDER and NOISE GATE, in the first integer slot.
constexpr int kStartedSlot = 0;

inline float clamp127(float v) { return v >= 0.0f ? (v <= 127.0f ? v : 127.0f) : 0.0f; }

// A time in ms as the one-pole coefficient damp(1000 / (2π t)), that is
// 1 - exp(-1000 / (t × 44100)).
inline float time_coefficient(float ms) { return cedar_damping(1000.0f / (2.0f * kCedarPi * ms)); }

// Attack 0.1 ms × 1000^(v/127) (0.1 .. 100 ms), release 10 ms × 200^(v/127)
// (10 ms .. 2 s), v clamped to 0..127.
inline float attack_coefficient(float v) {
    return time_coefficient(0.1f * dsp::pow(1000.0f, clamp127(v) / 127.0f));
}
inline float release_coefficient(float v) {
    return time_coefficient(10.0f * dsp::pow(200.0f, clamp127(v) / 127.0f));
}

// Q in tenths: 0.5 below 5, else at most 10.
inline float q_of(float v) { return v < 5.0f ? 0.5f : (v < 100.0f ? v : 100.0f) / 10.0f; }

// One transposed direct form II step with both states flushed.
inline float section_step(const dsp::Biquad& f, float& z1, float& z2, float u) {
    const float y = dsp::biquad_step(f, z1, z2, u);
    z1 = cedar_flush(z1);
    z2 = cedar_flush(z2);
    return y;
}

// The fixed detector constants of the rate 44100 Hz.
constexpr float kMeanSquareCoefficient = 0.0022649765f;  // RMS averaging
constexpr float kGateOpenCoefficient = 0.022420585f;     // the compressor's gate opening
constexpr float kEnvelopeRise = 0.044338465f;            // expander and gate level detector
constexpr float kEnvelopeFall = 0.0011331439f;

void run_compressor(const float* p, DynState& s, const float* in, float* out, unsigned n) {
    const float threshold = p[0];
    const float ratio = p[1] >= 2.0f ? (p[1] <= 100.0f ? p[1] : 100.0f) : 2.0f;
    // At ratio 100 the slope stops short of 1, as the limiter always did.
    const float slope = ratio == 100.0f ? 0.999999f : 1.0f - 1.0f / ratio;
    const float outputGain = dsp::dbToGain(p[2]);
    const float attack = attack_coefficient(p[3]);
    const float release = release_coefficient(p[4]);
    const float gateThreshold = p[5];
    const bool gateOff = !(gateThreshold > -60.0f);
    const float gateRelease = release_coefficient(p[6]);
    const bool rms = cedar_int(p[7]) != 0;

    float level[kCedarSubBlock], factor[kCedarSubBlock];
    if (rms) {
        float ms = s.meanSquare;
        for (unsigned i = 0; i < n; ++i) {
            ms = cedar_flush(ms + kMeanSquareCoefficient * (in[i] * in[i] - ms));
            level[i] = ms;
        }
        s.meanSquare = ms;
        for (unsigned i = 0; i < n; ++i) level[i] = 10.0f * dsp::log10(level[i] + 1e-18f);
    } else {
        for (unsigned i = 0; i < n; ++i) level[i] = 20.0f * dsp::log10(std::fabs(in[i]) + 1e-9f);
    }
    float gate = s.gate;
    dsp::EnvelopeFollower reduction{s.reduction, attack, release};  // dB
    for (unsigned i = 0; i < n; ++i) {
        const float L = level[i];
        const float open = (gateOff || L > gateThreshold) ? 1.0f : 0.0f;
        gate = cedar_flush(gate + (gate < open ? kGateOpenCoefficient : gateRelease) * (open - gate));
        const float target = L > threshold ? slope * (L - threshold) : 0.0f;
        level[i] = reduction.step(target);  // left unflushed: it only sets a gain
        factor[i] = gateOff ? 1.0f : gate;
    }
    s.gate = gate;
    s.reduction = reduction.value;
    for (unsigned i = 0; i < n; ++i) out[i] = outputGain * in[i] * dsp::dbToGain(-level[i]) * factor[i];
}

// EXPANDER follows its own input and reduces by (Ratio - 1) dB per dB below
// Threshold, at most 80 dB; NOISE GATE follows the key and closes fully.
void run_expander(const CedarContext* context, CedarChannel* channel, DynState& s, const float* in, float* out,
                  unsigned n) {
    const float* p = context->params;
    const bool gate = context->algorithm == kNoiseGate;
    const float threshold = p[0];
    const float outputGain = dsp::dbToGain(p[2]);
    const float attack = attack_coefficient(p[3]);
    const float release = release_coefficient(p[4]);
    const float hold = clamp127(p[5]) / 127.0f * 0.5f * 44100.0f;
    const float depth = gate ? 0.0f : (p[1] < 2.0f ? 1.0f : (p[1] < 100.0f ? p[1] : 100.0f) - 1.0f);

    if (!(s.gain > 0.0f) && channel->integer[kStartedSlot] == 0) {
        channel->integer[kStartedSlot] = 1;
        s.gain = gate ? 0.0f : 1.0f;  // the expander starts open, the gate closed
    }
    const float* source = gate ? context->key : in;

    // Two recursions, the envelope and the gain, with the levels in dB and
    // the expander's curve between them as passes of selects that vectorise;
    // the gate closes fully and needs no curve. The sub-block goes in pieces
    // so that the envelope of one piece runs in the same loop as the gain of
    // the piece before it: the two chains then overlap instead of waiting for
    // each other. A NaN level (after a NaN or infinite sample) is below
    // every threshold and takes the full reduction, as the comparisons give.
    constexpr unsigned kPiece = 16;
    float level[kCedarSubBlock], below[kCedarSubBlock];
    float env = s.envelope, g = s.gain, counter = s.hold;
    const auto envelopeStep = [&](unsigned i) {
        const float x = std::fabs(source[i]);
        env = cedar_flush(env + (x > env ? kEnvelopeRise : kEnvelopeFall) * (x - env));
        level[i] = env;
    };
    // At or above the threshold the hold restarts; below it the hold runs
    // down to 0 and only then lets the gain fall to the curve.
    const auto gainStep = [&](unsigned i) {
        const bool above = level[i] >= threshold;
        const bool holding = counter > 0.0f;
        const float target = above ? 1.0f : (holding ? 1.0f : below[i]);
        counter = above ? hold : (holding ? counter - 1.0f : counter);
        g = cedar_flush(g + (target > g ? attack : release) * (target - g));
        below[i] = g;
    };
    using dsp::maths_detail::less;
    using dsp::maths_detail::pick;
    // Levels at or below this one reduce by 80 dB or more, the floor: it lies
    // 1 dB under the exact bound, far beyond the roundings of the reduction
    // for thresholds in the table's range. A NaN level is at the floor too.
    const float floorLevel = gate ? 0.0f : threshold - 80.0f / depth - 1.0f;
    // Envelopes at or above surelyAbove give levels at or above the
    // threshold, those at or below surelyUnder levels under the floor (the
    // gate: under the threshold), whatever the roundings of the dB pass: the
    // bounds lie 0.1 dB inside, and the dB pass errs by far less than that
    // for thresholds of the table's range (outside it, no bounds). A piece
    // wholly beyond one of them needs no levels in dB, only their tests.
    const bool bounded = threshold >= -60.0f && threshold <= 0.0f;
    const float surelyAbove = bounded ? dsp::dbToGain(threshold + 0.1f) : dsp::maths_detail::kInf;
    const float surelyUnder = bounded ? dsp::dbToGain((gate ? threshold : floorLevel) - 0.1f) : -1.0f;
    for (unsigned i = 0; i < n && i < kPiece; ++i) envelopeStep(i);
    for (unsigned at = 0; at < n; at += kPiece) {
        const unsigned end = n - at < kPiece ? n : at + kPiece;
        int anyNotAbove = 0, anyNotUnder = 0;
        for (unsigned i = at; i < end; ++i) {
            anyNotAbove |= !(level[i] >= surelyAbove);
            anyNotUnder |= !(level[i] <= surelyUnder);
        }
        int anyBelow = 0, anyNearFloor = 0;
        if (anyNotAbove == 0 || anyNotUnder == 0) {
            // Levels that pass or fail the gain's test as the dB values would.
            const float sure = anyNotAbove == 0 ? threshold : -dsp::maths_detail::kInf;
            for (unsigned i = at; i < end; ++i) level[i] = sure;
            anyBelow = anyNotAbove;
        } else {
            for (unsigned i = at; i < end; ++i) {
                level[i] = 20.0f * dsp::log10(std::fabs(level[i]) + 1e-9f);
                anyBelow |= !(level[i] >= threshold);  // the gain's test, NaN included
                anyNearFloor |= less(floorLevel, level[i]);
            }
        }
        // The curve is read only below the threshold, and there it is the
        // 80 dB floor unless the level is near it or higher: a piece wholly
        // at or above the threshold, or wholly under the floor (silence),
        // fills in a constant, as does the gate.
        if (anyBelow != 0 && anyNearFloor != 0 && !gate) {
            for (unsigned i = at; i < end; ++i) {
                const float reduction = -(threshold - level[i]) * depth;
                below[i] = dsp::dbToGainVector(pick(less(-80.0f, reduction), reduction, -80.0f));
            }
        } else {
            const float fill = anyBelow == 0 ? 1.0f : (gate ? 0.0f : dsp::dbToGainVector(-80.0f));
            for (unsigned i = at; i < end; ++i) below[i] = fill;
        }
        // The next piece is no longer than this one.
        const unsigned next = n - end < kPiece ? n - end : kPiece;
        for (unsigned j = 0; j < next; ++j) {
            envelopeStep(end + j);
            gainStep(at + j);
        }
        for (unsigned i = at + next; i < end; ++i) gainStep(i);
    }
    s.envelope = env;
    s.gain = g;
    s.hold = counter;
    for (unsigned i = 0; i < n; ++i) out[i] = outputGain * in[i] * below[i];
}

void run_digital_eq(const float* p, DynState& s, const float* in, float* out, unsigned n) {
    dsp::Biquad f[3];
    for (int k = 0; k < 3; ++k) cedar_peaking_biquad(&f[k], p[3 * k], p[3 * k + 1], q_of(p[3 * k + 2]));
    const float outputGain = dsp::dbToGain(p[9]);
    float z[6];
    for (int k = 0; k < 6; ++k) z[k] = s.eq[k];
    for (unsigned i = 0; i < n; ++i) {
        const float y1 = section_step(f[0], z[0], z[1], in[i]);
        const float y2 = section_step(f[1], z[2], z[3], y1);
        out[i] = outputGain * section_step(f[2], z[4], z[5], y2);
    }
    for (int k = 0; k < 6; ++k) s.eq[k] = z[k];
}

void run_distortion(const float* p, DynState& s, const float* in, float* out, unsigned n) {
    const float drive = dsp::dbToGain(p[0] >= 0.0f ? (p[0] <= 31.0f ? p[0] : 31.0f) / 31.0f * 40.0f : 0.0f);
    dsp::Biquad f;
    cedar_peaking_biquad(&f, 20.0f * dsp::pow(1000.0f, clamp127(p[1]) / 127.0f), p[2], q_of(p[3]));
    // At most 0.5 into the section whatever the drive. A NaN sample enters as
    // silence, so the section's states stay numbers and only that sample of
    // the sub-block is lost, not the rest of it.
    for (unsigned i = 0; i < n; ++i) out[i] = dsp::tanh(drive * (in[i] == in[i] ? in[i] : 0.0f)) * 0.5f;
    float z1 = s.section[0], z2 = s.section[1];
    for (unsigned i = 0; i < n; ++i) out[i] = section_step(f, z1, z2, out[i]);
    s.section[0] = z1;
    s.section[1] = z2;
}

void run_enhancer(const float* p, DynState& s, const float* in, float* out, unsigned n) {
    const float tune = 1000.0f * dsp::pow(10.0f, clamp127(p[1]) / 127.0f);
    const float tuneCoefficient = cedar_damping(tune);
    const float drive = dsp::dbToGain(p[0] >= 0.0f ? (p[0] <= 30.0f ? p[0] : 30.0f) : 0.0f);
    const float dampCoefficient = cedar_damping(20000.0f * dsp::exp2(-4.0f * clamp127(p[2]) / 127.0f));
    const float amount = clamp127(p[3]) / 127.0f;
    float high[kCedarSubBlock];
    float lp = s.lowpass;
    for (unsigned i = 0; i < n; ++i) {
        lp = cedar_flush(lp + tuneCoefficient * (in[i] - lp));
        high[i] = in[i] - lp;
    }
    s.lowpass = lp;
    for (unsigned i = 0; i < n; ++i) high[i] = dsp::tanh(drive * high[i]);
    float h = s.harmonics;
    for (unsigned i = 0; i < n; ++i) {
        h = cedar_flush(h + dampCoefficient * (high[i] - h));
        out[i] = in[i] + amount * h;
    }
    s.harmonics = h;
}

}  // namespace

void cedar_peaking_biquad(dsp::Biquad* out, float freq, float gainDb, float q) {
    const float A = dsp::pow(10.0f, gainDb / 40.0f);
    const float w = freq < 10.0f ? 2.0f * kCedarPi * 10.0f / 44100.0f
                                 : 2.0f * kCedarPi * (freq < 19845.0f ? freq : 19845.0f) / 44100.0f;
    *out = dsp::rbj_peaking(w, dsp::sin(w) / (2.0f * q), A);
}

void cedar_dyn_init(CedarContext*, CedarChannel*) {}

void cedar_dyn_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                       unsigned n) {
    if (n > kCedarSubBlock) n = kCedarSubBlock;  // the passes' buffers hold one sub-block
    const float* p = context->params;
    DynState* state = cedar_family_state<DynState>(channel);
    const DynState before = *state;
    std::uint32_t marksBefore[kCedarIntegerWords];
    std::memcpy(marksBefore, channel->integer, sizeof marksBefore);
    DynState s = before;
    switch (context->algorithm) {
        case kCompressor: run_compressor(p, s, in, outA, n); break;
        case kExpander:
        case kNoiseGate: run_expander(context, channel, s, in, outA, n); break;
        case kDigitalEq: run_digital_eq(p, s, in, outA, n); break;
        case kDistortion: run_distortion(p, s, in, outA, n); break;
        default: run_enhancer(p, s, in, outA, n); break;
    }
    for (unsigned i = 0; i < n; ++i) outB[i] = outA[i];
    // An infinite or NaN sample (or one so large that its square overflows)
    // leaves some state non-finite: the whole state then returns to what it
    // was before this call, the integer slots (the started flag) with the
    // record, so the fault stays within this sub-block and the detectors and
    // filters go on as if it had not come. (A flag left set over a record
    // put back to zero would start the expander closed.)
    const float* kept = reinterpret_cast<const float*>(&s);
    bool finite = true;
    for (int k = 0; k < kStateFloats; ++k) finite = finite && std::isfinite(kept[k]);
    *state = finite ? s : before;
    if (!finite) std::memcpy(channel->integer, marksBefore, sizeof marksBefore);
}

}  // namespace qv
