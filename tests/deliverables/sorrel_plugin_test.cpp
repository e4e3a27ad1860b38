// QV-Sorrel loaded the way a host loads it: its parameters and pan texts, the
// echoes of an impulse against the delay's design, the caps on the times, the
// pan and mix laws, gains over time, and the blocks it must not disturb.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_host.h"
#include "test_signals.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

// Parameter indexes: five per tap (on, time, feedback, vol, pan), then mix.
enum : int32_t { kOn = 0, kTime = 1, kFeedback = 2, kVol = 3, kPan = 4, kMix = 15 };
constexpr int32_t tap(int k, int32_t param) { return 5 * k + param; }

constexpr double kCosQuarterPi = 0.70710678118654752;

std::unique_ptr<Instance> open(float rate, int block = 4096) { return qvtest::openRunning("QV-Sorrel", rate, block); }

// An impulse of 1 on the left and 0.5 on the right: a mono sum of 0.75.
Channels impulse(size_t frames) {
    Channels in(2, std::vector<float>(frames, 0.0f));
    in[0][0] = 1.0f;
    in[1][0] = 0.5f;
    return in;
}

// Only the wet signal, tap 1 at full level and without feedback: the output
// is the line's tap 1 itself.
void tapOneAlone(Instance& p) {
    p.setParameter(tap(0, kFeedback), 0.0f);
    p.setParameter(tap(0, kVol), 1.0f);
    p.setParameter(kMix, 1.0f);
}

// ln(t) / ln(1486): the normalised value of a time on the logarithmic 1..1486 ms.
float timeNormalised(double ms) { return static_cast<float>(std::log(ms) / std::log(1486.0)); }

TEST(Sorrel, ParameterTableAndPanTexts) {
    auto p = qvtest::openDeliverable("QV-Sorrel");
    ASSERT_TRUE(p);
    const std::vector<std::string> pan = {"L50", "C", "R50"};
    const float t100 = timeNormalised(100), t200 = timeNormalised(200), t400 = timeNormalised(400);
    // id, name, label, default text, normalised, plain, text(s) across the range, text at half.
    const std::vector<paramtable::Row> rows = {
        {"on1", "Delay 1", "", "On", 1, 1, {"On"}},
        {"time1", "Time 1", "ms", "100", t100, 100, {"1486"}},
        {"feedback1", "Feedback 1", "%", "30", 0.3f, 30, {"100"}, "50"},
        {"vol1", "Vol 1", "", "50", 0.5f, 50, {"100"}, "50"},
        {"pan1", "Pan 1", "", "C", 0.5f, 0, pan},
        {"on2", "Delay 2", "", "Off", 0, 0, {"On"}},
        {"time2", "Time 2", "ms", "200", t200, 200, {"1486"}},
        {"feedback2", "Feedback 2", "%", "0", 0, 0, {"100"}},
        {"vol2", "Vol 2", "", "50", 0.5f, 50, {"100"}},
        {"pan2", "Pan 2", "", "C", 0.5f, 0, pan},
        {"on3", "Delay 3", "", "Off", 0, 0, {"On"}},
        {"time3", "Time 3", "ms", "400", t400, 400, {"1486"}},
        {"feedback3", "Feedback 3", "%", "0", 0, 0, {"100"}},
        {"vol3", "Vol 3", "", "50", 0.5f, 50, {"100"}},
        {"pan3", "Pan 3", "", "C", 0.5f, 0, pan},
        {"mix", "Mix", "%", "50", 0.5f, 50, {"100"}, "50"},
    };
    paramtable::expectParameterTable(*p, rows);

    // Pan texts: the side and the distance from the centre, rounded.
    struct Text {
        float normalised;
        const char* text;
    };
    for (const Text& t : {Text{0.0f, "L50"}, Text{0.25f, "L25"}, Text{0.49f, "L1"}, Text{0.5f, "C"},
                          Text{0.51f, "R1"}, Text{0.75f, "R25"}, Text{1.0f, "R50"}}) {
        for (int k = 0; k < 3; ++k) {
            p->setParameter(tap(k, kPan), t.normalised);
            EXPECT_EQ(p->parameterDisplay(tap(k, kPan)), t.text) << t.normalised;
        }
    }
}

// At the defaults and 44.1 kHz: tap 1 on at 100 ms (4410 samples), feedback
// 30 % (0.297 a pass), Vol 50, centre, Mix 50 (dry 1, wet 1); taps 2 and 3
// off and without feedback. The line holds 0.75 x 0.297^k at 4410 k, tap 1
// reads it 4410 later at half level: echoes 0.375 x 0.297^(k-1) on both sides
// after the dry impulse. The same whatever the host's block size.
TEST(Sorrel, ImpulseResponseAtTheDefaults) {
    const size_t frames = 4 * 4410 + 100;
    for (int block : {64, 300, 4096}) {
        SCOPED_TRACE(block);
        auto p = open(44100.0f, block);
        ASSERT_TRUE(p);
        const Channels out = qvtest::render(*p, impulse(frames), block);
        for (size_t i = 0; i < frames; ++i) {
            double l = 0.0, r = 0.0;
            if (i == 0) {
                l = 1.0, r = 0.5;
            } else if (i % 4410 == 0) {
                l = r = 0.5 * 0.75 * std::pow(0.297, static_cast<double>(i / 4410 - 1));
            }
            ASSERT_NEAR(out[0][i], l, 1e-5 * l) << i;
            ASSERT_NEAR(out[1][i], r, 1e-5 * r) << i;
        }
    }
}

// Times become fs t / 1000 + 0.5 samples, truncated. The line holds 65534
// samples at most: at 44.1 kHz the 1486 ms of the range (65533 samples) fit;
// from 65534000 / fs ms down (1365.3 ms at 48 kHz, 682.6 ms at 96 kHz) the
// time is capped there. 1 ms at 44.1 kHz is 44 samples.
TEST(Sorrel, DelayTimesAndTheirCap) {
    struct Case {
        float rate, time;  // normalised
        size_t samples;
    };
    const Case cases[] = {
        {44100, 0, 44},        {44100, 1, 65533}, {48000, 1, 65534}, {96000, 1, 65534},
        {192000, 1, 65534},    {22050, 1, 32766},  // 32766.3 + 0.5: below the cap
        {48000, timeNormalised(1000), 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, time " << c.time);
        auto p = open(c.rate);
        ASSERT_TRUE(p);
        tapOneAlone(*p);
        p->setParameter(tap(0, kTime), c.time);
        const Channels out = qvtest::render(*p, impulse(c.samples + 64), 4096);
        for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], i == c.samples ? 0.75f : 0.0f) << i;
    }
}

// Tap 2's feedback (50 %: 0.495) feeds the one line while "Delay 2" is off:
// tap 1 (100 ms, 4410) then shows the line's repeats every 200 ms (8820).
// Switching tap 2 on adds only its own output (Vol 50) at 8820 k.
TEST(Sorrel, AnOffTapStillFeedsTheLine) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        auto p = open(44100.0f);
        ASSERT_TRUE(p);
        tapOneAlone(*p);
        p->setParameter(tap(1, kFeedback), 0.5f);
        p->setParameter(tap(1, kOn), on ? 1.0f : 0.0f);
        const Channels out = qvtest::render(*p, impulse(3 * 8820 + 100), 4096);
        for (size_t i = 1; i < out[0].size(); ++i) {
            double expected = 0.0;
            if (i % 8820 == 4410) expected = 0.75 * std::pow(0.495, static_cast<double>(i / 8820));
            if (on && i % 8820 == 0) expected = 0.5 * 0.75 * std::pow(0.495, static_cast<double>(i / 8820 - 1));
            ASSERT_NEAR(out[0][i], expected, 1e-5 * expected) << i;
        }
    }
}

// Each tap's level and pan on its own, at 44.1 kHz with only that tap on at
// its default time (4410, 8820 or 17640 samples), Mix 100 and no feedback:
// the echo of the 0.75 mono sum at Vol / 100 times the pan law, which lowers
// only the far side, by cos(p pi / 2) with p = Pan / 50.
TEST(Sorrel, LevelsAndPans) {
    struct Case {
        int tap;
        float on, vol, pan;  // normalised
        const char* panText;
        double left, right;
    };
    const Case cases[] = {
        {0, 1, 1, 0.0f, "L50", 1, 0},
        {0, 1, 1, 0.5f, "C", 1, 1},
        {0, 1, 1, 0.75f, "R25", kCosQuarterPi, 1},
        {0, 1, 0.5f, 0.5f, "C", 0.5, 0.5},
        {0, 0, 1, 0.5f, "C", 0, 0},  // "Delay 1" off
        {1, 1, 1, 0.25f, "L25", 1, kCosQuarterPi},
        // Any step off the centre lowers the far side: cos(pi / 20) = 0.98769.
        {0, 1, 1, 0.55f, "R5", 0.98768834059513777, 1},
        {1, 1, 1, 0.45f, "L5", 1, 0.98768834059513777},
        {2, 1, 0.2f, 1.0f, "R50", 0, 0.2},
    };
    const size_t at[3] = {4410, 8820, 17640};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tap " << c.tap + 1 << ", " << c.panText << ", on " << c.on
                                        << ", vol " << c.vol);
        auto p = open(44100.0f);
        ASSERT_TRUE(p);
        p->setParameter(kMix, 1.0f);
        for (int k = 0; k < 3; ++k) {
            p->setParameter(tap(k, kFeedback), 0.0f);
            p->setParameter(tap(k, kOn), k == c.tap ? c.on : 0.0f);
        }
        p->setParameter(tap(c.tap, kVol), c.vol);
        p->setParameter(tap(c.tap, kPan), c.pan);
        EXPECT_EQ(p->parameterDisplay(tap(c.tap, kPan)), c.panText);
        const Channels out = qvtest::render(*p, impulse(at[c.tap] + 1), 4096);
        EXPECT_NEAR(out[0][at[c.tap]], 0.75 * c.left, 1e-6);
        EXPECT_NEAR(out[1][at[c.tap]], 0.75 * c.right, 1e-6);
    }
}

// Mix m: dry 1 up to 50 and 2 (1 - m) above; wet 2 m below 50 and 1 above.
// The dry impulse at frame 0, tap 1's echo (0.5 x 0.75) at 4410.
TEST(Sorrel, MixLaw) {
    struct Case {
        float mix;
        double dry, wet;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{0.25f, 1, 0.5}, Case{0.5f, 1, 1}, Case{0.75f, 0.5, 1}, Case{1, 0, 1}}) {
        SCOPED_TRACE(c.mix);
        auto p = open(44100.0f);
        ASSERT_TRUE(p);
        p->setParameter(kMix, c.mix);
        const Channels out = qvtest::render(*p, impulse(4411), 4096);
        EXPECT_NEAR(out[0][0], c.dry, 1e-6);
        EXPECT_NEAR(out[1][0], 0.5 * c.dry, 1e-6);
        EXPECT_NEAR(out[0][4410], 0.375 * c.wet, 1e-6);
        EXPECT_NEAR(out[1][4410], 0.375 * c.wet, 1e-6);
    }
}

// The first block after prepare starts at its gains; a later change moves
// each gain linearly over the block's first sub-block (at most 256 frames),
// in equal steps taken before each frame, and holds it for the rest.
TEST(Sorrel, GainsRampOverTheFirstSubBlock) {
    // A constant 0.5 on both sides, tap 1 without feedback: from frame 4410
    // on, tap 1 reads a steady 0.5.
    struct Case {
        const char* what;
        int32_t param;
        float to;                 // normalised
        double from, target;      // the gain of the output
        int block;
        int channel;
    };
    const Case cases[] = {
        {"dry 1 to 0 (Mix 50 to 100)", kMix, 1.0f, 0.5 + 0.25, 0.25, 600, 0},
        {"the same in a block of 100", kMix, 1.0f, 0.5 + 0.25, 0.25, 100, 0},
        {"Vol 50 to 100", tap(0, kVol), 1.0f, 0.5 + 0.25, 0.5 + 0.5, 600, 1},
        {"right side of tap 1 off (Pan L50)", tap(0, kPan), 0.0f, 0.5 + 0.25, 0.5, 300, 1},
        {"wet 1 to 0 (Mix 0)", kMix, 0.0f, 0.5 + 0.25, 0.5, 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = open(44100.0f, c.block);
        ASSERT_TRUE(p);
        p->setParameter(tap(0, kFeedback), 0.0f);
        const Channels settled = qvtest::render(*p, Channels(2, std::vector<float>(4410 + 200, 0.5f)), c.block);
        ASSERT_FLOAT_EQ(settled[c.channel].back(), static_cast<float>(c.from));
        p->setParameter(c.param, c.to);
        const Channels out = qvtest::render(*p, Channels(2, std::vector<float>(c.block, 0.5f)), c.block);
        const int n = std::min(256, c.block);
        for (int i = 0; i < c.block; ++i) {
            const double expected = i < n ? c.from + (c.target - c.from) * (i + 1) / n : c.target;
            ASSERT_NEAR(out[c.channel][i], expected, 2e-5) << i;
            if (i >= n) {
                ASSERT_EQ(out[c.channel][i], static_cast<float>(c.target)) << i;  // held exactly
            }
        }
    }

    // No ramp into the first block: Mix 100 before it gives no dry signal
    // from its first frame.
    auto p = open(44100.0f, 512);
    ASSERT_TRUE(p);
    p->setParameter(kMix, 1.0f);
    const Channels out = qvtest::render(*p, Channels(2, std::vector<float>(512, 0.5f)), 512);
    for (float y : out[0]) ASSERT_EQ(y, 0.0f);
}

// With every feedback at 100 % (0.99 each) and full-scale input, the line
// holds at 1: tap 1 alone at full level on the wet side shows the line
// itself, which reaches 1 and never passes it.
TEST(Sorrel, TheLineNeverPassesFullScale) {
    auto p = open(48000.0f, 512);
    ASSERT_TRUE(p);
    tapOneAlone(*p);
    for (int k = 0; k < 3; ++k) {
        p->setParameter(tap(k, kFeedback), 1.0f);
        p->setParameter(tap(k, kTime), timeNormalised(1 + k));
    }
    const Channels in = {testsignal::noise(48000, 1.0f, 3), testsignal::noise(48000, 1.0f, 4)};
    const Channels out = qvtest::render(*p, in, 512);
    float largest = 0.0f;
    for (const auto& ch : out) {
        for (float y : ch) {
            ASSERT_TRUE(std::fabs(y) <= 1.0f) << y;
            largest = std::fmax(largest, std::fabs(y));
        }
    }
    EXPECT_EQ(largest, 1.0f);
}

// In place, the output equals what separate buffers give, bit for bit, also
// across a parameter change and blocks beyond the sub-block.
TEST(Sorrel, InPlaceEqualsSeparateBuffers) {
    const Channels in = {testsignal::noise(12000, 0.8f, 11), testsignal::noise(12000, 0.8f, 12)};
    auto separate = open(48000.0f, 600);
    auto inPlace = open(48000.0f, 600);
    ASSERT_TRUE(separate && inPlace);
    for (size_t at = 0; at < 12000; at += 600) {
        if (at == 6000) {
            for (Instance* p : {separate.get(), inPlace.get()}) {
                p->setParameter(tap(1, kOn), 1.0f);
                p->setParameter(tap(0, kPan), 0.2f);
                p->setParameter(kMix, 0.7f);
            }
        }
        Channels block = {{in[0].begin() + at, in[0].begin() + at + 600},
                          {in[1].begin() + at, in[1].begin() + at + 600}};
        Channels out(2, std::vector<float>(600));
        separate->processSeparate(block, out, 600);
        inPlace->processInPlace(block, 600);
        EXPECT_EQ(block, out) << at;
    }
}

// An infinite or NaN input sample reaches the output at its own frame, on
// its own side, through the dry path only: the line stores 0 for it, as it
// would for the silent frame it replaces, so everything else is what the
// clean signal gives.
TEST(Sorrel, ANonFiniteSampleStaysInItsFrame) {
    const Channels clean = impulse(3 * 4410);
    auto reference = open(44100.0f, 256);
    ASSERT_TRUE(reference);
    const Channels expected = qvtest::render(*reference, clean, 256);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        // Frame 100: nothing in the line yet. Frame 4417: tap 1 is reading
        // 0 there, so the clean frame also stores 0.
        for (size_t frame : {size_t{100}, size_t{4417}}) {
            Channels in = clean;
            in[0][frame] = bad;
            auto p = open(44100.0f, 256);
            ASSERT_TRUE(p);
            const Channels out = qvtest::render(*p, in, 256);
            for (int ch = 0; ch < 2; ++ch) {
                for (size_t i = 0; i < out[ch].size(); ++i) {
                    if (ch == 0 && i == frame) {
                        EXPECT_FALSE(std::isfinite(out[ch][i]));
                    } else {
                        ASSERT_EQ(out[ch][i], expected[ch][i]) << ch << " " << i;
                    }
                }
            }
        }
    }
}

// A host block without both channels is left as the block driver prepared
// it: outputs cleared when there are no inputs, nothing written without
// outputs.
TEST(Sorrel, FewerThanTwoChannelsAreLeftToTheDriver) {
    auto p = open(48000.0f, 64);
    ASSERT_TRUE(p);
    std::vector<float> l(64, 0.7f), r(64, 0.7f);
    float* outs[2] = {l.data(), r.data()};
    p->processReplacing(nullptr, outs, 64);
    for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
    std::vector<float> a(64, 0.5f), b(64, 0.5f);
    float* ins[2] = {a.data(), b.data()};
    p->processReplacing(ins, nullptr, 64);
    // Those inputs never reached the line: a later impulse's first echo is alone.
    const Channels out = qvtest::render(*p, impulse(4801), 64);
    EXPECT_NEAR(out[0][4800], 0.375, 1e-6);
    EXPECT_EQ(out[0][4799], 0.0f);
}

// Rate 0 has no delay in samples: nothing is prepared, so the block driver's
// output stands (cleared, or the input in place); a real rate afterwards works.
TEST(Sorrel, RateZeroIsRefused) {
    auto p = open(0.0f, 64);
    ASSERT_TRUE(p);
    Channels io = impulse(64);
    p->processInPlace(io, 64);
    EXPECT_EQ(io, impulse(64));
    EXPECT_EQ(qvtest::render(*p, impulse(64), 64), Channels(2, std::vector<float>(64, 0.0f)));
    p->setSampleRate(44100.0f);
    const Channels out = qvtest::render(*p, impulse(4411), 4096);
    EXPECT_NEAR(out[0][4410], 0.375, 1e-6);
}

// Loading a state resets: the lines fall silent where they are and the
// loaded gains apply from the next block's first frame.
TEST(Sorrel, AStateLoadSilencesTheLinesAndAppliesItsGains) {
    auto p = open(44100.0f, 512);
    ASSERT_TRUE(p);
    p->setParameter(kMix, 1.0f);
    const std::vector<uint8_t> wetOnly = p->getChunk();
    p->setParameter(kMix, 0.5f);
    qvtest::render(*p, impulse(512), 512);
    ASSERT_TRUE(p->setChunk(wetOnly));
    // The impulse's echo was due at 4410 - 512; the input is silent after it.
    const Channels out = qvtest::render(*p, Channels(2, std::vector<float>(4410, 0.25f)), 512);
    for (const auto& ch : out) {
        for (float y : ch) ASSERT_EQ(y, 0.0f);
    }
}

}  // namespace
