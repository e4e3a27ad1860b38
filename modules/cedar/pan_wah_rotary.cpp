#include "cedar/pan_wah_rotary.h"

#include <algorithm>

namespace qv {

namespace {
// Silence until these algorithms are built.
void silence(float* outA, float* outB, unsigned n) {
    std::fill(outA, outA + n, 0.0f);
    std::fill(outB, outB + n, 0.0f);
}
}  // namespace

void cedar_pan_process(CedarContext*, CedarChannel*, const float*, float* a, float* b, unsigned n) { silence(a, b, n); }
void cedar_rotary_process(CedarContext*, CedarChannel*, const float*, float* a, float* b, unsigned n) { silence(a, b, n); }
void cedar_autowah_process(CedarContext*, CedarChannel*, const float*, float* a, float* b, unsigned n) { silence(a, b, n); }
void cedar_touchwah_process(CedarContext*, CedarChannel*, const float*, float* a, float* b, unsigned n) { silence(a, b, n); }

}  // namespace qv
