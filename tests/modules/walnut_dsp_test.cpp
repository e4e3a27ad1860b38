// The transient shaper's signal path against the worked envelope recursions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/maths.h"
#include "dsp_rig.h"
#include "walnut/walnut_dsp.h"
#include "walnut_law.h"

namespace {

using qv::WalnutDsp;

using V = WalnutDsp::Values;
constexpr double kFs = 48000.0;

// Output, Attack, Sustain, Release, Mix, Bypass.
V settings(float attack, float sustain, float release = 120.0f, float mix = 100.0f, float bypass = 0.0f,
           float output = 0.0f) {
    return {output, attack, sustain, release, mix, bypass};
}

TEST(WalnutDsp, DefaultsAreBitTransparent) {
    const V defaults = settings(0, 0);
    for (float release : {20.0f, 120.0f, 500.0f}) {
        V v = defaults;
        v[WalnutDsp::kRelease] = release;
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        Stereo in;
        in.l = noise(5000, 4.0f, 3);
        in.r = noise(5000, 0.01f, 4);
        in.l[100] = -0.0f;
        const Stereo out = runDsp(dsp, v, in, 333);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out.l[i], in.l[i]) << i;
            ASSERT_EQ(out.r[i], in.r[i]) << i;
        }
        EXPECT_TRUE(std::signbit(out.l[100]));
    }
}

TEST(WalnutDsp, StepFollowsTheEnvelopeRecursion) {
    // A step of 0.5 from silence: S_n = p (1 - (1 - kF)^n), R_n = p (1 - (1 - kS)^n).
    struct Case {
        float attack, sustain;
    };
    const Case cases[] = {{100, 0}, {-100, 0}, {40, -20}, {-35, 15}, {0, 100}, {0, -100}};
    const double p = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " sustain " << c.sustain);
        const V v = settings(c.attack, c.sustain);
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        Stereo in(9600, 0.5f);
        const Stereo out = runDsp(dsp, v, in, 512);
        for (size_t i = 0; i < in.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            const double S = walnutFastOnStep(p, kFs, n), R = walnutSlowOnStep(p, kFs, n);
            ASSERT_NEAR(out.l[i], p * walnutGainLaw(c.attack, c.sustain, S, R), 2e-4) << i;
            ASSERT_EQ(out.r[i], out.l[i]);
        }
    }
}

TEST(WalnutDsp, AttackAndSustainOnAStep) {
    const size_t n = 48000;
    Stereo in(n, 0.5f);
    // After a second the slow envelope has stopped about 3e-5 short of the
    // peak (its rounded rise step vanishes there), hence the tolerance.
    // Attack +100: the onset gets close to three times the level, then the
    // gain returns to 1 once the slow envelope has caught up.
    {
        const V v = settings(100, 0);
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        const Stereo out = runDsp(dsp, v, in);
        const float peak = *std::max_element(out.l.begin(), out.l.end());
        EXPECT_GT(peak, 0.5f * 2.8f);
        EXPECT_LE(peak, 0.5f * 3.0f);
        EXPECT_NEAR(out.l.back(), 0.5f, 1e-4);
    }
    // Attack -100: the onset is muted while the transient part exceeds half of S.
    {
        const V v = settings(-100, 0);
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        const Stereo out = runDsp(dsp, v, in);
        EXPECT_EQ(*std::min_element(out.l.begin(), out.l.begin() + 480), 0.0f);
        EXPECT_NEAR(out.l.back(), 0.5f, 1e-4);
    }
    // Sustain: in a steady tone both envelopes sit at the peak and the gain
    // tends to 1 + 0.01 x Sustain.
    for (float sustain : {-100.0f, -50.0f, 15.0f, 100.0f}) {
        const V v = settings(0, sustain);
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        const Stereo out = runDsp(dsp, v, in);
        EXPECT_NEAR(out.l.back(), 0.5 * (1.0 + 0.01 * sustain), 1e-4) << sustain;
    }
}

TEST(WalnutDsp, ReleaseSetsTheFallOfBothEnvelopes) {
    // After a settled tone, silence: S falls by l = 1 / (1 + Release x 0.001 x fs)
    // per sample and R by l / 4.
    for (float release : {20.0f, 50.0f, 500.0f}) {
        SCOPED_TRACE(release);
        const V v = settings(0, 0, release);
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        runDsp(dsp, v, Stereo(48000, 0.5f));
        const double S0 = dsp.fast, R0 = dsp.slow;
        EXPECT_NEAR(S0, 0.5, 1e-4);
        EXPECT_NEAR(R0, 0.5, 1e-4);
        runDsp(dsp, v, Stereo(2400));
        const double l = 1.0 / (1.0 + release * 0.001 * kFs);
        EXPECT_NEAR(dsp.fast, S0 * std::pow(1.0 - l, 2400), 1e-5);
        EXPECT_NEAR(dsp.slow, R0 * std::pow(1.0 - 0.25 * l, 2400), 1e-5);
    }
}

TEST(WalnutDsp, MixBypassAndOutputGain) {
    Stereo in(4800, 0.5f);
    in.r = noise(4800, 0.3f);
    // Mix 0 or Bypass on: the input times the output gain, exactly.
    for (const V& v : {settings(100, -60, 120, 0), settings(100, -60, 120, 100, 1)}) {
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        const Stereo out = runDsp(dsp, v, in);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out.l[i], in.l[i]) << i;
            ASSERT_EQ(out.r[i], in.r[i]) << i;
        }
    }
    // The output gain applies in every case.
    for (float db : {-24.0f, -6.0f, 6.0f}) {
        for (const V& v : {settings(0, 0, 120, 100, 0, db), settings(100, 0, 120, 100, 1, db)}) {
            WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
            const Stereo out = runDsp(dsp, v, in);
            const double gain = std::pow(10.0, db / 20.0);
            for (size_t i = 0; i < in.size(); i += 7) ASSERT_NEAR(out.r[i], in.r[i] * gain, 1e-6) << i;
        }
    }
    // Mix 50: half of the shaped gain's deviation from 1.
    const V full = settings(100, 0), half = settings(100, 0, 120, 50);
    WalnutDsp a = preparedDsp<WalnutDsp>(full, kFs), b = preparedDsp<WalnutDsp>(half, kFs);
    const Stereo shaped = runDsp(a, full, in), mixed = runDsp(b, half, in);
    for (size_t i = 0; i < in.size(); ++i) {
        const double g = shaped.l[i] / 0.5;
        ASSERT_NEAR(mixed.l[i], 0.5 * (1.0 + 0.5 * (g - 1.0)), 2e-6) << i;
    }
}

TEST(WalnutDsp, LouderChannelDrivesOneSharedGain) {
    const V v = settings(100, 30);
    Stereo in(3000);
    in.l = noise(3000, 0.8f, 7);
    for (size_t i = 0; i < in.size(); ++i) in.r[i] = -0.25f * in.l[i];
    WalnutDsp a = preparedDsp<WalnutDsp>(v, kFs);
    const Stereo out = runDsp(a, v, in);
    for (size_t i = 0; i < in.size(); ++i) {
        if (in.l[i] == 0.0f) continue;
        ASSERT_FLOAT_EQ(out.r[i] / in.r[i], out.l[i] / in.l[i]) << i;
    }
    // A missing right input is silence: the left alone drives the envelopes,
    // the same as with a silent right channel.
    WalnutDsp b = preparedDsp<WalnutDsp>(v, kFs), c = preparedDsp<WalnutDsp>(v, kFs);
    Stereo outB(in.size()), outC(in.size());
    const std::vector<float> silence(in.size(), 0.0f);
    b.process(v, dsp::StereoChannels{{in.l.data(), nullptr}, {outB.l.data(), outB.r.data()}}, 3000);
    c.process(v, dsp::StereoChannels{{in.l.data(), silence.data()}, {outC.l.data(), outC.r.data()}}, 3000);
    EXPECT_EQ(outB.l, outC.l);
    EXPECT_EQ(outB.r, silence);
    // Without outputs the envelopes still run.
    WalnutDsp d = preparedDsp<WalnutDsp>(v, kFs);
    d.process(v, dsp::StereoChannels{{in.l.data(), in.r.data()}, {nullptr, nullptr}}, 3000);
    EXPECT_EQ(d.fast, c.fast);
    EXPECT_EQ(d.slow, c.slow);
}

TEST(WalnutDsp, NonFiniteInputRecoversAtTheNextBlock) {
    const V v = settings(60, -40);
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (float x : bad) {
        SCOPED_TRACE(x);
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        Stereo poisoned(256, 0.25f);
        poisoned.l[10] = x;
        runDsp(dsp, v, poisoned);
        EXPECT_TRUE(std::isfinite(dsp.fast));
        EXPECT_TRUE(std::isfinite(dsp.slow));
        // The next block starts from cleared envelopes, as after a reset.
        WalnutDsp fresh = preparedDsp<WalnutDsp>(v, kFs);
        Stereo next(512, 0.5f);
        next.r = noise(512, 0.9f);
        const Stereo a = runDsp(dsp, v, next, 512), b = runDsp(fresh, v, next, 512);
        EXPECT_EQ(a.l, b.l);
        EXPECT_EQ(a.r, b.r);
    }
}

TEST(WalnutDsp, ParameterChangesGlide) {
    // Output 0 dB to -20 dB between blocks: the gain moves from 1 towards 0.1
    // as 0.1 + 0.9 (1 - c)^n, c the coefficient at 48 kHz.
    V v = settings(0, 0);
    WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
    runDsp(dsp, v, Stereo(512, 1.0f));
    v[WalnutDsp::kOutput] = -20.0f;
    const Stereo out = runDsp(dsp, v, Stereo(960, 1.0f), 960);
    const double c = 1.0 - std::exp(-1.0 / (kFs * 0.01));
    for (int n : {1, 2, 480, 960}) EXPECT_NEAR(out.l[n - 1], 0.1 + 0.9 * std::pow(1.0 - c, n), 1e-5) << n;
    // A reset takes the new value at once.
    dsp.reset(v);
    EXPECT_NEAR(runDsp(dsp, v, Stereo(1, 1.0f)).l[0], 0.1, 1e-7);
}

// Every parameter a host moves glides with the 10 ms smoother: the value
// used at the n-th frame after the change is to + (from - to) (1 - c)^n. In a
// settled tone S = R, so only the sustain term acts; Attack is checked on a
// step from silence, where the envelopes follow their rise from zero.
TEST(WalnutDsp, EveryParameterGlidesWithTheSmootherLaw) {
    struct Case {
        WalnutDsp::Param param;
        float from, to;
        V base;
        bool fromSilence;
    };
    const Case cases[] = {
        {WalnutDsp::kAttack, 0.0f, 100.0f, settings(0, 0), true},
        {WalnutDsp::kSustain, 0.0f, 80.0f, settings(0, 0), false},
        {WalnutDsp::kMix, 0.0f, 100.0f, settings(0, 60, 120, 0), false},
        {WalnutDsp::kBypass, 0.0f, 1.0f, settings(0, 60), false},
    };
    const double c = 1.0 - std::exp(-1.0 / (kFs * 0.01));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.param);
        V v = k.base;
        v[k.param] = k.from;
        WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
        if (!k.fromSilence) runDsp(dsp, v, Stereo(48000, 0.5f));
        v[k.param] = k.to;
        const Stereo out = runDsp(dsp, v, Stereo(960, 0.5f), 960);
        for (int n : {1, 10, 100, 480, 960}) {
            V at = v;
            at[k.param] = static_cast<float>(k.to + (k.from - k.to) * std::pow(1.0 - c, n));
            const double S = k.fromSilence ? walnutFastOnStep(0.5, kFs, n) : 0.5;
            const double R = k.fromSilence ? walnutSlowOnStep(0.5, kFs, n) : 0.5;
            const double g = walnutGainLaw(at[WalnutDsp::kAttack], at[WalnutDsp::kSustain], S, R);
            const double blend = 1.0 + at[WalnutDsp::kMix] * 0.01 * (1.0 - at[WalnutDsp::kBypass]) * (g - 1.0);
            EXPECT_NEAR(out.l[n - 1], 0.5 * blend, 2e-5) << n;
        }
    }
}

// The fall uses the smoothed Release: after a settled tone, silence with
// Release moved from 20 to 500 ms falls per sample by l_n = 1 / (1 + r_n
// 0.001 fs) (S) and l_n / 4 (R), with r_n = 500 - 480 (1 - c)^n.
TEST(WalnutDsp, ReleaseGlidesIntoTheFall) {
    V v = settings(0, 0, 20.0f);
    WalnutDsp dsp = preparedDsp<WalnutDsp>(v, kFs);
    runDsp(dsp, v, Stereo(48000, 0.5f));
    const double S0 = dsp.fast, R0 = dsp.slow;
    v[WalnutDsp::kRelease] = 500.0f;
    const double c = 1.0 - std::exp(-1.0 / (kFs * 0.01));
    double S = S0, R = R0;
    for (int n = 1; n <= 480; ++n) {
        const double r = 500.0 - 480.0 * std::pow(1.0 - c, n);
        const double l = 1.0 / (1.0 + r * 0.001 * kFs);
        S *= 1.0 - l;
        R *= 1.0 - 0.25 * l;
    }
    runDsp(dsp, v, Stereo(480), 480);
    EXPECT_NEAR(dsp.fast, S, 1e-4 * S0);
    EXPECT_NEAR(dsp.slow, R, 1e-4 * R0);
}

// Blocks whose values have all settled run in passes over chunks (and skip
// the gain where Bypass or Mix 0 leave none of it); they must give what the
// frame-by-frame path gives, bit for bit, outputs and envelopes: shaping,
// Bypass, Mix 0, with a channel missing, on noise hits strewn with NaN,
// infinities, a loud run whose envelopes overflow the gain, negative zeros.
TEST(WalnutDsp, SettledBlocksMatchTheFrameByFramePath) {
    const V sequence[] = {settings(50, 50),          settings(40, -20, 120, 100, 1, -6), settings(-100, 100, 20, 0),
                          settings(100, -100, 500),  settings(0, 0, 120, 100, 0, -24),   settings(100, 100, 120, 100, 1),
                          settings(100, -100, 20, 200)};  // Mix beyond its range: k may fall below 0
    const int blocks[] = {1, 64, 97, 300, 7, 65};
    const float oddValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -3e38f, 3e38f, -0.0f, 1e-40f, 0.0f};
    for (bool missingRight : {false, true}) {
        SCOPED_TRACE(missingRight ? "right output missing" : "both outputs");
        WalnutDsp chunked = preparedDsp<WalnutDsp>(sequence[0], kFs), framed = chunked;
        Stereo in;
        in.l = noise(9000, 0.8f, 5);
        in.r = noise(9000, 0.3f, 6);
        for (size_t i = 0; i < in.size(); ++i) in.l[i] *= (i % 1500) < 200 ? 1.0f : 0.05f;
        for (size_t i = 700; i < in.size(); i += 1111) in.l[i] = oddValues[(i / 1111) % std::size(oddValues)];
        for (size_t i = 300; i < in.size(); i += 1301) in.r[i] = oddValues[(i / 1301) % std::size(oddValues)];
        for (size_t i = 4000; i < 4300; ++i) in.l[i] = 3e38f;  // S - R overflows Attack's term
        // Silence, signed zeros and one denormal in it, while the envelopes
        // fall: first from the burst, with Attack's term still overflowing.
        for (size_t i = 4300; i < 5000; ++i) in.l[i] = in.r[i] = i % 3 == 0 ? -0.0f : 0.0f;
        for (size_t i = 5800; i < 7800; ++i) in.l[i] = in.r[i] = i % 3 == 0 ? -0.0f : 0.0f;
        in.l[7000] = 1e-40f;
        size_t turn = 0;
        for (const V& v : sequence)
        for (bool fromReset : {false, true}) {
            // First a glide from the last setting (the values settle, or stall
            // short of their targets by the smoother's rounding), then the same
            // setting from a reset, where every value is settled at once.
            if (fromReset) {
                chunked.reset(v);
                framed.reset(v);
            }
            Stereo a(in.size()), b(in.size());
            for (size_t start = 0; start < in.size();) {
                const int n = static_cast<int>(std::min<size_t>(blocks[turn++ % std::size(blocks)], in.size() - start));
                const auto channels = [&](Stereo& out) {
                    return dsp::StereoChannels{{in.l.data() + start, in.r.data() + start},
                                               {out.l.data() + start, missingRight ? nullptr : out.r.data() + start}};
                };
                chunked.process(v, channels(a), n);
                framed.processFrameByFrame(v, channels(b), n);
                start += static_cast<size_t>(n);
            }
            ASSERT_EQ(std::memcmp(a.l.data(), b.l.data(), sizeof(float) * in.size()), 0);
            ASSERT_EQ(std::memcmp(a.r.data(), b.r.data(), sizeof(float) * in.size()), 0);
            ASSERT_EQ(std::memcmp(&chunked.fast, &framed.fast, sizeof(float)), 0);
            ASSERT_EQ(std::memcmp(&chunked.slow, &framed.slow, sizeof(float)), 0);
        }
    }
}

// Silence right after a burst loud enough that Attack's term overflows: in
// the silent chunks of the same block k is infinite, and the output is the
// law's G (k x), not the silence passed through.
TEST(WalnutDsp, SilenceAfterAnOverflowingBurstFollowsTheLaw) {
    for (const V& v : {settings(100, 0, 500), settings(100, -100, 500, 50)}) {
        WalnutDsp settled = preparedDsp<WalnutDsp>(v, kFs), framed = settled;
        Stereo in(400), a(400), b(400);
        std::fill(in.l.begin(), in.l.begin() + 200, 3e38f);
        for (size_t i = 200; i < in.size(); ++i) in.r[i] = i % 2 ? -0.0f : 0.0f;
        settled.process(v, {{in.l.data(), in.r.data()}, {a.l.data(), a.r.data()}}, 400);
        framed.processFrameByFrame(v, {{in.l.data(), in.r.data()}, {b.l.data(), b.r.data()}}, 400);
        EXPECT_TRUE(std::isnan(b.l[399]));
        EXPECT_EQ(std::memcmp(a.l.data(), b.l.data(), sizeof(float) * in.size()), 0);
        EXPECT_EQ(std::memcmp(a.r.data(), b.r.data(), sizeof(float) * in.size()), 0);
    }
}

// A rise step S + (p - S) kF whose double sum sits on a midpoint between two
// floats although the exact sum lies just above it: rounding that double to
// float goes to the even neighbour, the fused multiply-add (an exact sum
// rounded once) to the upper one. Built from kF's mantissa C: a peak d with
// an odd integer mantissa D where D C is odd with 25 bits puts d kF on a
// float midpoint, and an envelope far below a unit in the last place of the
// double lifts the exact sum above it; D C = 1 (mod 4) makes the upper
// neighbour the odd one. Settled blocks must give the fused result too.
TEST(WalnutDsp, SettledStepsRoundOnceLikeTheFusedMultiplyAdd) {
    const V v = settings(50, 50);
    int cases = 0;
    for (double fs : {44100.0, 48000.0, 96000.0, 32000.0, 22050.0, 88200.0, 192000.0, 176400.0, 16000.0, 24000.0}) {
        WalnutDsp settled = preparedDsp<WalnutDsp>(v, fs);
        Stereo silence(1);
        runDsp(settled, v, silence);  // sets the rise coefficients for fs
        const float kF = settled.riseFast;
        int exponent = 0;
        long long C = std::llround(std::ldexp(std::frexp(static_cast<double>(kF), &exponent), 24));
        exponent -= 24;
        while (C % 2 == 0) {
            C /= 2;
            ++exponent;
        }
        long long D = 1;
        while (D * C < (1LL << 24) || (D * C) % 4 != 1) D += 2;
        if (D * C >= (1LL << 25) || D >= (1LL << 24)) continue;  // no such peak for this kF
        // d kF = D C 2^(k + exponent) in [0.5, 1).
        const float d = std::ldexp(static_cast<float>(D), -25 - exponent);
        const float S = std::ldexp(1.0f, -60);
        ASSERT_EQ(d - S, d);
        ASSERT_NE(dsp::fma(d, kF, S), static_cast<float>(static_cast<double>(d) * kF + static_cast<double>(S)))
            << "not a case where only the exact path rounds right";
        ++cases;
        SCOPED_TRACE(fs);
        settled.fast = settled.slow = S;
        WalnutDsp framed = settled;
        // The step first, then more of the chunk, which is taken again as a whole.
        Stereo in;
        in.l = noise(100, 0.5f, 8);
        in.r = noise(100, 0.5f, 9);
        in.l[0] = d;
        in.r[0] = 0.0f;
        Stereo a(in.size()), b(in.size());
        settled.process(v, {{in.l.data(), in.r.data()}, {a.l.data(), a.r.data()}}, 100);
        framed.processFrameByFrame(v, {{in.l.data(), in.r.data()}, {b.l.data(), b.r.data()}}, 100);
        EXPECT_EQ(std::memcmp(a.l.data(), b.l.data(), sizeof(float) * in.size()), 0);
        EXPECT_EQ(std::memcmp(a.r.data(), b.r.data(), sizeof(float) * in.size()), 0);
        EXPECT_EQ(settled.fast, framed.fast);
        EXPECT_EQ(settled.slow, framed.slow);
    }
    EXPECT_GT(cases, 0);
}

TEST(WalnutDsp, ProcessAllocatesNothing) { EXPECT_EQ(allocationsInProcess<WalnutDsp>(settings(40, -20), kFs), 0); }

}  // namespace
