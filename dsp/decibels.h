// Decibel conversions in single precision.
#pragma once

#include "dsp/maths.h"

namespace dsp {

// 10^(dB/20).
inline float dbToGain(float db) { return dsp::pow(10.0f, db / 20.0f); }

}  // namespace dsp
