// The key bus as shipped, on the machine's shared file: the deliverable
// publishes into it, and levels travel between libraries in one process and
// between processes. These tests hold the ctest lock "qv_key_bus".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "bus_file.h"
#include "peer.h"
#include "test_host.h"

using qvtest::Instance;
using qvtest::Library;

namespace {

// The path whose bytes the carrier test searches for inside each library file, and whose live
// mappings the other tests count.
const std::string kPath = "/dev/shm/qv_kiv_key_bus_v1";
using Channels = std::vector<std::vector<float>>;

std::string zelkovaPath() { return qvtest::deliverablePath("QV-Zelkova"); }

// Sets parameter 0 to bus / 4 before resume, so bus 4 gives 1.0. Returns null when the library or
// instance cannot be created, and callers assert on that.
std::unique_ptr<Instance> create(const std::string& path, unsigned bus) {
    auto instance = Instance::create(Library::load(path));
    if (instance) {
        instance->setParameter(0, static_cast<float>(bus) / 4.0f);  // Key Send or Key In
        instance->resume();
    }
    return instance;
}

float process(Instance& instance, float level) {
    // The output is prefilled with 9.0, so an output the instance never wrote shows up as 9 rather
    // than as a plausible level.
    Channels in(2, std::vector<float>(64, level)), out(2, std::vector<float>(64, 9.0f));
    instance.processSeparate(in, out, 64);
    return out[0][0];
}

using bustest::beforeGivingUp;
using bustest::Peer;

// Checks every built deliverable plus the fixture. A library counts as carrying the bus when the
// path's bytes occur anywhere in its file. That must be true exactly when its name is in the list
// of carriers, so the fixture must not contain the path.
TEST(SharedKeyBus, OnlyTheTenDeliverablesCarryIt) {
    const std::vector<std::string> carriers = {"QV-Birch", "QV-Damson", "QV-Elder",  "QV-Fennel", "QV-Gorse",
                                               "QV-Hazel", "QV-Juniper", "QV-Kapok", "QV-Olive", "QV-Zelkova"};
    auto libraries = qvtest::builtDeliverables();
    libraries.push_back({"QV-Fixture", qvtest::testPluginPath("QV-Fixture")});
    for (const auto& d : libraries) {
        const auto bytes = bustest::fileBytes(d.path);
        ASSERT_FALSE(bytes.empty()) << d.name;
        const bool carries = std::search(bytes.begin(), bytes.end(), kPath.begin(), kPath.end()) != bytes.end();
        EXPECT_EQ(carries, std::count(carriers.begin(), carriers.end(), d.name) == 1) << d.name;
    }
}

TEST(SharedKeyBus, ZelkovaPublishesIntoTheSharedFile) {
    const std::string path = zelkovaPath();
    ASSERT_FALSE(path.empty());
    {
        auto zelkova = create(path, 2);
        ASSERT_TRUE(zelkova);
        // The file must already exist after creation alone, before any block has been processed.
        ASSERT_TRUE(bustest::isRegularFile(kPath));  // mapped, so created, at load
        const uint32_t startMs = bustest::clockMs();
        Channels in = {std::vector<float>(64, 0.5f), std::vector<float>(64, -0.8f)}, out = in;
        zelkova->processSeparate(in, out, 64);
        const uint32_t endMs = bustest::clockMs();
        const auto bytes = bustest::fileBytes(kPath);
        ASSERT_GE(bytes.size(), 36u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x42, 0x4B, 0x56, 0x51}));
        // The channels hold 0.5 and -0.8, and bus 2 holds 0.8. So the published level is the
        // magnitude of the negative channel, not the first channel's value.
        EXPECT_EQ(bustest::levelOf(bytes, 2), 0.8f);
        // This uses unsigned differences, so it still holds if the millisecond clock wraps during
        // the block. A stamp earlier than startMs wraps to a huge difference and fails.
        EXPECT_LE(static_cast<uint32_t>(bustest::stampOf(bytes, 2) - startMs), static_cast<uint32_t>(endMs - startMs));
        EXPECT_EQ(bustest::mappingsOf(kPath), 1);
    }
    EXPECT_EQ(bustest::mappingsOf(kPath), 0);
    EXPECT_TRUE(bustest::isRegularFile(kPath));  // left after unload
}

TEST(SharedKeyBus, TwoLibrariesInOneProcess) {
    auto zelkova = create(zelkovaPath(), 3);
    auto probe = create(qvtest::testPluginPath("QV-KeyProbe"), 3);
    ASSERT_TRUE(zelkova && probe);
    // Each library maps the file on its own, so two instances in one process give two mappings.
    EXPECT_EQ(bustest::mappingsOf(kPath), 2);
    process(*zelkova, 0.3f);
    EXPECT_EQ(process(*probe, 0.0f), 0.3f);
}

TEST(SharedKeyBus, FromAnotherProcess) {
    Peer sender("send", zelkovaPath(), 3, 0.375f);
    ASSERT_TRUE(sender.started());
    const auto start = std::chrono::steady_clock::now();
    bool ready = false;
    while (!ready && beforeGivingUp(start)) ready = sender.said("ready", 100);
    ASSERT_TRUE(ready);
    auto probe = create(qvtest::testPluginPath("QV-KeyProbe"), 3);
    ASSERT_TRUE(probe);
    // The sender writes a block every few milliseconds; a reader that was
    // descheduled for more than 100 ms sees 0 once and reads again.
    float level = 0.0f;
    while (level != 0.375f && beforeGivingUp(start)) level = process(*probe, 0.0f);
    EXPECT_EQ(level, 0.375f);
    EXPECT_EQ(sender.finish(), 0);
}

TEST(SharedKeyBus, ToAnotherProcess) {
    auto zelkova = create(zelkovaPath(), 4);
    ASSERT_TRUE(zelkova);
    process(*zelkova, 0.625f);
    // Zelkova has written once before the receiver starts. The loop below keeps writing between 2
    // ms waits, so the level never goes stale while the receiver looks for it.
    Peer receiver("receive", qvtest::testPluginPath("QV-KeyProbe"), 4, 0.625f);
    ASSERT_TRUE(receiver.started());
    const auto start = std::chrono::steady_clock::now();
    bool seen = false;
    while (!seen && beforeGivingUp(start)) {
        process(*zelkova, 0.625f);
        seen = receiver.said("seen", 2);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(receiver.finish(), 0);
}

}  // namespace
