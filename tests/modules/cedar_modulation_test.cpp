// The multi-effect's modulation family: its line table, chorus, flanger and
// phaser delays and sweeps over time, the echo of the combinations, the
// clamps of their amounts and the hygiene of states and lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cedar/pan_wah_rotary.h"
#include "cedar_family_rig.h"

namespace {

using cedartest::CedarFamilyRig;
using namespace qv;

// Line sizes (mask + 1) per algorithm, after rounding to powers of two, and
// whether PAN>TRIGGERPAN's armed flag is set.
TEST(CedarModulationInit, LineTableForEveryAlgorithmOfTheFamily) {
    struct Row {
        std::vector<int> algorithms;
        std::vector<std::uint32_t> lengths;
    };
    const Row rows[] = {
        {{3, 19, 27}, {2048, 131072, 131072}},
        {{48}, {512}},
        {{0, 1, 2, 15, 16, 17, 18, 21, 22, 23, 24, 25, 26, 50, 51}, {2048, 2048}},
    };
    CedarFamilyRig rig;
    int served = 0;
    for (const Row& row : rows) {
        for (int algorithm : row.algorithms) {
            SCOPED_TRACE(algorithm);
            ASSERT_EQ(cedar_family_of(algorithm), kCedarModulation);
            rig.select(algorithm, {});
            std::uint32_t offset = 0;
            for (std::size_t k = 0; k < row.lengths.size(); ++k) {
                EXPECT_EQ(rig.channel.lines[k].mask + 1, row.lengths[k]) << "line " << k;
                EXPECT_EQ(rig.channel.lines[k].data, rig.pool.data() + offset) << "line " << k;
                EXPECT_EQ(rig.channel.lines[k].write, 0u);
                offset += row.lengths[k];
            }
            EXPECT_EQ(rig.channel.used, offset);
            EXPECT_EQ(rig.channel.lines[row.lengths.size()].data, nullptr);
            EXPECT_EQ(rig.channel.integer[kCedarTriggerArmedSlot], algorithm == 22 ? 1u : 0u);
            ++served;
        }
    }
    EXPECT_EQ(served, 19);
}

}  // namespace
