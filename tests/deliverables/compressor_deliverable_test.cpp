// QV-Fennel and QV-Gorse through the test host: their parameter tables, the
// settled gains and the gain-reduction meter, and the settings that pass the
// input through bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compressor_host.h"
#include "param_table.h"

using namespace dyntest;
using qvtest::Instance;

namespace {

// id, name, label, default text, plain default, the texts across the range.
paramtable::Row row(const char* id, const char* name, const char* label, float plain, const char* defaultText,
                    std::vector<std::string> texts, bool automatable = true) {
    // Designated initializers in the Row's declaration order; fields not named keep their
    // defaults. Only the meter row passes automatable as false.
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .plain = plain,
            .texts = std::move(texts), .automatable = automatable};
}
using ParamRow = paramtable::Row;

// Choice texts of the bus selectors: Key In's first choice is Own, while Key Send and Mod Source
// start at Off.
const std::vector<std::string> kBuses{"Off", "Bus A", "Bus B", "Bus C", "Bus D"};
const std::vector<std::string> kKeyIn{"Own", "Bus A", "Bus B", "Bus C", "Bus D"};

// Appends the eight rows both compressors share to a plug-in's own ten, so GR ends up last; Mod
// Target's choices are that plug-in's own parameter names, passed in as targets.
std::vector<ParamRow> withKeyBusRows(std::vector<ParamRow> rows, std::vector<std::string> targets) {
    const std::vector<ParamRow> tail = {
        row("key_in_own_a_b_c_d", "Key In", "", 0, "Own", kKeyIn),
        row("key_send_off_a_b_c_d", "Key Send", "", 0, "Off", kBuses),
        row("mod_source_off_a_b_c_d", "Mod Source", "", 0, "Off", kBuses),
        row("mod_target", "Mod Target", "", 0, "Input", targets),
        row("mod_depth", "Mod Depth", "%", 0, "0", {"100"}),
        row("mod_attack_ms", "Mod Attack", "ms", 5.623413f, "6", {"1000"}),
        row("mod_release_ms", "Mod Release", "ms", 223.6068f, "224", {"5000"}),
        row("gr_meter", "GR", "dB", 0, "0.0", {"24.0"}, false),
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

// Fennel's own parameters sit at indexes 0 to 9 in this order, which BitExactPassThrough relies
// on: Input 0, Ratio 1, Sat 6, Mix 8, Bypass 9. The Ratio, Attack and Release defaults are choice
// 3 of their lists: 4:1, 6 ms and 0.2 s.
const std::vector<ParamRow> kFennelRows = withKeyBusRows(
    {
        row("input_db", "Input", "dB", 0, "0.0", {"30.0"}),
        row("ratio_1_2_3_4_6_8_10_12_20", "Ratio", "", 3, "4:1",
             {"1:1", "2:1", "3:1", "4:1", "6:1", "8:1", "10:1", "12:1", "20:1"}),
        row("attack_2_1_3_6_10_20_30_40_ms", "Attack", "", 3, "6 ms",
             {"0.2 ms", "1 ms", "3 ms", "6 ms", "10 ms", "20 ms", "30 ms", "40 ms"}),
        row("release_05_1_15_2_25_3_5_s_opto", "Release", "", 3, "0.2 s",
             {"0.05 s", "0.1 s", "0.15 s", "0.2 s", "0.25 s", "0.3 s", "0.5 s", "Opto"}),
        row("atmod", "AtMod", "", 0, "0", {"10"}),
        row("detector_hp_110_hz", "Det HP 110", "", 0, "Off", {"On"}),
        row("sat", "Sat", "", 0, "Off", {"On"}),
        row("output_db", "Output", "dB", 3.7f, "3.7", {"20.0"}),
        row("mix", "Mix", "%", 100, "100", {"100"}),
        row("bypass", "Bypass", "", 0, "Off", {"On"}),
    },
    {"Input", "Ratio", "Attack", "Release", "AtMod", "Det HP 110", "Sat", "Output", "Mix", "Bypass"});

// Gorse's order differs: Ratio is at 4 and Audio at 6, with its default Ratio at choice 4, 6:1.
// Mix and Bypass keep indexes 8 and 9, as in Fennel.
const std::vector<ParamRow> kGorseRows = withKeyBusRows(
    {
        row("input", "Input", "", 5, "5.0", {"10.0"}),
        row("attack", "Attack", "", 5, "5.0", {"10.0"}),
        row("release", "Release", "", 5, "5.0", {"10.0"}),
        row("output", "Output", "", 7.5f, "7.5", {"10.0"}),
        row("ratio_1_2_3_4_6_10_opto_20_max", "Ratio", "", 4, "6:1",
             {"1:1", "2:1", "3:1", "4:1", "6:1", "10:1 Opto", "20:1", "Max"}),
        row("detector_norm_hp_band_hp_band", "Detector", "", 0, "Norm", {"Norm", "HP", "Band", "HP+Band"}),
        row("audio_clean_hp_dist_2_dist_3_hp_d2_hp_d3", "Audio", "", 0, "Clean",
             {"Clean", "HP", "Dist 2", "Dist 3", "HP+D2", "HP+D3"}),
        row("british_mode", "British", "", 0, "Off", {"On"}),
        row("mix", "Mix", "%", 100, "100", {"100"}),
        row("bypass", "Bypass", "", 0, "Off", {"On"}),
    },
    {"Input", "Attack", "Release", "Output", "Ratio", "Detector", "Audio", "British", "Mix", "Bypass"});

TEST(CompressorDeliverables, ParameterTables) {
    // Each Host loads the library and opens an instance at 48 kHz with 256-frame blocks, resumed
    // before the table is checked.
    for (const auto& [name, rows] : {std::pair{"QV-Fennel", &kFennelRows}, std::pair{"QV-Gorse", &kGorseRows}}) {
        SCOPED_TRACE(name);
        Host host(deliverablePath(name));
        paramtable::expectParameterTable(*host.instance, *rows);
    }
}

// Settled gains at the default settings, through the adapter: Fennel 4:1
// (threshold -16 dB, knee 10 dB) with Output +3.7 dB; Gorse 6:1 (threshold
// -18 dB, knee 10 dB) with its Output +4 dB and the DC blocker's gain at half
// the sample rate. The meter shows the reduction.
TEST(CompressorDeliverables, SettledGainsAndMeter) {
    // An alternating +x, -x signal of 0.25, about -12.04 dB, played for one second so the gains
    // have settled.
    const double x = 0.25;
    {
        Host fennel(deliverablePath("QV-Fennel"));
        fennel.play(x, 48000);
        // Fennel's reduction t comes from the feedback form with slope 3; the output is the input
        // times Output minus t in dB, and the meter shows t itself.
        const double t = feedbackReduction(gainToDb(x), -16, 10, 3);
        EXPECT_NEAR(fennel.alternating(), x * dbToGain(3.7 - t), 1e-4);
        EXPECT_NEAR(fennel.meter(), t, 2e-3);
    }
    {
        Host gorse(deliverablePath("QV-Gorse"));
        gorse.play(x, 48000);
        // Gorse's 6:1 curve uses slope 1 - 1/6, about 0.833; its output also carries the DC
        // blocker's gain at Nyquist, because the test signal alternates every sample.
        const double G = kneeCurve(gainToDb(x), -18, 10, 1 - 1.0 / 6);
        EXPECT_NEAR(gorse.alternating(), x * dbToGain(4 - G) * dcBlockerAtNyquist(48000), 1e-4);
        EXPECT_NEAR(gorse.meter(), G, 2e-3);
    }
}

// Settings of each plug-in with Ratio 20:1 and high input gain that give the
// raw input bit for bit: Mix 0, the Bypass parameter, the host's bypass.
TEST(CompressorDeliverables, BitExactPassThrough) {
    struct Case {
        const char* plugin;
        std::vector<std::pair<int32_t, const char*>> settings;
    };
    // Each plug-in appears three times with the same loud settings, the last entry choosing the
    // route: Mix 0, its Bypass parameter, or neither, in which case the host bypass is used.
    const Case cases[] = {
        {"QV-Fennel", {{0, "30"}, {1, "20:1"}, {6, "1"}, {8, "0"}}},
        {"QV-Fennel", {{0, "30"}, {1, "20:1"}, {6, "1"}, {9, "1"}}},
        {"QV-Fennel", {{0, "30"}, {1, "20:1"}, {6, "1"}}},
        {"QV-Gorse", {{0, "10"}, {4, "20:1"}, {6, "HP+D3"}, {8, "0"}}},
        {"QV-Gorse", {{0, "10"}, {4, "20:1"}, {6, "HP+D3"}, {9, "1"}}},
        {"QV-Gorse", {{0, "10"}, {4, "20:1"}, {6, "HP+D3"}}},
    };
    for (const Case& c : cases) {
        // The last setting's index names the case: 8 for Mix, 9 for Bypass, 6 for the host bypass.
        SCOPED_TRACE(testing::Message() << c.plugin << " " << c.settings.back().first);
        Host host(deliverablePath(c.plugin));
        for (const auto& [index, text] : c.settings) ASSERT_TRUE(host.instance->stringToParameter(index, text));
        // Only the host-bypass cases carry three settings.
        const bool hostBypass = c.settings.size() == 3;
        if (hostBypass) {
            // The plug-in must accept the host bypass by returning 1.
            EXPECT_EQ(host.instance->dispatch(qvtest::vst::kOpSetBypass, 0, 1), 1);
        }
        // Outputs start at 9.0 so a frame left unwritten fails the comparison; the channels get
        // different sines so a swap would fail too.
        std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(2, std::vector<float>(512, 9.0f));
        for (size_t i = 0; i < 512; ++i) {
            in[0][i] = 0.99f * std::sin(0.01f * static_cast<float>(i));
            in[1][i] = -0.6f * std::sin(0.03f * static_cast<float>(i));
        }
        host.instance->processSeparate(in, out, 512);
        // memcmp compares bits, so even a change in a float's last place fails.
        EXPECT_EQ(std::memcmp(in[0].data(), out[0].data(), 512 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(in[1].data(), out[1].data(), 512 * sizeof(float)), 0);
    }
}

// Gorse mutes its meter while its own Bypass is on: it falls at 30 dB/s to
// 0. Fennel registers no mute, so the held reduction keeps showing.
TEST(CompressorDeliverables, MeterWhileBypassed) {
    for (const char* name : {"QV-Fennel", "QV-Gorse"}) {
        SCOPED_TRACE(name);
        Host host(deliverablePath(name));
        // Half a second at full scale builds a reduction above 5 dB before Bypass, index 9 in
        // both, is switched on.
        host.play(1.0, 24000);
        const float held = host.meter();
        EXPECT_GT(held, 5.0f);
        ASSERT_TRUE(host.instance->stringToParameter(9, "1"));
        host.play(1.0, 4800);  // 0.1 s
        const bool muted = std::string(name) == "QV-Gorse";
        // At 30 dB/s, 0.1 s takes 3 dB off Gorse's meter, never below 0; Fennel's stays at held.
        EXPECT_NEAR(host.meter(), muted ? std::max(held - 3.0, 0.0) : held, 0.01);
        host.play(1.0, 48000);
        // After a further second Gorse is at 0: the meter tops out at 24 dB, which falls away in
        // 0.8 s at 30 dB/s.
        EXPECT_NEAR(host.meter(), muted ? 0.0f : held, 0.01);
    }
}

}  // namespace
