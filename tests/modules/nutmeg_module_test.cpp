// The qv_nutmeg unit without a host: the Linkwitz-Riley split, the low-band
// gain and mono fold against the closed form of the summed bands.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "frequency_response.h"
#include "module_rig.h"
#include "qv_nutmeg/qv_nutmeg.h"

namespace {

using dyntest::ModuleRig;
using Buffers = std::vector<std::vector<float>>;
using response::kPi;
using response::magnitudeAt;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct Settings {
    float crossover = 122.0f;
    float bassDb = 0.0f;
    float mono = 0.0f;
};

struct Nutmeg : ModuleRig {
    Nutmeg(unsigned long rate, const Settings& s) : ModuleRig(qv_nutmeg_descriptor(0), rate) {
        setControls({s.crossover, s.bassDb, s.mono});
    }
};

// Impulses of the given heights on the two channels, run in blocks of 512.
Buffers impulseResponse(Nutmeg& m, size_t frames, float left, float right) {
    Buffers in(2, std::vector<float>(frames, 0.0f));
    in[0][0] = left;
    in[1][0] = right;
    return m.process(in, 512);
}


double dB(double x) { return 20.0 * std::log10(x); }


TEST(NutmegModule, DescriptorAndPorts) {
    const auto* d = qv_nutmeg_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qv_nutmeg_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x51560Cu);
    EXPECT_STREQ(d->label, "qv_nutmeg");
    EXPECT_STREQ(d->name, "QV Nutmeg");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_EQ(d->properties, 4);
    ASSERT_EQ(d->portCount, 7u);
    const char* names[7] = {"Input L", "Input R", "Output L", "Output R", "Crossover (Hz)", "Bass (dB)", "Mono bass"};
    for (int p = 0; p < 7; ++p) EXPECT_STREQ(d->portNames[p], names[p]);
    EXPECT_NEAR(qv::portDefault(d->portRangeHints[4]), std::sqrt(15000.0), 0.01);  // geometric middle of 30..500
    EXPECT_EQ(qv::portDefault(d->portRangeHints[5]), 0.0f);                        // -24 / 4 + 3 x 8 / 4
    EXPECT_EQ(qv::portDefault(d->portRangeHints[6]), 1.0f);
    EXPECT_NE(d->portRangeHints[4].hintDescriptor & qv::ladspa::kHintLogarithmic, 0);
    EXPECT_NE(d->portRangeHints[6].hintDescriptor & qv::ladspa::kHintToggled, 0);
    EXPECT_EQ(d->instantiate(d, 0), nullptr);
}

// Bass 0 dB: the bands sum to an all-pass, flat within 0.05 dB at every rate
// and crossover, including 30 Hz at 384 kHz where single-precision sections
// fall about 1 dB short.
TEST(NutmegModule, FlatAtBassZeroAcrossRates) {
    for (unsigned long fs : {8000ul, 22050ul, 44100ul, 48000ul, 96000ul, 192000ul, 384000ul}) {
        for (float fc : {30.0f, 122.0f, 500.0f}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, crossover " << fc);
            Nutmeg m(fs, {fc, 0.0f, 0.0f});
            const Buffers out = impulseResponse(m, fs / 2, 1.0f, -0.5f);
            for (double f : {10.0, 0.5 * fc, 0.9 * fc, static_cast<double>(fc), 1.2 * fc, 2.0 * fc, 1000.0, 0.4 * fs}) {
                EXPECT_NEAR(dB(magnitudeAt(out[0], f, fs)), 0.0, 0.05) << f << " Hz";
                EXPECT_NEAR(dB(magnitudeAt(out[1], f, fs) / 0.5), 0.0, 0.05) << f << " Hz";
            }
        }
    }
}

// The low band scaled by 10^(dB/20) and, with mono on, the average of both
// channels' low bands, against the closed form at 48 kHz.
TEST(NutmegModule, LowBandGainAndMonoFold) {
    struct Case {
        float bassDb, mono, left, right;
    };
    const Case cases[] = {
        {-24.0f, 0, 1.0f, 0.0f}, {8.0f, 0, 1.0f, 0.0f}, {-6.0f, 0, 1.0f, 0.0f},
        {0.0f, 1, 1.0f, 0.0f},   {0.0f, 1, 1.0f, -1.0f}, {8.0f, 1, 1.0f, 0.5f},
    };
    constexpr double fs = 48000.0, fc = 122.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bass " << c.bassDb << " dB, mono " << c.mono << ", impulses " << c.left
                                        << " / " << c.right);
        Nutmeg m(48000, {static_cast<float>(fc), c.bassDb, c.mono});
        const Buffers out = impulseResponse(m, 24000, c.left, c.right);
        const double g = std::pow(10.0, c.bassDb / 20.0);
        const double lowL = c.mono ? 0.5 * (c.left + c.right) : c.left;
        const double lowR = c.mono ? 0.5 * (c.left + c.right) : c.right;
        for (double f : {15.0, 40.0, 80.0, fc, 200.0, 500.0, 2000.0}) {
            EXPECT_NEAR(magnitudeAt(out[0], f, fs), response::linkwitzRileyMagnitude(f, fc, fs, g, lowL, c.left), 2e-4) << f;
            EXPECT_NEAR(magnitudeAt(out[1], f, fs), response::linkwitzRileyMagnitude(f, fc, fs, g, lowR, c.right), 2e-4) << f;
        }
    }
}

// At the crossover both bands are -6 dB and in phase: (g + 1) / 2.
TEST(NutmegModule, ResponseAtTheCrossover) {
    struct Case {
        float bassDb;
        double expectedDb;
    };
    // 20 log10((10^-1.2 + 1) / 2) and 20 log10((10^0.4 + 1) / 2).
    for (const Case& c : {Case{-24.0f, -5.48915}, Case{8.0f, 4.89021}}) {
        for (float fc : {30.0f, 250.0f, 500.0f}) {
            SCOPED_TRACE(testing::Message() << c.bassDb << " dB at " << fc << " Hz");
            Nutmeg m(48000, {fc, c.bassDb, 1.0f});
            const Buffers out = impulseResponse(m, 48000, 1.0f, 1.0f);
            EXPECT_NEAR(dB(magnitudeAt(out[0], fc, 48000.0)), c.expectedDb, 0.01);
        }
    }
}

// An anti-phase tone below the crossover: mono on leaves only its high-band
// residue W^4 / (1 + W^4); mono off passes it whole.
TEST(NutmegModule, MonoCancelsAnAntiPhaseLowTone) {
    constexpr double fs = 48000.0, fc = 122.0, f = 40.0;
    const size_t frames = 48000;
    for (float mono : {1.0f, 0.0f}) {
        SCOPED_TRACE(mono);
        Nutmeg m(48000, {static_cast<float>(fc), 0.0f, mono});
        Buffers in(2, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            in[0][i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * static_cast<double>(i) / fs));
            in[1][i] = -in[0][i];
        }
        const Buffers out = m.process(in, 480);
        float peakL = 0.0f, peakR = 0.0f;
        for (size_t i = frames / 2; i < frames; ++i) {
            peakL = std::max(peakL, std::fabs(out[0][i]));
            peakR = std::max(peakR, std::fabs(out[1][i]));
        }
        const double expected = mono ? 0.5 * response::linkwitzRileyMagnitude(f, fc, fs, 1.0, 0.0, 1.0) : 0.5;  // about 0.0057
        EXPECT_NEAR(peakL, expected, 2e-4);
        EXPECT_NEAR(peakR, expected, 2e-4);
    }
}

// Out-of-range and missing controls run as the clamped value or the
// fallback: the output is bit for bit that of the stated setting.
TEST(NutmegModule, ControlsClampAndFallBack) {
    struct Case {
        const char* what;
        Settings given, same;
        bool disconnect = false;
    };
    const Case cases[] = {
        {"crossover 10", {10.0f, 3.0f, 0}, {30.0f, 3.0f, 0}},
        {"crossover 1000", {1000.0f, 3.0f, 0}, {500.0f, 3.0f, 0}},
        {"crossover NaN", {kNan, 3.0f, 0}, {122.0f, 3.0f, 0}},
        {"crossover infinite", {std::numeric_limits<float>::infinity(), 3.0f, 0}, {122.0f, 3.0f, 0}},
        {"bass -40", {200.0f, -40.0f, 0}, {200.0f, -24.0f, 0}},
        {"bass 20", {200.0f, 20.0f, 0}, {200.0f, 8.0f, 0}},
        {"bass NaN", {200.0f, kNan, 0}, {200.0f, 0.0f, 0}},
        {"mono NaN", {200.0f, 3.0f, kNan}, {200.0f, 3.0f, 1}},
        {"mono 0.5 is off", {200.0f, 3.0f, 0.5f}, {200.0f, 3.0f, 0}},
        {"mono 7 is on", {200.0f, 3.0f, 7.0f}, {200.0f, 3.0f, 1}},
        {"unconnected", {}, {122.0f, 0.0f, 1}, true},
    };
    Buffers in(2);
    in[0] = testsignal::noise(4096, 0.5f, 3);
    in[1] = testsignal::noise(4096, 0.5f, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nutmeg given(44100, c.given), same(44100, c.same);
        if (c.disconnect) given.disconnectControls();
        const Buffers a = given.process(in, 1000), b = same.process(in, 1000);
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(std::memcmp(a[ch].data(), b[ch].data(), 4096 * sizeof(float)), 0);
    }
}

// A NaN or infinite sample on the left enters the filters as 0: the left
// output is that of a 0 there, the right (mono off) untouched; the next block
// is finite.
TEST(NutmegModule, NonFiniteSampleStaysOnItsChannel) {
    for (float bad : {kNan, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        Buffers in(2), zeroed;
        in[0] = testsignal::noise(2048, 0.5f, 5);
        in[1] = testsignal::noise(2048, 0.5f, 6);
        in[0][100] = 0.0f;
        zeroed = in;
        in[0][100] = bad;
        Nutmeg m(48000, {80.0f, 4.0f, 0.0f}), reference(48000, {80.0f, 4.0f, 0.0f});
        const Buffers a = m.process(in, 512), b = reference.process(zeroed, 512);
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(std::memcmp(a[ch].data(), b[ch].data(), 2048 * sizeof(float)), 0);
    }
}

// With the right output unconnected a run leaves every state as it was; a
// run of no frames changes nothing audible either; activate starts afresh.
TEST(NutmegModule, LifecycleKeepsOrClearsStates) {
    Buffers in(2);
    in[0] = testsignal::noise(1024, 0.5f, 7);
    in[1] = testsignal::noise(1024, 0.5f, 8);
    Nutmeg m(48000, {60.0f, -6.0f, 1.0f}), reference(48000, {60.0f, -6.0f, 1.0f});
    std::vector<float> first(512), scratch(512, 0.25f);
    m.run(in[0].data(), in[1].data(), first.data(), scratch.data(), 512);
    reference.run(in[0].data(), in[1].data(), first.data(), scratch.data(), 512);
    m.d->connectPort(m.h, kNutmegOutputR, nullptr);
    m.d->run(m.h, 512);
    m.run(in[0].data(), in[1].data(), first.data(), scratch.data(), 0);
    std::vector<float> aL(512), aR(512), bL(512), bR(512);
    m.run(in[0].data() + 512, in[1].data() + 512, aL.data(), aR.data(), 512);
    reference.run(in[0].data() + 512, in[1].data() + 512, bL.data(), bR.data(), 512);
    EXPECT_EQ(aL, bL);
    EXPECT_EQ(aR, bR);

    m.activate();
    Nutmeg fresh(48000, {60.0f, -6.0f, 1.0f});
    m.run(in[0].data(), in[1].data(), aL.data(), aR.data(), 512);
    fresh.run(in[0].data(), in[1].data(), bL.data(), bR.data(), 512);
    EXPECT_EQ(aL, bL);
    EXPECT_EQ(aR, bR);
}

// Input far beyond any real signal may spoil its own block, never the next.
TEST(NutmegModule, HugeInputLastsOneBlock) {
    for (float scale : {1e20f, std::numeric_limits<float>::max()}) {
        SCOPED_TRACE(scale);
        Nutmeg m(48000, {30.0f, 8.0f, 1.0f});
        Buffers loud(2);
        loud[0] = testsignal::noise(512, scale, 9);
        loud[1] = testsignal::noise(512, scale, 10);
        m.process(loud, 512);
        Buffers quiet(2);
        quiet[0] = testsignal::noise(4096, 0.5f, 11);
        quiet[1] = testsignal::noise(4096, 0.5f, 12);
        const Buffers out = m.process(quiet, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (float y : out[ch]) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 10.0f) << y;
    }
}

}  // namespace
