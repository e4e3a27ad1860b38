// The qv_alder module without a host: ports, routing (serial and parallel,
// left/right and mid/side), gains, the exact copies, limits and hygiene.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <vector>

#include "module_rig.h"
#include "qv/module_host.h"
#include "qv_alder/alder_design.h"
#include "qv_alder/qv_alder.h"

namespace ladspa = qv::ladspa;
using dyntest::ModuleRig;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Alder : ModuleRig {
    explicit Alder(unsigned long rate = 48000) : ModuleRig(qv_alder_descriptor(0), rate) {}
    // Band b (1..24) switched on with the given type, frequency and gain.
    Alder& band(int b, int type, float frequency, float gain = 0.0f, float q = 1.0f) {
        (*this)[alder_band_port(b, kAlderType)] = static_cast<float>(type);
        (*this)[alder_band_port(b, kAlderFrequency)] = frequency;
        (*this)[alder_band_port(b, kAlderGain)] = gain;
        (*this)[alder_band_port(b, kAlderQ)] = q;
        (*this)[alder_band_port(b, kAlderOn)] = 1.0f;
        return *this;
    }
    Alder& set(int b, AlderBandControl c, float v) {
        (*this)[alder_band_port(b, c)] = v;
        return *this;
    }
};

// Amplitude ratio, per channel, of a sine at f Hz (a divisor of the rate)
// after it settled: the left input has amplitude `left`, the right `right`.
std::pair<double, double> sineGain(Alder& rig, double f, float left = 0.1f, float right = 0.1f) {
    const unsigned long period = static_cast<unsigned long>(std::lround(static_cast<double>(rig.fs) / f));
    const unsigned long frames = 48000;
    auto sine = [&](unsigned long i, int ch) {
        return (ch ? right : left) * static_cast<float>(std::sin(2.0 * kPi * static_cast<double>(i % period) / period));
    };
    std::vector<std::vector<float>> in(2, std::vector<float>(frames));
    for (unsigned long i = 0; i < frames; ++i) {
        in[0][i] = sine(i, 0);
        in[1][i] = sine(i, 1);
    }
    const auto y = rig.process(in, 256);
    // Correlation over the last 100 whole periods.
    double gains[2];
    for (int ch = 0; ch < 2; ++ch) {
        double re = 0.0, im = 0.0;
        const unsigned long n = 100 * period;
        for (unsigned long i = frames - n; i < frames; ++i) {
            const double phase = 2.0 * kPi * static_cast<double>(i % period) / period;
            re += y[ch][i] * std::sin(phase);
            im += y[ch][i] * std::cos(phase);
        }
        gains[ch] = 2.0 * std::hypot(re, im) / static_cast<double>(n) / std::fabs(ch ? right : left);
    }
    return {gains[0], gains[1]};
}

std::vector<std::vector<float>> noiseBlock(size_t frames, float amplitude, unsigned seed) {
    return {testsignal::noise(frames, amplitude, seed), testsignal::noise(frames, amplitude, seed + 7)};
}

TEST(AlderModule, Descriptor) {
    const ladspa::Descriptor* d = qv_alder_descriptor(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(qv_alder_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515607u);
    EXPECT_STREQ(d->label, "qv_alder");
    EXPECT_STREQ(d->name, "QV Alder");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_STREQ(d->copyright, "Prototype");
    EXPECT_EQ(d->properties, 4);
    ASSERT_EQ(d->portCount, 249u);
    EXPECT_TRUE(d->instantiate && d->connectPort && d->activate && d->run && d->cleanup);
    EXPECT_FALSE(d->runAdding || d->setRunAddingGain || d->deactivate);

    struct Row {
        unsigned long port;
        const char* name;
        float lower, upper, defaultValue;
        int extraHints;  // toggled, integer, logarithmic bits
    };
    const Row rows[] = {
        {4, "Input Gain (dB)", -36, 12, 0, 0},
        {5, "Output Gain (dB)", -36, 12, 0, 0},
        {6, "Mid/Side", 0, 1, 0, ladspa::kHintToggled},
        {7, "Parallel", 0, 1, 0, ladspa::kHintToggled},
        {8, "Bypass", 0, 1, 0, ladspa::kHintToggled},
        {9, "Band 1 Frequency (Hz)", 20, 20000, 632.456f, ladspa::kHintLogarithmic},
        {10, "Band 1 Gain (dB)", -20, 20, 0, 0},
        {11, "Band 1 Q", 0.3f, 10.3f, 1, 0},
        {12, "Band 1 Type", 0, 4, 4, ladspa::kHintInteger},
        {13, "Band 1 On", 0, 1, 0, ladspa::kHintToggled},
        {14, "Band 1 Bypass", 0, 1, 0, ladspa::kHintToggled},
        {15, "Band 1 Bell Shape", 0, 8, 0, ladspa::kHintInteger},
        {16, "Band 1 Filter Type", 0, 5, 0, ladspa::kHintInteger},
        {17, "Band 1 Rolloff", 0, 8, 0, ladspa::kHintInteger},
        {18, "Band 1 Stereo Position", 0, 2, 2, ladspa::kHintInteger},
        {99, "Band 10 Frequency (Hz)", 20, 20000, 632.456f, ladspa::kHintLogarithmic},
        {245, "Band 24 Bell Shape", 0, 8, 0, ladspa::kHintInteger},
        {248, "Band 24 Stereo Position", 0, 2, 2, ladspa::kHintInteger},
    };
    for (unsigned long p = 0; p < 4; ++p) EXPECT_EQ(d->portDescriptors[p], p < 2 ? 0x9 : 0xA);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ladspa::RangeHint& h = d->portRangeHints[r.port];
        EXPECT_STREQ(d->portNames[r.port], r.name);
        EXPECT_EQ(d->portDescriptors[r.port], 0x5);
        EXPECT_EQ(h.hintDescriptor & 0x3, 0x3);
        EXPECT_EQ(h.hintDescriptor & 0x34, r.extraHints);
        EXPECT_EQ(h.lowerBound, r.lower);
        EXPECT_EQ(h.upperBound, r.upper);
        EXPECT_NEAR(qv::portDefault(h), r.defaultValue, 1e-3);
    }
    EXPECT_EQ(qv_alder_instantiate(d, 0), nullptr);
}

// All bands off and 0 dB: an exact copy, in place too; a band that is on
// but flat changes nothing either.
TEST(AlderModule, DefaultsAreAnExactCopy) {
    Alder rig;
    dyntest::expectBitExactPassThrough(rig);
    rig.band(3, kAlderBell, 1000.0f, 0.0f);
    dyntest::expectBitExactPassThrough(rig);
    std::vector<float> l = testsignal::noise(300, 0.8f, 3), r = testsignal::noise(300, 0.8f, 4);
    const std::vector<float> l0 = l, r0 = r;
    rig.run(l.data(), r.data(), l.data(), r.data(), 300);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

// -6 dB in with no band: processed, each sample times 10^(-6/20) in double
// precision, then rounded once.
TEST(AlderModule, InputGainWithoutBands) {
    Alder rig;
    rig[kAlderInputGain] = -6.0f;
    const auto in = noiseBlock(500, 1.0f, 11);
    const auto out = rig.process(in, 128);
    const double g = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_EQ(out[0][i], static_cast<float>(g * in[0][i])) << i;
        ASSERT_EQ(out[1][i], static_cast<float>(g * in[1][i])) << i;
    }
}

// The global Bypass copies the input bit for bit, whatever the bands do;
// switched off, the bands filter again from silence.
TEST(AlderModule, BypassIsAnExactCopy) {
    Alder rig, fresh;
    for (Alder* a : {&rig, &fresh}) a->band(1, kAlderBell, 1000.0f, 12.0f).band(2, kAlderHighPass, 200.0f).set(2, kAlderRolloff, 4);
    rig[kAlderInputGain] = -3.0f;
    fresh[kAlderInputGain] = -3.0f;
    rig.process(noiseBlock(1024, 0.5f, 1), 256);
    rig[kAlderBypassPort] = 1.0f;
    dyntest::expectBitExactPassThrough(rig);
    rig[kAlderBypassPort] = 0.0f;
    const auto in = noiseBlock(1024, 0.5f, 2);
    EXPECT_EQ(rig.process(in, 256), fresh.process(in, 256));
    EXPECT_NE(rig.process(in, 256)[0], in[0]);
}

// The output does not depend on how the host cuts the signal into blocks,
// with every band on (a cascade of 58 sections, longer than some blocks),
// mixed stereo positions, left/right or mid/side, serial or parallel. (Only
// a state flushed below 1e-30 at a block's end could move it; none is here,
// and states are kept in double precision across blocks.)
TEST(AlderModule, BlockSizeDoesNotMatter) {
    const size_t frames = 3000;
    const auto in = noiseBlock(frames, 0.7f, 51);
    for (float midSide : {0.0f, 1.0f}) {
        for (float parallel : {0.0f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << "mid/side " << midSide << " parallel " << parallel);
            std::vector<std::vector<float>> reference;
            for (unsigned long block : {3000ul, 1ul, 7ul, 57ul, 58ul, 256ul, 257ul}) {
                Alder rig;
                rig[kAlderMidSide] = midSide;
                rig[kAlderParallel] = parallel;
                for (int b = 1; b <= kAlderBands; ++b) {
                    rig.band(b, b % 5, 40.0f * static_cast<float>(b), static_cast<float>(b % 7) - 3.0f, 0.5f + 0.3f * static_cast<float>(b));
                    rig.set(b, kAlderRolloff, static_cast<float>(b % 9)).set(b, kAlderFilterType, static_cast<float>(b % 6));
                    rig.set(b, kAlderStereoPosition, static_cast<float>(b % 3));
                }
                const auto out = rig.process(in, block);
                if (reference.empty()) {
                    reference = out;
                } else {
                    EXPECT_EQ(out, reference) << block;
                }
            }
        }
    }
}

// Two +6 dB bells at 1 kHz: in series +12 dB; in parallel each sees the same
// input and their differences add, 1 + 2 (10^(6/20) - 1) (+9.5 dB). A single
// bell after a high-pass is the same either way: the bell reads the
// high-passed signal.
TEST(AlderModule, SerialAndParallelBells) {
    const double g6 = std::pow(10.0, 6.0 / 20.0);
    Alder serial, parallel;
    for (Alder* a : {&serial, &parallel}) a->band(1, kAlderBell, 1000.0f, 6.0f).band(5, kAlderBell, 1000.0f, 6.0f, 3.0f);
    parallel[kAlderParallel] = 1.0f;
    EXPECT_NEAR(sineGain(serial, 1000.0).first, g6 * g6, 1e-4);
    const auto p = sineGain(parallel, 1000.0);
    EXPECT_NEAR(p.first, 1.0 + 2.0 * (g6 - 1.0), 1e-4);
    EXPECT_NEAR(p.second, 1.0 + 2.0 * (g6 - 1.0), 1e-4);

    Alder hpSerial, hpParallel;
    for (Alder* a : {&hpSerial, &hpParallel}) {
        a->band(2, kAlderBell, 3000.0f, -9.0f, 2.0f).band(7, kAlderHighPass, 2500.0f).set(7, kAlderRolloff, 8);
    }
    hpParallel[kAlderParallel] = 1.0f;
    const auto in = noiseBlock(4096, 0.5f, 5);
    const auto a = hpSerial.process(in, 512), b = hpParallel.process(in, 512);
    for (size_t i = 0; i < in[0].size(); ++i) ASSERT_NEAR(a[0][i], b[0][i], 1e-6) << i;
}

// Stereo Position picks the channel: Right/Side under Mid/Side filters only
// the side, so a pure mid signal passes exactly and a pure side one gets the
// bell's gain; Left/Mid without Mid/Side leaves the right channel exact.
TEST(AlderModule, StereoPositions) {
    const double g12 = std::pow(10.0, 12.0 / 20.0);
    Alder side;
    side.band(1, kAlderBell, 1000.0f, 12.0f).set(1, kAlderStereoPosition, 1);
    side[kAlderMidSide] = 1.0f;
    const auto mid = noiseBlock(2048, 0.5f, 9);
    const std::vector<std::vector<float>> midIn{mid[0], mid[0]};
    EXPECT_EQ(side.process(midIn, 256), midIn);
    const auto sideGain = sineGain(side, 1000.0, 0.1f, -0.1f);
    EXPECT_NEAR(sideGain.first, g12, 1e-4);
    EXPECT_NEAR(sideGain.second, g12, 1e-4);

    Alder left;
    left.band(1, kAlderBell, 1000.0f, 12.0f).set(1, kAlderStereoPosition, 0);
    const auto in = noiseBlock(2048, 0.5f, 10);
    const auto out = left.process(in, 256);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_NE(out[0], in[0]);
    EXPECT_NEAR(sineGain(left, 1000.0).first, g12, 1e-4);
}

// Switching Mid/Side restarts every band from silence: a ringing bell goes
// quiet at once, where without the switch it still rings.
TEST(AlderModule, MidSideSwitchCutsTheRing) {
    Alder switched, kept;
    for (Alder* a : {&switched, &kept}) a->band(4, kAlderBell, 100.0f, 20.0f, 10.3f);
    std::vector<std::vector<float>> impulse(2, std::vector<float>(256, 0.0f));
    impulse[0][0] = impulse[1][0] = 0.5f;
    const std::vector<std::vector<float>> silence(2, std::vector<float>(256, 0.0f));
    switched.process(impulse, 256);
    kept.process(impulse, 256);
    switched[kAlderMidSide] = 1.0f;
    EXPECT_EQ(switched.process(silence, 256), silence);
    const auto ring = kept.process(silence, 256);
    EXPECT_GT(std::fabs(ring[0][0]), 1e-3f);
}

// Outputs stay within +-16 and a non-finite result is written as 0; the
// states a non-finite input leaves are cleared at the block's end, so the
// next block is what a fresh instance makes of it.
TEST(AlderModule, LimitsAndRecovery) {
    Alder loud;
    loud[kAlderInputGain] = 12.0f;
    auto big = std::vector<std::vector<float>>{std::vector<float>(64, 10.0f), std::vector<float>(64, -10.0f)};
    const auto limited = loud.process(big, 64);
    EXPECT_EQ(limited[0], std::vector<float>(64, 16.0f));
    EXPECT_EQ(limited[1], std::vector<float>(64, -16.0f));

    for (float bad : {kNan, kInf, -kInf, 3.4e38f}) {
        const bool nonFinite = !std::isfinite(bad);
        SCOPED_TRACE(bad);
        Alder rig, fresh;
        for (Alder* a : {&rig, &fresh}) {
            a->band(1, kAlderBell, 1000.0f, 12.0f, 4.0f).band(2, kAlderLowPass, 5000.0f).set(2, kAlderRolloff, 8);
            a->band(3, kAlderHighShelf, 8000.0f, -6.0f);
            (*a)[kAlderMidSide] = 1.0f;
        }
        auto in = noiseBlock(256, 0.5f, 21);
        in[0][100] = bad;
        const auto out = rig.process(in, 256);
        for (int ch = 0; ch < 2; ++ch) {
            for (float y : out[ch]) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 16.0f);
        }
        if (std::isnan(bad)) {
            EXPECT_EQ(out[0][100], 0.0f);
        }
        // Non-finite states are all cleared, so the next block is a fresh
        // start; after the largest finite input the filters ring down from
        // what stayed below 1e10 and meet a fresh instance once that decayed.
        const auto next = noiseBlock(8192, 0.5f, 22);
        const auto a = rig.process(next, 512), b = fresh.process(next, 512);
        for (int ch = 0; ch < 2; ++ch) {
            for (float y : a[ch]) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 16.0f);
        }
        if (nonFinite) {
            EXPECT_EQ(a, b);
        } else {
            for (size_t i = 8192 - 512; i < 8192; ++i) ASSERT_NEAR(a[0][i], b[0][i], 1e-6) << i;
        }
    }
}

// A decaying tail ends in exact zeros: states below 1e-30 are flushed.
TEST(AlderModule, TailsEndInZeros) {
    Alder rig;
    rig.band(1, kAlderBell, 40.0f, 20.0f, 10.3f).band(2, kAlderHighPass, 30.0f).set(2, kAlderRolloff, 8);
    // Slowest decay: the +20 dB bell's poles have Q 10.3 x 0.313841 x 10^(20/40)
    // = 10.2 at 40 Hz, a time constant of 81 ms: 1e-30 after about 5.6 s.
    rig.set(2, kAlderFilterType, kAlderButterworth);
    rig.process(noiseBlock(4096, 1.0f, 31), 512);
    const std::vector<std::vector<float>> silence(2, std::vector<float>(48000 * 7, 0.0f));
    const auto out = rig.process(silence, 4096);
    EXPECT_EQ(std::vector<float>(out[0].end() - 4096, out[0].end()), std::vector<float>(4096, 0.0f));
}

// A control change takes effect at the next block however the host connected
// the ports: to one array in port order, or each to a float of its own (every
// other one of an array, the last port first); and one port is reconnected to
// another float between blocks. Block for block, the output is that of a rig
// that gets the same changes.
TEST(AlderModule, ControlChangesReachTheBands) {
    const ladspa::Descriptor* d = qv_alder_descriptor(0);
    for (bool oneArray : {true, false}) {
        SCOPED_TRACE(oneArray ? "one array" : "scattered");
        Alder rig;
        ladspa::Handle h = d->instantiate(d, 48000);
        ASSERT_TRUE(h);
        std::vector<float> values(2 * kAlderPortCount);
        auto value = [&](unsigned long port) -> float& {
            return oneArray ? values[port] : values[2 * (kAlderPortCount - 1 - port)];
        };
        for (unsigned long p = kAlderInputGain; p < kAlderPortCount; ++p) {
            value(p) = rig[p];
            d->connectPort(h, p, &value(p));
        }
        d->activate(h);
        // Sets a control of the module and the rig alike.
        auto set = [&](unsigned long port, float v) { value(port) = rig[port] = v; };
        float moved = 0.0f;
        const std::function<void()> changes[] = {
            [] {},
            [&] {
                set(alder_band_port(1, kAlderFrequency), 1000.0f);
                set(alder_band_port(1, kAlderGain), 9.0f);
                set(alder_band_port(1, kAlderOn), 1.0f);
            },
            [&] { set(alder_band_port(1, kAlderGain), -4.0f); },
            [&] {
                set(kAlderMidSide, 1.0f);
                set(alder_band_port(1, kAlderStereoPosition), 1.0f);
            },
            [&] {
                moved = 7.0f;
                d->connectPort(h, alder_band_port(1, kAlderGain), &moved);
                rig[alder_band_port(1, kAlderGain)] = 7.0f;
            },
            [&] { moved = rig[alder_band_port(1, kAlderGain)] = -2.0f; },
            [&] { set(kAlderParallel, 1.0f); },
            [] {},
        };
        unsigned block = 0;
        for (const auto& change : changes) {
            SCOPED_TRACE(block);
            change();
            const auto in = noiseBlock(300, 0.5f, 60 + block++);
            std::vector<float> outL(300), outR(300);
            d->connectPort(h, kAlderInputL, const_cast<float*>(in[0].data()));
            d->connectPort(h, kAlderInputR, const_cast<float*>(in[1].data()));
            d->connectPort(h, kAlderOutputL, outL.data());
            d->connectPort(h, kAlderOutputR, outR.data());
            d->run(h, 300);
            const auto expected = rig.process(in, 300);
            EXPECT_EQ(outL, expected[0]);
            EXPECT_EQ(outR, expected[1]);
        }
        d->cleanup(h);
    }
}

// A control that is unconnected or not finite reads as the band's default;
// others are clamped to the port's range and rounded where integer.
TEST(AlderModule, ControlFallbacksAndRounding) {
    const auto in = noiseBlock(1024, 0.5f, 41);
    struct Case {
        const char* what;
        AlderBandControl control;
        float odd, equivalent;
    };
    const Case cases[] = {
        {"type NaN is a bell", kAlderType, kNan, 4.0f},
        {"type 2.6 is a high shelf", kAlderType, 2.6f, 3.0f},
        {"frequency infinite is the default", kAlderFrequency, kInf, 632.456f},
        {"frequency above the range", kAlderFrequency, 1e6f, 20000.0f},
        {"gain below the range", kAlderGain, -99.0f, -20.0f},
        {"stereo NaN is both", kAlderStereoPosition, kNan, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Alder odd, plain;
        for (Alder* a : {&odd, &plain}) a->band(6, kAlderBell, 2000.0f, 7.0f);
        odd.set(6, c.control, c.odd);
        plain.set(6, c.control, c.equivalent);
        EXPECT_EQ(odd.process(in, 256), plain.process(in, 256));
    }
    Alder unconnected, plain;
    unconnected.disconnect(alder_band_port(1, kAlderFrequency));
    unconnected.set(1, kAlderOn, 1.0f).set(1, kAlderGain, 5.0f);
    plain.set(1, kAlderOn, 1.0f).set(1, kAlderGain, 5.0f).set(1, kAlderFrequency, 632.456f);
    EXPECT_EQ(unconnected.process(in, 256), plain.process(in, 256));
}

}  // namespace
