// The *_finite entry points that older C libraries exported for code built
// with -ffinite-math-only, each forwarding to the ordinary function. Some
// Debian peers (autotalent) still need them and no longer load without; the
// benchmark loads this library into the global scope before any LADSPA peer,
// so the peer's references resolve here. Only the benchmark uses it.
#include <math.h>

// Exported in spite of the build's hidden default: a peer must find them.
#define QV_FINITE_EXPORT extern "C" __attribute__((visibility("default")))
#define FORWARD1(name)                                                       \
    QV_FINITE_EXPORT double __##name##_finite(double x) { return ::name(x); } \
    QV_FINITE_EXPORT float __##name##f_finite(float x) { return ::name##f(x); }
#define FORWARD2(name)                                                                           \
    QV_FINITE_EXPORT double __##name##_finite(double x, double y) { return ::name(x, y); }      \
    QV_FINITE_EXPORT float __##name##f_finite(float x, float y) { return ::name##f(x, y); }

FORWARD1(acos)
FORWARD1(acosh)
FORWARD1(asin)
FORWARD1(atanh)
FORWARD1(cosh)
FORWARD1(exp)
FORWARD1(exp2)
FORWARD1(exp10)
FORWARD1(log)
FORWARD1(log2)
FORWARD1(log10)
FORWARD1(sinh)
FORWARD1(sqrt)
FORWARD2(atan2)
FORWARD2(fmod)
FORWARD2(hypot)
FORWARD2(pow)
FORWARD2(remainder)
