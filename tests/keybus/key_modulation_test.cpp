// key_modulation on a fixture control array, with levels on this program's
// own key bus (its private test file).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "key_modulation.h"
#include "kiv/key_bus.h"

using kiv::KeyBus;

namespace {

// A module with four controls in front of the five modulation controls.
enum { kGain, kFreq, kLevel, kFree, kSource, kTarget, kDepth, kAttack, kRelease, kControls };
// The highest control index a target may name. A target that rounds above it, such as 3.5 to 4, is
// skipped.
constexpr int kTmax = 3;
// These are range hints for each control, in the same order as the enum. The hint flags are passed
// to key_modulation as given.
constexpr qv::ladspa::RangeHint kRanges[kControls] = {
    {0x3, -20.0f, 20.0f},     // Gain (dB), linear
    {0x13, 20.0f, 20000.0f},  // Freq (Hz), logarithmic
    {0x13, 0.0f, 10.0f},      // Level, logarithmic from 0: moved additively
    {0x0, 0.0f, 0.0f},        // Free: not bounded, never moved
    {0x23, 0.0f, 4.0f},       {0x23, 0.0f, 3.0f},    {0x3, -100.0f, 100.0f},
    {0x13, 1.0f, 1000.0f},    {0x13, 10.0f, 5000.0f},
};
// This is a sentinel, not a level. publish turns it into 1.0 stamped a second ago, which a reader
// treats as stale and so as 0.
constexpr float kStale = -1.0f;  // a level written long ago

struct Controls {
    float v[kControls];
};
Controls make(float source, float target, float depth, float attack = 10.0f, float release = 100.0f) {
    // Base values are Gain 0, Freq 1000, Level 2 and Free 123, followed by the modulation
    // controls. A source of 1 selects bus A.
    return {{0.0f, 1000.0f, 2.0f, 123.0f, source, target, depth, attack, release}};
}

// Publishes a level on bus A: fresh, or stamped one second ago.
void publish(float level) {
    // nowMs() - 1000u is unsigned, so the stale stamp stays 1000 ms old even just after a clock
    // wrap.
    if (level == kStale) KeyBus::write(1, 1.0f, KeyBus::nowMs() - 1000u);
    else KeyBus::write(1, level);
}

// The level is mapped to dB / 60 + 1 and clamped to 0..1. So 0.1 (-20 dB) gives 2/3, 0.001 (-60
// dB) gives 0, and anything at 1.0 or above gives 1. NaN and negative levels give 0, and infinity
// gives 1.
TEST(KeyModulation, LevelToEnvelopeInput) {
    struct Case {
        float level;
        double x;
    };
    const Case cases[] = {
        {0.0f, 0.0},
        {0.001f, 0.0},  // -60 dB is still 0
        {0.0010001f, 20.0 * std::log10(0.0010001) / 60.0 + 1.0},
        {0.1f, 2.0 / 3.0},
        {0.5f, 20.0 * std::log10(0.5) / 60.0 + 1.0},
        {1.0f, 1.0},
        {4.0f, 1.0},
        {-0.5f, 0.0},
        {std::numeric_limits<float>::quiet_NaN(), 0.0},
        {std::numeric_limits<float>::infinity(), 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(qv::key_modulation_input(c.level), c.x, 2e-6) << c.level;
    // Just above -60 dB the input is already strictly positive, so only levels at or below 0.001
    // floor to 0.
    EXPECT_GT(qv::key_modulation_input(0.0010001f), 0.0f);
}

TEST(KeyModulation, OneStep) {
    struct Case {
        const char* what;
        Controls controls;
        unsigned long fs, frames;
        float envBefore;
        float level;
        double envAfter;
        int changed;  // index of the control that moves, or -1
        double value;
    };
    // The envelope moves toward the input by 1 - exp(-frames / (fs * time)). With a 10 ms attack
    // that is 1 - e^-1, and with a 100 ms release falling to 0 it leaves e^-0.1.
    const double e1 = 1.0 - std::exp(-1.0);  // 480 frames at 48 kHz against 10 ms
    // The moved value is env * depth / 100 applied to the target. On a linear target it is added
    // as a fraction of hi - lo, e.g. 0.5 * 40 = 20 dB. On a logarithmic target it multiplies by
    // (hi / lo) to that power. The result is clamped to the bounds. A source past bus D releases
    // to e^-0.1, and 0.905 * 40 is clamped to the upper bound 20.
    const Case cases[] = {
        {"attack on a linear target", make(1, kGain, 50), 48000, 480, 0.0f, 1.0f, e1, kGain, e1 * 0.5 * 40.0},
        {"release from a stale bus", make(1, kGain, 50), 48000, 480, 1.0f, kStale, std::exp(-0.1), kGain,
         std::exp(-0.1) * 0.5 * 40.0},
        {"negative depth moves down", make(1, kGain, -25), 48000, 480, 1.0f, 1.0f, 1.0, kGain, -10.0},
        {"full negative depth reaches the lower bound", make(1, kGain, -100), 48000, 480, 1.0f, 1.0f, 1.0, kGain,
         -20.0},
        {"logarithmic target up", make(1, kFreq, 25), 48000, 480, 1.0f, 1.0f, 1.0, kFreq,
         1000.0 * std::pow(1000.0, 0.25)},
        {"logarithmic target down", make(1, kFreq, -25), 48000, 480, 1.0f, 1.0f, 1.0, kFreq,
         1000.0 * std::pow(1000.0, -0.25)},
        {"logarithmic target clamped to hi", make(1, kFreq, 100), 48000, 480, 1.0f, 1.0f, 1.0, kFreq, 20000.0},
        {"logarithmic target clamped to lo", make(1, kFreq, -100), 48000, 480, 1.0f, 1.0f, 1.0, kFreq, 20.0},
        {"logarithmic target from a lower bound of 0 moves additively", make(1, kLevel, 50), 48000, 480, 1.0f,
         1.0f, 1.0, kLevel, 7.0},
        {"depth 0 keeps a linear target exactly", make(1, kGain, 0), 48000, 480, 1.0f, 1.0f, 1.0, kGain, 0.0},
        {"depth 0 keeps a logarithmic target exactly", make(1, kFreq, 0), 48000, 480, 1.0f, 1.0f, 1.0, kFreq,
         1000.0},
        {"unbounded target: the envelope moves, the value not", make(1, kFree, 100), 48000, 480, 0.0f, 1.0f, e1,
         -1, 0.0},
        {"source off holds the envelope", make(0, kGain, 100), 48000, 480, 0.4f, 1.0f, 0.4f, -1, 0.0},
        {"source 0.4 rounds to off", make(0.4f, kGain, 100), 48000, 480, 0.4f, 1.0f, 0.4f, -1, 0.0},
        {"source 0.5 rounds to bus A", make(0.5f, kGain, 50), 48000, 480, 0.0f, 1.0f, e1, kGain, e1 * 20.0},
        {"target -0.5 rounds to -1: skipped", make(1, -0.5f, 100), 48000, 480, 0.4f, 1.0f, 0.4f, -1, 0.0},
        {"target 3.5 rounds past Tmax: skipped", make(1, 3.5f, 100), 48000, 480, 0.4f, 1.0f, 0.4f, -1, 0.0},
        {"target 0.5 rounds to 1", make(1, 0.5f, 25), 48000, 480, 1.0f, 1.0f, 1.0, kFreq,
         1000.0 * std::pow(1000.0, 0.25)},
        {"sample rate 0 holds the envelope", make(1, kGain, 100), 0, 480, 0.4f, 1.0f, 0.4f, -1, 0.0},
        {"a block of 0 frames holds the envelope", make(1, kGain, 100), 48000, 0, 0.4f, 1.0f, 0.4f, -1, 0.0},
        {"an envelope below 1e-6 becomes 0", make(1, kGain, 100, 10, 10), 48000, 4800, 1e-5f, kStale, 0.0, -1, 0.0},
        {"a NaN envelope becomes 0", make(1, kGain, 100), 48000, 480, std::numeric_limits<float>::quiet_NaN(),
         kStale, 0.0, -1, 0.0},
        {"a source past bus D reads 0", make(7, kGain, 100), 48000, 480, 1.0f, 1.0f, std::exp(-0.1), kGain, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controls controls = c.controls;
        float env = c.envBefore;
        publish(c.level);
        key_modulation(controls.v, kRanges, kTmax, c.fs, c.frames, env);
        EXPECT_NEAR(env, c.envAfter, 1e-6);
        // EXPECT_NEAR alone would accept a tiny leftover. These cases require the envelope to be
        // exactly 0 after the flush below 1e-6 or after NaN.
        if (c.envAfter == 0.0) {
            EXPECT_EQ(env, 0.0f);
        }
        // Every control other than the one expected to move must keep its exact bits.
        for (int i = 0; i < kControls; ++i) {
            if (i == c.changed) {
                EXPECT_NEAR(controls.v[i], c.value, std::fabs(c.value) * 2e-6 + 1e-5) << i;
            } else {
                EXPECT_EQ(controls.v[i], c.controls.v[i]) << i;
            }
        }
    }
}

TEST(KeyModulation, TwoShortBlocksMoveAsFarAsOneLong) {
    for (float level : {1.0f, kStale}) {
        float one = 0.5f, two = 0.5f;
        Controls a = make(1, kGain, 10, 30, 300), b = a;
        publish(level);
        key_modulation(a.v, kRanges, kTmax, 44100, 128, one);
        key_modulation(b.v, kRanges, kTmax, 44100, 64, two);
        // key_modulation writes the moved value into the control array, so the array is rebuilt
        // before the second block. Only the envelope carries over, just as in the single long
        // block.
        b = make(1, kGain, 10, 30, 300);
        key_modulation(b.v, kRanges, kTmax, 44100, 64, two);
        // One-pole steps compose: two steps of 64 frames equal one of 128. This is checked both
        // rising toward a fresh level and falling from a stale one.
        EXPECT_NEAR(one, two, 1e-6) << level;
        EXPECT_NE(one, 0.5f);
    }
}

TEST(KeyModulation, SettlesOnTheWorkedExample) {
    // Threshold 0 dB of -20..20, depth -50 %, bus steady at 0.1 (-20 dB):
    // x = 2/3, amount = -1/3, the threshold used is -40/3 dB.
    float env = 0.0f;
    Controls c{};
    for (int block = 0; block < 200; ++block) {
        // Controls are rebuilt each block so the modulation never compounds on an already moved
        // threshold. The level is republished each block so the bus stays fresh across 200 blocks
        // of 512 frames, about 2.1 s.
        c = make(1, kGain, -50, 5.623f, 223.6f);
        publish(0.1f);
        key_modulation(c.v, kRanges, kTmax, 48000, 512, env);
    }
    EXPECT_NEAR(env, 2.0 / 3.0, 1e-5);
    // The depth is -50 % and the input is 2/3, so the amount is -1/3. Of the 40 dB range that
    // gives -40/3 dB from a base of 0.
    EXPECT_NEAR(c.v[kGain], -40.0 / 3.0, 1e-3);
}

}  // namespace
