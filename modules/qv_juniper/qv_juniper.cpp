#include "qv_juniper.h"

#include <cmath>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/one_pole.h"
#include "juniper_gr_curve.h"
#include "key_modulation.h"
#include "module_kit.h"

namespace {

namespace ladspa = qv::ladspa;
using qv::control;
using qv::kBounded;
using qv::kInteger;

enum Port {
    kInL, kInR, kOutL, kOutR,
    kThreshold, kRatio, kMakeup, kAttack, kRelease, kScHpf, kMix, kBypass,
    kModSource, kModTarget, kModDepth, kModAttack, kModRelease,
    kPortCount
};
constexpr int kFirstControl = kThreshold;
constexpr int kControlCount = kPortCount - kFirstControl;  // 13
constexpr int kModTargetMax = 7;

constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 8>{{
        control("Threshold (dB)", {kBounded | ladspa::kHintDefaultMaximum, -20.0f, 20.0f}, 20.0f),
        control("Ratio step", {kInteger | ladspa::kHintDefault1, 0.0f, 6.0f}, 1.0f),
        control("Makeup (dB)", {kBounded | ladspa::kHintDefault0, -5.0f, 15.0f}, 0.0f),
        control("Attack step", {kInteger | ladspa::kHintDefault0, -4.0f, 2.0f}, 0.0f),
        control("Release step", {kInteger | ladspa::kHintDefault0, -6.0f, 0.0f}, 0.0f),
        control("Sidechain HPF (Hz)", {kBounded | ladspa::kHintDefault0, 0.0f, 185.0f}, 0.0f),
        control("Dry/Wet Mix (%)", {kBounded | ladspa::kHintDefaultMaximum, 0.0f, 100.0f}, 100.0f),
        control("Bypass", {kBounded | ladspa::kHintToggled | ladspa::kHintDefault0, 0.0f, 1.0f}, 0.0f),
    }},
    qv::mod_ports(kModTargetMax)));
static_assert(kPorts.kCount == kPortCount);

// By attack step -4..2.
const float kAttackMs[7] = {0.12f, 0.52f, 1.25f, 2.35f, 7.5f, 15.5f, 22.5f};
const float kDepthBase[7] = {0.077f, 0.075f, 0.07f, 0.054f, 0.0f, -0.049f, -0.092f};
const float kDepthRelease1[7] = {0.08f, 0.08f, 0.078f, 0.073f, 0.058f, 0.034f, 0.013f};
// By release step -6..-1 (step 0 is the automatic release).
const float kReleaseMs[6] = {51.0f, 70.0f, 88.0f, 120.0f, 156.0f, 220.0f};
const float kDepthAdd[5] = {0.0f, 0.017f, 0.028f, 0.04f, 0.048f};

constexpr float kMinusSeventyTwoDb = 0.00025118864f;
constexpr int kChunk = 64;

struct JuniperInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    float curve[25];
    float ca, cr;
    float detectorDecay;
    float peak;
    float makeup, mix;
    float scFrequency;
    float fastR, slowS;
    float stereoDiff;
    float depth;
    float attackAdjust;
    float gainReduction;
    float ca61;
    float c16, c1040, c450, c830;
    float releaseMemory;
    float b0, b1, b2, a1, a2;
    float z1L, z1R, z2L, z2R;
    int32_t coefficientsValid;
    int32_t autoRelease;
    float keyModEnvelope;
    // The curve's rise from each level point to the next (0 after the last),
    // set with the curve, so a sample's interpolation reads two tables at one
    // index and the last point needs no test of its own.
    float slope[25];
    // Scratch of one chunk of a block, handed between its passes: the scalar
    // recursions (side-chain filter, peak, reductions) take only what they
    // must, and the work that does not depend on them runs in passes over
    // the chunk that vectorise. Every input of a chunk is read before any
    // output is written, so crossed in-place buffers are safe.
    float xl[kChunk], xr[kChunk];          // the inputs
    float yl[kChunk], yr[kChunk];          // the side-chain filter's outputs
    float level[kChunk], apart[kChunk];    // louder channel, stereo difference at that sample
    float peaks[kChunk], diffs[kChunk];    // the detector's p and s
    int32_t point[kChunk];                 // the curve's level point below the peak
    float along[kChunk];                   // how far the peak lies towards the next point
    float onCurve[kChunk];                 // the curve there, valid between -72 dBFS and full scale
    float target[kChunk], attack[kChunk];  // the fast state's target and attack coefficient
    float slowTarget[kChunk], slowAttack[kChunk], memoryTarget[kChunk];  // automatic release
    float fast[kChunk], slow[kChunk], memory[kChunk];                    // the states after each sample
};

using dsp::time_coefficient;

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    auto* j = qv::allocate_instance<JuniperInstance>(rate);
    if (!j) return nullptr;
    j->detectorDecay = dsp::exp(-1000.0f / (2.5f * static_cast<float>(rate)));
    j->c16 = time_coefficient(16.0f, rate);
    j->c1040 = time_coefficient(1040.0f, rate);
    j->c450 = time_coefficient(450.0f, rate);
    j->c830 = time_coefficient(830.0f, rate);
    return j;
}

void activate(ladspa::Handle h) {
    auto* j = static_cast<JuniperInstance*>(h);
    j->gainReduction = 0.0f;
    j->fastR = j->slowS = j->stereoDiff = j->peak = j->releaseMemory = 0.0f;
    j->b0 = j->b1 = j->b2 = j->a1 = j->a2 = 0.0f;
    j->z1L = j->z1R = j->z2L = j->z2R = 0.0f;
    j->coefficientsValid = 0;
}

void refresh(JuniperInstance& j, const float* c) {
    const long r = std::lround(c[kRatio - kFirstControl]);
    const long a = std::lround(c[kAttack - kFirstControl]);
    const long q = std::lround(c[kRelease - kFirstControl]);
    const int ai = static_cast<int>(a + 4);

    const float position = (c[kThreshold - kFirstControl] + 20.0f) * 0.2f;
    const int node = position >= 8.0f ? 7 : static_cast<int>(position);
    const float f = position - static_cast<float>(node);
    for (int i = 0; i < 25; ++i) {
        j.curve[i] = 0.001f * ((1.0f - f) * juniper_gr_curve[node][r][i] + f * juniper_gr_curve[node + 1][r][i]);
    }
    for (int i = 0; i < 24; ++i) j.slope[i] = j.curve[i + 1] - j.curve[i];
    j.slope[24] = 0.0f;

    j.ca = time_coefficient(kAttackMs[ai], j.fs);
    j.ca61 = time_coefficient(0.61f * kAttackMs[ai], j.fs);
    if (q < 0) j.cr = time_coefficient(kReleaseMs[q + 6], j.fs);
    j.autoRelease = q == 0;
    if (q == -1) {
        j.depth = kDepthRelease1[ai];
    } else if (q < -1) {
        const float n = static_cast<float>(q + 6) / 5.0f;
        j.depth = kDepthBase[ai] * (1.0f - n) + kDepthAdd[q + 6];
    }
    j.attackAdjust = static_cast<float>(a) * -0.004f;
    j.makeup = dsp::dbToGain(c[kMakeup - kFirstControl]);
    j.mix = c[kMix - kFirstControl] * 0.01f;

    const float hpf = c[kScHpf - kFirstControl];
    const float fsc = hpf < 10.0f ? 0.0f : dsp::max_num(hpf, 20.0f);
    if (!(j.coefficientsValid && fsc == j.scFrequency)) {
        if (fsc == 0.0f) {
            j.b0 = j.b1 = j.b2 = j.a1 = j.a2 = 0.0f;
            j.z1L = j.z1R = j.z2L = j.z2R = 0.0f;
        } else {
            // High-pass with Q = 1/sqrt(2); the corner sits at 0.91 times the
            // set frequency, and never above 0.45 of the rate.
            const float w = dsp::design_angle(5.7176986f * fsc, j.fs);
            const dsp::Biquad hp = dsp::rbj_highpass(w, 0.70710677f * dsp::sin(w));
            j.b0 = hp.b0;
            j.b1 = hp.b1;
            j.b2 = hp.b2;
            j.a1 = hp.a1;
            j.a2 = hp.a2;
        }
        j.scFrequency = fsc;
    }
    std::memcpy(j.cached, c, sizeof j.cached);
    j.coefficientsValid = 1;
}

using dsp::max_num_select;
using dsp::min_num_select;
using dsp::maths_detail::pick;
// clampf's bits with both limits picked (lo < hi: the order of the tests
// does not matter, and a NaN passes through as with clampf).
using dsp::maths_detail::clampArg;

// The detector's input of a chunk through the side-chain high-pass
// (transposed direct form II, one pair of states per channel).
void highPass(JuniperInstance& j, int n) {
    const float b0 = j.b0, b1 = j.b1, b2 = j.b2, a1 = j.a1, a2 = j.a2;
    float z1L = j.z1L, z1R = j.z1R, z2L = j.z2L, z2R = j.z2R;
    for (int i = 0; i < n; ++i) {
        const float xL = j.xl[i];
        const float xR = j.xr[i];
        const float yL = b0 * xL + z1L;
        z1L = z2L + b1 * xL - a1 * yL;
        z2L = b2 * xL - a2 * yL;
        const float yR = b0 * xR + z1R;
        z1R = z2R + b1 * xR - a1 * yR;
        z2R = b2 * xR - a2 * yR;
        j.yl[i] = yL;
        j.yr[i] = yR;
    }
    j.z1L = z1L;
    j.z1R = z1R;
    j.z2L = z2L;
    j.z2R = z2R;
}

// The peak detector over a chunk whose detector signal is yl, yr: the louder
// channel and the stereo difference of every sample first (vectorised), then
// the peak's recursion, which takes a sample's difference only at a new peak.
void detect(JuniperInstance& j, const float* yl, const float* yr, int n) {
    for (int i = 0; i < n; ++i) {
        const float aL = std::fabs(yl[i]), aR = std::fabs(yr[i]);
        const float m = max_num_select(aL, aR);
        j.level[i] = m;
        j.apart[i] = std::fabs(aL - aR) / max_num_select(m, 1e-20f);
    }
    const float decay = j.detectorDecay;
    float p = j.peak, s = j.stereoDiff;
    for (int i = 0; i < n; ++i) {
        // The peak by a ?: that compiles to a max instruction, the difference
        // by a bit-mask pick: two ?: on one condition become a branch, which
        // mispredicts on noise.
        const float m = j.level[i], decayed = p * decay;
        p = m > decayed ? m : decayed;
        s = pick(__builtin_isgreater(m, decayed), j.apart[i], s);
        j.peaks[i] = p;
        j.diffs[i] = s;
    }
    j.peak = p;
    j.stereoDiff = s;
}

// The curve at every peak of the chunk: u = min(6.6666665 log10(p) + 24, 24),
// curve[i] + (u - i) (curve[i + 1] - curve[i]) at its integer part i. The
// position vectorises; the table is read in a scalar pass. A peak at or below
// -72 dBFS or at or above full scale takes the curve's ends later, so its
// logarithm needs no care for zeros or infinities here, only a safe index.
void followCurve(JuniperInstance& j, int n) {
    for (int i = 0; i < n; ++i) {
        const float u = min_num_select(6.6666665f * dsp::log10_normal(j.peaks[i]) + 24.0f, 24.0f);
        // Truncation as for any u the curve is read at; below 0 (only a peak
        // at -72 dBFS or below, whose value is not used) the point is 0.
        const int32_t point = static_cast<int32_t>(max_num_select(u, 0.0f));
        j.point[i] = point;
        j.along[i] = u - static_cast<float>(point);
    }
    for (int i = 0; i < n; ++i) {
        const int32_t k = j.point[i];
        j.onCurve[i] = j.curve[k] + j.along[i] * j.slope[k];
    }
}

// Static reduction W (dB) at a peak p, given the curve there, and the
// stereo relief: X.
inline float relievedReduction(const JuniperInstance& j, float p, float onCurve, float s) {
    const float W = pick(dsp::maths_detail::lessEq(p, kMinusSeventyTwoDb), 0.0f,
                         pick(dsp::maths_detail::less(p, 1.0f), onCurve, j.curve[24]));
    return W * (1.0f - s * max_num_select((W - 8.0f) * 0.0066f, 0.0f));
}

// The gains and outputs of a chunk from its reductions (dB) in `reductions`.
void applyGain(JuniperInstance& j, const float* reductions, float* outL, float* outR, int n) {
    const float wetGain = j.mix * j.makeup, dry = 1.0f - j.mix;
    for (int i = 0; i < n; ++i) {
        const float r = reductions[i];
        // A select on a quiet comparison (a NaN reduction takes exp2's NaN).
        const float g = pick(dsp::maths_detail::less(r, 1e-5f), 1.0f, dsp::exp2(-0.1660964f * r));
        const float factor = dry + wetGain * g;
        j.xl[i] = j.xl[i] * factor;
        j.xr[i] = j.xr[i] * factor;
    }
    std::memcpy(outL, j.xl, sizeof(float) * static_cast<unsigned>(n));
    std::memcpy(outR, j.xr, sizeof(float) * static_cast<unsigned>(n));
}

// The outputs of a chunk without reduction: applyGain's factor at g = 1.
void applyNoReduction(JuniperInstance& j, float* outL, float* outR, int n) {
    const float factor = (1.0f - j.mix) + j.mix * j.makeup * 1.0f;
    for (int i = 0; i < n; ++i) {
        outL[i] = j.xl[i] * factor;
        outR[i] = j.xr[i] * factor;
    }
}

// Whether every peak of the chunk lies at or below -72 dBFS, where the curve
// gives no reduction, with a stereo difference that is a number (a NaN input
// can leave one). Then X is 0 and with it every target (T, J, X2): the
// states, never below 0, only decay, and the curve and the targets need not
// be worked out.
bool quietChunk(const JuniperInstance& j, int n) {
    int loud = 0;
    for (int i = 0; i < n; ++i) {
        loud += dsp::maths_detail::lessEq(j.peaks[i], kMinusSeventyTwoDb) ? 0 : 1;
        loud += j.diffs[i] != j.diffs[i] ? 1 : 0;
    }
    return loud == 0;
}

// Manual release: the target T and the attack coefficient of every sample
// (vectorised), then R's recursion. Returns the chunk's last reduction.
float manualRelease(JuniperInstance& j, int n, float* outL, float* outR) {
    const float k = j.depth, ca = j.ca, cr = j.cr;
    for (int i = 0; i < n; ++i) {
        const float s = j.diffs[i];
        const float X = relievedReduction(j, j.peaks[i], j.onCurve[i], s);
        const float T = X + k * max_num_select(X - 8.0f, 0.0f);
        j.target[i] = T;
        j.attack[i] = (1.0f - 0.37f * s) * clampArg(1.0f + 0.065f * (26.8f - T), 0.85f, 1.8f) * ca;
    }
    float R = j.fastR;
    for (int i = 0; i < n; ++i) {
        const float T = j.target[i];
        R = R + (T > R ? j.attack[i] : cr) * (T - R);
        j.fast[i] = R;
    }
    j.fastR = R;
    j.slowS = 0.0f;
    applyGain(j, j.fast, outL, outR, n);
    return R;
}

// Manual release of a quiet chunk: T = 0, so R falls at cr; at rest (R = 0)
// it stays there and the chunk has no reduction.
float manualReleaseQuiet(JuniperInstance& j, int n, float* outL, float* outR) {
    const float cr = j.cr;
    float R = j.fastR;
    j.slowS = 0.0f;
    if (R == 0.0f) {
        j.fastR = 0.0f;
        applyNoReduction(j, outL, outR, n);
        return 0.0f;
    }
    for (int i = 0; i < n; ++i) {
        R = R + cr * (0.0f - R);
        j.fast[i] = R;
    }
    j.fastR = R;
    applyGain(j, j.fast, outL, outR, n);
    return R;
}

// GR from the automatic release's states.
inline float automaticReduction(float R, float S, float h) {
    return R + S * (1.0f - 0.105f * h * min_num_select(R / 6.7f, 1.0f));
}

// Automatic release: what depends only on the detector (J, kA, m2, X2, the
// slow attack coefficient) for every sample (vectorised), then the three
// recursions, then the reductions GR from the states (vectorised).
float automaticRelease(JuniperInstance& j, int n, float* outL, float* outR) {
    const float ca61 = j.ca61, adjust = j.attackAdjust;
    const float c16 = j.c16, c1040 = j.c1040, c450 = j.c450, c830 = j.c830;
    for (int i = 0; i < n; ++i) {
        const float s = j.diffs[i];
        const float X = relievedReduction(j, j.peaks[i], j.onCurve[i], s);
        const float J = min_num_select(0.433f * X, 7.05f - 1.7f * s);
        const float m2 = clampArg((X - 15.5f) * 0.088f, 0.0f, 1.0f);
        j.target[i] = J;
        j.attack[i] = (1.0f - 0.37f * s) * ca61;
        j.slowTarget[i] = (X - J) * (1.03f - 0.165f * m2 - 0.365f * s + adjust);
        j.slowAttack[i] = (1.0f - 0.12f * s) * (c450 + m2 * (c830 - c450));
        j.memoryTarget[i] = 1.0f - m2;
    }
    float R = j.fastR, S = j.slowS, h = j.releaseMemory;
    for (int i = 0; i < n; ++i) {
        // Every operand read before the selects, so that they compile to
        // selects rather than to branches that mispredict.
        const float J = j.target[i], kA = j.attack[i], X2 = j.slowTarget[i];
        const float slowAttack = j.slowAttack[i], memoryTarget = j.memoryTarget[i];
        R = R + (J > R ? kA : c16) * (J - R);
        S = S + (X2 > S ? slowAttack : c1040) * (X2 - S);
        if (X2 > S) h = h + kA * (memoryTarget - h);
        j.fast[i] = R;
        j.slow[i] = S;
        j.memory[i] = h;
    }
    j.fastR = R;
    j.slowS = S;
    j.releaseMemory = h;
    for (int i = 0; i < n; ++i) j.fast[i] = automaticReduction(j.fast[i], j.slow[i], j.memory[i]);
    applyGain(j, j.fast, outL, outR, n);
    return j.fast[n - 1];
}

// Automatic release of a quiet chunk: J = X2 = 0, so R falls at c16, S at
// c1040 and h holds; at rest (R = S = 0) they stay there and the chunk has
// no reduction.
float automaticReleaseQuiet(JuniperInstance& j, int n, float* outL, float* outR) {
    const float c16 = j.c16, c1040 = j.c1040, h = j.releaseMemory;
    float R = j.fastR, S = j.slowS;
    if (R == 0.0f && S == 0.0f) {
        j.fastR = j.slowS = 0.0f;
        applyNoReduction(j, outL, outR, n);
        return 0.0f;
    }
    for (int i = 0; i < n; ++i) {
        R = R + c16 * (0.0f - R);
        S = S + c1040 * (0.0f - S);
        j.fast[i] = R;
        j.slow[i] = S;
    }
    j.fastR = R;
    j.slowS = S;
    for (int i = 0; i < n; ++i) j.fast[i] = automaticReduction(j.fast[i], j.slow[i], h);
    applyGain(j, j.fast, outL, outR, n);
    return j.fast[n - 1];
}

void run(ladspa::Handle h, unsigned long frames) {
    auto* jp = static_cast<JuniperInstance*>(h);
    JuniperInstance& j = *jp;
    const float* inL = j.ports[kInL];
    const float* inR = j.ports[kInR];
    float* outL = j.ports[kOutL];
    float* outR = j.ports[kOutR];
    if (!qv::stereo_connected(j.ports)) return;

    float c[kControlCount];
    qv::read_controls(j.ports, kPorts, j.intake, c);

    if (c[kBypass - kFirstControl] >= 0.5f) {
        for (unsigned long i = 0; i < frames; ++i) {
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l;
            outR[i] = r;
        }
        j.gainReduction = 0.0f;
        return;
    }

    key_modulation(c, kPorts.hints.data() + kFirstControl, kModTargetMax, j.fs, frames, j.keyModEnvelope);

    if (qv::controls_changed(c, j.cached, kControlCount, j.coefficientsValid)) refresh(j, c);

    const bool filtered = j.scFrequency != 0.0f;
    const bool autoRelease = j.autoRelease != 0;
    float gr = 0.0f;
    for (unsigned long start = 0; start < frames; start += kChunk) {
        const int n = static_cast<int>(frames - start < kChunk ? frames - start : kChunk);
        std::memcpy(j.xl, inL + start, sizeof(float) * static_cast<unsigned>(n));
        std::memcpy(j.xr, inR + start, sizeof(float) * static_cast<unsigned>(n));
        if (filtered) {
            highPass(j, n);
            detect(j, j.yl, j.yr, n);
        } else {
            detect(j, j.xl, j.xr, n);
        }
        if (quietChunk(j, n)) {
            gr = autoRelease ? automaticReleaseQuiet(j, n, outL + start, outR + start)
                             : manualReleaseQuiet(j, n, outL + start, outR + start);
        } else {
            followCurve(j, n);
            gr = autoRelease ? automaticRelease(j, n, outL + start, outR + start)
                             : manualRelease(j, n, outL + start, outR + start);
        }
    }

    // States that are tiny or not finite (an infinite or NaN input) are
    // cleared here, so the next block starts clean. The stereo difference and
    // the release memory stay within 0 to 1 and need no flushing.
    j.stereoDiff = dsp::kept_finite(j.stereoDiff);
    j.peak = dsp::kept_above(j.peak, dsp::kPeakFloor);
    j.fastR = dsp::kept_above(j.fastR, dsp::kSlowReductionFloor);
    j.slowS = dsp::kept_above(j.slowS, dsp::kSlowReductionFloor);
    j.releaseMemory = dsp::kept_finite(j.releaseMemory);
    j.gainReduction = frames > 0 ? dsp::kept_reduction(gr) : 0.0f;
    j.z1L = dsp::kept_state(j.z1L);
    j.z1R = dsp::kept_state(j.z1R);
    j.z2L = dsp::kept_state(j.z2L);
    j.z2R = dsp::kept_state(j.z2R);
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(0x515606, "qv_juniper", ladspa::kPropertyHardRtCapable, "QV Juniper", "Quill Varden", kPorts,
                          {instantiate, qv::connect_port<JuniperInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_juniper_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}

extern "C" float qv_juniper_gain_reduction(void* instance) {
    return instance ? static_cast<JuniperInstance*>(instance)->gainReduction : 0.0f;
}
