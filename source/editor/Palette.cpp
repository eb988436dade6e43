/*
 * Builds a mode's palette in layers: the struct's defaults, then a light or dark base of
 * background and ink, then the mode's own overrides, then two fill-ins for colours a mode left
 * unset. Nothing is cached, so each call returns a freshly built Palette.
 */
#include "editor/Palette.h"

namespace vorla::ui
{
Palette paletteFor (int mode)
{
    Palette p;

    // Only night gets the dark base; day and dusk replace the background below, so off and any
    // unknown mode keep this light one.
    const bool night = mode == 2;
    p.background = juce::Colour (night ? 0xff1e1430 : 0xffece3f6);
    p.ink = juce::Colour (night ? 0xffede4fa : 0xff2b1a3d);
    p.inkSoft = juce::Colour (night ? 0xffcdbdeb : 0xff4a3175);

    switch (mode)
    {
        case 1: // day
            p.background = juce::Colour (0xfffdf8ec);
            p.panel = juce::Colour (0xfff7e6a6);
            p.hazeHue0 = juce::Colour (0xffffd36b);
            p.hazeHue1 = juce::Colour (0xffffe58a);
            p.hazeHue5 = juce::Colour (0xffffe58a);
            p.hazeHue2 = juce::Colour (0xfffff07a);
            p.hazeHue3 = juce::Colour (0xffffc24d);
            p.hazeHue4 = juce::Colour (0xffffb877);
            p.hueStrength = 1.5f;
            p.lineTint = juce::Colour (0xffeba04d);
            p.glowLight = juce::Colour (0xfffff5d4);
            p.glowShadow = juce::Colour (0x598a4a14);
            break;

        case 2: // night
            p.accent = juce::Colour (0xffa98ce6);
            p.lilac = juce::Colour (0xffbda8ef);
            p.panel = juce::Colour (0xff4d3b74);
            // Night reuses the near-black shadow colour for text on the accent, and again as the
            // glow shadow at alpha 0x8c.
            p.onAccent = p.shadow;
            p.periwinkle = juce::Colour (0xffaeb1f2);
            p.blush = juce::Colour (0xffeaa8d0);
            p.violet = juce::Colour (0xffa98ce6);
            p.glowLight = juce::Colour (0xff342850);
            p.glowShadow = p.shadow.withAlpha ((juce::uint8) 0x8c);
            break;

        case 3: // dusk
            p.background = juce::Colour (0xfff3dce2);
            p.panel = juce::Colour (0xffe2b9cf);
            p.hazeHue0 = juce::Colour (0xffb0607f);
            p.hazeHue1 = p.amber;
            p.hazeHue2 = juce::Colour (0xfff2b38f);
            p.hazeHue3 = juce::Colour (0xffc77fa6);
            p.glowLight = juce::Colour (0xfffce6e0);
            p.glowShadow = juce::Colour (0x59582036);
            break;

        default:
            break;
    }

    // A default-constructed Colour is transparent, so every mode but day, which sets its own
    // hazeHue4, gets rose here.
    if (p.hazeHue4.getAlpha() == 0)
        p.hazeHue4 = p.rose;

    // Off gets its own glow colours; an unknown mode, taking the default branch, keeps glowLight
    // and glowShadow transparent.
    if (mode == 0)
    {
        p.glowLight = juce::Colour (0xfff0e3ff);
        p.glowShadow = juce::Colour (0x593b1f66);
    }

    return p;
}
} // namespace vorla::ui
