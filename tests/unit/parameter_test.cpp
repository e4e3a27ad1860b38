/*
 * Checks the parameter model's mapping between normalised 0..1 and plain values, its default
 * display text and the choice-parameter factory, then the text helpers for parsing, locale-free
 * formatting and bounded copying. Builders make parameters of each kind, and table-driven tests
 * pair an input with its expected result, streaming each row's label into failure output.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cmath>
#include <limits>

#include "kiv/parameter.h"
#include "kiv/text.h"

using kiv::ParamKind;
using kiv::Parameter;

namespace {

// Only range, skew, log flag and decimals are set; kind keeps whatever Parameter defaults to.
Parameter continuous(float min, float max, float skew = 1.0f, bool log = false, int decimals = 2) {
    Parameter p;
    p.min = min;
    p.max = max;
    p.skew = skew;
    p.logarithmic = log;
    p.decimals = decimals;
    return p;
}

Parameter integer(float min, float max) {
    Parameter p;
    p.kind = ParamKind::Integer;
    p.min = min;
    p.max = max;
    return p;
}

Parameter toggle() {
    Parameter p;
    p.kind = ParamKind::Toggle;
    return p;
}

// Made by the library's factory, so the range follows the text count: three texts span 0..2, and
// none gives 0..0.
Parameter choice(std::vector<std::string> texts) { return kiv::makeChoiceParameter("c", "C", std::move(texts), 0); }

// A label shown on failure, the parameter, and a normalised value with its plain counterpart, read
// in either direction.
struct PlainCase {
    const char* what;
    Parameter param;
    float normalised;
    float plain;
};

// Worked rows: log 20..20000 at 0.5 gives sqrt(20 * 20000) = 632.4555; integer 0..10 at 0.25 is
// 2.5, rounded to 3; a three-item choice at 0.75 is 1.5, rounded to 2, and at 0.24 is 0.48,
// rounded to 0; toggles switch at exactly 0.5.
TEST(ParameterModel, NormalisedToPlain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PlainCase cases[] = {
        {"log 20..20000 at 0.5 is geometric", continuous(20, 20000, 1, true), 0.5f, 632.4555f},
        {"log flag ignored when range includes 0", continuous(0, 100, 1, true), 0.5f, 50.0f},
        {"log flag ignored with negative min", continuous(-10, 10, 1, true), 0.75f, 5.0f},
        {"skew 0.5 squares", continuous(0, 100, 0.5f), 0.5f, 25.0f},
        {"linear", continuous(-24, 24), 0.25f, -12.0f},
        {"clamped above", continuous(-24, 24), 1.7f, 24.0f},
        {"clamped below", continuous(-24, 24), -0.2f, -24.0f},
        {"NaN reads as the minimum", continuous(-24, 24), nan, -24.0f},
        {"integer 2.5 rounds away from zero", integer(0, 10), 0.25f, 3.0f},
        {"integer 0.24", integer(0, 10), 0.24f, 2.0f},
        {"choice of 3 at 0.25", choice({"a", "b", "c"}), 0.25f, 1.0f},
        {"choice of 3 at 0.24", choice({"a", "b", "c"}), 0.24f, 0.0f},
        {"choice of 3 at 0.75", choice({"a", "b", "c"}), 0.75f, 2.0f},
        {"choice of one", choice({"a"}), 1.0f, 0.0f},
        {"choice of none", choice({}), 0.7f, 0.0f},
        {"toggle 0.49", toggle(), 0.49f, 0.0f},
        {"toggle 0.5", toggle(), 0.5f, 1.0f},
        {"min equals max", continuous(3, 3), 0.8f, 3.0f},
    };
    for (const auto& c : cases) {
        // Relative band of 1e-5 plus 1e-6 absolute, so rows expecting 0 still get a margin; for
        // 632.4555 the band is about 0.0063.
        EXPECT_NEAR(c.param.toPlain(c.normalised), c.plain, std::fabs(c.plain) * 1e-5f + 1e-6f) << c.what;
    }
}

// The reverse direction clamps to the range first and never rounds: the reversed range 10..-10
// maps 5 to (5 - 10) / (-10 - 10) = 0.25, and choice 1.4 of 0..2 gives 0.7.
TEST(ParameterModel, PlainToNormalised) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PlainCase cases[] = {
        {"log 632.456 is the middle", continuous(20, 20000, 1, true), 0.5f, 632.456f},
        {"integer 3 of 0..10 is not rounded back", integer(0, 10), 0.3f, 3.0f},
        {"choice 2 of 3", choice({"a", "b", "c"}), 1.0f, 2.0f},
        {"choice 1.4 of 3 is not rounded", choice({"a", "b", "c"}), 0.7f, 1.4f},
        {"choice of one", choice({"a"}), 0.0f, 1.0f},
        {"toggle 0.5", toggle(), 1.0f, 0.5f},
        {"toggle 0.49", toggle(), 0.0f, 0.49f},
        {"outside the range clamps first", continuous(0, 10), 1.0f, 30.0f},
        {"reversed range", continuous(10, -10), 0.25f, 5.0f},
        {"min equals max", continuous(3, 3), 0.0f, 3.0f},
        {"skew 0.5 takes the square root", continuous(0, 100, 0.5f), 0.5f, 25.0f},
        {"NaN plain stays in range", continuous(0, 10), 0.0f, nan},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.param.toNormalized(c.plain), c.normalised, 1e-5f) << c.what;
    }
}

// For 101 evenly spaced inputs, converting to plain and back must land within 0..1 and map to the
// same plain value; the normalised value itself need not return, since integer and choice kinds
// round their plain values.
TEST(ParameterModel, RoundTripStaysInsideUnitRange) {
    const Parameter params[] = {continuous(20, 20000, 1, true), continuous(0, 1, 3.0f), integer(-5, 5),
                                continuous(10, -10), choice({"a", "b", "c", "d"})};
    for (const auto& p : params) {
        for (int k = 0; k <= 100; ++k) {
            const float n = static_cast<float>(k) / 100.0f;
            const float back = p.toNormalized(p.toPlain(n));
            EXPECT_GE(back, 0.0f);
            EXPECT_LE(back, 1.0f);
            const float plain = p.toPlain(n);
            // The tolerance is relative only, so a plain value of 0 must come back exactly.
            EXPECT_NEAR(p.toPlain(back), plain, std::fabs(plain) * 2e-6f);
        }
    }
}

struct FormatCase {
    Parameter param;
    float plain;
    const char* text;
};

TEST(ParameterModel, DefaultDisplayText) {
    const FormatCase cases[] = {
        {continuous(-1, 1, 1, false, 2), -0.004f, "0.00"},
        {continuous(-1, 1, 1, false, 2), -0.006f, "-0.01"},
        {continuous(0, 4, 1, false, 2), 3.14159f, "3.14"},
        {continuous(-1, 1, 1, false, 0), -0.4f, "0"},
        {continuous(-1, 1, 1, false, 0), -0.6f, "-1"},
        {continuous(0, 1e30f, 1, false, 1), 1e30f, "1000000015047466219876688855040.0"},
        {integer(0, 10), 2.5f, "3"},
        {integer(-10, 10), -2.5f, "-3"},
        {choice({"HP", "LP"}), 1.0f, "LP"},
        {choice({"HP", "LP"}), 7.0f, "LP"},
        {choice({"HP", "LP"}), -3.0f, "HP"},
        {choice({}), 0.0f, ""},
        {toggle(), 0.5f, "On"},
        {toggle(), 0.49f, "Off"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.param.format(c.plain), c.text) << c.plain;
    // At most 63 characters, however many decimals.
    EXPECT_EQ(continuous(0, 1, 1, false, 200).format(1.0f).size(), 63u);
}

// Max is the text count minus one, the given index becomes the default, and the other fields keep
// neutral values.
TEST(ParameterModel, MakeChoiceParameter) {
    const Parameter p = kiv::makeChoiceParameter("key_send", "Key Send", {"Off", "A", "B"}, 1);
    EXPECT_EQ(p.kind, ParamKind::Choice);
    EXPECT_EQ(p.id, "key_send");
    EXPECT_EQ(p.name, "Key Send");
    EXPECT_EQ(p.label, "");
    EXPECT_EQ(p.min, 0.0f);
    EXPECT_EQ(p.max, 2.0f);
    EXPECT_EQ(p.defaultValue, 1.0f);
    EXPECT_EQ(p.skew, 1.0f);
    EXPECT_FALSE(p.logarithmic);
    EXPECT_EQ(p.decimals, 2);
    EXPECT_TRUE(p.automatable);
    // An empty list still gets max 0, not -1, even with index 3.
    EXPECT_EQ(kiv::makeChoiceParameter("e", "E", {}, 3).max, 0.0f);
}

// A host running under a comma-decimal locale still gets and gives '.'.
TEST(Text, IndependentOfTheHostLocale) {
    // The first name setlocale accepts is used; with none the test is skipped rather than failed.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    const char* installed = nullptr;
    for (const char* n : names) {
        if (std::setlocale(LC_ALL, n)) {
            installed = n;
            break;
        }
    }
    if (!installed) GTEST_SKIP() << "no comma-decimal locale installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Proves the C library now writes a comma, so the checks below really run under that locale.
    ASSERT_STREQ(probe, "1,5") << "locale did not take effect";
    EXPECT_EQ(kiv::formatFixed(3.14159, 2), "3.14");
    double v = 0.0;
    EXPECT_TRUE(kiv::parseDouble("-3.5 dB", v));
    EXPECT_EQ(v, -3.5);
    // Back to the default so later tests in the process format with '.'.
    std::setlocale(LC_ALL, "C");
}

TEST(Text, ParseAndCopy) {
    double v = 0.0;
    // A leading number is read and trailing text such as a unit is ignored; text with no leading
    // number, empty text and null all fail.
    EXPECT_TRUE(kiv::parseDouble("12dB", v));
    EXPECT_EQ(v, 12.0);
    EXPECT_FALSE(kiv::parseDouble("abc", v));
    EXPECT_FALSE(kiv::parseDouble("", v));
    EXPECT_FALSE(kiv::parseDouble(nullptr, v));

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // At most 4 characters plus a terminator at index 4; the 'x' left at index 5 shows nothing is
    // written past it.
    kiv::copyText(buffer, "abcdefghij", 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'x');
    kiv::copyText(buffer, nullptr, 4);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
