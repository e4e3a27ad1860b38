// The compressor modules' runs allocate nothing, with every stage, the key
// bus both ways and the modulation switched on.
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "module_rig.h"
#include "qv_fennel/qv_fennel.h"
#include "qv_gorse/qv_gorse.h"

using namespace dyntest;

namespace {

TEST(CompressorModules, RunAllocatesNothing) {
    struct Case {
        ladspa::DescriptorGetter getter;
        qv::GainReductionFn meter;
        std::vector<std::pair<unsigned long, float>> settings;  // every stage on
    };
    const Case cases[] = {
        {qv_fennel_descriptor, qv_fennel_gain_reduction, {{7, 7}, {8, 5}, {9, 1}, {10, 1}}},
        {qv_gorse_descriptor, qv_gorse_gain_reduction, {{8, 5}, {9, 3}, {10, 5}, {11, 1}}},
    };
    for (const Case& c : cases) {
        ModuleRig rig(c.getter, c.meter, 48000);
        for (const auto& [port, value] : c.settings) rig[port] = value;
        rig[kKeySendPort] = 1;
        rig[kModSourcePort] = 1;
        rig[kModTargetPort] = 0;
        rig[kModDepthPort] = 50;
        std::vector<float> inL(256, 0.5f), inR(256, -0.25f), outL(256), outR(256);
        for (int keyIn : {0, 1}) {
            rig[kKeyInPort] = static_cast<float>(keyIn);
            rig.run(inL.data(), inR.data(), outL.data(), outR.data(), 256);  // maps the bus on first use
            const long before = allocationCount();
            for (int block = 0; block < 8; ++block) rig.run(inL.data(), inR.data(), outL.data(), outR.data(), 256);
            EXPECT_EQ(allocationCount(), before) << rig.d->label << " " << keyIn;
        }
    }
}

}  // namespace
