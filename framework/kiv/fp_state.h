// Scoped flush-to-zero: switched on for one audio block and the caller's whole
// floating-point control word restored afterwards (it also holds status and
// rounding bits the host owns). Denormal filter tails would otherwise cost tens
// of times a normal sample on ARM cores without hardware denormal support.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace kiv {

#if defined(__aarch64__)
using FpControlWord = uint64_t;
inline FpControlWord readFpControl() { return __builtin_aarch64_get_fpcr64(); }
inline void writeFpControl(FpControlWord w) { __builtin_aarch64_set_fpcr64(w); }
constexpr FpControlWord kFlushToZeroBits = FpControlWord{1} << 24;  // FPCR.FZ
#elif defined(__arm__)
using FpControlWord = uint32_t;
inline FpControlWord readFpControl() { return __builtin_arm_get_fpscr(); }
inline void writeFpControl(FpControlWord w) { __builtin_arm_set_fpscr(w); }
constexpr FpControlWord kFlushToZeroBits = FpControlWord{1} << 24;  // FPSCR.FZ
#elif defined(__x86_64__) || defined(__i386__)
using FpControlWord = uint32_t;
inline FpControlWord readFpControl() { return _mm_getcsr(); }
inline void writeFpControl(FpControlWord w) { _mm_setcsr(w); }
constexpr FpControlWord kFlushToZeroBits = (1u << 15) | (1u << 6);  // MXCSR FTZ and DAZ
#else
#error "no flush-to-zero control for this processor"
#endif

class ScopedFlushToZero {
public:
    ScopedFlushToZero() : saved_(readFpControl()), switched_((saved_ & kFlushToZeroBits) != kFlushToZeroBits) {
        if (switched_) writeFpControl(saved_ | kFlushToZeroBits);
    }
    // After a switch the word is known to differ (in its flush bits at least)
    // and is restored without reading it back: a read of the control word
    // costs as much as a write on some processors.
    ~ScopedFlushToZero() {
        if (switched_ || readFpControl() != saved_) writeFpControl(saved_);
    }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    FpControlWord saved_;
    bool switched_;  // flush-to-zero was off and was switched on
};

}  // namespace kiv
