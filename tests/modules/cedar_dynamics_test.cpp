// The multi-effect's dynamics and tone family through one channel: the
// compressor's static curve and its attack and release over time, its gate,
// the expander's curve, the noise gate's opening, hold and release on the
// key, the peaking design and the equaliser built on it, the distortion's
// curve and the enhancer's added band; the clamps of every control, and
// samples that must not outlive their sub-block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "cedar/cedar_conventions.h"
#include "cedar/cedar_engine.h"
#include "cedar/dynamics_family.h"
#include "cedar_family_rig.h"
#include "dsp/decibels.h"
#include "frequency_response.h"
#include "test_signals.h"

namespace {

using cedartest::CedarFamilyRig;

enum Algorithm { kCompressor = 4, kDigitalEq = 11, kDistortion = 12, kEnhancer = 13, kExpander = 14, kNoiseGate = 20 };

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

using Values = std::vector<float>;

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
double gainToDb(double g) { return 20.0 * std::log10(g); }

// The one-pole coefficient of a time constant of t ms at 44100 Hz.
double coefficientOf(double ms) { return 1.0 - std::exp(-1000.0 / (ms * kRate)); }
double attackMs(double v) { return 0.1 * std::pow(1000.0, v / 127.0); }
double releaseMs(double v) { return 10.0 * std::pow(200.0, v / 127.0); }

size_t samplesOf(double ms) { return static_cast<size_t>(std::lround(ms * kRate / 1000.0)); }

void selectWith(CedarFamilyRig& rig, int algorithm, const Values& values) {
    rig.select(algorithm, {});
    std::copy(values.begin(), values.end(), rig.params);
}

// Runs in sub-blocks of 128 with the key of each sub-block set as the engine
// sets it (the key samples and their peak).
void runKeyed(CedarFamilyRig& rig, const std::vector<float>& in, const std::vector<float>& key,
              std::vector<float>& a, std::vector<float>& b) {
    a.assign(in.size(), 0.0f);
    b.assign(in.size(), 0.0f);
    for (size_t at = 0; at < in.size(); at += 128) {
        const auto n = static_cast<unsigned>(std::min<size_t>(128, in.size() - at));
        rig.context.keyPeak = 0.0f;
        for (unsigned i = 0; i < n; ++i) {
            rig.context.key[i] = key[at + i];
            rig.context.keyPeak = std::max(rig.context.keyPeak, std::fabs(key[at + i]));
        }
        rig.family().process(&rig.context, &rig.channel, in.data() + at, a.data() + at, b.data() + at, n);
    }
}

struct Output {
    std::vector<float> a, b;
};
Output runOf(int algorithm, const Values& values, const std::vector<float>& in, unsigned block = 128) {
    CedarFamilyRig rig;
    selectWith(rig, algorithm, values);
    Output r;
    if (algorithm == kNoiseGate) runKeyed(rig, in, in, r.a, r.b);
    else rig.run(in, r.a, r.b, block);
    return r;
}

std::vector<float> constant(size_t n, float x) { return std::vector<float>(n, x); }

// Compressor settings: Threshold, Ratio, Output, Attack, Release, GateThr,
// GateRel, Detect.
Values compressor(float threshold, float ratio, float output, float detect = 0, float attack = 20,
                  float release = 60, float gateThr = -60, float gateRel = 60) {
    return {threshold, ratio, output, attack, release, gateThr, gateRel, detect};
}

// A constant level settles at (1 - 1/Ratio) dB of reduction per dB above
// Threshold (0.999999 at Ratio 100), none below, times the Output gain; the
// RMS detector reads a constant as the peak detector does.
TEST(CedarDynamics, CompressorStaticCurve) {
    struct Case {
        float threshold, ratio, output, levelDb;
        double reductionDb;
    };
    const Case cases[] = {
        {-20, 2, 0, -10, 5.0},         {-20, 4, 6, -10, 7.5},           {-30, 100, 0, -10, 0.999999 * 20},
        {-20, 2, 0, -25, 0.0},         {0, 10, -12, -3, 0.0},            {-60, 3, 0, -6, 36.0},
    };
    for (const Case& c : cases) {
        for (float detect : {0.0f, 1.0f}) {
            const float x = static_cast<float>(dbToGain(c.levelDb));
            const Output r = runOf(kCompressor, compressor(c.threshold, c.ratio, c.output, detect), constant(44100, -x));
            const double expected = -x * dbToGain(c.output - c.reductionDb);
            SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " ratio " << c.ratio << " detect "
                                            << detect);
            EXPECT_NEAR(r.a.back() / expected, 1.0, 2e-4);
            EXPECT_EQ(r.a, r.b);
        }
    }
    // Ratio 100 stops short of limiting: 60 dB over Threshold give 59.99994 dB
    // of reduction, not 60. The fastest attack, whose one-pole settles within
    // 1e-5 dB of its target in float.
    const Output limit = runOf(kCompressor, compressor(-60, 100, 0, 0, 0), constant(44100, 1.0f));
    EXPECT_NEAR(-gainToDb(limit.a.back()), 59.99994, 1.2e-5);
}

// A step 30 dB up from below Threshold: the reduction rises towards its
// target with the Attack time constant (63 % after t_a); the step back down
// lets it fall with the Release time constant (37 % left after t_r).
TEST(CedarDynamics, CompressorAttackAndReleaseOverTime) {
    struct Case {
        float attack, release;
    };
    for (const Case c : {Case{0, 0}, Case{64, 40}, Case{127, 90}}) {
        const double ta = attackMs(c.attack), tr = releaseMs(c.release);
        const size_t up = 2000, down = up + samplesOf(6 * ta) + 10;
        std::vector<float> in(down + samplesOf(6 * tr) + 10, 0.01f);  // -40 dBFS
        for (size_t i = up; i < down; ++i) in[i] = 0.316227766f;    // -10 dBFS: target 15 dB at ratio 2
        const Output r = runOf(kCompressor, compressor(-40, 2, 0, 0, c.attack, c.release), in);
        auto reduction = [&](size_t i) { return -gainToDb(r.a[i] / in[i]); };
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " release " << c.release);
        EXPECT_NEAR(reduction(up - 1), 0.0, 1e-6);
        const double ka = coefficientOf(ta), kr = coefficientOf(tr);
        for (double k : {0.25, 1.0, 3.0}) {
            const size_t j = static_cast<size_t>(k * ta * 44.1);
            EXPECT_NEAR(reduction(up + j), 15.0 * (1.0 - std::pow(1.0 - ka, j + 1.0)), 2e-3) << k << " t_a";
        }
        const double settled = reduction(down - 1);
        EXPECT_NEAR(settled, 15.0, 0.05);
        for (double k : {0.25, 1.0, 3.0}) {
            const size_t j = static_cast<size_t>(k * tr * 44.1);
            const double expected = settled * std::pow(1.0 - kr, j + 1.0);
            EXPECT_NEAR(reduction(down + j), expected, 2e-3 + 1e-3 * expected) << k << " t_r";
        }
    }
}

// The RMS detector averages the square over about 10 ms: a full-scale step
// reaches a Threshold of -3 dB only once the mean square passes 10^(-3/10),
// 306 samples on; the peak detector acts on the first sample.
TEST(CedarDynamics, CompressorRmsDetectorAverages) {
    const double k = 0.0022649765;
    const size_t crossing = static_cast<size_t>(std::ceil(std::log(1.0 - std::pow(10.0, -0.3)) / std::log(1.0 - k)));
    std::vector<float> in(1000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = i % 2 ? -1.0f : 1.0f;
    const Output rms = runOf(kCompressor, compressor(-3, 10, 0, 1, 0), in);
    for (size_t i = 0; i + 1 < crossing; ++i) ASSERT_EQ(rms.a[i], in[i]) << i;
    EXPECT_LT(std::fabs(rms.a[crossing + 3]), 1.0f);
    const Output peak = runOf(kCompressor, compressor(-3, 10, 0, 0, 0), in);
    EXPECT_LT(std::fabs(peak.a[0]), 1.0f);
}

// The compressor's gate: at GateThr -60 it never acts (a -70 dBFS signal
// passes untouched); above -60 it closes below its threshold at the GateRel
// rate and opens again within a few ms above it.
TEST(CedarDynamics, CompressorGate) {
    const Output off = runOf(kCompressor, compressor(-20, 4, 0, 0, 20, 60, -60, 0), constant(20000, 3.16e-4f));
    EXPECT_FLOAT_EQ(off.a.back(), 3.16e-4f);

    // The gate starts shut (its state is 0 after selection) and opens above
    // -30 dBFS; the compressor above -10 dBFS stays out of the way.
    const double tr = releaseMs(30);
    std::vector<float> in(50000, 0.1f);  // -20 dBFS
    std::fill(in.begin() + 10000, in.begin() + 40000, 0.01f);  // -40 dBFS
    const Output r = runOf(kCompressor, compressor(-10, 4, 0, 0, 20, 60, -30, 30), in);
    EXPECT_NEAR(r.a[440] / in[440], 1.0, 1e-3);  // open 10 ms after the start
    const double kr = coefficientOf(tr);
    for (size_t j : {size_t{0}, samplesOf(tr), samplesOf(3 * tr)})
        EXPECT_NEAR(r.a[10000 + j] / in[10000 + j], std::pow(1.0 - kr, j + 1.0), 1e-4) << j;
    EXPECT_LT(r.a[39999] / in[39999], 1e-8);  // 24 time constants later
    EXPECT_NEAR(r.a[40000 + 441] / in[40000], 1.0, 1e-3);  // 10 ms after the level rose again
}

// The compressor's gate opens with a fixed 1 ms time constant (coefficient
// 0.022420585), whatever GateRel: from shut, the gain above GateThr is
// 1 - (1 - k)^(j + 1) at the j-th sample (the compressor itself idle, the
// level below its Threshold).
TEST(CedarDynamics, CompressorGateOpensWithAOneMillisecondTimeConstant) {
    const double k = 0.022420585;
    for (const float gateRelease : {0.0f, 60.0f, 127.0f}) {
        for (const float gateThreshold : {-50.0f, -25.0f}) {
            const Output r = runOf(kCompressor, compressor(-10, 4, 0, 0, 20, 60, gateThreshold, gateRelease),
                                   constant(600, 0.1f));  // -20 dBFS
            for (const size_t j : {size_t{0}, size_t{5}, size_t{44}, size_t{132}, size_t{300}}) {
                EXPECT_NEAR(r.a[j] / 0.1, 1.0 - std::pow(1.0 - k, j + 1.0), 1e-5)
                    << "sample " << j << ", GateRel " << gateRelease << ", GateThr " << gateThreshold;
            }
        }
    }
}

// Ratio, Attack, Release, GateRel and the expander's Ratio and Hold, the
// distortion's Depth and every Q hold to their ranges: settings beyond them
// give, sample for sample, what the nearest end gives.
TEST(CedarDynamics, ControlsHoldToTheirRanges) {
    struct Case {
        int algorithm;
        Values outside, inside;
    };
    const Case cases[] = {
        {kCompressor, compressor(-30, 1, 0, 0, -5, 300), compressor(-30, 2, 0, 0, 0, 127)},
        {kCompressor, compressor(-30, 500, 0, 1, 200, -1), compressor(-30, 100, 0, 1, 127, 0)},
        {kCompressor, compressor(-30, 3, 0, 0, 20, 60, -20, 400), compressor(-30, 3, 0, 0, 20, 60, -20, 127)},
        {kCompressor, compressor(-30, 3, 0, 0, 20, 60, -75, 10), compressor(-30, 3, 0, 0, 20, 60, -60, 10)},
        {kExpander, {-30, 1, 0, 10, 60, 500}, {-30, 2, 0, 10, 60, 127}},
        {kExpander, {-30, 300, 0, -3, 60, -4}, {-30, 100, 0, 0, 60, 0}},
        {kDigitalEq, {1000, 6, 2, 5, 0, 0, 8000, -3, 500}, {1000, 6, 5, 5, 0, 0, 8000, -3, 100}},
        {kDistortion, {50, 60, 6, 0}, {31, 60, 6, 5}},
        {kDistortion, {-3, 200, 6, 140}, {0, 127, 6, 100}},
        {kEnhancer, {40, 300, -8, 200}, {30, 127, 0, 127}},
    };
    // Noise, then 30000 samples 60 dB quieter: longer than the longest Hold.
    auto in = testsignal::noise(36000, 0.7f, 3);
    for (size_t i = 6000; i < in.size(); ++i) in[i] *= 0.001f;
    for (const Case& c : cases) {
        const Output outside = runOf(c.algorithm, c.outside, in), inside = runOf(c.algorithm, c.inside, in);
        EXPECT_EQ(outside.a, inside.a) << c.algorithm << " " << c.outside[1];
    }
}

// Ratio r reduces by (r - 1) dB per dB below Threshold, never by more than
// 80 dB; at and above Threshold the signal passes at the Output gain. The
// expander starts fully open.
TEST(CedarDynamics, ExpanderStaticCurve) {
    struct Case {
        float ratio, threshold, output, levelDb;
        double reductionDb;
    };
    const Case cases[] = {{2, -40, 0, -50, 10.0}, {4, -40, 0, -45, 15.0}, {100, -40, 0, -50, 80.0},
                          {2, -40, 6, -30, 0.0},  {2, -40, 0, -40, 0.0},  {10, -20, -6, -25, 45.0},
                          {8, -20, 0, -31, 77.0}};  // just short of the 80 dB floor
    for (const Case& c : cases) {
        const float x = static_cast<float>(dbToGain(c.levelDb));
        const Output r = runOf(kExpander, {c.threshold, c.ratio, c.output, 10, 0, 0}, constant(20000, x));
        EXPECT_NEAR(r.a.back() / (x * dbToGain(c.output - c.reductionDb)), 1.0, 1e-3)
            << "ratio " << c.ratio << " level " << c.levelDb;
    }
    const Output start = runOf(kExpander, {-40, 2, 0, 10, 60, 0}, constant(1, 0.5f));
    EXPECT_EQ(start.a[0], 0.5f);
}

// The noise gate starts closed and follows the key: a key above Threshold
// opens it at the Attack rate; after the key's level falls below Threshold it
// stays open for Hold × 0.5 s / 127, then closes at the Release rate.
TEST(CedarDynamics, NoiseGateOpensHoldsAndCloses) {
    struct Case {
        float attack, release, hold;
    };
    for (const Case c : {Case{0, 0, 0}, Case{60, 30, 20}, Case{127, 50, 127}}) {
        const size_t on = 1000, off = 30000;
        std::vector<float> key(90000, 0.0f);
        std::fill(key.begin() + on, key.begin() + off, 0.5f);  // -6 dBFS
        CedarFamilyRig rig;
        selectWith(rig, kNoiseGate, {-40, 0, 0, c.attack, c.release, c.hold});
        std::vector<float> a, b;
        runKeyed(rig, constant(key.size(), 0.25f), key, a, b);
        auto gain = [&](size_t i) { return a[i] / 0.25; };
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " release " << c.release << " hold " << c.hold);
        EXPECT_EQ(gain(on - 1), 0.0);
        // The level detector passes -40 dBFS on the first sample of the key.
        const double ka = coefficientOf(attackMs(c.attack));
        for (size_t j : {size_t{0}, samplesOf(attackMs(c.attack)), samplesOf(2 * attackMs(c.attack))})
            EXPECT_NEAR(gain(on + j), 1.0 - std::pow(1.0 - ka, j + 1.0), 1e-4) << "opening " << j;
        // The detector falls from 0.5 to 0.01 at its fixed rate, then Hold runs.
        const double fall = 0.0011331439;
        const size_t below = off + static_cast<size_t>(std::ceil(std::log(0.02) / std::log(1.0 - fall)));
        // The hold counter counts whole samples down from a fractional start.
        const size_t closeAt = below + static_cast<size_t>(std::ceil(c.hold / 127.0 * 0.5 * 44100.0));
        EXPECT_GT(gain(closeAt - 2), 0.998);
        EXPECT_GE(gain(closeAt - 2), gain(below - 1));  // not closing yet
        const double kr = coefficientOf(releaseMs(c.release)), g0 = gain(closeAt - 1);
        for (size_t j : {size_t{4}, samplesOf(releaseMs(c.release)), samplesOf(3 * releaseMs(c.release))})
            EXPECT_NEAR(gain(closeAt - 1 + j), g0 * std::pow(1.0 - kr, double(j)), 0.005) << "closing " << j;
        EXPECT_EQ(a, b);
    }
}

// The expander and the gate against their per-sample formulas, bit for bit,
// on noise whose level sweeps from 0 dBFS through each threshold and the
// 80 dB floor to -180 dBFS and back, then silence: the pieces whose levels
// all lie clearly above the threshold or under the floor skip the dB pass,
// and must still meet it where it is read.
TEST(CedarDynamics, ExpanderAndGateMeetThePerSampleFormulasBitForBit) {
    struct Case {
        int algorithm;
        float threshold, ratio, output, attack, release, hold;
    };
    const Case cases[] = {{kExpander, -40, 2, 0, 10, 60, 20},  {kExpander, -60, 100, 3, 0, 0, 0},
                          {kExpander, 0, 8, -6, 127, 127, 127}, {kExpander, -20.3f, 4, 0, 30, 10, 5},
                          {kNoiseGate, -40, 0, 0, 10, 60, 20},  {kNoiseGate, -7.5f, 0, 0, 0, 0, 0}};
    std::vector<float> in = testsignal::noise(120000, 1.0f, 7);
    for (size_t i = 0; i < in.size(); ++i) {
        const double t = static_cast<double>(i) / 100000.0;  // 0..1, then silence
        in[i] = t < 1.0 ? in[i] * static_cast<float>(dbToGain(-180.0 * (1.0 - std::fabs(2.0 * t - 1.0)))) : 0.0f;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " threshold " << c.threshold << " ratio "
                                        << c.ratio);
        const bool gate = c.algorithm == kNoiseGate;
        const Output r = runOf(c.algorithm, {c.threshold, c.ratio, c.output, c.attack, c.release, c.hold}, in);
        const auto coefficient = [](float ms) { return qv::cedar_damping(1000.0f / (2.0f * qv::kCedarPi * ms)); };
        const float attack = coefficient(0.1f * dsp::pow(1000.0f, c.attack / 127.0f));
        const float release = coefficient(10.0f * dsp::pow(200.0f, c.release / 127.0f));
        const float hold = c.hold / 127.0f * 0.5f * 44100.0f;
        const float depth = gate ? 0.0f : c.ratio - 1.0f;
        const float outputGain = dsp::dbToGain(c.output);
        float env = 0.0f, g = gate ? 0.0f : 1.0f, counter = 0.0f;
        for (size_t i = 0; i < in.size(); ++i) {
            const float x = std::fabs(in[i]);
            env = qv::cedar_flush(env + (x > env ? 0.044338465f : 0.0011331439f) * (x - env));
            const float level = 20.0f * dsp::log10(env + 1e-9f);
            float target = 1.0f;
            if (level >= c.threshold) counter = hold;
            else if (counter > 0.0f) counter -= 1.0f;
            else target = gate ? 0.0f : dsp::dbToGainVector(std::max(-(c.threshold - level) * depth, -80.0f));
            g = qv::cedar_flush(g + (target > g ? attack : release) * (target - g));
            ASSERT_EQ(r.a[i], outputGain * in[i] * g) << "sample " << i << ", level " << level;
        }
    }
}

// Below Threshold the gate never opens, whatever the input: the key alone
// decides (the engine feeds it the input's mono sum for every Key choice).
TEST(CedarDynamics, NoiseGateListensToTheKeyOnly) {
    CedarFamilyRig rig;
    selectWith(rig, kNoiseGate, {-40, 2, 0, 0, 0, 0});
    std::vector<float> a, b;
    runKeyed(rig, constant(5000, 0.9f), constant(5000, 0.009f), a, b);  // key at -41 dBFS
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; }));
    runKeyed(rig, constant(5000, 0.001f), constant(5000, 0.02f), a, b);  // key at -34 dBFS
    EXPECT_NEAR(a.back(), 0.001f, 1e-7);
}

// |H| of a biquad at f Hz.
double magnitude(const dsp::Biquad& f, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate), z2 = z1 * z1;
    const double b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1, a2 = f.a2;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// The peaking design: its gain at the centre is the set gain, 0 dB far
// from it, its bandwidth set by Q; below 10 Hz the design takes 10 Hz and
// above 19845 Hz takes 19845 Hz; Q 0.5 and gain 0 is the identity.
TEST(CedarDynamics, PeakingDesign) {
    struct Case {
        float freq, gainDb, q;
    };
    for (const Case c : {Case{100, 12, 1}, Case{1000, -18, 10}, Case{8000, 6, 0.5f}, Case{19845, 18, 2},
                         Case{20, -12, 0.5f}, Case{15000, -6, 4}}) {
        dsp::Biquad f;
        qv::cedar_peaking_biquad(&f, c.freq, c.gainDb, c.q);
        SCOPED_TRACE(testing::Message() << c.freq << " Hz " << c.gainDb << " dB q " << c.q);
        EXPECT_NEAR(gainToDb(magnitude(f, c.freq)), c.gainDb, 0.01);
        EXPECT_NEAR(gainToDb(magnitude(f, c.freq / 30)), 0.0, 0.25);
        // Where warping is negligible (up to 1 kHz), the band edges of the
        // RBJ designs' bandwidth relation, 1/(2Q) = sinh(ln 2 / 2 × BW × w0 /
        // sin w0) in octaves, carry half the gain in dB.
        if (c.freq <= 1000) {
            const double w0 = 2 * kPi * c.freq / kRate;
            const double octaves = 2.0 / std::log(2.0) * std::asinh(1.0 / (2.0 * c.q)) * std::sin(w0) / w0;
            for (double edge : {-0.5, 0.5})
                EXPECT_NEAR(gainToDb(magnitude(f, c.freq * std::pow(2.0, edge * octaves))), c.gainDb / 2, 0.05);
        }
    }
    dsp::Biquad low, ten, high, top;
    qv::cedar_peaking_biquad(&low, 5, 6, 1);
    qv::cedar_peaking_biquad(&ten, 10, 6, 1);
    qv::cedar_peaking_biquad(&high, 20000, 6, 1);
    qv::cedar_peaking_biquad(&top, 19845, 6, 1);
    EXPECT_EQ(std::vector<float>({low.b0, low.b1, low.b2, low.a1, low.a2}),
              std::vector<float>({ten.b0, ten.b1, ten.b2, ten.a1, ten.a2}));
    EXPECT_EQ(std::vector<float>({high.b0, high.b1, high.b2, high.a1, high.a2}),
              std::vector<float>({top.b0, top.b1, top.b2, top.a1, top.a2}));
    dsp::Biquad flat;
    qv::cedar_peaking_biquad(&flat, 1000, 0, 0.5f);
    EXPECT_EQ(flat.b0, 1.0f);
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
}

// Every design the controls can reach is finite and stable: its poles lie
// inside the unit circle (|a2| < 1, |a1| < 1 + a2), its frequency below
// Nyquist.
TEST(CedarDynamics, EveryReachablePeakingDesignIsStable) {
    for (float freq : {0.0f, 5.0f, 10.0f, 20.0f, 200.0f, 5000.0f, 19845.0f, 20000.0f, 30000.0f})
        for (float gain = -18.0f; gain <= 18.0f; gain += 3.0f)
            for (float q : {0.5f, 1.0f, 3.3f, 10.0f}) {
                dsp::Biquad f;
                qv::cedar_peaking_biquad(&f, freq, gain, q);
                ASSERT_TRUE(std::isfinite(f.b0) && std::isfinite(f.b1) && std::isfinite(f.b2));
                ASSERT_LT(std::fabs(f.a2), 1.0f) << freq << " " << gain << " " << q;
                ASSERT_LT(std::fabs(f.a1), 1.0f + f.a2) << freq << " " << gain << " " << q;
            }
}

// Impulse response of an algorithm to a small impulse (small enough that
// the saturating stages stay linear), divided by the impulse.
std::vector<float> responseOf(int algorithm, const Values& values, float size, size_t n = 1 << 15) {
    std::vector<float> in(n, 0.0f);
    in[0] = size;
    Output r = runOf(algorithm, values, in);
    for (float& v : r.a) v /= size;
    return r.a;
}

// Three sections in series and the Output gain: each section's peak sits at
// its frequency; all gains 0 pass the signal unchanged.
TEST(CedarDynamics, DigitalEqPeaksAtEachFrequency) {
    const Values eq = {100, 12, 10, 1000, -9, 20, 8000, 6, 15, -6};
    const auto h = responseOf(kDigitalEq, eq, 1.0f);
    dsp::Biquad f[3];
    for (int k = 0; k < 3; ++k) qv::cedar_peaking_biquad(&f[k], eq[3 * k], eq[3 * k + 1], eq[3 * k + 2] / 10.0f);
    for (double hz : {100.0, 1000.0, 8000.0, 3000.0, 50.0}) {
        const double expected = magnitude(f[0], hz) * magnitude(f[1], hz) * magnitude(f[2], hz) * dbToGain(-6);
        EXPECT_NEAR(gainToDb(response::magnitudeAt(h, hz, kRate)), gainToDb(expected), 0.01) << hz;
    }
    // Each peak within a few tenths of a dB of its set gain, at its frequency.
    EXPECT_NEAR(gainToDb(response::magnitudeAt(h, 100, kRate)), 12 - 6, 0.3);
    EXPECT_NEAR(gainToDb(response::magnitudeAt(h, 1000, kRate)), -9 - 6, 0.3);
    EXPECT_NEAR(gainToDb(response::magnitudeAt(h, 8000, kRate)), 6 - 6, 0.3);

    const auto in = testsignal::noise(4000, 0.9f, 7);
    const Output flat = runOf(kDigitalEq, {200, 0, 7, 2000, 0, 30, 9000, 0, 100, 0}, in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(flat.a[i], in[i], 1e-6f) << i;
}

// The drive curve 0.5 tanh(drive × x), drive from 0 to +40 dB over Depth
// 0..31, never beyond 0.5 before the section; the section then shapes it as
// its design says.
TEST(CedarDynamics, DistortionCurveAndSection) {
    std::vector<float> ramp(4001);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -2.0f + 0.001f * static_cast<float>(i);
    for (float depth : {0.0f, 16.0f, 31.0f}) {
        const double drive = dbToGain(depth / 31.0 * 40.0);
        const Output r = runOf(kDistortion, {depth, 80, 0, 10}, ramp);  // a 0 dB section passes
        for (size_t i = 0; i < ramp.size(); ++i)
            ASSERT_NEAR(r.a[i], 0.5 * std::tanh(drive * ramp[i]), 2e-6) << depth << " at " << ramp[i];
    }
    const Output loud = runOf(kDistortion, {31, 80, 0, 10}, testsignal::noise(3000, 1e6f));
    EXPECT_LE(*std::max_element(loud.a.begin(), loud.a.end()), 0.5f + 1e-6f);

    // Small signals stay linear: the response is 0.5 × drive × the section's.
    const Values settings = {0, 80, 12, 20};
    const double hz = 20.0 * std::pow(1000.0, 80.0 / 127.0);
    const auto h = responseOf(kDistortion, settings, 1e-4f);
    dsp::Biquad f;
    qv::cedar_peaking_biquad(&f, static_cast<float>(hz), 12, 2);
    for (double at : {hz, hz / 4, hz * 3}) EXPECT_NEAR(response::magnitudeAt(h, at, kRate), 0.5 * magnitude(f, at), 1e-3);
    EXPECT_NEAR(gainToDb(response::magnitudeAt(h, hz, kRate) / 0.5), 12.0, 0.05);
}

// One-pole low-pass of coefficient c at f Hz: c / (1 - (1 - c) e^(-jw)).
std::complex<double> onePole(double c, double hz) {
    return c / (1.0 - (1.0 - c) * std::polar(1.0, -2.0 * kPi * hz / kRate));
}
double dampOf(double hz) { return hz >= 19845 ? 1.0 : 1.0 - std::exp(-2.0 * kPi * hz / kRate); }

// For small signals the enhancer adds Harmonics × drive × the band above
// Tune, low-passed at the Damp frequency: |1 + amount × drive × (1 - LP_tune)
// × LP_damp| at every frequency. Harmonics 0 passes the input as it is, and
// however loud the input, the added band stays within Harmonics.
TEST(CedarDynamics, EnhancerAddsTheSaturatedHighBand) {
    struct Case {
        float drive, tune, damp, harmonics;
    };
    for (const Case c : {Case{0, 0, 0, 127}, Case{12, 64, 32, 40}, Case{30, 127, 127, 90}}) {
        const double tune = 1000.0 * std::pow(10.0, c.tune / 127.0);
        const double dampHz = 20000.0 * std::pow(2.0, -4.0 * c.damp / 127.0);
        const double amount = c.harmonics / 127.0, drive = dbToGain(c.drive);
        const auto h = responseOf(kEnhancer, {c.drive, c.tune, c.damp, c.harmonics}, 1e-6f);
        for (double hz : {100.0, 1000.0, 4000.0, 12000.0, 20000.0}) {
            const auto expected =
                1.0 + amount * drive * (1.0 - onePole(dampOf(tune), hz)) * onePole(dampOf(dampHz), hz);
            EXPECT_NEAR(response::magnitudeAt(h, hz, kRate), std::abs(expected), 1e-3 * std::abs(expected))
                << "drive " << c.drive << " tune " << c.tune << " damp " << c.damp << " at " << hz;
        }
    }
    const auto in = testsignal::noise(5000, 3.0f, 11);
    EXPECT_EQ(runOf(kEnhancer, {30, 100, 0, 0}, in).a, in);
    const Output loud = runOf(kEnhancer, {30, 0, 0, 64}, in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_LE(std::fabs(loud.a[i] - in[i]), 64.0f / 127.0f + 1e-6f) << i;
}

// Settings for every algorithm with their states busy.
struct Setting {
    int algorithm;
    Values values;
};
const Setting kBusy[] = {
    {kCompressor, compressor(-30, 4, 0, 0, 20, 60, -50, 30)},
    {kCompressor, compressor(-30, 4, 0, 1, 20, 60, -50, 30)},
    {kExpander, {-30, 3, 0, 10, 40, 20}},
    {kNoiseGate, {-30, 0, 0, 10, 40, 20}},
    {kDigitalEq, {150, 9, 10, 1200, -6, 40, 9000, 12, 7, 0}},
    {kDistortion, {20, 70, 9, 30}},
    {kEnhancer, {18, 60, 40, 100}},
};

// Parameters are read once per call and the states carry across calls: any
// cut into sub-blocks gives the same samples, and no call allocates.
TEST(CedarDynamics, SubBlockCutsDoNotMatter) {
    auto in = testsignal::noise(3000, 0.3f, 5);
    for (size_t i = 1000; i < 2000; ++i) in[i] *= 0.003f;  // quiet enough to close the gates
    for (const Setting& s : kBusy) {
        if (s.algorithm == kNoiseGate) continue;  // its key comes in whole sub-blocks
        const Output whole = runOf(s.algorithm, s.values, in);
        for (unsigned block : {1u, 37u}) {
            CedarFamilyRig rig;
            selectWith(rig, s.algorithm, s.values);
            Output cut{std::vector<float>(in.size()), std::vector<float>(in.size())};
            const long before = allocationCount();
            rig.run(in, cut.a, cut.b, block);
            EXPECT_EQ(allocationCount(), before);
            EXPECT_EQ(cut.a, whole.a) << s.algorithm << " in blocks of " << block;
        }
    }
}

// An infinite or NaN sample (or one whose square overflows) leaves no state
// non-finite after its sub-block: every later sub-block is finite, and once
// the detectors and filters have moved on the output is that of a clean run.
TEST(CedarDynamics, NonFiniteSampleStaysInItsSubBlock) {
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), 3e38f};
    std::vector<float> in(40000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 44100.0f);
    for (const Setting& s : kBusy) {
        const Output clean = runOf(s.algorithm, s.values, in);
        for (float x : bad) {
            auto dirty = in;
            dirty[1000] = x;  // in the sub-block from 896 to 1023
            const Output r = runOf(s.algorithm, s.values, dirty);
            SCOPED_TRACE(testing::Message() << s.algorithm << " with " << x);
            for (size_t i = 1024; i < r.a.size(); ++i) ASSERT_TRUE(std::isfinite(r.a[i])) << i;
            for (size_t i = 30000; i < r.a.size(); ++i) ASSERT_NEAR(r.a[i], clean.a[i], 1e-4f) << i;
            for (size_t i = 0; i < 896; ++i) ASSERT_EQ(r.a[i], clean.a[i]) << i;
        }
    }
}

}  // namespace
