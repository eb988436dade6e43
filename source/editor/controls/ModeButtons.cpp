/*
 * Shows the mode parameter as two latch buttons and edits it one bit at a time. currentMode reads
 * the plain value as an index from 0 to 3. Clicks and keys go through toggle, which flips one bit
 * and writes the result as a single gesture. draw places a day button with a sun and a night
 * button with a crescent 56 units apart, and a lit sun turns with the context's frame counter.
 */
#include "editor/controls/ModeButtons.h"

#include "editor/controls/ButtonFace.h"
#include "editor/controls/GlyphShapes.h"

#include <cmath>

namespace vorla::ui
{
namespace
{
    // Builds eight rays at 45 degree steps, offset by spin, each running from radius 6.8 to 9.8.
    // Angles run clockwise from straight up, since x uses sin and y subtracts cos. The rays and
    // the 4.5 disc go into separate paths so the rays can be stroked and the disc filled.
    void addSun (juce::Path& rays, juce::Path& disc, float cx, float cy, float spin)
    {
        for (int j = 0; j < 8; ++j)
        {
            const float a = (float) j * glyphmath::pi / 4.0f + spin;
            rays.startNewSubPath (cx + 6.8f * std::sin (a), cy - 6.8f * std::cos (a));
            rays.lineTo (cx + 9.8f * std::sin (a), cy - 9.8f * std::cos (a));
        }

        addCircle (disc, cx, cy, 4.5f);
    }

    // The part of one circle outside a second one shifted up and to the right.
    juce::Path crescent (float cx, float cy)
    {
        const float x1 = cx - 1.5f, y1 = cy + 0.5f;
        const float dx = 4.2f, dy = -2.6f;
        // a0 is the direction from the first centre to the second. h is the half-angle of the
        // intersection points, acos(d / 2r): d = sqrt(4.2² + 2.6²) ≈ 4.94, so h = acos(0.353) ≈
        // 1.21 rad.
        const float a0 = std::atan2 (dx, -dy);
        const float h = std::acos (std::sqrt (dx * dx + dy * dy) / 14.0f);

        juce::Path path;
        // This outer arc takes the long way round the first circle, from one intersection point to
        // the other.
        path.addCentredArc (x1, y1, 7.0f, 7.0f, 0.0f, a0 + h, a0 + glyphmath::twoPi - h, true);
        // Continues from the outer arc's end, which on the second circle sits at a0 + π + h. It
        // runs back through a0 + π, the side facing the first centre, to the outer arc's start,
        // giving the inner edge.
        path.addCentredArc (x1 + dx, y1 + dy, 7.0f, 7.0f, 0.0f, a0 + glyphmath::pi + h, a0 + glyphmath::pi - h, false);
        path.closeSubPath();
        return path;
    }
} // namespace

int ModeButtons::currentMode() const
{
    // The value is rounded and clamped so any stored value maps to a valid two-bit mode.
    return juce::jlimit (0, 3, juce::roundToInt (denormalisedValue()));
}

void ModeButtons::toggle (int bit)
{
    // XOR flips only the chosen bit: mode 1 (day) toggled with nightBit gives 3 (both lit), and
    // toggled again gives 1.
    setPlainInGesture ((float) (currentMode() ^ bit));
}

void ModeButtons::mouseDown (const juce::MouseEvent& event)
{
    // The day face spans x 0..46 and the night face starts at 56, so 51 splits the gap.
    toggle (event.position.x < 51.0f ? dayBit : nightBit);
}

bool ModeButtons::keyPressed (const juce::KeyPress& key)
{
    const auto c = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());

    if (c == 'd' || key.isKeyCode (juce::KeyPress::leftKey))
        toggle (dayBit);
    else if (c == 'n' || key.isKeyCode (juce::KeyPress::rightKey))
        toggle (nightBit);
    else
        return false;

    return true;
}

void ModeButtons::draw (Painter& painter)
{
    const Palette palette = paletteFor (context->mode);
    const int mode = currentMode();

    for (int i = 0; i < 2; ++i)
    {
        // Button 0 follows bit 0 (day) and button 1 follows bit 1 (night).
        const bool lit = (mode & (1 << i)) != 0;
        const float x0 = 56.0f * (float) i;
        const float cx = x0 + 23.0f;
        // A lit icon sits 2 units lower, while the tilt still pivots at y 13.
        const float cy = (lit ? 2.0f : 0.0f) + 13.0f;
        const auto tilt = juce::AffineTransform::rotation (glyphmath::radians (i == 0 ? -1.0f : 1.0f), cx, 13.0f);
        const juce::Colour face = lit ? (i == 0 ? palette.amber : palette.accent) : unlitButtonColour (palette);
        const juce::Colour icon = lit ? palette.onAccent : palette.inkSoft;

        drawButtonFace (*this, painter, x0, 46.0f, lit, face, tilt);

        // Takes the path by value so the transform never alters the caller's path.
        auto drawTilted = [&] (juce::Path path, const PathStyle& style)
        {
            path.applyTransform (tilt);
            drawPath (painter, std::move (path), style);
        };

        if (i == 0)
        {
            // A lit sun turns with the animation frames.
            juce::Path rays, disc;
            addSun (rays, disc, cx, cy, lit ? 0.06f * (float) context->frame : 0.0f);
            drawTilted (rays, strokeStyle (icon, 2.0f));
            drawTilted (disc, fillStyle (icon));
        }
        else
        {
            drawTilted (crescent (cx, cy), fillStyle (icon));
        }
    }
}
} // namespace vorla::ui
