// The control intake of module_kit.h: a block whose control ports hold what
// the last block's held gives that block's values without reading them, and
// any change (a value, a non-finite or out-of-range value, a port moved or
// unconnected) reaches the values in the block it happens. Every block is
// checked bit for bit against the plain read of the same ports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/module_kit.h"

namespace {

namespace ladspa = qv::ladspa;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr std::size_t kControls = 5;
constexpr auto kRows = qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, kControls>{{
        qv::control("Gain (dB)", {qv::kBounded, -24.0f, 24.0f}, 0.0f),
        qv::control("Mode", {qv::kInteger, 0.0f, 3.0f}, 1.0f),
        qv::control("Freq (Hz)", {qv::kBounded | ladspa::kHintLogarithmic, 20.0f, 20000.0f}, 1000.0f),
        qv::control("Mix (%)", {qv::kBounded, 0.0f, 100.0f}, 100.0f),
        qv::control("Bypass", {qv::kToggle, 0.0f, 1.0f}, 0.0f),
    }});
constexpr qv::PortTable<kRows.size()> kTable{kRows};

// The module side: its ports (audio unconnected, nothing reads them here)
// and the intake in a zeroed record, as in an instance.
struct Rig {
    float* ports[kRows.size()] = {};
    qv::ControlIntake<kControls> intake{};
    float controls[kControls] = {3.0f, 2.0f, 440.0f, 50.0f, 0.0f};
    float elsewhere[kControls] = {3.0f, 2.0f, 440.0f, 50.0f, 0.0f};

    Rig() { connectAll(controls); }
    void connectAll(float* values) {
        for (std::size_t k = 0; k < kControls; ++k) ports[qv::kStereoPorts + k] = values + k;
    }

    // One block's values through the intake, checked against the plain read.
    void expectBlock(const char* what) {
        float viaIntake[kControls], plain[kControls];
        std::memset(viaIntake, 0xA5, sizeof viaIntake);
        qv::read_controls(ports, kTable, intake, viaIntake);
        qv::read_controls(ports, kTable, qv::kStereoPorts, plain);
        EXPECT_EQ(0, std::memcmp(viaIntake, plain, sizeof plain)) << what;
    }
};

struct Change {
    const char* what;
    void (*apply)(Rig&);
    float expected;  // the value the changed control reads in that block
    std::size_t control;
};

TEST(ControlIntake, EveryChangeReachesTheValuesInItsBlock) {
    const Change changes[] = {
        {"a value within range", [](Rig& r) { r.controls[0] = -6.5f; }, -6.5f, 0},
        {"the last control", [](Rig& r) { r.controls[4] = 1.0f; }, 1.0f, 4},
        {"NaN", [](Rig& r) { r.controls[2] = kNan; }, 1000.0f, 2},
        {"a NaN with other bits", [](Rig& r) { r.controls[2] = -kNan; }, 1000.0f, 2},
        {"minus infinity", [](Rig& r) { r.controls[3] = -kInf; }, 100.0f, 3},
        {"above the range", [](Rig& r) { r.controls[1] = 7.0f; }, 3.0f, 1},
        {"below the range", [](Rig& r) { r.controls[2] = 5.0f; }, 20.0f, 2},
        {"an unconnected port", [](Rig& r) { r.ports[qv::kStereoPorts + 1] = nullptr; }, 1.0f, 1},
        {"a port moved to a value of its own",
         [](Rig& r) {
             static float own = 5000.0f;
             r.ports[qv::kStereoPorts + 2] = &own;
         },
         5000.0f, 2},
        {"every port moved to another array holding other values",
         [](Rig& r) {
             r.elsewhere[3] = 25.0f;
             r.connectAll(r.elsewhere);
         },
         25.0f, 3},
    };
    for (const Change& change : changes) {
        Rig rig;
        rig.expectBlock("first block");
        rig.expectBlock("unchanged block");
        change.apply(rig);
        float values[kControls];
        qv::read_controls(rig.ports, kTable, rig.intake, values);
        EXPECT_EQ(values[change.control], change.expected) << change.what;
        rig.expectBlock(change.what);
        rig.expectBlock(change.what);  // and the block after it, unchanged again
    }
}

// Ports moved to another array holding the same bits read the same values,
// and the intake follows the new array: a later change there is seen.
TEST(ControlIntake, FollowsPortsMovedToEqualValues) {
    Rig rig;
    rig.expectBlock("first block");
    rig.connectAll(rig.elsewhere);
    rig.expectBlock("moved");
    rig.controls[0] = -20.0f;  // the old array no longer drives anything
    rig.elsewhere[0] = 20.0f;
    float values[kControls];
    qv::read_controls(rig.ports, kTable, rig.intake, values);
    EXPECT_EQ(values[0], 20.0f);
}

}  // namespace
