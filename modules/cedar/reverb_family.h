// The reverb family's constants: the room-size factors of the sixteen room
// reverbs, the comb and all-pass lengths, the input lines and the
// early-reflection taps, all in samples or milliseconds at 44100 Hz.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr int kCedarFirstRoom = 30;   // REVERB>AUDITORIUM
inline constexpr int kCedarLastRoom = 45;    // REVERB>WAREHOUSE
inline constexpr int kCedarNonLinear = 46;
inline constexpr int kCedarReverse = 47;

// Indexed by algorithm - 30; a comb line is trunc(factor × base) samples.
inline constexpr float cedar_room_factors[16] = {1.4f, 1.6f, 0.8f, 1.3f, 0.3f, 0.7f, 1.1f, 0.55f,
                                                 0.7f, 0.7f, 0.9f, 0.4f, 0.5f, 1.2f, 0.6f, 1.8f};

inline constexpr int kCedarCombs = 8;
inline constexpr std::uint32_t kCedarCombBase[kCedarCombs] = {1031, 1327, 1523, 1801, 2053, 2347, 2617, 2927};

inline constexpr int kCedarAllpasses = 4;
inline constexpr int kCedarFirstAllpassLine = 8;
inline constexpr std::uint32_t kCedarAllpassDelay[kCedarAllpasses] = {210, 159, 562, 410};

inline constexpr int kCedarInputLine = 12;
inline constexpr std::uint32_t kCedarRoomInputSamples = 7885;
inline constexpr std::uint32_t kCedarTappedInputSamples = 48510;

// Early reflections after the pre-delay, scaled by the room factor: side A
// takes the 7, 17 and 31 ms taps, side B the 11, 23 and 41 ms ones.
inline constexpr int kCedarEarlyTaps = 3;
inline constexpr float kCedarEarlyMsA[kCedarEarlyTaps] = {7.0f, 17.0f, 31.0f};
inline constexpr float kCedarEarlyGainA[kCedarEarlyTaps] = {0.8f, 0.6f, 0.45f};
inline constexpr float kCedarEarlyMsB[kCedarEarlyTaps] = {11.0f, 23.0f, 41.0f};
inline constexpr float kCedarEarlyGainB[kCedarEarlyTaps] = {0.7f, 0.5f, 0.4f};

inline constexpr int kCedarTaps = 24;  // per side of NON LINEAR and REVERSE

// The room factor of an algorithm: its table entry for 30..45, 1 otherwise.
inline float cedar_room_factor(int algorithm) {
    return (algorithm >= kCedarFirstRoom && algorithm <= kCedarLastRoom) ? cedar_room_factors[algorithm - kCedarFirstRoom]
                                                                          : 1.0f;
}

}  // namespace qv
