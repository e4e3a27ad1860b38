// Gain-reduction curves of the bus compressor, in thousandths of a dB:
// [threshold node 0..8][ratio step 0..6][level point 0..24], node j for a
// threshold of -20 + 5j dB, point i for a detector peak of -72 + 3i dBFS.
#pragma once

#include <cstdint>

extern const uint16_t juniper_gr_curve[9][7][25];
