// An envelope follower: a one-pole state that rises towards a larger level
// with the attack coefficient and falls towards a smaller one with the
// release coefficient (equal coefficients make it a plain one-pole smoother).
// Coefficients are shares of the remaining distance covered per sample, in
// (0, 1]; one_pole.h makes them from a time constant.
#pragma once

#include "dsp/hygiene.h"

namespace dsp {

struct EnvelopeFollower {
    float value;
    float attack;
    float release;

    float step(float level) {
        const float c = level > value ? attack : release;
        value = value + c * (level - value);
        return value;
    }

    // End of block: a value no real level leaves (NaN, infinite, absurdly
    // large) is cleared, and one decayed to `floor` or below is flushed to 0.
    void settle(float floor) { value = kept_settled(value, floor); }
};

}  // namespace dsp
