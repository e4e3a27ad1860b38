// QV-Nutmeg and QV-Tansy loaded the way a host loads them: parameter tables,
// programs, and their sound against the closed forms of their designs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "frequency_response.h"
#include "param_table.h"
#include "test_host.h"
#include "test_signals.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

using response::kPi;
using response::magnitudeAt;

// Fills only the five fields these tables check, through designated initialisers; every other Row
// field keeps its member default or is value-initialised.
paramtable::Row row(const char* id, const char* name, const char* label, const char* defaultText, float normalized) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .normalized = normalized};
}

// For each plugin, the parameter rows must match the table and the program count must match the
// name list before each name is read back by index.
TEST(NutmegTansy, ParameterTablesAndPrograms) {
    struct Case {
        const char* plugin;
        std::vector<paramtable::Row> rows;
        std::vector<const char*> programs;
    };
    const Case cases[] = {
        {"QV-Nutmeg",
         {row("crossover_hz", "Crossover", "Hz", "122.5", 0.5f),  // sqrt(30 x 500), the logarithmic middle
          row("bass_db", "Bass", "dB", "0.0", 0.75f),
          row("mono_bass", "Mono Bass", "", "On", 1.0f)},
         {"Default"}},
        {"QV-Tansy",
         {row("output_db", "Output", "dB", "0.0", 0.8f),
          row("delay_ms", "Delay", "ms", "0.000", 0.0f),
          row("phase_hz", "Phase Freq", "Hz", "1000", 0.56632333f),  // ln 50 / ln 1000
          row("phase_on", "All Pass", "", "Off", 0.0f),
          row("invert", "Invert", "", "Off", 0.0f),
          row("mix_pct", "Mix", "%", "100", 1.0f),
          row("bypass", "Bypass", "", "Off", 0.0f)},
         {"Neutral", "Kick Offset", "Polarity"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        auto p = qvtest::openDeliverable(c.plugin);
        ASSERT_TRUE(p);
        paramtable::expectParameterTable(*p, c.rows);
        // ASSERT rather than EXPECT, so a count mismatch stops the case before names are queried
        // at indices the plugin may not have.
        ASSERT_EQ(p->effect()->numPrograms, static_cast<int32_t>(c.programs.size()));
        for (size_t k = 0; k < c.programs.size(); ++k) {
            EXPECT_EQ(p->textQuery(vst::kOpGetProgramNameIndexed, static_cast<int32_t>(k)), c.programs[k]);
        }
        EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 0);  // no host bypass
    }
}


// Nutmeg's summed bands at the default crossover sqrt(15000) Hz, mono on and
// the same impulse on both channels, against the Linkwitz-Riley closed form.
TEST(NutmegTansy, NutmegShapesTheLowBand) {
    // About 122.47 Hz, which is what the default Crossover (normalised 0.5) displays as 122.5.
    const double fc = std::sqrt(15000.0);
    for (float rate : {44100.0f, 192000.0f}) {
        // Each pair maps a Bass setting to the linear gain the closed form expects: 0 is 10^-1.2
        // (-24 dB), 0.75 is 1 (0 dB, the default) and 1 is 10^0.4 (+8 dB), consistent with a
        // -24..+8 dB range where 0.75 x 32 - 24 = 0.
        for (const auto& [normalised, g] : {std::pair{0.0f, std::pow(10.0, -1.2)}, std::pair{0.75f, 1.0},
                                            std::pair{1.0f, std::pow(10.0, 0.4)}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, bass gain " << g);
            // A fresh instance for each rate and gain, so no filter state carries over from the
            // previous case.
            auto p = qvtest::openRunning("QV-Nutmeg", rate, 512);
            ASSERT_TRUE(p);
            p->setParameter(1, normalised);
            // Half a second of silence with a 0.5 impulse at frame 0 on both channels, so each
            // output holds half the impulse response and its magnitude is compared with 0.5 times
            // the closed form.
            Channels in(2, std::vector<float>(static_cast<size_t>(rate / 2), 0.0f));
            in[0][0] = in[1][0] = 0.5f;
            const Channels out = qvtest::render(*p, in, 512);
            // Two probes below the crossover, the crossover itself and two above it.
            for (double f : {20.0, 60.0, fc, 300.0, 3000.0}) {
                const double expected = 0.5 * response::linkwitzRileyMagnitude(f, fc, rate, g, 1.0, 1.0);
                // The tolerance is relative, 0.1 % of the expected magnitude.
                EXPECT_NEAR(magnitudeAt(out[0], f, rate), expected, 1e-3 * expected) << f;
                EXPECT_NEAR(magnitudeAt(out[1], f, rate), expected, 1e-3 * expected) << f;
            }
        }
    }
}

// The two channels come from the same generator call, differing only in the last argument (31 and
// 32).
Channels noiseChannels(size_t frames) {
    return {testsignal::noise(frames, 0.8f, 31), testsignal::noise(frames, 0.8f, 32)};
}

// Tansy's programs: "Neutral" passes bit for bit, "Polarity" negates, "Kick
// Offset" at 48 kHz reads 15.36 samples back; the reported delay stays 0.
TEST(NutmegTansy, TansyPrograms) {
    const Channels in = noiseChannels(4096);
    auto p = qvtest::openRunning("QV-Tansy", 48000.0f, 512);
    ASSERT_TRUE(p);
    // Program 0 must reproduce the input exactly, first rendered in 512-frame blocks and then in
    // place as a single 4096-frame block.
    p->dispatch(vst::kOpSetProgram, 0, 0);
    EXPECT_EQ(qvtest::render(*p, in, 512), in);
    Channels io = in;
    p->processInPlace(io, 4096);
    EXPECT_EQ(io, in);

    // Program 2 must flip the sign of every sample exactly; ASSERT stops at the first mismatch.
    p->dispatch(vst::kOpSetProgram, 0, 2);
    const Channels negated = qvtest::render(*p, in, 512);
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < in[0].size(); ++i) ASSERT_EQ(negated[ch][i], -in[ch][i]) << i;
    }

    p->dispatch(vst::kOpSetProgram, 0, 1);
    // 0.320 ms at 48 kHz is 0.32 x 48 = 15.36 samples, so an impulse splits between samples 15 and
    // 16 with weights 1 - 0.36 = 0.64 and 0.36.
    EXPECT_EQ(p->parameterDisplay(1), "0.320");
    Channels impulse(2, std::vector<float>(64, 0.0f));
    impulse[0][0] = 1.0f;
    // The right impulse is half the left, so the right output must be half the left output, which
    // checks that each channel is delayed on its own and linearly.
    impulse[1][0] = 0.5f;
    const Channels delayed = qvtest::render(*p, impulse, 64);
    for (size_t i = 0; i < 64; ++i) {
        const double expected = i == 15 ? 0.64 : (i == 16 ? 0.36 : 0.0);
        EXPECT_NEAR(delayed[0][i], expected, 1e-4) << i;
        EXPECT_NEAR(delayed[1][i], 0.5 * expected, 1e-4) << i;
    }

    // Delay at its maximum; even then the reported initialDelay stays 0, so the delay is not
    // announced to the host as latency.
    p->setParameter(1, 1.0f);  // 20 ms
    qvtest::render(*p, in, 512);
    EXPECT_EQ(p->effect()->initialDelay, 0);
}

// Delay 0, Invert and Mix 50 cancel; 20 ms at 44.1 kHz is sample 882.
TEST(NutmegTansy, TansyCancelsAndDelaysTwentyMilliseconds) {
    auto p = qvtest::openRunning("QV-Tansy", 44100.0f, 256);
    ASSERT_TRUE(p);
    // Polarity with Mix at 50 gives half the dry signal plus half its negation, which must sum to
    // exactly 0.0.
    p->dispatch(vst::kOpSetProgram, 0, 2);
    p->setParameter(5, 0.5f);  // Mix 50
    p->resume();               // no glide
    const Channels silent = qvtest::render(*p, noiseChannels(2048), 256);
    for (const auto& ch : silent) {
        for (float y : ch) ASSERT_EQ(y, 0.0f);
    }

    // Back to Neutral with Delay at 20 ms: 0.02 x 44100 = 882 is a whole number of samples, so the
    // impulse lands intact at frame 882 with nothing spread to its neighbours.
    p->dispatch(vst::kOpSetProgram, 0, 0);
    p->setParameter(1, 1.0f);
    p->resume();
    Channels impulse(2, std::vector<float>(1024, 0.0f));
    impulse[0][0] = impulse[1][0] = 1.0f;
    const Channels out = qvtest::render(*p, impulse, 256);
    // Only the left channel is checked here.
    for (size_t i = 0; i < 1024; ++i) EXPECT_NEAR(out[0][i], i == 882 ? 1.0 : 0.0, 1e-4) << i;
}

}  // namespace
