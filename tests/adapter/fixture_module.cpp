/*
 * Provides a test module with LADSPA-style entry points: instantiate allocates a zeroed Instance
 * of port pointers, connect stores one buffer per port, and run copies the control inputs and the
 * frame count into the shared Calls record. Run then multiplies both audio inputs by the gain
 * port's dB value and writes the test-set gainReduction() to the reduction output. descriptor()
 * exposes two layouts, a port-less one at index 0 and the full fixture at index 1, while
 * withoutActivate() exposes the fixture with no activate entry. Tests and module share state only
 * through the function-local statics in calls() and gainReduction(), and run reads ports that
 * connect must already have set.
 */
#include "fixture_module.h"

#include <cmath>
#include <cstdlib>

namespace fixture {

namespace ladspa = qv::ladspa;

namespace {

// Port buffers indexed by port number, as connect stores them.
struct Instance {
    float* ports[kPortCount];
};

constexpr int kIn = ladspa::kPortInput | ladspa::kPortControl;
constexpr int kBounded = ladspa::kHintBoundedBelow | ladspa::kHintBoundedAbove;

// Order matches the Port enum: two audio inputs, two audio outputs, eight control inputs, the
// reduction output and an extra audio output.
const int kKinds[kPortCount] = {
    ladspa::kPortInput | ladspa::kPortAudio, ladspa::kPortInput | ladspa::kPortAudio,
    ladspa::kPortOutput | ladspa::kPortAudio, ladspa::kPortOutput | ladspa::kPortAudio,
    kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn,
    ladspa::kPortOutput | ladspa::kPortControl,
    ladspa::kPortOutput | ladspa::kPortAudio,
};
// The three identical gain names give the adapter duplicate ids to tell apart.
const char* const kNames[kPortCount] = {"In L", "In R", "Out L", "Out R", "Gain (dB)", "Gain (dB)", "Gain (dB)",
                                        "Steps", "Mode", "Frequency (Hz)", "Switch", "Hidden Level (%)",
                                        "Reduction", "Out 3"};
// Steps has non-integer bounds and Mode a negative range, so the adapter's rounding and offsets
// are exercised.
const ladspa::RangeHint kHints[kPortCount] = {
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {kBounded | ladspa::kHintDefaultMiddle, -24.0f, 24.0f},
    {kBounded | ladspa::kHintDefaultMiddle, -24.0f, 24.0f},
    {kBounded | ladspa::kHintDefaultMiddle, -24.0f, 24.0f},
    {kBounded | ladspa::kHintInteger | ladspa::kHintDefaultMaximum, -0.5f, 3.7f},
    {kBounded | ladspa::kHintInteger | ladspa::kHintDefault0, -4.0f, 2.0f},
    {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultMiddle, 20.0f, 20000.0f},
    {ladspa::kHintToggled | ladspa::kHintDefault1, 0.0f, 1.0f},
    {kBounded | ladspa::kHintDefault100, 0.0f, 100.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
};

// Each call is counted, a refused one too; rate 0 yields null only while refuseRate0 is set.
ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    ++calls().instantiate;
    calls().lastRate = rate;
    if (rate == 0 && calls().refuseRate0) return nullptr;
    return std::calloc(1, sizeof(Instance));
}

void connect(ladspa::Handle h, unsigned long port, float* data) {
    // Port numbers at or beyond kPortCount are ignored.
    if (port < kPortCount) static_cast<Instance*>(h)->ports[port] = data;
}

void activate(ladspa::Handle) { ++calls().activate; }

void run(ladspa::Handle h, unsigned long frames) {
    auto* in = static_cast<Instance*>(h);
    ++calls().run;
    calls().lastFrames = frames;
    // Copies the eight control inputs, kGain through kHiddenPort, for the test to inspect.
    for (unsigned long p = kGain; p <= kHiddenPort; ++p) calls().controls[p] = *in->ports[p];
    // Converts dB to a factor: 6 dB gives 10^0.3, about 1.995.
    const float gain = std::pow(10.0f, *in->ports[kGain] / 20.0f);
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = in->ports[ch];
        float* y = in->ports[2 + ch];
        for (unsigned long i = 0; i < frames; ++i) y[i] = x[i] * gain;
    }
    *in->ports[kReductionOut] = gainReduction();
}

void cleanup(ladspa::Handle h) {
    ++calls().cleanup;
    std::free(h);
}

const ladspa::Descriptor kWithoutActivate = {
    kModuleId, "fixture", 0, "Fixture", "Quill Varden", "Test", kPortCount, kKinds, kNames, kHints, nullptr,
    &instantiate, &connect, nullptr, &run, nullptr, nullptr, nullptr, &cleanup};

// Index 0 has no ports at all, so an adapter finds no audio there; index 1 is the full fixture.
const ladspa::Descriptor kDescriptors[2] = {
    {kOtherModuleId, "other", 0, "Other", "Quill Varden", "Test", 0, nullptr, nullptr, nullptr, nullptr,
     &instantiate, &connect, &activate, &run, nullptr, nullptr, nullptr, &cleanup},
    {kModuleId, "fixture", 0, "Fixture", "Quill Varden", "Test", kPortCount, kKinds, kNames, kHints, nullptr,
     &instantiate, &connect, &activate, &run, nullptr, nullptr, nullptr, &cleanup},
};

}  // namespace

Calls& calls() {
    static Calls c;
    return c;
}

float& gainReduction() {
    static float r = 0.0f;
    return r;
}

const ladspa::Descriptor* descriptor(unsigned long index) { return index < 2 ? &kDescriptors[index] : nullptr; }

const ladspa::Descriptor* withoutActivate(unsigned long index) { return index == 0 ? &kWithoutActivate : nullptr; }

// The handle is ignored; every instance reports the same test-set value.
float readGainReduction(ladspa::Handle) { return gainReduction(); }

}  // namespace fixture
