#include "qv_hazel.h"

#include <cmath>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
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

struct HazelInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    dsp::Biquad section[kSections];
    float driveGain, invDrive, hpCoeff, outputGain, threshold, slope, attackCoeff, releaseCoeff, dcCoeff;
    ChannelState ch[2];
    float e;  // gain reduction, dB
    int32_t coefficientsValid, driveOn, hpOn, eqFirst, scEq, bypass;
    float keyModEnvelope;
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

// The drive stage: unity gain for small signals, the square term makes it
// asymmetric; then its own DC blocker.
float drive(const HazelInstance& h, ChannelState& s, float x) {
    const float u = std::fmax(h.driveGain * x, kDriveVertex);
    const float shaped = dsp::tanh(0.9f * (u + kDriveQuadratic * (u * u))) * h.invDrive;
    s.driveY = (shaped - s.driveS) + h.dcCoeff * s.driveY;
    s.driveS = shaped;
    return s.driveY;
}

// Bass shelf, the two bells unless they serve the detector, treble shelf.
float equalise(HazelInstance& h, ChannelState& s, float x) {
    x = dsp::biquad_step(h.section[kBass], s.biquad[kBass][0], s.biquad[kBass][1], x);
    if (!h.scEq) {
        x = dsp::biquad_step(h.section[kLowMid], s.biquad[kLowMid][0], s.biquad[kLowMid][1], x);
        x = dsp::biquad_step(h.section[kHighMid], s.biquad[kHighMid][0], s.biquad[kHighMid][1], x);
    }
    return dsp::biquad_step(h.section[kTreble], s.biquad[kTreble][0], s.biquad[kTreble][1], x);
}

// One channel up to the compressor: the signal it reduces, and its detector signal.
float prepare(HazelInstance& h, ChannelState& s, float x, float& detector) {
    if (h.driveOn) x = drive(h, s, x);
    if (h.hpOn) {
        s.hpY = h.hpCoeff * (s.hpY + (x - s.hpX));  // the difference first: a held DC leaves no residue
        s.hpX = x;
        x = s.hpY;
    }
    if (h.eqFirst) x = equalise(h, s, x);
    detector = x;
    if (h.scEq) {
        detector = dsp::biquad_step(h.section[kScBell1], s.biquad[kScBell1][0], s.biquad[kScBell1][1], detector);
        detector = dsp::biquad_step(h.section[kScBell2], s.biquad[kScBell2][0], s.biquad[kScBell2][1], detector);
    }
    return x;
}

void run(ladspa::Handle handle, unsigned long frames) {
    HazelInstance& h = *static_cast<HazelInstance*>(handle);
    float c[kControlCount];
    if (!qv::begin_modulated_block(h.ports, kPorts, kModTargetMax, h.fs, frames, h.keyModEnvelope, c)) return;
    if (qv::controls_changed(c, h.cached, kControlCount, h.coefficientsValid)) refresh(h, c);
    const float* inL = h.ports[kInL];
    const float* inR = h.ports[kInR];
    float* outL = h.ports[kOutL];
    float* outR = h.ports[kOutR];

    if (h.bypass) {  // the inputs, bit for bit; the reduction holds
        for (unsigned long i = 0; i < frames; ++i) {
            const float l = inL[i], r = inR[i];
            outL[i] = l;
            outR[i] = r;
        }
        return;
    }

    float e = h.e;
    for (unsigned long i = 0; i < frames; ++i) {
        float dL, dR;
        const float xL = prepare(h, h.ch[0], inL[i], dL);
        const float xR = prepare(h, h.ch[1], inR[i], dR);

        const float level = std::fmax(std::fabs(dL), std::fabs(dR));
        const float levelDb = level > 1e-6f ? 20.0f * dsp::log10(level) : -120.0f;
        float target = dsp::soft_knee_gain(levelDb, h.threshold, kKneeDb, h.slope);
        // An infinite level at ratio 1 gives inf * 0: no reduction rather than NaN.
        if (!(target >= 0.0f)) target = 0.0f;
        if (target > e) {
            e += h.attackCoeff * (target - e);
        } else {
            e += (h.releaseCoeff / (1.0f + 0.1f * e)) * (target - e);  // half speed at 10 dB
        }
        e = e < kMaxReductionDb ? e : kMaxReductionDb;

        const float gain = dsp::exp2(kMinusOneTwentiethLog2Of10 * e);
        if (h.eqFirst) {
            outL[i] = gain * xL * h.outputGain;
            outR[i] = gain * xR * h.outputGain;
        } else {
            const float yL = equalise(h, h.ch[0], gain * xL);
            const float yR = equalise(h, h.ch[1], gain * xR);
            outL[i] = yL * h.outputGain;
            outR[i] = yR * h.outputGain;
        }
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
