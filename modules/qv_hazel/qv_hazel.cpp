#include "qv_hazel.h"

#include <cmath>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/one_pole.h"
#include "dsp/soft_knee.h"
#include "dsp/tanh_block.h"
#include "key_modulation.h"
#include "module_kit.h"

namespace {

namespace ladspa = qv::ladspa;
using qv::control;
using qv::kBounded;
using qv::kInteger;
using qv::kToggle;

enum Port {
    kInL, kInR, kOutL, kOutR,
    kDrive, kHpf, kOutput, kThreshold, kRatio, kAttack, kRelease, kEqFirst, kScEq, kBassHz, kBassDb, kLowMidDb,
    kLowMidHz, kHighMidHz, kHighMidDb, kTrebleHz, kTrebleDb, kHighQ, kBypass,
};
constexpr int kFirstControl = kDrive;
constexpr int kModTargetMax = 18;  // Drive to Bypass

constexpr int kLog = kBounded | ladspa::kHintLogarithmic;

// The geometric defaults run at four significant digits.
constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 19>{{
        control("Drive", {kBounded | ladspa::kHintDefaultLow, 0.0f, 10.0f}, 2.5f),
        control("HPF (Hz, <30 off)", {kBounded | ladspa::kHintDefaultMinimum, 20.0f, 140.0f}, 20.0f),
        control("Output (dB)", {kBounded | ladspa::kHintDefaultMiddle, -20.0f, 20.0f}, 0.0f),
        control("Threshold (dB)", {kBounded | ladspa::kHintDefaultMaximum, -30.0f, 20.0f}, 20.0f),
        control("Ratio", {kBounded | ladspa::kHintDefaultLow, 1.0f, 20.0f}, 5.75f),
        control("Attack (ms)", {kLog | ladspa::kHintDefaultMiddle, 2.0f, 200.0f}, 20.0f),
        control("Release (ms)", {kLog | ladspa::kHintDefaultMiddle, 100.0f, 5000.0f}, 707.1f),
        control("EQ Before Comp", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("SC EQ", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Bass Hz (15,30,60,150)", {kInteger | ladspa::kHintDefault1, 0.0f, 3.0f}, 1.0f),
        control("Bass (dB)", {kBounded | ladspa::kHintDefaultMiddle, -24.0f, 24.0f}, 0.0f),
        control("Low Mid (dB)", {kBounded | ladspa::kHintDefaultMiddle, -16.0f, 16.0f}, 0.0f),
        control("Low Mid (Hz)", {kLog | ladspa::kHintDefaultMiddle, 30.0f, 4500.0f}, 367.4f),
        control("High Mid (Hz)", {kLog | ladspa::kHintDefaultMiddle, 200.0f, 20000.0f}, 2000.0f),
        control("High Mid (dB)", {kBounded | ladspa::kHintDefaultMiddle, -16.0f, 16.0f}, 0.0f),
        control("Treble Hz (10k,15k,20k,32k)", {kInteger | ladspa::kHintDefault1, 0.0f, 3.0f}, 1.0f),
        control("Treble (dB)", {kBounded | ladspa::kHintDefaultMiddle, -20.0f, 20.0f}, 0.0f),
        control("High Q", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Bypass", {kToggle, 0.0f, 1.0f}, 0.0f),
    }},
    qv::mod_ports(kModTargetMax)));
constexpr int kPortCount = static_cast<int>(kPorts.kCount);
constexpr int kControlCount = kPortCount - kFirstControl;

const float kBassHzTable[4] = {15.0f, 30.0f, 60.0f, 150.0f};
const float kTrebleHzTable[4] = {10000.0f, 15000.0f, 20000.0f, 32000.0f};

constexpr float kTwoPi = 6.2831855f;
constexpr float kKneeDb = 6.0f;
constexpr float kMaxReductionDb = 60.0f;
// u + 0.08 u^2 turns at u = -1 / 0.16; below it the curve would fold back
// and rectify the signal, so u is held at that vertex.
constexpr float kDriveQuadratic = 0.08f;
constexpr float kDriveVertex = -6.25f;
constexpr float kMinusOneTwentiethLog2Of10 = -0.16609640f;  // 10^(-e/20) = 2^(-0.1661 e)

enum Section { kBass, kLowMid, kHighMid, kTreble, kScBell1, kScBell2, kSections };

// Per channel: s1, s2 of each biquad; then high-pass x', y'; drive s', y'.
struct ChannelState {
    float biquad[kSections][2];
    float hpX, hpY, driveS, driveY;
};
constexpr int kChannelStates = 16;
static_assert(sizeof(ChannelState) == kChannelStates * sizeof(float), "plain floats, cleared as one array");

// Frames per pass of the run: the pointwise passes work on scratch arrays of
// this length in the instance record.
constexpr int kChunk = 128;

struct HazelInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    dsp::Biquad section[kSections];
    float driveGain, invDrive, hpCoeff, outputGain, threshold, slope, attackCoeff, releaseCoeff, dcCoeff;
    float quietBound;  // detector samples all below it in magnitude reduce nothing
    ChannelState ch[2];
    float e;  // gain reduction, dB
    int32_t coefficientsValid, driveOn, hpOn, eqFirst, scEq, bypass;
    float keyModEnvelope;
    // Scratch of one chunk: the signal the compressor reduces (the channels
    // one after the other) and per channel the detector's signal where its
    // bells filter it; per frame the target reduction, then the reduction,
    // then the gain; both channels' drive tanh arguments with the samples
    // dsp::tanh_scaled_block packs and their indexes.
    float signal[2 * kChunk], detector[2][kChunk], reduction[kChunk];
    float driveArg[2 * kChunk], packed[2 * kChunk + 8];
    int packedIndex[2 * kChunk];
};

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    auto* h = qv::allocate_instance<HazelInstance>(rate);
    if (!h) return nullptr;
    // 1 - 10 pi / fs, a 5 Hz pole, held at 0 below a rate of 10 pi Hz so it
    // never leaves the unit circle.
    h->dcCoeff = dsp::dc_block_coefficient(rate);
    return h;
}

void activate(ladspa::Handle handle) {
    auto* h = static_cast<HazelInstance*>(handle);
    std::memset(h->ch, 0, sizeof h->ch);
    h->e = 0.0f;
    h->coefficientsValid = 0;
}

float value(const float* c, Port p) { return c[p - kFirstControl]; }

// 1 - exp(-1000 / (fs T)) for T in ms, as -expm1 of the project's own maths,
// which gives the same bits on every target.
float follower_coefficient(float ms, unsigned long fs) {
    return -dsp::expm1(-1000.0f / (ms * static_cast<float>(fs)));
}

dsp::Biquad peaking(float w, float q, float db) {
    return dsp::rbj_peaking(w, dsp::sin(w) / q, dsp::pow(10.0f, db / 40.0f));
}

void refresh(HazelInstance& h, const float* c) {
    const unsigned long fs = h.fs;
    const float q = value(c, kHighQ) >= 0.5f ? 4.0f : 1.4f;  // bell Q 2 or 0.7
    // design_angle holds every design frequency at 0.45 fs.
    const float wBass = dsp::design_angle(kTwoPi * kBassHzTable[qv::rounded(value(c, kBassHz))], fs);
    const float wTreble = dsp::design_angle(kTwoPi * kTrebleHzTable[qv::rounded(value(c, kTrebleHz))], fs);
    const float wLow = dsp::design_angle(kTwoPi * value(c, kLowMidHz), fs);
    const float wHigh = dsp::design_angle(kTwoPi * value(c, kHighMidHz), fs);
    constexpr float kShelfAlpha = 0.70710677f;  // slope 1
    h.section[kBass] = dsp::rbj_lowshelf(wBass, dsp::sin(wBass) * kShelfAlpha,
                                          dsp::pow(10.0f, value(c, kBassDb) / 40.0f));
    h.section[kLowMid] = peaking(wLow, q, value(c, kLowMidDb));
    h.section[kHighMid] = peaking(wHigh, q, value(c, kHighMidDb));
    h.section[kTreble] = dsp::rbj_highshelf(wTreble, dsp::sin(wTreble) * kShelfAlpha,
                                             dsp::pow(10.0f, value(c, kTrebleDb) / 40.0f));
    // The detector's bells always boost, by the magnitude of the audio bells' gains.
    h.section[kScBell1] = peaking(wLow, q, std::fabs(value(c, kLowMidDb)));
    h.section[kScBell2] = peaking(wHigh, q, std::fabs(value(c, kHighMidDb)));

    const float hpf = value(c, kHpf);
    h.hpOn = hpf >= 30.0f;
    h.hpCoeff = dsp::exp(-dsp::design_angle(kTwoPi * hpf, fs));

    const float drive = value(c, kDrive);
    h.driveOn = drive > 0.0f;
    h.driveGain = dsp::pow(10.0f, 1.2f * drive / 20.0f);  // 0 to 12 dB
    h.invDrive = 1.0f / (0.9f * h.driveGain);

    h.threshold = value(c, kThreshold) - 10.0f;
    // The knee starts at threshold - 3 dB; the bound lies 1 dB below it, far
    // beyond the few ulps by which the level's logarithm may err.
    h.quietBound = dsp::pow(10.0f, (h.threshold - 0.5f * kKneeDb - 1.0f) / 20.0f);
    h.slope = 1.0f - 1.0f / value(c, kRatio);
    h.attackCoeff = follower_coefficient(value(c, kAttack), fs);
    h.releaseCoeff = follower_coefficient(value(c, kRelease), fs);
    h.outputGain = dsp::pow(10.0f, value(c, kOutput) / 20.0f);

    h.eqFirst = value(c, kEqFirst) >= 0.5f;
    h.scEq = value(c, kScEq) >= 0.5f;
    h.bypass = value(c, kBypass) >= 0.5f;
    std::memcpy(h.cached, c, sizeof h.cached);
    h.coefficientsValid = 1;
}

// The argument of the drive stage's tanh: unity gain for small signals, the
// square term makes it asymmetric. Pointwise, so a loop of it vectorises; the
// tanh and the scaling by 1 / (0.9 g) follow in dsp::tanh_scaled_block, its
// DC blocker in the recursive pass.
inline float driveArgument(float driveGain, float x) {
    // fmax by a quiet comparison and a mask, which vectorise: a NaN product
    // takes the vertex.
    const float product = driveGain * x;
    const float u = dsp::maths_detail::pick(__builtin_isgreater(product, kDriveVertex), product, kDriveVertex);
    return 0.9f * (u + kDriveQuadratic * (u * u));
}

// The filters' coefficients and switches, copied into the run's locals so
// that the loops keep them in registers rather than reloading them after each
// store to a buffer.
struct Chain {
    dsp::Biquad section[kSections];
    float dcCoeff, hpCoeff;
    bool driveOn, hpOn, eqFirst, scEq;
};

// Bass shelf, the two bells unless they serve the detector, treble shelf,
// over a chunk of both channels from x to y (which may be x); the sections of
// 0 dB pass through where that is exact (the treble shelf, often above a
// quarter of the rate, while no sample is -0, tiny or huge).
void equalise(const Chain& k, ChannelState& sL, ChannelState& sR, float* const* x, float* const* y, int n) {
    if (!k.scEq) {
        dsp::biquad_series_stereo_plain<4>(k.section, &sL.biquad[kBass][0], &sR.biquad[kBass][0], x[0], x[1], y[0],
                                           y[1], n);
        return;
    }
    const dsp::Biquad f[2] = {k.section[kBass], k.section[kTreble]};
    float l[4] = {sL.biquad[kBass][0], sL.biquad[kBass][1], sL.biquad[kTreble][0], sL.biquad[kTreble][1]};
    float r[4] = {sR.biquad[kBass][0], sR.biquad[kBass][1], sR.biquad[kTreble][0], sR.biquad[kTreble][1]};
    dsp::biquad_series_stereo_plain<2>(f, l, r, x[0], x[1], y[0], y[1], n);
    sL.biquad[kBass][0] = l[0], sL.biquad[kBass][1] = l[1], sL.biquad[kTreble][0] = l[2], sL.biquad[kTreble][1] = l[3];
    sR.biquad[kBass][0] = r[0], sR.biquad[kBass][1] = r[1], sR.biquad[kTreble][0] = r[2], sR.biquad[kTreble][1] = r[3];
}

// One channel's recursions before the EQ, for one sample: the drive's DC
// blocker (v is the drive curve's output when the drive is on), then the
// high-pass.
[[gnu::always_inline]] inline float prefilter(const Chain& k, ChannelState& s, float v) {
    if (k.driveOn) {
        s.driveY = (v - s.driveS) + k.dcCoeff * s.driveY;
        s.driveS = v;
        v = s.driveY;
    }
    if (k.hpOn) {
        s.hpY = k.hpCoeff * (s.hpY + (v - s.hpX));  // the difference first: a held DC leaves no residue
        s.hpX = v;
        v = s.hpY;
    }
    return v;
}

// Whether any detector sample of the chunk reaches the bound in magnitude
// (quiet comparisons: a NaN sample sets no level).
bool anyReaches(const float* dL, const float* dR, int n, float bound) {
    int reaches = 0;
    for (int i = 0; i < n; ++i) {
        reaches |= __builtin_isgreaterequal(std::fabs(dL[i]), bound);
        reaches |= __builtin_isgreaterequal(std::fabs(dR[i]), bound);
    }
    return reaches != 0;
}

// The compressor's target reductions for a chunk of detector samples: the
// linked level (fmax, which skips a NaN, by comparisons), in dB above 1e-6
// and -120 dB at or below it (or for two NaN samples), through the soft knee;
// an infinite level at ratio 1 gives inf * 0, which counts as no reduction.
// Every value computed and one selected, so that the loop vectorises;
// log10_normal, exact for the finite levels above 1e-6, is given 1 in place
// of the others.
void reductionTargets(const float* dL, const float* dR, float* t, int n, float threshold, float slope) {
    using dsp::maths_detail::pick;
    for (int i = 0; i < n; ++i) {
        const float a = std::fabs(dL[i]), b = std::fabs(dR[i]);
        const float level = pick(__builtin_isgreater(a, b) | (b != b), a, b);
        const bool audible = __builtin_isgreater(level, 1e-6f);
        const float db = 20.0f * dsp::log10_normal(pick(audible, level, 1.0f));
        const float levelDb = pick(audible, pick(level == dsp::maths_detail::kInf, level, db), -120.0f);
        const float target = dsp::soft_knee_gain_select(levelDb, threshold, kKneeDb, slope);
        t[i] = pick(__builtin_isgreaterequal(target, 0.0f), target, 0.0f);
    }
}

void run(ladspa::Handle handle, unsigned long frames) {
    HazelInstance& h = *static_cast<HazelInstance*>(handle);
    float c[kControlCount];
    if (!qv::begin_modulated_block(h.ports, kPorts, h.intake, kModTargetMax, h.fs, frames, h.keyModEnvelope, c)) return;
    if (qv::controls_changed(c, h.cached, kControlCount, h.coefficientsValid)) refresh(h, c);
    const float* in[2] = {h.ports[kInL], h.ports[kInR]};
    float* out[2] = {h.ports[kOutL], h.ports[kOutR]};

    if (h.bypass) {  // the inputs, bit for bit; the reduction holds
        for (unsigned long i = 0; i < frames; ++i) {
            const float l = in[0][i], r = in[1][i];
            out[0][i] = l;
            out[1][i] = r;
        }
        return;
    }

    // Per chunk, stage by stage: the drive curve, the levels in dB with their
    // targets, and the gains in passes that vectorise; the filters (both
    // channels in one loop, so that their recursions overlap, on local
    // states) and the reduction's envelope in scalar passes of their own.
    float e = h.e;
    const float driveGain = h.driveGain, invDrive = h.invDrive, outputGain = h.outputGain;
    Chain chain;
    std::memcpy(chain.section, h.section, sizeof chain.section);
    chain.dcCoeff = h.dcCoeff;
    chain.hpCoeff = h.hpCoeff;
    chain.driveOn = h.driveOn != 0;
    chain.hpOn = h.hpOn != 0;
    chain.eqFirst = h.eqFirst != 0;
    chain.scEq = h.scEq != 0;
    for (unsigned long at = 0; at < frames; at += kChunk) {
        const int n = static_cast<int>(frames - at < kChunk ? frames - at : kChunk);
        // The right channel right after the left: the drive's tanh takes
        // both in one call, which packs its rare large arguments once.
        float* signal[2] = {h.signal, h.signal + n};
        if (chain.driveOn) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* x0 = in[ch] + at;
                float* arg = h.driveArg + ch * n;
                for (int i = 0; i < n; ++i) arg[i] = driveArgument(driveGain, x0[i]);
            }
            dsp::tanh_scaled_block(h.driveArg, h.signal, 2 * n, invDrive, h.packed, h.packedIndex);
        } else {
            for (int ch = 0; ch < 2; ++ch) {
                const float* x0 = in[ch] + at;
                float* x = signal[ch];
                for (int i = 0; i < n; ++i) x[i] = x0[i];
            }
        }
        ChannelState sL = h.ch[0], sR = h.ch[1];
        if (chain.driveOn || chain.hpOn) {
            for (int i = 0; i < n; ++i) {
                signal[0][i] = prefilter(chain, sL, signal[0][i]);
                signal[1][i] = prefilter(chain, sR, signal[1][i]);
            }
        }
        if (chain.eqFirst) equalise(chain, sL, sR, signal, signal, n);
        const float* dL = signal[0];
        const float* dR = signal[1];
        if (chain.scEq) {
            // The detector's bells, which pass through where they are flat.
            float* yL = h.detector[0];
            float* yR = h.detector[1];
            dsp::biquad_series_stereo_plain<2>(&chain.section[kScBell1], &sL.biquad[kScBell1][0],
                                               &sR.biquad[kScBell1][0], dL, dR, yL, yR, n);
            dL = yL;
            dR = yR;
        }

        // With no reduction held and every detector sample below the knee by
        // a margin, every target is 0 and the reduction stays exactly +0: its
        // gain 2^0 is 1, and the levels, the envelope and the gains are known.
        const float* r = h.reduction;
        const bool unreduced = e == 0.0f && !std::signbit(e) &&
                               dsp::exp2_moderate(kMinusOneTwentiethLog2Of10 * 0.0f) == 1.0f &&
                               !anyReaches(dL, dR, n, h.quietBound);
        if (unreduced) {
            r = nullptr;
        } else {
            // The targets in a pass that vectorises, the envelope in a scalar
            // one whose chain of dependent operations is only its own, then
            // the gains (exp2_moderate gives exp2's bits: the reduction stays
            // within [0, 60] up to a rounding, its argument within 10).
            float* g = h.reduction;
            const float threshold = h.threshold, slope = h.slope, attack = h.attackCoeff, release = h.releaseCoeff;
            reductionTargets(dL, dR, g, n, threshold, slope);
            for (int i = 0; i < n; ++i) {
                const float target = g[i];
                if (target > e) {
                    e += attack * (target - e);
                } else {
                    e += (release / (1.0f + 0.1f * e)) * (target - e);  // half speed at 10 dB
                }
                // A branch the reduction's own dependent operations need not
                // wait for, as a minimum would (the empty statement keeps the
                // compiler from making it one).
                if (__builtin_expect(!(e < kMaxReductionDb), 0)) {
                    e = kMaxReductionDb;
                    asm volatile("");
                }
                g[i] = e;
            }
            for (int i = 0; i < n; ++i) g[i] = dsp::exp2_moderate(kMinusOneTwentiethLog2Of10 * g[i]);
        }

        // A gain of 1 is left out: 1 x is x (a signalling NaN aside, which
        // the next operation quiets to the same NaN).
        if (chain.eqFirst) {
            for (int ch = 0; ch < 2; ++ch) {
                const float* x = signal[ch];
                float* y = out[ch] + at;
                if (r) {
                    for (int i = 0; i < n; ++i) y[i] = r[i] * x[i] * outputGain;
                } else {
                    for (int i = 0; i < n; ++i) y[i] = x[i] * outputGain;
                }
            }
        } else {
            if (r) {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i) signal[ch][i] = r[i] * signal[ch][i];
            }
            float* y[2] = {out[0] + at, out[1] + at};
            equalise(chain, sL, sR, signal, y, n);
            // The EQ's outputs are results of arithmetic, never signalling.
            if (outputGain != 1.0f) {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i) y[ch][i] = y[ch][i] * outputGain;
            }
        }
        h.ch[0] = sL;
        h.ch[1] = sR;
    }

    h.e = dsp::kept_reduction(e);
    dsp::keep_states(&h.ch[0].biquad[0][0], 2 * kChannelStates);
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kHazelModuleId, "qv_hazel", ladspa::kPropertyHardRtCapable, "QV Hazel", "Quill Varden",
                          kPorts, {instantiate, qv::connect_port<HazelInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_hazel_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}

extern "C" float qv_hazel_gain_reduction(void* instance) {
    if (!instance) return 0.0f;
    return dsp::kept_reduction(static_cast<const HazelInstance*>(instance)->e);
}
