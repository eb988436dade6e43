#pragma once

#include "editor/painter/DisplayList.h"

#include <cmath>
#include <vector>

// Shapes for the painter's tests of Cairo's pixels: fills and strokes of ellipses, rectangles and
// curves, in colours whose alphas Cairo's products and pixman's round apart.
namespace vorla::test
{
inline vorla::ui::Shape fill (juce::Path path, uint32_t argb) { return { std::move (path), { juce::Colour (argb), false, 0.0f } }; }

inline vorla::ui::Shape stroke (juce::Path path, uint32_t argb, float width)
{
    return { std::move (path), { juce::Colour (argb), true, width } };
}

inline juce::Path ellipse (float x, float y, float w, float h)
{
    juce::Path p;
    p.addEllipse (x, y, w, h);
    return p;
}

inline juce::Path rectangle (float x, float y, float w, float h)
{
    juce::Path p;
    p.addRectangle (x, y, w, h);
    return p;
}

inline juce::Path curve (float x, float y, float size)
{
    juce::Path p;
    p.startNewSubPath (x, y);
    p.cubicTo (x + size, y - size * 0.5f, x + size * 0.3f, y + size, x + size * 1.2f, y + size * 0.7f);
    p.lineTo (x + size * 0.2f, y + size * 0.9f);
    return p;
}

// Overlapping fills and strokes over a 620 x 400 canvas, whole-unit and fractional rectangles,
// and shapes cut by the canvas's edges. The alphas include some at which Cairo's products and
// pixman's round apart for a coverage that Cairo's antialiasing gives (0xa3 at 176, 0x4a at 112,
// 0x25 at 224, 1 at 128).
inline std::vector<vorla::ui::Shape> randomShapes (juce::Random& random, int count)
{
    const uint32_t alphas[] = { 0xff, 0xfe, 0xcc, 0xa3, 0x4a, 0x25, 0x0d, 0x01 };
    const uint32_t colours[] = { 0x336699, 0xfff0d0, 0x7b5bb5, 0x000000 };
    std::vector<vorla::ui::Shape> shapes;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t colour = alphas[random.nextInt (8)] << 24 | colours[i % 4];
        const float x = random.nextFloat() * 660.0f - 20.0f, y = random.nextFloat() * 440.0f - 20.0f;
        const float w = 2.0f + random.nextFloat() * 60.0f, h = 2.0f + random.nextFloat() * 40.0f;
        switch (random.nextInt (5))
        {
            case 0: shapes.push_back (fill (ellipse (x, y, w, h), colour)); break;
            case 1: shapes.push_back (fill (rectangle (std::round (x), std::round (y), std::round (w), std::round (h)), colour)); break;
            case 2: shapes.push_back (fill (rectangle (x, y, w, h), colour)); break;
            case 3: shapes.push_back (stroke (curve (x, y, w), colour, 0.5f + random.nextFloat() * 5.0f)); break;
            default: shapes.push_back (stroke (ellipse (x, y, w, h), colour, 0.5f + random.nextFloat() * 3.0f)); break;
        }
    }
    return shapes;
}
} // namespace vorla::test
