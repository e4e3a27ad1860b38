// Stand-ins for the saturator stage of QV-Kapok's test builds, linked in
// place of the saturator module: by default a module with three ports, which
// no stage may have; with QV_KAPOK_NAN_STAGE a stage of the right layout
// whose output is not a number, whatever its input.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "qv_quince/qv_quince.h"

namespace {

namespace ladspa = qv::ladspa;

constexpr int kIn = ladspa::kPortInput | ladspa::kPortAudio;
constexpr int kOut = ladspa::kPortOutput | ladspa::kPortAudio;
const int kKinds[4] = {kIn, kIn, kOut, kOut};
const char* const kNames[4] = {"Input L", "Input R", "Output L", "Output R"};
const ladspa::RangeHint kHints[4] = {};

struct Instance {
    float* ports[4];
};

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long) { return std::calloc(1, sizeof(Instance)); }
void connect(ladspa::Handle h, unsigned long port, float* data) {
    if (port < 4) static_cast<Instance*>(h)->ports[port] = data;
}
void run(ladspa::Handle h, unsigned long frames) {
    float* const* p = static_cast<Instance*>(h)->ports;
    for (unsigned long i = 0; i < frames; ++i) p[2][i] = p[3][i] = std::numeric_limits<float>::quiet_NaN();
}
void cleanup(ladspa::Handle h) { std::free(h); }

#ifdef QV_KAPOK_NAN_STAGE
constexpr unsigned long kPortCount = 4;
#else
constexpr unsigned long kPortCount = 3;
#endif

const ladspa::Descriptor kDescriptor = {0x5156F9, "stand_in", 0, "Stand-in", "Quill Varden", "Test", kPortCount,
                                        kKinds, kNames, kHints, nullptr, &instantiate, &connect, nullptr, &run,
                                        nullptr, nullptr, nullptr, &cleanup};

}  // namespace

const qv::ladspa::Descriptor* qv_saturator_descriptor() { return &kDescriptor; }
