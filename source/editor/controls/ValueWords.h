#pragma once

#include "editor/controls/KnobKind.h"

#include <juce_core/juce_core.h>

#include <array>

namespace vorla::ui
{
using WordList = std::array<const char*, 5>;

// The label word of a knob; empty for a kind outside the twelve.
const char* kindName (KnobKind kind);

// The word the knob shows beneath its name, from its normalised value or its value in real units.
juce::String valueText (KnobKind kind, float normalised, float realValue);

// A normalised value as a whole percentage, halves to even: 0.375 reads "38%".
juce::String percentText (float normalised);

// One of five words, a fifth of the range each; 1 picks the last, negative values and NaN the first.
const char* wordForValue (const WordList& words, float normalised);
} // namespace vorla::ui
