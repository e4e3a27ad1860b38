// The qv_quince unit without a host: instantiate, connect, run, read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "module_rig.h"
#include "qv_quince/qv_quince.h"

namespace ladspa = qv::ladspa;

namespace {

// One module instance; its controls are connected with the given values in
// port order, or left unconnected when none are given.
struct Module : dyntest::ModuleRig {
    // With no values the controls are disconnected before setControls runs, so the module meets
    // unconnected control ports; the fallback test relies on this.
    Module(const ladspa::Descriptor* d, unsigned long rate, const std::vector<float>& controlValues = {})
        : ModuleRig(d, rate) {
        if (controlValues.empty()) disconnectControls();
        setControls(controlValues);
    }
    // The input is taken by value and moved into process, which feeds the module in runs of at
    // most block frames.
    std::vector<std::vector<float>> run(std::vector<std::vector<float>> in, unsigned long block) {
        return process(std::move(in), block);
    }
};

// The test signal has two channels. The left mixes a slow sine with a fast one (peak under 0.9).
// The right is a slower sine offset by 0.5 rad. Both keep changing, so filters, drive and blend
// leave traces in the output.
std::vector<std::vector<float>> signal(size_t frames) {
    std::vector<std::vector<float>> s(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        s[0][i] = static_cast<float>(0.7 * std::sin(0.05 * static_cast<double>(i)) + 0.2 * std::sin(2.9 * static_cast<double>(i)));
        s[1][i] = static_cast<float>(0.9 * std::sin(0.013 * static_cast<double>(i) + 0.5));
    }
    return s;
}

// Index 0 is the saturator and 1 the exciter. Index 2 and the largest unsigned long both give
// null. The named accessor must return the same pointer as index 0.
TEST(QuinceUnit, Descriptors) {
    const ladspa::Descriptor* saturator = qv_quince_descriptor(0);
    const ladspa::Descriptor* exciter = qv_quince_descriptor(1);
    ASSERT_TRUE(saturator && exciter);
    EXPECT_EQ(qv_quince_descriptor(2), nullptr);
    EXPECT_EQ(qv_quince_descriptor(static_cast<unsigned long>(-1)), nullptr);
    EXPECT_EQ(qv_saturator_descriptor(), saturator);

    struct Row {
        const ladspa::Descriptor* d;
        unsigned long id;
        const char* label;
        const char* name;
        const char* ports[3];
        ladspa::RangeHint hints[3];
    };
    // Every control is bounded both ways; the other hint bits in the table are compared as
    // written.
    constexpr int B = ladspa::kHintBoundedBelow | ladspa::kHintBoundedAbove;
    const Row rows[] = {
        {saturator, 0x515601, "qv_quince", "QV Quince", {"Drive (dB)", "Tone", "Mix"},
         {{B | 0x80, 0, 24}, {B | 0xC0, 0, 1}, {B | 0x240, 0, 1}}},
        {exciter, 0x515602, "qv_rowan", "QV Rowan", {"Frequency (Hz)", "Drive (dB)", "Amount"},
         {{B | 0x10 | 0xC0, 2000, 12000}, {B | 0xC0, 0, 18}, {B | 0xC0, 0, 1}}},
    };
    // The four audio ports come first (two inputs, two outputs), then the three controls at 4 to
    // 6.
    const char* audioNames[4] = {"Input L", "Input R", "Output L", "Output R"};
    const int audioKinds[4] = {0x9, 0x9, 0xA, 0xA};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const ladspa::Descriptor& d = *r.d;
        EXPECT_EQ(d.uniqueId, r.id);
        EXPECT_STREQ(d.label, r.label);
        EXPECT_STREQ(d.name, r.name);
        EXPECT_STREQ(d.maker, "Quill Varden");
        EXPECT_STREQ(d.copyright, "Prototype");
        EXPECT_EQ(d.properties, 0);
        EXPECT_EQ(d.implementationData, nullptr);
        // This is an ASSERT because the loops below index ports 0 to 6 and would read past the
        // arrays if the count differed.
        ASSERT_EQ(d.portCount, 7ul);
        for (int p = 0; p < 4; ++p) {
            EXPECT_STREQ(d.portNames[p], audioNames[p]);
            EXPECT_EQ(d.portDescriptors[p], audioKinds[p]);
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_STREQ(d.portNames[4 + c], r.ports[c]);
            EXPECT_EQ(d.portDescriptors[4 + c], 0x5);
            EXPECT_EQ(d.portRangeHints[4 + c].hintDescriptor, r.hints[c].hintDescriptor);
            EXPECT_EQ(d.portRangeHints[4 + c].lowerBound, r.hints[c].lowerBound);
            EXPECT_EQ(d.portRangeHints[4 + c].upperBound, r.hints[c].upperBound);
        }
        EXPECT_TRUE(d.instantiate && d.connectPort && d.activate && d.run);
        EXPECT_EQ(d.runAdding, nullptr);
        EXPECT_EQ(d.setRunAddingGain, nullptr);
        EXPECT_EQ(d.deactivate, nullptr);
        // Instances must be released with free itself, so each handle can be passed straight to
        // std::free.
        EXPECT_EQ(d.cleanup, &std::free);
    }
}

// Rate 0 must still instantiate. Port 99 must be ignored. A run with nothing connected must return
// without touching memory.
TEST(QuinceUnit, UnconnectedPortsAreNeverRead) {
    for (unsigned long index : {0ul, 1ul}) {
        const ladspa::Descriptor* d = qv_quince_descriptor(index);
        ladspa::Handle h = d->instantiate(d, 0);  // rate 0 is accepted
        ASSERT_NE(h, nullptr);
        d->connectPort(h, 99, nullptr);  // an index past the ports is ignored
        d->activate(h);
        d->run(h, 64);  // nothing connected
        // The output is filled with 9 so that an unchanged sample proves the run wrote nothing.
        std::vector<float> left(64, 0.5f), out(64, 9.0f);
        d->connectPort(h, kQuinceInputL, left.data());
        d->connectPort(h, kQuinceOutputL, out.data());
        d->run(h, 64);  // one channel missing: nothing is written
        EXPECT_EQ(out[0], 9.0f);
        d->cleanup(h);
    }
}

// An unconnected control and a NaN or infinite value must both give the same output as the
// explicit run values listed in each case.
TEST(QuinceUnit, MissingOrNonFiniteControlsTakeTheRunDefaults) {
    const auto in = signal(700);
    struct Case {
        unsigned long index;
        std::vector<float> defaults;
    };
    const Case cases[] = {{0, {6.0f, 0.5f, 1.0f}}, {1, {4899.0f, 9.0f, 0.5f}}};
    for (const Case& c : cases) {
        const ladspa::Descriptor* d = qv_quince_descriptor(c.index);
        Module reference(d, 48000, c.defaults);
        const auto expected = reference.run(in, 700);
        Module unconnected(d, 48000);
        // Vector equality compares every float with ==, so the runs must match sample for sample.
        EXPECT_EQ(unconnected.run(in, 700), expected);
        // NaN, +inf and -inf go to different controls, so each kind of non-finite value is checked
        // on some port.
        Module nonFinite(d, 48000, {NAN, INFINITY, -INFINITY});
        EXPECT_EQ(nonFinite.run(in, 700), expected);
    }
}

// A value outside a port's bounds must act as the nearest bound. For example, 100 dB of drive runs
// as 24 dB and a Tone of -3 runs as 0.
TEST(QuinceUnit, ControlsAreClampedInTheSetUp) {
    const auto in = signal(500);
    struct Case {
        unsigned long index;
        std::vector<float> outside, clamped;
    };
    const Case cases[] = {
        {0, {100.0f, -3.0f, 7.0f}, {24.0f, 0.0f, 1.0f}},
        {0, {-5.0f, 9.0f, 0.5f}, {0.0f, 1.0f, 0.5f}},
        {1, {50000.0f, 40.0f, 2.0f}, {12000.0f, 18.0f, 1.0f}},
        {1, {10.0f, -4.0f, -1.0f}, {2000.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const ladspa::Descriptor* d = qv_quince_descriptor(c.index);
        Module outside(d, 44100, c.outside);
        Module clamped(d, 44100, c.clamped);
        EXPECT_EQ(outside.run(in, 500), clamped.run(in, 500)) << c.index << " " << c.outside[0];
    }
}

// The output must not depend on block size. Blocks of 1, 100, 128 and 129 are checked; 128 and 129
// leave partial last blocks (1000 = 7·128 + 104).
TEST(QuinceUnit, ChunkingAndControlChanges) {
    const auto in = signal(1000);
    for (unsigned long index : {0ul, 1ul}) {
        const ladspa::Descriptor* d = qv_quince_descriptor(index);
        Module whole(d, 48000, {index ? 3000.0f : 15.0f, 0.7f, 0.9f});
        const auto expected = whole.run(in, 1000);
        for (unsigned long block : {1ul, 100ul, 128ul, 129ul}) {
            Module split(d, 48000, {index ? 3000.0f : 15.0f, 0.7f, 0.9f});
            EXPECT_EQ(split.run(in, block), expected) << index << " " << block;
        }
        // A control change takes effect in the next run; activate clears the filters.
        whole[kQuinceControl2] = 0.0f;
        // With this control at 0 the run must return the input unchanged, so the change applies
        // from the next run.
        EXPECT_EQ(whole.run(in, 1000), in);
        whole[kQuinceControl2] = 0.9f;
        // Activate is needed here: without it the filter state left by the two earlier runs would
        // make this run differ from the fresh one.
        d->activate(whole.h);
        EXPECT_EQ(whole.run(in, 1000), expected);
    }
}

TEST(QuinceUnit, InPlace) {
    const auto in = signal(300);
    for (unsigned long index : {0ul, 1ul}) {
        const ladspa::Descriptor* d = qv_quince_descriptor(index);
        Module separate(d, 96000, {12.0f, 0.3f, 1.0f});
        const auto expected = separate.run(in, 300);
        Module inPlace(d, 96000, {12.0f, 0.3f, 1.0f});
        // Both inputs and outputs are reconnected to the same buffers, replacing the rig's own.
        // The controls stay as the constructor set them.
        auto io = in;
        d->connectPort(inPlace.h, kQuinceInputL, io[0].data());
        d->connectPort(inPlace.h, kQuinceInputR, io[1].data());
        d->connectPort(inPlace.h, kQuinceOutputL, io[0].data());
        d->connectPort(inPlace.h, kQuinceOutputR, io[1].data());
        d->run(inPlace.h, 300);
        EXPECT_EQ(io, expected);
    }
}

}  // namespace
