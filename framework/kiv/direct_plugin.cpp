/*
 * Builds a plug-in's parameter and program lists from constant tables, copies its plain values
 * into a caller's span, and gathers a block's stereo channel pointers. Each table row becomes one
 * parameter or program in table order, and a row's unit becomes the parameter's label.
 */
#include "kiv/direct_plugin.h"

#include <algorithm>
#include <vector>

namespace kiv {

void addParameters(Plugin& plugin, std::span<const ParamRow> table) {
    for (const ParamRow& row : table) {
        Parameter p;
        p.kind = row.kind;
        p.id = row.id;
        p.name = row.name;
        p.label = row.unit;
        p.min = row.min;
        p.max = row.max;
        p.defaultValue = row.defaultValue;
        p.logarithmic = row.logarithmic;
        p.decimals = row.decimals;
        plugin.addParameter(p);
    }
}

void addPrograms(Plugin& plugin, std::span<const ProgramRow> table) {
    for (const ProgramRow& row : table) plugin.addProgram(row.name, std::vector<float>(row.values.begin(), row.values.end()));
}

void readPlainValues(const Plugin& plugin, std::span<float> out) {
    // Copies only min(out.size(), parameter count) values, so a shorter span drops the last
    // parameters and a longer one keeps its tail.
    const size_t n = std::min(out.size(), static_cast<size_t>(plugin.numParameters()));
    for (size_t k = 0; k < n; ++k) out[k] = plugin.plainValue(static_cast<int>(k));
}

dsp::StereoChannels stereoChannels(const ProcessContext& c) {
    dsp::StereoChannels s{{nullptr, nullptr}, {nullptr, nullptr}};
    for (int ch = 0; ch < 2; ++ch) {
        // A null pointer array, or a channel index at or past the host's count, leaves that
        // pointer null.
        if (c.inputs && ch < c.numInputs) s.in[ch] = c.inputs[ch];
        if (c.outputs && ch < c.numOutputs) s.out[ch] = c.outputs[ch];
    }
    return s;
}

}  // namespace kiv
