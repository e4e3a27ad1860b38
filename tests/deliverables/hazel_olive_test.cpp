// QV-Hazel and QV-Olive through the test host: parameter tables, Hazel's
// settled gain and meter, the meter muted by Bypass, the host's bypass, and
// Olive's Bypass parameter and dry mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compressor_host.h"
#include "param_table.h"

using namespace dyntest;

namespace {

paramtable::Row row(const char* id, const char* name, const char* label, float plain, const char* defaultText,
                    std::vector<std::string> texts, bool automatable = true) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .plain = plain,
            .texts = std::move(texts), .automatable = automatable};
}

const std::vector<std::string> kBuses{"Off", "Bus A", "Bus B", "Bus C", "Bus D"};
const std::vector<std::string> kOnOff{"Off", "On"};

TEST(HazelOliveDeliverables, HazelParameterTable) {
    Host host(deliverablePath("QV-Hazel"));
    paramtable::expectParameterTable(
        *host.instance,
        {
            row("drive", "Drive", "", 2.5f, "2.5", {"10.0"}),
            row("hpf_hz_30_off", "HPF", "Hz, <30 off", 20, "20", {"140"}),
            row("output_db", "Output", "dB", 0, "0.0", {"20.0"}),
            row("threshold_db", "Threshold", "dB", 20, "20.0", {"20.0"}),
            row("ratio", "Ratio", "", 5.75f, "5.8", {"20.0"}),
            row("attack_ms", "Attack", "ms", 20, "20.0", {"200.0"}),
            row("release_ms", "Release", "ms", 707.1068f, "707", {"5000"}),
            row("eq_before_comp", "EQ First", "", 0, "Comp > EQ", {"Comp > EQ", "EQ > Comp"}),
            row("sc_eq", "SC EQ", "", 0, "Off", {"On"}),
            row("bass_hz_15_30_60_150", "Bass Freq", "", 1, "30 Hz", {"15 Hz", "30 Hz", "60 Hz", "150 Hz"}),
            row("bass_db", "Bass Gain", "dB", 0, "0.0", {"24.0"}),
            row("low_mid_db", "LM Gain", "dB", 0, "0.0", {"16.0"}),
            row("low_mid_hz", "LM Freq", "Hz", 367.4235f, "367", {"4500"}),
            row("high_mid_hz", "HM Freq", "Hz", 2000, "2000", {"20000"}),
            row("high_mid_db", "HM Gain", "dB", 0, "0.0", {"16.0"}),
            row("treble_hz_10k_15k_20k_32k", "Treble Freq", "", 1, "15 kHz", {"10 kHz", "15 kHz", "20 kHz", "32 kHz"}),
            row("treble_db", "Treble Gain", "dB", 0, "0.0", {"20.0"}),
            row("high_q", "High Q", "", 0, "Low", {"Low", "High"}),
            row("bypass", "Bypass", "", 0, "Off", {"On"}),
            row("mod_source_off_a_b_c_d", "Mod Source", "", 0, "Off", kBuses),
            row("mod_target", "Mod Target", "", 0, "Drive",
                {"Drive", "HPF", "Output", "Threshold", "Ratio", "Attack", "Release", "EQ First", "SC EQ", "Bass Freq",
                 "Bass Gain", "LM Gain", "LM Freq", "HM Freq", "HM Gain", "Treble Freq", "Treble Gain", "High Q",
                 "Bypass"}),
            row("mod_depth", "Mod Depth", "%", 0, "0", {"100"}),
            row("mod_attack_ms", "Mod Attack", "ms", 5.623413f, "6", {"1000"}),
            row("mod_release_ms", "Mod Release", "ms", 223.6068f, "224", {"5000"}),
            row("gr_meter", "GR", "dB", 0, "0.0", {"24.0"}, false),
        });
}

TEST(HazelOliveDeliverables, OliveParameterTable) {
    Host host(deliverablePath("QV-Olive"));
    paramtable::expectParameterTable(
        *host.instance,
        {
            row("drive_db", "Drive", "dB", 0, "0.0", {"24.0"}),
            row("shape", "Shape", "", 0, "0.0", {"50.0"}),
            row("depth", "Depth", "%", 50, "50.0", {"100.0"}),
            row("harmonics", "Harmonics", "%", 50, "50.0", {"100.0"}),
            row("dry_wet_mix", "Mix", "%", 100, "100.0", {"100.0"}),
            row("6db_headroom", "Headroom +6", "", 0, "Off", {"On"}),
            row("input_gain_db", "Input", "dB", 0, "0.0", {"0.0"}),
            row("output_gain_db", "Output", "dB", 0, "0.0", {"0.0"}),
            row("bypass", "Bypass", "", 0, "Off", {"On"}),
            row("mod_source_off_a_b_c_d", "Mod Source", "", 0, "Off", kBuses),
            row("mod_target", "Mod Target", "", 0, "Drive",
                {"Drive", "Shape", "Depth", "Harmonics", "Mix", "Headroom +6", "Input", "Output", "(Unused)"}),
            row("mod_depth", "Mod Depth", "%", 0, "0", {"100"}),
            row("mod_attack_ms", "Mod Attack", "ms", 5.623413f, "6", {"1000"}),
            row("mod_release_ms", "Mod Release", "ms", 223.6068f, "224", {"5000"}),
        });
}

// Drive 0 (the stage skipped), threshold -20 dB (T = -30 dB), ratio 4: the
// alternating signal at 0.25 (-12.04 dBFS) settles 17.96 dB over T, so the
// reduction is 0.75 of that; the flat EQ passes half the rate unchanged.
TEST(HazelOliveDeliverables, HazelSettledGainAndMeter) {
    Host host(deliverablePath("QV-Hazel"));
    for (const auto& [index, text] : {std::pair{0, "0"}, {3, "-20"}, {4, "4"}, {2, "3"}})
        ASSERT_TRUE(host.instance->stringToParameter(index, text));
    const double x = 0.25;
    host.play(x, 48000);
    const double e = kneeCurve(gainToDb(x), -30, 6, 0.75);
    EXPECT_NEAR(host.meter(), e, 2e-3);
    EXPECT_NEAR(host.alternating(), x * dbToGain(3 - e), 1e-4);
}

// The Bypass parameter copies the input bit for bit and mutes the meter; the
// host's bypass (offered, since the meter is registered) does both too. The
// meter falls at 30 dB/s, so from its 24 dB top it reads 0 within a second,
// though the module holds its reduction.
TEST(HazelOliveDeliverables, HazelBypassCopiesAndMutesTheMeter) {
    for (bool hostBypass : {false, true}) {
        SCOPED_TRACE(hostBypass ? "host bypass" : "Bypass parameter");
        Host host(deliverablePath("QV-Hazel"));
        ASSERT_TRUE(host.instance->stringToParameter(3, "-30"));
        host.play(0.5, 24000);
        EXPECT_EQ(host.meter(), 24.0f);
        if (hostBypass) {
            EXPECT_EQ(host.instance->dispatch(qvtest::vst::kOpSetBypass, 0, 1), 1);
        } else {
            ASSERT_TRUE(host.instance->stringToParameter(18, "1"));
        }
        host.play(0.75, 72000);
        EXPECT_EQ(host.meter(), 0.0f);
        for (int i = 0; i < host.last; ++i) ASSERT_EQ(host.out[0][static_cast<size_t>(i)], (i & 1) ? -0.75f : 0.75f);
        std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(2, std::vector<float>(512, 9.0f));
        for (size_t i = 0; i < 512; ++i) {
            in[0][i] = 0.99f * std::sin(0.01f * static_cast<float>(i));
            in[1][i] = -0.6f * std::sin(0.03f * static_cast<float>(i));
        }
        host.instance->processSeparate(in, out, 512);
        EXPECT_EQ(std::memcmp(in[0].data(), out[0].data(), 512 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(in[1].data(), out[1].data(), 512 * sizeof(float)), 0);
    }
}

// Olive: its Bypass parameter copies the input bit for bit; the host's
// bypass is not offered; Mix 0 at 0 dB gains is the input too.
TEST(HazelOliveDeliverables, OliveBypassAndDryMix) {
    for (const auto& [index, text] : {std::pair{8, "1"}, {4, "0"}}) {
        SCOPED_TRACE(index);
        Host host(deliverablePath("QV-Olive"));
        EXPECT_EQ(host.instance->dispatch(qvtest::vst::kOpSetBypass, 0, 1), 0);
        for (const auto& [i, t] : {std::pair{0, "18"}, {1, "-30"}, {2, "90"}}) ASSERT_TRUE(host.instance->stringToParameter(i, t));
        ASSERT_TRUE(host.instance->stringToParameter(index, text));
        std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(2, std::vector<float>(512, 9.0f));
        for (size_t i = 0; i < 512; ++i) {
            in[0][i] = 0.99f * std::sin(0.01f * static_cast<float>(i)) + 0.001f;
            in[1][i] = -0.6f * std::sin(0.03f * static_cast<float>(i)) + 0.001f;
        }
        host.instance->processSeparate(in, out, 512);
        EXPECT_EQ(std::memcmp(in[0].data(), out[0].data(), 512 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(in[1].data(), out[1].data(), 512 * sizeof(float)), 0);
    }
}

// Olive at Drive 0, Shape 0, Depth 50, Harmonics 100 (the odd curve alone):
// the alternating signal at 0.5 reads the fixed odd value 7104 / 12000 and,
// at the midpoint to the previous sample, 0; the DC tracker's one-pole
// (k = 1 - exp(-2 pi 4.8 / fs)) follows half the rate with k / (2 - k) of it.
TEST(HazelOliveDeliverables, OliveSettledOddCurve) {
    Host host(deliverablePath("QV-Olive"));
    ASSERT_TRUE(host.instance->stringToParameter(3, "100"));
    host.play(0.5, 4800);
    const double k = 1.0 - std::exp(-2.0 * M_PI * 4.8 / 48000.0);
    EXPECT_NEAR(host.alternating(), 0.5 * 7104.0 / 12000.0 * (1.0 - k / (2.0 - k)), 1e-6);
}

}  // namespace
