// Double-precision functions for coefficient designs (set-up work, run only
// when a control changes), never for per-sample processing, which uses
// dsp/maths.h. These call the C library, whose last bit may differ between
// targets; a design that uses them keeps its results identical on aarch64
// and armhf only where the render comparison shows it, so every design goes
// through these names and can be moved to the project's own functions in one
// place if a difference ever shows.
#pragma once

#include <cmath>

namespace dsp::design {

inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double tan(double x) { return std::tan(x); }
inline double atan(double x) { return std::atan(x); }
inline double exp(double x) { return std::exp(x); }
inline double log(double x) { return std::log(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
inline double sinh(double x) { return std::sinh(x); }
inline double asinh(double x) { return std::asinh(x); }

}  // namespace dsp::design
