/*
 * Draws and drives one pictogram knob. setGeometry sizes the component from the glyph size and
 * label style, and draw scales the kind's glyph into that box with its name and value word beneath
 * or beside it. mouseDown opens the gesture that the inherited mouseUp closes. Each mouseDrag sets
 * an absolute value measured from the press point, so the result does not depend on how many drag
 * events arrive.
 */
#include "editor/controls/SketchKnob.h"

#include "editor/Palette.h"
#include "editor/controls/KnobGlyphs.h"
#include "editor/controls/ValueWords.h"

namespace vorla::ui
{
namespace
{
    // Maps the knob's kind to its glyph; bloom, breathe and burn also read live figures from the
    // context. An unlisted kind gives an empty glyph, so draw's loop draws nothing.
    Glyph buildGlyph (KnobKind kind, float v, float frame, const EditorContext& context, const Palette& palette)
    {
        switch (kind)
        {
            case KnobKind::haze:  return glyphHaze (v, frame, palette);
            case KnobKind::rate:  return glyphRate (v, frame, palette);
            case KnobKind::width: return glyphWidth (v, frame, palette);
            case KnobKind::bloom: return glyphBloom (v, frame, context.swell, palette);
            case KnobKind::decay: return glyphDecay (v, frame, palette);
            case KnobKind::shine: return glyphShine (v, frame, palette);
            case KnobKind::tint:  return glyphTint (v, frame, palette);
            case KnobKind::mix:   return glyphMix (v, frame, palette);
            case KnobKind::space: return glyphSpace (v, frame, palette);
            case KnobKind::choir:
            {
                const auto& tree = context.parameters;
                // Turns the interval and mode parameters' normalised values into indices: 2 * 0.5
                // rounds to interval 1, and mode spans 0 to 3.
                const int interval = juce::roundToInt (2.0f * tree.getParameter (params::interval.id)->getValue());
                const int mode = juce::roundToInt (3.0f * tree.getParameter (params::mode.id)->getValue());
                return glyphChoir (v, frame, interval, mode, palette);
            }
            case KnobKind::breathe: return glyphBreathe (v, frame, context.breatheDepth, palette);
            case KnobKind::burn:    return glyphBurn (v, frame, context.burnActivity, palette);
        }

        return {};
    }
} // namespace

SketchKnob::SketchKnob (EditorContext* editorContext, KnobKind knobKind, const char* parameterId)
    : ContinuousControl (editorContext, parameterId), kind (knobKind)
{
    setHelpText ("drag up or down or scroll, shift for fine, arrow keys, double-click to reset");
}

void SketchKnob::setGeometry (float centreX, float centreY, float size, float tiltDegrees,
                              int style, float labelWidth, float overlap)
{
    glyphSize = size;
    labelStyle = style;
    // The overlap only raises stacked labels, so inline labels (style 1) drop it.
    labelOverlap = style == 0 ? overlap : 0.0f;
    // Font heights step with glyph size: above 60 gives 24 and 15, above 50 gives 17 and 12,
    // otherwise 16 and 12.
    titleFontHeight = size > 60.0f ? 24.0f : (size > 50.0f ? 17.0f : 16.0f);
    valueFontHeight = size > 60.0f ? 15.0f : 12.0f;

    // Glyph, a one-unit gap and the title; stacked labels add another gap and 1.1 value lines,
    // minus the overlap. For size 46, style 0 and no overlap: 46 + 1 + 16 + 1 + 13.2 = 77.2, which
    // the integer bounds then round outward.
    float height = size + 1.0f + titleFontHeight;

    if (labelStyle != 1)
        height = height + 1.0f + 1.1f * valueFontHeight - labelOverlap;

    const float top = centreY - size / 2.0f;
    setBounds (juce::Rectangle<float> (centreX - labelWidth / 2.0f, top, labelWidth, height).getSmallestIntegerContainer());
    // Converts degrees to radians and turns the knob about the centre of its bounds, so it tilts
    // in place.
    setTransform (juce::AffineTransform::rotation (tiltDegrees * 0.017453292f, centreX, top + height / 2.0f));
}

void SketchKnob::draw (Painter& painter)
{
    // The raw value: the glyph gets it clamped to 0 to 1, while the value word gets it unclamped.
    const float v = parameter->getValue();
    const float frame = (float) context->frame;
    const Palette palette = paletteFor (context->mode);

    // Glyph coordinates are scaled by glyphSize / 92, strokes included, so a glyphSize of 46
    // halves them; dx centres the glyph square in the wider label box.
    const float s = glyphSize / 92.0f;
    const float dx = ((float) getWidth() - glyphSize) / 2.0f;
    const auto toBox = juce::AffineTransform::scale (s).translated (dx, 0.0f);

    for (auto& entry : buildGlyph (kind, juce::jlimit (0.0f, 1.0f, v), frame, *context, palette))
    {
        entry.path.applyTransform (toBox);
        entry.style.strokeWidth *= s;
        drawPath (painter, std::move (entry.path), entry.style);
    }

    const juce::Font nameFont = makeFont (titleFontHeight, true);
    const juce::Font valueFont = makeFont (valueFontHeight, false);
    const juce::String name = kindName (kind);
    const juce::String value = valueText (kind, v, denormalisedValue());
    const float centreX = (float) getWidth() / 2.0f;

    if (labelStyle == 1)
    {
        drawLabelPair (painter, name, nameFont, value, valueFont, centreX, glyphSize + 1.0f + nameFont.getAscent());
        return;
    }

    // Stacked labels start at the glyph's bottom, raised by the overlap, and the value baseline
    // sits one title height plus two units below that top.
    const float top = glyphSize - labelOverlap;
    drawPath (painter, textToPath (name, nameFont, centreX, top + 1.0f + nameFont.getAscent(),
                                   juce::Justification::horizontallyCentred), fillStyle (palette.ink));
    drawPath (painter, textToPath (value, valueFont, centreX, top + 2.0f + titleFontHeight + valueFont.getAscent(),
                                   juce::Justification::horizontallyCentred), fillStyle (palette.inkSoft));
}

float SketchKnob::canvasY (const juce::MouseEvent& event) const
{
    // Taken in the canvas's space, so the knob's tilt does not bend the drag direction.
    return event.position.transformedBy (localToCanvas()).y;
}

void SketchKnob::mouseDown (const juce::MouseEvent& event)
{
    dragStartY = canvasY (event);
    dragStartValue = parameter->getValue();
    beginGesture (*parameter);
}

void SketchKnob::mouseDrag (const juce::MouseEvent& event)
{
    // Canvas y grows downward, so dragging up raises the value: 70 units up adds 0.5, or 0.125
    // with shift, and setNormalised clamps the sum.
    float d = (dragStartY - canvasY (event)) / 140.0f;

    if (event.mods.isShiftDown())
        d *= 0.25f;

    setNormalised (dragStartValue + d);
}
} // namespace vorla::ui
