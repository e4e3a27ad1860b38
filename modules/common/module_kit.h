// What every LADSPA-layout module of the suite needs around its DSP: its port
// table declared as data (one row a port, any number of ports), the
// descriptor built from it, the zeroed instance record, port connection,
// the block's control values read with fallbacks and clamping (directly, or
// through an intake that skips the read while the ports hold what they held),
// and the test whether they changed since the last coefficient set-up.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qv/ladspa_abi.h"

namespace qv {

inline constexpr int kAudioIn = ladspa::kPortInput | ladspa::kPortAudio;
inline constexpr int kAudioOut = ladspa::kPortOutput | ladspa::kPortAudio;
inline constexpr int kControlIn = ladspa::kPortInput | ladspa::kPortControl;
inline constexpr int kBounded = ladspa::kHintBoundedBelow | ladspa::kHintBoundedAbove;
inline constexpr int kInteger = kBounded | ladspa::kHintInteger;
inline constexpr int kToggle = kBounded | ladspa::kHintToggled | ladspa::kHintDefault0;

// One port: its kind, name and range hint, and for a control input the value
// the run uses when the port is unconnected or not finite (a module's own
// choice, which need not be the hint's default).
struct PortRow {
    int kind;
    const char* name;
    ladspa::RangeHint hint;
    float fallback;
};

// A control input row.
constexpr PortRow control(const char* name, ladspa::RangeHint hint, float fallback) {
    return {kControlIn, name, hint, fallback};
}

// Stereo audio: "Input L", "Input R", "Output L", "Output R", always ports 0 to 3.
inline constexpr std::size_t kStereoPorts = 4;
inline constexpr std::array<PortRow, kStereoPorts> kStereoAudioPorts = {{
    {kAudioIn, "Input L", {0, 0.0f, 0.0f}, 0.0f},
    {kAudioIn, "Input R", {0, 0.0f, 0.0f}, 0.0f},
    {kAudioOut, "Output L", {0, 0.0f, 0.0f}, 0.0f},
    {kAudioOut, "Output R", {0, 0.0f, 0.0f}, 0.0f},
}};

// Parts of a port list, one after the other.
template <std::size_t... Ns>
constexpr std::array<PortRow, (Ns + ...)> join_ports(const std::array<PortRow, Ns>&... parts) {
    std::array<PortRow, (Ns + ...)> rows{};
    std::size_t at = 0;
    const auto append = [&](const auto& part) {
        for (const PortRow& row : part) rows[at++] = row;
    };
    (append(parts), ...);
    return rows;
}

// The descriptor's parallel arrays, made from the rows at compile time.
template <std::size_t N>
struct PortTable {
    static constexpr std::size_t kCount = N;
    std::array<int, N> kinds{};
    std::array<const char*, N> names{};
    std::array<ladspa::RangeHint, N> hints{};
    std::array<float, N> fallbacks{};

    constexpr explicit PortTable(const std::array<PortRow, N>& rows) {
        for (std::size_t k = 0; k < N; ++k) {
            kinds[k] = rows[k].kind;
            names[k] = rows[k].name;
            hints[k] = rows[k].hint;
            fallbacks[k] = rows[k].fallback;
        }
    }
};

// A zeroed instance record: every state starts at 0, every port unconnected.
template <class Instance>
Instance* allocate_instance() {
    static_assert(std::is_trivial_v<Instance>, "an instance record is plain data, allocated zeroed");
    return static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
}

// The same with its rate in `fs`, or null for a rate of 0 (no coefficient
// can be designed for it).
template <class Instance>
Instance* allocate_instance(unsigned long rate) {
    if (rate == 0) return nullptr;
    Instance* instance = allocate_instance<Instance>();
    if (instance) instance->fs = rate;
    return instance;
}

// Stores a port pointer in the record's `ports`; an index past them is ignored.
template <class Instance>
void connect_port(ladspa::Handle h, unsigned long port, float* data) {
    if (h && port < std::extent_v<decltype(Instance::ports)>) static_cast<Instance*>(h)->ports[port] = data;
}

struct ModuleEntries {
    ladspa::Handle (*instantiate)(const ladspa::Descriptor*, unsigned long);
    void (*connectPort)(ladspa::Handle, unsigned long, float*);
    void (*activate)(ladspa::Handle);  // may be null: a module without state to clear
    void (*run)(ladspa::Handle, unsigned long);
    void (*cleanup)(ladspa::Handle) = &std::free;  // the record is one calloc block
};

// The descriptor of a module: copyright "Prototype", no run-adding, no deactivate.
template <std::size_t N>
constexpr ladspa::Descriptor module_descriptor(unsigned long uniqueId, const char* label, int properties,
                                               const char* name, const char* maker, const PortTable<N>& ports,
                                               const ModuleEntries& entries) {
    return {uniqueId,           label,          properties,        name,
            maker,              "Prototype",    N,                 ports.kinds.data(),
            ports.names.data(), ports.hints.data(), nullptr,       entries.instantiate,
            entries.connectPort, entries.activate, entries.run,    nullptr,
            nullptr,            nullptr,        entries.cleanup};
}

// Whether the four stereo audio ports are all connected; a block without one
// of them has no audio to touch.
inline bool stereo_connected(float* const* ports) { return ports[0] && ports[1] && ports[2] && ports[3]; }

// The block's control values, ports `first` to N - 1 into values[0 ...]: each
// port's value clamped to its hint's bounds, or the row's fallback when the
// port is unconnected or not finite.
template <std::size_t N>
void read_controls(float* const* ports, const PortTable<N>& table, std::size_t first, float* values) {
    for (std::size_t p = first; p < N; ++p) {
        const float* port = ports[p];
        const ladspa::RangeHint& hint = table.hints[p];
        float v = table.fallbacks[p];
        if (port && std::isfinite(*port)) {
            v = *port;
            v = v < hint.lowerBound ? hint.lowerBound : (v > hint.upperBound ? hint.upperBound : v);
        }
        values[p - first] = v;
    }
}

// The control ports as the last full read found them: their pointers, their
// bits and the values read from them. A block whose ports are the same
// pointers into one array holding the same bits has the same values, found
// with two compares instead of a test and a clamp per port. Plain data in the
// zeroed instance record; zero means no read yet.
template <std::size_t Count>
struct ControlIntake {
    float* ports[Count];
    uint32_t bits[Count];
    float values[Count];
    int32_t contiguous;  // at that read: every port connected, one array in port order
};

// read_controls of the last Count ports, through the intake: the values of
// the last read when nothing changed, else a full read that the intake keeps.
template <std::size_t N, std::size_t Count>
void read_controls(float* const* ports, const PortTable<N>& table, ControlIntake<Count>& intake, float* values) {
    static_assert(Count > 0 && Count <= N);
    constexpr std::size_t first = N - Count;
    float* const* controls = ports + first;
    if (intake.contiguous && std::memcmp(controls, intake.ports, sizeof intake.ports) == 0 &&
        std::memcmp(controls[0], intake.bits, sizeof intake.bits) == 0) {
        std::memcpy(values, intake.values, sizeof intake.values);
        return;
    }
    // The bits are kept before the values are read: a port that changes in
    // between differs from them at the next block, which then reads again.
    std::memcpy(intake.ports, controls, sizeof intake.ports);
    // Compared as addresses: ports of separate arrays are not one array.
    const auto base = reinterpret_cast<std::uintptr_t>(controls[0]);
    bool contiguous = base != 0;
    for (std::size_t k = 1; k < Count; ++k)
        contiguous &= reinterpret_cast<std::uintptr_t>(controls[k]) == base + sizeof(float) * k;
    intake.contiguous = contiguous;
    if (contiguous) std::memcpy(intake.bits, controls[0], sizeof intake.bits);
    read_controls(ports, table, first, intake.values);
    std::memcpy(values, intake.values, sizeof intake.values);
}

// Whether the controls differ, bit for bit, from those of the last set-up;
// always true while no set-up is valid.
inline bool controls_changed(const float* values, const float* cached, std::size_t count, bool valid) {
    return !valid || std::memcmp(values, cached, sizeof(float) * count) != 0;
}

// Index of a clamped integer control, halves away from zero.
inline int rounded(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace qv
