// Running a direct plug-in's DSP record without a host: reset at a rate, then
// blocks of stereo audio.
#pragma once

#include <algorithm>
#include <vector>

#include "alloc_counter.h"
#include "dsp/stereo.h"
#include "test_signals.h"

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n = 0, float value = 0.0f) : l(n, value), r(n, value) {}
    size_t size() const { return l.size(); }
};

template <class Dsp>
Dsp preparedDsp(const typename Dsp::Values& values, double fs) {
    Dsp dsp;
    dsp.sampleRate = fs;
    dsp.reset(values);
    return dsp;
}

// Processes `in` in blocks of `block` frames with the same values throughout.
template <class Dsp>
Stereo runDsp(Dsp& dsp, const typename Dsp::Values& values, const Stereo& in, int block = 256) {
    Stereo out(in.size());
    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), in.size() - start));
        dsp::StereoChannels io{{in.l.data() + start, in.r.data() + start}, {out.l.data() + start, out.r.data() + start}};
        dsp.process(values, io, n);
    }
    return out;
}

using testsignal::noise;

// Heap allocations made by eight 1024-frame blocks of a prepared DSP.
template <class Dsp>
long allocationsInProcess(const typename Dsp::Values& values, double fs) {
    Dsp dsp = preparedDsp<Dsp>(values, fs);
    Stereo in(1024, 0.3f), out(1024);
    const dsp::StereoChannels io{{in.l.data(), in.r.data()}, {out.l.data(), out.r.data()}};
    const long before = allocationCount();
    for (int k = 0; k < 8; ++k) dsp.process(values, io, 1024);
    return allocationCount() - before;
}
