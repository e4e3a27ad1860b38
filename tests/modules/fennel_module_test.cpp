// The pump compressor module through its descriptor, without a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/clamp.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/soft_knee.h"
#include "kiv/key_bus.h"
#include "module_rig.h"
#include "qv_fennel/qv_fennel.h"

using namespace dyntest;
using kiv::KeyBus;

namespace {

enum Port {
    kInput = 4, kRatio, kAttack, kRelease, kAtMod, kDetectorHp, kSat, kOutput, kMix, kBypass, kKeyIn, kKeySend,
    kModSource, kModTarget, kModDepth, kModAttack, kModRelease,
};

// The settings each ratio index brings.
struct RatioRow {
    double ratio, knee, threshold, driveDb;
};
const RatioRow kRatioRows[9] = {
    {1, 0, 0, 3}, {2, 20, -20, 3}, {3, 16, -20, 3}, {4, 10, -16, 6}, {6, 8, -16, 6},
    {8, 6, -18, 0}, {10, 6, -18, 0}, {12, 4, -14, 3}, {20, 3, -14, 3},
};

struct Rig : ModuleRig {
    explicit Rig(unsigned long rate = 48000) : ModuleRig(qv_fennel_descriptor, qv_fennel_gain_reduction, rate) {}
};

// Settled gains of the feedback loop: at rest the detector hears the output,
// so the reduction t solves t = curve(level - t), and with AtMod it stops at
// the ceiling 40 - 22 A dB. The input alternates +x, -x, so the detector
// reads |x| without ripple.
TEST(FennelModule, SettledStaticGains) {
    struct Case {
        const char* what;
        int ratio, release;
        float input, atmod, output, mix, x;
        unsigned long fs;
        double seconds;
    };
    const Case cases[] = {
        {"4:1 inside the knee", 3, 3, 0, 0, 0, 100, 0.5f, 48000, 1},
        {"20:1 inside the knee", 8, 3, 10, 0, 0, 100, 1.0f, 48000, 1},
        {"20:1 above the knee", 8, 3, 20, 0, 0, 100, 1.0f, 48000, 1},
        {"2:1 with 0.5 s release: threshold 2 dB lower", 1, 6, 20, 0, 0, 100, 1.0f, 48000, 1},
        {"8:1 output gain and half mix", 5, 2, 6, 0, 3.7f, 50, 0.8f, 48000, 1},
        {"12:1 below the knee", 7, 3, 0, 0, 0, 100, 0.05f, 48000, 1},
        {"opto: fast and slow parts settle together", 3, 7, 10, 0, 0, 100, 0.5f, 8000, 6},
        {"AtMod 5 settles below its ceiling", 3, 3, 6, 5, 0, 100, 0.5f, 48000, 2},
        {"AtMod 10 caps the reduction at 18 dB", 8, 3, 30, 10, 0, 100, 1.0f, 48000, 2},
        {"AtMod 5 caps the reduction at 29 dB", 8, 3, 30, 5, 0, 100, 1.0f, 48000, 2},
        {"1:1: no reduction", 0, 3, 12, 0, -6, 100, 0.5f, 48000, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.fs);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kRelease] = static_cast<float>(c.release);
        rig[kAttack] = 3;
        rig[kInput] = c.input;
        rig[kAtMod] = c.atmod;
        rig[kOutput] = c.output;
        rig[kMix] = c.mix;
        rig.play(alternatingSignal(c.x), static_cast<unsigned long>(c.seconds * static_cast<double>(c.fs)));

        const RatioRow& row = kRatioRows[c.ratio];
        const double threshold = row.threshold - (c.release >= 6 ? 2.0 : 0.0);
        const double ig = dbToGain(c.input);
        double t = c.ratio == 0 ? 0.0 : feedbackReduction(gainToDb(c.x * ig), threshold, row.knee, row.ratio - 1);
        if (c.atmod > 0) t = std::min(t, 40.0 - 22.0 * c.atmod * 0.1);
        const double wet = c.x * ig * dbToGain(-t) * dbToGain(c.output);
        const double expected = c.x + c.mix * 0.01 * (wet - c.x);
        EXPECT_NEAR(rig.meter(), t, 2e-3);
        EXPECT_NEAR(rig.alternating(0), expected, 2e-4 * expected);
        EXPECT_NEAR(rig.alternating(1), expected, 2e-4 * expected);
    }
}

// Unconnected or non-finite ratio, attack and release run at index 3, not at
// their hint defaults.
TEST(FennelModule, FallbacksAreIndexThree) {
    Rig reference;
    for (unsigned long port : {kRatio, kAttack, kRelease}) reference[port] = 3;
    reference[kInput] = 12;
    reference.play(alternatingSignal(0.5f), 12000);

    for (int variant = 0; variant < 2; ++variant) {
        Rig rig;
        rig[kInput] = 12;
        for (unsigned long port : {kRatio, kAttack, kRelease}) {
            if (variant == 0) rig.disconnect(port);
            else rig[port] = kNan;
        }
        rig.play(alternatingSignal(0.5f), 12000);
        EXPECT_EQ(rig.outL, reference.outL) << variant;
        EXPECT_EQ(rig.meter(), reference.meter()) << variant;
    }
}

// The saturation stage at half the sample rate: y = c drive, quadratic colour
// held at its vertex y = -6.25, tanh shoulder above 0.5, 9 kHz low-pass
// (gain lpc / (2 - lpc) there) and 5 Hz DC blocker.
double saturatedAmplitude(double x, double inputDb, double driveDb, double fs) {
    const double drive = dbToGain(driveDb);
    const double Y = x * dbToGain(inputDb) * drive;
    auto h = [](double y) {
        y = std::max(y, -6.25);
        double v = y + 0.08 * y * y;
        if (std::fabs(v) > 0.5) v = std::copysign(0.5 + 0.5 * std::tanh(2 * (std::fabs(v) - 0.5)), v);
        return v;
    };
    const double lpc = 1 - std::exp(-2 * M_PI * 9000 / fs);
    return (h(Y) - h(-Y)) / 2 / drive * lpc / (2 - lpc) * dcBlockerAtNyquist(fs);
}

TEST(FennelModule, SaturationStaysMonotonic) {
    // With the input gain high and ratio 1:1, the negative half reaches far
    // below the quadratic's vertex; a curve folding back there would rectify
    // the signal and make the output shrink as the input grows.
    double previous = 0;
    for (int step = 0; step <= 24; ++step) {
        const float x = 0.01f * std::pow(100.0f, static_cast<float>(step) / 24.0f);
        Rig rig;
        rig[kRatio] = 0;
        rig[kInput] = 30;
        rig[kSat] = 1;
        rig.play(alternatingSignal(x), 24000);
        const double expected = saturatedAmplitude(x, 30, 3, 48000);
        SCOPED_TRACE(x);
        EXPECT_NEAR(rig.alternating(0), expected, 1e-4);
        EXPECT_GE(rig.alternating(0), previous - 1e-6);
        previous = rig.alternating(0);
    }
}

// The saturation stage sample by sample in single precision, each formula
// summed and multiplied in its own order: 8:1 has a drive of 0 dB, Key In on
// a bus nobody writes keeps the reduction at 0 (gain 2^0), Input and Output
// are 0 dB, so the output is h = y + 0.08 (y y) with its tanh shoulder above
// 0.5, the 9 kHz low-pass lp = lp + lpc (h - lp) and the DC blocker
// out = R out + (lp - lp'), with the project's own tanh and expm1. The
// signal crosses block ends and the shoulder.
TEST(FennelModule, SaturationFollowsItsFormulasBitForBit) {
    const unsigned long rate = 48000, frames = 2048;
    Rig rig(rate);
    rig[kRatio] = 5;
    rig[kKeyIn] = 3;  // nobody writes bus C in this test binary
    rig[kSat] = 1;
    const Recording rec = recordInBlocks(rig, twoToneSample, frames, 512);
    EXPECT_EQ(rig.meter(), 0.0f);

    const float fs = static_cast<float>(rate);
    const float lpc = -dsp::expm1(-1000.0f / (0.017683882f * fs));
    const float R = 1.0f - 31.415928f / fs;
    const float mix = 100.0f * 0.01f;
    for (int ch = 0; ch < 2; ++ch) {
        float lp = 0, lpPrevious = 0, dc = 0;
        for (unsigned long i = 0; i < frames; ++i) {
            const float x = rec.in[ch][i];
            const float y = x;  // input gain, gain and drive all 1
            float h = y + 0.08f * (y * y);
            if (std::fabs(h) > 0.5f) h = std::copysign(0.5f + 0.5f * dsp::tanh(2.0f * (std::fabs(h) - 0.5f)), h);
            lp = lp + lpc * (h - lp);
            dc = R * dc + (lp - lpPrevious);
            lpPrevious = lp;
            const float expected = x + mix * (dc - x);  // output gain 1
            ASSERT_EQ(rec.out[ch][i], expected) << "channel " << ch << ", frame " << i;
        }
    }
}

// Key In on a bus: the reduction follows the feed-forward form of the curve,
// curve(level) / ratio, of the bus level times the input gain.
TEST(FennelModule, KeyInFollowsTheBusLevel) {
    struct Case {
        int ratio;
        float input, level;
    };
    for (const Case& c : {Case{3, 0, 0.5f}, Case{8, 6, 1.0f}, Case{1, 0, 0.3f}}) {
        Rig rig;
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kInput] = c.input;
        rig[kKeyIn] = 2;
        rig.play(alternatingSignal(0.01f), 24000, 256, [&] { KeyBus::write(2, c.level); });
        const RatioRow& row = kRatioRows[c.ratio];
        const double a =
            kneeCurve(gainToDb(c.level * dbToGain(c.input)), row.threshold, row.knee, row.ratio - 1) / row.ratio;
        SCOPED_TRACE(c.ratio);
        EXPECT_NEAR(rig.meter(), a, 1e-3);
        EXPECT_NEAR(rig.alternating(0), 0.01 * dbToGain(c.input) * dbToGain(-a), 1e-6);
    }
}

double timeCoefficient(double ms, double fs) { return 1.0 - std::exp(-1000.0 / (ms * fs)); }

// Key In on a bus makes the reduction feed-forward: t moves towards the key
// reduction a by the attack coefficient while below it and by the release
// coefficient while above it, each min(c(ms), 1.5 / ratio). From rest a
// constant bus level gives t = a (1 - (1 - attack)^n); from the settled a, a
// silent bus gives t = a (1 - release)^n. Release indexes 6 and 7 lower the
// threshold by 2 dB. With AtMod, v follows t upward by c(attack (3A + 1) +
// 1.5 A), A = AtMod / 10, and the meter reads v: for one-poles p = 1 -
// attack and q = 1 - smoothing from rest, v = a (1 - q^n) - a s p (p^n - q^n)
// / (p - q).
const double attackMs[8] = {0.2, 1, 3, 6, 10, 20, 30, 40};
const double releaseMs[8] = {50, 100, 150, 200, 250, 300, 500, 300};

TEST(FennelModule, KeyInAttackReleaseAndAtModTimes) {
    struct Case {
        int ratio, attack, release;
        float atMod;
        unsigned long rate = 48000;
    };
    const Case cases[] = {
        {3, 0, 0, 0}, {3, 1, 1, 0}, {3, 2, 2, 0}, {3, 3, 3, 0}, {3, 4, 4, 0}, {3, 5, 5, 0}, {3, 6, 6, 0},
        {3, 7, 7, 0}, {8, 0, 0, 0},  // 20:1 caps 0.2 ms and 50 ms at 0.075
        {3, 3, 3, 5}, {3, 0, 3, 10}, {3, 7, 3, 2.5f},
        {8, 3, 0, 0, 200},  // at 200 Hz c(6 ms) and c(50 ms) are above 0.075 too
    };
    for (const Case& c : cases) {
        const double fs = static_cast<double>(c.rate);
        SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.attack << " " << c.release << " " << c.atMod << " "
                                          << c.rate);
        const RatioRow& row = kRatioRows[c.ratio];
        const double limit = 1.5 / row.ratio;
        const double attack = std::min(timeCoefficient(attackMs[c.attack], fs), limit);
        const double release = std::min(timeCoefficient(releaseMs[c.release], fs), limit);
        const double threshold = row.threshold - (c.release >= 6 ? 2.0 : 0.0);
        const double a = kneeCurve(0.0, threshold, row.knee, row.ratio - 1) / row.ratio;
        const double A = c.atMod * 0.1;
        const double s = timeCoefficient(attackMs[c.attack] * (3 * A + 1) + 1.5 * A, fs);
        Rig rig(c.rate);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kAttack] = static_cast<float>(c.attack);
        rig[kRelease] = static_cast<float>(c.release);
        rig[kAtMod] = c.atMod;
        rig[kKeyIn] = 2;
        unsigned long done = 0;
        for (unsigned long n : {1ul, 12ul, 96ul, 480ul, 2400ul}) {
            rig.play(alternatingSignal(0.01f), n - done, n - done, [] { KeyBus::write(2, 1.0f); });
            done = n;
            const double p = 1.0 - attack, t = a * (1.0 - std::pow(p, n));
            double expected = t;
            if (A > 0) {
                const double q = 1.0 - s;
                expected = a * (1.0 - std::pow(q, n)) - a * s * p * (std::pow(p, n) - std::pow(q, n)) / (p - q);
            }
            EXPECT_NEAR(rig.meter(), expected, 1e-4 * a) << "rising, frame " << n;
        }
        if (A > 0) continue;  // v follows t downward at once
        rig.play(alternatingSignal(0.01f), 96000, 4096, [] { KeyBus::write(2, 1.0f); });
        ASSERT_NEAR(rig.meter(), a, 1e-4 * a);
        done = 0;
        for (unsigned long n : {1ul, 12ul, 96ul, 480ul, 2400ul}) {
            rig.play(alternatingSignal(0.01f), n - done, n - done, [] { KeyBus::write(2, 0.0f); });
            done = n;
            EXPECT_NEAR(rig.meter(), a * std::pow(1.0 - release, n), 1e-4 * a) << "falling, frame " << n;
        }
    }
}

// The feedback loop's law after the knee, in single precision and the
// module's order, for the two bit-exact loop tests: the opto stage, the
// attack or release step towards the target, AtMod's ceiling and the smoothed
// v; Z is what the gain and the knee hear.
struct FeedbackLaw {
    FeedbackLaw(int ratio, int attackIndex, int releaseIndex, float atMod, float fs) : opto(releaseIndex == 7) {
        static const float ratios[9] = {1, 2, 3, 4, 6, 8, 10, 12, 20};
        static const float attackMs[8] = {0.2f, 1, 3, 6, 10, 20, 30, 40};
        static const float releaseMs[8] = {50, 100, 150, 200, 250, 300, 500, 300};
        auto coefficient = [fs](float ms) { return -dsp::expm1(-1000.0f / (ms * fs)); };
        const RatioRow& row = kRatioRows[ratio];
        slope = ratios[ratio] - 1.0f;
        knee = static_cast<float>(row.knee);
        threshold = static_cast<float>(row.threshold) - (releaseIndex >= 6 ? 2.0f : 0.0f);
        const float limit = 1.5f / ratios[ratio];
        attack = std::min(coefficient(attackMs[attackIndex]), limit);
        release = std::min(coefficient(releaseMs[releaseIndex]), limit);
        A = atMod * 0.1f;
        smooth = coefficient(attackMs[attackIndex] * (3.0f * A + 1.0f) + 1.5f * A);
        ceiling = 40.0f - 22.0f * A;
        rise = coefficient(600.0f);
        fall = coefficient(2500.0f);
    }
    float Y() const { return t + u; }
    float Z() const { return A > 0.0f ? v : Y(); }
    // One frame after the knee gave the reduction b.
    void step(float b) {
        if (opto) {
            const float o = std::min(b, 4.0f);
            u = u + (o > u ? rise : fall) * (o - u);
            b = b - u;
        } else {
            u = 0.0f;
        }
        const float target = dsp::max_num(b, 0.0f);
        const float next = t + (target > t ? attack : release) * (target - t);
        // Without AtMod there is no ceiling at all, so an infinite reduction stays infinite.
        t = A > 0.0f && u + next > ceiling ? dsp::max_num(ceiling - u, 0.0f) : next;
        const float sum = u + t;
        v = sum > v ? v + smooth * (sum - v) : sum;
    }
    // A block's end.
    void keep() {
        t = dsp::kept_reduction(t);
        u = dsp::kept_reduction(u);
        v = dsp::kept_reduction(v);
    }

    bool opto;
    float slope, knee, threshold, attack, release, A, smooth, ceiling, rise, fall;
    float t = 0, u = 0, v = 0;
};

// With the detector high-pass the whole feedback loop sample by sample in
// single precision, each formula in its own order, against the module bit for
// bit: Z = v with AtMod, else t + u; g = 2^(-0.1660964 Z); the RBJ high-pass
// at 110 Hz per channel in transposed direct form II; b from the soft knee of
// 20 log10 max(|dL|, |dR|) + (Y - Z) above 1e-6; the opto stage, the attack or
// release step, the ceiling and the smoothed v; and the states kept or cleared
// at each block end. The signal passes below the detector's floor, and a
// spike of 1e30 and infinite samples on either channel drive the reduction to
// hundreds of dB and to infinity, where the gain and the level take their
// extreme cases and one channel's detector can be NaN.
TEST(FennelModule, HighpassDetectorLoopFollowsItsFormulasBitForBit) {
    struct Case {
        int ratio, attack, release;
        float atMod, input;
        unsigned long rate, block;
    };
    const Case cases[] = {
        {3, 3, 3, 0, 20, 48000, 250},   // 4:1
        {8, 0, 0, 0, 30, 48000, 100},   // 20:1, both steps capped at 0.075
        {1, 7, 7, 0, 10, 44100, 80},    // 2:1 with the opto release
        {5, 2, 6, 5, 12, 48000, 1000},  // 8:1 with AtMod 5
        {8, 3, 7, 10, 30, 96000, 500},  // opto and AtMod together, ceiling 18 dB
    };
    const unsigned long frames = 4000;
    auto signal = [](unsigned long i, int ch) {
        if (i == 2600) return ch == 0 ? 1e30f : 0.1f;
        if (i == 3300 && ch == 0) return -std::numeric_limits<float>::infinity();
        if (i == 3700 && ch == 1) return std::numeric_limits<float>::infinity();
        const float x = twoToneSample(i, ch);
        return i >= 1200 && i < 1800 ? 1e-8f * x : x;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << ", release " << c.release << ", AtMod " << c.atMod);
        Rig rig(c.rate);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kAttack] = static_cast<float>(c.attack);
        rig[kRelease] = static_cast<float>(c.release);
        rig[kAtMod] = c.atMod;
        rig[kInput] = c.input;
        rig[kDetectorHp] = 1;
        const Recording rec = recordInBlocks(rig, signal, frames, c.block);

        const float fs = static_cast<float>(c.rate);
        FeedbackLaw law(c.ratio, c.attack, c.release, c.atMod, fs);
        const float ig = dsp::pow(10.0f, c.input / 20.0f);
        const float w = 691.1504f / fs, cw = dsp::cos(w), alpha = 0.70710677f * dsp::sin(w), n = 1.0f + alpha;
        const dsp::Biquad hp{(1.0f + cw) / 2.0f / n, -(1.0f + cw) / n, (1.0f + cw) / 2.0f / n, -2.0f * cw / n,
                             (1.0f - alpha) / n};

        float z[4] = {0, 0, 0, 0};
        for (unsigned long i = 0; i < frames; ++i) {
            const float Y = law.Y(), Z = law.Z();
            const float g = dsp::exp2(-0.1660964f * Z);
            const float cL = rec.in[0][i] * ig * g, cR = rec.in[1][i] * ig * g;
            const float dL = dsp::biquad_step(hp, z[0], z[2], cL), dR = dsp::biquad_step(hp, z[1], z[3], cR);
            const float m = dsp::max_num(std::fabs(dL), std::fabs(dR));
            // Y - Z is zero without AtMod and left out: added, a NaN Y would make it NaN.
            const float level = 20.0f * dsp::log10(m) + (law.A > 0.0f ? Y - Z : 0.0f);
            law.step(m > 1e-6f ? dsp::soft_knee_gain(level, law.threshold, law.knee, law.slope) : 0.0f);
            for (int ch = 0; ch < 2; ++ch) {
                const float x = rec.in[ch][i];
                const float expected = x + 1.0f * ((ch == 0 ? cL : cR) * 1.0f - x);  // mix 100 %, output 0 dB
                ASSERT_EQ(std::bit_cast<uint32_t>(rec.out[ch][i]), std::bit_cast<uint32_t>(expected))
                    << "channel " << ch << ", frame " << i << ": " << rec.out[ch][i] << " against " << expected;
            }
            if ((i + 1) % c.block == 0) {
                law.keep();
                dsp::keep_states(z, 4);
            }
        }
    }
}

// Without the detector high-pass the detector's level is the input's,
// 20 log10(max(|xL|, |xR|) ig), less Z (the gain's 20 log10 g, as a sum instead
// of a product), and the loop works sample by sample in single precision
// against the module bit for bit as above. Noise at a high input gain puts
// neighbouring samples in different pieces of the knee, and bursts at the
// fastest attack move the reduction by many dB within a block, so both the
// samples whose piece the module guesses right and those it guesses wrong are
// checked.
TEST(FennelModule, OwnDetectorLoopFollowsItsFormulasBitForBit) {
    struct Case {
        int ratio, attack, release;
        float atMod, input;
        unsigned long block;
    };
    const Case cases[] = {
        {3, 3, 3, 0, 20, 64},    // 4:1, the knee 10 dB wide
        {8, 0, 0, 0, 30, 320},   // 20:1 at the fastest attack
        {1, 0, 7, 0, 10, 100},   // 2:1 with the opto release
        {5, 2, 6, 5, 12, 64},    // 8:1 with AtMod 5: the knee hears Y - Z more
        {3, 0, 7, 10, 30, 25},   // opto and AtMod together, ceiling 18 dB
    };
    const unsigned long frames = 6400;  // whole blocks
    auto signal = [](unsigned long i, int ch) {
        const uint32_t h = (static_cast<uint32_t>(i) * 2u + static_cast<uint32_t>(ch)) * 2654435761u;
        const float noise = static_cast<float>(h >> 8) / 16777216.0f - 0.5f;
        if (i >= 4000 && i < 4400) return 0.0f;                 // silence: below the detector's floor
        return (i / 700) % 2 == 0 ? noise : 0.05f * noise;      // loud and quiet bursts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << ", release " << c.release << ", AtMod " << c.atMod);
        Rig rig(48000);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kAttack] = static_cast<float>(c.attack);
        rig[kRelease] = static_cast<float>(c.release);
        rig[kAtMod] = c.atMod;
        rig[kInput] = c.input;
        const Recording rec = recordInBlocks(rig, signal, frames, c.block);

        FeedbackLaw law(c.ratio, c.attack, c.release, c.atMod, 48000.0f);
        const float ig = dsp::pow(10.0f, c.input / 20.0f);
        for (unsigned long i = 0; i < frames; ++i) {
            const float Y = law.Y(), Z = law.Z();
            const float g = dsp::exp2(-0.1660964f * Z);
            const float input = 20.0f * dsp::log10(dsp::max_num(std::fabs(rec.in[0][i]), std::fabs(rec.in[1][i])) * ig);
            const float level = input - Z;
            law.step(level > -120.0f ? dsp::soft_knee_gain(law.A > 0.0f ? level + (Y - Z) : level, law.threshold,
                                                           law.knee, law.slope)
                                     : 0.0f);
            for (int ch = 0; ch < 2; ++ch) {
                const float x = rec.in[ch][i];
                const float expected = x + 1.0f * (x * ig * g * 1.0f - x);  // mix 100 %, output 0 dB
                ASSERT_EQ(std::bit_cast<uint32_t>(rec.out[ch][i]), std::bit_cast<uint32_t>(expected))
                    << "channel " << ch << ", frame " << i << ": " << rec.out[ch][i] << " against " << expected;
            }
            if ((i + 1) % c.block == 0) law.keep();
        }
    }
}

// Bypassed, the outputs are the inputs bit for bit whether the host hands
// separate buffers, the same ones (in place) or the same ones crossed.
TEST(FennelModule, BypassCopiesInAnyBufferArrangement) {
    const unsigned long frames = 300;
    std::vector<float> left(frames), right(frames);
    for (unsigned long i = 0; i < frames; ++i) {
        left[i] = twoToneSample(i, 0);
        right[i] = twoToneSample(i, 1);
    }
    right[5] = -0.0f;
    for (const char* arrangement : {"separate", "in place", "crossed"}) {
        SCOPED_TRACE(arrangement);
        Rig rig;
        rig[kBypass] = 1;
        std::vector<float> inL = left, inR = right, outL(frames), outR(frames);
        float* oL = outL.data();
        float* oR = outR.data();
        if (arrangement[0] == 'i') oL = inL.data(), oR = inR.data();
        if (arrangement[0] == 'c') oL = inR.data(), oR = inL.data();
        rig.run(inL.data(), inR.data(), oL, oR, frames);
        EXPECT_EQ(std::memcmp(oL, left.data(), sizeof(float) * frames), 0);
        EXPECT_EQ(std::memcmp(oR, right.data(), sizeof(float) * frames), 0);
    }
}

// The own detector sits inside the feedback loop: it hears the output, L - Y
// for an input level L (dB) and the reduction Y = t + u, so the reduction
// moves by the attack or release coefficient towards b = curve(L - Y), each
// min(c(ms), 1.5 / ratio). With the opto release ("Opto", index 7) a slow
// stage u moves towards min(b, 4) by c(600 ms) up and c(2500 ms) down and t
// follows what it leaves, b - u. In silence b is 0. Worked frame by frame in
// double precision: a loud alternating input from rest, then silence.
TEST(FennelModule, OwnDetectorAttackReleaseAndOptoTimes) {
    struct Case {
        int ratio, attack, release;
        unsigned long rate = 48000;
    };
    const Case cases[] = {
        {3, 0, 0}, {3, 3, 3}, {3, 7, 5}, {1, 5, 6},  // 0.5 s lowers the threshold by 2 dB
        {8, 0, 0},                                   // 20:1 caps 0.2 ms and 50 ms at 0.075
        {3, 3, 7}, {3, 0, 7}, {5, 7, 7},             // the opto release
        {3, 3, 3, 44100}, {3, 3, 7, 96000},
    };
    for (const Case& c : cases) {
        const double fs = static_cast<double>(c.rate);
        SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.attack << " " << c.release << " " << c.rate);
        const RatioRow& row = kRatioRows[c.ratio];
        const double limit = 1.5 / row.ratio;
        const double attack = std::min(timeCoefficient(attackMs[c.attack], fs), limit);
        const double release = std::min(timeCoefficient(releaseMs[c.release], fs), limit);
        const double up = timeCoefficient(600, fs), down = timeCoefficient(2500, fs);
        const double threshold = row.threshold - (c.release >= 6 ? 2.0 : 0.0);
        const bool opto = c.release == 7;
        double t = 0, u = 0;
        const auto step = [&](double level, bool loud) {
            double b = loud ? kneeCurve(level - (t + u), threshold, row.knee, row.ratio - 1) : 0.0;
            if (opto) {
                const double f = std::min(b, 4.0);
                u += (f > u ? up : down) * (f - u);
                b -= u;
            }
            b = std::max(b, 0.0);
            t += (b > t ? attack : release) * (b - t);
        };
        const float x = 1.0f;  // 0 dBFS
        const double settled = feedbackReduction(0.0, threshold, row.knee, row.ratio - 1);
        ASSERT_GT(settled, 6.0);
        Rig rig(c.rate);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kAttack] = static_cast<float>(c.attack);
        rig[kRelease] = static_cast<float>(c.release);
        for (float amplitude : {x, 0.0f}) {
            unsigned long done = 0;
            for (unsigned long n : {1ul, 12ul, 96ul, 480ul, 2400ul, 24000ul, 96000ul, 192000ul}) {
                rig.play(alternatingSignal(amplitude), n - done, std::min(n - done, 4096ul));
                for (unsigned long i = done; i < n; ++i) step(0.0, amplitude > 0);
                done = n;
                EXPECT_NEAR(rig.meter(), t + u, 2e-4 * settled) << "amplitude " << amplitude << ", frame " << n;
            }
        }
    }
}

}  // namespace
