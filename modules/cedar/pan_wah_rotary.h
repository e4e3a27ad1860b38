// The pan, wah and rotary-speaker algorithms, which the modulation family's
// process function dispatches to (its init allocates their lines).
#pragma once

#include "cedar/cedar_engine.h"

namespace qv {

// The channel's integer state slot of PAN>TRIGGERPAN's armed flag (set to 1
// by the modulation family's init).
inline constexpr int kCedarTriggerArmedSlot = 0;

void cedar_pan_process(CedarContext*, CedarChannel*, const float* in, float* outA, float* outB, unsigned n);     // 21, 22
void cedar_rotary_process(CedarContext*, CedarChannel*, const float* in, float* outA, float* outB, unsigned n);  // 48
void cedar_autowah_process(CedarContext*, CedarChannel*, const float* in, float* outA, float* outB, unsigned n); // 50
void cedar_touchwah_process(CedarContext*, CedarChannel*, const float* in, float* outA, float* outB, unsigned n);// 51

}  // namespace qv
