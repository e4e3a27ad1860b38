// The one check of a deliverable's parameter table: a row per parameter, in
// parameter order, with what the host must see for it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_host.h"

namespace paramtable {

inline constexpr float kUnchecked = std::numeric_limits<float>::quiet_NaN();

struct Row {
    const char* id;
    const char* name;
    const char* label;
    const char* defaultText;
    float normalized = kUnchecked;        // of the default
    float plain = kUnchecked;             // of the default, as the saved state holds it
    std::vector<std::string> texts = {};  // one: the text at the top of the range; several: every choice in order
    const char* textAtHalf = nullptr;     // the text at normalised 0.5, which parses back to itself
    bool automatable = true;
};

// The entries of a saved state: id and plain value, in parameter order.
struct ChunkEntry {
    std::string id;
    float plain;
};
inline std::vector<ChunkEntry> chunkEntries(const std::vector<uint8_t>& chunk) {
    // "KIVP", version, count; then per entry a length byte, the id, the plain
    // and the normalised value (little-endian f32).
    std::vector<ChunkEntry> entries;
    if (chunk.size() < 12) return entries;
    uint32_t count;
    std::memcpy(&count, chunk.data() + 8, 4);
    size_t pos = 12;
    for (uint32_t k = 0; k < count && pos < chunk.size(); ++k) {
        const size_t length = chunk[pos];
        if (pos + 1 + length + 8 > chunk.size()) break;
        ChunkEntry e;
        e.id.assign(reinterpret_cast<const char*>(chunk.data() + pos + 1), length);
        std::memcpy(&e.plain, chunk.data() + pos + 1 + length, 4);
        entries.push_back(e);
        pos += 1 + length + 8;
    }
    return entries;
}

// Checks a fresh instance against the rows: the count, each id and plain
// default in the saved state, name, label, default text and normalised value,
// whether the host may automate it, then the texts across its range. Moves
// the parameters it checks texts of.
inline void expectParameterTable(qvtest::Instance& p, const std::vector<Row>& rows) {
    ASSERT_EQ(p.effect()->numParams, static_cast<int32_t>(rows.size()));
    const auto saved = chunkEntries(p.getChunk());
    ASSERT_EQ(saved.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const auto index = static_cast<int32_t>(i);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(saved[i].id, row.id);
        if (!std::isnan(row.plain)) {
            EXPECT_NEAR(saved[i].plain, row.plain, 1e-3f);
        }
        EXPECT_EQ(p.parameterName(index), row.name);
        EXPECT_EQ(p.parameterLabel(index), row.label);
        EXPECT_EQ(p.parameterDisplay(index), row.defaultText);
        if (!std::isnan(row.normalized)) {
            EXPECT_NEAR(p.getParameter(index), row.normalized, 1e-6);
        }
        EXPECT_EQ(p.dispatch(qvtest::vst::kOpCanBeAutomated, index), row.automatable ? 1 : 0);
        const size_t n = row.texts.size();
        if (n == 1) {
            p.setParameter(index, 1.0f);
            EXPECT_EQ(p.parameterDisplay(index), row.texts[0]);
        } else {
            for (size_t k = 0; k < n; ++k) {
                p.setParameter(index, static_cast<float>(k) / static_cast<float>(n - 1));
                EXPECT_EQ(p.parameterDisplay(index), row.texts[k]);
            }
        }
        if (row.textAtHalf) {
            p.setParameter(index, 0.5f);
            EXPECT_EQ(p.parameterDisplay(index), row.textAtHalf);
            // Display texts parse back to themselves.
            const std::string text = p.parameterDisplay(index);
            ASSERT_TRUE(p.stringToParameter(index, text));
            EXPECT_EQ(p.parameterDisplay(index), text);
        }
    }
}

}  // namespace paramtable
