// A block's two channels as plain pointers.
#pragma once

#include <cstdint>

namespace dsp {

// A channel the host did not hand over is null: a null input reads as
// silence, a null output is not written.
struct StereoChannels {
    const float* in[2];
    float* out[2];
};

// Whether n samples from a and from b share memory: an output that is also
// an input (processing in place) must not be written before that input is read.
// Compared by address (separate buffers are separate objects, which pointer
// comparisons may not order), the distance in 64 bits so that no block
// length wraps it on a 32-bit target.
inline bool overlaps(const float* a, const float* b, int n) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t apart = x < y ? y - x : x - y;
    return n > 0 && std::uint64_t{apart} < sizeof(float) * static_cast<std::uint64_t>(n);
}

}  // namespace dsp
