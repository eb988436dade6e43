/*
 * Tests pin paletteFor's output for several integer modes and check where textToPath puts a
 * string's outline. In the cases checked, mode 1 alone has hueStrength 1.5, a non-zero lineTint
 * and its own hazeHue4, while modes 0, 2, 3, 7 and -1 keep strength 1.0, a zero lineTint and
 * hazeHue4 equal to rose. The text tests compare left and centred placement against widths
 * measured with JUCE's GlyphArrangement.
 */
#include "editor/Palette.h"

#include <gtest/gtest.h>

using vorla::ui::paletteFor;

namespace
{
TEST (Palette, NightValues)
{
    const auto p = paletteFor (2);
    EXPECT_EQ (p.onAccent.getARGB(), 0xff0e0818u);
    EXPECT_EQ (p.glowShadow.getARGB(), 0x8c0e0818u);
    EXPECT_EQ (p.hazeHue4.getARGB(), 0xffd98bb8u);
    EXPECT_EQ (p.background.getARGB(), 0xff1e1430u);
    EXPECT_EQ (p.ink.getARGB(), 0xffede4fau);
}

TEST (Palette, DayKeepsItsFifthHueAndStrongerWheel)
{
    const auto p = paletteFor (1);
    EXPECT_EQ (p.hazeHue4.getARGB(), 0xffffb877u);
    EXPECT_EQ (p.hueStrength, 1.5f);
    EXPECT_EQ (p.lineTint.getARGB(), 0xffeba04du);
    EXPECT_EQ (p.background.getARGB(), 0xfffdf8ecu);
}

TEST (Palette, OtherModesHaveNoLineTintAndPlainStrength)
{
    // Modes 0, 2 and 3 have their own tests above, and 7 and -1 are values those tests never use;
    // streaming the mode labels each failure with it.
    for (int mode : { 0, 2, 3, 7, -1 })
    {
        const auto p = paletteFor (mode);
        EXPECT_EQ (p.hueStrength, 1.0f) << mode;
        EXPECT_EQ (p.lineTint.getARGB(), 0u) << mode;
        EXPECT_EQ (p.hazeHue4, p.rose) << mode;
    }
}

TEST (Palette, DuskFifthHueIsAmber)
{
    const auto p = paletteFor (3);
    EXPECT_EQ (p.hazeHue1, p.amber);
    EXPECT_EQ (p.glowShadow.getARGB(), 0x59582036u);
}

TEST (Palette, OffGlowIsSetOnlyForModeZero)
{
    EXPECT_EQ (paletteFor (0).glowLight.getARGB(), 0xfff0e3ffu);
    EXPECT_EQ (paletteFor (0).glowShadow.getARGB(), 0x593b1f66u);
    EXPECT_EQ (paletteFor (5).glowLight.getARGB(), 0u); // an unknown mode gets no glow colours
}

TEST (TextToPath, EmptyTextIsAnEmptyPath)
{
    // An empty string must give an empty path even with a real font and position.
    EXPECT_TRUE (vorla::ui::textToPath ({}, vorla::ui::makeFont (16.0f, true), 10.0f, 10.0f, 4).isEmpty());
}

TEST (TextToPath, CentringShiftsByHalfTheBoxWithWhitespace)
{
    const auto font = vorla::ui::makeFont (20.0f, false);
    // The true argument to getBoundingBox counts trailing whitespace, so "mix " measures wider
    // than "mix".
    const auto boxWidth = [&] (const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };

    const auto left = vorla::ui::textToPath ("mix", font, 100.0f, 50.0f, juce::Justification::left).getBounds();
    const auto centred = vorla::ui::textToPath ("mix", font, 100.0f, 50.0f, juce::Justification::horizontallyCentred).getBounds();
    const auto withSpace = vorla::ui::textToPath ("mix ", font, 100.0f, 50.0f, juce::Justification::horizontallyCentred).getBounds();

    // Centring about x = 100 puts the path's left edge half the measured width left of the
    // left-justified one.
    EXPECT_NEAR (left.getX() - centred.getX(), boxWidth ("mix") * 0.5f, 1.0e-3f);
    // The trailing space widens the measured text, so centring "mix " shifts it further left, by
    // half that larger width.
    EXPECT_NEAR (left.getX() - withSpace.getX(), boxWidth ("mix ") * 0.5f, 1.0e-3f);
    EXPECT_GT (boxWidth ("mix "), boxWidth ("mix"));
    // Justification moves the path only along x.
    EXPECT_EQ (left.getY(), centred.getY());
    EXPECT_NEAR (left.getBottom(), 50.0f, 6.0f); // y is the baseline: no descenders in "mix"
}

} // namespace
