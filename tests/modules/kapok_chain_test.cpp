// The mastering chain's record over its real stage modules: every control it
// sets exists under that name, the values it writes, and rates no stage
// accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kapok/kapok_chain.h"
#include "qv_hazel/qv_hazel.h"
#include "qv_juniper/qv_juniper.h"
#include "qv_quince/qv_quince.h"

namespace {

using qv::KapokChain;

KapokChain::Values defaults() {
    KapokChain::Values v{};
    v[KapokChain::kMix] = 100.0f;
    v[KapokChain::kCeiling] = -0.3f;
    v[KapokChain::kLowCut] = 20.0f;
    v[KapokChain::kPeakGuard] = 1.0f;
    return v;
}

struct Chain : KapokChain {
    Chain() : KapokChain(qv_hazel_descriptor(0), qv_juniper_descriptor(0), qv_saturator_descriptor()) {}
};

TEST(KapokChain, WritesTheStageControlsOncePerBlock) {
    Chain chain;
    for (float* control : chain.controls) EXPECT_NE(control, nullptr);  // every port name exists
    chain.prepare(48000.0, 256);
    for (const qv::StageSlot& stage : chain.stages) EXPECT_TRUE(stage.ready());

    KapokChain::Values v = defaults();
    v[KapokChain::kTone] = 100.0f;
    v[KapokChain::kBass] = 1.0f;
    v[KapokChain::kAir] = -2.0f;
    v[KapokChain::kOpto] = 25.0f;
    v[KapokChain::kGlue] = 55.0f;
    v[KapokChain::kTubeDrive] = 2.0f;
    v[KapokChain::kLowCut] = 60.0f;
    v[KapokChain::kSatDrive] = 3.0f;
    v[KapokChain::kEqFirst] = 1.0f;
    chain.reset(v);
    chain.process(v, {{nullptr, nullptr}, {nullptr, nullptr}}, 0);  // no frames: the controls only

    struct Expected {
        int stage;
        const char* port;
        float value;
    };
    const Expected expected[] = {
        // Tone +100 %: the 60 Hz shelf 3 dB down, the 15 kHz shelf 3 dB up;
        // Opto 25 % and Glue 55 % lower the thresholds from +20 dB by 0.4 dB a percent.
        {0, "Drive", 2.0f}, {0, "HPF (Hz, <30 off)", 60.0f}, {0, "Output (dB)", 0.0f},
        {0, "Threshold (dB)", 10.0f}, {0, "Ratio", 2.0f}, {0, "Attack (ms)", 20.0f}, {0, "Release (ms)", 500.0f},
        {0, "EQ Before Comp", 1.0f}, {0, "SC EQ", 0.0f}, {0, "Bass Hz (15,30,60,150)", 2.0f},
        {0, "Bass (dB)", -2.0f}, {0, "Low Mid (dB)", 0.0f}, {0, "High Mid (dB)", 0.0f},
        {0, "Treble Hz (10k,15k,20k,32k)", 1.0f}, {0, "Treble (dB)", 1.0f}, {0, "Bypass", 0.0f},
        {1, "Threshold (dB)", -2.0f}, {1, "Ratio step", 1.0f}, {1, "Makeup (dB)", 0.0f}, {1, "Attack step", 0.0f},
        {1, "Release step", 0.0f}, {1, "Sidechain HPF (Hz)", 110.0f}, {1, "Dry/Wet Mix (%)", 100.0f},
        {2, "Drive (dB)", 3.0f}, {2, "Tone", 0.5f}, {2, "Mix", 1.0f},
        // Untouched: the hint defaults, the geometric middle sqrt(30 x 4500)
        // of "Low Mid (Hz)" among them.
        {0, "Low Mid (Hz)", 367.42346f}, {0, "High Q", 0.0f}, {1, "Bypass", 0.0f},
    };
    for (const Expected& e : expected) {
        const float* control = chain.stages[e.stage].control(e.port);
        ASSERT_NE(control, nullptr) << e.port;
        EXPECT_NEAR(*control, e.value, 1e-4f * std::fmax(1.0f, std::fabs(e.value))) << e.stage << " " << e.port;
    }
}

// At a rate that is not finite and positive no stage is prepared; every slot
// passes through, and the mix, the peak guard and the output gain still work,
// following their parameters at once.
TEST(KapokChain, RatesNoStageAcceptsPassThroughTheSlots) {
    const double ceiling = std::pow(10.0, -0.3 / 20.0);
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (double rate : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -48000.0,
                        0.0}) {
        SCOPED_TRACE(rate);
        Chain chain;
        chain.prepare(rate, 64);
        for (const qv::StageSlot& stage : chain.stages) {
            EXPECT_FALSE(stage.ready());
            EXPECT_STREQ(stage.failure(), qv::kStageAllocationFailure);
        }
        KapokChain::Values v = defaults();
        v[KapokChain::kTube] = v[KapokChain::kBusComp] = v[KapokChain::kSaturation] = 1.0f;
        chain.reset(v);
        v[KapokChain::kOutput] = -6.0f;  // changed after the reset: no glide at such a rate
        std::vector<float> in(100), outL(100), outR(100);
        for (int i = 0; i < 100; ++i) in[i] = 0.03f * static_cast<float>(i - 50);
        chain.process(v, {{in.data(), in.data()}, {outL.data(), outR.data()}}, 100);
        for (int i = 0; i < 100; ++i) {
            const double expected = gain * std::fmax(-ceiling, std::fmin(ceiling, static_cast<double>(in[i])));
            ASSERT_NEAR(outL[i], expected, 1e-6) << i;
            ASSERT_EQ(outR[i], outL[i]) << i;
        }
    }
}

// A prepare makes new instances with every control at its hint default: the
// next block writes the controls again though no value moved since the last.
TEST(KapokChain, WritesTheControlsAgainAfterAPrepare) {
    Chain chain;
    KapokChain::Values v = defaults();
    v[KapokChain::kGlue] = 55.0f;
    v[KapokChain::kSatDrive] = 3.0f;
    for (int round = 0; round < 2; ++round) {
        chain.prepare(48000.0, 256);
        chain.reset(v);
        chain.process(v, {{nullptr, nullptr}, {nullptr, nullptr}}, 0);
        EXPECT_NEAR(*chain.stages[1].control("Threshold (dB)"), -2.0f, 1e-4f) << round;
        EXPECT_EQ(*chain.stages[2].control("Drive (dB)"), 3.0f) << round;
    }
}

}  // namespace
