/*
 * Sizes three stereo scratch buffers to a clamped block length, prepares each stage slot, and
 * copies audio between the host's channels and a buffer at an offset within a block.
 */
#include "qv/stage_chain.h"

#include <algorithm>
#include <new>

#include "dsp/mix.h"

namespace qv {

void StageChain::prepare(double rate, int maxBlock, std::initializer_list<StageSlot*> stages) {
    sampleRate = rate;
    // A maxBlock of 0 becomes 1, and one above kMaxBlock becomes kMaxBlock.
    blockSize = std::clamp(maxBlock, 1, kMaxBlock);
    const auto frames = static_cast<std::size_t>(blockSize);
    try {
        for (dsp::StereoBuffer* pair : {&work, &pre, &dry}) pair->assign(frames);
    } catch (const std::bad_alloc&) {
        // On allocation failure all three buffers are released before rethrowing, so sized()
        // reports false rather than a half-sized chain.
        release();
        throw;
    }
    for (StageSlot* stage : stages) {
        try {
            // Only StageFailure is caught; any other exception leaves prepare.
            stage->prepare(rate);
        } catch (const StageFailure&) {
            // Kept as the slot's failure text; the slot passes through.
        }
    }
}

void StageChain::release() {
    work.release();
    pre.release();
    dry.release();
}

bool StageChain::sized() const {
    const auto frames = static_cast<std::size_t>(blockSize);
    for (const dsp::StereoBuffer* pair : {&work, &pre, &dry}) {
        if (pair->left.size() < frames || pair->right.size() < frames) return false;
    }
    return true;
}

void StageChain::readInput(const dsp::StereoChannels& io, int offset, int n, dsp::StereoBuffer& to) {
    float* const dst[2] = {to.left.data(), to.right.data()};
    for (int ch = 0; ch < 2; ++ch) {
        if (io.in[ch]) {
            std::copy_n(io.in[ch] + offset, n, dst[ch]);
        } else {
            // A missing input channel reads as silence.
            std::fill_n(dst[ch], n, 0.0f);
        }
    }
}

void StageChain::writeOutput(const dsp::StereoChannels& io, int offset, int n, const dsp::StereoBuffer& from) {
    const float* const src[2] = {from.left.data(), from.right.data()};
    forEachOutput(io, offset, [&](int ch, float* out) {
        const float* x = src[ch];
        // one_nan makes any NaN the same bits on every target before it reaches the host.
        for (int i = 0; i < n; ++i) out[i] = dsp::one_nan(x[i]);  // NaNs from the stages
    });
}

}  // namespace qv
