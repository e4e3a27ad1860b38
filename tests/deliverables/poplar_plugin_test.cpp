// QV-Poplar through the real interface: its parameters, the input passed
// while Scrub rests, how far a fader move sends the head, the fall to
// silence and the dry's return, two instances on two threads, the rates it
// refuses and a state loaded while it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "param_table.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

constexpr int32_t kScrub = 0, kTravel = 1, kRelease = 2, kSmooth = 3;
constexpr float kRate = 48000.0f;
constexpr int kBlock = 480;  // 10 ms

std::unique_ptr<Instance> open(float rate = kRate, int block = kBlock) {
    return qvtest::openRunning("QV-Poplar", rate, block);
}

// Settings as the host types them, before processing starts: Scrub rests there.
std::unique_ptr<Instance> openAt(const char* scrub, const char* travel, const char* release, const char* smooth) {
    auto p = qvtest::openDeliverable("QV-Poplar");
    if (!p) return nullptr;
    const char* texts[4] = {scrub, travel, release, smooth};
    for (int32_t i = 0; i < 4; ++i) {
        if (!p->stringToParameter(i, texts[i])) return nullptr;
    }
    p->setSampleRate(kRate);
    p->setBlockSize(kBlock);
    p->resume();
    return p;
}

// Two sines within full scale, so the adapter's limit leaves them alone.
Channels music(int frames, int offset = 0) {
    Channels c(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        const double t = (i + offset) / static_cast<double>(kRate);
        c[0][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220 * t));
        c[1][static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(2 * M_PI * 330 * t + 1.0));
    }
    return c;
}

// The input in blocks, `beforeBlock` called with each block's first frame.
Channels play(Instance& p, const Channels& in, int block, const std::function<void(int)>& beforeBlock) {
    const int frames = static_cast<int>(in[0].size());
    Channels out(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        if (beforeBlock) beforeBlock(at);
        float* ins[2] = {const_cast<float*>(in[0].data()) + at, const_cast<float*>(in[1].data()) + at};
        float* outs[2] = {out[0].data() + at, out[1].data() + at};
        p.processReplacing(ins, outs, n);
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(Poplar, Parameters) {
    auto p = open();
    ASSERT_TRUE(p);
    for (int32_t index = 0; index < 4; ++index) {
        vst::ParameterProperties props;
        ASSERT_EQ(p->dispatch(vst::kOpGetParameterProperties, index, 0, &props), 1);
        EXPECT_EQ(props.flags, 0);  // continuous
    }
    // Defaults: the ports' hints, low (L x 0.75 + U x 0.25) for Travel and
    // Release, middle for Smooth.
    paramtable::expectParameterTable(
        *p, {
                {.id = "scrub", .name = "Scrub", .label = "", .defaultText = "0.00", .normalized = 0.0f,
                 .plain = 0.0f, .texts = {"1.00"}, .textAtHalf = "0.50"},
                {.id = "travel_s", .name = "Travel", .label = "s", .defaultText = "0.54", .normalized = 0.25f,
                 .plain = 0.5375f, .texts = {"2.00"}},
                {.id = "release_ms", .name = "Release", .label = "ms", .defaultText = "238", .normalized = 0.25f,
                 .plain = 237.5f, .texts = {"800"}, .textAtHalf = "425"},
                {.id = "smooth_ms", .name = "Smooth", .label = "ms", .defaultText = "11.0", .normalized = 0.5f,
                 .plain = 11.0f, .texts = {"20.0"}, .textAtHalf = "11.0"},
            });
    EXPECT_EQ(p->programName(), "Default");
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 0);  // no meter, no host bypass
}

TEST(Poplar, TheInputPassesWhileScrubRests) {
    // Wherever Scrub rests and whatever the other settings, in place or not:
    // the input bit for bit. Non-finite samples pass the module as they are
    // and meet only the adapter's limit: NaN stays NaN, infinities become +-2.
    struct Case {
        const char *scrub, *travel, *release, *smooth;
        int block;
        bool inPlace;
    };
    const Case cases[] = {{"0", "0.5375", "237.5", "11", 4096, false},
                          {"0.5", "2", "50", "2", 64, true},
                          {"1", "0.05", "800", "20", 1, false},
                          {"0.37", "1", "300", "7", 17, true}};
    constexpr int kFrames = 12000;
    Channels in = music(kFrames);
    in[0][100] = std::numeric_limits<float>::quiet_NaN();
    in[1][2000] = std::numeric_limits<float>::infinity();
    in[0][7001] = -std::numeric_limits<float>::infinity();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Scrub " << c.scrub << ", blocks of " << c.block);
        auto p = openAt(c.scrub, c.travel, c.release, c.smooth);
        ASSERT_TRUE(p);
        Channels out;
        if (c.inPlace) {
            out = in;
            for (int at = 0; at < kFrames; at += c.block) {
                float* io[2] = {out[0].data() + at, out[1].data() + at};
                p->processReplacing(io, io, std::min(c.block, kFrames - at));
            }
        } else {
            out = qvtest::render(*p, in, c.block);
        }
        EXPECT_TRUE(std::isnan(out[0][100]));
        EXPECT_EQ(out[1][2000], 2.0f);
        EXPECT_EQ(out[0][7001], -2.0f);
        Channels finite = out;
        finite[0][100] = in[0][100] = 0.0f;
        finite[1][2000] = in[1][2000] = 0.0f;
        finite[0][7001] = in[0][7001] = 0.0f;
        EXPECT_TRUE(sameBits(finite[0], in[0]));
        EXPECT_TRUE(sameBits(finite[1], in[1]));
        in[0][100] = std::numeric_limits<float>::quiet_NaN();
        in[1][2000] = std::numeric_limits<float>::infinity();
        in[0][7001] = -std::numeric_limits<float>::infinity();
    }
}

TEST(Poplar, AFaderMoveSendsTheHeadTravelTimesTheMoveBack) {
    // Travel 0.5 s, Scrub resting at 0.5 (step 64 of 127) and moved to 0: the
    // target lies 0.5 x 48000 x 64 / 127 = 12094.49 frames before the anchor,
    // the frame the move is seen at. The head approaches it from the anchor
    // without passing it, reading four samples from one before its whole
    // part on: a click recorded 2.5 frames after the target is heard, one 2.5
    // frames before it never is.
    constexpr int kAnchor = 48000;  // the move comes after a second
    const double target = kAnchor - 0.5 * kRate * 64.0 / 127.0;
    const int whole = static_cast<int>(std::floor(target));
    struct Case {
        int click;
        bool heard;
    };
    const Case cases[] = {{whole + 3, true}, {whole - 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click - target);
        auto p = openAt("0.5", "0.5", "800", "2");
        ASSERT_TRUE(p);
        Channels in(2, std::vector<float>(kAnchor + 24000, 0.0f));
        in[0][static_cast<size_t>(c.click)] = 1.0f;
        in[1][static_cast<size_t>(c.click)] = -1.0f;
        const Channels out = play(*p, in, kBlock, [&](int at) {
            if (at == kAnchor) p->setParameter(kScrub, 0.0f);
        });
        float loudest = 0.0f;
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t i = kAnchor; i < out[ch].size(); ++i) loudest = std::max(loudest, std::fabs(out[ch][i]));
        }
        if (c.heard) {
            EXPECT_GT(loudest, 1e-3f);
        } else {
            EXPECT_EQ(loudest, 0.0f);
        }
    }
}

TEST(Poplar, ARestingFaderFallsSilentAndTheDryReturnsAfterRelease) {
    // Once the head stands at its target the speed gain falls to 0 (2 ms) and
    // the output to silence. R = Release x 48 frames after the move the
    // gesture ends and the dry returns in 240 steps of 1/240 (5 ms); the
    // float sum of those steps may stop a hair above 0, which the next step
    // clears, so from R + 240 on the output is the input itself.
    struct Case {
        const char* release;
        int releaseFrames;
        int silentFrom;  // frames after the move by which the head stands (2 ms stages)
    };
    const Case cases[] = {{"800", 38400, 4800}, {"100", 4800, 3840}};
    constexpr int kMove = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        auto p = openAt("0.5", "0.5", c.release, "2");
        ASSERT_TRUE(p);
        const Channels in = music(kMove + c.releaseFrames + 2400);
        const Channels out = play(*p, in, kBlock, [&](int at) {
            if (at == kMove) p->setParameter(kScrub, 0.0f);
        });
        for (int ch = 0; ch < 2; ++ch) {
            const auto& o = out[ch];
            const auto& x = in[ch];
            for (int k = c.silentFrom; k < c.releaseFrames; ++k) {
                ASSERT_LE(std::fabs(o[static_cast<size_t>(kMove + k)]), 1e-4f) << k;
            }
            for (int j = 0; j < 239; ++j) {
                const auto i = static_cast<size_t>(kMove + c.releaseFrames + j);
                ASSERT_NEAR(o[i], x[i] * (j + 1) / 240.0, 1e-4) << j;
            }
            for (size_t i = kMove + c.releaseFrames + 240; i < o.size(); ++i) ASSERT_EQ(o[i], x[i]) << i;
        }
    }
}

TEST(Poplar, TwoInstancesOnTwoThreadsEachFollowTheirOwnScrub) {
    // One instance scratches, the other rests, both processing at once on
    // threads of their own: the resting one passes its input, the other
    // plays what it plays alone.
    constexpr int kFrames = 4 * 48000;
    const Channels in = music(kFrames);
    const auto gesture = [](Instance& p) {
        return [&p](int at) {
            if (at >= 24000) p.setParameter(kScrub, 0.5f + 0.4f * std::sin(static_cast<float>(at) * 1e-4f));
        };
    };
    auto alone = openAt("0.5", "1", "300", "5");
    ASSERT_TRUE(alone);
    const Channels reference = play(*alone, in, 256, gesture(*alone));
    alone.reset();

    auto moving = openAt("0.5", "1", "300", "5");
    auto resting = openAt("0.5", "1", "300", "5");
    ASSERT_TRUE(moving && resting);
    Channels movingOut, restingOut;
    std::thread other([&] { restingOut = play(*resting, in, 256, nullptr); });
    movingOut = play(*moving, in, 256, gesture(*moving));
    other.join();
    EXPECT_TRUE(sameBits(movingOut[0], reference[0]));
    EXPECT_TRUE(sameBits(movingOut[1], reference[1]));
    EXPECT_TRUE(sameBits(restingOut[0], in[0]));
    EXPECT_TRUE(sameBits(restingOut[1], in[1]));
    EXPECT_FALSE(sameBits(reference[0], in[0]));
}

TEST(Poplar, RatesWithoutABoundedHistoryAreRefused) {
    // Rate 0 and rates above 768 kHz get no instance: separate outputs stay
    // as the block driver cleared them. 768 kHz itself runs. Rates the host
    // cannot mean (negative, NaN, infinite) are ignored, the last one kept.
    const Channels in = music(2048);
    const Channels silence(2, std::vector<float>(2048, 0.0f));
    struct Case {
        float rate;
        bool runs;
    };
    const Case cases[] = {{0.0f, false}, {768001.0f, false}, {1e6f, false}, {3.4e38f, false}, {768000.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto p = open(c.rate, 512);
        ASSERT_TRUE(p);
        EXPECT_EQ(qvtest::render(*p, in, 512), c.runs ? in : silence);
        p->setSampleRate(48000.0f);  // a usable rate afterwards works as usual
        p->resume();
        EXPECT_EQ(qvtest::render(*p, in, 512), in);
    }
    auto p = open();
    for (const float rate : {-48000.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        p->setSampleRate(rate);
    }
    p->resume();
    EXPECT_EQ(qvtest::render(*p, in, 512), in);
}

TEST(Poplar, AStateLoadedWhileRunningStartsNoGesture) {
    // The state's Scrub is where the fader rests from the next block on: the
    // reset a load asks for comes before that block's controls are read.
    auto donor = openAt("0.9", "2", "800", "2");
    ASSERT_TRUE(donor);
    const std::vector<uint8_t> state = donor->getChunk();
    auto p = openAt("0.1", "2", "800", "2");
    ASSERT_TRUE(p);
    qvtest::render(*p, music(9600), kBlock);
    ASSERT_TRUE(p->setChunk(state));
    const Channels in = music(9600, 9600);
    const Channels after = qvtest::render(*p, in, kBlock);
    EXPECT_TRUE(sameBits(after[0], in[0]));
    EXPECT_TRUE(sameBits(after[1], in[1]));
    EXPECT_EQ(p->parameterDisplay(kScrub), "0.90");
}

}  // namespace
