// Key levels between deliverables, through the test host: test builds of
// QV-Fennel, QV-Gorse, QV-Zelkova and the key probe that map a bus file of
// these tests' own, in this process and from a peer process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bus_file.h"
#include "compressor_host.h"
#include "kiv/key_bus.h"
#include "peer.h"

using namespace dyntest;
using kiv::KeyBus;

namespace {

// Parameter indexes of the two compressors (the same in both).
constexpr int32_t kKeyIn = 10, kKeySend = 11, kBypass = 9;

float busChoice(unsigned bus) { return static_cast<float>(bus) / 4.0f; }

// One block of a constant level through a plug-in.
void feed(Host& host, float level) {
    std::vector<std::vector<float>> in(2, std::vector<float>(256, level)), out(2, std::vector<float>(256));
    host.instance->processSeparate(in, out, 256);
}

// Fennel's reduction keyed by a bus level: its default 4:1 curve (threshold
// -16 dB, knee 10 dB, slope 3) in the feed-forward form curve / ratio.
double fennelKeyReduction(double level) { return kneeCurve(gainToDb(level), -16, 10, 3) / 4; }

// Fennel ducks from a level that Gorse or Zelkova publishes in this process:
// the sender runs a block, then Fennel runs one.
TEST(CompressorKeyBus, FennelDucksFromALevelPublishedInThisProcess) {
    struct Case {
        const char* sender;
        int32_t sendParameter;
        unsigned bus;
        float level;
    };
    for (const Case& c : {Case{"QV-Gorse-CompressorBus", kKeySend, 1, 0.5f}, Case{"QV-Zelkova-CompressorBus", 0, 2, 0.8f}}) {
        SCOPED_TRACE(c.sender);
        Host sender(qvtest::testPluginPath(c.sender));
        Host fennel(qvtest::testPluginPath("QV-Fennel-CompressorBus"));
        sender.instance->setParameter(c.sendParameter, busChoice(c.bus));
        fennel.instance->setParameter(kKeyIn, busChoice(c.bus));
        fennel.play(0.01, 24000, [&] { feed(sender, c.level); });
        const double a = fennelKeyReduction(c.level);
        EXPECT_NEAR(fennel.meter(), a, 2e-3);
        EXPECT_NEAR(fennel.alternating(), 0.01 * dbToGain(3.7 - a), 1e-6);
    }
}

// QV-Zelkova passes one sample of 2e38 per block, a finite input it
// publishes as it stands; the readers hold it at +60 dBFS (1000). Keyed by
// it, a compressor with its input gain up reduces, finitely: never NaN and
// never louder than with the bus silent. Fennel's reduction is its default
// 4:1 curve at 20 log10(1000 * 2) = 66.0 dB: (66.0 + 16) * 3 / 4 = 61.5 dB.
TEST(CompressorKeyBus, AnAbsurdLevelIsHeldAndOnlyReduces) {
    struct Case {
        const char* reader;
        float inputCell;  // Fennel: +6 dB of 0..30; Gorse: knob 8 of 0..10, +12 dB
    };
    for (const Case& c : {Case{"QV-Fennel-CompressorBus", 0.2f}, Case{"QV-Gorse-CompressorBus", 0.8f}}) {
        SCOPED_TRACE(c.reader);
        double level[2] = {0, 0};  // output peak after 53 ms: bus silent, absurd key
        for (int keyed = 0; keyed < 2; ++keyed) {
            Host zelkova(qvtest::testPluginPath("QV-Zelkova-CompressorBus"));
            Host reader(qvtest::testPluginPath(c.reader));
            zelkova.instance->setParameter(0, busChoice(1));
            reader.instance->setParameter(0, c.inputCell);
            reader.instance->setParameter(kKeyIn, busChoice(1));
            int faults = 0;
            double loudest = 0.0;
            for (int block = 0; block < 94; ++block) {  // 0.5 s
                reader.play(0.01, 256, [&] {
                    std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.0f)), out(2, std::vector<float>(256));
                    in[0][100] = keyed ? 2e38f : 0.0f;  // silent: Zelkova publishes 0
                    zelkova.instance->processSeparate(in, out, 256);
                });
                for (const auto& channel : reader.out) {
                    for (float y : channel) {
                        faults += std::isfinite(y) ? 0 : 1;
                        if (block >= 10) loudest = std::max(loudest, static_cast<double>(std::fabs(y)));  // attack done
                    }
                }
            }
            EXPECT_EQ(faults, 0);
            level[keyed] = loudest;
            if (keyed && c.reader == std::string("QV-Fennel-CompressorBus")) {
                EXPECT_EQ(reader.meter(), 24.0f);  // the meter's top
                EXPECT_NEAR(reader.alternating(), 0.01 * dbToGain(6.0 - 61.5 + 3.7), 1e-3 * 0.01 * dbToGain(-51.8));
            }
        }
        EXPECT_LT(level[1], level[0]);
    }
}

// A peer process publishes with QV-Zelkova; Fennel here ducks from it.
TEST(CompressorKeyBus, FennelDucksFromALevelPublishedByAnotherProcess) {
    bustest::Peer sender("send", qvtest::testPluginPath("QV-Zelkova-CompressorBus"), 3, 0.375f);
    ASSERT_TRUE(sender.started());
    const auto start = std::chrono::steady_clock::now();
    bool ready = false;
    while (!ready && bustest::beforeGivingUp(start)) ready = sender.said("ready", 100);
    ASSERT_TRUE(ready);
    Host fennel(qvtest::testPluginPath("QV-Fennel-CompressorBus"));
    fennel.instance->setParameter(kKeyIn, busChoice(3));
    // The sender writes every few milliseconds; a block that finds the level
    // stale (the peer descheduled for 100 ms) releases a little, so settle
    // by playing until the reduction holds, within a generous guard.
    const double a = fennelKeyReduction(0.375);
    while (std::fabs(fennel.meter() - a) > 2e-3 && bustest::beforeGivingUp(start)) fennel.play(0.01, 4096);
    EXPECT_NEAR(fennel.meter(), a, 2e-3);
    EXPECT_EQ(sender.finish(), 0);
}

// Fennel's Key Send reaches a reader in another process.
TEST(CompressorKeyBus, FennelKeySendReachesAnotherProcess) {
    Host fennel(qvtest::testPluginPath("QV-Fennel-CompressorBus"));
    fennel.instance->setParameter(kKeySend, busChoice(4));
    feed(fennel, 0.625f);
    bustest::Peer receiver("receive", qvtest::testPluginPath("QV-KeyProbe-CompressorBus"), 4, 0.625f);
    ASSERT_TRUE(receiver.started());
    const auto start = std::chrono::steady_clock::now();
    bool seen = false;
    while (!seen && bustest::beforeGivingUp(start)) {
        feed(fennel, 0.625f);
        seen = receiver.said("seen", 2);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(receiver.finish(), 0);
}

// Key Send writes the block's raw input peak into the shared record, bytes
// as the record's layout gives them; bypassed, or with an infinite peak, it
// writes nothing.
TEST(CompressorKeyBus, KeySendBytesInTheSharedRecord) {
    for (const char* name : {"QV-Fennel-CompressorBus", "QV-Gorse-CompressorBus"}) {
        SCOPED_TRACE(name);
        Host plugin(qvtest::testPluginPath(name));
        plugin.instance->setParameter(kKeySend, busChoice(2));
        plugin.instance->setParameter(0, 1.0f);  // full input gain: the peak is taken before it
        const uint32_t before = bustest::clockMs();
        feed(plugin, -0.75f);
        auto bytes = bustest::fileBytes(KeyBus::path());
        const uint32_t after = bustest::clockMs();
        ASSERT_EQ(bytes.size(), 36u);
        EXPECT_EQ(bustest::u32At(bytes, 0), 0x51564B42u);
        EXPECT_EQ(bustest::levelOf(bytes, 2), 0.75f);
        // Stamped while the block ran, however slowly an emulator runs it.
        EXPECT_LE(bustest::stampOf(bytes, 2) - before, after - before);

        for (int which = 0; which < 2; ++which) {
            KeyBus::write(2, 0.125f, 7);
            plugin.instance->setParameter(kBypass, which == 0 ? 1.0f : 0.0f);
            feed(plugin, which == 0 ? 0.5f : INFINITY);
            bytes = bustest::fileBytes(KeyBus::path());
            EXPECT_EQ(bustest::levelOf(bytes, 2), 0.125f) << which;
            EXPECT_EQ(bustest::stampOf(bytes, 2), 7u) << which;
        }
    }
}

// Key In from a level the test writes on the bus: Gorse's detector reads the
// bus level times its input gain, at its default 6:1 curve.
TEST(CompressorKeyBus, GorseKeyInFromALevelWrittenByTheTest) {
    Host gorse(qvtest::testPluginPath("QV-Gorse-CompressorBus"));
    gorse.instance->setParameter(kKeyIn, busChoice(4));
    gorse.play(0.01, 48000, [] { KeyBus::write(4, 0.4f); });
    const double G = kneeCurve(gainToDb(0.4), -18, 10, 1 - 1.0 / 6);
    EXPECT_NEAR(gorse.meter(), G, 2e-3);
    EXPECT_NEAR(gorse.alternating(), 0.01 * dbToGain(4 - G) * dcBlockerAtNyquist(48000), 1e-6);
}

}  // namespace
