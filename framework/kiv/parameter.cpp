/*
 * Converts a parameter's value between the host's normalised 0..1 scale and plain units, and
 * formats plain values as display text. Each conversion clamps its input first and then branches
 * on the kind: integers round, choices snap to the nearest index, toggles switch at 0.5, and
 * continuous values use a geometric, skewed or linear curve. toNormalized inverts toPlain's
 * curves. makeChoiceParameter builds a Choice record whose range spans the choice indices.
 */
#include "kiv/parameter.h"

#include <cmath>

#include "dsp/maths.h"

#include "kiv/text.h"

namespace kiv {

namespace {

int choiceCount(const Parameter& p) { return static_cast<int>(p.choices.size()); }

}  // namespace

float Parameter::toPlain(float n) const {
    n = clampUnit(n);
    switch (kind) {
        case ParamKind::Integer:
            return std::round(min + n * (max - min));
        case ParamKind::Choice: {
            const int count = choiceCount(*this);
            if (count < 2) return 0.0f;
            // Snaps to the nearest index: with 3 choices, n = 0.3 gives 0.6, which rounds to index
            // 1.
            long k = std::lroundf(n * static_cast<float>(count - 1));
            if (k < 0) k = 0;
            if (k > count - 1) k = count - 1;
            return static_cast<float>(k);
        }
        case ParamKind::Toggle:
            return n >= 0.5f ? 1.0f : 0.0f;
        case ParamKind::Continuous:
        default:
            // The geometric curve needs both ends positive: min 20, max 20000 and n 0.5 give 20 *
            // 1000^0.5, about 632; other ranges fall through to the skew curve.
            if (logarithmic && min > 0.0f && max > 0.0f) return min * dsp::pow(max / min, n);
            if (skew == 1.0f) return min + n * (max - min);
            // With skew 2, n = 0.25 gives 0.25^0.5 = 0.5, the middle of the range.
            return min + (max - min) * dsp::pow(n, 1.0f / skew);
    }
}

float Parameter::toNormalized(float x) const {
    switch (kind) {
        case ParamKind::Toggle:
            return x >= 0.5f ? 1.0f : 0.0f;
        case ParamKind::Choice: {
            const int count = choiceCount(*this);
            if (count < 2) return 0.0f;
            return clampUnit(x / static_cast<float>(count - 1));
        }
        case ParamKind::Integer:
        case ParamKind::Continuous:
        default: {
            // Equal ends would divide by zero below.
            if (max == min) return 0.0f;
            const float lo = min < max ? min : max;
            const float hi = min < max ? max : min;
            x = x > lo ? x : lo;  // NaN becomes lo
            x = x < hi ? x : hi;
            float t;
            if (kind == ParamKind::Continuous && logarithmic && max > 0.0f && min > 0.0f) {
                t = dsp::log(x / min) / dsp::log(max / min);
            } else {
                t = (x - min) / (max - min);
                // Raising to skew undoes toPlain's exponent 1/skew.
                if (kind == ParamKind::Continuous && skew != 1.0f) t = dsp::pow(t, skew);
            }
            return clampUnit(t);
        }
    }
}

std::string Parameter::format(float x) const {
    switch (kind) {
        case ParamKind::Integer:
            return std::to_string(std::lroundf(x));
        case ParamKind::Choice: {
            const int count = choiceCount(*this);
            // A list with one choice still shows it here, although toPlain maps every value to 0.
            if (count == 0) return std::string();
            long k = std::lroundf(x);
            if (k < 0) k = 0;
            if (k > count - 1) k = count - 1;
            return choices[static_cast<size_t>(k)];
        }
        case ParamKind::Toggle:
            return x >= 0.5f ? "On" : "Off";
        case ParamKind::Continuous:
        default: {
            std::string text = formatFixed(x, decimals);
            // A value that rounds to zero never shows as negative zero.
            if (!text.empty() && text[0] == '-' &&
                text.find_first_not_of("0.", 1) == std::string::npos) {
                text.erase(0, 1);
            }
            return text;
        }
    }
}

Parameter makeChoiceParameter(const char* id, const char* name, std::vector<std::string> choices,
                              int defaultIndex) {
    Parameter p;
    p.kind = ParamKind::Choice;
    p.id = id ? id : "";
    p.name = name ? name : "";
    p.min = 0.0f;
    // An empty list leaves max equal to min; the conversions count choices and do not read min or
    // max.
    p.max = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    p.defaultValue = static_cast<float>(defaultIndex);
    p.choices = std::move(choices);
    return p;
}

}  // namespace kiv
