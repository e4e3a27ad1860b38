// Feeds arbitrary bytes to the set-chunk request. A refused chunk must change
// nothing; an accepted one leaves every cell a finite value in 0..1 and saves
// back to a chunk that loads to the same cells.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture_plugin.h"

namespace {

std::vector<float> cellsOf(const kiv::Plugin& p) {
    std::vector<float> v;
    for (int i = 0; i < p.numParameters(); ++i) v.push_back(p.normalizedValue(i));
    return v;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kiv::vst::Effect* effect = kiv::createEffect(nullptr, []() -> kiv::Plugin* { return new FixturePlugin(); });
    auto* plugin = static_cast<FixturePlugin*>(effect->object);
    const std::vector<float> before = cellsOf(*plugin);
    std::vector<uint8_t> copy(data, data + size);  // exact bounds for the address sanitizer

    const intptr_t answer = effect->dispatcher(effect, kiv::vst::kOpSetChunk, 0, static_cast<intptr_t>(size),
                                               copy.data(), 0.0f);
    if (answer == 0) {
        check(cellsOf(*plugin) == before);
        check(plugin->changes.empty() && !plugin->resetPending.load());
    } else {
        for (float c : cellsOf(*plugin)) check(c >= 0.0f && c <= 1.0f);
        const std::vector<float> loaded = cellsOf(*plugin);
        const std::vector<uint8_t> saved = plugin->saveState();
        check(plugin->loadState(saved.data(), saved.size()));
        check(cellsOf(*plugin) == loaded);
    }
    effect->dispatcher(effect, kiv::vst::kOpClose, 0, 0, nullptr, 0.0f);
    return 0;
}
