// The key-bus modulation step that every module with the five "Mod ..." ports
// runs once per block: an envelope follower on a key-bus level moves one of the
// module's own control values. The moved value lives only in the block's local
// control array, so the host parameter, its display and the saved state keep
// the unmodulated value.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "kiv/key_bus.h"
#include "module_kit.h"
#include "qv/ladspa_abi.h"

// controls: the block's control values, one per control port in port order
//   (already defaulted and clamped), ending with Mod Source, Mod Target, Mod
//   Depth, Mod Attack and Mod Release at indexes tmax + 1 to tmax + 5; the
//   modulated target is written back into it.
// ranges: the range hint of each control port, same indexes as `controls`
//   (the module's port range hints from port 4 on).
// tmax: the highest target index (every control in front of Mod Source).
// sampleRate, frames: the instance's sample rate and this block's length.
// envelope: the instance's envelope, 0 to 1, moved once per block.
void key_modulation(float* controls, const qv::ladspa::RangeHint* ranges, int tmax, unsigned long sampleRate,
                    unsigned long frames, float& envelope);

namespace qv {

// The envelope's input for a bus level: 0 at -60 dB and below, 1 at 0 dB and
// above, linear in dB between.
float key_modulation_input(float level);

// The five modulation ports that end a modulated module's port list: "Mod
// Source", "Mod Target" (0 to the module's highest target), "Mod Depth",
// "Mod Attack" and "Mod Release"; unconnected or not finite they run at
// source off, target 0, depth 0, 5.623 ms and 223.6 ms.
constexpr std::array<PortRow, 5> mod_ports(float targetMax) {
    return {{
        control("Mod Source (Off,A,B,C,D)", {kInteger | ladspa::kHintDefault0, 0.0f, 4.0f}, 0.0f),
        control("Mod Target", {kInteger | ladspa::kHintDefault0, 0.0f, targetMax}, 0.0f),
        control("Mod Depth (%)", {kBounded | ladspa::kHintDefaultMiddle, -100.0f, 100.0f}, 0.0f),
        control("Mod Attack (ms)", {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultLow, 1.0f, 1000.0f},
                5.623f),
        control("Mod Release (ms)",
                {kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultMiddle, 10.0f, 5000.0f}, 223.6f),
    }};
}

// "Key In" (own detector or a bus) and "Key Send" (off or a bus), then the
// five modulation ports: the seven key-bus ports that end the compressors'
// port lists.
constexpr std::array<PortRow, 7> key_ports(float targetMax) {
    return join_ports(std::array<PortRow, 2>{{
                          control("Key In (Own,A,B,C,D)", {kInteger | ladspa::kHintDefault0, 0.0f, 4.0f}, 0.0f),
                          control("Key Send (Off,A,B,C,D)", {kInteger | ladspa::kHintDefault0, 0.0f, 4.0f}, 0.0f),
                      }},
                      mod_ports(targetMax));
}

// The block's control values of a module whose controls follow the stereo
// audio ports and end with the modulation ports: read with fallbacks and
// clamping, then moved by the key-bus modulation step. False, with nothing
// read, when an audio port is unconnected.
template <std::size_t N>
bool begin_modulated_block(float* const* ports, const PortTable<N>& table, int tmax, unsigned long fs,
                           unsigned long frames, float& envelope, float* values) {
    if (!stereo_connected(ports)) return false;
    read_controls(ports, table, kStereoPorts, values);
    key_modulation(values, table.hints.data() + kStereoPorts, tmax, fs, frames, envelope);
    return true;
}

// The same, reading the controls through the module's intake.
template <std::size_t N, std::size_t Count>
bool begin_modulated_block(float* const* ports, const PortTable<N>& table, ControlIntake<Count>& intake, int tmax,
                           unsigned long fs, unsigned long frames, float& envelope, float* values) {
    static_assert(N - Count == kStereoPorts, "the controls follow the stereo audio ports");
    if (!stereo_connected(ports)) return false;
    read_controls(ports, table, intake, values);
    key_modulation(values, table.hints.data() + kStereoPorts, tmax, fs, frames, envelope);
    return true;
}

// "Key Send": the block's input peak on a bus, unless off or bypassed. Only a
// finite level is published, so an infinite input leaves the bus to go stale
// instead of handing readers a level they cannot use.
inline void send_key_level(int bus, bool bypassed, float peak) {
    if (bus != 0 && !bypassed && std::isfinite(peak)) kiv::KeyBus::write(static_cast<unsigned>(bus), peak);
}

}  // namespace qv
