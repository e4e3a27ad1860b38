// The three-tap delay's record without a host: which rates it prepares, what
// prepare keeps, a reset in place without allocation, and the blocks it must
// leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "dsp_rig.h"
#include "sorrel/sorrel_taps.h"

namespace {

using qv::SorrelTaps;
using V = SorrelTaps::Values;

// The plug-in's defaults: tap 1 on at 100 ms, feedback 30 %, Vol 50, centre;
// taps 2 and 3 off; Mix 50.
constexpr V kDefaults = {1, 100, 30, 50, 0, 0, 200, 0, 50, 0, 0, 400, 0, 50, 0, 50};
constexpr float kUntouched = 123.0f;

// A block that starts with an impulse of 1 on both channels.
Stereo impulse(size_t frames) {
    Stereo in(frames);
    in.l[0] = in.r[0] = 1.0f;
    return in;
}

std::unique_ptr<SorrelTaps> preparedAt(double rate) {
    auto taps = std::make_unique<SorrelTaps>();
    taps->prepare(rate);
    return taps;
}

// A rate that is not finite and positive has no delay in samples: nothing is
// prepared, any instances there were are released, and process writes
// nothing. A good rate afterwards prepares again.
TEST(SorrelTaps, RefusesRatesThatAreNotFiniteAndPositive) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -0.0, -48000.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        auto taps = preparedAt(48000.0);
        ASSERT_TRUE(taps->ready());
        taps->prepare(rate);
        EXPECT_FALSE(taps->ready());
        Stereo out = runDsp(*taps, kDefaults, Stereo(300, kUntouched), 300);
        Stereo io(300, kUntouched);
        const dsp::StereoChannels channels{{io.l.data(), io.r.data()}, {io.l.data(), io.r.data()}};
        taps->process(kDefaults, channels, 300);
        for (size_t i = 0; i < 300; ++i) {
            ASSERT_EQ(out.l[i], 0.0f);  // as runDsp made them
            ASSERT_EQ(io.l[i], kUntouched);
        }
        taps->prepare(44100.0);
        EXPECT_TRUE(taps->ready());
    }
}

// The same rate keeps the instance and its echoes (a new block size
// prepares again at the same rate); a new rate makes a silent line, with the
// times set for it: 100 ms is 9600 samples at 96 kHz.
TEST(SorrelTaps, PrepareKeepsTheLineUntilTheRateChanges) {
    auto taps = preparedAt(48000.0);
    runDsp(*taps, kDefaults, impulse(100), 100);
    taps->prepare(48000.0);
    const Stereo kept = runDsp(*taps, kDefaults, Stereo(4800), 512);
    EXPECT_EQ(kept.l[4700], 0.5f);  // 100 ms after the impulse: 0.5 x its mono sum 1

    runDsp(*taps, kDefaults, impulse(100), 100);
    taps->prepare(96000.0);
    const Stereo fresh = runDsp(*taps, kDefaults, impulse(9601), 512);
    for (size_t i = 1; i < fresh.size(); ++i) ASSERT_EQ(fresh.l[i], i == 9600 ? 0.5f : 0.0f) << i;
}

// Reset silences the lines where they are and lets the next block's gains
// apply at once, without a heap allocation; nor does a block allocate.
TEST(SorrelTaps, ResetSilencesInPlaceWithoutAllocating) {
    auto taps = preparedAt(48000.0);
    runDsp(*taps, kDefaults, impulse(100), 100);
    V quiet = kDefaults;
    quiet[SorrelTaps::kMix] = 100;  // no dry signal: the output is the echoes alone

    Stereo in(4800, 0.25f);
    Stereo out(4800);
    const dsp::StereoChannels io{{in.l.data(), in.r.data()}, {out.l.data(), out.r.data()}};
    const long before = allocationCount();
    taps->reset();
    taps->process(quiet, io, 4800);
    EXPECT_EQ(allocationCount() - before, 0);
    // Dry 0 from the first frame (no ramp down from the dry 1 before), and no
    // echo of the impulse, which was due at frame 4700; the input's own first
    // echo is due at 4800.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out.l[i], 0.0f) << i;
}

// Without both inputs and both outputs the block is not touched.
TEST(SorrelTaps, LeavesABlockWithoutTwoChannelsAlone) {
    auto taps = preparedAt(48000.0);
    std::vector<float> a(64, 0.5f), b(64, kUntouched), c(64, kUntouched);
    const dsp::StereoChannels missing[] = {
        {{a.data(), nullptr}, {b.data(), c.data()}},
        {{nullptr, a.data()}, {b.data(), c.data()}},
        {{a.data(), a.data()}, {b.data(), nullptr}},
        {{a.data(), a.data()}, {nullptr, c.data()}},
    };
    for (const auto& io : missing) {
        taps->process(kDefaults, io, 64);
        for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(b[i] == kUntouched && c[i] == kUntouched) << i;
    }
}

}  // namespace
