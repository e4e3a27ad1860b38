// The multi-effect's 52 algorithms as constant data: names, up to ten integer
// parameters each with range, default, display type and choice texts; the
// order the Type parameter lists them in; the text form of every display
// type; the note masks of the pitch corrector's scales.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr int kCedarAlgorithmCount = 52;
inline constexpr int kCedarMaxParams = 10;
inline constexpr int kCedarScaleCount = 13;

// The display type byte of a parameter: how its integer value reads.
enum CedarValueFormat : std::int8_t {
    kCedarPlain = 0,        // "%d"
    kCedarTenthsHz = 1,     // 5 -> "0.5Hz"
    kCedarMilliseconds = 2, // "250ms"
    kCedarHertz = 3,        // "999Hz", "1.5kHz"
    kCedarDecibels = 4,     // "+6dB", "0dB", "-20dB"
    kCedarPan = 5,          // "L63", "MID", "R10"
    kCedarSigned = 6,       // "+5", "0", "-5"
    kCedarSwitch = 7,       // "ON", "OFF"
    kCedarCompRatio = 8,    // "1:4"
    kCedarExpRatio = 9,     // "4:1"
    kCedarTenths = 10,      // "1.0"
    kCedarTenthsSecond = 11,// "2.6s"
    kCedarPercent = 12,     // "80%"
    kCedarCents = 13,       // "+0.07", "-12.99" (semitones in hundredths)
    kCedarChoice = 14,      // choices[clamp(v, min, max)]
};

struct CedarAlgorithmParam {
    const char* name;
    std::int16_t min;
    std::int16_t max;
    std::int16_t def;
    std::int8_t display;        // a CedarValueFormat
    const char* const* choices; // max + 1 texts for kCedarChoice, else null
};

struct CedarAlgorithm {
    const char* name;     // the Type choice text
    std::uint8_t category;
    std::uint8_t count;   // parameters in use, 3..10
    CedarAlgorithmParam params[kCedarMaxParams];  // empty from count on
};

// Indexed by algorithm (the index every part of the multi-effect uses).
extern const CedarAlgorithm cedar_algorithms[kCedarAlgorithmCount];
// Entry i: the algorithm of Type choice i.
extern const std::uint8_t cedar_type_order[kCedarAlgorithmCount];
// Bit n set: the note n semitones above the key is in the scale.
extern const std::uint16_t cedar_scale_masks[kCedarScaleCount];

// The Type choice that lists `algorithm` (0 when none does).
int cedar_type_index_of(int algorithm);
// The first parameter of display type `type` (for 5 also the first of type 6
// named "Pan"), -1 when none or the algorithm is out of the table.
int cedar_find_param_by_type(unsigned algorithm, int type);
// The value's text for the parameter's display type, cut to size - 1
// characters and terminated (nothing written when size < 1).
void cedar_format_value(char* text, int size, const CedarAlgorithmParam* param, int value);

}  // namespace qv
