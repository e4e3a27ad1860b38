// The crushing compressor module through its descriptor, without a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/clamp.h"
#include "dsp/maths.h"
#include "dsp/soft_knee.h"
#include "kiv/key_bus.h"
#include "module_rig.h"
#include "qv_gorse/qv_gorse.h"

using namespace dyntest;
using kiv::KeyBus;

namespace {

enum Port { kInput = 4, kAttack, kRelease, kOutput, kRatio, kDetector, kAudio, kBritish, kMix };

// The settings each ratio index brings: ratio, knee (dB), threshold (dB).
struct RatioRow {
    double ratio, knee, threshold;
};
const RatioRow kRatioRows[8] = {
    {1, 0, 0}, {2, 30, -26}, {3, 24, -22}, {4, 18, -20}, {6, 10, -18}, {10, 12, -18}, {20, 3, -14}, {1000, 1, -16},
};

struct Rig : ModuleRig {
    explicit Rig(unsigned long rate = 48000) : ModuleRig(qv_gorse_descriptor, qv_gorse_gain_reduction, rate) {}
};

double inputGain(double knob) { return dbToGain(4 * knob - 20); }
double outputGain(double knob) { return dbToGain(4 * (knob - 7.5) + 4); }

// Settled gains of the feed-forward detector: with the input alternating +x,
// -x the detector reads the audio path's magnitude P without ripple, the
// reduction settles at curve(P), and every stage has a closed form at half
// the sample rate: the one-pole audio high-pass passes 2a / (1 + a), the
// biquad high-passes and the 6 kHz peak pass 1, and the DC blocker 2 / (1 + R);
// the quadratic term adds only a constant, which the DC blocker removes.
TEST(GorseModule, SettledStaticGains) {
    struct Case {
        const char* what;
        int ratio, audio, detector;
        float british, input, release, output, mix, x;
        unsigned long fs;
        double seconds;
    };
    const Case cases[] = {
        {"6:1 at the default knobs", 4, 0, 0, 0, 5, 5, 7.5f, 100, 0.5f, 48000, 1},
        {"Max", 7, 0, 0, 0, 7.5f, 5, 7.5f, 100, 1.0f, 48000, 1},
        {"3:1 inside the knee, Dist 2, mix 60", 2, 2, 0, 0, 6, 5, 6, 60, 0.3f, 48000, 1},
        {"1:1: no reduction, audio path only", 0, 1, 0, 0, 6, 5, 5, 100, 0.5f, 48000, 1},
        {"1:1 with British Mode over-compresses", 0, 0, 0, 1, 5, 5, 7.5f, 100, 1.0f, 48000, 1},
        {"HP+D3 with British Mode", 3, 5, 1, 1, 5, 5, 7.5f, 100, 0.5f, 48000, 1},
        {"British Dist past the colour's vertex", 0, 2, 0, 1, 10, 5, 7.5f, 100, 1.0f, 48000, 1},
        {"10:1 Opto: fast and slow parts", 5, 0, 0, 0, 5, 0, 7.5f, 100, 0.5f, 8000, 6},
        {"20:1 with every detector filter", 6, 0, 3, 0, 8, 0, 5, 100, 0.5f, 44100, 1},
        // The 6 kHz peak's design frequency stays at most 0.45 fs: at these
        // rates a peak at 6 kHz would sit at or past half the sample rate and
        // the filter would be unstable.
        {"Band at 12 kHz", 4, 0, 2, 0, 5, 0, 7.5f, 100, 0.5f, 12000, 1},
        {"HP+Band at 11.025 kHz", 4, 0, 3, 0, 5, 0, 7.5f, 100, 0.5f, 11025, 1},
        {"Band at 8 kHz", 4, 0, 2, 0, 5, 0, 7.5f, 100, 0.5f, 8000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.fs);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kAudio] = static_cast<float>(c.audio);
        rig[kDetector] = static_cast<float>(c.detector);
        rig[kBritish] = c.british;
        rig[kInput] = c.input;
        rig[kRelease] = c.release;
        rig[kOutput] = c.output;
        rig[kMix] = c.mix;
        // An even count of frames, so that the last frame carries -x.
        rig.play(alternatingSignal(c.x), static_cast<unsigned long>(c.seconds * static_cast<double>(c.fs)) & ~1ul);

        const double fs = static_cast<double>(c.fs);
        const bool highpass = c.audio == 1 || c.audio > 3;
        const double a = std::exp(-308.7677 / fs);
        const double P = c.x * inputGain(c.input) * (highpass ? 2 * a / (1 + a) : 1.0);
        double G = 0;
        if (c.british > 0) {
            G = kneeCurve(gainToDb(P), -20, 4, 1.15);
        } else if (c.ratio != 0) {
            const RatioRow& row = kRatioRows[c.ratio];
            G = kneeCurve(gainToDb(P), row.threshold, row.knee, 1 - 1 / row.ratio);
        }
        const double k = (c.audio < 2 ? 0.005 : 0.06) * (c.british > 0 ? 2 : 1);
        const double drive = (c.audio == 3 || c.audio == 5) ? 1.6 : 0;
        const double Y = P * dbToGain(-G);
        auto colour = [&](double y) {
            y = std::max(y, -0.5 / k);
            const double z = y + k * y * y;
            return drive > 0 ? std::tanh(drive * z) / drive : z;
        };
        const double wet = (colour(Y) - colour(-Y)) / 2 * dcBlockerAtNyquist(fs) * outputGain(c.output);
        const double expected = c.x + c.mix * 0.01 * (wet - c.x);
        EXPECT_NEAR(rig.meter(), G, 2e-3);
        EXPECT_NEAR(rig.alternating(0), expected, 2e-4 * expected);
        EXPECT_NEAR(rig.alternating(1), expected, 2e-4 * expected);
    }
}

// With the input gain at +20 dB and no reduction, the negative half reaches
// far below the quadratic's vertex at "Dist" and British settings; a curve
// folding back there would rectify the signal and make the output shrink as
// the input grows.
TEST(GorseModule, ColourStaysMonotonic) {
    double previous = 0;
    for (int step = 0; step <= 24; ++step) {
        const float x = 0.01f * std::pow(100.0f, static_cast<float>(step) / 24.0f);
        Rig rig;
        rig[kRatio] = 0;
        rig[kAudio] = 2;
        rig[kInput] = 10;
        rig.play(alternatingSignal(x), 24000);
        SCOPED_TRACE(x);
        const double k = 0.06, Y = x * inputGain(10);
        auto colour = [&](double y) {
            y = std::max(y, -0.5 / k);
            return y + k * y * y;
        };
        const double expected = (colour(Y) - colour(-Y)) / 2 * dcBlockerAtNyquist(48000) * outputGain(7.5);
        EXPECT_NEAR(rig.alternating(0), expected, 2e-4 * expected);
        EXPECT_GE(rig.alternating(0), previous - 1e-6);
        previous = rig.alternating(0);
    }
}

// The audio path sample by sample in single precision, each formula summed
// and multiplied in its own order: Input 5 and Output 6.5 are 0 dB, 1:1 has
// no reduction, "HP+D2" runs the one-pole high-pass y = a (y' + p - p'), the
// 44.9 Hz biquad (y = b0 x + z1; z1 = z2 + b1 x - a1 y; z2 = b2 x - a2 y) and
// z = y + k (y y) with k = 0.06, then the DC blocker w = R w + (z - z'). The
// signal crosses block ends and reaches well into the quadratic.
TEST(GorseModule, AudioPathFollowsItsFormulasBitForBit) {
    const unsigned long rate = 48000, frames = 2048;
    Rig rig(rate);
    rig[kRatio] = 0;
    rig[kAudio] = 4;
    rig[kInput] = 5;
    rig[kOutput] = 6.5f;
    const Recording rec = recordInBlocks(rig, twoToneSample, frames, 512);

    const float fs = static_cast<float>(rate);
    const float a = dsp::exp(-308.7677f / fs);
    const float w = 282.12698f / fs, c = dsp::cos(w), alpha = dsp::sin(w) / 1.382f, n = 1.0f + alpha;
    const float b0 = (1.0f + c) / 2.0f / n, b1 = -(1.0f + c) / n, a1 = -2.0f * c / n, a2 = (1.0f - alpha) / n;
    const float R = 1.0f - 31.415928f / fs;
    const float mix = 100.0f * 0.01f;
    for (int ch = 0; ch < 2; ++ch) {
        float pPrevious = 0, yPrevious = 0, z1 = 0, z2 = 0, zPrevious = 0, dc = 0;
        for (unsigned long i = 0; i < frames; ++i) {
            const float x = rec.in[ch][i];
            const float p = x;  // input gain 10^0
            const float y1 = a * (yPrevious + p - pPrevious);
            pPrevious = p;
            yPrevious = y1;
            const float y = b0 * y1 + z1;
            z1 = z2 + b1 * y1 - a1 * y;
            z2 = b0 * y1 - a2 * y;
            const float z = y + 0.06f * (y * y);  // gain 10^0: no reduction
            dc = R * dc + (z - zPrevious);
            zPrevious = z;
            const float expected = x + mix * (dc - x);  // output gain 10^0
            ASSERT_EQ(rec.out[ch][i], expected) << "channel " << ch << ", frame " << i;
        }
    }
}

// At 24 kHz the peak's centre is a quarter of the rate, where it passes A^2
// (+12 dB) with no phase shift: a sine there at 45 degrees has samples of
// one magnitude before and after the filter, so the detector reads it
// without ripple. "Band" reads it 12 dB hotter than "Norm".
TEST(GorseModule, BandReadsSixKilohertzTwelveDecibelsHotter) {
    auto sine = [](unsigned long i, int) {
        return 0.5f * std::sin(1.5707964f * static_cast<float>(i % 4) + 0.7853982f);
    };
    for (int detector : {0, 2}) {
        Rig rig(24000);
        rig[kRatio] = 3;
        rig[kDetector] = static_cast<float>(detector);
        rig.play(sine, 24000);
        const double level = gainToDb(0.5 * std::sqrt(0.5)) + (detector == 2 ? 20 * std::log10(1.9952624 * 1.9952624) : 0);
        EXPECT_NEAR(rig.meter(), kneeCurve(level, -20, 18, 0.75), 2e-3) << detector;
    }
}

// "HP" ignores what lies well below 100 Hz: a constant input reads as
// nothing once the high-pass has settled.
TEST(GorseModule, HighpassDetectorIgnoresDc) {
    for (int detector : {0, 1}) {
        Rig rig;
        rig[kRatio] = 4;
        rig[kInput] = 10;
        rig[kRelease] = 0;
        rig.play([](unsigned long, int) { return 1.0f; }, 48000);
        const double expected = detector == 0 ? kneeCurve(20, -18, 10, 1 - 1.0 / 6) : 0.0;
        rig[kDetector] = static_cast<float>(detector);
        rig.play([](unsigned long, int) { return 1.0f; }, 48000);
        EXPECT_NEAR(rig.meter(), expected, 1e-3) << detector;
    }
}

// Key In: the detector level is the bus level times the input gain, whatever
// the own signal.
TEST(GorseModule, KeyInDrivesTheDetector) {
    struct Case {
        int ratio;
        float input, level;
    };
    for (const Case& c : {Case{4, 5, 0.5f}, Case{7, 7.5f, 1.0f}, Case{2, 4, 0.3f}}) {
        SCOPED_TRACE(c.ratio);
        Rig rig;
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kInput] = c.input;
        rig[kKeyInPort] = 2;
        rig.play(alternatingSignal(0.01f), 48000, 256, [&] { KeyBus::write(2, c.level); });
        const RatioRow& row = kRatioRows[c.ratio];
        const double G = kneeCurve(gainToDb(c.level * inputGain(c.input)), row.threshold, row.knee, 1 - 1 / row.ratio);
        EXPECT_NEAR(rig.meter(), G, 2e-3);
        const double expected = 0.01 * inputGain(c.input) * dbToGain(-G) * dcBlockerAtNyquist(48000) * outputGain(7.5);
        EXPECT_NEAR(rig.alternating(0), expected, 2e-4 * expected);
    }
}

double timeCoefficient(double ms, double fs) { return 1.0 - std::exp(-1000.0 / (ms * fs)); }

// The reduction's time law, step by step in double precision from the
// detector's reduction G: attack ms = 0.05 600^(Attack / 10), release ms =
// 50 70^(Release / 10); "10:1 Opto" takes 3 times the attack plus 2 ms,
// 50 400^(Release / 10) and a second stage N towards min(G, 3) at c(400 ms)
// up and c(3000 ms) down, leaving M the rest; "Max" releases at
// min((1 + 0.25 M) release, 1). The meter reads M + N.
struct ReductionLaw {
    bool opto, max;
    double ca, cr, up, down;
    double M = 0, N = 0;
    ReductionLaw(int ratio, double attack, double release, double fs)
        : opto(ratio == 5), max(ratio == 7), up(timeCoefficient(400, fs)), down(timeCoefficient(3000, fs)) {
        double attackMs = 0.05 * std::pow(600.0, attack / 10.0);
        if (opto) attackMs = 3 * attackMs + 2;
        ca = timeCoefficient(attackMs, fs);
        cr = timeCoefficient(50.0 * std::pow(opto ? 400.0 : 70.0, release / 10.0), fs);
    }
    void step(double G) {
        if (opto) {
            const double f = std::min(G, 3.0);
            N += (f > N ? up : down) * (f - N);
            G = std::max(G - N, 0.0);
        }
        double k = max ? std::min((1 + 0.25 * M) * cr, 1.0) : cr;
        if (G > M) k = ca;
        M += k * (G - M);
    }
    double meter() const { return M + N; }
};

// Key In on a bus holds the detector level at the bus level: a constant level
// from rest, then a silent bus, traces the reduction's time law sample by
// sample.
TEST(GorseModule, KeyInAttackAndReleaseTimes) {
    struct Case {
        int ratio;
        float attack, release;
    };
    const Case cases[] = {{3, 0, 0}, {3, 5, 5}, {3, 10, 10}, {3, 2.5f, 7.5f}, {7, 5, 5}, {7, 0, 10},
                          {5, 0, 0}, {5, 5, 5}, {5, 10, 10}};
    const double fs = 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.attack << " " << c.release);
        const RatioRow& row = kRatioRows[c.ratio];
        const double level = kneeCurve(0.0, row.threshold, row.knee, 1 - 1 / row.ratio);
        ReductionLaw law(c.ratio, c.attack, c.release, fs);
        Rig rig;
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kInput] = 5;
        rig[kAttack] = c.attack;
        rig[kRelease] = c.release;
        rig[kKeyInPort] = 2;
        for (float bus : {1.0f, 0.0f}) {
            int done = 0;
            for (int n : {1, 12, 96, 480, 2400, 24000}) {
                rig.play(alternatingSignal(0.01f), static_cast<unsigned long>(n - done),
                         static_cast<unsigned long>(n - done), [&] { KeyBus::write(2, bus); });
                for (int i = done; i < n; ++i) law.step(bus > 0 ? level : 0.0);
                done = n;
                EXPECT_NEAR(rig.meter(), law.meter(), 1e-4 * level) << "bus " << bus << ", frame " << n;
            }
        }
    }
}

// The own detector (Norm, no audio high-pass) hears the input itself: a loud
// alternating input from rest, then silence, traces the same time law at any
// rate, through the input gain (4 Input - 20 dB) and the curve of the ratio.
TEST(GorseModule, OwnDetectorAttackAndReleaseTimes) {
    struct Case {
        int ratio;
        float input, attack, release;
        unsigned long rate;
    };
    const Case cases[] = {
        {3, 5, 0, 0, 48000}, {3, 5, 5, 5, 48000}, {3, 6, 10, 10, 48000}, {4, 4, 2.5f, 7.5f, 44100},
        {7, 5, 5, 5, 48000}, {7, 6, 0, 10, 96000}, {5, 5, 0, 0, 48000}, {5, 6, 5, 5, 44100}, {5, 5, 10, 2.5f, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.input << " " << c.attack << " " << c.release << " "
                                          << c.rate);
        const double fs = static_cast<double>(c.rate);
        const RatioRow& row = kRatioRows[c.ratio];
        const float x = 0.5f;
        const double level = kneeCurve(gainToDb(x * inputGain(c.input)), row.threshold, row.knee, 1 - 1 / row.ratio);
        ASSERT_GT(level, 3.0);
        ReductionLaw law(c.ratio, c.attack, c.release, fs);
        Rig rig(c.rate);
        rig[kRatio] = static_cast<float>(c.ratio);
        rig[kInput] = c.input;
        rig[kAttack] = c.attack;
        rig[kRelease] = c.release;
        for (float amplitude : {x, 0.0f}) {
            unsigned long done = 0;
            for (unsigned long n : {1ul, 12ul, 96ul, 480ul, 2400ul, 24000ul, 96000ul}) {
                rig.play(alternatingSignal(amplitude), n - done, std::min(n - done, 4096ul));
                for (unsigned long i = done; i < n; ++i) law.step(amplitude > 0 ? level : 0.0);
                done = n;
                EXPECT_NEAR(rig.meter(), law.meter(), 1e-4 * level) << "amplitude " << amplitude << ", frame " << n;
            }
        }
    }
}

}  // namespace
