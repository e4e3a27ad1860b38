// Biquad sections in series over a stereo pair as the two lanes of one
// vector, with or without skipping the sections that pass through: the bits
// of biquad_step, section by section and channel by channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/biquad_pair.h"
#include "biquad_reference.h"

namespace {

using biquad_test::reference;

constexpr float kTwoPi = 6.2831855f;
constexpr unsigned long kRate = 48000;

float angle(float hz) { return dsp::design_angle(kTwoPi * hz, kRate); }
dsp::Biquad lowShelf(float hz, float A) {
    return dsp::rbj_lowshelf(angle(hz), dsp::sin(angle(hz)) * 0.70710677f, A);
}
dsp::Biquad highPass(float hz) { return dsp::rbj_highpass(angle(hz), dsp::sin(angle(hz)) * 0.70710677f); }
// An RBJ notch of Q 30 in the form its design gives: b2 = b0 and a1 = b1.
dsp::Biquad notch(float hz) {
    const float w = angle(hz), n = 1.0f + dsp::sin(w) / 60.0f;
    const float b0 = 1.0f / n, b1 = -2.0f * dsp::cos(w) / n;
    return {b0, b1, b0, b1, 2.0f * b0 - 1.0f};
}

// The same bits, where any NaN matches any NaN: which of two NaN operands an
// operation hands on depends on the order the compiler puts them in, and
// the suite's outputs write every NaN as the one quiet NaN.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    return true;
}

using Series = void (*)(const dsp::Biquad*, float*, float*, const float*, const float*, float*, float*, int);

// Chunks of signed zeros, tiny, ordinary and huge values, then chunks with
// one sample of 1e30, infinity or NaN, in place and into separate buffers:
// outputs and states have the bits of the sections run one by one.
TEST(BiquadSeriesPair, GivesTheBitsOfTheRecursion) {
    struct Case {
        const char* name;
        dsp::Biquad f[3];
        Series series;
    };
    const Case cases[] = {
        {"notches", {notch(50.0f), notch(100.0f), notch(150.0f)}, dsp::biquad_series_pair<3>},
        {"notches, notch form", {notch(50.0f), notch(100.0f), notch(150.0f)}, dsp::biquad_notch_series_pair<3>},
        {"high notches, notch form", {notch(21600.0f), notch(15000.0f), notch(60.0f)},
         dsp::biquad_notch_series_pair<3>},
        {"a shelf, a pass-through and a high-pass", {lowShelf(120.0f, 1.4125376f), {1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
         highPass(40.0f)}, dsp::biquad_series_pair<3>},
        // Shelves of 0 dB pass through and are skipped: leading, between two
        // that run, trailing, all of them, none.
        {"skipping: a pass-through, a shelf, a pass-through",
         {lowShelf(150.0f, 1.0f), lowShelf(1000.0f, 1.2589254f), lowShelf(3000.0f, 1.0f)},
         dsp::biquad_series_stereo_pair<3>},
        {"skipping: a shelf, a pass-through, a high-pass",
         {lowShelf(120.0f, 1.4125376f), lowShelf(1000.0f, 1.0f), highPass(40.0f)}, dsp::biquad_series_stereo_pair<3>},
        {"skipping: pass-throughs only", {lowShelf(150.0f, 1.0f), lowShelf(1000.0f, 1.0f), lowShelf(3000.0f, 1.0f)},
         dsp::biquad_series_stereo_pair<3>},
        {"skipping: none passes", {lowShelf(150.0f, 0.5f), notch(1000.0f), highPass(40.0f)},
         dsp::biquad_series_stereo_pair<3>},
    };
    constexpr int kChunk = 61;
    const float extremes[] = {1e30f, std::numeric_limits<float>::infinity(), std::nanf("")};
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (inPlace ? ", in place" : ""));
            std::mt19937 random(11);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            std::uniform_int_distribution<int> exponent(-40, 19);
            std::vector<float> s(12, 0.0f), t(12, 0.0f);  // states: pair, reference
            for (int chunk = 0; chunk < 40; ++chunk) {
                std::vector<float> xl(kChunk), xr(kChunk);
                for (int i = 0; i < kChunk; ++i) {
                    if ((chunk + i) % 5 == 0) {
                        xl[i] = -0.0f, xr[i] = 0.0f;
                    } else {
                        xl[i] = unit(random) * std::pow(10.0f, static_cast<float>(exponent(random)));
                        xr[i] = unit(random) * std::pow(10.0f, static_cast<float>(exponent(random)));
                    }
                }
                if (chunk >= 31) (chunk % 2 ? xl : xr)[chunk % kChunk] = extremes[chunk % 3];
                std::vector<float> rl(kChunk), rr(kChunk), yl(kChunk), yr(kChunk);
                reference(c.f, 3, t.data(), t.data() + 6, xl.data(), xr.data(), rl.data(), rr.data(), kChunk);
                if (inPlace) {
                    c.series(c.f, s.data(), s.data() + 6, xl.data(), xr.data(), xl.data(), xr.data(), kChunk);
                    yl = xl, yr = xr;
                } else {
                    c.series(c.f, s.data(), s.data() + 6, xl.data(), xr.data(), yl.data(), yr.data(), kChunk);
                }
                ASSERT_TRUE(sameBits(yl, rl)) << "chunk " << chunk;
                ASSERT_TRUE(sameBits(yr, rr)) << "chunk " << chunk;
                ASSERT_TRUE(sameBits(s, t)) << "chunk " << chunk;
                // A chunk beyond the range leaves NaN or huge states: start again at rest.
                if (chunk >= 31) std::fill(s.begin(), s.end(), 0.0f), std::fill(t.begin(), t.end(), 0.0f);
            }
        }
    }
}

// From rest, inputs of -0: a shelf above a quarter of the rate (a1 > 0)
// turns its states to -0 and then hands on -0, where the pass-through ahead
// of it must hand on +0 (x + 0) as the skipped section does.
TEST(BiquadSeriesPair, SkippedSectionsHandOnTheirSignedZeros) {
    const dsp::Biquad f[3] = {lowShelf(1000.0f, 1.0f), lowShelf(15000.0f, 0.5f), lowShelf(3000.0f, 1.0f)};
    std::vector<float> s(12, 0.0f), t(12, 0.0f);
    for (int chunk = 0; chunk < 4; ++chunk) {
        const std::vector<float> xl(9, -0.0f), xr(9, chunk % 2 ? -0.0f : 0.0f);
        std::vector<float> rl(9), rr(9), yl(9), yr(9);
        reference(f, 3, t.data(), t.data() + 6, xl.data(), xr.data(), rl.data(), rr.data(), 9);
        dsp::biquad_series_stereo_pair<3>(f, s.data(), s.data() + 6, xl.data(), xr.data(), yl.data(), yr.data(), 9);
        ASSERT_TRUE(sameBits(yl, rl)) << "chunk " << chunk;
        ASSERT_TRUE(sameBits(yr, rr)) << "chunk " << chunk;
        ASSERT_TRUE(sameBits(s, t)) << "chunk " << chunk;
    }
}

}  // namespace
