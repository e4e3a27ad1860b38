// The multi-effect's panners, wahs and rotary speaker on one channel, without
// the engine: the pan law over a cycle, the triggered sweep and its rearming,
// the wah centre following its LFO and its envelope, the wah's clamps, the
// rotor speeds and their glides, and the hygiene that keeps a bad input
// sample inside its sub-block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "cedar/pan_wah_rotary.h"
#include "dsp/maths.h"
#include "cedar_family_rig.h"
#include "test_signals.h"

namespace {

using cedartest::CedarFamilyRig;
using namespace qv;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr int kAutopan = 21, kTriggerpan = 22, kRotary = 48, kAutowah = 50, kTouchwah = 51;

// Runs `in` in sub-blocks of 128 samples, calling `before(block)` ahead of
// each so a test can set what the engine would put in the context (key peak,
// manual counter, rotary state).
void run_blocks(CedarFamilyRig& rig, const std::vector<float>& in, std::vector<float>& a, std::vector<float>& b,
                const std::function<void(std::size_t)>& before) {
    a.assign(in.size(), 0.0f);
    b.assign(in.size(), 0.0f);
    for (std::size_t at = 0, block = 0; at < in.size(); at += kCedarSubBlock, ++block) {
        before(block);
        const auto n = static_cast<unsigned>(std::min<std::size_t>(kCedarSubBlock, in.size() - at));
        rig.family().process(&rig.context, &rig.channel, in.data() + at, a.data() + at, b.data() + at, n);
    }
}

std::vector<float> sine(std::size_t n, double hz, float amplitude) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate));
    return v;
}

// ---------------------------------------------------------------- panners

struct Sides {
    double a, b;
};

// The panners' outputs for a unit input at phase u (cycles) with width R:
// the sweep's position and level, then the pan position law.
Sides pan_of(int mode, double R, double u) {
    double s, g = 1.0;
    if (mode == 0) {
        s = std::sin(2.0 * kPi * u);
    } else {
        double theta = 2.0 * kPi * u - kPi / 2.0;
        if (mode == 2) theta = -theta;
        s = std::sin(theta);
        g = 0.75 + 0.25 * std::cos(theta);
    }
    const double v = R * g + 1.0 - R, p = R * s;
    return {p > 0.0 ? v * std::cos(p * kPi / 2.0) : v, p < 0.0 ? v * std::cos(-p * kPi / 2.0) : v};
}

// The phase increment of a rate in tenths of a hertz, as the panners take it
// (single precision, added in double).
double increment(float tenths) { return static_cast<double>(tenths / 10.0f / 44100.0f); }

// Worked positions of a full-width sweep at the quarter points of a cycle
// (Rate 1 Hz, so the quarters fall on samples 0, 11025, 22050, 33075).
TEST(CedarAutopan, QuarterCyclePositionsOfEachMode) {
    struct Case {
        int mode;
        Sides quarters[4];
    };
    const Case cases[] = {
        {0, {{1, 1}, {0, 1}, {1, 1}, {1, 0}}},                // centre, B, centre, A at constant level
        {1, {{0.75, 0}, {1, 1}, {0, 0.75}, {0.5, 0.5}}},       // L>R: from A to B, back 6 dB down
        {2, {{0, 0.75}, {1, 1}, {0.75, 0}, {0.5, 0.5}}},       // R>L mirrors it
    };
    CedarFamilyRig rig;
    std::vector<float> a, b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rig.select(kAutopan, {10, static_cast<float>(c.mode), 127});
        rig.run(std::vector<float>(44100, 0.5f), a, b);
        for (int q = 0; q < 4; ++q) {
            EXPECT_NEAR(a[q * 11025], 0.5 * c.quarters[q].a, 2e-4) << "quarter " << q;
            EXPECT_NEAR(b[q * 11025], 0.5 * c.quarters[q].b, 2e-4) << "quarter " << q;
        }
    }
}

// Every sample of two cycles against the gain law, for each mode and widths
// from none to full (out-of-range widths held to 0..127), and out-of-range
// modes held to the nearest.
TEST(CedarAutopan, GainLawOverTwoCycles) {
    struct Case {
        float rate, mode, width;
        int lawMode;
        double R;
    };
    const Case cases[] = {
        {10, 0, 127, 0, 1.0},   {10, 1, 127, 1, 1.0},   {10, 2, 127, 2, 1.0},  {37, 0, 64, 0, 64.0 / 127},
        {37, 1, 64, 1, 64.0 / 127}, {100, 2, 32, 2, 32.0 / 127}, {10, 1, 0, 1, 0.0}, {10, 0, 300, 0, 1.0},
        {10, 2, -40, 2, 0.0}, {10, 7, 127, 2, 1.0}, {10, -3, 127, 0, 1.0},
    };
    CedarFamilyRig rig;
    const std::vector<float> in = testsignal::noise(2 * 44100, 0.9f, 3);
    std::vector<float> a, b;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " mode " << c.mode << " width " << c.width);
        rig.select(kAutopan, {c.rate, c.mode, c.width});
        rig.run(in, a, b, 100);  // sub-blocks need not be 128 long
        const double inc = increment(c.rate);
        double u = 0.0;
        int worst = 0;
        for (std::size_t i = 0; i < in.size() && worst < 5; ++i) {
            const Sides want = pan_of(c.lawMode, c.R, u);
            if (std::fabs(a[i] - want.a * in[i]) > 1e-4 || std::fabs(b[i] - want.b * in[i]) > 1e-4) {
                ADD_FAILURE() << "sample " << i << " phase " << u << ": " << a[i] << ", " << b[i] << " want "
                              << want.a * in[i] << ", " << want.b * in[i];
                ++worst;
            }
            u += inc;
            if (u >= 1.0) u -= 1.0;
        }
    }
}

// The triggered panner, block by block: the context's key peak and manual
// counter per sub-block, and the sub-blocks at which a sweep must start.
struct TriggerCase {
    const char* what;
    float trigger, threshold;
    std::function<float(std::size_t)> keyPeak;
    std::function<std::uint32_t(std::size_t)> manual;
    std::vector<std::size_t> restarts;
};

// Rate 10 Hz: one sweep lasts 4410 samples, about 34.5 sub-blocks; mode "Pan"
// at full width, so the output shows the phase (a resting panner passes x to
// both sides).
TEST(CedarTriggerpan, SweepsStartOnKeyCrossingsAndManualChanges) {
    const auto between = [](std::size_t from, std::size_t to, float level) {
        return [=](std::size_t k) { return k >= from && k < to ? level : 0.0f; };
    };
    const auto never = [](std::size_t) { return std::uint32_t{0}; };
    const TriggerCase cases[] = {
        {"key held above: one sweep, then rest", 0, -30, between(2, 90, 0.1f), never, {2}},
        {"one block at rest rearms: a second sweep restarts the first", 1, -30,
         [](std::size_t k) { return (k >= 2 && k != 20) ? 0.1f : 0.0f; }, never, {2, 21}},
        {"key dips after the sweep: the next crossing starts another", 3, -30,
         [](std::size_t k) { return (k >= 2 && k < 50) || k >= 60 ? 0.1f : 0.0f; }, never, {2, 60}},
        {"key exactly at the threshold does not trigger", 0, 0, between(2, 90, 1.0f), never, {}},
        {"key just above the threshold triggers", 2, 0, between(2, 90, 1.0001f), never, {2}},
        {"key above from the first block: armed at selection", 0, -60, between(0, 90, 0.01f), never, {0}},
        {"below the threshold: nothing", 0, -20, between(0, 90, 0.09f), never, {}},
        {"manual trigger ignores the key; each change restarts, also mid-sweep", 4, -60, between(0, 90, 0.5f),
         [](std::size_t k) { return std::uint32_t(k >= 5) + std::uint32_t(k >= 15) + std::uint32_t(k >= 70); },
         {5, 15, 70}},
        {"a manual change restarts while the key holds the panner disarmed", 1, -30, between(2, 90, 0.1f),
         [](std::size_t k) { return std::uint32_t(k >= 10); }, {2, 10}},
        {"a counter already moved at selection starts a sweep", 4, -30, between(0, 0, 0.0f),
         [](std::size_t) { return std::uint32_t{3}; }, {0}},
    };
    CedarFamilyRig rig;
    const std::size_t blocks = 90;
    const std::vector<float> in = testsignal::noise(blocks * kCedarSubBlock, 0.8f, 5);
    std::vector<float> a, b;
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(c.what);
        rig.select(kTriggerpan, {100, 0, c.trigger, c.threshold, 127});
        run_blocks(rig, in, a, b, [&](std::size_t k) {
            rig.context.keyPeak = c.keyPeak(k);
            rig.context.manualCounter = c.manual(k);
        });
        // The phase the sweeps should give: each restart at a block's first
        // sample, one cycle, then phase 0 until the next.
        const double inc = increment(100);
        double u = 0.0;
        bool running = false;
        int worst = 0;
        for (std::size_t i = 0; i < in.size() && worst < 5; ++i) {
            for (std::size_t r : c.restarts)
                if (i == r * kCedarSubBlock) u = 0.0, running = true;
            const Sides want = pan_of(0, 1.0, u);
            if (std::fabs(a[i] - want.a * in[i]) > 1e-4 || std::fabs(b[i] - want.b * in[i]) > 1e-4) {
                ADD_FAILURE() << "sample " << i << " (block " << i / kCedarSubBlock << ") expected phase " << u;
                ++worst;
            }
            if (running) {
                u += inc;
                if (u >= 1.0) u = 0.0, running = false;
            }
        }
    }
}

// At rest the L>R panner holds its start: the A side at the level of the
// sweep's start (0.75 at full width), B silent.
TEST(CedarTriggerpan, RestsAtTheStartOfItsSweep) {
    CedarFamilyRig rig;
    rig.select(kTriggerpan, {10, 1, 0, -30, 127});
    std::vector<float> a, b;
    rig.run(std::vector<float>(1000, 1.0f), a, b);
    for (std::size_t i = 0; i < a.size(); i += 111) {
        EXPECT_NEAR(a[i], 0.75f, 1e-6f);
        EXPECT_NEAR(b[i], 0.0f, 1e-6f);
    }
}

// The trigger level is 10^(Threshold × 0.05), the exponent the product in
// single precision, for every Threshold of the table: a key peak exactly at
// it leaves the panner at rest, one a float step above it starts a sweep.
// (Rate 10 Hz, mode "Pan" at full width: by the end of the first sub-block a
// sweep has moved the sound 0.18 of the way to B, so A has dropped.)
TEST(CedarTriggerpan, TriggerLevelIsTenToThresholdTimesAFifth) {
    CedarFamilyRig rig;
    const std::vector<float> in(kCedarSubBlock, 0.5f);
    std::vector<float> a, b;
    for (int threshold = -60; threshold <= 0; ++threshold) {
        const float exponent = static_cast<float>(threshold) * 0.05f;
        const float level = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
        for (const bool above : {false, true}) {
            rig.select(kTriggerpan, {100, 0, 0, static_cast<float>(threshold), 127});
            rig.context.keyPeak = above ? std::nextafter(level, 2.0f) : level;
            rig.context.manualCounter = 0;
            rig.run(in, a, b);
            if (above) EXPECT_LT(a.back(), 0.49f) << "threshold " << threshold << ": no sweep";
            else EXPECT_EQ(a.back(), 0.5f) << "threshold " << threshold << ": a sweep";
            EXPECT_EQ(b.back(), 0.5f);
        }
    }
}

// ---------------------------------------------------------------- wahs

// The wah's band-pass gain at `hz` for a centre `centre` and Q: the
// trapezoidal state-variable filter is the analogue one on warped frequencies.
double band_pass_gain(double hz, double centre, double q) {
    const double w = std::tan(kPi * hz / kRate), g = std::tan(kPi * centre / kRate);
    const double off = q * (w / g - g / w);
    return 1.0 / std::sqrt(1.0 + off * off);
}

double q_of(double resonance) { return 0.7 + 9.3 * std::fmin(std::fmax(resonance, 0.0), 127.0) / 127.0; }

// RMS over the last whole periods of `hz` that fit in the last `seconds`.
double rms_tail(const std::vector<float>& v, double hz, double seconds) {
    const double period = kRate / hz;
    const auto n = static_cast<std::size_t>(std::floor(seconds * hz) * period + 0.5);
    double sum = 0.0;
    for (std::size_t i = v.size() - n; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / n);
}

// With the envelope far from the threshold, the touch wah's control rests at
// 0 (below: the centre at 250 Hz whatever the depth) or at 1 (24 dB above or
// more: the centre at 250 × 2^(3.3 × Depth / 127), Depth held to 0..127), so
// a steady tone passes with the band-pass gain of that centre.
TEST(CedarTouchwah, SteadyToneSeesTheCentreItsLevelOpens) {
    struct Case {
        float threshold, depth, resonance;
        double hz, centre;
    };
    const double fullDepth = 250.0 * std::pow(2.0, 3.3);
    const double halfDepth = 250.0 * std::pow(2.0, 3.3 * 64.0 / 127.0);
    const Case cases[] = {
        {0, 127, 0, 250, 250},          {0, 127, 0, 600, 250},        {0, 127, 127, 250, 250},
        {0, 127, 127, 290, 250},        {0, 127, 500, 290, 250},      {0, 127, -50, 600, 250},
        {-60, 127, 127, fullDepth, fullDepth}, {-60, 127, 127, 2000, fullDepth}, {-60, 64, 64, 1000, halfDepth},
        {-60, 1e4f, 0, fullDepth, fullDepth}, {-60, 1e4f, 0, 8000, fullDepth}, {-60, -1e4f, 0, 250, 250},
        {-60, -1e4f, 0, 60, 250},       {0, 3e38f, 64, 250, 250},
    };
    CedarFamilyRig rig;
    std::vector<float> a, b;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " depth " << c.depth << " resonance "
                                        << c.resonance << " at " << c.hz << " Hz");
        rig.select(kTouchwah, {c.threshold, c.depth, c.resonance});
        const std::vector<float> in = sine(88200, c.hz, 0.5f);
        rig.run(in, a, b);
        const double gain = rms_tail(a, c.hz, 1.0) / rms_tail(in, c.hz, 1.0);
        EXPECT_NEAR(gain, band_pass_gain(c.hz, c.centre, q_of(c.resonance)), 0.01);
        EXPECT_EQ(a, b);
    }
}

// The peak of |v| within half a period of `hz` around each sample.
std::vector<float> envelope(const std::vector<float>& v, double hz) {
    const auto half = static_cast<std::ptrdiff_t>(kRate / hz / 2.0) + 1;
    std::vector<float> e(v.size(), 0.0f);
    const auto n = static_cast<std::ptrdiff_t>(v.size());
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - half); j <= std::min(n - 1, i + half); ++j)
            e[i] = std::max(e[i], std::fabs(v[j]));
    return e;
}

// The touch wah opens with its 5 ms attack and closes with its 100 ms
// release. A tone at the fully open centre (Q 10) passes at full level once
// the envelope is 24 dB over the threshold: here at an envelope of 0.2, which
// a 0.5 tone reaches within a few ms and leaves about 50 ms after the tone
// drops to -48 dB; the filter then slides down, away from the tone.
TEST(CedarTouchwah, CentreFollowsTheEnvelopeOverTime) {
    const double open = 250.0 * std::pow(2.0, 3.3);
    const std::size_t burst = 13230, tail = 13230;  // 0.3 s each
    std::vector<float> in = sine(burst + tail, open, 0.5f);
    for (std::size_t i = burst; i < in.size(); ++i) in[i] *= 0.008f;
    CedarFamilyRig rig;
    rig.select(kTouchwah, {-38, 127, 127});
    std::vector<float> a, b;
    rig.run(in, a, b);
    const std::vector<float> env = envelope(a, open);
    const auto ms = [](double t) { return static_cast<std::size_t>(t * 44.1); };
    const auto gainOver = [&](std::size_t from, std::size_t to, float level) {
        float lo = 1e9f, hi = 0.0f;
        for (std::size_t i = from; i < to; ++i) lo = std::min(lo, env[i] / level), hi = std::max(hi, env[i] / level);
        return std::make_pair(lo, hi);
    };
    EXPECT_GT(gainOver(ms(25), ms(280), 0.5f).first, 0.9f) << "open within the attack";
    EXPECT_GT(gainOver(burst + ms(5), burst + ms(25), 0.004f).first, 0.9f) << "still open early in the release";
    EXPECT_LT(gainOver(burst + ms(150), burst + ms(290), 0.004f).second, 0.3f) << "closed later in the release";
}

// The auto-wah's centre follows its LFO: 250 × 2^(3.3 × (sin(2π phase) + 1) / 2)
// at full depth. A probe tone at the centre of a control value S peaks where
// the LFO gives S (Rate 1 Hz, Q 10, second cycle), and is far down elsewhere.
TEST(CedarAutowah, ProbeTonePeaksWhereTheSweepCrossesIt) {
    struct Case {
        double control;
        std::vector<double> phases;
    };
    const Case cases[] = {
        {1.0, {0.25}}, {0.0, {0.75}}, {0.75, {1.0 / 12, 5.0 / 12}}, {0.25, {7.0 / 12, 11.0 / 12}},
    };
    CedarFamilyRig rig;
    std::vector<float> a, b;
    for (const Case& c : cases) {
        const double hz = 250.0 * std::pow(2.0, 3.3 * c.control);
        SCOPED_TRACE(testing::Message() << "control " << c.control << ", " << hz << " Hz");
        rig.select(kAutowah, {10, 127, 127});
        rig.run(sine(2 * 44100, hz, 0.5f), a, b);
        EXPECT_EQ(a, b);
        const std::vector<float> env = envelope(a, hz);
        for (std::size_t i = 44100; i < env.size(); ++i) {
            const double phase = (i - 44100) / kRate;
            double nearest = 1.0;
            for (double p : c.phases) nearest = std::min({nearest, std::fabs(phase - p), 1.0 - std::fabs(phase - p)});
            if (nearest > 0.1 && env[i] > 0.25f) {
                ADD_FAILURE() << "level " << env[i] << " at phase " << phase;
                break;
            }
        }
        for (double p : c.phases) {
            float peak = 0.0f;
            for (std::size_t i = 44100 + static_cast<std::size_t>((p - 0.02) * kRate);
                 i < 44100 + static_cast<std::size_t>((p + 0.02) * kRate); ++i)
                peak = std::max(peak, env[i]);
            EXPECT_GT(peak, 0.4f) << "no peak near phase " << p;
        }
    }
}

// For any parameter values, including those far outside the table, the
// tangent stays below Nyquist and the filters stay stable and bounded.
TEST(CedarWah, AnyParametersGiveABoundedFilter) {
    const float huge = std::numeric_limits<float>::max();
    const float values[] = {-huge, -1e6f, -60, 0, 1, 127, 1e6f, huge};
    CedarFamilyRig rig;
    const std::vector<float> in = testsignal::noise(4096, 1.0f, 9);
    std::vector<float> a, b;
    for (int algorithm : {kAutowah, kTouchwah})
        for (float p1 : values)
            for (float p2 : values)
                for (float p3 : values) {
                    rig.select(algorithm, {p1, p2, p3});
                    rig.run(in, a, b);
                    for (std::size_t i = 0; i < a.size(); ++i)
                        if (!(std::fabs(a[i]) < 20.0f)) {
                            ADD_FAILURE() << algorithm << " with " << p1 << ", " << p2 << ", " << p3
                                          << ": sample " << i << " is " << a[i];
                            break;
                        }
                }
}

// Both wahs against their per-sample formulas, bit for bit, for every Depth
// of the table and a few Resonances and Thresholds: the touch wah's envelope
// (5 ms attack 0.0045248866, 100 ms release 0.00022673607), its control over
// the 24 dB above Threshold, the auto-wah's LFO, the centre
// 250 × 2^(3.3 × Depth / 127 × S) with its product taken in that order, the
// tangent gain and the trapezoidal state-variable band-pass times k = 1/Q.
// The input's level swells from silence to 0 dBFS and back over 60 dB, so
// the touch wah's control runs through its whole range.
TEST(CedarWah, MeetsThePerSampleFormulasBitForBit) {
    struct Case {
        int algorithm;
        float first, resonance;  // Rate or Threshold
    };
    const Case cases[] = {{kTouchwah, -30, 80}, {kTouchwah, -57, 0}, {kTouchwah, -4, 127},
                          {kAutowah, 100, 80},  {kAutowah, 37, 3}};
    const std::size_t n = 2048;
    std::vector<float> in = testsignal::noise(n, 1.0f, 21);
    for (std::size_t i = 0; i < n; ++i)
        in[i] *= static_cast<float>(std::pow(10.0, -3.0 * std::fabs(2.0 * double(i) / n - 1.0)));
    const float pi = static_cast<float>(kPi);
    const auto flush = [](float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; };
    CedarFamilyRig rig;
    std::vector<float> a, b;
    for (const Case& c : cases) {
        for (int depth = 0; depth <= 127; ++depth) {
            const bool touch = c.algorithm == kTouchwah;
            rig.select(c.algorithm, {c.first, static_cast<float>(depth), c.resonance});
            rig.run(in, a, b);
            const float k = 1.0f / (0.7f + 9.3f * c.resonance / 127.0f);
            const float inc = c.first / 10.0f / 44100.0f;
            double phase = 0.0;
            float e = 0.0f, ic1 = 0.0f, ic2 = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                const float x = in[i];
                float S;
                if (touch) {
                    e = flush(e + (std::fabs(x) > e ? 0.0045248866f : 0.00022673607f) * (std::fabs(x) - e));
                    S = std::clamp((20.0f * dsp::log10(e + 1e-9f) - c.first) / 24.0f, 0.0f, 1.0f);
                } else {
                    S = (dsp::sin(static_cast<float>(2.0 * kPi * phase)) + 1.0f) * 0.5f;
                    phase += static_cast<double>(inc);
                    if (phase >= 1.0) phase -= 1.0;
                }
                const float f = 250.0f * dsp::exp2(3.3f * static_cast<float>(depth) / 127.0f * S);
                const float g = dsp::tan(pi * std::clamp(f, 20.0f, 19845.0f) / 44100.0f);
                const float bp = (ic1 + g * (x - ic2)) / (1.0f + g * (k + g));
                const float lo = ic2 + g * bp;
                ic1 = flush(2.0f * bp - ic1);
                ic2 = flush(2.0f * lo - ic2);
                ASSERT_EQ(a[i], k * bp) << "algorithm " << c.algorithm << " " << c.first << ", depth " << depth
                                        << ", resonance " << c.resonance << ", sample " << i;
            }
            ASSERT_EQ(a, b);
        }
    }
}

// ---------------------------------------------------------------- rotary

// Rotor phases recovered from the outputs. A steady input leaves only the
// low band, so A = 0.8 + 0.2 cos(2π dp) and B = 0.8 + 0.2 cos(2π (dp + 0.25))
// give the drum phase at every sample. An impulse reaches the outputs only
// through the horn, at delays 44.1 + 11.025 sin(2π hp) (A) and
// 44.1 + 11.025 cos(2π hp) (B): the centroid of its arrival gives the horn
// phase once per impulse.
struct RotorTrack {
    std::vector<double> time, phase;  // samples, unwrapped cycles
    std::vector<double> levelA, levelB;  // horn: the impulse's level on each side
};

void append_unwrapped(RotorTrack& track, double t, double cycles) {
    if (!track.phase.empty()) {
        const double last = track.phase.back();
        cycles += std::round(last - cycles);
    }
    track.time.push_back(t);
    track.phase.push_back(cycles);
}

RotorTrack drum_track(const std::vector<float>& a, const std::vector<float>& b, std::size_t from) {
    RotorTrack track;
    for (std::size_t i = from; i < a.size(); ++i)
        append_unwrapped(track, double(i), std::atan2(-(b[i] - 0.8), a[i] - 0.8) / (2.0 * kPi));
    return track;
}

constexpr std::size_t kImpulseSpacing = 256;

// The arrival delay (samples) of the impulse sent at t0 on one side, and
// its level (the two interpolation weights sum to the horn's level).
double arrival(const std::vector<float>& v, std::size_t t0, double* level) {
    std::size_t peak = t0 + 30;
    for (std::size_t i = t0 + 30; i < t0 + 60; ++i)
        if (std::fabs(v[i]) > std::fabs(v[peak])) peak = i;
    double sum = 0.0, weighted = 0.0;
    for (std::size_t i = peak - 1; i <= peak + 1; ++i) sum += v[i], weighted += v[i] * double(i - t0);
    *level = sum;
    return weighted / sum + 1.0;  // the read of sample m takes the impulse at delay m - t0 + 1
}

RotorTrack horn_track(const std::vector<float>& a, const std::vector<float>& b) {
    // The two sides read the impulse at different samples (t0 + delay - 1),
    // so B sees the horn turned on by the speed times the difference: a first
    // pass estimates the speed, a second takes the turn out of B's reading.
    struct Reading {
        double timeA, timeB, s, c, levelA, levelB;
    };
    std::vector<Reading> readings;
    for (std::size_t t0 = kImpulseSpacing; t0 + kImpulseSpacing <= a.size(); t0 += kImpulseSpacing) {
        double levelA, levelB;
        const double dA = arrival(a, t0, &levelA), dB = arrival(b, t0, &levelB);
        readings.push_back(
            {t0 + dA - 1.0, t0 + dB - 1.0, (dA - 44.1) / 11.025, (dB - 44.1) / 11.025, levelA, levelB});
    }
    RotorTrack rough;
    for (const Reading& r : readings) append_unwrapped(rough, r.timeA, std::atan2(r.s, r.c) / (2.0 * kPi));
    RotorTrack track;
    for (std::size_t k = 0; k < readings.size(); ++k) {
        const std::size_t lo = k > 0 ? k - 1 : k, hi = k + 1 < readings.size() ? k + 1 : k;
        const double speed = (rough.phase[hi] - rough.phase[lo]) / (rough.time[hi] - rough.time[lo]);
        const double turn = 2.0 * kPi * speed * (readings[k].timeB - readings[k].timeA);
        const double c = (readings[k].c + readings[k].s * std::sin(turn)) / std::cos(turn);
        append_unwrapped(track, readings[k].timeA, std::atan2(readings[k].s, c) / (2.0 * kPi));
        track.levelA.push_back(readings[k].levelA);
        track.levelB.push_back(readings[k].levelB);
    }
    return track;
}

// The phase a track moved between two times, interpolated between records.
double moved(const RotorTrack& track, double from, double to) {
    const auto at = [&](double t) {
        std::size_t k = 0;
        while (k + 2 < track.time.size() && track.time[k + 1] <= t) ++k;
        const double f = (t - track.time[k]) / (track.time[k + 1] - track.time[k]);
        return track.phase[k] + f * (track.phase[k + 1] - track.phase[k]);
    };
    return at(to) - at(from);
}

struct RotorRun {
    RotorTrack horn, drum;
};

// The rotary speaker with `values` under a rotary state per sub-block.
RotorRun run_rotor(std::initializer_list<float> values, std::size_t samples,
                   const std::function<int(std::size_t)>& rotaryState) {
    CedarFamilyRig rig;
    std::vector<float> a, b;
    const auto before = [&](std::size_t k) { rig.context.rotaryState = rotaryState(k); };
    RotorRun run;
    rig.select(kRotary, values);
    run_blocks(rig, std::vector<float>(samples, 1.0f), a, b, before);
    run.drum = drum_track(a, b, 4000);  // once the crossover has settled on the steady input
    std::vector<float> impulses(samples, 0.0f);
    for (std::size_t t0 = kImpulseSpacing; t0 < samples; t0 += kImpulseSpacing) impulses[t0] = 1.0f;
    rig.select(kRotary, values);
    run_blocks(rig, impulses, a, b, before);
    run.horn = horn_track(a, b);
    return run;
}

// The horn and drum run at the speed of the rotary state from the first
// sub-block, with no glide (rates held to 0.1..10 Hz), the horn's level
// turning with it; MIDIch and CtrlNo. change nothing.
TEST(CedarRotary, StartsAtTheSpeedOfItsState) {
    struct Case {
        int state;
        float rate1, rate2, midiChannel, control;
        double hz;
    };
    const Case cases[] = {
        {0, 7, 65, 1, 1, 0.7},   {1, 7, 65, 1, 1, 6.5},   {-1, 7, 65, 1, 1, 0.7}, {1, 7, 65, 16, 127, 6.5},
        {0, 40, 65, 3, 0, 4.0},  {1, 7, 250, 1, 1, 10.0}, {0, -5, 65, 1, 1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " rates " << c.rate1 << ", " << c.rate2);
        const RotorRun run = run_rotor({c.rate1, c.rate2, 15, 0, c.midiChannel, c.control}, 22050,
                                       [&](std::size_t) { return c.state; });
        for (double from : {5000.0, 12000.0}) {
            const double span = 8000.0;
            EXPECT_NEAR(moved(run.horn, from, from + span), c.hz * span / kRate, 0.002 + 0.005 * c.hz * span / kRate)
                << "horn from " << from;
            EXPECT_NEAR(moved(run.drum, from, from + span), 0.85 * c.hz * span / kRate, 1e-4) << "drum from " << from;
        }
        // The horn's level turns with it: 0.7 + 0.3 cos(2π hp) on A, a quarter
        // turn on for B (within the few percent by which the crossover's
        // low band, taken from the impulse, blurs it).
        for (std::size_t k = 0; k < run.horn.phase.size(); ++k) {
            const double hp = 2.0 * kPi * run.horn.phase[k];
            ASSERT_NEAR(run.horn.levelA[k], 0.7 + 0.3 * std::cos(hp), 0.05) << "impulse " << k;
            ASSERT_NEAR(run.horn.levelB[k], 0.7 + 0.3 * std::cos(hp + kPi / 2.0), 0.05) << "impulse " << k;
        }
    }
}

// An impulse reaches the outputs first through the low band: the crossover's
// two one-poles at 800 Hz, c = 1 - exp(-2π 800 / 44100), give
// c² (i + 1) (1 - c)^i, times the drum's level: 0.8 + 0.2 cos(2π dp) on A and
// 0.8 + 0.2 cos(2π (dp + 0.25)) on B, the drum turning from dp = 0 at 0.85
// times the rotor speed (Rate1 0.7 Hz with Init R1, Rate2 6.5 Hz with R2).
// The high band x - lp2 leaves through the horn only once the impulse is 33
// samples into its line, the shortest horn delay (44.1 - 11.025).
TEST(CedarRotary, LowBandIsTwoOnePolesAt800Hz) {
    const double c = 1.0 - std::exp(-2.0 * kPi * 800.0 / kRate);
    std::vector<float> in(kCedarSubBlock, 0.0f);
    in[0] = 1.0f;
    CedarFamilyRig rig;
    std::vector<float> a, b;
    for (float init : {0.0f, 1.0f}) {
        rig.select(kRotary, {7, 65, 15, init, 1, 1});
        run_blocks(rig, in, a, b, [&](std::size_t) { rig.context.rotaryState = static_cast<int>(init); });
        const double speed = init != 0.0f ? 6.5 : 0.7;
        for (std::size_t i = 0; i < 32; ++i) {
            const double low = c * c * (i + 1.0) * std::pow(1.0 - c, double(i));
            const double dp = 2.0 * kPi * 0.85 * speed * double(i) / kRate;
            ASSERT_NEAR(a[i] / low, 0.8 + 0.2 * std::cos(dp), 2e-5) << "sample " << i << " init " << init;
            ASSERT_NEAR(b[i] / low, 0.8 + 0.2 * std::cos(dp + kPi / 2.0), 2e-5) << "sample " << i << " init " << init;
        }
    }
}

// The horn's Doppler delays swing 11.025 samples about 44.1, a quarter turn
// apart on the two sides: an impulse arrives on A after 44.1 + 11.025 sin(2π hp)
// and on B after 44.1 + 11.025 cos(2π hp), so the two arrival delays lie on a
// circle of radius 11.025 about (44.1, 44.1). The slowest rotor (0.1 Hz)
// turns too little between the two arrivals to matter.
TEST(CedarRotary, HornDelaysSwing11SamplesAbout44) {
    const std::size_t samples = 40 * kImpulseSpacing;
    std::vector<float> impulses(samples, 0.0f);
    for (std::size_t t0 = kImpulseSpacing; t0 < samples; t0 += kImpulseSpacing) impulses[t0] = 1.0f;
    CedarFamilyRig rig;
    std::vector<float> a, b;
    for (float rate : {1.0f, 3.0f}) {
        rig.select(kRotary, {rate, 65, 15, 0, 1, 1});
        run_blocks(rig, impulses, a, b, [&](std::size_t) { rig.context.rotaryState = 0; });
        for (std::size_t t0 = kImpulseSpacing; t0 + kImpulseSpacing <= samples; t0 += kImpulseSpacing) {
            double level;
            const double dA = arrival(a, t0, &level) - 44.1, dB = arrival(b, t0, &level) - 44.1;
            ASSERT_NEAR(std::hypot(dA, dB), 11.025, 0.05) << "impulse at " << t0 << ", rate " << rate;
        }
    }
}

// A flip of the rotary state glides both rotors to the other speed: the horn
// by a = exp(-3 / (T × 44100)) per sample (95 % in the Accel time T, held to
// 0.1..10 s), the drum at half the rate; a second flip glides back.
TEST(CedarRotary, SpeedsGlideAfterEachFlip) {
    struct Case {
        float accel;
        double seconds;
    };
    const Case cases[] = {{15, 1.5}, {4, 0.4}, {0, 0.1}, {300, 10.0}};
    const double slow = 0.7, fast = 6.5;
    const std::size_t flip1 = 100, flip2 = 500;  // sub-blocks: 0.29 s and 1.45 s
    const std::size_t samples = 700 * kCedarSubBlock;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Accel " << c.accel);
        const RotorRun run = run_rotor({7, 65, c.accel, 1, 1, 1}, samples,
                                       [&](std::size_t k) { return k >= flip1 && k < flip2 ? 0 : 1; });
        // The speeds the glide law gives, sample by sample, and the phase
        // they advance over a span.
        const double a = std::exp(-3.0 / (c.seconds * kRate));
        std::vector<double> horn(samples), drum(samples);
        double h = fast, d = fast;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::size_t k = i / kCedarSubBlock;
            const double target = k >= flip1 && k < flip2 ? slow : fast;
            h += (target - h) * (1.0 - a);
            d += (target - d) * (1.0 - a) * 0.5;
            horn[i] = h, drum[i] = d;
        }
        const auto advance = [&](const std::vector<double>& speed, double from, double to, double scale) {
            double sum = 0.0;
            for (auto i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to); ++i) sum += speed[i];
            return sum * scale / kRate;
        };
        for (std::size_t flip : {flip1, flip2}) {
            for (double after : {0.02, 0.1, 0.3, 1.0}) {
                const double from = flip * kCedarSubBlock + after * c.seconds * kRate, to = from + 2560;
                if (to > samples - 300) continue;
                SCOPED_TRACE(testing::Message() << "flip at block " << flip << ", " << after << " T later");
                const double hornWant = advance(horn, from, to, 1.0);
                EXPECT_NEAR(moved(run.horn, from, to), hornWant, 0.002 + 0.01 * hornWant);
                const double drumWant = advance(drum, from, to, 0.85);
                EXPECT_NEAR(moved(run.drum, from, to), drumWant, 2e-4 + 0.002 * drumWant);
            }
        }
    }
}

// ---------------------------------------------------------------- hygiene

// A non-finite or absurd input sample costs its own sub-block: every later
// output is finite, and once the states have decayed (well within a quarter
// second) the output is that of a run without the bad sample.
TEST(CedarPanWahRotary, BadSampleStaysInItsSubBlock) {
    struct Algorithm {
        int index;
        std::initializer_list<float> values;
    };
    const Algorithm algorithms[] = {
        {kAutopan, {37, 1, 127}}, {kTriggerpan, {37, 0, 0, -30, 127}}, {kAutowah, {20, 80, 127}},
        {kTouchwah, {-40, 100, 127}}, {kRotary, {7, 65, 15, 0, 1, 1}},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -3e38f};
    const std::size_t badBlock = 10, badAt = badBlock * kCedarSubBlock + 17;
    const std::vector<float> clean = testsignal::noise(200 * kCedarSubBlock, 0.7f, 11);
    CedarFamilyRig rig;
    std::vector<float> a0, b0, a, b;
    for (const Algorithm& alg : algorithms) {
        rig.select(alg.index, alg.values);
        rig.run(clean, a0, b0);
        for (float x : bad) {
            SCOPED_TRACE(testing::Message() << "algorithm " << alg.index << " bad sample " << x);
            std::vector<float> in = clean;
            in[badAt] = x;
            rig.select(alg.index, alg.values);
            rig.run(in, a, b);
            const std::size_t next = (badBlock + 1) * kCedarSubBlock;
            for (std::size_t i = 0; i < in.size(); ++i) {
                if (i >= next - kCedarSubBlock && i < next) continue;
                ASSERT_TRUE(std::fabs(a[i]) < 10.0f && std::fabs(b[i]) < 10.0f) << "sample " << i;
                if (i < next - kCedarSubBlock || i >= next + 11025) {
                    ASSERT_NEAR(a[i], a0[i], 1e-5f) << "sample " << i;
                    ASSERT_NEAR(b[i], b0[i], 1e-5f) << "sample " << i;
                }
            }
        }
    }
}

// The audio path allocates nothing.
TEST(CedarPanWahRotary, ProcessingAllocatesNothing) {
    CedarFamilyRig rig;
    const std::vector<float> in = testsignal::noise(1000, 0.5f, 2);
    std::vector<float> a(in.size()), b(in.size());
    for (int algorithm : {kAutopan, kTriggerpan, kAutowah, kTouchwah, kRotary}) {
        rig.select(algorithm, {10, 1, 1, -30, 127, 1});
        rig.context.keyPeak = 1.0f;
        const long before = allocationCount();
        for (std::size_t at = 0; at < in.size(); at += 100)
            rig.family().process(&rig.context, &rig.channel, in.data() + at, a.data() + at, b.data() + at, 100);
        EXPECT_EQ(allocationCount(), before) << algorithm;
    }
}

}  // namespace
