// Both compressor modules at any sample rate, with random controls (also
// outside their ranges and not finite) and loud random input: every output
// sample and the meter stay finite.
#include <gtest/gtest.h>

#include "module_rig.h"
#include "qv_fennel/qv_fennel.h"
#include "qv_gorse/qv_gorse.h"

using namespace dyntest;

namespace {

TEST(CompressorModules, FiniteAtAnyRateWithAnyControls) {
#if defined(__arm__) || defined(__aarch64__)
    constexpr int kSettings = 6;
#else
    constexpr int kSettings = 24;
#endif
    const std::pair<ladspa::DescriptorGetter, qv::GainReductionFn> modules[] = {
        {qv_fennel_descriptor, qv_fennel_gain_reduction}, {qv_gorse_descriptor, qv_gorse_gain_reduction}};
    testsignal::Lcg random{12345};
    for (const auto& [getter, meter] : modules) {
        for (unsigned long rate : {1ul, 7ul, 30ul, 100ul, 1000ul, 8000ul, 11025ul, 44100ul, 96000ul, 384000ul}) {
            for (int setting = 0; setting < kSettings; ++setting) {
                ModuleRig rig(getter, meter, rate);
                ASSERT_NE(rig.h, nullptr);
                for (unsigned long port = 4; port < 21; ++port) {
                    if (port == kModSourcePort || port == kKeyInPort) continue;  // buses nobody feeds here
                    const auto& hint = rig.d->portRangeHints[port];
                    const float pick = random.uniform();
                    // Mostly within the range, sometimes beyond it or not finite.
                    rig[port] = pick < 0.05f   ? kNan
                                : pick < 0.1f  ? -kInf
                                : pick < 0.15f ? hint.upperBound * 3.0f + 1.0f
                                               : hint.lowerBound + random.uniform() * (hint.upperBound - hint.lowerBound);
                }
                const float amplitude = 4.0f * random.uniform();
                rig.play([&](unsigned long, int) { return amplitude * (2.0f * random.uniform() - 1.0f); }, 1024);
                SCOPED_TRACE(testing::Message() << rig.d->label << " at " << rate << " Hz, setting " << setting);
                for (size_t i = 0; i < rig.outL.size(); ++i)
                    ASSERT_TRUE(std::isfinite(rig.outL[i]) && std::isfinite(rig.outR[i])) << i;
                EXPECT_TRUE(std::isfinite(rig.meter()));
                EXPECT_GE(rig.meter(), 0.0f);
            }
        }
    }
}

}  // namespace
