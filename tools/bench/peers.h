// What the benchmark compares: each deliverable with a plug-in of the same
// kind from a Debian package, both in a working setting, that is one where the
// plug-in really does its work on the bench's noise (-6 dBFS peak, -10.8 dBFS
// RMS): compressors with their threshold well below it, limiters with their
// ceiling below its peak. The bench checks each setting before timing it. A
// later deliverable adds one row to kPairs (and its peer to kPeers when new);
// a pair whose deliverable is not built, or whose peer is not installed, is skipped.
#pragma once

#include <string_view>
#include <vector>

namespace qvbench {

enum class PeerFormat { Vst2, Ladspa };

struct Peer {
    const char* id;       // the name printed in the tables
    PeerFormat format;
    const char* path;
    const char* label;    // LADSPA label; unused for VST 2.x
    const char* package;  // the Debian package that ships it (tools/bench.sh installs it)
};

inline const Peer kPeers[] = {
    {"hardLimiter", PeerFormat::Ladspa, "/usr/lib/ladspa/hard_limiter_1413.so", "hardLimiter", "swh-plugins"},
    {"transient", PeerFormat::Ladspa, "/usr/lib/ladspa/transient_1206.so", "transient", "swh-plugins"},
    {"sc4", PeerFormat::Ladspa, "/usr/lib/ladspa/sc4_1882.so", "sc4", "swh-plugins"},
    {"ZamCompX2", PeerFormat::Vst2, "/usr/lib/vst/ZamCompX2-vst.so", "", "zam-plugins"},
    {"amp_stereo", PeerFormat::Ladspa, "/usr/lib/ladspa/cmt.so", "amp_stereo", "cmt"},
    {"tap_tubewarmth", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_tubewarmth.so", "tap_tubewarmth", "tap-plugins"},
};

// One parameter of a working setting: the parameter's (VST) or port's (LADSPA)
// name and the value as its display shows it ("-20", "4", "Bus A").
struct Setting {
    const char* param;
    const char* value;
};

// How a side proves its setting works.
enum class Check {
    SignalChange,  // the output differs from the input by more than kMeasurableDifferenceDb
    KeyBusPeak,    // the input's peak arrives on key bus A (a plug-in that passes audio through)
};

// What both sides are fed. Stationary noise gives a transient shaper nothing
// to shape (swh's transient leaves it bit for bit at half settings), so those
// get noise hits.
enum class Input {
    Noise,  // uniform white noise, -6 dBFS peak, independent channels
    Hits,   // the same noise under an envelope that jumps to 1 every 250 ms and decays
            // with a 40 ms time constant to a floor of 0.05 (-26 dB)
};

struct Pair {
    const char* ours;
    std::vector<Setting> oursSetting;
    Check oursCheck;
    const char* peer;
    std::vector<Setting> peerSetting;
    const char* kind;  // what both are, for the table
    Input input = Input::Noise;
};

// Noise peaks at -6 dBFS: a -12 dB ceiling or limit clips it on both sides.
// The compressors' thresholds sit 10 to 20 dB below its RMS level; ratio 4.
inline const std::vector<Pair> kPairs = {
    {"QV-Yarrow", {{"Ceiling", "-12"}}, Check::SignalChange,
     "hardLimiter", {{"dB limit", "-12"}, {"Wet level", "1"}, {"Residue level", "0"}}, "clipper"},
    {"QV-Walnut", {{"Attack", "50"}, {"Sustain", "50"}}, Check::SignalChange,
     "transient", {{"Attack speed", "0.5"}, {"Sustain time", "0.5"}}, "transient shaper",
     Input::Hits},
    {"QV-Juniper", {{"Threshold", "-20"}, {"Ratio", "4:1"}}, Check::SignalChange,
     "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
             {"Release time (ms)", "100"}}, "bus compressor"},
    {"QV-Juniper", {{"Threshold", "-20"}, {"Ratio", "4:1"}}, Check::SignalChange,
     "ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}, "bus compressor"},
    {"QV-Fennel", {{"Input", "20"}}, Check::SignalChange,
     "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
             {"Release time (ms)", "100"}}, "pump compressor"},
    {"QV-Fennel", {{"Input", "20"}}, Check::SignalChange,
     "ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}, "pump compressor"},
    {"QV-Gorse", {{"Input", "8"}}, Check::SignalChange,
     "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
             {"Release time (ms)", "100"}}, "crushing compressor"},
    {"QV-Gorse", {{"Input", "8"}}, Check::SignalChange,
     "ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}, "crushing compressor"},
    {"QV-Zelkova", {{"Key Send", "Bus A"}}, Check::KeyBusPeak,
     "amp_stereo", {{"Gain", "0.5"}}, "copy and level"},
    {"QV-Quince", {{"Drive", "12"}}, Check::SignalChange,
     "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "saturator"},
    // No Debian package carries an exciter; the tube stage is the nearest kind.
    {"QV-Rowan", {{"Drive", "9"}, {"Amount", "0.5"}}, Check::SignalChange,
     "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "exciter"},
    {"QV-Hazel", {{"Threshold", "-20"}, {"Ratio", "4"}}, Check::SignalChange,
     "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
             {"Release time (ms)", "100"}}, "tube-style strip"},
    {"QV-Hazel", {{"Threshold", "-20"}, {"Ratio", "4"}}, Check::SignalChange,
     "ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}, "tube-style strip"},
    {"QV-Olive", {{"Drive", "12"}}, Check::SignalChange,
     "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "table drive"},
};

// Deliverables that write the key bus are timed as a copy whose bus is a file
// of this build (tools/bench/CMakeLists.txt), never the machine-wide one.
inline const char* privateBusCopy(std::string_view deliverable) {
    return deliverable == "QV-Zelkova" ? "QV-Zelkova-BenchBus" : nullptr;
}

// The multi-effect exists only at 44.1 kHz; everything else runs at 48 kHz.
inline double benchRate(std::string_view deliverable) { return deliverable == "QV-Cedar" ? 44100.0 : 48000.0; }

}  // namespace qvbench
