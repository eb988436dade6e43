#pragma once

#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// A quadratic Bezier curve from (x0, y0) through the control point (cx, cy) to (x1, y1).
struct QuadCurve
{
    float x0, y0, cx, cy, x1, y1;

    juce::Point<float> pointAt (float t) const;

    // Direction of travel at t, in radians (atan2 of the derivative).
    float angleAt (float t) const;

    // The curve between t0 and t1 as an open polyline of 60 segments per unit of t, at least 2.
    juce::Path toPath (float t0, float t1) const;
};

// "feed": an arrow on a dotted arch; value 0 at the right end, 1 at the left.
// The arrow keys step by 0.05 with or without shift.
class FeedSlider : public DragSlider
{
public:
    using DragSlider::DragSlider;

    float positionToValue (float x) const override;
    bool keyPressed (const juce::KeyPress& key) override;
    void draw (Painter& painter) override;

    // The arch over the control's bounds.
    QuadCurve track() const;
};
} // namespace vorla::ui
