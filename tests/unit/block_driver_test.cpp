#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kiv/fp_state.h"
#include "unit_support.h"

namespace vst = kiv::vst;

namespace {

struct Buffers {
    explicit Buffers(int frames, float value = 0.25f)
        : in(2, std::vector<float>(static_cast<size_t>(frames), value)),
          out(2, std::vector<float>(static_cast<size_t>(frames), 9.0f)) {
        inPtrs = {in[0].data(), in[1].data()};
        outPtrs = {out[0].data(), out[1].data()};
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtrs, outPtrs;
};

void process(Hosted<FixturePlugin>& p, Buffers& b, int frames) {
    p.effect->processReplacing(p.effect, b.inPtrs.data(), b.outPtrs.data(), frames);
}

vst::MidiEvent midi(int32_t delta, uint8_t status, uint8_t d1 = 0, uint8_t d2 = 0) {
    vst::MidiEvent e{};
    e.type = vst::kEventTypeMidi;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(d1);
    e.midiData[2] = static_cast<char>(d2);
    return e;
}

// An event list the way hosts build it: the header followed by as many pointers as needed.
struct EventList {
    explicit EventList(std::vector<vst::MidiEvent> events) : storage(std::move(events)) {
        bytes.resize(sizeof(vst::Events) + storage.size() * sizeof(vst::Event*));
        list()->numEvents = static_cast<int32_t>(storage.size());
        for (size_t k = 0; k < storage.size(); ++k) pointers()[k] = reinterpret_cast<vst::Event*>(&storage[k]);
    }
    vst::Events* list() { return reinterpret_cast<vst::Events*>(bytes.data()); }
    vst::Event** pointers() { return list()->events; }
    std::vector<vst::MidiEvent> storage;
    std::vector<uint8_t> bytes;
};

// Blocks never prepare: a longer block than the prepared size raises it, and
// the context carries the rate the dispatcher prepared.
TEST(BlockDriver, BlocksRaiseTheBlockSizeWithoutPreparing) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    p.dispatch(vst::kOpSetBlockSize, 0, 0);
    const int prepares = f.prepareCalls;
    Buffers b(512);
    process(p, b, 64);
    EXPECT_EQ(f.prepareCalls, prepares);
    EXPECT_EQ(f.blockSize, 64);
    process(p, b, 512);
    EXPECT_EQ(f.blockSize, 512);
    process(p, b, 32);
    EXPECT_EQ(f.blockSize, 512);
    EXPECT_EQ(f.prepareCalls, prepares);
    EXPECT_EQ(f.processCalls, 3);

    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(f.prepareCalls, prepares + 1);
    EXPECT_EQ(f.preparedRate, 48000.0);
    EXPECT_EQ(f.preparedBlock, 512);
    process(p, b, 32);
    EXPECT_EQ(f.prepareCalls, prepares + 1);
    EXPECT_EQ(f.lastContext.sampleRate, 48000.0);
}

TEST(BlockDriver, PendingResetRunsOnceBeforeTheNextBlock) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    Buffers b(16);
    process(p, b, 16);
    EXPECT_EQ(f.resetCalls, 0);
    p.dispatch(vst::kOpSetProgram, 0, 0);
    process(p, b, 16);
    EXPECT_EQ(f.resetCalls, 1);
    process(p, b, 16);
    EXPECT_EQ(f.resetCalls, 1);
    EXPECT_EQ(f.processCalls, 3);
}

TEST(BlockDriver, OutputsClearedUnlessTheyAliasAnInput) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    Buffers b(8, 0.5f);
    process(p, b, 8);
    EXPECT_EQ(f.outputsBefore, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(b.out[0][0], 0.5f);  // gain 0 dB

    // In place: the input stays in the buffer for process to read.
    std::vector<float*> same = {b.in[0].data(), b.in[1].data()};
    p.effect->processReplacing(p.effect, same.data(), same.data(), 8);
    EXPECT_EQ(f.outputsBefore, (std::vector<float>{0.5f, 0.5f}));

    // A null output channel is written into a discarded buffer, cleared like
    // the others; a null input channel reads as silence; a null channel
    // array is no channels.
    std::vector<float*> oneNull = {nullptr, b.out[1].data()};
    b.out[1][0] = 7.0f;
    p.effect->processReplacing(p.effect, b.inPtrs.data(), oneNull.data(), 8);
    EXPECT_EQ(f.outputsBefore, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_NE(f.lastContext.outputs[0], nullptr);
    EXPECT_EQ(b.out[1][0], 0.5f);
    std::vector<float*> nullInput = {b.in[0].data(), nullptr};
    p.effect->processReplacing(p.effect, nullInput.data(), b.outPtrs.data(), 8);
    EXPECT_EQ(b.out[0][7], 0.5f);
    EXPECT_EQ(b.out[1][7], 0.0f);
    p.effect->processReplacing(p.effect, nullptr, b.outPtrs.data(), 8);
    EXPECT_EQ(f.lastContext.numInputs, 0);
    EXPECT_EQ(f.lastContext.numOutputs, 2);
    EXPECT_EQ(b.out[0][3], 0.0f);
    p.effect->processReplacing(p.effect, b.inPtrs.data(), nullptr, 8);
    EXPECT_EQ(f.lastContext.numOutputs, 0);

    // Zero or negative frames never reach the plug-in.
    const int calls = f.processCalls;
    p.effect->processReplacing(p.effect, b.inPtrs.data(), b.outPtrs.data(), 0);
    p.effect->processReplacing(p.effect, b.inPtrs.data(), b.outPtrs.data(), -4);
    EXPECT_EQ(f.processCalls, calls);
}

// A class that declares it writes every output gets them as the host handed
// them; clearOutputs is the driver's own clearing, for its paths that cannot.
TEST(BlockDriver, OutputsAProcessWritesInFullAreNotClearedFirst) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    f.writesEveryOutput = true;
    Buffers b(8, 0.5f);
    process(p, b, 8);
    EXPECT_EQ(f.outputsBefore, (std::vector<float>{9.0f, 9.0f}));
    EXPECT_EQ(b.out[1][7], 0.5f);

    // Separate buffers are cleared, an output that is also an input keeps it,
    // a null output is skipped.
    std::vector<float> shared(8, 0.5f), separate(8, 3.0f);
    float* inputs[2] = {shared.data(), nullptr};
    float* outputs[3] = {separate.data(), shared.data(), nullptr};
    kiv::ProcessContext c;
    c.inputs = inputs;
    c.outputs = outputs;
    c.numInputs = 2;
    c.numOutputs = 3;
    c.frames = 8;
    kiv::clearOutputs(c);
    EXPECT_EQ(separate, std::vector<float>(8, 0.0f));
    EXPECT_EQ(shared, std::vector<float>(8, 0.5f));
    // Without inputs nothing aliases.
    c.inputs = nullptr;
    c.numInputs = 0;
    kiv::clearOutputs(c);
    EXPECT_EQ(shared, std::vector<float>(8, 0.0f));
}

// A plug-in whose every output reads both inputs, written one channel after
// the other: an input that an output overlaps would be overwritten before it
// is read. It notes the input channels it was handed.
class ChannelMixer : public FixturePlugin {
public:
    void process(kiv::ProcessContext& c) override {
        for (int ch = 0; ch < 2; ++ch) seen[ch] = ch < c.numInputs ? c.inputs[ch] : nullptr;
        for (int ch = 0; ch < c.numOutputs && ch < 2; ++ch) {
            float* out = c.outputs[ch];
            if (!out) continue;
            const float* own = seen[ch];
            const float* other = seen[1 - ch];
            for (int i = 0; i < c.frames; ++i) out[i] = (own ? own[i] : 0.0f) + 0.5f * (other ? other[i] : 0.0f);
        }
    }
    const float* seen[2] = {};
};

// Outputs on other channels' inputs, or overlapping inputs in part, give the
// bits of separate buffers: the driver copies those inputs first, also for a
// block longer than announced. Separate buffers and in place reach the
// plug-in as the host's own channels (in place is the plug-in's to handle:
// this mixer, reading the other input after writing its own output, is not
// written for it).
TEST(BlockDriver, OutputsOverlappingInputsGiveTheSeparateResult) {
    constexpr int kFrames = 64;
    constexpr int kNull = -1;
    struct Layout {
        const char* what;
        int in[2];   // offsets into one arena, or kNull
        int out[2];
        bool copied;  // whether an input reaches the plug-in as a copy
    };
    const Layout layouts[] = {
        {"crossed", {0, kFrames}, {kFrames, 0}, true},
        {"left output on the right input", {0, kFrames}, {kFrames, 2 * kFrames}, true},
        {"right output on the left input", {0, kFrames}, {2 * kFrames, 0}, true},
        {"left output 5 frames into its input", {0, 2 * kFrames}, {5, 3 * kFrames}, true},
        {"left output 3 frames before its input", {8, 2 * kFrames}, {5, 3 * kFrames}, true},
        {"right output across both inputs", {0, kFrames}, {2 * kFrames, kFrames / 2}, true},
        {"crossed, no right output", {0, kFrames}, {kFrames, kNull}, true},
        {"no right input, right output on the left input", {0, kNull}, {2 * kFrames, 0}, true},
        {"separate", {0, kFrames}, {2 * kFrames, 3 * kFrames}, false},
        {"outputs adjoining the inputs", {kFrames, 2 * kFrames}, {0, 3 * kFrames}, false},
    };
    const auto input = [](int ch, int i) {
        return i == 7 ? std::bit_cast<float>(0x7FC01234u + static_cast<uint32_t>(ch))  // a NaN payload
                      : static_cast<float>(ch + 1) * 0.25f - static_cast<float>(i) / 48.0f;
    };
    RecordingHost host;
    for (const int announced : {kFrames, 16}) {
        Hosted<ChannelMixer> p;  // copies sized to the announced block only
        p.dispatch(vst::kOpSetBlockSize, 0, announced);
        p.dispatch(vst::kOpMainsChanged, 0, 1);
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(testing::Message() << layout.what << ", announced " << announced);
            std::vector<float> arena(4 * kFrames + 16, 9.0f);
            std::vector<float> in[2], out[2];
            float* hostIn[2] = {};
            float* hostOut[2] = {};
            float* separateIn[2] = {};
            float* separateOut[2] = {};
            for (int ch = 0; ch < 2; ++ch) {
                if (layout.in[ch] != kNull) {
                    hostIn[ch] = arena.data() + layout.in[ch];
                    for (int i = 0; i < kFrames; ++i) hostIn[ch][i] = input(ch, i);
                    in[ch].assign(hostIn[ch], hostIn[ch] + kFrames);
                    separateIn[ch] = in[ch].data();
                }
                if (layout.out[ch] != kNull) {
                    out[ch].assign(kFrames, 9.0f);
                    separateOut[ch] = out[ch].data();
                }
            }
            for (int ch = 0; ch < 2; ++ch) {
                if (layout.out[ch] != kNull) hostOut[ch] = arena.data() + layout.out[ch];
            }
            p.effect->processReplacing(p.effect, separateIn, separateOut, kFrames);
            p.effect->processReplacing(p.effect, hostIn, hostOut, kFrames);
            bool copied = false;
            for (int ch = 0; ch < 2; ++ch) copied = copied || p.plugin->seen[ch] != hostIn[ch];
            EXPECT_EQ(copied, layout.copied);
            for (int ch = 0; ch < 2; ++ch) {
                if (!hostOut[ch]) continue;
                EXPECT_EQ(std::memcmp(hostOut[ch], out[ch].data(), sizeof(float) * kFrames), 0) << "output " << ch;
            }
        }
        std::vector<float> io[2] = {std::vector<float>(kFrames, 0.5f), std::vector<float>(kFrames, -0.5f)};
        float* inPlace[2] = {io[0].data(), io[1].data()};
        p.effect->processReplacing(p.effect, inPlace, inPlace, kFrames);
        EXPECT_EQ(p.plugin->seen[0], io[0].data());
        EXPECT_EQ(p.plugin->seen[1], io[1].data());
    }
}

// The driver remembers the last channels that met no input; a block on the
// same channels that grows until an output meets an input is still copied,
// and one that shrinks back is not.
TEST(BlockDriver, SameChannelsGrowingIntoAnInputAreCopied) {
    RecordingHost host;
    Hosted<ChannelMixer> p, separate;  // the same plug-in on separate buffers
    for (auto* q : {&p, &separate}) {
        q->dispatch(vst::kOpSetBlockSize, 0, 128);
        q->dispatch(vst::kOpMainsChanged, 0, 1);
    }
    std::vector<float> arena(512, 9.0f);
    // Left output right after the left input: they meet once a block is longer than 64.
    float* hostIn[2] = {arena.data(), arena.data() + 200};
    float* hostOut[2] = {arena.data() + 64, arena.data() + 300};
    const struct {
        int frames;
        bool copied;
    } blocks[] = {{64, false}, {32, false}, {80, true}, {64, false}, {64, false}};
    for (const auto& block : blocks) {
        SCOPED_TRACE(testing::Message() << block.frames << " frames");
        std::vector<float> in[2], out[2];
        float* separateIn[2];
        float* separateOut[2];
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < block.frames; ++i) hostIn[ch][i] = static_cast<float>(ch + 1) * 0.125f + static_cast<float>(i);
            in[ch].assign(hostIn[ch], hostIn[ch] + block.frames);
            out[ch].assign(static_cast<size_t>(block.frames), 9.0f);
            separateIn[ch] = in[ch].data();
            separateOut[ch] = out[ch].data();
        }
        separate.effect->processReplacing(separate.effect, separateIn, separateOut, block.frames);
        p.effect->processReplacing(p.effect, hostIn, hostOut, block.frames);
        EXPECT_EQ(p.plugin->seen[0] != hostIn[0], block.copied);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(std::memcmp(hostOut[ch], out[ch].data(), sizeof(float) * static_cast<size_t>(block.frames)), 0)
                << "output " << ch;
        }
    }
}

// A host that keeps its outputs and hands over its inputs at an offset each
// block: an input wholly before or after both outputs is taken as it is,
// one that reaches into an output, however little, is copied, block after
// block on the same outputs (the driver's memory of the last block does not
// let an input slip through).
TEST(BlockDriver, InputsMovingPastTheSameOutputsAreCopiedWhenTheyMeetOne) {
    constexpr int kFrames = 32;
    constexpr int kNull = -1;
    constexpr int kOut[2] = {300, 200};  // the right output first in memory
    const struct {
        int in[2];
        bool copied;
    } blocks[] = {
        {{0, 100}, false},      // both before the outputs
        {{40, 140}, false},     // moved on, still before
        {{168, 0}, false},      // the left input ends where the right output starts
        {{169, 0}, true},       // one frame into the right output
        {{0, 400}, false},      // after both
        {{332, 400}, false},    // starts where the left output ends
        {{331, 400}, true},     // its last frame on the left output
        {{240, 500}, false},    // between the two outputs, meeting neither
        {{232, 500}, false},    // starts where the right output ends
        {{269, 500}, true},     // between, its last frame on the left output
        {{200, 300}, true},     // crossed
        {{kNull, 600}, false},  // no left input
        {{kNull, 290}, true},   // no left input, the right reaching into the left output
        {{600, 700}, false},
    };
    RecordingHost host;
    Hosted<ChannelMixer> p, separate;
    for (auto* q : {&p, &separate}) {
        q->dispatch(vst::kOpSetBlockSize, 0, kFrames);
        q->dispatch(vst::kOpMainsChanged, 0, 1);
    }
    std::vector<float> arena(800, 9.0f);
    float* hostOut[2] = {arena.data() + kOut[0], arena.data() + kOut[1]};
    int n = 0;
    for (const auto& block : blocks) {
        SCOPED_TRACE(testing::Message() << "inputs at " << block.in[0] << ", " << block.in[1]);
        float* hostIn[2] = {};
        std::vector<float> in[2], out[2];
        float* separateIn[2] = {};
        float* separateOut[2];
        for (int ch = 0; ch < 2; ++ch) {
            if (block.in[ch] != kNull) {
                hostIn[ch] = arena.data() + block.in[ch];
                for (int i = 0; i < kFrames; ++i) hostIn[ch][i] = static_cast<float>(ch + 1) * 0.125f + static_cast<float>(n++);
                in[ch].assign(hostIn[ch], hostIn[ch] + kFrames);
                separateIn[ch] = in[ch].data();
            }
            out[ch].assign(kFrames, 9.0f);
            separateOut[ch] = out[ch].data();
        }
        separate.effect->processReplacing(separate.effect, separateIn, separateOut, kFrames);
        p.effect->processReplacing(p.effect, hostIn, hostOut, kFrames);
        // A missing input reads as silence from a buffer of the driver's own.
        bool copied = false;
        for (int ch = 0; ch < 2; ++ch) {
            if (hostIn[ch]) copied |= p.plugin->seen[ch] != hostIn[ch];
            else EXPECT_NE(p.plugin->seen[ch], nullptr);
        }
        EXPECT_EQ(copied, block.copied);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(std::memcmp(hostOut[ch], out[ch].data(), sizeof(float) * kFrames), 0) << "output " << ch;
        }
    }
}

TEST(BlockDriver, TransportDefaultsAndHostAnswers) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    Buffers b(4);
    process(p, b, 4);
    EXPECT_EQ(host.timeRequests, 1);
    EXPECT_EQ(host.timeFlags, 0x3E00);
    const kiv::ProcessContext& c = f.lastContext;
    EXPECT_FALSE(c.transportValid);
    EXPECT_EQ(c.tempo, 120.0);
    EXPECT_EQ(c.timeSigNumerator, 4);
    EXPECT_EQ(c.timeSigDenominator, 4);
    EXPECT_EQ(c.samplePosition, 0.0);

    vst::TimeInfo time{};
    time.tempo = 98.0;
    time.ppqPos = 7.5;
    time.samplePos = 4410.0;
    time.barStartPos = 4.0;
    time.cycleStartPos = 1.0;
    time.cycleEndPos = 9.0;
    time.timeSigNumerator = 7;
    time.timeSigDenominator = 8;
    time.flags = vst::kTimeTempoValid;
    host.time = &time;
    process(p, b, 4);
    EXPECT_TRUE(c.transportValid);
    EXPECT_TRUE(c.tempoValid);
    EXPECT_FALSE(c.ppqValid);
    EXPECT_EQ(c.tempo, 98.0);
    EXPECT_EQ(c.ppqPosition, 0.0);
    EXPECT_EQ(c.barStartPosition, 0.0);
    EXPECT_EQ(c.timeSigNumerator, 4);
    EXPECT_EQ(c.samplePosition, 4410.0);

    time.flags = vst::kTimePlaying | vst::kTimeRecording | vst::kTimeCycleActive | vst::kTimePpqValid |
                 vst::kTimeBarsValid | vst::kTimeCycleValid | vst::kTimeSigValid;
    process(p, b, 4);
    EXPECT_TRUE(c.playing && c.recording && c.cycleActive && c.ppqValid);
    EXPECT_FALSE(c.tempoValid);
    EXPECT_EQ(c.tempo, 120.0);
    EXPECT_EQ(c.ppqPosition, 7.5);
    EXPECT_EQ(c.barStartPosition, 4.0);
    EXPECT_EQ(c.cycleStartPosition, 1.0);
    EXPECT_EQ(c.cycleEndPosition, 9.0);
    EXPECT_EQ(c.timeSigNumerator, 7);
    EXPECT_EQ(c.timeSigDenominator, 8);
}

TEST(MidiQueue, StableSortClampAndLengths) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    EventList list({midi(5, 0x90, 1), midi(2, 0xC3, 2), midi(5, 0xF8, 3), midi(0, 0xF2, 4), midi(300, 0x93, 5),
                    midi(-7, 0xF1, 6)});
    EXPECT_EQ(p.dispatch(vst::kOpProcessEvents, 0, 0, list.list()), 1);
    Buffers b(256);
    process(p, b, 256);
    ASSERT_EQ(f.midiSeen.size(), 6u);
    const int expectedOffsets[] = {0, 0, 2, 5, 5, 255};
    const uint8_t expectedData[] = {4, 6, 2, 1, 3, 5};
    const uint8_t expectedLength[] = {3, 2, 2, 3, 1, 3};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(f.midiSeen[k].deltaFrames, expectedOffsets[k]) << k;
        EXPECT_EQ(f.midiSeen[k].data1, expectedData[k]) << k;
        EXPECT_EQ(f.midiSeen[k].length, expectedLength[k]) << k;
    }
    process(p, b, 256);
    EXPECT_TRUE(f.midiSeen.empty());  // consumed by the block

    EXPECT_EQ(kiv::midiMessageLength(0xC3), 2);
    EXPECT_EQ(kiv::midiMessageLength(0xD0), 2);
    EXPECT_EQ(kiv::midiMessageLength(0x93), 3);
    EXPECT_EQ(kiv::midiMessageLength(0xF8), 1);
    EXPECT_EQ(kiv::midiMessageLength(0xF2), 3);
    EXPECT_EQ(kiv::midiMessageLength(0xF3), 2);
    EXPECT_EQ(kiv::midiMessageLength(0xF0), 1);
}

TEST(MidiQueue, SkipsNullAndNonMidiAndStopsAt1024) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    std::vector<vst::MidiEvent> many;
    for (int k = 0; k < 1030; ++k) many.push_back(midi(0, 0x90, static_cast<uint8_t>(k & 0x7F)));
    EventList list(std::move(many));
    list.pointers()[0] = nullptr;
    list.storage[1].type = 6;
    p.dispatch(vst::kOpProcessEvents, 0, 0, list.list());
    EXPECT_EQ(f.midiInCount, 1024);
    EventList more({midi(0, 0x80)});
    p.dispatch(vst::kOpProcessEvents, 0, 0, more.list());
    EXPECT_EQ(f.midiInCount, 1024);
    EXPECT_EQ(f.midiIn[1023].data1, 1025 & 0x7F);  // the 1024th event that was MIDI

    EXPECT_EQ(p.dispatch(vst::kOpProcessEvents, 0, 0, nullptr), 1);
    vst::Events empty{};
    empty.numEvents = -3;
    EXPECT_EQ(p.dispatch(vst::kOpProcessEvents, 0, 0, &empty), 1);

    // Resume drops what was queued while processing was off.
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    EXPECT_EQ(f.midiInCount, 0);
}

TEST(MidiQueue, OutputGoesToTheHostOnlyWhenDeclared) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    f.midiToSend = 3;
    Buffers b(16);
    process(p, b, 16);
    EXPECT_TRUE(host.midiOut.empty());
    f.sendsMidi = true;
    process(p, b, 16);
    ASSERT_EQ(host.midiOut.size(), 3u);
    const vst::MidiEvent& e = host.midiOut[2];
    EXPECT_EQ(e.type, 1);
    EXPECT_EQ(e.byteSize, 32);
    EXPECT_EQ(e.deltaFrames, 2);
    EXPECT_EQ(static_cast<uint8_t>(e.midiData[0]), 0x90);
    EXPECT_EQ(e.midiData[1], 62);
    EXPECT_EQ(e.midiData[2], 100);
    EXPECT_EQ(e.midiData[3], 0);
    EXPECT_EQ(e.noteLength, 0);
    EXPECT_EQ(f.midiOutCount, 0);
}

// A plug-in that reports what it sees of the floating-point state.
class DenormalProbe : public FixturePlugin {
public:
    void process(kiv::ProcessContext& c) override {
        controlDuringBlock = kiv::readFpControl();
        volatile float tiny = c.inputs[0][0];
        volatile float scale = 0.5f;
        product = tiny * scale;
    }
    kiv::FpControlWord controlDuringBlock = 0;
    float product = 1.0f;
};

TEST(BlockDriver, FlushToZeroDuringTheBlockOnly) {
    RecordingHost host;
    Hosted<DenormalProbe> p;
    const kiv::FpControlWord before = kiv::readFpControl();
    ASSERT_EQ(before & kiv::kFlushToZeroBits, 0u);
    float in[4] = {1e-39f, 0, 0, 0};  // subnormal
    float out[4];
    float* ins[2] = {in, in};
    float* outs[2] = {out, out};
    p.effect->processReplacing(p.effect, ins, outs, 4);
    EXPECT_EQ(p.plugin->controlDuringBlock & kiv::kFlushToZeroBits, kiv::kFlushToZeroBits);
    EXPECT_EQ(p.plugin->product, 0.0f);
    EXPECT_EQ(kiv::readFpControl(), before);
    volatile float tiny = 1e-39f;
    EXPECT_NE(tiny * 0.5f, 0.0f);  // the caller's mode is back
}

}  // namespace
