// The key-bus modulation step that every module with the five "Mod ..." ports
// runs once per block: an envelope follower on a key-bus level moves one of the
// module's own control values. The moved value lives only in the block's local
// control array, so the host parameter, its display and the saved state keep
// the unmodulated value.
#pragma once

#include "qv/ladspa_abi.h"

// controls: the block's control values, one per control port in port order
//   (already defaulted and clamped), ending with Mod Source, Mod Target, Mod
//   Depth, Mod Attack and Mod Release at indexes tmax + 1 to tmax + 5; the
//   modulated target is written back into it.
// ranges: the range hint of each control port, same indexes as `controls`
//   (the module's port range hints from port 4 on).
// tmax: the highest target index (every control in front of Mod Source).
// sampleRate, frames: the instance's sample rate and this block's length.
// envelope: the instance's envelope, 0 to 1, moved once per block.
void key_modulation(float* controls, const qv::ladspa::RangeHint* ranges, int tmax, unsigned long sampleRate,
                    unsigned long frames, float& envelope);

// The envelope's input for a bus level: 0 at -60 dB and below, 1 at 0 dB and
// above, linear in dB between.
float key_modulation_input(float level);
