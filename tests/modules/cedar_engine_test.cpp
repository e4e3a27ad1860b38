// The multi-effect's engine around its families: sub-blocks, in place, the
// mix, Pan, Stereo Link, parameter and algorithm hygiene, algorithm changes,
// the line allocator, the key signal, the rotary speed decision and the
// allocation-free audio path. The wet signals the tests expect come from the
// families themselves, run one channel at a time through the family rig, so
// the engine is checked against whatever its families do.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "cedar/cedar_engine.h"
#include "cedar_family_rig.h"
#include "test_signals.h"

using namespace qv;
using cedartest::CedarFamilyRig;

namespace {

constexpr int kDelayMono = 5, kMultitap = 6, kDelayStereo = 9, kBigHall = 31, kNoiseGate = 20, kTriggerPan = 22,
              kRotary = 48;

struct EngineDeleter {
    void operator()(CedarEngine* e) const { cedar_engine_free(e); }
};
using EnginePtr = std::unique_ptr<CedarEngine, EngineDeleter>;

EnginePtr make_engine() {
    EnginePtr e{cedar_engine_create(44100)};
    EXPECT_NE(e, nullptr);
    return e;
}

// The algorithm's defaults with the given overrides; all wet, no dry. Times
// in milliseconds are cut to 2 ms, so that echoes and reflections reach the
// outputs within the short signals of these tests.
CedarSettings settings_for(int algorithm, std::initializer_list<std::pair<int, float>> overrides = {}) {
    CedarSettings s;
    s.algorithm = algorithm;
    s.wet = 100;
    const CedarAlgorithm& a = cedar_algorithms[algorithm];
    for (int k = 0; k < a.count; ++k) {
        s.values[k] = a.params[k].display == kCedarMilliseconds ? 2.0f : a.params[k].def;
    }
    if (algorithm == kMultitap) s.values[0] = 1.0f;
    for (const auto& [k, v] : overrides) s.values[k] = v;
    return s;
}

struct Stereo {
    std::vector<float> l, r;
};

Stereo input(size_t n) { return {testsignal::noise(n, 0.5f, 3), testsignal::noise(n, 0.5f, 7)}; }

// The engine over the input cut into host blocks of the given sizes (the
// last size repeats), in separate or in the input's own buffers.
Stereo run(CedarEngine& engine, const CedarSettings& s, const Stereo& in, std::vector<int> blocks = {128},
           bool inPlace = false) {
    Stereo out = inPlace ? in : Stereo{std::vector<float>(in.l.size()), std::vector<float>(in.r.size())};
    const int total = static_cast<int>(in.l.size());
    size_t b = 0;
    for (int at = 0; at < total;) {
        const int n = std::min(blocks[std::min(b++, blocks.size() - 1)], total - at);
        const float* srcL = inPlace ? out.l.data() + at : in.l.data() + at;
        const float* srcR = inPlace ? out.r.data() + at : in.r.data() + at;
        engine.process(srcL, srcR, out.l.data() + at, out.r.data() + at, n, &s);
        at += n;
    }
    return out;
}

// One channel of the family alone, in 128-sample sub-blocks.
void family_run(const CedarSettings& s, const std::vector<float>& x, std::vector<float>& a, std::vector<float>& b) {
    CedarFamilyRig rig;
    const float* v = s.values;
    rig.select(s.algorithm, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]});
    rig.run(x, a, b);
}

// What the engine must give: the family's wet signals, panned (link off),
// mixed with the dry input by Wet, Direct and Effect.
Stereo expected(const CedarSettings& s, const Stereo& in) {
    const size_t n = in.l.size();
    std::vector<float> wetL(n), wetR(n), a, b;
    if (s.stereoLink) {
        family_run(s, in.l, wetL, b);
        family_run(s, in.r, a, wetR);
    } else {
        std::vector<float> mono(n);
        for (size_t i = 0; i < n; ++i) mono[i] = (in.l[i] + in.r[i]) * 0.5f;
        family_run(s, mono, wetL, wetR);
        const int pan = cedar_find_param_by_type(static_cast<unsigned>(s.algorithm), kCedarPan);
        if (pan >= 0) {
            const double g = s.values[pan] / cedar_algorithms[s.algorithm].params[pan].max;
            const double gainA = g > 0 ? std::cos(g * M_PI / 2) : 1.0, gainB = g < 0 ? std::cos(-g * M_PI / 2) : 1.0;
            for (size_t i = 0; i < n; ++i) wetL[i] = static_cast<float>(wetL[i] * gainA), wetR[i] = static_cast<float>(wetR[i] * gainB);
        }
    }
    const double w = std::clamp(s.wet, 0, 100) / 100.0;
    const double dry = 1.0 - w + (s.direct ? 1.0 : 0.0), wet = s.effectOn ? w : 0.0;
    Stereo out{std::vector<float>(n), std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i) {
        out.l[i] = static_cast<float>(dry * in.l[i] + wet * wetL[i]);
        out.r[i] = static_cast<float>(dry * in.r[i] + wet * wetR[i]);
    }
    return out;
}

void expect_near(const Stereo& got, const Stereo& want, const char* what) {
    ASSERT_EQ(got.l.size(), want.l.size());
    for (size_t i = 0; i < got.l.size(); ++i) {
        ASSERT_NEAR(got.l[i], want.l[i], 1e-5f * (1.0f + std::fabs(want.l[i]))) << what << " left frame " << i;
        ASSERT_NEAR(got.r[i], want.r[i], 1e-5f * (1.0f + std::fabs(want.r[i]))) << what << " right frame " << i;
    }
}

bool same(const Stereo& a, const Stereo& b) { return a.l == b.l && a.r == b.r; }

}  // namespace

TEST(CedarEngine, ExistsOnlyAt44100) {
    EXPECT_EQ(cedar_engine_create(48000), nullptr);
    EXPECT_EQ(cedar_engine_create(0), nullptr);
    EXPECT_EQ(cedar_engine_create(44101), nullptr);
    auto e = make_engine();
    EXPECT_EQ(e->context.algorithm, -1);
    cedar_engine_free(nullptr);
}

TEST(CedarEngine, CutsBlocksIntoSubBlocksOf128) {
    // One host block of 300 frames runs the family as 128 + 128 + 44, as the
    // family rig does; so do host blocks of those sizes.
    const Stereo in = input(300);
    for (const int algorithm : {kDelayMono, kBigHall, 0, 4, 29}) {
        const CedarSettings s = settings_for(algorithm);
        const Stereo want = expected(s, in);
        for (const std::vector<int>& blocks : {std::vector<int>{300}, std::vector<int>{128, 128, 44}}) {
            auto e = make_engine();
            expect_near(run(*e, s, in, blocks), want, cedar_algorithms[algorithm].name);
        }
    }
}

TEST(CedarEngine, ZeroFramesWritesNothing) {
    auto e = make_engine();
    float l = 7.0f, r = 8.0f;
    const CedarSettings s = settings_for(kDelayMono);
    e->process(&l, &r, &l, &r, 0, &s);
    e->process(&l, &r, &l, &r, -5, &s);
    EXPECT_EQ(l, 7.0f);
    EXPECT_EQ(r, 8.0f);
    EXPECT_EQ(e->context.algorithm, -1);  // not even the set-up ran
}

TEST(CedarEngine, InPlaceEqualsSeparateBuffers) {
    const Stereo in = input(1000);
    for (const int algorithm : {kDelayMono, kDelayStereo, kBigHall, 3, 11}) {
        CedarSettings s = settings_for(algorithm);
        s.direct = 1;
        s.wet = 60;
        for (const int link : {0, 1}) {
            s.stereoLink = link;
            auto separate = make_engine(), inPlace = make_engine();
            EXPECT_TRUE(same(run(*separate, s, in, {300, 77}), run(*inPlace, s, in, {300, 77}, true)))
                << cedar_algorithms[algorithm].name << " link " << link;
        }
    }
}

// Each output on the other side's input: every frame's inputs must be read
// before that frame's outputs are written.
TEST(CedarEngine, CrossedBuffersEqualSeparateBuffers) {
    const Stereo in = input(700);
    const std::vector<int> blocks = {300, 77};
    for (const int link : {0, 1}) {
        CedarSettings s = settings_for(kDelayMono, {{3, 40}});
        s.direct = 1;
        s.wet = 60;
        s.stereoLink = link;
        auto separate = make_engine(), crossed = make_engine();
        const Stereo want = run(*separate, s, in, blocks);
        Stereo got = in;
        const int total = static_cast<int>(in.l.size());
        size_t b = 0;
        for (int at = 0; at < total;) {
            const int n = std::min(blocks[std::min(b++, blocks.size() - 1)], total - at);
            crossed->process(got.l.data() + at, got.r.data() + at, got.r.data() + at, got.l.data() + at, n, &s);
            at += n;
        }
        EXPECT_TRUE(same(want, Stereo{got.r, got.l})) << "link " << link;
    }
}

TEST(CedarEngine, MixesDryAndWetByWetDirectAndEffect) {
    struct Case {
        int wet, direct, effect;
        float dryGain;  // of the input in the output
    };
    const Case cases[] = {
        {0, 0, 1, 1.0f},   {0, 1, 1, 2.0f},   {100, 0, 0, 0.0f}, {100, 1, 1, 1.0f},
        {50, 0, 1, 0.5f},  {50, 1, 0, 1.5f},  {150, 0, 1, 0.0f}, {-20, 0, 1, 1.0f},
    };
    const Stereo in = input(600);
    for (const Case& c : cases) {
        for (const int algorithm : {kDelayMono, kBigHall}) {
            CedarSettings s = settings_for(algorithm);
            s.wet = c.wet, s.direct = c.direct, s.effectOn = c.effect;
            auto e = make_engine();
            const Stereo out = run(*e, s, in, {256});
            expect_near(out, expected(s, in), "mix");
            if (c.wet <= 0 || !c.effect) {
                // No wet path: the output is the input times the dry gain, exactly.
                for (size_t i = 0; i < in.l.size(); ++i) {
                    ASSERT_EQ(out.l[i], c.dryGain * in.l[i]) << c.wet << " " << c.direct << " " << c.effect;
                    ASSERT_EQ(out.r[i], c.dryGain * in.r[i]) << c.wet << " " << c.direct << " " << c.effect;
                }
            }
        }
    }
}

TEST(CedarEngine, PanAttenuatesOnlyTheSideItMovesAwayFrom) {
    const Stereo in = input(4000);
    struct Case {
        int algorithm, param;
        float value;
    };
    const Case cases[] = {{kDelayMono, 3, 63}, {kDelayMono, 3, -63}, {kDelayMono, 3, 0}, {kDelayMono, 3, 30},
                          {kMultitap, 5, 10},  {kMultitap, 5, -4},   {49, 5, -63},       {0, 5, 63}};
    for (const Case& c : cases) {
        const CedarSettings s = settings_for(c.algorithm, {{c.param, c.value}});
        auto e = make_engine();
        const Stereo out = run(*e, s, in);
        expect_near(out, expected(s, in), cedar_algorithms[c.algorithm].name);
        // At the ends one side falls silent, since cos(pi/2) is practically 0.
        if (std::fabs(c.value) == cedar_algorithms[c.algorithm].params[c.param].max) {
            const std::vector<float>& silent = c.value > 0 ? out.l : out.r;
            for (const float x : silent) ASSERT_LT(std::fabs(x), 1e-6f);
        }
    }
    // Pan of the wrong size is held at the range's end, never inverting a side.
    auto a = make_engine(), b = make_engine();
    EXPECT_TRUE(same(run(*a, settings_for(kDelayMono, {{3, 500}}), in), run(*b, settings_for(kDelayMono, {{3, 63}}), in)));
}

TEST(CedarEngine, StereoLinkKeepsTheSidesApart) {
    const Stereo in = input(2000);
    Stereo otherRight = in;
    otherRight.r = testsignal::noise(2000, 0.9f, 11);
    Stereo otherLeft = in;
    otherLeft.l = testsignal::noise(2000, 0.9f, 13);
    for (const int algorithm : {kDelayMono, kDelayStereo, kBigHall, 0, 29}) {
        // Pan at its end must not matter with the link on.
        const int pan = cedar_find_param_by_type(algorithm, kCedarPan);
        CedarSettings s = pan >= 0 ? settings_for(algorithm, {{pan, 63}}) : settings_for(algorithm);
        s.stereoLink = 1;
        auto e = make_engine(), f = make_engine(), g = make_engine();
        const Stereo out = run(*e, s, in);
        expect_near(out, expected(s, in), cedar_algorithms[algorithm].name);
        if (cedar_family_of(algorithm) == kCedarDelay) {  // real echoes on both sides, so the check has teeth
            EXPECT_GT(std::fabs(out.l[1000]) + std::fabs(out.l[1500]), 0.0f);
            EXPECT_GT(std::fabs(out.r[1000]) + std::fabs(out.r[1500]), 0.0f);
        }
        EXPECT_EQ(run(*f, s, otherRight).l, out.l) << cedar_algorithms[algorithm].name;
        EXPECT_EQ(run(*g, s, otherLeft).r, out.r) << cedar_algorithms[algorithm].name;
    }
}

TEST(CedarEngine, ChannelOnePausesWhileTheLinkIsOff) {
    // Channel 1 keeps its state while the link is off and goes on from it.
    const Stereo in = input(1536);
    CedarSettings s = settings_for(kDelayStereo);
    auto e = make_engine();
    s.stereoLink = 1;
    run(*e, s, Stereo{std::vector<float>(in.l.begin(), in.l.begin() + 512), std::vector<float>(in.r.begin(), in.r.begin() + 512)});
    const CedarChannel before = e->channel1;
    const std::vector<float> lines(e->channel1.base, e->channel1.base + e->channel1.used);
    s.stereoLink = 0;
    run(*e, s, Stereo{std::vector<float>(512, 0.3f), std::vector<float>(512, -0.2f)});
    EXPECT_EQ(std::memcmp(before.family, e->channel1.family, sizeof before.family), 0);
    EXPECT_EQ(std::memcmp(before.integer, e->channel1.integer, sizeof before.integer), 0);
    for (int i = 0; i < kCedarLines; ++i) EXPECT_EQ(before.lines[i].write, e->channel1.lines[i].write);
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), e->channel1.base));
}

TEST(CedarEngine, NonFiniteParametersActAsZero) {
    const Stereo in = input(700);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const int algorithm : {kDelayMono, kBigHall, 4, kRotary}) {
        for (const float b : bad) {
            for (const int k : {0, 1, 3}) {
                auto e = make_engine(), f = make_engine();
                EXPECT_TRUE(same(run(*e, settings_for(algorithm, {{k, b}}), in), run(*f, settings_for(algorithm, {{k, 0.0f}}), in)))
                    << cedar_algorithms[algorithm].name << " P" << k + 1;
            }
        }
    }
}

TEST(CedarEngine, AlgorithmIsClampedToTheTable) {
    const Stereo in = input(700);
    const std::pair<int, int> cases[] = {{-3, 0}, {-1000000, 0}, {60, 51}, {52, 51}};
    for (const auto& [given, acts] : cases) {
        CedarSettings s = settings_for(acts);
        auto e = make_engine(), f = make_engine();
        const Stereo want = run(*f, s, in);
        s.algorithm = given;
        EXPECT_TRUE(same(run(*e, s, in), want)) << given;
        EXPECT_EQ(e->context.algorithm, acts);
    }
}

TEST(CedarEngine, AnAlgorithmChangeStartsFromEmptyLines) {
    // After another algorithm and back, the engine sounds as a fresh one fed
    // only what came after the change; the pool beyond the lines in use is 0.
    const Stereo loud = input(3000), later = input(3000);
    for (const int first : {kDelayMono, kBigHall, 3, 29}) {
        const CedarSettings s = settings_for(first);
        auto e = make_engine(), fresh = make_engine();
        run(*e, s, loud);
        run(*e, settings_for(kDelayStereo), loud);
        const Stereo back = run(*e, s, later);
        EXPECT_TRUE(same(back, run(*fresh, s, later))) << cedar_algorithms[first].name;
        EXPECT_EQ(e->context.algorithm, first);
        run(*e, settings_for(kRotary), loud);
        for (const float* half : {e->pool + e->channel0.used, e->pool + kCedarChannelFloats + e->channel1.used}) {
            for (std::uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(half[i], 0.0f);
        }
    }
    auto e = make_engine();
    run(*e, settings_for(kDelayMono), loud);
    run(*e, settings_for(kDelayStereo), loud);
    EXPECT_EQ(e->channel0.base, e->pool);
    EXPECT_EQ(e->channel1.base, e->pool + kCedarChannelFloats);
}

TEST(CedarEngine, LineAllocationTakesPowersOfTwoUntilTheHalfIsSpent) {
    std::vector<float> half(kCedarChannelFloats);
    CedarChannel channel{};
    channel.base = half.data();
    CedarDelayLine line{};
    const std::pair<unsigned, std::uint32_t> sizes[] = {{0, 2}, {1, 4}, {2, 4}, {66150, 131072}, {56448, 65536}};
    std::uint32_t used = 0;
    for (const auto& [n, size] : sizes) {
        ASSERT_EQ(cedar_line_alloc(&channel, &line, n), 0) << n;
        EXPECT_EQ(line.mask, size - 1) << n;
        EXPECT_EQ(line.data, half.data() + used);
        EXPECT_EQ(line.write, 0u);
        used += size;
        EXPECT_EQ(channel.used, used);
    }
    // 198450 samples want 262144 floats: more than is left.
    EXPECT_EQ(cedar_line_alloc(&channel, &line, 198450), -1);
    EXPECT_EQ(line.mask, 0u);
    EXPECT_EQ(line.data, half.data());
    EXPECT_EQ(channel.used, used);
    // The largest set of any algorithm fits.
    CedarChannel fresh{};
    fresh.base = half.data();
    EXPECT_EQ(cedar_line_alloc(&fresh, &line, 1200), 0);
    EXPECT_EQ(cedar_line_alloc(&fresh, &line, 66150), 0);
    EXPECT_EQ(cedar_line_alloc(&fresh, &line, 66150), 0);
    EXPECT_EQ(fresh.used, 2048u + 131072u + 131072u);
    EXPECT_EQ(cedar_line_alloc(&fresh, &line, 198450), -1);
    EXPECT_EQ(cedar_line_alloc(&fresh, &line, ~0u), -1);
}

// Each channel owns 0x41000 (266240) floats of the pool: channel 1 starts
// there, and lines fill a half exactly to that count and no further.
TEST(CedarEngine, EachChannelOwnsHalfOfThePool) {
    constexpr std::uint32_t kHalf = 266240;
    auto e = make_engine();
    const CedarSettings s = settings_for(kDelayMono);
    run(*e, s, input(128));
    EXPECT_EQ(e->channel0.base, e->pool);
    EXPECT_EQ(e->channel1.base, e->pool + kHalf);
    std::vector<float> half(kHalf);
    CedarChannel channel{};
    channel.base = half.data();
    CedarDelayLine line{};
    ASSERT_EQ(cedar_line_alloc(&channel, &line, 198450), 0);  // 262144
    ASSERT_EQ(cedar_line_alloc(&channel, &line, 2046), 0);    // 2048
    ASSERT_EQ(cedar_line_alloc(&channel, &line, 2000), 0);    // 2048: the half is full
    EXPECT_EQ(channel.used, kHalf);
    EXPECT_EQ(line.data, half.data() + kHalf - 2048);
    EXPECT_EQ(cedar_line_alloc(&channel, &line, 0), -1);
    EXPECT_EQ(channel.used, kHalf);
}

// The engine cuts a host block of 300 frames at 128 and 256, and
// PAN>TRIGGERPAN decides once per sub-block, before its samples: a key peak
// anywhere in a sub-block starts the sweep at that sub-block's first frame.
// (Rate 10 Hz, mode "Pan" at full width, all wet: at rest the left output is
// the input; 20 frames into a sweep it is down by cos(0.0285 π/2).)
TEST(CedarEngine, TriggerpanDecidesAtEverySubBlockOf128) {
    struct Case {
        size_t key, start;
    };
    const Case cases[] = {{100, 0}, {127, 0}, {128, 128}, {200, 128}, {256, 256}, {299, 256}};
    auto e = make_engine();
    for (const Case& c : cases) {
        cedar_engine_reset(e.get());
        Stereo in{std::vector<float>(300, 0.01f), std::vector<float>(300, 0.01f)};  // -40 dBFS
        in.l[c.key] = in.r[c.key] = 0.5f;
        const Stereo out = run(*e, settings_for(kTriggerPan, {{0, 100}, {1, 0}, {2, 0}, {3, -30}, {4, 127}}), in, {300});
        if (c.start > 0) {
            EXPECT_EQ(out.l[c.start - 1], 0.01f) << "key at " << c.key;
        }
        EXPECT_EQ(out.l[c.start], in.l[c.start]) << "key at " << c.key;  // phase 0
        EXPECT_LT(out.l[c.start + 20], 0.01f * 0.9995f) << "key at " << c.key;
    }
}

TEST(CedarEngine, KeyIsTheInputSumForEverySend) {
    const Stereo in = input(100);
    for (const auto& [algorithm, keyParam] : {std::pair{kNoiseGate, 1}, std::pair{kTriggerPan, 2}}) {
        for (int send = 0; send <= 3; ++send) {
            CedarSettings s = settings_for(algorithm, {{keyParam, static_cast<float>(send)}});
            s.manualCounter = 7u + static_cast<unsigned>(send);
            auto e = make_engine();
            run(*e, s, in);
            float peak = 0.0f;
            for (size_t i = 0; i < 100; ++i) {
                const float k = (in.l[i] + in.r[i]) * 0.5f;
                ASSERT_EQ(e->context.key[i], k);
                peak = std::max(peak, std::fabs(k));
            }
            EXPECT_EQ(e->context.keyPeak, peak);
            EXPECT_EQ(e->context.manualCounter, s.manualCounter);
        }
    }
    // MANUAL: no key peak, the key buffer left as it was, the counter copied.
    auto e = make_engine();
    run(*e, settings_for(kTriggerPan), in);
    const float before = e->context.key[10];
    CedarSettings manual = settings_for(kTriggerPan, {{2, 4}});
    manual.manualCounter = 3;
    run(*e, manual, Stereo{std::vector<float>(64, 0.9f), std::vector<float>(64, 0.9f)});
    EXPECT_EQ(e->context.keyPeak, 0.0f);
    EXPECT_EQ(e->context.key[10], before);
    EXPECT_EQ(e->context.manualCounter, 3u);
    // NOISE GATE with SEND C is NOISE GATE with SEND A.
    const Stereo sound = input(5000);
    auto a = make_engine(), c = make_engine();
    EXPECT_TRUE(same(run(*a, settings_for(kNoiseGate, {{1, 0}}), sound), run(*c, settings_for(kNoiseGate, {{1, 2}}), sound)));
}

TEST(CedarEngine, RotarySpeedFollowsInitThenFlipsOnEveryManualChange) {
    for (const int init : {0, 1}) {
        auto e = make_engine();
        CedarSettings s = settings_for(kRotary, {{3, static_cast<float>(init)}});
        s.manualCounter = 5;
        const Stereo in = input(256);
        run(*e, s, in);
        EXPECT_EQ(e->context.rotaryState, init);
        run(*e, s, in);  // the same counter: no change
        EXPECT_EQ(e->context.rotaryState, init);
        s.manualCounter = 6;
        run(*e, s, in);
        EXPECT_EQ(e->context.rotaryState, 1 - init);
        s.manualCounter = 8;  // any change flips once
        run(*e, s, in);
        EXPECT_EQ(e->context.rotaryState, init);
        // Another algorithm and back: Init decides again.
        run(*e, settings_for(kDelayMono), in);
        s.manualCounter = 9;
        run(*e, s, in);
        EXPECT_EQ(e->context.rotaryState, init);
    }
}

TEST(CedarEngine, NonFiniteInputLeavesNoTraceAfterItsSubBlock) {
    // One sub-block of NaN and infinities, then sound: every algorithm's output
    // and the engine's key are finite again from the next sub-block on.
    Stereo bad = input(128);
    for (size_t i = 0; i < 128; i += 3) bad.l[i] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 1; i < 128; i += 5) bad.r[i] = std::numeric_limits<float>::infinity();
    bad.l[2] = -std::numeric_limits<float>::infinity();
    const Stereo good = input(4096);
    for (int algorithm = 0; algorithm < kCedarAlgorithmCount; ++algorithm) {
        for (const int link : {0, 1}) {
            CedarSettings s = settings_for(algorithm);
            s.stereoLink = link;
            s.direct = 1;
            auto e = make_engine();
            run(*e, s, good);
            run(*e, s, bad);
            EXPECT_TRUE(std::isfinite(e->context.keyPeak));
            for (const float k : e->context.key) ASSERT_TRUE(std::isfinite(k));
            const Stereo out = run(*e, s, good);
            for (size_t i = 0; i < out.l.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i]))
                    << cedar_algorithms[algorithm].name << " link " << link << " frame " << i;
            }
        }
    }
}

// A first sub-block of silence holding non-finite samples, then sound: from
// the next sub-block on the output is, bit for bit, what the sound alone
// gives a new engine, for every algorithm that keeps a mark in its integer
// state (the started flag of EXPANDER and NOISE GATE, the armed flag of
// PAN>TRIGGERPAN): a state put back after such a sub-block takes its marks
// with it. A steady level above the expander's Threshold so passes at once,
// the expander starting open.
TEST(CedarEngine, ABadFirstSubBlockLeavesTheMarksAsTheyWere) {
    constexpr int kExpander = 14;
    struct Case {
        int algorithm;
        std::initializer_list<std::pair<int, float>> overrides;
    };
    const Case cases[] = {{kExpander, {{3, 127}}},         {kExpander, {{1, 8}, {3, 0}, {5, 0}}},
                          {kNoiseGate, {{3, 127}}},        {kNoiseGate, {{1, 2}, {3, 0}}},
                          {kTriggerPan, {{0, 100}}},       {kTriggerPan, {{1, 1}, {3, -60}}}};
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const Stereo noise = input(4096);
    const Stereo steady{std::vector<float>(1024, 0.5f), std::vector<float>(1024, 0.5f)};
    // Two engines, reset in place between runs (as new, and cheaper to make).
    auto e = make_engine(), fresh = make_engine();
    for (const Case& c : cases) {
        for (const float b : bad) {
            for (const int link : {0, 1}) {
                CedarSettings s = settings_for(c.algorithm, c.overrides);
                s.stereoLink = link;
                Stereo first{std::vector<float>(128, 0.0f), std::vector<float>(128, 0.0f)};
                first.l[5] = b;
                first.r[77] = b;
                first.r[78] = -b;
                SCOPED_TRACE(testing::Message() << cedar_algorithms[c.algorithm].name << " with " << b << " link "
                                                << link);
                for (const Stereo* good : {&noise, &steady}) {
                    cedar_engine_reset(e.get());
                    cedar_engine_reset(fresh.get());
                    run(*e, s, first);
                    const Stereo out = run(*e, s, *good);
                    EXPECT_TRUE(same(out, run(*fresh, s, *good)));
                    if (c.algorithm == kExpander && good == &steady) {
                        EXPECT_TRUE(same(out, steady));
                    }
                }
            }
        }
    }
}

TEST(CedarEngine, ANaNSampleLeavesWithItsOwnBitsAndTheOtherSideSilent) {
    // All wet, no dry: a NaN on the left leaves the left output as that very
    // NaN (its payload and sign, whatever the family made of it) and, where
    // the right input was a number, the right output a number, for every
    // algorithm with and without the link. Two NaNs summed could keep either
    // one's sign, by the order a target's compiler gave the operands.
    const float marked = std::bit_cast<float>(0xffc12345u);
    for (int algorithm = 0; algorithm < kCedarAlgorithmCount; ++algorithm) {
        for (const int link : {0, 1}) {
            CedarSettings s = settings_for(algorithm);
            s.stereoLink = link;
            auto e = make_engine();
            Stereo in = input(512);
            in.l[300] = marked;
            const Stereo out = run(*e, s, in);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out.l[300]), 0xffc12345u)
                << cedar_algorithms[algorithm].name << " link " << link;
            EXPECT_FALSE(std::isnan(out.r[300])) << cedar_algorithms[algorithm].name << " link " << link;
        }
    }
}

TEST(CedarEngine, ProcessingAllocatesNothing) {
    auto e = make_engine();
    const Stereo in = input(512);
    Stereo out = in;
    const long before = allocationCount();
    for (int algorithm = 0; algorithm < kCedarAlgorithmCount; ++algorithm) {
        CedarSettings s = settings_for(algorithm);
        s.stereoLink = algorithm & 1;
        e->process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 512, &s);
    }
    EXPECT_EQ(allocationCount(), before);
}

TEST(CedarEngine, ResetInPlaceSoundsAsANewEngine) {
    const Stereo loud = input(3000), later = input(2000);
    for (const int algorithm : {kDelayMono, kBigHall, 3, kRotary}) {
        const CedarSettings s = settings_for(algorithm);
        auto e = make_engine(), fresh = make_engine();
        float* pool = e->pool;
        run(*e, s, loud);
        const long before = allocationCount();
        cedar_engine_reset(e.get());
        EXPECT_EQ(allocationCount(), before);
        EXPECT_EQ(e->pool, pool);
        EXPECT_EQ(e->context.algorithm, -1);
        EXPECT_FALSE(e->initialised);
        for (std::uint32_t i = 0; i < kCedarPoolFloats; i += 7) ASSERT_EQ(pool[i], 0.0f) << i;
        EXPECT_TRUE(same(run(*e, s, later), run(*fresh, s, later))) << cedar_algorithms[algorithm].name;
    }
    cedar_engine_reset(nullptr);
}
