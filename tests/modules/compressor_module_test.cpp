// What the pump and the crushing compressor modules share, run on both as
// typed tests: the descriptor and the port layout, the settings that pass the
// input through, Bypass holding the reduction, the key bus both ways, the
// recovery from non-finite input and the modulated bypass. Each module's own
// behaviour is in its own file.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "kiv/key_bus.h"
#include "module_rig.h"
#include "qv_fennel/qv_fennel.h"
#include "qv_gorse/qv_gorse.h"

using namespace dyntest;
using kiv::KeyBus;

namespace {

using Settings = std::vector<std::pair<unsigned long, float>>;

// One module setting for expectRecovery: a label for the trace, the sample rate the rig is built
// at, the frame count handed over as the settling length, and the port values applied before the
// run.
struct RecoveryCase {
    const char* what;
    unsigned long rate, settleFrames;
    Settings settings;
};

// The traits the typed tests read for the pump module: descriptor and meter functions, identity
// strings, its ten own rows from port 4 on, and the named setting lists each test picks. The enum
// counts up from kInput = 4, so kRatio is 5 and kMix is 12.
struct Fennel {
    enum Port : unsigned long { kInput = 4, kRatio, kAttack, kRelease, kAtMod, kDetectorHp, kSat, kOutput, kMix };
    static constexpr auto descriptor = qv_fennel_descriptor;
    static constexpr auto reduction = qv_fennel_gain_reduction;
    static constexpr unsigned long kId = 0x515608;
    static constexpr const char* kLabel = "qv_fennel";
    static constexpr const char* kName = "QV Fennel";
    static constexpr const char* kMaker = "Ferrowick";
    static constexpr unsigned long kMixPort = kMix;
    // Rows of name, lower bound, upper bound, default and kind, handed to expectPorts in the
    // Descriptor test.
    static constexpr PortRow kOwnPorts[10] = {
        {"Input (dB)", 0, 30, 0, kPlain},
        {"Ratio (1,2,3,4,6,8,10,12,20)", 0, 8, 4, kInteger},
        {"Attack (.2,1,3,6,10,20,30,40 ms)", 0, 7, 3.5f, kInteger},
        {"Release (.05,.1,.15,.2,.25,.3,.5 s, Opto)", 0, 7, 3.5f, kInteger},
        {"AtMod", 0, 10, 0, kPlain},
        {"Detector HP 110 Hz", 0, 1, 0, kToggled},
        {"Sat", 0, 1, 0, kToggled},
        {"Output (dB)", -20, 20, 0, kPlain},
        {"Mix (%)", 0, 100, 100, kPlain},
        {"Bypass", 0, 1, 0, kToggled},
    };
    // Loud enough to reduce, and every gain and stage that Mix 0 and Bypass
    // must leave out.
    static inline const Settings kReducing = {{kRatio, 3}, {kInput, 20}};
    static inline const Settings kColoured = {{kInput, 20}, {kOutput, 7}, {kSat, 1}, {kRatio, 8}};
    // Only the input raised, +20 dB: the loud signal that the key send and modulated bypass tests
    // need.
    static inline const Settings kHot = {{kInput, 20}};
    // Key In on a silent bus: 20:1 and +30 dB input would reduce hard.
    static inline const Settings kSilentKeyed = {{kRatio, 8}, {kInput, 30}};
    // dbToGain(30) is 10^1.5, about 31.62: the alternating signal must come out at that level,
    // within 1e-3.
    static double silentKeyedGain() { return dbToGain(30); }  // nothing taken off the +30 dB input
    // One recovery case per row. Ratio index 4 and input +10 dB are common to all, and Key In
    // comes from the row: 4 in the last row, 0 in the others.
    static std::vector<RecoveryCase> recoveryCases() {
        struct Row {
            const char* what;
            float atmod, hp, sat;
            int release;
            float keyIn;
        };
        const Row rows[] = {
            {"plain", 0, 0, 0, 3, 0},
            {"detector high-pass, saturation, AtMod", 4, 1, 1, 3, 0},
            {"opto", 0, 1, 1, 7, 0},
            {"Key In", 0, 0, 1, 3, 4},
        };
        std::vector<RecoveryCase> cases;
        for (const Row& r : rows) {
            // Release index 7 is the opto setting, the last entry of its label. Those cases run at
            // 8000 Hz and settle for 48000 frames (6 s), while the others settle for 24000 frames
            // at 48000 Hz (0.5 s).
            const bool opto = r.release == 7;
            cases.push_back({r.what, opto ? 8000ul : 48000ul, opto ? 48000ul : 24000ul,
                             {{kRatio, 4}, {kInput, 10}, {kAtMod, r.atmod}, {kDetectorHp, r.hp}, {kSat, r.sat},
                              {kRelease, static_cast<float>(r.release)}, {kKeyInPort, r.keyIn}}});
        }
        return cases;
    }
};

// The same traits for the crushing module, with its own port order (kOutput 7, kRatio 8, kMix 12)
// and most controls on a 0 to 10 scale.
struct Gorse {
    enum Port : unsigned long { kInput = 4, kAttack, kRelease, kOutput, kRatio, kDetector, kAudio, kBritish, kMix };
    static constexpr auto descriptor = qv_gorse_descriptor;
    static constexpr auto reduction = qv_gorse_gain_reduction;
    static constexpr unsigned long kId = 0x51560B;
    static constexpr const char* kLabel = "qv_gorse";
    static constexpr const char* kName = "QV Gorse";
    static constexpr const char* kMaker = "Quill Varden";
    static constexpr unsigned long kMixPort = kMix;
    static constexpr PortRow kOwnPorts[10] = {
        {"Input", 0, 10, 5, kPlain},
        {"Attack", 0, 10, 5, kPlain},
        {"Release", 0, 10, 5, kPlain},
        {"Output", 0, 10, 7.5f, kPlain},
        {"Ratio (1,2,3,4,6,10 Opto,20,Max)", 0, 7, 3.5f, kInteger},
        {"Detector (Norm,HP,Band,HP+Band)", 0, 3, 0, kInteger},
        {"Audio (Clean,HP,Dist 2,Dist 3,HP+D2,HP+D3)", 0, 5, 0, kInteger},
        {"British Mode", 0, 1, 0, kToggled},
        {"Mix (%)", 0, 100, 100, kPlain},
        {"Bypass", 0, 1, 0, kToggled},
    };
    static inline const Settings kReducing = {{kInput, 8}};
    // Input and output at the top of their 0 to 10 range, Audio 5 (HP+D3, the last mode) and
    // British Mode on: every gain and colour stage engaged.
    static inline const Settings kColoured = {{kInput, 10}, {kOutput, 10}, {kAudio, 5}, {kBritish, 1}};
    static inline const Settings kHot = {{kInput, 10}};
    static inline const Settings kSilentKeyed = {{kRatio, 7}, {kInput, 10}};
    static double silentKeyedGain() { return 0; }  // the colour stages shape it: only the meter is checked
    static std::vector<RecoveryCase> recoveryCases() {
        struct Row {
            const char* what;
            int ratio, audio, detector;
            float keyIn;
        };
        const Row rows[] = {
            {"plain", 4, 0, 0, 0},
            {"every filter and the drive", 3, 5, 3, 0},
            {"Max", 7, 4, 1, 0},
            {"opto", 5, 3, 2, 0},
            {"Key In", 4, 5, 3, 4},
        };
        std::vector<RecoveryCase> cases;
        for (const Row& r : rows) {
            // Ratio index 5 is "10 Opto" in the ratio label, so those rows get the low rate and
            // the longer settling, as Fennel's opto release does.
            const bool opto = r.ratio == 5;
            // Release 0 (50 ms): filter transients are forgotten quickly.
            cases.push_back({r.what, opto ? 8000ul : 48000ul, opto ? 48000ul : 24000ul,
                             {{kRatio, static_cast<float>(r.ratio)}, {kAudio, static_cast<float>(r.audio)},
                              {kDetector, static_cast<float>(r.detector)}, {kRelease, 0}, {kKeyInPort, r.keyIn}}});
        }
        return cases;
    }
};

// The fixture for both modules. rig builds a ModuleRig for M at the given rate and applies the
// settings in list order, so a port listed twice keeps its last value. rig is static, so the
// factory lambdas below can call it as CompressorModule<TypeParam>::rig.
template <class M>
class CompressorModule : public testing::Test {
protected:
    static std::unique_ptr<ModuleRig> rig(const Settings& settings, unsigned long rate = 48000) {
        auto r = std::make_unique<ModuleRig>(M::descriptor, M::reduction, rate);
        for (const auto& [port, value] : settings) (*r)[port] = value;
        return r;
    }
};
using Modules = testing::Types<Fennel, Gorse>;
// Each TYPED_TEST below runs twice, once with Fennel and once with Gorse as TypeParam.
TYPED_TEST_SUITE(CompressorModule, Modules);

TYPED_TEST(CompressorModule, Descriptor) {
    const auto* d = TypeParam::descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TypeParam::descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, TypeParam::kId);
    EXPECT_STREQ(d->label, TypeParam::kLabel);
    EXPECT_STREQ(d->name, TypeParam::kName);
    EXPECT_STREQ(d->maker, TypeParam::kMaker);
    EXPECT_STREQ(d->copyright, "Prototype");
    EXPECT_EQ(d->properties, 4);
    ASSERT_EQ(d->portCount, 21u);
    EXPECT_EQ(d->runAdding, nullptr);
    EXPECT_EQ(d->deactivate, nullptr);
    // Instantiating at a sample rate of 0 must give no instance, and the meter on a null handle
    // must read 0.
    EXPECT_EQ(d->instantiate(d, 0), nullptr);
    EXPECT_EQ(TypeParam::reduction(nullptr), 0.0f);
    expectPorts(d, TypeParam::kOwnPorts);
}

// Mix 0 and the Bypass control give the raw input bit for bit, whatever the
// gains and the colour stages.
TYPED_TEST(CompressorModule, PassThroughSettings) {
    // Mix is the module's own port and Bypass the shared one. Each gets a fresh kColoured rig,
    // with Mix set to 0 or Bypass set to 1.
    for (unsigned long port : {TypeParam::kMixPort, static_cast<unsigned long>(kBypassPort)}) {
        SCOPED_TRACE(port);
        auto rig = this->rig(TypeParam::kColoured);
        (*rig)[port] = port == TypeParam::kMixPort ? 0.0f : 1.0f;
        expectBitExactPassThrough(*rig);
    }
}

TYPED_TEST(CompressorModule, BypassHoldsTheReduction) {
    auto rig = this->rig(TypeParam::kReducing);
    expectBypassHoldsTheReduction(*rig);
}

TYPED_TEST(CompressorModule, KeyInOnASilentBusReducesNothing) {
    auto rig = this->rig(TypeParam::kSilentKeyed);
    (*rig)[kKeyInPort] = 3;  // nobody writes bus C in this test binary
    // 4800 frames of a full-scale alternating signal, 0.1 s at 48000 Hz. The meter must then show
    // exactly zero reduction.
    rig->play(alternatingSignal(1.0f), 4800);
    EXPECT_EQ(rig->meter(), 0.0f);
    // Only a module with a positive expected gain has its output level checked. Gorse returns 0,
    // so only its meter is checked.
    if (TypeParam::silentKeyedGain() > 0) {
        EXPECT_NEAR(rig->alternating(0), TypeParam::silentKeyedGain(), 1e-3);
    }
}

TYPED_TEST(CompressorModule, KeySendPublishesTheInputPeak) {
    expectKeySend([] { return CompressorModule<TypeParam>::rig(TypeParam::kHot); });
}

TYPED_TEST(CompressorModule, RecoversFromNonFiniteInput) {
    for (const RecoveryCase& c : TypeParam::recoveryCases()) {
        SCOPED_TRACE(c.what);
        // Each case builds fresh rigs at its own rate and settings. The last callback writes 0.5
        // to key bus 4, which Key In 4 selects in the Key In rows.
        expectRecovery([&] { return CompressorModule<TypeParam>::rig(c.settings, c.rate); }, c.settleFrames,
                       [] { KeyBus::write(4, 0.5f); });
    }
}

TYPED_TEST(CompressorModule, ModulationCanBypass) {
    auto rig = this->rig(TypeParam::kHot);
    // A kHot rig gives expectModulatedBypass a loud input to work on.
    expectModulatedBypass(*rig);
}

}  // namespace
