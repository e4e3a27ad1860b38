// The modulation family: chorus, flanger and phaser in their mono, pan,
// stereo and cross-fed forms, their combinations with a stereo echo, and the
// dispatch to the pan, wah and rotary-speaker algorithms that share the
// family's entry points (pan_wah_rotary.cpp).
#include <algorithm>

#include "cedar/cedar_conventions.h"
#include "cedar/cedar_engine.h"
#include "cedar/pan_wah_rotary.h"

namespace qv {

namespace {

// Line requests in samples (cedar_line_alloc rounds them up to powers of two).
constexpr unsigned kModLine = 1200;      // 27 ms: the longest modulated delay with room
constexpr unsigned kEchoLine = 66150;    // 1.5 s: the longest "Delay" of the combinations
constexpr unsigned kRotaryLine = 256;    // the horn's Doppler line

bool is_combination(int algorithm) { return algorithm == 3 || algorithm == 19 || algorithm == 27; }

}  // namespace

void cedar_mod_init(CedarContext* context, CedarChannel* channel) {
    const int algorithm = context->algorithm;
    if (is_combination(algorithm)) {
        cedar_line_alloc(channel, &channel->lines[0], kModLine);
        cedar_line_alloc(channel, &channel->lines[1], kEchoLine);
        cedar_line_alloc(channel, &channel->lines[2], kEchoLine);
    } else if (algorithm == 48) {
        cedar_line_alloc(channel, &channel->lines[0], kRotaryLine);
    } else {
        // The pan and wah algorithms take these two lines too and leave them unused.
        cedar_line_alloc(channel, &channel->lines[0], kModLine);
        cedar_line_alloc(channel, &channel->lines[1], kModLine);
        if (algorithm == 22) channel->integer[kCedarTriggerArmedSlot] = 1;
    }
}

void cedar_mod_process(CedarContext* context, CedarChannel* channel, const float* in, float* outA, float* outB,
                       unsigned n) {
    const int algorithm = context->algorithm;
    if (algorithm >= 0 && algorithm <= 2) {
        std::fill(outA, outA + n, 0.0f);  // chorus: not built yet
        std::fill(outB, outB + n, 0.0f);
    } else if (algorithm >= 15 && algorithm <= 18) {
        std::fill(outA, outA + n, 0.0f);  // flanger: not built yet
        std::fill(outB, outB + n, 0.0f);
    } else if (algorithm >= 23 && algorithm <= 26) {
        std::fill(outA, outA + n, 0.0f);  // phaser: not built yet
        std::fill(outB, outB + n, 0.0f);
    } else if (is_combination(algorithm)) {
        std::fill(outA, outA + n, 0.0f);  // combinations: not built yet
        std::fill(outB, outB + n, 0.0f);
    } else if (algorithm == 21 || algorithm == 22) {
        cedar_pan_process(context, channel, in, outA, outB, n);
    } else if (algorithm == 48) {
        cedar_rotary_process(context, channel, in, outA, outB, n);
    } else if (algorithm == 50) {
        cedar_autowah_process(context, channel, in, outA, outB, n);
    } else {
        cedar_touchwah_process(context, channel, in, outA, outB, n);
    }
}

}  // namespace qv
