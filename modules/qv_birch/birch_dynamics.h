// The channel strip's dynamics: a stereo-linked compressor with a
// ratio-dependent soft knee and a two-stage program-dependent release, a
// gate/expander with hysteresis, hold and range, and a de-esser (Split, Wide,
// Listen).
#pragma once

#include "birch_instance.h"

namespace birch {

// Compressor, gate and de-esser coefficients for the block's controls c.
void refresh_dynamics(BirchInstance& b, const float* c);

// Before a block's first sample: the de-esser mode the controls ask for; a
// change starts the de-esser from silence with its shelf at unity.
void update_deesser_mode(BirchInstance& b);

// The most frames dynamics_gains takes at once.
inline constexpr int kDynamicsChunk = 64;

// One gain for both channels per frame from the compressor and the
// gate/expander, for n <= kDynamicsChunk frames.
void dynamics_gains(BirchInstance& b, const float* left, const float* right, float* gain, int n);

// The de-esser on one frame, in place.
void deess(BirchInstance& b, float& left, float& right);

// End of block: envelopes and reductions that are not finite, or below
// 1e-20, become 0.
void keep_dynamics(BirchInstance& b);

}  // namespace birch
