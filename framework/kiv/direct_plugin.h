// Helpers shared by the plug-ins that derive directly from kiv::Plugin and
// process audio themselves: building the parameter and program lists from
// tables, reading the plain values once per block, the stereo channel
// pointers of a block, and the plug-in class that hands blocks to a DSP
// record.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/stereo.h"
#include "kiv/plugin.h"

namespace kiv {

struct ProgramRow {
    const char* name;
    std::span<const float> values;  // plain values in parameter order
};

// One row of a parameter table, in the order the host sees the fields.
struct ParamRow {
    const char* id;
    const char* name;
    ParamKind kind;
    float min;
    float max;
    float defaultValue;
    const char* unit;
    int32_t decimals;
    bool logarithmic;
};

void addParameters(Plugin& plugin, std::span<const ParamRow> table);
void addPrograms(Plugin& plugin, std::span<const ProgramRow> table);

// Plain value of parameter k into out[k], for as many as both have.
void readPlainValues(const Plugin& plugin, std::span<float> out);

// A plug-in's plain values for its blocks, read again only when a cell was
// stored since the last read: most blocks find none, and reading every
// parameter costs a short block a noticeable share. A store racing with a
// read shows in the count at the next block, which then reads again.
template <class Values>
class PlainValueCache {
public:
    const Values& read(const Plugin& plugin) {
        const uint32_t stores = plugin.storeCount();
        if (!valid || stores != readAt) {
            readPlainValues(plugin, values);
            readAt = stores;
            valid = true;
        }
        return values;
    }

private:
    Values values{};
    uint32_t readAt = 0;
    bool valid = false;
};

// A block's two channels; a channel the host did not hand over is null.
dsp::StereoChannels stereoChannels(const ProcessContext& context);

// The prepare, reset and process of a direct plug-in whose signal path is a
// record `Dsp` with `sampleRate`, `Values` (plain values in parameter order),
// `reset(values)` and `process(values, channels, frames)`. Reset sets every
// smoother without a glide, so a program change or a state load (which the
// framework follows with a reset before the next block) applies at once.
// At a rate of 0 nothing is designed and nothing runs: as with the module
// plug-ins, the outputs stay as the block driver prepares them (cleared, or
// the input in place). A record whose process writes every frame of each
// output channel it is handed says so with `static constexpr bool
// kWritesEveryOutput = true`, and the block driver then leaves the clearing to
// the rate-0 case here.
template <class Dsp>
class DirectPlugin : public Plugin {
public:
    DirectPlugin() {
        if constexpr (requires { Dsp::kWritesEveryOutput; }) writesEveryOutput = Dsp::kWritesEveryOutput;
    }
    void prepare(double rate, int) override {
        running = rate > 0.0;
        dsp.sampleRate = rate;
        reset();
    }
    void reset() override { dsp.reset(cache.read(*this)); }
    void process(ProcessContext& context) override {
        if (running) {
            dsp.process(cache.read(*this), stereoChannels(context), context.frames);
        } else if (writesEveryOutput) {
            clearOutputs(context);
        }
    }

    Dsp dsp;
    bool running = false;  // prepared at a rate above 0

private:
    PlainValueCache<typename Dsp::Values> cache;
};

}  // namespace kiv
