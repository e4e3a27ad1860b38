// qv::StageChain: what the chain plug-ins (plug-ins that run several
// LADSPA-layout modules as StageSlots one after another) share around their
// own per-sample work: the rate and block size they were prepared with, three
// scratch pairs sized in prepare and never in a block, preparing the stages,
// and cutting any host block into sub-blocks that fit the scratch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "dsp/stereo.h"
#include "dsp/stereo_buffer.h"
#include "qv/stage_slot.h"

namespace qv {

struct StageChain {
    // The longest sub-block. A host's larger maximum block size still
    // prepares only this much (6 vectors of 32 KB) and its blocks are cut
    // into sub-blocks of it; the result is the same, the memory bounded
    // whatever size the host names.
    static constexpr int kMaxBlock = 8192;

    double sampleRate = 44100.0;
    int blockSize = 1;        // sub-block length, 1 to kMaxBlock
    dsp::StereoBuffer work;   // the stages run in place here
    dsp::StereoBuffer pre;    // a copy of work taken before a stage runs, or a stage's output beside its input
    dsp::StereoBuffer dry;    // the chain's own input for its final blend

    StageChain() = default;
    StageChain(const StageChain&) = delete;
    StageChain& operator=(const StageChain&) = delete;
    ~StageChain() { release(); }

    // Stores the rate and the block size (maxBlock held within 1 and
    // kMaxBlock), sizes the scratch pairs to it (zeroed) and prepares every
    // stage in the order given. A stage that fails keeps no instance and its
    // failure text (StageSlot::failure); the failure goes no further and the
    // other stages are still prepared, so the chain runs with that slot
    // passing its signal through. Running out of memory for the scratch
    // leaves it released and lets std::bad_alloc out, as any allocation
    // failure of a prepare; the stages are then left as they were. The
    // caller ends its prepare with its own reset.
    void prepare(double rate, int maxBlock, std::initializer_list<StageSlot*> stages);
    // Frees the scratch pairs.
    void release();

    // Calls body(offset, n) for each sub-block of a host block of `frames`
    // frames, in order: n = min(frames - offset, blockSize). Nothing while
    // the scratch is not sized (before prepare or after a failed one), so
    // a sub-block never exceeds the scratch.
    template <class Body>
    void forEachSubBlock(int frames, Body&& body) const {
        if (!sized()) return;
        for (int offset = 0; offset < frames;) {
            const int n = std::min(frames - offset, blockSize);
            body(offset, n);
            offset += n;
        }
    }

    // Frames offset .. offset + n - 1 of the host's input into the first n
    // samples of a pair; a channel the host did not hand over reads 0.
    static void readInput(const dsp::StereoChannels& io, int offset, int n, dsp::StereoBuffer& to);
    // The first n samples of a pair to frames offset .. offset + n - 1 of the
    // host's outputs, each channel only when the host handed it over; a NaN
    // as the positive quiet NaN, so that every target writes the same bits.
    static void writeOutput(const dsp::StereoChannels& io, int offset, int n, const dsp::StereoBuffer& from);
    // Calls body(ch, out) for each output channel the host handed over, out
    // pointing at frame offset of it: for a chain that computes its last
    // pass straight into the outputs (each sample through dsp::one_nan, as
    // writeOutput does).
    template <class Body>
    static void forEachOutput(const dsp::StereoChannels& io, int offset, Body&& body) {
        for (int ch = 0; ch < 2; ++ch) {
            if (io.out[ch]) body(ch, io.out[ch] + offset);
        }
    }

private:
    bool sized() const;
};

}  // namespace qv
