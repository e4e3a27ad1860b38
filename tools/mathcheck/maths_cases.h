// The functions of dsp/maths.h beside their C library counterparts, and the
// error measure, shared by the exhaustive check, the micro benchmark and the
// sampled unit test.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/maths.h"

namespace mathcheck {

struct UnaryCase {
  const char* name;
  float (*ours)(float);
  double (*reference)(double);  // the C library in double precision
  float (*library)(float);      // the C library's float function
  bool trig;                    // accurate only for |x| <= dsp::kTrigRange
};

inline const UnaryCase kUnaryCases[] = {
    {"exp2", dsp::exp2, [](double v) { return std::exp2(v); }, [](float v) { return ::exp2f(v); }, false},
    {"exp", dsp::exp, [](double v) { return std::exp(v); }, [](float v) { return ::expf(v); }, false},
    {"expm1", dsp::expm1, [](double v) { return std::expm1(v); }, [](float v) { return ::expm1f(v); }, false},
    {"log", dsp::log, [](double v) { return std::log(v); }, [](float v) { return ::logf(v); }, false},
    {"log2", dsp::log2, [](double v) { return std::log2(v); }, [](float v) { return ::log2f(v); }, false},
    {"log10", dsp::log10, [](double v) { return std::log10(v); }, [](float v) { return ::log10f(v); }, false},
    {"log1p", dsp::log1p, [](double v) { return std::log1p(v); }, [](float v) { return ::log1pf(v); }, false},
    {"tanh", dsp::tanh, [](double v) { return std::tanh(v); }, [](float v) { return ::tanhf(v); }, false},
    {"atan", dsp::atan, [](double v) { return std::atan(v); }, [](float v) { return ::atanf(v); }, false},
    {"sin", dsp::sin, [](double v) { return std::sin(v); }, [](float v) { return ::sinf(v); }, true},
    {"cos", dsp::cos, [](double v) { return std::cos(v); }, [](float v) { return ::cosf(v); }, true},
    {"tan", dsp::tan, [](double v) { return std::tan(v); }, [](float v) { return ::tanf(v); }, true},
};

// Error of `got` against the exact value `exact` (a double-precision
// reference, itself far closer than 2^-28 float units), in units in the last
// place of the float format at `exact`. Special results must match exactly:
// NaN with NaN, infinities and zeros with their sign. Returns +inf for a
// mismatch of that kind.
inline double ulpError(float got, double exact) {
  const float rounded = static_cast<float>(exact);
  if (std::isnan(exact) || std::isnan(got)) {
    return std::isnan(exact) && std::isnan(got) ? 0.0 : std::numeric_limits<double>::infinity();
  }
  if (std::isinf(rounded) || std::isinf(got) || rounded == 0.0f || got == 0.0f) {
    if (std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(rounded)) return 0.0;
    if (std::isinf(rounded) || std::isinf(got)) return std::numeric_limits<double>::infinity();
    if (std::signbit(got) != std::signbit(rounded)) return std::numeric_limits<double>::infinity();
  }
  const double a = std::fabs(exact);
  int e = 0;
  std::frexp(a, &e);  // a in [2^(e-1), 2^e)
  const double ulp = std::ldexp(1.0, std::max(e - 24, -149));
  return std::fabs(static_cast<double>(got) - exact) / ulp;
}

}  // namespace mathcheck
