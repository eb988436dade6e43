/*
 * Builds the animated picture for each knob as a Glyph, a list of styled paths drawn in order so
 * that later entries cover earlier ones. Each function takes the normalised value v, a frame
 * counter that drives the motion, and the palette. Some also take an extra input such as a swell,
 * an interval and mode, or an activity level. Geometry is laid out around points near (46, 46)
 * with the shape helpers, and no function keeps state between calls.
 */
#include "editor/controls/KnobGlyphs.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
using namespace glyphmath;
using Point = juce::Point<float>;

Glyph glyphHaze (float v, float frame, const Palette& palette)
{
    Glyph glyph;
    // There are two rings at v 0 and five at v 1; v 0.5 rounds 1.5 up to 2, giving four.
    const int rings = juce::roundToInt (3.0f * v) + 2;

    for (int i = 0; i < rings; ++i)
    {
        // p is each ring's progress up the picture. Rings are spaced evenly and drift faster at
        // higher v, and wrapping sends a ring that leaves the top back to the bottom.
        const float p = wrap ((float) i / (float) rings + 0.012f * frame * (v + 1.0f), 1.0f);
        const float fadeIn = smoothstep (p / 0.12f);
        // Stroke width grows over the first 12% of the climb and shrinks over the last 20%.
        const float fadeOut = 1.0f - smoothstep ((p - 0.8f) / 0.19999999f);
        const float width = std::min (fadeIn, fadeOut) * (v + 3.5f);

        // Rings just rising into view or about to vanish would be hairlines.
        if (width < 0.6f)
            continue;

        // Rings widen as they rise and are also scaled by fadeIn, so each one appears from a
        // point.
        const float rx = ((9.0f * v + 8.0f) * p + 6.0f) * fadeIn;
        const float ry = rx * (0.42f + 0.08f * std::sin (0.2f * frame + (float) i));
        const float x = 46.0f + (5.0f * v + 1.0f) * std::sin (1.9f * (float) i + 5.0f * p);
        // y runs from 64 at p 0 to 28 at p 1, so rings travel upward.
        const float y = 64.0f - 36.0f * p;

        juce::Path ring;
        ring.addEllipse (x - rx, y - ry, 2.0f * rx, 2.0f * ry);
        glyph.push_back ({ ring, strokeStyle (palette.accent, width, 0.95f) });
    }

    return glyph;
}

Glyph glyphRate (float v, float frame, const Palette& palette)
{
    juce::Path axis;
    axis.startNewSubPath (22.0f, 46.0f);
    axis.lineTo (70.0f, 46.0f);

    // The wave has 0.5 cycles at v 0 and 4.5 at v 1, and its phase advances faster with v, so
    // higher rates both tighten and speed the wave. The faint axis is drawn over it.
    return { { wavePath (4.0f * v + 0.5f, (0.9f * v + 0.12f) * frame), strokeStyle (palette.accent, 4.0f) },
             { axis, strokeStyle (palette.ink, 1.5f, 0.3f) } };
}

Glyph glyphWidth (float v, float frame, const Palette& palette)
{
    Glyph glyph;
    // Bracket half-spread is 6 units at v 0 and 23 at v 1, breathing by 1.2 units with the frame.
    const float s = 6.0f + 17.0f * v + 1.2f * std::sin (0.15f * frame);
    const float left = 46.0f - s;
    const float right = 46.0f + s;
    const float bulge = 4.0f * v + 5.0f;

    juce::Path brackets;
    brackets.startNewSubPath (left, 31.0f);
    brackets.quadraticTo (left - bulge, 46.0f, left, 61.0f);
    brackets.startNewSubPath (right, 31.0f);
    brackets.quadraticTo (right + bulge, 46.0f, right, 61.0f);
    glyph.push_back ({ brackets, strokeStyle (palette.accent, 3.5f) });

    juce::Path dot;
    addCircle (dot, 46.0f, 46.0f, 2.5f);
    glyph.push_back ({ dot, fillStrokeStyle (palette.rose, palette.ink, 1.5f) });

    // Outward arrows appear only above v 0.15, 7 units beyond each bracket.
    if (v > 0.15f)
    {
        juce::Path arrows;
        arrowPath (arrows, left - 7.0f, -1.0f);
        arrowPath (arrows, right + 7.0f, 1.0f);
        glyph.push_back ({ arrows, strokeStyle (palette.ink, 2.0f, 0.6f) });
    }

    return glyph;
}

Glyph glyphBloom (float v, float frame, float swell, const Palette& palette)
{
    struct PetalLayer
    {
        int petals;
        float ringRadius, length, width, opensFrom;
        juce::Colour colour;
        float turn; // direction and speed of the layer's slow spin
    };

    // The outer layer opens from v 0.45 and the middle layer from v 0.12. The inner layer is
    // always at least half open.
    const PetalLayer layers[] = {
        { 14, 20.0f, 15.0f, 8.5f, 0.45f, palette.periwinkle, 1.0f },
        { 11, 13.5f, 12.5f, 8.0f, 0.12f, palette.blush, -0.6f },
        { 8, 8.0f, 10.0f, 7.0f, 0.0f, palette.periwinkle.interpolatedWith (juce::Colours::white, 0.35f), 1.0f },
    };

    Glyph glyph;

    for (int i = 0; i < 3; ++i)
    {
        const auto& layer = layers[i];
        const float t = layer.opensFrom;
        // The divisor is 0.4, so an outer layer goes from closed to open over 0.4 of travel. The
        // middle layer at v 0.32 gives smoothstep (0.5) = 0.5.
        const float openness = i == 2 ? 0.5f + 0.5f * v : smoothstep ((v - t) / ((t + 0.4f) - t));

        if (openness < 0.02f)
            continue;

        juce::Path petals;

        for (int j = 0; j < layer.petals; ++j)
        {
            // f gives each petal its own slight flutter in length and angle.
            const float f = std::sin (2.7f * (float) j + 1.3f * (float) i + 0.15f * frame);
            const float w = (0.7f + 0.3f * openness) * layer.width;
            const float h = (1.0f + 0.1f * f) * openness * layer.length;
            // Petals are spaced evenly around the ring, offset half a petal per layer, spun by
            // turn and nudged by f. Angle 0 points up, hence the a - 90 used for the position.
            const float a = ((float) j + 0.5f * (float) i) * 360.0f / (float) layer.petals
                          + layer.turn * 0.6f * frame + 2.0f * f;
            // Closed petals sit at 55% of the ring radius and move out to the full radius as they
            // open.
            const float d = (0.55f + 0.45f * openness) * layer.ringRadius;

            juce::Path petal;
            petal.addEllipse (-w / 2.0f, -h / 2.0f, w, h);
            // Each petal is an upright ellipse at the origin, rotated to face outward and then
            // moved onto the ring.
            petal.applyTransform (juce::AffineTransform::rotation (radians (a))
                                      .translated (46.0f + d * std::cos (radians (a - 90.0f)),
                                                   46.0f + d * std::sin (radians (a - 90.0f))));
            petals.addPath (petal);
        }

        glyph.push_back ({ petals, fillStrokeStyle (layer.colour, layer.colour.darker (0.7f), 1.2f) });
    }

    const float c = 5.5f + 1.5f * v;
    juce::Path disc;
    addCircle (disc, 46.0f, 46.0f, c);
    glyph.push_back ({ disc, fillStrokeStyle (palette.violet, palette.violet.darker (0.6f), 1.2f) });

    const float u = 0.5f + 0.5f * std::sin (0.7f * frame);
    juce::Path sparkle;
    // The sparkle pulses between 0.5 and 0.85 of the disc radius, and swell adds 2 units per unit
    // on top.
    sparklePath (sparkle, 46.0f, 46.0f, (0.5f + 0.35f * u) * c + 2.0f * swell);
    sparkle.applyTransform (juce::AffineTransform::rotation (0.35f * std::sin (0.35f * frame), 46.0f, 46.0f));
    glyph.push_back ({ sparkle, fillStyle (palette.lavender, 0.75f + 0.25f * u) });

    return glyph;
}

Glyph glyphDecay (float v, float frame, const Palette& palette)
{
    const PathStyle sandStyle = fillStrokeStyle (palette.mint, palette.ink, 1.5f);

    // The sand top in the upper bulb is at y 44 at v 0 and y 29 at v 1, so a higher value keeps
    // more sand up top.
    const float level = 44.0f - 15.0f * v;
    // inset follows the walls narrowing toward the neck: level 29 gives 1.725 and level 44 gives
    // 10.35.
    const float inset = 11.5f * (level - 26.0f) / 20.0f;
    juce::Path upper;
    upper.startNewSubPath (33.0f + inset, level);
    upper.quadraticTo (46.0f, level + 2.0f, 59.0f - inset, level);
    upper.lineTo (46.0f, 45.5f);
    upper.closeSubPath();

    // The lower heap is 12 units high at v 0 and 3 at v 1, the reverse of the upper sand.
    const float heap = 3.0f + 9.0f * (1.0f - v);
    juce::Path lower;
    lower.startNewSubPath (36.0f, 66.0f);
    lower.quadraticTo (46.0f, 66.0f - 2.0f * heap, 56.0f, 66.0f);
    lower.closeSubPath();

    juce::Path grains;

    // Grains are dashes 3 long every 6 units, shifted 2 units per frame modulo 6 so they seem to
    // fall. Each is cut off at the heap top.
    if (v > 0.03f)
    {
        const float bottom = 67.0f - heap;

        for (float y = 46.0f + 2.0f * wrap (frame, 3.0f); y < bottom; y += 6.0f)
        {
            grains.startNewSubPath (46.0f, y);
            grains.lineTo (46.0f, std::min (y + 3.0f, bottom));
        }
    }

    juce::Path glass;
    glass.startNewSubPath (30.0f, 25.0f);
    glass.lineTo (62.0f, 25.0f);
    glass.startNewSubPath (30.0f, 67.0f);
    glass.lineTo (62.0f, 67.0f);
    glass.startNewSubPath (33.0f, 26.0f);
    glass.cubicTo (33.0f, 38.0f, 44.0f, 41.0f, 44.0f, 46.0f);
    glass.cubicTo (44.0f, 51.0f, 33.0f, 54.0f, 33.0f, 66.0f);
    glass.startNewSubPath (59.0f, 26.0f);
    glass.cubicTo (59.0f, 38.0f, 48.0f, 41.0f, 48.0f, 46.0f);
    glass.cubicTo (48.0f, 51.0f, 59.0f, 54.0f, 59.0f, 66.0f);

    // The glass is drawn last so its strokes cover the sand edges.
    return { { upper, sandStyle },
             { lower, sandStyle },
             { grains, strokeStyle (palette.ink, 1.5f) },
             { glass, strokeStyle (palette.ink, 3.0f) } };
}

Glyph glyphShine (float v, float frame, const Palette& palette)
{
    // Star size runs from 22 to 27 with v. The pulse of up to 3% vanishes at v 0.
    const float radius = (22.0f + 5.0f * v) * (1.0f + 0.03f * v * std::sin (0.5f * frame));
    const float turn = 3.0f * std::sin (0.1f * frame);
    const Point centre (46.0f, 49.0f);

    Point tips[10];

    for (int k = 0; k < 10; ++k)
    {
        const float a = radians (36.0f * (float) k + turn - 90.0f);
        // Even indices are the five outer tips; odd ones are the inner corners at half the radius.
        const float r = k % 2 == 0 ? radius : radius / 2.0f;
        tips[k] = { 46.0f + r * std::cos (a), 49.0f + r * std::sin (a) };
    }

    const juce::Colour base = v < 0.5f ? palette.lavender.interpolatedWith (palette.mint, 2.0f * v)
                                       : palette.mint.interpolatedWith (palette.sky, 2.0f * (v - 0.5f));
    const float strength = 0.25f + 0.75f * v;

    Glyph glyph;

    // Facets lit from the upper left.
    for (int k = 0; k < 10; ++k)
    {
        const Point a = tips[k];
        const Point b = tips[(k + 1) % 10];
        const float mx = (a.x + b.x) / 2.0f;
        const float my = (a.y + b.y) / 2.0f;
        // Shade measures how far each facet's midpoint direction faces the light. The alternating
        // ±0.15 makes the two facets either side of a tip differ.
        const float shade = 0.9f * std::cos (std::atan2 (my - 49.0f, mx - 46.0f) + 2.3561945f)
                          + (k % 2 == 0 ? 0.15f : -0.15f);
        // Positive shade brightens and negative shade darkens. strength scales the contrast from
        // 0.25 at v 0 to 1 at v 1.
        const juce::Colour fill = shade >= 0.0f ? base.brighter (shade * strength) : base.darker (-shade * strength);
        glyph.push_back ({ polylinePath ({ centre, a, b }), fillStyle (fill) });
    }

    juce::Path spokes;

    for (int k = 0; k < 10; k += 2)
    {
        spokes.startNewSubPath (centre);
        spokes.lineTo (tips[k]);
    }

    glyph.push_back ({ spokes, strokeStyle (palette.ink, 1.5f, 0.45f) });
    // The outline runs through all ten points and closes back to the first tip.
    glyph.push_back ({ polylinePath ({ std::begin (tips), std::end (tips) }), strokeStyle (palette.ink, 3.2f) });

    if (v > 0.1f)
    {
        juce::Path highlight;
        // The highlight sits halfway out toward tip 8, on the left, lifted 1.5 units. It fades in
        // between v 0.1 and v 0.4.
        sparklePath (highlight,
                     46.0f + 0.5f * (tips[8].x - 46.0f),
                     49.0f + 0.5f * (tips[8].y - 49.0f) - 1.5f,
                     (2.5f + 4.0f * v) * (0.8f + 0.2f * std::sin (0.5f * frame)));
        glyph.push_back ({ highlight, fillStyle (base.brighter (2.0f), smoothstep ((v - 0.1f) / 0.3f)) });
    }

    // There are no glints up to v 0.2, then one more every 0.2, capped at 4. v 0.5 gives floor
    // (1.5) + 1 = 2, and v 1 would give 5 before the cap.
    const int glints = std::min ((int) std::floor (5.0f * (v - 0.2f)) + (v > 0.2f ? 1 : 0), 4);

    if (glints >= 1)
    {
        const Point spots[] = { { 19.0f, 30.0f }, { 74.0f, 31.0f }, { 76.0f, 62.0f }, { 16.0f, 60.0f } };
        juce::Path stars;

        for (int j = 0; j < glints; ++j)
        {
            float r = (4.5f + 4.0f * v) * (0.65f + 0.35f * std::sin (2.3f * (float) j + 0.55f * frame));

            // The last two glints are 30% smaller.
            if (j >= 2)
                r *= 0.7f;

            sparklePath (stars, spots[j].x, spots[j].y, r);
        }

        glyph.push_back ({ stars, fillStrokeStyle (base.brighter (0.5f), palette.ink, 1.6f) });
    }

    return glyph;
}

Glyph glyphTint (float v, float frame, const Palette& palette)
{
    // The disc colour blends linearly between two fixed colours by v.
    const juce::Colour disc = juce::Colour (0xfff2b66d).interpolatedWith (juce::Colour (0xff9cc7ec), v);

    juce::Path rays;
    // Rays shrink from 9 units at v 0 to nothing at v 1. They turn 1.5 degrees per frame, and
    // their opacity reaches 0 at about v 0.77.
    const float rayLength = 9.0f * (1.0f - v);

    for (int i = 0; i < 8; ++i)
    {
        const float b = radians (45.0f * (float) i + 1.5f * frame - 90.0f);
        const float dx = std::cos (b);
        const float dy = std::sin (b);
        rays.startNewSubPath (46.0f + 19.0f * dx, 46.0f + 19.0f * dy);
        rays.lineTo (46.0f + (19.0f + rayLength) * dx, 46.0f + (19.0f + rayLength) * dy);
    }

    juce::Path body;
    addCircle (body, 46.0f, 46.0f, 15.0f);

    // The cover bites a crescent out of the disc as the value turns cold.
    const float e = 8.0f + 8.0f * (1.0f - v);
    juce::Path cover;
    addCircle (cover, 46.0f + e, 46.0f - 0.45f * e, 13.0f);

    return { { rays, strokeStyle (palette.amber, 3.0f, std::max (1.0f - 1.3f * v, 0.0f)) },
             { body, fillStrokeStyle (disc, palette.ink, 2.5f) },
             { cover, fillStrokeStyle (palette.background, palette.ink, 2.0f, std::min (1.6f * v, 1.0f)) } };
}

Glyph glyphMix (float v, float frame, const Palette& palette)
{
    Glyph glyph;
    // The surface runs from y 66 at v 0 to y 34 at v 1. inset tracks the sloping glass: 3 at y 66
    // and 0 at the rim height of 30.
    const float level = 66.0f - 32.0f * v;
    const float inset = 3.0f * (level - 30.0f) / 36.0f;

    if (v > 0.01f)
    {
        juce::Path liquid;
        liquid.startNewSubPath (28.0f + inset, level);

        // The ripple is sampled every 2 units until past the right wall, then the shape closes
        // along the glass bottom.
        for (int k = 0;; ++k)
        {
            const float x = (28.0f + 2.0f * (float) k) + inset;

            if (x > 64.0f - inset)
                break;

            liquid.lineTo (x, level + 2.0f * std::sin (0.3f * x + 0.5f * frame));
        }

        liquid.lineTo (64.0f - inset, level);
        liquid.lineTo (61.0f, 66.0f);
        liquid.quadraticTo (46.0f, 72.0f, 31.0f, 66.0f);
        liquid.closeSubPath();
        glyph.push_back ({ liquid, fillStyle (palette.accent, 0.85f) });
    }

    if (v > 0.15f)
    {
        const float depth = 66.0f - level;
        // Bubbles rise over the depth minus 4, never less than 4, then wrap back to the bottom.
        // The second bubble is offset by half the depth, so the two do not rise together.
        const float span = std::max (depth - 4.0f, 4.0f);
        const float a = wrap (1.2f * frame, span);
        const float b = wrap (0.8f * frame + 0.5f * depth, span);

        juce::Path bubbles;
        addCircle (bubbles, 40.0f, 64.0f - a, 1.8f);
        addCircle (bubbles, 52.0f, 64.0f - b, 1.4f);
        glyph.push_back ({ bubbles, strokeStyle (palette.background, 1.5f) });
    }

    juce::Path glass;
    glass.startNewSubPath (28.0f, 30.0f);
    glass.lineTo (31.0f, 66.0f);
    glass.quadraticTo (46.0f, 72.0f, 61.0f, 66.0f);
    glass.lineTo (64.0f, 30.0f);
    // The glass is drawn last and left open at the top.
    glyph.push_back ({ glass, strokeStyle (palette.ink, 3.0f) });

    return glyph;
}

Glyph glyphSpace (float v, float frame, const Palette& palette)
{
    const Point outer[] = { { 21.0f, 22.0f }, { 71.0f, 22.0f }, { 71.0f, 72.0f }, { 21.0f, 72.0f } };
    // The back wall's half-size is 15 at v 0 and 4 at v 1, so the room deepens as v rises.
    const float s = 15.0f - 11.0f * v + 0.6f * std::sin (0.15f * frame);
    const float x = 46.0f + 1.2f * v * std::sin (0.1f * frame);
    const Point inner[] = { { x - s, 47.0f - s }, { x + s, 47.0f - s }, { x + s, 47.0f + s }, { x - s, 47.0f + s } };

    // The void fills the frame between v 0.25 and 0.9, while the walls fade from v 0.15 down to
    // 12% opacity at v 1.
    const float depthFade = smoothstep ((v - 0.25f) / 0.65f);
    const float wallOpacity = 1.0f - 0.88f * smoothstep ((v - 0.15f) / 0.85f);

    Glyph glyph;

    if (depthFade > 0.01f)
        glyph.push_back ({ polylinePath ({ std::begin (outer), std::end (outer) }), fillStyle (palette.hazeHue0, 0.92f * depthFade) });

    // Ceiling, right wall, floor, left wall.
    const juce::Colour walls[] = { palette.lavender,
                                   palette.mint.interpolatedWith (palette.lavender, 0.35f),
                                   palette.mint,
                                   palette.mint.interpolatedWith (palette.lavender, 0.6f) };

    for (int k = 0; k < 4; ++k)
    {
        // Each wall is the quad between one outer edge and the matching inner edge; k pairs with
        // the next corner round.
        const int n = (k + 1) % 4;
        glyph.push_back ({ polylinePath ({ outer[k], outer[n], inner[n], inner[k] }), fillStyle (walls[k], wallOpacity) });
    }

    // The back wall stays partly visible, at least 0.2 opacity and about 0.3 at v 1, after the
    // side walls fade.
    glyph.push_back ({ polylinePath ({ std::begin (inner), std::end (inner) }),
                       fillStrokeStyle (palette.mint.brighter (0.25f), palette.jade, 1.5f, 0.8f * wallOpacity + 0.2f) });

    // The depth edges break into dashes as the room opens into the void.
    const float gap = 7.0f * std::max (v - 0.2f, 0.0f);
    const float dash = 6.0f - 4.0f * v;
    juce::Path edges;

    for (int k = 0; k < 4; ++k)
    {
        if (gap <= 0.05f)
        {
            edges.startNewSubPath (outer[k]);
            edges.lineTo (inner[k]);
            continue;
        }

        const Point along = inner[k] - outer[k];
        const float length = along.getDistanceFromOrigin();
        const Point direction = along / std::max (length, 0.001f);

        // Dashes run from each outer corner inward, with the last one cut at the inner corner. At
        // v 1, dash is 2 and gap is 5.6.
        for (float d = 0.0f; d < length; d = d + dash + gap)
        {
            edges.startNewSubPath (outer[k] + direction * d);
            edges.lineTo (outer[k] + direction * std::min (d + dash, length));
        }
    }

    glyph.push_back ({ edges, strokeStyle (v > 0.5f ? palette.lavender : palette.jade, 2.0f, 0.9f) });

    // Stars appear once v is above about 0.44. v 0.5 gives floor (1.65) = 1, and v 1 gives floor
    // (7.15) = 7.
    const int starCount = std::min ((int) std::floor (11.0f * (v - 0.35f)), 7);

    if (starCount >= 1)
    {
        const Point spots[] = { { 28.0f, 33.0f }, { 63.0f, 35.0f }, { 35.0f, 61.0f }, { 59.0f, 62.0f },
                                { 46.0f, 30.0f }, { 25.0f, 50.0f }, { 67.0f, 51.0f } };
        juce::Path stars;

        for (int j = 0; j < starCount; ++j)
        {
            float r = (0.7f + 0.3f * std::sin (1.7f * (float) j + 0.4f * frame)) * (3.0f + 3.0f * v);

            if (j > 3)
                r *= 0.7f;

            sparklePath (stars, spots[j].x, spots[j].y, r);
        }

        glyph.push_back ({ stars, fillStyle (palette.rose) });
    }

    if (depthFade > 0.3f)
    {
        const Point motes[] = { { 36.0f, 42.0f }, { 55.0f, 29.0f }, { 69.0f, 41.0f },
                                { 23.0f, 63.0f }, { 50.0f, 66.0f }, { 40.0f, 27.0f } };
        juce::Path dust;

        for (const auto& mote : motes)
            addCircle (dust, mote.x, mote.y, 0.9f);

        // Dust fades in once depthFade passes 0.3 and is full by 0.8.
        glyph.push_back ({ dust, fillStyle (palette.lavender, smoothstep (2.0f * (depthFade - 0.3f))) });
    }

    // Strokes that overshoot their corners, as if drawn by hand.
    juce::Path frameLines;
    frameLines.startNewSubPath (19.2f, 22.0f);
    frameLines.lineTo (71.9f, 22.0f);
    frameLines.startNewSubPath (71.0f, 21.1f);
    frameLines.lineTo (71.0f, 73.8f);
    frameLines.startNewSubPath (71.9f, 72.0f);
    frameLines.lineTo (19.2f, 72.0f);
    frameLines.startNewSubPath (21.0f, 72.9f);
    frameLines.lineTo (21.0f, 20.2f);
    glyph.push_back ({ frameLines, strokeStyle (palette.ink, 3.2f) });

    return glyph;
}

Glyph glyphChoir (float v, float frame, int intervalIndex, int modeIndex, const Palette& palette)
{
    // Frequency pairs for the three interval steps, indexed after clamping to 0..2.
    static constexpr int ratios[3][2] = { { 4, 3 }, { 3, 2 }, { 2, 1 } };
    const int i = juce::jlimit (0, 2, intervalIndex);
    const int p = ratios[i][0];
    const int q = ratios[i][1];
    // Mode 2 draws only the swapped curves, mode 3 draws both sets, and every other mode draws
    // only the upright ones.
    const bool nightLike = modeIndex == 2 || modeIndex == 3;
    const bool upright = modeIndex != 2;

    const float a = smoothstep (v / 0.35f);
    // Curve size grows from 17 to 31 across the range, and the phase speed triples from 0.04 to
    // 0.12 per frame.
    const float amplitude = 17.0f + 14.0f * smoothstep (v);
    const float phase = (0.04f + 0.08f * v) * frame;

    Glyph glyph;
    // The 1:1 base curve is always drawn, fading from 0.85 to 0.4 opacity as a grows.
    glyph.push_back ({ lissajousPath (amplitude, 1, 1.5707964f, 1), strokeStyle (palette.lavender, 2.2f, 0.85f - 0.45f * a) });

    // Below about v 0.02, only the base curve is drawn.
    if (a < 0.01f)
        return glyph;

    const juce::Colour c1 = palette.lavender.interpolatedWith (palette.accent, 0.65f * v + 0.35f);
    const juce::Colour c2 = palette.hazeHue1.interpolatedWith (palette.rose, 0.4f * v + 0.3f);

    // Harmony curves fade in from v 0.4 to v 1. For interval index 2 they use the ratio 3:2
    // instead of 2:1.
    const float harmony = smoothstep ((v - 0.4f) / 0.6f) * a;

    if (harmony > 0.01f)
    {
        const juce::Colour c3 = palette.lavender.interpolatedWith (palette.hazeHue5, 0.5f);
        const int o = intervalIndex == 2 ? 1 : 0;
        const float width = 1.2f + 0.5f * v;
        const float small = 0.62f * amplitude;

        if (upright)
            addLissajous (glyph, palette, o + 2, o + 1, small, width, -1.5f * phase, c3, harmony);

        if (nightLike)
            addLissajous (glyph, palette, o + 1, o + 2, small, width, 1.5f * phase + 0.7f, c3, harmony);
    }

    if (upright)
        addLissajous (glyph, palette, p, q, amplitude, v + 1.6f, phase, c1, a);

    // In mode 3 the swapped curve takes the second colour; its phase runs backwards.
    if (nightLike)
        addLissajous (glyph, palette, q, p, amplitude, v + 1.6f, 0.7f - phase, modeIndex == 3 ? c2 : c1, a);

    return glyph;
}

Glyph glyphBreathe (float v, float frame, float breatheDepth, const Palette& palette)
{
    const float a = smoothstep (v / 0.35f);
    const float d = clamp01 (breatheDepth);
    // breatheDepth shrinks the loop by up to 45%: depth 1 at v 0 gives a radius of about 6.
    const float radius = (1.0f + 0.03f * std::sin (0.35f * frame)) * (1.0f - 0.45f * d) * (11.0f + 9.0f * v);

    const juce::Path loop = breathPath (radius, frame);

    juce::Path puffs;

    for (int i = 0; i < 2; ++i)
    {
        const float fi = (float) i;
        const float startX = 58.0f - 0.9f * radius;
        // Two puffs leave the loop's left side, one above and one below its centre. The lower puff
        // is 30% shorter.
        const float y = 48.0f - 0.38f * radius + 0.8f * fi * radius;
        const float endX = startX - (1.0f - 0.3f * fi) * (1.0f - 0.5f * d) * (12.0f + 16.0f * v);
        const float sway = std::sin (1.7f * fi + 0.5f * frame);
        const float third = (startX - endX) / 3.0f;
        const float curl = v + 2.0f;

        puffs.startNewSubPath (startX, y);
        puffs.cubicTo (startX - third, y - 1.8f * sway, endX + third, y + 1.8f * sway, endX, y);
        // Each puff ends in a curl, an arc of radius curl around a point above the puff's end.
        puffs.addCentredArc (endX, y - curl, curl, curl, 0.0f, 3.1415927f, 7.6969023f, false);
    }

    Glyph glyph;
    // The plain outline shows at low v and hands over to the filled, coloured version as a rises;
    // both are drawn during the crossover.
    const float rest = 0.85f * (1.0f - a);

    if (rest > 0.01f)
    {
        glyph.push_back ({ loop, strokeStyle (palette.lavender, 1.8f, rest) });
        glyph.push_back ({ puffs, strokeStyle (palette.lavender, 1.5f, rest) });
    }

    if (a >= 0.01f)
    {
        const juce::Colour c = palette.lilac.interpolatedWith (palette.accent, v);
        const float w = v + 1.6f;
        glyph.push_back ({ loop, fillStrokeStyle (palette.lavender, palette.ink, w + 0.4f, a) });
        glyph.push_back ({ puffs, strokeStyle (palette.ink, w + 1.6f, a) });
        glyph.push_back ({ puffs, strokeStyle (c, w, a) });
    }

    return glyph;
}

Glyph glyphBurn (float v, float frame, float burnActivity, const Palette& palette)
{
    const float h = smoothstep (v / 0.35f);
    const float size = 11.0f + 11.0f * v;
    const float wobble = 0.06f + 0.24f * v;
    const float act = clamp01 (burnActivity);

    std::array<FlameLobe, 3> lobes;

    for (int i = 0; i < 3; ++i)
    {
        const float fi = (float) i;
        const float side = std::abs (fi - 1.0f);
        // The three tongues are centred on the middle one's direction, 0.62 radians apart, and
        // sway slightly with the frame.
        lobes[(size_t) i].angle = -1.5707964f + 0.62f * (fi - 1.0f) + 0.06f * std::sin (1.3f * fi + 0.8f * frame);
        lobes[(size_t) i].width = 0.42f - 0.08f * side;
        // Tongue height grows in between v 0.05 and v 0.3, with the side tongues 30% shorter.
        // burnActivity adds up to 0.4 of size, and two flicker terms vary it.
        lobes[(size_t) i].height = smoothstep (4.0f * (v - 0.05f)) * (1.0f - 0.3f * side)
                                 * (0.3f + 0.2f * v + 0.4f * act) * size
                                 * (1.0f + 0.15f * std::sin (2.1f * fi + 1.7f * frame) + 0.1f * std::sin (2.9f * frame + fi));
    }

    Glyph glyph;
    // As h rises, the outer flame shifts from lavender with a lilac edge toward rose with an ink
    // edge.
    glyph.push_back ({ flamePath (size, wobble, frame, 0.0f, lobes, 1.0f),
                       fillStrokeStyle (palette.lavender.interpolatedWith (palette.rose, h),
                                        palette.lilac.interpolatedWith (palette.ink, h),
                                        1.8f + 0.8f * v) });

    if (h > 0.01f)
    {
        // The inner flame uses the same lobes at 60% scale with its own phase, so it flickers
        // apart from the outline.
        glyph.push_back ({ flamePath (size, wobble, frame, 1.1f, lobes, 0.6f), fillStyle (palette.amber, h) });

        juce::Path core;
        // The core sits slightly left of and below the flame centre, and grows and brightens with
        // activity.
        addCircle (core, 46.0f - 0.12f * size, 56.0f + 0.1f * size, (0.18f + 0.1f * act) * size);
        glyph.push_back ({ core, fillStyle (palette.amber.brighter (0.5f), (0.5f + 0.5f * act) * h) });
    }

    return glyph;
}
} // namespace vorla::ui
