// Biquad sections in series over both channels, where the sections of unit
// gain with zero states pass their input through as x + 0 instead of running.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/biquad.h"
#include "biquad_reference.h"

namespace {

using biquad_test::reference;

constexpr float kTwoPi = 6.2831855f;
constexpr unsigned long kRate = 48000;

float angle(float hz) { return dsp::design_angle(kTwoPi * hz, kRate); }
dsp::Biquad bell(float hz, float A) { return dsp::rbj_peaking(angle(hz), dsp::sin(angle(hz)) / 1.4f, A); }
dsp::Biquad lowShelf(float hz, float A) {
    return dsp::rbj_lowshelf(angle(hz), dsp::sin(angle(hz)) * 0.70710677f, A);
}
dsp::Biquad highShelf(float hz, float A) {
    return dsp::rbj_highshelf(angle(hz), dsp::sin(angle(hz)) * 0.70710677f, A);
}

TEST(BiquadPassThrough, UnitGainSectionsBelowAQuarterOfTheRate) {
    struct Case {
        const char* name;
        dsp::Biquad f;
        float z1, z2;
        bool passes;
    };
    const Case cases[] = {
        {"0 dB low shelf, 30 Hz", lowShelf(30.0f, 1.0f), 0.0f, 0.0f, true},
        {"0 dB bell, 367 Hz", bell(367.0f, 1.0f), 0.0f, 0.0f, true},
        {"0 dB high shelf, 2 kHz, z2 = -0", highShelf(2000.0f, 1.0f), 0.0f, -0.0f, true},
        {"0 dB high shelf, 2 kHz, z1 = -0 (x = -0 would give -0)", highShelf(2000.0f, 1.0f), -0.0f, 0.0f, false},
        {"0 dB high shelf, 15 kHz (above fs / 4)", highShelf(15000.0f, 1.0f), 0.0f, 0.0f, false},
        {"+0.5 dB bell", bell(367.0f, std::pow(10.0f, 0.5f / 40.0f)), 0.0f, 0.0f, false},
        {"0 dB bell still ringing", bell(367.0f, 1.0f), 1e-30f, 0.0f, false},
        {"0 dB bell, second state ringing", bell(367.0f, 1.0f), 0.0f, -1e-3f, false},
    };
    for (const Case& c : cases) EXPECT_EQ(dsp::passes_through(c.f, c.z1, c.z2), c.passes) << c.name;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Chunks of signed zeros, tiny, ordinary and huge (up to 1e19) values, then
// chunks holding one sample of 1e30, infinity or NaN: the series gives the
// bits of the sections run one by one, outputs and states, in every chunk.
TEST(BiquadSeriesStereo, SkippedSectionsGiveTheBitsOfTheRecursion) {
    const dsp::Biquad f[4] = {lowShelf(30.0f, 1.0f), bell(367.0f, 1.0f), bell(2000.0f, 1.4125376f),
                              highShelf(9000.0f, 1.0f)};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-40, 19);
    constexpr int kChunk = 64;
    std::vector<float> s(16, 0.0f), t(16, 0.0f);  // states: series, reference
    const float specials[] = {0.0f, 1e30f, std::numeric_limits<float>::infinity(), std::nanf("")};
    for (int chunk = 0; chunk < 40; ++chunk) {
        std::vector<float> xl(kChunk), xr(kChunk);
        for (int i = 0; i < kChunk; ++i) {
            switch ((chunk + i) % 5) {
                case 0: xl[i] = -0.0f, xr[i] = 0.0f; break;
                case 1: xl[i] = 0.0f, xr[i] = -0.0f; break;
                default:
                    xl[i] = unit(random) * std::pow(10.0f, static_cast<float>(exponent(random)));
                    xr[i] = unit(random) * std::pow(10.0f, static_cast<float>(exponent(random)));
            }
            if (chunk < 8) xl[i] = xr[i] = (i % 2 ? -0.0f : 0.0f);  // the third section at rest too
        }
        if (chunk >= 30) xr[chunk % kChunk] = specials[chunk % 4];
        std::vector<float> yl(kChunk), yr(kChunk), rl(kChunk), rr(kChunk);
        dsp::biquad_series_stereo<4>(f, s.data(), s.data() + 8, xl.data(), xr.data(), yl.data(), yr.data(), kChunk);
        reference(f, 4, t.data(), t.data() + 8, xl.data(), xr.data(), rl.data(), rr.data(), kChunk);
        ASSERT_TRUE(sameBits(yl, rl)) << "chunk " << chunk;
        ASSERT_TRUE(sameBits(yr, rr)) << "chunk " << chunk;
        ASSERT_TRUE(sameBits(s, t)) << "chunk " << chunk;
        // A chunk beyond the range leaves NaN or huge states: start again at rest.
        if (chunk >= 30) std::fill(s.begin(), s.end(), 0.0f), std::fill(t.begin(), t.end(), 0.0f);
    }
}

// In place, as the callers run it: the same bits as separate buffers.
TEST(BiquadSeriesStereo, InPlace) {
    const dsp::Biquad f[2] = {lowShelf(200.0f, 1.0f), highShelf(2500.0f, 0.5f)};
    std::vector<float> xl(100), xr(100);
    for (int i = 0; i < 100; ++i) xl[i] = std::sin(0.1f * i), xr[i] = i % 3 ? -0.0f : 0.25f;
    std::vector<float> s(8, 0.0f), t(8, 0.0f), yl(100), yr(100);
    reference(f, 2, t.data(), t.data() + 4, xl.data(), xr.data(), yl.data(), yr.data(), 100);
    dsp::biquad_series_stereo<2>(f, s.data(), s.data() + 4, xl.data(), xr.data(), xl.data(), xr.data(), 100);
    EXPECT_TRUE(sameBits(xl, yl));
    EXPECT_TRUE(sameBits(xr, yr));
    EXPECT_TRUE(sameBits(s, t));
}

// biquad_series_stereo_plain over series holding a 0 dB high shelf above
// fs / 4 (a1 > 0), leading or after a section that runs, and one at fs / 4:
// chunks of ordinary samples and of +0 (where the leading shelf is skipped),
// chunks with a -0 or a tiny sample, or -0 in a row (where it must run: a run
// of -0 inputs turns z1 to -0), and chunks with a huge, infinite or NaN
// sample. Outputs and states keep the bits of the sections run one by one.
TEST(BiquadSeriesStereo, PlainSkipsGiveTheBitsOfTheRecursion) {
    struct Case {
        const char* name;
        std::vector<dsp::Biquad> f;
    };
    const Case cases[] = {
        {"15 kHz shelf alone", {highShelf(15000.0f, 1.0f)}},
        {"flat strip", {lowShelf(30.0f, 1.0f), bell(367.0f, 1.0f), bell(2000.0f, 1.0f), highShelf(15000.0f, 1.0f)}},
        {"shelf after a section that runs", {lowShelf(30.0f, 1.4125376f), highShelf(15000.0f, 1.0f)}},
        {"shelf before a section that runs", {highShelf(15000.0f, 1.0f), bell(2000.0f, 0.7f)}},
        {"shelf at fs / 4", {highShelf(12000.0f, 1.0f), highShelf(20000.0f, 1.0f)}},
    };
    constexpr int kChunk = 48;
    const float oddValues[] = {0.0f, -0.0f, 1e-31f, 1e30f, std::numeric_limits<float>::infinity(), std::nanf("")};
    for (const Case& c : cases) {
        const int count = static_cast<int>(c.f.size());
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(0.05f, 1.0f);
        std::vector<float> s(4 * count, 0.0f), t(4 * count, 0.0f);  // states: series, reference
        for (int chunk = 0; chunk < 30; ++chunk) {
            std::vector<float> xl(kChunk), xr(kChunk);
            for (int i = 0; i < kChunk; ++i) {
                xl[i] = (i % 2 ? -1.0f : 1.0f) * unit(random);
                xr[i] = (i % 3 ? 1.0f : -1.0f) * unit(random) * 1e-3f;
                if (chunk == 9 || chunk == 29) xl[i] = -0.0f;  // -0 in a row on one side, then both
                if (chunk == 19 || chunk == 29) xr[i] = (i % 3 ? -0.0f : 0.0f);
                if (chunk % 10 == 4) xl[i] = xr[i] = 0.0f;
            }
            if (chunk % 5 == 2) (chunk % 2 ? xl : xr)[chunk % kChunk] = oddValues[(chunk / 5) % 6];
            std::vector<float> yl(kChunk), yr(kChunk), rl(kChunk), rr(kChunk);
            if (count == 1) {
                dsp::biquad_series_stereo_plain<1>(c.f.data(), s.data(), s.data() + 2, xl.data(), xr.data(),
                                                     yl.data(), yr.data(), kChunk);
            } else if (count == 2) {
                dsp::biquad_series_stereo_plain<2>(c.f.data(), s.data(), s.data() + 4, xl.data(), xr.data(),
                                                     yl.data(), yr.data(), kChunk);
            } else {
                dsp::biquad_series_stereo_plain<4>(c.f.data(), s.data(), s.data() + 8, xl.data(), xr.data(),
                                                     yl.data(), yr.data(), kChunk);
            }
            reference(c.f.data(), count, t.data(), t.data() + 2 * count, xl.data(), xr.data(), rl.data(), rr.data(),
                      kChunk);
            ASSERT_TRUE(sameBits(yl, rl)) << c.name << ", chunk " << chunk;
            ASSERT_TRUE(sameBits(yr, rr)) << c.name << ", chunk " << chunk;
            ASSERT_TRUE(sameBits(s, t)) << c.name << ", chunk " << chunk;
            // A chunk beyond the range may leave NaN or huge states: start again at rest.
            if (chunk % 5 == 2) std::fill(s.begin(), s.end(), 0.0f), std::fill(t.begin(), t.end(), 0.0f);
        }
    }
}

}  // namespace
