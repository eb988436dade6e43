#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorla::ui
{
// The colours of one mode. Built on demand by paletteFor; holds no state.
struct Palette
{
    juce::Colour background;
    juce::Colour ink;
    juce::Colour accent { 0xff7b5bb5 };
    juce::Colour lilac { 0xff9b7fd0 };
    juce::Colour lavender { 0xffc9b6ea };
    juce::Colour rose { 0xffd98bb8 };
    juce::Colour mint { 0xff9fd8c4 };
    juce::Colour jade { 0xff5fb89a };
    juce::Colour amber { 0xffe8a15a };
    juce::Colour sky { 0xff9cc7ec };
    juce::Colour inkSoft;
    juce::Colour panel { 0xffc9b6ea };
    juce::Colour onAccent { 0xffffffff };
    juce::Colour periwinkle { 0xff8c8fe0 };
    juce::Colour blush { 0xffd98bb8 };
    juce::Colour violet { 0xff7b5bb5 };
    juce::Colour hazeHue0 { 0xff7b5bb5 };
    juce::Colour hazeHue1 { 0xff8c8fe0 };
    juce::Colour hazeHue5 { 0xffb07cc8 };
    juce::Colour shadow { 0xff0e0818 };
    juce::Colour hazeHue2 { 0xff9cc7ec };
    juce::Colour hazeHue3 { 0xff5fb89a };
    juce::Colour hazeHue4;
    float hueStrength = 1.0f;
    juce::Colour lineTint;
    juce::Colour glowLight;
    juce::Colour glowShadow;
};

// The palette of a mode: 0 off, 1 day, 2 night, 3 dusk.
Palette paletteFor (int mode);

// A font of the given full height in pixels from the shared embedded typefaces.
juce::Font makeFont (float height, bool bold);

// One line of text as a path. y is the baseline; x is the left end, or the centre when
// justification has juce::Justification::horizontallyCentred (whitespace counts in the width).
juce::Path textToPath (const juce::String& text, const juce::Font& font, float x, float y, int justification);

// Width of one line of text, whitespace included.
float textWidth (const juce::Font& font, const juce::String& text);
} // namespace vorla::ui
