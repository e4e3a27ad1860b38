// QV-Walnut and QV-Yarrow loaded the way a host loads them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_host.h"
#include "walnut_law.h"

namespace vst = kiv::vst;
using qvtest::Instance;
using qvtest::Library;

namespace {

#if defined(__arm__) || defined(__aarch64__)
// The random-settings test runs this many blocks; the ARM runs do a tenth of the work.
constexpr int kSmokeBlocks = 60;  // emulated: keep it short
#else
constexpr int kSmokeBlocks = 600;
#endif

std::unique_ptr<Instance> open(const std::string& name) { return qvtest::openDeliverable(name); }

using Buffers = std::vector<std::vector<float>>;

// Two channels of frames samples, all set to value.
Buffers constant(int frames, float value) { return Buffers(2, std::vector<float>(static_cast<size_t>(frames), value)); }

// Processes in into freshly zeroed separate output buffers of the same length and returns them,
// leaving in as it was.
Buffers run(Instance& p, Buffers in) {
    const int frames = static_cast<int>(in[0].size());
    Buffers out = constant(frames, 0.0f);
    p.processSeparate(in, out, frames);
    return out;
}

// Sample rate and block size are set before resume, the order a host uses before its first process
// call.
void start(Instance& p, float rate = 48000.0f, int block = 256) {
    p.setSampleRate(rate);
    p.setBlockSize(block);
    p.resume();
}

// The expected parameter rows and program names for one plug-in.
struct PluginRow {
    const char* plugin;
    std::vector<paramtable::Row> params;  // id, name, label, default text and normalised value
    std::vector<const char*> programs;
};

// Output maps linearly: for Walnut 0.8 is 0 dB and 0.4 is -12 dB, so 0..1 spans -24 to +6 dB; for
// Yarrow 1.0 is 0 dB and 0.5 is -12 dB, so 0..1 spans -24 to 0 dB.
const PluginRow kPlugins[] = {
    {"QV-Walnut",
     {{"output_db", "Output", "dB", "0.0", 0.8f},
      {"attack_pct", "Attack", "%", "0", 0.5f},
      {"sustain_pct", "Sustain", "%", "0", 0.5f},
      {"release_ms", "Release", "ms", "120", 0.55664137f},  // ln 6 / ln 25
      {"mix_pct", "Mix", "%", "100", 1.0f},
      {"bypass", "Bypass", "", "Off", 0.0f}},
     {"Neutral", "Drum Punch", "Soft Room"}},
    {"QV-Yarrow",
     {{"output_db", "Output", "dB", "0.0", 1.0f},
      {"drive_db", "Drive", "dB", "0.0", 0.0f},
      {"ceiling_db", "Ceiling", "dB", "-0.3", 0.9875f},
      {"mix_pct", "Mix", "%", "100", 1.0f},
      {"bypass", "Bypass", "", "Off", 0.0f}},
     {"Safety", "Mix Print", "Drum Crush"}},
};

TEST(DirectPlugins, ParametersProgramsAndNoHostBypass) {
    for (const PluginRow& row : kPlugins) {
        SCOPED_TRACE(row.plugin);
        auto instance = open(row.plugin);
        ASSERT_TRUE(instance);
        Instance& p = *instance;
        // Every parameter automatable, named in the saved state by its id.
        paramtable::expectParameterTable(p, row.params);
        vst::ParameterProperties props;
        // In both plug-ins the last parameter is Bypass.
        ASSERT_EQ(p.dispatch(vst::kOpGetParameterProperties, p.effect()->numParams - 1, 0, &props), 1);
        EXPECT_EQ(props.flags, vst::kParamIsSwitch);  // Bypass is a toggle
        for (size_t k = 0; k < row.programs.size(); ++k) {
            // Program names are read by index, without selecting the program.
            EXPECT_EQ(p.textQuery(vst::kOpGetProgramNameIndexed, static_cast<int32_t>(k)), row.programs[k]);
        }
        // Bypassing is the plug-in's own parameter, not the host's.
        EXPECT_EQ(p.dispatch(vst::kOpSetBypass, 0, 1), 0);
    }
}

TEST(DirectPlugins, ProgramsSetTheirValues) {
    struct Case {
        const char* plugin;
        int program;
        std::vector<const char*> displays;
    };
    const Case cases[] = {
        {"QV-Walnut", 1, {"0.0", "40", "-20", "120", "100", "Off"}},
        {"QV-Walnut", 2, {"0.0", "-35", "15", "120", "100", "Off"}},
        {"QV-Walnut", 0, {"0.0", "0", "0", "120", "100", "Off"}},
        {"QV-Yarrow", 1, {"0.0", "3.0", "-0.3", "100", "Off"}},
        {"QV-Yarrow", 2, {"0.0", "9.0", "-1.0", "100", "Off"}},
        {"QV-Yarrow", 0, {"0.0", "0.0", "-0.3", "100", "Off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plugin << " program " << c.program);
        auto instance = open(c.plugin);
        ASSERT_TRUE(instance);
        // Every parameter is first moved to 0.123, so each value in the program, program 0
        // included, must be written by the change and not left over from the defaults.
        for (int32_t i = 0; i < static_cast<int32_t>(c.displays.size()); ++i) instance->setParameter(i, 0.123f);
        instance->dispatch(vst::kOpSetProgram, 0, c.program);
        // The host's program query must return the program just selected.
        EXPECT_EQ(instance->dispatch(vst::kOpGetProgram), c.program);
        for (int32_t i = 0; i < static_cast<int32_t>(c.displays.size()); ++i) {
            EXPECT_EQ(instance->parameterDisplay(i), c.displays[static_cast<size_t>(i)]) << i;
        }
    }
}

TEST(DirectPlugins, DefaultsAreBitTransparent) {
    // Walnut's defaults pass everything; Yarrow's pass what stays below its
    // -0.3 dB ceiling. Separate buffers and in place, at three rates.
    std::mt19937 rng(5);
    for (const char* name : {"QV-Walnut", "QV-Yarrow"}) {
        // Walnut is driven well past full scale at ±8; Yarrow stays at ±0.96, just under its
        // ceiling of 10^(-0.3/20), about 0.966.
        const float peak = std::string(name) == "QV-Walnut" ? 8.0f : 0.96f;
        std::uniform_real_distribution<float> dist(-peak, peak);
        for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
            SCOPED_TRACE(testing::Message() << name << " at " << rate);
            auto instance = open(name);
            ASSERT_TRUE(instance);
            start(*instance, rate);
            for (int block = 0; block < 8; ++block) {
                Buffers in = constant(256, 0.0f);
                for (auto& ch : in) {
                    for (float& x : ch) x = dist(rng);
                }
                const Buffers out = run(*instance, in);
                // Exact equality, with no tolerance, first into separate buffers and then in place
                // on a copy.
                ASSERT_EQ(out, in);
                Buffers io = in;
                instance->processInPlace(io, 256);
                ASSERT_EQ(io, in);
            }
        }
    }
}

TEST(DirectPlugins, ProgramChangeAppliesAtTheNextBlockWithoutGlide) {
    // Yarrow, "Safety" to "Drum Crush" under a steady 0.5: at once the drive
    // of 9 dB pushes 0.5 to 1.41, above the -1 dB ceiling, so the very first
    // sample sits at 10^(-1/20). A glide would start near 0.5.
    {
        auto instance = open("QV-Yarrow");
        ASSERT_TRUE(instance);
        Instance& y = *instance;
        start(y);
        // One block at the old program fills the state that a glide would start from.
        run(y, constant(256, 0.5f));
        y.dispatch(vst::kOpSetProgram, 0, 2);
        const Buffers out = run(y, constant(256, 0.5f));
        // 10^(-1/20) is about 0.891, the -1 dB ceiling of "Drum Crush".
        EXPECT_NEAR(out[0][0], std::pow(10.0, -1.0 / 20.0), 1e-6);
        // The last sample equals the first, so nothing changes within the block either.
        EXPECT_EQ(out[0][0], out[0][255]);
    }
    // Walnut, "Neutral" to "Drum Punch": the envelopes start again from
    // silence with Attack 40 and Sustain -20 from the first sample on.
    {
        auto instance = open("QV-Walnut");
        ASSERT_TRUE(instance);
        Instance& w = *instance;
        const double fs = 48000.0;
        start(w, static_cast<float>(fs));
        // A louder 0.9 block before the change leaves envelope state behind; the matching check
        // below holds only if the change clears it.
        run(w, constant(512, 0.9f));
        w.dispatch(vst::kOpSetProgram, 0, 1);
        const Buffers out = run(w, constant(512, 0.5f));
        for (int n = 1; n <= 512; ++n) {
            // Each sample n must equal 0.5 times the gain that walnut_law.h gives for Attack 40
            // and Sustain -20 after n samples, checked on the right channel.
            const double S = walnutFastOnStep(0.5, fs, n), R = walnutSlowOnStep(0.5, fs, n);
            ASSERT_NEAR(out[1][static_cast<size_t>(n - 1)], 0.5 * walnutGainLaw(40, -20, S, R), 2e-4) << n;
        }
    }
}

TEST(DirectPlugins, BypassParameterCrossFadesAndKeepsOutputGain) {
    struct Case {
        const char* plugin;
        std::vector<std::pair<int32_t, float>> effect;  // parameter, normalised value
        int32_t output, bypass;
        float outputNormalised;  // -12 dB
    };
    // The first pair of each case sets the effect parameters hard, so that the wet sound differs
    // clearly from plain gain.
    const Case cases[] = {
        {"QV-Walnut", {{1, 1.0f}, {2, 0.0f}}, 0, 5, 12.0f / 30.0f},
        {"QV-Yarrow", {{1, 1.0f}, {2, 0.5f}}, 0, 4, 0.5f},
    };
    const double gain = std::pow(10.0, -12.0 / 20.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        auto instance = open(c.plugin);
        ASSERT_TRUE(instance);
        Instance& p = *instance;
        for (const auto& [index, value] : c.effect) p.setParameter(index, value);
        p.setParameter(c.output, c.outputNormalised);
        start(p, 48000.0f, 480);
        Buffers in = constant(480, 0.0f);
        // A 0.8 sine at full level for 8 of every 96 samples and at a fifth of that level
        // otherwise, giving repeated bursts.
        for (size_t i = 0; i < 480; ++i) in[0][i] = in[1][i] = 0.8f * std::sin(0.05f * static_cast<float>(i)) * (i % 96 < 8 ? 1.0f : 0.2f);
        const Buffers wet = run(p, in);
        double wetError = 0.0;
        // Largest deviation of the wet output from the input times the -12 dB gain.
        for (size_t i = 0; i < 480; ++i) wetError = std::max(wetError, std::fabs(wet[0][i] - in[0][i] * gain));
        EXPECT_GT(wetError, 0.01);  // the settings do change the sound

        p.setParameter(c.bypass, 1.0f);
        EXPECT_EQ(p.parameterDisplay(c.bypass), "On");
        const Buffers first = run(p, in);
        // The first bypassed sample stays within 1% of the first wet sample.
        EXPECT_NEAR(first[0][0], wet[0][0], 0.01 * std::fabs(wet[0][0]) + 1e-6);  // a glide, not a jump
        for (int k = 0; k < 20; ++k) run(p, in);  // 200 ms: the glide is over
        const Buffers bypassed = run(p, in);
        // After the glide the output is the input times -12 dB, about 0.251, so Output still
        // applies while bypassed.
        for (size_t i = 0; i < 480; ++i) ASSERT_NEAR(bypassed[0][i], in[0][i] * gain, 1e-4) << i;
    }
}

// Host buffers may be missing: a null input channel or array is read as silence, a null output
// channel or array is left unwritten, and a zero-frame call must do nothing harmful.
TEST(DirectPlugins, MissingChannelsAreSilenceAndNullOutputsAreSkipped) {
    for (const char* name : {"QV-Walnut", "QV-Yarrow"}) {
        SCOPED_TRACE(name);
        auto instance = open(name);
        ASSERT_TRUE(instance);
        Instance& p = *instance;
        start(p);
        std::vector<float> in(64, 0.5f), out0(64, 7.0f), out1(64, 7.0f);
        float* inputs[2] = {in.data(), nullptr};
        float* outputs[2] = {out0.data(), nullptr};
        p.processReplacing(inputs, outputs, 64);
        // At the defaults, the one real input passes through unchanged.
        EXPECT_EQ(out0, std::vector<float>(64, 0.5f));
        outputs[0] = nullptr;
        outputs[1] = out1.data();
        p.processReplacing(inputs, outputs, 64);
        // The null second input is read as zeros, so the second output is all silence.
        EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
        std::fill(out1.begin(), out1.end(), 7.0f);
        p.processReplacing(nullptr, outputs, 64);
        EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
        p.processReplacing(inputs, nullptr, 64);
        p.processReplacing(inputs, outputs, 0);
    }
}

TEST(DirectPlugins, RandomSettingsStayFiniteAndYarrowUnderItsCeiling) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> frames(1, 700);
    for (const char* name : {"QV-Walnut", "QV-Yarrow"}) {
        SCOPED_TRACE(name);
        auto instance = open(name);
        ASSERT_TRUE(instance);
        Instance& p = *instance;
        const bool yarrow = std::string(name) == "QV-Yarrow";
        start(p, 44100.0f, 700);
        for (int block = 0; block < kSmokeBlocks; ++block) {
            for (int32_t i = 0; i < p.effect()->numParams; ++i) {
                // Each parameter has a 30% chance of a new random value before each block.
                if (unit(rng) < 0.3f) p.setParameter(i, unit(rng));
            }
            // A program change lands on blocks 7, 57, 107 and so on, choosing program block mod 3:
            // 1, 0, 2, ...
            if (block % 50 == 7) p.dispatch(vst::kOpSetProgram, 0, block % 3);
            const int n = frames(rng);
            Buffers in = constant(n, 0.0f);
            for (auto& ch : in) {
                // Samples are mostly within ±2, but one in a hundred is scaled by a million.
                for (float& x : ch) x = 4.0f * (unit(rng) - 0.5f) * (unit(rng) < 0.01f ? 1e6f : 1.0f);
            }
            // An infinity hits blocks 3, 43, ... and a NaN hits blocks 4, 44, ...; their own
            // outputs go unchecked, but the blocks after them must be finite again.
            if (block % 40 == 3) in[0][0] = std::numeric_limits<float>::infinity();
            if (block % 40 == 4) in[1][0] = std::numeric_limits<float>::quiet_NaN();
            const Buffers out = run(p, in);
            if (block % 40 == 3 || block % 40 == 4) continue;  // the next block must be clean again
            for (size_t c = 0; c < 2; ++c) {
                for (int i = 0; i < n; ++i) {
                    const float y = out[c][static_cast<size_t>(i)];
                    ASSERT_TRUE(std::isfinite(y)) << "block " << block;
                    // Walnut: gain at most 3 (Attack +100) times +6 dB; Yarrow
                    // fully wet stays under its ceiling, at most 0 dBFS.
                    if (yarrow) continue;
                    // Gain at most 3 times +6 dB, under 6 in all; the 1e-6 covers rounding on
                    // near-zero samples.
                    ASSERT_LE(std::fabs(y), 6.0f * std::fabs(in[c][static_cast<size_t>(i)]) + 1e-6f);
                }
            }
        }
        if (yarrow) {
            // Full mix, bypass off: nothing leaves above the ceiling, however loud.
            p.setParameter(3, 1.0f);
            p.setParameter(4, 0.0f);
            p.dispatch(vst::kOpSetProgram, 0, 2);  // ceiling -1 dB, applied without glide
            Buffers in = constant(64, 0.0f);
            const float loud[] = {1e7f, -3e7f, 1e30f, -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::infinity(), 16777217.0f, 2.0f, -1.5f};
            for (size_t i = 0; i < 64; ++i) in[0][i] = in[1][i] = loud[i % 8];
            in[1][5] = std::numeric_limits<float>::quiet_NaN();
            const Buffers out = run(p, in);
            for (size_t c = 0; c < 2; ++c) {
                // 0.8912510 is 10^(-1/20), the -1 dB ceiling, and it holds for huge values and
                // infinities alike.
                for (size_t i = 0; i < 64; ++i) ASSERT_LE(std::fabs(out[c][i]), 0.8912510f) << i;
            }
            // The NaN input sample comes out as exact silence.
            EXPECT_EQ(out[1][5], 0.0f);
        }
    }
}

}  // namespace
