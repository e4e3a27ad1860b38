// One band of the equaliser: up to four cascaded sections in double
// precision, designed from the band's ten controls.
#pragma once

#include <cstdint>

// b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2 (a first-order section
// has b2 = a2 = 0), with the two transposed-direct-form-II states of each
// channel: A (left or mid) and B (right or side).
struct AlderSection {
    double b0, b1, b2, a1, a2;
    double s1A, s1B, s2A, s2B;
};

struct AlderBand {
    AlderSection sections[4];
    int32_t count;   // sections in use, 0: inactive
    int32_t type;    // the rounded Type the sections were made for
    int32_t stereo;  // the rounded Stereo Position
};

// The band controls in port order.
enum AlderBandControl {
    kAlderFrequency,
    kAlderGain,
    kAlderQ,
    kAlderType,
    kAlderOn,
    kAlderBypass,
    kAlderBellShape,
    kAlderFilterType,
    kAlderRolloff,
    kAlderStereoPosition,
    kAlderBandControls
};

enum AlderType { kAlderHighPass, kAlderLowPass, kAlderLowShelf, kAlderHighShelf, kAlderBell };
enum AlderStereo { kAlderChannelA, kAlderChannelB, kAlderBothChannels };
enum AlderFilterType { kAlderCustomQ, kAlderCritical, kAlderBessel, kAlderGaussian, kAlderButterworth, kAlderChebyshev };

// Writes the band's section count, type, stereo position and the coefficients
// of its sections from `controls` (kAlderBandControls values, clamped to their
// port ranges). A change of count, type or stereo position clears all four
// sections, states included; otherwise the states are kept.
void qv_alder_design_band(AlderBand& band, const float* controls, unsigned long sampleRate);
