// A block's two channels as plain pointers.
#pragma once

namespace dsp {

// A channel the host did not hand over is null: a null input reads as
// silence, a null output is not written.
struct StereoChannels {
    const float* in[2];
    float* out[2];
};

}  // namespace dsp
