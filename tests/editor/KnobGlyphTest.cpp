/*
 * Checks the glyph builders that draw each knob kind, the words and numbers shown under a knob,
 * and how SketchKnob sizes and draws itself. Each glyph function takes a value, an animation
 * frame, for some kinds further inputs, and the palette. It returns a list of entries, each a path
 * with its style. The tests pin entry counts at the values where parts appear, and the positions
 * and styles of single entries. The last tests place real knobs through the ControlTest fixture
 * and record their drawing with a RecordingPainter.
 */
#include "ControlTestSupport.h"

#include "editor/Palette.h"
#include "editor/controls/KnobGlyphs.h"
#include "editor/controls/SketchKnob.h"
#include "editor/controls/ValueWords.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorla::test
{
using namespace vorla::ui;

namespace
{
    // Counts startNewSubPath elements, one for each separately begun piece such as a dot, star or
    // dash.
    int subPaths (const juce::Path& path)
    {
        int n = 0;

        for (juce::Path::Iterator it (path); it.next();)
            n += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;

        return n;
    }

    // Highest point of the drawn outline (a path's bounds include its control points).
    float outlineTop (const juce::Path& path)
    {
        // Starts at the largest float so that any point lowers it; an empty path returns that
        // maximum.
        float top = std::numeric_limits<float>::max();

        // Flattening at a tolerance of 0.001 turns curves into short lines lying on the outline,
        // so both ends of each line are drawn points.
        for (juce::PathFlatteningIterator it (path, {}, 0.001f); it.next();)
            top = std::min ({ top, it.y1, it.y2 });

        return top;
    }

    // Palette 0, shared by every glyph test in this file.
    const Palette palette = paletteFor (0);
} // namespace

TEST (KnobGlyphs, EntryCountsAtTheEdges)
{
    struct Case
    {
        const char* what;
        Glyph glyph;
        size_t entries;
    };

    // Neighbouring values bracket each threshold. Width gains its arrows between 0.15 and 0.16,
    // and mix its liquid after 0.01 and its bubbles after 0.15. Space gains its void between 0.25
    // and 0.3 and its first star between 0.44 and 0.45. Breathe at 0.2 shows both states (five
    // entries), against two at rest and three when active.
    const Case cases[] = {
        { "haze, v 0, frame 0 (one ring still below the fade-in)", glyphHaze (0.0f, 0.0f, palette), 1 },
        { "haze, v 1, frame 0", glyphHaze (1.0f, 0.0f, palette), 4 },
        { "rate", glyphRate (0.7f, 3.0f, palette), 2 },
        { "width, v 0.15: no arrows", glyphWidth (0.15f, 0.0f, palette), 2 },
        { "width, v 0.16", glyphWidth (0.16f, 0.0f, palette), 3 },
        { "bloom, v 0: inner layer, disc, sparkle", glyphBloom (0.0f, 0.0f, 0.0f, palette), 3 },
        { "bloom, v 0.3: the middle layer opens first", glyphBloom (0.3f, 0.0f, 0.0f, palette), 4 },
        { "bloom, v 1", glyphBloom (1.0f, 0.0f, 0.0f, palette), 5 },
        { "decay, v 0", glyphDecay (0.0f, 0.0f, palette), 4 },
        { "decay, v 1", glyphDecay (1.0f, 0.0f, palette), 4 },
        { "shine, v 0.1: no highlight", glyphShine (0.1f, 0.0f, palette), 12 },
        { "shine, v 0.2: highlight, no glints", glyphShine (0.2f, 0.0f, palette), 13 },
        { "shine, v 1", glyphShine (1.0f, 0.0f, palette), 14 },
        { "tint, v 0", glyphTint (0.0f, 0.0f, palette), 3 },
        { "tint, v 1", glyphTint (1.0f, 0.0f, palette), 3 },
        { "mix, v 0.01: glass only", glyphMix (0.01f, 0.0f, palette), 1 },
        { "mix, v 0.15: liquid and glass", glyphMix (0.15f, 0.0f, palette), 2 },
        { "mix, v 0.16: bubbles too", glyphMix (0.16f, 0.0f, palette), 3 },
        { "space, v 0", glyphSpace (0.0f, 0.0f, palette), 7 },
        { "space, v 0.25: no void yet", glyphSpace (0.25f, 0.0f, palette), 7 },
        { "space, v 0.3: void", glyphSpace (0.3f, 0.0f, palette), 8 },
        { "space, v 0.44: no star yet", glyphSpace (0.44f, 0.0f, palette), 8 },
        { "space, v 0.45: first star", glyphSpace (0.45f, 0.0f, palette), 9 },
        { "space, v 1: void, stars, dust", glyphSpace (1.0f, 0.0f, palette), 10 },
        { "breathe, v 0: resting", glyphBreathe (0.0f, 0.0f, 0.0f, palette), 2 },
        { "breathe, v 0.2: both", glyphBreathe (0.2f, 0.0f, 0.0f, palette), 5 },
        { "breathe, v 1: active", glyphBreathe (1.0f, 0.0f, 0.0f, palette), 3 },
        { "burn, v 0", glyphBurn (0.0f, 0.0f, 0.0f, palette), 1 },
        { "burn, v 1", glyphBurn (1.0f, 0.0f, 0.0f, palette), 3 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.glyph.size(), c.entries) << c.what;
}

TEST (KnobGlyphs, HazeNeverDrawsMoreRingsThanItsValueAllows)
{
    // Frames 0 to 399 in steps of 7 sample the animation. Rings must never exceed two at value 0
    // or five at value 1, and at 0.6 no ring is thinner than 0.6.
    for (int frame = 0; frame < 400; frame += 7)
    {
        EXPECT_LE (glyphHaze (0.0f, (float) frame, palette).size(), 2u);
        EXPECT_LE (glyphHaze (1.0f, (float) frame, palette).size(), 5u);

        for (const auto& ring : glyphHaze (0.6f, (float) frame, palette))
            EXPECT_GE (ring.style.strokeWidth, 0.6f);
    }
}

TEST (KnobGlyphs, ChoirFiguresForEachModeAndInterval)
{
    // Guide ring, then per figure a dark rim and the coloured line.
    const size_t atFull[] = { 5, 5, 5, 9 };       // off, day, night, dusk at v = 1
    const size_t withoutHarmony[] = { 3, 3, 3, 5 }; // v = 0.3: the harmony has not appeared yet

    // Every interval gives the same counts for a mode. At value 0 there is one entry, the guide
    // ring. At full value there are two figures (1 + 2 × 2 = 5) for off, day and night, and four
    // (1 + 4 × 2 = 9) for dusk. At 0.3 there is one figure, or two for dusk.
    for (int mode = 0; mode < 4; ++mode)
    {
        for (int interval = 0; interval < 3; ++interval)
        {
            EXPECT_EQ (glyphChoir (0.0f, 5.0f, interval, mode, palette).size(), 1u) << mode << " " << interval;
            EXPECT_EQ (glyphChoir (0.3f, 5.0f, interval, mode, palette).size(), withoutHarmony[mode]) << mode << " " << interval;
            EXPECT_EQ (glyphChoir (1.0f, 5.0f, interval, mode, palette).size(), atFull[mode]) << mode << " " << interval;
        }
    }

    // Night shows only the swapped figure: its line is in c1 like the upright one of day.
    const auto night = glyphChoir (1.0f, 0.0f, 2, 2, palette);
    const auto day = glyphChoir (1.0f, 0.0f, 2, 1, palette);
    EXPECT_EQ (night.back().style.strokeColour, day.back().style.strokeColour);
    EXPECT_NE (night.back().path, day.back().path);
}

TEST (KnobGlyphs, TintRaysFadeAndTheCoverGrows)
{
    // At value 0 the rays are opaque and the cover transparent, and at 1 the reverse. Meanwhile
    // the middle entry's fill switches between two fixed colours, and the cover's bounds centre at
    // (54, 42.4) in glyph units.
    const auto warm = glyphTint (0.0f, 0.0f, palette);
    EXPECT_EQ (warm[0].style.opacity, 1.0f);
    EXPECT_EQ (warm[1].style.fillColour, juce::Colour (0xfff2b66d));
    EXPECT_EQ (warm[2].style.opacity, 0.0f);

    const auto cold = glyphTint (1.0f, 0.0f, palette);
    EXPECT_EQ (cold[0].style.opacity, 0.0f);
    EXPECT_EQ (cold[1].style.fillColour, juce::Colour (0xff9cc7ec));
    EXPECT_EQ (cold[2].style.opacity, 1.0f);
    EXPECT_NEAR (cold[2].path.getBounds().getCentreX(), 54.0f, 1.0e-4f);
    EXPECT_NEAR (cold[2].path.getBounds().getCentreY(), 42.4f, 1.0e-4f);
}

TEST (KnobGlyphs, DecaySandAndGrains)
{
    // At frame 1 the grain entry's path is empty at 0.03 and not at 0.04, so grains appear between
    // those values.
    EXPECT_TRUE (glyphDecay (0.03f, 1.0f, palette)[2].path.isEmpty());
    EXPECT_FALSE (glyphDecay (0.04f, 1.0f, palette)[2].path.isEmpty());

    // At full value the upper sand's bounds start at y 29, and the heap's drawn outline rises 3
    // units above y 66.
    const auto full = glyphDecay (1.0f, 0.0f, palette);
    EXPECT_NEAR (full[0].path.getBounds().getY(), 29.0f, 1.0e-4f);    // upper sand from level 29
    EXPECT_NEAR (66.0f - outlineTop (full[1].path), 3.0f, 0.01f);     // heap 3 units high
}

TEST (KnobGlyphs, ShineGlintsAndSpaceEdges)
{
    // The last shine entry holds four glints at full value and a single piece at 0.3.
    EXPECT_EQ (subPaths (glyphShine (1.0f, 0.0f, palette).back().path), 4);
    EXPECT_EQ (subPaths (glyphShine (0.3f, 0.0f, palette).back().path), 1);

    // With space closed, entry 5 holds four solid edges. At value 1 the edges are read from entry
    // 6, dashed into more pieces, and entry 7 holds seven stars.
    const auto closed = glyphSpace (0.0f, 0.0f, palette);
    EXPECT_EQ (subPaths (closed[5].path), 4); // four solid depth edges
    const auto open = glyphSpace (1.0f, 0.0f, palette);
    EXPECT_GT (subPaths (open[6].path), 4);   // dashed
    EXPECT_EQ (subPaths (open[7].path), 7);   // seven stars
}

TEST (KnobGlyphs, BurnActivityCountsUpToOne)
{
    // Activity above 1 is capped: activity 5 yields entries with the same bounds and opacities as
    // activity 1.
    const auto atOne = glyphBurn (0.5f, 3.0f, 1.0f, palette);
    const auto above = glyphBurn (0.5f, 3.0f, 5.0f, palette);
    ASSERT_EQ (atOne.size(), above.size());

    for (size_t i = 0; i < atOne.size(); ++i)
    {
        EXPECT_EQ (atOne[i].path.getBounds(), above[i].path.getBounds());
        EXPECT_EQ (atOne[i].style.opacity, above[i].style.opacity);
    }
}

TEST (KnobGlyphs, NegativeSwellShrinksTheBloomSparkle)
{
    // A swell of -1 makes the sparkle, the last entry, narrower than a swell of 0 does.
    const float calm = glyphBloom (0.5f, 0.0f, 0.0f, palette).back().path.getBounds().getWidth();
    const float sunk = glyphBloom (0.5f, 0.0f, -1.0f, palette).back().path.getBounds().getWidth();
    EXPECT_LT (sunk, calm);
}

TEST (ValueWords, BordersOfTheWordLists)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        KnobKind kind;
        float v, real;
        const char* text;
    };

    // Borders go to the upper word: haze 0.2 is misty, 0.19999 clear. Burn at -0.5 gives cold, and
    // NaN gives closet for space and even for tint, whose even covers 0.4 to 0.6 inclusive. Rate
    // and decay print the real value to two and one decimals, so 0.054 shows as 0.05 hz.
    // Percentages round halves to even: 12.5 gives 12% and 37.5 gives 38%. An unknown kind prints
    // nothing.
    const Case cases[] = {
        { KnobKind::haze, 0.2f, 0.0f, "misty" },   { KnobKind::haze, 0.19999f, 0.0f, "clear" },
        { KnobKind::haze, 1.0f, 0.0f, "soup" },    { KnobKind::bloom, 1.0f, 0.0f, "burst" },
        { KnobKind::shine, 1.0f, 0.0f, "ice" },    { KnobKind::space, 1.0f, 0.0f, "void" },
        { KnobKind::choir, 1.0f, 0.0f, "anthem" }, { KnobKind::breathe, 1.0f, 0.0f, "gasp" },
        { KnobKind::burn, 1.0f, 0.0f, "blaze" },   { KnobKind::burn, -0.5f, 0.0f, "cold" },
        { KnobKind::space, nan, 0.0f, "closet" },  { KnobKind::choir, 0.5f, 0.0f, "duet" },
        { KnobKind::tint, 0.4f, 0.0f, "even" },    { KnobKind::tint, 0.6f, 0.0f, "even" },
        { KnobKind::tint, 0.39f, 0.0f, "warm" },   { KnobKind::tint, 0.61f, 0.0f, "cold" },
        { KnobKind::tint, nan, 0.0f, "even" },     { KnobKind::rate, 0.5f, 2.0f, "2.00 hz" },
        { KnobKind::rate, 0.1f, 0.054f, "0.05 hz" }, { KnobKind::decay, 0.5f, 3.0f, "3.0 s" },
        { KnobKind::width, 0.125f, 0.0f, "12%" },  { KnobKind::mix, 0.375f, 0.0f, "38%" },
        { KnobKind::mix, 1.0f, 0.0f, "100%" },     { (KnobKind) 12, 0.5f, 0.5f, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (valueText (c.kind, c.v, c.real), juce::String (c.text)) << kindName (c.kind) << " " << c.v;

    EXPECT_STREQ (kindName (KnobKind::breathe), "breathe");
    // An out-of-range kind gets an empty name, just as kind 12 gets empty value text.
    EXPECT_STREQ (kindName ((KnobKind) -1), "");
    EXPECT_EQ (percentText (0.125f), "12%");
}

TEST_F (ControlTest, KnobGeometryPicksFontsAndHeight)
{
    // size, style and overlap go into setGeometry; title, valueHeight, keptOverlap and height are
    // what the knob reports back.
    struct Case
    {
        float size;
        int style;
        float overlap, title, valueHeight, keptOverlap;
        int height;
    };

    // Font heights follow the size, 24 and 15 at 144, 17 and 12 at 60, and 16 and 12 at 50 and 48.
    // The value line takes 1.1 times its font height (15 gives 16.5, 12 gives 13.2). Style 1 adds
    // only the title and its one-unit gap to the square, and keeps no overlap.
    const Case cases[] = {
        { 144.0f, 0, 22.0f, 24.0f, 15.0f, 22.0f, 165 }, // 144 + 1 + 24 + 1 + 16.5 - 22 = 164.5
        { 60.0f, 0, 0.0f, 17.0f, 12.0f, 0.0f, 93 },     // 60 + 1 + 17 + 1 + 13.2, rounded up
        { 50.0f, 1, 10.0f, 16.0f, 12.0f, 0.0f, 67 },    // inline: no overlap, no value line
        { 48.0f, 1, 0.0f, 16.0f, 12.0f, 0.0f, 65 },
    };

    for (const auto& c : cases)
    {
        SketchKnob knob (&context, KnobKind::mix, "mix");
        knob.setGeometry (100.0f, 100.0f, c.size, 5.0f, c.style, 72.0f, c.overlap);
        EXPECT_EQ (knob.getTitleFontHeight(), c.title) << c.size;
        EXPECT_EQ (knob.getValueFontHeight(), c.valueHeight) << c.size;
        EXPECT_EQ (knob.getLabelOverlap(), c.keptOverlap) << c.size;
        EXPECT_EQ (knob.getHeight(), c.height) << c.size;
        // The knob's top is its centre y minus half its size, truncated to whole units: 100 - 72
        // for size 144.
        EXPECT_EQ (knob.getY(), 100 - (int) (c.size / 2.0f)) << c.size;
        // The tilt of 5 gives a transform that isn't the identity in every case.
        EXPECT_FALSE (knob.getTransform().isIdentity());
    }
}

TEST_F (ControlTest, KnobDrawsItsGlyphScaledIntoTheSquareThenItsLabels)
{
    SketchKnob knob (&context, KnobKind::rate, "rate");
    // At size 46 the 92-unit glyph square is scaled by 46 / 92 = 0.5 and placed with its top-left
    // at (277, 177), half a size left of and above the centre (300, 200).
    knob.setGeometry (300.0f, 200.0f, 46.0f, 0.0f, 1, 72.0f, 0.0f);
    canvas.addAndMakeVisible (knob);

    RecordingPainter painter;
    knob.draw (painter);
    ASSERT_EQ (painter.paths.size(), 4u); // wave, axis, name, value
    EXPECT_FLOAT_EQ (painter.paths[0].style.strokeWidth, 2.0f);
    // The axis runs across the middle of the glyph square: 22..70 of 92 scaled by a half.
    const auto axis = painter.paths[1].path.getBounds();
    EXPECT_NEAR (axis.getX(), 300.0f - 23.0f + 11.0f, 1.0e-3f);
    EXPECT_NEAR (axis.getRight(), 300.0f - 23.0f + 35.0f, 1.0e-3f);
    EXPECT_NEAR (axis.getY(), 177.0f + 23.0f, 1.0e-3f);
}

TEST_F (ControlTest, KnobOfAnUnknownKindDrawsNothingVisible)
{
    // Kind 12 names no known kind: entries may still be recorded, but each path must be empty.
    SketchKnob knob (&context, (KnobKind) 12, "haze");
    knob.setGeometry (300.0f, 200.0f, 46.0f, 0.0f, 0, 72.0f, 0.0f);
    canvas.addAndMakeVisible (knob);

    RecordingPainter painter;
    knob.draw (painter);

    for (const auto& e : painter.paths)
        EXPECT_TRUE (e.path.isEmpty());
}
} // namespace vorla::test
