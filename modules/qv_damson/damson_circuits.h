// The eight circuits of qv_damson, indexed by the rounded "Circuit" control.
#pragma once

namespace damson {

enum Shaper { kSoft = 0, kHard = 1, kAsymmetric = 2, kCascade = 3 };

struct Circuit {
    float lowShelfDb;   // shelf at 150 Hz
    float bellHz, bellDb;
    float highShelfDb;  // shelf at 3 kHz
    float driveMinDb, driveMaxDb;
    float bias;         // added after the drive gain
    float scale;        // divides the drive gain, multiplies the post gain
    int shaper;
    float lowpassHz;
    float postDb;
};

inline constexpr int kCircuitCount = 8;

// "Clean Boost", "Saturation", "Enhancement", "Mid Drive", "Rough Crunch",
// "Classic Dist", "Round Fuzz", "High Gain".
inline constexpr Circuit kCircuits[kCircuitCount] = {
    {0, 1000, 0, 0, 0, 20, 0.0f, 2, kSoft, 20000, 0},
    {2, 1000, 0, -2, 0, 24, 0.1f, 1, kSoft, 9000, 0},
    {0, 2500, 2, 3, 0, 24, 0.25f, 1, kSoft, 16000, 0},
    {-3, 900, 7, -2, 6, 36, 0.05f, 1, kSoft, 8000, -2},
    {0, 1500, 3, 0, 8, 40, 0.2f, 1, kHard, 7000, -4},
    {-4, 1800, 8, 0, 10, 44, 0.0f, 1, kHard, 5500, -5},
    {2, 600, 0, -3, 15, 50, 0.3f, 1, kAsymmetric, 6000, -6},
    {-6, 1200, 4, 2, 20, 56, 0.1f, 1, kCascade, 6500, -7},
};

}  // namespace damson
