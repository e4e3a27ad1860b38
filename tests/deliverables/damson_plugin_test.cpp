// QV-Damson through the test host: its parameter table, the host's bypass
// left alone, Mix 0, circuit choice by automation, key-bus modulation of the
// circuit, and a reset that restarts the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/key_bus.h"
#include "param_table.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

enum Param {
    kCircuit, kDrive, kWet, kFilter, kFreq, kReso, kDirt, kEqLow, kEqHigh, kEnvDepth, kEnvAttack, kEnvRelease,
    kLfoDepth, kLfoSpeed, kLfoWave, kFreqPan, kMix, kVolume, kModSource, kModTarget, kModDepth, kModAttack,
    kModRelease,
};

std::unique_ptr<Instance> open() { return qvtest::openRunning("QV-Damson", 48000.0f, 512); }

// id, name, label, plain default, default text, the texts across the range.
paramtable::Row row(const char* id, const char* name, const char* label, float plain, const char* defaultText,
                    std::vector<std::string> texts) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .plain = plain,
            .texts = std::move(texts)};
}

const std::vector<std::string> kCircuits{"Clean Boost", "Saturation",   "Enhancement", "Mid Drive",
                                         "Rough Crunch", "Classic Dist", "Round Fuzz",  "High Gain"};
const std::vector<std::string> kTargets{"Circuit",   "Drive",      "Wet",         "Filter",    "Freq",      "Reso",
                                        "Dirt",      "EQ Low",     "EQ High",     "Env Depth", "Env Attack",
                                        "Env Release", "LFO Depth", "LFO Speed",  "LFO Wave",  "Freq Pan",  "Mix",
                                        "Volume"};

// 23 parameters, no meter; Drive starts at 2, not at the port's 31.75.
TEST(DamsonPlugin, ParameterTable) {
    auto p = qvtest::openDeliverable("QV-Damson");
    ASSERT_TRUE(p);
    paramtable::expectParameterTable(
        *p, {
                row("circuit", "Circuit", "", 1, "Saturation", kCircuits),
                row("drive", "Drive", "", 2, "2", {"127"}),
                row("wet_db", "Wet", "dB", 0, "0.0", {"6.0"}),
                row("filter_type", "Filter", "", 0, "Off",
                    {"Off", "LP2 12 dB", "LP1 6 dB", "Band Pass", "HP1 6 dB", "HP2 12 dB", "Notch", "Peak"}),
                row("filter_freq", "Freq", "", 95.25f, "95", {"127"}),
                row("resonance", "Reso", "", 0, "0", {"127"}),
                row("dirt", "Dirt", "", 0, "0", {"127"}),
                row("eq_low", "EQ Low", "", 0, "0", {"63"}),
                row("eq_high", "EQ High", "", 0, "0", {"63"}),
                row("env_freq", "Env Depth", "", 0, "0", {"127"}),
                row("env_attack", "Env Attack", "", 31.75f, "32", {"127"}),
                row("env_release", "Env Release", "", 63.5f, "64", {"127"}),
                row("lfo_freq", "LFO Depth", "", 0, "0", {"127"}),
                row("lfo_speed", "LFO Speed", "", 63.5f, "64", {"127"}),
                row("lfo_wave", "LFO Wave", "", 0, "TRI", {"TRI", "SINE", "SQR", "SAW", "EXP", "RAMP", "RND"}),
                row("freq_pan", "Freq Pan", "", 0, "0", {"63"}),
                row("mix", "Mix", "%", 100, "100", {"100"}),
                row("volume_db", "Volume", "dB", 0, "0.0", {"12.0"}),
                row("mod_source_off_a_b_c_d", "Mod Source", "", 0, "Off", {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}),
                row("mod_target", "Mod Target", "", 0, "Circuit", kTargets),
                row("mod_depth", "Mod Depth", "%", 0, "0", {"100"}),
                row("mod_attack_ms", "Mod Attack", "ms", 5.623413f, "6", {"1000"}),
                row("mod_release_ms", "Mod Release", "ms", 223.6068f, "224", {"5000"}),
            });
}

Channels music(int frames) {
    Channels c(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        c[0][static_cast<size_t>(i)] = 0.6f * std::sin(0.0288f * static_cast<float>(i)) +
                                       0.2f * std::sin(0.31f * static_cast<float>(i));
        c[1][static_cast<size_t>(i)] = -0.8f * std::sin(0.0173f * static_cast<float>(i) + 1.0f);
    }
    return c;
}

void set(Instance& p, int32_t index, const char* text) { ASSERT_TRUE(p.stringToParameter(index, text)) << text; }

// The host's bypass is refused and changes nothing: the output stays the
// processed one.
TEST(DamsonPlugin, HostBypassIsNotOffered) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->dispatch(vst::kOpSetBypass, 0, 1), 0);
    for (Instance* p : {a.get(), b.get()}) set(*p, kDrive, "100");
    const Channels in = music(4096);
    const Channels outA = qvtest::render(*a, in, 512);
    const Channels outB = qvtest::render(*b, in, 512);
    EXPECT_EQ(outA, outB);
    EXPECT_NE(outA[0], in[0]);
}

// Mix 0 gives the input times the volume gain, bit for bit, with every stage
// of the chain running hard.
TEST(DamsonPlugin, MixZeroIsInputTimesVolume) {
    auto p = open();
    ASSERT_TRUE(p);
    set(*p, kMix, "0");
    set(*p, kVolume, "-6.0");
    set(*p, kCircuit, "High Gain");
    set(*p, kDrive, "127");
    set(*p, kFilter, "Peak");
    set(*p, kReso, "127");
    set(*p, kDirt, "127");
    Channels in = music(4096);
    in[0][0] = 1.0f;
    const Channels out = qvtest::render(*p, in, 512);
    const float g = out[0][0];
    EXPECT_NEAR(g, std::pow(10.0, -6.0 / 20.0), 1e-6);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i) ASSERT_EQ(out[ch][i], in[ch][i] * g) << ch << " " << i;
}

// Normalised values are spread evenly over the eight circuits: k / 7 and
// values within half a step of it choose circuit k, which sounds as that
// circuit chosen by its name.
TEST(DamsonPlugin, CircuitChoiceByAutomation) {
    const Channels in = music(8192);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        for (float offset : {-0.07f, 0.0f, 0.07f}) {
            const float normalized = std::clamp(static_cast<float>(k) / 7.0f + offset, 0.0f, 1.0f);
            auto automated = open();
            auto named = open();
            automated->setParameter(kCircuit, normalized);
            EXPECT_EQ(automated->parameterDisplay(kCircuit), kCircuits[static_cast<size_t>(k)]);
            set(*named, kCircuit, kCircuits[static_cast<size_t>(k)].c_str());
            for (Instance* p : {automated.get(), named.get()}) set(*p, kDrive, "80");
            EXPECT_EQ(qvtest::render(*automated, in, 512), qvtest::render(*named, in, 512));
        }
    }
}

// Bus A at a steady level k / 7 of the way from -60 to 0 dB, "Mod Target"
// Circuit and depth +100 %: the circuit used steps up to k, and the plug-in
// then sounds as circuit k; the parameter keeps showing "Clean Boost".
TEST(DamsonPlugin, KeyBusStepsThroughCircuits) {
    const Channels in = music(48000);
    for (int k : {0, 2, 5, 7}) {
        SCOPED_TRACE(k);
        const float level = k == 0 ? 0.0005f : static_cast<float>(std::pow(10.0, 3.0 * (k / 7.0 - 1.0)));
        auto modulated = open();
        auto direct = open();
        set(*modulated, kCircuit, "Clean Boost");
        set(*modulated, kModSource, "Bus A");
        set(*modulated, kModTarget, "Circuit");
        set(*modulated, kModDepth, "100");
        set(*modulated, kModAttack, "1");
        set(*direct, kCircuit, kCircuits[static_cast<size_t>(k)].c_str());
        Channels out(2, std::vector<float>(in[0].size()));
        for (size_t at = 0; at < in[0].size(); at += 480) {  // the bus renewed before every block
            kiv::KeyBus::write(1, level);
            Channels block(2), result;
            for (int ch = 0; ch < 2; ++ch)
                block[ch].assign(in[ch].begin() + static_cast<long>(at), in[ch].begin() + static_cast<long>(at + 480));
            result = qvtest::render(*modulated, block, 480);
            for (int ch = 0; ch < 2; ++ch) std::copy(result[ch].begin(), result[ch].end(), out[ch].begin() + static_cast<long>(at));
        }
        const Channels reference = qvtest::render(*direct, in, 480);
        double distance = 0;
        for (size_t i = in[0].size() - 4800; i < in[0].size(); ++i)
            distance = std::max<double>(distance, std::fabs(out[0][i] - reference[0][i]));
        EXPECT_LT(distance, 1e-4);
        EXPECT_EQ(modulated->parameterDisplay(kCircuit), "Clean Boost");
    }
}

// Loading a saved state resets the module: the filter, envelope and LFO start
// again from zero, so the same input gives the same output as at first.
TEST(DamsonPlugin, StateLoadRestartsTheSweep) {
    auto p = open();
    ASSERT_TRUE(p);
    set(*p, kFilter, "LP2 12 dB");
    set(*p, kFreq, "60");
    set(*p, kReso, "90");
    set(*p, kEnvDepth, "100");
    set(*p, kLfoDepth, "-80");
    set(*p, kLfoSpeed, "110");
    set(*p, kLfoWave, "SINE");
    const Channels in = music(8192);
    const Channels first = qvtest::render(*p, in, 512);
    const std::vector<uint8_t> state = p->getChunk();
    qvtest::render(*p, music(3000), 500);
    ASSERT_TRUE(p->setChunk(state));
    EXPECT_EQ(qvtest::render(*p, in, 512), first);
}

}  // namespace
