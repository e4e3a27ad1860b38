// QV-Cedar loaded the way a host loads it: its parameters and the knob texts
// of every algorithm, the engine it runs with the knobs mapped, the refused
// rates, the knob reset on a Type change from the audio thread, and the
// Manual counter. The sound the tests expect comes from the engine itself,
// run beside the plug-in with the settings the knobs stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cedar/cedar_engine.h"
#include "param_table.h"
#include "test_host.h"
#include "test_signals.h"

using namespace qv;
using qvtest::Channels;

namespace {

// Parameter indexes in the order of the table rows below: Type 0 through Manual 5, then P1 at 6,
// so kP1 + k reaches P10 at 15 for k up to 9.
enum : int32_t { kType, kEffect, kWet, kDirect, kLink, kManual, kP1, kP2, kP3 };
// Type choices used below: 51 is the last of the 52 choices, ROTARY SPEAKER, and 19 is the
// default, REVERB>BIG HALL.
constexpr int kRotaryChoice = 51, kBigHallChoice = 19;

// Tests that render audio open at 44100 Hz by default, the rate engineRender creates its engine
// at; other rates are passed only to check that the engine is not run.
std::unique_ptr<qvtest::Instance> open(float rate = 44100.0f, int block = 256) {
    return qvtest::openRunning("QV-Cedar", rate, block);
}

// Maps a choice 0..51 onto Type's 0..1 range in 51 steps, so choice 51 lands exactly on 1 and the
// default choice 19 gives 19/51, about 0.3725.
float typeValue(int choice) { return static_cast<float>(choice) / 51.0f; }

// Builds the text the plug-in is expected to show for a knob: the parameter's own name, a space,
// then the engine's formatting of the value, for example "Delay" and "126ms".
std::string valueText(const CedarAlgorithmParam& p, int value) {
    char text[32];
    cedar_format_value(text, sizeof text, &p, value);
    return std::string(p.name) + " " + text;
}

// Left and right come from testsignal::noise calls that differ only in their last argument.
Channels stereoNoise(size_t n) { return {testsignal::noise(n, 0.5f, 5), testsignal::noise(n, 0.5f, 9)}; }

// The engine alone over the same host blocks, with per-block settings.
Channels engineRender(const Channels& in, int block, const std::vector<CedarSettings>& perBlock) {
    // The engine is created at 44100 Hz only, matching open()'s default rate; each call creates
    // its own engine and frees it before returning.
    CedarEngine* e = cedar_engine_create(44100);
    Channels out(2, std::vector<float>(in[0].size()));
    size_t b = 0;
    // Blocks of `block` frames, the last one holding the remainder: 3000 frames at 256 give eleven
    // full blocks and one of 184. b counts blocks to pick their settings.
    for (size_t at = 0; at < in[0].size(); at += static_cast<size_t>(block), ++b) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), in[0].size() - at));
        // Settings for block b; past the end of perBlock the last entry is reused, so a
        // single-entry vector applies to every block.
        e->process(in[0].data() + at, in[1].data() + at, out[0].data() + at, out[1].data() + at, n,
                   &perBlock[std::min(b, perBlock.size() - 1)]);
    }
    cedar_engine_free(e);
    return out;
}

// Compares both channels sample by sample with a tolerance of 1e-6 scaled by 1 + |want|, e.g.
// 1.5e-6 around 0.5; the first mismatch ends the comparison, reporting its channel and frame. got
// sets the length, so want must be at least as long.
void expectClose(const Channels& got, const Channels& want) {
    for (int c = 0; c < 2; ++c) {
        for (size_t i = 0; i < got[c].size(); ++i) {
            ASSERT_NEAR(got[c][i], want[c][i], 1e-6f * (1.0f + std::fabs(want[c][i]))) << "channel " << c << " frame " << i;
        }
    }
}

// Runs one block of a constant 0.1 on both channels and discards the output; tests use it to take
// the plug-in past a block boundary, where a Type change made on the audio thread takes effect.
void processOneBlock(qvtest::Instance& p, int frames = 64) {
    Channels in(2, std::vector<float>(static_cast<size_t>(frames), 0.1f)), out(2, std::vector<float>(static_cast<size_t>(frames)));
    p.processSeparate(in, out, frames);
}

}  // namespace

TEST(Cedar, ParameterTable) {
    auto p = qvtest::openDeliverable("QV-Cedar");
    ASSERT_TRUE(p);
    // The default algorithm is REVERB>BIG HALL; each knob reads its parameter at the top.
    const std::vector<paramtable::Row> rows = {
        {"type", "Type", "", "REVERB>BIG HALL", 19.0f / 51, 19},
        {"on", "Effect", "", "On", 1, 1},
        {"wet", "Wet", "%", "20", 0.2f, 20, {"100"}, "50"},
        {"direct", "Direct", "", "Off", 0, 0},
        {"link", "Stereo Link", "", "Off", 0, 0},
        {"manual", "Manual", "", "Off", 0, 0},
        {"p1", "P1", "", "Pre-delay 30ms", 0.5f, 50, {"Pre-delay 100ms"}},
        {"p2", "P2", "", "Time 3.0s", 0.5f, 50, {"Time 10.0s"}},
        {"p3", "P3", "", "Diffuse 100", 0.5f, 50, {"Diffuse 127"}},
        {"p4", "P4", "", "HF damp 6.0kHz", 0.5f, 50, {"HF damp 20.0kHz"}},
        {"p5", "P5", "", "Near 40", 0.5f, 50, {"Near 127"}},
        {"p6", "P6", "", "Width 127", 0.5f, 50, {"Width 127"}},
        {"p7", "P7", "", "--", 0.5f, 50, {"--"}},
        {"p8", "P8", "", "--", 0.5f, 50, {"--"}},
        {"p9", "P9", "", "--", 0.5f, 50, {"--"}},
        {"p10", "P10", "", "--", 0.5f, 50, {"--"}},
    };
    // The P7..P10 rows read "--" because BIG HALL has six parameters, and a knob past an
    // algorithm's count shows "--".
    paramtable::expectParameterTable(*p, rows);
    EXPECT_EQ(p->effectName(), "QV-Cedar");
    // A single program, named Default.
    EXPECT_EQ(p->effect()->numPrograms, 1);
    EXPECT_EQ(p->programName(), "Default");
}

TEST(Cedar, TypeListsTheAlgorithmsInTypeOrder) {
    auto p = qvtest::openDeliverable("QV-Cedar");
    ASSERT_TRUE(p);
    // Names written out by hand: the full loop below compares against the tables themselves, so
    // these literal names anchor it.
    const std::pair<int, const char*> spots[] = {{0, "CHORUS>MONO"},  {11, "DELAY>MONO"},     {17, "TAPE ECHO"},
                                                 {36, "CHORUS+DELAY"}, {42, "DIGITAL EQ"},    {49, "WAH>AUTOWAH"},
                                                 {51, "ROTARY SPEAKER"}};
    for (const auto& [choice, name] : spots) {
        p->setParameter(kType, typeValue(choice));
        EXPECT_EQ(p->parameterDisplay(kType), name);
    }
    // Type order differs from the engine's table: cedar_type_order maps a choice to an algorithm
    // index, e.g. choice 19 to algorithm 31 and choice 51 to 48, as later tests use.
    for (int choice = 0; choice < 52; ++choice) {
        p->setParameter(kType, typeValue(choice));
        EXPECT_EQ(p->parameterDisplay(kType), cedar_algorithms[cedar_type_order[choice]].name);
    }
}

TEST(Cedar, KnobEndsAndCentreGiveMinDefaultAndMaxOfEveryParameter) {
    auto p = qvtest::openDeliverable("QV-Cedar");
    ASSERT_TRUE(p);
    for (int choice = 0; choice < 52; ++choice) {
        p->setParameter(kType, typeValue(choice));
        // Knobs beyond a.count show "--" whatever their value; the rest show the minimum at 0, the
        // default at 0.5 and the maximum at 1.
        const CedarAlgorithm& a = cedar_algorithms[cedar_type_order[choice]];
        SCOPED_TRACE(a.name);
        for (int k = 0; k < 10; ++k) {
            // pick chooses which of min, default and max the knob position stands for.
            for (const auto& [knob, pick] : {std::pair{0.0f, 0}, std::pair{0.5f, 1}, std::pair{1.0f, 2}}) {
                p->setParameter(kP1 + k, knob);
                if (k >= a.count) {
                    EXPECT_EQ(p->parameterDisplay(kP1 + k), "--");
                    continue;
                }
                const CedarAlgorithmParam& q = a.params[k];
                EXPECT_EQ(p->parameterDisplay(kP1 + k), valueText(q, pick == 0 ? q.min : (pick == 1 ? q.def : q.max)));
            }
        }
    }
}

TEST(Cedar, KnobHalvesAreLinearAndRoundAwayFromZero) {
    auto p = qvtest::openDeliverable("QV-Cedar");
    ASSERT_TRUE(p);
    struct Case {
        int choice, knob;
        float at;
        const char* text;
    };
    // Knob 0.25 lies halfway from the minimum to the default and 0.75 halfway from the default to
    // the maximum: Threshold gives -20 - 0.5 * 40 = -40 and -20 + 0.5 * 20 = -10. Halves round
    // away from zero, so 88.5 shows 89 and -7.5 shows -8.
    const Case cases[] = {
        {39, 0, 0.25f, "Threshold -40dB"},  // COMPRESSOR/LIMITER -60..0, default -20
        {39, 0, 0.75f, "Threshold -10dB"},
        {12, 0, 0.75f, "Delay 89"},         // DELAY>MULTITAP 1..127, default 50: 88.5
        {12, 3, 0.25f, "Slope -8"},         // -10..10, default -5: -7.5
        {11, 0, 0.25f, "Delay 126ms"},      // DELAY>MONO 1..1500, default 250: 125.5
        {46, 0, 0.25f, "Left -6.53"},       // PITCH SHIFTER -1299..1299, default -7: -653
    };
    for (const Case& c : cases) {
        // Type is set before the knob so the knob is read against that algorithm's range.
        p->setParameter(kType, typeValue(c.choice));
        p->setParameter(kP1 + c.knob, c.at);
        EXPECT_EQ(p->parameterDisplay(kP1 + c.knob), c.text);
    }
}

TEST(Cedar, DigitalEqShowsTenKnobsAndAutowahThree) {
    auto p = qvtest::openDeliverable("QV-Cedar");
    ASSERT_TRUE(p);
    // With the knobs still at their opening 0.5, DIGITAL EQ shows all ten defaults; WAH>AUTOWAH
    // then uses three and shows "--" for the rest.
    p->setParameter(kType, typeValue(42));
    const char* eq[] = {"1 Freq 100Hz", "1 Gain 0dB", "1 Q 1.0",     "2 Freq 1.0kHz", "2 Gain 0dB",
                        "2 Q 1.0",      "3 Freq 8.0kHz", "3 Gain 0dB", "3 Q 1.0",      "Output 0dB"};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(p->parameterDisplay(kP1 + k), eq[k]);
    p->setParameter(kType, typeValue(49));
    const char* wah[] = {"Rate 2.0Hz", "Depth 80", "Resonance 80", "--", "--", "--", "--", "--", "--", "--"};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(p->parameterDisplay(kP1 + k), wah[k]);
}

TEST(Cedar, RunsTheEngineWithTheKnobsMapped) {
    // Plug-in and engine side by side: the switches, Wet, and the knobs
    // mapped onto each algorithm's own ranges.
    struct Case {
        int choice;
        float knobs[3];  // P1..P3; the rest at the centre
        float effect, wet, direct, link;
    };
    const Case cases[] = {
        {11, {0.25f, 1.0f, 0.0f}, 1, 1.0f, 0, 0},   // DELAY>MONO: Delay 126 ms, Feedback 127, HFdamp 20 Hz
        {15, {0.1f, 0.9f, 0.5f}, 1, 0.5f, 1, 1},    // DELAY>STEREO, linked, Direct on
        {19, {0.5f, 0.5f, 0.5f}, 0, 0.7f, 0, 0},    // BIG HALL, Effect off
        {39, {0.2f, 0.6f, 0.8f}, 1, 0.8f, 0, 1},    // COMPRESSOR/LIMITER
        {46, {0.0f, 0.3f, 1.0f}, 1, 1.0f, 0, 0},    // PITCH SHIFTER
        {3, {0.8f, 0.2f, 0.5f}, 1, 0.6f, 1, 0},     // FLANGER>MONO
    };
    // The same 3000 frames feed every case, and each case opens a fresh plug-in so no state
    // carries over between them.
    const Channels in = stereoNoise(3000);
    for (const Case& c : cases) {
        const int algorithm = cedar_type_order[c.choice];
        const CedarAlgorithm& a = cedar_algorithms[algorithm];
        auto p = open();
        ASSERT_TRUE(p);
        // Sets the plug-in's switches from the case; below they are mirrored into CedarSettings
        // the way the plug-in is expected to map them.
        p->setParameter(kType, typeValue(c.choice));
        p->setParameter(kEffect, c.effect);
        p->setParameter(kWet, c.wet);
        p->setParameter(kDirect, c.direct);
        p->setParameter(kLink, c.link);
        CedarSettings s;
        s.algorithm = algorithm;
        // Switches count as on at 0.5 and above; Wet becomes a whole percentage, e.g. 0.7 gives
        // 70.
        s.effectOn = c.effect >= 0.5f;
        s.wet = static_cast<int>(std::lround(c.wet * 100));
        s.direct = c.direct >= 0.5f;
        s.stereoLink = c.link >= 0.5f;
        // Only the algorithm's own knobs are set and mapped; knobs past a.count stay at their
        // centre in the plug-in and unset in s.
        for (int k = 0; k < a.count; ++k) {
            const float knob = k < 3 ? c.knobs[k] : 0.5f;
            p->setParameter(kP1 + k, knob);
            // Centre the default, ends min and max, linear halves, rounded away from zero.
            const CedarAlgorithmParam& q = a.params[k];
            // l runs from -1 at knob 0 through 0 at the centre to 1 at knob 1; negative l scales
            // the span below the default, positive the span above. DELAY>MONO's Delay at 0.25: l =
            // -0.5, 250 - 0.5 * 249 = 125.5, which std::round takes to 126.
            const double l = (knob * 100.0 - 50.0) / 50.0;
            s.values[k] = static_cast<float>(std::round(q.def + l * (l < 0 ? q.def - q.min : q.max - q.def)));
        }
        // Pins the mapping itself, so the matching renders are not the only check on it.
        if (c.choice == 11) {
            EXPECT_EQ(s.values[0], 126.0f);  // 125.5
        }
        // Both sides run in 256-frame blocks, the engine with the same settings for every block.
        expectClose(qvtest::render(*p, in, 256), engineRender(in, 256, {s}));
    }
}

TEST(Cedar, OtherRatesGiveSilenceInPlaceOrNot) {
    const Channels in = stereoNoise(1024);
    // At each rate other than the engine's, the output is all zeros even with Wet 0, rather than
    // the dry input.
    for (const float rate : {48000.0f, 22050.0f, 96000.0f}) {
        auto p = open(rate);
        ASSERT_TRUE(p);
        p->setParameter(kWet, 0.0f);
        const Channels out = qvtest::render(*p, in, 256);
        for (int c = 0; c < 2; ++c)
            for (const float x : out[c]) ASSERT_EQ(x, 0.0f) << rate;
        // In place the outputs overwrite the inputs, so zeros here show the plug-in wrote silence
        // over the buffer instead of leaving the input there.
        Channels io = in;
        p->processInPlace(io, 1024);
        for (int c = 0; c < 2; ++c)
            for (const float x : io[c]) ASSERT_EQ(x, 0.0f) << rate << " in place";
    }
    // 44100.4 rounds to the engine's rate: Wet 0 is the input itself.
    auto p = open(44100.4f);
    p->setParameter(kWet, 0.0f);
    // Exact equality, not expectClose: the dry path must carry the input bit for bit.
    EXPECT_EQ(qvtest::render(*p, in, 256), in);
    // Back at 48 kHz the engine is gone again.
    p->setSampleRate(48000.0f);
    p->resume();
    const Channels out = qvtest::render(*p, in, 256);
    for (const float x : out[0]) ASSERT_EQ(x, 0.0f);
}

TEST(Cedar, TypeFromTheAudioThreadResetsTheKnobs) {
    auto p = open();
    ASSERT_TRUE(p);
    // Running a block first matters: a Type change before any block resets nothing, as the next
    // test shows.
    processOneBlock(*p);
    // Knobs at 0.0, 0.1, ..., 0.9 so each can be told apart from the 0.5 the reset sets.
    for (int k = 0; k < 10; ++k) p->setParameter(kP1 + k, 0.1f * static_cast<float>(k));
    processOneBlock(*p);
    // Clears the host's record of automations so only those the reset sends are counted.
    p->log().automates.clear();
    p->setParameter(kType, typeValue(11));  // this thread runs the blocks
    // The reset does not happen inside setParameter: the knobs keep their values until the next
    // block.
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(p->getParameter(kP1 + k), 0.1f * static_cast<float>(k), 1e-6f);
    processOneBlock(*p);
    // One automation per knob, P1 to P10 in index order, each to the centre 0.5.
    ASSERT_EQ(p->log().automates.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(p->getParameter(kP1 + k), 0.5f);
        EXPECT_EQ(p->log().automates[static_cast<size_t>(k)].index, kP1 + k);
        EXPECT_EQ(p->log().automates[static_cast<size_t>(k)].value, 0.5f);
    }
    // At the centre, P1 shows DELAY>MONO's default Delay.
    EXPECT_EQ(p->parameterDisplay(kP1), "Delay 250ms");
    // Once only, and the same Type again resets nothing.
    p->setParameter(kP2, 0.9f);
    processOneBlock(*p);
    p->setParameter(kType, typeValue(11));
    processOneBlock(*p);
    EXPECT_EQ(p->log().automates.size(), 10u);
    EXPECT_NEAR(p->getParameter(kP2), 0.9f, 1e-6f);
}

TEST(Cedar, TypeChangesThatLeaveTheKnobsAlone) {
    struct Case {
        const char* what;
        bool processFirst, fromOtherThread, knobAfter;
    };
    // Each case sets Type to DELAY>MONO and expects the Type to apply with no knob moved: set from
    // a thread other than the one running blocks, overridden by a knob set before the next block,
    // or set before any block has run.
    const Case cases[] = {
        {"from a control thread", true, true, false},
        {"followed by a knob before the next block", true, false, true},
        {"before the first block", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = open();
        ASSERT_TRUE(p);
        if (c.processFirst) processOneBlock(*p);
        p->setParameter(kP1, 0.2f);
        p->setParameter(kP3, 0.7f);
        // The thread is joined before any block runs, so only which thread made the change differs
        // from the audio-thread case.
        if (c.fromOtherThread) std::thread([&] { p->setParameter(kType, typeValue(11)); }).join();
        else p->setParameter(kType, typeValue(11));
        if (c.knobAfter) p->setParameter(kP3, 0.3f);
        // Two blocks, so a reset put off by one more block would also show.
        processOneBlock(*p);
        processOneBlock(*p);
        EXPECT_TRUE(p->log().automates.empty());
        EXPECT_NEAR(p->getParameter(kP1), 0.2f, 1e-6f);
        EXPECT_NEAR(p->getParameter(kP3), c.knobAfter ? 0.3f : 0.7f, 1e-6f);
        EXPECT_EQ(p->parameterDisplay(kType), "DELAY>MONO");
    }
    // A Type set on the audio thread and then reloaded through a resume is dropped.
    auto p = open();
    processOneBlock(*p);
    p->setParameter(kP1, 0.2f);
    p->setParameter(kType, typeValue(11));
    p->suspend();
    p->resume();
    processOneBlock(*p);
    EXPECT_TRUE(p->log().automates.empty());
}

TEST(Cedar, ManualCountsEveryChangeSeenByABlock) {
    // ROTARY SPEAKER flips its speed on each change of the engine's counter:
    // the plug-in must hand the engine 0, 1, 2 for on-then-off over two
    // blocks, and 0 throughout for on-and-off between two blocks.
    const Channels in = stereoNoise(256 * 6);
    // Reference settings for ROTARY SPEAKER, engine algorithm 48 (Type choice 51), at Wet 100 with
    // its six defaults; other fields keep CedarSettings' defaults.
    CedarSettings s;
    s.algorithm = 48;
    s.wet = 100;
    for (int k = 0; k < 6; ++k) s.values[k] = cedar_algorithms[48].params[k].def;
    // Turns a counter list into per-block settings: one copy of s per block, with manualCounter
    // set to that block's count.
    auto counters = [&](std::vector<std::uint32_t> c) {
        std::vector<CedarSettings> v;
        for (const std::uint32_t n : c) v.push_back(s), v.back().manualCounter = n;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<std::uint32_t> counter;
        bool toggleBetween;  // on and off again between blocks 2 and 3
    };
    // Manual on before block 1 and off before block 2 gives counts 0, 1, 2 and then 2 held; on and
    // off together before block 2 leave no change for a block to see, so the count stays 0.
    const Case cases[] = {{"on, then off", {0, 1, 2, 2, 2, 2}, false}, {"on and off unseen", {0, 0, 0, 0, 0, 0}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = open();
        ASSERT_TRUE(p);
        p->setParameter(kType, typeValue(kRotaryChoice));
        p->setParameter(kWet, 1.0f);
        Channels out(2, std::vector<float>(in[0].size()));
        // Six host blocks of 256 frames, with Manual changed between them; each block's output is
        // copied into its place in out.
        for (size_t b = 0; b < 6; ++b) {
            if (!c.toggleBetween && b == 1) p->setParameter(kManual, 1.0f);
            if (!c.toggleBetween && b == 2) p->setParameter(kManual, 0.0f);
            if (c.toggleBetween && b == 2) p->setParameter(kManual, 1.0f), p->setParameter(kManual, 0.0f);
            Channels blockIn(2), blockOut(2, std::vector<float>(256));
            for (int ch = 0; ch < 2; ++ch) blockIn[ch].assign(in[ch].begin() + static_cast<long>(b * 256), in[ch].begin() + static_cast<long>((b + 1) * 256));
            p->processSeparate(blockIn, blockOut, 256);
            for (int ch = 0; ch < 2; ++ch) std::copy(blockOut[ch].begin(), blockOut[ch].end(), out[ch].begin() + static_cast<long>(b * 256));
        }
        // engineRender also runs 256-frame blocks, so engine block b gets counter c.counter[b].
        expectClose(out, engineRender(in, 256, counters(c.counter)));
    }
}

TEST(Cedar, DefaultTypeIsTheBigHall) {
    auto p = open();
    ASSERT_TRUE(p);
    // Type opens at choice 19.
    EXPECT_EQ(p->getParameter(kType), typeValue(kBigHallChoice));
    // Wet 20, Direct off: 0.8 of the input, plus the hall's wet share.
    const Channels in = stereoNoise(2048);
    CedarSettings s;
    // BIG HALL is engine algorithm 31; only the algorithm and its six default values are set, so
    // the match also needs CedarSettings' own defaults to equal the plug-in's opening switches and
    // Wet.
    s.algorithm = 31;
    for (int k = 0; k < 6; ++k) s.values[k] = cedar_algorithms[31].params[k].def;
    expectClose(qvtest::render(*p, in, 256), engineRender(in, 256, {s}));
}
