// The bus compressor module driven through its descriptor, without a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "juniper_gr_curve.h"
#include "module_rig.h"
#include "qv_juniper/qv_juniper.h"
#include "test_signals.h"

namespace {

enum Control { kThreshold = 4, kRatio, kMakeup, kAttack, kRelease, kScHpf, kMix, kBypass, kModSource };

// The module with its controls at their hint defaults: threshold 20, 2:1,
// attack and release step 0 (release "Auto"), no side-chain filter, mix 100.
struct Juniper : dyntest::ModuleRig {
    explicit Juniper(unsigned long rate = 48000)
        : ModuleRig(qv_juniper_descriptor(0), rate, qv_juniper_gain_reduction) {}
    float& control(int port) { return (*this)[static_cast<unsigned long>(port)]; }
};

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

TEST(JuniperModule, Descriptor) {
    const auto* d = qv_juniper_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qv_juniper_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515606u);
    EXPECT_STREQ(d->label, "qv_juniper");
    EXPECT_EQ(d->properties, 4);
    EXPECT_STREQ(d->name, "QV Juniper");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_STREQ(d->copyright, "Prototype");
    EXPECT_EQ(d->portCount, 17u);
    EXPECT_STREQ(d->portNames[9], "Sidechain HPF (Hz)");
    EXPECT_STREQ(d->portNames[16], "Mod Release (ms)");
    EXPECT_EQ(d->runAdding, nullptr);
    EXPECT_EQ(d->deactivate, nullptr);
    EXPECT_EQ(d->instantiate(d, 0), nullptr);
}

// Settled static gain for DC input, from the curve table and the release law:
// with attack "10 ms" (depth base 0) and release step -6 (depth add 0) the
// target is the static reduction itself.
TEST(JuniperModule, SettledStaticGain) {
    struct Case {
        const char* what;
        float threshold, ratio, level, reductionDb;
    } cases[] = {
        {"threshold 0, 2:1, full scale", 0.0f, 1.0f, 1.0f, 14.435f},
        {"threshold 0, 2:1, above full scale", 0.0f, 1.0f, 2.0f, 14.435f},
        {"threshold 0, 4:1, -12 dBFS", 0.0f, 3.0f, 0.25118864f, 8.978f},
        {"threshold 0, 4:1, -19.5 dBFS: halfway between points 17 and 18", 0.0f, 3.0f, 0.10592537f,
         0.001f * 0.5f * (2027.0f + 4272.0f)},
        {"threshold -17.5, 4:1 is the mean of the -20 and -15 rows", -17.5f, 3.0f, 1.0f,
         0.001f * 0.5f * (juniper_gr_curve[0][3][24] + juniper_gr_curve[1][3][24])},
        {"threshold 20, 4:1, full scale", 20.0f, 3.0f, 1.0f, 2.802f},
        {"-72 dBFS and below: no reduction even at 2:1", 0.0f, 1.0f, 0.0002f, 0.0f},
    };
    for (const auto& c : cases) {
        Juniper j;
        j.control(kThreshold) = c.threshold;
        j.control(kRatio) = c.ratio;
        j.control(kRelease) = -6.0f;
        const auto out = j.runConstant(c.level, c.level, 4800, 20);
        const float expected = c.level * (c.reductionDb < 1e-5f ? 1.0f : dbToGain(-c.reductionDb));
        EXPECT_NEAR(out.first, expected, std::fabs(expected) * 2e-3f) << c.what;
        EXPECT_EQ(out.first, out.second) << c.what;
        EXPECT_NEAR(j.meter(), c.reductionDb, 0.02f) << c.what;
    }
}

TEST(JuniperModule, AutomaticReleaseSettlesToAReduction) {
    Juniper j;  // defaults: threshold 20, 2:1, release "Auto"
    j.control(kThreshold) = 0.0f;
    j.runConstant(1.0f, 1.0f, 4800, 40);
    // X = 14.435 (mono: no relief), so m2 = 0: R settles to J = min(0.433 X, 7.05),
    // S to X2 = (X - J) * 1.03, the memory h to 1.
    const float X = 14.435f, J = 0.433f * X, X2 = (X - J) * 1.03f;
    EXPECT_NEAR(j.meter(), J + X2 * (1.0f - 0.105f * (J / 6.7f)), 0.02f);
    EXPECT_NEAR(j.outL.back(), dbToGain(-j.meter()), 1e-4f);
}

TEST(JuniperModule, TransparentSettings) {
    // Mix 0: the input exactly, whatever the reduction.
    Juniper dry;
    dry.control(kThreshold) = -20.0f;
    dry.control(kMix) = 0.0f;
    dry.runConstant(0.9f, -0.3f, 512, 4);
    EXPECT_EQ(dry.outL.back(), 0.9f);
    EXPECT_EQ(dry.outR.back(), -0.3f);
    EXPECT_GT(dry.meter(), 0.0f);

    // Mix 100, makeup 0 and no reduction: the input exactly.
    Juniper quiet;
    quiet.runConstant(1e-4f, -1e-4f, 512, 2);
    EXPECT_EQ(quiet.outL.back(), 1e-4f);
    EXPECT_EQ(quiet.outR.back(), -1e-4f);

    // Makeup acts on the wet share: +6 dB without reduction.
    Juniper makeup;
    makeup.control(kMakeup) = 6.0f;
    makeup.runConstant(1e-4f, 1e-4f, 64);
    EXPECT_FLOAT_EQ(makeup.outL.back(), 1e-4f * dbToGain(6.0f));

    // Bypass: bit for bit, meter 0, even from a compressing state.
    Juniper bypass;
    bypass.control(kThreshold) = -20.0f;
    bypass.runConstant(1.0f, 1.0f, 512, 4);
    ASSERT_GT(bypass.meter(), 0.0f);
    bypass.control(kBypass) = 1.0f;
    bypass.runConstant(0.7f, -0.2f, 256);
    EXPECT_EQ(bypass.outL.back(), 0.7f);
    EXPECT_EQ(bypass.outR.back(), -0.2f);
    EXPECT_EQ(bypass.meter(), 0.0f);
}

TEST(JuniperModule, HardPannedMaterialGetsStereoRelief) {
    Juniper mono, panned;
    for (Juniper* j : {&mono, &panned}) {
        j->control(kThreshold) = -20.0f;
        j->control(kRatio) = 3.0f;
        j->control(kRelease) = -6.0f;
    }
    mono.runConstant(1.0f, 1.0f, 4800, 20);
    panned.runConstant(1.0f, 0.0f, 4800, 20);
    // W = 27.65 at full scale; s = 1 gives X = W (1 - (W - 8) 0.0066).
    const float W = 27.65f;
    EXPECT_NEAR(mono.meter(), W, 0.02f);
    EXPECT_NEAR(panned.meter(), W * (1.0f - (W - 8.0f) * 0.0066f), 0.02f);
}

// The attack from rest on a full-scale DC step (threshold 0, 2:1, mono, so
// s = 0 and W = 14.435 from the first sample): release step -6 makes the
// depth kb of the attack step, the target T = W + kb (W - 8), and with the
// attack coefficient a = clamp(1 + 0.065 (26.8 - T), 0.85, 1.8) c(attack ms)
// the reduction after n samples is T (1 - (1 - a)^n).
TEST(JuniperModule, AttackTimesAndDepth) {
    const double attackMs[7] = {0.12, 0.52, 1.25, 2.35, 7.5, 15.5, 22.5};
    const double depthBase[7] = {0.077, 0.075, 0.07, 0.054, 0.0, -0.049, -0.092};
    for (int step = -4; step <= 2; ++step) {
        Juniper j;
        j.control(kThreshold) = 0.0f;
        j.control(kRelease) = -6.0f;
        j.control(kAttack) = static_cast<float>(step);
        j.runConstant(1.0f, 1.0f, 48);
        const double T = 14.435 + depthBase[step + 4] * (14.435 - 8.0);
        const double a = std::clamp(1.0 + 0.065 * (26.8 - T), 0.85, 1.8) *
                         (1.0 - std::exp(-1000.0 / (attackMs[step + 4] * 48000.0)));
        const double expected = T * (1.0 - std::pow(1.0 - a, 48.0));
        EXPECT_NEAR(j.meter(), expected, 1e-4 * expected) << step;
    }
}

// Once the detector has fallen below -72 dBFS the target is 0 and the
// manual release is a pure decay: over 100 ms at 48 kHz the reduction falls
// by (1 - c(T))^4800 = exp(-100 / T) for the step's release time T. Before
// that, at attack "10 ms" (depth base 0), the reduction settles at the target
// X + k (X - 8) with k the step's depth add (k1 = 0.058 at step -1).
TEST(JuniperModule, ManualReleaseTimes) {
    const float releaseMs[6] = {51.0f, 70.0f, 88.0f, 120.0f, 156.0f, 220.0f};
    const float depth[6] = {0.0f, 0.017f, 0.028f, 0.04f, 0.048f, 0.058f};
    for (int step = -6; step <= -1; ++step) {
        Juniper j;
        j.control(kThreshold) = 0.0f;
        j.control(kRelease) = static_cast<float>(step);
        j.runConstant(1.0f, 1.0f, 4800, 10);
        ASSERT_NEAR(j.meter(), 14.435f + depth[step + 6] * (14.435f - 8.0f), 0.02f) << step;
        j.runConstant(0.0f, 0.0f, 4800);
        const float first = j.meter();
        j.runConstant(0.0f, 0.0f, 4800);
        const float expected = std::exp(-100.0f / releaseMs[step + 6]);
        EXPECT_NEAR(j.meter() / first, expected, expected * 1e-3f) << step;
    }
}

double timeCoefficient(double ms, double fs) { return 1.0 - std::exp(-1000.0 / (ms * fs)); }

// The automatic release on a full-scale mono DC step from rest (s = 0, so
// X = W from the first sample): threshold 0 at 2:1 (W = 14.435, below the
// 15.5 dB where m2 starts) and threshold -20 at 4:1 (W = 27.65, m2 = 1). The
// fast state rises to J = min(0.433 X, 7.05) at kA = c(0.61 attack ms), the
// slow state to X2 = (X - J) (1.03 - 0.165 m2 - 0.004 a) at c(450 ms) + m2
// (c(830 ms) - c(450 ms)), the memory h to 1 - m2 at kA, and GR = R + S (1 -
// 0.105 h min(R / 6.7, 1)); every state starts at 0, so each is its target
// times 1 - (1 - coefficient)^n.
TEST(JuniperModule, AutomaticReleaseAttackPhase) {
    const double attackMs[7] = {0.12, 0.52, 1.25, 2.35, 7.5, 15.5, 22.5};
    struct Row {
        float threshold, ratio;
        double X;
    };
    for (const Row& row : {Row{0, 1, 14.435}, Row{-20, 3, 27.650}}) {
        const double X = row.X, J = std::min(0.433 * X, 7.05);
        const double m2 = std::clamp((X - 15.5) * 0.088, 0.0, 1.0);
        for (int step = -4; step <= 2; ++step) {
            const double kA = timeCoefficient(0.61 * attackMs[step + 4], 48000.0);
            const double c450 = timeCoefficient(450.0, 48000.0), c830 = timeCoefficient(830.0, 48000.0);
            const double slow = c450 + m2 * (c830 - c450);
            const double X2 = (X - J) * (1.03 - 0.165 * m2 - 0.004 * step);
            Juniper j;
            j.control(kThreshold) = row.threshold;
            j.control(kRatio) = row.ratio;
            j.control(kAttack) = static_cast<float>(step);
            int done = 0;
            // Up to one second: near its target the slow state's single-precision
            // step (X2 - S) c(450 ms) falls below half a unit in the last place of
            // S and it stops short, by up to 0.5 ulp(8) / c(450 ms) = 0.01 dB.
            for (int n : {24, 480, 4800, 48000}) {
                j.runConstant(1.0f, 1.0f, static_cast<unsigned long>(n - done));
                done = n;
                const double R = J * (1.0 - std::pow(1.0 - kA, n));
                const double S = X2 * (1.0 - std::pow(1.0 - slow, n));
                const double h = (1.0 - m2) * (1.0 - std::pow(1.0 - kA, n));
                const double expected = R + S * (1.0 - 0.105 * h * std::min(R / 6.7, 1.0));
                EXPECT_NEAR(j.meter(), expected, 2e-5 * expected)
                    << "threshold " << row.threshold << ", step " << step << ", frame " << n;
            }
        }
    }
}

// Its release: in silence the detector falls by e^(-1000 / (2.5 fs)) per
// sample and is below -72 dBFS (no reduction) after 995 samples at 48 kHz;
// from then on the fast state falls at c(16 ms), the slow one at c(1040 ms)
// and h holds (1 after the settled attack phase). Half a second in the fast
// state is gone (e^(-23000 / 768)), so GR is the slow state alone, which,
// traced back, separates the fast one: R = (GR - S) / (1 - 0.105 S / 6.7).
TEST(JuniperModule, AutomaticReleaseTimes) {
    Juniper j;
    j.control(kThreshold) = 0.0f;
    j.runConstant(1.0f, 1.0f, 48000, 10);
    const double settledR = 0.433 * 14.435;
    const double settledGr = settledR + (14.435 - settledR) * 1.03 * (1.0 - 0.105 * settledR / 6.7);
    ASSERT_NEAR(j.meter(), settledGr, 0.012);  // the slow state stops short (see above)
    // The detector's fall: above -72 dBFS at frame 994 a reduction remains.
    const double d = std::exp(-1000.0 / (2.5 * 48000.0));
    ASSERT_GT(std::pow(d, 994), 0.00025118864);
    ASSERT_LT(std::pow(d, 995), 0.00025118864);
    const double slow = 1.0 - timeCoefficient(1040.0, 48000.0), fast = 1.0 - timeCoefficient(16.0, 48000.0);
    j.runConstant(0.0f, 0.0f, 1100);
    const double gr1100 = j.meter();
    j.runConstant(0.0f, 0.0f, 480);
    const double gr1580 = j.meter();
    j.runConstant(0.0f, 0.0f, 24000 - 1580);
    const double gr24000 = j.meter();
    j.runConstant(0.0f, 0.0f, 4800);
    EXPECT_NEAR(j.meter() / gr24000, std::pow(slow, 4800), 1e-4);
    const auto fastState = [&](double gr, int frame) {
        const double S = gr24000 * std::pow(slow, frame - 24000);
        return (gr - S) / (1.0 - 0.105 * S / 6.7);
    };
    EXPECT_NEAR(fastState(gr1580, 1580) / fastState(gr1100, 1100), std::pow(fast, 480), 1e-3);
}

// The detector high-pass has Q = 1/sqrt(2), so at its corner it passes a sine
// at 1/sqrt(2) of its amplitude; the corner is 0.91 times the design
// frequency, which is the setting but at least 20 Hz, and settings below
// 10 Hz switch the filter off. A sine at the expected corner must then reach
// the same largest reduction as an unfiltered sine of 1/sqrt(2) the amplitude.
TEST(JuniperModule, SidechainHighPassCorner) {
    struct Case {
        float setting, hz, detectorShare;
    } cases[] = {
        {12.0f, 0.91f * 20.0f, 0.70710678f},
        {20.0f, 0.91f * 20.0f, 0.70710678f},
        {185.0f, 0.91f * 185.0f, 0.70710678f},
        {5.0f, 0.91f * 20.0f, 1.0f},
    };
    const unsigned long rate = 48000;
    auto largestReduction = [&](float setting, float hz, float amplitude) {
        Juniper j(rate);
        j.control(kThreshold) = 0.0f;
        j.control(kRelease) = -6.0f;
        j.control(kScHpf) = setting;
        j.inL.assign(1, 0.0f);
        j.inR.assign(1, 0.0f);
        j.outL.assign(1, 0.0f);
        j.outR.assign(1, 0.0f);
        float largest = 0.0f;
        for (unsigned long n = 0; n < 2 * rate; ++n) {
            const float x = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(n) / rate));
            j.inL[0] = j.inR[0] = x;
            j.run(1);
            if (n >= rate) largest = std::max(largest, j.meter());
        }
        return largest;
    };
    for (const auto& c : cases) {
        const float filtered = largestReduction(c.setting, c.hz, 1.0f);
        const float reference = largestReduction(0.0f, c.hz, c.detectorShare);
        ASSERT_GT(reference, 5.0f) << c.setting;
        EXPECT_NEAR(filtered, reference, 0.03f) << c.setting;
    }
}

// A chunk of 64 frames whose peaks all stay at or below -72 dBFS lets the
// states decay without the curve, and with the states at rest passes the
// input at the plain gain; both must give the bits of the full path. The same
// samples take the full path when the chunk's last sample is loud, which
// moves no output before it. A NaN on one channel while the other is quiet
// leaves a stereo difference that is not a number: the full path's.
TEST(JuniperModule, QuietChunksGiveTheFullPathsBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float release, scHpf, mix, makeup;
        bool releasing;  // after a loud passage, else from rest
        float left5;     // the left channel's sample 5
    } cases[] = {
        {"automatic release, releasing", 0.0f, 0.0f, 100.0f, 0.0f, true, 1e-4f},
        {"automatic release, at rest, mix and makeup", 0.0f, 0.0f, 37.0f, 6.5f, false, 1e-4f},
        {"manual release, releasing, side-chain filter", -3.0f, 100.0f, 100.0f, 3.0f, true, 1e-4f},
        {"manual release, at rest, mix", -6.0f, 0.0f, 60.0f, 0.0f, false, 1e-4f},
        {"automatic release, at rest, NaN on the left", 0.0f, 0.0f, 100.0f, 0.0f, false, nan},
        {"manual release, releasing, NaN on the left", -1.0f, 0.0f, 100.0f, 0.0f, true, nan},
    };
    for (const auto& c : cases) {
        Juniper quiet, full;
        for (Juniper* j : {&quiet, &full}) {
            j->control(kThreshold) = -20.0f;
            j->control(kRatio) = 3.0f;
            j->control(kRelease) = c.release;
            j->control(kScHpf) = c.scHpf;
            j->control(kMix) = c.mix;
            j->control(kMakeup) = c.makeup;
            if (c.releasing) {
                j->runConstant(0.9f, 0.5f, 4800);
                j->runConstant(0.0f, 0.0f, 1100);  // the detector falls below -72 dBFS
                ASSERT_GT(j->meter(), 1.0f) << c.what;
            }
            j->inL = testsignal::noise(64, 1e-4f, 3);
            j->inR = testsignal::noise(64, 1e-4f, 4);
            j->inL[5] = c.left5;
            j->inR[5] = 1e-4f;  // a new peak there
            j->outL.assign(64, 0.0f);
            j->outR.assign(64, 0.0f);
        }
        full.inL[63] = full.inR[63] = 0.9f;
        quiet.run(64);
        full.run(64);
        EXPECT_EQ(std::memcmp(quiet.outL.data(), full.outL.data(), 63 * sizeof(float)), 0) << c.what;
        EXPECT_EQ(std::memcmp(quiet.outR.data(), full.outR.data(), 63 * sizeof(float)), 0) << c.what;
    }
}

TEST(JuniperModule, NonFiniteInputRecoversOnTheNextBlock) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {inf, -inf, nan}) {
        for (float release : {-6.0f, 0.0f}) {
            Juniper j;
            j.control(kThreshold) = 0.0f;
            j.control(kScHpf) = 100.0f;
            j.control(kRelease) = release;
            j.runConstant(0.5f, 0.5f, 64);
            j.inL[10] = bad;
            j.run(64);
            EXPECT_TRUE(std::isfinite(j.meter()));
            j.runConstant(0.5f, 0.5f, 64, 2);
            for (float v : j.outL) ASSERT_TRUE(std::isfinite(v)) << bad << " " << release;
            EXPECT_GT(j.outL.back(), 0.0f);
        }
    }
}

TEST(JuniperModule, SidechainFilterStaysStableAtLowRates) {
    for (unsigned long rate : {48000ul, 8000ul, 1000ul, 300ul, 100ul, 1ul}) {
        Juniper j(rate);
        ASSERT_NE(j.h, nullptr);
        j.control(kThreshold) = -20.0f;
        j.control(kScHpf) = 185.0f;
        j.control(kRelease) = -6.0f;
        std::vector<float> noise(256);
        testsignal::Lcg lcg{1};
        for (int block = 0; block < 50; ++block) {
            for (float& v : noise) v = lcg.symmetric();
            j.inL = noise;
            j.inR = noise;
            j.outL.assign(256, 0.0f);
            j.outR.assign(256, 0.0f);
            j.run(256);
            for (float v : j.outL) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << rate;
            ASSERT_LE(j.meter(), 27.7f) << rate;
        }
    }
}

TEST(JuniperModule, UnconnectedPortsAndEmptyBlocks) {
    Juniper j;
    j.control(kThreshold) = -20.0f;
    j.runConstant(1.0f, 1.0f, 256);
    ASSERT_GT(j.meter(), 0.0f);
    j.run(0);
    EXPECT_EQ(j.meter(), 0.0f);

    // An unconnected audio port: nothing runs and nothing is written.
    j.outL.assign(16, 5.0f);
    j.d->connectPort(j.h, 3, nullptr);
    j.d->run(j.h, 16);
    EXPECT_EQ(j.outL[0], 5.0f);

    // Unconnected or non-finite controls read as the module defaults (threshold 20).
    Juniper k;
    k.d->connectPort(k.h, kThreshold, nullptr);
    k.control(kRatio) = std::numeric_limits<float>::quiet_NaN();
    k.control(kRelease) = -6.0f;
    k.runConstant(1.0f, 1.0f, 4800, 10);
    EXPECT_NEAR(k.meter(), 0.001f * juniper_gr_curve[8][1][24], 0.02f);
}

}  // namespace
