// The phase aligner's DSP record without a host: the fractional delay, the
// all-pass, the inversion and its fade, the blend and the line bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "dsp_rig.h"
#include "tansy/tansy_dsp.h"

namespace {

using qv::TansyDsp;
using V = TansyDsp::Values;
constexpr double kPi = 3.14159265358979323846;

// Output, Delay, Phase Freq, All Pass, Invert, Mix, Bypass.
constexpr V kNeutral = {0, 0, 1000, 0, 0, 100, 0};

V with(V v, TansyDsp::Param p, float value) {
    v[p] = value;
    return v;
}

TansyDsp prepared(const V& values, double fs) {
    TansyDsp dsp;
    dsp.prepare(fs);
    dsp.reset(values);
    return dsp;
}

Stereo impulse(size_t frames) {
    Stereo in(frames);
    in.l[0] = 1.0f;
    in.r[0] = -0.5f;
    return in;
}

Stereo noiseIn(size_t frames, float amplitude = 0.7f) {
    Stereo in(frames);
    in.l = noise(frames, amplitude, 21);
    in.r = noise(frames, amplitude, 22);
    return in;
}

// The three exact cases: Neutral passes, inverted at Mix 100 negates, and at
// Mix 50 the two halves cancel to silence.
TEST(TansyDsp, NeutralPolarityAndHalfMixAreExact) {
    const Stereo in = noiseIn(4096);
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        TansyDsp neutral = prepared(kNeutral, fs);
        const Stereo passed = runDsp(neutral, kNeutral, in, 500);
        EXPECT_EQ(passed.l, in.l);
        EXPECT_EQ(passed.r, in.r);

        const V polarity = with(kNeutral, TansyDsp::kInvert, 1);
        TansyDsp inverted = prepared(polarity, fs);
        const Stereo negated = runDsp(inverted, polarity, in, 500);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(negated.l[i], -in.l[i]) << i;
            ASSERT_EQ(negated.r[i], -in.r[i]) << i;
        }

        const V half = with(polarity, TansyDsp::kMix, 50);
        TansyDsp cancelling = prepared(half, fs);
        const Stereo silent = runDsp(cancelling, half, in, 500);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(silent.l[i] == 0.0f && silent.r[i] == 0.0f) << i;
    }
}

// A delay of d samples reads between floor(d) and floor(d) + 1 back, weighted
// 1 - q and q: "Kick Offset" at 48 kHz is 15.36 samples; 20 ms at 44.1 kHz is
// 882 samples in lines of 884.
TEST(TansyDsp, FractionalDelayReadsBetweenTwoSamples) {
    struct Case {
        double fs;
        float delayMs;
        size_t lineLength, n;
        double q;
    };
    const Case cases[] = {
        {48000.0, 0.32f, 962, 15, 0.36},
        {44100.0, 20.0f, 884, 882, 0.0},
        {48000.0, 20.0f, 962, 960, 0.0},
        {96000.0, 2.5f, 1922, 240, 0.0},
        {44100.0, 1.0f, 884, 44, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delayMs << " ms at " << c.fs);
        const V v = with(kNeutral, TansyDsp::kDelay, c.delayMs);
        TansyDsp dsp = prepared(v, c.fs);
        EXPECT_EQ(dsp.lineLength(), c.lineLength);
        const Stereo out = runDsp(dsp, v, impulse(2048), 256);
        for (size_t i = 0; i < 2048; ++i) {
            const double expected = i == c.n ? 1.0 - c.q : (i == c.n + 1 ? c.q : 0.0);
            ASSERT_NEAR(out.l[i], expected, 1e-4) << i;
            ASSERT_NEAR(out.r[i], -0.5 * expected, 1e-4) << i;
        }
    }
}

// Phase of the all-pass for a sine of f Hz: -2 atan(tan(pi f / fs) / t) with
// t = tan(pi fp / fs), fp the Phase Freq held at 0.45 fs; -90 degrees at fp.
TEST(TansyDsp, AllPassTurnsMinusNinetyDegreesAtPhaseFreq) {
    struct Case {
        double fs;
        float phaseFreq;
        double f;  // probe
    };
    const Case cases[] = {
        {48000.0, 1000.0f, 1000.0}, {48000.0, 1000.0f, 250.0},  {48000.0, 1000.0f, 4000.0},
        {44100.0, 20.0f, 20.0},     {44100.0, 20000.0f, 19000.0}, {48000.0, 20000.0f, 21600.0},  // held at 21.6 kHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.phaseFreq << " Hz at " << c.fs << ", probe " << c.f);
        const V v = with(with(kNeutral, TansyDsp::kAllPass, 1), TansyDsp::kPhaseFreq, c.phaseFreq);
        TansyDsp dsp = prepared(v, c.fs);
        const size_t frames = static_cast<size_t>(c.fs);
        Stereo in(frames);
        const double w = 2.0 * kPi * c.f / c.fs;
        for (size_t i = 0; i < frames; ++i) in.l[i] = in.r[i] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(i)));
        const Stereo out = runDsp(dsp, v, in, 512);
        // Projection of the second half onto sin and cos gives amplitude and phase.
        double s = 0.0, co = 0.0;
        for (size_t i = frames / 2; i < frames; ++i) {
            s += out.l[i] * std::sin(w * static_cast<double>(i));
            co += out.l[i] * std::cos(w * static_cast<double>(i));
        }
        const double fp = std::min(static_cast<double>(c.phaseFreq), 0.45 * c.fs);
        const double expected = -2.0 * std::atan(std::tan(kPi * c.f / c.fs) / std::tan(kPi * fp / c.fs));
        EXPECT_NEAR(std::atan2(co, s) * 180.0 / kPi, expected * 180.0 / kPi, 0.2);
        EXPECT_NEAR(std::hypot(s, co) / (0.125 * static_cast<double>(frames)), 1.0, 2e-3);  // all-pass: unit gain
    }
}

// Switching Invert on fades the wet signal through zero: the smoothed toggle
// is 1 - (1 - k)^j after j samples, k = 1 - e^(-1/480) at 48 kHz, so the
// output of a constant 1 is 2 (1 - k)^j - 1, crossing zero after 480 ln 2 =
// 332.7 samples (6.9 ms) and at -0.99 after 480 ln 200 = 2543 (53 ms).
TEST(TansyDsp, InvertFadesThroughZero) {
    TansyDsp dsp = prepared(kNeutral, 48000.0);
    const V inverted = with(kNeutral, TansyDsp::kInvert, 1);
    const Stereo out = runDsp(dsp, inverted, Stereo(9600, 1.0f), 480);
    const double keep = std::exp(-1.0 / 480.0);
    for (size_t i = 0; i < 4800; i += 37) {
        ASSERT_NEAR(out.l[i], 2.0 * std::pow(keep, static_cast<double>(i + 1)) - 1.0, 1e-4) << i;
    }
    EXPECT_GT(out.l[331], 0.0f);  // the 332nd sample
    EXPECT_LT(out.l[332], 0.0f);
    // 200 ms on: inverted. The smoother's last steps round to nothing once the
    // rest is below half a unit in the last place over its coefficient
    // (3e-8 x 480 = 1.4e-5), so the toggle may rest that far short of 1.
    EXPECT_NEAR(out.l.back(), -1.0f, 4e-5);
}

// Output (as the linear gain), Mix, Bypass, All Pass and Delay glide with the
// 10 ms smoother: a value moved between blocks is used at the n-th frame as
// to + (from - to) (1 - c)^n. Each is read where it alone shapes a settled
// signal: DC through the inversion for the gain and the blend; a Nyquist
// tone, which the all-pass turns into its negative, for All Pass; a ramp,
// which a delay of d samples lowers by d times its slope, for Delay.
TEST(TansyDsp, ValuesGlideWithTheSmootherLaw) {
    const double fs = 48000.0, c = 1.0 - std::exp(-1.0 / (fs * 0.01)), slope = 1e-4;
    enum Input { kDc, kNyquist, kRamp };
    struct Case {
        TansyDsp::Param param;
        float from, to;
        Input input;
        V base;
    };
    const Case cases[] = {
        {TansyDsp::kOutput, 0.0f, -12.0f, kDc, kNeutral},
        {TansyDsp::kMix, 100.0f, 0.0f, kDc, with(kNeutral, TansyDsp::kInvert, 1)},
        {TansyDsp::kBypass, 0.0f, 1.0f, kDc, with(kNeutral, TansyDsp::kInvert, 1)},
        {TansyDsp::kAllPass, 0.0f, 1.0f, kNyquist, kNeutral},
        {TansyDsp::kDelay, 0.0f, 10.0f, kRamp, kNeutral},
    };
    const auto input = [&](Input kind, size_t i) {
        if (kind == kDc) return 1.0;
        if (kind == kNyquist) return i % 2 ? -0.5 : 0.5;
        return slope * static_cast<double>(i);
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.param);
        V v = with(k.base, k.param, k.from);
        TansyDsp dsp = prepared(v, fs);
        Stereo in(4800 + 960);
        for (size_t i = 0; i < in.size(); ++i) in.l[i] = in.r[i] = static_cast<float>(input(k.input, i));
        Stereo first(4800), second(960);
        std::copy(in.l.begin(), in.l.begin() + 4800, first.l.begin());
        std::copy(in.l.begin() + 4800, in.l.end(), second.l.begin());
        first.r = first.l;
        second.r = second.l;
        runDsp(dsp, v, first, 4800);
        v[k.param] = k.to;
        const Stereo out = runDsp(dsp, v, second, 960);
        const bool gain = k.param == TansyDsp::kOutput;
        const double from = gain ? std::pow(10.0, k.from / 20.0) : k.from;
        const double to = gain ? std::pow(10.0, k.to / 20.0) : k.to;
        for (int n : {1, 10, 100, 480, 960}) {
            const double value = to + (from - to) * std::pow(1.0 - c, n);
            const double x = input(k.input, 4800 + static_cast<size_t>(n) - 1);
            double expected = 0;
            switch (k.param) {
                case TansyDsp::kOutput: expected = value * x; break;
                case TansyDsp::kMix: expected = x - 2.0 * value * 0.01 * x; break;
                case TansyDsp::kBypass: expected = x - 2.0 * (1.0 - value) * x; break;
                case TansyDsp::kAllPass: expected = x * (1.0 - 2.0 * value); break;
                default: expected = x - slope * value * 0.001 * fs; break;
            }
            EXPECT_NEAR(out.l[n - 1], expected, 2e-5) << n;
            EXPECT_NEAR(out.r[n - 1], expected, 2e-5) << n;
        }
    }
}

// Phase Freq glides as the all-pass coefficient c = (t - 1) / (t + 1),
// t = tan(pi f / fs): moved between blocks from 300 to 3000 Hz, the section
// a = c_n y + s, s = y - c_n a runs with c_n = c(3000) + (c(300) - c(3000))
// (1 - k)^n. At Delay 0 and Mix 100 with All Pass on, the output is a.
TEST(TansyDsp, PhaseFreqGlidesAsTheAllPassCoefficient) {
    const double fs = 48000.0, k = 1.0 - std::exp(-1.0 / (fs * 0.01));
    const auto coefficient = [&](double f) {
        const double t = std::tan(kPi * f / fs);
        return (t - 1.0) / (t + 1.0);
    };
    V v = with(with(kNeutral, TansyDsp::kAllPass, 1), TansyDsp::kPhaseFreq, 300);
    TansyDsp dsp = prepared(v, fs);
    const Stereo in = noiseIn(4800 + 960);
    Stereo first(4800), second(960);
    for (size_t i = 0; i < in.size(); ++i) {
        Stereo& part = i < 4800 ? first : second;
        const size_t at = i < 4800 ? i : i - 4800;
        part.l[at] = in.l[i];
        part.r[at] = in.r[i];
    }
    runDsp(dsp, v, first, 4800);
    v[TansyDsp::kPhaseFreq] = 3000;
    const Stereo out = runDsp(dsp, v, second, 960);
    double sL = 0, sR = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const double n = i < 4800 ? 0.0 : static_cast<double>(i - 4800 + 1);
        const double c = i < 4800 ? coefficient(300)
                                  : coefficient(3000) + (coefficient(300) - coefficient(3000)) * std::pow(1.0 - k, n);
        const double aL = c * in.l[i] + sL, aR = c * in.r[i] + sR;
        sL = in.l[i] - c * aL;
        sR = in.r[i] - c * aR;
        if (i < 4800) continue;
        ASSERT_NEAR(out.l[i - 4800], aL, 2e-5) << i - 4800;
        ASSERT_NEAR(out.r[i - 4800], aR, 2e-5) << i - 4800;
    }
}

// Mix 0 and Bypass give the dry signal times the output gain bit for bit,
// whatever the wet path does: the same as Neutral at that Output.
TEST(TansyDsp, MixZeroAndBypassAreDry) {
    const Stereo in = noiseIn(2048);
    const V dryOnly = with(kNeutral, TansyDsp::kOutput, -6);
    TansyDsp reference = prepared(dryOnly, 48000.0);
    const Stereo dry = runDsp(reference, dryOnly, in, 256);
    EXPECT_NEAR(dry.l[5] / in.l[5], std::pow(10.0, -6.0 / 20.0), 1e-6);
    const V busy = {-6, 7.5f, 300, 1, 1, 100, 0};
    for (const V& v : {with(busy, TansyDsp::kMix, 0), with(busy, TansyDsp::kBypass, 1)}) {
        TansyDsp dsp = prepared(v, 48000.0);
        const Stereo out = runDsp(dsp, v, in, 256);
        EXPECT_EQ(out.l, dry.l);
        EXPECT_EQ(out.r, dry.r);
    }
}

// Every read position stays inside the lines while the delay glides over the
// whole range and back, at rates whose 20 ms is not a whole number of samples
// (the sanitizer build checks every access).
TEST(TansyDsp, ReadsStayInsideTheLinesOverTheWholeGlide) {
    for (double fs : {static_cast<double>(std::numeric_limits<float>::min()), 1e-30, 1.0, 49.0, 8000.0, 11025.0,
                      44100.0, 44099.0, 88200.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(fs);
        TansyDsp dsp = prepared(kNeutral, fs);
        ASSERT_EQ(dsp.lineLength(), static_cast<uint32_t>(std::ceil(0.02 * fs)) + 2);
        const Stereo in = noiseIn(static_cast<size_t>(std::max(fs * 0.2, 64.0)));
        for (float delay : {20.0f, 0.0f, 20.0f, 13.37f}) {
            const Stereo out = runDsp(dsp, with(kNeutral, TansyDsp::kDelay, delay), in, 97);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::fabs(out.l[i]) <= 0.71f && std::fabs(out.r[i]) <= 0.71f);
        }
    }
}

// At a rate of 0, a negative or a non-finite rate nothing is prepared and a
// block leaves the outputs as they were; so too at a rate whose float is not
// normal, which the block's flush-to-zero would read as 0 (1e-300 is 0 as a
// float). The smallest normal float and 1e-30 prepare (the glide test).
TEST(TansyDsp, UnpreparedRateTouchesNothing) {
    for (double fs : {0.0, -0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(), 1e300, static_cast<double>(1e-38f),
                      static_cast<double>(std::numeric_limits<float>::denorm_min()), 1e-300}) {
        SCOPED_TRACE(fs);
        TansyDsp dsp = prepared(kNeutral, fs);
        EXPECT_EQ(dsp.lineLength(), 0u);
        Stereo in = noiseIn(256), out(256, 7.0f);
        dsp::StereoChannels io{{in.l.data(), in.r.data()}, {out.l.data(), out.r.data()}};
        dsp.process(kNeutral, io, 256);
        for (size_t i = 0; i < 256; ++i) ASSERT_TRUE(out.l[i] == 7.0f && out.r[i] == 7.0f);
    }
}

// A non-finite or huge sample spoils at most its own frame: it enters the
// lines and the all-pass as 0, so at Mix 0, through a delay and the
// all-pass, the rest of the block and every later one stay finite.
TEST(TansyDsp, NonFiniteOrHugeInputLastsItsOwnFrame) {
    const float bads[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f,
                          std::numeric_limits<float>::max()};
    const V settings[] = {with(kNeutral, TansyDsp::kMix, 0), {6, 7.5f, 20, 1, 1, 100, 0}, {0, 0, 1000, 1, 0, 50, 0}};
    for (float bad : bads) {
        for (const V& v : settings) {
            SCOPED_TRACE(testing::Message() << bad << ", delay " << v[TansyDsp::kDelay] << ", mix " << v[TansyDsp::kMix]);
            TansyDsp dsp = prepared(v, 48000.0);
            Stereo in = noiseIn(4800);
            in.l[100] = bad;
            in.r[101] = -bad;
            const Stereo out = runDsp(dsp, v, in, 480);
            for (size_t i = 0; i < out.size(); ++i) {
                if (i == 100 || i == 101) continue;
                ASSERT_TRUE(std::fabs(out.l[i]) < 10.0f && std::fabs(out.r[i]) < 10.0f) << i;
            }
        }
    }
}

// A block whose values have all settled runs in passes over chunks; it must
// give what the frame-by-frame path gives, bit for bit, outputs and state:
// at delays of 0, fractional and the longest (reads wrapping around the line
// end, chunks cut short by lines of a few samples at tiny rates), with
// Bypass and Mix 0, in place and with a channel missing, on noise strewn
// with NaN, infinities, huge values, negative zeros and denormals.
TEST(TansyDsp, SettledBlocksMatchTheFrameByFramePath) {
    const V settings[] = {kNeutral,
                          {-6, 7.5f, 300, 1, 1, 60, 1},
                          {0, 20, 20000, 1, 0, 0, 0},
                          {0, 0.32f, 1000, 0, 0, 100, 0},
                          {-6, 20, 300, 1, 1, 60, 0},
                          {6, 13.37f, 20, 1, 0, 35, 0},
                          with(kNeutral, TansyDsp::kInvert, 1)};
    const int blocks[] = {1, 64, 97, 300, 7, 65};
    struct Case {
        double fs;
        bool inPlace, missingRight;
    };
    const Case cases[] = {{48000.0, false, false}, {44100.0, true, false}, {48000.0, false, true},
                          {100.0, false, false}, {1.0, true, false}};
    const float oddValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e38f, -0.0f, 1e-40f, -1e-41f, 0.0f};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.fs << (k.inPlace ? " in place" : "") << (k.missingRight ? " no right" : ""));
        TansyDsp chunked = prepared(settings[0], k.fs), framed = prepared(settings[0], k.fs);
        const size_t perSetting = 12000;
        Stereo in = noiseIn(perSetting);
        for (size_t i = 0; i < in.size(); i += 37) in.l[i] = oddValues[(i / 37) % std::size(oddValues)];
        for (size_t i = 5; i < in.size(); i += 53) in.r[i] = oddValues[(i / 53) % std::size(oddValues)];
        size_t turn = 0;
        for (const V& v : settings)
        for (bool fromReset : {false, true}) {
            // First a glide from the last setting (the values settle, or stall
            // short of their targets by the smoother's rounding), then the same
            // setting from a reset, where every value is settled at once.
            if (fromReset) {
                chunked.reset(v);
                framed.reset(v);
            }
            Stereo a = in, b = in, outA(in.size()), outB(in.size());
            for (size_t start = 0; start < in.size();) {
                const int n = static_cast<int>(std::min<size_t>(blocks[turn++ % std::size(blocks)], in.size() - start));
                const auto channels = [&](Stereo& x, Stereo& out) {
                    Stereo& o = k.inPlace ? x : out;
                    return dsp::StereoChannels{{x.l.data() + start, k.missingRight ? nullptr : x.r.data() + start},
                                               {o.l.data() + start, k.missingRight ? nullptr : o.r.data() + start}};
                };
                chunked.process(v, channels(a, outA), n);
                framed.processFrameByFrame(v, channels(b, outB), n);
                start += static_cast<size_t>(n);
            }
            const Stereo& resultA = k.inPlace ? a : outA;
            const Stereo& resultB = k.inPlace ? b : outB;
            ASSERT_EQ(std::memcmp(resultA.l.data(), resultB.l.data(), sizeof(float) * in.size()), 0);
            ASSERT_EQ(std::memcmp(resultA.r.data(), resultB.r.data(), sizeof(float) * in.size()), 0);
            ASSERT_EQ(chunked.write, framed.write);
            ASSERT_EQ(std::memcmp(&chunked.sL, &framed.sL, sizeof(float)), 0);
            ASSERT_EQ(std::memcmp(&chunked.sR, &framed.sR, sizeof(float)), 0);
            ASSERT_EQ(chunked.lines.left, framed.lines.left);
            ASSERT_EQ(chunked.lines.right, framed.lines.right);
        }
    }
}

// Prepared again at another rate (and reset), an instance that ran before
// gives what a new one gives, bit for bit: the all-pass coefficient and the
// output gain follow the rate, not the blocks before.
TEST(TansyDsp, PreparedAgainActsAsNew) {
    const V v = {-6, 0.32f, 300, 1, 0, 100, 0};
    const Stereo in = noiseIn(2048);
    for (const auto& [first, second] : {std::pair{48000.0, 96000.0}, std::pair{96000.0, 44100.0}}) {
        SCOPED_TRACE(second);
        TansyDsp reused = prepared(v, first);
        runDsp(reused, v, in, 64);
        reused.prepare(second);
        reused.reset(v);
        TansyDsp fresh = prepared(v, second);
        const Stereo a = runDsp(reused, v, in, 64), b = runDsp(fresh, v, in, 64);
        EXPECT_EQ(std::memcmp(a.l.data(), b.l.data(), sizeof(float) * in.size()), 0);
        EXPECT_EQ(std::memcmp(a.r.data(), b.r.data(), sizeof(float) * in.size()), 0);
    }
}

TEST(TansyDsp, ProcessAllocatesNothing) {
    const V v = {0, 7.5f, 300, 1, 1, 60, 0};
    TansyDsp dsp = prepared(v, 48000.0);
    Stereo in(1024, 0.3f), out(1024);
    const dsp::StereoChannels io{{in.l.data(), in.r.data()}, {out.l.data(), out.r.data()}};
    const long before = allocationCount();
    for (int k = 0; k < 8; ++k) dsp.process(v, io, 1024);
    EXPECT_EQ(allocationCount() - before, 0);
}

}  // namespace
