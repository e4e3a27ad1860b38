// The multi-effect's pitch family on one channel: the shifter's fixed delay,
// transposition and feedback, the detector and the snap to scale and key, the
// corrector's pull and its glides over time, the analysis cadence, and the
// faults an absurd input sample must not outlive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "cedar/pitch_family.h"
#include "cedar_family_rig.h"
#include "test_signals.h"

using namespace qv;
using cedartest::CedarFamilyRig;

namespace {

constexpr int kCorrector = 28;
constexpr int kShifter = 29;
constexpr double kRate = 44100.0;
constexpr unsigned kNoShiftDelay = 883;

// The scale masks in the order of the Scale choices ("CHROMA" .. "LOCRIA").
constexpr std::uint16_t kScaleMasks[13] = {0xfff, 0xab5, 0x5ad, 0x9ad, 0xaad, 0x555, 0x4e9,
                                           0x9b3, 0x6ad, 0x5ab, 0xad5, 0x6b5, 0x56b};
constexpr std::uint32_t kChroma = 0xfff, kMajor = 0xab5, kWhole = 0x555, kBlues = 0x4e9;

std::vector<float> sine(double hz, std::size_t n, float amplitude = 0.5f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    return v;
}

// The frequency of y[from..to) from its rising zero crossings, each placed
// between samples by linear interpolation.
double zero_crossing_hz(const std::vector<float>& y, std::size_t from, std::size_t to) {
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + y[i - 1] / (static_cast<double>(y[i - 1]) - y[i]);
            if (first < 0.0) first = at;
            last = at;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * kRate / (last - first) : 0.0;
}

double semitones(double ratio) { return 12.0 * std::log2(ratio); }

const CedarPitchState& state_of(CedarFamilyRig& rig) { return *cedar_family_state<CedarPitchState>(&rig.channel); }

// The corrector through the rig's channel with the mask table above, in
// sub-blocks of `block`; `after` sees the state after every sub-block with
// the number of samples processed so far.
void correct(CedarFamilyRig& rig, const std::vector<float>& in, std::vector<float>& out, unsigned block,
             const std::function<void(std::size_t, const CedarPitchState&)>& after = {}) {
    out.assign(in.size(), 0.0f);
    std::vector<float> other(in.size());
    for (std::size_t at = 0; at < in.size(); at += block) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(block, in.size() - at));
        cedar_pitch_correct(&rig.context, &rig.channel, in.data() + at, out.data() + at, other.data() + at, n,
                            kScaleMasks);
        if (after) after(at + n, state_of(rig));
    }
}

// 11025 Hz samples of a sine, oldest first, as the detector receives them.
std::vector<float> decimated_sine(double hz) {
    std::vector<float> v(kCedarPitchHistory);
    for (unsigned i = 0; i < kCedarPitchHistory; ++i)
        v[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kCedarPitchAnalysisRate + 0.3));
    return v;
}

}  // namespace

TEST(CedarPitch, LinesOfEachAlgorithm) {
    CedarFamilyRig rig;
    rig.select(kShifter, {0, 0, 0, 0});
    EXPECT_EQ(rig.channel.lines[0].mask + 1, 8192u);
    EXPECT_EQ(rig.channel.lines[1].mask + 1, 8192u);
    EXPECT_EQ(rig.channel.used, 16384u);
    rig.select(kCorrector, {100, 80, 440, 0, 0});
    EXPECT_EQ(rig.channel.lines[2].mask + 1, 2048u);
    EXPECT_EQ(rig.channel.used, 18432u);
}

// Without a shift the phase stays at 0 and the tap at half a sweep reads the
// input 883 samples back; the other tap's window is closed.
TEST(CedarPitch, NoShiftIsAFixedDelayOf883Samples) {
    struct Case {
        const char* what;
        int algorithm;
        std::initializer_list<float> values;
        unsigned block;
    } cases[] = {
        {"shifter at +0.00", kShifter, {0, 0, 0, 0}, 128},
        {"shifter at +0.00, odd blocks", kShifter, {0, 0, 0, 0}, 37},
        {"corrector on noise, no pitch found", kCorrector, {100, 100, 440, 0, 0}, 128},
    };
    const std::vector<float> in = testsignal::noise(6000, 0.8f, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CedarFamilyRig rig;
        rig.select(c.algorithm, c.values);
        std::vector<float> a, b;
        rig.run(in, a, b, c.block);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float expected = i < kNoShiftDelay ? 0.0f : in[i - kNoShiftDelay];
            ASSERT_EQ(a[i], expected) << i;
            ASSERT_EQ(b[i], expected) << i;
        }
    }
}

// A sine of a multiple of 25 Hz has a whole number of periods in the 1764
// samples a tap jumps and in the 882 between the taps, so the cross-fades add
// no phase slip and the output is exactly r times the input frequency.
TEST(CedarPitch, ShifterTransposesEachSideByItsInterval) {
    struct Case {
        float leftCents, rightCents;
    } cases[] = {{1200, -1200}, {700, -500}, {1299, -1299}, {-7, 7}, {0, 350}};
    const double f = 450.0;
    const std::vector<float> in = sine(f, 4 * 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leftCents << " / " << c.rightCents);
        CedarFamilyRig rig;
        rig.select(kShifter, {c.leftCents, 0, c.rightCents, 0});
        std::vector<float> a, b;
        rig.run(in, a, b);
        const double expectedA = f * std::exp2(c.leftCents / 1200.0);
        const double expectedB = f * std::exp2(c.rightCents / 1200.0);
        // 0.1 Hz resolves the 1.8 Hz of a 7-cent detune.
        EXPECT_NEAR(zero_crossing_hz(a, 2000, in.size()), expectedA, 0.1);
        EXPECT_NEAR(zero_crossing_hz(b, 2000, in.size()), expectedB, 0.1);
    }
}

// Octave up: the sawtooth falls by 1/1764 per sample and wraps upwards.
TEST(CedarPitch, OctaveUpPhaseFallsOneSweepPer1764Samples) {
    CedarFamilyRig rig;
    rig.select(kShifter, {1200, 0, 0, 0});
    std::vector<float> a, b;
    rig.run(std::vector<float>(441, 0.0f), a, b);
    EXPECT_NEAR(state_of(rig).phase[0], 0.75, 1e-6);
    EXPECT_EQ(state_of(rig).phase[1], 0.0);
}

// On a ramp, linear interpolation is exact: each tap returns the ramp at its
// delay 1764 q + 2 counted from the advanced write index, and the windows,
// adding to 1, give the ramp at their weighted mean delay.
TEST(CedarPitch, TapsReadTheRampAtTheirSweepingDelays) {
    const double slope = 1e-3;
    std::vector<float> in(6000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(slope * static_cast<double>(i));
    CedarFamilyRig rig;
    rig.select(kShifter, {1200, 0, -700, 0});
    std::vector<float> a, b;
    rig.run(in, a, b, 100);
    struct Voice {
        const std::vector<float>& out;
        double ratio;
    } voices[] = {{a, 2.0}, {b, std::exp2(-700.0 / 1200.0)}};
    for (const Voice& v : voices) {
        SCOPED_TRACE(v.ratio);
        double phase = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double phase2 = phase + 0.5 - (phase >= 0.5 ? 1.0 : 0.0);
            const double w0 = std::pow(std::sin(M_PI * phase), 2.0), w1 = std::pow(std::sin(M_PI * phase2), 2.0);
            const double meanDelay = w0 * (1764.0 * phase + 2.0) + w1 * (1764.0 * phase2 + 2.0);
            if (i >= 1766) {  // both taps read written samples from here on
                ASSERT_NEAR(v.out[i], slope * (static_cast<double>(i) + 1.0 - meanDelay), 1e-4) << i;
            }
            phase += (1.0 - v.ratio) / 1764.0;
            phase -= std::floor(phase);
        }
    }
}

// At no shift the voice is a delay of 883 in a loop of gain 0.9 × v / 127;
// the loop takes the previous sample's output, so repeats follow every 884.
TEST(CedarPitch, FeedbackRepeatsEveryLoopWithItsGain) {
    CedarFamilyRig rig;
    rig.select(kShifter, {0, 127, 0, 64});
    constexpr unsigned kLoop = kNoShiftDelay + 1;
    std::vector<float> in(4 * kLoop, 0.0f);
    in[0] = 1.0f;
    std::vector<float> a, b;
    rig.run(in, a, b);
    const float gainA = 0.9f, gainB = 64.0f / 127.0f * 0.9f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        float expectedA = 0.0f, expectedB = 0.0f;
        if (i >= kNoShiftDelay && (i - kNoShiftDelay) % kLoop == 0) {
            const auto repeat = static_cast<int>((i - kNoShiftDelay) / kLoop);
            expectedA = std::pow(gainA, static_cast<float>(repeat));
            expectedB = std::pow(gainB, static_cast<float>(repeat));
        }
        ASSERT_NEAR(a[i], expectedA, 1e-6f) << i;
        ASSERT_NEAR(b[i], expectedB, 1e-6f) << i;
    }
}

// The parabola through d' is biased by a few cents where the period is only
// 14 to 25 lags long (above about 450 Hz), by less than one below.
TEST(CedarPitchDetector, FindsThePeriodOfASineAcrossItsRange) {
    struct Case {
        double hz, cents;
    } cases[] = {{40.5, 1}, {45, 1}, {82.41, 1}, {110, 1}, {220, 1}, {440, 2}, {450, 2}, {523.25, 3}, {700, 3},
                 {780, 5}, {790, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const float lag = cedar_pitch_lag(decimated_sine(c.hz).data());
        ASSERT_GT(lag, 0.0f);
        EXPECT_NEAR(100.0 * semitones(kCedarPitchAnalysisRate / lag / c.hz), 0.0, c.cents);
    }
}

// A sine with a subharmonic of relative amplitude a repeats at the sine's
// period T only approximately: d'(T) is about 2a² / (1 + a²). Under the 0.15
// threshold (a below 0.285) T is the pitch, above it the true period 2T.
TEST(CedarPitchDetector, ADipAboveTheThresholdIsNotAPeriod) {
    const double hz = 300.0, period = kCedarPitchAnalysisRate / hz;
    struct Case {
        double a, expectedLag;
    } cases[] = {{0.1, period}, {0.2, period}, {0.35, 2 * period}, {0.45, 2 * period}, {0.8, 2 * period}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        std::vector<float> v(kCedarPitchHistory);
        for (unsigned i = 0; i < kCedarPitchHistory; ++i) {
            const double w = 2.0 * M_PI * hz * i / kCedarPitchAnalysisRate;
            v[i] = 0.5f * static_cast<float>(std::sin(w + 0.3) + c.a * std::sin(0.5 * w + 0.1));
        }
        EXPECT_NEAR(cedar_pitch_lag(v.data()) / c.expectedLag, 1.0, 0.02);
    }
}

// d'(t) of a history (oldest first), the cumulative-mean-normalised
// difference over 256 samples, in double.
std::vector<double> normalised_difference(const std::vector<float>& b) {
    std::vector<double> d(277, 0.0), dn(277, 1.0);
    double sum = 0.0;
    for (int t = 1; t <= 276; ++t) {
        for (int m = 0; m < 256; ++m) d[t] += (double(b[m]) - b[m + t]) * (double(b[m]) - b[m + t]);
        sum += d[t];
        dn[t] = sum > 0.0 ? d[t] * t / sum : 1.0;
    }
    return dn;
}

// The threshold 0.15 on either side: a sine of period T (300 Hz) with a
// subharmonic whose amplitude is set, by bisection, so that the lowest d'
// in the dip at T is just under or just over 0.15. Under it T is the pitch;
// over it the detector passes on to the true period 2T.
TEST(CedarPitchDetector, TheDipAtThePeriodMustFallUnderFifteenHundredths) {
    const double hz = 300.0, period = kCedarPitchAnalysisRate / hz;
    const auto history = [&](double a) {
        std::vector<float> v(kCedarPitchHistory);
        for (unsigned i = 0; i < kCedarPitchHistory; ++i) {
            const double w = 2.0 * M_PI * hz * i / kCedarPitchAnalysisRate;
            v[i] = 0.5f * static_cast<float>(std::sin(w + 0.3) + a * std::sin(0.5 * w + 0.1));
        }
        return v;
    };
    // The lowest d' from lag 14 to 1.5 T: the dip at T.
    const auto dip = [&](double a) {
        const std::vector<double> dn = normalised_difference(history(a));
        double lowest = 1e9;
        for (int t = 14; t <= static_cast<int>(1.5 * period); ++t) lowest = std::min(lowest, dn[t]);
        return lowest;
    };
    for (const double wanted : {0.146, 0.1495, 0.1505, 0.154}) {
        double lo = 0.0, hi = 0.6;
        for (int k = 0; k < 50; ++k) (dip(0.5 * (lo + hi)) < wanted ? lo : hi) = 0.5 * (lo + hi);
        const double a = 0.5 * (lo + hi);
        ASSERT_NEAR(dip(a), wanted, 1e-5);
        const double expected = wanted < 0.15 ? period : 2.0 * period;
        EXPECT_NEAR(cedar_pitch_lag(history(a).data()) / expected, 1.0, 0.02) << "dip " << wanted << ", a " << a;
    }
}

// The detector step by step, in double: the first lag from 14 to 275 with
// d' under 0.15, walked to its local minimum (at most to 275), refined by the
// parabola through its neighbours (d'(276) for 275); 0 when none passes.
double reference_lag(const std::vector<float>& history) {
    const std::vector<double> dn = normalised_difference(history);
    int t = 14;
    while (t <= 275 && !(dn[t] < 0.15)) ++t;
    if (t > 275) return 0.0;
    while (t < 275 && dn[t + 1] < dn[t]) ++t;
    const double a = dn[t - 1], b = dn[t], c = dn[t + 1], den = a - 2.0 * b + c;
    const double tau = std::fabs(den) > 1e-9 ? t + 0.5 * (a - c) / den : t;
    return tau > 0.0 ? tau : 0.0;
}

// Against that reference on the 532 newest analysis samples of tones, most
// of whose level swells and fades (so that the 256-sample window shapes
// every d'), with periods at both ends of the range: 13.5 lags (found from
// lag 14 with the parabola reaching down to 13), 14, a few hundred hertz,
// and steady tones of 273.6 lags (the minimum near the last lag), 275.6 and
// 278 (the walk stops at 275 and the parabola takes d'(276)).
TEST(CedarPitchDetector, FollowsTheDetectorStepByStep) {
    struct Case {
        double period, swell;
    } cases[] = {{13.5, 0.4}, {14.0, 0.4}, {21.7, 0.4}, {36.75, 0.4}, {90.3, 0.4},
                 {150.0, 0.4}, {273.6, 0.0}, {275.6, 0.0}, {278.0, 0.0}};
    for (const auto [period, swell] : cases) {
        std::vector<float> v(532);
        for (int i = 0; i < 532; ++i) {
            const double w = 2.0 * M_PI * i / period;
            const double level = 1.0 + swell * std::sin(2.0 * M_PI * i / 900.0);
            v[i] = static_cast<float>(0.4 * level * (std::sin(w + 0.3) + 0.3 * std::sin(2.0 * w + 1.1)));
        }
        const double expected = reference_lag(v);
        ASSERT_GT(expected, 0.0) << period;
        EXPECT_NEAR(cedar_pitch_lag(v.data()), expected, 1e-3) << "period " << period;
    }
}

TEST(CedarPitchDetector, FindsNoPitchInSilenceNoiseOrBeyondItsRange) {
    const std::vector<float> silence(kCedarPitchHistory, 0.0f);
    const std::vector<float> noise = testsignal::noise(kCedarPitchHistory, 0.5f, 3);
    EXPECT_EQ(cedar_pitch_lag(silence.data()), 0.0f);
    EXPECT_EQ(cedar_pitch_lag(noise.data()), 0.0f);
    // 30 Hz repeats only after 367 lags, beyond the last of 276.
    EXPECT_EQ(cedar_pitch_lag(decimated_sine(30.0).data()), 0.0f);
}

TEST(CedarPitchSnap, NearestNoteOfTheScaleAndKeyTiesToTheLower) {
    struct Case {
        float o;
        std::uint32_t mask;
        int key, expected;
    } cases[] = {
        {69.0f, kChroma, 0, 69},   {69.39f, kChroma, 0, 69}, {69.61f, kChroma, 0, 70},
        {69.5f, kChroma, 0, 69},   // tie
        {70.5f, kMajor, 0, 71},    // A# is not in C major
        {61.0f, kMajor, 0, 60},    // C# between C and D: the lower
        {61.0f, kMajor, 1, 61},    // in C# major
        {66.2f, kWhole, 0, 66},    {67.0f, kWhole, 1, 67}, {64.0f, kBlues, 0, 63},
        {-3.4f, kMajor, 0, -3},    // below note 0: the pitch class still counts from the key
        {75.2f, kMajor, 11, 75},   // B major: D# belongs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.o << " mask " << c.mask << " key " << c.key);
        int note = -100;
        ASSERT_TRUE(cedar_pitch_snap(c.o, c.mask, c.key, &note));
        EXPECT_EQ(note, c.expected);
    }
    int note = 5;
    EXPECT_FALSE(cedar_pitch_snap(69.0f, 0, 0, &note));
    EXPECT_FALSE(cedar_pitch_snap(std::numeric_limits<float>::infinity(), kChroma, 0, &note));
    EXPECT_FALSE(cedar_pitch_snap(std::numeric_limits<float>::quiet_NaN(), kChroma, 0, &note));
    EXPECT_EQ(note, 5);
}

// A scale of one note a key (a mask of one bit) leaves gaps of 12: the snap
// still finds the note 6 semitones above floor(o), and from a point exactly
// between two notes takes the lower.
TEST(CedarPitchSnap, ANoteSixSemitonesAwayIsStillFound) {
    struct Case {
        float o;
        int key, expected;
    } cases[] = {{66.5f, 0, 72}, {66.0f, 0, 60}, {65.9f, 0, 60}, {60.0f, 6, 54}, {60.7f, 6, 66}};
    for (const Case& c : cases) {
        int note = -1;
        ASSERT_TRUE(cedar_pitch_snap(c.o, 1u, c.key, &note)) << c.o;
        EXPECT_EQ(note, c.expected) << c.o << " key " << c.key;
    }
}

TEST(CedarPitchTarget, ShiftTowardsTheSnappedNote) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double above = semitones(450.0 / 440.0);  // 0.389
    struct Case {
        const char* what;
        float lag;
        std::initializer_list<float> params;  // Ratio, Smoothing, Calibrate, Scale, Key
        double expected;
    } cases[] = {
        {"450 Hz pulled to A4", 11025.0f / 450.0f, {100, 80, 440, 0, 0}, -above},
        {"half the way at Ratio 50", 11025.0f / 450.0f, {50, 80, 440, 0, 0}, -above / 2},
        {"Ratio 0 leaves it", 11025.0f / 450.0f, {0, 80, 440, 0, 0}, 0.0},
        {"Ratio above 100 acts as 100", 11025.0f / 450.0f, {300, 80, 440, 0, 0}, -above},
        {"A4 at Calibrate 440", 11025.0f / 440.0f, {100, 80, 440, 0, 0}, 0.0},
        {"Calibrate 400 acts as 415", 11025.0f / 415.0f, {100, 80, 400, 0, 0}, 0.0},
        {"Calibrate 466", 11025.0f / 440.0f, {100, 80, 466, 0, 0}, semitones(466.0 / 440.0) - 1.0},
        {"Scale 20 acts as LOCRIA: A4 goes to B flat", 11025.0f / 450.0f, {100, 80, 440, 20, 0}, 1.0 - above},
        {"key A in m: A4 itself", 11025.0f / 450.0f, {100, 80, 440, 2, 9}, -above},
        {"key A# in m: A4 out, A# in", 11025.0f / 450.0f, {100, 80, 440, 2, 10}, 1.0 - above},
        {"no lag", 0.0f, {100, 80, 440, 0, 0}, 0.0},
        {"negative lag", -3.0f, {100, 80, 440, 0, 0}, 0.0},
        {"NaN lag", nan, {100, 80, 440, 0, 0}, 0.0},
        {"infinite lag: note -inf", inf, {100, 80, 440, 0, 0}, 0.0},
        {"lag so short the note is +inf", 1e-40f, {100, 80, 440, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> params(c.params);
        params.resize(10, 0.0f);
        EXPECT_NEAR(cedar_pitch_target(c.lag, params.data(), kScaleMasks), c.expected, 2e-4);
    }
}

// A 450 Hz sine leaves at 450 × 2^(target / 12): 440 Hz at Ratio 100.
TEST(CedarPitchCorrector, PullsA450HzSineTowardsA4ByRatio) {
    struct Case {
        float ratio;
    } cases[] = {{100}, {50}, {0}};
    const std::vector<float> in = sine(450.0, 3 * 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        CedarFamilyRig rig;
        rig.select(kCorrector, {c.ratio, 80, 440, 0, 0});
        std::vector<float> out;
        correct(rig, in, out, 128);
        const double target = -semitones(450.0 / 440.0) * c.ratio / 100.0;
        EXPECT_NEAR(state_of(rig).targetShift, target, 0.01);
        EXPECT_NEAR(state_of(rig).smoothedShift, target, 0.01);
        EXPECT_NEAR(zero_crossing_hz(out, 44100, in.size()), 450.0 * std::exp2(target / 12.0), 0.3);
    }
}

// The smoothed shift is a one-pole glide with time constant 0.001 + 0.3 V s:
// towards the target when Ratio turns up on a steady sine, back to no shift
// once no pitch is found.
TEST(CedarPitchCorrector, GlidesWithTheSmoothingTimeBothWays) {
    struct Case {
        float smoothing;
        double seconds;
    } cases[] = {{100, 0.001}, {80, 0.061}, {50, 0.151}, {0, 0.301}, {-20, 0.301}};
    std::vector<float> in = sine(450.0, 3 * 44100);
    const std::vector<float> noise = testsignal::noise(2 * 44100, 0.5f, 11);
    in.insert(in.end(), noise.begin(), noise.end());
    const double full = -semitones(450.0 / 440.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smoothing);
        CedarFamilyRig rig;
        rig.select(kCorrector, {0, c.smoothing, 440, 0, 0});
        std::vector<float> shift, target;
        std::vector<float> out;
        correct(rig, in, out, 1, [&](std::size_t done, const CedarPitchState& s) {
            shift.push_back(s.smoothedShift);
            target.push_back(s.targetShift);
            if (done == 44100) rig.params[0] = 100.0f;  // Ratio 0 to 100 on a full window
        });
        const auto tau = static_cast<std::size_t>(c.seconds * kRate);
        // Towards the target: from the analysis after the change, 1 - 1/e of
        // the way after one time constant.
        ASSERT_EQ(shift[44099], 0.0f);
        std::size_t found = 44100;
        while (found < target.size() && target[found] == 0.0f) ++found;
        ASSERT_LT(found, 44100u + 128u);
        EXPECT_NEAR(target[found], full, 0.01);
        EXPECT_NEAR(shift[found + tau] / target[found], 1.0 - std::exp(-1.0), 0.01);
        // Back to 0: the target drops to 0 at the first analysis without a
        // pitch and stays there; the shift falls by e every time constant.
        std::size_t lost = 3 * 44100;
        while (lost < target.size() && target[lost] != 0.0f) ++lost;
        ASSERT_LT(lost, 3 * 44100u + 44100u / 10);
        for (std::size_t i = lost; i < target.size(); ++i) ASSERT_EQ(target[i], 0.0f) << i;
        ASSERT_NE(shift[lost], 0.0f);
        EXPECT_NEAR(shift[lost + tau] / shift[lost], std::exp(-1.0), 0.01);
    }
}

// The analysis signal is the input low-passed at 2 kHz and decimated by 4:
// after an impulse the one-pole gives p[i] = c (1 - c)^i, c = 1 - exp(-2π
// 2000 / 44100), and line 2 holds p at the samples whose count (from 1) is a
// multiple of 4: p[3], p[7], p[11], ...
TEST(CedarPitchCorrector, AnalysisSignalIsTheInputLowPassedAt2kHzTakenEveryFourth) {
    const double c = 1.0 - std::exp(-2.0 * M_PI * 2000.0 / kRate);
    std::vector<float> in(400, 0.0f);
    in[0] = 1.0f;
    CedarFamilyRig rig;
    rig.select(kCorrector, {100, 80, 440, 0, 0});
    std::vector<float> out;
    correct(rig, in, out, 128);
    const CedarDelayLine& line = rig.channel.lines[2];
    ASSERT_EQ(line.write, 100u);
    for (unsigned k = 0; k < 30; ++k) {  // then under the flush floor
        const double expected = c * std::pow(1.0 - c, 4.0 * k + 3.0);
        EXPECT_NEAR(line.data[k] / expected, 1.0, 1e-5) << "analysis sample " << k;
    }
}

// The analysis runs at every 128th sample counted from selection, whatever
// the sub-blocks: on a sine gliding up, the target changes at each of those
// samples and at no other, and the output does not depend on the block size.
TEST(CedarPitchCorrector, AnalysesEvery128thSampleFromSelection) {
    std::vector<float> in(2 * 44100);
    double phase = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double hz = 300.0 + 200.0 * static_cast<double>(i) / in.size();
        phase += hz / kRate;
        in[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * phase));
    }
    CedarFamilyRig rig;
    rig.select(kCorrector, {100, 100, 440, 0, 0});
    std::vector<std::size_t> changes;
    float last = 0.0f;
    std::vector<float> bySample;
    correct(rig, in, bySample, 1, [&](std::size_t done, const CedarPitchState& s) {
        if (s.targetShift != last) changes.push_back(done);
        last = s.targetShift;
        ASSERT_EQ(s.counter, done);
    });
    ASSERT_GT(changes.size(), 600u);
    for (std::size_t k = 0; k < changes.size(); ++k) {
        ASSERT_EQ(changes[k] % 128, 0u) << k;
        if (changes[k] > 4096) {
            ASSERT_EQ(changes[k] - changes[k - 1], 128u) << k;
        }
    }
    for (unsigned block : {100u, 128u, 7u}) {
        SCOPED_TRACE(block);
        rig.select(kCorrector, {100, 100, 440, 0, 0});
        std::vector<float> out;
        correct(rig, in, out, block);
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], bySample[i]) << i;
    }
}

// The family's entry point corrects with the algorithm table's masks.
TEST(CedarPitchCorrector, ProcessSnapsWithTheTableOfScales) {
    if (cedar_scale_masks[0] == 0) GTEST_SKIP() << "the algorithm table's scale masks are not filled in";
    const std::vector<float> in = sine(450.0, 44100);
    // Key C: A4 stays in CHROMA, goes up to B flat in m, down to A flat in m-HERM.
    for (float scale : {0.0f, 2.0f, 3.0f, 12.0f}) {
        SCOPED_TRACE(scale);
        CedarFamilyRig rig;
        rig.select(kCorrector, {100, 80, 440, scale, 0});
        std::vector<float> a, b, expected;
        rig.run(in, a, b);
        rig.select(kCorrector, {100, 80, 440, scale, 0});
        correct(rig, in, expected, 128);
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(a[i], expected[i]) << i;
            ASSERT_EQ(b[i], expected[i]) << i;
        }
    }
}

TEST(CedarPitch, RunsWithoutAllocating) {
    const std::vector<float> in = sine(450.0, 44100);
    for (int algorithm : {kCorrector, kShifter}) {
        CedarFamilyRig rig;
        rig.select(algorithm, {100, 64, 440, 64});
        std::vector<float> a(in.size()), b(in.size());
        const long before = allocationCount();
        for (std::size_t at = 0; at < in.size(); at += 128)
            cedar_pitch_process(&rig.context, &rig.channel, in.data() + at, a.data() + at, b.data() + at,
                                static_cast<unsigned>(std::min<std::size_t>(128, in.size() - at)));
        EXPECT_EQ(allocationCount(), before);
    }
}

// An absurd sample (infinite, NaN or beyond any real signal) may spoil its own
// sub-block; afterwards every line and state is finite and the output is a
// plain signal again.
TEST(CedarPitch, AnAbsurdSampleSpoilsOnlyItsSubBlock) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Setting {
        int algorithm;
        std::initializer_list<float> values;
    } settings[] = {{kShifter, {500, 127, -300, 127}}, {kCorrector, {100, 100, 440, 0, 0}}};
    const float absurd[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -3e38f};
    const std::vector<float> in = sine(450.0, 20000);
    constexpr std::size_t kFault = 5000, kBlockEnd = 5120;  // in the sub-block 4992..5119
    for (const Setting& s : settings) {
        for (float bad : absurd) {
            SCOPED_TRACE(testing::Message() << s.algorithm << " " << bad);
            CedarFamilyRig rig;
            rig.select(s.algorithm, s.values);
            const auto run = [&](std::size_t from, std::size_t to, std::vector<float>& a, std::vector<float>& b) {
                std::vector<float> part(in.begin() + static_cast<long>(from), in.begin() + static_cast<long>(to));
                if (from <= kFault && kFault < to) part[kFault - from] = bad;
                if (s.algorithm == kShifter) rig.run(part, a, b);
                else correct(rig, part, a, 128);
                b.resize(a.size());
            };
            std::vector<float> a, b;
            run(0, kBlockEnd, a, b);
            // Right after the faulty sub-block: every line and state plain.
            const CedarPitchState& st = state_of(rig);
            for (float v : {st.lastOutput[0], st.lastOutput[1], st.preFilter, st.targetShift, st.smoothedShift})
                EXPECT_TRUE(std::fabs(v) < 10.0f);
            EXPECT_TRUE(st.phase[0] >= 0.0 && st.phase[0] < 1.0);
            EXPECT_TRUE(st.phase[1] >= 0.0 && st.phase[1] < 1.0);
            for (float v : rig.pool) ASSERT_TRUE(std::fabs(v) < 10.0f);
            run(kBlockEnd, in.size(), a, b);
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_TRUE(std::fabs(a[i]) < 10.0f) << i;
                if (s.algorithm == kShifter) {
                    ASSERT_TRUE(std::fabs(b[i]) < 10.0f) << i;
                }
            }
        }
    }
    // The corrector still finds and corrects the pitch after the fault.
    CedarFamilyRig rig;
    rig.select(kCorrector, {100, 100, 440, 0, 0});
    std::vector<float> withFault = sine(450.0, 3 * 44100), out;
    withFault[5000] = inf;
    correct(rig, withFault, out, 128);
    EXPECT_NEAR(zero_crossing_hz(out, 44100, withFault.size()), 440.0, 0.3);
}
