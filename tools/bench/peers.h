// Peer plug-ins from Debian packages that do the same kind of work as a
// deliverable, timed side by side with it. A pair whose deliverable is not
// built, or whose peer is not installed, is skipped.
#pragma once

#include <string_view>

namespace qvbench {

enum class PeerFormat { Vst2, Ladspa };

struct Peer {
    const char* id;       // the name printed in the tables
    PeerFormat format;
    const char* path;
    const char* label;    // LADSPA label; unused for VST 2.x
    const char* package;  // the Debian package that ships it
};

inline const Peer kPeers[] = {
    {"ZamCompX2", PeerFormat::Vst2, "/usr/lib/vst/ZamCompX2-vst.so", "", "zam-plugins"},
    {"ZamEQ2", PeerFormat::Vst2, "/usr/lib/vst/ZamEQ2-vst.so", "", "zam-plugins"},
    {"ZamVerb", PeerFormat::Vst2, "/usr/lib/vst/ZamVerb-vst.so", "", "zam-plugins"},
    {"ZamTube", PeerFormat::Vst2, "/usr/lib/vst/ZamTube-vst.so", "", "zam-plugins"},
    {"ZaMaximX2", PeerFormat::Vst2, "/usr/lib/vst/ZaMaximX2-vst.so", "", "zam-plugins"},
    {"ZamDelay", PeerFormat::Vst2, "/usr/lib/vst/ZamDelay-vst.so", "", "zam-plugins"},
    {"sc4", PeerFormat::Ladspa, "/usr/lib/ladspa/sc4_1882.so", "sc4", "swh-plugins"},
    {"amp", PeerFormat::Ladspa, "/usr/lib/ladspa/amp_1181.so", "amp", "swh-plugins"},
    {"tap_equalizer", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_eq.so", "tap_equalizer", "tap-plugins"},
    {"tap_reverb", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_reverb.so", "tap_reverb", "tap-plugins"},
    {"tap_tubewarmth", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_tubewarmth.so", "tap_tubewarmth", "tap-plugins"},
    {"tap_stereo_echo", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_echo.so", "tap_stereo_echo", "tap-plugins"},
    {"tap_chorusflanger", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_chorusflanger.so", "tap_chorusflanger", "tap-plugins"},
    {"valve", PeerFormat::Ladspa, "/usr/lib/ladspa/valve_1209.so", "valve", "swh-plugins"},
};

struct Pair {
    const char* ours;
    const char* peer;
};

inline const Pair kPairs[] = {
    {"QV-Juniper", "ZamCompX2"},     {"QV-Juniper", "sc4"},           // bus compressor
    {"QV-Fennel", "ZamCompX2"},      {"QV-Fennel", "sc4"},            // pump compressor
    {"QV-Gorse", "ZamCompX2"},       {"QV-Gorse", "sc4"},             // crushing compressor
    {"QV-Yarrow", "ZaMaximX2"},                                       // final clipper / maximiser
    {"QV-Alder", "ZamEQ2"},          {"QV-Alder", "tap_equalizer"},   // parametric equaliser
    {"QV-Hazel", "ZamTube"},         {"QV-Hazel", "tap_tubewarmth"},  // tube-style strip
    {"QV-Damson", "ZamTube"},        {"QV-Olive", "tap_tubewarmth"},  // saturation
    {"QV-Quince", "tap_tubewarmth"},                                  // saturator
    {"QV-Damson", "tap_tubewarmth"}, {"QV-Damson", "valve"},          // eight-circuit saturation
    {"QV-Cedar", "ZamVerb"},         {"QV-Cedar", "tap_reverb"},      // multi-effect (reverb family)
    {"QV-Sorrel", "ZamDelay"},       {"QV-Sorrel", "tap_stereo_echo"},// three-tap delay
    {"QV-Larch", "tap_chorusflanger"},                                // modulation
    {"QV-Fixture", "amp"},                                            // test plug-in: a gain stage
};

// The multi-effect exists only at 44.1 kHz; everything else runs at 48 kHz.
inline double benchRate(const char* deliverable) {
    return std::string_view(deliverable) == "QV-Cedar" ? 44100.0 : 48000.0;
}

}  // namespace qvbench
