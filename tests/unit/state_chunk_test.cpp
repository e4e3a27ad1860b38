/*
 * Tests the parameter state chunk: its byte layout, exact round trips, how a stored plain and
 * normalised pair is reconciled, older and newer versions, and refusal of damaged data.
 * ChunkWriter builds expected bytes without the library, as a magic tag, little-endian version and
 * entry count, then per entry a one-byte id length, the id and its floats, then an optional
 * extra-block length and bytes. Chunks go in through the host dispatcher or straight through
 * loadState and saveState, and results are read from the fixture's missing, changes, extra and
 * resetPending fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "unit_support.h"

namespace vst = kiv::vst;

namespace {

// Builds chunks byte by byte, the way a saved file holds them.
struct ChunkWriter {
    // The count is written as given and need not match the entries appended later, which lets
    // tests build inconsistent chunks.
    explicit ChunkWriter(uint32_t version = 2, uint32_t count = 0) {
        bytes = {'K', 'I', 'V', 'P'};
        u32(version);
        u32(count);
    }
    ChunkWriter& u32(uint32_t v) {
        // Low byte first, so 2 becomes 02 00 00 00.
        for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // Copies the float's bit pattern unchanged, so NaN and infinities reach the chunk as they are.
    ChunkWriter& f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    ChunkWriter& entry(const std::string& id, float plain, float normalised) {
        id1(id);
        return f32(plain).f32(normalised);
    }
    ChunkWriter& entryV1(const std::string& id, float plain) {
        id1(id);
        return f32(plain);
    }
    // The length goes in a single byte, so ids written here must be shorter than 256 characters.
    void id1(const std::string& id) {
        bytes.push_back(static_cast<uint8_t>(id.size()));
        bytes.insert(bytes.end(), id.begin(), id.end());
    }
    std::vector<uint8_t> bytes;
};

// Replaces the fixture's parameters with "a", left at Parameter's defaults, and "b", logarithmic
// 20..20000 with default 1000; "b" is built from the same object, so it shares a's other fields.
class TwoParams : public FixturePlugin {
public:
    TwoParams() {
        parameters.clear();
        cells.clear();
        programs.clear();
        kiv::Parameter p;
        p.id = "a";
        addParameter(p);
        p.id = "b";
        p.min = 20.0f;
        p.max = 20000.0f;
        p.logarithmic = true;
        p.defaultValue = 1000.0f;
        addParameter(p);
    }
};

std::vector<float> cellsOf(const kiv::Plugin& p) {
    std::vector<float> v;
    for (int i = 0; i < p.numParameters(); ++i) v.push_back(p.normalizedValue(i));
    return v;
}

TEST(StateChunk, SavedLayout) {
    RecordingHost host;
    Hosted<TwoParams> p;
    p.effect->setParameter(p.effect, 0, 0.25f);
    void* data = nullptr;
    const intptr_t size = p.dispatch(vst::kOpGetChunk, 0, 0, &data);
    // The first floats of "a" are 0.25 both ways because the value was set through setParameter on
    // a parameter with default fields.
    ASSERT_EQ(size, 36);  // 12 + 2 * (1 + 1 + 8) + 4
    const std::vector<uint8_t> expected =
        ChunkWriter(2, 2).entry("a", 0.25f, 0.25f).entry("b", p.plugin->plainValue(1), p.plugin->normalizedValue(1)).u32(0).bytes;
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), expected);
    // With no place to write the data pointer, the request answers 0.
    EXPECT_EQ(p.dispatch(vst::kOpGetChunk, 0, 0, nullptr), 0);
}

TEST(StateChunk, RoundTripIsExactAndMarksReset) {
    RecordingHost host;
    Hosted<FixturePlugin> a, b;
    // Values 0, 0.137 up to 0.822 repeating every seven, so neighbouring parameters differ.
    for (int i = 0; i < FixturePlugin::kCount; ++i) a.effect->setParameter(a.effect, i, 0.137f * static_cast<float>(i % 7));
    a.plugin->extraToSave = {1, 2, 3};
    void* data = nullptr;
    const intptr_t size = a.dispatch(vst::kOpGetChunk, 0, 0, &data);
    const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    // Loading answers 1, matches every cell, marks a reset, finds nothing missing, passes the
    // extra block on and records one change per parameter.
    EXPECT_EQ(b.dispatch(vst::kOpSetChunk, 0, size, data), 1);
    EXPECT_EQ(cellsOf(*b.plugin), cellsOf(*a.plugin));
    EXPECT_TRUE(b.plugin->resetPending.load());
    EXPECT_TRUE(b.plugin->missing.empty());
    EXPECT_EQ(b.plugin->extra, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(b.plugin->changes.size(), static_cast<size_t>(FixturePlugin::kCount));

    b.plugin->extraToSave = {1, 2, 3};
    void* again = nullptr;
    const intptr_t size2 = b.dispatch(vst::kOpGetChunk, 0, 0, &again);
    // Saving the loaded state again reproduces the original bytes exactly.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(again), static_cast<uint8_t*>(again) + size2), saved);
}

TEST(StateChunk, ToleranceRuleAndRangeChanges) {
    RecordingHost host;
    Hosted<TwoParams> p;
    auto& f = *p.plugin;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float plain;
        float normalised;
        float expectedCell;
    } cases[] = {
        {"stored normalised matches its plain", 632.456f, 0.5f, 0.5f},
        {"normalised out of range: plain converted", 632.456f, 1.5f, 0.5f},
        {"normalised NaN: plain converted", 632.456f, nan, 0.5f},
        {"normalised infinite: plain converted", 632.456f, inf, 0.5f},
        {"mismatch: plain wins", 20000.0f, 0.5f, 1.0f},
        {"plain NaN with a valid normalised value", nan, 0.25f, 0.25f},
        {"plain outside the range clamps", 1e9f, -1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const auto chunk = ChunkWriter(2, 1).entry("b", c.plain, c.normalised).u32(0).bytes;
        ASSERT_TRUE(p.plugin->loadState(chunk.data(), chunk.size())) << c.what;
        EXPECT_NEAR(f.normalizedValue(1), c.expectedCell, 1e-5f) << c.what;
    }

    // Nothing usable: the entry is skipped and the parameter counts as missing.
    p.effect->setParameter(p.effect, 1, 0.75f);
    f.missing.clear();
    // Each chunk lacks "a" and has no usable "b", so every load lists 0 and 1 as missing, three
    // times over.
    for (float plain : {nan, inf, -inf}) {
        const auto chunk = ChunkWriter(2, 1).entry("b", plain, nan).u32(0).bytes;
        ASSERT_TRUE(f.loadState(chunk.data(), chunk.size()));
        EXPECT_EQ(f.normalizedValue(1), 0.75f);
    }
    EXPECT_EQ(f.missing, (std::vector<int>{0, 1, 0, 1, 0, 1}));

    // The same entry after the range changed to 10..20000 is restored from its plain value.
    f.parameters[1].min = 10.0f;
    // Under 10..20000 the stored 0.5 no longer agrees with 632.456, so the plain value is kept and
    // its normalised position moves.
    const auto chunk = ChunkWriter(2, 1).entry("b", 632.456f, 0.5f).u32(0).bytes;
    ASSERT_TRUE(f.loadState(chunk.data(), chunk.size()));
    EXPECT_NEAR(f.plainValue(1), 632.456f, 0.01f);
    EXPECT_NE(f.normalizedValue(1), 0.5f);
}

TEST(StateChunk, VersionsCountsIdsAndExtraBlock) {
    RecordingHost host;
    Hosted<TwoParams> p;
    auto& f = *p.plugin;

    // Version 1: plain values only.
    auto v1 = ChunkWriter(1, 2).entryV1("a", 0.5f).entryV1("b", 20.0f).u32(0).bytes;
    // Version 1 entries carry a plain value only: a's 0.5 stays 0.5, and b's 20 is its minimum, so
    // 0.
    ASSERT_TRUE(f.loadState(v1.data(), v1.size()));
    EXPECT_EQ(f.normalizedValue(0), 0.5f);
    EXPECT_EQ(f.normalizedValue(1), 0.0f);

    // Count 0: every parameter is missing, still a success with a reset pending.
    f.resetPending = false;
    f.missing.clear();
    auto empty = ChunkWriter(2, 0).bytes;
    ASSERT_TRUE(f.loadState(empty.data(), empty.size()));
    EXPECT_EQ(f.missing, (std::vector<int>{0, 1}));
    EXPECT_TRUE(f.resetPending.load());

    // Unknown ids are skipped; duplicates apply in order, the last wins.
    f.missing.clear();
    // Version 7 entries are read with two floats each; "zz" matches nothing and is skipped, "a" is
    // set twice with 0.9 last, and only "b" counts as missing.
    auto dup = ChunkWriter(7, 3).entry("zz", 1, 1).entry("a", 0.1f, 0.1f).entry("a", 0.9f, 0.9f).bytes;
    ASSERT_TRUE(f.loadState(dup.data(), dup.size()));  // no extra block at all: ignored
    EXPECT_EQ(f.normalizedValue(0), 0.9f);
    EXPECT_EQ(f.missing, (std::vector<int>{1}));

    // An extra block is handed over only when it fits whole.
    f.extra.clear();
    // Extra length 2 with only one byte after it is not handed over; once the second byte is
    // there, both are.
    auto extra = ChunkWriter(2, 0).u32(2).bytes;
    extra.push_back(0xAB);
    ASSERT_TRUE(f.loadState(extra.data(), extra.size()));
    EXPECT_TRUE(f.extra.empty());
    extra.push_back(0xCD);
    ASSERT_TRUE(f.loadState(extra.data(), extra.size()));
    EXPECT_EQ(f.extra, (std::vector<uint8_t>{0xAB, 0xCD}));
}

class LongId : public FixturePlugin {
public:
    LongId() {
        parameters[0].id = std::string(300, 'x');
    }
};

TEST(StateChunk, IdLongerThan255IsCutAndNoLongerMatches) {
    RecordingHost host;
    Hosted<LongId> p;
    auto& f = *p.plugin;
    const auto& chunk = f.saveState();
    // Offset 12 is the first entry's length byte, right after the 12-byte header, and it is cut to
    // 255.
    EXPECT_EQ(chunk[12], 255);
    const std::vector<uint8_t> copy = chunk;
    ASSERT_TRUE(f.loadState(copy.data(), copy.size()));
    // The stored 255-character id no longer equals the 300-character one, so parameter 0 counts as
    // missing.
    EXPECT_EQ(f.missing, (std::vector<int>{0}));
}

TEST(StateChunk, RefusedChunksChangeNothing) {
    RecordingHost host;
    Hosted<FixturePlugin> p;
    auto& f = *p.plugin;
    for (int i = 0; i < FixturePlugin::kCount; ++i) p.effect->setParameter(p.effect, i, 0.3f);
    const std::vector<uint8_t> valid = f.saveState();
    for (int i = 0; i < FixturePlugin::kCount; ++i) p.effect->setParameter(p.effect, i, 0.8f);
    // Saved at 0.3, then moved to 0.8, so a refused chunk that applied anything would show up in
    // these cells.
    const std::vector<float> before = cellsOf(f);
    f.changes.clear();
    f.resetPending = false;

    // A refused chunk answers 0 and leaves the cells, change records, missing list and reset flag
    // as they were.
    auto refused = [&](const void* data, intptr_t size, const char* what) {
        EXPECT_EQ(p.dispatch(vst::kOpSetChunk, 0, size, const_cast<void*>(data)), 0) << what;
        EXPECT_EQ(cellsOf(f), before) << what;
        EXPECT_TRUE(f.changes.empty()) << what;
        EXPECT_TRUE(f.missing.empty()) << what;
        EXPECT_FALSE(f.resetPending.load()) << what;
    };

    // Every cut inside the header or the entry list.
    const size_t entriesEnd = valid.size() - 4;
    for (size_t cut = 0; cut < entriesEnd; ++cut) refused(valid.data(), static_cast<intptr_t>(cut), "cut");
    refused(nullptr, 100, "null data");
    refused(valid.data(), -1, "negative size");
    auto badMagic = valid;
    badMagic[0] = 'X';
    refused(badMagic.data(), static_cast<intptr_t>(badMagic.size()), "magic");
    // The header claims one entry but no entry bytes follow.
    auto twelve = ChunkWriter(2, 1).bytes;
    refused(twelve.data(), 12, "12 bytes with count 1");
    // A count of 0xFFFFFFFF with only one entry present, so the data ends long before the count.
    auto hugeCount = ChunkWriter(2, 0xFFFFFFFFu).entry("gain", 1, 0.5f).bytes;
    refused(hugeCount.data(), static_cast<intptr_t>(hugeCount.size()), "count beyond the data");
    // Id length 255 with only 200 id bytes after it.
    auto longId = ChunkWriter(2, 1).bytes;
    longId.push_back(255);
    longId.resize(longId.size() + 200, 'x');
    refused(longId.data(), static_cast<intptr_t>(longId.size()), "id running past the end");

    // The header and entries alone, without the extra length, load.
    EXPECT_EQ(p.dispatch(vst::kOpSetChunk, 0, static_cast<intptr_t>(entriesEnd), const_cast<uint8_t*>(valid.data())), 1);
    // Parameter 0 back at its saved 0.3 shows the entries were applied.
    EXPECT_NEAR(f.normalizedValue(0), 0.3f, 1e-6f);
}

// The bytes of a chunk do not depend on the target: this one was written by
// hand from the layout, and loads to exactly these cells everywhere.
TEST(StateChunk, FixedBytesLoadIdentically) {
    RecordingHost host;
    Hosted<TwoParams> p;
    const std::vector<uint8_t> bytes = {
        'K', 'I', 'V', 'P', 2, 0, 0, 0, 2, 0, 0, 0,
        1, 'a', 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3E,  // a: 0.25, 0.25
        1, 'b', 0x00, 0x00, 0xA0, 0x41, 0x00, 0x00, 0x00, 0x00,  // b: 20, 0
        0, 0, 0, 0};
    ASSERT_TRUE(p.plugin->loadState(bytes.data(), bytes.size()));
    EXPECT_EQ(p.plugin->normalizedValue(0), 0.25f);
    EXPECT_EQ(p.plugin->normalizedValue(1), 0.0f);
    EXPECT_EQ(p.plugin->plainValue(1), 20.0f);
    // Saving right after loading gives the same bytes back, the zero extra length included.
    EXPECT_EQ(p.plugin->saveState(), bytes);
}

}  // namespace
