// The peaking section of the multi-effect's dynamics and tone family, which
// DIGITAL EQ and DISTORTION run.
#pragma once

#include "dsp/biquad.h"

namespace qv {

// The RBJ peaking equaliser at 44100 Hz into `out` (b0, b1, b2, a1, a2,
// divided by a0): A = 10^(gainDb / 40), the frequency held to 10..19845 Hz,
// alpha = sin(w) / (2 q).
void cedar_peaking_biquad(dsp::Biquad* out, float freq, float gainDb, float q);

}  // namespace qv
