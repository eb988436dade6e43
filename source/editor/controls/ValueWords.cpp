/*
 * Turns a knob's kind and value into the two strings drawn under its glyph. kindName gives the
 * fixed label. valueText chooses, per kind, a word from a five-word scale, a figure in real units,
 * a percentage or a three-way tint word.
 */
#include "editor/controls/ValueWords.h"

#include <cmath>

namespace vorla::ui
{
namespace
{
    // Each list runs from the lowest fifth of the range to the highest, in the order wordForValue
    // indexes it.
    const WordList hazeWords { "clear", "misty", "foggy", "thick", "soup" };
    const WordList bloomWords { "shut", "sleepy", "opening", "wide", "burst" };
    const WordList shineWords { "dull", "soft", "bright", "glassy", "ice" };
    const WordList spaceWords { "closet", "room", "hall", "cathedral", "void" };
    const WordList choirWords { "alone", "hum", "duet", "chorale", "anthem" };
    const WordList breatheWords { "still", "sigh", "breath", "heave", "gasp" };
    const WordList burnWords { "cold", "warm", "ember", "flame", "blaze" };
} // namespace

const char* kindName (KnobKind kind)
{
    switch (kind)
    {
        case KnobKind::haze:    return "haze";
        case KnobKind::rate:    return "rate";
        case KnobKind::width:   return "width";
        case KnobKind::bloom:   return "bloom";
        case KnobKind::decay:   return "decay";
        case KnobKind::shine:   return "shine";
        case KnobKind::tint:    return "tint";
        case KnobKind::mix:     return "mix";
        case KnobKind::space:   return "space";
        case KnobKind::choir:   return "choir";
        case KnobKind::breathe: return "breathe";
        case KnobKind::burn:    return "burn";
    }

    return "";
}

const char* wordForValue (const WordList& words, float normalised)
{
    // For example, 0.45 gives floor (2.25) = 2, the third word, and 1.0 gives 5, which the cap
    // below turns into 4.
    const float step = std::floor (5.0f * normalised);

    // The negated test also sends NaN to the first word, because every comparison with NaN is
    // false.
    if (! (step > 0.0f))
        return words[0];

    return words[step >= 4.0f ? 4 : (size_t) step];
}

juce::String percentText (float normalised)
{
    return juce::String (juce::roundToInt (100.0f * normalised)) + "%";
}

juce::String valueText (KnobKind kind, float normalised, float realValue)
{
    switch (kind)
    {
        case KnobKind::haze:    return wordForValue (hazeWords, normalised);
        case KnobKind::bloom:   return wordForValue (bloomWords, normalised);
        case KnobKind::shine:   return wordForValue (shineWords, normalised);
        case KnobKind::space:   return wordForValue (spaceWords, normalised);
        case KnobKind::choir:   return wordForValue (choirWords, normalised);
        case KnobKind::breathe: return wordForValue (breatheWords, normalised);
        case KnobKind::burn:    return wordForValue (burnWords, normalised);
        case KnobKind::rate:    return juce::String (realValue, 2) + " hz";
        case KnobKind::decay:   return juce::String (realValue, 1) + " s";
        case KnobKind::width:
        case KnobKind::mix:     return percentText (normalised);
        case KnobKind::tint:
            // Three bands: below 0.4 is warm, above 0.6 is cold, and 0.4 to 0.6 inclusive is even.
            if (normalised < 0.4f)
                return "warm";
            return normalised > 0.6f ? "cold" : "even";
    }

    return {};
}
} // namespace vorla::ui
