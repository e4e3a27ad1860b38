/*
 * Counts allocator and lock calls per thread. The executable defines malloc, calloc, realloc,
 * free, the aligned allocators and four pthread lock calls, and each one bumps a thread-local
 * counter before forwarding to glibc's internal entry point or to the next definition found
 * through dlsym. A guard snapshots both counters and then raises armedDepth; counts() returns the
 * growth since that snapshot, and the destructor lowers the depth again. With QV_SANITIZED none of
 * these replacements exist and counts() returns zeros.
 */
#include "audio_thread_guard.h"

#if !defined(QV_SANITIZED)
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#endif

namespace qvtest {

#if defined(QV_SANITIZED)

bool audioThreadGuardAvailable() { return false; }
AudioThreadGuard::AudioThreadGuard() = default;
AudioThreadGuard::~AudioThreadGuard() = default;
AudioThreadCounts AudioThreadGuard::counts() const { return {}; }

#else

namespace {

// Plain thread-locals of the executable: static TLS, so reading them inside
// malloc never allocates. Only the armed thread counts.
thread_local int armedDepth = 0;
// These totals are never reset; each guard subtracts its own start snapshot, so nested guards each
// report only their own span.
thread_local long allocationCount = 0;
thread_local long lockCount = 0;

// Calls count only while at least one guard is armed on this thread.
inline void countAllocation() {
    if (armedDepth > 0) ++allocationCount;
}
inline void countLock() {
    if (armedDepth > 0) ++lockCount;
}

// RTLD_NEXT skips this executable's definitions, so the lookup yields the library's own function
// and not these replacements.
template <typename Fn>
Fn nextSymbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);

}  // namespace

bool audioThreadGuardAvailable() { return true; }

AudioThreadGuard::AudioThreadGuard() {
    // The snapshot comes before the depth rises, so a guard made inside another starts from the
    // outer guard's current totals.
    start_ = {allocationCount, lockCount};
    ++armedDepth;
}

AudioThreadGuard::~AudioThreadGuard() { --armedDepth; }

AudioThreadCounts AudioThreadGuard::counts() const {
    return {allocationCount - start_.allocations, lockCount - start_.locks};
}

#endif

}  // namespace qvtest

#if !defined(QV_SANITIZED)

// glibc's own entry points behind the public names. The replacements are
// built with hidden visibility by default; plug-ins must bind to them.
#define QV_REPLACES __attribute__((visibility("default")))

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void __libc_free(void* ptr);
void* __libc_memalign(size_t alignment, size_t size);

QV_REPLACES void* malloc(size_t size) {
    qvtest::countAllocation();
    return __libc_malloc(size);
}

QV_REPLACES void* calloc(size_t count, size_t size) {
    qvtest::countAllocation();
    return __libc_calloc(count, size);
}

QV_REPLACES void* realloc(void* ptr, size_t size) {
    qvtest::countAllocation();
    return __libc_realloc(ptr, size);
}

QV_REPLACES void free(void* ptr) {
    // free(nullptr) releases nothing and is not counted.
    if (ptr) qvtest::countAllocation();
    __libc_free(ptr);
}

QV_REPLACES void* memalign(size_t alignment, size_t size) {
    qvtest::countAllocation();
    return __libc_memalign(alignment, size);
}

QV_REPLACES void* aligned_alloc(size_t alignment, size_t size) {
    qvtest::countAllocation();
    return __libc_memalign(alignment, size);
}

QV_REPLACES int posix_memalign(void** out, size_t alignment, size_t size) {
    qvtest::countAllocation();
    // The call is counted even when the alignment is refused: on a 64-bit target, 4 is below
    // pointer size and 48 fails the power-of-two test (48 & 47 is 32), so both return EINVAL
    // without allocating.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

// The real lock functions, looked up at first use (glibc's dlsym takes only
// its internal locks, never these public ones).
static qvtest::MutexFn realMutexLock = nullptr;
static qvtest::MutexFn realMutexTrylock = nullptr;
static qvtest::RwLockFn realRdlock = nullptr;
static qvtest::RwLockFn realWrlock = nullptr;

QV_REPLACES int pthread_mutex_lock(pthread_mutex_t* mutex) {
    // The real function is looked up on the first call and the pointer is reused after that.
    if (!realMutexLock) realMutexLock = qvtest::nextSymbol<qvtest::MutexFn>("pthread_mutex_lock");
    qvtest::countLock();
    return realMutexLock(mutex);
}

QV_REPLACES int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (!realMutexTrylock) realMutexTrylock = qvtest::nextSymbol<qvtest::MutexFn>("pthread_mutex_trylock");
    qvtest::countLock();
    return realMutexTrylock(mutex);
}

QV_REPLACES int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    if (!realRdlock) realRdlock = qvtest::nextSymbol<qvtest::RwLockFn>("pthread_rwlock_rdlock");
    qvtest::countLock();
    return realRdlock(lock);
}

QV_REPLACES int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    if (!realWrlock) realWrlock = qvtest::nextSymbol<qvtest::RwLockFn>("pthread_rwlock_wrlock");
    qvtest::countLock();
    return realWrlock(lock);
}
}

#endif
