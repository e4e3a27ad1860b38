#include "qv_fennel.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/mix.h"
#include "dsp/one_pole.h"
#include "dsp/soft_knee.h"
#include "dsp/stereo.h"
#include "key_modulation.h"
#include "module_kit.h"

namespace {

namespace ladspa = qv::ladspa;
using qv::control;
using qv::kBounded;
using qv::kInteger;
using qv::kToggle;

// Port indexes; Key In, Key Send and the modulation ports follow Bypass.
enum Port {
    kInL, kInR, kOutL, kOutR,
    kInput, kRatio, kAttack, kRelease, kAtMod, kDetectorHp, kSat, kOutput, kMix, kBypass, kKeyIn, kKeySend,
};
constexpr int kFirstControl = kInput;
constexpr int kModTargetMax = 11;  // every control in front of the modulation ports

// Unconnected or non-finite ratio, attack and release run at index 3, not at
// their hint defaults.
constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 10>{{
        control("Input (dB)", {kBounded | ladspa::kHintDefault0, 0.0f, 30.0f}, 0.0f),
        control("Ratio (1,2,3,4,6,8,10,12,20)", {kInteger | ladspa::kHintDefaultMiddle, 0.0f, 8.0f}, 3.0f),
        control("Attack (.2,1,3,6,10,20,30,40 ms)", {kInteger | ladspa::kHintDefaultMiddle, 0.0f, 7.0f}, 3.0f),
        control("Release (.05,.1,.15,.2,.25,.3,.5 s, Opto)", {kInteger | ladspa::kHintDefaultMiddle, 0.0f, 7.0f},
                3.0f),
        control("AtMod", {kBounded | ladspa::kHintDefault0, 0.0f, 10.0f}, 0.0f),
        control("Detector HP 110 Hz", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Sat", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Output (dB)", {kBounded | ladspa::kHintDefault0, -20.0f, 20.0f}, 0.0f),
        control("Mix (%)", {kBounded | ladspa::kHintDefaultMaximum, 0.0f, 100.0f}, 100.0f),
        control("Bypass", {kToggle, 0.0f, 1.0f}, 0.0f),
    }},
    qv::key_ports(kModTargetMax)));
constexpr int kPortCount = static_cast<int>(kPorts.kCount);
constexpr int kControlCount = kPortCount - kFirstControl;

// By ratio index.
const float kRatios[9] = {1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 10.0f, 12.0f, 20.0f};
const float kKneeDb[9] = {0.0f, 20.0f, 16.0f, 10.0f, 8.0f, 6.0f, 6.0f, 4.0f, 3.0f};
const float kThresholdDb[9] = {0.0f, -20.0f, -20.0f, -16.0f, -16.0f, -18.0f, -18.0f, -14.0f, -14.0f};
const float kSatDriveDb[9] = {3.0f, 3.0f, 3.0f, 6.0f, 6.0f, 0.0f, 0.0f, 3.0f, 3.0f};
// By attack and release index; release index 7 is the opto release.
const float kAttackMs[8] = {0.2f, 1.0f, 3.0f, 6.0f, 10.0f, 20.0f, 30.0f, 40.0f};
const float kReleaseMs[8] = {50.0f, 100.0f, 150.0f, 200.0f, 250.0f, 300.0f, 500.0f, 300.0f};
constexpr int kOptoRelease = 7;

// The quadratic y + 0.08 y^2 turns at y = -1 / 0.16; below it the curve would
// fold back and rectify the signal, so y is held at that vertex.
constexpr float kSatQuadratic = 0.08f;
constexpr float kSatVertex = -6.25f;

constexpr int kChunk = 64;
constexpr unsigned long kIntMax = 0x7fffffffUL;

// The gain 10^(-Z/20) of a reduction Z dB as 2^(-Z / (20 log10 2)).
constexpr float kDbToLog2Gain = -0.1660964f;

struct FennelInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    float inputGain, outputGain, mix;
    float slope, knee, threshold;
    float attackCoeff, releaseCoeff;
    float smoothCoeff, ceiling;
    float drive, invDrive;
    float optoRise, optoFall;
    float satLowpassCoeff, dcBlockCoeff;
    dsp::Biquad detectorHp;
    float detectorHpState[4];  // first left, first right, second left, second right
    float t, u, v;             // fast, opto and smoothed reduction (dB)
    float satState[6];         // low-pass L, R; previous low-pass L, R; DC-blocker output L, R
    int32_t coefficientsValid;
    int32_t ratioIndex, opto, atMod, detectorHpOn, satOn, bypass, keyIn, keySend;
    float keyModEnvelope;
    // Scratch of one chunk of a block, handed between the scalar pass of the
    // feedback recursion and the vectorisable passes of the maths: the
    // inputs, the input level (dB), the reduction the gain follows, the gains,
    // then the reduced (and later shaped) signals, left then right; and the
    // saturation's shoulder: where it applies, and its value.
    float xl[kChunk], xr[kChunk], levels[kChunk], reductions[kChunk], gains[kChunk], wet[2 * kChunk];
    int32_t shoulderAt[2 * kChunk];
    float shoulder[2 * kChunk];
};

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    auto* f = qv::allocate_instance<FennelInstance>(rate);
    if (!f) return nullptr;
    f->optoRise = dsp::time_coefficient(600.0f, rate);
    f->optoFall = dsp::time_coefficient(2500.0f, rate);
    f->satLowpassCoeff = dsp::time_coefficient(0.017683882f, rate);  // one pole at 9 kHz
    f->dcBlockCoeff = dsp::dc_block_coefficient(rate);
    const float w = dsp::design_angle(691.1504f, rate);              // 110 Hz
    f->detectorHp = dsp::rbj_highpass(w, 0.70710677f * dsp::sin(w));
    return f;
}

void activate(ladspa::Handle h) {
    auto* f = static_cast<FennelInstance*>(h);
    std::memset(f->detectorHpState, 0, sizeof f->detectorHpState);
    std::memset(f->satState, 0, sizeof f->satState);
    f->t = f->u = f->v = 0.0f;
    f->coefficientsValid = 0;
}

// Not inlined: it runs only when a control changed, and inlined into run()
// it draws a false dangling-pointer warning from the armhf compiler.
[[gnu::noinline]] void refresh(FennelInstance& f, const float* c) {
    const int r = qv::rounded(c[kRatio - kFirstControl]);
    const int a = qv::rounded(c[kAttack - kFirstControl]);
    const int q = qv::rounded(c[kRelease - kFirstControl]);
    f.ratioIndex = r;
    f.slope = kRatios[r] - 1.0f;
    f.knee = kKneeDb[r];
    f.threshold = kThresholdDb[r] - ((q == 6 || q == kOptoRelease) ? 2.0f : 0.0f);
    // The feedback loop's per-sample step is capped so that it cannot
    // overshoot at high ratios: at 20:1 neither coefficient exceeds 0.075.
    const float limit = r > 0 ? 1.5f / kRatios[r] : 1.0f;
    f.attackCoeff = dsp::min_num(dsp::time_coefficient(kAttackMs[a], f.fs), limit);
    f.releaseCoeff = dsp::min_num(dsp::time_coefficient(kReleaseMs[q], f.fs), limit);
    f.opto = q == kOptoRelease;

    const float A = c[kAtMod - kFirstControl] * 0.1f;
    f.atMod = A > 0.0f;
    f.smoothCoeff = dsp::time_coefficient(kAttackMs[a] * (3.0f * A + 1.0f) + 1.5f * A, f.fs);
    f.ceiling = A > 0.0f ? 40.0f - 22.0f * A : 1e9f;

    f.drive = dsp::dbToGain(kSatDriveDb[r]);
    f.invDrive = 1.0f / f.drive;
    f.inputGain = dsp::dbToGain(c[kInput - kFirstControl]);
    f.outputGain = dsp::dbToGain(c[kOutput - kFirstControl]);
    f.mix = c[kMix - kFirstControl] * 0.01f;

    f.detectorHpOn = c[kDetectorHp - kFirstControl] >= 0.5f;
    f.satOn = c[kSat - kFirstControl] >= 0.5f;
    f.bypass = c[kBypass - kFirstControl] >= 0.5f;
    f.keyIn = qv::rounded(c[kKeyIn - kFirstControl]);
    f.keySend = qv::rounded(c[kKeySend - kFirstControl]);
    std::memcpy(f.cached, c, sizeof f.cached);
    f.coefficientsValid = 1;
}

// The saturation's shape over a chunk of both channels, in place: the
// quadratic colour held monotonic at its vertex, then a tanh shoulder where
// the colour's magnitude is above 0.5 (divided by the drive again in the
// filters). The colour is pointwise and vectorises; only the samples that
// need the shoulder are gathered for the tanh pass, whose cost then follows
// how much of the signal saturates.
void saturationShape(FennelInstance& f, int n) {
    const float drive = f.drive;
    float* w = f.wet;
    auto colour = [drive](float c) {
        const float cd = c * drive;
        const float y = dsp::maths_detail::pick(dsp::maths_detail::lessEq(kSatVertex, cd), cd, kSatVertex);  // max_num
        return y + kSatQuadratic * (y * y);
    };
    for (int i = 0; i < n; ++i) {
        w[i] = colour(w[i]);
        w[kChunk + i] = colour(w[kChunk + i]);
    }
    int count = 0;
    for (int k = 0; k < kChunk + n; k = k + 1 == n ? kChunk : k + 1) {
        const float m = std::fabs(w[k]);
        f.shoulderAt[count] = k;
        f.shoulder[count] = 2.0f * (m - 0.5f);
        count += dsp::maths_detail::less(0.5f, m) ? 1 : 0;
    }
    for (int j = 0; j < count; ++j) f.shoulder[j] = 0.5f + 0.5f * dsp::tanh(f.shoulder[j]);
    // 0.5 + 0.5 tanh(...) > 0, so setting the sign bit is copysign.
    for (int j = 0; j < count; ++j) {
        const int k = f.shoulderAt[j];
        w[k] = dsp::maths_detail::withSignOf(f.shoulder[j], w[k]);
    }
}

// The saturation's filters over a chunk of shaped samples, in place: the
// 9 kHz low-pass of the shape divided by the drive, then the 5 Hz DC blocker.
// Both channels in one loop, so the two channels' recursions overlap instead
// of running one after the other.
void saturationFilters(FennelInstance& f, int n) {
    const float a = f.satLowpassCoeff, r = f.dcBlockCoeff, invDrive = f.invDrive;
    float* cl = f.wet;
    float* cr = f.wet + kChunk;
    float lpL = f.satState[0], lpR = f.satState[1], previousL = f.satState[2], previousR = f.satState[3];
    float outL = f.satState[4], outR = f.satState[5];
    for (int i = 0; i < n; ++i) {
        lpL = lpL + a * (cl[i] * invDrive - lpL);
        lpR = lpR + a * (cr[i] * invDrive - lpR);
        outL = r * outL + (lpL - previousL);
        outR = r * outR + (lpR - previousR);
        previousL = lpL;
        previousR = lpR;
        cl[i] = outL;
        cr[i] = outR;
    }
    f.satState[0] = lpL;
    f.satState[1] = lpR;
    f.satState[2] = previousL;
    f.satState[3] = previousR;
    f.satState[4] = outL;
    f.satState[5] = outR;
}

// With the detector high-pass the gain's exp2 and the detector's log10 sit on
// the feedback loop's chain from one sample to the next: where their
// arguments are ordinary, dsp::exp2_moderate and dsp::log10_normal give the
// same bits without the steps only the extremes need. The largest reduction
// (dB) whose gain exp2_moderate gives: 120 / 0.166.
constexpr float kModerateReduction = 720.0f;

enum class Detector { kUnity, kKeyed, kLevels, kHighpass };

// The soft knee of the level the detector hears, given a guess whether it
// falls inside the knee. Which piece of the knee a sample takes decides the
// chain's length (the quadratic piece divides) and, on noise, changes from
// sample to sample, so a branch on the heard level itself mispredicts and,
// resolving late, stalls the chain. The guess comes from the input's level and
// the chunk's first reduction, known long before the chain gets there, so a
// wrong guess costs little; each side calls a form of the knee whose own
// branches expect what was guessed, and both forms give the same bits.
inline float guessedKnee(bool inside, float heard, float threshold, float knee, float slope) {
    if (inside) return dsp::soft_knee_gain_knee_first(heard, threshold, knee, slope);
    return dsp::soft_knee_gain(heard, threshold, knee, slope);
}

// The feedback recursion over a chunk: the reductions t (fast), u (opto) and
// v (smoothed) sample by sample, writing the reduction Z that sets each
// sample's gain. The modes and switches are template arguments so that each
// combination's loop carries only its own work. kLevels reads the detector
// level from f.levels (the input's, Z still to subtract); kHighpass computes
// the gain inside the loop and writes it to f.gains.
template <Detector kMode, bool kAtMod, bool kOpto>
void recursionPass(FennelInstance& f, int n, float keyReduction, float& tState, float& uState, float& vState) {
    const float attack = f.attackCoeff, release = f.releaseCoeff, smooth = f.smoothCoeff, ceiling = f.ceiling;
    const float threshold = f.threshold, knee = f.knee, slope = f.slope;
    const float ig = f.inputGain;
    // The level the knee hears is the input's level less 2Z - Y (less Z
    // without AtMod), whose value at the chunk's start stands in for the
    // guess below.
    const float startZ = kAtMod ? vState : tState + uState;
    const float guessOffset = (kAtMod ? startZ - ((tState + uState) - startZ) : startZ) + threshold;
    const float half = knee * 0.5f;
    // With the high-pass, which passes most of noise, the guess compares the
    // input's largest magnitude with the knee's ends as magnitudes instead.
    const float insideLow = kMode == Detector::kHighpass ? dsp::dbToGain(guessOffset - half) / ig : 0.0f;
    const float insideHigh = kMode == Detector::kHighpass ? dsp::dbToGain(guessOffset + half) / ig : 0.0f;
    float t = tState, u = uState, v = vState;
    float* z = f.detectorHpState;
    for (int i = 0; i < n; ++i) {
        // Without opto u is zero from the first sample's update on, and
        // t + 0 is t (a -0 turning +0 changes nothing downstream): the add
        // leaves the loop-carried chain.
        const float Y = kOpto || i == 0 ? t + u : t;
        const float Z = kAtMod ? v : Y;
        f.reductions[i] = Z;
        if constexpr (kMode == Detector::kUnity) {
            t = 0.0f;
            u = 0.0f;
        } else if constexpr (kMode == Detector::kKeyed) {
            t = t + (keyReduction > t ? attack : release) * (keyReduction - t);
            u = 0.0f;
        } else {
            // With AtMod the detector hears the signal reduced by the
            // smoothed amount; Y - Z refers it back to the unsmoothed
            // reduction (without AtMod it is zero and left out).
            float b;
            if constexpr (kMode == Detector::kHighpass) {
                // The extreme arguments by branches, not selects: these go
                // the ordinary way nearly always, and a predicted branch keeps
                // the other way off the chain.
                const float x = kDbToLog2Gain * Z;
                const float g = std::fabs(Z) <= kModerateReduction ? dsp::exp2_moderate(x) : dsp::exp2(x);
                f.gains[i] = g;
                const float dL = dsp::biquad_step(f.detectorHp, z[0], z[2], f.xl[i] * ig * g);
                const float dR = dsp::biquad_step(f.detectorHp, z[1], z[3], f.xr[i] * ig * g);
                // max_num(|dL|, |dR|) without a branch on the louder channel,
                // which changes from sample to sample: the select keeps aL
                // where aR is NaN, and a NaN aL (rare) gives aR.
                const float aL = std::fabs(dL), aR = std::fabs(dR);
                float m = aL < aR ? aR : aL;
                if (aL != aL) m = aR;
                b = 0.0f;
                if (m > 1e-6f) {
                    const float level = 20.0f * (m < dsp::maths_detail::kInf ? dsp::log10_normal(m) : dsp::log10(m));
                    const float a = dsp::max_num(std::fabs(f.xl[i]), std::fabs(f.xr[i]));
                    b = guessedKnee(a > insideLow && a < insideHigh, kAtMod ? level + (Y - Z) : level, threshold, knee,
                                    slope);
                }
            } else {
                const float level = f.levels[i] - Z;  // dB; 1e-6 is -120 dB
                const float guess = f.levels[i] - guessOffset;
                b = level > -120.0f
                        ? guessedKnee(guess > -half && guess < half, kAtMod ? level + (Y - Z) : level, threshold, knee, slope)
                        : 0.0f;
            }
            if constexpr (kOpto) {
                const float o = dsp::min_num(b, 4.0f);
                u = u + (o > u ? f.optoRise : f.optoFall) * (o - u);
                b = b - u;
            } else {
                u = 0.0f;
            }
            const float target = dsp::max_num(b, 0.0f);
            const float next = t + (target > t ? attack : release) * (target - t);
            if constexpr (kAtMod) {
                t = u + next > ceiling ? dsp::max_num(ceiling - u, 0.0f) : next;
            } else {
                // The ceiling exists only with AtMod; a test against a stand-in
                // "no ceiling" would turn an infinite reduction into a finite
                // one that the end of the block could not clear.
                t = next;
            }
        }
        // A select, not a branch: on noise the rise-or-follow decision
        // changes from sample to sample and a branch would mispredict.
        const float nn = u + t;
        v = dsp::maths_detail::pick(nn > v, v + smooth * (nn - v), nn);
    }
    tState = t;
    uState = u;
    vState = v;
}

template <Detector kMode>
void recursionSwitches(FennelInstance& f, int n, float keyReduction, float& t, float& u, float& v) {
    const bool atMod = f.atMod != 0, opto = f.opto != 0;
    if (atMod) {
        if (opto) recursionPass<kMode, true, true>(f, n, keyReduction, t, u, v);
        else recursionPass<kMode, true, false>(f, n, keyReduction, t, u, v);
    } else {
        if (opto) recursionPass<kMode, false, true>(f, n, keyReduction, t, u, v);
        else recursionPass<kMode, false, false>(f, n, keyReduction, t, u, v);
    }
}

void recursion(FennelInstance& f, int n, float keyReduction, float& t, float& u, float& v) {
    if (f.ratioIndex == 0) recursionSwitches<Detector::kUnity>(f, n, keyReduction, t, u, v);
    else if (f.keyIn != 0) recursionSwitches<Detector::kKeyed>(f, n, keyReduction, t, u, v);
    else if (f.detectorHpOn != 0) recursionSwitches<Detector::kHighpass>(f, n, keyReduction, t, u, v);
    else recursionSwitches<Detector::kLevels>(f, n, keyReduction, t, u, v);
}

void run(ladspa::Handle h, unsigned long frames) {
    FennelInstance& f = *static_cast<FennelInstance*>(h);
    float c[kControlCount];
    if (!qv::begin_modulated_block(f.ports, kPorts, f.intake, kModTargetMax, f.fs, frames, f.keyModEnvelope, c)) return;
    if (qv::controls_changed(c, f.cached, kControlCount, f.coefficientsValid)) refresh(f, c);
    const float* inL = f.ports[kInL];
    const float* inR = f.ports[kInR];
    float* outL = f.ports[kOutL];
    float* outR = f.ports[kOutR];

    // Key In: the feed-forward form of the same curve, from the bus level.
    // The bus hands at most kKeyBusMaxLevel (1000) and the input gain is at
    // most +30 dB, so the keyed level stays below 3.2e4 and its log finite.
    float keyReduction = 0.0f;
    if (f.keyIn != 0) {
        const float k = kiv::KeyBus::read(static_cast<unsigned>(f.keyIn)) * f.inputGain;
        if (k > 1e-6f)
            keyReduction = dsp::soft_knee_gain(20.0f * dsp::log10(k), f.threshold, f.knee, f.slope) / kRatios[f.ratioIndex];
    }

    const bool bypass = f.bypass != 0;
    const bool detecting = f.ratioIndex != 0 && f.keyIn == 0;
    const bool hp = f.detectorHpOn != 0, sat = f.satOn != 0;
    const float ig = f.inputGain, og = f.outputGain, mix = f.mix;
    float t = f.t, u = f.u, v = f.v;
    float peak = 0.0f;

    // Bypassed, the outputs are the inputs. The input's peak goes only to Key
    // Send, which a bypassed block does not write, so it is not measured
    // there, nor while Key Send is off.
    if (bypass) {
        const int n = static_cast<int>(frames < kIntMax ? frames : kIntMax);  // dsp::overlaps counts in int
        if (dsp::overlaps(outL, inR, n) || dsp::overlaps(outR, inL, n)) {
            // Crossed buffers: every frame's inputs are read before it is written.
            for (unsigned long i = 0; i < frames; ++i) {
                const float xL = inL[i];
                const float xR = inR[i];
                outL[i] = xL;
                outR[i] = xR;
            }
        } else {
            if (outL != inL) std::memmove(outL, inL, sizeof(float) * frames);
            if (outR != inR) std::memmove(outR, inR, sizeof(float) * frames);
        }
    }
    // Without the detector high-pass the detector hears |x| ig g, and with
    // g = 10^(-Z/20) its level is 20 log10(max |x| ig) - Z dB: the log of the
    // input leaves the loop for a pass of its own, and the gain follows the
    // recursion in another. The high-pass sits between gain and detector, so
    // with it the gain stays inside the loop.
    const bool gainInLoop = detecting && hp;
    // Chunk by chunk: the input's level (vectorised), the recursion (scalar),
    // the gains and the saturation's shape (vectorised), the saturation's
    // filters (scalar), the outputs. Every input of a chunk is read before any
    // output is written, so crossed in-place buffers are safe.
    for (unsigned long start = 0; !bypass && start < frames; start += kChunk) {
        const int n = static_cast<int>(frames - start < kChunk ? frames - start : kChunk);
        if (f.keySend != 0) peak = dsp::block_peak(dsp::block_peak(peak, inL + start, n), inR + start, n);
        std::memcpy(f.xl, inL + start, sizeof(float) * static_cast<unsigned>(n));
        std::memcpy(f.xr, inR + start, sizeof(float) * static_cast<unsigned>(n));
        if (detecting && !hp) {
            for (int i = 0; i < n; ++i) {
                f.levels[i] = 20.0f * dsp::log10(dsp::max_num(std::fabs(f.xl[i]), std::fabs(f.xr[i])) * ig);
            }
        }
        recursion(f, n, keyReduction, t, u, v);
        if (!gainInLoop) {
            for (int i = 0; i < n; ++i) f.gains[i] = dsp::exp2(kDbToLog2Gain * f.reductions[i]);
        }
        float* cl = f.wet;
        float* cr = f.wet + kChunk;
        for (int i = 0; i < n; ++i) {
            cl[i] = f.xl[i] * ig * f.gains[i];
            cr[i] = f.xr[i] * ig * f.gains[i];
        }
        if (sat) {
            saturationShape(f, n);
            saturationFilters(f, n);
        }
        for (int i = 0; i < n; ++i) {
            outL[start + i] = dsp::dry_wet(f.xl[i], cl[i] * og, mix);
            outR[start + i] = dsp::dry_wet(f.xr[i], cr[i] * og, mix);
        }
    }

    qv::send_key_level(f.keySend, bypass, peak);

    f.t = dsp::kept_reduction(t);
    f.u = dsp::kept_reduction(u);
    f.v = dsp::kept_reduction(v);
    dsp::keep_states(f.detectorHpState, 4);
    dsp::keep_states(f.satState, 6);
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kFennelModuleId, "qv_fennel", ladspa::kPropertyHardRtCapable, "QV Fennel", "Ferrowick", kPorts,
                          {instantiate, qv::connect_port<FennelInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_fennel_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}

extern "C" float qv_fennel_gain_reduction(void* instance) {
    if (!instance) return 0.0f;
    const auto* f = static_cast<const FennelInstance*>(instance);
    return f->atMod ? f->v : f->t + f->u;
}
