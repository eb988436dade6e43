/*
 * Draws the "feed" slider as an arrow travelling along a quadratic arch and maps input back to its
 * value. QuadCurve evaluates points, tangent angles and polylines. track builds the arch from the
 * control's size. draw uses the arch for the dotted guide, for the thick trail up to the value,
 * and for the arrow's position and heading. positionToValue reads drags as running from the right
 * end (0) to the left (1).
 */
#include "editor/controls/FeedSlider.h"

#include "editor/Palette.h"
#include "editor/controls/PathStyles.h"
#include "editor/controls/ValueWords.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
juce::Point<float> QuadCurve::pointAt (float t) const
{
    const float u = 1.0f - t;
    // Quadratic Bezier weights: at t 0.5 the point is a quarter of each end plus half the control
    // point.
    return { u * u * x0 + 2.0f * t * u * cx + t * t * x1,
             u * u * y0 + 2.0f * t * u * cy + t * t * y1 };
}

float QuadCurve::angleAt (float t) const
{
    // Derivative of the curve; only its direction is used.
    const float dx = 2.0f * (1.0f - t) * (cx - x0) + 2.0f * t * (x1 - cx);
    const float dy = 2.0f * (1.0f - t) * (cy - y0) + 2.0f * t * (y1 - cy);
    return std::atan2 (dy, dx);
}

juce::Path QuadCurve::toPath (float t0, float t1) const
{
    // A t range of 0 to 0.3 gives 18 segments, and any range below 0.025 gets the minimum of 2.
    const int n = std::max (juce::roundToInt ((t1 - t0) * 60.0f), 2);
    juce::Path path;
    path.startNewSubPath (pointAt (t0));

    for (int i = 1; i <= n; ++i)
        path.lineTo (pointAt ((float) i * (t1 - t0) / (float) n + t0));

    return path;
}

float FeedSlider::positionToValue (float x) const
{
    const float w = (float) getWidth();
    // The mapping is reversed: x = w - 4 gives 0 and x = 4 gives 1, matching the arch ends in
    // track. Only x is used, although the arch also curves in y.
    return (w - 4.0f - x) / (w - 8.0f);
}

bool FeedSlider::keyPressed (const juce::KeyPress& key)
{
    const int direction = arrowDirection (key);

    if (direction == 0)
        return false;

    nudge ((float) direction * 0.05f);
    return true;
}

QuadCurve FeedSlider::track() const
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // The arch runs from the right end (w - 4, h - 8) to the left end (4, h - 8). The apex at t
    // 0.5 is always at y 34, whatever the height: half of h - 8 plus half of 76 - h.
    return { w - 4.0f, h - 8.0f, w / 2.0f, 76.0f - h, 4.0f, h - 8.0f };
}

void FeedSlider::draw (Painter& painter)
{
    const Palette palette = paletteFor (context->mode);
    const float v = parameter->getValue();
    const QuadCurve curve = track();

    juce::Path dots;
    const float dashes[] = { 1.0f, 6.0f };
    // A 1-on, 6-off dash pattern with rounded caps turns the stroke into a row of dots along the
    // whole arch.
    juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createDashedStroke (dots, curve.toPath (0.0f, 1.0f), dashes, 2);
    drawPath (painter, dots, fillStyle (palette.ink, 0.6f));

    // The trail is skipped for near-zero values, where it would be a tiny stub.
    if (v > 0.005f)
        drawPath (painter, curve.toPath (0.0f, v), strokeStyle (palette.lilac, 4.0f * v + 2.0f));

    // The head's back edge is a concave notch; its tip points towards increasing value.
    const float s = 4.0f * v + 6.0f;
    juce::Path head;
    // The head is built pointing along +x with its tip at (2, 0) and its back corners at -1.2 s.
    // It is then rotated to the tangent and moved to pointAt (v), so the tip sits 2 units ahead of
    // the value point.
    head.startNewSubPath (-1.2f * s, -s);
    head.lineTo (2.0f, 0.0f);
    head.lineTo (-1.2f * s, s);
    head.quadraticTo (-0.5f * s, 0.0f, -1.2f * s, -s);
    head.closeSubPath();
    const auto tip = curve.pointAt (v);
    head.applyTransform (juce::AffineTransform::rotation (curve.angleAt (v)).translated (tip));
    drawPath (painter, head, fillStrokeStyle (palette.lilac, palette.ink, 2.2f));

    const juce::Font nameFont = makeFont (15.0f, true);
    drawLabelPair (painter, "feed", nameFont, percentText (v), makeFont (12.0f, false),
                   (float) getWidth() / 2.0f, nameFont.getAscent() + 8.0f);
}
} // namespace vorla::ui
