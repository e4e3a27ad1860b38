// QV-Cedar end to end through the test host: each family's audible facts with
// the knobs set by their normalised values, Wet 100, Direct off, 44100 Hz.
// A slip in the knob mapping, the engine's routing (mono sum, Stereo Link,
// Pan, key, rotary state, Manual counter) or a family's wiring shows here;
// the families' own tests measure the details.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cedar/cedar_algorithms.h"
#include "test_host.h"

using namespace qv;
using qvtest::Channels;

namespace {

enum : int32_t { kType, kEffect, kWet, kDirect, kLink, kManual, kP1 };
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

// Algorithm indices of the table.
enum : int {
    kChorusMono = 0, kCompressor = 4, kDelayMono = 5, kPingpong = 8, kDigitalEq = 11, kDistortion = 12,
    kFlangerMono = 15, kNoiseGate = 20, kAutopan = 21, kTriggerpan = 22, kPhaserMono = 23, kCorrector = 28,
    kShifter = 29, kBigHall = 31, kStudio = 42, kNonLinear = 46, kReverse = 47, kRotary = 48, kTouchWah = 51
};

struct Knob {
    const char* name;
    int value;
};

// One plug-in instance running one algorithm, knobs set by parameter name.
struct Cedar {
    std::unique_ptr<qvtest::Instance> p = qvtest::openRunning("QV-Cedar", 44100.0f, 256);
    int algorithm;

    explicit Cedar(int a, std::initializer_list<Knob> knobs = {}) : algorithm(a) {
        int choice = 0;
        while (cedar_type_order[choice] != a) ++choice;
        p->setParameter(kType, static_cast<float>(choice) / 51.0f);
        p->setParameter(kWet, 1.0f);
        p->setParameter(kDirect, 0.0f);
        for (const Knob& k : knobs) set(k.name, k.value);
    }

    // The knob position whose mapping gives `value`; the display proves it.
    void set(const std::string& name, int value) {
        const CedarAlgorithm& a = cedar_algorithms[algorithm];
        for (int k = 0; k < a.count; ++k) {
            const CedarAlgorithmParam& q = a.params[k];
            if (name != q.name) continue;
            const double l = value >= q.def ? (q.max == q.def ? 0.0 : double(value - q.def) / (q.max - q.def))
                                            : -double(q.def - value) / (q.def - q.min);
            p->setParameter(kP1 + k, static_cast<float>(0.5 + 0.5 * l));
            char text[32];
            cedar_format_value(text, sizeof text, &q, value);
            EXPECT_EQ(p->parameterDisplay(kP1 + k), name + " " + text);
            return;
        }
        ADD_FAILURE() << a.name << " has no knob " << name;
    }

    Channels run(const Channels& in) { return qvtest::render(*p, in, 256); }
};

Channels same(std::vector<float> x) { return {x, x}; }

std::vector<float> impulseTrain(size_t n, size_t spacing) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i += spacing) x[i] = 1.0f;
    return x;
}

std::vector<float> sine(size_t n, double hz, double amplitude) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * double(i) / kRate));
    return x;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

double dB(double g) { return 20 * std::log10(g); }

// Frequency from upward zero crossings (interpolated) within [from, to).
double frequency(const std::vector<float>& x, size_t from, size_t to) {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + x[i - 1] / (double(x[i - 1]) - x[i]);
            if (first < 0) first = at;
            last = at;
            ++count;
        }
    }
    return count < 2 ? 0 : (count - 1) * kRate / (last - first);
}

// Positions and values of the samples of x in [from, to) above 1e-6.
std::vector<std::pair<size_t, float>> pulses(const std::vector<float>& x, size_t from, size_t to) {
    std::vector<std::pair<size_t, float>> v;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > 1e-6f) v.push_back({i, x[i]});
    return v;
}

}  // namespace

// ---- dynamics and tone -------------------------------------------------------

TEST(CedarHost, CompressorSettlesOnItsStaticCurveForSteadyInput) {
    struct Case {
        int threshold, ratio, output;
        double inDb, outDb;
    };
    const Case cases[] = {
        {-20, 2, 0, -10, -15},   // 10 dB over, ratio 2: 5 dB of reduction
        {-30, 4, 0, -10, -25},   // 20 dB over, ratio 4: 15 dB
        {-20, 2, 6, -10, -9},    // Output adds after the reduction
        {-20, 2, 0, -25, -25},   // below Threshold: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outDb);
        Cedar fx(kCompressor, {{"Threshold", c.threshold}, {"Ratio", c.ratio}, {"Output", c.output}});
        const Channels out = fx.run(same(std::vector<float>(4096, static_cast<float>(std::pow(10.0, c.inDb / 20)))));
        for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(dB(out[ch][4095]), c.outDb, 0.01);
    }
}

TEST(CedarHost, NoiseGateKeysOnBothInputsWhateverTheKeyChoice) {
    // Linked channels, one input above Threshold and the other below it: the
    // key is the sum of both, so the quiet channel opens with the loud one,
    // whichever side is loud, and both close once the pair falls below.
    const size_t loud = 4096, n = 12288;
    for (const int loudSide : {0, 1}) {
        SCOPED_TRACE(loudSide ? "right loud" : "left loud");
        Channels in = {sine(n, 500, 0.004), sine(n, 500, 0.004)};
        in[static_cast<size_t>(loudSide)] = sine(n, 500, 0.2);
        for (auto& ch : in)
            for (size_t i = loud; i < n; ++i) ch[i] *= 0.01f;
        std::vector<Channels> outs;
        for (int key = 0; key < 4; ++key) {
            Cedar fx(kNoiseGate, {{"Key", key}, {"Hold", 0}, {"Release", 0}});
            fx.p->setParameter(kLink, 1.0f);
            outs.push_back(fx.run(in));
        }
        const Channels& a = outs[0];
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(rms(a[ch], 2048, loud) / rms(in[ch], 2048, loud), 1.0, 1e-3) << "open, channel " << ch;
            EXPECT_LT(rms(a[ch], n - 1024, n), 1e-3 * rms(in[ch], n - 1024, n)) << "closed, channel " << ch;
        }
        for (int key = 1; key < 4; ++key) EXPECT_EQ(outs[static_cast<size_t>(key)], a) << "key " << key;
    }
}

TEST(CedarHost, DigitalEqGivesEachBandsGainAtItsFrequency) {
    struct Case {
        std::vector<Knob> knobs;
        double hz, gainDb;
    };
    const Case cases[] = {
        {{{"1 Gain", -6}}, 100, -6},
        {{{"2 Gain", 12}}, 1000, 12},
        {{{"3 Freq", 5000}, {"3 Gain", 18}, {"Output", -6}}, 5000, 12},
        {{{"2 Gain", 12}, {"2 Q", 100}}, 8000, 0},  // a narrow band leaves other frequencies alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        Cedar fx(kDigitalEq);
        for (const Knob& k : c.knobs) fx.set(k.name, k.value);
        const Channels in = same(sine(8820, c.hz, 0.05));
        const Channels out = fx.run(in);
        EXPECT_NEAR(dB(rms(out[1], 4410, 8820) / rms(in[1], 4410, 8820)), c.gainDb, 0.05);
    }
}

TEST(CedarHost, DistortionFollowsItsDriveCurve) {
    // EQ Gain 0 makes the section transparent: the output is 0.5 tanh(drive x).
    std::vector<float> ramp(512);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.5f + 3.0f * static_cast<float>(i) / 511.0f;
    for (const int depth : {0, 16, 31}) {
        Cedar fx(kDistortion, {{"Depth", depth}, {"EQ Gain", 0}});
        const Channels out = fx.run(same(ramp));
        const double drive = std::pow(10.0, depth / 31.0 * 40 / 20);
        for (size_t i = 0; i < ramp.size(); ++i)
            ASSERT_NEAR(out[0][i], 0.5 * std::tanh(drive * ramp[i]), 2e-5) << "Depth " << depth << " sample " << i;
    }
}

// ---- modulation, pan, wah, rotary ---------------------------------------------

TEST(CedarHost, ModulatedEchoesStayInTheirDelayRange) {
    // Impulses through a 10 Hz sweep: every echo lies inside the voice's
    // range, and the echoes of successive impulses spread over it.
    struct Case {
        int algorithm;
        std::vector<Knob> knobs;
        double lo, hi, dry, minSpread;
    };
    const Case cases[] = {
        {kChorusMono, {{"Rate1", 100}, {"Rate2", 100}, {"Depth1", 127}, {"Depth2", 127}}, 88.2, 970.2, 0, 600},
        {kChorusMono, {{"Depth1", 0}, {"Depth2", 0}}, 529.2, 529.2, 0, 0},
        {kFlangerMono, {{"Rate", 100}, {"Depth", 127}, {"Feedback", 0}}, 22.05, 220.5, 0.5, 120},
    };
    const size_t spacing = 1500, n = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(cedar_algorithms[c.algorithm].name);
        Cedar fx(c.algorithm);
        for (const Knob& k : c.knobs) fx.set(k.name, k.value);
        const Channels out = fx.run(same(impulseTrain(n, spacing)));
        double lowest = 1e9, highest = -1e9;
        for (size_t t = 0; t < n; t += spacing) {
            EXPECT_NEAR(out[0][t], c.dry, 1e-6);
            double sum = 0, moment = 0;
            for (const auto& [at, v] : pulses(out[0], t + 1, t + spacing)) {
                const double d = double(at - t);
                EXPECT_TRUE(d >= std::floor(c.lo) && d <= std::ceil(c.hi) + 1) << "echo at " << d;
                sum += std::fabs(v);
                moment += std::fabs(v) * d;
            }
            ASSERT_GT(sum, 0.3);
            const double centre = moment / sum;
            lowest = std::min(lowest, centre);
            highest = std::max(highest, centre);
        }
        EXPECT_GE(highest - lowest, c.minSpread);
        if (c.minSpread == 0) {
            EXPECT_NEAR(lowest, c.lo, 0.01);
        }
    }
}

TEST(CedarHost, PhaserNotchSweepsOverAFixedTone) {
    // Six all-pass stages notch a tone where their break frequency equals it:
    // 400 Hz x 2^(2.5 s) = 1000 Hz at LFO value s = 0.529, i.e. phases 0.089
    // and 0.411 of the 1 Hz sweep; at the top (2263 Hz) the tone passes.
    Cedar fx(kPhaserMono, {{"Rate", 10}, {"Depth", 127}, {"Feedback", 0}});
    const Channels in = same(sine(22050, 1000, 0.5));
    const Channels out = fx.run(in);
    const double ref = rms(in[0], 0, 22050);
    auto level = [&](double phase) {
        const size_t at = static_cast<size_t>(phase * kRate);
        return rms(out[0], at - 44, at + 44) / ref;
    };
    EXPECT_LT(level(asin((std::log2(2.5) / 2.5)) / (2 * kPi)), 0.05);
    EXPECT_LT(level(0.5 - asin((std::log2(2.5) / 2.5)) / (2 * kPi)), 0.05);
    EXPECT_GT(level(0.25), 0.75);
    // Depth 0 holds the notch still: the level stays where it is.
    Cedar still(kPhaserMono, {{"Rate", 10}, {"Depth", 0}, {"Feedback", 0}});
    const Channels flat = still.run(in);
    EXPECT_NEAR(rms(flat[0], 4410, 8820), rms(flat[0], 15435, 19845), 1e-3 * ref);
}

TEST(CedarHost, AutopanSweepsWithTheEngineRouting) {
    // Mode Pan, 1 Hz, Width 127: A = x cos(p pi/2) when p > 0, B likewise for
    // p < 0, p = sin(2 pi phase). Unlinked the family sees the mono sum;
    // linked, A comes from the left input and B from the right.
    const size_t n = 44100;
    const Channels in = {std::vector<float>(n, 0.6f), std::vector<float>(n, 0.2f)};
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "linked" : "mono sum");
        Cedar fx(kAutopan, {{"Rate", 10}, {"Mode", 0}, {"Width", 127}});
        fx.p->setParameter(kLink, link ? 1.0f : 0.0f);
        const Channels out = fx.run(in);
        const double xa = link ? 0.6 : 0.4, xb = link ? 0.2 : 0.4;
        for (size_t i = 0; i < n; i += 441) {
            const double p = std::sin(2 * kPi * double(i) / kRate);
            ASSERT_NEAR(out[0][i], xa * (p > 0 ? std::cos(p * kPi / 2) : 1), 2e-4) << i;
            ASSERT_NEAR(out[1][i], xb * (p < 0 ? std::cos(-p * kPi / 2) : 1), 2e-4) << i;
        }
    }
}

TEST(CedarHost, TriggerpanSweepsOnceWhenTheKeyRises) {
    // Quiet until frame 1024, then loud for good: one 10 Hz sweep from there,
    // then rest in the centre.
    const size_t step = 1024, n = step + 4410 + 2048;
    std::vector<float> x(n, 0.005f);
    for (size_t i = step; i < n; ++i) x[i] = 0.5f;
    Cedar fx(kTriggerpan, {{"Rate", 100}, {"Mode", 0}, {"Threshold", -30}});
    const Channels out = fx.run(same(x));
    for (size_t i = 0; i < n; i += 49) {
        const double phase = i < step || i >= step + 4410 ? 0 : double(i - step) / 4410;
        const double p = std::sin(2 * kPi * phase);
        ASSERT_NEAR(out[0][i], x[i] * (p > 0 ? std::cos(p * kPi / 2) : 1), 2e-4) << i;
        ASSERT_NEAR(out[1][i], x[i] * (p < 0 ? std::cos(-p * kPi / 2) : 1), 2e-4) << i;
    }
}

TEST(CedarHost, TouchWahCentreFollowsTheInputLevel) {
    // Threshold -60: a loud input opens the band-pass fully (2462 Hz), a
    // quiet one keeps it at 250 Hz; at its centre the band passes at unity.
    struct Case {
        double amplitude, hz;
        bool centre;
    };
    const Case cases[] = {{0.5, 2462, true}, {0.0003, 250, true}, {0.5, 250, false}, {0.0003, 2462, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        Cedar fx(kTouchWah, {{"Threshold", -60}, {"Depth", 127}});
        const Channels in = same(sine(8820, c.hz, c.amplitude));
        const double gain = rms(fx.run(in)[0], 4410, 8820) / rms(in[0], 4410, 8820);
        if (c.centre) {
            EXPECT_NEAR(gain, 1.0, 0.02);
        } else {
            EXPECT_LT(gain, 0.2);
        }
    }
}

TEST(CedarHost, RotarySpeedFlipsOnEveryManualChange) {
    // A steady input leaves only the drum's level wobble on the low band:
    // A = x (0.8 + 0.2 cos theta), B = x (0.8 - 0.2 sin theta), and theta turns
    // at 0.85 times the drum speed. Rate1 1 Hz, Rate2 10 Hz, Accel 0.1 s: the
    // drum starts at its first target and glides at half the horn's rate.
    const size_t window = 11025, measured = 4410;
    const Channels in = same(std::vector<float>(window, 0.5f));
    const double follow = (1 - std::exp(-3 / (0.1 * kRate))) * 0.5;
    for (const int init : {0, 1}) {
        SCOPED_TRACE(init ? "Init R2" : "Init R1");
        Cedar fx(kRotary, {{"Rate1", 10}, {"Rate2", 100}, {"Accel", 1}, {"Init", init}});
        double drum = init ? 10 : 1;
        for (int turn = 0; turn < 4; ++turn) {
            if (turn > 0) fx.p->setParameter(kManual, turn % 2 ? 1.0f : 0.0f);
            const Channels out = fx.run(in);
            const double target = (turn % 2 == 1) != (init == 1) ? 10 : 1;
            double turned = 0, want = 0, prev = 0;
            for (size_t i = 0; i < window; ++i) {
                drum += (target - drum) * follow;
                if (i < window - measured) continue;
                const double th = std::atan2(-(out[1][i] / 0.5 - 0.8), out[0][i] / 0.5 - 0.8);
                if (i > window - measured) turned += std::remainder(th - prev, 2 * kPi), want += drum * 0.85 / kRate;
                prev = th;
            }
            EXPECT_NEAR(turned / (2 * kPi), want, 0.02 * want) << "turn " << turn;
        }
    }
}

// ---- pitch ---------------------------------------------------------------------

TEST(CedarHost, PitchShifterAtZeroDelaysBy883Samples) {
    Cedar fx(kShifter, {{"Left", 0}, {"Right", 0}});
    const Channels out = fx.run(same(impulseTrain(2048, 4096)));
    for (int ch = 0; ch < 2; ++ch) {
        const auto got = pulses(out[ch], 0, 2048);
        ASSERT_EQ(got.size(), 1u) << ch;
        EXPECT_EQ(got[0].first, 883u);
        EXPECT_NEAR(got[0].second, 1.0f, 1e-6f);
    }
}

TEST(CedarHost, PitchShifterTransposesEachSide) {
    // At a multiple of 50 Hz the two taps, 882 samples apart, stay in phase,
    // so the cross-fades leave one clean sine at the new pitch.
    Cedar fx(kShifter, {{"Left", 1200}, {"Right", -700}});
    const Channels out = fx.run(same(sine(13230, 400, 0.5)));
    EXPECT_NEAR(frequency(out[0], 2205, 13230), 800, 0.5);
    EXPECT_NEAR(frequency(out[1], 2205, 13230), 400 * std::pow(2.0, -7.0 / 12), 0.5);
}

TEST(CedarHost, PitchCorrectorPullsTowardTheNearestNote) {
    // 450 Hz lies 0.39 semitones above A4 (440 Hz): Ratio 100 moves it there,
    // Ratio 50 half way, Ratio 0 leaves it. (450 Hz, a multiple of 50 Hz,
    // keeps the shifter's two taps in phase.)
    struct Case {
        int ratio;
        double hz;
    };
    const Case cases[] = {{100, 440}, {50, 440 * std::pow(2.0, 12 * std::log2(450.0 / 440) / 24)}, {0, 450}};
    const Channels in = same(sine(22050, 450, 0.5));
    for (const Case& c : cases) {
        Cedar fx(kCorrector, {{"Ratio", c.ratio}, {"Smoothing", 100}});
        EXPECT_NEAR(frequency(fx.run(in)[0], 8820, 22050), c.hz, 0.5) << "Ratio " << c.ratio;
    }
}

// ---- reverb --------------------------------------------------------------------

TEST(CedarHost, TappedReverbsPlaceTheirTapsAndSigns) {
    // Diffuse 0 turns the all-passes into a plain delay of 1341 samples; then
    // 24 taps per side over the length after Pre-delay 10 ms (441 samples):
    // NON LINEAR at a constant 0.35, REVERSE rising to it.
    struct Case {
        int algorithm;
        const char* lengthKnob;
        int length;
        double ms;
    };
    const Case cases[] = {{kNonLinear, "Hold", 0, 30}, {kNonLinear, "Hold", 127, 500}, {kReverse, "Time", 0, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(cedar_algorithms[c.algorithm].name + std::string(" ") + std::to_string(c.length));
        Cedar fx(c.algorithm, {{"Pre-delay", 10}, {"Diffuse", 0}, {c.lengthKnob, c.length}});
        const size_t n = 1341 + 441 + static_cast<size_t>(c.ms * 44.1) + 64;
        const Channels out = fx.run(same(impulseTrain(n, n)));
        for (int side = 0; side < 2; ++side) {
            const auto got = pulses(out[side], 0, n);
            ASSERT_EQ(got.size(), 24u) << side;
            for (size_t i = 0; i < 24; ++i) {
                const double position = (double(i) + 0.5) / 24 + (side ? 0.013 : 0);
                const size_t at = 1341 + 441 - 1 + static_cast<size_t>(c.ms * position * 44.1);
                const double q = c.algorithm == kNonLinear ? 0.35 : (double(i) + 1) / 24 * 0.35;
                const bool negative = side == 0 ? i % 2 == 1 : i % 3 == 0;
                EXPECT_EQ(got[i].first, at) << "tap " << i;
                EXPECT_NEAR(got[i].second, negative ? -q : q, 1e-6) << "tap " << i;
            }
        }
    }
}

TEST(CedarHost, RoomDecayTimeFollowsTime) {
    // HF damp 20000 leaves the network lossless but for its decay gains: the
    // energy decay of an impulse response falls 60 dB over Time.
    for (const int time : {5, 10}) {
        SCOPED_TRACE(time);
        Cedar fx(kStudio, {{"Time", time}, {"HF damp", 20000}});
        const size_t n = 32768;
        const Channels out = fx.run(same(impulseTrain(n, n)));
        std::vector<double> tail(n + 1, 0.0);  // energy from frame i to the end
        for (size_t i = n; i-- > 0;) tail[i] = tail[i + 1] + double(out[0][i]) * out[0][i] + double(out[1][i]) * out[1][i];
        auto reach = [&](double db) {
            size_t i = 0;
            while (i < n && 10 * std::log10(tail[i] / tail[0]) > db) ++i;
            return double(i);
        };
        const double t60 = (reach(-25) - reach(-5)) * 3 / kRate;
        EXPECT_NEAR(t60, time / 10.0, time / 10.0 * 0.15);
    }
}

TEST(CedarHost, DefaultHallStartsWithDryThenEarlyReflections) {
    // Wet 20: 0.8 of the impulse at once; nothing until the early taps of the
    // hall (pre-delay 1323 samples plus 7, 17 ms x 1.6 on A and 11, 23 ms on
    // B, read one sample sooner), at 0.2 x Near 40/127 x their weights; the
    // late part starts with comb 0 (1649 samples after frame 1322).
    auto p = qvtest::openRunning("QV-Cedar", 44100.0f, 256);
    const size_t n = 2971;
    const Channels out = qvtest::render(*p, same(impulseTrain(n + 1, n + 1)), 256);
    const double e = 0.2 * 40 / 127;
    const std::vector<std::pair<size_t, float>> wantA = {{0, 0.8f}, {1815, float(0.8 * e)}, {2521, float(0.6 * e)}};
    const std::vector<std::pair<size_t, float>> wantB = {{0, 0.8f}, {2098, float(0.7 * e)}, {2944, float(0.5 * e)}};
    for (int side = 0; side < 2; ++side) {
        const auto got = pulses(out[side], 0, n);
        const auto& want = side ? wantB : wantA;
        ASSERT_EQ(got.size(), want.size()) << side;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first) << side;
            EXPECT_NEAR(got[i].second, want[i].second, 1e-6f) << side;
        }
    }
    EXPECT_GT(std::fabs(out[0][n]), 1e-4f);  // comb 0
}

// ---- delay and mix -------------------------------------------------------------

TEST(CedarHost, MonoDelayEchoesAtItsTimeWithPanAndFeedback) {
    // 100 ms = 4410 samples; Feedback 64 gives 64/127 x 0.98 per round trip.
    // Pan at an end silences the other side.
    const double g = 64.0 / 127 * 0.98;
    struct Case {
        int pan;
        double a, b;
    };
    const Case cases[] = {{0, 1, 1}, {63, 0, 1}, {-63, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        Cedar fx(kDelayMono, {{"Delay", 100}, {"Feedback", 64}, {"HFdamp", 20000}, {"Pan", c.pan}});
        const Channels out = fx.run(same(impulseTrain(13231, 20000)));
        for (int side = 0; side < 2; ++side) {
            const double level = side ? c.b : c.a;
            const auto got = pulses(out[side], 0, 13231);
            ASSERT_EQ(got.size(), level > 0 ? 3u : 0u) << side;
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].first, 4410 * (k + 1));
                EXPECT_NEAR(got[k].second, level * std::pow(g, double(k)), 1e-6);
            }
        }
    }
}

TEST(CedarHost, PingpongAlternatesSides) {
    // 50 ms = 2205 samples, Feedback 127 = 0.98, Width 127: the echoes take
    // turns, A first.
    Cedar fx(kPingpong, {{"Delay", 50}, {"Feedback", 127}, {"HFdamp", 20000}, {"Width", 127}});
    const Channels out = fx.run(same(impulseTrain(2205 * 4 + 1, 20000)));
    for (int side = 0; side < 2; ++side) {
        const auto got = pulses(out[side], 0, out[side].size());
        ASSERT_EQ(got.size(), 2u) << side;
        for (size_t k = 0; k < 2; ++k) {
            const size_t echo = 2 * k + static_cast<size_t>(side);  // 0, 2 on A; 1, 3 on B
            EXPECT_EQ(got[k].first, 2205 * (echo + 1));
            EXPECT_NEAR(got[k].second, std::pow(0.98, double(echo)), 1e-6);
        }
    }
}

TEST(CedarHost, WetDirectAndEffectSetTheDryAndEchoLevels) {
    struct Case {
        float wet, direct, effect;
        double dry, echo;
    };
    const Case cases[] = {
        {1.0f, 0, 1, 0, 1},    {0.3f, 0, 1, 0.7, 0.3}, {0.0f, 1, 1, 2, 0},
        {0.5f, 1, 1, 1.5, 0.5}, {1.0f, 1, 1, 1, 1},     {0.6f, 0, 0, 0.4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Wet " << c.wet << " Direct " << c.direct << " Effect " << c.effect);
        Cedar fx(kDelayMono, {{"Delay", 10}, {"Feedback", 0}});
        fx.p->setParameter(kWet, c.wet);
        fx.p->setParameter(kDirect, c.direct);
        fx.p->setParameter(kEffect, c.effect);
        const Channels out = fx.run(same(impulseTrain(512, 1024)));
        for (int side = 0; side < 2; ++side) {
            EXPECT_NEAR(out[side][0], c.dry, 1e-6);
            EXPECT_NEAR(out[side][441], c.echo, 1e-6);
        }
    }
}
