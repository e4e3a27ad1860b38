// The final clipper's signal path: drive, hard ceiling, blend, output gain.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "dsp_rig.h"
#include "yarrow/yarrow_dsp.h"

namespace {

using qv::yarrowClip;
using qv::YarrowDsp;

using V = YarrowDsp::Values;
constexpr double kFs = 44100.0;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Output, Drive, Ceiling, Mix, Bypass.
V settings(float output, float drive, float ceiling, float mix = 100.0f, float bypass = 0.0f) {
    return {output, drive, ceiling, mix, bypass};
}

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

double clipped(const V& v, double x) {
    const double c = fromDb(v[YarrowDsp::kCeiling]);
    const double y = std::clamp(fromDb(v[YarrowDsp::kDrive]) * x, -c, c);
    const double m = v[YarrowDsp::kMix] * 0.01 * (1.0 - v[YarrowDsp::kBypass]);
    return fromDb(v[YarrowDsp::kOutput]) * (x + m * (y - x));
}

Stereo ramp(size_t n, float peak) {
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        s.l[i] = peak * (2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1.0f);
        s.r[i] = peak * std::sin(0.01f * static_cast<float>(i));
    }
    return s;
}

TEST(YarrowDsp, DefaultsPassQuietSamplesAndLimitTheRest) {
    const V v = settings(0, 0, -0.3f);
    YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
    const Stereo in = ramp(4001, 2.0f);
    const Stereo out = runDsp(dsp, v, in);
    const float ceiling = dsp.smoothed[YarrowDsp::kCeiling].current;
    EXPECT_NEAR(ceiling, 0.96605, 1e-5);  // 10^(-0.015)
    for (size_t i = 0; i < in.size(); ++i) {
        const float x = in.l[i];
        if (std::fabs(x) <= ceiling) ASSERT_EQ(out.l[i], x) << i;
        else ASSERT_EQ(out.l[i], std::copysign(ceiling, x)) << i;
    }
}

TEST(YarrowDsp, SettingsFollowTheClipLaw) {
    const V cases[] = {
        settings(0, 0, 0),            // hard clip at +-1
        settings(0, 24, -0.3f),       // x 15.85 into the ceiling: a near square
        settings(0, 9, -1),           // "Drum Crush"
        settings(-6, 3, -6, 50),      // mean of dry and clipped, then -6 dB
        settings(-12, 12, -12, 0),    // Mix 0: the input times the output gain
        settings(-3, 12, -12, 100, 1),  // Bypass on: the same
        settings(0, 6, -24, 25),
    };
    const Stereo in = ramp(2001, 1.5f);
    for (const V& v : cases) {
        SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4]);
        YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
        const Stereo out = runDsp(dsp, v, in);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out.l[i], clipped(v, in.l[i]), 2e-6) << i;
            ASSERT_NEAR(out.r[i], clipped(v, in.r[i]), 2e-6) << i;
        }
    }
}

TEST(YarrowDsp, FullMixNeverExceedsTheCeiling) {
    // Far above full scale x + (y - x) cancels in single precision; infinite
    // samples make it inf - inf. Fully wet, the output is the ceiling itself.
    const float loud[] = {1.5f, 3.0f, 1e7f, 16777217.0f, 3e7f, 1e30f, FLT_MAX, kInf};
    for (float drive : {1.0f, 15.848932f}) {
        for (float ceiling : {1.0f, 0.96605f, 0.063095734f}) {
            for (float x : loud) {
                for (float sign : {1.0f, -1.0f}) {
                    EXPECT_EQ(yarrowClip(sign * x, drive, ceiling, 1.0f), sign * ceiling)
                        << x << " drive " << drive << " ceiling " << ceiling;
                }
            }
        }
    }
    EXPECT_EQ(yarrowClip(std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.5f, 1.0f), 0.0f);
    // Partly wet the dry share passes, but never as NaN.
    for (float wet : {0.0f, 0.5f, 0.999f}) {
        for (float x : {kInf, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
            const float y = yarrowClip(x, 1.0f, 0.5f, wet);
            EXPECT_FALSE(std::isnan(y)) << x << " wet " << wet;
        }
        EXPECT_EQ(yarrowClip(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.5f, wet), 0.0f);
    }

    // The same through the block loop, with the output gain.
    const V v = settings(-6, 0, -3);
    YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
    Stereo in(8);
    in.l = {1e7f, -1e7f, 1e30f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN(), 0.1f, -FLT_MAX};
    in.r = in.l;
    const Stereo out = runDsp(dsp, v, in);
    const float limit = dsp.smoothed[YarrowDsp::kOutput].current * dsp.smoothed[YarrowDsp::kCeiling].current;
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.l[i])) << i;
        ASSERT_LE(std::fabs(out.l[i]), limit) << i;
    }
    EXPECT_EQ(out.l[5], 0.0f);
    EXPECT_EQ(out.l[0], limit);
}

// Mix glided from 0 to 100 % stops short of 100 in single precision; the
// ceiling must hold all the same.
TEST(YarrowDsp, CeilingHoldsAfterMixGlidesToFull) {
    for (double fs : {44100.0, 192000.0, 384000.0}) {
        const V dry = settings(0, 0, -3, 0);
        const V full = settings(0, 0, -3, 100);
        YarrowDsp dsp = preparedDsp<YarrowDsp>(dry, fs);
        runDsp(dsp, full, Stereo(static_cast<size_t>(fs), 0.0f), 1024);  // one second of glide
        ASSERT_LT(dsp.smoothed[YarrowDsp::kMix].current, 100.0f) << "the glide no longer stalls";
        Stereo loud(16, 1e7f);
        const Stereo out = runDsp(dsp, full, loud);
        for (float v : out.l) EXPECT_LE(v, static_cast<float>(fromDb(-3)) * 1.0001f) << fs;
    }
}

TEST(YarrowDsp, ChannelsAndGlide) {
    const V v = settings(-6, 0, 0);
    YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
    const std::vector<float> in(64, 0.5f);
    std::vector<float> out0(64, 9.0f), out1(64, 9.0f);
    // A missing right input reads as silence.
    dsp.process(v, dsp::StereoChannels{{in.data(), nullptr}, {out0.data(), out1.data()}}, 64);
    EXPECT_NEAR(out0[63], 0.5 * fromDb(-6), 1e-7);
    EXPECT_EQ(out1[63], 0.0f);
    // A null output is skipped.
    std::fill(out1.begin(), out1.end(), 9.0f);
    dsp.process(v, dsp::StereoChannels{{in.data(), in.data()}, {nullptr, out1.data()}}, 64);
    EXPECT_NEAR(out1[0], 0.5 * fromDb(-6), 1e-7);

    // Drive 0 -> 12 dB between blocks glides in the linear domain:
    // D_n = 3.981 - 2.981 (1 - c)^n.
    V driven = v;
    driven[YarrowDsp::kDrive] = 12.0f;
    std::vector<float> quiet(441, 0.01f), out(441);
    dsp.process(driven, dsp::StereoChannels{{quiet.data(), quiet.data()}, {out.data(), nullptr}}, 441);
    const double c = 1.0 - std::exp(-1.0 / (kFs * 0.01));
    for (int n : {1, 100, 441}) {
        const double D = fromDb(12) - (fromDb(12) - 1.0) * std::pow(1.0 - c, n);
        EXPECT_NEAR(out[n - 1], fromDb(-6) * 0.01 * D, 1e-6) << n;
    }
}

// Output, Ceiling, Mix and Bypass glide like Drive: the 10 ms smoother, the
// three gains in the linear domain. A value moved between blocks is used at
// the n-th frame as to + (from - to) (1 - c)^n; a steady 0.9 is clipped by
// the ceilings below.
TEST(YarrowDsp, OutputCeilingMixAndBypassGlide) {
    struct Case {
        YarrowDsp::Param param;
        float from, to;
        V base;
    };
    const Case cases[] = {
        {YarrowDsp::kOutput, 0.0f, -12.0f, settings(0, 0, 0)},
        {YarrowDsp::kCeiling, -0.3f, -12.0f, settings(0, 0, -0.3f)},
        {YarrowDsp::kMix, 0.0f, 100.0f, settings(0, 0, -12, 0)},
        {YarrowDsp::kBypass, 1.0f, 0.0f, settings(0, 0, -12, 100, 1)},
    };
    const double c = 1.0 - std::exp(-1.0 / (kFs * 0.01));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.param);
        V v = k.base;
        YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
        runDsp(dsp, v, Stereo(4410, 0.9f));
        v[k.param] = k.to;
        const Stereo out = runDsp(dsp, v, Stereo(882, 0.9f), 882);
        const bool linear = k.param != YarrowDsp::kMix && k.param != YarrowDsp::kBypass;
        const double from = linear ? fromDb(k.from) : k.from, to = linear ? fromDb(k.to) : k.to;
        for (int n : {1, 10, 100, 441, 882}) {
            const double glided = to + (from - to) * std::pow(1.0 - c, n);
            double O = fromDb(v[YarrowDsp::kOutput]), C = fromDb(v[YarrowDsp::kCeiling]);
            double m = v[YarrowDsp::kMix] * 0.01 * (1.0 - v[YarrowDsp::kBypass]);
            if (k.param == YarrowDsp::kOutput) O = glided;
            if (k.param == YarrowDsp::kCeiling) C = glided;
            if (k.param == YarrowDsp::kMix) m = glided * 0.01;
            if (k.param == YarrowDsp::kBypass) m = v[YarrowDsp::kMix] * 0.01 * (1.0 - glided);
            const double y = std::min(0.9, C);
            EXPECT_NEAR(out.l[n - 1], O * (0.9 + m * (y - 0.9)), 1e-5) << n;  // a glide's single-precision steps
        }
    }
}

// A block with every value settled runs its own loops (the fully wet one
// without the dry term's guards): sample for sample they give the clip law's
// value bit for bit, for any sample, in every buffer layout a host may hand
// over (in place, crossed in place, a missing input), at lengths that leave
// vector remainders.
TEST(YarrowDsp, SettledBlocksGiveThePerSampleLawInEveryBufferLayout) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {kInf, -kInf, nan, FLT_MAX, -FLT_MAX, 1e30f, -3e7f, 2.0f, -1.5f,
                             0.3f, -0.0f, 0.0f, 1e-40f, -1e-40f, 0.96605f, -0.96605f, 1.0f,
                             1.00000012f, -1.00000012f, 1e-37f,
                             // At Drive 0.1 dB and Mix 0x1.99a0b6p-4 % this blends to a sum
                             // that double precision rounds onto a midpoint between two
                             // floats, one float below the fused multiply-add's result.
                             0x1.fd4ca4p-1f};
    const V cases[] = {settings(0, 0, -0.3f),        settings(-6, 24, -24),      settings(-3, 9, 0),
                       settings(0, 12, -1, 50),      settings(-12, 6, -6, 100, 1), settings(0, 0, 0, 50),
                       settings(-3, 6, -2, 0),       settings(2, 3, -1, 37),     settings(0, 18, -9, 99.8f),
                       settings(0, 0.1f, 0, 0x1.99a0b6p-4f)};
    for (const V& v : cases) {
        SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4]);
        YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
        const float O = dsp.smoothed[YarrowDsp::kOutput].current, D = dsp.smoothed[YarrowDsp::kDrive].current;
        const float C = dsp.smoothed[YarrowDsp::kCeiling].current;
        const float wet = v[YarrowDsp::kMix] * 0.01f * (1.0f - v[YarrowDsp::kBypass]);
        for (int frames : {1, 7, 67, 200}) {
            Stereo in(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                in.l[static_cast<size_t>(i)] = special[static_cast<size_t>(i) % std::size(special)];
                in.r[static_cast<size_t>(i)] = special[static_cast<size_t>(i * 5 + 3) % std::size(special)];
            }
            const auto expected = [&](const std::vector<float>& x, size_t i) { return O * yarrowClip(x[i], D, C, wet); };
            const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };

            Stereo out(in.size(), 9.0f);
            dsp.process(v, dsp::StereoChannels{{in.l.data(), in.r.data()}, {out.l.data(), out.r.data()}}, frames);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_TRUE(same(out.l[i], expected(in.l, i))) << frames << " left " << i << ": " << in.l[i];
                ASSERT_TRUE(same(out.r[i], expected(in.r, i))) << frames << " right " << i << ": " << in.r[i];
            }

            Stereo inPlace = in;
            dsp.process(v, dsp::StereoChannels{{inPlace.l.data(), inPlace.r.data()}, {inPlace.l.data(), inPlace.r.data()}},
                        frames);
            Stereo crossed = in;  // left output over the right input and the other way round
            dsp.process(v, dsp::StereoChannels{{crossed.l.data(), crossed.r.data()}, {crossed.r.data(), crossed.l.data()}},
                        frames);
            std::vector<float> left(in.size(), 9.0f), right(in.size(), 9.0f);
            dsp.process(v, dsp::StereoChannels{{nullptr, in.r.data()}, {left.data(), right.data()}}, frames);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_TRUE(same(inPlace.l[i], out.l[i]) && same(inPlace.r[i], out.r[i])) << frames << " in place " << i;
                ASSERT_TRUE(same(crossed.r[i], out.l[i]) && same(crossed.l[i], out.r[i])) << frames << " crossed " << i;
                ASSERT_TRUE(same(left[i], 0.0f) && same(right[i], out.r[i])) << frames << " no left input " << i;
            }
        }
    }
}

// A partly wet settled block is the fused multiply-add of the per-sample law
// for every sample, also where the blend's double sum is inexact (tiny mixes,
// drives just above 0 dB) and where it falls midway between two floats
// (samples on a 24-bit grid, as most audio is).
TEST(YarrowDsp, PartlyWetBlocksGiveTheFusedBlendBitForBit) {
    std::uint32_t state = 12345u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    const V cases[] = {settings(0, 0.1f, 0, 0.1f), settings(0, 0.1f, 0, 50), settings(-1, 0.01f, -0.5f, 3),
                       settings(0, 6, -3, 37),     settings(3, 24, -12, 0.37f), settings(0, 0.3f, -0.1f, 99.8f)};
    for (const V& v : cases) {
        SCOPED_TRACE(testing::Message() << v[1] << " dB drive, mix " << v[3]);
        YarrowDsp dsp = preparedDsp<YarrowDsp>(v, kFs);
        const float O = dsp.smoothed[YarrowDsp::kOutput].current, D = dsp.smoothed[YarrowDsp::kDrive].current;
        const float C = dsp.smoothed[YarrowDsp::kCeiling].current;
        const float wet = v[YarrowDsp::kMix] * 0.01f;
        for (int block = 0; block < 64; ++block) {
            Stereo in(512);
            for (size_t i = 0; i < in.size(); ++i) {
                // 24-bit samples on the left, any float of the range on the right.
                in.l[i] = static_cast<float>(static_cast<std::int32_t>(next()) >> 8) * 0x1p-23f * 1.2f;
                in.r[i] = std::ldexp(static_cast<float>(next() >> 8) * 0x1p-24f, -static_cast<int>(next() % 24)) *
                          ((next() & 1u) ? 1.0f : -1.0f);
            }
            Stereo out = in;
            dsp.process(v, dsp::StereoChannels{{out.l.data(), out.r.data()}, {out.l.data(), out.r.data()}}, 512);
            for (size_t i = 0; i < in.size(); ++i) {
                const float l = O * yarrowClip(in.l[i], D, C, wet), r = O * yarrowClip(in.r[i], D, C, wet);
                ASSERT_EQ(std::memcmp(&out.l[i], &l, sizeof l), 0) << block << " left " << i << ": " << in.l[i];
                ASSERT_EQ(std::memcmp(&out.r[i], &r, sizeof r), 0) << block << " right " << i << ": " << in.r[i];
            }
        }
    }
}

TEST(YarrowDsp, ProcessAllocatesNothing) { EXPECT_EQ(allocationsInProcess<YarrowDsp>(settings(0, 9, -1), kFs), 0); }

}  // namespace
