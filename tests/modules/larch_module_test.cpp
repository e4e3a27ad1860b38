// The qv_larch module without a host: its descriptor and line sizing, each
// mode over time against a double-precision model of its design, the Phaser
// against its transfer function, control decoding, and samples that are not
// finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "module_rig.h"
#include "qv_larch/qv_larch.h"

namespace ladspa = qv::ladspa;

namespace {

using Channels = std::vector<std::vector<float>>;
using Knobs = std::array<float, 4>;  // P1..P4 as the ports take them, 0..100

constexpr double kTwoPi = 6.283185307179586;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// How far an oscillator value computed in float may be from the sine of its
// float phase: 2 pi x phase rounds within 2.4e-7 (and 2 pi itself is 1.7e-7
// off), the sine within about 1e-7.
constexpr double kSineError = 1e-6;

// One module at a rate, its mode and knobs connected.
struct Larch : dyntest::ModuleRig {
    Larch(unsigned long rate, float mode, const Knobs& knobs) : ModuleRig(qv_larch_descriptor(0), rate) {
        set(mode, knobs);
    }
    void set(float mode, const Knobs& knobs) {
        (*this)[kLarchMode] = mode;
        for (unsigned long k = 0; k < 4; ++k) (*this)[kLarchP1 + k] = knobs[k];
    }
    using ModuleRig::run;
    Channels run(const Channels& in, unsigned long block) { return process(in, block); }
};

Channels silence(size_t frames) { return Channels(2, std::vector<float>(frames, 0.0f)); }

Channels impulse(size_t frames) {
    Channels c = silence(frames);
    c[0][0] = c[1][0] = 1.0f;
    return c;
}

// Two sines per channel, peaks near 0.5: smooth enough that a delay read a
// hundredth of a sample off changes an output by less than 1e-4.
Channels sines(size_t frames, double fs) {
    Channels c = silence(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / fs;
        c[0][i] = static_cast<float>(0.3 * std::sin(kTwoPi * 440.0 * t) + 0.2 * std::sin(kTwoPi * 2900.0 * t));
        c[1][i] = static_cast<float>(0.3 * std::sin(kTwoPi * 300.0 * t + 1.0) + 0.2 * std::sin(kTwoPi * 3700.0 * t));
    }
    return c;
}

// The design in double precision, except for the oscillators' phases: they
// are floats in the design, stepped by phase = frac(phase + r), and their
// rounding drifts systematically (up to 2^-25 cycles a step in the same
// direction, 0.17 samples of an 8 Hz Chorus sweep after 5000 frames), so the
// model steps float phases too. Knob p = P / 100; the main oscillator's sine
// before the frame's step on the left, its cosine after it on the right.
struct Model {
    double fs;
    int mode;
    double p1, p2, p3, p4;
    std::vector<float> mainPhase, vibratoPhase;  // before each frame, one past the last

    // The oscillators start at phases `main` and `vibrato`: 0 in a new
    // instance, or where an earlier mode left them.
    Model(double rate, int m, const Knobs& k, size_t frames, float main = 0.0f, float vibrato = 0.0f)
        : fs(rate), mode(m), p1(k[0] / 100.0), p2(k[1] / 100.0), p3(k[2] / 100.0), p4(k[3] / 100.0) {
        mainPhase = phases(mainRate(), frames + 1, main);
        vibratoPhase = phases(vibratoRate(), frames + 1, vibrato);
    }
    // Cycles per sample: the main oscillator 0.3 .. 15 Hz in Tremolo, held
    // in Bit Grunger, 0.05 .. 8 Hz otherwise; the vibrato 2 .. 10 Hz, set by
    // P3 in the delay modes and by P1 in every other.
    float mainRate() const {
        if (mode == kLarchBitGrunger) return 0.0f;
        return static_cast<float>(mode == kLarchTremolo ? 0.3 * std::pow(50.0, p1) / fs : 0.05 * std::pow(160.0, p1) / fs);
    }
    float vibratoRate() const {
        const bool delay = mode == kLarchChorus || mode == kLarchFlanger;
        return static_cast<float>(2.0 * std::pow(5.0, delay ? p3 : p1) / fs);
    }
    static std::vector<float> phases(float rate, size_t count, float start = 0.0f) {
        std::vector<float> phase(count);
        float p = start;
        for (float& x : phase) {
            x = p;
            p = p + rate;
            p = p - std::floor(p);
        }
        return phase;
    }
    // The oscillator value of channel ch at frame n.
    double w(int ch, size_t n) const {
        return ch == 0 ? std::sin(kTwoPi * mainPhase[n]) : std::cos(kTwoPi * mainPhase[n + 1]);
    }
    double vibrato(size_t n) const { return std::sin(kTwoPi * vibratoPhase[n]); }

    // Chorus and Flanger: D = fs (u + t d + v s2), linear interpolation of
    // the line before the frame's write.
    double delay(int ch, size_t n) const {
        const bool chorus = mode == kLarchChorus;
        const double u = chorus ? 0.012 : 0.002, t = (chorus ? 0.008 : 0.003) * p2, v = 0.0015 * p4;
        return fs * (u + t * (0.5 + 0.5 * w(ch, n)) + v * vibrato(n));
    }
    std::vector<double> delayed(int ch, const std::vector<float>& x) const {
        std::vector<double> line(x.size(), 0.0), y(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            const double d = delay(ch, n);
            const auto i = static_cast<size_t>(d);
            const double f = d - static_cast<double>(i);
            const double a = n >= i ? line[n - i] : 0.0, b = n >= i + 1 ? line[n - i - 1] : 0.0;
            const double echo = a * (1.0 - f) + b * f;
            line[n] = x[n] + (mode == kLarchFlanger ? 0.5 * echo : 0.0);
            y[n] = 0.5 * (x[n] + echo);
        }
        return y;
    }

    // Phaser: four first-order all-passes at fc = min(200 x 20^p4 x
    // 2^(2 p3 w), 0.45 fs), the chain's last output fed back by 0.9 p2.
    double allPassCoefficient(double w) const {
        const double fc = std::min(200.0 * std::pow(20.0, p4) * std::pow(2.0, 2.0 * p3 * w), 0.45 * fs);
        const double t = std::tan(M_PI * fc / fs);
        return (t - 1.0) / (t + 1.0);
    }
    std::vector<double> phased(int ch, const std::vector<float>& x) const {
        std::vector<double> y(x.size());
        double s[4] = {0, 0, 0, 0}, fb = 0.0;
        for (size_t n = 0; n < x.size(); ++n) {
            const double k = allPassCoefficient(w(ch, n));
            double u = x[n] + 0.9 * p2 * fb;
            for (double& state : s) {
                const double out = k * u + state;
                state = u - k * out;
                u = out;
            }
            fb = u;
            y[n] = 0.5 * (x[n] + u);
        }
        return y;
    }
};

// Every frame from `from` on within `tolerance` of the model's output.
void expectNear(const std::vector<float>& out, const std::vector<double>& model, size_t from, double tolerance) {
    double worst = 0.0;
    size_t at = from;
    for (size_t n = from; n < out.size(); ++n) {
        const double e = std::fabs(out[n] - model[n]);
        if (!(e <= worst)) {
            worst = e;
            at = n;
        }
    }
    EXPECT_LE(worst, tolerance) << "at frame " << at << ": " << out[at] << " against " << model[at];
}

TEST(LarchModule, Descriptor) {
    const ladspa::Descriptor* d = qv_larch_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qv_larch_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515625ul);
    EXPECT_STREQ(d->label, "qv_larch");
    EXPECT_EQ(d->properties, 0);
    EXPECT_STREQ(d->name, "QV Larch");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_STREQ(d->copyright, "QV OS");
    EXPECT_EQ(d->implementationData, nullptr);
    ASSERT_EQ(d->portCount, 9ul);
    const char* names[9] = {"In L", "In R", "Out L", "Out R", "Mode", "P1", "P2", "P3", "P4"};
    const int kinds[9] = {0x9, 0x9, 0xA, 0xA, 0x5, 0x5, 0x5, 0x5, 0x5};
    for (int p = 0; p < 9; ++p) {
        SCOPED_TRACE(names[p]);
        EXPECT_STREQ(d->portNames[p], names[p]);
        EXPECT_EQ(d->portDescriptors[p], kinds[p]);
        const ladspa::RangeHint& hint = d->portRangeHints[p];
        // Bounded controls without default bits; Mode an integer.
        const int expected = p < 4 ? 0 : (p == 4 ? 0x3 | 0x20 : 0x3);
        EXPECT_EQ(hint.hintDescriptor, expected);
        EXPECT_EQ(hint.lowerBound, 0.0f);
        EXPECT_EQ(hint.upperBound, p < 4 ? 0.0f : (p == 4 ? 5.0f : 100.0f));
    }
    EXPECT_TRUE(d->instantiate && d->connectPort && d->run);
    EXPECT_EQ(d->activate, nullptr);  // oscillators, filters and lines run on across resets
    EXPECT_EQ(d->runAdding, nullptr);
    EXPECT_EQ(d->setRunAddingGain, nullptr);
    EXPECT_EQ(d->deactivate, nullptr);
    EXPECT_EQ(d->cleanup, &qv_larch_cleanup);  // the lines are an allocation of their own
}

TEST(LarchModule, LinesHoldTheLongestChorusDelayAndRateZeroIsRefused) {
    // The longest delay is fs x 21.5 ms; 4096 samples hold it with the
    // interpolation's next sample up to 190 kHz.
    const struct {
        unsigned long rate;
        std::uint32_t length;
    } cases[] = {{1, 4096},      {8000, 4096},   {44100, 4096},
                 {48000, 4096},  {96000, 4096},  {190000, 4096},  // 4085 samples
                 {192000, 8192},                                  // 4128
                 {384000, 16384}};                                // 8256
    const ladspa::Descriptor* d = qv_larch_descriptor(0);
    for (const auto& c : cases) {
        EXPECT_EQ(larch_line_length(c.rate), c.length) << c.rate;
        ladspa::Handle h = d->instantiate(d, c.rate);
        EXPECT_NE(h, nullptr) << c.rate;
        d->cleanup(h);
    }
    // Rate 0 would divide by zero in every oscillator rate.
    EXPECT_EQ(larch_line_length(0), 0u);
    EXPECT_EQ(d->instantiate(d, 0), nullptr);
    if (sizeof(unsigned long) > 4) {
        // 2^40 Hz: 2.4e10 samples, beyond any line of 2^31.
        const unsigned long huge = static_cast<unsigned long>(std::uint64_t{1} << 40);
        EXPECT_EQ(larch_line_length(huge), 0u);
        EXPECT_EQ(d->instantiate(d, huge), nullptr);
    }
    d->cleanup(nullptr);  // tolerated, as free is
}

TEST(LarchModule, UnconnectedAudioIsNeverTouched) {
    const ladspa::Descriptor* d = qv_larch_descriptor(0);
    ladspa::Handle h = d->instantiate(d, 48000);
    ASSERT_NE(h, nullptr);
    d->connectPort(h, 99, nullptr);  // past the ports: ignored
    d->run(h, 64);                   // nothing connected
    std::vector<float> in(64, 0.5f), out(64, 9.0f);
    d->connectPort(h, kLarchInputL, in.data());
    d->connectPort(h, kLarchOutputL, out.data());
    d->run(h, 64);  // the right channel missing
    EXPECT_EQ(out[0], 9.0f);
    d->cleanup(h);
}

// Each mode gives the same output whatever the block sizes, and in place.
TEST(LarchModule, BlockSizesAndInPlaceDoNotChangeTheOutput) {
    const Channels in = sines(3000, 48000.0);
    const Knobs knobs = {70, 60, 40, 80};
    for (int mode = 0; mode < 6; ++mode) {
        SCOPED_TRACE(mode);
        Larch whole(48000, static_cast<float>(mode), knobs);
        const Channels expected = whole.run(in, 3000);
        for (unsigned long block : {1ul, 7ul, 256ul, 257ul}) {
            Larch split(48000, static_cast<float>(mode), knobs);
            EXPECT_EQ(split.run(in, block), expected) << block;
        }
        Larch inPlace(48000, static_cast<float>(mode), knobs);
        Channels io = in;
        inPlace.run(io[0].data(), io[1].data(), io[0].data(), io[1].data(), 3000);
        EXPECT_EQ(io, expected);
    }
}

TEST(LarchModule, TremoloGainFollowsTheMainOscillator) {
    // Depth 0: the gain is exactly 1, so the input passes bit for bit.
    Channels in = sines(1000, 48000.0);
    in[0][5] = -0.0f;
    in[1][9] = 1e30f;
    for (float rate : {0.0f, 50.0f, 100.0f}) {
        Larch t(48000, kLarchTremolo, {rate, 0, 50, 50});
        EXPECT_EQ(t.run(in, 1000), in) << rate;
    }

    // Otherwise 1 - p2 (0.5 + 0.5 w), the same on both channels: with depth
    // 100 from 1 down to 0 (one period of 15 Hz, P1 100, is 3200 frames at
    // 48 kHz). The float angle and sine leave w within kSineError.
    const struct {
        float rate, depth;
    } cases[] = {{100, 100}, {100, 50}, {30, 100}, {0, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P1 " << c.rate << " P2 " << c.depth);
        Larch t(48000, kLarchTremolo, {c.rate, c.depth, 50, 50});
        const Channels out = t.run(Channels(2, std::vector<float>(3200, 1.0f)), 512);
        EXPECT_EQ(out[0], out[1]);  // in phase
        const Model m(48000, kLarchTremolo, {c.rate, c.depth, 50, 50}, 3200);
        std::vector<double> gain(3200);
        for (size_t n = 0; n < gain.size(); ++n) gain[n] = 1.0 - m.p2 * (0.5 + 0.5 * m.w(0, n));
        expectNear(out[0], gain, 0, kSineError);
        if (c.rate == 100) {
            EXPECT_NEAR(*std::max_element(out[0].begin(), out[0].end()), 1.0, 1e-6);
            EXPECT_NEAR(*std::min_element(out[0].begin(), out[0].end()), 1.0 - m.p2, 1e-6);
        }
    }
}

TEST(LarchModule, BitGrungerRoundsToSteps) {
    // E = 2^(15 - 14 p1): steps of 2^-15 at P1 0, 2^-8 at 50 (9 bits), 0.5 at 100.
    const struct {
        float p1;
        float step;
    } cases[] = {{0, 0x1p-15f}, {50, 0x1p-8f}, {100, 0.5f}};
    // k + f steps: fractions below a half go down, a half and above go up,
    // mirrored for negative values (halves away from zero).
    const float fractions[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p1);
        Channels in = silence(0);
        std::vector<float> expected;
        for (int k : {0, 1, 2, 37}) {
            for (float f : fractions) {
                for (float sign : {1.0f, -1.0f}) {
                    in[0].push_back(sign * (static_cast<float>(k) + f) * c.step);
                    expected.push_back(sign * (static_cast<float>(k) + (f >= 0.5f ? 1.0f : 0.0f)) * c.step);
                }
            }
        }
        // Values no integer type holds come back as they were.
        for (float x : {1e30f, -1e30f, kInf, -kInf}) {
            in[0].push_back(x);
            expected.push_back(x);
        }
        in[1] = in[0];
        Larch g(48000, kLarchBitGrunger, {c.p1, 50, 50, 50});
        const Channels out = g.run(in, 64);
        EXPECT_EQ(out[0], expected);
        EXPECT_EQ(out[1], expected);
        const Channels nan = g.run(Channels(2, std::vector<float>(3, kNan)), 3);
        EXPECT_TRUE(std::isnan(nan[0][1]) && std::isnan(nan[1][2]));
    }
}

TEST(LarchModule, BitGrungerHoldsTheMainOscillator) {
    // After any time in Bit Grunger, Tremolo starts from phase 0 as a fresh
    // instance does (w = 0: the gain is 1 - p2 / 2 at the first frame).
    const Channels ones(2, std::vector<float>(2000, 1.0f));
    Larch fresh(48000, kLarchTremolo, {100, 100, 50, 50});
    const Channels expected = fresh.run(ones, 2000);
    Larch held(48000, kLarchBitGrunger, {100, 100, 50, 50});
    held.run(sines(5000, 48000.0), 512);
    held.set(kLarchTremolo, {100, 100, 50, 50});
    EXPECT_EQ(held.run(ones, 2000), expected);
    EXPECT_EQ(expected[0][0], 0.5f);
}

TEST(LarchModule, ChorusAtZeroAddsTheInputTwelveMillisecondsLater) {
    // Every knob at 0: D = fs x 12 ms, constant. 48 kHz: 576 samples exactly
    // (the float product rounds to 576), so an impulse gives two taps of 0.5.
    Larch whole(48000, kLarchChorus, {0, 0, 0, 0});
    const Channels out = whole.run(impulse(1500), 100);
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t n = 0; n < out[ch].size(); ++n) {
            const float expected = (n == 0 || n == 576) ? 0.5f : 0.0f;
            ASSERT_EQ(out[ch][n], expected) << "channel " << ch << ", frame " << n;
        }
    }
    // 44.1 kHz: 529.2 samples, shared between taps 529 and 530 as 0.8 and 0.2.
    Larch interpolated(44100, kLarchChorus, {0, 0, 0, 0});
    const Channels split = interpolated.run(impulse(1000), 64);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(split[ch][529], 0.5 * 0.8, 1e-5);
        EXPECT_NEAR(split[ch][530], 0.5 * 0.2, 1e-5);
        EXPECT_EQ(split[ch][528], 0.0f);
        EXPECT_EQ(split[ch][531], 0.0f);
    }
}

TEST(LarchModule, FlangerFeedsHalfTheEchoBack) {
    // No sweep, no vibrato: D = fs x 2 ms = 96 samples at 48 kHz (the float
    // product lands one step, 8e-6, above), and each pass through the line
    // halves the echo: 0.5^k at 96 k.
    Larch f(48000, kLarchFlanger, {50, 0, 50, 0});
    const Channels out = f.run(impulse(96 * 12 + 64), 128);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(out[ch][0], 0.5f);
        for (int k = 1; k <= 12; ++k) {
            EXPECT_NEAR(out[ch][static_cast<size_t>(96 * k)], std::ldexp(1.0, -k), 1e-5) << k;
            EXPECT_NEAR(out[ch][static_cast<size_t>(96 * k + 50)], 0.0, 1e-5) << k;
        }
    }
}

// The delay modes over time against the model: the sweep, the vibrato, the
// right channel's cosine a frame ahead and the lines' length at high rates.
TEST(LarchModule, DelayModesFollowTheirDelayFormula) {
    const struct {
        unsigned long rate;
        int mode;
        Knobs knobs;
        size_t frames;
        double longest;  // at least this delay (samples) is read on the left
    } cases[] = {
        {48000, kLarchChorus, {100, 100, 0, 0}, 6000, 959},     // 8 Hz sweep 576 .. 960
        {48000, kLarchChorus, {40, 60, 70, 100}, 9000, 0},      // sweep and vibrato
        {48000, kLarchFlanger, {100, 100, 50, 100}, 6000, 0},   // with feedback
        {44100, kLarchFlanger, {20, 30, 100, 40}, 9000, 0},
        // 192 kHz: 8 Hz sweep and vibrato (2 x 5^0.861353 = 8) peak together
        // at frame 6000, where the delay reaches fs x 21.5 ms = 4128 samples,
        // longer than 4096.
        {192000, kLarchChorus, {100, 100, 86.1353f, 100}, 8000, 4120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.rate << " Hz, P " << c.knobs[0] << " "
                                        << c.knobs[1] << " " << c.knobs[2] << " " << c.knobs[3]);
        const Model m(static_cast<double>(c.rate), c.mode, c.knobs, c.frames);
        Larch larch(c.rate, static_cast<float>(c.mode), c.knobs);
        const Channels in = sines(c.frames, static_cast<double>(c.rate));
        const Channels out = larch.run(in, 333);
        double longest = 0.0;
        for (size_t n = 0; n < c.frames; ++n) longest = std::max(longest, m.delay(0, n));
        EXPECT_GE(longest, c.longest);
        // w and s2 within kSineError move D by at most fs x 5.5 ms x 1e-6 (1e-3
        // samples at 192 kHz), its float sum by a few units of 2^-24 D, and the
        // input changes by at most 0.1 a sample.
        for (int ch = 0; ch < 2; ++ch) expectNear(out[ch], m.delayed(ch, in[ch]), 0, 2e-4);
    }
}

TEST(LarchModule, PhaserFollowsItsSweptAllPassChain) {
    const struct {
        unsigned long rate;
        Knobs knobs;
    } cases[] = {
        {48000, {100, 0, 100, 50}},   // 8 Hz, +-2 octaves about 894 Hz, no feedback
        {48000, {70, 100, 60, 20}},   // feedback 0.9
        {44100, {0, 50, 100, 100}},   // 4 kHz centre, up to 16 kHz
        {96000, {100, 80, 30, 0}},
        {32000, {100, 50, 100, 100}},  // the top 16 kHz held at 0.45 fs, 14.4 kHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, P " << c.knobs[0] << " " << c.knobs[1] << " "
                                        << c.knobs[2] << " " << c.knobs[3]);
        const Model m(static_cast<double>(c.rate), kLarchPhaser, c.knobs, 8000);
        Larch larch(c.rate, kLarchPhaser, c.knobs);
        const Channels in = sines(8000, static_cast<double>(c.rate));
        const Channels out = larch.run(in, 500);
        // Coefficients from float exp2 and tan, a few units of 2^-24 off, through
        // a chain whose gain feedback 0.9 raises to 10 at most.
        for (int ch = 0; ch < 2; ++ch) expectNear(out[ch], m.phased(ch, in[ch]), 0, 2e-5);
    }
}

// Without sweep the chain is fixed: H = (1 + G) / 2 with G = A / (1 - g z^-1 A),
// A the fourth power of (k + z^-1) / (1 + k z^-1) and g = 0.9 p2. At fc each
// stage turns the phase by 90 degrees, so A = 1 and, without feedback, H = 1.
TEST(LarchModule, PhaserMagnitudeMatchesItsTransferFunction) {
    constexpr double fs = 48000.0;
    const struct {
        float feedback, mid;  // P2, P4
        double frequency;     // a whole number of cycles in 4800 frames
    } cases[] = {
        {0, 50, 890}, {0, 50, 100}, {0, 50, 370}, {0, 50, 2000}, {0, 50, 6000},
        {0, 0, 200},  {0, 0, 80},   {100, 50, 890}, {100, 50, 370}, {100, 0, 1500}, {60, 100, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P2 " << c.feedback << " P4 " << c.mid << " at " << c.frequency << " Hz");
        const Model m(fs, kLarchPhaser, {0, c.feedback, 0, c.mid}, 0);
        const double k = m.allPassCoefficient(0.0);
        const std::complex<double> zInv = std::polar(1.0, -kTwoPi * c.frequency / fs);
        const std::complex<double> a = std::pow((k + zInv) / (1.0 + k * zInv), 4);
        const double gain = std::abs((1.0 + a / (1.0 - 0.9 * m.p2 * zInv * a)) / 2.0);

        Larch larch(48000, kLarchPhaser, {0, c.feedback, 0, c.mid});
        Channels in = silence(48000 + 4800);
        for (size_t n = 0; n < in[0].size(); ++n) {
            in[0][n] = in[1][n] = static_cast<float>(0.5 * std::sin(kTwoPi * c.frequency * static_cast<double>(n) / fs));
        }
        const Channels out = larch.run(in, 512);
        for (int ch = 0; ch < 2; ++ch) {
            double energy = 0.0;
            for (size_t n = 48000; n < out[ch].size(); ++n) energy += static_cast<double>(out[ch][n]) * out[ch][n];
            EXPECT_NEAR(std::sqrt(2.0 * energy / 4800.0), 0.5 * gain, 1e-3 * std::max(1.0, gain)) << ch;
        }
    }
}

TEST(LarchModule, FlyingPanKeepsPowerAndSwingsFullyAtFullWidth) {
    // Width 0: both gains 1.4142 x cos(0.7854) and 1.4142 x sin(0.7854),
    // 0.99999 and 1.00000, at every frame.
    {
        Larch centre(48000, kLarchFlyingPan, {100, 0, 80, 50});
        const Channels out = centre.run(Channels(2, std::vector<float>(3000, 1.0f)), 256);
        for (size_t n = 0; n < out[0].size(); ++n) {
            ASSERT_NEAR(out[0][n], 1.4142 * std::cos(0.7854), 1e-6) << n;
            ASSERT_NEAR(out[1][n], 1.4142 * std::sin(0.7854), 1e-6) << n;
        }
    }
    // Otherwise c = |w|^curve with the sign of w, the gains 1.4142 cos and
    // 1.4142 sin of (c p2 + 1) x 0.7854, one 8 Hz period of 6000 frames. Both
    // gains are monotonic in w, which the float angle and sine leave within
    // kSineError: each gain lies between its values there (a wide range near
    // w = 0 with curves below 1, where |w|^0.25 is steep).
    const struct {
        Knobs knobs;
    } cases[] = {{{100, 100, 50, 0}}, {{100, 100, 0, 0}}, {{100, 100, 100, 0}}, {{100, 40, 70, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P2 " << c.knobs[1] << " P3 " << c.knobs[2]);
        const Model m(48000, kLarchFlyingPan, c.knobs, 6000);
        const double curve = std::pow(2.0, (m.p3 - 0.5) * 4.0);
        const auto angle = [&](double w) {
            w = std::clamp(w, -1.0, 1.0);
            return (std::copysign(std::pow(std::fabs(w), curve), w) * m.p2 + 1.0) * 0.7854;
        };
        Larch pan(48000, kLarchFlyingPan, c.knobs);
        const Channels out = pan.run(Channels(2, std::vector<float>(6000, 1.0f)), 256);
        for (size_t n = 0; n < out[0].size(); ++n) {
            const double low = angle(m.w(0, n) - kSineError), high = angle(m.w(0, n) + kSineError);
            ASSERT_LE(out[0][n], 1.4142 * std::cos(low) + 1e-6) << n;
            ASSERT_GE(out[0][n], 1.4142 * std::cos(high) - 1e-6) << n;
            ASSERT_GE(out[1][n], 1.4142 * std::sin(low) - 1e-6) << n;
            ASSERT_LE(out[1][n], 1.4142 * std::sin(high) + 1e-6) << n;
        }
        if (c.knobs[1] == 100) {  // full swing: one side takes 1.4142, the other nothing
            EXPECT_NEAR(*std::max_element(out[0].begin(), out[0].end()), 1.4142, 1e-4);
            EXPECT_NEAR(*std::min_element(out[0].begin(), out[0].end()), 0.0, 1e-4);
            EXPECT_NEAR(*std::max_element(out[1].begin(), out[1].end()), 1.4142, 1e-4);
            EXPECT_NEAR(*std::min_element(out[1].begin(), out[1].end()), 0.0, 1e-4);
        }
    }
}

TEST(LarchModule, ControlsReadAsTheirNearestValidValue) {
    // Not finite, unconnected or below 0 as 0; P above 100 as 100; Mode plus
    // 0.5 truncated, held to 0..5.
    const struct {
        float mode;
        Knobs knobs;
        float sameMode;
        Knobs sameKnobs;
    } cases[] = {
        {kNan, {kNan, kInf, -kInf, -5}, kLarchPhaser, {0, 0, 0, 0}},
        {kInf, {250, 1e30f, -0.0f, 100}, kLarchPhaser, {100, 100, 0, 100}},
        {-kInf, {30, 40, 50, 60}, kLarchPhaser, {30, 40, 50, 60}},
        {-3, {30, 40, 50, 60}, kLarchPhaser, {30, 40, 50, 60}},
        {0.49f, {30, 40, 50, 60}, kLarchPhaser, {30, 40, 50, 60}},
        {2.5f, {30, 40, 50, 60}, kLarchBitGrunger, {30, 40, 50, 60}},
        {4.49f, {kNan, 400, 50, -1}, kLarchChorus, {0, 100, 50, 0}},
        {4.5f, {30, 40, 50, 60}, kLarchFlanger, {30, 40, 50, 60}},
        {7, {30, 40, 50, 60}, kLarchFlanger, {30, 40, 50, 60}},
        {1e30f, {30, 40, 50, 60}, kLarchFlanger, {30, 40, 50, 60}},
    };
    const Channels in = sines(2000, 48000.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", P " << c.knobs[0] << " " << c.knobs[1] << " "
                                        << c.knobs[2] << " " << c.knobs[3]);
        Larch raw(48000, c.mode, c.knobs);
        Larch same(48000, c.sameMode, c.sameKnobs);
        EXPECT_EQ(raw.run(in, 500), same.run(in, 500));
    }
    Larch unconnected(48000, 0, {0, 0, 0, 0});
    unconnected.disconnectControls();
    Larch zero(48000, kLarchPhaser, {0, 0, 0, 0});
    EXPECT_EQ(unconnected.run(in, 500), zero.run(in, 500));
}

// Both oscillators run in every mode at that mode's rates, the vibrato set
// by P1 outside the delay modes (P3 differs from P1 here, so a vibrato that
// followed P3 would arrive elsewhere): a Chorus that follows 4000 frames of
// another mode starts from the phases they reached, its line still silent.
TEST(LarchModule, TheOscillatorsRunOnThroughEveryMode) {
    constexpr size_t kBefore = 4000, kAfter = 4000;
    const Knobs chorus = {0, 100, 50, 100};  // 8 ms sweep, 1.5 ms vibrato
    const struct {
        int mode;
        Knobs knobs;
    } cases[] = {
        {kLarchPhaser, {30, 50, 90, 50}},     // 0.23 Hz and 3.2 Hz
        {kLarchTremolo, {100, 50, 0, 50}},    // 15 Hz and 10 Hz
        {kLarchFlyingPan, {80, 50, 20, 0}},   // 2.9 Hz and 7.2 Hz
        {kLarchBitGrunger, {60, 0, 10, 0}},   // held, and 5.3 Hz
    };
    const Channels in = sines(kAfter, 48000.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "after mode " << c.mode);
        const Model before(48000, c.mode, c.knobs, kBefore);
        const Model m(48000, kLarchChorus, chorus, kAfter, before.mainPhase[kBefore], before.vibratoPhase[kBefore]);
        Larch larch(48000, static_cast<float>(c.mode), c.knobs);
        larch.run(sines(kBefore, 48000.0), 500);
        larch.set(kLarchChorus, chorus);
        const Channels out = larch.run(in, 500);
        for (int ch = 0; ch < 2; ++ch) expectNear(out[ch], m.delayed(ch, in[ch]), 0, 2e-4);
    }
}

TEST(LarchModule, ModeChangesKeepTheLinesAndTheCounterRunsOn) {
    // An impulse into the Chorus at frame 0, 200 frames later Tremolo at depth
    // 0 for 200 frames, then the Chorus again: the echo still comes 576 frames
    // after the impulse, since the write counter moved on in the Tremolo.
    Larch larch(48000, kLarchChorus, {0, 0, 0, 0});
    Channels out = larch.run(impulse(200), 200);
    larch.set(kLarchTremolo, {0, 0, 0, 0});
    larch.run(silence(200), 200);
    larch.set(kLarchChorus, {0, 0, 0, 0});
    out = larch.run(silence(400), 100);
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t n = 0; n < 400; ++n) EXPECT_EQ(out[ch][n], n == 176 ? 0.5f : 0.0f) << n;
    }
}

// A sample that is not finite, or absurdly large, spoils at most its own
// block: what follows is finite and soon what it would have been had the
// sample been 0 (at once where no state carries it on).
TEST(LarchModule, ABadInputSampleSpoilsOnlyItsBlock) {
    const struct {
        int mode;
        size_t settle;  // frames after the bad block until the outputs agree
        double tolerance;
    } cases[] = {{kLarchPhaser, 24000, 1e-6}, {kLarchTremolo, 0, 0},  {kLarchFlyingPan, 0, 0},
                 {kLarchBitGrunger, 0, 0},    {kLarchChorus, 0, 0},   {kLarchFlanger, 24000, 1e-6}};
    const Knobs knobs = {60, 40, 70, 30};
    for (const auto& c : cases) {
        for (float bad : {kNan, kInf, -kInf, 1e30f}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", sample " << bad);
            Larch larch(48000, static_cast<float>(c.mode), knobs);
            Larch clean(48000, static_cast<float>(c.mode), knobs);
            Channels first = sines(256, 48000.0);
            first[0][100] = first[1][200] = 0.0f;
            clean.run(first, 256);
            first[0][100] = first[1][200] = bad;
            larch.run(first, 256);

            const Channels after = sines(48000, 48000.0);
            const Channels out = larch.run(after, 256);
            const Channels expected = clean.run(after, 256);
            for (int ch = 0; ch < 2; ++ch) {
                for (size_t n = 0; n < out[ch].size(); ++n) {
                    ASSERT_TRUE(std::fabs(out[ch][n]) < 4.0f) << ch << " " << n << " " << out[ch][n];
                    if (n >= c.settle) {
                        ASSERT_NEAR(out[ch][n], expected[ch][n], c.tolerance) << ch << " " << n;
                    }
                }
            }
        }
    }
}

}  // namespace
