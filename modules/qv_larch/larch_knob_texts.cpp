// What P1..P4 mean in each mode, as their displays show it: one row per mode,
// one entry per knob, each value offset + scale x base^p (or x p where the
// base is 0), in the units the mode's decoding gives the knob.
#include "dsp/design_maths.h"
#include "qv_larch/qv_larch.h"

namespace {

struct KnobRow {
    const char* prefix;  // null: the mode does not use the knob
    double offset, scale, base;
    int decimals;
    const char* suffix;
};

constexpr KnobRow kUnused{nullptr, 0, 0, 0, 0, nullptr};
constexpr KnobRow kRate{"Rate ", 0, 0.05, 160, 2, "Hz"};
constexpr KnobRow kVibratoRate{"Vib ", 0, 2, 5, 1, "Hz"};
constexpr KnobRow kVibratoDepth{"VibDp ", 0, 1.5, 0, 2, "ms"};

// Phaser, Tremolo, Flying Pan, Bit Grunger, Chorus, Flanger.
constexpr KnobRow kKnobs[6][4] = {
    {kRate, {"Fdbk ", 0, 90, 0, 0, "%"}, {"Width ", 0, 2, 0, 1, "oct"}, {"Mid ", 0, 200, 20, 0, "Hz"}},
    {{"Rate ", 0, 0.3, 50, 2, "Hz"}, {"Depth ", 0, 100, 0, 0, "%"}, kUnused, kUnused},
    // 2^((p - 0.5) x 4) = 0.25 x 16^p.
    {kRate, {"Width ", 0, 100, 0, 0, "%"}, {"Curve x", 0, 0.25, 16, 2, ""}, kUnused},
    {{"Bits ", 16, -14, 0, 1, ""}, kUnused, kUnused, kUnused},
    {kRate, {"Depth ", 0, 8, 0, 1, "ms"}, kVibratoRate, kVibratoDepth},
    {kRate, {"Depth ", 0, 3, 0, 1, "ms"}, kVibratoRate, kVibratoDepth},
};

}  // namespace

LarchKnobText larch_knob_text(long mode, int knob, float p) {
    const long row = (mode >= 0 && mode <= 4) ? mode : 5;
    const KnobRow& k = kKnobs[row][knob < 0 ? 0 : (knob > 3 ? 3 : knob)];
    if (!k.prefix) return {nullptr, 0.0, 0, nullptr};
    const double x = static_cast<double>(p);
    const double v = k.base > 0 ? k.scale * dsp::design::pow(k.base, x) : k.scale * x;
    return {k.prefix, k.offset + v, k.decimals, k.suffix};
}
