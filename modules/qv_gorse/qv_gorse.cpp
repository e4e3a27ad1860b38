#include "qv_gorse.h"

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
    kInput, kAttack, kRelease, kOutput, kRatio, kDetector, kAudio, kBritish, kMix, kBypass, kKeyIn, kKeySend,
};
constexpr int kFirstControl = kInput;
constexpr int kModTargetMax = 11;  // every control in front of the modulation ports

constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 10>{{
        control("Input", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 10.0f}, 5.0f),
        control("Attack", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 10.0f}, 5.0f),
        control("Release", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 10.0f}, 5.0f),
        control("Output", {kBounded | ladspa::kHintDefaultHigh, 0.0f, 10.0f}, 7.5f),
        control("Ratio (1,2,3,4,6,10 Opto,20,Max)", {kInteger | ladspa::kHintDefaultMiddle, 0.0f, 7.0f}, 4.0f),
        control("Detector (Norm,HP,Band,HP+Band)", {kInteger | ladspa::kHintDefault0, 0.0f, 3.0f}, 0.0f),
        control("Audio (Clean,HP,Dist 2,Dist 3,HP+D2,HP+D3)", {kInteger | ladspa::kHintDefault0, 0.0f, 5.0f}, 0.0f),
        control("British Mode", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Mix (%)", {kBounded | ladspa::kHintDefaultMaximum, 0.0f, 100.0f}, 100.0f),
        control("Bypass", {kToggle, 0.0f, 1.0f}, 0.0f),
    }},
    qv::key_ports(kModTargetMax)));
constexpr int kPortCount = static_cast<int>(kPorts.kCount);
constexpr int kControlCount = kPortCount - kFirstControl;

// By ratio index: "1:1", "2:1", "3:1", "4:1", "6:1", "10:1 Opto", "20:1", "Max".
const float kRatios[8] = {1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 10.0f, 20.0f, 1000.0f};
const float kKneeDb[8] = {0.0f, 30.0f, 24.0f, 18.0f, 10.0f, 12.0f, 3.0f, 1.0f};
const float kThresholdDb[8] = {0.0f, -26.0f, -22.0f, -20.0f, -18.0f, -18.0f, -14.0f, -16.0f};
constexpr int kOptoRatio = 5;
constexpr int kMaxRatio = 7;

// Detector mode bits.
constexpr int kDetectorHighpass = 1;
constexpr int kDetectorBand = 2;

constexpr int kChunk = 64;

struct GorseInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    float inputGain, outputGain, mix;
    float slope, knee, threshold;
    float attackCoeff, releaseCoeff;
    float optoRise, optoFall;
    float quadratic, drive;
    float colourVertex;  // -1 / (2 quadratic): where y + k y^2 turns
    float dcBlockCoeff;
    float onePoleCoeff;
    dsp::Biquad detectorHp;
    float detectorHpState[4];  // first left, first right, second left, second right
    dsp::Biquad detectorPeak;
    float detectorPeakState[4];
    dsp::Biquad audioHp;
    float audioHpState[4];
    float M, N;                // fast and opto reduction (dB)
    float onePoleState[4];     // previous input L, R; previous output L, R
    float dcState[4];          // previous input L, R; output L, R
    int32_t coefficientsValid;
    int32_t ratioIndex, detectorMode, audioHpOn, british, bypass, keyIn, keySend;
    // Scratch of one chunk of a block, handed between the scalar passes of
    // the recursions (filters, reductions, DC blockers) and the vectorisable
    // passes of the maths: the inputs, the high-passed and later the shaped
    // signals, the detector's signals and level, the static and later the
    // total reduction.
    float xl[kChunk], xr[kChunk], pl[kChunk], pr[kChunk], dl[kChunk], dr[kChunk], levels[kChunk], reductions[kChunk];
    float keyModEnvelope;
};

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    auto* g = qv::allocate_instance<GorseInstance>(rate);
    if (!g) return nullptr;
    const float fs = static_cast<float>(rate);
    g->optoRise = dsp::time_coefficient(400.0f, rate);
    g->optoFall = dsp::time_coefficient(3000.0f, rate);
    g->dcBlockCoeff = dsp::dc_block_coefficient(rate);
    g->onePoleCoeff = dsp::exp(-308.7677f / fs);  // 49.14 Hz
    float w = dsp::design_angle(628.31854f, rate);  // 100 Hz
    g->detectorHp = dsp::rbj_highpass(w, dsp::sin(w) / 1.4142f);
    // 6 kHz, +12 dB; at 12 kHz and below the design angle would pass Nyquist
    // and the filter turn unstable, so design_angle holds it at 0.45 fs.
    w = dsp::design_angle(37699.113f, rate);
    g->detectorPeak = dsp::rbj_peaking(w, dsp::sin(w) / 1.6f, 1.9952624f);
    w = dsp::design_angle(282.12698f, rate);  // 44.9 Hz
    g->audioHp = dsp::rbj_highpass(w, dsp::sin(w) / 1.382f);
    return g;
}

void activate(ladspa::Handle h) {
    auto* g = static_cast<GorseInstance*>(h);
    std::memset(g->detectorHpState, 0, sizeof g->detectorHpState);
    std::memset(g->detectorPeakState, 0, sizeof g->detectorPeakState);
    std::memset(g->audioHpState, 0, sizeof g->audioHpState);
    std::memset(g->onePoleState, 0, sizeof g->onePoleState);
    std::memset(g->dcState, 0, sizeof g->dcState);
    g->M = g->N = 0.0f;
    g->coefficientsValid = 0;
}

void refresh(GorseInstance& g, const float* c) {
    const int r = qv::rounded(c[kRatio - kFirstControl]);
    const int a = qv::rounded(c[kAudio - kFirstControl]);
    g.ratioIndex = r;
    g.british = c[kBritish - kFirstControl] >= 0.5f;
    if (g.british) {
        // Over-compression: above the knee the output falls 0.15 dB per dB.
        g.slope = 1.15f;
        g.knee = 4.0f;
        g.threshold = -20.0f;
    } else {
        g.slope = 1.0f - 1.0f / kRatios[r];
        g.knee = kKneeDb[r];
        g.threshold = kThresholdDb[r];
    }

    const float attackKnob = c[kAttack - kFirstControl] / 10.0f;
    const float releaseKnob = c[kRelease - kFirstControl] / 10.0f;
    float attackMs = 0.05f * dsp::pow(600.0f, attackKnob);  // 0.05 to 30 ms
    float releaseMs = 50.0f * dsp::pow(70.0f, releaseKnob);  // 50 ms to 3.5 s
    if (r == kOptoRatio) {
        attackMs = 3.0f * attackMs + 2.0f;
        releaseMs = 50.0f * dsp::pow(400.0f, releaseKnob);  // 50 ms to 20 s
    }
    g.attackCoeff = dsp::time_coefficient(attackMs, g.fs);
    g.releaseCoeff = dsp::time_coefficient(releaseMs, g.fs);

    g.inputGain = dsp::dbToGain(4.0f * c[kInput - kFirstControl] - 20.0f);                 // -20 to +20 dB
    g.outputGain = dsp::dbToGain(4.0f * (c[kOutput - kFirstControl] - 7.5f) + 4.0f);  // -26 to +14 dB
    g.mix = c[kMix - kFirstControl] * 0.01f;

    g.detectorMode = qv::rounded(c[kDetector - kFirstControl]);
    g.audioHpOn = a == 1 || a > 3;
    g.quadratic = a < 2 ? 0.005f : 0.06f;
    if (g.british) g.quadratic *= 2.0f;
    g.colourVertex = -0.5f / g.quadratic;
    g.drive = (a == 3 || a == 5) ? 1.6f : 0.0f;

    g.bypass = c[kBypass - kFirstControl] >= 0.5f;
    g.keyIn = qv::rounded(c[kKeyIn - kFirstControl]);
    g.keySend = qv::rounded(c[kKeySend - kFirstControl]);
    std::memcpy(g.cached, c, sizeof g.cached);
    g.coefficientsValid = 1;
}

// The audio high-pass of one channel: one pole at 49.14 Hz, then the 44.9 Hz
// biquad, with the pole's previous input and output and the biquad's states.
float audioHighpass(float pole, const dsp::Biquad& f, float& previousIn, float& previousOut, float& z1, float& z2,
                    float p) {
    const float y = pole * (previousOut + p - previousIn);
    previousIn = p;
    previousOut = y;
    return dsp::biquad_step(f, z1, z2, y);
}

// The filter pass of one chunk for one audio and detector mode, so that the
// loop carries only the filters the mode runs: the inputs, the audio path
// after the input gain (and high-pass), the detector's signals. States and
// coefficients stay in locals over the loop (it writes scratch arrays of the
// instance, which the compiler may not tell apart from them).
template <bool kAudioHp, bool kDetectorHp, bool kDetectorPeak>
void filterPass(GorseInstance& g, const float* inL, const float* inR, int n) {
    float o0 = g.onePoleState[0], o1 = g.onePoleState[1], o2 = g.onePoleState[2], o3 = g.onePoleState[3];
    float a0 = g.audioHpState[0], a1 = g.audioHpState[1], a2 = g.audioHpState[2], a3 = g.audioHpState[3];
    float h0 = g.detectorHpState[0], h1 = g.detectorHpState[1], h2 = g.detectorHpState[2], h3 = g.detectorHpState[3];
    float k0 = g.detectorPeakState[0], k1 = g.detectorPeakState[1], k2 = g.detectorPeakState[2],
          k3 = g.detectorPeakState[3];
    const float ig = g.inputGain, pole = g.onePoleCoeff;
    const dsp::Biquad audioHp = g.audioHp, detectorHp = g.detectorHp, detectorPeak = g.detectorPeak;
    for (int i = 0; i < n; ++i) {
        const float xL = inL[i];
        const float xR = inR[i];
        float pL = xL * ig, pR = xR * ig;
        if constexpr (kAudioHp) {
            pL = audioHighpass(pole, audioHp, o0, o2, a0, a2, pL);
            pR = audioHighpass(pole, audioHp, o1, o3, a1, a3, pR);
        }
        float dL = pL, dR = pR;
        if constexpr (kDetectorHp) {
            dL = dsp::biquad_step(detectorHp, h0, h2, dL);
            dR = dsp::biquad_step(detectorHp, h1, h3, dR);
        }
        if constexpr (kDetectorPeak) {
            dL = dsp::biquad_step(detectorPeak, k0, k2, dL);
            dR = dsp::biquad_step(detectorPeak, k1, k3, dR);
        }
        g.xl[i] = xL;
        g.xr[i] = xR;
        g.pl[i] = pL;
        g.pr[i] = pR;
        g.dl[i] = dL;
        g.dr[i] = dR;
    }
    const float o[4] = {o0, o1, o2, o3}, a[4] = {a0, a1, a2, a3}, h[4] = {h0, h1, h2, h3}, k[4] = {k0, k1, k2, k3};
    std::memcpy(g.onePoleState, o, sizeof o);
    std::memcpy(g.audioHpState, a, sizeof a);
    std::memcpy(g.detectorHpState, h, sizeof h);
    std::memcpy(g.detectorPeakState, k, sizeof k);
}

using FilterPass = void (*)(GorseInstance&, const float*, const float*, int);

// By audio high-pass on (0, 1) and detector mode (its bits: high-pass, peak).
constexpr FilterPass kFilterPasses[2][4] = {
    {filterPass<false, false, false>, filterPass<false, true, false>, filterPass<false, false, true>,
     filterPass<false, true, true>},
    {filterPass<true, false, false>, filterPass<true, true, false>, filterPass<true, false, true>,
     filterPass<true, true, true>},
};
static_assert(kDetectorHighpass == 1 && kDetectorBand == 2);

// The reductions' recursion over one chunk from the static reductions in
// g.reductions, written back as M + N: the opto stage and Max's faster
// release only where the ratio takes them; attack or release is picked
// without a branch, as noise swings the reduction about its level.
template <bool kOpto, bool kMax>
void reductionPass(GorseInstance& g, float& M, float& N, int n) {
    using dsp::maths_detail::pick;
    const float attack = g.attackCoeff, release = g.releaseCoeff;
    const float rise = g.optoRise, fall = g.optoFall;
    float m = M, o = kOpto ? N : 0.0f;
    for (int i = 0; i < n; ++i) {
        float G = g.reductions[i];
        if constexpr (kOpto) {
            const float capped = dsp::min_num_select(G, 3.0f);
            o = o + pick(__builtin_isgreater(capped, o), rise, fall) * (capped - o);
            G = dsp::max_num_select(G - o, 0.0f);
        }
        // "Max" releases faster under heavy reduction: doubled at 4 dB.
        float coeff = kMax ? dsp::min_num_select((1.0f + 0.25f * m) * release, 1.0f) : release;
        coeff = pick(__builtin_isgreater(G, m), attack, coeff);
        m = m + coeff * (G - m);
        g.reductions[i] = m + o;
    }
    M = m;
    N = o;
}

// Colour of one sample: quadratic term and, where driven (drive > 0), tanh;
// the DC blocker follows in dcBlock. Below its vertex the quadratic would fold
// back and rectify the signal (the input gain reaches it at k = 0.06 or 0.12),
// so y is held there.
template <bool kDriven>
[[gnu::always_inline]] inline float colourShape(float y, float vertex, float quadratic, float drive) {
    y = dsp::max_num_select(y, vertex);
    float z = y + quadratic * (y * y);
    if constexpr (kDriven) z = dsp::tanh(drive * z) / drive;
    return z;
}

// The gains and the colour of one chunk, each loop free of branches so that
// it vectorises. Without reduction the gain is 10^0 = 1 exactly and is left out.
template <bool kDriven, bool kReducing>
void colourPass(GorseInstance& g, int n) {
    const float vertex = g.colourVertex, quadratic = g.quadratic, drive = g.drive;
    if constexpr (kReducing) {
        for (int i = 0; i < n; ++i) g.reductions[i] = dsp::dbToGain(-g.reductions[i]);
        for (int i = 0; i < n; ++i) {
            g.pl[i] = colourShape<kDriven>(g.pl[i] * g.reductions[i], vertex, quadratic, drive);
            g.pr[i] = colourShape<kDriven>(g.pr[i] * g.reductions[i], vertex, quadratic, drive);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            g.pl[i] = colourShape<kDriven>(g.pl[i], vertex, quadratic, drive);
            g.pr[i] = colourShape<kDriven>(g.pr[i], vertex, quadratic, drive);
        }
    }
}

// The 5 Hz DC blocker of one channel after the colour: y = R y + (z - z'),
// its previous input and output in locals of the caller's pass (the pass
// writes the host's buffers, which the compiler cannot tell apart from the
// instance's state).
float dcBlock(float coeff, float& previous, float& y, float z) {
    y = coeff * y + (z - previous);
    previous = z;
    return y;
}

void run(ladspa::Handle h, unsigned long frames) {
    using dsp::maths_detail::pick;
    GorseInstance& g = *static_cast<GorseInstance*>(h);
    float c[kControlCount];
    if (!qv::begin_modulated_block(g.ports, kPorts, g.intake, kModTargetMax, g.fs, frames, g.keyModEnvelope, c)) return;
    if (qv::controls_changed(c, g.cached, kControlCount, g.coefficientsValid)) refresh(g, c);
    const float* inL = g.ports[kInL];
    const float* inR = g.ports[kInR];
    float* outL = g.ports[kOutL];
    float* outR = g.ports[kOutR];

    // The bus hands at most kKeyBusMaxLevel (1000) and the input gain is at
    // most +20 dB, so the keyed level stays below 1e4 and its log finite.
    const bool keyed = g.keyIn != 0;
    const float key = keyed ? kiv::KeyBus::read(static_cast<unsigned>(g.keyIn)) * g.inputGain : 0.0f;

    const bool bypass = g.bypass != 0;
    const bool reducing = g.ratioIndex != 0 || g.british;
    const bool opto = g.ratioIndex == kOptoRatio, max = g.ratioIndex == kMaxRatio;
    const float og = g.outputGain, mix = g.mix;
    float M = g.M, N = g.N;
    float peak = 0.0f;

    if (bypass) {
        for (unsigned long i = 0; i < frames; ++i) {
            const float xL = inL[i];
            const float xR = inR[i];
            peak = dsp::peak_of(dsp::peak_of(peak, xL), xR);
            outL[i] = xL;
            outR[i] = xR;
        }
    }
    const bool sending = g.keySend != 0;  // the input peak goes only to a bus
    const FilterPass filters = kFilterPasses[g.audioHpOn != 0][g.detectorMode & 3];
    const float threshold = g.threshold, knee = g.knee, slope = g.slope;
    // Chunk by chunk: filters (scalar), the detector level and its static
    // reduction (vectorised), the reductions' recursion (scalar), gain and
    // colour (vectorised), DC blockers and outputs (scalar). Every input of a
    // chunk is read before any output is written, so crossed in-place buffers
    // are safe.
    for (unsigned long start = 0; !bypass && start < frames; start += kChunk) {
        const int n = static_cast<int>(frames - start < kChunk ? frames - start : kChunk);
        if (sending) peak = dsp::block_peak(dsp::block_peak(peak, inL + start, n), inR + start, n);
        // The detector filters run also while a key drives the level, so
        // they are settled when the key is switched off.
        filters(g, inL + start, inR + start, n);
        // A detector at or below 1e-6 (or NaN) all through the chunk, as in
        // the silence after the input stops, asks for no reduction: the curve
        // is left out, and so is the recursion while M and N rest at 0 (they
        // would stay 0, and the gain 10^0 = 1).
        const float loudest = keyed ? key : dsp::block_peak(dsp::block_peak(0.0f, g.dl, n), g.dr, n);
        const bool quiet = !__builtin_isgreater(loudest, 1e-6f);
        const bool resting = !reducing || (quiet && M == 0.0f && N == 0.0f);
        if (resting) {
            M = 0.0f;
            N = 0.0f;
        } else {
            if (quiet) {
                for (int i = 0; i < n; ++i) g.reductions[i] = 0.0f;
            } else if (keyed) {
                const float G = dsp::soft_knee_gain_select(20.0f * dsp::log10(key), threshold, knee, slope);
                for (int i = 0; i < n; ++i) g.reductions[i] = G;
            } else {
                for (int i = 0; i < n; ++i) g.levels[i] = dsp::max_num_select(std::fabs(g.dl[i]), std::fabs(g.dr[i]));
                for (int i = 0; i < n; ++i) {
                    const float e = g.levels[i];
                    const float G = dsp::soft_knee_gain_select(20.0f * dsp::log10(e), threshold, knee, slope);
                    g.reductions[i] = pick(__builtin_isgreater(e, 1e-6f), G, 0.0f);
                }
            }
            if (opto) {
                reductionPass<true, false>(g, M, N, n);
            } else {
                N = 0.0f;
                if (max)
                    reductionPass<false, true>(g, M, N, n);
                else
                    reductionPass<false, false>(g, M, N, n);
            }
        }
        if (g.drive > 0.0f) {
            if (resting)
                colourPass<true, false>(g, n);
            else
                colourPass<true, true>(g, n);
        } else {
            if (resting)
                colourPass<false, false>(g, n);
            else
                colourPass<false, true>(g, n);
        }
        float* dc = g.dcState;
        float dcInL = dc[0], dcInR = dc[1], dcOutL = dc[2], dcOutR = dc[3];
        const float dcCoeff = g.dcBlockCoeff;
        for (int i = 0; i < n; ++i) {
            const float wL = dcBlock(dcCoeff, dcInL, dcOutL, g.pl[i]);
            const float wR = dcBlock(dcCoeff, dcInR, dcOutR, g.pr[i]);
            outL[start + i] = dsp::dry_wet(g.xl[i], wL * og, mix);
            outR[start + i] = dsp::dry_wet(g.xr[i], wR * og, mix);
        }
        dc[0] = dcInL;
        dc[1] = dcInR;
        dc[2] = dcOutL;
        dc[3] = dcOutR;
    }

    qv::send_key_level(g.keySend, bypass, peak);

    g.M = dsp::kept_reduction(M);
    g.N = dsp::kept_reduction(N);
    dsp::keep_states(g.detectorHpState, 4);
    dsp::keep_states(g.detectorPeakState, 4);
    dsp::keep_states(g.audioHpState, 4);
    dsp::keep_states(g.onePoleState, 4);
    dsp::keep_states(g.dcState, 4);
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kGorseModuleId, "qv_gorse", ladspa::kPropertyHardRtCapable, "QV Gorse", "Quill Varden", kPorts,
                          {instantiate, qv::connect_port<GorseInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_gorse_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}

extern "C" float qv_gorse_gain_reduction(void* instance) {
    if (!instance) return 0.0f;
    const auto* g = static_cast<const GorseInstance*>(instance);
    return g->M + g->N;
}
