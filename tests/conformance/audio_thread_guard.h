// Counts heap and lock calls made on one thread while a guard is armed: the
// test executable replaces malloc and its relatives and pthread_mutex_lock, so
// a plug-in that allocates or locks inside process() is seen. The plug-ins
// link the C++ runtime statically, so their operator new ends in malloc too.
// Sanitizer builds own the allocator: there the counters stay unavailable.
#pragma once

namespace qvtest {

struct AudioThreadCounts {
    long allocations = 0;  // malloc, calloc, realloc, aligned allocations and free
    long locks = 0;        // mutex and reader-writer lock acquisitions
};

// True when this executable replaced the allocator and the lock calls.
bool audioThreadGuardAvailable();

// Counts what the calling thread does between construction and counts().
class AudioThreadGuard {
public:
    AudioThreadGuard();
    ~AudioThreadGuard();
    AudioThreadGuard(const AudioThreadGuard&) = delete;
    AudioThreadGuard& operator=(const AudioThreadGuard&) = delete;
    AudioThreadCounts counts() const;

private:
    AudioThreadCounts start_;
};

}  // namespace qvtest
