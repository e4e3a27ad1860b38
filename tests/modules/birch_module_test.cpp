// The qv_birch channel-strip module without a host: descriptor and rates,
// transparency, drive, filters and equaliser, compressor, gate/expander,
// de-esser, "EQ First", key modulation and state hygiene.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kiv/key_bus.h"
#include "module_rig.h"
#include "qv_birch/birch_instance.h"
#include "qv_birch/qv_birch.h"

namespace ladspa = qv::ladspa;
using dyntest::kInf;
using dyntest::kNan;
using dyntest::ModuleRig;
using namespace birch;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<ModuleRig> makeRig(unsigned long rate = 48000) {
    return std::make_unique<ModuleRig>(&qv_birch_descriptor, &qv_birch_gain_reduction, rate);
}

BirchInstance& state(ModuleRig& rig) { return *static_cast<BirchInstance*>(rig.h); }

double db(double gain) { return 20.0 * std::log10(gain); }

// The steady-state gain (dB) of the rig for a sine of `hz`: one second to
// settle, then the output amplitude by quadrature over a whole number of
// periods, against the input's.
double sineGainDb(ModuleRig& rig, double hz) {
    const double fs = static_cast<double>(rig.fs);
    const unsigned long settle = rig.fs;
    const unsigned long window = static_cast<unsigned long>(std::lround(std::round(hz * 0.5) * fs / hz));
    const unsigned long n = settle + window;
    std::vector<float> in(n);
    for (unsigned long i = 0; i < n; ++i) in[i] = static_cast<float>(0.1 * std::sin(2.0 * kPi * hz * i / fs));
    auto out = rig.process({in, in}, 512);
    double s = 0, c = 0;
    for (unsigned long i = settle; i < n; ++i) {
        const double ph = 2.0 * kPi * hz * i / fs;
        s += out[0][i] * std::sin(ph);
        c += out[0][i] * std::cos(ph);
    }
    const double amplitude = 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(window);
    return db(amplitude / 0.1);
}

TEST(BirchModule, Descriptor) {
    const ladspa::Descriptor* d = qv_birch_descriptor(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(qv_birch_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515604u);
    EXPECT_STREQ(d->label, "qv_birch");
    EXPECT_STREQ(d->name, "QV Birch");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_STREQ(d->copyright, "Original DSP");
    EXPECT_EQ(d->properties, 4);

    using dyntest::kInteger;
    using dyntest::kLogarithmic;
    using dyntest::kPlain;
    using dyntest::kToggled;
    const dyntest::PortRow rows[38] = {
        {"Input (dB)", -18, 18, 0, kPlain},          {"Drive (%)", 0, 100, 0, kPlain},
        {"Output (dB)", -18, 18, 0, kPlain},         {"HP (Hz)", 20, 350, 20, kLogarithmic},
        {"LP (Hz)", 3000, 16000, 16000, kLogarithmic}, {"EQ First", 0, 1, 0, kToggled},
        {"LF Hz", 30, 450, 116.1895f, kLogarithmic}, {"LF dB", -18, 18, 0, kPlain},
        {"LF Bell", 0, 1, 0, kToggled},              {"LM Hz", 200, 2500, 707.1068f, kLogarithmic},
        {"LM dB", -18, 18, 0, kPlain},               {"LM Q", 0.5f, 4, 1.414214f, kLogarithmic},
        {"HM Hz", 600, 7000, 2049.390f, kLogarithmic}, {"HM dB", -18, 18, 0, kPlain},
        {"HM Q", 0.5f, 4, 1.414214f, kLogarithmic},  {"HF Hz", 1500, 16000, 4898.979f, kLogarithmic},
        {"HF dB", -18, 18, 0, kPlain},               {"HF Bell", 0, 1, 0, kToggled},
        {"Comp Thresh", -20, 10, 10, kPlain},        {"Comp Ratio", 1, 20, 1, kLogarithmic},
        {"Make-Up dB", 0, 18, 0, kPlain},            {"Fast Attack", 0, 1, 0, kToggled},
        {"Release ms", 100, 4000, 632.4555f, kLogarithmic}, {"Hard Knee", 0, 1, 0, kToggled},
        {"Gate Thresh", -30, 10, -30, kPlain},       {"Gate Range", 0, 40, 0, kPlain},
        {"Release ms", 100, 4000, 632.4555f, kLogarithmic}, {"Fast Attack", 0, 1, 0, kToggled},
        {"Expand", 0, 1, 0, kToggled},               {"DS Freq Hz", 3000, 12000, 6000, kLogarithmic},
        {"DS Thresh dB", -50, 0, -25, kPlain},       {"DS Range dB", 0, 18, 0, kPlain},
        {"DS Mode", 0, 3, 0, kPlain},                {"Mod Source (Off,A,B,C,D)", 0, 4, 0, kInteger},
        {"Mod Target", 0, 32, 0, kInteger},          {"Mod Depth (%)", -100, 100, 0, kPlain},
        {"Mod Attack (ms)", 1, 1000, 5.623413f, kLogarithmic}, {"Mod Release (ms)", 10, 5000, 223.6068f, kLogarithmic},
    };
    dyntest::expectStereoPorts(d, rows, 38);
}

TEST(BirchModule, SampleRatesOutside8kTo384kAreRefused) {
    const ladspa::Descriptor* d = qv_birch_descriptor(0);
    for (unsigned long rate : {0ul, 7999ul, 384001ul, 1000000ul}) EXPECT_EQ(d->instantiate(d, rate), nullptr) << rate;
    for (unsigned long rate : {8000ul, 44100ul, 384000ul}) {
        ladspa::Handle h = d->instantiate(d, rate);
        EXPECT_NE(h, nullptr) << rate;
        if (h) d->cleanup(h);
    }
}

// Drive 0, HP and LP off, every band at 0 dB, ratio 1, gate range 0, de-esser
// off and 0 dB out: the output is the input bit for bit.
TEST(BirchModule, TransparentAtHintDefaults) {
    for (unsigned long rate : {8000ul, 44100ul, 384000ul}) {
        SCOPED_TRACE(rate);
        auto rig = makeRig(rate);
        dyntest::expectBitExactPassThrough(*rig);
        // Unconnected controls run at the fallbacks, which are transparent too.
        rig->disconnectControls();
        dyntest::expectBitExactPassThrough(*rig);
    }
}

// The drive curve: x + d ((Y/(1+|Y|) - 0.18/1.18) 1.18^2 / X - x), X = 1 + 5d,
// Y = X x + 0.18; each sample on its own, as no filter runs.
TEST(BirchModule, DriveCurve) {
    struct Case {
        float x, drivePercent;
    };
    const Case cases[] = {{0.5f, 100}, {-0.5f, 100}, {1.0f, 100}, {-2.0f, 50}, {0.25f, 20}, {0.001f, 100}, {0.0f, 100}};
    auto rig = makeRig();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " at " << c.drivePercent << " %");
        (*rig)[kDrive] = c.drivePercent;
        const double d = c.drivePercent / 100.0, X = 1 + 5 * d, Y = X * c.x + 0.18;
        const double expected = c.x + d * ((Y / (1 + std::fabs(Y)) - 0.18 / 1.18) * 1.3924 / X - c.x);
        const float out = rig->runConstant(c.x, c.x, 1).first;
        EXPECT_NEAR(out, expected, 2e-7);
    }
    // Slope 1 at 0: a small signal passes at unity gain.
    (*rig)[kDrive] = 100;
    EXPECT_NEAR(rig->runConstant(1e-5f, 1e-5f, 1).first, 1e-5f, 1e-8f);
}

// HP: a first-order and a Q = 1 section at the corrected corner fd, so -3.01
// dB at fd (the first-order -3.01 dB, the second-order exactly 0 dB there).
// LP: Q = 0.70711, -3.01 dB at fd. fd = f x the factor at f's node.
TEST(BirchModule, FilterCornersAreMinus3dBAtTheCorrectedFrequency) {
    struct Case {
        Port port;
        float value;
        double fd;
    };
    const double minus3 = db(std::sqrt(0.5));
    const Case cases[] = {
        {kHp, 120.0f, 120.0 * 0.92727},   {kHp, 233.3f, 233.3 * 0.82233},
        {kLp, 5000.0f, 5000.0 * 1.18859}, {kLp, 12000.0f, 12000.0 * 1.18305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto rig = makeRig();
        (*rig)[c.port] = c.value;
        EXPECT_NEAR(sineGainDb(*rig, c.fd), c.port == kLp ? db(0.70711) : minus3, 0.02);
        // Into the stop band: two octaves below a high-pass of 18 dB per
        // octave, half an octave and more above the 12 dB per octave low-pass.
        const double away = c.port == kHp ? c.fd / 4.0 : std::fmin(c.fd * 2.0, 20000.0);
        EXPECT_LT(sineGainDb(*rig, away), c.port == kHp ? -30.0 : -6.0);
    }
    // The off thresholds: HP at 20.01 Hz and LP at 15999 Hz pass bit for bit.
    auto rig = makeRig();
    (*rig)[kHp] = 20.01f;
    (*rig)[kLp] = 15999.0f;
    dyntest::expectBitExactPassThrough(*rig);
}

// The shelves at their tables' corner nodes: a low shelf's gain at DC and a
// high shelf's at Nyquist are exactly A^2 = 10^(g G / 20), G the table's
// corner value; at 8 kHz the 16 kHz high shelf is designed at 0.45 fs and
// keeps that gain.
TEST(BirchModule, ShelvesReachTheirCorrectedGainAtDcAndNyquist) {
    struct Case {
        unsigned long rate;
        Port hz, gainPort;
        float f, g;
        double G;
        bool nyquist;
    };
    const Case cases[] = {
        {48000, kHfHz, kHfDb, 16000, 15, 0.93297, true},  {48000, kHfHz, kHfDb, 16000, -15, 0.93297, true},
        {44100, kHfHz, kHfDb, 1500, 3, 0.84, true},       {8000, kHfHz, kHfDb, 16000, 15, 0.93297, true},
        {48000, kLfHz, kLfDb, 30, 3, 0.91249, false},     {48000, kLfHz, kLfDb, 450, -18, 1.09035, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f << " Hz " << c.g << " dB at " << c.rate);
        auto rig = makeRig(c.rate);
        (*rig)[c.hz] = c.f;
        (*rig)[c.gainPort] = c.g;
        const float level = 0.01f;
        if (c.nyquist) {
            rig->play(testsignal::alternatingSignal(level), c.rate, 512);
            EXPECT_NEAR(db(std::fabs(rig->alternating(0)) / level), c.g * c.G, 0.01);
        } else {
            // At 30 Hz the float design angle is 0.008 and 1 - cos w, which
            // the shelf's DC gain rests on, keeps about four digits: 0.05 dB.
            const float out = rig->runConstant(level, level, c.rate / 2, 4).first;
            EXPECT_NEAR(db(out / level), c.g * c.G, 0.05);
        }
        for (float v : rig->outL) ASSERT_TRUE(std::isfinite(v));
    }
}

// A NaN frequency runs at the fallback (LF 100 Hz), not at the hint default;
// gain 0.0001 dB switches a band on, exactly 0 switches it off and clears it.
TEST(BirchModule, BandFallbackAndSwitching) {
    auto nan = makeRig(), hundred = makeRig();
    for (auto* r : {nan.get(), hundred.get()}) (*r)[kLfDb] = 6;
    (*nan)[kLfHz] = kNan;
    (*hundred)[kLfHz] = 100;
    auto a = nan->process({testsignal::noise(4096, 0.5f), testsignal::noise(4096, 0.5f, 2)}, 512);
    auto b = hundred->process({testsignal::noise(4096, 0.5f), testsignal::noise(4096, 0.5f, 2)}, 512);
    EXPECT_EQ(a, b);

    auto rig = makeRig();
    (*rig)[kLfDb] = 0.0001f;
    rig->runConstant(0.5f, 0.5f, 64);
    EXPECT_EQ(state(*rig).sections[kLf].enabled, 1);
    EXPECT_NE(state(*rig).sections[kLf].s[0], 0.0f);
    (*rig)[kLfDb] = 0.0f;
    rig->runConstant(0.5f, 0.5f, 64);
    EXPECT_EQ(state(*rig).sections[kLf].enabled, 0);
    EXPECT_EQ(state(*rig).sections[kLf].s[0], 0.0f);
    dyntest::expectBitExactPassThrough(*rig);
}

// The compressor's static curve for a DC level after settling: over = level +
// H - Te, Te = (thresh + 20) 0.83 + O - 20, reduction S over above Kn/2, else
// S (over + Kn/2)^2 / (2 Kn); the output falls by it and the meter reads it.
TEST(BirchModule, CompressorStaticCurveAndMeter) {
    struct Case {
        float ratio, thresh, hardKnee, fast, levelDb;
        double S, Kn, O;
    };
    const double te2 = -19.263;  // ratio 2, thresh -20
    const Case cases[] = {
        {2, -20, 0, 0, -6, 0.4518, 43.1659, 0.737},
        {2, -20, 0, 0, -40, 0.4518, 43.1659, 0.737},        // just inside the knee, 21.58 dB below Te
        {2, -20, 1, 0, float(te2), 0.4518, 0.5, 0.737},     // at Te with a hard knee: S x 0.0625
        {2, -20, 1, 0, -10, 0.4518, 0.5, 0.737},
        {4, 0, 0, 0, -3, 0.5968, 24.9246, -9.8298},
        {4, 0, 0, 1, -12, 0.5968, 24.9246, -9.8298},       // Fast Attack reads 6.978 dB hotter
        {20, 10, 1, 0, 0, 0.8818, 0.5, -13.2448},
        {20, -20, 0, 0, -1, 0.8818, 20.5601, -13.2448},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " thresh " << c.thresh << " level " << c.levelDb);
        auto rig = makeRig();
        (*rig)[kCompRatio] = c.ratio;
        (*rig)[kCompThresh] = c.thresh;
        (*rig)[kHardKnee] = c.hardKnee;
        (*rig)[kCompFast] = c.fast;
        const double te = (c.thresh + 20.0) * 0.83 + c.O - 20.0;
        const double over = c.levelDb + (c.fast ? 6.978 : 0.0) - te;
        double y = 0.0;
        if (over >= c.Kn / 2) y = c.S * over;
        else if (over > -c.Kn / 2) y = c.S * (over + c.Kn / 2) * (over + c.Kn / 2) / (2 * c.Kn);
        const float level = static_cast<float>(std::pow(10.0, c.levelDb / 20.0));
        // A float follower v += (y - v) c stops short of y where its step is
        // below half a unit in the last place: the slow state (c = 1.1e-4 at
        // 48 kHz) by up to 0.5 ulp(y) / c, 0.3 parts in 1000 of y, a share
        // 0.3787 of which reaches the reduction.
        const float out = rig->runConstant(level, level, 48000, 8).first;
        EXPECT_NEAR(rig->meter(), y, 1e-3 + 2e-4 * y);
        EXPECT_NEAR(db(out / level), -y, 1e-3 + 2e-4 * y);
    }
    const double te = te2;
    EXPECT_NEAR(te - 43.1659 / 2, -40.846, 1e-3);  // where the knee starts
}

// Ratio 1 with a gate and a de-esser working: no compressor reduction, the
// meter reads 0; and a non-finite reduction never reaches the meter.
TEST(BirchModule, MeterShowsOnlyTheCompressor) {
    auto rig = makeRig();
    (*rig)[kGateRange] = 40;
    (*rig)[kGateThresh] = 10;
    (*rig)[kDsMode] = 1;
    (*rig)[kDsRange] = 12;
    rig->play(testsignal::alternatingSignal(0.01f), 48000);
    EXPECT_EQ(rig->meter(), 0.0f);
    EXPECT_LT(std::fabs(rig->outL.back()), 0.001f);  // gated by 49.2 dB

    (*rig)[kCompRatio] = 4;
    rig->play(testsignal::alternatingSignal(1.0f), 4800);
    EXPECT_GT(rig->meter(), 1.0f);
    state(*rig).compReduction = kNan;
    EXPECT_EQ(rig->meter(), 0.0f);
    state(*rig).compReduction = kInf;
    EXPECT_EQ(rig->meter(), 0.0f);
    EXPECT_EQ(qv_birch_gain_reduction(nullptr), 0.0f);
}

// DC steps of 0.5 s through the gate; open passes at unity, closed attenuates
// by the range x 1.23 (49.2 dB). It opens at To and closes below Tc only:
// thresh +10 gives To -10, Tc -12 dB; thresh -30 gives To -57, Tc -65 dB.
TEST(BirchModule, GateHysteresis) {
    struct Case {
        float thresh;
        float levelsDb[5];
    };
    const bool open[5] = {false, true, true, false, false};
    const Case cases[] = {{10, {-11, -9, -11, -13, -11}}, {-30, {-58, -56, -64, -66, -58}}};
    for (const Case& c : cases) {
        auto rig = makeRig();
        (*rig)[kGateRange] = 40;
        (*rig)[kGateThresh] = c.thresh;
        (*rig)[kGateRelease] = 100;
        for (int step = 0; step < 5; ++step) {
            SCOPED_TRACE(testing::Message() << "thresh " << c.thresh << " step " << step);
            const float level = static_cast<float>(std::pow(10.0, c.levelsDb[step] / 20.0));
            const float out = rig->runConstant(level, level, 24000).first;
            if (open[step]) {
                EXPECT_NEAR(out / level, 1.0f, 1e-5f);
            } else {
                EXPECT_LT(db(out / level), -40.0);
            }
        }
    }
}

// Gate Release 1000 ms: hold 41.75283 ms (2004 samples at 48 kHz), release
// 481.52615 ms. Closing after a 0.5 DC: the 6 ms peak decay passes Tc = -12 dB
// after ln(0.5 / 10^(-12/20)) x 6 ms = 199 samples. Reopening removes the
// attenuation at 20000 dB/s (400000 with Fast), linearly.
TEST(BirchModule, GateHoldReleaseAndReopening) {
    auto rig = makeRig();
    (*rig)[kGateRange] = 10;  // D = 12.3 dB
    (*rig)[kGateThresh] = 10;
    (*rig)[kGateRelease] = 1000;
    rig->runConstant(0.5f, 0.5f, 4800);
    const float quiet = 0.01f;
    rig->runConstant(quiet, quiet, 24000);
    const std::vector<float> out = rig->outL;
    const int closeAt = 198, hold = 2004;
    for (int i = 0; i < closeAt + hold - 3; ++i) ASSERT_EQ(out[i], quiet) << i;
    for (int i = closeAt + hold + 3; i < 24000; ++i) ASSERT_LT(out[i], quiet) << i;
    const int k = 9600;  // 0.2 s into the release
    const double att = 12.3 * (1.0 - std::exp(-(k + 2.0) / (481.52615 * 48.0)));
    EXPECT_NEAR(db(out[closeAt + hold + k] / quiet), -att, 0.02);

    for (float fast : {0.0f, 1.0f}) {
        SCOPED_TRACE(fast);
        (*rig)[kGateFast] = fast;
        (*rig)[kGateRange] = 40;  // D = 49.2 dB
        (*rig)[kGateRelease] = 100;  // 181 ms: settled within 4 s
        // Settled: 49.2 dB, short of it by where the float release stalls.
        const double closed = -db(rig->runConstant(quiet, quiet, 48000, 4).first / quiet);
        EXPECT_NEAR(closed, 49.2, 0.02);
        const double rate = (fast ? 400000.0 : 20000.0) / 48000.0;
        rig->runConstant(0.5f, 0.5f, 512);
        for (int i : {0, 5, 20, 60, 110}) {
            const double expected = std::fmax(closed - (i + 1) * rate, 0.0);
            EXPECT_NEAR(db(rig->outL[i] / 0.5), -expected, 2e-3) << i;
        }
        rig->runConstant(quiet, quiet, 24000);  // leave it closing for the next round
    }
}

// Expand: the attenuation is the distance below the open threshold, limited to
// the range: -20 dB against To = -10 dB gives 10 dB.
TEST(BirchModule, ExpanderFollowsTheDistanceBelowTheOpenThreshold) {
    auto rig = makeRig();
    (*rig)[kGateRange] = 20;
    (*rig)[kGateThresh] = 10;
    (*rig)[kGateRelease] = 100;
    (*rig)[kExpand] = 1;
    const float level = 0.1f;
    // Within where the float release stalls: 0.5 ulp(10) / 1.15e-4 = 0.004 dB.
    const float out = rig->runConstant(level, level, 48000, 4).first;
    EXPECT_NEAR(db(out / level), -10.0, 5e-3);
    (*rig)[kGateRange] = 5;  // D = 6.15 dB limits it
    EXPECT_NEAR(db(rig->runConstant(level, level, 48000, 4).first / level), -6.15, 5e-3);
}

// Listen (DS Mode 2, and 3 as Listen) outputs the side-chain high-pass: -3.01
// dB at DS Freq, far down an octave and a half below it. Split and Wide with
// range 0 leave the signal as it is.
TEST(BirchModule, DeEsserListenAndIdleModes) {
    for (float mode : {2.0f, 3.0f}) {
        SCOPED_TRACE(mode);
        auto rig = makeRig();
        (*rig)[kDsMode] = mode;
        (*rig)[kDsFreq] = 6000;
        EXPECT_NEAR(sineGainDb(*rig, 6000.0), db(0.70711), 0.02);
        EXPECT_LT(sineGainDb(*rig, 1000.0), -25.0);  // 2.6 octaves down at 12 dB per octave
    }
    for (float mode : {0.0f, 1.0f}) {
        auto rig = makeRig();
        (*rig)[kDsMode] = mode;
        dyntest::expectBitExactPassThrough(*rig);
    }
}

// A full-scale signal at Nyquist (the side-chain passes it at unity) over a
// -50 dB threshold asks for 41.7 dB: the range, 6 dB, is what it gets. Wide
// turns the whole band down by it; Split's shelf at Nyquist by its design
// gain, redesigned at most every 16 samples and only for changes above 0.02 dB.
TEST(BirchModule, DeEsserWideAndSplitReduceByTheRange) {
    for (float mode : {1.0f, 0.0f}) {
        SCOPED_TRACE(mode);
        auto rig = makeRig();
        (*rig)[kDsMode] = mode;
        (*rig)[kDsFreq] = 3000;
        (*rig)[kDsThresh] = -50;
        (*rig)[kDsRange] = 6;
        float lastDesign = state(*rig).dsDesignGain;
        int lastChange = -16;
        for (int i = 0; i < 4800; ++i) {
            rig->runConstant(i & 1 ? -1.0f : 1.0f, i & 1 ? -1.0f : 1.0f, 1);
            const float design = state(*rig).dsDesignGain;
            if (design != lastDesign) {
                EXPECT_GE(i - lastChange, 16) << i;
                EXPECT_GT(std::fabs(design - lastDesign), 0.02f) << i;
                lastDesign = design;
                lastChange = i;
            }
        }
        rig->play(testsignal::alternatingSignal(1.0f), 4800, 480);
        EXPECT_NEAR(db(std::fabs(rig->alternating(0))), -6.0, mode == 1.0f ? 1e-3 : 0.021);
    }
}

// "EQ First" moves the equaliser around the dynamics and clears nothing: with
// the dynamics off, toggling it every block gives the untoggled output bit for
// bit; with the compressor on, the meter carries on where it was.
TEST(BirchModule, EqFirstTogglesWithoutClearingState) {
    const auto in = std::vector<std::vector<float>>{testsignal::noise(8192, 0.5f), testsignal::noise(8192, 0.5f, 3)};
    auto plain = makeRig(), toggled = makeRig();
    for (auto* r : {plain.get(), toggled.get()}) {
        (*r)[kLmDb] = 9;
        (*r)[kHfDb] = -6;
        (*r)[kHp] = 80;
    }
    const auto expected = plain->process(in, 256);
    std::vector<std::vector<float>> got(2, std::vector<float>(8192));
    for (size_t at = 0, block = 0; at < 8192; at += 256, ++block) {
        (*toggled)[kEqFirst] = static_cast<float>(block & 1);
        toggled->run(in[0].data() + at, in[1].data() + at, got[0].data() + at, got[1].data() + at, 256);
    }
    EXPECT_EQ(got, expected);

    auto rig = makeRig();
    (*rig)[kCompRatio] = 4;
    (*rig)[kCompThresh] = -20;
    (*rig)[kLfDb] = 12;
    rig->play(testsignal::alternatingSignal(0.5f), 48000);
    const float before = rig->meter();
    const float lastOut = rig->outL.back();
    (*rig)[kEqFirst] = 1;
    rig->play(testsignal::alternatingSignal(0.5f), 16);
    EXPECT_GT(before, 3.0f);
    EXPECT_NEAR(rig->meter(), before, 0.1f);
    EXPECT_NEAR(std::fabs(rig->outL.back()), std::fabs(lastOut), 0.02f);
}

// The filters and bands run as one series over both channels: every frame
// has the bits of the sections' own steps, channel by channel and in the
// chain's order, whichever sections are on, with "EQ First" on or off and
// over blocks that split the module's chunks.
TEST(BirchModule, FilterSeriesMatchesTheSectionSteps) {
    struct Case {
        const char* name;
        std::vector<std::pair<Port, float>> controls;
    };
    const std::vector<Case> cases = {
        {"every section", {{kHp, 120}, {kLp, 5000}, {kLfDb, 6}, {kLmDb, -9}, {kHmDb, 4}, {kHfDb, -12}}},
        {"every section, EQ first",
         {{kHp, 120}, {kLp, 5000}, {kLfDb, 6}, {kLmDb, -9}, {kHmDb, 4}, {kHfDb, -12}, {kEqFirst, 1}}},
        {"high-pass and HM", {{kHp, 300}, {kHmDb, 15}}},
        {"low-pass and LF, EQ first", {{kLp, 3000}, {kLfDb, -18}, {kEqFirst, 1}}},
        {"HF alone", {{kHfDb, 3}}},
    };
    const size_t n = 3000;
    const std::vector<std::vector<float>> in = {testsignal::noise(n, 0.7f, 5), testsignal::noise(n, 0.3f, 9)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned long block : {1ul, 37ul, 64ul, 200ul}) {
            auto rig = makeRig();
            for (const auto& [port, value] : c.controls) (*rig)[port] = value;
            const auto out = rig->process(in, block);
            // The coefficients the run designed; the reference starts from silence.
            BirchInstance& b = state(*rig);
            for (int ch = 0; ch < 2; ++ch) {
                float z[kSectionCount][2] = {};
                for (size_t i = 0; i < n; ++i) {
                    float x = in[ch][i] * b.inputGain;
                    for (int k = kHp1; k <= kHf; ++k)
                        if (b.sections[k].enabled) x = dsp::biquad_step(b.sections[k].c, z[k][0], z[k][1], x);
                    ASSERT_EQ(out[ch][i], x * b.outputGain) << "channel " << ch << ", block " << block << ", frame " << i;
                }
            }
        }
    }
}

// A block with an infinite or NaN sample may be lost; with every section
// working, the next block is finite and the strip settles where a fresh one
// does. Huge finite blocks leave every later block finite too.
TEST(BirchModule, NonFiniteInputCostsOneBlock) {
    auto busy = [] {
        auto rig = makeRig();
        (*rig)[kDrive] = 30;
        (*rig)[kHp] = 60;
        (*rig)[kLp] = 9000;
        (*rig)[kLfDb] = 6;
        (*rig)[kLmDb] = -4;
        (*rig)[kHmDb] = 5;
        (*rig)[kHfDb] = 3;
        (*rig)[kCompRatio] = 4;
        (*rig)[kCompThresh] = -10;
        (*rig)[kGateRange] = 10;
        (*rig)[kDsRange] = 6;
        (*rig)[kDsThresh] = -40;
        return rig;
    };
    dyntest::expectRecovery(busy, 96000, [] {});
    for (float huge : {1e20f, 1e30f, FLT_MAX}) {
        SCOPED_TRACE(huge);
        auto rig = busy();
        rig->runConstant(huge, -huge, 256);
        for (int b = 0; b < 20; ++b) {
            rig->play([](unsigned long i, int) { return 0.3f * std::sin(0.1f * static_cast<float>(i)); }, 256);
            for (float v : rig->outL) ASSERT_TRUE(std::isfinite(v)) << b;
        }
        const BirchInstance& s = state(*rig);
        for (float v : {s.compEnvelope, s.gateEnvelope, s.dsEnvelope, s.compReduction, s.gateAttenuation,
                        s.dsReduction, s.compFast, s.compSlow})
            EXPECT_TRUE(std::isfinite(v));
    }
}

// A zero-frame block still refreshes the coefficients and cleans the states.
TEST(BirchModule, ZeroFrameBlockCleansState) {
    auto rig = makeRig();
    (*rig)[kLfDb] = 6;
    rig->runConstant(0.5f, 0.5f, 64);
    BirchInstance& s = state(*rig);
    s.sections[kLf].s[0] = kNan;
    s.sections[kLf].s[1] = 1e-30f;
    s.compEnvelope = kInf;
    (*rig)[kLmDb] = 3;
    rig->run(0);
    EXPECT_EQ(s.sections[kLf].s[0], 0.0f);
    EXPECT_EQ(s.sections[kLf].s[1], 0.0f);
    EXPECT_EQ(s.compEnvelope, 0.0f);
    EXPECT_EQ(s.sections[kLm].enabled, 1);
}

// Key modulation reaches every control up to "DS Mode" (target 32): a full
// bus with depth -100 % pulls Output (target 2) to -18 dB, and +100 % on DS
// Mode turns the de-esser to Listen.
TEST(BirchModule, KeyBusModulatesControls) {
    struct Case {
        float target, depth;
    };
    for (const Case& c : {Case{2, -100}, Case{32, 100}}) {
        SCOPED_TRACE(c.target);
        auto rig = makeRig();
        (*rig)[kModSource] = 1;
        (*rig)[kModTarget] = c.target;
        (*rig)[kModDepth] = c.depth;
        (*rig)[kModAttack] = 1;
        auto feed = [] { kiv::KeyBus::write(1, 1.0f); };
        rig->play(testsignal::alternatingSignal(0.25f), 48000, 480, feed);
        if (c.target == 2) {
            EXPECT_NEAR(db(std::fabs(rig->alternating(0)) / 0.25), -18.0, 1e-3);
        } else {
            EXPECT_EQ(state(*rig).dsMode, kDsListen);
        }
        EXPECT_EQ((*rig)[kOutput], 0.0f);  // the host's value stays as it was
    }
}

// The compressor over time, against the design's per-sample recursion in
// double: peak detector with a 6 ms decay, the knee curve, the release blend
// (rise max(2787.7 - 0.4 Release, 50) ms, fall 10717.7 ms), the release time
// 27.805 + (0.5758 Release - 27.805) b^2.8044 ms, the fast and slow states
// (attacks 24.997 and 186.164 ms, or 2.942 ms both with Fast Attack; the slow
// state releasing at 8.4433 x the release time) and G_c = 0.6213 fast +
// 0.3787 slow. The program: loud DC long enough for the blend to rise, a
// level far below the knee for the release, then a short burst, too short for
// the blend, and its fast release, then a light reduction held long enough to
// raise the blend. The gain of every sample is compared.
struct CompressorModel {
    double S, Kn, Te, H, L0, decay, aFast, aSlow, rise, fall, Rs, fs;
    double e = 0, b = 0, fast = 0, slow = 0;
    static double coeff(double ms, double fs) { return 1.0 - std::exp(-1000.0 / (ms * fs)); }
    CompressorModel(double S_, double Kn_, double O, double thresh, bool fastAttack, double release, double fs_)
        : S(S_), Kn(Kn_), Te((thresh + 20.0) * 0.83 + O - 20.0), H(fastAttack ? 6.978 : 0.0),
          L0(std::pow(10.0, (Te - H - Kn / 2) / 20.0)), decay(std::exp(-1000.0 / (6.0 * fs_))),
          aFast(coeff(fastAttack ? 2.942 : 24.997, fs_)), aSlow(coeff(fastAttack ? 2.942 : 186.164, fs_)),
          rise(coeff(std::fmax(2787.7 - 0.4 * release, 50.0), fs_)), fall(coeff(10717.7, fs_)), Rs(0.5758 * release),
          fs(fs_) {}
    double step(double x) {
        e = std::fmax(std::fabs(x), e * decay);
        double y = 0;
        if (e > L0) {
            const double over = 20.0 * std::log10(e) + H - Te;
            y = over >= Kn / 2 ? S * over : S * (over + Kn / 2) * (over + Kn / 2) / (2 * Kn);
        }
        const double target = y > 0.5 ? 1.0 : 0.0;
        b += (target - b) * (b < target ? rise : fall);
        const double tr = std::fmax(27.805 + (Rs - 27.805) * std::pow(b, 2.8044), 1.0);
        fast += (y - fast) * (y > fast ? aFast : coeff(tr, fs));
        slow += (y - slow) * (y > slow ? aSlow : coeff(8.4433 * tr, fs));
        return 0.6213 * fast + 0.3787 * slow;
    }
};

TEST(BirchModule, CompressorAttackReleaseAndBlendOverTime) {
    struct Case {
        float ratio, thresh, fast, hardKnee, release;
        double S, Kn, O;
    };
    const Case cases[] = {
        {4, -20, 0, 0, 4000, 0.5968, 24.9246, -9.8298},   // blend rise 1187.7 ms, release up to 2303 ms
        {4, -20, 0, 0, 632.4555f, 0.5968, 24.9246, -9.8298},
        {20, -10, 1, 1, 100, 0.8818, 0.5, -13.2448},       // Fast Attack: 2.942 ms both, 6.978 dB hotter
        {2, -20, 0, 1, 2000, 0.4518, 0.5, 0.737},
    };
    const unsigned long fs = 48000;
    struct Phase {
        float level;
        unsigned long frames;
    };
    // The last level, -32 dBFS, holds a reduction of about 1.3 dB at ratio 4
    // (inside the soft knee): above the blend's 0.5 dB, so it rises again.
    const Phase program[] = {{0.5f, 3 * fs}, {1e-4f, 4 * fs}, {0.5f, fs / 5}, {1e-4f, fs}, {0.025f, 3 * fs}, {1e-4f, 2 * fs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " fast " << c.fast << " release " << c.release);
        auto rig = makeRig(fs);
        (*rig)[kCompRatio] = c.ratio;
        (*rig)[kCompThresh] = c.thresh;
        (*rig)[kCompFast] = c.fast;
        (*rig)[kHardKnee] = c.hardKnee;
        (*rig)[kCompRelease] = c.release;
        CompressorModel model(c.S, c.Kn, c.O, c.thresh, c.fast != 0, c.release, static_cast<double>(fs));
        unsigned long at = 0;
        for (const Phase& p : program) {
            std::vector<float> in(p.frames, p.level);
            const auto out = rig->process({in, in}, 512);
            for (unsigned long i = 0; i < p.frames; ++i, ++at) {
                const double expected = model.step(p.level);
                const double got = -db(out[0][i] / p.level);
                // Float followers with coefficients near 1e-5 drift from the
                // double recursion by parts in a thousand of the reduction.
                const double err = std::fabs(got - expected) / (0.01 + 0.005 * expected);
                ASSERT_LE(err, 1.0) << "sample " << at << ": got " << got << " dB, expected " << expected;
            }
        }
    }
}

// The compressor and the gate read the same signal and add their reductions
// in dB, so with both on the gain is the product of each one's alone. Bursts
// that jump to full scale every 0.25 s and decay to -26 dB open and close
// the gate and drive the compressor; its ratio goes to 1 and back between
// blocks, so the two detectors part and meet again.
TEST(BirchModule, CompressorAndGateActIndependently) {
    struct Case {
        float compFast, gateFast, expand, gateThresh;
    };
    const Case cases[] = {{0, 0, 0, 10}, {1, 1, 0, 10}, {0, 0, 1, 0}, {1, 0, 1, 5}};
    const unsigned long fs = 48000, frames = 2 * fs;
    std::vector<float> inL(frames), inR(frames);
    uint32_t seed = 1;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    for (unsigned long i = 0; i < frames; ++i) {
        const float envelope = std::fmax(static_cast<float>(std::exp(-static_cast<double>(i % 12000) / 1920.0)), 0.05f);
        inL[i] = 0.5f * noise() * envelope;
        inR[i] = 0.5f * noise() * envelope;
    }
    // Ratio per stretch of frames: 4, then 1 (the compressor off), then 4.
    const unsigned long ends[] = {28800, 52800, frames};
    const float ratios[] = {4, 1, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "comp fast " << c.compFast << " gate fast " << c.gateFast << " expand "
                                        << c.expand << " gate thresh " << c.gateThresh);
        auto run = [&](bool compressor, bool gate) {
            auto rig = makeRig(fs);
            (*rig)[kCompThresh] = -20;
            (*rig)[kCompFast] = c.compFast;
            (*rig)[kGateRange] = gate ? 10.0f : 0.0f;
            (*rig)[kGateThresh] = c.gateThresh;
            (*rig)[kGateRelease] = 100;
            (*rig)[kGateFast] = c.gateFast;
            (*rig)[kExpand] = c.expand;
            std::vector<float> gains;
            unsigned long from = 0;
            for (int part = 0; part < 3; ++part) {
                (*rig)[kCompRatio] = compressor ? ratios[part] : 1.0f;
                const std::vector<float> l(inL.begin() + from, inL.begin() + ends[part]);
                const std::vector<float> r(inR.begin() + from, inR.begin() + ends[part]);
                const auto out = rig->process({l, r}, 64);
                for (size_t i = 0; i < l.size(); ++i) gains.push_back(out[0][i] / l[i]);
                from = ends[part];
            }
            return gains;
        };
        const auto both = run(true, true), compressor = run(true, false), gate = run(false, true);
        double leastCompressor = 1.0, leastGate = 1.0;
        for (unsigned long i = 0; i < frames; ++i) {
            leastCompressor = std::fmin(leastCompressor, compressor[i]);
            leastGate = std::fmin(leastGate, gate[i]);
            ASSERT_NEAR(both[i], compressor[i] * gate[i], 1e-5 * compressor[i] * gate[i]) << "frame " << i;
        }
        // Each one did reduce.
        EXPECT_LT(db(leastCompressor), -3.0);
        EXPECT_LT(db(leastGate), -3.0);
    }
}

// The attack from rest is a closed form: a DC step gives y at once (the peak
// detector holds the level), and G_c(n) = y (1 - 0.6213 (1-af)^n - 0.3787
// (1-as)^n), af and as from 24.997 and 186.164 ms, or both 2.942 ms with
// Fast Attack. Samples across the first half second.
TEST(BirchModule, CompressorAttackFromRest) {
    struct Case {
        float fast;
        double fastMs, slowMs, H;
    };
    for (const Case& c : {Case{0, 24.997, 186.164, 0.0}, Case{1, 2.942, 2.942, 6.978}}) {
        SCOPED_TRACE(c.fast);
        auto rig = makeRig();
        (*rig)[kCompRatio] = 10;
        (*rig)[kCompThresh] = -20;
        (*rig)[kHardKnee] = 1;
        (*rig)[kCompFast] = c.fast;
        const double te = 0.0 * 0.83 - 11.6094 - 20.0;
        const double y = 0.7231 * (20.0 * std::log10(0.5) + c.H - te);
        const double af = 1.0 - std::exp(-1.0 / (c.fastMs * 48.0)), as = 1.0 - std::exp(-1.0 / (c.slowMs * 48.0));
        rig->runConstant(0.5f, 0.5f, 24000);
        for (unsigned long n : {1ul, 10ul, 48ul, 240ul, 1200ul, 4800ul, 9600ul, 23999ul}) {
            const double k = static_cast<double>(n + 1);
            const double expected = y * (1.0 - 0.6213 * std::pow(1.0 - af, k) - 0.3787 * std::pow(1.0 - as, k));
            EXPECT_NEAR(-db(rig->outL[n] / 0.5), expected, 2e-3 + 1e-3 * expected) << n;
        }
    }
}

// The hold is the interpolated hold time x fs / 1000 truncated to whole
// samples, counted from the sample the gate closes on: with the hold counter
// set to H on every open sample and decremented on every closed one, the
// first attenuated sample is the H-th closed one. The cases have fractions
// that rounding would carry up (1366.90) and ones it would not. Closing after
// a 0.5 DC against Tc = -12 dB: the 6 ms peak decay gets there on the closed
// sample ceil(6e-3 fs ln(0.5 / 10^(-12/20))).
TEST(BirchModule, GateHoldIsTruncatedToWholeSamples) {
    struct Case {
        float release;
        unsigned long rate;
        double holdMs;
        int hold;  // floor(holdMs x rate / 1000)
    };
    const Case cases[] = {
        {400, 48000, 28.47708, 1366},   // 1366.90
        {4000, 48000, 197.37958, 9474}, // 9474.22
        {1000, 44100, 41.75283, 1841},  // 1841.30
        {100, 96000, 15.90183, 1526},   // 1526.58
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.release << " ms at " << c.rate);
        ASSERT_EQ(c.hold, static_cast<int>(std::floor(c.holdMs * c.rate / 1000.0)));
        auto rig = makeRig(c.rate);
        (*rig)[kGateRange] = 10;
        (*rig)[kGateThresh] = 10;
        (*rig)[kGateRelease] = c.release;
        rig->runConstant(0.5f, 0.5f, c.rate / 10);
        const float quiet = 0.01f;
        rig->runConstant(quiet, quiet, c.rate / 2);
        const int closing = static_cast<int>(std::ceil(6e-3 * c.rate * std::log(0.5 / std::pow(10.0, -0.6)))) - 1;
        const int firstAttenuated = closing + c.hold - 1;
        for (int i = 0; i < firstAttenuated; ++i) ASSERT_EQ(rig->outL[i], quiet) << i;
        EXPECT_LT(rig->outL[firstAttenuated], quiet);
    }
}

// A change of de-esser mode starts the de-esser afresh: envelope, reduction,
// side-chain and shelf states at 0 and the shelf at unity. After settling in
// one mode under a full-scale Nyquist signal (range 6 dB reached), one sample
// in the next: the side-chain's first output from rest is b0 x, b0 = (1 + cos
// w) / 2 / (1 + alpha) of the 3 kHz high-pass; the reduction has moved from 0
// by one attack step toward the range, 6 (1 - exp(-1 / (0.5 ms fs))).
TEST(BirchModule, DeEsserModeChangeStartsAfresh) {
    const double w = 2.0 * kPi * 3000.0 / 48000.0, alpha = std::sin(w) / 1.4142;
    const double b0 = (1.0 + std::cos(w)) / 2.0 / (1.0 + alpha);
    const double firstStep = 6.0 * (1.0 - std::exp(-1.0 / 24.0));
    struct Case {
        float from, to;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{0, 2}, Case{2, 1}, Case{3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        auto rig = makeRig();
        (*rig)[kDsMode] = c.from;
        (*rig)[kDsFreq] = 3000;
        (*rig)[kDsThresh] = -50;
        (*rig)[kDsRange] = 6;
        rig->play(testsignal::alternatingSignal(1.0f), 4800, 480);
        (*rig)[kDsMode] = c.to;
        const float out = rig->runConstant(1.0f, 1.0f, 1).first;
        const BirchInstance& s = state(*rig);
        // Split ran its shelf on the sample; the other modes leave it as the
        // change left it.
        if (c.to != 0.0f) {
            for (float v : s.sections[kDsShelf].s) EXPECT_EQ(v, 0.0f);
        }
        if (c.to == 2.0f) {
            EXPECT_NEAR(out, b0, 1e-5);
            EXPECT_EQ(s.dsEnvelope, 0.0f);
            EXPECT_EQ(s.dsReduction, 0.0f);
            EXPECT_EQ(s.dsDesignGain, 0.0f);
        } else {
            EXPECT_NEAR(s.dsEnvelope, b0, 1e-5);
            EXPECT_NEAR(s.dsReduction, firstStep, 1e-5);
            EXPECT_LE(s.dsDesignGain, firstStep);
            if (c.to == 1.0f) {
                EXPECT_NEAR(db(out), -firstStep, 1e-4);
            }
        }
    }
}

// Activate clears every envelope, state and gain of the dynamics and the
// gate's open flag and hold counter, but keeps the de-esser's mode, its split
// redesign counter and the shelf's design gain: the next redesign comes on
// the counter's old schedule, not 16 samples after the activate.
TEST(BirchModule, ActivateKeepsTheDeEsserModeAndSplitSchedule) {
    auto rig = makeRig();
    (*rig)[kCompRatio] = 4;
    (*rig)[kCompThresh] = -20;
    (*rig)[kGateRange] = 10;
    (*rig)[kGateThresh] = -30;
    (*rig)[kDsMode] = 0;
    (*rig)[kDsFreq] = 3000;
    (*rig)[kDsThresh] = -50;
    (*rig)[kDsRange] = 6;
    rig->play(testsignal::alternatingSignal(1.0f), 4805, 961);
    BirchInstance& s = state(*rig);
    const int32_t counter = s.dsCounter;
    const float design = s.dsDesignGain;
    ASSERT_NE(counter, 0);
    ASSERT_GT(design, 5.0f);
    ASSERT_EQ(s.dsMode, kDsSplit);
    rig->activate();
    EXPECT_EQ(s.dsMode, kDsSplit);
    EXPECT_EQ(s.dsCounter, counter);
    EXPECT_EQ(s.dsDesignGain, design);
    for (float v : {s.compEnvelope, s.compFast, s.compSlow, s.releaseBlend, s.compReduction, s.gateEnvelope,
                    s.gateAttenuation, s.dsEnvelope, s.dsReduction})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(s.gateOpen, 0);
    EXPECT_EQ(s.holdCounter, 0);
    for (SectionIndex k : {kDsSide, kDsShelf})
        for (float v : s.sections[k].s) EXPECT_EQ(v, 0.0f);

    // The refresh after activate designs the shelf for the cleared reduction
    // (0 dB); the reduction then climbs and the shelf follows it first on the
    // sample that brings the kept counter to 16.
    int firstRedesign = -1;
    for (int i = 0; i < 32 && firstRedesign < 0; ++i) {
        rig->runConstant(i & 1 ? -1.0f : 1.0f, i & 1 ? -1.0f : 1.0f, 1);
        if (s.dsDesignGain != 0.0f) firstRedesign = i;
    }
    EXPECT_EQ(firstRedesign, 16 - counter - 1);
}

}  // namespace
