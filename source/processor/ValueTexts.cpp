#include "ValueTexts.h"

#include <cmath>

namespace vorla
{
float parseClamped (const juce::String& text, float scale, const ParamRange& range)
{
    const auto value = text.getFloatValue() * scale;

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
