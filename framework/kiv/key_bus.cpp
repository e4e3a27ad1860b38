#include "kiv/key_bus.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

// Test builds point this at a private file so that tests never disturb the
// file other plug-ins on the machine share.
#ifndef QV_KEY_BUS_PATH
#define QV_KEY_BUS_PATH "/dev/shm/qv_kiv_key_bus_v1"
#endif

namespace kiv {

static_assert(std::endian::native == std::endian::little, "the record is little-endian on every target");
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<float>::is_always_lock_free);

namespace {

// Per library: the record in use (null when unmapped) and the fallback record.
constinit std::atomic<KeyBusRecord*> installed{nullptr};
constinit KeyBusRecord localRecord{};

// The file at the bus path is outside input: any local process can put a
// symbolic link, a FIFO, a directory, a hard link to another file or a file of
// any size there. Only a regular file with a single name is used, it is never
// shrunk, and opening it can neither block nor follow a link. The directory is
// world-writable, so another user can create the file first: its owner could
// truncate it under the mapping (the next access raises SIGBUS in the host)
// and read or inject levels. Only a file of this process's effective user is
// used, checked before anything is written or mapped.
KeyBusRecord* mapSharedFile() {
    const int fd = ::open(QV_KEY_BUS_PATH, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (usable && st.st_size < static_cast<off_t>(sizeof(KeyBusRecord)))
        usable = ::ftruncate(fd, sizeof(KeyBusRecord)) == 0;
    void* mapped = MAP_FAILED;
    if (usable) mapped = ::mmap(nullptr, sizeof(KeyBusRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping stays
    if (mapped == MAP_FAILED) return nullptr;
    auto* record = static_cast<KeyBusRecord*>(mapped);
    std::atomic_ref<uint32_t>(record->magic).store(kKeyBusMagic, std::memory_order_relaxed);
    return record;
}

bool validBus(unsigned bus) { return bus >= 1 && bus <= kKeyBusCount; }

// The stamp is loaded (acquire) before the clock is read: in this order a
// stamp can never be newer than `now`, which would look 49 days old.
template <class Clock>
float readBus(unsigned bus, Clock clock) {
    if (!validBus(bus)) return 0.0f;
    KeyBusRecord* record = KeyBus::map();
    const uint32_t stamp = std::atomic_ref<uint32_t>(record->stampMs[bus - 1]).load(std::memory_order_acquire);
    if (static_cast<uint32_t>(clock() - stamp) > kKeyBusStaleMs) return 0.0f;
    const float level = std::atomic_ref<float>(record->level[bus - 1]).load(std::memory_order_relaxed);
    // Another process may have stored anything: NaN fails the comparison, and
    // a finite level beyond any real signal is held at kKeyBusMaxLevel so a
    // reader's gain times the level cannot overflow.
    if (!(level >= 0.0f)) return 0.0f;
    return level <= kKeyBusMaxLevel ? level : (level <= std::numeric_limits<float>::max() ? kKeyBusMaxLevel : 0.0f);
}

}  // namespace

KeyBusRecord* KeyBus::map() {
    if (KeyBusRecord* record = installed.load(std::memory_order_acquire)) return record;
    KeyBusRecord* own = mapSharedFile();
    if (!own) own = &localRecord;
    KeyBusRecord* expected = nullptr;
    if (installed.compare_exchange_strong(expected, own, std::memory_order_acq_rel, std::memory_order_acquire))
        return own;
    // Another thread of this library installed a record first: use that one.
    if (own != &localRecord) ::munmap(own, sizeof(KeyBusRecord));
    return expected;
}

void KeyBus::unmap() {
    KeyBusRecord* old = installed.exchange(nullptr, std::memory_order_acq_rel);
    if (old && old != &localRecord) ::munmap(old, sizeof(KeyBusRecord));
}

float KeyBus::read(unsigned bus) {
    return readBus(bus, [] { return nowMs(); });
}

float KeyBus::read(unsigned bus, uint32_t now) {
    return readBus(bus, [now] { return now; });
}

void KeyBus::write(unsigned bus, float level) { write(bus, level, nowMs()); }

void KeyBus::write(unsigned bus, float level, uint32_t now) {
    if (!validBus(bus) || !std::isfinite(level)) return;
    KeyBusRecord* record = map();
    // The level first, then the stamp with release ordering: a reader that
    // sees the fresh stamp (acquire) also sees this level.
    std::atomic_ref<float>(record->level[bus - 1]).store(level, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(record->stampMs[bus - 1]).store(now, std::memory_order_release);
}

uint32_t KeyBus::nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return millisecondsOf(ts.tv_sec, ts.tv_nsec);
}

uint32_t KeyBus::millisecondsOf(int64_t seconds, int64_t nanoseconds) {
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u + static_cast<uint64_t>(nanoseconds) / 1000000u;
    return static_cast<uint32_t>(ms);
}

const char* KeyBus::path() { return QV_KEY_BUS_PATH; }

}  // namespace kiv
