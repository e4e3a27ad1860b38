// A delay line on a power-of-two ring of samples: positions wrap by a mask,
// never by a modulo, and every read stays inside the ring whatever delay it is
// asked for (negative, beyond the line, infinite or NaN delays are held to the
// nearest one the ring can give).
//
// The line is plain data over storage it does not own, so it can sit in a
// zeroed module record, beside a vector sized in prepare, or over a slice of
// a larger pool; whoever owns the storage sizes it outside the audio path.
//
// Reads come before the frame's write: a delay of d returns the sample
// written d frames before the next write, so tap(1) is the newest sample and
// tap(length), the same slot as tap(0), the oldest, which the next write
// replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dsp {

// The smallest power of two that holds `frames` samples (1 for 0), or 0 when
// none below 2^31 does: the caller then prepares nothing.
constexpr std::uint32_t delay_length_for(std::uint64_t frames) {
    constexpr std::uint64_t kLongest = std::uint64_t{1} << 31;
    if (frames > kLongest) return 0u;
    std::uint64_t length = 1;
    while (length < frames) length <<= 1;
    return static_cast<std::uint32_t>(length);
}

// Catmull-Rom interpolation between p1 (t = 0) and p2 (t = 1), with p0 before
// and p3 after them, in the one order every user evaluates it.
template <typename T>
inline T catmull_rom(T p0, T p1, T p2, T p3, T t) {
    const T half = T(0.5);
    return p1 + half * t * (p2 - p0) + t * t * (p0 - T(2.5) * p1 + T(2) * p2 - half * p3) +
           t * t * t * (half * (p3 - p0) + T(1.5) * (p1 - p2));
}

// Attach before use: a zeroed line has no storage to read.
struct DelayLine {
    float* data;          // mask + 1 samples
    std::uint32_t mask;   // length - 1, the length a power of two
    std::uint32_t write;  // the next write position, counting up and wrapped by the mask

    // Uses `length` samples at `storage` (a power of two; 0 or a null storage
    // gives a line of one silent sample of its own, which every read then
    // returns).
    void attach(float* storage, std::uint32_t length) {
        if (!storage || length == 0 || (length & (length - 1)) != 0) {
            spare = 0.0f;
            storage = &spare;
            length = 1;
        }
        data = storage;
        mask = length - 1;
        write = 0;
    }

    std::uint32_t length() const { return mask + 1; }

    // Every sample back to 0; the write position kept.
    void clear() { std::memset(data, 0, sizeof(float) * length()); }

    void push(float x) {
        data[write & mask] = x;
        ++write;
    }

    // The sample written `delay` frames before the next write (wrapped by the
    // mask, so any value reads inside the ring).
    float tap(std::uint32_t delay) const { return data[(write - delay) & mask]; }

    // The sample at an absolute position on the write counter's scale: the
    // sample pushed when `write` was `position` (for the last length frames).
    float at(std::uint64_t position) const { return data[static_cast<std::uint32_t>(position) & mask]; }

    // Linear interpolation between tap(i) and tap(i + 1) at delay i + f, the
    // delay held to [1, length - 1] (NaN as 1) before it becomes an index, so
    // both taps are samples already written and still in the ring.
    float linear(float delay) const {
        const float d = held(delay, 1.0f, static_cast<float>(mask));
        const auto i = static_cast<std::uint32_t>(d);
        const float f = d - static_cast<float>(i);
        return tap(i) * (1.0f - f) + tap(i + 1) * f;
    }

    // Catmull-Rom interpolation at delay i + f from tap(i - 1) to tap(i + 2),
    // the delay held to [2, length - 2] (NaN as 2) so that all four taps are
    // samples already written and still in the ring (tap(length) is the
    // oldest); a ring of fewer than 4 samples reads 0.
    float cubic(float delay) const {
        if (mask < 3) return 0.0f;
        const float d = held(delay, 2.0f, static_cast<float>(mask - 1));
        const auto i = static_cast<std::uint32_t>(d);
        const float f = d - static_cast<float>(i);
        return catmull_rom(tap(i - 1), tap(i), tap(i + 1), tap(i + 2), f);
    }

    // The storage of a line that has none: one silent sample. Trivial data,
    // so a zeroed record holds an unattached line whose fields are all 0.
    float spare;

private:
    // v within [lo, hi], NaN as lo: the one conversion to an index that can
    // neither overflow nor leave the ring.
    static float held(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
};

// A line with storage of its own, for plug-ins that size lines in prepare:
// `size_for` allocates (outside the audio path), `release` frees.
struct OwnedDelayLine {
    std::vector<float> samples;
    DelayLine line{};

    OwnedDelayLine() { line.attach(nullptr, 0); }
    OwnedDelayLine(const OwnedDelayLine&) = delete;  // the line points into this object
    OwnedDelayLine& operator=(const OwnedDelayLine&) = delete;

    // A silent line of at least `frames` samples (rounded up to a power of
    // two); false, with the line one silent sample long, when no power of two
    // below 2^31 holds them. May throw std::bad_alloc.
    bool size_for(std::uint64_t frames) {
        const std::uint32_t length = delay_length_for(frames);
        if (length == 0) {
            release();
            return false;
        }
        samples.assign(length, 0.0f);
        line.attach(samples.data(), length);
        return true;
    }
    void release() {
        std::vector<float>().swap(samples);
        line.attach(nullptr, 0);
    }
};

}  // namespace dsp
