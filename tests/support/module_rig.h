// Runs a LADSPA-layout module without a plug-in around it: instantiate
// through its descriptor, connect every port, run blocks, read the outputs;
// and the checks that every module with the compressors' port layout shares.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "expected_gains.h"
#include "kiv/key_bus.h"
#include "qv/ladspa_abi.h"
#include "qv/ladspa_effect.h"
#include "qv/module_host.h"
#include "test_signals.h"

namespace dyntest {

namespace ladspa = qv::ladspa;
using testsignal::alternatingSignal;
using testsignal::twoToneSample;

// One module instance hosted the way a plug-in hosts it (qv::ModuleHost):
// instantiated at a rate, every control input connected to a value of its
// own at the port's hint default, activated when the module has an activate
// entry.
class ModuleRig {
public:
    ModuleRig(const ladspa::Descriptor* descriptor, unsigned long rate, qv::GainReductionFn reduction = nullptr)
        : host(descriptor), d(descriptor), fs(rate), gainReduction(reduction) {
        if (!host.instantiate(static_cast<double>(rate))) return;
        h = host.instance();
        for (size_t k = 0; k < host.controlCount(); ++k) portIndex[host.controlInPorts()[k]] = k;
        host.activate();
    }
    ModuleRig(ladspa::DescriptorGetter getter, qv::GainReductionFn reduction, unsigned long rate)
        : ModuleRig(getter(0), rate, reduction) {}
    ModuleRig(const ModuleRig&) = delete;
    ModuleRig& operator=(const ModuleRig&) = delete;

    // The value connected to a control input port.
    float& operator[](unsigned long port) { return host.control(portIndex.at(port)); }
    // The control inputs' values in port order, as many as given.
    void setControls(const std::vector<float>& values) {
        for (size_t k = 0; k < values.size(); ++k) host.control(k) = values[k];
    }
    float meter() const { return gainReduction(h); }
    void disconnect(unsigned long port) { d->connectPort(h, port, nullptr); }
    void disconnectControls() {
        for (unsigned long port : host.controlInPorts()) disconnect(port);
    }
    void activate() { host.activate(); }

    void run(const float* inL, const float* inR, float* outL, float* outR, unsigned long frames) {
        host.run(inL, inR, outL, outR, frames);
    }
    // Runs the rig's own buffers inL, inR into outL, outR.
    void run(unsigned long frames) { run(inL.data(), inR.data(), outL.data(), outR.data(), frames); }

    // `frames` of constant input into the rig's buffers, `blocks` times;
    // returns the last output frame.
    std::pair<float, float> runConstant(float left, float right, unsigned long frames, int blocks = 1) {
        inL.assign(frames, left);
        inR.assign(frames, right);
        outL.assign(frames, 0.0f);
        outR.assign(frames, 0.0f);
        for (int b = 0; b < blocks; ++b) run(frames);
        return {outL.back(), outR.back()};
    }

    // Both channels of `in` through the module in blocks of at most `block`.
    std::vector<std::vector<float>> process(std::vector<std::vector<float>> in, unsigned long block) {
        std::vector<std::vector<float>> out(2, std::vector<float>(in[0].size(), 0.0f));
        for (size_t pos = 0; pos < in[0].size(); pos += block) {
            const unsigned long n = std::min<unsigned long>(block, in[0].size() - pos);
            run(in[0].data() + pos, in[1].data() + pos, out[0].data() + pos, out[1].data() + pos, n);
        }
        return out;
    }

    // Runs `frames` of a signal given per frame and channel, in blocks, with
    // an optional hook before each block; keeps the outputs of the last block.
    void play(const testsignal::Signal& signal, unsigned long frames, unsigned long block = 256,
              const std::function<void()>& beforeBlock = nullptr) {
        inL.assign(block, 0.0f);
        inR.assign(block, 0.0f);
        outL.assign(block, 0.0f);
        outR.assign(block, 0.0f);
        for (unsigned long at = 0; at < frames; at += block) {
            const unsigned long n = std::min(block, frames - at);
            for (unsigned long i = 0; i < n; ++i) {
                inL[i] = signal(at + i, 0);
                inR[i] = signal(at + i, 1);
            }
            if (beforeBlock) beforeBlock();
            outL.resize(n);
            outR.resize(n);
            run(inL.data(), inR.data(), outL.data(), outR.data(), n);
        }
    }

    // The alternating part of the last two output frames: half their
    // difference, which cancels a constant that the signal carries.
    float alternating(int channel) const {
        const std::vector<float>& o = channel == 0 ? outL : outR;
        return 0.5f * (o[o.size() - 2] - o[o.size() - 1]);
    }

private:
    qv::ModuleHost host;
    std::map<unsigned long, size_t> portIndex;  // control input port -> the host's control index

public:
    const ladspa::Descriptor* d;
    unsigned long fs;
    qv::GainReductionFn gainReduction;
    ladspa::Handle h = nullptr;
    std::vector<float> inL, inR, outL, outR;
};

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Ports both compressor modules have at the same indexes.
enum CommonPort : unsigned long {
    kBypassPort = 13, kKeyInPort, kKeySendPort, kModSourcePort, kModTargetPort, kModDepthPort, kModAttackPort,
};

enum PortKind { kPlain, kInteger, kToggled, kLogarithmic };
struct PortRow {
    const char* name;
    float lower, upper, hintDefault;
    PortKind kind;
};

// The seven key-bus ports that end both modules' port lists.
inline const PortRow kKeyPortRows[7] = {
    {"Key In (Own,A,B,C,D)", 0, 4, 0, kInteger},
    {"Key Send (Off,A,B,C,D)", 0, 4, 0, kInteger},
    {"Mod Source (Off,A,B,C,D)", 0, 4, 0, kInteger},
    {"Mod Target", 0, 11, 0, kInteger},
    {"Mod Depth (%)", -100, 100, 0, kPlain},
    {"Mod Attack (ms)", 1, 1000, 5.623413f, kLogarithmic},
    {"Mod Release (ms)", 10, 5000, 223.6068f, kLogarithmic},
};

// Four stereo audio ports, then `count` bounded control inputs as the rows
// give them.
inline void expectStereoPorts(const ladspa::Descriptor* d, const PortRow* rows, size_t count) {
    ASSERT_EQ(d->portCount, 4 + count);
    const char* audio[4] = {"Input L", "Input R", "Output L", "Output R"};
    for (int p = 0; p < 4; ++p) {
        EXPECT_STREQ(d->portNames[p], audio[p]);
        EXPECT_EQ(d->portDescriptors[p], p < 2 ? 0x9 : 0xA);
    }
    for (size_t k = 0; k < count; ++k) {
        const auto& hint = d->portRangeHints[4 + k];
        SCOPED_TRACE(rows[k].name);
        EXPECT_STREQ(d->portNames[4 + k], rows[k].name);
        EXPECT_EQ(d->portDescriptors[4 + k], 0x5);
        EXPECT_EQ(hint.hintDescriptor & 0x3, 0x3);
        EXPECT_EQ(hint.lowerBound, rows[k].lower);
        EXPECT_EQ(hint.upperBound, rows[k].upper);
        // Within 1e-3, or a few float steps for defaults of thousands (a
        // geometric middle of 6000 computes as 5999.998).
        EXPECT_NEAR(qv::portDefault(hint), rows[k].hintDefault, 1e-3 * std::fmax(1.0f, std::fabs(rows[k].hintDefault) / 1000.0f));
        EXPECT_EQ((hint.hintDescriptor & 0x20) != 0, rows[k].kind == kInteger);
        EXPECT_EQ((hint.hintDescriptor & 0x4) != 0, rows[k].kind == kToggled);
        EXPECT_EQ((hint.hintDescriptor & 0x10) != 0, rows[k].kind == kLogarithmic);
    }
}

// Four audio ports, then 17 bounded control inputs: the module's own ten as
// the rows give them, then the key-bus ports.
inline void expectPorts(const ladspa::Descriptor* d, const PortRow (&own)[10]) {
    PortRow rows[17];
    for (int k = 0; k < 17; ++k) rows[k] = k < 10 ? own[k] : kKeyPortRows[k - 10];
    expectStereoPorts(d, rows, 17);
}

using RigMaker = std::function<std::unique_ptr<ModuleRig>()>;

// The bytes of the key-bus file and the fields of its little-endian record.
inline std::vector<uint8_t> busFileBytes() {
    std::ifstream file(kiv::KeyBus::path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
inline float levelBytes(const std::vector<uint8_t>& b, unsigned bus) {
    float f;
    std::memcpy(&f, b.data() + 4 * bus, 4);
    return f;
}
inline uint32_t stampBytes(const std::vector<uint8_t>& b, unsigned bus) {
    uint32_t s;
    std::memcpy(&s, b.data() + 16 + 4 * bus, 4);
    return s;
}

// Both channels of a signal, and the rig's outputs for them when run in
// blocks of `block` frames (a divisor of `frames`).
struct Recording {
    std::vector<float> in[2], out[2];
};
inline Recording recordInBlocks(ModuleRig& rig, const std::function<float(unsigned long, int)>& signal,
                                unsigned long frames, unsigned long block) {
    Recording r;
    for (int ch = 0; ch < 2; ++ch) {
        r.in[ch].resize(frames);
        r.out[ch].resize(frames);
        for (unsigned long i = 0; i < frames; ++i) r.in[ch][i] = signal(i, ch);
    }
    for (unsigned long at = 0; at < frames; at += block)
        rig.run(r.in[0].data() + at, r.in[1].data() + at, r.out[0].data() + at, r.out[1].data() + at, block);
    return r;
}

// One block of a sine through the rig; the outputs must equal the inputs bit
// for bit.
inline void expectBitExactPassThrough(ModuleRig& rig) {
    std::vector<float> inL(512), inR(512), outL(512), outR(512);
    for (unsigned long i = 0; i < 512; ++i) {
        inL[i] = 0.9f * std::sin(0.01f * static_cast<float>(i));
        inR[i] = 0.7f * std::sin(0.013f * static_cast<float>(i) + 1.0f);
    }
    inR[3] = -0.0f;  // the sign of a zero survives too
    rig.run(inL.data(), inR.data(), outL.data(), outR.data(), 512);
    EXPECT_EQ(std::memcmp(inL.data(), outL.data(), sizeof(float) * 512), 0);
    EXPECT_EQ(std::memcmp(inR.data(), outR.data(), sizeof(float) * 512), 0);
}

// Key Send on bus A publishes the block's raw input peak (before the input
// gain, which the maker sets high), not while bypassed, and never a level
// that is not finite.
inline void expectKeySend(const RigMaker& make) {
    auto rig = make();
    (*rig)[kKeySendPort] = 1;
    std::vector<float> inL(64, 0.25f), inR(64, -0.5f), outL(64), outR(64);
    inR[17] = -0.75f;
    rig->run(inL.data(), inR.data(), outL.data(), outR.data(), 64);
    auto bytes = busFileBytes();
    ASSERT_EQ(bytes.size(), 36u);
    const uint8_t magic[4] = {0x42, 0x4B, 0x56, 0x51};
    EXPECT_EQ(std::memcmp(bytes.data(), magic, 4), 0);
    EXPECT_EQ(levelBytes(bytes, 1), 0.75f);
    EXPECT_LE(kiv::KeyBus::nowMs() - stampBytes(bytes, 1), 50u);
    EXPECT_EQ(kiv::KeyBus::read(1), 0.75f);

    struct Case {
        const char* what;
        float sample, bypass;
    };
    for (const Case& c : {Case{"bypassed", 0.5f, 1}, Case{"infinite", kInf, 0}, Case{"minus infinite", -kInf, 0}}) {
        SCOPED_TRACE(c.what);
        kiv::KeyBus::write(1, 0.125f, 7);  // an old stamp that only a write can renew
        (*rig)[kBypassPort] = c.bypass;
        std::fill(inL.begin(), inL.end(), c.sample);
        std::fill(inR.begin(), inR.end(), 0.5f);
        rig->run(inL.data(), inR.data(), outL.data(), outR.data(), 64);
        bytes = busFileBytes();
        EXPECT_EQ(levelBytes(bytes, 1), 0.125f);
        EXPECT_EQ(stampBytes(bytes, 1), 7u);
    }
}

// A block with an infinite or NaN sample may be lost, but the next block is
// finite and the module settles where a fresh one does. `feed` runs before
// every block (a key-bus writer for keyed settings).
inline void expectRecovery(const RigMaker& make, unsigned long settleFrames, const std::function<void()>& feed) {
    for (float bad : {kInf, -kInf, kNan}) {
        SCOPED_TRACE(bad);
        auto rig = make();
        auto fresh = make();
        std::vector<float> inL(256, 0.5f), inR(256, 0.5f), outL(256), outR(256);
        inL[10] = bad;
        inR[200] = bad;
        feed();
        rig->run(inL.data(), inR.data(), outL.data(), outR.data(), 256);
        rig->play(alternatingSignal(0.5f), 256, 256, feed);
        for (unsigned long i = 0; i < 256; ++i) {
            ASSERT_TRUE(std::isfinite(rig->outL[i]) && std::isfinite(rig->outR[i])) << i;
        }
        rig->play(alternatingSignal(0.5f), settleFrames, 4096, feed);
        fresh->play(alternatingSignal(0.5f), settleFrames, 4096, feed);
        EXPECT_NEAR(rig->meter(), fresh->meter(), 1e-3);
        EXPECT_NEAR(rig->alternating(0), fresh->alternating(0), 1e-4);
    }
}

// The Bypass control holds the reduction that a loud signal built up, while
// silence passes.
inline void expectBypassHoldsTheReduction(ModuleRig& rig) {
    rig.play(alternatingSignal(1.0f), 24000);
    const float held = rig.meter();
    EXPECT_GT(held, 10.0f);
    rig[kBypassPort] = 1;
    rig.play(alternatingSignal(0.0f), 24000);
    EXPECT_EQ(rig.meter(), held);
}

// "Mod Target" 9 is the Bypass control in both modules: a full bus D with
// depth +100 % turns the bypass on once the envelope reaches 0.5, and the
// output is then the input bit for bit.
inline void expectModulatedBypass(ModuleRig& rig) {
    rig[kModSourcePort] = 4;
    rig[kModTargetPort] = 9;
    rig[kModDepthPort] = 100;
    rig[kModAttackPort] = 1;
    auto sine = [](unsigned long i, int) { return 0.5f * std::sin(0.05f * static_cast<float>(i)); };
    rig.play(sine, 4800, 256, [] { kiv::KeyBus::write(4, 1.0f); });
    for (unsigned long i = 0; i < rig.outL.size(); ++i) EXPECT_EQ(rig.outL[i], sine(4608 + i, 0)) << i;
}

}  // namespace dyntest
