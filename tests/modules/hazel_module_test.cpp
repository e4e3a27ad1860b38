// The qv_hazel module without a plug-in: ports, static gains and reduction
// worked from the soft knee, the drive stage's curve and DC blocker, the
// high-pass switch, the EQ bands against the cookbook designs, the detector
// EQ, bypass and its key-bus modulation, and recovery from non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "expected_gains.h"
#include "module_rig.h"
#include "qv_hazel/qv_hazel.h"

namespace {

using dyntest::kInf;
using dyntest::kNan;
using dyntest::ModuleRig;

enum Port : unsigned long {
    kDrive = 4, kHpf, kOutput, kThreshold, kRatio, kAttack, kRelease, kEqFirst, kScEq, kBassHz, kBassDb, kLowMidDb,
    kLowMidHz, kHighMidHz, kHighMidDb, kTrebleHz, kTrebleDb, kHighQ, kBypass, kModSource, kModTarget, kModDepth,
    kModAttack, kModRelease,
};

std::unique_ptr<ModuleRig> makeRig(unsigned long rate = 48000) {
    return std::make_unique<ModuleRig>(qv_hazel_descriptor(0), rate, &qv_hazel_gain_reduction);
}

// A rig with the drive stage off and the compressor idle: only the EQ and
// the high-pass act.
std::unique_ptr<ModuleRig> cleanRig(unsigned long rate = 48000) {
    auto rig = makeRig(rate);
    (*rig)[kDrive] = 0;
    return rig;
}

TEST(HazelModule, Descriptor) {
    const auto* d = qv_hazel_descriptor(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(qv_hazel_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x51560Du);
    EXPECT_STREQ(d->label, "qv_hazel");
    EXPECT_STREQ(d->name, "QV Hazel");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_STREQ(d->copyright, "Prototype");
    EXPECT_EQ(d->properties, 4);
    ASSERT_EQ(d->portCount, 28u);
    using dyntest::kInteger;
    using dyntest::kLogarithmic;
    using dyntest::kPlain;
    using dyntest::kToggled;
    const dyntest::PortRow rows[24] = {
        {"Drive", 0, 10, 2.5f, kPlain},
        {"HPF (Hz, <30 off)", 20, 140, 20, kPlain},
        {"Output (dB)", -20, 20, 0, kPlain},
        {"Threshold (dB)", -30, 20, 20, kPlain},
        {"Ratio", 1, 20, 5.75f, kPlain},
        {"Attack (ms)", 2, 200, 20, kLogarithmic},
        {"Release (ms)", 100, 5000, 707.107f, kLogarithmic},
        {"EQ Before Comp", 0, 1, 0, kToggled},
        {"SC EQ", 0, 1, 0, kToggled},
        {"Bass Hz (15,30,60,150)", 0, 3, 1, kInteger},
        {"Bass (dB)", -24, 24, 0, kPlain},
        {"Low Mid (dB)", -16, 16, 0, kPlain},
        {"Low Mid (Hz)", 30, 4500, 367.423f, kLogarithmic},
        {"High Mid (Hz)", 200, 20000, 2000, kLogarithmic},
        {"High Mid (dB)", -16, 16, 0, kPlain},
        {"Treble Hz (10k,15k,20k,32k)", 0, 3, 1, kInteger},
        {"Treble (dB)", -20, 20, 0, kPlain},
        {"High Q", 0, 1, 0, kToggled},
        {"Bypass", 0, 1, 0, kToggled},
        {"Mod Source (Off,A,B,C,D)", 0, 4, 0, kInteger},
        {"Mod Target", 0, 18, 0, kInteger},
        {"Mod Depth (%)", -100, 100, 0, kPlain},
        {"Mod Attack (ms)", 1, 1000, 5.623413f, kLogarithmic},
        {"Mod Release (ms)", 10, 5000, 223.6068f, kLogarithmic},
    };
    for (int k = 0; k < 24; ++k) {
        const auto& hint = d->portRangeHints[4 + k];
        SCOPED_TRACE(rows[k].name);
        EXPECT_STREQ(d->portNames[4 + k], rows[k].name);
        EXPECT_EQ(d->portDescriptors[4 + k], 0x5);
        EXPECT_EQ(hint.hintDescriptor & 0x3, 0x3);
        EXPECT_EQ(hint.lowerBound, rows[k].lower);
        EXPECT_EQ(hint.upperBound, rows[k].upper);
        EXPECT_NEAR(qv::portDefault(hint), rows[k].hintDefault, 1e-3 * std::fabs(rows[k].hintDefault) + 1e-4);
        EXPECT_EQ((hint.hintDescriptor & 0x20) != 0, rows[k].kind == kInteger);
        EXPECT_EQ((hint.hintDescriptor & 0x4) != 0, rows[k].kind == kToggled);
        EXPECT_EQ((hint.hintDescriptor & 0x10) != 0, rows[k].kind == kLogarithmic);
    }
    EXPECT_EQ(qv_hazel_gain_reduction(nullptr), 0.0f);
}

// Static reduction for a DC level with the drive stage off (Drive 0 skips it
// and its DC blocker, so DC reaches the compressor): e settles at the soft
// knee's value for 20 log10(level) against T = Threshold - 10 dB, with a 6 dB
// knee; the output is level * 10^(-e/20) * output gain.
TEST(HazelModule, StaticReductionOfDc) {
    struct Case {
        float level, threshold, ratio, outputDb;
    };
    const Case cases[] = {
        {0.5f, -20, 4, 0},    // 23.98 dB over T = -30: 17.98 dB
        {0.1f, -10, 2, 6},    // -20 dBFS at T = -20: the knee's middle, 9 * 0.5 / 12
        {0.1f, -15, 4, -6},   // 5 dB over T = -25: 3.75 dB
        {0.1f, -8, 4, 0},     // 2 dB under T: inside the knee
        {0.25f, 0, 20, 3},    // over 8 dB, ratio 20
        {2.0f, 20, 5.75f, 0}, // defaults: 6 dBFS is under the knee's start at 7 dBFS
        {2.5f, 20, 5.75f, 0}, // 7.96 dBFS: 2.04 dB over the knee's start
        {0.5f, 20, 1, 0},     // ratio 1: no reduction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.threshold << " " << c.ratio);
        auto rig = cleanRig();
        (*rig)[kThreshold] = c.threshold;
        (*rig)[kRatio] = c.ratio;
        (*rig)[kOutput] = c.outputDb;
        (*rig)[kAttack] = 2;
        (*rig)[kRelease] = 100;
        const auto out = rig->runConstant(c.level, -c.level, 4800, 10);
        const double e = dyntest::kneeCurve(dyntest::gainToDb(c.level), c.threshold - 10.0, 6.0, 1.0 - 1.0 / c.ratio);
        EXPECT_NEAR(rig->meter(), e, 1e-3);
        const double expected = c.level * dyntest::dbToGain(-e + c.outputDb);
        EXPECT_NEAR(out.first, expected, 1e-4 * expected);
        EXPECT_NEAR(out.second, -expected, 1e-4 * expected);
    }
}

// The knee begins 3 dB under T: with the default threshold (T = 10 dB) at
// 7 dBFS, so a level just under it is not reduced and one just over it is.
TEST(HazelModule, KneeStartsAtSevenDbfsByDefault) {
    auto under = cleanRig(), over = cleanRig();
    under->runConstant(static_cast<float>(dyntest::dbToGain(6.99)), 0, 48000, 3);
    over->runConstant(static_cast<float>(dyntest::dbToGain(7.5)), 0, 48000, 3);
    EXPECT_EQ(under->meter(), 0.0f);
    const double slope = 1.0 - 1.0 / 5.75;
    EXPECT_NEAR(over->meter(), 0.5 * 0.5 * slope / 12.0, 2e-4);
}

// Reductions are capped at 60 dB.
TEST(HazelModule, ReductionCappedAtSixtyDb) {
    auto rig = cleanRig();
    (*rig)[kThreshold] = -30;
    (*rig)[kRatio] = 20;
    (*rig)[kAttack] = 2;
    const auto out = rig->runConstant(1e4f, 1e4f, 4800, 4);
    EXPECT_EQ(rig->meter(), 60.0f);
    EXPECT_NEAR(out.first, 10.0, 1e-3);
}

// First output sample of a step from rest: the DC blocker passes the step
// whole, so it is the drive curve itself,
// s = tanh(0.9 (u + 0.08 u^2)) / (0.9 g), u = g x, g = 10^(1.2 Drive / 20),
// with u held at the quadratic's vertex -6.25 so that the curve never folds back.
TEST(HazelModule, DriveCurveHeldMonotonic) {
    auto curve = [](double x, double drive) {
        const double g = std::pow(10.0, 1.2 * drive / 20.0);
        const double u = std::max(g * x, -6.25);
        return std::tanh(0.9 * (u + 0.08 * u * u)) / (0.9 * g);
    };
    struct Case {
        float x, drive;
    };
    const Case cases[] = {{0.001f, 2.5f}, {0.5f, 2.5f}, {-0.5f, 2.5f}, {1.0f, 10}, {-1.0f, 10},
                          {-3.0f, 10},   {-8.0f, 10},  {4.0f, 5},     {-0.3f, 7}};
    float previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " at " << c.drive);
        auto rig = makeRig();
        (*rig)[kDrive] = c.drive;
        std::vector<float> in(1, c.x), zero(1, 0.0f), outL(1), outR(1);
        rig->run(in.data(), zero.data(), outL.data(), outR.data(), 1);
        EXPECT_NEAR(outL[0], curve(c.x, c.drive), 2e-6 + 1e-5 * std::fabs(curve(c.x, c.drive)));
        if (c.drive == 10 && c.x < -1.5f) {
            // Past the vertex the curve is flat, never rising again.
            if (previous != 0) {
                EXPECT_EQ(outL[0], previous);
            }
            previous = outL[0];
        }
    }
    // Small signals pass at unity gain.
    EXPECT_NEAR(curve(0.001, 2.5), 0.001, 1e-5);
}

// The drive stage shapes both channels of a block together: at any block
// size each channel keeps its own samples, bit for bit as a frame at a time,
// and swapping the inputs swaps the outputs (the detector links the channels
// symmetrically). The left channel's loud first part sends many samples past
// the tanh's polynomial range, its quiet rest and the right channel few.
TEST(HazelModule, DrivenChannelsStayApartAtAnyBlockSize) {
    constexpr int kFrames = 1200;
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        in[0][i] = (i < 500 ? 0.9f : 0.05f) * std::sin(0.031f * static_cast<float>(i));
        in[1][i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    }
    const std::vector<std::vector<float>> swapped = {in[1], in[0]};
    auto render = [](const std::vector<std::vector<float>>& input, unsigned long block) {
        auto rig = makeRig();
        (*rig)[kDrive] = 6;
        (*rig)[kThreshold] = -20;
        return rig->process(input, block);
    };
    const auto reference = render(in, 1);
    for (unsigned long block : {7ul, 64ul, 128ul, 333ul, 512ul}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(render(in, block), reference);
        const auto out = render(swapped, block);
        EXPECT_EQ(out[0], reference[1]);
        EXPECT_EQ(out[1], reference[0]);
    }
}

// Drive 0 skips the drive stage and its DC blocker: DC passes. Any drive
// blocks DC with the 5 Hz pole.
TEST(HazelModule, DriveZeroSkipsTheDcBlocker) {
    auto clean = cleanRig();
    auto driven = makeRig();
    (*driven)[kDrive] = 1;
    const auto a = clean->runConstant(0.25f, 0.25f, 48000, 2);
    const auto b = driven->runConstant(0.25f, 0.25f, 48000, 2);
    EXPECT_NEAR(a.first, 0.25, 1e-5);
    EXPECT_LT(std::fabs(b.first), 1e-6);
}

// The drive stage's DC blocker keeps its pole inside the unit circle at any
// rate: at 10 Hz the pole 1 - 10 pi / fs would be -2.14.
TEST(HazelModule, DcBlockerStableAtTinyRates) {
    for (unsigned long rate : {1ul, 10ul, 15ul, 32ul}) {
        SCOPED_TRACE(rate);
        auto rig = makeRig(rate);
        (*rig)[kDrive] = 10;
        rig->play(dyntest::alternatingSignal(0.5f), 2000, 100);
        for (float v : rig->outL) EXPECT_LT(std::fabs(v), 2.0f);
    }
}

// HPF under 30 Hz is off (DC passes); from 30 Hz on it is a one-pole
// high-pass, which blocks DC.
TEST(HazelModule, HighPassSwitchesOnAtThirtyHz) {
    auto off = cleanRig(), on = cleanRig();
    (*off)[kHpf] = 29.9f;
    (*on)[kHpf] = 30;
    EXPECT_NEAR(off->runConstant(0.3f, 0.3f, 48000).first, 0.3, 1e-5);
    EXPECT_LT(std::fabs(on->runConstant(0.3f, 0.3f, 48000).first), 1e-6);
}

// The gain of a sine of frequency f after the module has settled: the
// least-squares amplitude over the last 4800 frames.
double sineGain(ModuleRig& rig, double f, double amplitude = 0.01) {
    const double w = 2.0 * M_PI * f / static_cast<double>(rig.fs);
    const unsigned long frames = rig.fs;  // one second
    auto sine = [&](unsigned long i, int) { return static_cast<float>(amplitude * std::sin(w * static_cast<double>(i))); };
    rig.play(sine, frames, frames);
    double ss = 0, sc = 0, nss = 0, ncc = 0;
    for (unsigned long i = frames - 4800; i < frames; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        ss += rig.outL[i] * s;
        sc += rig.outL[i] * c;
        nss += s * s;
        ncc += c * c;
    }
    return std::hypot(ss / nss, sc / ncc) / amplitude;
}

// Cookbook biquads (double precision) and their magnitude at f.
struct Coeffs {
    double b0, b1, b2, a0, a1, a2;
};
Coeffs lowShelf(double f0, double fs, double db) {
    const double A = std::pow(10.0, db / 40.0), w = 2 * M_PI * f0 / fs, c = std::cos(w);
    const double sa = 2 * std::sqrt(A) * std::sin(w) / std::sqrt(2.0);
    return {A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - sa),
            (A + 1) + (A - 1) * c + sa,      -2 * ((A - 1) + (A + 1) * c),    (A + 1) + (A - 1) * c - sa};
}
Coeffs highShelf(double f0, double fs, double db) {
    const double A = std::pow(10.0, db / 40.0), w = 2 * M_PI * f0 / fs, c = std::cos(w);
    const double sa = 2 * std::sqrt(A) * std::sin(w) / std::sqrt(2.0);
    return {A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa),
            (A + 1) - (A - 1) * c + sa,      2 * ((A - 1) - (A + 1) * c),       (A + 1) - (A - 1) * c - sa};
}
Coeffs bell(double f0, double fs, double db, double q) {
    const double A = std::pow(10.0, db / 40.0), w = 2 * M_PI * f0 / fs, alpha = std::sin(w) / q;
    return {1 + alpha * A, -2 * std::cos(w), 1 - alpha * A, 1 + alpha / A, -2 * std::cos(w), 1 - alpha / A};
}
double magnitude(const Coeffs& k, double f, double fs) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * f / fs);
    return std::abs((k.b0 + k.b1 * z + k.b2 * z * z) / (k.a0 + k.a1 * z + k.a2 * z * z));
}

// Each band on its own, measured against its design: shelves with slope 1 at
// the tabled frequencies (the treble shelf held at 0.45 fs), bells with
// alpha = sin w / 1.4 or, with High Q, sin w / 4.
TEST(HazelModule, EqBandResponses) {
    struct Case {
        const char* what;
        unsigned long port, freqPort;
        float gainDb, freqValue;
        bool highQ;
        unsigned long rate;
        double f;
        Coeffs design;
    };
    const Case cases[] = {
        {"bass 150 Hz +12", kBassDb, kBassHz, 12, 3, false, 48000, 100, lowShelf(150, 48000, 12)},
        {"bass 30 Hz -24", kBassDb, kBassHz, -24, 1, false, 48000, 40, lowShelf(30, 48000, -24)},
        {"low mid 367 Hz -8", kLowMidDb, kLowMidHz, -8, 367.4f, false, 48000, 367.4, bell(367.4, 48000, -8, 1.4)},
        {"low mid 1 kHz +10 high Q", kLowMidDb, kLowMidHz, 10, 1000, true, 48000, 1200, bell(1000, 48000, 10, 4)},
        {"high mid 5 kHz +16", kHighMidDb, kHighMidHz, 16, 5000, false, 44100, 4000, bell(5000, 44100, 16, 1.4)},
        {"high mid held at 0.45 fs", kHighMidDb, kHighMidHz, 6, 20000, false, 32000, 12000,
         bell(14400, 32000, 6, 1.4)},
        {"treble 10 kHz +6", kTrebleDb, kTrebleHz, 6, 0, false, 48000, 12000, highShelf(10000, 48000, 6)},
        {"treble 32 kHz at 44.1 kHz", kTrebleDb, kTrebleHz, -20, 3, false, 44100, 15000,
         highShelf(19845, 44100, -20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = cleanRig(c.rate);
        (*rig)[c.port] = c.gainDb;
        (*rig)[c.freqPort] = c.freqValue;
        (*rig)[kHighQ] = c.highQ ? 1 : 0;
        // Within 0.05 dB: a 30 Hz shelf at 48 kHz designed in single precision
        // (cos w = 0.99999 to seven digits) is off its double design by 0.03 dB.
        const double expectedDb = dyntest::gainToDb(magnitude(c.design, c.f, static_cast<double>(c.rate)));
        EXPECT_NEAR(dyntest::gainToDb(sineGain(*rig, c.f)), expectedDb, 0.05);
    }
}

// With SC EQ the mid bells leave the audio and boost the detector by the
// magnitude of their gains: a low-mid cut of 8 dB leaves a tone at the
// low-mid frequency unchanged in the audio and compresses it as if it were
// 8 dB louder.
TEST(HazelModule, DetectorEqTakesTheMidBellsOutOfTheAudio) {
    auto idle = cleanRig();
    (*idle)[kScEq] = 1;
    (*idle)[kLowMidDb] = -8;
    (*idle)[kLowMidHz] = 1000;
    EXPECT_NEAR(sineGain(*idle, 1000), 1.0, 1e-3);
    EXPECT_EQ(idle->meter(), 0.0f);

    auto keyed = cleanRig(), louder = cleanRig();
    for (auto* rig : {keyed.get(), louder.get()}) {
        (*rig)[kThreshold] = -10;
        (*rig)[kRatio] = 4;
        (*rig)[kAttack] = 200;
        (*rig)[kRelease] = 5000;
        (*rig)[kLowMidHz] = 1000;
    }
    (*keyed)[kScEq] = 1;
    (*keyed)[kLowMidDb] = -8;
    const double boost = dyntest::dbToGain(8.0);
    sineGain(*keyed, 1000, 0.3);
    sineGain(*louder, 1000, 0.3 * boost);
    EXPECT_GT(keyed->meter(), 3.0f);
    EXPECT_NEAR(keyed->meter(), louder->meter(), 0.05);
}

// The EQ after the compressor (the default) or before it: for a flat EQ and
// an idle compressor both are the identity to well within 1e-5.
TEST(HazelModule, EqPlacementWithFlatBandsChangesNothing) {
    for (float first : {0.0f, 1.0f}) {
        auto rig = cleanRig();
        (*rig)[kEqFirst] = first;
        EXPECT_NEAR(sineGain(*rig, 440), 1.0, 1e-5);
    }
}

TEST(HazelModule, BypassIsABitExactCopyAndHoldsTheReduction) {
    auto rig = cleanRig();
    (*rig)[kThreshold] = -30;
    rig->play(dyntest::alternatingSignal(0.8f), 24000);
    const float held = rig->meter();
    EXPECT_GT(held, 10.0f);
    (*rig)[kBypass] = 1;
    dyntest::expectBitExactPassThrough(*rig);
    EXPECT_EQ(rig->meter(), held);
}

// Mod Target 18 is Bypass: a full bus with depth +100 % bypasses the module
// once the envelope passes 0.5; the reduction holds meanwhile.
TEST(HazelModule, KeyBusModulatesBypass) {
    auto rig = makeRig();
    (*rig)[kThreshold] = -30;
    rig->play(dyntest::alternatingSignal(0.8f), 4800);
    const float held = rig->meter();
    (*rig)[kModSource] = 3;
    (*rig)[kModTarget] = 18;
    (*rig)[kModDepth] = 100;
    (*rig)[kModAttack] = 1;
    auto sine = [](unsigned long i, int) { return 0.5f * std::sin(0.05f * static_cast<float>(i)); };
    rig->play(sine, 4800, 256, [] { kiv::KeyBus::write(3, 1.0f); });
    for (unsigned long i = 0; i < rig->outL.size(); ++i) ASSERT_EQ(rig->outL[i], sine(4608 + i, 0)) << i;
    EXPECT_EQ(rig->meter(), held);
}

// A logarithmic target moves by a ratio: Attack 20 ms with the envelope at 1
// and depth +50 % runs at 20 * 100^0.5 = 200 ms, as a rig set there directly.
TEST(HazelModule, KeyBusModulatesAttackByRatio) {
    auto keyed = makeRig(), direct = makeRig();
    for (auto* rig : {keyed.get(), direct.get()}) (*rig)[kThreshold] = -30;
    (*keyed)[kModSource] = 3;
    (*keyed)[kModTarget] = 5;
    (*keyed)[kModDepth] = 50;
    (*keyed)[kModAttack] = 1;
    (*direct)[kAttack] = 200;
    const auto feed = [] { kiv::KeyBus::write(3, 1.0f); };
    keyed->play(dyntest::alternatingSignal(0.0f), 4800, 256, feed);  // the envelope settles first
    keyed->play(dyntest::alternatingSignal(0.5f), 4800, 256, feed);
    direct->play(dyntest::alternatingSignal(0.5f), 4800, 256);
    EXPECT_NEAR(keyed->meter(), direct->meter(), 1e-3 * direct->meter());
}

// Infinite and NaN samples (any drive, ratio 1 included, where an infinite
// level times a zero slope would be NaN) cost their block only: the reduction
// stays finite and the module then settles as a fresh one does.
TEST(HazelModule, RecoversFromNonFiniteInput) {
    for (float ratio : {1.0f, 4.0f}) {
        SCOPED_TRACE(ratio);
        dyntest::expectRecovery(
            [ratio] {
                auto rig = makeRig();
                (*rig)[kThreshold] = -20;
                (*rig)[kRatio] = ratio;
                (*rig)[kHpf] = 60;
                (*rig)[kBassDb] = 6;
                (*rig)[kScEq] = 1;
                (*rig)[kLowMidDb] = 4;
                return rig;
            },
            48000, [] {});
    }
}

// The detector over time, against the design's recursion in double for DC
// steps (Drive 0, so DC reaches it): toward a larger target c the state moves
// by the attack coefficient, toward a smaller one by the release coefficient
// / (1 + 0.1 e), so a deep reduction releases slower (half speed at 10 dB).
// The program: a loud step, a step down that still compresses, then a level
// under the knee. Every sample's gain is compared.
TEST(HazelModule, DetectorAttackAndReleaseOverTime) {
    struct Case {
        float threshold, ratio, attack, release;
        float levels[3];
    };
    const Case cases[] = {
        {-30, 20, 20, 707.107f, {1.0f, 0.1f, 0.001f}},   // 38 dB, then 19 dB, then none
        {-20, 4, 2, 100, {0.5f, 0.05f, 0.001f}},
        {-30, 10, 200, 5000, {2.0f, 0.2f, 0.001f}},
    };
    const unsigned long fs = 48000, frames[3] = {fs, fs, 2 * fs};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " release " << c.release);
        auto rig = cleanRig(fs);
        (*rig)[kThreshold] = c.threshold;
        (*rig)[kRatio] = c.ratio;
        (*rig)[kAttack] = c.attack;
        (*rig)[kRelease] = c.release;
        const double attack = 1.0 - std::exp(-1000.0 / (fs * static_cast<double>(c.attack)));
        const double release = 1.0 - std::exp(-1000.0 / (fs * static_cast<double>(c.release)));
        const double slope = 1.0 - 1.0 / c.ratio;
        double e = 0.0;
        unsigned long at = 0;
        for (int p = 0; p < 3; ++p) {
            const float level = c.levels[p];
            const double target = dyntest::kneeCurve(dyntest::gainToDb(level), c.threshold - 10.0, 6.0, slope);
            std::vector<float> in(frames[p], level);
            const auto out = rig->process({in, in}, 480);
            for (unsigned long i = 0; i < frames[p]; ++i, ++at) {
                e += target > e ? attack * (target - e) : release / (1.0 + 0.1 * e) * (target - e);
                e = std::fmin(e, 60.0);
                // Float states whose steps come near their last place (a 5 s
                // release at 40 dB moves by 9 ulp a sample) drift by parts
                // in a thousand.
                const double got = -dyntest::gainToDb(out[0][i] / level);
                ASSERT_NEAR(got, e, 2e-3 + 5e-3 * e) << "sample " << at;
            }
        }
    }
}

// The release slowing in closed form: with the target 0 from e0 the state
// follows de/dt = -e r / (1 + 0.1 e) (r per sample, small), whose solution
// t(e) = (ln(e0 / e) + 0.1 (e0 - e)) / r gives the time to fall from 30 dB
// to 10 dB as (ln 3 + 2) / r: 3.82 release times (a plain exponential would
// take ln 3 = 1.10).
TEST(HazelModule, ReleaseSlowsWithTheReductionDepth) {
    auto rig = cleanRig();
    (*rig)[kThreshold] = -30;
    (*rig)[kRatio] = 20;
    (*rig)[kAttack] = 2;
    (*rig)[kRelease] = 100;
    // 1.0 against T = -40: 40 dB over, 38 dB of reduction; wait for 30 dB.
    rig->runConstant(1.0f, 1.0f, 4800);
    ASSERT_GT(rig->meter(), 30.0f);
    const float quiet = 1e-4f;  // -80 dBFS: under the knee
    std::vector<float> in(48000, quiet);
    const auto out = rig->process({in, in}, 480);
    auto reductionAt = [&](unsigned long i) { return -dyntest::gainToDb(out[0][i] / quiet); };
    unsigned long from = 0, to = 0;
    while (reductionAt(from) > 30.0) ++from;
    to = from;
    while (reductionAt(to) > 10.0) ++to;
    const double r = -std::expm1(-1000.0 / (48000.0 * 100.0));
    const double e0 = reductionAt(from);
    const double expected = (std::log(e0 / 10.0) + 0.1 * (e0 - 10.0)) / r;
    EXPECT_NEAR(static_cast<double>(to - from), expected, 0.01 * expected);
}

// "EQ First" puts the EQ ahead of the detector: a bass shelf of g dB, whose
// gain at DC is exactly 10^(g/20), then raises (or lowers) the level the
// compressor reads by g; after the compressor it acts on the reduced signal
// only. Both give out = level 10^((g - e)/20), with e from the knee at the
// level the detector reads.
TEST(HazelModule, EqFirstFeedsTheShapedSignalToTheDetector) {
    struct Case {
        float bassDb, eqFirst;
    };
    const float level = 0.1f;  // -20 dBFS against T = -25
    for (const Case& c : {Case{12, 1}, Case{12, 0}, Case{-12, 1}, Case{-12, 0}, Case{6, 1}}) {
        SCOPED_TRACE(testing::Message() << c.bassDb << " dB, EQ first " << c.eqFirst);
        auto rig = cleanRig();
        (*rig)[kThreshold] = -15;
        (*rig)[kRatio] = 4;
        (*rig)[kAttack] = 2;
        (*rig)[kRelease] = 100;
        (*rig)[kBassHz] = 3;
        (*rig)[kBassDb] = c.bassDb;
        (*rig)[kEqFirst] = c.eqFirst;
        const double read = dyntest::gainToDb(level) + (c.eqFirst ? c.bassDb : 0.0);
        const double e = dyntest::kneeCurve(read, -25.0, 6.0, 0.75);
        const float out = rig->runConstant(level, level, 48000, 4).first;
        // The 150 Hz shelf designed in single precision misses its DC gain by
        // up to 0.01 dB (its denominator near w^2 keeps few digits).
        EXPECT_NEAR(rig->meter(), e, 0.01);
        EXPECT_NEAR(dyntest::gainToDb(out / level), c.bassDb - e, 0.02);
    }
}

}  // namespace
