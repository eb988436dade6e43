/*
 * Builds the reusable path pieces that the knob glyphs are drawn from, in a fixed unit box.
 * Sampled shapes (wave, Lissajous, breathing loop, flame) go through one helper that joins
 * evaluated points with straight lines and closes the ones that loop. Smaller helpers add circles,
 * four-pointed sparkles, polygons and arrows to a given path. addLissajous turns one curve into
 * two styled entries, so the coloured line sits on a wider dark rim.
 */
#include "editor/controls/GlyphShapes.h"

#include <cmath>

namespace vorla::ui
{
using namespace glyphmath;

namespace
{
    // The line through pointAt (0) .. pointAt (steps), closed back to its start if asked.
    template <typename PointAt>
    juce::Path sampledPath (int steps, bool closed, PointAt pointAt)
    {
        juce::Path path;
        path.startNewSubPath (pointAt (0));

        for (int k = 1; k <= steps; ++k)
            path.lineTo (pointAt (k));

        if (closed)
            path.closeSubPath();

        return path;
    }
} // namespace

float glyphmath::wrap (float x, float m)
{
    // fmod keeps the sign of x, so negative results are shifted up: wrap (-1, 3) gets -1 from fmod
    // and returns 2.
    const float r = std::fmod (x, m);
    return r < 0.0f ? r + m : r;
}

void addCircle (juce::Path& path, float x, float y, float r)
{
    path.addEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
}

void sparklePath (juce::Path& path, float x, float y, float r)
{
    // The control points sit 0.16 r from the centre on the diagonals, pulling each side inward so
    // the four points stay thin.
    const float k = 0.16f * r;
    path.startNewSubPath (x, y - r);
    path.quadraticTo (x + k, y - k, x + r, y);
    path.quadraticTo (x + k, y + k, x, y + r);
    path.quadraticTo (x - k, y + k, x - r, y);
    path.quadraticTo (x - k, y - k, x, y - r);
    path.closeSubPath();
}

juce::Path polylinePath (const std::vector<juce::Point<float>>& points)
{
    juce::Path path;

    if (points.empty())
        return path;

    path.startNewSubPath (points.front());

    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);

    path.closeSubPath();
    return path;
}

juce::Path wavePath (float cycles, float phase)
{
    return sampledPath (48, false, [&] (int i)
    {
        const float t = (float) i / 48.0f;
        const float x = 22.0f + (float) i;
        // t + t is 2t, so cycles full periods span the 48 steps. x runs from 22 to 70 at one unit
        // per sample, and y swings 11 units either way.
        const float y = 46.0f + 11.0f * std::sin ((t + t) * pi * cycles + phase);
        return juce::Point<float> (x, y);
    });
}

void arrowPath (juce::Path& path, float x, float direction)
{
    path.startNewSubPath (x, 46.0f);
    path.lineTo (x + 5.0f * direction, 46.0f);
    // A second subpath draws the two head strokes, meeting at the tip x + 5 direction, 3 units
    // above and below the shaft.
    path.startNewSubPath (x + 2.5f * direction, 43.0f);
    path.lineTo (x + 5.0f * direction, 46.0f);
    path.lineTo (x + 2.5f * direction, 49.0f);
}

juce::Path lissajousPath (float amplitude, int p, float phase, int q)
{
    return sampledPath (240, true, [&] (int k)
    {
        // 240 samples cover one 2π turn. With integer p and q the curve ends where it started, so
        // closing it adds no visible jump.
        const float t = (float) k * twoPi / 240.0f;
        const float x = 46.0f + amplitude * std::sin ((float) p * t + phase);
        const float y = 45.0f + amplitude * std::sin ((float) q * t);
        return juce::Point<float> (x, y);
    });
}

void addLissajous (Glyph& glyph, const Palette& palette, int p, int q, float amplitude,
                   float width, float phase, juce::Colour colour, float opacity)
{
    const juce::Path curve = lissajousPath (amplitude, p, phase, q);
    // The rim is drawn first and 1.8 wider, so the coloured line on top leaves a 0.9-unit dark
    // edge on each side.
    glyph.push_back ({ curve, strokeStyle (palette.ink, width + 1.8f, opacity) });
    glyph.push_back ({ curve, strokeStyle (colour, width, opacity) });
}

juce::Path breathPath (float radius, float frame)
{
    // sway shifts the bump phase with the frame, so the loop ripples. It is computed once per
    // call, outside the sampler.
    const float sway = 0.25f * std::sin (0.3f * frame);

    return sampledPath (144, true, [&] (int k)
    {
        const float t = (float) k * twoPi / 144.0f;
        // |sin 3t| has six bumps per turn, so the radius swings between 0.86 and 1.06 of radius
        // six times around the loop.
        const float r = (0.86f + 0.2f * std::abs (std::sin (sway + 3.0f * t))) * radius;
        const float x = 58.0f + r * std::cos (t);
        const float y = 48.0f + r * std::sin (t);
        return juce::Point<float> (x, y);
    });
}

juce::Path flamePath (float size, float wobble, float time, float phase,
                      const std::array<FlameLobe, 3>& lobes, float scale)
{
    return sampledPath (160, true, [&] (int k)
    {
        const float t = (float) k * twoPi / 160.0f;
        // Three sines with different angular and time speeds give a flicker that does not repeat
        // quickly. |e| is at most 0.5 + 0.3 + 0.2 = 1, so wobble is the largest fraction by which
        // the base radius moves.
        const float e = 0.5f * std::sin (2.0f * t + 0.9f * time + phase)
                      + 0.3f * std::sin (3.0f * t - 1.3f * time + phase)
                      + 0.2f * std::sin (2.1f * time + 5.0f * t);
        float r = (1.0f + e * wobble) * size;

        for (const auto& lobe : lobes)
        {
            // d - π is the signed angle from the lobe's direction, folded into [-π, π). At t equal
            // to lobe.angle, l is 1 and adds the full height. l falls linearly to 0 one width away
            // and is squared for a soft shoulder.
            const float d = wrap (t - lobe.angle + pi, twoPi);
            const float l = 1.0f - std::abs (d - pi) / lobe.width;

            if (l > 0.0f)
                r += l * l * lobe.height;
        }

        // scale shrinks the whole outline, lobes included, about the centre (46, 56).
        r *= scale;
        const float x = 46.0f + r * std::cos (t);
        const float y = 56.0f + r * std::sin (t);
        return juce::Point<float> (x, y);
    });
}
} // namespace vorla::ui
