// Table-driven drive module: the odd and even curves of the curve table,
// blended for the controls into one working pair of 129-point curves, read
// per sample with linear interpolation at the sample and at the midpoint to
// the previous one; a DC tracker removes what the even curve adds.
#pragma once

#include "qv/ladspa_abi.h"

constexpr unsigned long kOliveModuleId = 0x515605;

extern "C" const qv::ladspa::Descriptor* qv_olive_descriptor(unsigned long index);
