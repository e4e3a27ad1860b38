// The key bus: four side-chain levels shared by every plug-in instance on the
// machine, also across processes, through one small record in a file of the
// shared-memory file system. Senders publish the peak level of their input;
// readers see a level for 100 ms after its last write and 0 afterwards, so a
// sender that stops releases its bus by itself.
//
// Each library that carries the key bus maps the file when it loads and unmaps
// it when it unloads (key_bus_lifetime.cpp); when the file cannot be used (it
// is no regular file, has another name, or belongs to another user) the
// library keeps a record of its own, and levels then travel only between the
// instances of that library in that process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// The shared record, native little-endian, 36 bytes in every mapping.
struct KeyBusRecord {
    uint32_t magic;
    float level[4];       // linear peak amplitude per bus, buses A to D
    uint32_t stampMs[4];  // monotonic milliseconds (truncated to 32 bits) of the last write
};
static_assert(sizeof(KeyBusRecord) == 36);
static_assert(offsetof(KeyBusRecord, level) == 4);
static_assert(offsetof(KeyBusRecord, stampMs) == 20);

constexpr uint32_t kKeyBusMagic = 0x51564B42;  // the bytes "BKVQ"
constexpr unsigned kKeyBusCount = 4;           // bus numbers 1 to 4; 0 is no bus
constexpr uint32_t kKeyBusStaleMs = 100;       // a level older than this reads 0
// +60 dBFS: no real signal reaches it, and the largest reader gain (+30 dB)
// times it stays far from overflow.
constexpr float kKeyBusMaxLevel = 1000.0f;

class KeyBus {
public:
    // The record in use: the shared mapping, or the library's own record when
    // the file cannot be used. Maps on first use; lock-free afterwards.
    static KeyBusRecord* map();
    // Drops the mapping; the next map() maps again. Never removes the file.
    static void unmap();

    // The level of bus 1..4, held at kKeyBusMaxLevel, or 0 for another bus, a
    // stale level, or a stored value that is not a finite level of 0 or more.
    static float read(unsigned bus);
    // As read(bus), at the given clock value instead of the clock's.
    static float read(unsigned bus, uint32_t nowMs);

    // Publishes a finite level on bus 1..4; anything else changes nothing.
    static void write(unsigned bus, float level);
    // As write(bus, level), stamped with the given clock value.
    static void write(unsigned bus, float level, uint32_t nowMs);

    // The monotonic clock in milliseconds, truncated to 32 bits; wraps after
    // about 49.7 days, so stamps are compared by unsigned 32-bit difference.
    static uint32_t nowMs();
    // seconds * 1000 + nanoseconds / 1e6, computed in 64 bits and then cut to
    // 32: a 32-bit product would overflow after 24.8 days of uptime on armhf.
    static uint32_t millisecondsOf(int64_t seconds, int64_t nanoseconds);

    // The file this build maps.
    static const char* path();
};

}  // namespace kiv
