// The multi-effect's algorithm table against the algorithms' own listings,
// written out here a second time: every row's name, group, Type position and
// parameters (name, range, default, display type, choice texts in value
// order), and the scale masks. A slip in a default, a minimum, a group, a
// mask or the order of a choice list shows up as a field that differs.
// Also the value texts whose laws the table's own ranges never reach.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cedar/cedar_algorithms.h"

using namespace qv;

namespace {

using Texts = std::vector<std::string>;

// Scale names in Scale-choice order, so a name's position is the value that selects it; the mask
// test uses the same positions to label its failures, which is why the list's size is asserted
// against kCedarScaleCount.
const Texts kScales = {"CHROMA", "M",      "m",      "m-HERM", "m-MELO", "WHOLE", "BLUES",
                       "ARAB",   "DORIAN", "PHRYGI", "LYDIAN", "MIXOLY", "LOCRIA"};
// Each list's order is the order of choice values: position 0 is what value 0 reads, so reordering
// two entries changes what a stored value means.
const Texts kOffOn = {"OFF", "ON"};
const Texts kDetector = {"PEAK", "RMS"};
const Texts kPanningMode = {"LCR", "RCL"};
const Texts kKeySources = {"SEND A", "SEND B", "SEND C", "SEND D"};
const Texts kPanModes = {"Pan", "L>R", "R>L"};
const Texts kTriggerSources = {"SEND A", "SEND B", "SEND C", "SEND D", "MANUAL"};
const Texts kKeys = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const Texts kRotorSpeeds = {"R1", "R2"};

// Display types by number, as the listings give them.
enum : int {
    // Display codes as plain numbers, matched against each library parameter's display field; code
    // 7 has no name here and appears only as a bare number among the value-text cases, where value
    // 1 reads "ON".
    Plain = 0, RateHz = 1, Ms = 2, Hz = 3, Db = 4, PanPos = 5, Signed = 6, CompRatio = 8, ExpRatio = 9,
    Tenths = 10, Seconds = 11, Percent = 12, Cents = 13, Choice = 14
};

// One expected parameter, compared field by field against the library's CedarAlgorithmParam after
// widening each library field to int.
struct Param {
    std::string name;
    int min, max, def, display;
    Texts choices;  // empty unless display is Choice
};

// One expected algorithm: index is its slot in cedar_algorithms, and typeChoice is its position in
// the Type list as reported by cedar_type_index_of, which differs from index (row 3 CHORUS+DELAY
// sits at Type position 36).
struct Row {
    int index;
    std::string name;
    int category;
    // Must equal params.size(); the test asserts this before reading any params[k], so a
    // miscounted transcription stops that row instead of indexing past the vector.
    int count;
    int typeChoice;
    std::vector<Param> params;
};

// Builds a choice parameter whose range spans the list and defaults to its first entry:
// kTriggerSources, with five texts, gives 0..4, default 0.
Param choice(const char* name, const Texts& texts) {
    return {name, 0, static_cast<int>(texts.size()) - 1, 0, Choice, texts};
}

// Parameters that several listings share word for word.
const Param kWidth{"Width", 0, 127, 127, Plain, {}};
// Used as the last parameter of the MONO variants, which are the rows the Pan lookup test expects
// to find.
const Param kPan63{"Pan", -63, 63, 0, PanPos, {}};
const Param kDiffuse{"Diffuse", 0, 127, 100, Plain, {}};

// Every chorus variant shares its first five parameters; only the sixth differs, with Pan for MONO
// and Width for STEREO and XOVER.
std::vector<Param> chorus(const Param& last) {
    return {{"Rate1", 1, 100, 5, RateHz, {}}, {"Depth1", 0, 127, 40, Plain, {}}, {"Rate2", 1, 100, 13, RateHz, {}},
            {"Depth2", 0, 127, 20, Plain, {}}, {"Feedback", 0, 127, 0, Plain, {}}, last};
}
// Flanger variants share Rate, Depth, the FB Invert switch and Feedback, and differ only in the
// fifth parameter.
std::vector<Param> flanger(const Param& last) {
    return {{"Rate", 1, 100, 3, RateHz, {}}, {"Depth", 0, 127, 64, Plain, {}}, choice("FB Invert", kOffOn),
            {"Feedback", 0, 127, 64, Plain, {}}, last};
}
std::vector<Param> phaser(const Param& last) {
    return {{"Rate", 1, 100, 5, RateHz, {}}, {"Depth", 0, 127, 64, Plain, {}}, {"Feedback", 0, 127, 40, Plain, {}}, last};
}
// The three "+DELAY" rows differ only in Rate's default: 8 for chorus, 3 for flanger, 5 for
// phaser.
std::vector<Param> withDelay(int rate) {
    return {{"Rate", 1, 100, rate, RateHz, {}}, {"Depth", 0, 127, 64, Plain, {}}, {"Feedback", 0, 127, 40, Plain, {}},
            {"Delay", 1, 1500, 300, Ms, {}},    {"DFeedback", 0, 127, 30, Plain, {}}, choice("Bounce", kOffOn)};
}
// The three arguments are the defaults of Pre-delay, Time and HF damp, and the other three
// parameters are the same for every room; Time is shown in tenths of a second, so room(25, 26,
// 7000) gives a default of 26, which reads "2.6s".
std::vector<Param> room(int preDelay, int time, int hfDamp) {
    return {{"Pre-delay", 1, 100, preDelay, Ms, {}}, {"Time", 1, 100, time, Seconds, {}}, kDiffuse,
            {"HF damp", 20, 20000, hfDamp, Hz, {}}, {"Near", 0, 127, 40, Plain, {}}, kWidth};
}
// NON LINEAR and REVERSE share this layout; only the second parameter's name differs ("Hold" or
// "Time").
std::vector<Param> tapped(const char* lengthName) {
    return {{"Pre-delay", 1, 100, 5, Ms, {}}, {lengthName, 0, 127, 64, Plain, {}}, kDiffuse, kWidth};
}

// Built once on first call as a function-local static, so the helper functions run once; rows are
// written in algorithm-index order, while each row's typeChoice records its separate Type-list
// position.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {0, "CHORUS>MONO", 0, 6, 0, chorus(kPan63)},
        {1, "CHORUS>STEREO", 0, 6, 1, chorus(kWidth)},
        {2, "CHORUS>XOVER", 0, 6, 2, chorus(kWidth)},
        {3, "CHORUS+DELAY", 5, 6, 36, withDelay(8)},
        {4, "COMPRESSOR/LIMITER", 6, 8, 39,
         {{"Threshold", -60, 0, -20, Db, {}}, {"Ratio", 2, 100, 4, CompRatio, {}}, {"Output", -20, 20, 0, Db, {}},
          {"Attack", 0, 127, 20, Plain, {}}, {"Release", 0, 127, 60, Plain, {}}, {"GateThr", -60, 0, -60, Db, {}},
          {"GateRel", 0, 127, 60, Plain, {}}, choice("Detect", kDetector)}},
        {5, "DELAY>MONO", 3, 4, 11,
         {{"Delay", 1, 1500, 250, Ms, {}}, {"Feedback", 0, 127, 40, Plain, {}}, {"HFdamp", 20, 20000, 8000, Hz, {}},
          kPan63}},
        {6, "DELAY>MULTITAP", 3, 6, 12,
         {{"Delay", 1, 127, 50, Plain, {}}, {"Width", 2, 15, 8, Plain, {}}, {"Shape", -10, 10, 0, Signed, {}},
          {"Slope", -10, 10, -5, Signed, {}}, {"Feedback", 0, 127, 20, Plain, {}}, {"Pan", -10, 10, 0, Signed, {}}}},
        {7, "DELAY>PANNING", 3, 5, 13,
         {{"Delay", 1, 1500, 300, Ms, {}}, {"Feedback", 0, 127, 50, Plain, {}}, {"HFdamp", 20, 20000, 8000, Hz, {}},
          choice("Mode", kPanningMode), kWidth}},
        {8, "DELAY>PINGPONG", 3, 4, 14,
         {{"Delay", 1, 1500, 300, Ms, {}}, {"Feedback", 0, 127, 50, Plain, {}}, {"HFdamp", 20, 20000, 8000, Hz, {}},
          kWidth}},
        {9, "DELAY>STEREO", 3, 6, 15,
         {{"LDelay", 1, 1500, 250, Ms, {}}, {"LFeedback", 0, 127, 40, Plain, {}}, {"LHFdamp", 20, 20000, 8000, Hz, {}},
          {"RDelay", 1, 1500, 375, Ms, {}}, {"RFeedback", 0, 127, 40, Plain, {}}, {"RHFdamp", 20, 20000, 8000, Hz, {}}}},
        {10, "DELAY>XOVER", 3, 5, 16,
         {{"LDelay", 1, 1500, 250, Ms, {}}, {"Feedback", 0, 127, 40, Plain, {}}, {"HFdamp", 20, 20000, 8000, Hz, {}},
          {"RDelay", 1, 1500, 375, Ms, {}}, kWidth}},
        {11, "DIGITAL EQ", 7, 10, 42,
         {{"1 Freq", 20, 20000, 100, Hz, {}}, {"1 Gain", -18, 18, 0, Db, {}}, {"1 Q", 5, 100, 10, Tenths, {}},
          {"2 Freq", 20, 20000, 1000, Hz, {}}, {"2 Gain", -18, 18, 0, Db, {}}, {"2 Q", 5, 100, 10, Tenths, {}},
          {"3 Freq", 20, 20000, 8000, Hz, {}}, {"3 Gain", -18, 18, 0, Db, {}}, {"3 Q", 5, 100, 10, Tenths, {}},
          {"Output", -60, 24, 0, Db, {}}}},
        {12, "DISTORTION", 7, 4, 43,
         {{"Depth", 0, 31, 16, Plain, {}}, {"EQ Freq", 0, 127, 80, Plain, {}}, {"EQ Gain", -15, 15, 0, Db, {}},
          {"EQ Q", 5, 100, 10, Tenths, {}}}},
        {13, "ENHANCER", 7, 4, 44,
         {{"Drive", 0, 30, 12, Db, {}}, {"Tune", 0, 127, 64, Plain, {}}, {"Damp", 0, 127, 32, Plain, {}},
          {"Harmonics", 0, 127, 40, Plain, {}}}},
        {14, "EXPANDER", 6, 6, 40,
         {{"Threshold", -60, 0, -40, Db, {}}, {"Ratio", 2, 100, 2, ExpRatio, {}}, {"Output", -20, 20, 0, Db, {}},
          {"Attack", 0, 127, 10, Plain, {}}, {"Release", 0, 127, 60, Plain, {}}, {"Hold", 0, 127, 20, Plain, {}}}},
        {15, "FLANGER>MONO", 1, 5, 3, flanger(kPan63)},
        {16, "FLANGER>PAN", 1, 5, 4, flanger(kWidth)},
        {17, "FLANGER>STEREO", 1, 5, 5, flanger(kWidth)},
        {18, "FLANGER>XOVER", 1, 5, 6, flanger(kWidth)},
        {19, "FLANGER+DELAY", 5, 6, 37, withDelay(3)},
        {20, "NOISE GATE", 6, 6, 41,
         {{"Threshold", -60, 0, -40, Db, {}}, choice("Key", kKeySources), {"Output", -20, 20, 0, Db, {}},
          {"Attack", 0, 127, 5, Plain, {}}, {"Release", 0, 127, 40, Plain, {}}, {"Hold", 0, 127, 20, Plain, {}}}},
        {21, "PAN>AUTOPAN", 9, 3, 47, {{"Rate", 1, 100, 10, RateHz, {}}, choice("Mode", kPanModes), kWidth}},
        {22, "PAN>TRIGGERPAN", 9, 5, 48,
         {{"Rate", 1, 100, 10, RateHz, {}}, choice("Mode", kPanModes), choice("Trigger", kTriggerSources),
          {"Threshold", -60, 0, -30, Db, {}}, kWidth}},
        {23, "PHASER>MONO", 2, 4, 7, phaser(kPan63)},
        {24, "PHASER>PAN", 2, 4, 8, phaser(kWidth)},
        {25, "PHASER>STEREO", 2, 4, 9, phaser(kWidth)},
        {26, "PHASER>XOVER", 2, 4, 10, phaser(kWidth)},
        {27, "PHASER+DELAY", 5, 6, 38, withDelay(5)},
        {28, "PITCH CORRECTOR", 8, 5, 45,
         {{"Ratio", 0, 100, 100, Percent, {}}, {"Smoothing", 0, 100, 80, Percent, {}},
          {"Calibrate", 415, 466, 440, Hz, {}}, choice("Scale", kScales), choice("Key", kKeys)}},
        {29, "PITCH SHIFTER", 8, 4, 46,
         {{"Left", -1299, 1299, -7, Cents, {}}, {"LFeedback", 0, 127, 0, Plain, {}},
          {"Right", -1299, 1299, 7, Cents, {}}, {"RFeedback", 0, 127, 0, Plain, {}}}},
        {30, "REVERB>AUDITORIUM", 4, 6, 18, room(25, 26, 7000)},
        {31, "REVERB>BIG HALL", 4, 6, 19, room(30, 30, 6000)},
        {32, "REVERB>BIG ROOM", 4, 6, 20, room(12, 14, 8000)},
        {33, "REVERB>BRIGHT HALL", 4, 6, 21, room(25, 24, 14000)},
        {34, "REVERB>DRUM BOOTH", 4, 6, 22, room(2, 4, 9000)},
        {35, "REVERB>LIVE HOUSE", 4, 6, 23, room(10, 12, 7000)},
        {36, "REVERB>MEDIUM HALL", 4, 6, 24, room(20, 20, 7000)},
        {37, "REVERB>MEDIUM ROOM", 4, 6, 25, room(8, 9, 8000)},
        {38, "REVERB>PLATE 1", 4, 6, 26, room(5, 18, 8000)},
        {39, "REVERB>PLATE 2", 4, 6, 27, room(5, 18, 14000)},
        {40, "REVERB>SMALL HALL", 4, 6, 28, room(15, 15, 7000)},
        {41, "REVERB>SMALL ROOM", 4, 6, 29, room(5, 6, 9000)},
        {42, "REVERB>STUDIO", 4, 6, 30, room(6, 8, 10000)},
        {43, "REVERB>THEATER", 4, 6, 31, room(20, 22, 6500)},
        {44, "REVERB>VOCAL PLATE", 4, 6, 32, room(10, 15, 10000)},
        {45, "REVERB>WAREHOUSE", 4, 6, 33, room(35, 40, 5000)},
        {46, "REVERB>NON LINEAR", 4, 4, 34, tapped("Hold")},
        {47, "REVERB>REVERSE", 4, 4, 35, tapped("Time")},
        {48, "ROTARY SPEAKER", 11, 6, 51,
         {{"Rate1", 1, 100, 7, RateHz, {}}, {"Rate2", 1, 100, 65, RateHz, {}}, {"Accel", 1, 100, 15, Seconds, {}},
          choice("Init", kRotorSpeeds), {"MIDIch", 1, 16, 1, Plain, {}}, {"CtrlNo.", 0, 127, 1, Plain, {}}}},
        {49, "TAPE ECHO", 3, 6, 17,
         {{"Head 1", 1, 1500, 150, Ms, {}}, {"Head 2", 1, 1500, 300, Ms, {}}, {"Head 3", 1, 1500, 450, Ms, {}},
          {"Feedback", 0, 127, 50, Plain, {}}, {"HFdamp", 20, 20000, 5000, Hz, {}}, kPan63}},
        {50, "WAH>AUTOWAH", 10, 3, 49,
         {{"Rate", 1, 100, 20, RateHz, {}}, {"Depth", 0, 127, 80, Plain, {}}, {"Resonance", 0, 127, 80, Plain, {}}}},
        {51, "WAH>TOUCH WAH", 10, 3, 50,
         {{"Threshold", -60, 0, -30, Db, {}}, {"Depth", 0, 127, 80, Plain, {}}, {"Resonance", 0, 127, 80, Plain, {}}}},
    };
    return table;
}

// Formats through a 32-byte buffer and relies on cedar_format_value terminating the text, which
// the other test file checks.
std::string text(const CedarAlgorithmParam& p, int value) {
    char buffer[32];
    cedar_format_value(buffer, sizeof buffer, &p, value);
    return buffer;
}

}  // namespace

TEST(CedarTableRows, EveryRowMatchesItsListing) {
    // Each algorithm must have exactly one row; each row then looks up its algorithm by its own
    // index field.
    ASSERT_EQ(rows().size(), static_cast<std::size_t>(kCedarAlgorithmCount));
    for (const Row& row : rows()) {
        // Tags every failure inside the loop with the row's index and name, so a mismatch can be
        // found in the listing.
        SCOPED_TRACE(testing::Message() << row.index << " " << row.name);
        ASSERT_EQ(row.params.size(), static_cast<std::size_t>(row.count));  // the transcription itself
        const CedarAlgorithm& a = cedar_algorithms[row.index];
        // Asserted before building a std::string, because constructing one from a null pointer is
        // undefined.
        ASSERT_NE(a.name, nullptr);
        EXPECT_EQ(std::string(a.name), row.name);
        EXPECT_EQ(int{a.category}, row.category);
        EXPECT_EQ(int{a.count}, row.count);
        EXPECT_EQ(cedar_type_index_of(row.index), row.typeChoice);
        for (int k = 0; k < row.count; ++k) {
            const Param& want = row.params[k];
            const CedarAlgorithmParam& got = a.params[k];
            SCOPED_TRACE(testing::Message() << "P" << k + 1 << " " << want.name);
            ASSERT_NE(got.name, nullptr);
            EXPECT_EQ(std::string(got.name), want.name);
            EXPECT_EQ(int{got.min}, want.min);
            EXPECT_EQ(int{got.max}, want.max);
            EXPECT_EQ(int{got.def}, want.def);
            EXPECT_EQ(int{got.display}, want.display);
            // Asserted so that the loop below never reads through a null list; with the min and
            // max checks, a library list whose range differs from size − 1 fails here even though
            // the loop only walks the expected entries.
            ASSERT_EQ(got.choices != nullptr, !want.choices.empty());
            for (std::size_t v = 0; v < want.choices.size(); ++v) {
                ASSERT_NE(got.choices[v], nullptr) << v;
                EXPECT_EQ(std::string(got.choices[v]), want.choices[v]) << v;
            }
        }
    }
}

// Bit n: the note n semitones above the key.
TEST(CedarTableRows, ScaleMasksInTheScalesListOrder) {
    // Expected masks in kScales order; 0xfff sets bits 0 to 11, all twelve semitones, for CHROMA.
    const std::uint16_t masks[kCedarScaleCount] = {0xfff, 0xab5, 0x5ad, 0x9ad, 0xaad, 0x555, 0x4e9,
                                                   0x9b3, 0x6ad, 0x5ab, 0xad5, 0x6b5, 0x56b};
    // Keeps kScales[s] within bounds for the failure label below.
    ASSERT_EQ(kScales.size(), static_cast<std::size_t>(kCedarScaleCount));
    for (int s = 0; s < kCedarScaleCount; ++s) EXPECT_EQ(cedar_scale_masks[s], masks[s]) << kScales[s];
}

// The texts use C's quotient and remainder (toward zero) and cut the
// kilohertz to tenths rather than rounding them: values the table's ranges
// never give still read by that law.
TEST(CedarTableRows, ValueTextsTruncateTowardZero) {
    // Worked by the division law: RateHz −25 gives quotient −2 and remainder −5, so "-2.-5Hz"; −5
    // gives quotient 0, so "0.-5Hz" with no leading sign; Hz 1099 gives 1 and hundreds digit 0, so
    // "1.0kHz"; Hz −1500 stays below 1000 and reads in plain hertz.
    struct Case {
        int display, value;
        const char* text;
    } cases[] = {
        {RateHz, 1, "0.1Hz"},      {RateHz, 13, "1.3Hz"},     {RateHz, -5, "0.-5Hz"},  {RateHz, -25, "-2.-5Hz"},
        {Hz, 1099, "1.0kHz"},      {Hz, 20000, "20.0kHz"},    {Hz, 8000, "8.0kHz"},    {Hz, -1500, "-1500Hz"},
        {Tenths, 100, "10.0"},     {Tenths, -15, "-1.-5"},    {Seconds, 1, "0.1s"},    {Seconds, 100, "10.0s"},
        {Seconds, -7, "0.-7s"},    {Cents, 5, "+0.05"},       {Cents, 50, "+0.50"},    {Cents, -100, "-1.00"},
        {Cents, 1200, "+12.00"},   {Percent, 0, "0%"},        {CompRatio, 100, "1:100"}, {ExpRatio, 100, "100:1"},
        {Db, 24, "+24dB"},         {Db, -60, "-60dB"},        {PanPos, 1, "R1"},       {PanPos, -63, "L63"},
        {Signed, 1, "+1"},         {Ms, 1500, "1500ms"},      {Plain, 127, "127"},     {7, 1, "ON"},
    };
    for (const Case& c : cases) {
        // The range is the whole int16 span and there is no choice list, so the display law alone
        // produces the text.
        const CedarAlgorithmParam p{"x", -32768, 32767, 0, static_cast<std::int8_t>(c.display), nullptr};
        EXPECT_EQ(text(p, c.value), c.text) << c.display << " " << c.value;
    }
    // A choice reads its own list at the value, held to the range.
    const CedarAlgorithmParam& trigger = cedar_algorithms[22].params[2];
    // Runs two values below the range and two above it, so both clamping ends are exercised.
    for (int v = -2; v <= 6; ++v) {
        // Clamps as the formatter is expected to: −2 reads "SEND A" and 6 reads "MANUAL".
        const int held = v < 0 ? 0 : (v > 4 ? 4 : v);
        EXPECT_EQ(text(trigger, v), kTriggerSources[held]) << v;
    }
}
