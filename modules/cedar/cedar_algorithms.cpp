#include "cedar/cedar_algorithms.h"

namespace qv {

const CedarAlgorithm cedar_algorithms[kCedarAlgorithmCount] = {};
const std::uint8_t cedar_type_order[kCedarAlgorithmCount] = {};
const std::uint16_t cedar_scale_masks[kCedarScaleCount] = {};

int cedar_type_index_of(int) { return 0; }
int cedar_find_param_by_type(unsigned, int) { return -1; }
void cedar_format_value(char* text, int size, const CedarAlgorithmParam*, int) {
    if (size > 0) text[0] = '\0';
}

}  // namespace qv
