#include "cedar/cedar_engine.h"

namespace qv {

int cedar_line_alloc(CedarChannel* channel, CedarDelayLine* out, unsigned n) {
    // Power-of-two sizes, so every position wraps with the mask.
    std::uint64_t size = 1;
    while (size < std::uint64_t{n} + 2) size <<= 1;
    if (std::uint64_t{channel->used} + size <= kCedarChannelFloats) {
        out->data = channel->base + channel->used;
        out->mask = static_cast<std::uint32_t>(size - 1);
        out->write = 0;
        channel->used += static_cast<std::uint32_t>(size);
        return 0;
    }
    // The pool is spent: a one-sample line on the channel's first float, so
    // the family runs on without reading outside its half.
    out->data = channel->base;
    out->mask = 0;
    out->write = 0;
    return -1;
}

}  // namespace qv
