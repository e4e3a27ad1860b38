/*
 * Holds the multi-effect's constant algorithm table and the helpers that read it. Each
 * CedarAlgorithm row names a Type choice and lists its parameters, and choice parameters point at
 * the short text lists defined first, each with as many texts as its range has values.
 * cedar_type_order maps a Type choice to an algorithm index, and cedar_type_index_of searches it
 * back. cedar_find_param_by_type locates a parameter by how it displays. cedar_format_value turns
 * any parameter value into its display text, picking the rule from the parameter's display byte.
 */
#include "cedar/cedar_algorithms.h"

#include <cstdio>
#include <string_view>

namespace qv {

namespace {

// Choice lists, indexed by the parameter's value.
const char* const kScales[] = {"CHROMA", "M",      "m",      "m-HERM", "m-MELO", "WHOLE", "BLUES",
                               "ARAB",   "DORIAN", "PHRYGI", "LYDIAN", "MIXOLY", "LOCRIA"};
// Used by the Bounce switches of the three +DELAY algorithms and by the FLANGER variants' FB
// Invert, all ranged 0..1, so the two texts cover every index cedar_format_value can reach after
// clamping.
const char* const kOffOn[] = {"OFF", "ON"};
// The Detect choice of COMPRESSOR/LIMITER, range 0..1.
const char* const kDetector[] = {"PEAK", "RMS"};
// The Mode choice of DELAY>PANNING, range 0..1.
const char* const kPanningMode[] = {"LCR", "RCL"};
// The Key choice of NOISE GATE: four texts for its range 0..3.
const char* const kKeySources[] = {"SEND A", "SEND B", "SEND C", "SEND D"};
// The Mode choice shared by PAN>AUTOPAN and PAN>TRIGGERPAN, range 0..2.
const char* const kPanModes[] = {"Pan", "L>R", "R>L"};
// The Trigger choice of PAN>TRIGGERPAN: the four sends of kKeySources plus MANUAL, five texts for
// its range 0..4.
const char* const kTriggerSources[] = {"SEND A", "SEND B", "SEND C", "SEND D", "MANUAL"};
// The Key choice of PITCH CORRECTOR, twelve texts for its range 0..11.
const char* const kKeys[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// The Init choice of ROTARY SPEAKER, range 0..1.
const char* const kRotorSpeeds[] = {"R1", "R2"};

// Shorthands for the display types, so each row reads as the family lists it.
constexpr std::int8_t PLN = kCedarPlain, RHZ = kCedarTenthsHz, MS = kCedarMilliseconds, HZ = kCedarHertz,
                      DB = kCedarDecibels, PAN = kCedarPan, SGN = kCedarSigned, CMP = kCedarCompRatio,
                      EXP = kCedarExpRatio, TEN = kCedarTenths, SEC = kCedarTenthsSecond, PCT = kCedarPercent,
                      CNT = kCedarCents, CHO = kCedarChoice;

}  // namespace

// Category: 0 chorus, 1 flanger, 2 phaser, 3 delay, 4 reverb, 5 modulation with
// delay, 6 dynamics, 7 equaliser/distortion/enhancer, 8 pitch, 9 pan, 10 wah,
// 11 rotary speaker.
const CedarAlgorithm cedar_algorithms[kCedarAlgorithmCount] = {
    {"CHORUS>MONO", 0, 6, {{"Rate1", 1, 100, 5, RHZ, nullptr}, {"Depth1", 0, 127, 40, PLN, nullptr}, {"Rate2", 1, 100, 13, RHZ, nullptr}, {"Depth2", 0, 127, 20, PLN, nullptr}, {"Feedback", 0, 127, 0, PLN, nullptr}, {"Pan", -63, 63, 0, PAN, nullptr}}},
    {"CHORUS>STEREO", 0, 6, {{"Rate1", 1, 100, 5, RHZ, nullptr}, {"Depth1", 0, 127, 40, PLN, nullptr}, {"Rate2", 1, 100, 13, RHZ, nullptr}, {"Depth2", 0, 127, 20, PLN, nullptr}, {"Feedback", 0, 127, 0, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"CHORUS>XOVER", 0, 6, {{"Rate1", 1, 100, 5, RHZ, nullptr}, {"Depth1", 0, 127, 40, PLN, nullptr}, {"Rate2", 1, 100, 13, RHZ, nullptr}, {"Depth2", 0, 127, 20, PLN, nullptr}, {"Feedback", 0, 127, 0, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"CHORUS+DELAY", 5, 6, {{"Rate", 1, 100, 8, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Delay", 1, 1500, 300, MS, nullptr}, {"DFeedback", 0, 127, 30, PLN, nullptr}, {"Bounce", 0, 1, 0, CHO, kOffOn}}},
    {"COMPRESSOR/LIMITER", 6, 8, {{"Threshold", -60, 0, -20, DB, nullptr}, {"Ratio", 2, 100, 4, CMP, nullptr}, {"Output", -20, 20, 0, DB, nullptr}, {"Attack", 0, 127, 20, PLN, nullptr}, {"Release", 0, 127, 60, PLN, nullptr}, {"GateThr", -60, 0, -60, DB, nullptr}, {"GateRel", 0, 127, 60, PLN, nullptr}, {"Detect", 0, 1, 0, CHO, kDetector}}},
    {"DELAY>MONO", 3, 4, {{"Delay", 1, 1500, 250, MS, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"HFdamp", 20, 20000, 8000, HZ, nullptr}, {"Pan", -63, 63, 0, PAN, nullptr}}},
    {"DELAY>MULTITAP", 3, 6, {{"Delay", 1, 127, 50, PLN, nullptr}, {"Width", 2, 15, 8, PLN, nullptr}, {"Shape", -10, 10, 0, SGN, nullptr}, {"Slope", -10, 10, -5, SGN, nullptr}, {"Feedback", 0, 127, 20, PLN, nullptr}, {"Pan", -10, 10, 0, SGN, nullptr}}},
    {"DELAY>PANNING", 3, 5, {{"Delay", 1, 1500, 300, MS, nullptr}, {"Feedback", 0, 127, 50, PLN, nullptr}, {"HFdamp", 20, 20000, 8000, HZ, nullptr}, {"Mode", 0, 1, 0, CHO, kPanningMode}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"DELAY>PINGPONG", 3, 4, {{"Delay", 1, 1500, 300, MS, nullptr}, {"Feedback", 0, 127, 50, PLN, nullptr}, {"HFdamp", 20, 20000, 8000, HZ, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"DELAY>STEREO", 3, 6, {{"LDelay", 1, 1500, 250, MS, nullptr}, {"LFeedback", 0, 127, 40, PLN, nullptr}, {"LHFdamp", 20, 20000, 8000, HZ, nullptr}, {"RDelay", 1, 1500, 375, MS, nullptr}, {"RFeedback", 0, 127, 40, PLN, nullptr}, {"RHFdamp", 20, 20000, 8000, HZ, nullptr}}},
    {"DELAY>XOVER", 3, 5, {{"LDelay", 1, 1500, 250, MS, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"HFdamp", 20, 20000, 8000, HZ, nullptr}, {"RDelay", 1, 1500, 375, MS, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"DIGITAL EQ", 7, 10, {{"1 Freq", 20, 20000, 100, HZ, nullptr}, {"1 Gain", -18, 18, 0, DB, nullptr}, {"1 Q", 5, 100, 10, TEN, nullptr}, {"2 Freq", 20, 20000, 1000, HZ, nullptr}, {"2 Gain", -18, 18, 0, DB, nullptr}, {"2 Q", 5, 100, 10, TEN, nullptr}, {"3 Freq", 20, 20000, 8000, HZ, nullptr}, {"3 Gain", -18, 18, 0, DB, nullptr}, {"3 Q", 5, 100, 10, TEN, nullptr}, {"Output", -60, 24, 0, DB, nullptr}}},
    {"DISTORTION", 7, 4, {{"Depth", 0, 31, 16, PLN, nullptr}, {"EQ Freq", 0, 127, 80, PLN, nullptr}, {"EQ Gain", -15, 15, 0, DB, nullptr}, {"EQ Q", 5, 100, 10, TEN, nullptr}}},
    {"ENHANCER", 7, 4, {{"Drive", 0, 30, 12, DB, nullptr}, {"Tune", 0, 127, 64, PLN, nullptr}, {"Damp", 0, 127, 32, PLN, nullptr}, {"Harmonics", 0, 127, 40, PLN, nullptr}}},
    {"EXPANDER", 6, 6, {{"Threshold", -60, 0, -40, DB, nullptr}, {"Ratio", 2, 100, 2, EXP, nullptr}, {"Output", -20, 20, 0, DB, nullptr}, {"Attack", 0, 127, 10, PLN, nullptr}, {"Release", 0, 127, 60, PLN, nullptr}, {"Hold", 0, 127, 20, PLN, nullptr}}},
    {"FLANGER>MONO", 1, 5, {{"Rate", 1, 100, 3, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"FB Invert", 0, 1, 0, CHO, kOffOn}, {"Feedback", 0, 127, 64, PLN, nullptr}, {"Pan", -63, 63, 0, PAN, nullptr}}},
    {"FLANGER>PAN", 1, 5, {{"Rate", 1, 100, 3, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"FB Invert", 0, 1, 0, CHO, kOffOn}, {"Feedback", 0, 127, 64, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"FLANGER>STEREO", 1, 5, {{"Rate", 1, 100, 3, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"FB Invert", 0, 1, 0, CHO, kOffOn}, {"Feedback", 0, 127, 64, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"FLANGER>XOVER", 1, 5, {{"Rate", 1, 100, 3, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"FB Invert", 0, 1, 0, CHO, kOffOn}, {"Feedback", 0, 127, 64, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"FLANGER+DELAY", 5, 6, {{"Rate", 1, 100, 3, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Delay", 1, 1500, 300, MS, nullptr}, {"DFeedback", 0, 127, 30, PLN, nullptr}, {"Bounce", 0, 1, 0, CHO, kOffOn}}},
    {"NOISE GATE", 6, 6, {{"Threshold", -60, 0, -40, DB, nullptr}, {"Key", 0, 3, 0, CHO, kKeySources}, {"Output", -20, 20, 0, DB, nullptr}, {"Attack", 0, 127, 5, PLN, nullptr}, {"Release", 0, 127, 40, PLN, nullptr}, {"Hold", 0, 127, 20, PLN, nullptr}}},
    {"PAN>AUTOPAN", 9, 3, {{"Rate", 1, 100, 10, RHZ, nullptr}, {"Mode", 0, 2, 0, CHO, kPanModes}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"PAN>TRIGGERPAN", 9, 5, {{"Rate", 1, 100, 10, RHZ, nullptr}, {"Mode", 0, 2, 0, CHO, kPanModes}, {"Trigger", 0, 4, 0, CHO, kTriggerSources}, {"Threshold", -60, 0, -30, DB, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"PHASER>MONO", 2, 4, {{"Rate", 1, 100, 5, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Pan", -63, 63, 0, PAN, nullptr}}},
    {"PHASER>PAN", 2, 4, {{"Rate", 1, 100, 5, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"PHASER>STEREO", 2, 4, {{"Rate", 1, 100, 5, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"PHASER>XOVER", 2, 4, {{"Rate", 1, 100, 5, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"PHASER+DELAY", 5, 6, {{"Rate", 1, 100, 5, RHZ, nullptr}, {"Depth", 0, 127, 64, PLN, nullptr}, {"Feedback", 0, 127, 40, PLN, nullptr}, {"Delay", 1, 1500, 300, MS, nullptr}, {"DFeedback", 0, 127, 30, PLN, nullptr}, {"Bounce", 0, 1, 0, CHO, kOffOn}}},
    {"PITCH CORRECTOR", 8, 5, {{"Ratio", 0, 100, 100, PCT, nullptr}, {"Smoothing", 0, 100, 80, PCT, nullptr}, {"Calibrate", 415, 466, 440, HZ, nullptr}, {"Scale", 0, 12, 0, CHO, kScales}, {"Key", 0, 11, 0, CHO, kKeys}}},
    {"PITCH SHIFTER", 8, 4, {{"Left", -1299, 1299, -7, CNT, nullptr}, {"LFeedback", 0, 127, 0, PLN, nullptr}, {"Right", -1299, 1299, 7, CNT, nullptr}, {"RFeedback", 0, 127, 0, PLN, nullptr}}},
    {"REVERB>AUDITORIUM", 4, 6, {{"Pre-delay", 1, 100, 25, MS, nullptr}, {"Time", 1, 100, 26, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 7000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>BIG HALL", 4, 6, {{"Pre-delay", 1, 100, 30, MS, nullptr}, {"Time", 1, 100, 30, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 6000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>BIG ROOM", 4, 6, {{"Pre-delay", 1, 100, 12, MS, nullptr}, {"Time", 1, 100, 14, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 8000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>BRIGHT HALL", 4, 6, {{"Pre-delay", 1, 100, 25, MS, nullptr}, {"Time", 1, 100, 24, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 14000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>DRUM BOOTH", 4, 6, {{"Pre-delay", 1, 100, 2, MS, nullptr}, {"Time", 1, 100, 4, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 9000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>LIVE HOUSE", 4, 6, {{"Pre-delay", 1, 100, 10, MS, nullptr}, {"Time", 1, 100, 12, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 7000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>MEDIUM HALL", 4, 6, {{"Pre-delay", 1, 100, 20, MS, nullptr}, {"Time", 1, 100, 20, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 7000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>MEDIUM ROOM", 4, 6, {{"Pre-delay", 1, 100, 8, MS, nullptr}, {"Time", 1, 100, 9, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 8000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>PLATE 1", 4, 6, {{"Pre-delay", 1, 100, 5, MS, nullptr}, {"Time", 1, 100, 18, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 8000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>PLATE 2", 4, 6, {{"Pre-delay", 1, 100, 5, MS, nullptr}, {"Time", 1, 100, 18, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 14000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>SMALL HALL", 4, 6, {{"Pre-delay", 1, 100, 15, MS, nullptr}, {"Time", 1, 100, 15, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 7000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>SMALL ROOM", 4, 6, {{"Pre-delay", 1, 100, 5, MS, nullptr}, {"Time", 1, 100, 6, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 9000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>STUDIO", 4, 6, {{"Pre-delay", 1, 100, 6, MS, nullptr}, {"Time", 1, 100, 8, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 10000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>THEATER", 4, 6, {{"Pre-delay", 1, 100, 20, MS, nullptr}, {"Time", 1, 100, 22, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 6500, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>VOCAL PLATE", 4, 6, {{"Pre-delay", 1, 100, 10, MS, nullptr}, {"Time", 1, 100, 15, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 10000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>WAREHOUSE", 4, 6, {{"Pre-delay", 1, 100, 35, MS, nullptr}, {"Time", 1, 100, 40, SEC, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"HF damp", 20, 20000, 5000, HZ, nullptr}, {"Near", 0, 127, 40, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>NON LINEAR", 4, 4, {{"Pre-delay", 1, 100, 5, MS, nullptr}, {"Hold", 0, 127, 64, PLN, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"REVERB>REVERSE", 4, 4, {{"Pre-delay", 1, 100, 5, MS, nullptr}, {"Time", 0, 127, 64, PLN, nullptr}, {"Diffuse", 0, 127, 100, PLN, nullptr}, {"Width", 0, 127, 127, PLN, nullptr}}},
    {"ROTARY SPEAKER", 11, 6, {{"Rate1", 1, 100, 7, RHZ, nullptr}, {"Rate2", 1, 100, 65, RHZ, nullptr}, {"Accel", 1, 100, 15, SEC, nullptr}, {"Init", 0, 1, 0, CHO, kRotorSpeeds}, {"MIDIch", 1, 16, 1, PLN, nullptr}, {"CtrlNo.", 0, 127, 1, PLN, nullptr}}},
    {"TAPE ECHO", 3, 6, {{"Head 1", 1, 1500, 150, MS, nullptr}, {"Head 2", 1, 1500, 300, MS, nullptr}, {"Head 3", 1, 1500, 450, MS, nullptr}, {"Feedback", 0, 127, 50, PLN, nullptr}, {"HFdamp", 20, 20000, 5000, HZ, nullptr}, {"Pan", -63, 63, 0, PAN, nullptr}}},
    {"WAH>AUTOWAH", 10, 3, {{"Rate", 1, 100, 20, RHZ, nullptr}, {"Depth", 0, 127, 80, PLN, nullptr}, {"Resonance", 0, 127, 80, PLN, nullptr}}},
    {"WAH>TOUCH WAH", 10, 3, {{"Threshold", -60, 0, -30, DB, nullptr}, {"Depth", 0, 127, 80, PLN, nullptr}, {"Resonance", 0, 127, 80, PLN, nullptr}}},
};

// Lists the algorithms by family for the Type parameter, while cedar_algorithms keeps its own
// index order. Every entry is an index into cedar_algorithms and each of the 52 appears exactly
// once, so cedar_type_index_of finds every valid algorithm.
const std::uint8_t cedar_type_order[kCedarAlgorithmCount] = {
    0,  1,  2,  15, 16, 17, 18, 23, 24, 25, 26, 5,  6,  7,  8,  9,  10, 49,  // chorus, flanger, phaser, delay
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,  // reverbs
    3,  19, 27, 4,  14, 20, 11, 12, 13, 28, 29, 21, 22, 50, 51, 48,          // the rest
};

// One note mask per scale, thirteen like the Scale choices in kScales, each read with the bit law
// stated in the header.
const std::uint16_t cedar_scale_masks[kCedarScaleCount] = {
    0xfff, 0xab5, 0x5ad, 0x9ad, 0xaad, 0x555, 0x4e9, 0x9b3, 0x6ad, 0x5ab, 0xad5, 0x6b5, 0x56b,
};

// Linear search for the Type choice that lists an algorithm. Example: 49 (TAPE ECHO) is entry 17,
// the last of the first row, so 17 comes back.
int cedar_type_index_of(int algorithm) {
    for (int i = 0; i < kCedarAlgorithmCount; ++i) {
        if (cedar_type_order[i] == algorithm) return i;
    }
    // A negative or too large index matches nothing and falls back to choice 0, which lists
    // algorithm 0.
    return 0;
}

// Scans the algorithm's parameters in order and returns the first whose display byte matches. A
// negative index passed in wraps to a huge unsigned value, which the bound check turns into -1
// like any index of 52 or more.
int cedar_find_param_by_type(unsigned algorithm, int type) {
    if (algorithm >= static_cast<unsigned>(kCedarAlgorithmCount)) return -1;
    const CedarAlgorithm& a = cedar_algorithms[algorithm];
    // Entries from count on are zero-filled, and their display byte 0 is kCedarPlain, so the scan
    // must stop at count. It also never passes kCedarMaxParams, and a count of 0 would still scan
    // the first entry.
    const int count = a.count > 0 ? a.count : 1;
    for (int k = 0; k < count && k < kCedarMaxParams; ++k) {
        const CedarAlgorithmParam& p = a.params[k];
        // A match by display wins over the Pan special case at the same or a later position.
        // Example: for DELAY>MULTITAP, type kCedarSigned returns 2 (Shape), while type kCedarPan
        // finds no pan-display parameter and reaches Pan at 5 through the check below.
        if (p.display == type) return k;
        // DELAY>MULTITAP's Pan reads as a signed number, yet it is a pan.
        if (type == kCedarPan && p.display == kCedarSigned && p.name != nullptr && std::string_view(p.name) == "Pan")
            return k;
    }
    // Also reached when the display type occurs nowhere in the used parameters, e.g. kCedarPan for
    // DIGITAL EQ.
    return -1;
}

// Every case writes through snprintf with the same capacity, so a short buffer gets a cut but
// terminated text: size 3 for 250 ms gives "25".
void cedar_format_value(char* text, int size, const CedarAlgorithmParam* param, int value) {
    // A null buffer or a size of 0 or less writes nothing, not even the terminator.
    if (text == nullptr || size < 1) return;
    // snprintf cuts to size - 1 and terminates. Quotients and remainders are
    // C's (toward zero), as the texts are defined; the magnitude is taken in
    // long long so that INT_MIN has one too.
    const auto n = static_cast<std::size_t>(size);
    // Widened once so the divisions and the %lld conversions all work in one type.
    const long long v = value;
    const long long mag = v < 0 ? -v : v;
    // A missing parameter reads as kCedarPlain, which also keeps the kCedarChoice case, which
    // reads param's fields, from being reached without a parameter.
    const int display = param != nullptr ? int{param->display} : int{kCedarPlain};
    switch (display) {
        // Tenths of a hertz: 5 splits into 0 and 5, "0.5Hz"; 13 gives "1.3Hz".
        case kCedarTenthsHz: std::snprintf(text, n, "%lld.%lldHz", v / 10, v % 10); break;
        // Whole milliseconds as given, e.g. 250 gives "250ms".
        case kCedarMilliseconds: std::snprintf(text, n, "%dms", value); break;
        case kCedarHertz:
            // Below 1000 the whole number; from there kilohertz with one truncated decimal: 1500
            // gives 1 and 500 / 100 = 5, "1.5kHz"; 14000 gives "14.0kHz"; 1050 gives "1.0kHz", the
            // 50 dropped.
            if (v < 1000) std::snprintf(text, n, "%dHz", value);
            else std::snprintf(text, n, "%lld.%lldkHz", v / 1000, (v % 1000) / 100);
            break;
        // The plus is added only for positives, since %d already prints the minus: 6 gives "+6dB",
        // 0 "0dB", -20 "-20dB".
        case kCedarDecibels: std::snprintf(text, n, "%s%ddB", v > 0 ? "+" : "", value); break;
        case kCedarPan:
            // Zero is the centre; otherwise the side letter and the magnitude: -63 gives "L63", 10
            // gives "R10".
            if (v == 0) std::snprintf(text, n, "MID");
            else std::snprintf(text, n, "%c%lld", v < 0 ? 'L' : 'R', mag);
            break;
        // The decibel sign rule without a unit: 5 gives "+5", -5 gives "-5".
        case kCedarSigned: std::snprintf(text, n, "%s%d", v > 0 ? "+" : "", value); break;
        // Any non-zero value reads as ON.
        case kCedarSwitch: std::snprintf(text, n, "%s", v != 0 ? "ON" : "OFF"); break;
        // Compressor ratio: 4 gives "1:4".
        case kCedarCompRatio: std::snprintf(text, n, "1:%d", value); break;
        // Expander ratio: 2 gives "2:1".
        case kCedarExpRatio: std::snprintf(text, n, "%d:1", value); break;
        // 10 gives "1.0"; the smallest Q, 5, gives "0.5".
        case kCedarTenths: std::snprintf(text, n, "%lld.%lld", v / 10, v % 10); break;
        // Tenths of a second: 26 gives "2.6s".
        case kCedarTenthsSecond: std::snprintf(text, n, "%lld.%llds", v / 10, v % 10); break;
        // %% prints one percent sign: 80 gives "80%".
        case kCedarPercent: std::snprintf(text, n, "%d%%", value); break;
        // Cents as semitones with two decimals. The sign is always written and taken apart from
        // the magnitude, so neither half prints a minus: -7 gives "-0.07", 1299 gives "+12.99", 0
        // gives "+0.00".
        case kCedarCents: std::snprintf(text, n, "%c%lld.%02lld", v < 0 ? '-' : '+', mag / 100, mag % 100); break;
        case kCedarChoice:
            // Needs a choice list and a non-empty range; otherwise the number itself is printed.
            if (param->choices != nullptr && param->max >= param->min) {
                // The value is held to [min, max] before it indexes the list, so an out-of-range
                // value shows the nearest end: 9 for a 0..1 Bounce reads "ON", -3 reads "OFF".
                const int c = value < param->min ? param->min : (value > param->max ? param->max : value);
                std::snprintf(text, n, "%s", param->choices[c]);
            } else {
                std::snprintf(text, n, "%d", value);
            }
            break;
        // Display bytes outside the enum print as plain numbers.
        default: std::snprintf(text, n, "%d", value); break;
    }
}

}  // namespace qv
