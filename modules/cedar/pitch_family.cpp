#include <algorithm>

#include "cedar/cedar_engine.h"

namespace qv {

// Silence until this family's algorithms are built.
void cedar_pitch_init(CedarContext*, CedarChannel*) {}

void cedar_pitch_process(CedarContext*, CedarChannel*, const float*, float* outA, float* outB, unsigned n) {
    std::fill(outA, outA + n, 0.0f);
    std::fill(outB, outB + n, 0.0f);
}

}  // namespace qv
