// The channel strip's instance record and its port and control indexes,
// shared by the module (qv_birch.cpp) and its dynamics (birch_dynamics.cpp).
#pragma once

#include <cstdint>

#include "dsp/biquad.h"
#include "common/module_kit.h"

namespace birch {

enum Port {
    kInL, kInR, kOutL, kOutR,
    kInput, kDrive, kOutput, kHp, kLp, kEqFirst,
    kLfHz, kLfDb, kLfBell, kLmHz, kLmDb, kLmQ, kHmHz, kHmDb, kHmQ, kHfHz, kHfDb, kHfBell,
    kCompThresh, kCompRatio, kMakeUp, kCompFast, kCompRelease, kHardKnee,
    kGateThresh, kGateRange, kGateRelease, kGateFast, kExpand,
    kDsFreq, kDsThresh, kDsRange, kDsMode,
    kModSource, kModTarget, kModDepth, kModAttack, kModRelease,
    kPortCount
};
constexpr int kFirstControl = kInput;
constexpr int kControlCount = kPortCount - kFirstControl;  // 38
constexpr int kModTargetMax = kDsMode - kFirstControl;     // 32: every control up to "DS Mode"

// A control's index in the block's control vector.
constexpr int at(Port p) { return p - kFirstControl; }

// One biquad section on both channels; s = {s1 left, s1 right, s2 left, s2 right}.
struct Section {
    dsp::Biquad c;
    float s[4];
    int32_t enabled;
};
enum SectionIndex { kHp1, kHp2, kLpSection, kLf, kLm, kHm, kHf, kDsSide, kDsShelf, kSectionCount };

// A sample of one channel through a section; a disabled one passes it.
inline float run_section(Section& f, int ch, float x) {
    return f.enabled ? dsp::biquad_step(f.c, f.s[ch], f.s[2 + ch], x) : x;
}

// De-esser mode state.
enum DeEsserMode : int32_t { kDsOff = -1, kDsSplit = 0, kDsWide = 1, kDsListen = 2 };

struct BirchInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];  // the controls the coefficients were computed for
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    Section sections[kSectionCount];

    // Gains and switches of the chain.
    float inputGain, drive, driveScale, outputGain;
    int32_t eqFirst, dynamicsOn;

    // Compressor.
    float compEnvelope, compFast, compSlow, releaseBlend, compReduction;
    float slope, knee, threshold, levelShift, kneeStart;
    float attackFast, attackSlow, blendRise, blendFall, releaseScale;
    // Gate/expander.
    float gateEnvelope, gateAttenuation, gateDepth;
    float openThreshold, closeThreshold, openingRate, gateReleaseCoeff;
    int32_t gateOpen, holdCounter, holdLength, expand;
    // De-esser.
    float dsEnvelope, dsReduction, dsAttack, dsRelease, dsDesignGain;
    float dsW, dsAlpha, dsThreshold, dsRange;
    int32_t dsCounter, dsMode;

    float peakDecay;  // exp(-1000 / (6 fs)): the three peak detectors' 6 ms decay
    int32_t coefficientsValid;
    float keyModEnvelope;
};

}  // namespace birch
