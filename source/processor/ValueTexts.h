#pragma once

#include "ParameterTable.h"

#include <juce_core/juce_core.h>

namespace vorla
{
// What hosts show for a parameter value and how they read one typed by the user.
// The formatters ignore the maximum length; every parser absorbs bad text:
// no number reads as 0, a non-finite reading gives the default, and the result
// is limited to the parameter's range.

// The number a text starts with, as the framework reads it (0 when there is
// none), with an exponent of any length read as the whole number gives it.
double readLeadingNumber (const juce::String& text);

// Reads the text's leading number, scales it, and limits it to the range.
float parseClamped (const juce::String& text, float scale, const ParamRange& range);

juce::String formatPercent (float value, int maximumLength);
float parsePercent (const juce::String& text, const ParamRange& range);

juce::String formatRate (float value, int maximumLength);
float parseRate (const juce::String& text);

juce::String formatDecay (float value, int maximumLength);
float parseDecay (const juce::String& text);

juce::String formatTint (float value, int maximumLength);
float parseTint (const juce::String& text);

juce::String formatFrequency (float value, int maximumLength);
float parseFrequency (const juce::String& text, const ParamRange& range);
} // namespace vorla
