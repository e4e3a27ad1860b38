// A compressor deliverable in the test host at 48 kHz, fed +x, -x, +x, ...
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expected_gains.h"
#include "param_table.h"
#include "test_host.h"

namespace dyntest {

inline std::string deliverablePath(const std::string& name) {
    for (const auto& d : qvtest::builtDeliverables())
        if (d.name == name) return d.path;
    ADD_FAILURE() << name << " was not built";
    return {};
}

struct Host {
    explicit Host(const std::string& path) : library(qvtest::Library::load(path)) {
        instance = qvtest::Instance::create(library);
        if (!instance) throw std::runtime_error("no instance of " + path);
        instance->setSampleRate(48000.0f);
        instance->setBlockSize(256);
        instance->resume();
    }

    // `frames` of the alternating signal in blocks of 256, with an optional
    // hook before each block; keeps the last block's outputs.
    template <class Hook = void (*)()>
    void play(double x, int frames, Hook beforeBlock = [] {}) {
        std::vector<std::vector<float>> in(2, std::vector<float>(256));
        for (int at = 0; at < frames; at += 256) {
            const int n = std::min(256, frames - at);
            for (int i = 0; i < n; ++i) in[0][static_cast<size_t>(i)] = in[1][static_cast<size_t>(i)] =
                static_cast<float>(((at + i) & 1) ? -x : x);
            out.assign(2, std::vector<float>(256, 0.0f));
            beforeBlock();
            instance->processSeparate(in, out, n);
            last = n;
        }
    }
    // Half the difference of the last two frames: the alternating part.
    double alternating(int channel = 0) const {
        const auto& o = out[static_cast<size_t>(channel)];
        return 0.5 * (o[static_cast<size_t>(last - 2)] - o[static_cast<size_t>(last - 1)]);
    }
    // The gain-reduction meter, the last parameter, in dB (0 to 24).
    float meter() { return instance->getParameter(instance->effect()->numParams - 1) * 24.0f; }

    std::shared_ptr<qvtest::Library> library;
    std::unique_ptr<qvtest::Instance> instance;
    std::vector<std::vector<float>> out;
    int last = 0;
};

using paramtable::chunkEntries;

}  // namespace dyntest
