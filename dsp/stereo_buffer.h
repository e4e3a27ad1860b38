// A pair of sample vectors, left and right, owned and released together: the
// delay lines of the phase aligner and the scratch buffers of the stage
// chains. Sized only outside the audio path (prepare), never in a block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dsp {

struct StereoBuffer {
    std::vector<float> left, right;

    // Both vectors `frames` zero samples long.
    void assign(std::size_t frames) {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
    }
    // Every sample of both back to 0, the lengths kept.
    void clear() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    // Frees the storage of both; the last thing done with a pair.
    void release() {
        std::vector<float>().swap(left);
        std::vector<float>().swap(right);
    }
};

}  // namespace dsp
