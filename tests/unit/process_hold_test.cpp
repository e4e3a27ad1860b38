// The stopped-state operations (rate, block size, suspend, resume, close)
// against process calls on another thread: each waits for the block inside,
// blocks that start meanwhile leave their outputs as the driver does for a
// plug-in that writes nothing, and a call from inside a process call on the
// same thread never waits for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "unit_support.h"

namespace vst = kiv::vst;

namespace {

// A gate one thread waits at until another opens it.
struct Gate {
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};
    void pass() {
        reached.store(true);
        while (!open.load()) std::this_thread::yield();
    }
    void waitUntilReached() const {
        while (!reached.load()) std::this_thread::yield();
    }
};

// Process or prepare stops at a gate when one is set.
class GatedFixture : public FixturePlugin {
public:
    void prepare(double rate, int maxBlock) override {
        FixturePlugin::prepare(rate, maxBlock);
        if (Gate* g = prepareGate.exchange(nullptr)) g->pass();
    }
    void process(kiv::ProcessContext& c) override {
        FixturePlugin::process(c);
        if (Gate* g = processGate.exchange(nullptr)) g->pass();
        if (insideProcess) insideProcess();
    }
    std::atomic<Gate*> prepareGate{nullptr};
    std::atomic<Gate*> processGate{nullptr};
    std::function<void()> insideProcess;
};

struct Stereo {
    explicit Stereo(int frames, float value)
        : in(2, std::vector<float>(static_cast<size_t>(frames), value)),
          out(2, std::vector<float>(static_cast<size_t>(frames), 9.0f)) {}
    float* inPtrs[2];
    float* outPtrs[2];
    std::vector<std::vector<float>> in, out;
    void process(vst::Effect* effect, int frames, bool inPlace = false) {
        for (int ch = 0; ch < 2; ++ch) {
            inPtrs[ch] = in[static_cast<size_t>(ch)].data();
            outPtrs[ch] = inPlace ? inPtrs[ch] : out[static_cast<size_t>(ch)].data();
        }
        effect->processReplacing(effect, inPtrs, outPtrs, frames);
    }
};

bool finishesWithin(std::thread& t, std::atomic<bool>& done, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!done.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return done.load();
}

}  // namespace

TEST(ProcessHold, StoppedStateCallsWaitForTheBlockInside) {
    RecordingHost host;
    const struct {
        const char* what;
        int32_t opcode;
        intptr_t value;
        float opt;
    } calls[] = {
        {"suspend", vst::kOpMainsChanged, 0, 0.0f},
        {"resume", vst::kOpMainsChanged, 1, 0.0f},
        {"sample rate", vst::kOpSetSampleRate, 0, 48000.0f},
        {"block size", vst::kOpSetBlockSize, 256, 0.0f},
        {"close", vst::kOpClose, 0, 0.0f},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        Hosted<GatedFixture> p;
        auto& f = *p.plugin;
        Gate gate;
        f.processGate.store(&gate);
        Stereo b(64, 0.25f);
        std::thread audio([&] { b.process(p.effect, 64); });
        gate.waitUntilReached();

        std::atomic<bool> done{false};
        std::thread control([&] {
            p.dispatch(call.opcode, 0, call.value, nullptr, call.opt);
            done.store(true);
        });
        // The call cannot finish while the block is inside.
        EXPECT_FALSE(finishesWithin(control, done, std::chrono::milliseconds(30)));
        if (call.opcode != vst::kOpClose) {
            EXPECT_EQ(f.prepareCalls, 1);
            EXPECT_EQ(f.resetCalls, 0);
        }
        gate.open.store(true);
        audio.join();
        control.join();
        EXPECT_TRUE(done.load());
        if (call.opcode == vst::kOpClose) {
            p.effect = nullptr;  // closed: nothing left for the fixture to close
        } else {
            // And then it ran, and blocks run again.
            EXPECT_EQ(f.preparedRate, call.opcode == vst::kOpSetSampleRate ? 48000.0 : 44100.0);
            EXPECT_EQ(f.preparedBlock, call.opcode == vst::kOpSetBlockSize ? 256 : 128);
            EXPECT_EQ(f.resetCalls, call.opcode == vst::kOpMainsChanged && call.value == 1 ? 1 : 0);
            b.process(p.effect, 64);
            EXPECT_EQ(f.processCalls, 2);
            EXPECT_EQ(b.out[0][63], 0.25f);
        }
    }
}

TEST(ProcessHold, BlocksDuringAStoppedStateCallLeaveTheirOutputs) {
    RecordingHost host;
    Hosted<GatedFixture> p;
    auto& f = *p.plugin;
    Gate gate;
    f.prepareGate.store(&gate);
    std::thread control([&] { p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 96000.0f); });
    gate.waitUntilReached();  // inside prepare, on the control thread

    // The audio thread does not wait: separate buffers are cleared, in place
    // keeps the input, and the plug-in's process is not called.
    Stereo b(32, 0.25f);
    b.process(p.effect, 32);
    EXPECT_EQ(b.out[0][0], 0.0f);
    EXPECT_EQ(b.out[1][31], 0.0f);
    b.process(p.effect, 32, true);
    EXPECT_EQ(b.in[0][0], 0.25f);
    EXPECT_EQ(f.processCalls, 0);

    gate.open.store(true);
    control.join();
    b.process(p.effect, 32);
    EXPECT_EQ(f.processCalls, 1);
    EXPECT_EQ(f.lastContext.sampleRate, 96000.0);
    EXPECT_EQ(b.out[0][0], 0.25f);
}

TEST(ProcessHold, CallsFromInsideAProcessCallDoNotWaitForIt) {
    RecordingHost host;
    Hosted<GatedFixture> p;
    auto& f = *p.plugin;
    Stereo b(16, 0.25f);

    // Suspend and resume from inside: the reset is left for the next block.
    f.insideProcess = [&] {
        p.dispatch(vst::kOpMainsChanged, 0, 0);
        p.dispatch(vst::kOpMainsChanged, 0, 1);
        f.insideProcess = nullptr;
    };
    b.process(p.effect, 16);
    EXPECT_EQ(f.resetCalls, 0);
    EXPECT_EQ(f.processCalls, 1);
    b.process(p.effect, 16);
    EXPECT_EQ(f.resetCalls, 1);
    EXPECT_EQ(f.processCalls, 2);

    // A new rate from inside is kept, unprepared: blocks leave their outputs
    // until a call from outside prepares it.
    f.insideProcess = [&] {
        p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 22050.0f);
        p.dispatch(vst::kOpSetBlockSize, 0, 64);
        f.insideProcess = nullptr;
    };
    b.process(p.effect, 16);
    EXPECT_EQ(f.prepareCalls, 1);
    EXPECT_EQ(f.sampleRate, 22050.0);
    b.out[0].assign(16, 9.0f);
    b.process(p.effect, 16);
    EXPECT_EQ(f.processCalls, 3);
    EXPECT_EQ(b.out[0][0], 0.0f);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    EXPECT_EQ(f.prepareCalls, 2);
    EXPECT_EQ(f.preparedRate, 22050.0);
    EXPECT_EQ(f.preparedBlock, 64);
    b.process(p.effect, 16);
    EXPECT_EQ(f.processCalls, 4);
    EXPECT_EQ(b.out[0][0], 0.25f);
}

// A process call that throws still leaves the plug-in: the next stopped-state
// call does not wait for it.
TEST(ProcessHold, AThrowingBlockLeavesThePlugIn) {
    class ThrowingProcess : public FixturePlugin {
    public:
        void process(kiv::ProcessContext&) override { throw std::runtime_error("process"); }
    };
    RecordingHost host;
    Hosted<ThrowingProcess> p;
    Stereo b(8, 0.25f);
    b.process(p.effect, 8);
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.0f);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    EXPECT_EQ(p.plugin->preparedRate, 48000.0);
    EXPECT_EQ(p.plugin->resetCalls, 1);
}
