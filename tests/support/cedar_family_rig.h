// One channel of the multi-effect engine around a family, without the engine:
// a zeroed pool half, the context with its parameter array, the family's init
// on selection and its process in sub-blocks of at most 128 samples.
#pragma once

#include <algorithm>
#include <vector>

#include "cedar/cedar_engine.h"

namespace cedartest {

using namespace qv;

struct CedarFamilyRig {
    std::vector<float> pool = std::vector<float>(kCedarChannelFloats, 0.0f);
    CedarContext context{};
    CedarChannel channel{};
    float params[kCedarMaxParams] = {};

    // Selects the algorithm with the given parameter values (the rest 0) and
    // runs the family's init on an empty channel.
    void select(int algorithm, std::initializer_list<float> values) {
        std::fill(std::begin(params), std::end(params), 0.0f);
        std::copy(values.begin(), values.end(), params);
        std::fill(pool.begin(), pool.end(), 0.0f);
        channel = CedarChannel{};
        channel.base = pool.data();
        context.params = params;
        context.algorithm = algorithm;
        context.rotaryState = -1;
        family().init(&context, &channel);
    }

    const CedarFamily& family() const { return cedar_families[cedar_family_of(context.algorithm)]; }

    // Runs `in` through the family in sub-blocks of `block` samples (1..128).
    void run(const std::vector<float>& in, std::vector<float>& a, std::vector<float>& b,
             unsigned block = kCedarSubBlock) {
        a.assign(in.size(), 0.0f);
        b.assign(in.size(), 0.0f);
        for (std::size_t at = 0; at < in.size(); at += block) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(block, in.size() - at));
            family().process(&context, &channel, in.data() + at, a.data() + at, b.data() + at, n);
        }
    }
};

}  // namespace cedartest
