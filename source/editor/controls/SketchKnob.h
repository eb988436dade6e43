#pragma once

#include "editor/controls/KnobKind.h"
#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// A knob without a dial: an animated pictogram of its value with its name and a value word.
// Drag up or down (140 canvas units for the whole range, four times finer with shift),
// scroll, arrow keys, double-click to reset.
class SketchKnob : public ContinuousControl
{
public:
    SketchKnob (EditorContext* context, KnobKind kind, const char* parameterId);

    // Places the knob on the canvas: the glyph square of glyphSize centred on x at centreY,
    // labels stacked beneath it (style 0, moved up into it by labelOverlap) or inline (style 1),
    // the whole turned by tiltDegrees.
    void setGeometry (float centreX, float centreY, float glyphSize, float tiltDegrees,
                      int labelStyle, float labelWidth, float labelOverlap);

    void draw (Painter& painter) override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    float getTitleFontHeight() const noexcept { return titleFontHeight; }
    float getValueFontHeight() const noexcept { return valueFontHeight; }
    float getLabelOverlap() const noexcept { return labelOverlap; }

private:
    float canvasY (const juce::MouseEvent& event) const;

    KnobKind kind;
    float glyphSize = 46.0f;
    int labelStyle = 0;
    float titleFontHeight = 16.0f;
    float valueFontHeight = 12.0f;
    float labelOverlap = 0.0f;
    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;
};
} // namespace vorla::ui
