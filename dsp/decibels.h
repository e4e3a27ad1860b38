// Decibel conversions in single precision.
#pragma once

#include <limits>

#include "dsp/maths.h"

namespace dsp {

// 10^(dB/20).
inline float dbToGain(float db) { return dsp::pow(10.0f, db / 20.0f); }

// dbToGain of the last value asked for, computed again only when the value
// changes: plug-ins derive gains from their parameters once per block, and
// the parameters rarely move. Starts from a NaN that no value equals; +0 and
// -0 share an entry, as they share the gain 1.
struct DbToGainCache {
    float db = std::numeric_limits<float>::quiet_NaN();
    float gain = 0.0f;
    float operator()(float value) {
        if (value != db) {
            db = value;
            gain = dbToGain(value);
        }
        return gain;
    }
};

// dbToGain with the same bits for every input (the base 10 is positive and
// finite, so pow_positive applies), with fewer selects: for vectorised passes.
inline float dbToGainVector(float db) { return dsp::pow_positive(10.0f, db / 20.0f); }

}  // namespace dsp
