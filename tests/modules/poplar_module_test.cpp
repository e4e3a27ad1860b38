// The qv_poplar unit without a host: both descriptors, the rates it refuses,
// pass-through at rest, the head's target and its bounds, the fall to
// silence and the fade back, non-finite input, and instances that share
// nothing.
#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "module_rig.h"
#include "qv_poplar/qv_poplar.h"

namespace ladspa = qv::ladspa;

namespace {

// 5 ms are 256 frames here, so the fade moves in steps of 1/256, exact in
// float, and lands on 0 and 1 without rounding.
constexpr unsigned long kRate = 51200;
constexpr double kFs = 51200.0;
constexpr long kSpan = 8 * 51200;  // L, the history the clamps keep to
constexpr long kFadeFrames = 256;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Signal = std::function<float(long frame, int channel)>;

// A ramp whose value names its frame: n / 2^20, exact in float up to 2^24
// frames, the right channel negated. A linear signal is also what the
// Catmull-Rom read reproduces at any fraction.
float ramp(long n, int channel) {
    const float v = static_cast<float>(n) * (1.0f / 1048576.0f);
    return channel == 0 ? v : -v;
}

// The scrub descriptor hosted as the plug-in hosts it, with its inner
// instance open for inspection.
struct Scratch : dyntest::ModuleRig {
    explicit Scratch(unsigned long rate = kRate) : ModuleRig(qv_poplar_scrub_descriptor(0), rate) {}

    const PoplarInstance& state() const { return *static_cast<PoplarScrubHolder*>(h)->inner; }

    // Travel (s), Release (ms), Smooth (ms).
    void set(float travel, float release, float smooth) {
        (*this)[kPoplarScrubTravel] = travel;
        (*this)[kPoplarScrubRelease] = release;
        (*this)[kPoplarScrubSmooth] = smooth;
    }
    // Activates with the fader resting at `scrub`.
    void restAt(float scrub) {
        (*this)[kPoplarScrub] = scrub;
        activate();
    }

    // `frames` of the signal from frame `from` on, in blocks; `beforeBlock`
    // gets the absolute frame each block starts at. Returns both outputs.
    std::vector<std::vector<float>> play(const Signal& signal, long from, long frames, long block,
                                         const std::function<void(long)>& beforeBlock = nullptr) {
        std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(frames)));
        for (long i = 0; i < frames; ++i) {
            in[0][static_cast<size_t>(i)] = signal(from + i, 0);
            in[1][static_cast<size_t>(i)] = signal(from + i, 1);
        }
        std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(frames)));
        for (long at = 0; at < frames; at += block) {
            const long n = std::min(block, frames - at);
            if (beforeBlock) beforeBlock(from + at);
            run(in[0].data() + at, in[1].data() + at, out[0].data() + at, out[1].data() + at,
                static_cast<unsigned long>(n));
        }
        return out;
    }
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(PoplarUnit, Descriptors) {
    const ladspa::Descriptor* inner = qv_poplar_descriptor(0);
    const ladspa::Descriptor* scrub = qv_poplar_scrub_descriptor(0);
    ASSERT_TRUE(inner && scrub);
    for (unsigned long past : {1ul, 2ul, ULONG_MAX}) {
        EXPECT_EQ(qv_poplar_descriptor(past), nullptr);
        EXPECT_EQ(qv_poplar_scrub_descriptor(past), nullptr);
    }
    EXPECT_EQ(qv_poplar_scrub_descriptor(0), scrub);  // one descriptor for the library's life

    using Row = dyntest::PortRow;
    const Row innerRows[] = {{"Travel (s per fader throw)", 0.05f, 2.0f, 0.5375f, dyntest::kPlain},
                             {"Release (ms)", 50, 800, 237.5f, dyntest::kPlain},
                             {"Smooth (ms)", 2, 20, 11, dyntest::kPlain}};
    const Row scrubRows[] = {{"Scrub", 0, 1, 0, dyntest::kPlain},
                             {"Travel (s)", 0.05f, 2.0f, 0.5375f, dyntest::kPlain},
                             {"Release (ms)", 50, 800, 237.5f, dyntest::kPlain},
                             {"Smooth (ms)", 2, 20, 11, dyntest::kPlain}};
    dyntest::expectStereoPorts(inner, innerRows, 3);
    dyntest::expectStereoPorts(scrub, scrubRows, 4);

    for (const ladspa::Descriptor* d : {inner, scrub}) {
        SCOPED_TRACE(d->portCount);
        EXPECT_EQ(d->uniqueId, 0x51560Aul);
        EXPECT_STREQ(d->label, "qv_poplar");
        EXPECT_EQ(d->properties, 4);
        EXPECT_STREQ(d->name, "QV Poplar");
        EXPECT_STREQ(d->maker, "Ferrowick");
        EXPECT_STREQ(d->copyright, "Prototype");
        EXPECT_EQ(d->implementationData, nullptr);
        EXPECT_TRUE(d->instantiate && d->connectPort && d->activate && d->run && d->cleanup);
        EXPECT_EQ(d->runAdding, nullptr);
        EXPECT_EQ(d->setRunAddingGain, nullptr);
        EXPECT_EQ(d->deactivate, nullptr);
    }
    // The scrub descriptor's own entries, not the inner ones.
    EXPECT_EQ(inner->run, &qv_poplar_run);
    EXPECT_EQ(scrub->run, &qv_poplar_scrub_run);
    EXPECT_EQ(scrub->instantiate, &qv_poplar_scrub_instantiate);
    EXPECT_EQ(scrub->cleanup, &qv_poplar_scrub_cleanup);
}

TEST(PoplarUnit, RatesOutsideTheHistoryBoundAreRefused) {
    struct Case {
        unsigned long rate;
        bool accepted;
    };
    // 768 kHz is the last rate sized; 8 x ULONG_MAX would wrap a 32-bit size.
    const Case cases[] = {{0, false},          {1, true},           {44100, true},    {768000, true},
                          {768001, false},     {LONG_MAX, false},   {ULONG_MAX, false}};
    for (const ladspa::Descriptor* d : {qv_poplar_descriptor(0), qv_poplar_scrub_descriptor(0)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << d->portCount << " ports at " << c.rate);
            ladspa::Handle h = d->instantiate(d, c.rate);
            EXPECT_EQ(h != nullptr, c.accepted);
            if (!h) continue;
            const PoplarInstance& q =
                d->portCount == kPoplarPortCount ? *static_cast<PoplarInstance*>(h) : *static_cast<PoplarScrubHolder*>(h)->inner;
            EXPECT_EQ(q.historyLength, 8 * c.rate);
            EXPECT_GE(q.historyL.length(), 8 * c.rate);
            EXPECT_GE(q.historyR.length(), 8 * c.rate);
            d->cleanup(h);
        }
    }
}

TEST(PoplarUnit, UnconnectedAudioIsNeverTouched) {
    const ladspa::Descriptor* d = qv_poplar_scrub_descriptor(0);
    ladspa::Handle h = d->instantiate(d, 48000);
    ASSERT_NE(h, nullptr);
    d->connectPort(h, 99, nullptr);  // past the ports: ignored
    d->activate(h);
    d->run(h, 64);  // nothing connected, the fader unconnected reads 0
    std::vector<float> left(64, 0.5f), out(64, 9.0f);
    d->connectPort(h, kPoplarInputL, left.data());
    d->connectPort(h, kPoplarOutputL, out.data());
    d->run(h, 64);
    EXPECT_EQ(out[0], 9.0f);
    d->cleanup(h);
}

TEST(PoplarUnit, OutputIsTheInputWhileTheFaderRests) {
    // Any resting position, any settings, any block size, across the ends of
    // both rings (L = 8 s and the power of two above it): a copy, bit for
    // bit, non-finite samples, -0 and denormals included.
    struct Case {
        float scrub, travel, release, smooth;
        long block;
        bool inPlace;
    };
    const Case cases[] = {{0.0f, 0.5375f, 237.5f, 11.0f, 4096, false},
                          {0.5f, 2.0f, 50.0f, 2.0f, 17, true},
                          {1.0f, 0.05f, 800.0f, 20.0f, 512, false},
                          {0.3f, 1.0f, 100.0f, 5.0f, 1, true}};
    const float odd[] = {kNan, kInf, -kInf, -0.0f, 1e-40f, 3e38f, -std::numeric_limits<float>::signaling_NaN()};
    const Signal signal = [&](long n, int channel) {
        if (n % 997 == 0) return odd[(n / 997 + channel) % 7];
        return 0.8f * std::sin(0.001f * static_cast<float>(n % 100000) * static_cast<float>(channel + 1));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scrub " << c.scrub << ", block " << c.block);
        Scratch rig(8000);  // L = 64000, a ring of 65536: both wrap within the run
        rig.set(c.travel, c.release, c.smooth);
        rig.restAt(c.scrub);
        const long frames = c.block == 1 ? 70000 : 140000;
        std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(frames)));
        for (long i = 0; i < frames; ++i) {
            for (int ch = 0; ch < 2; ++ch) in[ch][static_cast<size_t>(i)] = signal(i, ch);
        }
        std::vector<std::vector<float>> out = c.inPlace ? in : std::vector<std::vector<float>>(2, std::vector<float>(static_cast<size_t>(frames)));
        for (long at = 0; at < frames; at += c.block) {
            const auto n = static_cast<unsigned long>(std::min(c.block, frames - at));
            float* src[2] = {(c.inPlace ? out : in)[0].data() + at, (c.inPlace ? out : in)[1].data() + at};
            rig.run(src[0], src[1], out[0].data() + at, out[1].data() + at, n);
        }
        EXPECT_TRUE(sameBits(out[0], in[0]));
        EXPECT_TRUE(sameBits(out[1], in[1]));
        EXPECT_EQ(rig.state().active, 0);
    }

    // A fader moved between an activate and the first run is where the
    // first run finds it at rest.
    Scratch moved(8000);
    moved.restAt(0.2f);
    moved[kPoplarScrub] = 0.9f;
    const auto first = moved.play(ramp, 0, 4000, 400);
    for (long i = 0; i < 4000; ++i) ASSERT_EQ(first[0][static_cast<size_t>(i)], ramp(i, 0)) << i;

    // The module alone has no fader: it rests for good.
    dyntest::ModuleRig alone(qv_poplar_descriptor(0), kRate);
    std::vector<float> inL(3000), inR(3000), outL(3000), outR(3000);
    for (long i = 0; i < 3000; ++i) {
        inL[static_cast<size_t>(i)] = signal(i, 0);
        inR[static_cast<size_t>(i)] = signal(i, 1);
    }
    alone.run(inL.data(), inR.data(), outL.data(), outR.data(), 3000);
    EXPECT_TRUE(sameBits(outL, inL));
    EXPECT_TRUE(sameBits(outR, inR));
}

TEST(PoplarUnit, TheHeadHeadsForTravelTimesTheFaderMove) {
    // A full throw of 127 steps moves the target by Travel seconds. The head
    // follows through two one-pole stages of pole a = exp(-1000 / (Smooth fs)):
    // n frames after the move, a^n (1 + n (1 - a)) of the way is left; it
    // settles there (0.3 s are 150 time constants of 2 ms).
    struct Case {
        float from, to;
        int fromStep, toStep;  // lrint(127 x fader)
        float travel;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 64, 0, 0.5f},    // 63.5 rounds to even: 0.5 x fs x 64 / 127 back, about 0.25 s
        {1.0f, 0.5f, 127, 64, 2.0f},  // 2 x fs x 63 / 127
        {0.3f, 0.1f, 38, 13, 1.2f},   // 38.1 and 12.7
        {0.9f, 0.8f, 114, 102, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << ", travel " << c.travel);
        Scratch rig;
        rig.set(c.travel, 800.0f, 2.0f);
        rig.restAt(c.from);
        rig.play(ramp, 0, 51200, 256);
        rig[kPoplarScrub] = c.to;
        rig.play(ramp, 51200, 256, 256);
        const double anchor = 51200.0;
        const double target = anchor + static_cast<double>(c.travel) * kFs * (c.toStep - c.fromStep) / 127.0;
        const double a = std::exp(-1000.0 / (2.0 * kFs));
        const double left = std::pow(a, 256.0) * (1.0 + 256.0 * (1.0 - a));  // 0.286
        EXPECT_NEAR(rig.state().readPosition, target + (anchor - target) * left, 1e-6);
        rig.play(ramp, 51456, 15360, 256);
        EXPECT_EQ(rig.state().active, 1);
        EXPECT_EQ(rig.state().anchorPosition, anchor);
        EXPECT_EQ(rig.state().anchorScrub, c.fromStep);
        EXPECT_NEAR(rig.state().readPosition, target, 1e-6);
    }
}

TEST(PoplarUnit, TheSpeedGainFollowsTheHeadSpeed) {
    // At 12700 Hz a fader step with Travel 0.05 s moves the target 5 frames.
    // One step back every m frames drags the head at 5 / m frames a frame;
    // the gain settles at twice that speed, at most 1 (full level from half
    // the normal speed up). Smoothing leaves a ripple of well under 0.02.
    struct Case {
        long framesPerStep;
        float gain;
    };
    const Case cases[] = {{40, 0.25f}, {20, 0.5f}, {10, 1.0f}, {5, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesPerStep);
        Scratch rig(12700);
        rig.set(0.05f, 800.0f, 2.0f);
        rig.restAt(1.0f);
        rig.play(ramp, 0, 12700, 254);
        long at = 12700;
        for (int step = 126; step >= 27; --step, at += c.framesPerStep) {
            rig[kPoplarScrub] = static_cast<float>(step) / 127.0f;
            rig.play(ramp, at, c.framesPerStep, c.framesPerStep);
            if (step < 127 - 60) {
                ASSERT_NEAR(rig.state().speedGain, c.gain, 0.02f) << step;
            }
        }
    }
}

TEST(PoplarUnit, AGestureFollowsItsLawsFrameByFrame) {
    // Every frame of a gesture against the design worked in double precision:
    // the target anchor + Travel fs (v - v0) / 127, held between c - L + 4
    // and c - 2; two position stages of pole exp(-1000 / (Smooth fs)); the
    // wet fade rising by 1/64 a frame (5 ms at 12800 Hz); the speed gain
    // following min(2 |p - previous p|, 1) with a 2 ms pole; the history read
    // at the fractional position p. The input is a ramp of slope 1/4096 (exact
    // in float), which the Catmull-Rom read gives back as p / 4096 at any
    // fraction, so each output is x + fade (gain p / 4096 - x).
    constexpr long kLowRate = 12800;
    constexpr double fs = 12800.0;
    constexpr long kHistory = 8 * kLowRate;
    constexpr long kAnchor = 6400;  // frames at rest before the first move
    constexpr long kBlock = 128;
    constexpr long kFrames = 2048;
    const Signal steep = [](long n, int channel) {
        const float v = static_cast<float>(n) / 4096.0f;
        return channel == 0 ? v : -v;
    };
    struct Move {
        long at;     // frames after the anchor, a block's start
        float scrub;
        int step;    // lrint(127 x scrub)
    };
    struct Case {
        const char* what;
        float travel, smooth;
        float rest;
        int restStep;
        std::vector<Move> moves;
    };
    const Case cases[] = {
        // 0.05 x fs x 64 / 127 = 322.5 frames back, then half of it forward
        // again: speeds both below and above the gain's full level.
        {"back and forth", 0.05f, 10.0f, 0.5f, 64, {{0, 0.0f, 0}, {640, 0.25f, 32}}},
        {"slow", 0.2f, 20.0f, 1.0f, 127, {{0, 0.9f, 114}}},  // 262 frames back over 20 ms stages
        // Forward past the newest write: the target is held at c - 2 of the
        // first frame, where the head comes to rest and falls silent.
        {"past the newest write", 0.2f, 2.0f, 0.5f, 64, {{0, 0.6f, 76}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch rig(kLowRate);
        rig.set(c.travel, 800.0f, c.smooth);  // Release 10240 frames: the gesture lasts
        rig.restAt(c.rest);
        rig.play(steep, 0, kAnchor, kBlock);
        size_t next = 0;
        const auto out = rig.play(steep, kAnchor, kFrames, kBlock, [&](long at) {
            if (next < c.moves.size() && at - kAnchor == c.moves[next].at) rig[kPoplarScrub] = c.moves[next++].scrub;
        });
        ASSERT_EQ(next, c.moves.size());

        const double positionPole = std::exp(-1000.0 / (static_cast<double>(c.smooth) * fs));
        const double speedPole = std::exp(-1000.0 / (2.0 * fs));
        double stage1 = kAnchor, stage2 = kAnchor, read = kAnchor, gain = 0.0, fade = 0.0, target = 0.0;
        int v = c.restStep;
        size_t move = 0;
        for (long k = 0; k < kFrames; ++k) {
            if (k % kBlock == 0) {
                if (move < c.moves.size() && c.moves[move].at == k) v = c.moves[move++].step;
                target = kAnchor + static_cast<double>(c.travel) * fs * (v - c.restStep) / 127.0;
            }
            const double now = static_cast<double>(kAnchor + k);
            const double newest = now - 2.0, oldest = now - kHistory + 4.0;
            target = std::max(std::min(target, newest), oldest);
            stage1 += (1.0 - positionPole) * (target - stage1);
            stage2 += (1.0 - positionPole) * (stage1 - stage2);
            const double p = std::min(newest, std::max(oldest, stage2));
            fade = std::min(fade + 1.0 / 64.0, 1.0);
            gain += (1.0 - speedPole) * (std::min(2.0 * std::fabs(p - read), 1.0) - gain);
            read = p;
            for (int ch = 0; ch < 2; ++ch) {
                const double x = steep(kAnchor + k, ch);
                const double y = (ch == 0 ? p : -p) / 4096.0;
                ASSERT_NEAR(out[ch][static_cast<size_t>(k)], x + fade * (gain * y - x), 2e-6)
                    << "frame " << k << ", channel " << ch << ": head at " << p << ", gain " << gain;
            }
        }
    }
}

TEST(PoplarUnit, ARestingFaderFallsSilentAndTheDryReturnsAfterRelease) {
    // The head stops at its target, so the speed gain falls to 0 (2 ms) and
    // the output to silence; Release ms after the last fader change the wet
    // part fades out in 5 ms (256 frames) and the input passes again, bit for
    // bit.
    struct Case {
        float release, smooth;
        long releaseFrames;  // release x fs / 1000
        long silentFrom;     // frames after the move by which the head stands
    };
    const Case cases[] = {
        {800.0f, 2.0f, 40960, 5120},    // 100 ms: 50 stage time constants
        {50.0f, 2.0f, 2560, 2048},      // 40 ms
        {800.0f, 20.0f, 40960, 30720},  // 600 ms: 30 stage time constants of 20 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "release " << c.release << ", smooth " << c.smooth);
        Scratch rig;
        rig.set(0.5f, c.release, c.smooth);
        rig.restAt(0.5f);
        rig.play(ramp, 0, 51200, 256);
        const long moved = 51200;
        rig[kPoplarScrub] = 0.0f;
        const long frames = c.releaseFrames + 2 * kFadeFrames;
        const auto out = rig.play(ramp, moved, frames, 256, [&](long at) {
            // The speed gain itself, read between blocks.
            if (at - moved >= c.silentFrom && at - moved < c.releaseFrames) {
                ASSERT_LE(rig.state().speedGain, 1e-4f) << at;
            }
        });
        for (long k = c.silentFrom; k < c.releaseFrames; ++k) {
            ASSERT_LE(std::fabs(out[0][static_cast<size_t>(k)]), 1e-5f) << k;
            ASSERT_LE(std::fabs(out[1][static_cast<size_t>(k)]), 1e-5f) << k;
        }
        // Frame R ends the gesture: its fade is 1 - 1/256, then 1/256 less a frame.
        for (long j = 0; j < kFadeFrames; ++j) {
            const long k = c.releaseFrames + j;
            const double dry = static_cast<double>(j + 1) / kFadeFrames;
            for (int ch = 0; ch < 2; ++ch) {
                const double x = ramp(moved + k, ch);
                ASSERT_NEAR(out[ch][static_cast<size_t>(k)], x * dry, 1e-6) << k;
            }
        }
        // From the frame whose fade reached 0, the input itself.
        for (long k = c.releaseFrames + kFadeFrames - 1; k < frames; ++k) {
            ASSERT_EQ(out[0][static_cast<size_t>(k)], ramp(moved + k, 0)) << k;
            ASSERT_EQ(out[1][static_cast<size_t>(k)], ramp(moved + k, 1)) << k;
        }
        EXPECT_EQ(rig.state().active, 0);
        EXPECT_EQ(rig.state().wetFade, 0.0f);
    }
}

TEST(PoplarUnit, AFaderChangeRestartsTheReleaseTime) {
    // Every change of the fader during a gesture counts Release again from
    // the block it is seen in.
    Scratch rig;
    rig.set(0.5f, 100.0f, 2.0f);  // R = 5120
    rig.restAt(0.5f);
    rig.play(ramp, 0, 51200, 256);
    rig[kPoplarScrub] = 0.25f;
    rig.play(ramp, 51200, 4096, 256);
    rig[kPoplarScrub] = 0.0f;  // 4096 frames later, before the release
    const auto out = rig.play(ramp, 55296, 5120 + kFadeFrames, 256);
    EXPECT_EQ(rig.state().active, 0);
    EXPECT_EQ(rig.state().anchorScrub, 64);  // the one gesture, from its first resting value
    // The dry returns R + 256 frames after the second change, not the first.
    EXPECT_NE(out[0][5119], ramp(55296 + 5119, 0));
    EXPECT_EQ(out[0][5120 + kFadeFrames - 1], ramp(55296 + 5120 + kFadeFrames - 1, 0));
}

TEST(PoplarUnit, TheTargetStaysTwoFramesBehindTheNewestWrite) {
    // A throw forward points past the newest sample; the target is held at
    // c - 2, and within a block that held value stands.
    Scratch rig;
    rig.set(2.0f, 800.0f, 2.0f);
    rig.restAt(0.0f);
    rig.play(ramp, 0, 51200, 256);
    rig[kPoplarScrub] = 1.0f;  // 2 s ahead of the anchor
    rig.play(ramp, 51200, 4096, 4096);
    EXPECT_NEAR(rig.state().readPosition, 51200.0 - 2.0, 1e-6);
    // In blocks of one frame the target is c - 2 at every frame and the head
    // never passes it.
    for (long k = 0; k < 2000; ++k) {
        rig.play(ramp, 55296 + k, 1, 1);
        ASSERT_LE(rig.state().readPosition, static_cast<double>(rig.state().writeCounter - 3)) << k;
    }
}

TEST(PoplarUnit, AtTheOldestEndTheHeadPlaysTheHistoryBackSampleForSample) {
    // Travel 2 s back, the gesture kept alive for 20 s: once the target is
    // more than L - 4 behind, it is held at c - L + 4 and moves on with the
    // writes, and the head sits exactly on it, on whole samples at normal
    // speed (full speed gain, fade 1). The output is then the input of L - 4
    // frames before: silence for positions before the activate, the ramp
    // after it, across the end of the L ring (8 s) and of the power of two
    // above it (2^16 frames at 6400 Hz, 10.24 s); a sample no real signal
    // carries (not finite, or beyond 1e10) comes back as silence.
    constexpr long kLowRate = 6400;  // 5 ms are 32 frames of 1/32
    constexpr long kLowSpan = 8 * kLowRate;
    Scratch rig(kLowRate);
    rig.set(2.0f, 800.0f, 2.0f);
    rig.restAt(1.0f);
    const auto bad = [](long n) { return n == 2000 || n == 3001 || n == 4567 || n == 20000; };
    const Signal signal = [&](long n, int channel) {
        if (n == 2000) return kNan;
        if (n == 4567) return channel == 0 ? 3e38f : -2e10f;
        if (bad(n)) return channel == 0 ? kInf : -kInf;
        return ramp(n, channel);
    };
    const long anchor = kLowRate;
    rig.play(signal, 0, anchor, 128);
    const long end = 20 * kLowRate;
    const long half = kLowRate / 2;  // a fader change every 0.5 s keeps the gesture within Release
    std::vector<std::vector<float>> out(2);
    for (long at = anchor; at < end; at += half) {
        rig[kPoplarScrub] = (at / half) % 2 ? 0.0f : 1.0f / 127.0f;  // steps 0 and 1
        const auto part = rig.play(signal, at, half, 128);
        for (int ch = 0; ch < 2; ++ch) out[ch].insert(out[ch].end(), part[ch].begin(), part[ch].end());
    }
    ASSERT_EQ(rig.state().active, 1);
    // 6.5 s after the anchor the target lies 0.5 s past the oldest end.
    for (long c = anchor + 13 * half; c < end; ++c) {
        const long played = c - kLowSpan + 4;
        for (int ch = 0; ch < 2; ++ch) {
            const float y = out[ch][static_cast<size_t>(c - anchor)];
            if (played < 0 || bad(played)) {
                ASSERT_EQ(y, 0.0f) << c;  // x + 1 x (g x 0 - x)
            } else {
                ASSERT_NEAR(y, ramp(played, ch), 1e-6) << c;
            }
        }
    }
}

TEST(PoplarUnit, ANonFiniteSampleInAGestureTouchesOnlyItsOwnFrame) {
    // The history keeps such a sample as 0, the positions depend on the
    // controls only: the run matches one whose sample was 0, but for that
    // frame's output.
    for (const float bad : {kNan, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        Scratch a, b;
        for (Scratch* rig : {&a, &b}) {
            rig->set(0.5f, 800.0f, 5.0f);
            rig->restAt(0.5f);
            rig->play(ramp, 0, 51200, 256);
            (*rig)[kPoplarScrub] = 0.0f;
        }
        const long hit = 51200 + 700;
        const auto outA = a.play([&](long n, int ch) { return n == hit ? bad : ramp(n, ch); }, 51200, 8192, 256);
        const auto outB = b.play([&](long n, int ch) { return n == hit ? 0.0f : ramp(n, ch); }, 51200, 8192, 256);
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t k = 0; k < outA[ch].size(); ++k) {
                if (static_cast<long>(k) == hit - 51200) {
                    EXPECT_FALSE(std::isfinite(outA[ch][k]));
                    continue;
                }
                ASSERT_EQ(outA[ch][k], outB[ch][k]) << k;
            }
        }
        EXPECT_EQ(a.state().readPosition, b.state().readPosition);
        EXPECT_EQ(a.state().speedGain, b.state().speedGain);
    }
}

TEST(PoplarUnit, ActivateForgetsTheHistory) {
    // After a reset a gesture reaching back before it plays silence there, as
    // a fresh instance does, though the ring (2^16 frames at 6400 Hz) is full
    // of what came before.
    constexpr unsigned long kLowRate = 6400;
    Scratch used(kLowRate), fresh(kLowRate);
    for (Scratch* rig : {&used, &fresh}) rig->set(2.0f, 800.0f, 2.0f);
    used.restAt(0.0f);
    used.play([](long n, int) { return 0.5f + 0.25f * std::sin(0.01f * static_cast<float>(n)); }, 0, 11 * 6400, 512);
    used.restAt(1.0f);
    fresh.restAt(1.0f);
    const auto move = [](Scratch& rig) {
        return [&rig](long at) { rig[kPoplarScrub] = at < 3200 ? 1.0f : 0.0f; };
    };
    const auto outUsed = used.play(ramp, 0, 2 * 6400, 128, move(used));
    const auto outFresh = fresh.play(ramp, 0, 2 * 6400, 128, move(fresh));
    EXPECT_TRUE(sameBits(outUsed[0], outFresh[0]));
    EXPECT_TRUE(sameBits(outUsed[1], outFresh[1]));
    EXPECT_LT(fresh.state().readPosition, -6400.0);  // the head did reach a second before the reset
}

TEST(PoplarUnit, ControlsFallBackAndAreClamped) {
    // Unconnected or not finite: 0.5 s, 237.5 ms, 11 ms, and the fader 0;
    // outside their ranges the controls act as their nearest bounds.
    const auto render = [](const std::function<void(Scratch&)>& setUp) {
        Scratch rig(8000);
        setUp(rig);
        rig.restAt(0.25f);
        rig.play(ramp, 0, 16000, 200);
        rig[kPoplarScrub] = 0.75f;
        auto out = rig.play(ramp, 16000, 4000, 200);
        rig[kPoplarScrub] = 0.0f;
        const auto more = rig.play(ramp, 20000, 4000, 200);
        out[0].insert(out[0].end(), more[0].begin(), more[0].end());
        return out[0];
    };
    const auto fallback = render([](Scratch& rig) { rig.set(0.5f, 237.5f, 11.0f); });
    const auto unconnected = render([](Scratch& rig) {
        for (unsigned long p : {kPoplarScrubTravel, kPoplarScrubRelease, kPoplarScrubSmooth}) rig.disconnect(p);
    });
    const auto nonFinite = render([](Scratch& rig) { rig.set(kNan, kInf, -kInf); });
    EXPECT_TRUE(sameBits(unconnected, fallback));
    EXPECT_TRUE(sameBits(nonFinite, fallback));

    const auto low = render([](Scratch& rig) { rig.set(0.05f, 50.0f, 2.0f); });
    const auto below = render([](Scratch& rig) { rig.set(-3.0f, 0.0f, -1.0f); });
    EXPECT_TRUE(sameBits(below, low));
    const auto high = render([](Scratch& rig) { rig.set(2.0f, 800.0f, 20.0f); });
    const auto above = render([](Scratch& rig) { rig.set(9.0f, 5000.0f, 100.0f); });
    EXPECT_TRUE(sameBits(above, high));
    EXPECT_FALSE(sameBits(low, high));

    // The fader: unconnected or not finite reads as 0, so the move to 0 above
    // is no move at all when it rests there.
    for (const float resting : {kNan, -kInf}) {
        Scratch rig(8000);
        rig.restAt(resting);
        rig[kPoplarScrub] = 0.0f;
        rig.play(ramp, 0, 1000, 100);
        EXPECT_EQ(rig.state().active, 0);
        rig[kPoplarScrub] = 1.0f / 127.0f;  // one step
        rig.play(ramp, 1000, 100, 100);
        EXPECT_EQ(rig.state().active, 1);
    }
}

// The gesture one instance runs in these tests: the fader rests at 0.5, then
// moves every 1000 frames.
void gesture(dyntest::ModuleRig& rig, long at) { rig[kPoplarScrub] = at < 4000 ? 0.5f : 0.1f * static_cast<float>((at / 1000) % 7); }

TEST(PoplarUnit, EachInstanceHasItsOwnFader) {
    // One instance scratches while another rests, their runs interleaved:
    // the resting one passes its input, the other plays what it plays alone.
    Scratch alone, moving, resting;
    for (Scratch* rig : {&alone, &moving, &resting}) rig->restAt(0.5f);
    const auto reference = alone.play(ramp, 0, 20000, 500, [&](long at) { gesture(alone, at); });
    std::vector<std::vector<float>> outMoving(2), outResting(2);
    for (long at = 0; at < 20000; at += 500) {
        const auto m = moving.play(ramp, at, 500, 500, [&](long from) { gesture(moving, from); });
        const auto r = resting.play(ramp, at, 500, 500);
        for (int ch = 0; ch < 2; ++ch) {
            outMoving[ch].insert(outMoving[ch].end(), m[ch].begin(), m[ch].end());
            outResting[ch].insert(outResting[ch].end(), r[ch].begin(), r[ch].end());
        }
    }
    EXPECT_TRUE(sameBits(outMoving[0], reference[0]));
    EXPECT_TRUE(sameBits(outMoving[1], reference[1]));
    for (long n = 0; n < 20000; ++n) ASSERT_EQ(outResting[0][static_cast<size_t>(n)], ramp(n, 0)) << n;
    EXPECT_NE(reference[0], outResting[0]);
}

// A thread stopped inside a run: its input's second page is inaccessible, and
// the fault handler waits until the page is given back.
sem_t stoppedInside;
sem_t resumeStopped;
void waitInFault(int) {
    sem_post(&stoppedInside);
    while (sem_wait(&resumeStopped) != 0) {
    }
}

TEST(PoplarUnit, AnInstanceStoppedInsideItsRunLeavesAnotherRunning) {
    // While one instance is held inside its run, another runs a whole gesture
    // on another thread. A lock shared between instances would keep the second
    // out for good; per-instance faders need none.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* pages = static_cast<float*>(mapped);
    const size_t perPage = page / sizeof(float);
    constexpr long kFrames = 256;
    float* heldL = pages + perPage - kFrames / 2;  // the second half lies on the second page
    for (long i = 0; i < kFrames; ++i) heldL[i] = ramp(i, 0);
    std::vector<float> heldR(kFrames), heldOutL(kFrames), heldOutR(kFrames);
    for (long i = 0; i < kFrames; ++i) heldR[static_cast<size_t>(i)] = ramp(i, 1);

    Scratch held, other, alone;
    for (Scratch* rig : {&held, &other, &alone}) rig->restAt(0.5f);

    ASSERT_EQ(sem_init(&stoppedInside, 0, 0), 0);
    ASSERT_EQ(sem_init(&resumeStopped, 0, 0), 0);
    struct sigaction handler {}, previous {};
    handler.sa_handler = &waitInFault;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &handler, &previous), 0);
    ASSERT_EQ(mprotect(pages + perPage, page, PROT_NONE), 0);
    std::thread stopped([&] { held.run(heldL, heldR.data(), heldOutL.data(), heldOutR.data(), kFrames); });
    while (sem_wait(&stoppedInside) != 0) {
    }
    // `held` now waits inside qv_poplar_scrub_run.
    const auto out = other.play(ramp, 0, 20000, 500, [&](long at) { gesture(other, at); });
    const auto reference = alone.play(ramp, 0, 20000, 500, [&](long at) { gesture(alone, at); });
    ASSERT_EQ(mprotect(pages + perPage, page, PROT_READ | PROT_WRITE), 0);
    sem_post(&resumeStopped);
    stopped.join();
    sigaction(SIGSEGV, &previous, nullptr);

    EXPECT_TRUE(sameBits(out[0], reference[0]));
    EXPECT_TRUE(sameBits(out[1], reference[1]));
    for (long i = 0; i < kFrames; ++i) ASSERT_EQ(heldOutL[static_cast<size_t>(i)], ramp(i, 0)) << i;  // at rest
    munmap(mapped, 2 * page);
    sem_destroy(&stoppedInside);
    sem_destroy(&resumeStopped);
}

}  // namespace
