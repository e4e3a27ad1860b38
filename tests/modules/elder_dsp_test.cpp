// The restoration chain's own DSP without a host or a stage module: click
// repair, hum notches and their fade, the output blend and the block hygiene.
// The stage between the two passes is a function of the test.
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "dsp_rig.h"
#include "elder/elder_dsp.h"
#include "frequency_response.h"

namespace {

using qv::ElderDsp;
using V = ElderDsp::Values;
using response::kPi;

// Output, Click Sens, Hum, Hum Depth, Low Cut, High Cut, Gate Dial, Gate
// Range, Gate Release, Cleanup, Mix, Residue, Bypass.
constexpr V kNeutral = {0, 0, 0, 100, 20, 16000, -30, 0, 100, 0, 100, 0, 0};

V with(V v, std::initializer_list<std::pair<ElderDsp::Param, float>> changes) {
    for (const auto& [p, value] : changes) v[p] = value;
    return v;
}

using Stage = std::function<void(float* const work[2], int n)>;
const Stage kPassStage = [](float* const[2], int) {};

// The chain's order of work per block: begin, then per sub-block the pass
// before the stage, the copy of what the stage is given, the stage and the
// blend; the hygiene closes the block.
struct Rig {
    ElderDsp dsp;
    V values;
    Rig(const V& v, double fs) : values(v) {
        dsp.sampleRate = fs;
        dsp.reset(v);
    }

    void block(const float* const in[2], float* const out[2], int n, const Stage& stage) {
        dsp.beginBlock(values);
        std::vector<float> raw[2], work[2], pre[2];
        for (int ch = 0; ch < 2; ++ch) {
            raw[ch].resize(static_cast<size_t>(n));
            work[ch].resize(static_cast<size_t>(n));
            pre[ch].resize(static_cast<size_t>(n));
        }
        float* const r[2] = {raw[0].data(), raw[1].data()};
        float* const w[2] = {work[0].data(), work[1].data()};
        float* const pw[2] = {pre[0].data(), pre[1].data()};
        dsp.repairAndNotch(values[ElderDsp::kClickSens], in, r, w, pw, n);
        stage(w, n);
        const float* const rc[2] = {r[0], r[1]};
        const float* const p[2] = {pre[0].data(), pre[1].data()};
        const float* const s[2] = {w[0], w[1]};
        dsp.blendOut(rc, p, s, out, n);
        dsp.endBlock();
    }

    Stereo run(const Stereo& in, int blockSize, const Stage& stage = kPassStage) {
        Stereo out(in.size());
        for (size_t start = 0; start < in.size(); start += static_cast<size_t>(blockSize)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), in.size() - start));
            const float* const i[2] = {in.l.data() + start, in.r.data() + start};
            float* const o[2] = {out.l.data() + start, out.r.data() + start};
            block(i, o, n, stage);
        }
        return out;
    }
};

Stereo noiseIn(size_t frames, float amplitude = 0.7f) {
    Stereo in(frames);
    in.l = noise(frames, amplitude, 31);
    in.r = noise(frames, amplitude, 32);
    return in;
}

// The input one frame late: the history starts at 0.
void expectDelayedExactly(const Stereo& out, const Stereo& in) {
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out.l[0], 0.0f);
    EXPECT_EQ(out.r[0], 0.0f);
    for (size_t i = 1; i < in.size(); ++i) {
        ASSERT_EQ(out.l[i], in.l[i - 1]) << i;
        ASSERT_EQ(out.r[i], in.r[i - 1]) << i;
    }
}

// Defaults pass the input one frame late, bit for bit, whatever the stage
// does (Cleanup off takes the stage's input exactly, even past a stage output
// that is not a number); Click Sens 0 leaves spikes of any size alone.
TEST(ElderDsp, DefaultsAndClickSensZeroDelayByOneFrameExactly) {
    Stereo spiky = noiseIn(3000);
    for (size_t i = 5; i < spiky.size(); i += 97) spiky.l[i] = spiky.r[i + 1] = (i & 1) ? 1.9f : -1.9f;
    const Stage poisonous = [](float* const w[2], int n) {
        for (int i = 0; i < n; ++i) w[0][i] = w[1][i] = std::numeric_limits<float>::quiet_NaN();
    };
    for (double fs : {8000.0, 48000.0, 384000.0}) {
        SCOPED_TRACE(fs);
        Rig rig(kNeutral, fs);
        expectDelayedExactly(rig.run(spiky, 256, poisonous), spiky);
    }
}

// Threshold T = 0.8 - 0.0075 s; a frame x1 between x2 and x0 is a spike when
// it is more than T away from both and they are less than T / 2 apart, and
// becomes their mean. Sequences on the left, their repaired forms one frame
// late; the right channel carries the same sequence negated.
TEST(ElderDsp, ClickRepairReplacesSingleSampleSpikesOnly) {
    struct Case {
        float sens;
        std::vector<float> in;
        std::vector<float> expected;  // output frames 1.. (frame 0 is the empty history)
    };
    const Case cases[] = {
        {100, {0, 0.5f, 0, 0}, {0, 0, 0, 0}},              // T 0.05: the spike goes
        {100, {0, 0.5f, 0.5f, 0.5f}, {0, 0.5f, 0.5f, 0.5f}},  // a step stays
        {100, {0, 0.3f, 0.6f, 0.9f}, {0, 0.3f, 0.6f, 0.9f}},  // a slope stays
        {100, {0.1f, 0.9f, 0.11f, 0.11f}, {0.1f, 0.105f, 0.11f, 0.11f}},  // neighbours 0.01 < T / 2 apart
        {100, {0.1f, 0.9f, 0.2f, 0.2f}, {0.1f, 0.9f, 0.2f, 0.2f}},        // 0.1 apart: not a spike
        {50, {0, 0.5f, 0, 0}, {0, 0, 0, 0}},              // T 0.425
        {50, {0, 0.4f, 0, 0}, {0, 0.4f, 0, 0}},           // below T
        {0, {0, 0.5f, 0, 0}, {0, 0.5f, 0, 0}},            // off
        {0, {0, -1.5f, 0, 0}, {0, -1.5f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sens " << c.sens << ", spike " << c.in[1]);
        Rig rig(with(kNeutral, {{ElderDsp::kClickSens, c.sens}}), 48000.0);
        Stereo in(c.in.size() + 1);
        for (size_t i = 0; i < c.in.size(); ++i) {
            in.l[i] = c.in[i];
            in.r[i] = -c.in[i];
        }
        for (int block : {1, 3, 64}) {
            Rig r = rig;
            const Stereo out = r.run(in, block);
            for (size_t i = 0; i < c.expected.size(); ++i) {
                EXPECT_FLOAT_EQ(out.l[i + 1], c.expected[i]) << i << ", block " << block;
                EXPECT_FLOAT_EQ(out.r[i + 1], -c.expected[i]) << i << ", block " << block;
            }
        }
    }
}

// The RBJ notch at w0 = 2 pi fd / fs with alpha = sin w0 / 60 has, on the unit
// circle, |H| = |cos t - cos w0| / sqrt((cos t - cos w0)^2 + alpha^2 sin^2 t).
double notchMagnitude(double f, double fd, double fs) {
    const double t = 2.0 * kPi * f / fs, w0 = 2.0 * kPi * fd / fs;
    const double d = std::cos(t) - std::cos(w0), a = std::sin(w0) / 60.0 * std::sin(t);
    return std::fabs(d) / std::sqrt(d * d + a * a);
}

// |H| of a section's own (rounded) coefficients at f.
double sectionMagnitude(const dsp::Biquad& c, double f, double fs) {
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / fs);
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    return std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
}

// "Hum" 50 and 60 Hz at 48 kHz: tones at whole hertz around each notch and
// away from them, measured once settled, against the product of the three
// closed forms. Rounded to float, b1 / b0 puts each zero within 6e-8 / sin w0
// of its place in cos t, at most 0.058, 0.029 and 0.019 Hz off at 60, 120 and
// 180 Hz; a notch fd / 30 wide there still cuts by 60 x offset / fd: at least
// 24, 36 and 43 dB. At its -3 dB edge (x = 60 offset / fd = 1) the slope of
// |H| = x / sqrt(1 + x^2) is 0.354 per unit of x, so a zero 0.058 Hz off
// moves a tone 1 Hz off at 60 Hz by at most 0.021.
TEST(ElderDsp, HumNotchesCutTheMainsFrequencyAndItsHarmonics) {
    const double fs = 48000.0;
    const size_t settle = 3 * 48000, window = 2 * 48000;  // 3 s: 20 time constants of the poles (1 / alpha)
    for (float hum : {1.0f, 2.0f}) {
        const double f0 = hum == 2.0f ? 60.0 : 50.0;
        SCOPED_TRACE(f0);
        std::vector<double> tones = {10.0, 1.5 * f0, 1000.0, 10000.0};
        for (int k = 1; k <= 3; ++k) {
            for (double off : {-2.0, -1.0, 0.0, 1.0, 2.0}) tones.push_back(k * f0 + off);
        }
        // Whole-hertz tones are orthogonal over the 2 s window.
        Stereo in(settle + window);
        for (size_t i = 0; i < in.size(); ++i) {
            double x = 0.0;
            for (double f : tones) x += 0.03 * std::sin(2.0 * kPi * f * static_cast<double>(i) / fs);
            in.l[i] = static_cast<float>(x);
            in.r[i] = static_cast<float>(-0.5 * x);
        }
        Rig rig(with(kNeutral, {{ElderDsp::kHum, hum}}), fs);
        const Stereo out = rig.run(in, 4096);
        auto measured = [&](const std::vector<float>& y, double f) {
            std::complex<double> sum = 0.0;
            for (size_t i = settle; i < y.size(); ++i) sum += static_cast<double>(y[i]) * std::polar(1.0, -2.0 * kPi * f * static_cast<double>(i) / fs);
            return std::abs(sum) / (0.5 * 0.03 * static_cast<double>(window));
        };
        auto expected = [&](double f) {
            return notchMagnitude(f, f0, fs) * notchMagnitude(f, 2 * f0, fs) * notchMagnitude(f, 3 * f0, fs);
        };
        const double depthDb[] = {-24.0, -36.0, -43.0};
        for (int k = 1; k <= 3; ++k) {
            const double fd = k * f0;
            EXPECT_LT(20.0 * std::log10(measured(out.l, fd)), depthDb[k - 1]) << fd;
            for (double off : {-2.0, -1.0, 1.0, 2.0}) {  // 1 Hz off is the -3 dB edge of the 60 Hz notch
                EXPECT_NEAR(measured(out.l, fd + off), expected(fd + off), 0.021) << fd + off;
            }
        }
        for (double f : {10.0, 1.5 * f0, 1000.0, 10000.0}) {
            EXPECT_NEAR(measured(out.l, f), expected(f), 1e-3) << f;
            EXPECT_NEAR(measured(out.r, f), 0.5 * expected(f), 1e-3) << f;
        }
    }
}

// Every design from 8 to 384 kHz, at 50 and 60 Hz and the harmonics, cuts and
// never boosts: with a2 = 2 b0 - 1 its rounded coefficients still form a
// notch, |H| <= 1 at every frequency. At 384 kHz the zeros sit where
// 1 - cos w0 is a few units in the last place of b1, and a section whose a2
// is rounded on its own boosts by up to 6 dB beside its notch.
TEST(ElderDsp, NotchDesignsCutAtEveryRate) {
    for (double fs : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        for (double fd : {50.0, 60.0, 100.0, 120.0, 150.0, 180.0}) {
            SCOPED_TRACE(testing::Message() << fd << " Hz at " << fs);
            const dsp::Biquad c = qv::elder_notch(fd, fs);
            EXPECT_LT(sectionMagnitude(c, fd, fs), 1.0);
            double largest = 0.0;
            for (double f = 1.0; f < fs / 2; f *= 1.0003) largest = std::max(largest, sectionMagnitude(c, f, fs));
            EXPECT_LE(largest, 1.0 + 1e-9);
            EXPECT_NEAR(sectionMagnitude(c, 0.0, fs), 1.0, 1e-12);
            // The zero's place: -b1 / (2 b0) = cos w0 within the two roundings.
            EXPECT_NEAR(-static_cast<double>(c.b1) / (2.0 * c.b0), std::cos(2.0 * kPi * fd / fs), 1.2e-7);
        }
    }
    // The design frequency is held at 0.49 fs: at 200 Hz the 60 Hz harmonics
    // 120 and 180 Hz become 98 Hz, a section still stable.
    Rig low(with(kNeutral, {{ElderDsp::kHum, 2.0f}}), 200.0);
    EXPECT_EQ(low.dsp.notches[1].b1, qv::elder_notch(98.0, 200.0).b1);
    EXPECT_EQ(low.dsp.notches[2].b1, qv::elder_notch(98.0, 200.0).b1);
    EXPECT_LT(low.dsp.notches[2].a2, 1.0f);
}

// A notch lies at or below 0.49 fs and at or above 1 Hz. Below a rate of
// 1 / 0.49 Hz none can: a 1 Hz notch there has w near or past pi, where the
// rounded design has a pole on or outside the unit circle (just above 2 Hz
// too: a real pole beyond -1). Every section is then the exact pass-through
// b0 = 1, the rest 0, so Hum on gives the input one frame late, bit for bit,
// subnormal rates included; the glides follow at once (coefficient 1), as
// at any rate below 100 Hz.
// Just above 1 / 0.49 Hz the notches sit at 0.49 fs, inside the circle.
TEST(ElderDsp, NoNotchRunsAtARateWhereNoneCanBeStable) {
    const Stereo in = noiseIn(20000);
    const double rates[] = {2.04, 2.0002, 2.0, 1.5, 1.3, 0.7, 1e-20, static_cast<double>(1e-38f),
                            static_cast<double>(1.4e-45f)};
    for (float hum : {1.0f, 2.0f}) {
        for (double fs : rates) {
            SCOPED_TRACE(testing::Message() << "Hum " << hum << " at " << fs << " Hz");
            Rig rig(with(kNeutral, {{ElderDsp::kHum, hum}}), fs);
            for (const dsp::Biquad& c : rig.dsp.notches) {
                EXPECT_TRUE(c.b0 == 1.0f && c.b1 == 0.0f && c.b2 == 0.0f && c.a1 == 0.0f && c.a2 == 0.0f)
                    << c.b0 << " " << c.b1 << " " << c.b2 << " " << c.a1 << " " << c.a2;
            }
            EXPECT_EQ(rig.dsp.humDepth.coefficient, 1.0f);
            for (const dsp::ParamSmoother& s : rig.dsp.smoothed) EXPECT_EQ(s.coefficient, 1.0f);
            expectDelayedExactly(rig.run(in, 512), in);
        }
    }
    const double fs = 2.05;
    Rig above(with(kNeutral, {{ElderDsp::kHum, 1.0f}}), fs);
    const dsp::Biquad expected = qv::elder_notch(0.49 * fs, fs);
    for (const dsp::Biquad& c : above.dsp.notches) {
        EXPECT_EQ(std::memcmp(&c, &expected, sizeof expected), 0);
        EXPECT_LT(c.a2, 1.0f);
        EXPECT_LT(std::fabs(c.a1), 1.0f + c.a2);
    }
}

// The hum depth glides: from reset it starts at its value (Hum on: 1), and
// Hum Depth 0 then fades the notches out over the 10 ms glide: frame j after
// the change gives r + h_j (n - r) with h_j = (1 - k)^(j + 1),
// k = 1 - e^(-1/480) at 48 kHz, where n, the 60 Hz sine's notched remainder,
// stays below 0.065 of it (-24 dB). Hum Off (whose notches move to 50 Hz)
// fades out the same way: once h snaps to 0 the output is the delayed input.
TEST(ElderDsp, HumDepthGlidesAndHumOffFadesTheNotchesOut) {
    const double fs = 48000.0;
    const size_t settle = 3 * 48000, after = 12000;
    Stereo head(settle), tail(after);
    auto sine = [&](size_t i) { return static_cast<float>(std::sin(2.0 * kPi * 60.0 * static_cast<double>(i) / fs)); };
    for (size_t i = 0; i < settle; ++i) head.l[i] = head.r[i] = sine(i);
    for (size_t i = 0; i < after; ++i) tail.l[i] = tail.r[i] = sine(settle + i);
    const V sixty = with(kNeutral, {{ElderDsp::kHum, 2.0f}});
    EXPECT_EQ(Rig(kNeutral, fs).dsp.humDepth.current, 0.0f);
    EXPECT_FLOAT_EQ(Rig(with(sixty, {{ElderDsp::kHumDepth, 40}}), fs).dsp.humDepth.current, 0.4f);

    for (auto [param, value] : {std::pair{ElderDsp::kHumDepth, 0.0f}, std::pair{ElderDsp::kHum, 0.0f}}) {
        SCOPED_TRACE(param);
        Rig rig(sixty, fs);
        EXPECT_EQ(rig.dsp.humDepth.current, 1.0f);
        rig.run(head, 512);
        rig.values[param] = value;
        const Stereo out = rig.run(tail, 512);
        const double keep = std::exp(-1.0 / 480.0);
        for (size_t j = 0; param == ElderDsp::kHumDepth && j < 4000; j += 7) {
            const double r = j == 0 ? head.l[settle - 1] : tail.l[j - 1];
            const double h = std::pow(keep, static_cast<double>(j + 1));
            ASSERT_NEAR(out.l[j], (1.0 - h) * r, 0.065 * h + 1e-5) << j;
        }
        for (size_t j = 8000; j < after; ++j) {
            ASSERT_EQ(out.l[j], tail.l[j - 1]) << j;
            ASSERT_EQ(out.r[j], tail.r[j - 1]) << j;
        }
    }
}

// The blend around the stage, here one that halves its input: K = pre +
// c (strip - pre), M = raw + 0.01 m (K - raw), M += e ((raw - K) - M),
// y = g (M + b (raw - M)); with Click Sens 0 and Hum Off, pre = raw.
TEST(ElderDsp, OutputBlendFollowsCleanupMixResidueBypassAndOutput) {
    const Stage halving = [](float* const w[2], int n) {
        for (int i = 0; i < n; ++i) {
            w[0][i] *= 0.5f;
            w[1][i] *= 0.5f;
        }
    };
    struct Case {
        const char* what;
        V values;
        double gain;  // y = gain x raw
    };
    const Case cases[] = {
        {"cleanup", with(kNeutral, {{ElderDsp::kCleanup, 1}}), 0.5},
        {"half mix", with(kNeutral, {{ElderDsp::kCleanup, 1}, {ElderDsp::kMix, 50}}), 0.75},
        {"residue", with(kNeutral, {{ElderDsp::kCleanup, 1}, {ElderDsp::kResidue, 1}}), 0.5},
        {"residue, cleanup off", with(kNeutral, {{ElderDsp::kResidue, 1}}), 0.0},
        {"residue at half mix", with(kNeutral, {{ElderDsp::kCleanup, 1}, {ElderDsp::kResidue, 1}, {ElderDsp::kMix, 50}}), 0.5},
        {"bypass", with(kNeutral, {{ElderDsp::kCleanup, 1}, {ElderDsp::kBypass, 1}, {ElderDsp::kOutput, -6}}),
         std::pow(10.0, -6.0 / 20.0)},
        {"output", with(kNeutral, {{ElderDsp::kCleanup, 1}, {ElderDsp::kOutput, 6}}), 0.5 * std::pow(10.0, 0.3)},
    };
    const Stereo in = noiseIn(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.values, 48000.0);
        const Stereo out = rig.run(in, 300, halving);
        for (size_t i = 1; i < in.size(); ++i) {
            ASSERT_NEAR(out.l[i], c.gain * in.l[i - 1], 1e-6) << i;
            ASSERT_NEAR(out.r[i], c.gain * in.r[i - 1], 1e-6) << i;
        }
        if (c.gain == 0.0) {  // Residue with nothing to remove: silence, exactly
            for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(out.l[i] == 0.0f && out.r[i] == 0.0f) << i;
        }
    }
    // Mix 0: the delayed raw input, with neither the repair nor the notches.
    Stereo spiky = noiseIn(2000);
    spiky.l[100] = 1.5f;
    Rig dry(with(kNeutral, {{ElderDsp::kMix, 0}, {ElderDsp::kClickSens, 100}, {ElderDsp::kHum, 1}, {ElderDsp::kCleanup, 1}}),
            48000.0);
    expectDelayedExactly(dry.run(spiky, 128, halving), spiky);
}

// Every combination of Cleanup, Residue and Bypass at Mix 0, 50 and 100 and
// Output -6 dB, with the values at rest from the first frame and pre, raw and
// strip all different (repair and notches on, a stage that scales and
// shifts): the output follows the formulas of the blend above, evaluated
// here in double precision on what the stage was given and made.
TEST(ElderDsp, BlendAtRestFollowsTheFormulasForEveryCombination) {
    Stereo in = noiseIn(1500);
    for (size_t i = 40; i < in.size(); i += 173) in.l[i] = in.r[i] = 1.2f;  // spikes to repair
    std::vector<float> given, made;  // the stage's input and output, left channel
    const Stage recording = [&](float* const w[2], int n) {
        for (int i = 0; i < n; ++i) {
            given.push_back(w[0][i]);
            w[0][i] = 0.5f * w[0][i] + 0.125f;
            w[1][i] = 0.5f * w[1][i] + 0.125f;
            made.push_back(w[0][i]);
        }
    };
    for (int combination = 0; combination < 24; ++combination) {
        const double c = combination & 1, e = (combination >> 1) & 1, b = (combination >> 2) & 1;
        const double mix = (combination >> 3) * 50.0;
        SCOPED_TRACE(testing::Message() << "Cleanup " << c << " Residue " << e << " Bypass " << b << " Mix " << mix);
        Rig rig(with(kNeutral, {{ElderDsp::kClickSens, 65}, {ElderDsp::kHum, 1}, {ElderDsp::kOutput, -6},
                                {ElderDsp::kCleanup, static_cast<float>(c)}, {ElderDsp::kResidue, static_cast<float>(e)},
                                {ElderDsp::kBypass, static_cast<float>(b)}, {ElderDsp::kMix, static_cast<float>(mix)}}),
                48000.0);
        given.clear();
        made.clear();
        const Stereo out = rig.run(in, 256, recording);
        const double g = std::pow(10.0, -6.0 / 20.0);
        for (size_t i = 1; i < in.size(); ++i) {
            const double raw = in.l[i - 1], pre = given[i], strip = made[i];
            const double K = pre + c * (strip - pre);
            double M = raw + 0.01 * mix * (K - raw);
            M += e * ((raw - K) - M);
            ASSERT_NEAR(out.l[i], g * (M + b * (raw - M)), 2e-6) << i;
        }
    }
}

// The block size does not change the result: the hum glide, the histories
// and the smoothers carry across sub-blocks and blocks alike.
TEST(ElderDsp, BlockSizeDoesNotChangeTheOutput) {
    const V vinyl = with(kNeutral, {{ElderDsp::kClickSens, 65}, {ElderDsp::kHum, 2}, {ElderDsp::kCleanup, 1},
                                    {ElderDsp::kMix, 80}});
    Stereo in = noiseIn(9000);
    for (size_t i = 50; i < in.size(); i += 301) in.l[i] = in.r[i] = 1.4f;
    Rig reference(vinyl, 44100.0);
    reference.values[ElderDsp::kHum] = 1;  // a notch change and a hum-depth glide in the first block
    reference.values[ElderDsp::kMix] = 30;
    const Stereo expected = reference.run(in, 9000);
    for (int block : {1, 37, 512}) {
        SCOPED_TRACE(block);
        Rig rig(vinyl, 44100.0);
        rig.values = reference.values;
        const Stereo out = rig.run(in, block);
        ASSERT_EQ(out.l, expected.l);
        ASSERT_EQ(out.r, expected.r);
    }
}

// A non-finite input costs its own block: the histories and notch states it
// reaches are cleared at the block's end, so the next block matches a fresh
// chain's output for it bit for bit (its first frame would otherwise carry the
// last bad sample). A finite input, however absurd, is a sample like any other
// while it is held: the delayed one leaves in the next block's first frame
// exactly as it would with no block boundary there, and may ring through the
// notches until that block's end, whose hygiene clears the ring. Either way
// the block after that is finite and bounded.
TEST(ElderDsp, BadInputAffectsOnlyItsOwnBlock) {
    const V vinyl = with(kNeutral, {{ElderDsp::kClickSens, 65}, {ElderDsp::kHum, 2}, {ElderDsp::kCleanup, 1}});
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    constexpr size_t kBlock = 1024;
    const Stereo next = noiseIn(kBlock);
    const Stereo after = noiseIn(kBlock, 0.5f);
    Rig fresh(vinyl, 48000.0);
    const Stereo expected = fresh.run(next, kBlock);
    // Bits, so that NaNs from an overflowing ring compare too.
    const auto secondHalf = [](const std::vector<float>& v) {
        std::vector<uint32_t> bits;
        for (size_t i = kBlock; i < v.size(); ++i) bits.push_back(std::bit_cast<uint32_t>(v[i]));
        return bits;
    };
    for (float bad : {nan, inf, -inf, 1e30f, -std::numeric_limits<float>::max()}) {
        SCOPED_TRACE(bad);
        const bool held = std::isfinite(bad);
        Stereo poisoned = noiseIn(kBlock, 0.3f);
        for (size_t i = 0; i < poisoned.size(); ++i) poisoned.l[i] = poisoned.r[i] = bad;
        Stereo spotted = noiseIn(kBlock, 0.3f);
        spotted.l[500] = spotted.r[kBlock - 1] = bad;
        for (const Stereo* loud : {&poisoned, &spotted}) {
            Rig rig(vinyl, 48000.0);
            rig.run(*loud, kBlock);
            const Stereo out = rig.run(next, kBlock);
            if (held && loud == &poisoned) {
                EXPECT_GE(std::fabs(out.l[0]), 1e29f);
                EXPECT_GE(std::fabs(out.r[0]), 1e29f);
            } else if (loud == &poisoned) {
                ASSERT_EQ(out.l, expected.l);
                ASSERT_EQ(out.r, expected.r);
            } else if (!held) {
                for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
            }
            const Stereo later = rig.run(after, kBlock);
            for (size_t i = 0; i < later.size(); ++i) {
                ASSERT_LT(std::fabs(later.l[i]), 4.0f) << i;
                ASSERT_LT(std::fabs(later.r[i]), 4.0f) << i;
            }
        }
        if (!held) continue;
        // The last frame alone: split after it or not, the same output.
        Stereo last = noiseIn(2 * kBlock, 0.3f);
        last.l[kBlock - 1] = bad;
        last.r[kBlock - 1] = -bad;
        Rig whole(vinyl, 48000.0), split(vinyl, 48000.0);
        const Stereo reference = whole.run(last, 2 * kBlock);
        const Stereo out = split.run(last, kBlock);
        ASSERT_EQ(secondHalf(out.l), secondHalf(reference.l));
        ASSERT_EQ(secondHalf(out.r), secondHalf(reference.r));
        EXPECT_GE(std::fabs(out.l[kBlock]) + std::fabs(out.r[kBlock]), 1e29f);  // the held sample, not repaired away
    }
}

// Every NaN the chain puts out has the same bits, whatever payload came in
// and whatever NaNs the notches and the stage made of infinities (inf - inf),
// while every blend glides and so mixes them.
TEST(ElderDsp, EveryNaNLeavesWithTheSameBits) {
    const auto bitsOf = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    const float payloads[] = {std::bit_cast<float>(0x7FC12345u), std::bit_cast<float>(0xFFC54321u),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    Stereo in = noiseIn(4096);
    for (size_t i = 3; i < in.size(); i += 41) {
        in.l[i] = payloads[(i / 41) % 4];
        in.r[i + 1] = payloads[(i / 41 + 1) % 4];
    }
    const Stage infinite = [](float* const w[2], int n) {  // inf - inf in the strip too
        for (int i = 0; i < n; i += 5) w[0][i] = w[1][i] = w[0][i] * std::numeric_limits<float>::infinity();
    };
    Rig rig(with(kNeutral, {{ElderDsp::kClickSens, 65}, {ElderDsp::kHum, 1}}), 48000.0);
    rig.values = with(kNeutral, {{ElderDsp::kClickSens, 65}, {ElderDsp::kHum, 2}, {ElderDsp::kCleanup, 1},
                                 {ElderDsp::kMix, 60}, {ElderDsp::kResidue, 1}, {ElderDsp::kBypass, 1}});
    const Stereo out = rig.run(in, 4096, infinite);
    const uint32_t quiet = bitsOf(std::numeric_limits<float>::quiet_NaN());
    int nans = 0;
    for (const auto* channel : {&out.l, &out.r}) {
        for (float y : *channel) {
            if (y != y) {
                ++nans;
                ASSERT_EQ(bitsOf(y), quiet) << std::hex << bitsOf(y);
            }
        }
    }
    EXPECT_GT(nans, 100);
}

}  // namespace
