// The talk-box engine and its analysis without a host: snapping and its
// hysteresis, harmony voices, the oscillator shapes, heat, the gate,
// coefficient ramps, pitch and glide over time, the limits, the lifecycle and
// the faults it must survive; the rings and where the analysis lands, the
// prediction's conditioning, the excitation, the level follower, the lattice
// against a direct-form filter, and the pitch detector's lags and threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "maple/maple_engine.h"

using namespace qv;

namespace {

constexpr std::uint32_t kChromatic = 0xFFF, kMajor = 0xAB5;

std::unique_ptr<MapleEngine> prepared(double rate) {
    auto e = std::make_unique<MapleEngine>();
    EXPECT_TRUE(maple_prepare(*e, rate));
    return e;
}

// Plain settings: no vibrato, no glide, no noise, no heat, chromatic, all wet.
MapleSettings plain() {
    MapleSettings s;
    s.key = 0, s.scale = 0, s.glide = 0.0f, s.bright = 0.0f, s.air = 0.0f, s.heat = 0.0f, s.vibrato = 0.0f;
    return s;
}

}  // namespace

TEST(MapleSnap, WorkedExamplesOfHysteresisAndTies) {
    struct Case {
        float last, h;
        std::uint32_t mask;
        float expected;
    } cases[] = {
        {60.0f, 60.6f, kChromatic, 60.0f},  // within 0.65: kept
        {60.0f, 60.7f, kChromatic, 61.0f},  // beyond: snapped
        {-1.0f, 61.2f, kMajor, 62.0f},      // 61 outside C Major; 62 nearer than 60
        {-1.0f, 61.0f, kMajor, 60.0f},      // exact tie: the lower
        {-1.0f, 60.5f, kMajor, 60.0f},      // rounds up to 61, then 60 is nearer
        {-1.0f, 59.6f, kChromatic, 60.0f},  // the first frame always snaps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        EXPECT_EQ(maple_next_note(c.last, c.h, 0, c.mask), c.expected);
    }
}

TEST(MapleSnap, EverySnappedNoteIsInItsScaleAndWithinOneStep) {
    for (int scale = 0; scale <= 4; ++scale) {
        for (int key = 0; key < 12; ++key) {
            const std::uint32_t mask = maple_scale_mask(scale);
            for (float h = 30.0f; h < 90.0f; h += 0.05f) {
                const float n = maple_snap(h, key, mask);
                EXPECT_TRUE(maple_in_scale(static_cast<int>(n), key, mask));
                EXPECT_LE(std::fabs(n - std::round(h)), 1.0f);
            }
        }
    }
}

TEST(MapleHarmony, VoicesAndPans) {
    struct Case {
        int harmony, note;
        std::uint32_t mask;
        MapleVoices expected;
    } cases[] = {
        {4, 60, kMajor, {3, {60, 64, 67}, {0.0f, -0.6f, 0.6f}}},
        {4, 60, kChromatic, {3, {60, 64, 67}, {0.0f, -0.6f, 0.6f}}},
        {4, 61, kMajor, {3, {61, 64, 67}, {0.0f, -0.6f, 0.6f}}},
        {1, 62, kMajor, {2, {62, 65, 0}, {0.0f, 0.35f, 0.0f}}},   // D to F: two steps
        {2, 64, kChromatic, {2, {64, 71, 0}, {0.0f, 0.35f, 0.0f}}},
        {3, 57, kMajor, {2, {57, 45, 0}, {0.0f, 0.0f, 0.0f}}},
        {5, 57, kMajor, {3, {57, 64, 45}, {0.0f, 0.4f, -0.4f}}},
        {0, 57, kMajor, {1, {57, 0, 0}, {0.0f, 0.0f, 0.0f}}},
        {9, 57, kMajor, {1, {57, 0, 0}, {0.0f, 0.0f, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.harmony * 100 + c.note);
        const MapleVoices v = maple_harmony_voices(c.harmony, c.note, 0, c.mask);
        ASSERT_EQ(v.count, c.expected.count);
        for (int i = 0; i < v.count; ++i) {
            EXPECT_EQ(v.notes[i], c.expected.notes[i]);
            EXPECT_EQ(v.pans[i], c.expected.pans[i]);
        }
    }
}

TEST(MapleOscillator, EachShapeAtKnownPhases) {
    // f/fs = 8/1024 = 2^-7 exactly. Away from a jump saw(t) = 2t - 1; at a
    // jump the correction meets it half way: saw(0) = 0; half a step after it
    // u = 1/2 and saw = 2t - 1 - (2u - u^2 - 1) = 2^-7 - 3/4, half a step
    // before it u = -1/2 and saw = 2t - 1 - (u^2 + 2u + 1) = 3/4 - 2^-7.
    constexpr float kF = 8.0f, kFs = 1024.0f, kDt = 1.0f / 128;
    const double kTwoPi = 6.283185307179586;
    struct Case {
        const char* name;
        int synth;
        float p, p2, p3, pm;
        double expected;
    } cases[] = {
        {"saw mid", 0, 0.25f, 0.31f, 0.67f, 0.0f, -0.5},
        {"saw late", 0, 0.875f, 0.31f, 0.67f, 0.0f, 0.75},
        {"saw at the jump", 0, 0.0f, 0.31f, 0.67f, 0.0f, 0.0},
        {"saw half a step past it", 0, 1.0f / 256, 0.31f, 0.67f, 0.0f, 1.0 / 128 - 0.75},
        {"saw half a step before it", 0, 1.0f - 1.0f / 256, 0.31f, 0.67f, 0.0f, 0.75 - 1.0 / 128},
        {"unknown shape plays saw", 7, 0.25f, 0.31f, 0.67f, 0.0f, -0.5},
        {"square first half", 1, 0.25f, 0.31f, 0.67f, 0.0f, -1.0},
        {"square second half", 1, 0.875f, 0.31f, 0.67f, 0.0f, 1.0},
        {"square at its rising edge", 1, 0.5f, 0.31f, 0.67f, 0.0f, 0.0},
        {"square at its falling edge", 1, 0.0f, 0.31f, 0.67f, 0.0f, 0.0},
        // 0.6 (-0.5 + (2 0.31 - 1) + (2 0.67 - 1))
        {"stack", 2, 0.25f, 0.31f, 0.67f, 0.0f, 0.6 * (-0.5 - 0.38 + 0.34)},
        {"stack elsewhere", 2, 0.625f, 0.1f, 0.45f, 0.0f, 0.6 * (0.25 - 0.8 - 0.1)},
        // Each detuned saw corrects its jump over its own step: at t = 2^-8,
        // u = 1/(2 1.0069) and 1/(2 0.9931), saw = 2t - 1 - (2u - u^2 - 1).
        {"stack with the detuned saws just past their jumps", 2, 0.25f, 1.0f / 256, 1.0f / 256, 0.0f,
         0.6 * (-0.5 + (1.0 / 128 - 1 / 1.0069 + 0.25 / (1.0069 * 1.0069)) +
                (1.0 / 128 - 1 / 0.9931 + 0.25 / (0.9931 * 0.9931)))},
        {"pulse low", 3, 0.125f, 0.31f, 0.67f, 0.0f, -1.0},
        {"pulse low before its last quarter", 3, 0.625f, 0.31f, 0.67f, 0.0f, -1.0},
        {"pulse high in its last quarter", 3, 0.875f, 0.31f, 0.67f, 0.0f, 1.0},
        {"fm reed carrier crest", 4, 0.25f, 0.31f, 0.67f, 0.0f, 1.3},
        {"fm reed modulator crest", 4, 0.0f, 0.31f, 0.67f, 0.25f, 1.3 * std::sin(2.5)},
        {"fm reed both", 4, 0.1f, 0.31f, 0.67f, 0.6f,
         1.3 * std::sin(kTwoPi * 0.1 + 2.5 * std::sin(kTwoPi * 0.6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapleOscillator o{c.p, c.p2, c.p3, c.pm};
        EXPECT_NEAR(maple_oscillator(o, c.synth, kF, kFs), c.expected, 2e-6);
        // Every shape moves its main phase by f/fs; only Stack moves the
        // detuned pair, only FM Reed the modulator, at twice the carrier.
        const bool stack = c.synth == 2, reed = c.synth == 4;
        EXPECT_NEAR(o.phase, std::fmod(c.p + kDt, 1.0), 1e-7);
        EXPECT_NEAR(o.phase2, stack ? c.p2 + 1.0069 * kDt : c.p2, 1e-7);
        EXPECT_NEAR(o.phase3, stack ? c.p3 + 0.9931 * kDt : c.p3, 1e-7);
        EXPECT_NEAR(o.modPhase, reed ? c.pm + 2 * kDt : c.pm, 1e-7);
    }
}

TEST(MapleOscillator, OneCycleMeanAndHarmonics) {
    // 128 samples at f/fs = 2^-7 from phase 0 are one cycle at the phases
    // n/128, where only n = 0 meets a saw's jump. The saw's mean is then 0,
    // the pulse's -0.5 (+1 for a quarter, -1 for the rest). The square is odd
    // about half a cycle and FM Reed's modulator runs at twice the carrier,
    // sin(x + b sin 2x) = sum J_n(b) sin((2n + 1) x): neither has even
    // harmonics, and the reed's fundamental is 1.3 (J0(2.5) + J1(2.5)).
    constexpr int kN = 128;
    const double kTwoPi = 6.283185307179586;
    const double reedFundamental = 1.3 * (std::cyl_bessel_j(0.0, 2.5) + std::cyl_bessel_j(1.0, 2.5));
    struct Case {
        const char* name;
        int synth;
        double mean;
        bool oddOnly;
        double fundamental;  // sine amplitude of harmonic 1; NaN: not fixed here
    } cases[] = {
        {"saw", 0, 0.0, false, std::nan("")},
        {"square", 1, 0.0, true, std::nan("")},
        {"pulse", 3, -0.5, false, std::nan("")},
        {"fm reed", 4, 0.0, true, reedFundamental},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapleOscillator o{0.0f, 0.31f, 0.67f, 0.0f};
        double s[kN];
        for (double& v : s) v = maple_oscillator(o, c.synth, 8.0f, 1024.0f);
        double sum = 0.0;
        for (double v : s) sum += v;
        EXPECT_NEAR(sum / kN, c.mean, 1e-6);
        auto harmonic = [&](int h, bool sine) {
            double acc = 0.0;
            for (int n = 0; n < kN; ++n) {
                const double a = kTwoPi * h * n / kN;
                acc += s[n] * (sine ? std::sin(a) : std::cos(a));
            }
            return 2.0 * acc / kN;
        };
        if (c.oddOnly) {
            for (int h = 2; h <= 16; h += 2) {
                EXPECT_NEAR(harmonic(h, true), 0.0, 1e-5) << h;
                EXPECT_NEAR(harmonic(h, false), 0.0, 1e-5) << h;
            }
        }
        if (!std::isnan(c.fundamental)) {
            EXPECT_NEAR(harmonic(1, true), c.fundamental, 1e-5);
            EXPECT_NEAR(harmonic(1, false), 0.0, 1e-5);
        }
    }
}

TEST(MapleEngine, HeatSaturatesEachChannelWithItsMakeUpGain) {
    // An open filter (k = 0) and a settled gain G pass the excitation through:
    // two saws of 3rd Up at phases 0.25 and 0.6 give -0.5 and 0.2, panned
    // 0 and 0.35, so sumL = -0.5 + 0.65 0.2, sumR = -0.5 + 1.35 0.2, times
    // norm 1.7/sqrt 2 and G. Heat h then gives (1 + 1.5h) tanh(W y)/W,
    // W = 1 + 8h, and at or below 0.001 leaves y as it is.
    struct Case {
        float heat, gain;
        bool saturated;
    } cases[] = {
        {0.0f, 1.0f, false},   {0.001f, 1.0f, false}, {0.0011f, 1.0f, true}, {0.15f, 1.0f, true},
        {0.5f, 1.0f, true},    {1.0f, 1.0f, true},    {1.0f, 0.01f, true},   {0.5f, 4.0f, true},
    };
    const double norm = 1.7 / std::sqrt(2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heat * 1000 + c.gain);
        auto e = prepared(48000.0);
        MapleSettings s = plain();
        s.harmony = 1;
        s.heat = c.heat;
        const MapleBlockValues v = maple_block_values(*e, s);
        e->gain = e->gainTarget = c.gain;
        e->osc[0].phase = 0.25f;
        e->osc[1].phase = 0.6f;
        const MapleStereo out = maple_engine_sample(*e, s, v, 0.0f);
        const double y[2] = {c.gain * norm * (-0.5 + 0.65 * 0.2), c.gain * norm * (-0.5 + 1.35 * 0.2)};
        const double w = 1.0 + 8.0 * c.heat, makeUp = 1.0 + 1.5 * c.heat;
        double expected[2];
        for (int ch = 0; ch < 2; ++ch) expected[ch] = c.saturated ? makeUp * std::tanh(w * y[ch]) / w : y[ch];
        EXPECT_NEAR(out.left, expected[0], 2e-6 * std::max(1.0, std::fabs(expected[0])));
        EXPECT_NEAR(out.right, expected[1], 2e-6 * std::max(1.0, std::fabs(expected[1])));
    }
}

TEST(MapleAnalysis, ParabolicRefinementOnlyThroughATrueMinimumAndByOneLagAtMost) {
    struct Case {
        float before, at, after, expected;
    } cases[] = {
        {0.5f, 0.0f, 0.5f, 40.0f},             // symmetric: the integer lag
        {0.3f, 0.1f, 0.5f, 40.0f - 1.0f / 6},  // den 0.6, offset -0.2/0.6/2
        {0.1f, 0.1f, 0.1f, 40.0f},             // flat
        {0.05f, 0.1f, 0.12f, 40.0f},           // inverted (den < 0)
        {1.0f, 0.45f, 0.0f, 40.0f},            // den 0.1, offset 5: kept
    };
    for (const Case& c : cases) EXPECT_NEAR(maple_refine_lag(c.before, c.at, c.after, 40), c.expected, 1e-5f);
}

TEST(MapleAnalysis, RecursionStopsOnExhaustedEnergyAndSkipsSilence) {
    // k1 = -1/2 leaves E = 3/4 and k2 = (1/4)/(3/4); r1 = r0 predicts all:
    // E = 0 after stage 1, so every later coefficient stays 0; r0 <= 1e-10
    // runs nothing.
    float r[kMapleOrder + 1] = {1.0f, 0.5f};
    double k[kMapleOrder];
    maple_levinson(r, k);
    EXPECT_NEAR(k[0], -0.5, 1e-12);
    EXPECT_NEAR(k[1], 1.0 / 3, 1e-12);

    struct Case {
        float r0, r1;
        double k1;
    } stops[] = {{1.0f, 1.0f, -1.0}, {1e-11f, 0.0f, 0.0}};
    for (const Case& c : stops) {
        float rs[kMapleOrder + 1] = {c.r0, c.r1};
        EXPECT_EQ(maple_levinson(rs, k), 0.0f);
        EXPECT_EQ(k[0], c.k1);
        for (int m = 1; m < kMapleOrder; ++m) EXPECT_EQ(k[m], 0.0) << m;
    }
}

TEST(MapleAnalysis, AFrameAtTheThresholdIsClosedAndJustAboveIsOpen) {
    // 1024 values of 2^-4: the RMS is exactly 0.0625.
    auto e = prepared(48000.0);
    std::fill(std::begin(e->pre), std::end(e->pre), 0.0625f);
    MapleBlockValues v = maple_block_values(*e, plain());
    v.gateThreshold = 0.0625f;
    maple_analyze_frame(*e, plain(), v);
    EXPECT_EQ(e->gainTarget, 0.0f);
    EXPECT_EQ(e->unvoiced, 1.0f);
    // Closed, the filter still follows the frame.
    float moved = 0.0f;
    for (float dk : e->dk) moved += std::fabs(dk);
    EXPECT_GT(moved, 0.0f);

    v.gateThreshold = std::nextafter(0.0625f, 0.0f);
    maple_analyze_frame(*e, plain(), v);
    EXPECT_GT(e->gainTarget, 0.0f);
}

TEST(MapleAnalysis, SilenceRampsEveryCoefficientToZeroOverOneHop) {
    auto e = prepared(48000.0);
    const MapleSettings s = plain();
    const MapleBlockValues v = maple_block_values(*e, s);
    // Coefficients of 0.5 (and -0.5): steps of 0.5/256 = 2^-9, exact, so 0 after 256.
    for (int m = 0; m < kMapleOrder; ++m) e->k[m] = (m % 2) ? -0.5f : 0.5f;
    e->hop = kMapleHop - 1;  // the next sample analyses
    for (int n = 0; n < kMapleHop; ++n) {
        maple_engine_sample(*e, s, v, 0.0f);
        if (n == 0) { EXPECT_EQ(e->dk[0], -0.5f / 256.0f); }
        if (n == 127) { EXPECT_EQ(e->k[0], 0.25f); }
    }
    for (int m = 0; m < kMapleOrder; ++m) EXPECT_EQ(e->k[m], 0.0f);
}

TEST(MapleAnalysis, SumsMadeAheadGiveTheBitsOfAFrameSummedAtOnce) {
    // Most of an analysis' sums are made during the hop before it; a copy of
    // the engine without them sums its frame alone at the analysis. A voice
    // gliding up from 150 Hz with a pause (so some frames close the gate)
    // must give both the same coefficients, gain, note and normalised
    // difference function, bit for bit, at every analysis and at rates whose
    // lag ranges end in every part of a group of lags.
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        auto e = prepared(rate);
        const MapleSettings s = plain();
        const MapleBlockValues v = maple_block_values(*e, s);
        auto alone = std::make_unique<MapleEngine>();
        const int frames = 24 * kMapleHop;
        double phase = 0.0;
        int analyses = 0;
        for (int n = 0; n < frames; ++n) {
            const double f0 = 150.0 * std::pow(2.0, n / rate);  // an octave a second
            phase += f0 / rate;
            const bool pause = n > 10 * kMapleHop && n < 13 * kMapleHop;
            float x = 0.0f;
            for (int h = 1; h <= 6; ++h) x += static_cast<float>(0.3 / h * std::sin(6.283185307179586 * h * phase));
            if (pause) x *= 1e-4f;
            if (e->hop < kMapleHop - 1) {
                maple_engine_sample(*e, s, v, x);
                continue;
            }
            // Every analysis after the first finds its sums made ahead (for
            // the ring as it will be once this sample is in).
            if (analyses > 0) { ASSERT_EQ(e->aheadPreWrite, (e->preWrite + 1) & kMapleRingMask) << rate; }
            *alone = *e;
            alone->aheadPreWrite = -1;
            maple_engine_sample(*e, s, v, x);
            maple_engine_sample(*alone, s, v, x);
            ++analyses;
            for (int m = 0; m < kMapleOrder; ++m) { ASSERT_EQ(e->dk[m], alone->dk[m]) << rate << " " << n << " " << m; }
            ASSERT_EQ(e->gainTarget, alone->gainTarget) << rate << " " << n;
            ASSERT_EQ(e->unvoiced, alone->unvoiced) << rate << " " << n;
            ASSERT_EQ(e->lastNote, alone->lastNote) << rate << " " << n;
            for (int t = 0; t <= e->yinMaxLag; ++t) { ASSERT_EQ(e->yinDiff[t], alone->yinDiff[t]) << rate << " " << n << " " << t; }
        }
        EXPECT_EQ(analyses, 24) << rate;
        EXPECT_GT(e->lastNote, 0.0f) << rate;  // the voice was tracked
    }
}

TEST(MapleEngine, RunsGiveTheBitsOfOneSampleAtATime) {
    // The block path works in runs between analyses, with the per-sample
    // maths in passes over each run. Runs of every length, cut anywhere
    // against the hop, must give what one sample at a time gives, bit for
    // bit, for every shape and for one, two and three voices while the note
    // glides in, the vibrato fades in and an analysis lands inside a run.
    struct Case {
        int synth, harmony;
        float vibrato, heat;
    } cases[] = {{0, 0, 0.8f, 0.5f}, {1, 3, 0.8f, 0.0f}, {2, 4, 0.0f, 0.3f},
                 {3, 5, 0.5f, 0.9f}, {4, 1, 0.8f, 0.2f}, {9, 2, 0.3f, 0.0f}};
    constexpr double kRate = 8000.0;
    constexpr int kFrames = 16 * kMapleHop;  // the vibrato reaches full depth after 0.45 s
    std::vector<float> x(kFrames);
    double phase = 0.0;
    for (int n = 0; n < kFrames; ++n) {
        phase += 180.0 * (1.0 + 0.02 * std::sin(n * 0.001)) / kRate;
        x[n] = static_cast<float>(0.3 * std::sin(6.283185307179586 * phase) + 0.1 * std::sin(18.84955592153876 * phase));
    }
    const int runs[] = {64, 37, 1, 5, 64, 13, 2, 63};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.synth * 10 + c.harmony);
        MapleSettings s = MapleSettings{};
        s.key = 0, s.scale = 1, s.synth = c.synth, s.harmony = c.harmony, s.vibrato = c.vibrato, s.heat = c.heat;
        s.glide = 30.0f, s.air = 0.5f, s.mix = 0.8f;
        auto one = prepared(kRate), runner = prepared(kRate);
        const MapleBlockValues v = maple_block_values(*one, s);
        std::vector<float> l1(kFrames), r1(kFrames), l2(kFrames), r2(kFrames);
        for (int n = 0; n < kFrames; ++n) {
            const MapleStereo y = maple_engine_sample(*one, s, v, x[n]);
            l1[n] = y.left, r1[n] = y.right;
        }
        for (int n = 0, k = 0; n < kFrames; ++k) {
            const int len = std::min(runs[k % std::size(runs)], kFrames - n);
            maple_engine_run(*runner, s, v, &x[n], &l2[n], &r2[n], len);
            n += len;
        }
        ASSERT_GT(one->lastNote, 0.0f);  // a voice was tracked
        for (int n = 0; n < kFrames; ++n) {
            ASSERT_EQ(l1[n], l2[n]) << n;
            ASSERT_EQ(r1[n], r2[n]) << n;
        }
    }
}

TEST(MapleEngine, PlaysNote57BeforeAnyVoicedFrameShiftedByTheOctave) {
    // 440 * 2^((57 - 69)/12) = 220 Hz; an octave down 110 Hz: the phase
    // advances by f/fs each sample.
    for (int octave : {0, -1, 1}) {
        auto e = prepared(44100.0);
        MapleSettings s = plain();
        s.octave = octave;
        const MapleBlockValues v = maple_block_values(*e, s);
        const float start = e->osc[0].phase;
        const double f = 220.0 * std::pow(2.0, octave);
        for (int n = 0; n < 100; ++n) maple_engine_sample(*e, s, v, 0.0f);
        const double expected = std::fmod(start + 100.0 * f / 44100.0, 1.0);
        EXPECT_NEAR(e->osc[0].phase, expected, 2e-5) << octave;
    }
}

TEST(MapleEngine, AVoiceAboveTheLimitPlaysAt045Fs) {
    // At 1000 Hz two octaves up (880 Hz) exceeds 450 Hz: dt = 0.45.
    auto e = prepared(1000.0);
    MapleSettings s = plain();
    s.octave = 2;
    const MapleBlockValues v = maple_block_values(*e, s);
    e->osc[0].phase = 0.0f;
    const float expected[] = {0.45f, 0.9f, 0.35f};
    for (float p : expected) {
        maple_engine_sample(*e, s, v, 0.0f);
        EXPECT_NEAR(e->osc[0].phase, p, 1e-6f);
    }
}

TEST(MapleEngine, GlideApproachesTheNoteWithItsTimeConstant) {
    // From 57 to 60 with 10 ms: after n samples 60 - 3 (1 - cg)^n, cg = 1 - e^(-1/480).
    for (float glide : {10.0f, 0.0f}) {
        auto e = prepared(48000.0);
        MapleSettings s = plain();
        s.glide = glide;
        const MapleBlockValues v = maple_block_values(*e, s);
        e->lastNote = 60.0f;
        const double tau = std::max(glide, 1.0f) * 48.0;  // samples
        for (int n = 1; n <= 960; ++n) {
            maple_engine_sample(*e, s, v, 0.0f);
            if (n % 120 == 0) { EXPECT_NEAR(e->glideNote, 60.0 - 3.0 * std::exp(-n / tau), 2e-4) << n; }
        }
    }
}

TEST(MapleEngine, VibratoWaitsForItsOnsetAndStopsAtZeroDepth) {
    auto e = prepared(48000.0);
    MapleSettings s = plain();
    s.vibrato = 1.0f;
    const MapleBlockValues v = maple_block_values(*e, s);
    const double dt220 = 220.0 / 48000.0;
    double maxStep = 0.0;
    // Silent until 0.15 s: every step is 220/fs.
    for (int n = 1; n <= 30000; ++n) {  // the crest at phase 3.25: n = 28364
        const float before = e->osc[0].phase;
        maple_engine_sample(*e, s, v, 0.0f);
        double step = e->osc[0].phase - before;
        if (step < 0) step += 1.0;
        if (n < 7000) { EXPECT_NEAR(step, dt220, 1e-7) << n; }
        maxStep = std::max(maxStep, step);
    }
    // From 0.45 s at full depth: +0.6 semitone at the crest.
    EXPECT_NEAR(maxStep, dt220 * std::pow(2.0, 0.6 / 12.0), 2e-6);
    EXPECT_EQ(e->onset, 30000);
    EXPECT_NEAR(e->vibratoPhase, std::fmod(30000 * 5.5 / 48000.0, 1.0), 1e-3);

    // Depth 0: neither the counter nor the phase moves.
    s.vibrato = 0.0f;
    const float phase = e->vibratoPhase;
    for (int n = 0; n < 1000; ++n) maple_engine_sample(*e, s, v, 0.0f);
    EXPECT_EQ(e->onset, 30000);
    EXPECT_EQ(e->vibratoPhase, phase);
}

TEST(MapleEngine, MixZeroGivesTheInputTimesTheLevel) {
    auto e = prepared(48000.0);
    MapleSettings s = plain();
    s.mix = 0.0f;
    s.level = -6.0f;
    const MapleBlockValues v = maple_block_values(*e, s);
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (int n = 0; n < 2000; ++n) {
        const float x = 0.5f * std::sin(0.01f * n);
        const MapleStereo y = maple_engine_sample(*e, s, v, x);
        EXPECT_NEAR(y.left, x * gain, 1e-6f);
        EXPECT_NEAR(y.right, x * gain, 1e-6f);
    }
}

TEST(MapleEngine, SoftLimitTowardsTwo) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, out;
    } cases[] = {
        {0.5f, 0.5f},  {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.5f, 1.0f + std::tanh(0.5f)}, {3.0f, 1.0f + std::tanh(2.0f)},
        {-3.0f, -1.0f - std::tanh(2.0f)}, {1e30f, 2.0f}, {nan, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(maple_soft_limit(c.in), c.out, 2e-6f) << c.in;
}

TEST(MapleEngine, PhasesAndNoiseCarryOnAcrossResetAndPrepare) {
    auto e = prepared(48000.0);
    MapleSettings s = plain();
    s.synth = 2;
    s.harmony = 5;
    s.air = 1.0f;
    const MapleBlockValues v = maple_block_values(*e, s);
    for (int n = 0; n < 777; ++n) maple_engine_sample(*e, s, v, 0.1f);
    const MapleOscillator osc = e->osc[1];
    const std::uint32_t noise = e->noise;
    maple_reset(*e);
    EXPECT_EQ(e->noise, noise);
    EXPECT_EQ(e->osc[1].phase2, osc.phase2);
    EXPECT_EQ(e->lastNote, -1.0f);
    EXPECT_EQ(e->glideNote, kMapleStartNote);
    ASSERT_TRUE(maple_prepare(*e, 96000.0));
    EXPECT_EQ(e->noise, noise);
    EXPECT_EQ(e->osc[1].phase, osc.phase);
}

TEST(MapleEngine, RefusesRatesItCannotDivideBy) {
    for (double rate : {0.0, -48000.0, 1e-40, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 1e300}) {
        MapleEngine e;
        EXPECT_FALSE(maple_prepare(e, rate)) << rate;
        EXPECT_EQ(e.fs, 44100.0f);
    }
}

TEST(MapleEngine, NonFiniteInputEntersAsZeroAndAllocatesNothing) {
    auto a = prepared(48000.0), b = prepared(48000.0);
    const MapleSettings s = MapleSettings{};
    constexpr int kFrames = 1000;
    std::vector<float> in(kFrames), clean(kFrames), outA(2 * kFrames), outB(2 * kFrames);
    for (int n = 0; n < kFrames; ++n) in[n] = clean[n] = 0.3f * std::sin(0.05f * n);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int k = 0; k < 3; ++k) {
        in[100 + 300 * k] = bad[k];
        clean[100 + 300 * k] = 0.0f;
    }
    const long before = allocationCount();
    for (int block = 0; block < 20; ++block) {
        maple_process_block(*a, s, {{in.data(), in.data()}, {outA.data(), outA.data() + kFrames}}, kFrames);
        maple_process_block(*b, s, {{clean.data(), clean.data()}, {outB.data(), outB.data() + kFrames}}, kFrames);
        ASSERT_EQ(outA, outB) << block;
    }
    EXPECT_EQ(allocationCount(), before);
}

namespace {

constexpr double kTwoPiD = 6.283185307179586;
// The hop, the ring and frame, the pitch window and the prediction order.
constexpr int kHop = 256, kRing = 1024, kWindow = 384, kOrder = 20;

// The analysis window at frame position n (of 1024).
double hann(int n) { return 0.5 - 0.5 * std::cos(kTwoPiD * (n + 0.5) / kRing); }

// The Gaussian lag window of 40 Hz at lag j.
double lagWindow(int j, double fs) {
    const double t = kTwoPiD * 40.0 * j / fs;
    return std::exp(-0.5 * t * t);
}

// Where a sample fed at index s after a reset sits in the frame that the
// analysis inside sample index 255 + 256 h sees: that sample is in the ring,
// so the write index is 256 (h + 1) and the oldest sample meets window[0].
int framePosition(int s, int hop) { return ((s - kHop * (hop + 1)) % kRing + kRing) % kRing; }

}  // namespace

TEST(MapleRings, PreEmphasisFollowsBright) {
    // Each ring cell holds x - 0.97 bright x_prev, the first against 0.
    const float x[] = {0.5f, -0.25f, 0.75f, 0.1f, -0.6f, 0.0f, 0.3f};
    for (float bright : {0.0f, 0.4f, 1.0f}) {
        auto e = prepared(48000.0);
        MapleSettings s = plain();
        s.bright = bright;
        const MapleBlockValues v = maple_block_values(*e, s);
        for (float xn : x) maple_engine_sample(*e, s, v, xn);
        for (int n = 0; n < static_cast<int>(std::size(x)); ++n) {
            const double previous = n > 0 ? x[n - 1] : 0.0;
            EXPECT_NEAR(e->pre[n], x[n] - 0.97 * bright * previous, 1e-7) << bright << " " << n;
        }
    }
}

TEST(MapleRings, DecimatorTakesEveryFourthSampleOfTwo1200HzOnePoles) {
    // An impulse through two one-poles of coefficient a = 1 - e^(-2 pi 1200/fs)
    // leaves a^2 (n + 1) (1 - a)^n after sample n; the ring takes samples 3,
    // 7, 11, ... (the 4th, 8th, ... after a reset): cell j holds
    // 4 (j + 1) a^2 (1 - a)^(4 j + 3).
    for (double rate : {8000.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        auto e = prepared(rate);
        const MapleSettings s = plain();
        const MapleBlockValues v = maple_block_values(*e, s);
        constexpr int kCells = 8;
        for (int n = 0; n < 4 * kCells; ++n) {
            maple_engine_sample(*e, s, v, n == 0 ? 1.0f : 0.0f);
            EXPECT_EQ(e->decWrite, (n + 1) / 4) << n;
        }
        const double a = 1.0 - std::exp(-kTwoPiD * 1200.0 / rate);
        for (int j = 0; j < kCells; ++j) {
            const double expected = 4.0 * (j + 1) * a * a * std::pow(1.0 - a, 4 * j + 3);
            EXPECT_NEAR(e->dec[j], expected, 1e-5 * expected) << j;
        }
        EXPECT_EQ(e->dec[kCells], 0.0f);
    }
}

TEST(MapleAnalysis, FirstAnalysisLandsOnThe256thSampleAndSetsTheGainOfItsFrame) {
    // One impulse X at sample 100 after a reset, silence around it. The
    // frame holds it alone, so r[j] = 0 for j > 0, every k is 0 and the
    // residual is the conditioned r[0] = 1.0001 (X w)^2, w the window where
    // the impulse sits: the gain target is X w sqrt(1.0001/384), 384 being
    // the window's energy (3/8 of 1024). The gate reads the ring's RMS,
    // X/32, against 10^(gate/20). The analysis runs inside sample 255 (after
    // that sample entered the ring) and again inside sample 511.
    struct Case {
        float gate, x;
        bool open;
    } cases[] = {
        {-50.0f, 0.5f, true},
        {-30.0f, 1.02f, true},   // RMS 0.031875 over 0.031623
        {-30.0f, 0.995f, false}, // RMS 0.031094 under it
    };
    constexpr int kImpulse = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto e = prepared(48000.0);
        MapleSettings s = plain();
        s.gate = c.gate;
        const MapleBlockValues v = maple_block_values(*e, s);
        for (int n = 0; n < 2 * kHop; ++n) {
            const float before = e->gainTarget;
            maple_engine_sample(*e, s, v, n == kImpulse ? c.x : 0.0f);
            if (n != kHop - 1 && n != 2 * kHop - 1) {
                ASSERT_EQ(e->gainTarget, before) << n;
                continue;
            }
            const int hop = n / kHop;
            const double expected =
                c.open ? c.x * hann(framePosition(kImpulse, hop)) * std::sqrt(1.0001 / 384.0) : 0.0;
            EXPECT_NEAR(e->gainTarget, expected, 1e-5 * expected) << n;
            for (float dk : e->dk) EXPECT_EQ(dk, 0.0f);
        }
    }
}

TEST(MapleAnalysis, PreEmphasisAndTheLagWindowShapeTheCoefficients) {
    // Impulses through the first analysis (frame positions as above). One
    // impulse X with bright b enters the ring as X, -0.97 b X: with window
    // values w0, w1 there, r0 = X^2 (w0^2 + (0.97 b w1)^2) and
    // r1 = -0.97 b X^2 w0 w1, so k1 = -g1 r1 / (1.0001 r0), g1 the lag
    // window. Two impulses A and B L samples apart without pre-emphasis give
    // r[L] = A B wA wB as the only nonzero lag: k1 .. k(L-1) are 0 and
    // kL = -gL r[L] / (1.0001 r0). The filter ramps to each k over one hop:
    // dk = k/256.
    struct Case {
        double rate;
        float bright, first, second;
        int lag;  // 0: one impulse
    } cases[] = {
        {48000.0, 1.0f, 0.5f, 0.0f, 0}, {48000.0, 0.4f, 0.5f, 0.0f, 0}, {8000.0, 0.7f, 0.3f, 0.0f, 0},
        {8000.0, 0.0f, 0.5f, 0.4f, 20}, {8000.0, 0.0f, 0.5f, -0.4f, 10}, {48000.0, 0.0f, 0.3f, 0.6f, 20},
        {22050.0, 0.0f, 0.6f, 0.5f, 3},
    };
    constexpr int kImpulse = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " bright " << c.bright << " lag " << c.lag);
        auto e = prepared(c.rate);
        MapleSettings s = plain();
        s.bright = c.bright;
        const MapleBlockValues v = maple_block_values(*e, s);
        const int lag = c.lag > 0 ? c.lag : 1;
        for (int n = 0; n < kHop; ++n) {
            const float x = n == kImpulse ? c.first : n == kImpulse + c.lag && c.lag > 0 ? c.second : 0.0f;
            maple_engine_sample(*e, s, v, x);
        }
        const double w0 = hann(framePosition(kImpulse, 0)), w1 = hann(framePosition(kImpulse + lag, 0));
        const double a = c.first * w0;
        const double b = c.lag > 0 ? c.second * w1 : -0.97 * c.bright * c.first * w1;
        const double k = -lagWindow(lag, c.rate) * a * b / (1.0001 * (a * a + b * b));
        for (int m = 1; m < lag; ++m) EXPECT_EQ(e->dk[m - 1], 0.0f) << m;
        EXPECT_NEAR(e->dk[lag - 1] * 256.0, k, 1e-5 * std::fabs(k));
    }
}

TEST(MapleAnalysis, AConstantFrameHoldsItsFirstCoefficientAt0995) {
    // A windowed constant predicts itself almost wholly (k1 near -1); the
    // clamp holds it at -0.995, which the ramp reaches in one hop.
    auto e = prepared(48000.0);
    std::fill(std::begin(e->pre), std::end(e->pre), 0.25f);
    const MapleBlockValues v = maple_block_values(*e, plain());
    maple_analyze_frame(*e, plain(), v);
    EXPECT_EQ(e->dk[0], -0.995f / 256.0f);
}

TEST(MapleEngine, OutputLevelFollowsItsTargetWithA4msTimeConstant) {
    // From 0 towards a target of 1: 1 - e^(-n / (0.004 fs)) after n samples
    // (before the first analysis, which would set a target of its own).
    for (double rate : {22050.0, 48000.0}) {
        auto e = prepared(rate);
        const MapleSettings s = plain();
        const MapleBlockValues v = maple_block_values(*e, s);
        e->gainTarget = 1.0f;
        const double tau = 0.004 * rate;
        for (int n = 1; n < kHop - 1; ++n) {
            maple_engine_sample(*e, s, v, 0.0f);
            EXPECT_NEAR(e->gain, 1.0 - std::exp(-n / tau), 2e-6) << rate << " " << n;
        }
    }
}

TEST(MapleEngine, ExcitationBlendsTheVoicesWithOneNoiseSequenceByAirAndUnvoicing) {
    // An open filter and a settled gain of 1 pass the excitation out as it
    // is: per channel sum norm (1 - 0.7 air u) + 1.7 air u n, norm =
    // 1.7/sqrt(count), u the unvoiced flag smoothed by 0.01 a sample from 1,
    // n the signed 32-bit noise state / 2^31 after state = 1664525 state +
    // 1013904223 from 22222: the same n on both channels. The voices are saws
    // away from their jumps (2p - 1) at 220 Hz (note 57) and 277.18 Hz (its
    // third up, chromatic +4, pan 0.35). The output is then
    // 10^(level/20) (x + mix (excitation - x)) for an input x, which reaches
    // the synthesiser only through the analysis, 256 samples on.
    struct Case {
        float air, unvoiced;
        int harmony;
        float mix = 1.0f, level = 0.0f, x = 0.0f;
    } cases[] = {{1.0f, 1.0f, 0}, {0.3f, 1.0f, 1}, {1.0f, 0.0f, 1}, {0.0f, 1.0f, 0}, {0.6f, 0.0f, 0},
                 {0.5f, 1.0f, 1, 0.6f, -6.0f, 0.2f}, {0.2f, 0.0f, 0, 0.25f, 3.0f, -0.4f}};
    constexpr double kFs = 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "air " << c.air << " unvoiced " << c.unvoiced << " harmony " << c.harmony);
        auto e = prepared(kFs);
        MapleSettings s = plain();
        s.air = c.air;
        s.harmony = c.harmony;
        s.mix = c.mix;
        s.level = c.level;
        const MapleBlockValues v = maple_block_values(*e, s);
        const double level = std::pow(10.0, c.level / 20.0);
        e->gain = e->gainTarget = 1.0f;
        e->unvoiced = c.unvoiced;
        e->osc[0].phase = 0.1f;
        e->osc[1].phase = 0.3f;
        const int count = c.harmony == 0 ? 1 : 2;
        const double norm = 1.7 / std::sqrt(static_cast<double>(count));
        const double dt[2] = {220.0 / kFs, 440.0 * std::pow(2.0, -8.0 / 12.0) / kFs};
        std::uint32_t state = 22222;
        double u = 1.0;
        for (int i = 0; i < 64; ++i) {
            const MapleStereo y = maple_engine_sample(*e, s, v, c.x);
            const double saw0 = 2.0 * (0.1 + i * dt[0]) - 1.0, saw1 = 2.0 * (0.3 + i * dt[1]) - 1.0;
            const double sumL = saw0 + (count > 1 ? 0.65 * saw1 : 0.0);
            const double sumR = saw0 + (count > 1 ? 1.35 * saw1 : 0.0);
            u += 0.01 * (c.unvoiced - u);
            state = state * 1664525u + 1013904223u;
            const double n = static_cast<std::int32_t>(state) / 2147483648.0;
            const double tone = norm * (1.0 - 0.7 * c.air * u), hiss = 1.7 * c.air * u * n;
            const double excL = sumL * tone + hiss, excR = sumR * tone + hiss;
            EXPECT_NEAR(y.left, level * (c.x + c.mix * (excL - c.x)), 2e-5) << i;
            EXPECT_NEAR(y.right, level * (c.x + c.mix * (excR - c.x)), 2e-5) << i;
            if (count == 1) { EXPECT_EQ(y.left, y.right) << i; }
        }
    }
}

TEST(MapleEngine, LatticeIsTheAllPoleFilterOfItsReflectionCoefficients) {
    // Held coefficients k1..k20 (no ramp) against 1/A(z) in direct form: A
    // built up stage by stage, a_i += k_m a_(m-i), a_m = k_m, then
    // y[n] = e[n] - sum a_i y[n - i]. The excitation e of each channel is
    // what a twin engine with an open filter puts out.
    static_assert(sizeof(MapleEngine::k) == kOrder * sizeof(float));  // twenty stages
    constexpr double kFs = 48000.0;
    auto e = prepared(kFs);
    MapleSettings s = plain();
    s.harmony = 4;  // three voices, panned apart: the channels differ
    s.air = 0.5f;
    const MapleBlockValues v = maple_block_values(*e, s);
    e->gain = e->gainTarget = 1.0f;
    double k[kOrder + 1] = {};
    for (int m = 1; m <= kOrder; ++m) {
        k[m] = 0.55 * std::sin(1.7 * m + 0.4);
        e->k[m - 1] = static_cast<float>(k[m]);
    }
    auto open = std::make_unique<MapleEngine>(*e);
    std::fill(std::begin(open->k), std::end(open->k), 0.0f);

    double a[kOrder + 1] = {1.0};
    for (int m = 1; m <= kOrder; ++m) {
        double next[kOrder + 1];
        std::copy(std::begin(a), std::end(a), next);
        for (int i = 1; i < m; ++i) next[i] = a[i] + k[m] * a[m - i];
        next[m] = k[m];
        std::copy(std::begin(next), std::end(next), a);
    }
    constexpr int kFrames = 240;  // before the first analysis
    std::vector<double> yL(kFrames), yR(kFrames);
    double peak = 0.0;
    for (int n = 0; n < kFrames; ++n) {
        const MapleStereo y = maple_engine_sample(*e, s, v, 0.0f);
        const MapleStereo x = maple_engine_sample(*open, s, v, 0.0f);
        double refL = x.left, refR = x.right;
        for (int i = 1; i <= kOrder && i <= n; ++i) {
            refL -= a[i] * yL[n - i];
            refR -= a[i] * yR[n - i];
        }
        yL[n] = refL, yR[n] = refR;
        peak = std::max(peak, std::fabs(refL));
        EXPECT_NEAR(y.left, refL, 2e-5 * std::max(1.0, std::fabs(refL))) << n;
        EXPECT_NEAR(y.right, refR, 2e-5 * std::max(1.0, std::fabs(refR))) << n;
    }
    EXPECT_GT(peak, 0.5);  // the filter did shape a signal
}

TEST(MapleAnalysis, PitchLagsSpan65HzTo1kHzCappedAt399) {
    // A sine filling the decimated ring. Lags run from fs4/1000 to
    // min(fs4/65, 399): 11..169 at 44.1 kHz, 24..369 at 96 kHz, 48..399 at
    // 192 kHz. A pitch inside is found; 1300 Hz has its period below the
    // shortest lag, so its second period (650 Hz) is found first; 100 Hz at
    // 192 kHz has its period (480) past the longest lag, and 55 Hz at
    // 44.1 kHz (200.5) well past it: no pitch.
    struct Case {
        double rate, f, expected;
    } cases[] = {
        {44100.0, 100.0, 100.0}, {44100.0, 950.0, 950.0}, {44100.0, 1300.0, 650.0}, {44100.0, 55.0, 0.0},
        {96000.0, 66.0, 66.0},   {96000.0, 1300.0, 650.0}, {192000.0, 125.0, 125.0}, {192000.0, 100.0, 0.0},
        {192000.0, 1300.0, 650.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.f);
        auto e = prepared(c.rate);
        const double fs4 = c.rate / 4;
        for (int i = 0; i < kRing; ++i) e->dec[i] = static_cast<float>(0.3 * std::sin(kTwoPiD * c.f * i / fs4));
        e->decWrite = 0;
        const MaplePitch p = maple_yin_pitch(*e);
        EXPECT_NEAR(p.frequency, c.expected, 0.003 * c.expected);
        if (c.expected > 0.0) { EXPECT_GT(p.confidence, 0.85f); }
    }
}

TEST(MapleAnalysis, OnlyANoteChangeRestartsTheVibratoOnset) {
    // A voiced frame (a loud ring, a sine in the decimated ring at note h)
    // with the last note 60 and the onset counter at 5000. The counter
    // restarts only when the note after hysteresis and snapping differs:
    // 60.8 moves past 0.65 but in C Major snaps back to 60 (61 is outside,
    // 60 is nearer than 62).
    struct Case {
        float h;
        int scale;
        float note;
    } cases[] = {
        {60.0f, 0, 60.0f}, {60.5f, 0, 60.0f}, {60.8f, 1, 60.0f}, {60.8f, 0, 61.0f}, {62.0f, 1, 62.0f},
        {58.6f, 1, 59.0f},
    };
    constexpr double kFs = 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " scale " << c.scale);
        auto e = prepared(kFs);
        MapleSettings s = plain();
        s.scale = c.scale;
        const MapleBlockValues v = maple_block_values(*e, s);
        const double f = 440.0 * std::pow(2.0, (c.h - 69.0) / 12.0);
        for (int i = 0; i < kRing; ++i) {
            e->pre[i] = static_cast<float>(0.3 * std::sin(kTwoPiD * f * i / kFs));
            e->dec[i] = static_cast<float>(0.3 * std::sin(kTwoPiD * f * i / (kFs / 4)));
        }
        e->lastNote = 60.0f;
        e->onset = 5000;
        maple_analyze_frame(*e, s, v);
        EXPECT_EQ(e->unvoiced, 0.0f);
        EXPECT_EQ(e->lastNote, c.note);
        EXPECT_EQ(e->onset, c.note == 60.0f ? 5000 : 0);
    }
}

TEST(MapleAnalysis, PitchNeedsANormalisedDifferenceBelow015AndVoicesWhatItFinds) {
    // A 50-lag sine (220.5 Hz at 44.1 kHz) with uniform noise in the
    // decimated ring. The cumulative mean normalised difference worked here
    // in double, d'(t) = d(t) t / (d(1) + ... + d(t)) over the 169 + 384
    // latest samples, dips to about 0.12 with the weaker noise (found: the
    // detector descends from its first lag below 0.15 to the dip, and a
    // confidence of 1 - d' there, about 0.88, is voiced) and to about 0.17
    // with the stronger (no pitch, unvoiced).
    constexpr double kFs = 44100.0;
    constexpr int kMaxLag = 169, kMinLag = 11, kPeriod = 50, kLength = kMaxLag + kWindow;
    for (float noise : {0.14f, 0.17f}) {
        SCOPED_TRACE(noise);
        auto e = prepared(kFs);
        std::uint32_t state = 1;
        for (int i = 0; i < kRing; ++i) {
            state = state * 1664525u + 1013904223u;
            const double n = static_cast<std::int32_t>(state) / 2147483648.0;
            e->dec[i] = static_cast<float>(0.3 * std::sin(kTwoPiD * i / kPeriod) + noise * n);
            e->pre[i] = 0.3f;  // a loud frame: the gate is open
        }
        e->decWrite = 0;
        const float* b = e->dec + kRing - kLength;
        std::vector<double> dn(kMaxLag + 1, 1.0);
        double running = 0.0;
        for (int t = 1; t <= kMaxLag; ++t) {
            double d = 0.0;
            for (int j = 0; j < kWindow; ++j) d += (static_cast<double>(b[j]) - b[j + t]) * (b[j] - b[j + t]);
            running += d;
            dn[t] = d * t / running;
        }
        const double dip = *std::min_element(dn.begin() + kMinLag, dn.begin() + kMaxLag);
        const bool found = dip < 0.15;
        ASSERT_NEAR(dip, found ? 0.124 : 0.174, 0.01);  // clear of the threshold either way

        const MaplePitch p = maple_yin_pitch(*e);
        if (found) {
            EXPECT_NEAR(p.frequency, kFs / 4 / kPeriod, 0.01 * kFs / 4 / kPeriod);
            EXPECT_NEAR(p.confidence, 1.0 - dip, 1e-4);
        } else {
            EXPECT_EQ(p.frequency, 0.0f);
            EXPECT_EQ(p.confidence, 0.0f);
        }
        maple_analyze_frame(*e, plain(), maple_block_values(*e, plain()));
        EXPECT_EQ(e->unvoiced, found ? 0.0f : 1.0f);
    }
}

TEST(MapleEngine, VibratoDepthRampsInFrom015To045Seconds) {
    // Each sample the phase moves by 220 2^(b/12)/fs, b = 0.6 depth onset
    // sin(2 pi phase), onset = clamp((count - 0.15 fs)/(0.3 fs), 0, 1) with
    // the count of samples since the note (here since the reset), the
    // vibrato phase read from the engine.
    constexpr double kFs = 8000.0;
    auto e = prepared(kFs);
    MapleSettings s = plain();
    s.vibrato = 0.7f;
    const MapleBlockValues v = maple_block_values(*e, s);
    for (int n = 1; n <= 4000; ++n) {
        const float before = e->osc[0].phase;
        maple_engine_sample(*e, s, v, 0.0f);
        double step = e->osc[0].phase - before;
        if (step < 0.0) step += 1.0;
        const double onset = std::clamp((n - 0.15 * kFs) / (0.3 * kFs), 0.0, 1.0);
        const double bend = 0.6 * 0.7 * onset * std::sin(kTwoPiD * e->vibratoPhase);
        ASSERT_NEAR(step, 220.0 * std::pow(2.0, bend / 12.0) / kFs, 3e-7) << n;
    }
    // The count stops at 2^30.
    e->onset = (1 << 30) - 2;
    for (int n = 0; n < 4; ++n) maple_engine_sample(*e, s, v, 0.0f);
    EXPECT_EQ(e->onset, 1 << 30);
}

TEST(MapleEngine, UntilTheFirstAnalysisTheOutputIsTheDryShare) {
    // After a reset the smoothed gain is 0 and no target is set before the
    // analysis inside sample 255: the output is x (1 - mix) 10^(level/20).
    struct Case {
        float mix, level;
    } cases[] = {{0.6f, -6.0f}, {1.0f, 0.0f}, {0.3f, 6.0f}};
    for (const Case& c : cases) {
        auto e = prepared(48000.0);
        MapleSettings s = MapleSettings{};  // noise, heat and vibrato as the defaults
        s.mix = c.mix;
        s.level = c.level;
        const MapleBlockValues v = maple_block_values(*e, s);
        const double gain = (1.0 - c.mix) * std::pow(10.0, c.level / 20.0);
        for (int n = 0; n < kHop - 1; ++n) {
            const float x = 0.5f * std::sin(0.02f * n);
            const MapleStereo y = maple_engine_sample(*e, s, v, x);
            EXPECT_NEAR(y.left, x * gain, 1e-6) << n;
            EXPECT_NEAR(y.right, x * gain, 1e-6) << n;
        }
    }
}

TEST(MapleEngine, ANewEngineStartsItsStackFromTheDetunedPhases) {
    // Main phase 0 (the saw's jump, where the correction makes it 0), second
    // 0.31 and third 0.67: the first Stack sample is 0.6 (0 + (2 0.31 - 1) +
    // (2 0.67 - 1)) = -0.024, times norm 1.7 through an open filter at gain 1.
    auto e = std::make_unique<MapleEngine>();
    MapleSettings s = plain();
    s.synth = 2;
    const MapleBlockValues v = maple_block_values(*e, s);
    e->gain = e->gainTarget = 1.0f;
    const MapleStereo y = maple_engine_sample(*e, s, v, 0.0f);
    EXPECT_NEAR(y.left, 1.7 * 0.6 * (0.0 - 0.38 + 0.34), 1e-6);
    EXPECT_EQ(y.left, y.right);
}
