#include "qv_damson/qv_damson.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "damson_circuits.h"
#include "dsp/biquad.h"
#include "dsp/biquad_pair.h"
#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/mix.h"
#include "dsp/one_pole.h"
#include "dsp/random.h"
#include "key_modulation.h"
#include "module_kit.h"

namespace {

namespace ladspa = qv::ladspa;
using qv::control;
using qv::kBounded;
using qv::kInteger;

enum Port {
    kInL, kInR, kOutL, kOutR,
    kCircuit, kDrive, kWet, kFilterType, kFilterFreq, kResonance, kDirt, kEqLow, kEqHigh, kEnvFreq, kEnvAttack,
    kEnvRelease, kLfoFreq, kLfoSpeed, kLfoWave, kFreqPan, kMix, kVolume,
};
constexpr int kFirstControl = kCircuit;
constexpr int kModTargetMax = 17;  // "Circuit" to "Volume (dB)"

// Drive, Filter freq, Env attack, Env release and LFO speed run at their own
// fallbacks (40, 100, 20, 60, 64), not at their hint defaults.
constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 18>{{
        control("Circuit", {kInteger | ladspa::kHintDefault1, 0.0f, 7.0f}, 1.0f),
        control("Drive", {kBounded | ladspa::kHintDefaultLow, 0.0f, 127.0f}, 40.0f),
        control("Wet (dB)", {kBounded | ladspa::kHintDefault0, -24.0f, 6.0f}, 0.0f),
        control("Filter type", {kInteger | ladspa::kHintDefault0, 0.0f, 7.0f}, 0.0f),
        control("Filter freq", {kBounded | ladspa::kHintDefaultHigh, 0.0f, 127.0f}, 100.0f),
        control("Resonance", {kBounded | ladspa::kHintDefault0, 0.0f, 127.0f}, 0.0f),
        control("Dirt", {kBounded | ladspa::kHintDefault0, 0.0f, 127.0f}, 0.0f),
        control("EQ low", {kBounded | ladspa::kHintDefault0, -64.0f, 63.0f}, 0.0f),
        control("EQ high", {kBounded | ladspa::kHintDefault0, -64.0f, 63.0f}, 0.0f),
        control("Env > freq", {kBounded | ladspa::kHintDefault0, -128.0f, 127.0f}, 0.0f),
        control("Env attack", {kBounded | ladspa::kHintDefaultLow, 0.0f, 127.0f}, 20.0f),
        control("Env release", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 127.0f}, 60.0f),
        control("LFO > freq", {kBounded | ladspa::kHintDefault0, -128.0f, 127.0f}, 0.0f),
        control("LFO speed", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 127.0f}, 64.0f),
        control("LFO wave", {kInteger | ladspa::kHintDefault0, 0.0f, 6.0f}, 0.0f),
        control("Freq pan", {kBounded | ladspa::kHintDefault0, -64.0f, 63.0f}, 0.0f),
        control("Mix (%)", {kBounded | ladspa::kHintDefaultMaximum, 0.0f, 100.0f}, 100.0f),
        control("Volume (dB)", {kBounded | ladspa::kHintDefault0, -24.0f, 12.0f}, 0.0f),
    }},
    qv::mod_ports(kModTargetMax)));
constexpr int kPortCount = static_cast<int>(kPorts.kCount);
constexpr int kControlCount = kPortCount - kFirstControl;
static_assert(kPortCount == 27);

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;

// Filter types and LFO waves by their control values.
enum FilterType { kFilterOff, kLowpass12, kLowpass6, kBandpass, kHighpass6, kHighpass12, kNotch, kPeak };
enum LfoWave { kTriangle, kSine, kSquare, kSaw, kExponential, kRamp, kRandom };

// Samples per chunk of the run's stage-by-stage passes.
constexpr int kChunk = 256;
// Floats in a vector register (SSE, NEON): the shaper's passes run in whole
// vectors of them.
constexpr int kLanes = 4;
// The swept filter's cutoff is recomputed every this many samples.
constexpr int32_t kCutoffInterval = 16;
// The cutoff's floor in octaves above 1 Hz: 2^3.3 = 9.85 Hz.
constexpr float kCutoffFloorOctave = 3.3f;

// Per-channel states, all cleared together at the end of a block.
enum State {
    kPreLow1, kPreLow2, kPreBell1, kPreBell2, kPreHigh1, kPreHigh2, kToneLow1, kToneLow2, kToneHigh1, kToneHigh2,
    kShaperIn,      // previous input of the (first) shaper stage
    kCascadeSmooth, // cascade: the smoothed first-stage output
    kCascadeIn,     // cascade: previous input of the hard second stage
    kPostLowpass, kDcIn, kDcOut,
    kIc1,           // band integrator, also the one-pole filters' state
    kIc2,           // low integrator
    kStateCount,
};

// The swept filter's per-channel coefficients, fixed at each cutoff update.
struct FilterCoeffs {
    float g, a1, a2, a3;
};

struct DamsonInstance {
    float* ports[kPortCount];
    unsigned long fs;
    // The random wave's generator, the instance's own: a shared one (the C
    // library's) takes a process-wide lock on the audio thread and moves with
    // every other caller, so no render of the wave would repeat. Seeded the
    // same in every instance and, like the held value, kept by activate.
    dsp::Pcg32 random;
    float cached[kControlCount];
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    dsp::Biquad preLow, preBell, preHigh, toneLow, toneHigh;
    float driveGain, wetGain, mix, volumeGain, postLowpass, postGain, dirtGain, dirtNorm, damping;
    float baseOctave, panOctaves, topOctave, envAttack, envRelease, envDepth, lfoDepth, lfoIncrement, dcPole;
    int32_t circuit, filterType, lfoWave;
    int32_t coefficientsValid, countdown;
    int32_t cutoffSet;  // the cutoff of settings that cannot move it is computed
    float state[2][kStateCount];
    float filterDamping;        // k as the last cutoff update took it
    FilterCoeffs filter[2];
    float level, lfoPhase, heldRandom, keyModEnvelope;
    // Scratch of one chunk: the dry inputs, the wet signal, the envelope's
    // peaks, and a shaper stage's inputs and their antiderivatives, each
    // channel's from the sample before the chunk on, padded to whole vectors.
    float dry[2][kChunk], wet[2][kChunk], peak[kChunk], shaperIn[2 * (kChunk + kLanes)],
        shaperF[2 * (kChunk + kLanes)];
};

// Any fixed seed: the same in every instance, so renders repeat.
constexpr uint64_t kRandomSeed = 0x515609u;  // the module's unique id
constexpr uint64_t kRandomStream = 0;

// The DC blocker's pole, 1 - 10 pi / fs for 5 Hz, is held inside the unit
// circle below about 16 Hz (see dsp::dc_block_coefficient).
ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    auto* d = qv::allocate_instance<DamsonInstance>(rate);
    if (!d) return nullptr;
    d->heldRandom = 0.3f;
    d->random = dsp::pcg32_seeded(kRandomSeed, kRandomStream);
    d->dcPole = dsp::dc_block_coefficient(rate);
    return d;
}

// Everything after the rate and the generator is cleared except the random
// wave's held value, so the random wave resumes from it and its draws go on.
void activate(ladspa::Handle h) {
    auto* d = static_cast<DamsonInstance*>(h);
    const float held = d->heldRandom;
    std::memset(reinterpret_cast<char*>(d) + offsetof(DamsonInstance, cached), 0,
                sizeof(DamsonInstance) - offsetof(DamsonInstance, cached));
    d->heldRandom = held;
    d->dcPole = dsp::dc_block_coefficient(d->fs);
}

// A cookbook design angle 2 pi f / fs with f held at most 0.45 fs.
float angle(float hz, unsigned long fs) { return dsp::design_angle(kTwoPi * hz, fs); }

// Slope-1 shelf alpha: sin w / sqrt 2.
float shelfAlpha(float w) { return dsp::sin(w) * 0.70710677f; }

// Shelf and bell amplitude A = 10^(dB / 40).
float amplitude(float db) { return dsp::dbToGain(0.5f * db); }

// 0.5 400^(x / 127) scaled: the envelope's time controls run 0.5 to 200 ms
// (attack) and 5 to 2000 ms (release).
float envelopeMs(float shortestMs, float control) { return shortestMs * dsp::pow(400.0f, control / 127.0f); }

// Set-up work, kept out of line: it runs only when a control changed.
[[gnu::noinline]] void refresh(DamsonInstance& d, const float* c) {
    const unsigned long fs = d.fs;
    const float rate = static_cast<float>(fs);
    const int circuit = qv::rounded(c[kCircuit - kFirstControl]);
    const damson::Circuit& row = damson::kCircuits[circuit];
    if (circuit != d.circuit || !d.coefficientsValid) {
        float w = angle(150.0f, fs);
        d.preLow = dsp::rbj_lowshelf(w, shelfAlpha(w), amplitude(row.lowShelfDb));
        w = angle(row.bellHz, fs);
        d.preBell = dsp::rbj_peaking(w, dsp::sin(w) / 1.6f, amplitude(row.bellDb));  // Q 0.8
        w = angle(3000.0f, fs);
        d.preHigh = dsp::rbj_highshelf(w, shelfAlpha(w), amplitude(row.highShelfDb));
        d.circuit = circuit;
    }
    const float drive = c[kDrive - kFirstControl];
    d.driveGain = dsp::dbToGain(row.driveMinDb + (row.driveMaxDb - row.driveMinDb) * drive / 127.0f) / row.scale;
    d.postLowpass = -dsp::expm1(-angle(row.lowpassHz, fs));
    d.postGain = row.scale * dsp::dbToGain(row.postDb);

    d.wetGain = dsp::dbToGain(c[kWet - kFirstControl]);
    d.mix = c[kMix - kFirstControl] / 100.0f;
    d.volumeGain = dsp::dbToGain(c[kVolume - kFirstControl]);
    d.filterType = qv::rounded(c[kFilterType - kFirstControl]);
    d.lfoWave = qv::rounded(c[kLfoWave - kFirstControl]);

    // Dirt 0 to 127 drives the filter input by 0 to 18 dB; tanh(D v) / D^0.7
    // keeps the louder drive settings roughly level.
    const float dirt = c[kDirt - kFirstControl];
    d.dirtGain = dirt > 0.0f ? dsp::dbToGain(dirt * 18.0f / 127.0f) : 0.0f;
    d.dirtNorm = dirt > 0.0f ? dsp::pow(d.dirtGain, 0.7f) : 1.0f;
    // k = 2 at Resonance 0 down to -0.04 at 127: the last stretch rings, held
    // by the band integrator's saturation.
    d.damping = 2.0f - 2.04f * dsp::pow(c[kResonance - kFirstControl] / 127.0f, 0.6f);
    // log2 of 20 1000^(x / 127) Hz: 20 Hz at 0, 20 kHz at 127.
    d.baseOctave = 4.321928f + 0.078470744f * c[kFilterFreq - kFirstControl];
    d.panOctaves = c[kFreqPan - kFirstControl] / 32.0f;
    d.topOctave = dsp::log2(0.45f * rate);

    // EQ -64 to 63 is -12 to +11.8125 dB.
    float w = angle(200.0f, fs);
    d.toneLow = dsp::rbj_lowshelf(w, shelfAlpha(w), amplitude(c[kEqLow - kFirstControl] * 12.0f / 64.0f));
    w = angle(2500.0f, fs);
    d.toneHigh = dsp::rbj_highshelf(w, shelfAlpha(w), amplitude(c[kEqHigh - kFirstControl] * 12.0f / 64.0f));

    d.envAttack = dsp::time_coefficient(envelopeMs(0.5f, c[kEnvAttack - kFirstControl]), fs);
    d.envRelease = dsp::time_coefficient(envelopeMs(5.0f, c[kEnvRelease - kFirstControl]), fs);
    d.envDepth = c[kEnvFreq - kFirstControl] * 5.0f / 128.0f;
    d.lfoDepth = c[kLfoFreq - kFirstControl] * 4.0f / 128.0f;
    // 0.02 to 20 Hz.
    d.lfoIncrement = 0.02f * dsp::pow(1000.0f, c[kLfoSpeed - kFirstControl] / 127.0f) / rate;

    std::memcpy(d.cached, c, sizeof d.cached);
    d.coefficientsValid = 1;
    d.countdown = 0;  // the cutoff follows at the next sample
    d.cutoffSet = 0;
}

// The LFO at phase p in [0, 1).
float lfoValue(int wave, float p, float held) {
    switch (wave) {
        case kTriangle: return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        case kSine: return dsp::sin(kTwoPi * p);
        case kSquare: return p < 0.5f ? 1.0f : -1.0f;
        case kSaw: return 1.0f - 2.0f * p;
        case kExponential: return 2.0f * dsp::expm1(4.0f * p) / 53.59815f - 1.0f;  // e^4 - 1 = 53.59815
        case kRamp: return 2.0f * p - 1.0f;
        default: return held;
    }
}

FilterCoeffs filterCoeffs(float octave, float k, float rate) {
    FilterCoeffs f;
    f.g = dsp::tan(kPi * dsp::exp2(octave) / rate);
    f.a1 = 1.0f / (1.0f + f.g * (f.g + k));
    f.a2 = f.g * f.a1;
    f.a3 = f.g * f.a2;
    return f;
}

// The cutoff from the envelope level (-48 to 0 dBFS sweeps 0 to 1) and the
// LFO, each channel offset by the pan and held within 9.85 Hz and 0.45 fs.
void updateCutoff(DamsonInstance& d, float level, float lfo) {
    float e = 0.0f;
    if (level > 1e-6f) e = std::fmin(std::fmax(20.0f * dsp::log10(level) / 48.0f + 1.0f, 0.0f), 1.0f);
    const float o = d.baseOctave + d.envDepth * e + d.lfoDepth * lfo;
    const float left = std::fmin(d.topOctave, std::fmax(o + d.panOctaves, kCutoffFloorOctave));
    const float right = std::fmin(d.topOctave, std::fmax(o - d.panOctaves, kCutoffFloorOctave));
    const float rate = static_cast<float>(d.fs);
    d.filterDamping = d.damping;
    d.filter[0] = filterCoeffs(left, d.damping, rate);
    d.filter[1] = filterCoeffs(right, d.damping, rate);
}

// ln cosh u, the antiderivative of tanh, without overflow:
// |u| + ln(1 + e^(-2|u|)) - ln 2, of `count` values u into F, in two passes
// that vectorise: the exponentials, then the logarithms. One pass for both
// made a body whose single chain was too long for the processor to overlap
// one vector's work with the next's. e^(-2|u|) lies in [0, 1], where the
// restricted forms give exp's and log1p's bits with fewer selects; a NaN u
// gives some value, never used, as no quotient next to a NaN input is
// selected.
void lnCosh(const float* __restrict u, float* __restrict F, int count) {
    for (int i = 0; i < count; ++i) F[i] = dsp::exp_nonpositive(-2.0f * std::fabs(u[i]));
    for (int i = 0; i < count; ++i) F[i] = std::fabs(u[i]) + dsp::log1p_unit(F[i]) - 0.6931472f;
}
float hardClip(float u) { return dsp::clampf(u, -1.0f, 1.0f); }
// Antiderivative of the hard clip: u^2 / 2 inside, |u| - 1/2 outside (and
// for NaN), by a select, so that a pass over a chunk vectorises.
float hardClipIntegral(float u) {
    const float a = std::fabs(u);
    return dsp::maths_detail::pick(dsp::maths_detail::lessEq(a, 1.0f), 0.5f * (u * u), a - 0.5f);
}

// The shapers' two curves f, each with its antiderivative over a pass.
struct SoftCurve {
    static float f(float u) { return dsp::tanh(u); }
    static void integrals(const float* u, float* F, int count) { lnCosh(u, F, count); }
};
struct HardCurve {
    static float f(float u) { return hardClip(u); }
    static void integrals(const float* u, float* F, int count) {
        for (int i = 0; i < count; ++i) F[i] = hardClipIntegral(u[i]);
    }
};

// A stage with curve f and antiderivative F over both channels of a chunk,
// in place, by first-order antiderivative anti-aliasing: the mean of f
// between the previous input u1 and this one u, (F(u) - F(u1)) / (u - u1);
// for inputs closer than 1e-4, where the quotient loses its precision, f at
// their midpoint. The inputs are u drive + bias (u itself where not Driven);
// `previous` holds each channel's last input. In passes without a
// recursion, so that they vectorise: F of every input, then every quotient;
// inputs closer than 1e-4 to the one before (or NaN) are rare and take their
// midpoint's f in a last pass that runs only when there is one. The two
// channels' inputs lie in v one after the other, each run of n + 1 padded to
// whole vectors (kLanes), so that F takes one pass over both with no
// remainder: a remainder's scalar exp and log cost as much as a vector's.
template <typename Curve, bool Driven>
[[gnu::noinline]] void antialiasedStage(float (*t)[kChunk], int n, float* previous[2], float drive, float bias,
                                        float* __restrict v, float* __restrict F) {
    const int stride = (n + kLanes) / kLanes * kLanes;  // n + 1 rounded up
    std::uint32_t varies[2];
    for (int c = 0; c < 2; ++c) {
        // A constant run (silence or DC: the circuit's bias alone): every
        // input is as close as can be to the one before, and f at their
        // midpoint is f of the value itself. Compared as bits, so -0 after
        // +0 is not constant.
        float* __restrict u = t[c];
        float* __restrict w = v + c * stride;
        w[0] = *previous[c];
        std::uint32_t changes = 0;
        const std::uint32_t first = std::bit_cast<std::uint32_t>(w[0]);
        for (int i = 0; i < n; ++i) {
            w[i + 1] = Driven ? u[i] * drive + bias : u[i];
            changes |= std::bit_cast<std::uint32_t>(w[i + 1]) ^ first;
        }
        *previous[c] = w[n];
        // Padding, its F unused: a fixed count of stores, as a loop to the
        // stride cost more to set up than it ran. Past the stride they land
        // in the right channel's run, which is written after.
        for (int k = 1; k < kLanes; ++k) w[n + k] = w[n];
        varies[c] = changes;
    }
    if ((varies[0] | varies[1]) != 0) Curve::integrals(v, F, 2 * stride);
    for (int c = 0; c < 2; ++c) {
        float* __restrict u = t[c];
        const float* __restrict w = v + c * stride;
        const float* __restrict G = F + c * stride;
        if (varies[c] == 0) {
            const float y = Curve::f(w[0]);
            for (int i = 0; i < n; ++i) u[i] = y;
            continue;
        }
        int close = 0;
        for (int i = 0; i < n; ++i) {
            // Divided always, selected after: a division under a condition
            // does not vectorise. A quotient by 0 is not selected.
            const float d = w[i + 1] - w[i];
            const float quotient = (G[i + 1] - G[i]) / d;
            const bool apart = __builtin_isgreaterequal(std::fabs(d), 1e-4f);  // quiet: NaN is close
            u[i] = dsp::maths_detail::pick(apart, quotient, 0.0f);
            close |= !apart;
        }
        if (close) {
            // The midpoints' f for the whole chunk, kept where the inputs are
            // close: a pass that vectorises, where a call per close sample
            // would not.
            for (int i = 0; i < n; ++i) {
                const float midpoint = Curve::f((w[i + 1] + w[i]) * 0.5f);
                const bool apart = __builtin_isgreaterequal(std::fabs(w[i + 1] - w[i]), 1e-4f);
                u[i] = dsp::maths_detail::pick(apart, u[i], midpoint);
            }
        }
    }
}

// The circuit's shaper over both channels of a chunk, in place, on the
// inputs t drive + bias.
void shape(DamsonInstance& d, int shaper, float (*t)[kChunk], int n, float drive, float bias) {
    float* v = d.shaperIn;
    float* F = d.shaperF;
    float* shaperIn[2] = {&d.state[0][kShaperIn], &d.state[1][kShaperIn]};
    if (shaper == damson::kHard) return antialiasedStage<HardCurve, true>(t, n, shaperIn, drive, bias, v, F);
    antialiasedStage<SoftCurve, true>(t, n, shaperIn, drive, bias, v, F);
    if (shaper == damson::kSoft) return;
    if (shaper == damson::kAsymmetric) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) t[c][i] = t[c][i] + 0.35f * std::fabs(t[c][i]);
        return;
    }
    // Cascade: a smoothed soft stage drives a hard stage 12 dB harder. Both
    // channels' smoothers in one loop, so that their recursions overlap.
    float ml = d.state[0][kCascadeSmooth], mr = d.state[1][kCascadeSmooth];
    for (int i = 0; i < n; ++i) {
        ml += 0.35f * (t[0][i] - ml);
        mr += 0.35f * (t[1][i] - mr);
        t[0][i] = 4.0f * ml;
        t[1][i] = 4.0f * mr;
    }
    d.state[0][kCascadeSmooth] = ml;
    d.state[1][kCascadeSmooth] = mr;
    float* cascadeIn[2] = {&d.state[0][kCascadeIn], &d.state[1][kCascadeIn]};
    antialiasedStage<HardCurve, false>(t, n, cascadeIn, 1.0f, 0.0f, v, F);
}

// After activation the shaper, the post low-pass and the DC blocker start as
// if silence had run through them for long: the circuit's bias is already
// shaped and blocked. Started from zero instead, the bias would step the
// DC blocker at the first sample and leave a 5 Hz thump (up to about -12 dBFS
// before the gains after it) that takes a quarter of a second to fall below
// -80 dB. Silence in then gives exactly 0 out.
void settleBias(DamsonInstance& d) {
    const damson::Circuit& row = damson::kCircuits[d.circuit];
    for (float* s : d.state) {
        s[kShaperIn] = row.bias;
        float y;
        if (row.shaper == damson::kHard) {
            y = hardClip(row.bias);
        } else {
            y = dsp::tanh(row.bias);
            if (row.shaper == damson::kAsymmetric) y = y + 0.35f * std::fabs(y);
            if (row.shaper == damson::kCascade) {
                s[kCascadeSmooth] = y;
                s[kCascadeIn] = 4.0f * y;
                y = hardClip(4.0f * y);
            }
        }
        s[kPostLowpass] = y;
        s[kDcIn] = y;
    }
}

// The swept filter of type Type: a trapezoidal one-pole (types 2, 4) or
// state-variable filter whose band integrator saturates as
// q / sqrt(1 + q^2 / 16), so that it stays below 4 however the resonance
// rings. The type as a template parameter: no mode test per sample. The
// band-pass gain max(k, 0.25) comes with k, fixed between cutoff updates: a
// call to fmaxf per sample spilled the loop's every state around it.
template <int Type>
[[gnu::always_inline]] inline float sweptFilter(const FilterCoeffs& f, float k, float bandGain, float x, float& ic1,
                                                float& ic2) {
    if constexpr (Type == kLowpass6 || Type == kHighpass6) {
        const float v = f.g * (x - ic1) / (1.0f + f.g);
        const float lp = ic1 + v;
        ic1 = lp + v;
        return Type == kLowpass6 ? lp : x - lp;
    } else {
        const float r = x - ic2;
        const float band = f.a1 * ic1 + f.a2 * r;
        const float low = ic2 + f.a2 * ic1 + f.a3 * r;
        const float high = x - k * band - low;
        const float q = 2.0f * band - ic1;
        ic1 = q / std::sqrt(1.0f + q * q / 16.0f);
        ic2 = 2.0f * low - ic2;
        if constexpr (Type == kLowpass12) return low;
        if constexpr (Type == kBandpass) return bandGain * band;
        if constexpr (Type == kHighpass12) return high;
        if constexpr (Type == kNotch) return x - k * band;
        return low - high;  // peak
    }
}

// The envelope follower and the LFO as they run from sample to sample,
// shared by both channels.
struct Modulators {
    float level, phase, held;
    dsp::Pcg32 random;
};

// Both channels of a chunk from their dry inputs x through the pre-emphasis
// and the shaper into t, stage by stage; the pre-emphasis runs the two
// channels as the two lanes of one vector: half the operations of two scalar
// recursions, with the same bits.
void saturateChunk(DamsonInstance& d, const float (*x)[kChunk], float (*t)[kChunk], int n) {
    const damson::Circuit& row = damson::kCircuits[d.circuit];
    const dsp::Biquad pre[3] = {d.preLow, d.preBell, d.preHigh};
    dsp::biquad_series_stereo_pair<3>(pre, d.state[0] + kPreLow1, d.state[1] + kPreLow1, x[0], x[1], t[0], t[1], n);
    shape(d, row.shaper, t, n, d.driveGain, row.bias);
}

// Two floats as the lanes of one vector (a pair of scalar operations on a
// target without vectors): the two channels' post filters step together,
// half the operations of two scalar recursions, with the same bits.
typedef float ChannelPair __attribute__((vector_size(8)));

// Both channels' post low-pass, DC blocker (input and output memories) and
// post gain, one sample at a time.
struct PostFilters {
    ChannelPair lowpass, dcIn, dcOut;
    ChannelPair a, R, post;

    explicit PostFilters(const DamsonInstance& d)
        : lowpass{d.state[0][kPostLowpass], d.state[1][kPostLowpass]},
          dcIn{d.state[0][kDcIn], d.state[1][kDcIn]},
          dcOut{d.state[0][kDcOut], d.state[1][kDcOut]},
          a{d.postLowpass, d.postLowpass},
          R{d.dcPole, d.dcPole},
          post{d.postGain, d.postGain} {}
    [[gnu::always_inline]] void step(float& l, float& r) {
        const ChannelPair x = {l, r};
        lowpass += a * (x - lowpass);
        dcOut = (lowpass - dcIn) + R * dcOut;
        dcIn = lowpass;
        const ChannelPair y = dcOut * post;
        l = y[0];
        r = y[1];
    }
    void keep(DamsonInstance& d) const {
        for (int c = 0; c < 2; ++c)
            d.state[c][kPostLowpass] = lowpass[c], d.state[c][kDcIn] = dcIn[c], d.state[c][kDcOut] = dcOut[c];
    }
};

// The post filters alone over both channels of a chunk, in place.
void postFilters(DamsonInstance& d, float (*t)[kChunk], int n) {
    PostFilters p(d);
    for (int i = 0; i < n; ++i) p.step(t[0][i], t[1][i]);
    p.keep(d);
}

// The post stage over both channels of a chunk, in place: the post filters
// (where Post; else t has been through them and Dirt already) and then,
// for a filter Type other than off, the swept filter; sample by sample in
// one loop, with the envelope follower, the LFO and the cutoff updates they
// drive, so that every recursion's chain overlaps the others' (the filter's,
// through a division and a square root, is the longest). The recursions run
// on copies of their states in locals, written back after the loop, so that
// no state goes through memory per sample. Out of line, as are the other
// passes that inline maths: within one large run the compiler stops
// inlining dsp::tanh and the filter step, and the loops then call them.
template <int Type, bool Post>
[[gnu::noinline]] void postChunk(DamsonInstance& d, float (*t)[kChunk], int n, Modulators& m, bool sweeping) {
    const float attack = d.envAttack, release = d.envRelease, increment = d.lfoIncrement;
    float* sl = d.state[0];
    float* sr = d.state[1];
    PostFilters post(d);
    float l1 = sl[kIc1], l2 = sl[kIc2], r1 = sr[kIc1], r2 = sr[kIc2];
    FilterCoeffs f[2] = {d.filter[0], d.filter[1]};
    float k = d.filterDamping, bandGain = std::fmax(k, 0.25f);
    int32_t countdown = d.countdown, cutoffSet = d.cutoffSet;
    float level = m.level, phase = m.phase, held = m.held;
    dsp::Pcg32 random = m.random;
    const float* peak = d.peak;
    for (int i = 0; i < n; ++i) {
        float yl = t[0][i], yr = t[1][i];
        if constexpr (Post) post.step(yl, yr);

        // Both steps, then the choice: from one level to the next runs a
        // subtraction, a product and a sum, and the comparison beside them.
        // The coefficient chosen first (by a mask, as whether noise rises or
        // falls is not predictable) put the comparison and the select ahead
        // of the product in that chain: slower even on noise, where this
        // branch mispredicts often.
        const float p = peak[i];
        const float step = p - level;
        const float up = level + attack * step, down = level + release * step;
        level = p > level ? up : down;
        phase += increment;
        if (phase >= 1.0f) {
            // The fractional part, not one subtraction: at low rates and
            // fast speeds the increment itself can exceed a cycle.
            phase -= std::floor(phase);
            // One draw per cycle, r uniform over 0 to 2^31 - 1: -1 to 1.
            held = 2.0f * static_cast<float>(dsp::pcg32_next31(random)) / 2147483648.0f - 1.0f;
        }

        if constexpr (Type != kFilterOff) {
            if (--countdown <= 0) {
                // Without an envelope or LFO depth the cutoff cannot move:
                // after its first update every later one would give the
                // same coefficients, so only that one runs.
                if (sweeping || !cutoffSet) {
                    updateCutoff(d, level, lfoValue(d.lfoWave, phase, held));
                    f[0] = d.filter[0];
                    f[1] = d.filter[1];
                    k = d.filterDamping;
                    bandGain = std::fmax(k, 0.25f);
                    cutoffSet = !sweeping;
                }
                countdown = kCutoffInterval;
            }
            yl = sweptFilter<Type>(f[0], k, bandGain, yl, l1, l2);
            yr = sweptFilter<Type>(f[1], k, bandGain, yr, r1, r2);
        }
        t[0][i] = yl;
        t[1][i] = yr;
    }
    post.keep(d);
    sl[kIc1] = l1, sl[kIc2] = l2, sr[kIc1] = r1, sr[kIc2] = r2;
    d.countdown = countdown;
    d.cutoffSet = cutoffSet;
    m = {level, phase, held, random};
}

template <bool Post>
void filterStage(DamsonInstance& d, float (*t)[kChunk], int n, Modulators& m, bool sweeping) {
    switch (d.filterType) {
        case kFilterOff: return postChunk<kFilterOff, Post>(d, t, n, m, sweeping);
        case kLowpass12: return postChunk<kLowpass12, Post>(d, t, n, m, sweeping);
        case kLowpass6: return postChunk<kLowpass6, Post>(d, t, n, m, sweeping);
        case kBandpass: return postChunk<kBandpass, Post>(d, t, n, m, sweeping);
        case kHighpass6: return postChunk<kHighpass6, Post>(d, t, n, m, sweeping);
        case kHighpass12: return postChunk<kHighpass12, Post>(d, t, n, m, sweeping);
        case kNotch: return postChunk<kNotch, Post>(d, t, n, m, sweeping);
        default: return postChunk<kPeak, Post>(d, t, n, m, sweeping);
    }
}

// Dirt over both channels of a chunk, in place: tanh(D v) / D^0.7.
[[gnu::noinline]] void dirt(const DamsonInstance& d, float (*t)[kChunk], int n) {
    const float D = d.dirtGain, norm = d.dirtNorm;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) t[c][i] = dsp::tanh(D * t[c][i]) / norm;
}

// From the shaper's output to the swept filter's. Dirt, a tanh per sample,
// runs in a pass of its own that vectorises, between the post filters and
// the rest of the post stage.
void postStage(DamsonInstance& d, float (*t)[kChunk], int n, Modulators& m, bool sweeping) {
    if (d.filterType == kFilterOff || d.dirtGain == 0.0f) return filterStage<true>(d, t, n, m, sweeping);
    postFilters(d, t, n);
    dirt(d, t, n);
    filterStage<false>(d, t, n, m, sweeping);
}

void run(ladspa::Handle h, unsigned long frames) {
    DamsonInstance& d = *static_cast<DamsonInstance*>(h);
    float c[kControlCount];
    if (!qv::begin_modulated_block(d.ports, kPorts, d.intake, kModTargetMax, d.fs, frames, d.keyModEnvelope, c)) return;
    if (qv::controls_changed(c, d.cached, kControlCount, d.coefficientsValid)) {
        const bool activated = !d.coefficientsValid;
        refresh(d, c);
        if (activated) settleBias(d);
    }

    const float* in[2] = {d.ports[kInL], d.ports[kInR]};
    float* out[2] = {d.ports[kOutL], d.ports[kOutR]};
    const bool sweeping = d.envDepth != 0.0f || d.lfoDepth != 0.0f;
    const float wet = d.wetGain, mix = d.mix, volume = d.volumeGain;

    // In chunks, each stage over the chunk before the next: the inputs are
    // copied first, so they may be the output buffers.
    for (unsigned long at = 0; at < frames; at += kChunk) {
        const int n = static_cast<int>(std::min<unsigned long>(kChunk, frames - at));
        float (*x)[kChunk] = d.dry;
        float (*t)[kChunk] = d.wet;
        // The copy and the envelope's peaks in one pass.
        const float* __restrict inL = in[0] + at;
        const float* __restrict inR = in[1] + at;
        float* __restrict xl = x[0];
        float* __restrict xr = x[1];
        float* __restrict peak = d.peak;
        for (int i = 0; i < n; ++i) {
            xl[i] = inL[i], xr[i] = inR[i];
            peak[i] = dsp::peak_of(std::fabs(inL[i]), inR[i]);
        }
        saturateChunk(d, x, t, n);
        Modulators m{d.level, d.lfoPhase, d.heldRandom, d.random};
        postStage(d, t, n, m, sweeping);
        d.level = m.level;
        d.lfoPhase = m.phase;
        d.heldRandom = m.held;
        d.random = m.random;

        const dsp::Biquad tone[2] = {d.toneLow, d.toneHigh};
        dsp::biquad_series_stereo_pair<2>(tone, d.state[0] + kToneLow1, d.state[1] + kToneLow1, t[0], t[1], t[0], t[1],
                                          n);
        // The host's outputs never overlap the instance's scratch: no
        // overlap tests before the pass.
        for (int ch = 0; ch < 2; ++ch) {
            float* __restrict y = out[ch] + at;
            const float* __restrict dry = x[ch];
            const float* __restrict shaped = t[ch];
            for (int i = 0; i < n; ++i) y[i] = volume * dsp::dry_wet(dry[i], wet * shaped[i], mix);
        }
    }

    // A decayed level below 1e-20 sets no cutoff (the sweep starts at 1e-6)
    // and is flushed; one made non-finite is cleared.
    d.level = dsp::kept_above(d.level, dsp::kPeakFloor);
    dsp::keep_states(&d.state[0][0], 2 * kStateCount);
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kDamsonModuleId, "qv_damson", ladspa::kPropertyHardRtCapable, "QV Damson", "Ferrowick",
                          kPorts, {instantiate, qv::connect_port<DamsonInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_damson_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}
