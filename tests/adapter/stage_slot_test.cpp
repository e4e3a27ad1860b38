// qv::StageSlot and qv::StageChain over small stage modules: preparation and
// its two failure texts, one instance at a time, sub-blocks that fit the
// prepared size, and a mono host context.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "kiv/direct_plugin.h"
#include "qv/stage_chain.h"
#include "qv/stage_slot.h"

namespace {

namespace ladspa = qv::ladspa;

// What the stage modules saw; one test thread.
struct StageCalls {
    int instantiate = 0;
    int activate = 0;
    int cleanup = 0;
    int live = 0;  // instances not yet cleaned up
    unsigned long lastRate = 0;
    std::vector<unsigned long> runs;  // frames of every run
    float rightInputPeak = 0.0f;      // largest right input magnitude seen
};
StageCalls calls;

// The layout of a stage: four audio ports, then control inputs. The module
// multiplies by "Gain" and adds "Offset".
constexpr int kAudioIn = ladspa::kPortInput | ladspa::kPortAudio;
constexpr int kAudioOut = ladspa::kPortOutput | ladspa::kPortAudio;
constexpr int kControlIn = ladspa::kPortInput | ladspa::kPortControl;
constexpr int kBounded = ladspa::kHintBoundedBelow | ladspa::kHintBoundedAbove;
constexpr unsigned long kMostPorts = 129;  // one past the layout's limit

struct Ports {
    std::array<int, kMostPorts> kinds{};
    std::array<const char*, kMostPorts> names{};
    std::array<ladspa::RangeHint, kMostPorts> hints{};
    Ports() {
        kinds.fill(kControlIn);
        names.fill("Spare");
        hints.fill({kBounded | ladspa::kHintDefaultMaximum, 0.0f, 3.0f});
        kinds[0] = kinds[1] = kAudioIn;
        kinds[2] = kinds[3] = kAudioOut;
        names[0] = "Input L";
        names[1] = "Input R";
        names[2] = "Output L";
        names[3] = "Output R";
        names[4] = "Gain";
        hints[4] = {kBounded | ladspa::kHintDefault1, 0.0f, 4.0f};
        names[5] = "Offset";
        hints[5] = {kBounded | ladspa::kHintDefaultMiddle, -1.0f, 2.0f};
    }
};
const Ports ports;

struct Instance {
    float* port[kMostPorts];
};

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    ++calls.instantiate;
    calls.lastRate = rate;
    if (rate == 0) return nullptr;
    ++calls.live;
    return std::calloc(1, sizeof(Instance));
}
ladspa::Handle refuse(const ladspa::Descriptor*, unsigned long rate) {
    ++calls.instantiate;
    calls.lastRate = rate;
    return nullptr;
}
void connect(ladspa::Handle h, unsigned long port, float* data) {
    if (port < kMostPorts) static_cast<Instance*>(h)->port[port] = data;
}
void activate(ladspa::Handle) { ++calls.activate; }
void run(ladspa::Handle h, unsigned long frames) {
    float* const* p = static_cast<Instance*>(h)->port;
    calls.runs.push_back(frames);
    for (unsigned long i = 0; i < frames; ++i) calls.rightInputPeak = std::fmax(calls.rightInputPeak, std::fabs(p[1][i]));
    for (int ch = 0; ch < 2; ++ch) {
        for (unsigned long i = 0; i < frames; ++i) p[2 + ch][i] = p[ch][i] * *p[4] + *p[5];
    }
}
void cleanup(ladspa::Handle h) {
    ++calls.cleanup;
    --calls.live;
    std::free(h);
}

ladspa::Descriptor stage(unsigned long portCount, decltype(&instantiate) create = &instantiate) {
    return {0x5156F8, "stage", 0, "Stage", "Quill Varden", "Test", portCount, ports.kinds.data(),
            ports.names.data(), ports.hints.data(), nullptr, create, &connect, &activate, &run, nullptr,
            nullptr, nullptr, &cleanup};
}
const ladspa::Descriptor kStage = stage(6);
const ladspa::Descriptor kLargestStage = stage(128);
const ladspa::Descriptor kTooFewPorts = stage(3);
const ladspa::Descriptor kTooManyPorts = stage(kMostPorts);
const ladspa::Descriptor kRefusing = stage(6, &refuse);

struct Fresh {
    Fresh() { calls = StageCalls{}; }
};

TEST(StageSlot, PreparesAtTheRoundedRateWithHintDefaults) {
    Fresh fresh;
    qv::StageSlot slot(&kStage);
    EXPECT_FALSE(slot.ready());
    ASSERT_NE(slot.control("Gain"), nullptr);
    EXPECT_EQ(slot.control("Input L"), nullptr);  // audio, not a control
    EXPECT_EQ(slot.control("Missing"), nullptr);

    slot.prepare(44100.5);  // halves away from zero
    EXPECT_TRUE(slot.ready());
    EXPECT_EQ(slot.failure(), nullptr);
    EXPECT_EQ(calls.lastRate, 44101ul);
    EXPECT_EQ(calls.activate, 1);
    EXPECT_EQ(*slot.control("Gain"), 1.0f);    // default 1
    EXPECT_EQ(*slot.control("Offset"), 0.5f);  // middle of -1 .. 2

    // The values stay connected: a changed one reaches the next run.
    *slot.control("Gain") = 2.0f;
    *slot.control("Offset") = 0.0f;
    dsp::StereoBuffer pair;
    pair.assign(4);
    pair.left = {1, 2, 3, 4};
    slot.run(pair, 3);  // in place, the first 3 samples only
    EXPECT_EQ(pair.left, (std::vector<float>{2, 4, 6, 4}));
    slot.activate();
    EXPECT_EQ(calls.activate, 2);

    // The largest layout, 124 controls, prepares: every one at its default.
    qv::StageSlot largest(&kLargestStage);
    largest.prepare(48000.0);
    EXPECT_TRUE(largest.ready());
}

TEST(StageSlot, FailuresCarryTheirTexts) {
    struct Case {
        const ladspa::Descriptor* descriptor;
        double rate;
        const char* text;
        int instantiateCalls;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {&kTooFewPorts, 48000.0, qv::kStageLayoutFailure, 0},
        {&kTooManyPorts, 48000.0, qv::kStageLayoutFailure, 0},
        {nullptr, 48000.0, qv::kStageLayoutFailure, 0},
        {&kRefusing, 48000.0, qv::kStageAllocationFailure, 1},
        {&kStage, 0.4, qv::kStageAllocationFailure, 1},  // rounds to 0, which the module refuses
        {&kStage, 0.0, qv::kStageAllocationFailure, 0},
        {&kStage, -48000.0, qv::kStageAllocationFailure, 0},
        {&kStage, nan, qv::kStageAllocationFailure, 0},
        {&kStage, inf, qv::kStageAllocationFailure, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.descriptor ? c.descriptor->portCount : 0) << " ports at " << c.rate);
        Fresh fresh;
        qv::StageSlot slot(c.descriptor);
        std::string message;
        try {
            slot.prepare(c.rate);
        } catch (const qv::StageFailure& failure) {
            message = failure.what();
        }
        EXPECT_EQ(message, c.text);
        EXPECT_STREQ(slot.failure(), c.text);
        EXPECT_FALSE(slot.ready());
        EXPECT_EQ(calls.instantiate, c.instantiateCalls);
        EXPECT_EQ(calls.activate, 0);

        // Without an instance nothing runs and the pair stays as it was.
        dsp::StereoBuffer pair;
        pair.assign(2);
        pair.left = {0.25f, -0.5f};
        slot.run(pair, 2);
        slot.activate();
        EXPECT_TRUE(calls.runs.empty());
        EXPECT_EQ(pair.left, (std::vector<float>{0.25f, -0.5f}));
        EXPECT_EQ(calls.live, 0);
    }
}

TEST(StageSlot, PreparingAgainReleasesTheInstanceFirst) {
    Fresh fresh;
    {
        qv::StageSlot slot(&kStage);
        slot.prepare(48000.0);
        slot.prepare(96000.0);
        EXPECT_EQ(calls.instantiate, 2);
        EXPECT_EQ(calls.cleanup, 1);
        EXPECT_EQ(calls.live, 1);
        // A failed preparation still releases the old instance.
        EXPECT_THROW(slot.prepare(0.0), qv::StageFailure);
        EXPECT_EQ(calls.live, 0);
        slot.prepare(44100.0);
        EXPECT_EQ(calls.live, 1);
    }
    EXPECT_EQ(calls.live, 0);  // the destructor releases the last one
    EXPECT_EQ(calls.cleanup, 3);
}

// A one-stage chain the way the chain plug-ins frame their work: per
// sub-block, input to work, the stage in place, work to the outputs.
struct OneStageChain {
    qv::StageSlot stage;
    qv::StageChain chain;
    explicit OneStageChain(const ladspa::Descriptor* d) : stage(d) {}
    void prepare(double rate, int maxBlock) { chain.prepare(rate, maxBlock, {&stage}); }
    void process(const dsp::StereoChannels& io, int frames) {
        chain.forEachSubBlock(frames, [&](int offset, int n) {
            qv::StageChain::readInput(io, offset, n, chain.work);
            stage.run(chain.work, static_cast<std::size_t>(n));
            qv::StageChain::writeOutput(io, offset, n, chain.work);
        });
    }
};

TEST(StageChain, SubBlocksFitThePreparedSize) {
    struct Case {
        int maxBlock;
        int block;  // the prepared sub-block length
        int frames;
        std::vector<unsigned long> runs;
    };
    const Case cases[] = {
        {128, 128, 512, {128, 128, 128, 128}},
        {256, 256, 1000, {256, 256, 256, 232}},
        {256, 256, 100, {100}},
        {0, 1, 3, {1, 1, 1}},
        {-7, 1, 2, {1, 1}},
        {1 << 20, 8192, 20000, {8192, 8192, 3616}},  // the scratch is bounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames after a prepare with " << c.maxBlock);
        Fresh fresh;
        OneStageChain chain(&kStage);
        chain.prepare(48000.0, c.maxBlock);
        EXPECT_EQ(chain.chain.blockSize, c.block);
        for (const dsp::StereoBuffer* pair : {&chain.chain.work, &chain.chain.pre, &chain.chain.dry}) {
            EXPECT_EQ(pair->left.size(), static_cast<size_t>(chain.chain.blockSize));
            EXPECT_EQ(pair->right.size(), static_cast<size_t>(chain.chain.blockSize));
        }
        *chain.stage.control("Offset") = 0.0f;
        *chain.stage.control("Gain") = 2.0f;

        std::vector<float> inL(c.frames), inR(c.frames), outL(c.frames), outR(c.frames);
        for (int i = 0; i < c.frames; ++i) {
            inL[i] = 0.001f * static_cast<float>(i % 500);
            inR[i] = -inL[i];
        }
        chain.process({{inL.data(), inR.data()}, {outL.data(), outR.data()}}, c.frames);
        EXPECT_EQ(calls.runs, c.runs);
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(outL[i], 2.0f * inL[i]) << i;
            ASSERT_EQ(outR[i], 2.0f * inR[i]) << i;
        }
    }
}

TEST(StageChain, MonoContextReadsSilenceAndWritesOneChannel) {
    Fresh fresh;
    OneStageChain chain(&kStage);
    chain.prepare(48000.0, 64);
    *chain.stage.control("Offset") = 0.25f;  // the stage adds 0.25, so a written channel shows it

    std::vector<float> in(100, 0.5f), out(100, 0.0f), unused(100, -9.0f);
    float* inputs[2] = {in.data(), unused.data()};
    float* outputs[2] = {out.data(), unused.data()};
    kiv::ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = 1;
    context.numOutputs = 1;
    context.frames = 100;
    chain.process(kiv::stereoChannels(context), context.frames);
    EXPECT_EQ(calls.rightInputPeak, 0.0f);  // the missing right input read as 0
    for (float y : out) ASSERT_EQ(y, 0.75f);
    for (float y : unused) ASSERT_EQ(y, -9.0f);  // neither read nor written

    // A NaN leaves as the positive quiet NaN, whatever its sign and payload.
    in[3] = -std::numeric_limits<float>::quiet_NaN();
    chain.process(kiv::stereoChannels(context), context.frames);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[3]), 0x7FC00000u);
    in[3] = 0.5f;

    // Null channel pointers count as missing too.
    std::vector<float> right(100, 0.0f);
    chain.process({{nullptr, in.data()}, {nullptr, right.data()}}, 100);
    for (float y : right) ASSERT_EQ(y, 0.75f);
}

TEST(StageChain, FailingStageIsLeftOutAndTheOthersPrepare) {
    Fresh fresh;
    qv::StageSlot first(&kTooFewPorts), second(&kStage), third(&kRefusing);
    qv::StageChain chain;
    EXPECT_NO_THROW(chain.prepare(48000.0, 32, {&first, &second, &third}));
    EXPECT_STREQ(first.failure(), qv::kStageLayoutFailure);
    EXPECT_TRUE(second.ready());
    EXPECT_STREQ(third.failure(), qv::kStageAllocationFailure);

    // Prepared again at a rate the module refuses: the old instance goes first.
    chain.prepare(0.0, 32, {&first, &second, &third});
    EXPECT_FALSE(second.ready());
    EXPECT_STREQ(second.failure(), qv::kStageAllocationFailure);
    EXPECT_EQ(calls.live, 0);
    EXPECT_EQ(chain.work.left.size(), 32u);  // the scratch is sized all the same

    // Before any prepare nothing runs.
    qv::StageChain unprepared;
    int bodies = 0;
    unprepared.forEachSubBlock(10, [&](int, int) { ++bodies; });
    EXPECT_EQ(bodies, 0);
}

// Controls by port number: a repeated name finds only its first port, the
// number finds each; audio ports and numbers past the layout find none.
TEST(StageSlot, ControlsByPortNumber) {
    Fresh fresh;
    qv::StageSlot slot(&kLargestStage);
    slot.prepare(48000.0);
    EXPECT_EQ(slot.controlAt(4), slot.control("Gain"));
    EXPECT_EQ(slot.controlAt(6), slot.control("Spare"));
    ASSERT_NE(slot.controlAt(127), nullptr);
    EXPECT_NE(slot.controlAt(127), slot.controlAt(126));
    EXPECT_EQ(*slot.controlAt(127), 3.0f);  // hint default: the maximum
    for (unsigned long port : {0ul, 3ul, 128ul}) EXPECT_EQ(slot.controlAt(port), nullptr) << port;
}

}  // namespace
