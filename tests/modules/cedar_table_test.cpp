// The multi-effect's algorithm table as data: the Type list's order, the Pan
// lookup, every display type's text (cut to the buffer, any int), the scale
// masks, and the properties every row must have.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "cedar/cedar_algorithms.h"

using namespace qv;

namespace {

// Fills the buffer with '#' first, so the memchr check fails if the formatter leaves the text
// unterminated; max defaults to 0 and choices to null, so only the display law decides the text.
std::string format(std::int8_t display, int value, const char* const* choices = nullptr, std::int16_t max = 0) {
    const CedarAlgorithmParam p{"x", 0, max, 0, display, choices};
    char text[32];
    std::memset(text, '#', sizeof text);
    cedar_format_value(text, sizeof text, &p, value);
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
    return text;
}

}  // namespace

TEST(CedarTable, TypeListReadsInItsOwnOrder) {
    const char* const expected[kCedarAlgorithmCount] = {
        "CHORUS>MONO", "CHORUS>STEREO", "CHORUS>XOVER", "FLANGER>MONO", "FLANGER>PAN", "FLANGER>STEREO",
        "FLANGER>XOVER", "PHASER>MONO", "PHASER>PAN", "PHASER>STEREO", "PHASER>XOVER", "DELAY>MONO",
        "DELAY>MULTITAP", "DELAY>PANNING", "DELAY>PINGPONG", "DELAY>STEREO", "DELAY>XOVER", "TAPE ECHO",
        "REVERB>AUDITORIUM", "REVERB>BIG HALL", "REVERB>BIG ROOM", "REVERB>BRIGHT HALL", "REVERB>DRUM BOOTH",
        "REVERB>LIVE HOUSE", "REVERB>MEDIUM HALL", "REVERB>MEDIUM ROOM", "REVERB>PLATE 1", "REVERB>PLATE 2",
        "REVERB>SMALL HALL", "REVERB>SMALL ROOM", "REVERB>STUDIO", "REVERB>THEATER", "REVERB>VOCAL PLATE",
        "REVERB>WAREHOUSE", "REVERB>NON LINEAR", "REVERB>REVERSE", "CHORUS+DELAY", "FLANGER+DELAY",
        "PHASER+DELAY", "COMPRESSOR/LIMITER", "EXPANDER", "NOISE GATE", "DIGITAL EQ", "DISTORTION", "ENHANCER",
        "PITCH CORRECTOR", "PITCH SHIFTER", "PAN>AUTOPAN", "PAN>TRIGGERPAN", "WAH>AUTOWAH", "WAH>TOUCH WAH",
        "ROTARY SPEAKER"};
    std::set<int> seen;
    for (int choice = 0; choice < kCedarAlgorithmCount; ++choice) {
        // cedar_type_order maps a Type-list position to an algorithm index; the bound is checked
        // before that index is used.
        const int a = cedar_type_order[choice];
        ASSERT_LT(a, kCedarAlgorithmCount);
        EXPECT_STREQ(cedar_algorithms[a].name, expected[choice]) << "choice " << choice;
        // cedar_type_index_of must invert cedar_type_order at every position.
        EXPECT_EQ(cedar_type_index_of(a), choice);
        seen.insert(a);
    }
    // Fifty-two positions and fifty-two distinct indices together prove that the order is a
    // permutation.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kCedarAlgorithmCount));  // every algorithm exactly once
    // REVERB>BIG HALL is algorithm 31 and the 20th Type entry; ROTARY SPEAKER, algorithm 48, is
    // the last entry.
    EXPECT_EQ(cedar_type_index_of(31), 19);
    EXPECT_EQ(cedar_type_index_of(48), 51);
    // Indices outside the table map to the first Type position instead of failing.
    EXPECT_EQ(cedar_type_index_of(99), 0);
    EXPECT_EQ(cedar_type_index_of(-1), 0);
}

TEST(CedarTable, PanIsFoundOnlyWhereAnAlgorithmHasOne) {
    // CHORUS>MONO P6, DELAY>MONO P4, DELAY>MULTITAP P6 (a signed number named
    // Pan), FLANGER>MONO P5, PHASER>MONO P4, TAPE ECHO P6.
    const std::pair<int, int> withPan[] = {{0, 5}, {5, 3}, {6, 5}, {15, 4}, {23, 3}, {49, 5}};
    for (int a = 0; a < kCedarAlgorithmCount; ++a) {
        int expected = -1;
        for (const auto& [alg, index] : withPan) if (alg == a) expected = index;
        EXPECT_EQ(cedar_find_param_by_type(a, kCedarPan), expected) << cedar_algorithms[a].name;
    }
    // One past the last algorithm, and an all-ones value, both give −1.
    EXPECT_EQ(cedar_find_param_by_type(52, kCedarPan), -1);
    EXPECT_EQ(cedar_find_param_by_type(~0u, kCedarPan), -1);
    // Other types match their own display type only: DELAY>MULTITAP's signed
    // Shape comes before its Pan.
    EXPECT_EQ(cedar_find_param_by_type(6, kCedarSigned), 2);
    // COMPRESSOR/LIMITER's Detect is found at index 7; no parameter of that algorithm has the
    // Percent display, so that lookup gives −1.
    EXPECT_EQ(cedar_find_param_by_type(4, kCedarChoice), 7);
    EXPECT_EQ(cedar_find_param_by_type(4, kCedarPercent), -1);
}

// Notable rules: kilohertz are truncated (19999 reads "19.9kHz"); any nonzero switch value reads
// "ON"; cents always carry a sign, even "+0.00", while Signed and Decibels show zero bare; unknown
// codes 15 and 100 print the bare integer.
TEST(CedarTable, DisplayTexts) {
    struct Case {
        std::int8_t display;
        int value;
        const char* text;
    };
    const Case cases[] = {
        {kCedarPlain, -3, "-3"},          {kCedarTenthsHz, 5, "0.5Hz"},       {kCedarTenthsHz, 100, "10.0Hz"},
        {kCedarMilliseconds, 250, "250ms"}, {kCedarHertz, 999, "999Hz"},       {kCedarHertz, 1000, "1.0kHz"},
        {kCedarHertz, 1500, "1.5kHz"},    {kCedarHertz, 19999, "19.9kHz"},    {kCedarHertz, 20, "20Hz"},
        {kCedarDecibels, 6, "+6dB"},      {kCedarDecibels, 0, "0dB"},         {kCedarDecibels, -20, "-20dB"},
        {kCedarPan, -1, "L1"},            {kCedarPan, 0, "MID"},              {kCedarPan, 63, "R63"},
        {kCedarPan, -63, "L63"},          {kCedarSigned, 5, "+5"},            {kCedarSigned, 0, "0"},
        {kCedarSigned, -5, "-5"},         {kCedarSwitch, 0, "OFF"},           {kCedarSwitch, -2, "ON"},
        {kCedarCompRatio, 4, "1:4"},      {kCedarExpRatio, 2, "2:1"},         {kCedarTenths, 10, "1.0"},
        {kCedarTenths, 5, "0.5"},         {kCedarTenthsSecond, 26, "2.6s"},   {kCedarPercent, 80, "80%"},
        {kCedarCents, -7, "-0.07"},       {kCedarCents, 0, "+0.00"},          {kCedarCents, 7, "+0.07"},
        {kCedarCents, 1299, "+12.99"},    {kCedarCents, -1299, "-12.99"},     {15, -3, "-3"},
        {100, 42, "42"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.display, c.value), c.text) << int{c.display} << " " << c.value;
}

TEST(CedarTable, ChoicesTakeTheNearestEndOfTheirRange) {
    // Its range is 0..1: values above max read the last text, and values below min, down to
    // INT_MIN, read the first.
    const CedarAlgorithmParam& detect = cedar_algorithms[4].params[7];  // COMPRESSOR/LIMITER
    char text[32];
    const std::pair<int, const char*> cases[] = {{0, "PEAK"}, {1, "RMS"}, {5, "RMS"}, {-4, "PEAK"}, {INT_MIN, "PEAK"}};
    for (const auto& [value, expected] : cases) {
        cedar_format_value(text, sizeof text, &detect, value);
        EXPECT_STREQ(text, expected) << value;
    }
    const CedarAlgorithmParam& scale = cedar_algorithms[28].params[3];  // PITCH CORRECTOR
    // 12 is the last Scale value, so it reads the thirteenth name.
    cedar_format_value(text, sizeof text, &scale, 12);
    EXPECT_STREQ(text, "LOCRIA");
}

TEST(CedarTable, TextsAreCutToTheBufferForAnyInt) {
    // Every display type at the ends of int stays inside a 32-byte buffer.
    for (int display = -1; display <= 16; ++display) {
        for (const int value : {INT_MIN, INT_MIN + 1, -1299, INT_MAX}) {
            char text[40];
            std::memset(text, '#', sizeof text);
            // Choice is given Detect's real list so that it takes its own path; the buffer is 40
            // bytes but the size passed is 32, so bytes 32 to 39 must remain '#'.
            const CedarAlgorithmParam p{"x", 0, 1, 0, static_cast<std::int8_t>(display),
                                        display == kCedarChoice ? cedar_algorithms[4].params[7].choices : nullptr};
            cedar_format_value(text, 32, &p, value);
            EXPECT_LT(std::strlen(text), 32u);
            for (int i = 32; i < 40; ++i) EXPECT_EQ(text[i], '#') << display << " " << value;
        }
    }
    // Cut to size - 1 and terminated; nothing written for size 0.
    char text[8] = "#######";
    const CedarAlgorithmParam hertz{"x", 20, 20000, 8000, kCedarHertz, nullptr};
    // With size 4, three characters of "19.9kHz" fit before the terminator; size 1 holds only the
    // terminator.
    cedar_format_value(text, 4, &hertz, 19999);
    EXPECT_STREQ(text, "19.");
    cedar_format_value(text, 1, &hertz, 19999);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "keep");
    // Size 0 must write nothing, so the text set just before survives.
    cedar_format_value(text, 0, &hertz, 19999);
    EXPECT_STREQ(text, "keep");
}

TEST(CedarTable, EveryRowIsWellFormed) {
    for (const CedarAlgorithm& a : cedar_algorithms) {
        SCOPED_TRACE(a.name);
        ASSERT_NE(a.name, nullptr);
        // Each algorithm must have 3 to 10 parameters and a category no higher than 11.
        EXPECT_GE(a.count, 3);
        EXPECT_LE(a.count, 10);
        EXPECT_LE(a.category, 11);
        std::set<std::string> names;
        for (int k = 0; k < kCedarMaxParams; ++k) {
            const CedarAlgorithmParam& p = a.params[k];
            // Slots past count must be all zero, so no leftover data sits beyond an algorithm's
            // parameters.
            if (k >= a.count) {
                EXPECT_EQ(p.name, nullptr);
                EXPECT_EQ(p.min, 0);
                EXPECT_EQ(p.max, 0);
                EXPECT_EQ(p.def, 0);
                EXPECT_EQ(p.display, 0);
                EXPECT_EQ(p.choices, nullptr);
                continue;
            }
            ASSERT_NE(p.name, nullptr);
            // A parameter name may appear only once within an algorithm.
            EXPECT_TRUE(names.insert(p.name).second) << "repeated " << p.name;
            EXPECT_LE(p.min, p.def) << p.name;
            EXPECT_LE(p.def, p.max) << p.name;
            // A choice list exists exactly when the display is Choice; such a range starts at 0
            // and needs a non-empty text at every value up to max.
            EXPECT_EQ(p.choices != nullptr, p.display == kCedarChoice) << p.name;
            if (p.display == kCedarChoice) {
                EXPECT_EQ(p.min, 0) << p.name;
                for (int v = 0; v <= p.max; ++v) {
                    ASSERT_NE(p.choices[v], nullptr) << p.name << " " << v;
                    EXPECT_GT(std::strlen(p.choices[v]), 0u) << p.name << " " << v;
                }
            }
        }
    }
    std::set<std::string> algorithmNames;
    // Algorithm names must also be unique across the whole table.
    for (const CedarAlgorithm& a : cedar_algorithms) EXPECT_TRUE(algorithmNames.insert(a.name).second) << a.name;
}

TEST(CedarTable, ScaleMasksHoldTheRootAndTheirNoteCount) {
    // CHROMA has all twelve notes, WHOLE and BLUES six, every mode seven.
    for (int s = 0; s < kCedarScaleCount; ++s) {
        const unsigned mask = cedar_scale_masks[s];
        // Bit 0, the key itself, must be set, and nothing may lie above bit 11.
        EXPECT_EQ(mask & 1u, 1u) << s;
        EXPECT_EQ(mask >> 12, 0u) << s;
        // Indices 5 and 6 are WHOLE and BLUES in kScales order; index 0 is CHROMA.
        const int expected = s == 0 ? 12 : (s == 5 || s == 6 ? 6 : 7);
        EXPECT_EQ(std::popcount(mask), expected) << s;
    }
    EXPECT_EQ(cedar_scale_masks[1], 0xab5);  // major: C D E F G A B
    EXPECT_EQ(cedar_scale_masks[2], 0x5ad);  // natural minor: C D Eb F G Ab Bb
}
