#pragma once

#include "editor/Palette.h"
#include "editor/controls/PathStyles.h"
#include "editor/painter/Painter.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace vorla::ui
{
using Glyph = std::vector<StyledPath>;

// Arithmetic shared by the knob glyphs; everything is single precision on purpose, so the
// pictures come out the same on every build.
namespace glyphmath
{
    constexpr float pi = 3.1415927f;
    constexpr float twoPi = 6.2831855f;

    inline float clamp01 (float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

    inline float smoothstep (float x)
    {
        const float c = clamp01 (x);
        return c * c * (3.0f - 2.0f * c);
    }

    // Floating-point remainder moved into [0, m).
    float wrap (float x, float m);

    inline float radians (float degrees) { return degrees * pi / 180.0f; }
} // namespace glyphmath

// A circle as the ellipse in its bounding box.
void addCircle (juce::Path& path, float x, float y, float r);

// Closed four-pointed star with inward-bowed sides, centred at (x, y), tip radius r.
void sparklePath (juce::Path& path, float x, float y, float r);

// Closed polygon through the points; an empty list gives an empty path.
juce::Path polylinePath (const std::vector<juce::Point<float>>& points);

// Open sine line over x 22..70 around y 46.
juce::Path wavePath (float cycles, float phase);

// Small horizontal arrow on y 46 starting at x; direction +1 points right, -1 left.
void arrowPath (juce::Path& path, float x, float direction);

// Closed Lissajous curve around (46, 45).
juce::Path lissajousPath (float amplitude, int p, float phase, int q);

// One Lissajous curve as two entries: a dark rim, then the coloured line over it.
void addLissajous (Glyph& glyph, const Palette& palette, int p, int q, float amplitude,
                   float width, float phase, juce::Colour colour, float opacity);

// Closed wavy loop around (58, 48).
juce::Path breathPath (float radius, float frame);

// One tongue of the flame: direction (radians, clockwise from pointing right), half-width
// (radians) and reach beyond the base ring (box units).
struct FlameLobe
{
    float angle = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// Closed flame outline around (46, 56).
juce::Path flamePath (float size, float wobble, float time, float phase, const std::array<FlameLobe, 3>& lobes, float scale);
} // namespace vorla::ui
