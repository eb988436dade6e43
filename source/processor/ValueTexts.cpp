#include "ValueTexts.h"

#include <cmath>
#include <cstdint>

namespace vorla
{
// The framework's reader gathers an exponent's digits in an int without bound,
// so a long exponent overflows. A mantissa of n digits lies within 10^n of 1
// either way, so every exponent beyond 9999 + n gives infinity or zero, as
// 9999 + n itself does; a longer one is read as that.
double readLeadingNumber (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '+' || *p == '-')
        ++p;

    int64_t mantissaDigits = 0;

    for (; p.isDigit() || *p == '.'; ++p)
        if (p.isDigit())
            ++mantissaDigits;

    if (*p != 'e' && *p != 'E')
        return text.getDoubleValue();

    if (*++p == '+' || *p == '-')
        ++p;

    while (*p == '0')
        ++p;

    const auto digits = p;
    const auto limit = 9999 + mantissaDigits;
    int64_t exponent = 0;

    for (; p.isDigit(); ++p)
        if (exponent <= limit)
            exponent = exponent * 10 + (*p - '0');

    if (exponent <= limit)
        return text.getDoubleValue();

    // The sized copies: the framework's unsized one can overrun on odd UTF-8.
    return (juce::String (text.getCharPointer(), digits) + juce::String (limit) + juce::String (p, p.findTerminatingNull())).getDoubleValue();
}

float parseClamped (const juce::String& text, float scale, const ParamRange& range)
{
    const auto value = static_cast<float> (readLeadingNumber (text)) * scale;

    if (! std::isfinite (value))
        return range.defaultValue;

    return juce::jlimit (range.min, range.max, value);
}

juce::String formatPercent (float value, int)
{
    return juce::String (juce::roundToInt (value * 100.0f)) + "%";
}

float parsePercent (const juce::String& text, const ParamRange& range)
{
    return parseClamped (text, 0.01f, range);
}

juce::String formatRate (float value, int)
{
    return juce::String (value, 2) + " Hz";
}

float parseRate (const juce::String& text)
{
    return parseClamped (text, 1.0f, params::rate.range);
}

juce::String formatDecay (float value, int)
{
    return juce::String (value, 1) + " s";
}

float parseDecay (const juce::String& text)
{
    return parseClamped (text, 1.0f, params::decay.range);
}

juce::String formatTint (float value, int)
{
    // The threshold is single precision on purpose: 0.005f itself shows as "0% cold".
    if (std::abs (value) < 0.005f)
        return "even";

    return juce::String (juce::roundToInt (std::abs (value) * 100.0f)) + (value < 0.0f ? "% warm" : "% cold");
}

float parseTint (const juce::String& text)
{
    auto value = parseClamped (text, 0.01f, params::tint.range);

    if (text.containsIgnoreCase ("warm"))
        value = -std::abs (value);

    return juce::jlimit (params::tint.range.min, params::tint.range.max, value);
}

juce::String formatFrequency (float value, int)
{
    if (value < 1000.0f)
        return juce::String (juce::roundToInt (value)) + " Hz";

    return juce::String (value / 1000.0f, 2) + " kHz";
}

float parseFrequency (const juce::String& text, const ParamRange& range)
{
    return parseClamped (text, text.containsIgnoreCase ("k") ? 1000.0f : 1.0f, range);
}
} // namespace vorla
