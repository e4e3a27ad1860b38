// The key bus inside one library (this test program), on its private test file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bus_file.h"
#include "kiv/key_bus.h"

using kiv::KeyBus;
using kiv::KeyBusRecord;

namespace {

// Each test starts from a fresh bus file mapped by this program.
class KeyBusTest : public ::testing::Test {
protected:
    // Unmapping and removing the file before mapping gives each test a newly created file. The
    // tests then inspect and tamper with the mapping directly through record.
    void SetUp() override {
        KeyBus::unmap();
        bustest::removePath(KeyBus::path());
        record = KeyBus::map();
    }
    KeyBusRecord* record = nullptr;
};

TEST_F(KeyBusTest, MapsTheFileOnceAndAgainAfterUnmap) {
    // While the file is mapped, a second map returns the same pointer and adds no mapping.
    EXPECT_EQ(KeyBus::map(), record);
    EXPECT_EQ(bustest::mappingsOf(KeyBus::path()), 1);
    const auto bytes = bustest::fileBytes(KeyBus::path());
    ASSERT_EQ(bytes.size(), 36u);
    const std::vector<uint8_t> magic = {0x42, 0x4B, 0x56, 0x51};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), magic);
    KeyBus::unmap();
    EXPECT_EQ(bustest::mappingsOf(KeyBus::path()), 0);
    EXPECT_TRUE(bustest::isRegularFile(KeyBus::path()));  // the file stays
    KeyBus::write(2, 0.5f);                              // maps again on use
    EXPECT_EQ(bustest::mappingsOf(KeyBus::path()), 1);
    EXPECT_EQ(bustest::levelOf(bustest::fileBytes(KeyBus::path()), 2), 0.5f);
}

// A level reads as fresh when now - stamp, taken as a 32-bit unsigned difference, is at most 100.
// For example, 0xFFFFFFC0 is 64 ms before the wrap, so now 36 gives 64 + 36 = 100.
TEST_F(KeyBusTest, LevelIsFreshFor100Milliseconds) {
    struct Case {
        unsigned bus;
        uint32_t stamp;
        uint32_t now;
        bool fresh;
    };
    const Case cases[] = {
        {1, 1000, 1000, true},
        {1, 1000, 1100, true},
        {1, 1000, 1101, false},
        {2, 0xFFFFFFC0u, 36, true},    // across the 32-bit wrap: 100 ms
        {2, 0xFFFFFFC0u, 37, false},   // 101 ms
        {3, 5000, 4999, false},        // a stamp after `now` looks 49 days old
        {4, 0, 1000000, false},        // never written since creation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus << " stamp " << c.stamp << " now " << c.now);
        // A stamp of 0 skips the write, so bus 4 keeps the zero stamp of the new file.
        if (c.stamp != 0) KeyBus::write(c.bus, 0.75f, c.stamp);
        EXPECT_EQ(KeyBus::read(c.bus, c.now), c.fresh ? 0.75f : 0.0f);
        // The stamp is stored exactly as passed, even when the read then reports the level as
        // stale.
        EXPECT_EQ(record->stampMs[c.bus - 1], c.stamp);
    }
}

TEST_F(KeyBusTest, BusNumbersOutsideOneToFourAreIgnored) {
    // These writes fill all four buses so the record snapshot below holds known values.
    for (unsigned bus = 1; bus <= 4; ++bus) KeyBus::write(bus, 0.25f * static_cast<float>(bus), 500);
    KeyBusRecord before;
    std::memcpy(&before, record, sizeof before);
    for (unsigned bus : {0u, 5u, 1000u}) {
        KeyBus::write(bus, 0.9f, 510);
        EXPECT_EQ(KeyBus::read(bus, 510), 0.0f);
    }
    // Writes to bus 0, 5 and 1000 leave every byte of the record untouched, not just the four
    // levels.
    EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0);
    for (unsigned bus = 1; bus <= 4; ++bus) EXPECT_EQ(KeyBus::read(bus, 510), 0.25f * static_cast<float>(bus));
}

TEST_F(KeyBusTest, WritersPublishOnlyFiniteLevels) {
    KeyBus::write(1, 0.5f, 700);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        // A non-finite write is dropped entirely: neither the level nor the stamp changes, so the
        // earlier level at 700 stays fresh for its readers.
        KeyBus::write(1, bad, 800);
        EXPECT_EQ(record->level[0], 0.5f);
        EXPECT_EQ(record->stampMs[0], 700u);
    }
}

TEST_F(KeyBusTest, StoredValuesThatAreNoLevelReadAsZero) {
    // Another process may store any bit pattern; the reader hands on only
    // finite levels of 0 or more, held at +60 dBFS.
    struct Case {
        float stored;
        float read;
    };
    const float big = std::numeric_limits<float>::max();
    const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                          {std::numeric_limits<float>::infinity(), 0.0f},
                          {-std::numeric_limits<float>::infinity(), 0.0f},
                          {-0.5f, 0.0f},
                          {-1e-30f, 0.0f},
                          {big, 1000.0f},
                          {1000.5f, 1000.0f},
                          {1000.0f, 1000.0f},
                          {2.5f, 2.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // This write makes bus 3 fresh at stamp 900. Planting the stored value directly then
        // bypasses the writer's finite check. Reading at 950, only 50 ms later, isolates the
        // reader's clamping from the freshness rule.
        KeyBus::write(3, 0.0f, 900);
        record->level[2] = c.stored;
        EXPECT_EQ(KeyBus::read(3, 950), c.read);
    }
}

// Seconds times 1000 plus nanoseconds / 1e6 are summed in 64 bits, then cut to the low 32 bits.
// The nanoseconds are truncated, not rounded: 1 s and 999999999 ns give 1999.
TEST(KeyBusClock, MillisecondsAreComputedIn64BitsThenCut) {
    struct Case {
        int64_t seconds;
        int64_t nanoseconds;
        uint32_t ms;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 999999999, 1999},
        {2147483, 648000000, 2147483648u},  // past 2^31 ms (24.8 days)
        {2160000, 500000000, 2160000500u},  // 25 days
        {4294967, 296000000, 0},            // exactly 2^32 ms wraps to 0
        {4320000, 0, 25032704u},            // 50 days: 4320000000 - 2^32
    };
    for (const Case& c : cases) EXPECT_EQ(KeyBus::millisecondsOf(c.seconds, c.nanoseconds), c.ms) << c.seconds;
}

TEST(KeyBusClock, WriteThenReadWithTheRealClock) {
    // Writing and reading without a stamp both take the current clock.
    KeyBus::write(4, 0.125f);
    EXPECT_EQ(KeyBus::read(4), 0.125f);
}

TEST(KeyBusLocal, UnusableFileLeavesTheLibraryItsOwnRecord) {
    KeyBus::unmap();
    bustest::removePath(KeyBus::path());
    // A directory at the path makes the file unusable. The library then falls back to a record of
    // its own, with no mapping, that still carries levels within this process.
    ASSERT_EQ(::mkdir(KeyBus::path(), 0700), 0);
    KeyBusRecord* own = KeyBus::map();
    EXPECT_EQ(bustest::mappingsOf(KeyBus::path()), 0);
    KeyBus::write(2, 0.375f);
    EXPECT_EQ(KeyBus::read(2), 0.375f);
    EXPECT_EQ(own->level[1], 0.375f);
    EXPECT_EQ(own->magic, 0u);  // only a shared mapping is marked
    KeyBus::unmap();            // the own record is never unmapped
    EXPECT_EQ(KeyBus::map(), own);
    KeyBus::unmap();
    // Removing the directory lets later tests create the real file again.
    bustest::removePath(KeyBus::path());
}

}  // namespace
