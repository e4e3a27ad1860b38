// The qv_sorrel unit without a host: its descriptor, the line's echoes through
// each tap, the delay conversion and its bounds, the line's bound and a
// cleared line.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <vector>

#include "dsp/mix.h"
#include "module_rig.h"
#include "qv_sorrel/qv_sorrel.h"

namespace ladspa = qv::ladspa;

namespace {

using dyntest::kInf;
using dyntest::kNan;
using dyntest::ModuleRig;
using Channels = std::vector<std::vector<float>>;

constexpr unsigned long kRate = 48000;
constexpr unsigned long kTime1 = kSorrelTime1, kTime2 = kSorrelTime1 + 1, kTime3 = kSorrelTime1 + 2;
constexpr unsigned long kFeedback1 = kSorrelFeedback1, kFeedback2 = kSorrelFeedback1 + 1,
                        kFeedback3 = kSorrelFeedback1 + 2;

// An impulse of 1 on the left and 0.5 on the right: a mono sum of 0.75.
Channels impulse(size_t frames) {
    Channels in(2, std::vector<float>(frames, 0.0f));
    in[0][0] = 1.0f;
    in[1][0] = 0.5f;
    return in;
}

TEST(SorrelModule, Descriptor) {
    const ladspa::Descriptor* d = qv_sorrel_descriptor(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(qv_sorrel_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515630ul);
    EXPECT_STREQ(d->label, "qv_sorrel");
    EXPECT_STREQ(d->name, "QV Sorrel");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_STREQ(d->copyright, "QV OS");
    EXPECT_EQ(d->properties, 0);
    EXPECT_EQ(d->implementationData, nullptr);
    EXPECT_EQ(d->activate, nullptr);
    EXPECT_EQ(d->runAdding, nullptr);
    EXPECT_EQ(d->setRunAddingGain, nullptr);
    EXPECT_EQ(d->deactivate, nullptr);
    EXPECT_EQ(d->cleanup, &std::free);

    struct Port {
        const char* name;
        int kind;
        float lower, upper;
    };
    const Port ports[] = {
        {"In L", 0x9, 0, 0},         {"In R", 0x9, 0, 0},         {"Out L", 0xA, 0, 0},
        {"Out R", 0xA, 0, 0},        {"Tap", 0x5, 0, 2},          {"Time 1", 0x5, 1, 1486},
        {"Time 2", 0x5, 1, 1486},    {"Time 3", 0x5, 1, 1486},    {"Feedback 1", 0x5, 0, 100},
        {"Feedback 2", 0x5, 0, 100}, {"Feedback 3", 0x5, 0, 100},
    };
    ASSERT_EQ(d->portCount, std::size(ports));
    for (unsigned long p = 0; p < d->portCount; ++p) {
        SCOPED_TRACE(ports[p].name);
        EXPECT_STREQ(d->portNames[p], ports[p].name);
        EXPECT_EQ(d->portDescriptors[p], ports[p].kind);
        // Audio ports have no hints; controls are bounded both ways, no default.
        EXPECT_EQ(d->portRangeHints[p].hintDescriptor, ports[p].kind == 0x5 ? 0x3 : 0);
        EXPECT_EQ(d->portRangeHints[p].lowerBound, ports[p].lower);
        EXPECT_EQ(d->portRangeHints[p].upperBound, ports[p].upper);
    }
}

// The line's echoes of an impulse (mono sum s = 0.75) through the tap the
// Tap control selects; both outputs carry that tap and nothing else, never
// the dry input. At 48 kHz, 10 ms is 480 samples, 5 ms 240; a feedback of
// 50 % gives 0.495 per pass, and two taps of the same time feeding back 50 %
// each add up to 0.99.
TEST(SorrelModule, EchoesThroughTheSelectedTap) {
    struct Echo {
        size_t frame;
        double value;
    };
    struct Case {
        const char* what;
        float tap, time[3], feedback[3];
        std::vector<Echo> echoes;  // every non-zero output frame
        size_t frames;
    };
    const double s = 0.75, g = 0.495;
    const Case cases[] = {
        {"tap 1, its own feedback", 0, {10, 1, 1}, {50, 0, 0},
         {{480, s}, {960, s * g}, {1440, s * g * g}, {1920, s * g * g * g}}, 2000},
        {"tap 2 reads the line tap 1 feeds", 1, {10, 5, 1}, {50, 0, 0},
         {{240, s}, {720, s * g}, {1200, s * g * g}, {1680, s * g * g * g}}, 2000},
        {"two taps of one time feed the one line", 0, {10, 10, 1}, {50, 50, 0},
         {{480, s}, {960, s * 0.99}, {1440, s * 0.99 * 0.99}, {1920, s * 0.99 * 0.99 * 0.99}}, 2000},
        // 1486 ms is 71328 samples at 48 kHz: the module holds it to 65534.
        {"tap 3 at the longest delay", 2, {1, 1, 1486}, {0, 0, 0}, {{65534, s}}, 65600},
        // Ten times the line's feedback maximum: held to 100 %, 0.99.
        {"feedback above the range", 0, {10, 1, 1}, {1000, 0, 0}, {{480, s}, {960, s * 0.99}}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleRig rig(qv_sorrel_descriptor(0), kRate);
        rig.setControls({c.tap, c.time[0], c.time[1], c.time[2], c.feedback[0], c.feedback[1], c.feedback[2]});
        const Channels out = rig.process(impulse(c.frames), 256);
        size_t next = 0;
        for (size_t i = 0; i < c.frames; ++i) {
            const double expected = next < c.echoes.size() && c.echoes[next].frame == i ? c.echoes[next++].value : 0.0;
            ASSERT_NEAR(out[0][i], expected, 1e-6 * expected) << i;
            ASSERT_EQ(out[1][i], out[0][i]) << i;
        }
    }
}

// fs time / 1000 + 0.5, truncated, within 1..65534 whatever the product.
TEST(SorrelModule, DelayInSamples) {
    struct Case {
        float fs, timeMs;
        uint32_t samples;
    };
    const Case cases[] = {
        {44100, 1, 44},         // 44.1 + 0.5
        {44100, 100, 4410},     // 4410.5, truncated
        {44100, 1486, 65533},   // 65532.6 + 0.5
        {48000, 10.01f, 480},   // 480.48: to the nearest sample, down
        {48000, 10.011f, 481},  // 480.53: up
        {48000, 1486, 65534},   // 71328 held to the line
        {96000, 682.6458f, 65534},
        {0, 1000, 1},           // no rate: the shortest delay
        {44100, -5, 1},
        {44100, kNan, 1},
        {44100, kInf, 65534},
        {44100, -kInf, 1},
        {1.8446744e19f, 1486, 65534},  // the largest rate an unsigned long holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.timeMs << " ms");
        EXPECT_EQ(sorrel_delay_samples(c.fs, c.timeMs), c.samples);
    }
}

// Controls read as the range holds them: an unconnected or non-finite time
// is 1 ms, an unconnected or non-finite tap is tap 1 and a tap index is
// truncated; an unconnected or non-finite feedback is 0. Observed as where
// the one echo of an impulse lands (1 ms = 48 samples at 48 kHz).
TEST(SorrelModule, ControlFallbacks) {
    struct Case {
        const char* what;
        float tap, time1, time2, feedback1;
        bool connected;
        size_t echo;  // the first non-zero frame
        bool repeats;  // whether a second echo follows at twice the delay
    };
    const Case cases[] = {
        {"unconnected", 0, 0, 0, 0, false, 48, false},
        {"NaN time and tap", kNan, kNan, 20, 0, true, 48, false},
        {"infinite time is not the longest", 0, kInf, 20, 0, true, 48, false},
        {"tap 1.9 is tap 2", 1.9f, 10, 20, 0, true, 960, false},
        {"tap 7 is tap 3", 7, 10, 20, 0, true, 48, false},  // Time 3 at 1 ms
        {"negative tap is tap 1", -1, 10, 20, 0, true, 480, false},
        {"NaN feedback", 0, 10, 20, kNan, true, 480, false},
        {"feedback 50", 0, 10, 20, 50, true, 480, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleRig rig(qv_sorrel_descriptor(0), kRate);
        if (c.connected) {
            rig.setControls({c.tap, c.time1, c.time2, 1, c.feedback1, 0, 0});
        } else {
            rig.disconnectControls();
        }
        const Channels out = rig.process(impulse(2 * c.echo + 16), 256);
        for (size_t i = 0; i < out[0].size(); ++i) {
            const bool echo = i == c.echo || (c.repeats && i == 2 * c.echo);
            ASSERT_EQ(out[0][i] != 0.0f, echo) << i;
        }
    }
}

// However the three feedbacks add up, no line value leaves -1..1 and none is
// infinite or NaN: a full-scale input with every tap at 100 % drives the sum
// towards 4, and infinite and NaN samples are stored as 0. The outputs are
// line values, so they show it.
TEST(SorrelModule, TheLineStaysWithinFullScale) {
    const size_t frames = 4800;
    Channels in(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) in[0][i] = in[1][i] = (i / 300) % 2 ? -1.0f : 1.0f;
    in[0][1000] = kInf;
    in[1][2000] = -kInf;
    in[0][3000] = kNan;
    for (float tap : {0.0f, 1.0f, 2.0f}) {
        SCOPED_TRACE(tap);
        ModuleRig shown(qv_sorrel_descriptor(0), kRate);
        shown.setControls({tap, 1, 2, 3, 100, 100, 100});
        const Channels out = shown.process(in, 256);
        float largest = 0.0f;
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::fabs(out[0][i]) <= 1.0f) << i;
            largest = std::fmax(largest, std::fabs(out[0][i]));
        }
        EXPECT_EQ(largest, 1.0f);  // the bound is reached, so it is what holds the sum
        // The non-finite sums were stored as 0: the tap reads them d frames on
        // (1, 2 or 3 ms is 48, 96 or 144 samples).
        const size_t d = 48 * static_cast<size_t>(tap + 1);
        for (size_t bad : {1000, 2000, 3000}) EXPECT_EQ(out[0][bad + d], 0.0f) << bad;
    }
}

// A cleared line is a fresh one: silent, so it answers a signal bit for bit
// as a new instance does.
TEST(SorrelModule, ClearedLineAnswersAsANewOne) {
    const std::vector<float> controls = {1, 7, 3, 11, 60, 40, 20};
    ModuleRig used(qv_sorrel_descriptor(0), kRate), fresh(qv_sorrel_descriptor(0), kRate);
    used.setControls(controls);
    fresh.setControls(controls);
    Channels noise = {testsignal::noise(3000, 0.8f, 5), testsignal::noise(3000, 0.8f, 6)};
    used.process(noise, 173);
    qv_sorrel_clear(used.h);
    qv_sorrel_clear(nullptr);  // nothing to clear
    noise = {testsignal::noise(3000, 0.8f, 7), testsignal::noise(3000, 0.8f, 8)};
    EXPECT_EQ(used.process(noise, 256), fresh.process(noise, 256));
}

// The line as the design states it, one frame at a time: every tap reads
// before the frame's write, the sum is held to -1..1 and a non-finite sum
// stored as 0.
struct ReferenceLine {
    std::vector<float> line = std::vector<float>(65536, 0.0f);
    uint32_t write = 0;
    void frame(float inL, float inR, const uint32_t* d, const float* g, float* t) {
        for (int k = 0; k < 3; ++k) t[k] = line[(write - d[k]) & 65535u];
        const float y = (inL + inR) * 0.5f + g[0] * t[0] + g[1] * t[1] + g[2] * t[2];
        line[write & 65535u] = std::isfinite(y) ? std::fmax(-1.0f, std::fmin(y, 1.0f)) : 0.0f;
        ++write;
    }
};

// The runs work stretch by stretch (no stretch longer than the shortest
// delay, none across the ring's end), and give bit for bit what the frame by
// frame recursion gives: blocks of every length, new controls every block,
// delays from 1 sample (1 ms at 1 kHz) to the longest, the ring wrapping
// several times, and a few non-finite input samples. The three taps through
// qv_sorrel_run_taps; the mixed outputs through qv_sorrel_run_mixed, their
// NaN written as the one quiet NaN.
TEST(SorrelModule, StretchedRunsEqualTheFrameByFrameRecursion) {
    for (const unsigned long rate : {1000ul, 48000ul}) {
        SCOPED_TRACE(rate);
        for (const bool mixed : {false, true}) {
            SCOPED_TRACE(mixed ? "mixed" : "taps");
            ModuleRig rig(qv_sorrel_descriptor(0), rate);
            ReferenceLine reference;
            testsignal::Lcg lcg{static_cast<uint32_t>(rate) + (mixed ? 1u : 0u)};
            const SorrelTapMix mix = {{0.5f, 0.25f, 0.0f}, {0.0f, 0.7f, 1.0f}, 0.8f, 0.6f};
            const size_t total = 3 * 65536 + 1000;
            size_t done = 0;
            while (done < total) {
                const size_t n = 1 + lcg.next24() % 700;
                float time[3], feedback[3];
                for (int k = 0; k < 3; ++k) {
                    // Mostly short times at 1 kHz (1 to 20 samples), any time otherwise.
                    time[k] = rate == 1000 ? 1.0f + 19.0f * lcg.uniform() : 1.0f + 1485.0f * lcg.uniform();
                    feedback[k] = 100.0f * lcg.uniform();
                }
                rig.setControls({0, time[0], time[1], time[2], feedback[0], feedback[1], feedback[2]});
                uint32_t d[3];
                float g[3];
                for (int k = 0; k < 3; ++k) {
                    d[k] = sorrel_delay_samples(static_cast<float>(rate), time[k]);
                    g[k] = feedback[k] * 0.0099f;
                }
                std::vector<float> inL(n), inR(n), a(n), b(n), c(n);
                for (size_t i = 0; i < n; ++i) {
                    inL[i] = 1.5f * lcg.symmetric();
                    inR[i] = 1.5f * lcg.symmetric();
                }
                if (lcg.next24() % 16 == 0) inL[n / 2] = lcg.next24() % 2 ? kNan : kInf;
                if (mixed) {
                    qv_sorrel_run_mixed(rig.h, inL.data(), inR.data(), a.data(), b.data(), mix, n);
                } else {
                    float* const taps[3] = {a.data(), b.data(), c.data()};
                    qv_sorrel_run_taps(rig.h, inL.data(), inR.data(), taps, n);
                }
                for (size_t i = 0; i < n; ++i) {
                    float t[3];
                    reference.frame(inL[i], inR[i], d, g, t);
                    float expected[3] = {t[0], t[1], t[2]};
                    if (mixed) {
                        const float* l = mix.left;
                        const float* r = mix.right;
                        const float wetL = l[0] * t[0] + l[1] * t[1] + l[2] * t[2];
                        const float wetR = r[0] * t[0] + r[1] * t[1] + r[2] * t[2];
                        expected[0] = dsp::one_nan(mix.dry * inL[i] + mix.wet * wetL);
                        expected[1] = dsp::one_nan(mix.dry * inR[i] + mix.wet * wetR);
                    }
                    const float got[3] = {a[i], b[i], c[i]};
                    for (int k = 0; k < (mixed ? 2 : 3); ++k) {
                        ASSERT_EQ(std::memcmp(&got[k], &expected[k], sizeof(float)), 0)
                            << "frame " << done + i << " output " << k << ": " << got[k] << " for " << expected[k];
                    }
                }
                done += n;
            }
        }
    }
}

}  // namespace
