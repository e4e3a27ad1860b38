// Parameter refinements that the plug-ins with key-bus ports share: the
// key-bus choices and the modulation ports' display.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "qv/ladspa_effect.h"

namespace qv {

// Not-a-number keeps the port's hint default.
constexpr float kPortDefault = std::numeric_limits<float>::quiet_NaN();

inline const std::vector<std::string> kKeyInChoices{"Own", "Bus A", "Bus B", "Bus C", "Bus D"};
inline const std::vector<std::string> kBusChoices{"Off", "Bus A", "Bus B", "Bus C", "Bus D"};

// The five modulation ports, in port order, with the plug-in's own "Mod
// Target" list.
inline std::vector<ParamSpec> modulationSpecs(std::vector<std::string> modTargets) {
    return {
        {"mod_source_off_a_b_c_d", "Mod Source", kBusChoices, -1, false, kPortDefault},
        {"mod_target", "Mod Target", std::move(modTargets), -1, false, kPortDefault},
        {"mod_depth", "Mod Depth", {}, 0, false, kPortDefault},
        {"mod_attack_ms", "Mod Attack", {}, 0, false, kPortDefault},
        {"mod_release_ms", "Mod Release", {}, 0, false, kPortDefault},
    };
}

// "Key In", "Key Send" and the five modulation ports, in port order.
inline std::vector<ParamSpec> keyBusSpecs(std::vector<std::string> modTargets) {
    std::vector<ParamSpec> specs{
        {"key_in_own_a_b_c_d", "Key In", kKeyInChoices, -1, false, kPortDefault},
        {"key_send_off_a_b_c_d", "Key Send", kBusChoices, -1, false, kPortDefault},
    };
    for (auto& spec : modulationSpecs(std::move(modTargets))) specs.push_back(std::move(spec));
    return specs;
}

// The plug-in's own specs followed by the key-bus ones.
inline std::vector<ParamSpec> withKeyBusSpecs(std::vector<ParamSpec> own, std::vector<std::string> modTargets) {
    for (auto& spec : keyBusSpecs(std::move(modTargets))) own.push_back(std::move(spec));
    return own;
}

}  // namespace qv
