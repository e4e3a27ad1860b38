// The key-bus modulation step that every module with the five "Mod ..." ports
// runs once per block: an envelope follower on a key-bus level moves one of the
// module's own control values. The moved value lives only in the block's local
// control array, so the host parameter, its display and the saved state keep
// the unmodulated value.
#pragma once

#include <cstdint>

// The range of one control port, in the 12-byte layout of a module's range
// hint: hint bits, lower bound, upper bound.
struct KeyModRange {
    int32_t hints;
    float lower;
    float upper;
};
static_assert(sizeof(KeyModRange) == 12);

constexpr int32_t kKeyModBoundedBelow = 0x1;
constexpr int32_t kKeyModBoundedAbove = 0x2;
constexpr int32_t kKeyModLogarithmic = 0x10;

// controls: the block's control values, one per control port in port order
//   (already defaulted and clamped), ending with Mod Source, Mod Target, Mod
//   Depth, Mod Attack and Mod Release at indexes tmax + 1 to tmax + 5; the
//   modulated target is written back into it.
// ranges: the range of each control port, same indexes as `controls`.
// tmax: the highest target index (every control in front of Mod Source).
// sampleRate, frames: the instance's sample rate and this block's length.
// envelope: the instance's envelope, 0 to 1, moved once per block.
void key_modulation(float* controls, const KeyModRange* ranges, int tmax, uint32_t sampleRate, uint32_t frames,
                    float& envelope);

// The envelope's input for a bus level: 0 at -60 dB and below, 1 at 0 dB and
// above, linear in dB between.
float key_modulation_input(float level);
