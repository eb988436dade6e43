// The glow mask laid from kept coverages must be the mask Cairo draws, cell for cell, made whole
// and made again in part after shapes change.

#include "ShapeScenes.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/Glow.h"
#include "editor/painter/GlowMask.h"
#include "editor/painter/ShapeDiff.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vorla::ui;
using namespace vorla::test;

namespace
{
// The mask as it is defined: Cairo draws the shapes in order onto a cleared A8 surface.
std::vector<uint8_t> cairoMask (const std::vector<Shape>& shapes)
{
    std::vector<uint8_t> mask ((size_t) glow::fieldSize, 0x5a);
    auto surface = cairo::wrapPixels (mask.data(), CAIRO_FORMAT_A8, glow::fieldWidth, glow::fieldHeight, glow::fieldWidth);
    auto context = cairo::makeContext (surface.get());
    cairo::clearSurface (context.get());
    cairo_set_antialias (context.get(), CAIRO_ANTIALIAS_FAST);
    for (const auto& shape : shapes)
        cairo::drawShape (context.get(), shape.path, shape.paint);
    context.reset();
    cairo_surface_flush (surface.get());
    return mask;
}

// Whole, then again in part after each change: the changed shapes' cells marked, the shapes that
// stayed paired with their places before, as the shape surface does.
void expectCairosMaskThrough (std::vector<Shape> shapes, const std::vector<std::pair<const char*, std::function<void (std::vector<Shape>&)>>>& changes)
{
    GlowMask mask;
    std::vector<uint8_t> scratch;
    ASSERT_TRUE (mask.update (shapes.data(), shapes.size(), nullptr, nullptr, scratch));
    ASSERT_TRUE (mask.cells() == cairoMask (shapes));

    for (const auto& [name, change] : changes)
    {
        SCOPED_TRACE (name);
        auto now = shapes;
        change (now);

        DirtyTiles cells;
        cells.reset (glow::fieldWidth, glow::fieldHeight, 4);
        std::vector<int> previous;
        pairShapes (shapes.data(), shapes.size(), now.data(), now.size(), previous,
                    [&] (const Shape& shape) { cells.mark (shapeArea (shape).getSmallestIntegerContainer().expanded (1)); });

        ASSERT_TRUE (mask.update (now.data(), now.size(), &cells, &previous, scratch));
        EXPECT_TRUE (mask.cells() == cairoMask (now));
        shapes = now;
    }
}

TEST (GlowMask, LaidAsCairoDrawsItWholeAndInPart)
{
    juce::Random random (11);
    expectCairosMaskThrough (randomShapes (random, 60), {
        { "a shape moved", [] (auto& s) { s[7].path.applyTransform (juce::AffineTransform::translation (3.3f, -1.7f)); } },
        { "a colour's alpha", [] (auto& s) { s[12].paint.colour = s[12].paint.colour.withAlpha ((juce::uint8) 0x22); } },
        { "the first shape", [] (auto& s) { s[0] = fill (ellipse (100.5f, 100.25f, 80.0f, 50.0f), 0x99102030); } },
        { "a shape added", [] (auto& s) { s.insert (s.begin() + 20, stroke (curve (300.0f, 200.0f, 40.0f), 0x80ffffff, 2.5f)); } },
        { "a shape removed", [] (auto& s) { s.erase (s.begin() + 31); } },
        { "many shapes moved", [] (auto& s) { for (size_t i = 1; i < s.size(); i += 3) s[i].path.applyTransform (juce::AffineTransform::translation (0.4f, 0.6f)); } },
    });
}

// Cairo leaves the surface cleared for a shape it has nothing to draw with: the next one is drawn
// as the first on a cleared surface. A first shape that covers no cell is drawn by Cairo too.
TEST (GlowMask, FirstShapeDrawnOnTheClearedSurfaceIsCairos)
{
    const struct
    {
        const char* name;
        std::vector<Shape> shapes;
    } cases[] = {
        { "translucent first", { fill (ellipse (50.3f, 40.7f, 90.0f, 60.0f), 0xa3000000), stroke (ellipse (60.0f, 50.0f, 70.0f, 40.0f), 0x4a000000, 3.0f) } },
        { "transparent first", { fill (ellipse (50.3f, 40.7f, 90.0f, 60.0f), 0x00000000), fill (ellipse (60.2f, 45.0f, 70.0f, 40.0f), 0xa3000000),
                                 stroke (curve (70.0f, 60.0f, 50.0f), 0x4a000000, 2.0f) } },
        { "first outside the field", { fill (ellipse (-90.0f, 40.0f, 60.0f, 60.0f), 0xb0000000), fill (ellipse (60.2f, 45.0f, 70.0f, 40.0f), 0xa3000000) } },
        { "whole cells, translucent", { fill (rectangle (10.0f, 10.0f, 50.0f, 30.0f), 0xa3000000), fill (rectangle (30.0f, 20.0f, 50.0f, 30.0f), 0x4a000000) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectCairosMaskThrough (c.shapes, { { "second shape moved", [] (auto& s) { s[1].path.applyTransform (juce::AffineTransform::translation (1.5f, 0.5f)); } } });
    }
}
} // namespace
