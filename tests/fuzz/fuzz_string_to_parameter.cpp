// Arbitrary texts for the string-to-parameter request: the first byte picks
// the parameter (including invalid indexes), the rest is the text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The effect is a function-local static, created once and kept for every later input, so cells
    // set by earlier inputs carry over; that is why `before` is read afresh each time.
    static kiv::vst::Effect* effect =
        kiv::createEffect(nullptr, []() -> kiv::Plugin* { return new FixturePlugin(); });
    auto* plugin = static_cast<FixturePlugin*>(effect->object);
    // The byte is read as signed and C++ keeps the dividend's sign, so the index runs from
    // -(kCount + 1) to kCount + 1; byte 0xFF, for example, gives -1, and both negative and
    // past-the-end indexes reach the dispatcher.
    const int32_t index = static_cast<int32_t>(static_cast<int8_t>(data[0])) % (FixturePlugin::kCount + 2);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A writable copy holding exactly the text and its terminating zero; any zero byte inside the
    // input still ends the text early.
    std::vector<char> buffer(text.c_str(), text.c_str() + text.size() + 1);

    const float before = plugin->isValidParameter(index) ? plugin->normalizedValue(index) : 0.0f;
    const intptr_t answer = effect->dispatcher(effect, kiv::vst::kOpStringToParameter, index, 0, buffer.data(), 0.0f);
    if (!plugin->isValidParameter(index)) {
        if (answer != 0) std::abort();
        return 0;
    }
    const float cell = plugin->normalizedValue(index);
    if (!(cell >= 0.0f && cell <= 1.0f)) std::abort();
    // A refused text must leave the cell exactly as it was.
    if (answer == 0 && cell != before) std::abort();

    char display[64];
    // The non-zero fill makes sure a zero found in the first 32 bytes was written by the plug-in.
    std::memset(display, 0x5A, sizeof display);
    effect->dispatcher(effect, kiv::vst::kOpGetParamDisplay, index, 0, display, 0.0f);
    if (std::memchr(display, 0, 32) == nullptr) std::abort();  // at most 31 characters and the zero
    return 0;
}
