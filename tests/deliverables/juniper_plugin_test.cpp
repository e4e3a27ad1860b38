// QV-Juniper through the real interface: its parameter list, the settled gain
// it applies, the meter it reports to the host, bypass and key modulation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kiv/key_bus.h"
#include "param_table.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

enum Param { kThreshold, kRatio, kMakeup, kAttack, kRelease, kScHpf, kMix, kBypass, kModSource, kModTarget,
             kModDepth, kModAttack, kModRelease, kMeter };

Channels constant(size_t frames, float left, float right) {
    return {std::vector<float>(frames, left), std::vector<float>(frames, right)};
}

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

TEST(Juniper, ParameterList) {
    auto p = qvtest::openDeliverable("QV-Juniper");
    ASSERT_TRUE(p);
    // id, name, unit, display at the default; the meter is for the host to show, not to automate.
    paramtable::expectParameterTable(*p, {
        {"threshold_db", "Threshold", "dB", "20.0"},   {"ratio_step", "Ratio", "", "2:1"},
        {"makeup_db", "Makeup", "dB", "0.0"},          {"attack_step", "Attack", "", "10 ms"},
        {"release_step", "Release", "", "Auto"},        {"sidechain_hpf_hz", "SC HPF", "Hz", "0"},
        {"dry_wet_mix", "Mix", "%", "100"},             {"bypass", "Bypass", "", "Off"},
        {"mod_source_off_a_b_c_d", "Mod Source", "", "Off"}, {"mod_target", "Mod Target", "", "Threshold"},
        {"mod_depth", "Mod Depth", "%", "0"},           {"mod_attack_ms", "Mod Attack", "ms", "6"},
        {"mod_release_ms", "Mod Release", "ms", "224"},
        {.id = "gr_meter", .name = "GR", .label = "dB", .defaultText = "0.0", .automatable = false},
    });
    EXPECT_EQ(p->dispatch(vst::kOpCanBeAutomated, kMeter), 0);
    EXPECT_EQ(p->dispatch(vst::kOpCanBeAutomated, kThreshold), 1);
    // Choice texts by position: the port value is the index plus the port's lower bound.
    ASSERT_TRUE(p->stringToParameter(kAttack, "0.1 ms"));
    EXPECT_EQ(p->getParameter(kAttack), 0.0f);
    ASSERT_TRUE(p->stringToParameter(kRelease, "0.1 s"));
    EXPECT_EQ(p->parameterDisplay(kRelease), "0.1 s");
    ASSERT_TRUE(p->stringToParameter(kModTarget, "(Unused)"));
    EXPECT_EQ(p->getParameter(kModTarget), 1.0f);
    // The two modulation times run on a logarithmic scale: mid-travel is the
    // geometric mean of the range, sqrt(1 * 1000) and sqrt(10 * 5000) ms.
    p->setParameter(kModAttack, 0.5f);
    EXPECT_EQ(p->parameterDisplay(kModAttack), "32");
    p->setParameter(kModRelease, 0.5f);
    EXPECT_EQ(p->parameterDisplay(kModRelease), "224");
}

// Threshold 0, ratio 2:1, a full-scale DC input and a manual release with no
// depth term: the gain settles at -14.435 dB, the 0 dB curve's last point.
TEST(Juniper, SettledGainAndMeter) {
    auto p = qvtest::openRunning("QV-Juniper", 48000.0f, 512);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->stringToParameter(kThreshold, "0"));
    ASSERT_TRUE(p->stringToParameter(kRelease, "0.1 s"));  // step -6: 51 ms, no depth term
    const Channels out = qvtest::render(*p, constant(48000, 1.0f, 1.0f), 512);
    EXPECT_NEAR(out[0].back(), dbToGain(-14.435f), 2e-4f);
    EXPECT_EQ(out[0].back(), out[1].back());

    // The meter cell shows the reduction over its 0..24 dB range, and the host
    // was told about it, no more than 30 times a second.
    EXPECT_NEAR(p->getParameter(kMeter), 14.435f / 24.0f, 0.01f);
    EXPECT_EQ(p->parameterDisplay(kMeter), "14.4");
    const auto& automates = p->log().automates;
    ASSERT_FALSE(automates.empty());
    EXPECT_EQ(automates.back().index, kMeter);
    EXPECT_LE(automates.size(), 31u);
}

TEST(Juniper, TransparentSettingsAreBitExact) {
    auto p = qvtest::openRunning("QV-Juniper", 44100.0f, 256);
    ASSERT_TRUE(p);
    Channels in = constant(1024, 0.0f, 0.0f);
    for (size_t i = 0; i < in[0].size(); ++i) {
        in[0][i] = 0.9f * std::sin(0.05f * static_cast<float>(i));
        in[1][i] = -0.7f * std::sin(0.031f * static_cast<float>(i));
    }
    ASSERT_TRUE(p->stringToParameter(kThreshold, "-20"));

    p->setParameter(kMix, 0.0f);
    EXPECT_EQ(qvtest::render(*p, in, 256), in);

    p->setParameter(kMix, 1.0f);
    qvtest::render(*p, in, 256);
    const float compressing = p->getParameter(kMeter);
    ASSERT_GT(compressing, 0.0f);
    p->setParameter(kBypass, 1.0f);
    EXPECT_EQ(qvtest::render(*p, in, 256), in);
    EXPECT_LT(p->getParameter(kMeter), compressing);  // falling toward 0

    // The host's own bypass: offered because the plug-in has a meter.
    p->setParameter(kBypass, 0.0f);
    char bypass[] = "bypass";
    EXPECT_EQ(p->dispatch(vst::kOpCanDo, 0, 0, bypass), 1);
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 1);
    EXPECT_EQ(qvtest::render(*p, in, 256), in);
}

// A level on a key bus lowers the threshold: full-scale bus level, depth
// -100 % moves the threshold from +20 dB down by the whole 40 dB range.
TEST(Juniper, KeyBusModulatesTheThreshold) {
    auto p = qvtest::openRunning("QV-Juniper", 48000.0f, 480);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->stringToParameter(kModSource, "Bus D"));
    ASSERT_TRUE(p->stringToParameter(kModDepth, "-100"));
    ASSERT_TRUE(p->stringToParameter(kModAttack, "1"));
    ASSERT_TRUE(p->stringToParameter(kRelease, "0.1 s"));
    const Channels quiet = constant(480, 0.5f, 0.5f);

    kiv::KeyBus::write(4, 0.0f);
    for (int k = 0; k < 20; ++k) qvtest::render(*p, quiet, 480);
    const float unmodulated = p->getParameter(kMeter) * 24.0f;

    for (int k = 0; k < 40; ++k) {
        kiv::KeyBus::write(4, 1.0f);  // fresh within the 100 ms window
        qvtest::render(*p, quiet, 480);
    }
    const float modulated = p->getParameter(kMeter) * 24.0f;
    EXPECT_GT(modulated, unmodulated + 10.0f);
    // The host still sees the threshold it set.
    EXPECT_EQ(p->parameterDisplay(kThreshold), "20.0");
    kiv::KeyBus::write(4, 0.0f);
}

// Target "(Unused)" is the Bypass port: bypass is decided before modulation,
// so a full bus level at +100 % leaves the compressor running.
TEST(Juniper, UnusedModulationTargetCannotBypass) {
    auto p = qvtest::openRunning("QV-Juniper", 48000.0f, 480);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->stringToParameter(kThreshold, "-20"));
    ASSERT_TRUE(p->stringToParameter(kModSource, "Bus D"));
    ASSERT_TRUE(p->stringToParameter(kModTarget, "(Unused)"));
    ASSERT_TRUE(p->stringToParameter(kModDepth, "100"));
    ASSERT_TRUE(p->stringToParameter(kModAttack, "1"));
    const Channels loud = constant(480, 1.0f, 1.0f);
    Channels out;
    for (int k = 0; k < 20; ++k) {
        kiv::KeyBus::write(4, 1.0f);
        out = qvtest::render(*p, loud, 480);
    }
    EXPECT_LT(out[0].back(), 0.5f);
    EXPECT_GT(p->getParameter(kMeter), 0.0f);
    kiv::KeyBus::write(4, 0.0f);
}

}  // namespace
