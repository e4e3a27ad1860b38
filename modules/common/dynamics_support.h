// Pieces the compressor modules share: their common port layout and
// descriptor, the block's control reading with the key-bus modulation, time
// coefficients, the biquad designs and their transposed direct form II step,
// the end-of-block state hygiene and the key-bus send.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "key_modulation.h"
#include "kiv/key_bus.h"
#include "qv/ladspa_abi.h"

namespace dyn {

namespace ladspa = qv::ladspa;

// Both compressors: four audio ports, ten controls of their own, then "Key
// In", "Key Send" and the five modulation ports; every control except the
// five modulation ports can be a modulation target.
constexpr int kPortCount = 21;
constexpr int kFirstControl = 4;
constexpr int kControlCount = kPortCount - kFirstControl;
constexpr int kModTargetMax = 11;

constexpr int kAudioIn = ladspa::kPortInput | ladspa::kPortAudio;
constexpr int kAudioOut = ladspa::kPortOutput | ladspa::kPortAudio;
constexpr int kControlIn = ladspa::kPortInput | ladspa::kPortControl;
constexpr int kBounded = ladspa::kHintBoundedBelow | ladspa::kHintBoundedAbove;
constexpr int kInteger = kBounded | ladspa::kHintInteger;
constexpr int kToggle = kBounded | ladspa::kHintToggled | ladspa::kHintDefault0;

inline constexpr int kPortDescriptors[kPortCount] = {
    kAudioIn,   kAudioIn,   kAudioOut,  kAudioOut,  kControlIn, kControlIn, kControlIn,
    kControlIn, kControlIn, kControlIn, kControlIn, kControlIn, kControlIn, kControlIn,
    kControlIn, kControlIn, kControlIn, kControlIn, kControlIn, kControlIn, kControlIn,
};

// The audio ports' names and hints.
inline constexpr const char* kAudioPortNames[4] = {"Input L", "Input R", "Output L", "Output R"};
inline constexpr ladspa::RangeHint kAudioPortHints[4] = {};

// The seven key-bus ports that end both port lists: names, hints and the
// values the run uses for an unconnected or non-finite port.
inline constexpr const char* kKeyPortNames[7] = {
    "Key In (Own,A,B,C,D)", "Key Send (Off,A,B,C,D)", "Mod Source (Off,A,B,C,D)", "Mod Target",
    "Mod Depth (%)",        "Mod Attack (ms)",        "Mod Release (ms)",
};
inline constexpr ladspa::RangeHint kKeyPortHints[7] = {
    {kInteger | ladspa::kHintDefault0, 0.0f, 4.0f},
    {kInteger | ladspa::kHintDefault0, 0.0f, 4.0f},
    {kInteger | ladspa::kHintDefault0, 0.0f, 4.0f},
    {kInteger | ladspa::kHintDefault0, 0.0f, static_cast<float>(kModTargetMax)},
    {kBounded | ladspa::kHintDefaultMiddle, -100.0f, 100.0f},
    {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultLow, 1.0f, 1000.0f},
    {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultMiddle, 10.0f, 5000.0f},
};
inline constexpr float kKeyPortDefaults[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5.623f, 223.6f};

// A module's table: the audio ports' entries, its own ten, the key ports'.
template <class T>
constexpr std::array<T, kPortCount> port_table(const T (&audio)[4], const T (&own)[10], const T (&key)[7]) {
    std::array<T, kPortCount> table{};
    for (int k = 0; k < 4; ++k) table[k] = audio[k];
    for (int k = 0; k < 10; ++k) table[4 + k] = own[k];
    for (int k = 0; k < 7; ++k) table[14 + k] = key[k];
    return table;
}

// The run-time defaults of the 17 controls: the module's ten, the key ports'.
constexpr std::array<float, kControlCount> control_defaults(const float (&own)[10]) {
    std::array<float, kControlCount> table{};
    for (int k = 0; k < 10; ++k) table[k] = own[k];
    for (int k = 0; k < 7; ++k) table[10 + k] = kKeyPortDefaults[k];
    return table;
}

// A zeroed instance record for a rate above 0, or null.
template <class Instance>
Instance* allocate_instance(unsigned long rate) {
    if (rate == 0) return nullptr;
    auto* instance = static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
    if (instance) instance->fs = rate;
    return instance;
}

template <class Instance>
void connect_port(ladspa::Handle h, unsigned long port, float* data) {
    if (port < kPortCount) static_cast<Instance*>(h)->ports[port] = data;
}

inline void cleanup(ladspa::Handle h) { std::free(h); }

constexpr ladspa::Descriptor descriptor(unsigned long uniqueId, const char* label, const char* name,
                                        const char* maker, const char* const* portNames,
                                        const ladspa::RangeHint* portHints,
                                        ladspa::Handle (*instantiate)(const ladspa::Descriptor*, unsigned long),
                                        void (*connectPort)(ladspa::Handle, unsigned long, float*),
                                        void (*activate)(ladspa::Handle), void (*run)(ladspa::Handle, unsigned long)) {
    return {uniqueId,    label,       ladspa::kPropertyHardRtCapable,
            name,        maker,       "Prototype",
            kPortCount,  kPortDescriptors, portNames,
            portHints,   nullptr,     instantiate,
            connectPort, activate,    run,
            nullptr,     nullptr,     nullptr,
            cleanup};
}

// The block's control values: each port's value clamped to its range, or the
// module's own default when the port is unconnected or not finite; then the
// key-bus modulation step moves one of them. False, with nothing read, when
// an audio port is unconnected.
inline bool begin_block(float* const* ports, const ladspa::RangeHint* hints, const float* defaults,
                        unsigned long fs, unsigned long frames, float& modEnvelope, float (&values)[kControlCount]) {
    if (!ports[0] || !ports[1] || !ports[2] || !ports[3]) return false;
    for (int k = 0; k < kControlCount; ++k) {
        const float* port = ports[kFirstControl + k];
        const ladspa::RangeHint& hint = hints[kFirstControl + k];
        if (!port || !std::isfinite(*port)) {
            values[k] = defaults[k];
            continue;
        }
        const float v = *port;
        values[k] = v < hint.lowerBound ? hint.lowerBound : (v > hint.upperBound ? hint.upperBound : v);
    }
    key_modulation(values, hints + kFirstControl, kModTargetMax, fs, frames, modEnvelope);
    return true;
}

// Whether the controls differ, bit for bit, from those of the last refresh.
inline bool controls_changed(const float (&values)[kControlCount], const float (&cached)[kControlCount],
                             int32_t coefficientsValid) {
    return !coefficientsValid || std::memcmp(values, cached, sizeof values) != 0;
}

// Index of a clamped integer control, halves away from zero.
inline int rounded(float v) { return static_cast<int>(std::lround(v)); }

// c(T) = 1 - exp(-1000 / (T fs)) for T in ms, as -expm1 so that long times at
// high rates keep their precision.
inline float time_coefficient(float ms, unsigned long fs) {
    return -std::expm1(-1000.0f / (ms * static_cast<float>(fs)));
}

// The 5 Hz DC blocker's pole R = 1 - 2 pi 5 / fs. Below a rate of 2 pi 5 Hz
// it would turn negative and, below half that, leave the unit circle; it is
// held at 0 there (no real host runs that slowly).
inline float dc_block_coefficient(unsigned long fs) {
    return std::fmax(1.0f - 31.415928f / static_cast<float>(fs), 0.0f);
}

// Biquad coefficients in the order the instance records keep them.
struct Biquad {
    float b0, b1, b2, a1, a2;
};

// A design angle w = 2 pi f / fs from the constant 2 pi f. Above half the rate
// the designs turn unstable (sin w < 0 makes alpha negative), so the design
// frequency stays at most 0.45 fs: w <= 2 pi * 0.45.
inline float design_angle(float twoPiF, unsigned long fs) {
    return std::fmin(twoPiF / static_cast<float>(fs), 2.8274334f);
}

// RBJ high-pass with the given alpha.
inline Biquad rbj_highpass(float w, float alpha) {
    const float c = std::cos(w);
    const float n = 1.0f + alpha;
    const float b0 = (1.0f + c) / 2.0f / n;
    return {b0, -(1.0f + c) / n, b0, -2.0f * c / n, (1.0f - alpha) / n};
}

// RBJ peaking with the given alpha and amplitude A (10^(gain dB / 40)).
inline Biquad rbj_peaking(float w, float alpha, float A) {
    const float c = std::cos(w);
    const float n = 1.0f + alpha / A;
    const float b1 = -2.0f * c / n;
    return {(1.0f + alpha * A) / n, b1, (1.0f - alpha * A) / n, b1, (1.0f - alpha / A) / n};
}

// One sample through a biquad in transposed direct form II: y = b0 x + z1;
// z1 = z2 + b1 x - a1 y; z2 = b2 x - a2 y, summed in that order (as every
// other transposed biquad of the suite), so the float results agree.
inline float biquad_step(const Biquad& f, float& z1, float& z2, float x) {
    const float y = f.b0 * x + z1;
    z1 = z2 + f.b1 * x - f.a1 * y;
    z2 = f.b2 * x - f.a2 * y;
    return y;
}

// A reduction (dB) kept after a block: 0 unless above 1e-9 and finite, so an
// infinite or NaN input costs one block and no more.
inline float kept_reduction(float r) { return (std::isfinite(r) && r > 1e-9f) ? r : 0.0f; }

// No real signal takes a state near this magnitude: +60 dBFS peaks through
// the largest input gain (+30 dB) and a few times of filter gain stay below
// 1e6. A state beyond it was left by a finite but huge input (1e20 and up);
// kept, its square or its product with a gain would overflow in the next
// block, where even 1e10 squared stays far below the float range.
inline constexpr float kStateLimit = 1e10f;

// Whether a state kept after a block is one a real signal can leave: at most
// kStateLimit in magnitude, so false for infinities and NaN too.
inline bool plausible_state(float s) { return std::fabs(s) <= kStateLimit; }

// A filter state kept after a block: denormal-sized, non-finite and
// implausibly large values become 0, so the next block starts clean.
inline float kept_state(float s) { return (std::fabs(s) >= 1e-24f && plausible_state(s)) ? s : 0.0f; }

inline void keep_states(float* states, int count) {
    for (int k = 0; k < count; ++k) states[k] = kept_state(states[k]);
}

// The larger of a peak and a sample's magnitude; a NaN never raises the peak.
inline float peak_of(float peak, float x) {
    const float a = std::fabs(x);
    return a > peak ? a : peak;
}

// The output: the raw input (without input gain) plus the mix share of the
// wet signal's difference from it. Mix 0 gives the input bit for bit, also
// its negative zeros and non-finite samples, as the formula alone would not.
inline float dry_wet(float x, float wet, float mix) { return mix == 0.0f ? x : x + mix * (wet - x); }

// "Key Send": the block's input peak on a bus, unless off or bypassed. Only a
// finite level is published, so an infinite input leaves the bus to go stale
// instead of handing readers a level they cannot use.
inline void send_key_level(int bus, bool bypassed, float peak) {
    if (bus != 0 && !bypassed && std::isfinite(peak)) kiv::KeyBus::write(static_cast<unsigned>(bus), peak);
}

}  // namespace dyn
