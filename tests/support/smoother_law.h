// The parameter smoother's 10 ms law in double precision, and the split of a
// test signal at the frame where a value changes: the expectations of the
// glide tests of the plug-ins that smooth their values.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

// The share of the remaining distance covered per sample: 1 - e^(-1/n) with
// n = fs x 10 ms.
inline double smootherShare(double fs) { return 1.0 - std::exp(-1.0 / (fs / 100.0)); }

// The value at the j-th frame after a change from `from` to `to` (counting
// from 0): that frame's step is already taken, so j + 1 steps of `share`.
inline double glidedValue(double from, double to, double share, std::size_t j) {
    return to + (from - to) * std::pow(1.0 - share, static_cast<double>(j + 1));
}

// Each channel's frames before `at` and from `at` on.
template <class Channels>
std::pair<Channels, Channels> splitAt(const Channels& in, std::size_t at) {
    Channels head(in.size()), tail(in.size());
    for (std::size_t ch = 0; ch < in.size(); ++ch) {
        head[ch].assign(in[ch].begin(), in[ch].begin() + static_cast<long>(at));
        tail[ch].assign(in[ch].begin() + static_cast<long>(at), in[ch].end());
    }
    return {head, tail};
}
