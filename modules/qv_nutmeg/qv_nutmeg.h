// Low-frequency focus: a fourth-order Linkwitz-Riley split per channel, the
// two low bands optionally folded to mono, the low band scaled, the bands
// summed again.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kNutmegModuleId = 0x51560C;

enum NutmegPort : unsigned long {
    kNutmegInputL = 0,
    kNutmegInputR = 1,
    kNutmegOutputL = 2,
    kNutmegOutputR = 3,
    kNutmegCrossover = 4,  // Hz, 30 to 500
    kNutmegBass = 5,       // dB, -24 to 8
    kNutmegMono = 6,       // toggle
    kNutmegPortCount = 7
};

// Index 0 the module, null past it.
const qv::ladspa::Descriptor* qv_nutmeg_descriptor(unsigned long index);
