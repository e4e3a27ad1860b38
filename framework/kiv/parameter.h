// Host parameters: the record each plug-in describes its settings with, and
// the conversions between the host's normalised 0..1 values and plain units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

enum class ParamKind : int32_t {
    Continuous = 0,
    Integer = 1,
    Toggle = 2,
    Choice = 3,
};

struct Parameter {
    ParamKind kind = ParamKind::Continuous;
    std::string id;     // stable key of the saved state
    std::string name;   // display name
    std::string label;  // unit text
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;  // plain units
    float skew = 1.0f;          // exponent of the curved mapping; 1 is linear
    bool logarithmic = false;   // geometric mapping, Continuous only
    int32_t decimals = 2;       // display digits, Continuous only
    bool automatable = true;
    std::vector<std::string> choices;

    float toPlain(float normalised) const;
    float toNormalized(float plain) const;  // always within 0..1
    std::string format(float plain) const;
};

Parameter makeChoiceParameter(const char* id, const char* name, std::vector<std::string> choices,
                              int defaultIndex);

// Clamps to 0..1; NaN maps to 0 so that no writer can store it in a cell.
inline float clampUnit(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace kiv
