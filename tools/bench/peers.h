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
    {"valve", PeerFormat::Ladspa, "/usr/lib/ladspa/valve_1209.so", "valve", "swh-plugins"},
    {"dj_eq", PeerFormat::Ladspa, "/usr/lib/ladspa/dj_eq_1901.so", "dj_eq", "swh-plugins"},
    {"tap_equalizer", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_eq.so", "tap_equalizer", "tap-plugins"},
    {"ZamEQ2", PeerFormat::Vst2, "/usr/lib/vst/ZamEQ2-vst.so", "", "zam-plugins"},
    {"ZamGateX2", PeerFormat::Vst2, "/usr/lib/vst/ZamGateX2-vst.so", "", "zam-plugins"},
    {"LSP para EQ x16", PeerFormat::Vst2, "/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so", "", "lsp-plugins-vst"},
    {"multivoiceChorus", PeerFormat::Ladspa, "/usr/lib/ladspa/multivoice_chorus_1201.so", "multivoiceChorus", "swh-plugins"},
    {"tap_chorusflanger", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_chorusflanger.so", "tap_chorusflanger", "tap-plugins"},
    {"lfoPhaser", PeerFormat::Ladspa, "/usr/lib/ladspa/phasers_1217.so", "lfoPhaser", "swh-plugins"},
    {"tap_tremolo", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_tremolo.so", "tap_tremolo", "tap-plugins"},
    {"fbdelay_5s", PeerFormat::Ladspa, "/usr/lib/ladspa/cmt.so", "fbdelay_5s", "cmt"},
    {"tap_stereo_echo", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_echo.so", "tap_stereo_echo", "tap-plugins"},
    {"autotalent", PeerFormat::Ladspa, "/usr/lib/ladspa/autotalent.so", "autotalent", "autotalent"},
    {"tap_autopan", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_autopan.so", "tap_autopan", "tap-plugins"},
    {"tap_reverb", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_reverb.so", "tap_reverb", "tap-plugins"},
    {"PlateX2", PeerFormat::Ladspa, "/usr/lib/ladspa/caps.so", "PlateX2", "caps"},
    {"AutoFilter", PeerFormat::Ladspa, "/usr/lib/ladspa/caps.so", "AutoFilter", "caps"},
    {"rubberband pitch", PeerFormat::Ladspa, "/usr/lib/ladspa/ladspa-rubberband.so", "rubberband-pitchshifter-stereo",
     "rubberband-ladspa"},
    {"gate", PeerFormat::Ladspa, "/usr/lib/ladspa/gate_1410.so", "gate", "swh-plugins"},
    {"allpass_l", PeerFormat::Ladspa, "/usr/lib/ladspa/allpass_1895.so", "allpass_l", "swh-plugins"},
    {"se4", PeerFormat::Ladspa, "/usr/lib/ladspa/se4_1883.so", "se4", "swh-plugins"},
    {"tap_rotspeak", PeerFormat::Ladspa, "/usr/lib/ladspa/tap_rotspeak.so", "tap_rotspeak", "tap-plugins"},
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
    Unchanged,     // the output is the input bit for bit (an effect at rest whose work is to keep its history)
};

// What both sides are fed. Stationary noise gives a transient shaper nothing
// to shape (swh's transient leaves it bit for bit at half settings), so those
// get noise hits.
enum class Input {
    Noise,  // uniform white noise, -6 dBFS peak, independent channels
    Hits,   // the same noise under an envelope that jumps to 1 every 250 ms and decays
            // with a 40 ms time constant to a floor of 0.05 (-26 dB)
};

// What a row's peer is to us: the goal to meet (a plug-in of our kind, or
// the sum of the fastest plug-ins of our parts), or the floor any per-sample
// work of ours stands on (a plain gain, a bare feedback line), timed to show
// what our extra work costs, not to be met.
enum class Role { Goal, Floor };

// A peer run after the row's first one, on its output.
struct ChainedPeer {
    const char* peer;
    std::vector<Setting> setting;
};

struct Pair {
    const char* ours;
    std::vector<Setting> oursSetting;
    Check oursCheck;
    const char* peer;
    std::vector<Setting> peerSetting;
    const char* kind;  // what both are, for the table
    Input input = Input::Noise;
    // For a deliverable that does the work of several plug-ins (a chain or a
    // strip): the peers that follow `peer`, each on the one before's output
    // in the same block, so the reference costs the sum of their parts. Each
    // peer's setting is checked to work on its own.
    std::vector<ChainedPeer> then = {};
    Role role = Role::Goal;
};

// The multi-effect's rows, one for every algorithm at its defaults (every
// knob at its centre), half wet, against peers of its kind. Each delay
// algorithm against a stereo echo (the goal) and a plain feedback line (the
// floor, mono, so one per side); the chorus and flanger algorithms against a
// chorus and a chorus-flanger; the phasers, the compressor, the expander and
// the gate (on hits, so they have quiet to act in), the equaliser, the wahs,
// the panners (the trigger pan on hits, so it has onsets to start on), the
// rotary speaker, the distortion and the enhancer, every reverb against a
// plate and a comb-and-all-pass reverberator, the modulation-and-delay
// algorithms against their two parts in a row, the pitch shifter and the
// pitch corrector.
inline std::vector<Pair> withMultiEffectRows(std::vector<Pair> rows) {
    const auto add = [&rows](const char* type, const char* peer, std::vector<Setting> setting, const char* kind,
                             Input input = Input::Noise, Role role = Role::Goal) {
        rows.push_back({"QV-Cedar", {{"Type", type}, {"Wet", "50"}}, Check::SignalChange, peer, std::move(setting), kind, input,
                        {}, role});
    };
    for (const char* type : {"DELAY>MONO", "DELAY>MULTITAP", "DELAY>PANNING", "DELAY>PINGPONG", "DELAY>STEREO",
                             "DELAY>XOVER", "TAPE ECHO"}) {
        add(type, "tap_stereo_echo", {{"L Delay [ms]", "250"}, {"L Feedback [%]", "30"}, {"R/Haas Delay [ms]", "375"},
                                      {"R/Haas Feedback [%]", "30"}}, "delay");
        add(type, "fbdelay_5s", {{"Delay (Seconds)", "0.25"}, {"Dry/Wet Balance", "0.5"}, {"Feedback", "0.3"}}, "delay",
            Input::Noise, Role::Floor);
    }
    for (const char* type : {"CHORUS>MONO", "CHORUS>STEREO", "CHORUS>XOVER"}) {
        add(type, "multivoiceChorus", {{"Number of voices", "2"}, {"Delay base (ms)", "12"}}, "chorus");
        add(type, "tap_chorusflanger", {{"Delay [ms]", "12"}, {"Depth [%]", "75"}}, "chorus");
    }
    for (const char* type : {"FLANGER>MONO", "FLANGER>PAN", "FLANGER>STEREO", "FLANGER>XOVER"}) {
        add(type, "tap_chorusflanger", {{"Delay [ms]", "2"}, {"Depth [%]", "75"}}, "flanger");
        add(type, "multivoiceChorus", {{"Number of voices", "2"}, {"Delay base (ms)", "12"}}, "flanger");
    }
    for (const char* type : {"PHASER>MONO", "PHASER>PAN", "PHASER>STEREO", "PHASER>XOVER"}) {
        add(type, "lfoPhaser", {{"LFO rate (Hz)", "1"}, {"LFO depth", "0.5"}, {"Feedback", "0.45"}}, "phaser");
    }
    add("COMPRESSOR/LIMITER", "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
                                      {"Release time (ms)", "100"}}, "compressor");
    add("NOISE GATE", "ZamGateX2", {{"Threshold", "-20"}}, "noise gate", Input::Hits);
    add("NOISE GATE", "gate", {{"Threshold (dB)", "-10"}, {"Attack (ms)", "1"}, {"Hold (ms)", "10"}, {"Decay (ms)", "100"},
                               {"Range (dB)", "-90"}}, "noise gate", Input::Hits);
    add("DIGITAL EQ", "tap_equalizer", {{"Band 1 Freq [Hz]", "100"}, {"Band 1 Gain [dB]", "6"}, {"Band 4 Freq [Hz]", "1000"},
                                        {"Band 4 Gain [dB]", "-6"}, {"Band 7 Freq [Hz]", "8000"}, {"Band 7 Gain [dB]", "4"}},
        "three-band equaliser");
    add("WAH>AUTOWAH", "AutoFilter", {{"depth", "0.8"}, {"rate", "0.25"}}, "auto-wah");
    add("PAN>AUTOPAN", "tap_autopan", {{"Frequency [Hz]", "1"}, {"Depth [%]", "100"}}, "auto-pan");
    for (const char* type : {"REVERB>AUDITORIUM", "REVERB>BIG HALL", "REVERB>BIG ROOM", "REVERB>BRIGHT HALL",
                             "REVERB>DRUM BOOTH", "REVERB>LIVE HOUSE", "REVERB>MEDIUM HALL", "REVERB>MEDIUM ROOM",
                             "REVERB>PLATE 1", "REVERB>PLATE 2", "REVERB>SMALL HALL", "REVERB>SMALL ROOM",
                             "REVERB>STUDIO", "REVERB>THEATER", "REVERB>VOCAL PLATE", "REVERB>WAREHOUSE",
                             "REVERB>NON LINEAR", "REVERB>REVERSE"}) {
        add(type, "PlateX2", {{"tail", "0.5"}, {"blend", "0.5"}}, "room reverb");
        add(type, "tap_reverb", {{"Decay [ms]", "2500"}, {"Wet Level [dB]", "-6"}}, "room reverb");
    }
    add("EXPANDER", "se4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
                             {"Release time (ms)", "100"}}, "expander", Input::Hits);
    add("WAH>TOUCH WAH", "AutoFilter", {{"depth", "0.8"}, {"lfo/env", "1"}}, "touch wah");
    add("PAN>TRIGGERPAN", "tap_autopan", {{"Frequency [Hz]", "1"}, {"Depth [%]", "100"}}, "trigger pan", Input::Hits);
    add("ROTARY SPEAKER", "tap_rotspeak", {{"Rotor Frequency [Hz]", "1"}, {"Horn Frequency [Hz]", "7"}}, "rotary speaker");
    add("DISTORTION", "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "distortion");
    // No Debian package carries an exciter; the tube stage is the nearest kind.
    add("ENHANCER", "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "enhancer");
    // The modulation-and-delay algorithms against their two parts in a row.
    const std::vector<ChainedPeer> echo = {{"tap_stereo_echo", {{"L Delay [ms]", "250"}, {"L Feedback [%]", "30"},
                                                                {"R/Haas Delay [ms]", "375"}, {"R/Haas Feedback [%]", "30"}}}};
    const auto addThenEcho = [&rows, &echo](const char* type, const char* peer, std::vector<Setting> setting, const char* kind) {
        rows.push_back({"QV-Cedar", {{"Type", type}, {"Wet", "50"}}, Check::SignalChange, peer, std::move(setting), kind,
                        Input::Noise, echo});
    };
    addThenEcho("CHORUS+DELAY", "multivoiceChorus", {{"Number of voices", "2"}, {"Delay base (ms)", "12"}}, "chorus and delay");
    addThenEcho("FLANGER+DELAY", "tap_chorusflanger", {{"Delay [ms]", "2"}, {"Depth [%]", "75"}}, "flanger and delay");
    addThenEcho("PHASER+DELAY", "lfoPhaser", {{"LFO rate (Hz)", "1"}, {"LFO depth", "0.5"}, {"Feedback", "0.45"}},
                "phaser and delay");
    add("PITCH SHIFTER", "rubberband pitch", {{"Semitones", "3"}}, "pitch shifter");
    add("PITCH CORRECTOR", "autotalent", {{"Correction strength", "1"}}, "pitch corrector");
    return rows;
}

// Noise peaks at -6 dBFS: a -12 dB ceiling or limit clips it on both sides.
// The compressors' thresholds sit 10 to 20 dB below its RMS level; ratio 4.
inline const std::vector<Pair> kPairs = withMultiEffectRows({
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
    // No Debian package has a channel strip: its parts in a row, an equaliser
    // bell, a compressor and a gate, against ours with the same three
    // working. Hits, so that both gates close in the quiet between them (ours
    // opens at -10 dB with Gate Thresh 10, closes below -12 dB and, with the
    // shortest release, attenuates well before the next hit).
    {"QV-Birch", {{"LM Gain", "6"}, {"Comp Thresh", "-20"}, {"Comp Ratio", "4"}, {"Gate Thresh", "10"},
                  {"Gate Range", "10"}, {"Gate Release", "100"}},
     Check::SignalChange, "ZamEQ2", {{"Boost/Cut 1", "6"}, {"Frequency 1", "700"}}, "channel strip", Input::Hits,
     {{"ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}}, {"ZamGateX2", {{"Threshold", "-20"}}}}},
    // The same against the fastest Debian peers of its parts: the eight-band
    // equaliser with one band at our LM bell (mono, so one per side), the
    // small stereo compressor and the gate (mono), which opens at -10 dB as
    // ours does and closes by its 10 dB range between hits.
    {"QV-Birch", {{"LM Gain", "6"}, {"Comp Thresh", "-20"}, {"Comp Ratio", "4"}, {"Gate Thresh", "10"},
                  {"Gate Range", "10"}, {"Gate Release", "100"}},
     Check::SignalChange, "tap_equalizer", {{"Band 4 Freq [Hz]", "700"}, {"Band 4 Gain [dB]", "6"}},
     "channel strip", Input::Hits,
     {{"sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
               {"Release time (ms)", "100"}}},
      {"gate", {{"Threshold (dB)", "-10"}, {"Attack (ms)", "1"}, {"Hold (ms)", "10"}, {"Decay (ms)", "100"},
                {"Range (dB)", "-10"}}}}},
    // A stereo low-band gain from a package the bench already installs: a
    // three-band equaliser with its low band cut as ours is.
    {"QV-Nutmeg", {{"Crossover", "500"}, {"Bass", "-12"}}, Check::SignalChange,
     "dj_eq", {{"Lo gain (dB)", "-12"}}, "low-band gain"},
    // No Debian package aligns phase. Ours runs its all-pass at every
    // setting, so the "Kick Offset" delay alone is its working setting. Its
    // parts are a delay line read between two samples and an all-pass: the
    // nearest peer is an all-pass delay line with linear interpolation (mono,
    // so one per side) at the same 0.32 ms; a stereo gain is the floor.
    {"QV-Tansy", {{"Delay", "0.320"}}, Check::SignalChange,
     "allpass_l", {{"Max Delay (s)", "0.02"}, {"Delay Time (s)", "0.00032"}, {"Decay Time (s)", "0.01"}},
     "delay and phase"},
    {"QV-Tansy", {{"Delay", "0.320"}}, Check::SignalChange,
     "amp_stereo", {{"Gain", "0.5"}}, "delay and phase", Input::Noise, {}, Role::Floor},
    // Eight bells on each side (ZamEQ2 has two bells and two shelves, all four set).
    {"QV-Alder", {{"B1 On", "On"}, {"B1 Freq", "60"}, {"B1 Gain", "6"}, {"B2 On", "On"}, {"B2 Freq", "150"}, {"B2 Gain", "-4"}, {"B3 On", "On"}, {"B3 Freq", "400"}, {"B3 Gain", "3"}, {"B4 On", "On"}, {"B4 Freq", "1000"}, {"B4 Gain", "-6"}, {"B5 On", "On"}, {"B5 Freq", "2500"}, {"B5 Gain", "4"}, {"B6 On", "On"}, {"B6 Freq", "5000"}, {"B6 Gain", "-3"}, {"B7 On", "On"}, {"B7 Freq", "9000"}, {"B7 Gain", "5"}, {"B8 On", "On"}, {"B8 Freq", "14000"}, {"B8 Gain", "-5"}}, Check::SignalChange,
     "LSP para EQ x16", {{"ft_0", "Bell"}, {"f_0", "60"}, {"g_0", "6"}, {"q_0", "1"}, {"ft_1", "Bell"}, {"f_1", "150"}, {"g_1", "-4"}, {"q_1", "1"}, {"ft_2", "Bell"}, {"f_2", "400"}, {"g_2", "3"}, {"q_2", "1"}, {"ft_3", "Bell"}, {"f_3", "1000"}, {"g_3", "-6"}, {"q_3", "1"}, {"ft_4", "Bell"}, {"f_4", "2500"}, {"g_4", "4"}, {"q_4", "1"}, {"ft_5", "Bell"}, {"f_5", "5000"}, {"g_5", "-3"}, {"q_5", "1"}, {"ft_6", "Bell"}, {"f_6", "9000"}, {"g_6", "5"}, {"q_6", "1"}, {"ft_7", "Bell"}, {"f_7", "14000"}, {"g_7", "-5"}, {"q_7", "1"}}, "parametric equaliser"},
    {"QV-Alder", {{"B1 On", "On"}, {"B1 Freq", "60"}, {"B1 Gain", "6"}, {"B2 On", "On"}, {"B2 Freq", "150"}, {"B2 Gain", "-4"}, {"B3 On", "On"}, {"B3 Freq", "400"}, {"B3 Gain", "3"}, {"B4 On", "On"}, {"B4 Freq", "1000"}, {"B4 Gain", "-6"}, {"B5 On", "On"}, {"B5 Freq", "2500"}, {"B5 Gain", "4"}, {"B6 On", "On"}, {"B6 Freq", "5000"}, {"B6 Gain", "-3"}, {"B7 On", "On"}, {"B7 Freq", "9000"}, {"B7 Gain", "5"}, {"B8 On", "On"}, {"B8 Freq", "14000"}, {"B8 Gain", "-5"}}, Check::SignalChange,
     "tap_equalizer", {{"Band 1 Freq [Hz]", "60"}, {"Band 1 Gain [dB]", "6"}, {"Band 2 Freq [Hz]", "150"}, {"Band 2 Gain [dB]", "-4"}, {"Band 3 Freq [Hz]", "400"}, {"Band 3 Gain [dB]", "3"}, {"Band 4 Freq [Hz]", "1000"}, {"Band 4 Gain [dB]", "-6"}, {"Band 5 Freq [Hz]", "2500"}, {"Band 5 Gain [dB]", "4"}, {"Band 6 Freq [Hz]", "5000"}, {"Band 6 Gain [dB]", "-3"}, {"Band 7 Freq [Hz]", "9000"}, {"Band 7 Gain [dB]", "5"}, {"Band 8 Freq [Hz]", "14000"}, {"Band 8 Gain [dB]", "-5"}}, "parametric equaliser"},
    {"QV-Alder", {{"B1 On", "On"}, {"B1 Freq", "60"}, {"B1 Gain", "6"}, {"B2 On", "On"}, {"B2 Freq", "150"}, {"B2 Gain", "-4"}, {"B3 On", "On"}, {"B3 Freq", "400"}, {"B3 Gain", "3"}, {"B4 On", "On"}, {"B4 Freq", "1000"}, {"B4 Gain", "-6"}, {"B5 On", "On"}, {"B5 Freq", "2500"}, {"B5 Gain", "4"}, {"B6 On", "On"}, {"B6 Freq", "5000"}, {"B6 Gain", "-3"}, {"B7 On", "On"}, {"B7 Freq", "9000"}, {"B7 Gain", "5"}, {"B8 On", "On"}, {"B8 Freq", "14000"}, {"B8 Gain", "-5"}}, Check::SignalChange,
     "ZamEQ2", {{"Boost/Cut 1", "6"}, {"Frequency 1", "400"}, {"Boost/Cut 2", "-6"}, {"Frequency 2", "2500"},
                {"Boost/Cut L", "4"}, {"Boost/Cut H", "-4"}}, "parametric equaliser"},
    {"QV-Hazel", {{"Threshold", "-20"}, {"Ratio", "4"}}, Check::SignalChange,
     "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
             {"Release time (ms)", "100"}}, "tube-style strip"},
    {"QV-Hazel", {{"Threshold", "-20"}, {"Ratio", "4"}}, Check::SignalChange,
     "ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}, "tube-style strip"},
    {"QV-Olive", {{"Drive", "12"}}, Check::SignalChange,
     "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "table drive"},
    {"QV-Damson", {{"Drive", "6"}}, Check::SignalChange,
     "tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}, "eight-circuit saturation"},
    {"QV-Damson", {{"Drive", "6"}}, Check::SignalChange,
     "valve", {{"Distortion level", "0.8"}, {"Distortion character", "0.5"}}, "eight-circuit saturation"},
    // The mastering chain with its three stages on (the tube strip's opto
    // compressor and the bus compressor at thresholds of -10 dB, well below
    // the noise's peak), against the kinds its stages are: the fastest peers
    // of the tube strip and of the bus compressor (the small compressor each,
    // as in their own rows), then of the saturator.
    {"QV-Kapok", {{"Tube", "On"}, {"Tube Drive", "2"}, {"Opto", "75"}, {"Bus Comp", "On"}, {"Glue", "75"},
                  {"Saturation", "On"}, {"Sat Drive", "6"}},
     Check::SignalChange, "sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
                                  {"Release time (ms)", "100"}}, "mastering chain", Input::Noise,
     {{"sc4", {{"Threshold level (dB)", "-30"}, {"Ratio (1:n)", "4"}, {"Attack time (ms)", "10"},
               {"Release time (ms)", "100"}}},
      {"tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}}}},
    {"QV-Kapok", {{"Tube", "On"}, {"Tube Drive", "2"}, {"Opto", "75"}, {"Bus Comp", "On"}, {"Glue", "75"},
                  {"Saturation", "On"}, {"Sat Drive", "6"}},
     Check::SignalChange, "ZamCompX2", {{"Threshold", "-30"}, {"Ratio", "4"}}, "mastering chain", Input::Noise,
     {{"tap_tubewarmth", {{"Drive", "5"}, {"Tape--Tube Blend", "10"}}}}},
    // The restoration chain with every section on (click repair, the 50 Hz
    // notches, the strip's high- and low-pass and its expander, which closes
    // in the quiet between hits with Gate Dial 10), against the kinds its
    // sections are: an equaliser cutting at the mains frequency and its
    // harmonics and at the top, then a gate.
    {"QV-Elder", {{"Click Sens", "65"}, {"Hum", "50 Hz"}, {"Low Cut", "40"}, {"High Cut", "12000"},
                  {"Gate Dial", "10"}, {"Gate Range", "8"}, {"Gate Release", "100"}, {"Cleanup", "On"}},
     Check::SignalChange, "tap_equalizer", {{"Band 1 Freq [Hz]", "50"}, {"Band 1 Gain [dB]", "-30"},
                                            {"Band 2 Freq [Hz]", "100"}, {"Band 2 Gain [dB]", "-30"},
                                            {"Band 3 Freq [Hz]", "200"}, {"Band 3 Gain [dB]", "-30"},
                                            {"Band 8 Freq [Hz]", "14000"}, {"Band 8 Gain [dB]", "-12"}},
     "restoration chain", Input::Hits, {{"ZamGateX2", {{"Threshold", "-20"}}}}},
    {"QV-Elder", {{"Click Sens", "65"}, {"Hum", "50 Hz"}, {"Low Cut", "40"}, {"High Cut", "12000"},
                  {"Gate Dial", "10"}, {"Gate Range", "8"}, {"Gate Release", "100"}, {"Cleanup", "On"}},
     Check::SignalChange, "ZamEQ2", {{"Boost/Cut 1", "-20"}, {"Frequency 1", "50"}, {"Boost/Cut 2", "-20"},
                                     {"Frequency 2", "150"}, {"Boost/Cut L", "-6"}, {"Boost/Cut H", "-6"}},
     "restoration chain", Input::Hits, {{"ZamGateX2", {{"Threshold", "-20"}}}}},
    // The modulation effect in four of its modes, each against a peer of that
    // kind at its knobs' middle: one chorus voice per channel (ours has one,
    // with a vibrato), a short-delay flanger, a swept phaser with feedback
    // and a tremolo at half depth.
    {"QV-Larch", {{"Mode", "Chorus"}}, Check::SignalChange,
     "multivoiceChorus", {{"Number of voices", "2"}, {"Delay base (ms)", "12"}}, "chorus"},
    {"QV-Larch", {{"Mode", "Flanger"}}, Check::SignalChange,
     "tap_chorusflanger", {{"Delay [ms]", "2"}, {"Depth [%]", "75"}}, "flanger"},
    {"QV-Larch", {{"Mode", "Phaser"}}, Check::SignalChange,
     "lfoPhaser", {{"LFO rate (Hz)", "1"}, {"LFO depth", "0.5"}, {"Feedback", "0.45"}}, "phaser"},
    {"QV-Larch", {{"Mode", "Tremolo"}}, Check::SignalChange,
     "tap_tremolo", {{"Frequency [Hz]", "2"}, {"Depth [%]", "50"}}, "tremolo"},
    // The scratch at rest, as it spends most of its time: Scrub never moves,
    // so it stores its history and passes the input. A stereo gain is the
    // floor any per-sample work stands on.
    {"QV-Poplar", {{"Scrub", "0"}}, Check::Unchanged,
     "amp_stereo", {{"Gain", "0.5"}}, "scratch at rest"},
    // Three taps on (100, 200 and 400 ms, tap 1 feeding back 30 %) against a
    // feedback delay line (the shortest of the package's that holds our
    // longest time, 1486 ms; mono, so one per side) and a stereo echo with a
    // line and feedback per side.
    {"QV-Sorrel", {{"Delay 2", "On"}, {"Delay 3", "On"}}, Check::SignalChange,
     "fbdelay_5s", {{"Delay (Seconds)", "0.4"}, {"Dry/Wet Balance", "0.5"}, {"Feedback", "0.3"}}, "three-tap delay"},
    {"QV-Sorrel", {{"Delay 2", "On"}, {"Delay 3", "On"}}, Check::SignalChange,
     "tap_stereo_echo", {{"L Delay [ms]", "100"}, {"L Feedback [%]", "30"}, {"R/Haas Delay [ms]", "200"},
                         {"R/Haas Feedback [%]", "30"}}, "three-tap delay"},
    // The talk box at its defaults (the noise, about 40 dB above its -50 dB
    // gate, keeps every analysis open) against a pitch tracker and corrector
    // of one voice (mono, so one per side), and against the floor any
    // per-sample stage stands on.
    {"QV-Maple", {{"Mix", "100"}}, Check::SignalChange,
     "autotalent", {{"Correction strength", "1"}}, "pitch-tracking voice"},
    {"QV-Maple", {{"Mix", "100"}}, Check::SignalChange,
     "amp_stereo", {{"Gain", "0.5"}}, "pitch-tracking voice", Input::Noise, {}, Role::Floor},
});

// Deliverables that write the key bus are timed as a copy whose bus is a file
// of this build (tools/bench/CMakeLists.txt), never the machine-wide one.
inline const char* privateBusCopy(std::string_view deliverable) {
    return deliverable == "QV-Zelkova" ? "QV-Zelkova-BenchBus" : nullptr;
}

// Deliverables whose work comes in bursts, and the period in samples: the
// talk box analyses a frame inside one sample of every 256. The own table
// reports the block that holds the burst against the others.
inline int burstPeriod(std::string_view deliverable) { return deliverable == "QV-Maple" ? 256 : 0; }

// The multi-effect exists only at 44.1 kHz; everything else runs at 48 kHz.
inline double benchRate(std::string_view deliverable) { return deliverable == "QV-Cedar" ? 44100.0 : 48000.0; }

}  // namespace qvbench
