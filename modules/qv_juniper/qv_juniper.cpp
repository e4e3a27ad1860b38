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
    // Scratch of one chunk of a block: the inputs, the detector's peak and
    // stereo difference, the peak's log and the reduction, handed from the
    // scalar passes of the recursions to the vectorisable passes of the maths.
    float xl[kChunk], xr[kChunk], peaks[kChunk], diffs[kChunk], logs[kChunk], reductions[kChunk];
};

using dsp::clampf;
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

// The curve at a peak p, given log10(p) (used only between -72 dB and 0 dB).
float staticReduction(const float* curve, float p, float log10p) {
    if (p <= kMinusSeventyTwoDb) return 0.0f;
    if (p >= 1.0f) return curve[24];
    const float u = dsp::min_num(6.6666665f * log10p + 24.0f, 24.0f);
    const int i = static_cast<int>(u);
    if (i >= 24) return curve[24];
    return curve[i] + (u - static_cast<float>(i)) * (curve[i + 1] - curve[i]);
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
    qv::read_controls(j.ports, kPorts, kFirstControl, c);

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

    // Locals for the loop; written back after it.
    const bool filtered = j.scFrequency != 0.0f;
    const float b0 = j.b0, b1 = j.b1, b2 = j.b2, a1 = j.a1, a2 = j.a2;
    float z1L = j.z1L, z1R = j.z1R, z2L = j.z2L, z2R = j.z2R;
    const float decay = j.detectorDecay;
    float p = j.peak, s = j.stereoDiff, R = j.fastR, S = j.slowS, hMem = j.releaseMemory;
    const float ca = j.ca, cr = j.cr, ca61 = j.ca61, k = j.depth, adjust = j.attackAdjust;
    const float c16 = j.c16, c1040 = j.c1040, c450 = j.c450, c830 = j.c830;
    const bool autoRelease = j.autoRelease != 0;
    const float wetGain = j.mix * j.makeup, dry = 1.0f - j.mix;
    float gr = 0.0f;

    // Chunk by chunk: the filter and peak detector (scalar), the peak's log
    // (vectorised), the reductions' recursion (scalar), then the gains and
    // outputs (vectorised). Every input of a chunk is read before any output
    // is written, so crossed in-place buffers are safe.
    for (unsigned long start = 0; start < frames; start += kChunk) {
        const int n = static_cast<int>(frames - start < kChunk ? frames - start : kChunk);
        for (int i = 0; i < n; ++i) {
            const float xL = inL[start + i];
            const float xR = inR[start + i];
            j.xl[i] = xL;
            j.xr[i] = xR;
            float yL = xL, yR = xR;
            if (filtered) {
                yL = b0 * xL + z1L;
                z1L = z2L + b1 * xL - a1 * yL;
                z2L = b2 * xL - a2 * yL;
                yR = b0 * xR + z1R;
                z1R = z2R + b1 * xR - a1 * yR;
                z2R = b2 * xR - a2 * yR;
            }
            const float aL = std::fabs(yL), aR = std::fabs(yR);
            const float m = dsp::max_num(aL, aR);
            p *= decay;
            if (m > p) {
                p = m;
                s = std::fabs(aL - aR) / dsp::max_num(m, 1e-20f);
            }
            j.peaks[i] = p;
            j.diffs[i] = s;
        }
        for (int i = 0; i < n; ++i) j.logs[i] = dsp::log10(j.peaks[i]);
        for (int i = 0; i < n; ++i) {
            const float si = j.diffs[i];
            const float W = staticReduction(j.curve, j.peaks[i], j.logs[i]);
            const float X = W * (1.0f - si * dsp::max_num((W - 8.0f) * 0.0066f, 0.0f));
            if (!autoRelease) {
                const float T = X + k * dsp::max_num(X - 8.0f, 0.0f);
                const float coeff =
                    T > R ? (1.0f - 0.37f * si) * clampf(1.0f + 0.065f * (26.8f - T), 0.85f, 1.8f) * ca : cr;
                R = R + coeff * (T - R);
                gr = R;
                S = 0.0f;
            } else {
                const float J = dsp::min_num(0.433f * X, 7.05f - 1.7f * si);
                const float kA = (1.0f - 0.37f * si) * ca61;
                const float m2 = clampf((X - 15.5f) * 0.088f, 0.0f, 1.0f);
                const float X2 = (X - J) * (1.03f - 0.165f * m2 - 0.365f * si + adjust);
                R = R + (J > R ? kA : c16) * (J - R);
                const float slowCoeff = X2 > S ? (1.0f - 0.12f * si) * (c450 + m2 * (c830 - c450)) : c1040;
                S = S + slowCoeff * (X2 - S);
                if (X2 > S) hMem = hMem + kA * (1.0f - m2 - hMem);
                gr = R + S * (1.0f - 0.105f * hMem * dsp::min_num(R / 6.7f, 1.0f));
            }
            j.reductions[i] = gr;
        }
        for (int i = 0; i < n; ++i) {
            const float r = j.reductions[i];
            // A select on a quiet comparison (a NaN reduction takes exp2's
            // NaN, as before), so the pass vectorises.
            const float g = dsp::maths_detail::pick(dsp::maths_detail::less(r, 1e-5f), 1.0f, dsp::exp2(-0.1660964f * r));
            const float factor = dry + wetGain * g;
            j.xl[i] = j.xl[i] * factor;
            j.xr[i] = j.xr[i] * factor;
        }
        std::memcpy(outL + start, j.xl, sizeof(float) * static_cast<unsigned>(n));
        std::memcpy(outR + start, j.xr, sizeof(float) * static_cast<unsigned>(n));
    }

    // States that are tiny or not finite (an infinite or NaN input) are
    // cleared here, so the next block starts clean. The stereo difference and
    // the release memory stay within 0 to 1 and need no flushing.
    j.stereoDiff = dsp::kept_finite(s);
    j.peak = dsp::kept_above(p, dsp::kPeakFloor);
    j.fastR = dsp::kept_above(R, dsp::kSlowReductionFloor);
    j.slowS = dsp::kept_above(S, dsp::kSlowReductionFloor);
    j.releaseMemory = dsp::kept_finite(hMem);
    j.gainReduction = frames > 0 ? dsp::kept_reduction(gr) : 0.0f;
    j.z1L = dsp::kept_state(z1L);
    j.z1R = dsp::kept_state(z1R);
    j.z2L = dsp::kept_state(z2L);
    j.z2R = dsp::kept_state(z2R);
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
