// The restoration chain's record over the real channel strip: the strip
// controls it sets and the values it writes, a rate that prepares nothing,
// and a rate the strip refuses, whose slot passes through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "elder/elder_chain.h"
#include "qv_birch/birch_instance.h"
#include "qv_birch/qv_birch.h"

namespace {

using qv::ElderChain;
using qv::ElderDsp;

// The "Neutral" program with Cleanup on.
ElderChain::Values neutral() {
    ElderChain::Values v{};
    v[ElderDsp::kHumDepth] = 100.0f;
    v[ElderDsp::kLowCut] = 20.0f;
    v[ElderDsp::kHighCut] = 16000.0f;
    v[ElderDsp::kGateDial] = -30.0f;
    v[ElderDsp::kGateRelease] = 100.0f;
    v[ElderDsp::kCleanup] = 1.0f;
    v[ElderDsp::kMix] = 100.0f;
    return v;
}

// The filters and the downward expander follow the chain's parameters; every
// other control the chain sets is neutral: no drive or gain, a flat
// equaliser, the compressor at ratio 1, the de-esser off.
TEST(ElderChain, WritesTheStripControls) {
    ElderChain chain(qv_birch_descriptor(0));
    for (float* control : chain.controls) EXPECT_NE(control, nullptr);  // every port exists
    chain.prepare(48000.0, 256);
    EXPECT_TRUE(chain.cleanup.ready());
    ElderChain::Values v = neutral();
    v[ElderDsp::kLowCut] = 60.0f;
    v[ElderDsp::kHighCut] = 9000.0f;
    v[ElderDsp::kGateDial] = -12.5f;
    v[ElderDsp::kGateRange] = 8.0f;
    v[ElderDsp::kGateRelease] = 700.0f;
    chain.reset(v);
    chain.process(v, {{nullptr, nullptr}, {nullptr, nullptr}}, 0);  // no frames: the controls only

    struct Expected {
        birch::Port port;
        float value;
    };
    const Expected expected[] = {
        {birch::kHp, 60.0f},         {birch::kLp, 9000.0f},       {birch::kGateThresh, -12.5f},
        {birch::kGateRange, 8.0f},   {birch::kGateRelease, 700.0f}, {birch::kExpand, 1.0f},
        {birch::kInput, 0.0f},       {birch::kDrive, 0.0f},       {birch::kOutput, 0.0f},
        {birch::kLfDb, 0.0f},        {birch::kLmDb, 0.0f},        {birch::kHmDb, 0.0f},
        {birch::kHfDb, 0.0f},        {birch::kCompRatio, 1.0f},   {birch::kMakeUp, 0.0f},
        {birch::kDsRange, 0.0f},     {birch::kDsMode, 0.0f},
    };
    for (const Expected& e : expected) {
        const float* control = chain.cleanup.controlAt(e.port);
        ASSERT_NE(control, nullptr) << e.port;
        EXPECT_EQ(*control, e.value) << e.port;
    }
}

// A rate that is not finite and positive prepares nothing and runs nothing:
// the outputs keep what they held.
TEST(ElderChain, RateThatPreparesNothingRunsNothing) {
    for (double rate : {std::numeric_limits<double>::quiet_NaN(), -44100.0, 0.0}) {
        SCOPED_TRACE(rate);
        ElderChain chain(qv_birch_descriptor(0));
        chain.prepare(rate, 64);
        chain.reset(neutral());
        std::vector<float> in(64, 0.5f), outL(64, 7.0f), outR(64, 7.0f);
        chain.process(neutral(), {{in.data(), in.data()}, {outL.data(), outR.data()}}, 64);
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(outL[i] == 7.0f && outR[i] == 7.0f) << i;
    }
}

// Below 8 kHz the strip refuses to instantiate: its slot keeps the failure
// and passes through, so with the click repair and the hum notches idle the
// chain gives its input one frame late (the repair's look-ahead).
TEST(ElderChain, RefusedStripPassesThrough) {
    ElderChain chain(qv_birch_descriptor(0));
    chain.prepare(4000.0, 64);
    EXPECT_FALSE(chain.cleanup.ready());
    EXPECT_NE(chain.cleanup.failure(), nullptr);
    chain.reset(neutral());
    std::vector<float> inL(100), inR(100), outL(100), outR(100);
    for (int i = 0; i < 100; ++i) {
        inL[i] = 0.01f * static_cast<float>(i - 50);
        inR[i] = -0.5f * inL[i];
    }
    chain.process(neutral(), {{inL.data(), inR.data()}, {outL.data(), outR.data()}}, 100);
    EXPECT_EQ(outL[0], 0.0f);
    EXPECT_EQ(outR[0], 0.0f);
    for (int i = 1; i < 100; ++i) {
        ASSERT_NEAR(outL[i], inL[i - 1], 1e-6f) << i;
        ASSERT_NEAR(outR[i], inR[i - 1], 1e-6f) << i;
    }
}

}  // namespace
