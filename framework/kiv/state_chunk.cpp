// The saved state: "KIVP", version, entries keyed by parameter id with plain
// and normalised values, then an extra block. Little-endian byte by byte, so a
// chunk is the same on every target.
#include <cmath>
#include <cstring>

#include "kiv/plugin.h"

namespace kiv {

namespace {

constexpr uint32_t kChunkMagic = 0x5056494B;  // "KIVP" read little-endian
constexpr uint32_t kChunkVersion = 2;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxIdLength = 255;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}

uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float getF32(const uint8_t* p) {
    const uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

struct Entry {
    const uint8_t* id;
    size_t idLength;
    float plain;
    float normalised;  // -1 when the chunk holds none
};

// Reads the entry at pos. Every comparison is against the bytes remaining, so
// nothing can overflow when size_t is 32 bits.
bool readEntry(const uint8_t* data, size_t size, size_t& pos, bool hasNormalised, Entry& entry) {
    if (pos >= size) return false;
    const size_t idLength = data[pos];
    const size_t valueBytes = hasNormalised ? 8 : 4;
    if (size - pos - 1 < idLength || size - pos - 1 - idLength < valueBytes) return false;
    entry.id = data + pos + 1;
    entry.idLength = idLength;
    const uint8_t* values = entry.id + idLength;
    entry.plain = getF32(values);
    entry.normalised = hasNormalised ? getF32(values + 4) : -1.0f;
    pos += 1 + idLength + valueBytes;
    return true;
}

}  // namespace

const std::vector<uint8_t>& Plugin::saveState() {
    chunkBuffer.clear();
    putU32(chunkBuffer, kChunkMagic);  // the bytes "KIVP"
    putU32(chunkBuffer, kChunkVersion);
    putU32(chunkBuffer, static_cast<uint32_t>(parameters.size()));
    for (int i = 0; i < numParameters(); ++i) {
        const std::string& id = parameters[static_cast<size_t>(i)].id;
        const size_t idLength = std::min(id.size(), kMaxIdLength);
        chunkBuffer.push_back(static_cast<uint8_t>(idLength));
        chunkBuffer.insert(chunkBuffer.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(idLength));
        putF32(chunkBuffer, plainValue(i));
        putF32(chunkBuffer, normalizedValue(i));
    }
    std::vector<uint8_t> extra;
    saveExtraState(extra);
    putU32(chunkBuffer, static_cast<uint32_t>(extra.size()));
    chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
    return chunkBuffer;
}

bool Plugin::loadState(const void* dataPtr, size_t size) {
    const auto* data = static_cast<const uint8_t*>(dataPtr);
    if (!data || size < kHeaderSize || getU32(data) != kChunkMagic) return false;
    const uint32_t version = getU32(data + 4);
    const uint32_t count = getU32(data + 8);
    const bool hasNormalised = version >= 2;

    // Validate the whole entry list first: a chunk cut anywhere changes nothing.
    size_t end = kHeaderSize;
    Entry entry{};
    for (uint32_t k = 0; k < count; ++k) {
        if (!readEntry(data, size, end, hasNormalised, entry)) return false;
    }

    std::vector<bool> seen(parameters.size(), false);
    size_t pos = kHeaderSize;
    for (uint32_t k = 0; k < count; ++k) {
        readEntry(data, size, pos, hasNormalised, entry);
        int index = -1;
        for (int i = 0; i < numParameters(); ++i) {
            const std::string& id = parameters[static_cast<size_t>(i)].id;
            if (id.size() == entry.idLength && std::memcmp(id.data(), entry.id, entry.idLength) == 0) {
                index = i;
                break;
            }
        }
        if (index < 0) continue;
        const Parameter& p = parameters[static_cast<size_t>(index)];
        const float plain = entry.plain;
        const float n = entry.normalised;
        const bool normalisedValid = n >= 0.0f && n <= 1.0f;  // false for NaN
        float cell;
        if (normalisedValid &&
            (!std::isfinite(plain) || std::fabs(p.toPlain(n) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f)) {
            // A stored value the parameter still maps to the stored plain value
            // wins; without a usable plain value it is all there is.
            cell = n;
        } else if (std::isfinite(plain)) {
            cell = clampUnit(p.toNormalized(plain));
        } else {
            continue;  // nothing usable: treated like an unknown entry
        }
        seen[static_cast<size_t>(index)] = true;
        storeNormalized(index, cell);
        parameterChanged(index, plainValue(index));
    }

    for (int i = 0; i < numParameters(); ++i) {
        if (!seen[static_cast<size_t>(i)]) parameterMissingFromState(i);
    }

    if (size - pos >= 4) {
        const uint32_t extraLength = getU32(data + pos);
        pos += 4;
        if (extraLength > 0 && size - pos >= extraLength) loadExtraState(data + pos, extraLength);
    }
    resetPending.store(true, std::memory_order_release);
    return true;
}

}  // namespace kiv
