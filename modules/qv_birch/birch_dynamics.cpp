#include "birch_dynamics.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "birch_tables.h"
#include "dsp/biquad.h"
#include "dsp/clamp.h"
#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/mix.h"
#include "dsp/one_pole.h"
#include "dsp/soft_knee.h"

namespace birch {

namespace {

// The three detectors' decayed peaks are flushed from 1e-20 down (-400 dBFS);
// the reductions in dB likewise, where they change no gain.
constexpr float kDynamicsFloor = 1e-20f;

void design_shelf(BirchInstance& b, float reduction) {
    b.sections[kDsShelf].c = dsp::rbj_highshelf(b.dsW, b.dsAlpha, dsp::pow(10.0f, -reduction / 40.0f));
    b.sections[kDsShelf].enabled = 1;
    b.dsDesignGain = reduction;
}

}  // namespace

void refresh_dynamics(BirchInstance& b, const float* c) {
    const unsigned long fs = b.fs;

    // Compressor: slope, knee and threshold offset follow ln(ratio).
    const Position r = locate(kRatioNodes, 6, dsp::log(std::fmax(c[at(kCompRatio)], 1.0f)));
    b.slope = sample(kCompSlope, r);
    b.knee = c[at(kHardKnee)] >= 0.5f ? 0.5f : sample(kCompKnee, r);
    b.threshold = (c[at(kCompThresh)] + 20.0f) * 0.83f + sample(kCompOffset, r) - 20.0f;
    const bool fast = c[at(kCompFast)] >= 0.5f;
    // With Fast Attack the detector reads 6.978 dB hotter.
    b.levelShift = fast ? 6.978f : 0.0f;
    b.kneeStart = dsp::dbToGain(b.threshold - b.levelShift - b.knee / 2.0f);
    b.attackFast = dsp::time_coefficient(fast ? 2.942f : 24.997f, fs);
    b.attackSlow = dsp::time_coefficient(fast ? 2.942f : 186.164f, fs);
    const float release = c[at(kCompRelease)];
    b.blendRise = dsp::time_coefficient(std::fmax(2787.7f - 0.4f * release, 50.0f), fs);
    b.blendFall = dsp::time_coefficient(10717.7f, fs);
    b.releaseScale = 0.5758f * release;
    if (b.slope == 0.0f) b.compReduction = b.compFast = b.compSlow = 0.0f;

    // Gate: hysteresis of 2 dB at +10 dB up to 8 dB at -30 dB.
    const float gateThresh = c[at(kGateThresh)];
    b.openThreshold = sample(kGateOpen, locate(kGateThreshNodes, 5, gateThresh));
    b.closeThreshold = b.openThreshold - (2.0f + 6.0f * (10.0f - gateThresh) / 40.0f);
    b.openingRate = (c[at(kGateFast)] >= 0.5f ? 400000.0f : 20000.0f) / static_cast<float>(fs);
    const Position g = locate(kGateReleaseNodes, 4, dsp::log(c[at(kGateRelease)]));
    b.gateReleaseCoeff = dsp::time_coefficient(sample(kGateReleaseMs, g), fs);
    b.holdLength = static_cast<int32_t>(sample(kGateHoldMs, g) * static_cast<float>(fs) / 1000.0f);
    const float range = c[at(kGateRange)];
    b.gateDepth = range * 1.23f;
    b.expand = c[at(kExpand)] >= 0.5f;
    if (range == 0.0f) {
        b.gateOpen = 0;
        b.gateAttenuation = 0.0f;
    }

    // De-esser: side-chain high-pass and split shelf share one design angle.
    b.dsW = dsp::design_angle(6.2831855f * c[at(kDsFreq)], fs);
    b.dsAlpha = dsp::sin(b.dsW) / 1.4142f;
    b.sections[kDsSide].c = dsp::rbj_highpass(b.dsW, b.dsAlpha);
    b.sections[kDsSide].enabled = 1;
    b.dsAttack = dsp::time_coefficient(0.5f, fs);
    b.dsRelease = dsp::time_coefficient(60.0f, fs);
    b.dsThreshold = c[at(kDsThresh)];
    b.dsRange = c[at(kDsRange)];
    if (b.dsRange == 0.0f) b.dsReduction = 0.0f;
    design_shelf(b, b.dsReduction);
}

void update_deesser_mode(BirchInstance& b) {
    const float mode = b.cached[at(kDsMode)];
    const int32_t wanted = (mode < 2.0f && b.dsRange <= 0.0f) ? kDsOff : static_cast<int32_t>(std::fmin(mode, 2.0f));
    if (wanted == b.dsMode) return;
    b.dsMode = wanted;
    b.dsEnvelope = b.dsReduction = 0.0f;
    for (SectionIndex k : {kDsSide, kDsShelf})
        for (float& s : b.sections[k].s) s = 0.0f;
    design_shelf(b, 0.0f);
}

namespace {

// x where the condition holds, else y, as a select (no branch) so that the
// loops around it vectorise.
inline float select(bool condition, float x, float y) { return dsp::maths_detail::pick(condition, x, y); }

// Peak detector over the frames: max(|left|, |right|, the decayed peak); a
// NaN sample never raises it. Each frame's value goes to `peaks`.
float detect_peaks(float peak, float decay, const float* left, const float* right, float* peaks, int n) {
    for (int i = 0; i < n; ++i) {
        peak = dsp::peak_of(dsp::peak_of(peak * decay, left[i]), right[i]);
        peaks[i] = peak;
    }
    return peak;
}

// 20 log10 of every frame's peak; where all are normal and finite (a
// detector away from silence and overload) by log10_normal, the same bits
// without the selects for zeros, subnormals and infinities.
[[gnu::always_inline]] inline void decibels(const float* peaks, float* levelDb, int n) {
    int normal = 1;
    for (int i = 0; i < n; ++i) {
        normal &= dsp::maths_detail::lessEq(FLT_MIN, peaks[i]);
        normal &= dsp::maths_detail::lessEq(peaks[i], FLT_MAX);
    }
    if (normal) {
        for (int i = 0; i < n; ++i) levelDb[i] = 20.0f * dsp::log10_normal(peaks[i]);
    } else {
        for (int i = 0; i < n; ++i) levelDb[i] = 20.0f * dsp::log10(peaks[i]);
    }
}

// The gate/expander frame by frame from its detector in dB,
// 20 log10(max(g, 1e-12)), its states in locals until store.
struct GateSteps {
    const BirchInstance& b;
    int32_t open, hold;
    float attenuation;

    explicit GateSteps(const BirchInstance& instance)
        : b(instance), open(instance.gateOpen), hold(instance.holdCounter), attenuation(instance.gateAttenuation) {}

    // The attenuation (dB) after a frame at z dB.
    [[gnu::always_inline]] float step(float z) {
        open = z >= (open ? b.closeThreshold : b.openThreshold);
        float target = 0.0f;
        if (open) {
            hold = b.holdLength;
        } else {
            if (hold > 0) --hold;
            if (hold == 0)
                target = b.expand ? dsp::min_num(b.gateDepth, dsp::max_num(b.openThreshold - z, 0.0f)) : b.gateDepth;
        }
        // Opening is a linear ramp in dB, closing an exponential release.
        // (min_num and max_num: fminf and fmaxf inlined; no two zeros of
        // opposite signs meet here.)
        const float a = attenuation;
        attenuation = target < a ? dsp::max_num(target, a - b.openingRate) : a + (target - a) * b.gateReleaseCoeff;
        return attenuation;
    }

    void store(BirchInstance& instance) const {
        instance.gateOpen = open;
        instance.holdCounter = hold;
        instance.gateAttenuation = attenuation;
    }
};

// The gate/expander's attenuation added to every frame's reduction.
void gate(BirchInstance& b, const float* z, float* reduction, int n) {
    GateSteps g(b);
    for (int i = 0; i < n; ++i) reduction[i] = g.step(z[i]) + reduction[i];
    g.store(b);
}

// The compressor's gain reduction (dB) of every frame from its detector's
// peaks e and 20 log10(e). WithGate: the gate/expander steps on gateDb in the
// compressor's last loop, adding its attenuation as gate() would, so that the
// two recursions overlap; false when the compressor was at rest and the gate
// is still to run.
template <bool WithGate>
bool compress(BirchInstance& b, const float* level, const float* levelDb, float* reduction, int n,
              const float* gateDb) {
    // The target y of every frame in a vector pass (the knee's pieces
    // selected, the same bits), then the release blend after each: it rises
    // under more than 0.5 dB of reduction and lengthens the release from
    // 27.805 ms toward 0.5758 x Release.
    float target[kDynamicsChunk], blends[kDynamicsChunk];
    int reducing = 0;
    for (int i = 0; i < n; ++i) {
        const float y = select(__builtin_isgreater(level[i], b.kneeStart),
                               dsp::soft_knee_gain_select(levelDb[i] + b.levelShift, b.threshold, b.knee, b.slope),
                               0.0f);
        target[i] = y;
        reducing |= y != 0.0f;
    }
    float blend = b.releaseBlend;
    for (int i = 0; i < n; ++i) {
        const float rising = target[i] > 0.5f ? 1.0f : 0.0f;
        blend = blend + (rising - blend) * (blend < rising ? b.blendRise : b.blendFall);
        blends[i] = blend;
    }
    b.releaseBlend = blend;

    // With no target above 0 and both states +0, each state moves by
    // (0 - 0) x c = +0 whatever its release: the reduction stays +0.
    float fast = b.compFast, slow = b.compSlow;
    if (!reducing && fast == 0.0f && !std::signbit(fast) && slow == 0.0f && !std::signbit(slow)) {
        for (int i = 0; i < n; ++i) reduction[i] = 0.0f;
        if (n > 0) b.compReduction = 0.0f;
        return false;
    }

    // The release coefficients of every frame from its blend (a vector pass:
    // the power and the exponentials are most of the compressor's cost), used
    // where a state releases.
    float fastRelease[kDynamicsChunk], slowRelease[kDynamicsChunk];
    for (int i = 0; i < n; ++i) {
        // pow_positive: the blend is above 0 where its power is taken.
        const float shape =
            select(dsp::maths_detail::less(0.0f, blends[i]), dsp::pow_positive(blends[i], 2.8044f), 0.0f);
        const float ms = 27.805f + (b.releaseScale - 27.805f) * shape;
        const float releaseMs = select(dsp::maths_detail::less(1.0f, ms), ms, 1.0f);  // fmax(ms, 1)
        fastRelease[i] = dsp::time_coefficient_positive(releaseMs, b.fs);
        slowRelease[i] = dsp::time_coefficient_positive(8.4433f * releaseMs, b.fs);
    }

    float gr = b.compReduction;
    GateSteps g(b);
    for (int i = 0; i < n; ++i) {
        const float y = target[i];
        const float fastCoeff = y > fast ? b.attackFast : fastRelease[i];
        const float slowCoeff = y > slow ? b.attackSlow : slowRelease[i];
        fast = fast + (y - fast) * fastCoeff;
        slow = slow + (y - slow) * slowCoeff;
        gr = 0.6213f * fast + 0.3787f * slow;
        if constexpr (WithGate)
            reduction[i] = g.step(gateDb[i]) + gr;
        else
            reduction[i] = gr;
    }
    if constexpr (WithGate) g.store(b);
    b.compFast = fast;
    b.compSlow = slow;
    b.compReduction = gr;
    return WithGate;
}

}  // namespace

void dynamics_gains(BirchInstance& b, const float* left, const float* right, float* gain, int n) {
    float reduction[kDynamicsChunk], peaks[kDynamicsChunk], levelDb[kDynamicsChunk], gateDb[kDynamicsChunk];
    const bool compressing = b.slope > 0.0f, gating = b.gateDepth > 0.0f;
    // The two detectors run one recursion on the same frames: from the same
    // state they give the same peaks, and the gate reads the compressor's.
    const bool shared =
        compressing && gating && std::bit_cast<uint32_t>(b.compEnvelope) == std::bit_cast<uint32_t>(b.gateEnvelope);

    bool gated = false;
    if (compressing) {
        b.compEnvelope = detect_peaks(b.compEnvelope, b.peakDecay, left, right, peaks, n);
        decibels(peaks, levelDb, n);
        if (shared) {
            b.gateEnvelope = b.compEnvelope;
            const float floorDb = 20.0f * dsp::log10(1e-12f);
            for (int i = 0; i < n; ++i) gateDb[i] = select(dsp::maths_detail::less(1e-12f, peaks[i]), levelDb[i], floorDb);
            gated = compress<true>(b, peaks, levelDb, reduction, n, gateDb);
        } else {
            compress<false>(b, peaks, levelDb, reduction, n, nullptr);
        }
    } else {
        for (int i = 0; i < n; ++i) reduction[i] = 0.0f;
    }

    if (gating && !gated) {
        if (shared) {
            gate(b, gateDb, reduction, n);
        } else {
            b.gateEnvelope = detect_peaks(b.gateEnvelope, b.peakDecay, left, right, peaks, n);
            for (int i = 0; i < n; ++i) peaks[i] = select(dsp::maths_detail::less(1e-12f, peaks[i]), peaks[i], 1e-12f);
            decibels(peaks, levelDb, n);
            gate(b, levelDb, reduction, n);
        }
    }

    // One power for a reduction that holds over the frames (a closed gate, a
    // compressor at rest), one per frame in a vector pass otherwise.
    uint32_t moving = 0;
    for (int i = 1; i < n; ++i) moving |= std::bit_cast<uint32_t>(reduction[i]) ^ std::bit_cast<uint32_t>(reduction[0]);
    if (moving == 0 && n > 0) {
        const float g = dsp::dbToGain(-reduction[0]);
        for (int i = 0; i < n; ++i) gain[i] = g;
    } else {
        for (int i = 0; i < n; ++i) gain[i] = dsp::dbToGainVector(-reduction[i]);
    }
}

void deess(BirchInstance& b, float& left, float& right) {
    const float sl = run_section(b.sections[kDsSide], 0, left);
    const float sr = run_section(b.sections[kDsSide], 1, right);
    if (b.dsMode == kDsListen) {
        left = sl;
        right = sr;
        return;
    }
    const float q = dsp::peak_of(dsp::peak_of(b.dsEnvelope * b.peakDecay, sl), sr);
    b.dsEnvelope = q;
    // A 6:1 ratio above the threshold, limited to the range.
    const float over = q > 1e-9f ? std::fmax(20.0f * dsp::log10(q) - b.dsThreshold, 0.0f) * 0.8333333f : 0.0f;
    const float t = std::fmin(b.dsRange, over);
    const float g = b.dsReduction;
    b.dsReduction = g + (t - g) * (t > g ? b.dsAttack : b.dsRelease);

    if (b.dsMode == kDsWide) {
        const float gain = dsp::dbToGain(-b.dsReduction);
        left *= gain;
        right *= gain;
        return;
    }
    // Split: the shelf follows the reduction, redesigned at most every 16
    // samples and only for a change above 0.02 dB.
    if (++b.dsCounter >= 16) {
        b.dsCounter = 0;
        if (std::fabs(b.dsReduction - b.dsDesignGain) > 0.02f) design_shelf(b, b.dsReduction);
    }
    left = run_section(b.sections[kDsShelf], 0, left);
    right = run_section(b.sections[kDsShelf], 1, right);
}

void keep_dynamics(BirchInstance& b) {
    b.compEnvelope = dsp::kept_above(b.compEnvelope, kDynamicsFloor);
    b.gateEnvelope = dsp::kept_above(b.gateEnvelope, kDynamicsFloor);
    b.dsEnvelope = dsp::kept_above(b.dsEnvelope, kDynamicsFloor);
    b.releaseBlend = dsp::kept_above(b.releaseBlend, kDynamicsFloor);
    b.gateAttenuation = dsp::kept_above(b.gateAttenuation, kDynamicsFloor);
    b.dsReduction = dsp::kept_above(b.dsReduction, kDynamicsFloor);
    const float reduction = dsp::kept_above(b.compReduction, kDynamicsFloor);
    if (reduction != b.compReduction) b.compFast = b.compSlow = 0.0f;
    b.compReduction = reduction;
}

}  // namespace birch
