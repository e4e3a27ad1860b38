// qv::ModuleHost over the fixture module: ports sorted by kind, the rate
// rounded, every control connected at its hint default, activate only when the
// module has one, one instance at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture_module.h"
#include "qv/ladspa_effect.h"
#include "qv/module_host.h"
#include "unit_support.h"

namespace {

namespace vst = kiv::vst;

struct ResetCalls {
    ResetCalls() { fixture::calls() = fixture::Calls{}; }
};

TEST(ModuleHost, SortsPortsAndDefaultsEveryControl) {
    ResetCalls reset;
    qv::ModuleHost host(fixture::descriptor(1));
    EXPECT_EQ(host.audioInPorts(), (std::vector<unsigned long>{0, 1}));
    EXPECT_EQ(host.audioOutPorts(), (std::vector<unsigned long>{2, 3, fixture::kExtraOut}));
    EXPECT_EQ(host.controlOutPorts(), (std::vector<unsigned long>{fixture::kReductionOut}));
    ASSERT_EQ(host.controlCount(), 8u);
    EXPECT_TRUE(host.isStereo());
    EXPECT_EQ(host.instance(), nullptr);

    // 44100.5 Hz rounds half away from zero.
    ASSERT_TRUE(host.instantiate(44100.5));
    EXPECT_EQ(fixture::calls().lastRate, 44101ul);
    EXPECT_EQ(fixture::calls().activate, 0);  // activation is the caller's step
    host.activate();
    EXPECT_EQ(fixture::calls().activate, 1);

    // The hint defaults: middle of -24..24, maximum 3.7, 0, the geometric
    // middle sqrt(20 x 20000), 1, 100.
    const float expected[8] = {0.0f, 0.0f, 0.0f, 3.7f, 0.0f, 632.455532f, 1.0f, 100.0f};
    fixture::gainReduction() = 2.5f;
    std::vector<float> in(16, 0.5f), outL(16), outR(16);
    host.run(in.data(), in.data(), outL.data(), outR.data(), 16);
    ASSERT_EQ(fixture::calls().run, 1);
    EXPECT_EQ(fixture::calls().lastFrames, 16ul);
    for (unsigned long k = 0; k < 8; ++k) {
        EXPECT_NEAR(host.control(k), expected[k], 1e-3) << k;
        EXPECT_EQ(fixture::calls().controls[fixture::kGain + k], host.control(k)) << k;
    }
    EXPECT_EQ(outL[0], 0.5f);  // 0 dB
    EXPECT_EQ(host.controlOut(0), 2.5f);  // the control output is connected too

    // A changed value reaches the next run through the same connection.
    host.control(0) = 6.0f;
    host.run(in.data(), in.data(), outL.data(), outR.data(), 16);
    EXPECT_NEAR(outL[0], 0.5f * std::pow(10.0f, 0.3f), 1e-6);
}

TEST(ModuleHost, OneInstanceAtATime) {
    ResetCalls reset;
    {
        qv::ModuleHost host(fixture::descriptor(1));
        ASSERT_TRUE(host.instantiate(48000.0));
        ASSERT_TRUE(host.instantiate(96000.0));  // the first is released before the second
        EXPECT_EQ(fixture::calls().instantiate, 2);
        EXPECT_EQ(fixture::calls().cleanup, 1);
        host.release();
        host.release();
        EXPECT_EQ(fixture::calls().cleanup, 2);
        EXPECT_EQ(host.instance(), nullptr);

        // A refused instance leaves none; activate and run then do nothing.
        EXPECT_FALSE(host.instantiate(0.0));
        EXPECT_EQ(host.instance(), nullptr);
        host.activate();
        std::vector<float> buffer(4);
        host.run(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 4);
        EXPECT_EQ(fixture::calls().activate, 0);
        EXPECT_EQ(fixture::calls().run, 0);
        ASSERT_TRUE(host.instantiate(48000.0));
    }
    EXPECT_EQ(fixture::calls().cleanup, 3);  // the destructor releases the last one

    // No descriptor, or one without audio ports: nothing to instantiate or run.
    qv::ModuleHost none(nullptr);
    EXPECT_FALSE(none.instantiate(48000.0));
    EXPECT_FALSE(none.isStereo());
    qv::ModuleHost noAudio(fixture::descriptor(0));
    EXPECT_FALSE(noAudio.isStereo());
}

// A module without an activate entry runs through the host and through the
// adapter: instantiated, never activated, processed.
class WithoutActivate final : public qv::LadspaEffect {
public:
    WithoutActivate()
        : LadspaEffect(&fixture::withoutActivate, fixture::kModuleId, "No activate", vst::fourCC("QVfa"), {}) {}
};

TEST(ModuleHost, ModuleWithoutActivate) {
    ResetCalls reset;
    qv::ModuleHost host(fixture::withoutActivate(0));
    ASSERT_TRUE(host.instantiate(48000.0));
    host.activate();
    std::vector<float> in(8, 0.25f), out(8);
    host.run(in.data(), in.data(), out.data(), out.data(), 8);
    EXPECT_EQ(fixture::calls().run, 1);
    EXPECT_EQ(out[7], 0.25f);

    RecordingHost recording;
    Hosted<WithoutActivate> p;
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.0f);
    p.dispatch(vst::kOpMainsChanged, 0, 1);  // prepare (instantiate) and reset
    ASSERT_NE(p.plugin->host().instance(), nullptr);
    p.effect->setParameter(p.effect, 0, 0.75f);  // Gain +12 dB
    std::vector<float> left(32, 0.125f), right(32, 0.125f);
    float* io[2] = {left.data(), right.data()};
    p.effect->processReplacing(p.effect, io, io, 32);
    EXPECT_NEAR(left[31], 0.125f * std::pow(10.0f, 0.6f), 1e-6);
    EXPECT_EQ(fixture::calls().activate, 0);
}

}  // namespace
