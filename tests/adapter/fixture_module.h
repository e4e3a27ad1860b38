// A LADSPA-layout module for adapter tests: every kind of control port the
// adapter maps, a control output, and counters of what the adapter called.
// Its run applies the gain of port 4 in dB to both channels and reports the
// gain reduction the test set.
#pragma once

#include "qv/ladspa_abi.h"

namespace fixture {

constexpr unsigned long kModuleId = 0x5156F0;
constexpr unsigned long kOtherModuleId = 0x5156F1;  // a second descriptor in the same getter

// Control input ports, in port order after the four audio ports.
enum Port : unsigned long {
    kGain = 4,        // "Gain (dB)" -24..24, default middle
    kGain2,           // "Gain (dB)" again
    kGain3,           // "Gain (dB)" a third time
    kSteps,           // "Steps" integer -0.5..3.7, default maximum
    kMode,            // "Mode" integer -4..2, default 0 (a choice through a refinement)
    kFrequency,       // "Frequency (Hz)" logarithmic 20..20000, default middle
    kSwitch,          // "Switch" toggled, default 1
    kHiddenPort,      // "Hidden Level (%)" 0..100, default 100
    kReductionOut,    // "Reduction" control output
    kExtraOut,        // a third audio output that the adapter never uses
    kPortCount
};

struct Calls {
    int instantiate = 0;
    int activate = 0;
    int run = 0;
    int cleanup = 0;
    unsigned long lastRate = 0;
    unsigned long lastFrames = 0;
    float controls[kPortCount] = {};  // control values seen by the last run
    bool refuseRate0 = true;           // instantiate answers null for rate 0
};

// Shared by the test and the module (one test thread).
Calls& calls();
float& gainReduction();  // what the meter callback answers

const qv::ladspa::Descriptor* descriptor(unsigned long index);
// The fixture's layout (kModuleId) without an activate entry: a module with no
// state to clear, as the layout allows.
const qv::ladspa::Descriptor* withoutActivate(unsigned long index);
float readGainReduction(qv::ladspa::Handle instance);

}  // namespace fixture
