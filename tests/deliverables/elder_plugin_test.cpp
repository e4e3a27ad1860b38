// QV-Elder loaded the way a host loads it: parameter table and programs, the
// one-frame delay of every path, residue and mix, the "Quiet Gaps" expander
// through the channel-strip stage, and the rates the stage refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "param_table.h"
#include "smoother_law.h"
#include "test_host.h"
#include "test_signals.h"

namespace vst = kiv::vst;
using qvtest::Channels;
using qvtest::Instance;

namespace {

constexpr double kPi = 3.14159265358979323846;

enum Param { kOutput, kClickSens, kHum, kHumDepth, kLowCut, kHighCut, kGateDial, kGateRange, kGateRelease, kCleanup, kMix, kResidue, kBypass };
enum Program { kNeutral, kVinyl50, kVinyl60, kQuietGaps };

paramtable::Row row(const char* id, const char* name, const char* label, const char* defaultText, float normalized,
                    std::vector<std::string> texts, const char* textAtHalf = nullptr) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .normalized = normalized,
            .texts = std::move(texts), .textAtHalf = textAtHalf};
}

Channels noiseIn(size_t frames, float amplitude = 0.5f) {
    return {testsignal::noise(frames, amplitude, 41), testsignal::noise(frames, amplitude, 42)};
}

void expectDelayedExactly(const Channels& out, const Channels& in) {
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(out[ch][0], 0.0f);
        for (size_t i = 1; i < in[ch].size(); ++i) ASSERT_EQ(out[ch][i], in[ch][i - 1]) << ch << ", frame " << i;
    }
}

std::unique_ptr<Instance> running(float rate, int program = kNeutral, int block = 512) {
    auto p = qvtest::openRunning("QV-Elder", rate, block);
    if (p) p->dispatch(vst::kOpSetProgram, 0, program);
    return p;
}

TEST(Elder, ParameterTableAndPrograms) {
    auto p = qvtest::openDeliverable("QV-Elder");
    ASSERT_TRUE(p);
    paramtable::expectParameterTable(
        *p, {row("output_db", "Output", "dB", "0.0", 0.8f, {"6.0"}, "-9.0"),
             row("click_sensitivity", "Click Sens", "%", "0", 0.0f, {"100"}, "50"),
             row("hum_mode", "Hum", "", "Off", 0.0f, {"Off", "50 Hz", "60 Hz"}),
             row("hum_depth", "Hum Depth", "%", "100", 1.0f, {"100"}, "50"),
             row("low_cut_hz", "Low Cut", "Hz", "20", 0.0f, {"150"}, "55"),            // sqrt(20 x 150)
             row("high_cut_hz", "High Cut", "Hz", "16000", 1.0f, {"16000"}, "6928"),  // sqrt(3000 x 16000)
             row("gate_dial", "Gate Dial", "", "-30.0", 0.0f, {"10.0"}, "-10.0"),
             row("gate_range", "Gate Range", "", "0.0", 0.0f, {"24.0"}, "12.0"),
             row("gate_release_ms", "Gate Release", "ms", "100", 0.0f, {"2000"}, "447"),  // sqrt(100 x 2000)
             row("cleanup_on", "Cleanup", "", "Off", 0.0f, {"Off", "On"}),
             row("mix_pct", "Mix", "%", "100", 1.0f, {"100"}, "50"),
             row("residue", "Residue", "", "Off", 0.0f, {"Off", "On"}),
             row("bypass", "Bypass", "", "Off", 0.0f, {"Off", "On"})});
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 0);  // Bypass is a parameter, not the host's

    // Normalised values: Output (0 + 24) / 30; Low Cut 30 Hz ln 1.5 / ln 7.5;
    // High Cut 12 kHz ln 4 / ln (16 / 3); Gate Range 8 / 24; Hum 50 Hz 1/2.
    const float lowCut30 = static_cast<float>(std::log(1.5) / std::log(7.5));
    const float highCut12k = static_cast<float>(std::log(4.0) / std::log(16.0 / 3.0));
    const std::vector<std::pair<const char*, std::vector<float>>> programs = {
        {"Neutral", {0.8f, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
        {"Vinyl 50", {0.8f, 0.65f, 0.5f, 1, lowCut30, 1, 0, 0, 0, 1, 1, 0, 0}},
        {"Vinyl 60", {0.8f, 0.65f, 1, 1, lowCut30, 1, 0, 0, 0, 1, 1, 0, 0}},
        {"Quiet Gaps", {0.8f, 0, 0, 1, lowCut30, highCut12k, 0, 1.0f / 3.0f, 0, 1, 1, 0, 0}},
    };
    ASSERT_EQ(p->effect()->numPrograms, 4);
    for (size_t k = 0; k < programs.size(); ++k) {
        SCOPED_TRACE(programs[k].first);
        EXPECT_EQ(p->textQuery(vst::kOpGetProgramNameIndexed, static_cast<int32_t>(k)), programs[k].first);
        p->dispatch(vst::kOpSetProgram, 0, static_cast<intptr_t>(k));
        EXPECT_EQ(p->programName(), programs[k].first);
        for (int i = 0; i < 13; ++i) EXPECT_NEAR(p->getParameter(i), programs[k].second[static_cast<size_t>(i)], 1e-6) << i;
    }
}

// The defaults give the input one frame late at every rate the stage takes,
// whatever the host's block; so does Mix 0 with the repair, the notches and
// the cleanup all on ("Vinyl 60"): the delayed raw input.
TEST(Elder, DefaultsAndMixZeroGiveTheInputOneFrameLate) {
    const Channels in = noiseIn(6000);
    for (float rate : {8000.0f, 48000.0f, 384000.0f}) {
        for (int block : {1, 64, 4096}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block);
            auto p = running(rate, kNeutral, 4096);
            ASSERT_TRUE(p);
            expectDelayedExactly(qvtest::render(*p, in, block), in);
        }
        auto dry = running(rate, kVinyl60);
        dry->setParameter(kMix, 0.0f);
        expectDelayedExactly(qvtest::render(*dry, in, 512), in);
    }
}

// Residue with Cleanup off, Hum Off and Click Sens 0: the cleaned signal is
// the raw one, and what it removed is silence, exactly.
TEST(Elder, ResidueWithNothingOnIsSilence) {
    auto p = running(48000.0f);
    p->setParameter(kResidue, 1.0f);
    const Channels out = qvtest::render(*p, noiseIn(4000), 256);
    for (const auto& channel : out) {
        for (size_t i = 0; i < channel.size(); ++i) ASSERT_EQ(channel[i], 0.0f) << i;
    }
}

// Bypass gives the delayed input times the output gain: -6 dB is 0.501187.
TEST(Elder, BypassWithOutputGain) {
    auto p = running(48000.0f, kVinyl60);
    p->setParameter(kBypass, 1.0f);
    p->setParameter(kOutput, 0.6f);  // -24 + 0.6 x 30 = -6 dB
    const Channels in = noiseIn(20000);
    const Channels out = qvtest::render(*p, in, 512);
    const double g = std::pow(10.0, -6.0 / 20.0);
    // The values glide 10 ms from the program's; after 200 ms (20 time
    // constants) they are there.
    for (int ch = 0; ch < 2; ++ch) {
        for (size_t i = 10000; i < in[ch].size(); ++i) ASSERT_NEAR(out[ch][i], g * in[ch][i - 1], 2e-6) << i;
    }
}

// Cleanup, Mix, Residue, Bypass and the output gain glide with the
// smoothers: a value moved between blocks is used at frame j after the move
// as to + (from - to) (1 - k)^(j + 1), k = 1 - e^(-1/480) at 48 kHz, the gain
// in the linear domain. With Click Sens 0 and Hum Off the stage's input is
// raw, the input one frame late; the stage's output (a low-pass at 3 kHz)
// comes from an instance with Cleanup on, which passes it as it is.
TEST(Elder, CleanupMixResidueBypassAndOutputGlide) {
    enum Law { kCleanupLaw, kMixLaw, kResidueLaw, kBypassLaw, kOutputLaw };
    struct Case {
        const char* name;
        int param;
        float from, to;  // normalised
        double plainFrom, plainTo;
        Law law;
    };
    const Case cases[] = {
        {"Cleanup", kCleanup, 0.0f, 1.0f, 0, 1, kCleanupLaw},
        {"Mix", kMix, 1.0f, 0.0f, 100, 0, kMixLaw},
        {"Residue", kResidue, 0.0f, 1.0f, 0, 1, kResidueLaw},
        {"Bypass", kBypass, 0.0f, 1.0f, 0, 1, kBypassLaw},
        {"Output", kOutput, 0.8f, 0.4f, 1.0, std::pow(10.0, -12.0 / 20.0), kOutputLaw},
    };
    constexpr int kBlock = 256;
    constexpr size_t kSwitch = 8 * kBlock;
    const Channels in = noiseIn(kSwitch + 2400);
    const double k = smootherShare(48000.0);
    const auto setUp = [](Instance& p) {
        p.setParameter(kHighCut, 0.0f);  // 3000 Hz
        p.setParameter(kCleanup, 1.0f);
    };
    auto cleaned = running(48000.0f, kNeutral, kBlock);
    ASSERT_TRUE(cleaned);
    setUp(*cleaned);
    cleaned->suspend();  // the values apply at the resume, without a glide
    cleaned->resume();
    const Channels strip = qvtest::render(*cleaned, in, kBlock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = running(48000.0f, kNeutral, kBlock);
        ASSERT_TRUE(p);
        setUp(*p);
        p->setParameter(c.param, c.from);
        p->suspend();
        p->resume();
        const auto [head, tail] = splitAt(in, kSwitch);
        qvtest::render(*p, head, kBlock);
        p->setParameter(c.param, c.to);
        const Channels y = qvtest::render(*p, tail, kBlock);
        int audible = 0;
        for (int ch = 0; ch < 2; ++ch) {
            for (size_t j = 0; j < tail[ch].size(); ++j) {
                const double v = glidedValue(c.plainFrom, c.plainTo, k, j);
                const double raw = in[ch][kSwitch + j - 1], K = strip[ch][kSwitch + j];
                double expected = K;
                switch (c.law) {
                    case kCleanupLaw: expected = raw + v * (K - raw); break;
                    case kMixLaw: expected = raw + 0.01 * v * (K - raw); break;
                    case kResidueLaw: expected = K + v * ((raw - K) - K); break;
                    case kBypassLaw: expected = K + v * (raw - K); break;
                    case kOutputLaw: expected = v * K; break;
                }
                ASSERT_NEAR(y[ch][j], expected, 2e-6) << ch << " " << j;
                if (std::fabs(K - raw) > 0.05) ++audible;
            }
        }
        EXPECT_GT(audible, 1000);  // the stage changes the signal through the glide
    }
}

// "Quiet Gaps" expands downward below the open threshold -57 dB of Gate Dial
// -30, once the level has fallen below the close threshold -65 dB and the hold
// (15.90 ms at Gate Release 100, 763 frames at 48 kHz) has passed: by the
// distance below -57 dB, at most 8 x 1.23 = 9.84 dB. Its gain is the ratio of
// the output to that of the same program with Gate Range 0, after a 3 kHz
// tone at -20 dB and then quieter ones (2 s: 11 release time constants of
// 181 ms).
TEST(Elder, QuietGapsExpandsBelowTheThresholdAfterTheHold) {
    const float fs = 48000.0f;
    const size_t loud = 24000, quiet = 96000;
    struct Case {
        std::vector<double> levelsDb;  // quiet segments after the loud one
        double attenuationDb;          // at the end of the last
    };
    const Case cases[] = {
        {{-90}, 9.84},       // closed; 33 dB below the threshold, held at the range
        {{-66}, 9.0},        // below -65: closed, 9 dB below -57
        {{-60}, 0.0},        // above -65: still open
        {{-90, -60}, 3.0},   // closed, and -60 does not reach -57 to open it again
        {{-90, -56}, 0.0},   // -56 opens it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levelsDb.back() << " dB after " << c.levelsDb.size() << " segments");
        const size_t frames = loud + quiet * c.levelsDb.size();
        Channels in(2, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            const double amplitude = i < loud ? 0.1 : std::pow(10.0, c.levelsDb[(i - loud) / quiet] / 20.0);
            in[0][i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * static_cast<double>(i % 16) / 16.0));
            in[1][i] = -in[0][i];
        }
        auto gated = running(fs, kQuietGaps);
        auto open = running(fs, kQuietGaps);
        open->setParameter(kGateRange, 0.0f);  // a stage control: no glide
        const Channels y = qvtest::render(*gated, in, 512);
        const Channels reference = qvtest::render(*open, in, 512);
        auto gainDb = [&](size_t from, size_t to) {
            double e = 0.0, r = 0.0;
            for (size_t i = from; i < to; ++i) {
                e += static_cast<double>(y[0][i]) * y[0][i];
                r += static_cast<double>(reference[0][i]) * reference[0][i];
            }
            return 10.0 * std::log10(e / r);
        };
        EXPECT_NEAR(gainDb(frames - 9600, frames), -c.attenuationDb, c.attenuationDb == 9.84 ? 0.01 : 0.25);
        EXPECT_GE(gainDb(frames - 9600, frames), -9.84 - 1e-3);
        for (size_t i = 0; i < frames; ++i) ASSERT_EQ(y[1][i], -y[0][i]) << i;  // one gain for both channels

        if (c.levelsDb.front() == -90) {
            // From -20 dB the 6 ms peak decay (e^(-1/288) per frame) takes
            // 288 ln(0.1 / 10^(-65/20)) = 1492 frames to reach -65 dB; the
            // hold adds 763. Until then the gain is 1; soon after it falls.
            for (size_t i = loud; i < loud + 2150; ++i) ASSERT_NEAR(y[0][i], reference[0][i], 1e-6) << i - loud;
            EXPECT_LT(gainDb(loud + 2400, loud + 2600), -0.05);
        }
    }
}

// Outside 8 to 384 kHz the strip cannot be prepared: its slot passes the
// signal through, so "Quiet Gaps" with the filters at their strongest gives
// the repaired and notched input (here the input one frame late), and
// nothing reaches standard error. Inside the range the same settings filter.
// A rate of 0 prepares nothing: the outputs stay silent.
TEST(Elder, RatesTheStageRefusesPassItsSlotThrough) {
    const Channels in = noiseIn(8000);
    struct Case {
        float rate;
        bool stageRuns;
    };
    for (const Case& c : {Case{7999.0f, false}, Case{8000.0f, true}, Case{384000.0f, true}, Case{384001.0f, false}}) {
        SCOPED_TRACE(c.rate);
        std::FILE* captured = std::tmpfile();
        ASSERT_NE(captured, nullptr);
        std::fflush(stderr);
        const int saved = ::dup(2);
        ::dup2(::fileno(captured), 2);
        Channels out;
        {
            auto p = running(c.rate, kQuietGaps);
            p->setParameter(kLowCut, 1.0f);
            p->setParameter(kHighCut, 0.0f);
            out = qvtest::render(*p, in, 512);
        }
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        EXPECT_EQ(std::ftell(captured), 0L) << "written to standard error";
        std::fclose(captured);
        if (c.stageRuns) {
            double diff = 0.0;
            for (size_t i = 1; i < in[0].size(); ++i) diff = std::max(diff, std::fabs(static_cast<double>(out[0][i]) - in[0][i - 1]));
            EXPECT_GT(diff, 0.1) << "the stage filters";
        } else {
            expectDelayedExactly(out, in);
        }
    }
    auto zero = running(0.0f);
    ASSERT_TRUE(zero);
    for (const auto& channel : qvtest::render(*zero, in, 512)) {
        for (float x : channel) ASSERT_EQ(x, 0.0f);
    }
}

// A host block longer than the prepared size runs as sub-blocks of that size,
// with the same result as one prepared for the whole block.
TEST(Elder, LongHostBlocksRunAsSubBlocks) {
    Channels in = noiseIn(10000, 0.3f);
    for (size_t i = 77; i < in[0].size(); i += 501) in[0][i] = in[1][i] = 1.2f;  // clicks
    auto whole = running(44100.0f, kVinyl60, 1000);
    auto cut = running(44100.0f, kVinyl60, 64);
    for (auto* p : {whole.get(), cut.get()}) {
        p->setParameter(kGateRange, 0.5f);
        p->setParameter(kMix, 0.7f);
    }
    const Channels expected = qvtest::render(*whole, in, 1000);
    const Channels out = qvtest::render(*cut, in, 1000);
    EXPECT_EQ(out, expected);
}

}  // namespace
