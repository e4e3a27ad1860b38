// The gain-reduction meter over the fixture module, whose reduction the test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture_module.h"
#include "qv/ladspa_effect.h"
#include "unit_support.h"

namespace vst = kiv::vst;

namespace {

class MeteredFixture : public qv::LadspaEffect {
public:
    MeteredFixture() : LadspaEffect(&fixture::descriptor, fixture::kModuleId, "Metered", vst::fourCC("QVfg"), {}) {
        qv::register_gr_meter(*this, &fixture::readGainReduction, "switch", 24.0f);
    }
};

class HiddenMuteFixture : public qv::LadspaEffect {
public:
    HiddenMuteFixture()
        : LadspaEffect(&fixture::descriptor, fixture::kModuleId, "Hidden mute", vst::fourCC("QVfh"),
                       {{.id = "switch", .hidden = true}}) {
        qv::register_gr_meter(*this, &fixture::readGainReduction, "switch", 12.0f);
    }
};

constexpr int kMeter = 8;       // after the eight port parameters
constexpr int kSwitch = 6;      // the mute control
constexpr int kFrames = 480;    // 10 ms at 48 kHz
constexpr float kDt = 0.01f;

// A metered fixture at 48 kHz, resumed, with the host's log cleared.
struct Meter {
    Meter() : buffers(2, std::vector<float>(kFrames, 0.25f)), outs(2, std::vector<float>(kFrames)) {
        fixture::calls() = fixture::Calls{};
        fixture::gainReduction() = 0.0f;
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.0f);
        p.dispatch(vst::kOpSetBlockSize, 0, kFrames);
        p.dispatch(vst::kOpMainsChanged, 0, 1);
        p.effect->setParameter(p.effect, kSwitch, 0.0f);  // the mute control defaults to on
        host.automates.clear();
    }
    // One block; answers the shown value in dB.
    float block(float reduction, int frames = kFrames) {
        fixture::gainReduction() = reduction;
        float* in[2] = {buffers[0].data(), buffers[1].data()};
        float* out[2] = {outs[0].data(), outs[1].data()};
        p.effect->processReplacing(p.effect, in, out, frames);
        return p.plugin->plainValue(kMeter);
    }
    RecordingHost host;
    Hosted<MeteredFixture> p;
    std::vector<std::vector<float>> buffers, outs;
};

TEST(GrMeter, Parameter) {
    Meter m;
    auto& a = *m.p.plugin;
    ASSERT_EQ(a.numParameters(), 9);
    EXPECT_EQ(m.p.effect->numParams, 9);
    EXPECT_EQ(a.grMeter().param, kMeter);
    EXPECT_EQ(a.grMeter().muteParam, kSwitch);
    const kiv::Parameter& meter = a.parameters[kMeter];
    EXPECT_EQ(meter.id, "gr_meter");
    EXPECT_EQ(meter.kind, kiv::ParamKind::Continuous);
    EXPECT_EQ(meter.min, 0.0f);
    EXPECT_EQ(meter.max, 24.0f);
    EXPECT_EQ(meter.defaultValue, 0.0f);
    EXPECT_FALSE(meter.logarithmic);
    EXPECT_EQ(m.p.text(vst::kOpGetParamName, kMeter), "GR");
    EXPECT_EQ(m.p.text(vst::kOpGetParamLabel, kMeter), "dB");
    EXPECT_EQ(m.p.text(vst::kOpGetParamDisplay, kMeter), "0.0");
    EXPECT_EQ(m.p.dispatch(vst::kOpCanBeAutomated, kMeter), 0);
    EXPECT_EQ(m.p.dispatch(vst::kOpCanBeAutomated, 0), 1);
    char bypass[] = "bypass";
    EXPECT_EQ(m.p.dispatch(vst::kOpCanDo, 0, 0, bypass), 1);

    // A mute id whose port is hidden leaves the meter without a mute.
    Hosted<HiddenMuteFixture> h;
    EXPECT_EQ(h.plugin->grMeter().muteParam, -1);
    EXPECT_EQ(h.plugin->numParameters(), 8);
    EXPECT_EQ(h.plugin->grMeter().maximum, 12.0f);
}

TEST(GrMeter, ConstantReductionIsReportedOnce) {
    Meter m;
    // The timer reaches 1/30 s in the fourth 10 ms block.
    for (int k = 0; k < 100; ++k) {
        EXPECT_FLOAT_EQ(m.block(6.0f), 6.0f) << k;
        EXPECT_EQ(m.host.automates.size(), k < 3 ? 0u : 1u) << k;
    }
    ASSERT_EQ(m.host.automates.size(), 1u);
    EXPECT_EQ(m.host.automates[0].first, kMeter);
    EXPECT_FLOAT_EQ(m.host.automates[0].second, 6.0f / 24.0f);
    // Within a quarter decibel nothing more is reported.
    for (int k = 0; k < 20; ++k) m.block(k % 2 ? 6.2f : 5.8f);
    EXPECT_EQ(m.host.automates.size(), 1u);
}

TEST(GrMeter, FallsAtThirtyDecibelsPerSecond) {
    Meter m;
    for (int k = 0; k < 10; ++k) m.block(12.0f);
    ASSERT_EQ(m.host.automates.size(), 1u);
    std::vector<int> reportBlocks;
    int zeroBlock = -1;
    for (int k = 1; k <= 60; ++k) {
        const size_t before = m.host.automates.size();
        const float shown = m.block(0.0f);
        const double expected = std::max(0.0, 12.0 - 30.0 * kDt * k);
        EXPECT_NEAR(shown, expected, 1e-4) << k;
        if (m.host.automates.size() > before) reportBlocks.push_back(k);
        if (shown == 0.0f && zeroBlock < 0) zeroBlock = k;
    }
    EXPECT_NEAR(zeroBlock, 40, 1);
    ASSERT_GE(reportBlocks.size(), 2u);
    // Never two reports within 1/30 s: at least four blocks of 10 ms apart.
    for (size_t i = 1; i < reportBlocks.size(); ++i) EXPECT_GE(reportBlocks[i] - reportBlocks[i - 1], 4);
    EXPECT_EQ(m.host.automates.back().second, 0.0f);  // the return to 0 is reported
    EXPECT_LE(reportBlocks.back(), zeroBlock + 3);
}

TEST(GrMeter, ShowsAtMostTheMaximum) {
    Meter m;
    EXPECT_EQ(m.block(40.0f), 24.0f);
    EXPECT_EQ(m.p.plugin->grMeter().level, 40.0f);
    // The level falls from 40: 24 stays shown until 40 - 0.3 k drops below it.
    for (int k = 1; k <= 53; ++k) EXPECT_EQ(m.block(0.0f), 24.0f) << k;
    EXPECT_NEAR(m.block(0.0f), 40.0 - 0.3 * 54, 1e-3);
}

TEST(GrMeter, UnusableReadingsCountAsNone) {
    Meter m;
    EXPECT_EQ(m.block(NAN), 0.0f);
    EXPECT_EQ(m.block(-5.0f), 0.0f);
    m.block(10.0f);
    EXPECT_NEAR(m.block(NAN), 10.0 - 0.3, 1e-5);  // falls as from no reduction
}

TEST(GrMeter, MuteAndBypassLetItFall) {
    Meter m;
    EXPECT_EQ(m.block(10.0f), 10.0f);
    m.p.effect->setParameter(m.p.effect, kSwitch, 1.0f);  // mute on
    EXPECT_NEAR(m.block(10.0f), 9.7, 1e-5);
    m.p.effect->setParameter(m.p.effect, kSwitch, 0.0f);
    EXPECT_EQ(m.block(10.0f), 10.0f);

    // Host bypass: audio unchanged (even above full scale), the module not run.
    ASSERT_EQ(m.p.dispatch(vst::kOpSetBypass, 0, 1), 1);
    for (auto& channel : m.buffers) {
        for (size_t i = 0; i < channel.size(); ++i) channel[i] = (i % 2 ? -3.0f : 1.5f) + static_cast<float>(i) * 1e-3f;
    }
    const int runs = fixture::calls().run;
    EXPECT_NEAR(m.block(10.0f), 9.7, 1e-5);
    EXPECT_EQ(fixture::calls().run, runs);
    EXPECT_EQ(m.outs, m.buffers);
    // In place as well.
    const auto before = m.buffers;
    float* io[2] = {m.buffers[0].data(), m.buffers[1].data()};
    m.p.effect->processReplacing(m.p.effect, io, io, kFrames);
    EXPECT_EQ(m.buffers, before);

    ASSERT_EQ(m.p.dispatch(vst::kOpSetBypass, 0, 0), 1);
    EXPECT_EQ(m.block(10.0f), 10.0f);
    EXPECT_EQ(fixture::calls().run, runs + 1);
}

TEST(GrMeter, ResetClearsAndReports) {
    Meter m;
    for (int k = 0; k < 5; ++k) m.block(8.0f);
    m.host.automates.clear();
    m.p.dispatch(vst::kOpMainsChanged, 0, 1);
    EXPECT_EQ(m.p.plugin->grMeter().level, 0.0f);
    EXPECT_EQ(m.p.plugin->grMeter().lastSent, 0.0f);
    EXPECT_EQ(m.p.plugin->plainValue(kMeter), 0.0f);
    ASSERT_EQ(m.host.automates.size(), 1u);
    EXPECT_EQ(m.host.automates[0].first, kMeter);
    EXPECT_EQ(m.host.automates[0].second, 0.0f);
    // A value the host wrote lasts only until the next block.
    m.p.effect->setParameter(m.p.effect, kMeter, 0.5f);
    EXPECT_EQ(m.block(0.0f), 0.0f);
}

TEST(GrMeter, AtMostThirtyReportsASecond) {
    Meter m;
    // One-frame blocks for one second, the reduction rising 0.8 dB every 1/30 s,
    // so that every report the timer allows is due.
    int reports = 0;
    for (int k = 0; k < 48000; ++k) {
        const size_t before = m.host.automates.size();
        m.block(static_cast<float>(k) * 0.0005f, 1);
        reports += static_cast<int>(m.host.automates.size() - before);
    }
    EXPECT_LE(reports, 30);
    EXPECT_GE(reports, 29);
}

}  // namespace

// The meter stores its own cell every block; a parameter stored between
// blocks (or by the block before the meter's store) still reaches the
// module at the next block.
TEST(GrMeter, ControlsFollowTheParametersWhileTheMeterMoves) {
    Meter m;
    const float gains[] = {-24.0f, 12.0f, 0.0f, 24.0f, -6.0f};
    for (int k = 0; k < 40; ++k) {
        const float gain = gains[k % 5];
        m.p.plugin->setParameterPlain(0, gain);  // "Gain (dB)", port 4
        m.block(static_cast<float>(k % 7));       // a reduction that moves the meter
        EXPECT_EQ(fixture::calls().controls[fixture::kGain], gain) << k;
        m.block(static_cast<float>(k % 3));       // no store: the controls hold
        EXPECT_EQ(fixture::calls().controls[fixture::kGain], gain) << k;
    }
}
