/*
 * Tests the ValueTexts formatters and parsers against fixed tables. Each formatter turns a value
 * into display text; each parser turns typed text into a value clamped to its parameter's range.
 * In the parser table, text with no number reads as 0 before clamping, while text whose number is
 * infinite, NaN or too large for a float gives the parameter's default. Every row runs through one
 * parametrised check.
 */
#include "processor/ValueTexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using namespace vorla;

struct FormatCase
{
    std::function<juce::String (float, int)> format;
    float value;
    const char* expected;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P (FormatTest, ShowsTheValueAsText)
{
    const auto& c = GetParam();
    // Every case passes 2 as the second argument.
    EXPECT_EQ (c.format (c.value, 2).toStdString(), c.expected) << "value " << c.value;
}

INSTANTIATE_TEST_SUITE_P (Texts, FormatTest, testing::Values (
    // Percentages round halves to even, in single precision.
    FormatCase { formatPercent, 0.45f, "45%" },
    FormatCase { formatPercent, 0.125f, "12%" },
    FormatCase { formatPercent, 0.445f, "44%" },
    FormatCase { formatPercent, 0.0f, "0%" },
    FormatCase { formatPercent, 1.0f, "100%" },
    FormatCase { formatRate, 0.4f, "0.40 Hz" },
    FormatCase { formatRate, 2.05f, "2.05 Hz" },
    FormatCase { formatDecay, 4.0f, "4.0 s" },
    FormatCase { formatDecay, 12.0f, "12.0 s" },
    FormatCase { formatTint, 0.0f, "even" },
    FormatCase { formatTint, -0.004f, "even" },
    FormatCase { formatTint, 0.005f, "0% cold" },
    FormatCase { formatTint, 0.01f, "1% cold" },
    FormatCase { formatTint, -0.35f, "35% warm" },
    FormatCase { formatTint, -1.0f, "100% warm" },
    FormatCase { formatFrequency, 20.0f, "20 Hz" },
    FormatCase { formatFrequency, 999.6f, "1000 Hz" },
    FormatCase { formatFrequency, 1000.0f, "1.00 kHz" },
    FormatCase { formatFrequency, 20000.0f, "20.00 kHz" }));

struct ParseCase
{
    std::function<float (const juce::String&)> parse;
    const char* text;
    float expected;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P (ParseTest, ReadsTypedTextIntoTheRange)
{
    const auto& c = GetParam();
    // The tolerance of 1e-6 is absolute, which is far below any expected difference in these
    // ranges.
    EXPECT_NEAR (c.parse (c.text), c.expected, 1.0e-6f) << "text \"" << c.text << "\"";
}

// Binds haze's range, so a bare number reads as percent and clamps: "150" gives 1.5, which clamps
// to 1.0. "5e00000000001" is 50 percent, or 0.5, despite the long exponent.
const auto percentOfHaze = [] (const juce::String& text) { return parsePercent (text, params::haze.range); };

// A mantissa of 20,000 digits with an exponent of five digits that brings it
// back to 1, or to infinity.
const std::string longOne = "1" + std::string (20000, '0') + "e-20000";
// The mantissa 10^20000 meets 10^-10000, leaving 10^10000, far beyond a float, so parsing gives
// haze's default of 0.45. longOne, by contrast, gives 1 percent, which is 0.01.
const std::string longInfinity = "1" + std::string (20000, '0') + "e-10000";
// Both bind a range that clamps to 20..20000 Hz, as the "5" and "30k" cases show.
const auto lowCut = [] (const juce::String& text) { return parseFrequency (text, params::lowcut.range); };
const auto highCut = [] (const juce::String& text) { return parseFrequency (text, params::highcut.range); };

// A trailing k, in either case and with or without "Hz", multiplies by 1000, so "2k", "2 KHz" and
// "2.0khz" all give 2000. For tint, "warm" makes the value negative, and a number that is already
// negative stays negative. "ok" holds a k but no number, so it reads 0 and clamps to 20.
INSTANTIATE_TEST_SUITE_P (Parsers, ParseTest, testing::Values (
    ParseCase { percentOfHaze, "45%", 0.45f },
    ParseCase { percentOfHaze, "150", 1.0f },
    ParseCase { percentOfHaze, "-5", 0.0f },
    ParseCase { percentOfHaze, "loud", 0.0f },
    ParseCase { percentOfHaze, "", 0.0f },
    ParseCase { percentOfHaze, "inf", 0.45f },
    ParseCase { percentOfHaze, "nan", 0.45f },
    ParseCase { percentOfHaze, "1e39", 0.45f }, // finite as a double, not as a float
    ParseCase { percentOfHaze, "999999e9999999999", 0.45f }, // an exponent past an int's range
    ParseCase { percentOfHaze, "1e-9999999999%", 0.0f },
    ParseCase { percentOfHaze, "5e00000000001", 0.5f },
    ParseCase { percentOfHaze, longOne.c_str(), 0.01f },
    ParseCase { percentOfHaze, longInfinity.c_str(), 0.45f },
    ParseCase { parseRate, "3", 2.05f },
    ParseCase { parseRate, "no number", 0.05f },
    ParseCase { parseRate, "nan", 0.4f },
    ParseCase { parseDecay, "20", 12.0f },
    ParseCase { parseDecay, "-inf", 4.0f },
    ParseCase { parseTint, "35% warm", -0.35f },
    ParseCase { parseTint, "-35", -0.35f },
    ParseCase { parseTint, "35% cold", 0.35f },
    ParseCase { parseTint, "35", 0.35f },
    ParseCase { parseTint, "35 WARM", -0.35f },
    ParseCase { parseTint, "-35 warm", -0.35f },
    ParseCase { parseTint, "warm", 0.0f },
    ParseCase { parseTint, "250", 1.0f },
    ParseCase { parseTint, "250 warm", -1.0f },
    ParseCase { parseTint, "inf", 0.0f },
    ParseCase { lowCut, "2k", 2000.0f },
    ParseCase { lowCut, "2 KHz", 2000.0f },
    ParseCase { lowCut, "2.0khz", 2000.0f },
    ParseCase { lowCut, "440", 440.0f },
    ParseCase { lowCut, "30k", 20000.0f },
    ParseCase { lowCut, "5", 20.0f },
    ParseCase { lowCut, "off", 20.0f },
    ParseCase { lowCut, "nan", 20.0f },
    ParseCase { highCut, "inf", 20000.0f },
    ParseCase { highCut, "ok", 20.0f })); // "ok" holds a k and no number

TEST (TintText, TheWordWarmAloneShowsAsEven)
{
    // parseTint("warm") gives 0, and formatting that must show "even" rather than "0% warm".
    EXPECT_EQ (formatTint (parseTint ("warm"), 0), "even");
}
} // namespace
